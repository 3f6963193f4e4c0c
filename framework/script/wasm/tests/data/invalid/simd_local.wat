;; validate: --disable-simd --disable-reference-types
(module (func (local v128)))
