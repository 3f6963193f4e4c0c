;; wat2wasm: --no-check
(module (func (i32.const 1)))
