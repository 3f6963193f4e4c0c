# Shared by the whole-program benchmark scripts: the best of ::repeats runs of a script in
# milliseconds, pairs of results, and the Google Benchmark JSON shape that scripts/bench reads.
set results {}

proc best {script} {
    set best {}
    for {set r 0} {$r < $::repeats} {incr r} {
        set t [lindex [time {uplevel #0 $script}] 0]
        if {$best eq {} || $t < $best} {set best $t}
    }
    expr {$best / 1000.0}
}

proc report {name ours peer {label {}}} {
    lappend ::results [list ${name}_ours $ours $label] [list ${name}_peer $peer {}]
}

proc printResults {} {
    set out {}
    foreach r $::results {
        lassign $r name ms label
        set entry "  {\"name\": \"$name\", \"real_time\": $ms, \"time_unit\": \"ms\""
        if {$label ne {}} { append entry ", \"label\": \"$label\"" }
        lappend out "$entry}"
    }
    puts "{\"benchmarks\": \[\n[join $out ",\n"]\n\]}"
}
