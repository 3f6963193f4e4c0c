;; oracle: valid
;; (wabt accepts this even with reference types off; the runtime keeps to the toolchain encodings)
(module (func (result i32) (select (result i32) (i32.const 1) (i32.const 2) (i32.const 0))))
