#!/usr/bin/env python3
"""Start-up of qorn against plain shells linked from the same archives that read their script
libraries from disk: `qorn empty.tcl` against a static Tcl 9 shell, and `package require Tk;
update; exit` against a Tcl shell with Tk and the binder linked in (on DISPLAY, or on an X server
of its own; left out when there is neither). Wall time and peak memory, printed in Google
Benchmark's JSON shape for scripts/bench."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.join(build, 'shell', 'qorn')
tclsh = os.path.join(build, 'bench', 'bench_tclsh')
wish = os.path.join(build, 'bench', 'bench_wish')
run_peak = os.path.join(build, 'bench', 'bench_run_peak')
tcl_library = os.environ.get('QORN_TCL_LIBRARY')
tk_library = os.environ.get('QORN_TK_LIBRARY') or (
    os.path.join(os.path.dirname(tcl_library), 'tk9.0') if tcl_library else None)
runs = int(os.environ.get('QORN_STARTUP_RUNS', '40'))


def measure(cmd, env):
    """Median wall time in ms, and the largest peak RSS in KiB, of one run of cmd at a time (each
    run through run_peak, which forks it from a process of its own small size)."""
    walls, peaks = [], []
    for _ in range(runs):
        result = subprocess.run([run_peak] + cmd, env=env, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f'{cmd} failed with status {result.returncode}: {result.stderr}')
        wall, peak = result.stdout.split()[-2:]
        walls.append(float(wall))
        peaks.append(int(peak))
    return statistics.median(walls), max(peaks)


def script(text):
    with tempfile.NamedTemporaryFile('w', suffix='.tcl', delete=False) as f:
        f.write(text)
        return f.name


def pair(case, script_text, peer, env, peer_env, label=''):
    """Our run and the peer's of one script, as four benchmark records."""
    path = script(script_text)
    try:
        ours = measure([qorn, path], env)
        theirs = measure([peer, path], peer_env)
    finally:
        os.unlink(path)
    return [
        {'name': f'{case}_wall_ours', 'real_time': ours[0], 'time_unit': 'ms', 'label': f'median of {runs}'},
        {'name': f'{case}_wall_peer', 'real_time': theirs[0], 'time_unit': 'ms'},
        {'name': f'{case}_peak_rss_ours', 'real_time': ours[1], 'unit': 'KiB', 'label': label},
        {'name': f'{case}_peak_rss_peer', 'real_time': theirs[1], 'unit': 'KiB'},
    ]


def own_display():
    """An Xvfb on the first free display from :190, as (process, display), or None."""
    if not shutil.which('Xvfb'):
        return None
    for n in range(190, 230):
        if os.path.exists(f'/tmp/.X{n}-lock'):
            continue
        r, w = os.pipe()
        proc = subprocess.Popen(['Xvfb', f':{n}', '-displayfd', str(w), '-screen', '0', '1280x1024x24',
                                 '-nolisten', 'tcp'], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as ready:
            if ready.readline().strip():
                return proc, f':{n}'
        proc.kill()
        proc.wait()
    return None


def main():
    env = {k: v for k, v in os.environ.items() if k not in ('TCL_LIBRARY', 'TK_LIBRARY')}
    peer_env = dict(env)
    if tcl_library:
        peer_env['TCL_LIBRARY'] = tcl_library
    size = os.path.getsize(qorn)
    out = pair('startup', '# empty\n', tclsh, env, peer_env, f'qorn is {size / 1048576:.1f} MiB')
    server = None
    if not env.get('DISPLAY'):
        server = own_display()
        if server:
            env['DISPLAY'] = peer_env['DISPLAY'] = server[1]
    try:
        if env.get('DISPLAY') and os.path.exists(wish):
            if tk_library:
                peer_env['TK_LIBRARY'] = tk_library
            out += pair('tk_startup', 'package require Tk\nupdate\nexit\n', wish, env, peer_env)
    finally:
        if server:
            server[0].kill()
            server[0].wait()
    json.dump({'benchmarks': out}, sys.stdout, indent=1)


if __name__ == '__main__':
    main()
