#!/usr/bin/env python3
"""Start-up of `qorn empty.tcl` against a plain static Tcl 9 shell on the same empty script:
wall time and peak memory, printed in Google Benchmark's JSON shape for scripts/bench."""
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.join(build, 'shell', 'qorn')
peer = os.path.join(build, 'bench', 'bench_tclsh')
tcl_library = os.environ.get('QORN_TCL_LIBRARY')
runs = int(os.environ.get('QORN_STARTUP_RUNS', '40'))


def measure(cmd, env):
    """Median wall time in ms, and the largest peak RSS in KiB, of one run of cmd at a time."""
    walls, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.execve(cmd[0], cmd, env)
        _, status, usage = os.wait4(pid, 0)
        walls.append((time.perf_counter() - start) * 1e3)
        peaks.append(usage.ru_maxrss)
        if status != 0:
            sys.exit(f'{cmd} failed with status {status}')
    return statistics.median(walls), max(peaks)


def main():
    with tempfile.NamedTemporaryFile('w', suffix='.tcl', delete=False) as f:
        f.write('# empty\n')
        script = f.name
    env = {k: v for k, v in os.environ.items() if k != 'TCL_LIBRARY'}
    peer_env = dict(env, TCL_LIBRARY=tcl_library) if tcl_library else env
    ours = measure([qorn, script], env)
    theirs = measure([peer, script], peer_env)
    os.unlink(script)
    size = os.path.getsize(qorn)
    out = {'benchmarks': [
        {'name': 'startup_wall_ours', 'real_time': ours[0], 'time_unit': 'ms', 'label': f'median of {runs}'},
        {'name': 'startup_wall_peer', 'real_time': theirs[0], 'time_unit': 'ms'},
        {'name': 'startup_peak_rss_ours', 'real_time': ours[1], 'unit': 'KiB',
         'label': f'qorn is {size / 1048576:.1f} MiB'},
        {'name': 'startup_peak_rss_peer', 'real_time': theirs[1], 'unit': 'KiB'},
    ]}
    json.dump(out, sys.stdout, indent=1)


if __name__ == '__main__':
    main()
