;; wat2wasm: --no-check
(module (memory 65537))
