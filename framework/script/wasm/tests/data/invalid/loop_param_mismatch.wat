;; wat2wasm: --no-check
(module (func (param i64) (local.get 0) (loop (param i32) (drop))))
