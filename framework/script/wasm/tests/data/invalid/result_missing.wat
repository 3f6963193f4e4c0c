;; wat2wasm: --no-check
(module (func (result i32) (nop)))
