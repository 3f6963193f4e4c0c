;; Modules made byte by byte: what the decoder must refuse as malformed or invalid, and
;; encodings it must accept (padded LEB128, the reference-type encodings of one funcref table).

;; a wrong magic
(assert_malformed
  (module binary
    "\00\61\73\6e\01\00\00\00")
  "magic header not detected")

;; version 2
(assert_malformed
  (module binary
    "\00\61\73\6d\02\00\00\00")
  "unknown binary version")

;; cut inside the version
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00")
  "unexpected end")

;; function section before the type section
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\03\02\01\00\01\04\01\60\00\00\0a\04\01\02\00\0b")
  "unexpected section")

;; two type sections
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\01\04\01\60\00\00")
  "unexpected section")

;; section id 14
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\0e\00")
  "malformed section id")

;; a byte left in the section
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\00\00")
  "section size mismatch")

;; section longer than the module
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\00")
  "unexpected end")

;; six-byte section size
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\84\80\80\80\80\00\01\60\00\00")
  "integer representation too long")

;; count with bits beyond 32
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\08\ff\ff\ff\ff\7f\60\00\00")
  "integer too large")

;; i32.const whose unused bits do not repeat the sign
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\01\7f\03\02\01\00\0a\0a\01\08\00"
    "\41\ff\ff\ff\ff\4f\0b")
  "integer too large")

;; eleven-byte i64.const
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\01\7e\03\02\01\00\0a\10\01\0e\00"
    "\42\80\80\80\80\80\80\80\80\80\80\00\0b")
  "integer representation too long")

;; overlong UTF-8 in an export name
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00\07\06\01\02\c0\80"
    "\00\00\0a\04\01\02\00\0b")
  "malformed UTF-8 encoding")

;; a function without a body
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00")
  "function and code section have inconsistent lengths")

;; a body without a function
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00\0a\07\02\02\00\0b"
    "\02\00\0b")
  "function and code section have inconsistent lengths")

;; memory.size with a memory index
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\01\7f\03\02\01\00\05\03\01\00\01"
    "\0a\06\01\04\00\3f\01\0b")
  "zero byte expected")

;; global mutability 2
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\06\06\01\7f\02\41\00\0b")
  "malformed mutability")

;; import kind 5
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\02\07\01\01\6d\01\66\05\00")
  "malformed import kind")

;; body longer than the section
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00\0a\04\01\09\00\0b")
  "unexpected end")

;; a SIMD prefix
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00\0a\17\01\15\00\fd"
    "\0c\00\00\00\00\00\00\00\00\00\00\00\00\00\00\00\00\1a\0b")
  "illegal opcode")

;; try of exception handling
(assert_malformed
  (module binary
    "\00\61\73\6d\01\00\00\00\01\04\01\60\00\00\03\02\01\00\0a\07\01\05\00\06"
    "\40\0b\0b")
  "illegal opcode")

;; padded LEBs in sizes, counts, indices and a constant
(module binary
    "\00\61\73\6d\01\00\00\00\01\8f\80\80\80\00\81\80\80\80\00\60\80\80\80\80"
    "\00\81\80\00\7f\03\09\81\80\80\00\80\80\80\80\00\0a\0e\01\0c\80\80\80\80"
    "\00\41\85\80\80\80\00\0b")

;; i32.const -1 padded to five bytes
(module binary
    "\00\61\73\6d\01\00\00\00\01\05\01\60\00\01\7f\03\02\01\00\0a\0a\01\08\00"
    "\41\ff\ff\ff\ff\7f\0b")

;; call_indirect with its table index padded
(module binary
    "\00\61\73\6d\01\00\00\00\01\08\02\60\00\01\7f\60\00\00\03\03\02\00\00\04"
    "\04\01\70\00\0a\0a\0f\02\08\00\41\00\11\00\80\00\0b\04\00\41\01\0b")

;; element forms 2, 6 and 7
(module binary
    "\00\61\73\6d\01\00\00\00\01\08\02\60\00\01\7f\60\00\00\03\03\02\00\00\04"
    "\04\01\70\00\0a\09\1d\03\02\80\00\41\00\0b\00\01\01\06\00\41\02\0b\70\02"
    "\d2\00\0b\d0\70\0b\07\70\01\d2\01\0b\0a\0b\02\04\00\41\00\0b\04\00\41\01"
    "\0b")

;; a block typed by a padded type index
(module binary
    "\00\61\73\6d\01\00\00\00\01\06\01\60\01\7f\01\7f\03\02\01\00\0a\0b\01\09"
    "\00\20\00\02\80\80\00\0b\0b")

;; call_indirect through table 1
(assert_invalid
  (module binary
    "\00\61\73\6d\01\00\00\00\01\08\02\60\00\01\7f\60\00\00\03\03\02\00\00\04"
    "\04\01\70\00\0a\0a\0e\02\07\00\41\00\11\00\01\0b\04\00\41\01\0b")
  "unknown table")

;; element segment for table 1
(assert_invalid
  (module binary
    "\00\61\73\6d\01\00\00\00\01\08\02\60\00\01\7f\60\00\00\03\03\02\00\00\04"
    "\04\01\70\00\0a\09\09\01\02\01\41\00\0b\00\01\01\0a\0b\02\04\00\41\00\0b"
    "\04\00\41\01\0b")
  "unknown table")

;; block typed by type 1 of 1
(assert_invalid
  (module binary
    "\00\61\73\6d\01\00\00\00\01\06\01\60\01\7f\01\7f\03\02\01\00\0a\09\01\07"
    "\00\20\00\02\01\0b\0b")
  "unknown type")
