# Sourced by the boot procedure before Tcl's own initialisation: the place for settings that must
# precede everything else. It leaves nothing behind.
proc QornStartup {} {
    rename QornStartup {}
    return
}
QornStartup
