;; (module (table 1 funcref) (table 1 funcref))
(module (table 1 funcref) (table 1 funcref))
