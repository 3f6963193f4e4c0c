# Loads the module named on the command line, instantiates it and runs its _start.
set f [open [lindex $argv 0] rb]
set data [read $f]
close $f
package require zynwasm
set m [zynwasm create]
$m load $data
[$m instantiate] execute
