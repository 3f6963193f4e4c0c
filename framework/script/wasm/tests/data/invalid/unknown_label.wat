;; wat2wasm: --no-check
(module (func (block (br 2))))
