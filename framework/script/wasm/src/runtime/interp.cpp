// The interpreter: direct-threaded over the compiled cells, one handler per op. Operands are
// 64-bit cells (an i32 or f32 keeps its bits in the low half, the high half zero), locals sit at
// the frame pointer, call records grow down from the top of the same stack block, so one bound
// check per call covers both. WebAssembly calls never recurse on the native stack.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "runtime/runtime.h"

namespace zynwasm::detail {
// What L_return needs to resume the caller: the cell to continue at and the caller's frame
// pointer. The callee's own frame pointer is not stored, as it lives in a local of execute.
struct Frame {
  const zynwasm::detail::Cell *ret;
  uint64_t *fp;
};
}  // namespace zynwasm::detail

// One stack block and the state that lets execute be entered again from a host function. Cells
// grow up from stack, records grow down from stackTop, and the block is full when the two would
// meet.
struct ZynWasmExecEnv {
  using Frame = zynwasm::detail::Frame;
  using Instance = zynwasm::detail::Instance;
  Instance *instance;
  uint64_t *stack;   // operand cells grow up from here
  Frame *stackTop;   // call records grow down from here
  // A nested execute takes this as its base, so its cells begin above those of the waiting call.
  uint64_t *sp;      // the first free cell while a host function runs
  Frame *frames;     // the innermost call record while a host function runs
  void *attachment;  // of the host function being called
  void *userData;
  int64_t fuel;
  uint32_t depth;  // nested entries through host functions
};

namespace zynwasm::detail {

namespace {

RuntimeHooks gHooks{nullptr, nullptr};
// Read once when an environment is created; later changes do not reach existing environments.
std::atomic<int64_t> gDefaultFuel{INT64_MAX};
// Null until execute has been called once without an environment, which handlerTable takes care
// of.
const void *const *gHandlers = nullptr;

// Host functions may call back in; the nesting stays far below what the native stack holds.
constexpr uint32_t kMaxDepth = 200;

// Takes the low half of the cell. memcpy moves the bits without breaking the aliasing rules.
inline float asF32(uint64_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  float f;
  memcpy(&f, &u, 4);
  return f;
}
inline double asF64(uint64_t v) {
  double d;
  memcpy(&d, &v, 8);
  return d;
}
// Returning the 32-bit pattern as uint64_t zeroes the high half, as the cell format requires.
inline uint64_t bitsF32(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
inline uint64_t bitsF64(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

// min and max as the core format defines them: NaN wins, and -0 is below +0.
template <typename T>
inline T wasmMin(T a, T b) {
  // A comparison with NaN is false, so the last line alone could return the other operand; adding
  // the two yields a NaN.
  if (a != a || b != b) return a + b;
  // Equality cannot tell the zeros apart, so the sign bit decides: wasmMin(+0, -0) returns -0.
  if (a == 0 && b == 0) return signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename T>
inline T wasmMax(T a, T b) {
  if (a != a || b != b) return a + b;
  // The mirror of wasmMin: of two zeros the one without the sign bit is returned.
  if (a == 0 && b == 0) return signbit(a) ? b : a;
  return a > b ? a : b;
}

inline uint32_t rotl32(uint32_t a, uint32_t b) {
  b &= 31;
  // The second mask covers a count of zero, where a shift by 32 would be undefined. For example,
  // rotl32(0x80000001, 1) is 2 | 1 = 3.
  return (a << b) | (a >> ((32 - b) & 31));
}
inline uint32_t rotr32(uint32_t a, uint32_t b) {
  b &= 31;
  return (a >> b) | (a << ((32 - b) & 31));
}
inline uint64_t rotl64(uint64_t a, uint64_t b) {
  b &= 63;
  // The same masking for 64 bits: a count of zero shifts both halves by zero and gives the value
  // back.
  return (a << b) | (a >> ((64 - b) & 63));
}
inline uint64_t rotr64(uint64_t a, uint64_t b) {
  b &= 63;
  return (a >> b) | (a << ((64 - b) & 63));
}

// Saturating truncation: NaN gives 0, values beyond the range its nearest end.
template <typename I, typename F>
inline I saturate(F x, F lowBound, F highBound, I low, I high) {
  // NaN has to go first, since it would pass both range tests and reach a cast that is undefined
  // for it.
  if (x != x) return 0;
  // The bounds are the nearest values outside the range, so what gets past both tests truncates to
  // a value that fits I. For an unsigned target lowBound is -1: -0.5 passes and becomes 0.
  if (x <= lowBound) return low;
  if (x >= highBound) return high;
  return static_cast<I>(x);
}

const char *const kOutOfBounds = "out of bounds memory access";
const char *const kTableOutOfBounds = "out of bounds table access";

const char *memoryCopy(Instance *inst, uint64_t d, uint64_t s, uint64_t n) {
  uint64_t size = inst->memory.size;
  // The callers pass zero-extended 32-bit values, so the 64-bit sums cannot wrap. The check holds
  // for n = 0 too: an address past the end traps even when nothing is copied.
  if (s + n > size || d + n > size) return kOutOfBounds;
  // memmove, because source and target may overlap.
  if (n) memmove(inst->memory.data + d, inst->memory.data + s, n);
  return nullptr;
}

const char *memoryFill(Instance *inst, uint64_t d, uint8_t value, uint64_t n) {
  // The whole range is checked before the first byte is written, so a trap leaves the memory
  // unchanged.
  if (d + n > inst->memory.size) return kOutOfBounds;
  if (n) memset(inst->memory.data + d, value, n);
  return nullptr;
}

const char *memoryInit(Instance *inst, uint32_t seg, uint64_t d, uint64_t s, uint64_t n) {
  const DataSegment &ds = inst->module->datas[seg];
  // A dropped segment counts as empty: s = 0 with n = 0 still succeeds, and reading any byte of it
  // traps.
  uint64_t have = inst->dataDropped[seg] ? 0 : ds.size;
  if (s + n > have || d + n > inst->memory.size) return kOutOfBounds;
  if (n) memcpy(inst->memory.data + d, ds.bytes + s, n);
  return nullptr;
}

const char *tableInit(Instance *inst, uint32_t seg, uint64_t d, uint64_t s, uint64_t n) {
  const ElemSegment &es = inst->module->elems[seg];
  // Same rule as in memoryInit: once dropped, the segment has no entries left.
  uint64_t have = inst->elemDropped[seg] ? 0 : es.count;
  if (s + n > have || d + n > inst->tableSize) return kTableOutOfBounds;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t f = es.funcs[s + i];
    // Function indexes become FuncInst pointers here; a null entry is legal in the table and traps
    // when it is called.
    inst->table[d + i] = f == kNullFunc ? nullptr : &inst->funcs[f];
  }
  return nullptr;
}

const char *tableCopy(Instance *inst, uint64_t d, uint64_t s, uint64_t n) {
  if (s + n > inst->tableSize || d + n > inst->tableSize) return kTableOutOfBounds;
  // The table holds pointers, so the count is scaled to bytes; memmove copes with overlapping
  // ranges.
  if (n) memmove(inst->table + d, inst->table + s, n * sizeof(FuncInst *));
  return nullptr;
}

// Turns the address cells of a raw import into checked native addresses.
const char *translatePointers(Instance *inst, const FuncInst *f, uint64_t *cells) {
  for (uint32_t i = 0; i < f->nparams; ++i) {
    uint8_t kind = f->pointerKinds[i];
    if (kind == kPlainCell) continue;
    // An address is an i32, so just the low half of the cell counts.
    uint64_t offset = static_cast<uint32_t>(cells[i]);
    // For kPointerLength the next cell holds the byte count: cells 100 and 16 need bytes 100 to
    // 115 inside the memory. pointerKinds sets this kind only where a next i32 parameter exists.
    bool ok = kind == kPointerByte ? validateAppAddr(inst, offset, 1)
              : kind == kPointerLength
                  ? validateAppAddr(inst, offset, static_cast<uint32_t>(cells[i + 1]))
                  : validateAppStrAddr(inst, offset);
    if (!ok) return kOutOfBounds;
    // The cell now carries a native address in place of an offset. It is valid until the memory
    // grows, since growing can move the block.
    cells[i] = reinterpret_cast<uintptr_t>(inst->memory.data + offset);
  }
  return nullptr;
}

// A host function: the raw convention straight from the stack cells, the typed one through the
// binding's hook. Results take the place of the arguments.
const char *callHost(ExecEnv *env, FuncInst *f, uint64_t *cells) {
  Instance *inst = env->instance;
  if (f->native == nullptr) {
    // The text is built in a local buffer, then returned from the instance's copy, because the
    // buffer ends with this function.
    char unlinked[kExceptionSize];
    snprintf(unlinked, sizeof unlinked, "failed to call unlinked import function (%s, %s)",
             f->moduleName, f->fieldName);
    setException(inst, unlinked);
    return getException(inst);
  }
  // A failed check raises the trap before the host function is reached.
  if (f->pointerKinds != nullptr) {
    // Returning a message here, as at the other exits, makes execute stop with that trap; null
    // means the call went through.
    if (const char *trap = translatePointers(inst, f, cells)) return trap;
  }
  if (f->raw) {
    // The host function may call back into wasm and reach another host function, which sets its
    // own attachment. Restoring the old value lets the outer function still see its own
    // afterwards.
    void *saved = env->attachment;
    env->attachment = f->attachment;
    reinterpret_cast<RawNativeFn>(f->native)(env, cells);
    env->attachment = saved;
  } else if (gHooks.typedCall == nullptr || !gHooks.typedCall(env, f, cells)) {
    // A refused typed call keeps the exception that was set, if there is one, and otherwise gets a
    // general message.
    return getException(inst) ? getException(inst) : "native call failed";
  }
  if (f->nresults == 1) {
    uint8_t t = f->type->results[0];
    // The host function may have written a full 64-bit cell; clearing the high half restores the
    // cell format for i32 and f32.
    if (t == kI32 || t == kF32) cells[0] = static_cast<uint32_t>(cells[0]);
  }
  // A host function may ask the program to stop by leaving an exception.
  return getException(inst);
}

}  // namespace

void setRuntimeHooks(const RuntimeHooks *hooks) {
  // The struct is copied, so the caller's need not stay alive; null removes both hooks.
  gHooks = hooks ? *hooks : RuntimeHooks{nullptr, nullptr};
}

// The interpreter. Called without an environment it only publishes its handler table.
static bool execute(ExecEnv *env, FuncInst *entry, uint64_t *cells) {
// Expands to one label address per op, in the order of ZYNWASM_OPS. An op added to that list needs
// a matching L_ label here, or this function does not compile.
#define ZYNWASM_LABEL(name, imm) &&L_##name,
  static const void *const labels[] = {ZYNWASM_OPS(ZYNWASM_LABEL)};
#undef ZYNWASM_LABEL
  // A one-cell program that serves as the return address of the outermost call. When the entry
  // function returns, L_return dispatches to this cell and so reaches L_exit.
  static const Cell exitCode[1] = {{&&L_exit}};
  if (env == nullptr) {
    // Label addresses are visible only inside this function, which is why the table is published
    // from here.
    gHandlers = labels;
    return true;
  }

  Instance *const inst = env->instance;
  FuncInst *const funcs = inst->funcs;
  uint64_t *const globals = inst->globals;
  // Local copies of the memory's address and size spare each load and store a trip through the
  // instance. They go stale when the memory grows and are read again after memory.grow and after
  // host calls.
  uint8_t *mem = inst->memory.data;
  uint64_t memSize = inst->memory.size;
  int64_t fuel = env->fuel;
  const char *trap = nullptr;

  // The first free cell of the environment: the start of the stack for an outermost entry, the
  // space above the waiting host call for a nested one.
  uint64_t *const base = env->sp;
  Frame *const outerFrames = env->frames;
  Frame *frame = outerFrames;
  uint64_t *fp = base;
  uint64_t *sp;
  const Cell *pc;
  const Cell *retPc = exitCode;
  FuncInst *f = entry;

  // frame - 1 reserves room for the record that do_call pushes. This test has to come before the
  // arguments are copied to the stack.
  if (reinterpret_cast<uint8_t *>(base + entry->frameCells) >
      reinterpret_cast<uint8_t *>(frame - 1)) {
    trap = "wasm operand stack overflow";
    goto done;
  }
  // The arguments go where a caller in wasm would have pushed them, so the code below falls into
  // do_call as if the entry function were called by an ordinary call op.
  memcpy(base, cells, entry->nparams * sizeof(uint64_t));
  sp = base + entry->nparams;

// Each cell that starts an instruction holds the address of its handler, so dispatch is one
// indirect jump (the GNU computed goto).
#define DISPATCH() goto * pc->op
// n is the length of the instruction in cells: the op plus its immediates.
#define NEXT(n) \
  do {          \
    pc += (n);  \
    DISPATCH(); \
  } while (0)
// Bulk operations spend fuel by their size, so a budget also bounds the bytes they touch.
#define CHARGE_BULK()                                   \
  do {                                                  \
    fuel -= static_cast<uint32_t>(sp[-1]) >> 12;        \
    if (fuel < 0) TRAP("instruction budget exhausted"); \
  } while (0)
// Leaves the interpreter by way of done, where the message becomes the instance's exception. It
// abandons open frames without unwinding them.
#define TRAP(message) \
  do {                \
    trap = (message); \
    goto done;        \
  } while (0)

// Shared by the entry, call and call_indirect. It expects f to be set, retPc to be the cell to
// continue at, and the arguments to be the top cells below sp.
do_call:
  if (f->code == nullptr) {
    uint64_t *args = sp - f->nparams;
    // Published for a host function that calls back in: the nested run places its cells above
    // these arguments and its records below the current frame.
    env->sp = args + f->frameCells;
    env->frames = frame;
    const char *host = callHost(env, f, args);
    env->sp = base;
    env->frames = outerFrames;
    if (host != nullptr) TRAP(host);
    // The results have replaced the arguments, starting at the same cell. With two arguments and
    // one result, sp ends one cell lower than before the call.
    sp = args + f->nresults;
    // The host function may have grown the memory, so the local copies are read again.
    mem = inst->memory.data;
    memSize = inst->memory.size;
    // No record was pushed for a host function, so control goes straight to retPc.
    pc = retPc;
    DISPATCH();
  }
  {
    // The caller's pushed arguments become the first locals of the callee without being copied.
    // With 2 parameters, 5 locals and 9 frame cells, cells 0 and 1 are the arguments, 2 to 4 are
    // zeroed, and operands start at cell 5.
    uint64_t *newFp = sp - f->nparams;
    // frameCells includes the deepest operand stack of the body, so pushes inside the function
    // need no check of their own.
    if (reinterpret_cast<uint8_t *>(newFp + f->frameCells) >
        reinterpret_cast<uint8_t *>(frame - 1)) {
      TRAP("wasm operand stack overflow");
    }
    // Fuel is spent on calls, br_table and taken backward branches, so endless loops and recursion
    // run out of it while straight code costs nothing.
    if (--fuel < 0) TRAP("instruction budget exhausted");
    --frame;
    frame->ret = retPc;
    frame->fp = fp;
    // WebAssembly defines declared locals as zero at entry; these cells may still hold old
    // operands.
    for (uint32_t i = f->nparams; i < f->nlocals; ++i) newFp[i] = 0;
    fp = newFp;
    sp = fp + f->nlocals;
    pc = f->code;
    DISPATCH();
  }

L_unsupported:
  TRAP("unsupported opcode");
L_exit:
  goto done;
L_unreachable:
  TRAP("unreachable");

L_br:
  // The distance counts from the cell that holds it, at pc + 1, not from the op.
  pc = pc + 1 + pc[1].br.delta;
  DISPATCH();
L_br_move : {
  // Keeps the top n cells and removes the drop cells beneath them. With a b c d on the stack, n =
  // 1 and drop = 2, the result is a d. The regions can overlap, hence memmove.
  uint32_t drop = pc[1].br.aux, n = static_cast<uint32_t>(pc[2].u);
  memmove(sp - n - drop, sp - n, n * sizeof(uint64_t));
  sp -= drop;
  pc = pc + 1 + pc[1].br.delta;
  DISPATCH();
}
L_br_if:
  // The condition is popped on both paths. When it is zero, the op and its branch cell are
  // skipped.
  if (static_cast<uint32_t>(*--sp)) {
    pc = pc + 1 + pc[1].br.delta;
    DISPATCH();
  }
  NEXT(2);
L_br_if_move:
  // The condition must be off the stack before L_br_move looks at the top cells. Not taken, the
  // instruction is three cells long: op, branch and value count.
  if (static_cast<uint32_t>(*--sp)) goto L_br_move;
  NEXT(3);
// The reverse of br_if: it jumps when the condition is zero.
L_br_unless:
  if (!static_cast<uint32_t>(*--sp)) {
    pc = pc + 1 + pc[1].br.delta;
    DISPATCH();
  }
  NEXT(2);
L_br_table : {
  // The first cell after the op gives the count and the number of values carried; count targets
  // and one default follow. With a count of 3, indexes 0 to 2 choose cells pc + 2 to pc + 4 and
  // anything larger chooses pc + 5. The index is unsigned, so a negative one also takes the
  // default.
  uint32_t count = static_cast<uint32_t>(pc[1].br.delta), arity = pc[1].br.aux;
  uint32_t i = static_cast<uint32_t>(*--sp);
  const Cell *e = pc + 2 + (i < count ? i : count);
  // Targets may leave different depths, so each entry has its own drop count while the arity is
  // shared.
  if (uint32_t drop = e->br.aux) {
    memmove(sp - arity - drop, sp - arity, arity * sizeof(uint64_t));
    sp -= drop;
  }
  // Charged on each br_table whatever the target, without testing the direction of the jump.
  if (--fuel < 0) TRAP("instruction budget exhausted");
  // This distance counts from the chosen entry itself.
  pc = e + e->br.delta;
  DISPATCH();
}
// The _back forms differ from the plain ones by the unit of fuel they spend before jumping.
L_br_back:
  if (--fuel < 0) TRAP("instruction budget exhausted");
  goto L_br;
L_br_back_move:
  if (--fuel < 0) TRAP("instruction budget exhausted");
  goto L_br_move;
L_br_if_back:
  // Fuel is spent only if the branch is taken, so leaving the loop is free.
  if (static_cast<uint32_t>(*--sp)) {
    if (--fuel < 0) TRAP("instruction budget exhausted");
    pc = pc + 1 + pc[1].br.delta;
    DISPATCH();
  }
  NEXT(2);
L_br_if_back_move:
  if (static_cast<uint32_t>(*--sp)) goto L_br_back_move;
  NEXT(3);

L_return : {
  uint32_t n = static_cast<uint32_t>(pc[1].u);
  uint64_t *from = sp - n;
  // The results move down to the callee's first cells, where its arguments were. The regions can
  // overlap; as from is not below fp, copying upwards reads each cell before it is overwritten.
  for (uint32_t i = 0; i < n; ++i) fp[i] = from[i];
  sp = fp + n;
  // Both fields are read before the record is popped. sp already points past the results in the
  // caller's operand stack, so it needs no saving in the record.
  pc = frame->ret;
  fp = frame->fp;
  ++frame;
  DISPATCH();
}
L_call:
  f = funcs + pc[1].u;
  // Execution resumes after the op and the function index.
  retPc = pc + 2;
  goto do_call;
L_call_indirect : {
  uint32_t i = static_cast<uint32_t>(*--sp);
  // The order of the three tests matters: the index must be in range before the entry is read, and
  // the entry non-null before its type is. The unsigned index turns a negative value into one that
  // is out of range.
  if (i >= inst->tableSize) TRAP("undefined element");
  f = inst->table[i];
  if (f == nullptr) TRAP("uninitialized element");
  // Comparing one canonical number replaces a comparison of whole signatures.
  if (f->canon != static_cast<uint32_t>(pc[1].u)) TRAP("indirect call type mismatch");
  retPc = pc + 2;
  goto do_call;
}

L_drop:
  --sp;
  NEXT(1);
L_select : {
  // The stack holds x, y and the condition. After sp drops by two, sp[-1] is x and sp[0] is y,
  // still intact above the top. Zero selects y; otherwise x is already in place.
  uint32_t c = static_cast<uint32_t>(sp[-1]);
  sp -= 2;
  if (!c) sp[-1] = sp[0];
  NEXT(1);
}
L_local_get:
  *sp++ = fp[pc[1].u];
  NEXT(2);
L_local_set:
  fp[pc[1].u] = *--sp;
  NEXT(2);
// Like local.set, but the value stays on the stack.
L_local_tee:
  fp[pc[1].u] = sp[-1];
  NEXT(2);
L_global_get:
  *sp++ = globals[pc[1].u];
  NEXT(2);
L_global_set:
  globals[pc[1].u] = *--sp;
  NEXT(2);

// The address is widened to 64 bits before the offset is added, so a large offset cannot wrap it
// back into range. With 65536 bytes, a 4-byte load at 65533 ends at 65537 and traps. memcpy allows
// unaligned addresses.
#define LOAD(name, T, expr)                                \
  L_##name : {                                             \
    uint64_t ea = static_cast<uint32_t>(sp[-1]) + pc[1].u; \
    if (ea + sizeof(T) > memSize) TRAP(kOutOfBounds);      \
    T v;                                                   \
    memcpy(&v, mem + ea, sizeof v);                        \
    sp[-1] = (expr);                                       \
    NEXT(2);                                               \
  }
  // Floats are loaded as integers, so their bits pass unchanged. The signed i32 forms widen
  // through uint32_t to keep the high half zero: byte 0xFF becomes 0x00000000FFFFFFFF, while the
  // i64 form fills all 64 bits.
  LOAD(i32_load, uint32_t, v)
  LOAD(i64_load, uint64_t, v)
  LOAD(f32_load, uint32_t, v)
  LOAD(f64_load, uint64_t, v)
  LOAD(i32_load8_s, int8_t, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD(i32_load8_u, uint8_t, v)
  LOAD(i32_load16_s, int16_t, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD(i32_load16_u, uint16_t, v)
  LOAD(i64_load8_s, int8_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(i64_load8_u, uint8_t, v)
  LOAD(i64_load16_s, int16_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(i64_load16_u, uint16_t, v)
  LOAD(i64_load32_s, int32_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(i64_load32_u, uint32_t, v)
#undef LOAD

#define STORE(name, T)                                     \
  L_##name : {                                             \
    uint64_t ea = static_cast<uint32_t>(sp[-2]) + pc[1].u; \
    if (ea + sizeof(T) > memSize) TRAP(kOutOfBounds);      \
    T v = static_cast<T>(sp[-1]);                          \
    memcpy(mem + ea, &v, sizeof v);                        \
    sp -= 2;                                               \
    NEXT(2);                                               \
  }
  STORE(i32_store, uint32_t)
  STORE(i64_store, uint64_t)
  STORE(f32_store, uint32_t)
  STORE(f64_store, uint64_t)
  STORE(i32_store8, uint8_t)
  STORE(i32_store16, uint16_t)
  STORE(i64_store8, uint8_t)
  STORE(i64_store16, uint16_t)
  STORE(i64_store32, uint32_t)
#undef STORE

L_memory_size:
  *sp++ = inst->memory.pages;
  NEXT(1);
L_memory_grow : {
  int64_t old = memoryGrowPages(inst, static_cast<uint32_t>(sp[-1]));
  // A failed growth returns -1, which becomes 0xFFFFFFFF with a zero high half, the i32 form of
  // -1.
  sp[-1] = static_cast<uint32_t>(old);
  // The block may have moved, so the local copies have to be renewed before the next load or
  // store.
  mem = inst->memory.data;
  memSize = inst->memory.size;
  NEXT(1);
}
L_const:
  *sp++ = pc[1].u;
  NEXT(2);

// Operands: a is the deeper one. 32-bit results keep the high half of the cell zero.
#define I32_UN(name, expr)                      \
  L_##name : {                                  \
    uint32_t a = static_cast<uint32_t>(sp[-1]); \
    sp[-1] = static_cast<uint32_t>(expr);       \
    NEXT(1);                                    \
  }
// Both operands are read before sp moves, and the result replaces the deeper one. Unsigned
// arithmetic gives the wraparound that WebAssembly asks for.
#define I32_BIN(name, expr)                     \
  L_##name : {                                  \
    uint32_t b = static_cast<uint32_t>(sp[-1]); \
    uint32_t a = static_cast<uint32_t>(sp[-2]); \
    (void)a, (void)b;                           \
    --sp;                                       \
    sp[-1] = static_cast<uint32_t>(expr);       \
    NEXT(1);                                    \
  }
#define I64_UN(name, expr)                \
  L_##name : {                            \
    uint64_t a = sp[-1];                  \
    sp[-1] = static_cast<uint64_t>(expr); \
    NEXT(1);                              \
  }
#define I64_BIN(name, expr)               \
  L_##name : {                            \
    uint64_t b = sp[-1], a = sp[-2];      \
    --sp;                                 \
    sp[-1] = static_cast<uint64_t>(expr); \
    NEXT(1);                              \
  }
// The operands fill the whole cell, but the result is an i32 of 0 or 1, hence its own macro.
#define I64_CMP(name, expr)          \
  L_##name : {                       \
    uint64_t b = sp[-1], a = sp[-2]; \
    --sp;                            \
    sp[-1] = (expr) ? 1 : 0;         \
    NEXT(1);                         \
  }
#define F32_UN(name, expr)   \
  L_##name : {               \
    float a = asF32(sp[-1]); \
    sp[-1] = bitsF32(expr);  \
    NEXT(1);                 \
  }
#define F32_BIN(name, expr)                     \
  L_##name : {                                  \
    float b = asF32(sp[-1]), a = asF32(sp[-2]); \
    --sp;                                       \
    sp[-1] = bitsF32(expr);                     \
    NEXT(1);                                    \
  }
#define F32_CMP(name, expr)                     \
  L_##name : {                                  \
    float b = asF32(sp[-1]), a = asF32(sp[-2]); \
    --sp;                                       \
    sp[-1] = (expr) ? 1 : 0;                    \
    NEXT(1);                                    \
  }
#define F64_UN(name, expr)    \
  L_##name : {                \
    double a = asF64(sp[-1]); \
    sp[-1] = bitsF64(expr);   \
    NEXT(1);                  \
  }
#define F64_BIN(name, expr)                      \
  L_##name : {                                   \
    double b = asF64(sp[-1]), a = asF64(sp[-2]); \
    --sp;                                        \
    sp[-1] = bitsF64(expr);                      \
    NEXT(1);                                     \
  }
#define F64_CMP(name, expr)                      \
  L_##name : {                                   \
    double b = asF64(sp[-1]), a = asF64(sp[-2]); \
    --sp;                                        \
    sp[-1] = (expr) ? 1 : 0;                     \
    NEXT(1);                                     \
  }
// Reads the low 32 bits of a cell as signed; the handlers keep operands unsigned and use this
// where the sign matters.
#define S32(x) static_cast<int32_t>(x)
#define S64(x) static_cast<int64_t>(x)

  I32_UN(i32_eqz, a == 0)
  I32_BIN(i32_eq, a == b)
  I32_BIN(i32_ne, a != b)
  I32_BIN(i32_lt_s, S32(a) < S32(b))
  I32_BIN(i32_lt_u, a < b)
  I32_BIN(i32_gt_s, S32(a) > S32(b))
  I32_BIN(i32_gt_u, a > b)
  I32_BIN(i32_le_s, S32(a) <= S32(b))
  I32_BIN(i32_le_u, a <= b)
  I32_BIN(i32_ge_s, S32(a) >= S32(b))
  I32_BIN(i32_ge_u, a >= b)
L_i64_eqz:
  // Tests all 64 bits; I32_UN would look at the low half alone and take 1 << 32 for zero.
  sp[-1] = sp[-1] == 0;
  NEXT(1);
  // The float comparisons in this group need no case for NaN: in C++, as in WebAssembly, != is
  // then true and the others are false.
  I64_CMP(i64_eq, a == b)
  I64_CMP(i64_ne, a != b)
  I64_CMP(i64_lt_s, S64(a) < S64(b))
  I64_CMP(i64_lt_u, a < b)
  I64_CMP(i64_gt_s, S64(a) > S64(b))
  I64_CMP(i64_gt_u, a > b)
  I64_CMP(i64_le_s, S64(a) <= S64(b))
  I64_CMP(i64_le_u, a <= b)
  I64_CMP(i64_ge_s, S64(a) >= S64(b))
  I64_CMP(i64_ge_u, a >= b)
  F32_CMP(f32_eq, a == b)
  F32_CMP(f32_ne, a != b)
  F32_CMP(f32_lt, a < b)
  F32_CMP(f32_gt, a > b)
  F32_CMP(f32_le, a <= b)
  F32_CMP(f32_ge, a >= b)
  F64_CMP(f64_eq, a == b)
  F64_CMP(f64_ne, a != b)
  F64_CMP(f64_lt, a < b)
  F64_CMP(f64_gt, a > b)
  F64_CMP(f64_le, a <= b)
  F64_CMP(f64_ge, a >= b)

  I32_UN(i32_clz, a ? __builtin_clz(a) : 32)
  I32_UN(i32_ctz, a ? __builtin_ctz(a) : 32)
  I32_UN(i32_popcnt, __builtin_popcount(a))
  I32_BIN(i32_add, a + b)
  I32_BIN(i32_sub, a - b)
  I32_BIN(i32_mul, a * b)
L_i32_div_s : {
  int32_t b = S32(sp[-1]), a = S32(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  // The quotient 2147483648 does not fit an int32_t, and the division would be undefined in C++.
  // Zero and this pair are both tested before dividing.
  if (a == INT32_MIN && b == -1) TRAP("integer overflow");
  --sp;
  sp[-1] = static_cast<uint32_t>(a / b);
  NEXT(1);
}
L_i32_div_u : {
  uint32_t b = static_cast<uint32_t>(sp[-1]), a = static_cast<uint32_t>(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  // The unsigned quotient is widened with zeros, so the high half of the cell stays clear.
  sp[-1] = a / b;
  NEXT(1);
}
L_i32_rem_s : {
  int32_t b = S32(sp[-1]), a = S32(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  // A remainder by -1 is 0. The case is split off because INT32_MIN % -1 is undefined in C++,
  // while WebAssembly defines the result as 0 without a trap.
  sp[-1] = b == -1 ? 0 : static_cast<uint32_t>(a % b);
  NEXT(1);
}
L_i32_rem_u : {
  uint32_t b = static_cast<uint32_t>(sp[-1]), a = static_cast<uint32_t>(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  sp[-1] = a % b;
  NEXT(1);
}
  // Shift counts are taken modulo 32, as the format requires, so a shift by 33 shifts by 1; an
  // unmasked count of 32 or more would be undefined in C++.
  I32_BIN(i32_and, a & b)
  I32_BIN(i32_or, a | b)
  I32_BIN(i32_xor, a ^ b)
  I32_BIN(i32_shl, a << (b & 31))
  I32_BIN(i32_shr_s, S32(a) >> (b & 31))
  I32_BIN(i32_shr_u, a >> (b & 31))
  I32_BIN(i32_rotl, rotl32(a, b))
  I32_BIN(i32_rotr, rotr32(a, b))

  I64_UN(i64_clz, a ? __builtin_clzll(a) : 64)
  I64_UN(i64_ctz, a ? __builtin_ctzll(a) : 64)
  I64_UN(i64_popcnt, __builtin_popcountll(a))
  I64_BIN(i64_add, a + b)
  I64_BIN(i64_sub, a - b)
  I64_BIN(i64_mul, a * b)
L_i64_div_s : {
  int64_t b = S64(sp[-1]), a = S64(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  // The 64-bit counterpart of the i32 overflow: negating INT64_MIN has no representable result.
  if (a == INT64_MIN && b == -1) TRAP("integer overflow");
  --sp;
  sp[-1] = static_cast<uint64_t>(a / b);
  NEXT(1);
}
L_i64_div_u : {
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  sp[-1] = a / b;
  NEXT(1);
}
L_i64_rem_s : {
  int64_t b = S64(sp[-1]), a = S64(sp[-2]);
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  // As in i32_rem_s, a divisor of -1 gives 0 without computing INT64_MIN % -1.
  sp[-1] = b == -1 ? 0 : static_cast<uint64_t>(a % b);
  NEXT(1);
}
L_i64_rem_u : {
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP("integer divide by zero");
  --sp;
  sp[-1] = a % b;
  NEXT(1);
}
  // The 64-bit shifts mask the count with 63, so a shift by 64 leaves the value as it is.
  I64_BIN(i64_and, a & b)
  I64_BIN(i64_or, a | b)
  I64_BIN(i64_xor, a ^ b)
  I64_BIN(i64_shl, a << (b & 63))
  I64_BIN(i64_shr_s, S64(a) >> (b & 63))
  I64_BIN(i64_shr_u, a >> (b & 63))
  I64_BIN(i64_rotl, rotl64(a, b))
  I64_BIN(i64_rotr, rotr64(a, b))

  // Sign and magnitude change on the bits alone, so NaN payloads pass unchanged.
L_f32_abs:
  // The mask clears the sign in bit 31 and leaves the high half of the cell zero.
  sp[-1] &= 0x7FFFFFFFu;
  NEXT(1);
L_f32_neg:
  sp[-1] ^= 0x80000000u;
  NEXT(1);
  // nearbyintf follows the current rounding mode. In the default mode ties go to the even
  // neighbour, as f32.nearest demands: 2.5 becomes 2 and 3.5 becomes 4.
  F32_UN(f32_ceil, ceilf(a))
  F32_UN(f32_floor, floorf(a))
  F32_UN(f32_trunc, truncf(a))
  F32_UN(f32_nearest, nearbyintf(a))
  F32_UN(f32_sqrt, sqrtf(a))
  F32_BIN(f32_add, a + b)
  F32_BIN(f32_sub, a - b)
  F32_BIN(f32_mul, a * b)
  F32_BIN(f32_div, a / b)
  F32_BIN(f32_min, wasmMin(a, b))
  F32_BIN(f32_max, wasmMax(a, b))
L_f32_copysign:
  // Magnitude comes from the deeper operand, sign from the top one.
  sp[-2] = (sp[-2] & 0x7FFFFFFFu) | (sp[-1] & 0x80000000u);
  --sp;
  NEXT(1);
L_f64_abs:
  sp[-1] &= 0x7FFFFFFFFFFFFFFFull;
  NEXT(1);
L_f64_neg:
  sp[-1] ^= 0x8000000000000000ull;
  NEXT(1);
  F64_UN(f64_ceil, ceil(a))
  F64_UN(f64_floor, floor(a))
  F64_UN(f64_trunc, trunc(a))
  F64_UN(f64_nearest, nearbyint(a))
  F64_UN(f64_sqrt, sqrt(a))
  F64_BIN(f64_add, a + b)
  F64_BIN(f64_sub, a - b)
  F64_BIN(f64_mul, a * b)
  F64_BIN(f64_div, a / b)
  F64_BIN(f64_min, wasmMin(a, b))
  F64_BIN(f64_max, wasmMax(a, b))
L_f64_copysign:
  sp[-2] = (sp[-2] & 0x7FFFFFFFFFFFFFFFull) | (sp[-1] & 0x8000000000000000ull);
  --sp;
  NEXT(1);

L_i32_wrap_i64:
  // Keeps the low 32 bits and clears the rest, which is the cell form of an i32.
  sp[-1] = static_cast<uint32_t>(sp[-1]);
  NEXT(1);
  // Trapping truncations: NaN is no integer; beyond the target range is an overflow.
#define TRUNC(name, FT, get, IT, lo, hi)                   \
  L_##name : {                                             \
    FT x = get(sp[-1]);                                    \
    if (x != x) TRAP("invalid conversion to integer");     \
    if (!(x > (lo) && x < (hi))) TRAP("integer overflow"); \
    sp[-1] = static_cast<std::make_unsigned_t<IT>>(static_cast<IT>(x)); \
    NEXT(1);                                               \
  }
  // The bounds are exclusive and depend on the source type. -2147483904 is the next float below
  // -2147483648, so that lowest integer still passes. A double can hold -2147483649, so
  // -2147483648.9 passes as well and truncates to -2147483648.
  TRUNC(i32_trunc_f32_s, float, asF32, int32_t, -2147483904.0f, 2147483648.0f)
  TRUNC(i32_trunc_f32_u, float, asF32, uint32_t, -1.0f, 4294967296.0f)
  TRUNC(i32_trunc_f64_s, double, asF64, int32_t, -2147483649.0, 2147483648.0)
  TRUNC(i32_trunc_f64_u, double, asF64, uint32_t, -1.0, 4294967296.0)
  TRUNC(i64_trunc_f32_s, float, asF32, int64_t, -9223373136366403584.0f, 9223372036854775808.0f)
  TRUNC(i64_trunc_f32_u, float, asF32, uint64_t, -1.0f, 18446744073709551616.0f)
  TRUNC(i64_trunc_f64_s, double, asF64, int64_t, -9223372036854777856.0, 9223372036854775808.0)
  TRUNC(i64_trunc_f64_u, double, asF64, uint64_t, -1.0, 18446744073709551616.0)
#undef TRUNC
L_i64_extend_i32_s:
  // Copies the sign into the high half: 0xFFFFFFFF becomes 64 one bits.
  sp[-1] = static_cast<uint64_t>(static_cast<int64_t>(S32(sp[-1])));
  NEXT(1);
L_i64_extend_i32_u:
  sp[-1] = static_cast<uint32_t>(sp[-1]);
  NEXT(1);
#define CONVERT(name, expr) \
  L_##name : {              \
    sp[-1] = (expr);        \
    NEXT(1);                \
  }
  // Integers convert to the target type in one step, so the value is rounded once; going from i64
  // through double to float could round twice.
  CONVERT(f32_convert_i32_s, bitsF32(static_cast<float>(S32(sp[-1]))))
  CONVERT(f32_convert_i32_u, bitsF32(static_cast<float>(static_cast<uint32_t>(sp[-1]))))
  CONVERT(f32_convert_i64_s, bitsF32(static_cast<float>(S64(sp[-1]))))
  CONVERT(f32_convert_i64_u, bitsF32(static_cast<float>(sp[-1])))
  CONVERT(f32_demote_f64, bitsF32(static_cast<float>(asF64(sp[-1]))))
  CONVERT(f64_convert_i32_s, bitsF64(static_cast<double>(S32(sp[-1]))))
  CONVERT(f64_convert_i32_u, bitsF64(static_cast<double>(static_cast<uint32_t>(sp[-1]))))
  CONVERT(f64_convert_i64_s, bitsF64(static_cast<double>(S64(sp[-1]))))
  CONVERT(f64_convert_i64_u, bitsF64(static_cast<double>(sp[-1])))
  CONVERT(f64_promote_f32, bitsF64(static_cast<double>(asF32(sp[-1]))))
#undef CONVERT

  I32_UN(i32_extend8_s, static_cast<int32_t>(static_cast<int8_t>(a)))
  I32_UN(i32_extend16_s, static_cast<int32_t>(static_cast<int16_t>(a)))
  I64_UN(i64_extend8_s, static_cast<int64_t>(static_cast<int8_t>(a)))
  I64_UN(i64_extend16_s, static_cast<int64_t>(static_cast<int16_t>(a)))
  I64_UN(i64_extend32_s, static_cast<int64_t>(static_cast<int32_t>(a)))

#define SAT(name, get, IT, lo, hi, minv, maxv)                                                     \
  L_##name : {                                                                                     \
    sp[-1] = static_cast<std::make_unsigned_t<IT>>(saturate<IT>(get(sp[-1]), lo, hi, minv, maxv)); \
    NEXT(1);                                                                                       \
  }
  SAT(i32_trunc_sat_f32_s, asF32, int32_t, -2147483904.0f, 2147483648.0f, INT32_MIN, INT32_MAX)
  SAT(i32_trunc_sat_f32_u, asF32, uint32_t, -1.0f, 4294967296.0f, 0u, UINT32_MAX)
  SAT(i32_trunc_sat_f64_s, asF64, int32_t, -2147483649.0, 2147483648.0, INT32_MIN, INT32_MAX)
  SAT(i32_trunc_sat_f64_u, asF64, uint32_t, -1.0, 4294967296.0, 0u, UINT32_MAX)
  SAT(i64_trunc_sat_f32_s, asF32, int64_t, -9223373136366403584.0f, 9223372036854775808.0f,
      INT64_MIN, INT64_MAX)
  SAT(i64_trunc_sat_f32_u, asF32, uint64_t, -1.0f, 18446744073709551616.0f, 0ull, UINT64_MAX)
  SAT(i64_trunc_sat_f64_s, asF64, int64_t, -9223372036854777856.0, 9223372036854775808.0, INT64_MIN,
      INT64_MAX)
  SAT(i64_trunc_sat_f64_u, asF64, uint64_t, -1.0, 18446744073709551616.0, 0ull, UINT64_MAX)
#undef SAT

L_memory_init:
  // Charged before the work is done: a length of 65536 costs 65536 >> 12 = 16 units, and one below
  // 4096 costs none.
  CHARGE_BULK();
  // The operands from the deepest up are target, source and length, each cut to 32 bits so that
  // the sums in the helper cannot wrap. The segment index is an immediate, which makes the
  // instruction two cells long.
  if (const char *t =
          memoryInit(inst, static_cast<uint32_t>(pc[1].u), static_cast<uint32_t>(sp[-3]),
                     static_cast<uint32_t>(sp[-2]), static_cast<uint32_t>(sp[-1]))) {
    TRAP(t);
  }
  sp -= 3;
  NEXT(2);
L_data_drop:
  // Only the flag of this instance changes; the bytes remain in the module. A later memory.init
  // sees the segment as empty.
  inst->dataDropped[pc[1].u] = true;
  NEXT(2);
L_memory_copy:
  CHARGE_BULK();
  if (const char *t = memoryCopy(inst, static_cast<uint32_t>(sp[-3]), static_cast<uint32_t>(sp[-2]),
                                 static_cast<uint32_t>(sp[-1]))) {
    TRAP(t);
  }
  sp -= 3;
  // This op has no immediate, so it is one cell long, unlike memory.init.
  NEXT(1);
L_memory_fill:
  CHARGE_BULK();
  // Just the low byte of the value operand is written.
  if (const char *t = memoryFill(inst, static_cast<uint32_t>(sp[-3]), static_cast<uint8_t>(sp[-2]),
                                 static_cast<uint32_t>(sp[-1]))) {
    TRAP(t);
  }
  sp -= 3;
  NEXT(1);
L_table_init:
  // The length here counts table entries, not bytes, and is charged by the same rule.
  CHARGE_BULK();
  if (const char *t = tableInit(inst, static_cast<uint32_t>(pc[1].u), static_cast<uint32_t>(sp[-3]),
                                static_cast<uint32_t>(sp[-2]), static_cast<uint32_t>(sp[-1]))) {
    TRAP(t);
  }
  sp -= 3;
  NEXT(2);
L_elem_drop:
  // Affects later table.init ops only; entries already copied into the table stay.
  inst->elemDropped[pc[1].u] = true;
  NEXT(2);
L_table_copy:
  CHARGE_BULK();
  if (const char *t = tableCopy(inst, static_cast<uint32_t>(sp[-3]), static_cast<uint32_t>(sp[-2]),
                                static_cast<uint32_t>(sp[-1]))) {
    TRAP(t);
  }
  sp -= 3;
  NEXT(1);

// The single way out, for traps and for normal returns. Resetting the two fields leaves the
// environment as it was at entry, even when a trap abandoned frames deep in the stack.
done:
  env->sp = base;
  env->frames = outerFrames;
  if (trap != nullptr) {
    setException(inst, trap);
    return false;
  }
  // The outermost frame started at base, so its results are there now. The caller's cells need
  // room for the larger of parameter and result count; after a trap they are left untouched.
  memcpy(cells, base, entry->nresults * sizeof(uint64_t));
  return true;
#undef DISPATCH
#undef NEXT
#undef TRAP
#undef CHARGE_BULK
}

const void *const *handlerTable() {
  // The static initializer runs execute in its publishing mode once, even when several threads
  // arrive together.
  static const bool ready = execute(nullptr, nullptr, nullptr);
  (void)ready;
  return gHandlers;
}

ExecEnv *execEnvNew(Instance *instance, uint32_t stackSize) {
  if (instance == nullptr) return nullptr;
  // Rounds up to a multiple of 16, with 64 as the least: 100 becomes 112, and 10 becomes 16 and
  // then 64. Widening first keeps a size near the 32-bit maximum from wrapping.
  uint64_t bytes = (uint64_t{stackSize} + 15) & ~uint64_t{15};
  if (bytes < 64) bytes = 64;
  void *block = rtAlloc(sizeof(ExecEnv));
  auto *stack = static_cast<uint64_t *>(rtAlloc(bytes));
  if (block == nullptr || stack == nullptr) {
    rtFree(block);
    rtFree(stack);
    return nullptr;
  }
  // Value initialization zeroes the fields not set below, among them depth, attachment and
  // userData.
  auto *env = new (block) ExecEnv();
  env->instance = instance;
  env->stack = stack;
  // The first record will be written just below this address; the rounded size keeps it aligned.
  env->stackTop = reinterpret_cast<Frame *>(reinterpret_cast<uint8_t *>(stack) + bytes);
  env->sp = stack;
  env->frames = env->stackTop;
  env->fuel = gDefaultFuel.load(std::memory_order_relaxed);
  return env;
}

// Frees the stack and the environment. The instance and the user data are not owned and stay with
// the caller.
void execEnvFree(ExecEnv *env) {
  if (env == nullptr) return;
  rtFree(env->stack);
  env->~ExecEnv();
  rtFree(env);
}

Instance *execEnvInstance(const ExecEnv *env) { return env ? env->instance : nullptr; }
void *execEnvAttachment(const ExecEnv *env) { return env ? env->attachment : nullptr; }
void execEnvSetUserData(ExecEnv *env, void *data) {
  if (env) env->userData = data;
}
void *execEnvUserData(const ExecEnv *env) { return env ? env->userData : nullptr; }
void execEnvSetFuel(ExecEnv *env, int64_t fuel) {
  // A negative value stands for INT64_MAX. Zero is a real budget: entering a wasm function takes
  // one unit, so the run traps at once.
  if (env) env->fuel = fuel < 0 ? INT64_MAX : fuel;
}
void setDefaultFuel(int64_t fuel) { gDefaultFuel.store(fuel < 0 ? INT64_MAX : fuel); }

// Cells carry the arguments in and the results out, so they must hold the larger of the two
// counts.
bool invoke(ExecEnv *env, FuncInst *func, uint64_t *cells) {
  // The function has to belong to the environment's instance, because execute takes memory,
  // globals and functions from there. A mismatch returns false without setting an exception.
  if (env == nullptr || func == nullptr || func->instance != env->instance) return false;
  handlerTable();
  if (gHooks.enter != nullptr && !gHooks.enter(env)) return false;
  // Only entries through host functions add native stack frames, so those are what is counted:
  // depths 0 to 199 may enter and the next is refused.
  if (env->depth >= kMaxDepth) {
    setException(env->instance, "wasm native stack overflow");
    return false;
  }
  ++env->depth;
  bool ok = execute(env, func, cells);
  --env->depth;
  return ok;
}

bool callWithCells(ExecEnv *env, FuncInst *func, uint32_t argc, uint32_t *argv) {
  if (env == nullptr || func == nullptr) return false;
  const FuncType *t = func->type;
  // i64 and f64 take two 32-bit slots, low half first, and the others one. For parameters i32 and
  // i64 with an i64 result, need is 3 and give is 2.
  uint32_t need = 0, give = 0;
  for (uint32_t i = 0; i < t->nparams; ++i)
    need += (t->params[i] == kI64 || t->params[i] == kF64) ? 2 : 1;
  for (uint32_t i = 0; i < t->nresults; ++i)
    give += (t->results[i] == kI64 || t->results[i] == kF64) ? 2 : 1;
  // The results go back into the caller's cells, so they must fit there as well.
  if (argc < need || (need > 0 && argv == nullptr) || (argv != nullptr && argc < give)) {
    setException(env->instance, "invalid argument count");
    return false;
  }
  // invoke writes the results over the arguments, so the buffer is sized for the larger count. Up
  // to 16 cells stay on the native stack; beyond that they come from the heap.
  uint32_t n = t->nparams > t->nresults ? t->nparams : t->nresults;
  uint64_t small[16];
  uint64_t *cells = n <= 16 ? small : static_cast<uint64_t *>(rtAlloc(n * sizeof(uint64_t)));
  if (cells == nullptr) {
    setException(env->instance, "allocate memory failed");
    return false;
  }
  for (uint32_t i = 0, k = 0; i < t->nparams; ++i) {
    bool wide = t->params[i] == kI64 || t->params[i] == kF64;
    // k counts slots and i counts values. With slots 5, 1, 2 for i32 and i64, the cells become 5
    // and 0x200000001.
    cells[i] = wide ? (argv[k] | (uint64_t{argv[k + 1]} << 32)) : argv[k];
    k += wide ? 2 : 1;
  }
  bool ok = invoke(env, func, cells);
  // After a trap argv keeps the arguments as passed. With a null argv and no parameters the
  // results are discarded.
  if (ok && argv != nullptr) {
    for (uint32_t i = 0, k = 0; i < t->nresults; ++i) {
      bool wide = t->results[i] == kI64 || t->results[i] == kF64;
      argv[k] = static_cast<uint32_t>(cells[i]);
      if (wide) argv[k + 1] = static_cast<uint32_t>(cells[i] >> 32);
      k += wide ? 2 : 1;
    }
  }
  if (cells != small) rtFree(cells);
  return ok;
}

}  // namespace zynwasm::detail
