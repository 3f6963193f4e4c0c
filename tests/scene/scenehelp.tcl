# Helpers of the scene tests: the Tk helpers, an X server of the tests' own (the tests read
# pixels), Tk and the package, and widgets made, drawn and cleared away.
source [file join [file dirname [info script]] .. tk tkhelp.tcl]

set shim $::env(QORN_TEST_SHIM)
# The tests read pixels from the screen: a server of their own keeps other tests' windows away.
# It ends when this process, its first client, closes its connection at exit.
if {[testConstraint display] && [testConstraint xvfb]} {
    set ::env(DISPLAY) [startXvfb 1280x1024x24 -terminate]
}
if {[testConstraint display]} {
    package require Tk
    package require scene
    wm geometry . 600x400+0+0
    update
}
interp bgerror {} [list apply {{message options} {lappend ::bgerrors $message}}]
set ::bgerrors {}

# Lets the widget's redisplay timer and the server's events run.
proc settle {} {
    update
    after 50
    update
}

# A packed widget, mapped and drawn once.
proc shown {path args} {
    scene $path {*}$args
    pack $path
    settle
    return $path
}

proc clearWidgets {} {
    foreach w [winfo children .] {destroy $w}
    set ::bgerrors {}
    update
}
