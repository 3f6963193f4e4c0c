# Helpers of the Tk tests: child qorn processes with a changed environment, a copied qorn with a
# qornrc.tcl of its own, and X servers of the tests' own (for other visuals).

set ::exe [info nameofexecutable]
set ::work [file join [::tcltest::temporaryDirectory] tk-work-[pid]]
file delete -force $::work
file mkdir $::work

proc writeFile {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
    return $path
}

proc readFile {path} {
    set f [open $path]
    set text [read $f]
    close $f
    return $text
}

# Runs a command line with standard input from /dev/null or, when the last two words are
# "-input text", from that text. envArgs go to env(1) first (-u NAME, NAME=value).
# Returns {status stdout stderr}.
proc runWith {envArgs command args} {
    set input /dev/null
    if {[lindex $args end-1] eq "-input"} {
        set input [writeFile [file join $::work stdin.txt] [lindex $args end]]
        set args [lrange $args 0 end-2]
    }
    set err [file join $::work stderr.txt]
    set status 0
    if {[catch {exec -keepnewline -ignorestderr env {*}$envArgs $command {*}$args 2> $err < $input} \
            out opts]} {
        set code [dict get $opts -errorcode]
        if {[lindex $code 0] ne "CHILDSTATUS"} {return -options $opts $out}
        set status [lindex $code 2]
        set out [string range $out 0 end-[string length "child process exited abnormally"]]
    }
    return [list $status $out [readFile $err]]
}

# Runs a script in a child qorn: {status stdout stderr}.
proc child {script args} {
    set file [writeFile [file join $::work child.tcl] $script]
    runWith $args $::exe $file
}

# A copy of qorn in a directory of its own, where a qornrc.tcl can lie beside it.
proc copiedQorn {name} {
    set dir [file join $::work $name]
    file mkdir $dir
    file copy -force $::exe [file join $dir qorn]
    return [file join $dir qorn]
}

# Starts an X server of the test's own with the given screen (such as 640x480x8) and further
# options; returns its display. Displays from :150 on, skipping those in use.
proc startXvfb {screen args} {
    for {set n 150} {$n < 190} {incr n} {
        if {[file exists /tmp/.X$n-lock] || [file exists /tmp/.X11-unix/X$n]} continue
        set ready [file join $::work xvfb-$n]
        writeFile $ready ""
        set pid [exec Xvfb :$n -displayfd 1 -screen 0 $screen {*}$args -nolisten tcp \
                     > $ready 2> /dev/null &]
        for {set i 0} {$i < 100} {incr i} {
            if {[string trim [readFile $ready]] ne ""} {
                lappend ::xvfbs $pid
                return :$n
            }
            after 100
        }
        catch {exec kill $pid}
    }
    error "no X server of the test's own came up"
}

proc stopXvfbs {} {
    foreach pid [set ::xvfbs] {catch {exec kill $pid}}
    set ::xvfbs {}
}
set ::xvfbs {}

::tcltest::testConstraint display [info exists ::env(DISPLAY)]
::tcltest::testConstraint xvfb [expr {[auto_execok Xvfb] ne ""}]
