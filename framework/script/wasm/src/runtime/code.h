// The form a function takes after validation: a stream of 8-byte cells, each instruction one
// handler cell followed by its immediates. Branch targets, stack moves and frame sizes are settled
// at load time, so the interpreter decodes nothing. The op list is shared by the compiler, which
// emits handler addresses, and the interpreter, which defines one handler per op in this order.
#pragma once

#include <stdint.h>

namespace zynwasm::detail {

union Cell {
  const void *op;
  uint64_t u;
  int64_t s;
  struct {
    int32_t delta;  // branch target relative to this cell
    uint32_t aux;   // stack cells to drop, or an arity
  } br;
};
static_assert(sizeof(Cell) == 8);

// X(name, immediate cells); comments give the immediates where they are not one plain value.
// The numeric ops from i32_eqz to f64_promote_f32, the sign extensions and the saturating
// truncations keep the order of their opcodes, which the compiler relies on.
// clang-format off
#define ZYNWASM_OPS(X) \
  X(unsupported, 0) X(exit, 0) X(unreachable, 0) \
  X(br, 1)            /* {delta}: the target is that cell plus delta */ \
  X(br_move, 2)       /* {delta, drop}, {arity}: the top arity values move down by drop */ \
  X(br_if, 1) X(br_if_move, 2) X(br_unless, 1) \
  X(br_table, 1)      /* {count, arity}, then count + 1 cells {delta, drop} */ \
  X(br_back, 1)       /* backward branches count against the fuel */ \
  X(br_back_move, 2) X(br_if_back, 1) X(br_if_back_move, 2) \
  X(return, 1)        /* result count */ \
  X(call, 1)          /* function index */ \
  X(call_indirect, 1) /* canonical type id */ \
  X(drop, 0) X(select, 0) \
  X(local_get, 1) X(local_set, 1) X(local_tee, 1) X(global_get, 1) X(global_set, 1) \
  X(i32_load, 1)      /* offset, as are the other loads and stores */ \
  X(i64_load, 1) X(f32_load, 1) X(f64_load, 1) X(i32_load8_s, 1) X(i32_load8_u, 1) \
  X(i32_load16_s, 1) X(i32_load16_u, 1) X(i64_load8_s, 1) X(i64_load8_u, 1) \
  X(i64_load16_s, 1) X(i64_load16_u, 1) X(i64_load32_s, 1) X(i64_load32_u, 1) \
  X(i32_store, 1) X(i64_store, 1) X(f32_store, 1) X(f64_store, 1) X(i32_store8, 1) \
  X(i32_store16, 1) X(i64_store8, 1) X(i64_store16, 1) X(i64_store32, 1) \
  X(memory_size, 0) X(memory_grow, 0) \
  X(const, 1)         /* the value's bits */ \
  X(i32_eqz, 0) X(i32_eq, 0) X(i32_ne, 0) X(i32_lt_s, 0) X(i32_lt_u, 0) X(i32_gt_s, 0) \
  X(i32_gt_u, 0) X(i32_le_s, 0) X(i32_le_u, 0) X(i32_ge_s, 0) X(i32_ge_u, 0) \
  X(i64_eqz, 0) X(i64_eq, 0) X(i64_ne, 0) X(i64_lt_s, 0) X(i64_lt_u, 0) X(i64_gt_s, 0) \
  X(i64_gt_u, 0) X(i64_le_s, 0) X(i64_le_u, 0) X(i64_ge_s, 0) X(i64_ge_u, 0) \
  X(f32_eq, 0) X(f32_ne, 0) X(f32_lt, 0) X(f32_gt, 0) X(f32_le, 0) X(f32_ge, 0) \
  X(f64_eq, 0) X(f64_ne, 0) X(f64_lt, 0) X(f64_gt, 0) X(f64_le, 0) X(f64_ge, 0) \
  X(i32_clz, 0) X(i32_ctz, 0) X(i32_popcnt, 0) X(i32_add, 0) X(i32_sub, 0) X(i32_mul, 0) \
  X(i32_div_s, 0) X(i32_div_u, 0) X(i32_rem_s, 0) X(i32_rem_u, 0) X(i32_and, 0) X(i32_or, 0) \
  X(i32_xor, 0) X(i32_shl, 0) X(i32_shr_s, 0) X(i32_shr_u, 0) X(i32_rotl, 0) X(i32_rotr, 0) \
  X(i64_clz, 0) X(i64_ctz, 0) X(i64_popcnt, 0) X(i64_add, 0) X(i64_sub, 0) X(i64_mul, 0) \
  X(i64_div_s, 0) X(i64_div_u, 0) X(i64_rem_s, 0) X(i64_rem_u, 0) X(i64_and, 0) X(i64_or, 0) \
  X(i64_xor, 0) X(i64_shl, 0) X(i64_shr_s, 0) X(i64_shr_u, 0) X(i64_rotl, 0) X(i64_rotr, 0) \
  X(f32_abs, 0) X(f32_neg, 0) X(f32_ceil, 0) X(f32_floor, 0) X(f32_trunc, 0) X(f32_nearest, 0) \
  X(f32_sqrt, 0) X(f32_add, 0) X(f32_sub, 0) X(f32_mul, 0) X(f32_div, 0) X(f32_min, 0) \
  X(f32_max, 0) X(f32_copysign, 0) \
  X(f64_abs, 0) X(f64_neg, 0) X(f64_ceil, 0) X(f64_floor, 0) X(f64_trunc, 0) X(f64_nearest, 0) \
  X(f64_sqrt, 0) X(f64_add, 0) X(f64_sub, 0) X(f64_mul, 0) X(f64_div, 0) X(f64_min, 0) \
  X(f64_max, 0) X(f64_copysign, 0) \
  X(i32_wrap_i64, 0) X(i32_trunc_f32_s, 0) X(i32_trunc_f32_u, 0) X(i32_trunc_f64_s, 0) \
  X(i32_trunc_f64_u, 0) X(i64_extend_i32_s, 0) X(i64_extend_i32_u, 0) X(i64_trunc_f32_s, 0) \
  X(i64_trunc_f32_u, 0) X(i64_trunc_f64_s, 0) X(i64_trunc_f64_u, 0) X(f32_convert_i32_s, 0) \
  X(f32_convert_i32_u, 0) X(f32_convert_i64_s, 0) X(f32_convert_i64_u, 0) X(f32_demote_f64, 0) \
  X(f64_convert_i32_s, 0) X(f64_convert_i32_u, 0) X(f64_convert_i64_s, 0) \
  X(f64_convert_i64_u, 0) X(f64_promote_f32, 0) \
  X(i32_extend8_s, 0) X(i32_extend16_s, 0) X(i64_extend8_s, 0) X(i64_extend16_s, 0) \
  X(i64_extend32_s, 0) \
  X(i32_trunc_sat_f32_s, 0) X(i32_trunc_sat_f32_u, 0) X(i32_trunc_sat_f64_s, 0) \
  X(i32_trunc_sat_f64_u, 0) X(i64_trunc_sat_f32_s, 0) X(i64_trunc_sat_f32_u, 0) \
  X(i64_trunc_sat_f64_s, 0) X(i64_trunc_sat_f64_u, 0) \
  X(memory_init, 1)   /* data segment */ \
  X(data_drop, 1) X(memory_copy, 0) X(memory_fill, 0) \
  X(table_init, 1)    /* element segment */ \
  X(elem_drop, 1) X(table_copy, 0)
// clang-format on

enum class Op : uint16_t {
#define ZYNWASM_OP_ENUM(name, imm) op_##name,
  ZYNWASM_OPS(ZYNWASM_OP_ENUM)
#undef ZYNWASM_OP_ENUM
      count
};

// The interpreter's handler of every op, indexed by Op (its entry called without an execution
// environment hands this table over).
const void *const *handlerTable();

}  // namespace zynwasm::detail
