;; A 64-bit hash over a counter: multiplications, shifts, rotations and xors in a tight loop.
(module
  (func (export "run") (result i64) (local $i i64) (local $h i64)
    (local.set $h (i64.const 0xcbf29ce484222325))
    (loop $l
      (local.set $h (i64.mul (i64.xor (local.get $h) (local.get $i)) (i64.const 0x100000001b3)))
      (local.set $h (i64.xor (local.get $h) (i64.shr_u (local.get $h) (i64.const 29))))
      (local.set $h (i64.add (i64.rotl (local.get $h) (i64.const 17)) (local.get $i)))
      (br_if $l (i64.lt_u (local.tee $i (i64.add (local.get $i) (i64.const 1))) (i64.const 8000000))))
    (local.get $h)))
