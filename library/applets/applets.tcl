# The applet launcher run by "qorn -applet ?name? ?arg ...?": it runs applets/<name>.tcl of the
# library, or lists the applets there.
proc ::qorn::applets {} {
    set dir [file dirname [file normalize [info script]]]
    set args [lrange $::argv [expr {[lsearch -exact $::argv -applet] + 1}] end]
    # The leading -qornid pairs belong to the driver, which has taken the application id.
    while {[lindex $args 0] eq "-qornid" && [llength $args] > 1} {
        set args [lrange $args 2 end]
    }
    set available {}
    foreach f [lsort [glob -nocomplain -tails -directory $dir *.tcl]] {
        if {$f ne "applets.tcl"} {lappend available [file rootname $f]}
    }
    set name [lindex $args 0]
    if {$name eq "" || $name ni $available} {
        if {$name ne ""} {puts stderr "unknown applet \"$name\""}
        puts stderr "usage: qorn -applet name ?arg ...?; applets: [expr {[llength $available] ? [join $available {, }] : {none}}]"
        exit [expr {$name eq "" ? 0 : 1}]
    }
    set ::argv [lrange $args 1 end]
    set ::argc [llength $::argv]
    uplevel #0 [list source [file join $dir $name.tcl]]
}
::qorn::applets
