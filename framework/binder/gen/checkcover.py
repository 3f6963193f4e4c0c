#!/usr/bin/env python3
"""Fails when an archive calls an X, Xft, fontconfig or XScreenSaver function that no binder list
names: such a call would need the library on the link line.

checkcover.py --stamp FILE ARCHIVE... -- LIST...
"""

import re
import subprocess
import sys

X_NAME = re.compile(r"^(_?X|Fc)[A-Za-z0-9_]*$")


def symbols(archives, flag):
    out = subprocess.run(["nm", flag] + archives, capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if flag == "-u" and len(parts) == 2 and parts[0] == "U":
            names.add(parts[1])
        elif flag == "--defined-only" and len(parts) == 3:
            names.add(parts[2])
    return names


def listed(lists):
    names = set()
    for path in lists:
        in_names = False
        with open(path) as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if not in_names:
                    in_names = line == "names"
                    continue
                names.add(line.split()[0])
    return names


def main(argv):
    stamp = argv[argv.index("--stamp") + 1]
    rest = [a for i, a in enumerate(argv) if a != "--stamp" and (i == 0 or argv[i - 1] != "--stamp")]
    split = rest.index("--")
    archives, lists = rest[:split], rest[split + 1:]
    needed = {n for n in symbols(archives, "-u") - symbols(archives, "--defined-only") if X_NAME.match(n)}
    uncovered = sorted(needed - listed(lists))
    if uncovered:
        print("checkcover: names called by the archives but in no binder list:", file=sys.stderr)
        for n in uncovered:
            print("  " + n, file=sys.stderr)
        return 1
    with open(stamp, "w") as f:
        f.write(f"{len(needed)} names covered\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
