;; wat2wasm: --no-check
(module (func $s (param i32)) (start $s))
