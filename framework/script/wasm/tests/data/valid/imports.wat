;; Function imports of several types, exports of every kind and a start function.
(module
  (import "env" "f_v" (func $fv))
  (import "env" "f_iI" (func $fiI (param i32 i64) (result i32)))
  (import "wasi_snapshot_preview1" "fd_write" (func $w (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
  (table (export "table") 1 funcref)
  (global (export "g") i32 (i32.const 42))
  (func $init (call $fv))
  (start $init)
  (func (export "write") (result i32)
    (call $w (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0)))
  (export "alias" (func $fiI)))
