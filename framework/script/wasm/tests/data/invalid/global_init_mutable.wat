;; wat2wasm: --no-check
(module (import "m" "g" (global (mut i32))) (global i32 (global.get 0)))
