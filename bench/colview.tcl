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

source [file join [file dirname [info script]] lib report.tcl]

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

# Sorting by k: SQLite must really sort (a temporary b-tree for the ORDER BY).
set plan [db eval {EXPLAIN QUERY PLAN SELECT count(*) FROM (SELECT k FROM t ORDER BY k)}]
if {![string match "*TEMP B-TREE FOR ORDER BY*" $plan]} { error "SQLite does not sort: $plan" }
report sortmap [best {colview size [colview data {mdef {m:I}} [colview sortmap [colview onecol $::v k]]]}] \
    [best {db onecolumn {SELECT count(*) FROM (SELECT k FROM t ORDER BY k)}}]

# Distinct values of k.
if {[colview size [colview remap $v [colview uniquemap [colview onecol $v k]]]] != \
        [db onecolumn {SELECT count(*) FROM (SELECT DISTINCT k FROM t)}]} { error "distinct differs" }
report uniquemap [best {colview size [colview data {mdef {m:I}} [colview uniquemap [colview onecol $::v k]]]}] \
    [best {db onecolumn {SELECT count(*) FROM (SELECT DISTINCT k FROM t)}}]

# Grouping by k and counting each group's rows.
proc groupCounts {} {
    set g [colview group $::v k rows]
    colview sum [colview data {mdef {n:I}} [colview counts $g rows]] n
}
if {[groupCounts] != $rows} { error "group counts differ" }
report group [best groupCounts] \
    [best {db onecolumn {SELECT sum(n) FROM (SELECT k, count(*) AS n FROM t GROUP BY k)}}]

# Joining with a 10000-row view {k w} and summing w over the result.
set ritems {}
for {set i 0} {$i < 10000} {incr i} { lappend ritems $i [expr {$i * 3}] }
set r [colview def {k:I w:I} $ritems]
db eval {CREATE TABLE r(k INTEGER, w INTEGER)}
db transaction { foreach {k w} $ritems { db eval {INSERT INTO r VALUES($k, $w)} } }
set ours [colview sum [colview ijoin $v $r] w]
set peer [lindex [db eval {SELECT count(*), sum(w) FROM t JOIN r USING(k)}] 1]
if {$ours != $peer} { error "join sums differ: $ours $peer" }
report ijoin [best {colview sum [colview ijoin $::v $::r] w}] \
    [best {db eval {SELECT count(*), sum(w) FROM t JOIN r USING(k)}}]

# Emitting the view against serializing the database; opening a large image against a small one.
report emit [best {string length [colview emit $::v]}] [best {string length [db serialize main]}]
set bigDir [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set big [file join $bigDir colview-bench-big.img]
set small [file join $bigDir colview-bench-small.img]
colview save [colview repeat $v 8] $big
colview save [colview take $v [expr {$rows / 100}]] $small
set bigMiB [expr {[file size $big] / 1048576}]
set smallKiB [expr {[file size $small] / 1024}]
report open [best {colview size [colview open $::big]}] [best {colview size [colview open $::small]}] \
    "$bigMiB MiB against $smallKiB KiB"
file delete $big $small

printResults
