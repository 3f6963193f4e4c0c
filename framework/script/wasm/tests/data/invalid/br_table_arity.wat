;; wat2wasm: --no-check
(module (func (result i32) (block $a (result i32) (block $b (br_table $a $b (i32.const 1) (i32.const 0))))))
