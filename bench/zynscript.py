#!/usr/bin/env python3
"""The script engines as Tcl scripts use them, each against a peer in the same qorn run: worker echo
round trips through a zynscript handle against Thread's send and vwait, zynscript::call against a
Tcl proc, and ::htmljs::format of 8 MiB against 4 MiB (the ratio shows how it scales). Printed in
Google Benchmark's JSON shape for scripts/bench."""
import json
import os
import subprocess
import sys
import tempfile

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.join(build, 'shell', 'qorn')
trips = int(os.environ.get('QORN_ECHO_TRIPS', '10000'))
calls = int(os.environ.get('QORN_CALLS', '200000'))

SCRIPT = r'''
package require zynscript
package require Htmljs
package require Thread
::qorn::qorn logpriority warning
set trips [lindex $argv 0]
set calls [lindex $argv 1]
set echo [file join [file dirname [info script]] echo.js]

proc best {runs body} {
    set best {}
    for {set r 0} {$r < $runs} {incr r} {
        set t0 [clock microseconds]
        uplevel 1 $body
        set t [expr {[clock microseconds] - $t0}]
        if {$best eq {} || $t < $best} {set best $t}
    }
    return $best
}

# Worker echo: one message at a time, the handle stepped from Tcl.
set h [zynscript create]
zynscript register $h web
$h eval "var n = 0; var w = new Worker('$echo');
         w.onmessage = e => { n++; if (n < $trips) w.postMessage({ i: n, s: 'x' }); };"
set ours [best 3 {
    $h eval {n = 0; w.postMessage({ i: 0, s: 'x' })}
    while {![$h eval "n >= $trips"]} {$h step}
}]
zynscript delete $h
set t [thread::create {thread::wait}]
set peer [best 3 {
    for {set i 0} {$i < $trips} {incr i} {
        thread::send -async $t [list list i $i s x] ::reply
        vwait ::reply
    }
}]
thread::release $t
puts "echo $ours $peer"

# A call of a two-argument function in a proc loop.
zynscript::eval {function add(a, b) { return a + b; }}
proc add {a b} {expr {$a + $b}}
proc loopJs {n} {for {set i 0} {$i < $n} {incr i} {zynscript::call add 1 $i}}
proc loopTcl {n} {for {set i 0} {$i < $n} {incr i} {add 1 $i}}
puts "call [best 3 {loopJs $calls}] [best 3 {loopTcl $calls}]"

# The pretty-printer on 8 MiB and on 4 MiB of script.
set unit "function f(a,b){if(a<b){return a/b;}else{var s='x;y';for(i=0;i<n;i++){s+=i}}}\n"
set four [string repeat $unit [expr {4 * 1048576 / [string length $unit]}]]
set eight $four$four
puts "format [best 3 {::htmljs::format $eight}] [best 3 {::htmljs::format $four}]"
'''

ECHO = "globalThis.onmessage = (e) => postMessage(e.data);\n"


def main():
    with tempfile.TemporaryDirectory() as d:
        script = os.path.join(d, 'bench.tcl')
        with open(script, 'w') as f:
            f.write(SCRIPT)
        with open(os.path.join(d, 'echo.js'), 'w') as f:
            f.write(ECHO)
        out = subprocess.run([qorn, script, str(trips), str(calls)], capture_output=True,
                             text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        name, ours, peer = line.split()
        rows[name] = (int(ours) / 1000.0, int(peer) / 1000.0)
    bench = []
    def pair(case, key, label_ours, label_peer):
        bench.append({'name': f'{case}_ours', 'real_time': rows[key][0], 'time_unit': 'ms',
                      'label': label_ours})
        bench.append({'name': f'{case}_peer', 'real_time': rows[key][1], 'time_unit': 'ms',
                      'label': label_peer})
    pair('worker_echo', 'echo', f'{trips} round trips via a worker', 'thread::send -async + vwait')
    pair('call_add', 'call', f'{calls} zynscript::call add', 'Tcl proc add')
    pair('format_8mib_vs_4mib', 'format', '::htmljs::format of 8 MiB', 'of 4 MiB')
    json.dump({'benchmarks': bench}, sys.stdout, indent=1)


if __name__ == '__main__':
    main()
