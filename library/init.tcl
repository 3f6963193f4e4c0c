# Qorn's library initialisation, sourced by the pre-init script: it builds the library search
# list and mounts the archives found beside the executable under <vfspath>/automount.
set ::qorn::qorn(init) [file normalize [info script]]

proc ::qorn::init {} {
    variable qorn
    set libDir [file dirname $qorn(init)]
    set exeDir [file dirname [file normalize [info nameofexecutable]]]
    set dirs [list $libDir [file join $exeDir lib]]
    set shared [file normalize [file join $exeDir .. lib qorn]]
    if {[file isdirectory $shared]} {
        lappend dirs $shared
    } elseif {$exeDir ni {/usr/bin /usr/local/bin}} {
        lappend dirs [file normalize [file join $exeDir .. lib]]
    }

    if {[llength [info commands ::qorn::qorn]] && [info exists ::tcl_rcFileName]} {
        set encodings [::qorn::qorn librarypath]
        lappend encodings [file join $::tcl_library encoding]
        package require qvfs
        set mountRoot [file join [::qorn::qorn vfspath] automount]
        foreach dir $dirs {
            foreach archive [lsort [glob -nocomplain -types f -directory $dir *.zip *.qorntk]] {
                set name [file rootname [file tail $archive]]
                set point [file join $mountRoot $name]
                for {set n 1} {[file exists $point]} {incr n} {
                    set point [file join $mountRoot "$name#$n"]
                }
                if {[catch {::qvfs::mount $archive $point}]} continue
                foreach enc [glob -nocomplain -types d -directory $point encoding */encoding] {
                    lappend encodings $enc
                }
            }
        }
        ::qorn::qorn librarypath {*}$encodings
    }

    set front $dirs
    foreach sub [glob -nocomplain -types d -directory [file join [::qorn::qorn vfspath] automount] *] {
        lappend front $sub
    }
    set rest {}
    foreach p $::auto_path {
        if {$p ni $front} {lappend rest $p}
    }
    set ::auto_path [concat $front $rest]
}
::qorn::init

# Tells Xlib where the system keeps its locale data and key-symbol database (Tk's X set-up calls
# this before Tk starts), unless the environment already says.
proc ::qorn::x11init {} {
    foreach {var wanted} {XLOCALEDIR locale/locale.dir XKEYSYMDB XKeysymDB} {
        if {[info exists ::env($var)]} continue
        foreach dir {/usr/share/X11 /usr/X11R6/lib/X11 /usr/X11/lib/X11} {
            if {[file exists [file join $dir $wanted]]} {
                set ::env($var) [file join $dir [lindex [file split $wanted] 0]]
                break
            }
        }
    }
}
