(module (table 1 funcref) (func (drop (table.get 0 (i32.const 0)))))
