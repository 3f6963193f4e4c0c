;; wat2wasm: --no-check
(module (memory 2 1))
