;; wat2wasm: --no-check
(module (func) (export "a" (func 0)) (export "a" (func 0)))
