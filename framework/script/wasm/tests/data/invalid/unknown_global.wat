;; wat2wasm: --no-check
(module (global i32 (i32.const 0)) (func (drop (global.get 1))))
