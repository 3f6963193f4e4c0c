;; Every numeric instruction of the core format with its operand types.
(module
  (func (export "i32ops") (param i32 i32) (result i32)
    (i32.add (local.get 0) (local.get 1)) (i32.sub (local.get 0)) (i32.mul (local.get 1))
    (i32.div_s (local.get 0)) (i32.div_u (local.get 1)) (i32.rem_s (local.get 0))
    (i32.rem_u (local.get 1)) (i32.and (local.get 0)) (i32.or (local.get 1))
    (i32.xor (local.get 0)) (i32.shl (local.get 1)) (i32.shr_s (local.get 0))
    (i32.shr_u (local.get 1)) (i32.rotl (local.get 0)) (i32.rotr (local.get 1))
    i32.clz i32.ctz i32.popcnt i32.eqz
    (i32.eq (local.get 0)) (i32.ne (local.get 0)) (i32.lt_s (local.get 0))
    (i32.lt_u (local.get 0)) (i32.gt_s (local.get 0)) (i32.gt_u (local.get 0))
    (i32.le_s (local.get 0)) (i32.le_u (local.get 0)) (i32.ge_s (local.get 0))
    (i32.ge_u (local.get 0)))
  (func (export "i64ops") (param i64 i64) (result i64)
    (i64.add (local.get 0) (local.get 1)) (i64.sub (local.get 0)) (i64.mul (local.get 1))
    (i64.div_s (local.get 0)) (i64.div_u (local.get 1)) (i64.rem_s (local.get 0))
    (i64.rem_u (local.get 1)) (i64.and (local.get 0)) (i64.or (local.get 1))
    (i64.xor (local.get 0)) (i64.shl (local.get 1)) (i64.shr_s (local.get 0))
    (i64.shr_u (local.get 1)) (i64.rotl (local.get 0)) (i64.rotr (local.get 1))
    i64.clz i64.ctz i64.popcnt i64.eqz i64.extend_i32_u
    (i64.eq (local.get 0)) i64.extend_i32_s (i64.ne (local.get 0)) i64.extend_i32_u
    (i64.lt_s (local.get 0)) i64.extend_i32_u (i64.lt_u (local.get 0)) i64.extend_i32_u
    (i64.gt_s (local.get 0)) i64.extend_i32_u (i64.gt_u (local.get 0)) i64.extend_i32_u
    (i64.le_s (local.get 0)) i64.extend_i32_u (i64.le_u (local.get 0)) i64.extend_i32_u
    (i64.ge_s (local.get 0)) i64.extend_i32_u (i64.ge_u (local.get 0)) i64.extend_i32_u)
  (func (export "f32ops") (param f32 f32) (result f32)
    (f32.add (local.get 0) (local.get 1)) (f32.sub (local.get 0)) (f32.mul (local.get 1))
    (f32.div (local.get 0)) (f32.min (local.get 1)) (f32.max (local.get 0))
    (f32.copysign (local.get 1)) f32.abs f32.neg f32.ceil f32.floor f32.trunc f32.nearest f32.sqrt
    (f32.eq (local.get 0)) (f32.ne (local.get 0) (local.get 1)) i32.add
    (f32.lt (local.get 0) (local.get 1)) i32.add (f32.gt (local.get 0) (local.get 1)) i32.add
    (f32.le (local.get 0) (local.get 1)) i32.add (f32.ge (local.get 0) (local.get 1)) i32.add
    f32.convert_i32_s)
  (func (export "f64ops") (param f64 f64) (result f64)
    (f64.add (local.get 0) (local.get 1)) (f64.sub (local.get 0)) (f64.mul (local.get 1))
    (f64.div (local.get 0)) (f64.min (local.get 1)) (f64.max (local.get 0))
    (f64.copysign (local.get 1)) f64.abs f64.neg f64.ceil f64.floor f64.trunc f64.nearest f64.sqrt
    (f64.eq (local.get 0)) (f64.ne (local.get 0) (local.get 1)) i32.add
    (f64.lt (local.get 0) (local.get 1)) i32.add (f64.gt (local.get 0) (local.get 1)) i32.add
    (f64.le (local.get 0) (local.get 1)) i32.add (f64.ge (local.get 0) (local.get 1)) i32.add
    f64.convert_i32_u)
  (func (export "conversions") (param i32 i64 f32 f64) (result i32)
    (i32.wrap_i64 (local.get 1))
    (i32.trunc_f32_s (local.get 2)) i32.add (i32.trunc_f32_u (local.get 2)) i32.add
    (i32.trunc_f64_s (local.get 3)) i32.add (i32.trunc_f64_u (local.get 3)) i32.add
    (i64.trunc_f32_s (local.get 2)) (i64.trunc_f32_u (local.get 2)) i64.add
    (i64.trunc_f64_s (local.get 3)) i64.add (i64.trunc_f64_u (local.get 3)) i64.add
    i32.wrap_i64 i32.add
    (f32.convert_i32_s (local.get 0)) (f32.convert_i32_u (local.get 0)) f32.add
    (f32.convert_i64_s (local.get 1)) f32.add (f32.convert_i64_u (local.get 1)) f32.add
    (f32.demote_f64 (local.get 3)) f32.add i32.reinterpret_f32 i32.add
    (f64.convert_i32_s (local.get 0)) (f64.convert_i32_u (local.get 0)) f64.add
    (f64.convert_i64_s (local.get 1)) f64.add (f64.convert_i64_u (local.get 1)) f64.add
    (f64.promote_f32 (local.get 2)) f64.add i64.reinterpret_f64
    f64.reinterpret_i64 i64.reinterpret_f64 i32.wrap_i64 i32.add
    (f32.reinterpret_i32 (local.get 0)) i32.reinterpret_f32 i32.add)
  (func (export "consts") (result i32)
    (drop (i64.const -9223372036854775808)) (drop (f32.const -0x1p-149)) (drop (f64.const nan:0x4))
    (i32.const -2147483648)))
