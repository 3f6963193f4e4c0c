;; wat2wasm: --enable-exceptions
(module (tag $e) (func (throw $e)))
