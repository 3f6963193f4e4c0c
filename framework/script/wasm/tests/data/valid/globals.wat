;; Globals of every type, mutable ones imported and exported, and a constant read of an import.
(module
  (import "env" "base" (global $base i32))
  (import "env" "counter" (global $counter (mut i64)))
  (global $g (mut i32) (global.get $base))
  (global $f (export "pi") f64 (f64.const 3.14159))
  (global $h (export "h") (mut f32) (f32.const 1.5))
  (global (export "counter_again") (mut i64) (i64.const 0))
  (func (export "bump") (result i64)
    (global.set $g (i32.add (global.get $g) (i32.const 1)))
    (global.set $counter (i64.add (global.get $counter) (i64.extend_i32_u (global.get $g))))
    (global.set $h (f32.demote_f64 (global.get $f)))
    (global.get $counter)))
