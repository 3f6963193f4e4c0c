#!/usr/bin/env python3
"""The column-view database against SQLite in memory: runs bench/colview.tcl in one qorn process,
which prints Google Benchmark's JSON shape for scripts/bench."""
import os
import subprocess
import sys

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.join(build, 'shell', 'qorn')
script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'colview.tcl')

result = subprocess.run([qorn, script], capture_output=True, text=True)
if result.returncode != 0:
    sys.exit(f'{script} failed: {result.stderr}')
sys.stdout.write(result.stdout)
