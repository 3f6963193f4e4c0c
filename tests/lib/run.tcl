# Runs one tcltest file and exits non-zero when any of its tests failed, so CTest sees failures.
# Usage: <shell> run.tcl <file.test> ?tcltest options ...?
package require tcltest 2.5
namespace eval ::qorntest { variable failed 0 }
proc ::tcltest::cleanupTestsHook {} {
    set ::qorntest::failed [expr {$::tcltest::numTests(Failed) > 0}]
}
set file [lindex $argv 0]
set argv [lrange $argv 1 end]
::tcltest::configure -verbose {body error} {*}$argv
::tcltest::configure -testdir [file dirname [file normalize $file]]
source $file
exit $::qorntest::failed
