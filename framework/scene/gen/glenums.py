#!/usr/bin/env python3
"""Writes the rows of scene::GLES's enum table: each name of the .def input with the value the
first of the given GL headers defines for GL_<name>. The rows keep the input's order, which must
be byte order (the table is searched by bisection)."""
import re
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: glenums.py NAMES.def HEADER... > glenums.inc")
    names_path, headers = argv[1], argv[2:]
    with open(names_path) as f:
        names = re.findall(r"^SCENE_GL_ENUM\((\w+)\)", f.read(), re.M)
    if names != sorted(names):
        sys.exit(f"{names_path}: names are not in byte order")
    values = {}
    for header in headers:
        with open(header) as f:
            for name, value in re.findall(r"^#define\s+GL_(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", f.read(),
                                          re.M):
                values.setdefault(name, int(value, 0))
    missing = [n for n in names if n not in values]
    if missing:
        sys.exit("no header defines GL_" + ", GL_".join(missing))
    command = " ".join(["framework/scene/gen/glenums.py", "framework/scene/gen/glenums.def"] +
                       headers)
    print(f"// {command} > framework/scene/lang/tcl/src/glenums.inc")
    print(f"// {len(names)} rows {{name without GL_, value}} in byte order.")
    for name in names:
        print(f'{{"{name}", 0x{values[name]:X}}},')


if __name__ == "__main__":
    main(sys.argv)
