;; oracle: valid
;; (wabt accepts this even with reference types off; the runtime keeps to the toolchain encodings)
(module (func $f (drop (ref.func $f))) (elem declare func $f))
