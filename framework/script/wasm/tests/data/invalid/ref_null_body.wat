(module (func (drop (ref.null func))))
