;; wat2wasm: --no-check
(module (func (result i32) (if (result i32) (i32.const 1) (then (i32.const 2)))))
