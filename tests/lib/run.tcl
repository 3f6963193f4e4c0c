# Runs one tcltest file and exits non-zero when any of its tests failed, so CTest sees failures.
# Usage: <shell> run.tcl <file.test> ?tcltest options ...?
package require tcltest 2.5
namespace eval ::qorntest { variable failed 0 }
proc ::tcltest::cleanupTestsHook {} {
    set ::qorntest::failed [expr {$::tcltest::numTests(Failed) > 0}]
}
# Once Tk is loaded, cleanupTests ends the process itself with status 0: that exit must carry the
# failures too.
rename ::exit ::qorntest::exit
proc ::exit {{status 0}} {
    if {$status == 0} {set status $::qorntest::failed}
    ::qorntest::exit $status
}
set file [lindex $argv 0]
set argv [lrange $argv 1 end]
# The files of one directory run side by side in one working directory: each gets a scratch
# directory of its own for the files its tests make.
set scratch [file join [pwd] scratch-[file rootname [file tail $file]]]
file mkdir $scratch
::tcltest::configure -tmpdir $scratch
::tcltest::configure -verbose {body error} {*}$argv
::tcltest::configure -testdir [file dirname [file normalize $file]]
source $file
exit $::qorntest::failed
