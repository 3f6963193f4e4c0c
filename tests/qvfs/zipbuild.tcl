# Builds ZIP archives byte by byte, so a test can make exactly the archive that shows a fault.
# An entry is a dict: name, data, and optionally method (0 stored, 8 deflated, or any number),
# payload (the stored bytes, instead of data or its deflation), streamed (sizes only in a data
# descriptor), crc, offset (local header offset in the central directory), csize and usize
# (central directory sizes).
namespace eval zb {}

proc zb::opt {d key default} {
    expr {[dict exists $d $key] ? [dict get $d $key] : $default}
}

# Options: prefix (bytes before the ZIP), absolute (offsets count from the start of the whole
# file), comment (archive comment), count (entry count of the end record).
proc zb::build {entries args} {
    set prefix [zb::opt $args prefix ""]
    set base [expr {[zb::opt $args absolute 0] ? [string length $prefix] : 0}]
    set comment [zb::opt $args comment ""]
    set body ""
    set cd ""
    foreach e $entries {
        set data [zb::opt $e data ""]
        set method [zb::opt $e method 0]
        set payload [zb::opt $e payload [expr {$method == 8 ? [zlib deflate $data] : $data}]]
        set crc [zb::opt $e crc [zlib crc32 $data]]
        set name [encoding convertto utf-8 [dict get $e name]]
        set streamed [zb::opt $e streamed 0]
        set off [expr {$base + [string length $body]}]
        set csize [string length $payload]
        set usize [string length $data]
        if {$streamed} {
            append body [binary format iusususususuiuiuiususu 0x04034b50 20 8 $method 0 0 \
                0 0 0 [string length $name] 0]
            append body $name $payload [binary format iuiuiuiu 0x08074b50 $crc $csize $usize]
        } else {
            append body [binary format iusususususuiuiuiususu 0x04034b50 20 0 $method 0 0 \
                $crc $csize $usize [string length $name] 0]
            append body $name $payload
        }
        append cd [binary format iususususususuiuiuiusususususuiuiu 0x02014b50 20 20 \
            [expr {$streamed ? 8 : 0}] $method 0 0 $crc [zb::opt $e csize $csize] \
            [zb::opt $e usize $usize] [string length $name] 0 0 0 0 0 \
            [zb::opt $e offset $off]]
        append cd $name
    }
    set count [zb::opt $args count [llength $entries]]
    set end [binary format iususususuiuiusu 0x06054b50 0 0 $count $count [string length $cd] \
        [expr {$base + [string length $body]}] [string length $comment]]
    return $prefix$body$cd$end$comment
}

proc zb::write {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
    return $path
}

proc zb::slurp {path} {
    set f [open $path rb]
    set d [read $f]
    close $f
    return $d
}

# Reads a whole entry; the channel is closed even when reading fails.
proc zb::readEntry {path {mode rb}} {
    set ch [open $path $mode]
    try { read $ch } finally { close $ch }
}
