# CNWB model files written with binary format, for the lumora::vision tests.
proc u32 {v} {binary format iu $v}
proc f32 {v} {binary format r $v}
proc str {s} {return [u32 [string length $s]]$s}
proc chunk {id payload} {return [binary format a4iu $id [string length $payload]]$payload}
proc cnwb {args} {return [chunk CNWB [u32 2]][join $args {}][chunk CNWE {}]}
proc layr {node cls {params {}}} {chunk LAYR [str $node][str $cls]$params}
proc flow {node args} {
    set p [str $node][u32 [llength $args]]
    foreach s $args {append p [str $s]}
    chunk FLOW $p
}
proc latt {node name rows cols chans values} {
    set p [str $node][str $name][u32 $rows][u32 $cols][u32 $chans][u32 0]
    foreach v $values {append p [f32 $v]}
    chunk LATT $p
}
proc labl {args} {
    set p {}
    foreach {index text} $args {append p [u32 $index][str $text]}
    chunk LABL $p
}

# Runs a script in a fresh qorn and returns the messages of its log lines with their tags.
proc logOf {script} {
    set file [::tcltest::makeFile $script visionlog.tcl]
    set errFile [::tcltest::makeFile {} visionlog-stderr.txt]
    exec -ignorestderr [info nameofexecutable] $file 2> $errFile < /dev/null
    set f [open $errFile]; set err [read $f]; close $f
    set out {}
    foreach line [split [string map {\r {}} $err] \n] {
        if {[regexp {^\[ *\d+\.\d{3}\] \S (.{23}) (.*)$} $line -> tag msg]} {
            lappend out [list [string trim $tag] $msg]
        }
    }
    return $out
}
