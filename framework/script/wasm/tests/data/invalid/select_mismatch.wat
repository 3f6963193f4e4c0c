;; wat2wasm: --no-check
(module (func (result i32) (select (i32.const 1) (f32.const 2) (i32.const 0))))
