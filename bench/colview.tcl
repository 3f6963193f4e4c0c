# The column-view database against SQLite in memory, in one qorn run: the same rows, the same
# questions. Prints Google Benchmark's JSON shape (milliseconds, best of a few runs).
package require colview
package require sqlite3

set rows [expr {[info exists env(QORN_COLVIEW_ROWS)] ? $env(QORN_COLVIEW_ROWS) : 1000000}]
set repeats 3

# One flat list {k v s ...}: k has 10000 distinct values.
set items {}
for {set i 0} {$i < $rows} {incr i} {
    lappend items [expr {($i * 7919) % 10000}] $i s[expr {$i % 1000}]
}

proc best {script} {
    set best {}
    for {set r 0} {$r < $::repeats} {incr r} {
        set t [lindex [time {uplevel #0 $script}] 0]
        if {$best eq {} || $t < $best} {set best $t}
    }
    expr {$best / 1000.0}
}

set results {}
proc report {name ours peer {label {}}} {
    lappend ::results [list ${name}_ours $ours $label] [list ${name}_peer $peer {}]
}

# Building: def from the list against inserting the rows in one transaction.
set ours [best {set ::v [colview def {k:I v:I s} $::items]}]
proc fill {} {
    catch {db close}
    sqlite3 db :memory:
    db eval {CREATE TABLE t(k INTEGER, v INTEGER, s TEXT)}
    db transaction {
        foreach {k v s} $::items { db eval {INSERT INTO t VALUES($k, $v, $s)} }
    }
}
set peer [best fill]
report def $ours $peer "$rows rows"

# Sum of k.
set check [list [colview sum $v k] [db onecolumn {SELECT sum(k) FROM t}]]
if {[lindex $check 0] != [lindex $check 1]} { error "sums differ: $check" }
report sum [best {colview sum $::v k}] [best {db onecolumn {SELECT sum(k) FROM t}}]

# Reading k and v of every row with the same body.
proc oursLoop {} {
    set acc 0
    colview loop $::v row { incr acc $row(k); incr acc $row(v) }
    return $acc
}
proc peerLoop {} {
    set acc 0
    db eval {SELECT k, v FROM t} row { incr acc $row(k); incr acc $row(v) }
    return $acc
}
if {[oursLoop] != [peerLoop]} { error "loops differ" }
report loop [best oursLoop] [best peerLoop]

if {[info exists colviewExtra]} { uplevel #0 $colviewExtra }

set out {}
foreach r $results {
    lassign $r name ms label
    set entry "  {\"name\": \"$name\", \"real_time\": $ms, \"time_unit\": \"ms\""
    if {$label ne {}} { append entry ", \"label\": \"$label\"" }
    lappend out "$entry}"
}
puts "{\"benchmarks\": \[\n[join $out ",\n"]\n\]}"
