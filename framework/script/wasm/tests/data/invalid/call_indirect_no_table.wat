;; wat2wasm: --no-check
(module (type (func)) (func (call_indirect (type 0) (i32.const 0))))
