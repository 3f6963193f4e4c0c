;; validate: --disable-simd
;; The element-segment forms and reference constants toolchains emit for one funcref table.
(module
  (table $t 10 funcref)
  (func $f (result i32) (i32.const 1))
  (func $g (result i32) (i32.const 2))
  (elem (i32.const 0) $f $g)
  (elem $passive func $f)
  (elem (table $t) (i32.const 2) func $g)
  (elem declare func $f)
  (elem (i32.const 3) funcref (ref.func $f) (ref.null func))
  (elem $pexprs funcref (ref.func $g) (ref.null func))
  (elem (table $t) (i32.const 5) funcref (ref.func $g))
  (elem declare funcref (ref.func $g))
  (func (export "call") (param i32) (result i32)
    (table.init $pexprs (i32.const 8) (i32.const 0) (i32.const 2))
    (call_indirect (result i32) (local.get 0))))
