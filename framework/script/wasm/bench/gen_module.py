#!/usr/bin/env python3
"""Writes a WAT module of N functions of mixed instructions (arithmetic of every type, memory,
locals, blocks, loops, branches, tables, calls), about 270 bytes of code each, for the load
benchmark. Deterministic: the same N always gives the same module.
Usage: gen_module.py <out.wat> [functions]"""
import random
import sys


def body(rng, i, n):
    out = []
    e = out.append
    e('(local $a i32) (local $b i64) (local $c f32) (local $d f64)')
    e('(local.set $a (i32.add (local.get 0) (i32.const %d)))' % rng.randrange(1 << 20))
    e('(local.set $b (i64.mul (local.get 1) (i64.const %d)))' % rng.randrange(1 << 40))
    e('(block $out (loop $top')
    e('  (br_if $out (i32.ge_u (local.get $a) (i32.const %d)))' % rng.randrange(100, 1000))
    for _ in range(rng.randrange(7, 11)):
        k = rng.randrange(6)
        if k == 0:
            e('  (local.set $b (i64.xor (local.get $b) (i64.shl (i64.extend_i32_u (local.get $a)) (i64.const %d))))' % rng.randrange(64))
        elif k == 1:
            e('  (local.set $c (f32.add (local.get $c) (f32.convert_i32_s (local.get $a))))')
        elif k == 2:
            e('  (local.set $d (f64.mul (f64.add (local.get $d) (f64.const %r)) (f64.promote_f32 (local.get $c))))' % rng.random())
        elif k == 3:
            e('  (i32.store offset=%d (i32.and (local.get $a) (i32.const 1023)) (i32.wrap_i64 (local.get $b)))' % (rng.randrange(16) * 4))
        elif k == 4:
            e('  (local.set $a (i32.add (local.get $a) (i32.load8_u (i32.and (local.get $a) (i32.const 4095)))))')
        else:
            e('  (if (i32.and (local.get $a) (i32.const %d)) (then (local.set $b (i64.rotl (local.get $b) (i64.const 3)))) (else (local.set $c (f32.neg (local.get $c)))))' % (1 << rng.randrange(8)))
    e('  (local.set $a (i32.add (local.get $a) (i32.const %d)))' % rng.randrange(1, 9))
    e('  (br $top)))')
    e('(block $c3 (block $c2 (block $c1 (block $c0')
    e('  (br_table $c0 $c1 $c2 $c3 (i32.and (local.get $a) (i32.const 3))))')
    e('  (local.set $a (i32.mul (local.get $a) (i32.const 3))) (br $c3))')
    e('  (local.set $a (i32.shr_u (local.get $a) (i32.const 1))) (br $c3))')
    e('  (local.set $a (i32.xor (local.get $a) (i32.const 0x5555))))')
    if i > 0:
        j = rng.randrange(i)
        e('(drop (call $f%d (local.get $a) (local.get $b) (local.get $c) (local.get $d)))' % j)
    if i > 1 and rng.random() < 0.3:
        e('(drop (call_indirect (type $t) (local.get $a) (local.get $b) (local.get $c) (local.get $d) (i32.const %d)))' % rng.randrange(min(i, 64)))
    e('(i64.add (local.get $b) (i64.trunc_sat_f64_s (f64.add (local.get $d) (f64.promote_f32 (local.get $c)))))')
    e('(i64.extend_i32_u (local.get $a))')
    e('(i64.add)')
    return '\n    '.join(out)


def main():
    path = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(20000)
    with open(path, 'w') as f:
        f.write('(module\n  (type $t (func (param i32 i64 f32 f64) (result i64)))\n')
        f.write('  (memory 1)\n  (table %d funcref)\n' % min(n, 64))
        for i in range(n):
            f.write('  (func $f%d (type $t)\n    %s)\n' % (i, body(rng, i, n)))
        f.write('  (elem (i32.const 0) %s)\n' % ' '.join('$f%d' % i for i in range(min(n, 64))))
        f.write('  (export "f0" (func $f0)))\n')


if __name__ == '__main__':
    main()
