;; wat2wasm: --no-check
(module (func (call 3)))
