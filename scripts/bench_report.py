#!/usr/bin/env python3
"""Pairs <case>_ours and <case>_peer benchmarks from Google Benchmark JSON files and prints both
times and their ratio (ours / peer: below 1 means we are faster)."""
import json
import re
import sys


def split(name):
    m = re.match(r'^(?P<case>.*?)_(?P<side>ours|peer)(?P<args>(/.*)?)$', name)
    if not m:
        return None
    return m.group('case') + m.group('args'), m.group('side')


def main(paths):
    rows = []
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f'{path}: unreadable ({e})', file=sys.stderr)
            continue
        pairs = {}
        for b in data.get('benchmarks', []):
            if b.get('run_type', 'iteration') != 'iteration':
                continue
            key = split(b['name'])
            if not key:
                continue
            if 'unit' in b:  # a quantity other than time, shown as measured
                value = (b['real_time'], b['unit'])
            else:
                scale = {'ns': 1, 'us': 1e3, 'ms': 1e6, 's': 1e9}.get(b.get('time_unit', 'ns'), 1)
                value = (b['real_time'] * scale, None)
            pairs.setdefault(key[0], {})[key[1]] = (value, b.get('label', ''))
        program = path.rsplit('/', 1)[-1].removesuffix('.json')
        for case, sides in pairs.items():
            if 'ours' in sides and 'peer' in sides:
                ours, peer = sides['ours'][0], sides['peer'][0]
                ratio = ours[0] / peer[0] if peer[0] else float('inf')
                rows.append((program, case, ours, peer, ratio, sides['ours'][1] or sides['peer'][1]))
    w = max([len(r[0]) + len(r[1]) + 1 for r in rows] + [10])
    print(f'{"benchmark":<{w}} {"ours":>14} {"peer":>14} {"ours/peer":>10}')
    for program, case, ours, peer, ratio, label in rows:
        name = f'{program}:{case}'
        print(f'{name:<{w}} {fmt(ours):>14} {fmt(peer):>14} {ratio:>10.3f}  {label}')


def fmt(value):
    amount, unit = value
    if unit is not None:
        return f'{amount:.0f} {unit}'
    ns = amount
    for unit, scale in (('s', 1e9), ('ms', 1e6), ('us', 1e3)):
        if ns >= scale:
            return f'{ns / scale:.3f} {unit}'
    return f'{ns:.1f} ns'


if __name__ == '__main__':
    main(sys.argv[1:])
