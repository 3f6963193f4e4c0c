;; wat2wasm: --no-check
(module (func (param i32) (drop (local.get 1))))
