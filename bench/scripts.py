#!/usr/bin/env python3
"""The whole-program benchmark scripts bench/*.tcl (each our package against a peer in one qorn
run), merged into one Google Benchmark JSON document for scripts/bench."""
import glob
import json
import os
import subprocess
import sys

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.join(build, 'shell', 'qorn')
here = os.path.dirname(os.path.abspath(__file__))
only = os.environ.get('QORN_BENCH_SCRIPTS', '').split()

benchmarks = []
for script in sorted(glob.glob(os.path.join(here, '*.tcl'))):
    name = os.path.splitext(os.path.basename(script))[0]
    if only and name not in only:
        continue
    result = subprocess.run([qorn, script], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f'{script} failed: {result.stderr}')
    for b in json.loads(result.stdout)['benchmarks']:
        b['name'] = f'{name}.{b["name"]}'
        benchmarks.append(b)
json.dump({'benchmarks': benchmarks}, sys.stdout, indent=1)
