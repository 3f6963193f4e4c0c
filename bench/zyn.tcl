# The zyn package against Tcl's own commands, in one qorn run: ::zyn::digest crc32 against
# zlib crc32 on one 64 MiB byte array, and ::zyn::tensor create of a flat list of 10^6 doubles
# against binary format f* of it. Prints Google Benchmark's JSON shape (milliseconds, best of a
# few runs).
package require zyn

set repeats 5
set data [binary format c* [lrepeat 65536 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]]
set data [string repeat $data 64]
set doubles [lmap i [lrepeat 1000000 0] {expr {rand()}}]

source [file join [file dirname [info script]] lib report.tcl]

report crc32_64mib [best {::zyn::digest crc32 $::data}] [best {zlib crc32 $::data}] \
    "[string length $data] bytes"
# Each run parses the list afresh: a copy of the list value keeps the elements, not the tensor.
report tensor_create_1e6 [best {::zyn::tensor create [lrange $::doubles 0 end]}] \
    [best {binary format f* [lrange $::doubles 0 end]}] "[llength $doubles] doubles"

printResults
