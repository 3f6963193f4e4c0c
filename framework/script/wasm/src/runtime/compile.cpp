// Validation of function bodies with the operand-stack and control-frame algorithm, compiling in
// the same pass: every instruction of reachable code becomes a handler cell and its immediates;
// blocks vanish, branches get their target and the stack move they need, and each function's
// frame size is known before it first runs.
#include <string.h>

#include <new>

#include "runtime/loader.h"

namespace zynwasm::detail {

namespace {

enum CtrlKind : uint8_t { kBlock, kLoop, kIf, kElse, kFunc };

// One open block, loop, if or function body. ctrls_[0] is the function's own frame for as long as
// the body is being read. The type pointers refer to the module's types or to kSingleTypes, so a
// frame owns nothing.
struct Ctrl {
  uint8_t kind;
  bool unreachable;  // the rest of the frame cannot run; its stack is polymorphic
  bool dead;         // the whole frame sits in unreachable code: nothing of it is emitted
  uint32_t height;   // operand height below the frame's parameters
  uint32_t nparams;
  uint32_t nresults;
  const uint8_t *params;
  const uint8_t *results;
  // Holds the index of the newest pending cell, or -1. Until patch runs, the delta of each pending
  // cell holds the index of the one before it.
  int64_t fixups;     // pending forward branches to the end, chained through their cells
  int64_t elseFixup;  // the br_unless of an if, until its else or end
  uint64_t start;     // a loop's first cell
};

struct Sig {
  uint8_t a, b, r;  // b is 0 for unary operators
};

// Takes opcodes 0x45 to 0xC4 and tests ascending upper bounds, so the order of the tests matters.
// For example 0x6A (i32.add) is above 0x69 and within 0x78, which gives two i32 operands and an
// i32 result.
constexpr Sig numericSig(unsigned op) {
  if (op == 0x45) return {kI32, 0, kI32};
  if (op <= 0x4F) return {kI32, kI32, kI32};
  if (op == 0x50) return {kI64, 0, kI32};
  if (op <= 0x5A) return {kI64, kI64, kI32};
  if (op <= 0x60) return {kF32, kF32, kI32};
  if (op <= 0x66) return {kF64, kF64, kI32};
  if (op <= 0x69) return {kI32, 0, kI32};
  if (op <= 0x78) return {kI32, kI32, kI32};
  if (op <= 0x7B) return {kI64, 0, kI64};
  if (op <= 0x8A) return {kI64, kI64, kI64};
  if (op <= 0x91) return {kF32, 0, kF32};
  if (op <= 0x98) return {kF32, kF32, kF32};
  if (op <= 0x9F) return {kF64, 0, kF64};
  if (op <= 0xA6) return {kF64, kF64, kF64};
  switch (op) {
    case 0xA7:
      return {kI64, 0, kI32};
    case 0xA8:
    case 0xA9:
    case 0xBC:
      return {kF32, 0, kI32};
    case 0xAA:
    case 0xAB:
      return {kF64, 0, kI32};
    case 0xAC:
    case 0xAD:
      return {kI32, 0, kI64};
    case 0xAE:
    case 0xAF:
      return {kF32, 0, kI64};
    case 0xB0:
    case 0xB1:
    case 0xBD:
      return {kF64, 0, kI64};
    case 0xB2:
    case 0xB3:
    case 0xBE:
      return {kI32, 0, kF32};
    case 0xB4:
    case 0xB5:
      return {kI64, 0, kF32};
    case 0xB6:
      return {kF64, 0, kF32};
    case 0xB7:
    case 0xB8:
      return {kI32, 0, kF64};
    case 0xB9:
    case 0xBA:
    case 0xBF:
      return {kI64, 0, kF64};
    case 0xBB:
      return {kF32, 0, kF64};
    case 0xC0:
    case 0xC1:
      return {kI32, 0, kI32};
    default:
      return {kI64, 0, kI64};  // 0xC2 to 0xC4
  }
}

// instruction and prefixed find an Op by adding the opcode's distance to the first op of a range.
// These checks stop the build if an op is inserted into or removed from a range; they do not
// notice two ops trading places.
static_assert(unsigned(Op::op_f64_promote_f32) - unsigned(Op::op_i32_eqz) == 0xBB - 0x45);
static_assert(unsigned(Op::op_i64_extend32_s) - unsigned(Op::op_i32_extend8_s) == 0xC4 - 0xC0);
static_assert(unsigned(Op::op_i64_trunc_sat_f64_u) - unsigned(Op::op_i32_trunc_sat_f32_s) == 7);

// Indexed by the sub-opcode after 0xFC, 0 to 7, with the signed and unsigned forms side by side: 2
// and 3 both take an f64 and give an i32.
constexpr Sig kSatSig[8] = {{kF32, 0, kI32}, {kF32, 0, kI32}, {kF64, 0, kI32}, {kF64, 0, kI32},
                            {kF32, 0, kI64}, {kF32, 0, kI64}, {kF64, 0, kI64}, {kF64, 0, kI64}};

constexpr uint8_t kSingleTypes[] = {kI32, kI64, kF32, kF64};

// Returns the address of a static one-element list, so a block with a single result can keep a
// types pointer just like one that uses a function type. Null means the byte is none of the four
// number types.
const uint8_t *singleType(uint8_t t) {
  for (const uint8_t &s : kSingleTypes) {
    if (s == t) return &s;
  }
  return nullptr;
}

// Memory access: natural alignment (log2) and the op.
struct MemAccess {
  uint8_t align;
  uint8_t type;
  bool store;
  Op op;
};

// Indexed by opcode minus 0x28, so the entries must stay in opcode order: 0x36 (i32.store) is
// entry 14, the first store.
constexpr MemAccess kMemAccess[] = {
    {2, kI32, false, Op::op_i32_load},     {3, kI64, false, Op::op_i64_load},
    {2, kF32, false, Op::op_f32_load},     {3, kF64, false, Op::op_f64_load},
    {0, kI32, false, Op::op_i32_load8_s},  {0, kI32, false, Op::op_i32_load8_u},
    {1, kI32, false, Op::op_i32_load16_s}, {1, kI32, false, Op::op_i32_load16_u},
    {0, kI64, false, Op::op_i64_load8_s},  {0, kI64, false, Op::op_i64_load8_u},
    {1, kI64, false, Op::op_i64_load16_s}, {1, kI64, false, Op::op_i64_load16_u},
    {2, kI64, false, Op::op_i64_load32_s}, {2, kI64, false, Op::op_i64_load32_u},
    {2, kI32, true, Op::op_i32_store},     {3, kI64, true, Op::op_i64_store},
    {2, kF32, true, Op::op_f32_store},     {3, kF64, true, Op::op_f64_store},
    {0, kI32, true, Op::op_i32_store8},    {1, kI32, true, Op::op_i32_store16},
    {0, kI64, true, Op::op_i64_store8},    {1, kI64, true, Op::op_i64_store16},
    {2, kI64, true, Op::op_i64_store32},
};

}  // namespace

// Working buffers that can serve many bodies. run and locals clear them before use, so nothing
// carries over from one function to the next except the memory.
struct CompileScratch {
  Vec<uint8_t> vals;
  Vec<Ctrl> ctrls;
  Vec<uint8_t> locals;
};

// Built by placement new in memory from rtAlloc, which is why compileScratchFree calls the
// destructor by hand before rtFree. Returns null if there is no memory.
CompileScratch *compileScratchNew() {
  void *block = rtAlloc(sizeof(CompileScratch));
  return block ? new (block) CompileScratch() : nullptr;
}

void compileScratchFree(CompileScratch *scratch) {
  if (scratch == nullptr) return;
  scratch->~CompileScratch();
  rtFree(scratch);
}

namespace {

class Compiler {
 public:
  Compiler(Module &m, Reader &r, CompileScratch &s)
      : m_(m),
        r_(r),
        vals_(s.vals),
        ctrls_(s.ctrls),
        locals_(s.locals),
        code_(m.code),
        handlers_(handlerTable()) {}

  bool run(uint32_t funcIndex);

 private:
  bool fail(const char *message) { return r_.fail(message); }
  bool oom() { return fail("out of memory"); }

  // Decides whether cells are emitted. Code that is not live is still read and type-checked,
  // because validation covers all of the body.
  bool live() const {
    const Ctrl &c = ctrls_.back();
    return !c.unreachable && !c.dead;
  }
  // A failed push only sets a flag, which spares every emitter a return value. run tests it after
  // each instruction, before a fixup index taken from a failed push could be followed.
  void emitOp(Op op) {
    if (!code_.push(Cell{handlers_[static_cast<unsigned>(op)]})) outOfMemory_ = true;
  }
  void emitU(uint64_t v) {
    Cell c;
    c.u = v;
    if (!code_.push(c)) outOfMemory_ = true;
  }
  // delta is either a final distance or, for a forward branch, the link to the previous pending
  // cell.
  void emitBr(int32_t delta, uint32_t aux) {
    Cell c;
    c.br.delta = delta;
    c.br.aux = aux;
    if (!code_.push(c)) outOfMemory_ = true;
  }
  int64_t here() const { return static_cast<int64_t>(code_.size()); }

  bool push(uint8_t t) {
    if (!vals_.push(t)) return oom();
    // Only live code counts toward the frame size, since values pushed in unreachable code never
    // exist at run time.
    if (vals_.size() > maxHeight_ && live()) maxHeight_ = vals_.size();
    return true;
  }
  // The frame's height is the floor: values below it belong to the enclosing frame. At the floor,
  // unreachable code may pop whatever it likes, so i32.add directly after unreachable passes with
  // an empty stack and still pushes an i32.
  bool pop(uint8_t expect) {
    const Ctrl &c = ctrls_.back();
    if (vals_.size() == c.height) return c.unreachable || fail("type mismatch");
    uint8_t t = vals_.back();
    vals_.pop();
    return t == expect || t == kAny || expect == kAny || fail("type mismatch");
  }
  // For drop and select, which take operands of any type. A value missing in unreachable code is
  // reported as kAny, which later matches every type.
  bool popAny(uint8_t &out) {
    const Ctrl &c = ctrls_.back();
    if (vals_.size() == c.height) {
      out = kAny;
      return c.unreachable || fail("type mismatch");
    }
    out = vals_.back();
    vals_.pop();
    return true;
  }
  // Goes from the last type to the first, because the last one lies on top of the stack.
  bool popTypes(const uint8_t *types, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (!pop(types[i])) return false;
    }
    return true;
  }
  bool pushTypes(const uint8_t *types, uint32_t n) {
    // Room for all n is made here, so the pushes below cannot run out of memory and their results
    // are ignored.
    if (!vals_.grow(n)) return oom();
    for (uint32_t i = 0; i < n; ++i) push(types[i]);
    return true;
  }
  // The values a branch to the frame carries, checked without popping them.
  bool peekTypes(const uint8_t *types, uint32_t n) {
    const Ctrl &c = ctrls_.back();
    uint64_t have = vals_.size() - c.height;
    for (uint32_t i = 0; i < n; ++i) {
      // Fewer values than the label wants are accepted only in unreachable code, where the missing
      // ones could have any type.
      if (i >= have) return c.unreachable || fail("type mismatch");
      uint8_t t = vals_[vals_.size() - 1 - i];
      uint8_t want = types[n - 1 - i];
      if (t != want && t != kAny) return fail("type mismatch");
    }
    return true;
  }
  // Values pushed so far in this frame are dropped, so that later pops reach the floor and succeed
  // there. Callers must emit their own cells first, since live() is false afterwards.
  void setUnreachable() {
    Ctrl &c = ctrls_.back();
    vals_.resize(c.height);
    c.unreachable = true;
  }

  bool unary(Sig s, Op op) {
    if (!pop(s.a)) return false;
    if (live()) emitOp(op);
    return push(s.r);
  }
  bool binary(Sig s, Op op) {
    // The right operand was pushed last, so it comes off first.
    if (!pop(s.b) || !pop(s.a)) return false;
    if (live()) emitOp(op);
    return push(s.r);
  }

  bool blockType(const uint8_t *&params, uint32_t &np, const uint8_t *&results, uint32_t &nr);
  bool pushCtrl(uint8_t kind, const uint8_t *params, uint32_t np, const uint8_t *results,
                uint32_t nr);
  bool endFrame(bool &finished);
  bool elseFrame();
  void patch(int64_t chain, int64_t target);
  bool branch(uint32_t depth, bool conditional);
  bool brTable();
  bool memArg(const MemAccess &a, uint64_t &offset);
  bool zeroByte();
  bool call(uint32_t typeIndex, Op op, uint64_t imm);
  bool prefixed();
  bool instruction(uint8_t op, bool &finished);
  bool locals(uint32_t funcIndex);

  Module &m_;
  Reader &r_;
  Vec<uint8_t> &vals_;
  Vec<Ctrl> &ctrls_;
  Vec<uint8_t> &locals_;
  Vec<Cell> &code_;
  const void *const *handlers_;
  uint64_t maxHeight_ = 0;
  bool outOfMemory_ = false;
};

bool Compiler::blockType(const uint8_t *&params, uint32_t &np, const uint8_t *&results,
                         uint32_t &nr) {
  uint8_t b;
  if (!r_.peek(b)) return false;
  params = results = nullptr;
  np = nr = 0;
  // 0x40 stands for a block with neither parameters nor results.
  if (b == 0x40) return r_.byte(b);
  if (const uint8_t *single = singleType(b)) {
    r_.byte(b);
    results = single;
    nr = 1;
    return true;
  }
  int64_t index;
  // Type indices are signed 33-bit numbers, so every unsigned 32-bit index fits as a non-negative
  // value while one-byte type codes come out negative: 0x7B reads as -5. The byte peeked earlier
  // then selects the message.
  if (!r_.s33(index)) return false;
  if (index < 0) {
    if (b == 0x7B) return fail("SIMD is not supported");
    if (b == kFuncRef || b == 0x6F) return fail("reference-typed values are not supported");
    return fail("malformed block type");
  }
  if (static_cast<uint64_t>(index) >= m_.types.size()) return fail("unknown type");
  const FuncType &t = m_.types[static_cast<uint64_t>(index)];
  params = t.params;
  np = t.nparams;
  results = t.results;
  nr = t.nresults;
  return true;
}

// Parameters are popped and pushed again so that the frame's height lies below them and its body
// may consume them. This also gives them their declared types where unreachable code had left kAny
// or nothing.
bool Compiler::pushCtrl(uint8_t kind, const uint8_t *params, uint32_t np, const uint8_t *results,
                        uint32_t nr) {
  // Read before the new frame is pushed, while live() still describes the enclosing one. A frame
  // opened in unreachable code stays dead to its end, although its own unreachable flag starts out
  // false.
  bool dead = !live();
  if (!popTypes(params, np)) return false;
  Ctrl c{kind,    false, dead, static_cast<uint32_t>(vals_.size()), np, nr, params,
         results, -1,    -1,   static_cast<uint64_t>(here())};
  if (!ctrls_.push(c)) return oom();
  return pushTypes(params, np);
}

// Turns each link of a chain into a distance from the branch's own cell. With pending cells 25 and
// 10 and target 40, cell 25 gets 15 and its old link leads to cell 10, which gets 30; the -1 found
// there ends the walk. The link must be read before it is overwritten.
void Compiler::patch(int64_t chain, int64_t target) {
  while (chain >= 0) {
    Cell &c = code_[static_cast<uint64_t>(chain)];
    int64_t next = c.br.delta;
    c.br.delta = static_cast<int32_t>(target - chain);
    chain = next;
  }
}

// Closes the innermost frame: exactly its results must be left on its stack. Pending branches are
// pointed at the next cell to be emitted, and the results are then pushed for the enclosing frame.
bool Compiler::endFrame(bool &finished) {
  Ctrl &c = ctrls_.back();
  if (!popTypes(c.results, c.nresults)) return false;
  if (vals_.size() != c.height) return fail("type mismatch");
  if (c.kind == kIf) {
    // Without an else, the parameters pass through unchanged to the results.
    if (c.nparams != c.nresults || (c.nparams && memcmp(c.params, c.results, c.nparams) != 0)) {
      return fail("type mismatch");
    }
  }
  // A copy is needed because c refers into ctrls_, and the frame is popped before its results are
  // pushed.
  Ctrl done = c;
  if (!done.dead) {
    // An if that never met an else still has its br_unless pending. That cell is put at the head
    // of the chain, so a false condition jumps to the end: with fixups 25 and elseFixup 12, cell
    // 12 links to 25 and the chain starts at 12.
    if (done.elseFixup >= 0) {
      code_[static_cast<uint64_t>(done.elseFixup)].br.delta = static_cast<int32_t>(done.fixups);
      done.fixups = done.elseFixup;
    }
    patch(done.fixups, here());
  }
  ctrls_.pop();
  if (done.kind == kFunc) {
    // The final return is needed if the end is reached by falling through or if some branch was
    // chained to the function's frame. A body that finishes with its own return and has no such
    // branch gets no second one.
    if (!done.unreachable || done.fixups >= 0) {
      emitOp(Op::op_return);
      emitU(done.nresults);
    }
    finished = true;
    return true;
  }
  return pushTypes(done.results, done.nresults);
}

bool Compiler::elseFrame() {
  Ctrl &c = ctrls_.back();
  if (c.kind != kIf) return fail("else without a matching if");
  if (!popTypes(c.results, c.nresults)) return false;
  if (vals_.size() != c.height) return fail("type mismatch");
  if (!c.dead) {
    // When the first arm can run to its end, it needs a jump over the else arm. That jump joins
    // the fixups and is resolved by endFrame.
    if (!c.unreachable) {
      emitOp(Op::op_br);
      emitBr(static_cast<int32_t>(c.fixups), 0);
      c.fixups = here() - 1;
    }
    // Patched after the jump above was emitted, so a false condition lands on the first cell of
    // the else arm. Clearing elseFixup tells endFrame that an else was seen.
    patch(c.elseFixup, here());
    c.elseFixup = -1;
  }
  c.kind = kElse;
  // The else arm is entered from the condition, so it is reachable even if the first arm ended in
  // a branch. It starts again with the frame's parameters.
  c.unreachable = false;
  return pushTypes(c.params, c.nparams);
}

// Branches carry the label's values to the frame's base: when other values lie between them, the
// branch moves the carried ones down over those.
bool Compiler::branch(uint32_t depth, bool conditional) {
  if (depth >= ctrls_.size()) return fail("unknown label");
  if (conditional && !pop(kI32)) return false;
  uint64_t ti = ctrls_.size() - 1 - depth;
  const Ctrl &t = ctrls_[ti];
  // A branch to a loop goes back to its start and carries the parameters; a branch to any other
  // frame goes to its end and carries the results.
  bool loop = t.kind == kLoop;
  const uint8_t *types = loop ? t.params : t.results;
  uint32_t arity = loop ? t.nparams : t.nresults;
  if (!peekTypes(types, arity)) return false;
  if (live()) {
    uint64_t h = vals_.size();
    // The number of cells between the target's base and the carried values. With 7 values, target
    // height 3 and arity 1, drop is 3: the value in slot 6 moves to slot 3. Zero selects the
    // shorter op without a move.
    uint32_t drop = static_cast<uint32_t>(h - t.height - arity);
    if (t.kind == kFunc) {
      if (conditional) {
        // Jumps to the function's final return, which takes its results from the top.
        emitOp(Op::op_br_if);
        emitBr(static_cast<int32_t>(ctrls_[ti].fixups), 0);
        ctrls_[ti].fixups = here() - 1;
      } else {
        emitOp(Op::op_return);
        emitU(arity);
      }
    } else if (loop) {
      Op op = conditional ? (drop ? Op::op_br_if_back_move : Op::op_br_if_back)
                          : (drop ? Op::op_br_back_move : Op::op_br_back);
      emitOp(op);
      // The loop's start is already known, so the distance is final. The handler cell has been
      // pushed, so here() is the index the branch cell itself will get: from cell 31 back to start
      // 20 gives -11.
      emitBr(static_cast<int32_t>(static_cast<int64_t>(t.start) - here()), drop);
      if (drop) emitU(arity);
    } else {
      Op op = conditional ? (drop ? Op::op_br_if_move : Op::op_br_if)
                          : (drop ? Op::op_br_move : Op::op_br);
      emitOp(op);
      // The old chain head goes into the cell's delta, then the cell becomes the new head.
      emitBr(static_cast<int32_t>(ctrls_[ti].fixups), drop);
      ctrls_[ti].fixups = here() - 1;
      if (drop) emitU(arity);
    }
  }
  // After a conditional branch the carried values stay on the stack for the path that does not
  // jump.
  if (!conditional) setUnreachable();
  return true;
}

bool Compiler::brTable() {
  uint32_t n;
  if (!r_.u32(n)) return false;
  // The n + 1 labels take at least one byte each, so n must be smaller than what is left. This
  // bounds the loops and the allocation below by the size of the body.
  if (n >= r_.remaining()) return fail("unexpected end: br_table beyond the body");
  // A first pass reads the default label, whose arity every entry must share.
  Reader scan = r_;
  uint32_t d = 0;
  // Works on a copy of the reader, which leaves r_ at the first label for the second pass. An
  // error met by the copy has to be handed over to r_.
  for (uint32_t i = 0; i <= n; ++i) {
    if (!scan.u32(d)) {
      r_.adoptError(scan);
      return false;
    }
  }
  if (!pop(kI32)) return false;
  if (d >= ctrls_.size()) return fail("unknown label");
  const Ctrl &def = ctrls_[ctrls_.size() - 1 - d];
  uint32_t arity = def.kind == kLoop ? def.nparams : def.nresults;
  bool emit = live();
  uint64_t base = 0;
  if (emit) {
    // Counts the handler, the count and arity cell, and n + 1 target cells.
    if (!code_.grow(uint64_t{n} + 3)) return oom();
    emitOp(Op::op_br_table);
    emitBr(static_cast<int32_t>(n), arity);
    base = code_.size();
    if (code_.extend(uint64_t{n} + 1) == nullptr) return oom();
  }
  uint64_t h = vals_.size();
  for (uint32_t i = 0; i <= n; ++i) {
    // Needs no check, since the first pass already read the same labels successfully.
    r_.u32(d);
    if (d >= ctrls_.size()) return fail("unknown label");
    uint64_t ti = ctrls_.size() - 1 - d;
    const Ctrl &t = ctrls_[ti];
    bool loop = t.kind == kLoop;
    if ((loop ? t.nparams : t.nresults) != arity) return fail("type mismatch");
    if (!peekTypes(loop ? t.params : t.results, arity)) return false;
    if (!emit) continue;
    int64_t at = static_cast<int64_t>(base + i);
    Cell &c = code_[base + i];
    // The arity is shared by the whole table, but the drop depends on each target's height. It is
    // 0 for the function's frame, whose final return takes the results from the top of the stack.
    c.br.aux = t.kind == kFunc ? 0 : static_cast<uint32_t>(h - t.height - arity);
    if (loop) {
      c.br.delta = static_cast<int32_t>(static_cast<int64_t>(t.start) - at);
    } else {
      // Entries join the target's chain like ordinary branches. Two entries for the same block in
      // cells 50 and 51 give the chain 51, 50, then the old head.
      c.br.delta = static_cast<int32_t>(ctrls_[ti].fixups);
      ctrls_[ti].fixups = at;
    }
  }
  setUnreachable();
  return true;
}

bool Compiler::memArg(const MemAccess &a, uint64_t &offset) {
  uint32_t align, off;
  if (!r_.u32(align) || !r_.u32(off)) return false;
  // Tested before the size of the alignment, which would otherwise refuse the same bit with a
  // misleading message.
  if (align & 0x40) return fail("multiple memories are not supported");
  // The field is a power of two: for i32.load 2, meaning 4 bytes, is accepted and 3 is not.
  if (align > a.align) return fail("alignment must not be larger than natural");
  if (!m_.hasMemory) return fail("unknown memory");
  offset = off;
  return true;
}

// Reads one plain byte, so a longer encoding of zero such as 0x80 0x00 is refused.
bool Compiler::zeroByte() {
  uint8_t b;
  if (!r_.byte(b)) return false;
  return b == 0 || fail("zero byte expected");
}

// Shared by direct and indirect calls, which differ in the immediate: a function index or a
// canonical type id. The caller must have checked typeIndex.
bool Compiler::call(uint32_t typeIndex, Op op, uint64_t imm) {
  const FuncType &t = m_.types[typeIndex];
  if (!popTypes(t.params, t.nparams)) return false;
  if (live()) {
    emitOp(op);
    emitU(imm);
  }
  return pushTypes(t.results, t.nresults);
}

bool Compiler::prefixed() {
  uint32_t sub;
  if (!r_.u32(sub)) return false;
  // The saturating truncations are the only sub-opcodes handled outside the switch; their place in
  // kSatSig matches their place in the op list.
  if (sub < 8)
    return unary(kSatSig[sub], static_cast<Op>(unsigned(Op::op_i32_trunc_sat_f32_s) + sub));
  uint32_t index = 0;
  Op op;
  switch (sub) {
    case 8:  // memory.init
      if (!r_.u32(index) || !zeroByte()) return false;
      if (!m_.hasMemory) return fail("unknown memory");
      // Data segments come after the code in a module, so a segment index in a body can only be
      // checked against the count announced beforehand.
      if (!m_.hasDataCount) return fail("data count section required");
      if (index >= m_.dataCount) return fail("unknown data segment");
      op = Op::op_memory_init;
      break;
    case 9:  // data.drop
      if (!r_.u32(index)) return false;
      if (!m_.hasDataCount) return fail("data count section required");
      if (index >= m_.dataCount) return fail("unknown data segment");
      if (live()) {
        emitOp(Op::op_data_drop);
        emitU(index);
      }
      return true;
    case 10:  // memory.copy
      if (!zeroByte() || !zeroByte()) return false;
      if (!m_.hasMemory) return fail("unknown memory");
      op = Op::op_memory_copy;
      break;
    case 11:  // memory.fill
      if (!zeroByte()) return false;
      if (!m_.hasMemory) return fail("unknown memory");
      op = Op::op_memory_fill;
      break;
    case 12: {  // table.init
      uint32_t table;
      if (!r_.u32(index) || !r_.u32(table)) return false;
      if (!m_.hasTable || table != 0) return fail("unknown table");
      if (index >= m_.elems.size()) return fail("unknown elem segment");
      op = Op::op_table_init;
      break;
    }
    case 13:  // elem.drop
      if (!r_.u32(index)) return false;
      if (index >= m_.elems.size()) return fail("unknown elem segment");
      if (live()) {
        emitOp(Op::op_elem_drop);
        emitU(index);
      }
      return true;
    case 14: {  // table.copy
      uint32_t dst, src;
      if (!r_.u32(dst) || !r_.u32(src)) return false;
      if (!m_.hasTable || dst != 0 || src != 0) return fail("unknown table");
      op = Op::op_table_copy;
      break;
    }
    case 15:
    case 16:
    case 17:
      return fail("reference types are not supported");
    default:
      return fail("illegal opcode");
  }
  // Every operation that leaves the switch by break takes three i32 operands; the two drops take
  // none and have already returned.
  if (!pop(kI32) || !pop(kI32) || !pop(kI32)) return false;
  if (live()) {
    emitOp(op);
    // Only the init ops have an immediate in the op list. An extra cell after the copy and fill
    // ops would be taken for the next handler.
    if (op == Op::op_memory_init || op == Op::op_table_init) emitU(index);
  }
  return true;
}

// Checks and compiles one instruction whose opcode byte has already been read. finished is set
// only when the end of the function's own frame is reached.
bool Compiler::instruction(uint8_t op, bool &finished) {
  if (op >= 0x45 && op <= 0xC4) {
    Sig s = numericSig(op);
    if (op >= 0xBC && op <= 0xBF) {
      // Reinterpretation is free: every value is its bits in a 64-bit cell.
      return pop(s.a) && push(s.r);
    }
    // Opcode 0x6A is 37 past 0x45, and op_i32_add is 37 past op_i32_eqz. The reinterpretations
    // 0xBC to 0xBF have no op and were handled above, so the second range starts at 0xC0.
    Op o = op <= 0xBB ? static_cast<Op>(unsigned(Op::op_i32_eqz) + (op - 0x45))
                      : static_cast<Op>(unsigned(Op::op_i32_extend8_s) + (op - 0xC0));
    return s.b ? binary(s, o) : unary(s, o);
  }
  if (op >= 0x28 && op <= 0x3E) {
    const MemAccess &a = kMemAccess[op - 0x28];
    uint64_t offset;
    if (!memArg(a, offset)) return false;
    if (a.store) {
      // The value to store lies on top of its address.
      if (!pop(a.type) || !pop(kI32)) return false;
    } else if (!pop(kI32)) {
      return false;
    }
    if (live()) {
      emitOp(a.op);
      emitU(offset);
    }
    return a.store || push(a.type);
  }
  switch (op) {
    case 0x00:  // unreachable
      if (live()) emitOp(Op::op_unreachable);
      setUnreachable();
      return true;
    case 0x01:  // nop
      return true;
    case 0x02:
    case 0x03:
    case 0x04: {
      const uint8_t *params, *results;
      uint32_t np, nr;
      if (!blockType(params, np, results, nr)) return false;
      if (op == 0x04) {
        // The condition lies above the block's parameters, so it has to be popped before pushCtrl
        // takes those.
        if (!pop(kI32)) return false;
        bool emit = live();
        if (!pushCtrl(kIf, params, np, results, nr)) return false;
        if (emit) {
          emitOp(Op::op_br_unless);
          // The -1 makes this cell a chain of its own, so patch stops after it.
          emitBr(-1, 0);
          ctrls_.back().elseFixup = here() - 1;
        }
        return true;
      }
      return pushCtrl(op == 0x02 ? kBlock : kLoop, params, np, results, nr);
    }
    case 0x05:
      return elseFrame();
    case 0x0B:
      return endFrame(finished);
    case 0x0C:
    case 0x0D: {
      uint32_t depth;
      return r_.u32(depth) && branch(depth, op == 0x0D);
    }
    case 0x0E:
      return brTable();
    case 0x0F: {  // return
      const Ctrl &f = ctrls_[0];
      // Only the top values matter. Others may lie beneath them, and no move is needed, because
      // op_return is told how many results to take.
      if (!peekTypes(f.results, f.nresults)) return false;
      if (live()) {
        emitOp(Op::op_return);
        emitU(f.nresults);
      }
      setUnreachable();
      return true;
    }
    case 0x10: {
      uint32_t f;
      if (!r_.u32(f)) return false;
      if (f >= m_.funcs.size()) return fail("unknown function");
      return call(m_.funcs[f].typeIndex, Op::op_call, f);
    }
    case 0x11: {
      uint32_t type, table;
      if (!r_.u32(type) || !r_.u32(table)) return false;
      if (type >= m_.types.size()) return fail("unknown type");
      if (!m_.hasTable || table != 0) return fail("unknown table");
      // The table index lies above the arguments, so it comes off before call pops them.
      if (!pop(kI32)) return false;
      return call(type, Op::op_call_indirect, m_.types[type].canon);
    }
    case 0x1A: {
      uint8_t t;
      if (!popAny(t)) return false;
      if (live()) emitOp(Op::op_drop);
      return true;
    }
    case 0x1B: {
      uint8_t a, b;
      if (!pop(kI32) || !popAny(b) || !popAny(a)) return false;
      // Both choices must have the same type, unless unreachable code left one unknown; the known
      // type is then the result. If both are unknown, the result stays kAny.
      if (a != kAny && b != kAny && a != b) return fail("type mismatch");
      if (live()) emitOp(Op::op_select);
      return push(a != kAny ? a : b);
    }
    case 0x20:
    case 0x21:
    case 0x22: {
      uint32_t i;
      if (!r_.u32(i)) return false;
      if (i >= locals_.size()) return fail("unknown local");
      uint8_t t = locals_[i];
      // local.set and local.tee both pop a value of the local's type; tee then pushes it again
      // below, and local.get only pushes.
      if (op != 0x20 && !pop(t)) return false;
      if (live()) {
        emitOp(op == 0x20 ? Op::op_local_get : op == 0x21 ? Op::op_local_set : Op::op_local_tee);
        emitU(i);
      }
      return op == 0x21 || push(t);
    }
    case 0x23:
    case 0x24: {
      uint32_t i;
      if (!r_.u32(i)) return false;
      if (i >= m_.globals.size()) return fail("unknown global");
      const Global &g = m_.globals[i];
      if (op == 0x24) {
        if (!g.mut) return fail("global is immutable");
        if (!pop(g.type)) return false;
      }
      if (live()) {
        emitOp(op == 0x23 ? Op::op_global_get : Op::op_global_set);
        emitU(i);
      }
      return op == 0x24 || push(g.type);
    }
    case 0x3F:
    case 0x40:
      if (!zeroByte()) return false;
      if (!m_.hasMemory) return fail("unknown memory");
      if (op == 0x40 && !pop(kI32)) return false;
      if (live()) emitOp(op == 0x3F ? Op::op_memory_size : Op::op_memory_grow);
      return push(kI32);
    case 0x41: {
      int32_t v;
      if (!r_.s32(v)) return false;
      if (live()) {
        emitOp(Op::op_const);
        // The cast to unsigned keeps the upper half of the cell zero: -1 is stored as 0xFFFFFFFF,
        // not as 64 one bits.
        emitU(static_cast<uint32_t>(v));
      }
      return push(kI32);
    }
    case 0x42: {
      int64_t v;
      if (!r_.s64(v)) return false;
      if (live()) {
        emitOp(Op::op_const);
        emitU(static_cast<uint64_t>(v));
      }
      return push(kI64);
    }
    case 0x43: {
      uint32_t v;
      if (!r_.fixed32(v)) return false;
      if (live()) {
        emitOp(Op::op_const);
        // The bits are copied without passing through a float, so a NaN keeps its payload.
        emitU(v);
      }
      return push(kF32);
    }
    case 0x44: {
      uint64_t v;
      if (!r_.fixed64(v)) return false;
      if (live()) {
        emitOp(Op::op_const);
        emitU(v);
      }
      return push(kF64);
    }
    case 0xFC:
      return prefixed();
    // Opcodes of known extensions get a message that names the missing feature; unassigned ones
    // fall to the default.
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x18:
    case 0x19:
      return fail("exception handling is not supported");
    case 0x12:
    case 0x13:
      return fail("tail calls are not supported");
    case 0x1C:
    case 0x25:
    case 0x26:
    case 0xD0:
    case 0xD1:
    case 0xD2:
      return fail("reference types are not supported");
    case 0xFD:
      return fail("SIMD is not supported");
    case 0xFE:
      return fail("threads are not supported");
    default:
      return fail("illegal opcode");
  }
}

// Lays out one type byte per local, parameters first, so a local index from the bytecode can be
// used directly on locals_.
bool Compiler::locals(uint32_t funcIndex) {
  const FuncType &t = m_.funcType(funcIndex);
  uint32_t groups;
  if (!r_.u32(groups)) return false;
  if (groups > r_.remaining()) return fail("unexpected end: local groups beyond the body");
  locals_.clear();
  if (t.nparams > kMaxLocals) return fail("too many locals");
  if (!locals_.reserve(t.nparams)) return oom();
  for (uint32_t i = 0; i < t.nparams; ++i) locals_.push(t.params[i]);
  uint64_t total = t.nparams;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t n;
    uint8_t type;
    if (!r_.u32(n) || !r_.byte(type)) return false;
    // Summed in 64 bits, so a group of up to 2^32 - 1 locals cannot wrap the total. The limit is
    // tested before extend allocates anything.
    total += n;
    if (total > kMaxLocals) return fail("too many locals");
    if (type != kI32 && type != kI64 && type != kF32 && type != kF64) {
      return fail(type == 0x7B ? "SIMD is not supported" : "malformed value type");
    }
    uint8_t *at = locals_.extend(n);
    // A group of zero locals is allowed, and a null pointer is then no failure.
    if (at == nullptr && n != 0) return oom();
    if (n) memset(at, type, n);
  }
  return true;
}

bool Compiler::run(uint32_t funcIndex) {
  // Every body byte yields at most two cells, so this bound keeps branch deltas in 32 bits.
  if (code_.size() + 3 * r_.remaining() + 16 > INT32_MAX) return fail("module code too large");
  if (!locals(funcIndex)) return false;
  Function &f = m_.funcs[funcIndex];
  const FuncType &t = m_.types[f.typeIndex];
  f.nlocals = static_cast<uint32_t>(locals_.size());
  // All functions share one stream, so each is found by the index of its first cell, which stays
  // valid when the stream is reallocated.
  f.codeOffset = code_.size();
  vals_.clear();
  ctrls_.clear();
  maxHeight_ = 0;
  // The function's frame starts at height 0 without parameters, because these are locals and not
  // operands.
  Ctrl fn{kFunc, false, false, 0, 0, t.nresults, nullptr, t.results, -1, -1, f.codeOffset};
  if (!ctrls_.push(fn)) return oom();
  bool finished = false;
  while (!finished) {
    uint8_t op;
    if (!r_.byte(op)) return false;
    if (!instruction(op, finished)) return false;
    if (outOfMemory_) return oom();
  }
  // The end that closes the function must be the last byte of the body.
  if (!r_.atEnd()) return fail("function body continues after its end");
  // One cell of head room: a host function may leave a result where a call had no arguments.
  f.maxStack = static_cast<uint32_t>(maxHeight_ + 1);
  return true;
}

}  // namespace

// scratch must not be null. On failure the message is left in body, and cells already emitted for
// the function remain in module.code.
bool compileBody(Module &module, uint32_t funcIndex, Reader &body, CompileScratch *scratch) {
  Compiler c(module, body, *scratch);
  return c.run(funcIndex);
}

}  // namespace zynwasm::detail
