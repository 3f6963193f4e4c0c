// The module decoder: sections in their order, every count and size checked against the bytes
// left before anything is allocated, every index against its space, then each body handed to the
// compiler. Failure is a short text with the offset of the offending byte.
#include "runtime/loader.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "zynsal/sort.h"
#include "zynsal/utf8.h"

namespace zynwasm::detail {

namespace {

// Reference types are left out on purpose: a parameter, result or global of type kFuncRef fails
// here, while tables and element segments check for kFuncRef themselves.
bool isValType(uint8_t t) { return t == kI32 || t == kI64 || t == kF32 || t == kF64; }
const char *valTypeError(uint8_t t);

// Fills one Module in a single pass over the input. r_ walks the whole module and each section
// handler gets a reader of its own, bounded to that section. A handler reports failure by
// returning r.fail(...), which yields false, so errors travel up as plain false returns while the
// text stays in the reader. Later sections are checked against what earlier ones put in m_, so the
// enforced section order is what makes those index checks complete.
class Loader {
 public:
  Loader(Module &m, const uint8_t *bytes, uint64_t size) : m_(m), r_(bytes, bytes + size, bytes) {}

  bool load();
  const Reader &reader() const { return r_; }

 private:
  bool section(uint8_t id, Reader &r);
  bool typeSection(Reader &r);
  bool importSection(Reader &r);
  bool functionSection(Reader &r);
  bool tableSection(Reader &r);
  bool memorySection(Reader &r);
  bool globalSection(Reader &r);
  bool exportSection(Reader &r);
  bool startSection(Reader &r);
  bool elementSection(Reader &r);
  bool dataCountSection(Reader &r);
  bool codeSection(Reader &r);
  bool dataSection(Reader &r);

  bool name(Reader &r, const char *&out);
  bool count(Reader &r, uint32_t &n);
  bool limits(Reader &r, Limits &out, bool memory);
  bool tableType(Reader &r);
  bool memoryType(Reader &r);
  bool valType(Reader &r, uint8_t &out);
  bool valTypes(Reader &r, uint32_t &n, const uint8_t *&types);
  bool constExpr(Reader &r, uint8_t type, ConstExpr &out);
  bool assignCanonicalTypes(Reader &r);
  bool checkExportNames();

  Module &m_;
  Reader r_;
  bool sawFunctionSection_ = false;
  bool sawCodeSection_ = false;
  bool sawDataSection_ = false;
  // Count from the function section, kept so that load() can tell a missing code section from one
  // that had nothing to hold.
  uint32_t declaredFuncs_ = 0;
};

// Section ids by position in a module; 0 for ids that may not appear.
int sectionOrder(uint8_t id) {
  // The data count section has id 12 but sits between elements (9) and code (10), so the table
  // maps 12 to 10, 10 to 11 and 11 to 12. Comparing these positions instead of raw ids lets load()
  // demand a strictly rising sequence.
  static constexpr int kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
  return id < sizeof kOrder / sizeof kOrder[0] ? kOrder[id] : -1;
}

bool Loader::load() {
  const uint8_t *magic;
  uint32_t version;
  if (!r_.bytes(4, magic)) return false;
  // The magic begins with a zero byte, so it needs a fixed-length compare; a string compare would
  // stop at once.
  if (memcmp(magic, "\0asm", 4) != 0) return r_.fail("magic header not detected");
  if (!r_.fixed32(version)) return false;
  if (version != 1) return r_.fail("unknown binary version");
  // Position of the last non-custom section. Custom sections (id 0) skip the order check and leave
  // this alone, so they may appear anywhere and repeat.
  int last = 0;
  while (!r_.atEnd()) {
    uint8_t id;
    uint32_t size;
    if (!r_.byte(id) || !r_.u32(size)) return false;
    if (size > r_.remaining()) return r_.fail("section size out of bounds");
    // With its own bounded reader a handler cannot run on into the next section, and count()
    // measures against this section's bytes rather than the rest of the module.
    Reader body = r_.sub(size);
    if (id != 0) {
      int order = sectionOrder(id);
      // Tested ahead of the order check because sectionOrder(13) is -1, which would give the
      // general malformed text instead.
      if (id == 13) return r_.fail("tags (exception handling) are not supported");
      if (order <= 0) return r_.fail("malformed section id");
      // Equality counts as an error too, which is what rejects a second section of the same kind.
      if (order <= last) return r_.fail("unexpected section: duplicate or out of order");
      last = order;
    }
    bool ok = section(id, body);
    // moduleLoad reads the error from r_, so a failure recorded in the section's reader has to be
    // carried over before returning.
    r_.adoptError(body);
    if (!ok) return false;
    // A handler that succeeds but leaves bytes behind means the declared size and the contents
    // disagree. The custom section case passes because it skips its remaining bytes.
    if (!body.atEnd()) return r_.fail("section size mismatch");
  }
  // A code section that is present compares its own count; this catches the one that never came.
  // Declaring zero functions without a code section is valid.
  if (sawFunctionSection_ && declaredFuncs_ != 0 && !sawCodeSection_) {
    return r_.fail("function and code section have inconsistent lengths");
  }
  if (m_.hasDataCount && !sawDataSection_ && m_.dataCount != 0) {
    return r_.fail("data count and data section have inconsistent lengths");
  }
  return true;
}

bool Loader::section(uint8_t id, Reader &r) {
  switch (id) {
    case 0: {
      // The contents are ignored, but the name must still be well formed: a bad length or bad
      // UTF-8 here fails the whole module.
      const char *ignored;
      if (!name(r, ignored)) return false;
      r.skip(r.remaining());
      return true;
    }
    case 1:
      return typeSection(r);
    case 2:
      return importSection(r);
    case 3:
      return functionSection(r);
    case 4:
      return tableSection(r);
    case 5:
      return memorySection(r);
    case 6:
      return globalSection(r);
    case 7:
      return exportSection(r);
    case 8:
      return startSection(r);
    case 9:
      return elementSection(r);
    case 10:
      return codeSection(r);
    case 11:
      return dataSection(r);
    case 12:
      return dataCountSection(r);
  }
  return r.fail("malformed section id");
}

// Every element of a vector takes at least one byte, so a count beyond the bytes left is a lie
// that must not size an allocation.
bool Loader::count(Reader &r, uint32_t &n) {
  if (!r.u32(n)) return false;
  if (n > r.remaining()) return r.fail("unexpected end: count beyond the section");
  return true;
}

// Reads a length-prefixed name, checks that it is UTF-8 and copies it into the module's arena, so
// the stored pointer does not refer to the input. The copy has to end in a zero byte, since
// compareNames uses strcmp.
bool Loader::name(Reader &r, const char *&out) {
  uint32_t len;
  const uint8_t *bytes;
  if (!r.u32(len) || !r.bytes(len, bytes)) return false;
  const char *p = reinterpret_cast<const char *>(bytes);
  const char *end = p + len;
  while (p < end) {
    // A byte below 0x80 is a whole character by itself, so plain ASCII names never reach the
    // decoder.
    if (static_cast<uint8_t>(*p) < 0x80) {
      ++p;
      continue;
    }
    const char *next;
    if (ZynUtf8_decode(p, static_cast<uint64_t>(end - p), 0, &next) < 0) {
      return r.fail("malformed UTF-8 encoding");
    }
    p = next;
  }
  out = m_.arena.copyString(bytes, len);
  return out != nullptr || r.fail("out of memory");
}

const char *valTypeError(uint8_t t) {
  if (t == 0x7B) return "SIMD is not supported";
  if (t == kFuncRef || t == 0x6F) return "reference-typed values are not supported";
  return "malformed value type";
}

bool Loader::valType(Reader &r, uint8_t &out) {
  if (!r.byte(out)) return false;
  return isValType(out) || r.fail(valTypeError(out));
}

// Flags 0 means a minimum alone, 1 a minimum and a maximum. The memory argument selects clearer
// texts for the shared and 64-bit forms and turns on the page cap; for a table, flags 2 to 7 are
// simply malformed.
bool Loader::limits(Reader &r, Limits &out, bool memory) {
  uint8_t flags;
  if (!r.byte(flags)) return false;
  if (memory && (flags == 2 || flags == 3)) return r.fail("shared memory is not supported");
  if (memory && flags >= 4 && flags <= 7) return r.fail("64-bit memory is not supported");
  if (flags > 1) return r.fail("malformed limits flags");
  out.hasMax = flags == 1;
  if (!r.u32(out.min)) return false;
  // Stays 0 when there is no maximum, so readers must look at hasMax first: 0 with hasMax set is a
  // real limit of zero.
  out.max = 0;
  if (out.hasMax && !r.u32(out.max)) return false;
  if (memory) {
    if (out.min > kMaxPages || (out.hasMax && out.max > kMaxPages)) {
      return r.fail("memory size must be at most 65536 pages (4GiB)");
    }
  }
  // Equal values pass: a minimum and maximum of 1 describe a fixed size.
  if (out.hasMax && out.min > out.max) {
    return r.fail("size minimum must not be greater than maximum");
  }
  return true;
}

bool Loader::tableType(Reader &r) {
  uint8_t type;
  if (!r.byte(type)) return false;
  if (type == 0x6F) return r.fail("externref tables are not supported");
  if (type != kFuncRef) return r.fail("malformed reference type");
  // Imports and the table section both come through here, so one imported table plus one defined
  // table is refused just like two defined ones.
  if (m_.hasTable) return r.fail("multiple tables are not supported");
  m_.hasTable = true;
  return limits(r, m_.table, false);
}

bool Loader::memoryType(Reader &r) {
  if (m_.hasMemory) {
    // Reads the second memory's limits into a throwaway so that m_.memory keeps the first one's;
    // the branch fails whatever limits() returns.
    Limits ignored;
    limits(r, ignored, true);
    return r.fail("multiple memories are not supported");
  }
  m_.hasMemory = true;
  return limits(r, m_.memory, true);
}

bool Loader::typeSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  // Space for all n entries is taken up front, which is why the push in the loop has no failure
  // check.
  if (!m_.types.reserve(n)) return r.fail("out of memory");
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t form;
    if (!r.byte(form)) return false;
    if (form != 0x60) return r.fail("malformed function type");
    FuncType t{};
    if (!valTypes(r, t.nparams, t.params) || !valTypes(r, t.nresults, t.results)) return false;
    // Each type starts as its own representative; assignCanonicalTypes then redirects duplicates
    // to the lowest index with the same signature.
    t.canon = i;
    m_.types.push(t);
  }
  // The bodies compiled later carry these ids in their call_indirect cells.
  return assignCanonicalTypes(r);
}

// A vector of value types, left in the input.
bool Loader::valTypes(Reader &r, uint32_t &n, const uint8_t *&types) {
  // No count() call is needed: value types are one byte each, so r.bytes(n) does the same bounds
  // check.
  if (!r.u32(n) || !r.bytes(n, types)) return false;
  for (uint32_t k = 0; k < n; ++k) {
    if (!isValType(types[k])) return r.fail(valTypeError(types[k]));
  }
  return true;
}

bool Loader::importSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  if (!m_.imports.reserve(n)) return r.fail("out of memory");
  for (uint32_t i = 0; i < n; ++i) {
    Import im{};
    if (!name(r, im.module) || !name(r, im.field) || !r.byte(im.kind)) return false;
    switch (im.kind) {
      case kExternFunc: {
        if (!r.u32(im.typeIndex)) return false;
        if (im.typeIndex >= m_.types.size()) return r.fail("unknown type");
        // The second field is the index this import is about to get, since im is pushed after the
        // switch. Functions defined in the module carry UINT32_MAX there.
        Function f{im.typeIndex, static_cast<uint32_t>(m_.imports.size()), 0, 0, 0};
        // Unlike the later sections, funcs and globals are not reserved here, because n counts
        // imports of all kinds together; each push must be checked.
        if (!m_.funcs.push(f)) return r.fail("out of memory");
        ++m_.numImportedFuncs;
        break;
      }
      case kExternTable:
        if (!tableType(r)) return false;
        m_.tableImported = true;
        // Copied after tableType has filled m_.table, so the import record holds the decoded
        // limits.
        im.limits = m_.table;
        break;
      case kExternMemory:
        if (!memoryType(r)) return false;
        m_.memoryImported = true;
        im.limits = m_.memory;
        break;
      case kExternGlobal: {
        uint8_t mut;
        if (!valType(r, im.valType) || !r.byte(mut)) return false;
        if (mut > 1) return r.fail("malformed mutability");
        im.mut = mut == 1;
        Global g{im.valType, im.mut, true, {}};
        if (!m_.globals.push(g)) return r.fail("out of memory");
        // Imports come first in the global index space, so comparing an index with this count
        // tells imported globals from defined ones. numImportedFuncs works the same way for
        // functions.
        ++m_.numImportedGlobals;
        break;
      }
      case 4:
        return r.fail("tags (exception handling) are not supported");
      default:
        return r.fail("malformed import kind");
    }
    if (!m_.imports.push(im)) return r.fail("out of memory");
  }
  return true;
}

bool Loader::functionSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  // funcs already holds the imported functions, and the defined ones are appended behind them.
  if (!m_.funcs.reserve(m_.funcs.size() + n)) return r.fail("out of memory");
  sawFunctionSection_ = true;
  declaredFuncs_ = n;
  for (uint32_t i = 0; i < n; ++i) {
    Function f{0, UINT32_MAX, 0, 0, 0};
    if (!r.u32(f.typeIndex)) return false;
    if (f.typeIndex >= m_.types.size()) return r.fail("unknown type");
    m_.funcs.push(f);
  }
  return true;
}

bool Loader::tableSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!tableType(r)) return false;
  }
  return true;
}

bool Loader::memorySection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!memoryType(r)) return false;
  }
  return true;
}

// Accepts exactly one instruction followed by the end opcode 0x0B, so no operand stack is needed.
// Global initialisers, active segment offsets and element expressions all use it, each passing the
// type it requires.
bool Loader::constExpr(Reader &r, uint8_t type, ConstExpr &out) {
  uint8_t op;
  if (!r.byte(op)) return false;
  out.type = 0;
  out.value = 0;
  switch (op) {
    case 0x41: {
      int32_t v;
      if (!r.s32(v)) return false;
      // The cast to uint32_t keeps the upper half of the value clear: -1 is stored as
      // 0x00000000FFFFFFFF, whereas the 64-bit case stores -1 as all ones.
      out = {ConstExpr::kValue, kI32, static_cast<uint32_t>(v)};
      break;
    }
    case 0x42: {
      int64_t v;
      if (!r.s64(v)) return false;
      out = {ConstExpr::kValue, kI64, static_cast<uint64_t>(v)};
      break;
    }
    case 0x43: {
      uint32_t v;
      if (!r.fixed32(v)) return false;
      // Floats are kept as raw bits and never pass through a floating-point variable, so NaN
      // payloads survive unchanged.
      out = {ConstExpr::kValue, kF32, v};
      break;
    }
    case 0x44: {
      uint64_t v;
      if (!r.fixed64(v)) return false;
      out = {ConstExpr::kValue, kF64, v};
      break;
    }
    case 0x23: {
      uint32_t g;
      if (!r.u32(g)) return false;
      if (g >= m_.globals.size()) return r.fail("unknown global");
      // With one imported global and two defined so far, index 0 is allowed, 1 and 2 stop here,
      // and 3 has already failed as unknown.
      if (g >= m_.numImportedGlobals) {
        return r.fail("constant expression may only read an imported global");
      }
      if (m_.globals[g].mut) return r.fail("constant expression required: mutable global");
      out = {ConstExpr::kGlobalGet, m_.globals[g].type, g};
      break;
    }
    case 0xD0: {
      uint8_t heap;
      if (!r.byte(heap)) return false;
      if (heap != kFuncRef) return r.fail("malformed reference type");
      // Typed kFuncRef, which valType never accepts for a global, so a null reference passes the
      // type check below just for element expressions.
      out = {ConstExpr::kRefNull, kFuncRef, 0};
      break;
    }
    case 0xD2: {
      uint32_t f;
      if (!r.u32(f)) return false;
      // The function section precedes every section that holds constant expressions, so funcs is
      // already complete and a reference to any function can be checked now.
      if (f >= m_.funcs.size()) return r.fail("unknown function");
      out = {ConstExpr::kRefFunc, kFuncRef, f};
      break;
    }
    default:
      return r.fail("constant expression required");
  }
  uint8_t end;
  if (!r.byte(end)) return false;
  // A second instruction lands here, because its opcode stands where the end is expected.
  if (end != 0x0B) return r.fail("constant expression required");
  if (out.type != type) return r.fail("type mismatch in constant expression");
  return true;
}

bool Loader::globalSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  if (!m_.globals.reserve(m_.globals.size() + n)) return r.fail("out of memory");
  for (uint32_t i = 0; i < n; ++i) {
    Global g{};
    uint8_t mut;
    if (!valType(r, g.type) || !r.byte(mut)) return false;
    if (mut > 1) return r.fail("malformed mutability");
    g.mut = mut == 1;
    if (!constExpr(r, g.type, g.init)) return false;
    m_.globals.push(g);
  }
  return true;
}

// Exports follow imports, functions, tables, memories and globals, so each index is checked
// against a finished space that includes imported entries. There is at most one table and one
// memory, hence index 0 is the sole valid one for those kinds.
bool Loader::exportSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  if (!m_.exports.reserve(n)) return r.fail("out of memory");
  for (uint32_t i = 0; i < n; ++i) {
    Export e{};
    if (!name(r, e.name) || !r.byte(e.kind) || !r.u32(e.index)) return false;
    switch (e.kind) {
      case kExternFunc:
        if (e.index >= m_.funcs.size()) return r.fail("unknown function");
        break;
      case kExternTable:
        if (!m_.hasTable || e.index != 0) return r.fail("unknown table");
        break;
      case kExternMemory:
        if (!m_.hasMemory || e.index != 0) return r.fail("unknown memory");
        break;
      case kExternGlobal:
        if (e.index >= m_.globals.size()) return r.fail("unknown global");
        break;
      default:
        return r.fail("malformed export kind");
    }
    m_.exports.push(e);
  }
  return checkExportNames() || r.fail("duplicate export name");
}

int32_t compareNames(const void *a, const void *b, void *) {
  // The sort hands over pointers to array slots, and the slots are themselves string pointers,
  // hence the extra dereference.
  return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// Sorts a temporary array of name pointers so that equal names become neighbours, then compares
// each with the one before. For b, a, b the sorted order is a, b, b and the last pair reveals the
// duplicate. The exports themselves keep their order.
bool Loader::checkExportNames() {
  uint64_t n = m_.exports.size();
  if (n < 2) return true;
  auto *names = static_cast<const char **>(rtAlloc(n * sizeof(const char *)));
  if (names == nullptr) return false;
  for (uint64_t i = 0; i < n; ++i) names[i] = m_.exports[i].name;
  ZynSort_sort(names, n, sizeof *names, compareNames, nullptr);
  bool unique = true;
  for (uint64_t i = 1; i < n && unique; ++i) unique = strcmp(names[i - 1], names[i]) != 0;
  rtFree(names);
  return unique;
}

bool Loader::startSection(Reader &r) {
  // Stored before it is checked; m_.start means something only once hasStart is set below.
  if (!r.u32(m_.start)) return false;
  if (m_.start >= m_.funcs.size()) return r.fail("unknown function");
  const FuncType &t = m_.funcType(m_.start);
  if (t.nparams != 0 || t.nresults != 0) return r.fail("start function must take and give nothing");
  m_.hasStart = true;
  return true;
}

bool Loader::elementSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  if (!m_.elems.reserve(n)) return r.fail("out of memory");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t flags;
    if (!r.u32(flags)) return false;
    if (flags > 7) return r.fail("malformed elements segment kind");
    ElemSegment s{};
    // The flags are three bits. Bit 0 clear means active, and bit 1 then says a table index
    // follows; with bit 0 set, bit 1 separates declarative from passive. Bit 2 says the entries
    // are expressions instead of plain function indices. So 6 is active with an explicit table
    // index and expressions, and 3 is declarative with plain indices.
    bool exprs = flags & 4;
    if (flags & 1) {
      s.mode = (flags & 2) ? kDeclarative : kPassive;
    } else {
      s.mode = kActive;
      uint32_t table = 0;
      if ((flags & 2) && !r.u32(table)) return false;
      if (!m_.hasTable || table != 0) return r.fail("unknown table");
      if (!constExpr(r, kI32, s.offset)) return false;
    }
    // Flags 0 and 4 are the short active forms, which carry no kind byte; reading one there would
    // swallow the start of the entry count.
    if (flags & 3) {
      uint8_t kind;
      if (!r.byte(kind)) return false;
      if (exprs ? kind != kFuncRef : kind != 0x00) {
        return r.fail(kind == 0x6F ? "externref segments are not supported"
                                   : "malformed element kind");
      }
    }
    if (!count(r, s.count)) return false;
    // count() has capped s.count at the bytes left, so this takes at most four times the section's
    // size. The multiplication is done in 64 bits because a 32-bit product could wrap.
    auto *funcs = static_cast<uint32_t *>(m_.arena.alloc(uint64_t{s.count} * 4));
    // A null result counts as failure only when there were entries to store.
    if (funcs == nullptr && s.count != 0) return r.fail("out of memory");
    for (uint32_t k = 0; k < s.count; ++k) {
      if (exprs) {
        ConstExpr e;
        if (!constExpr(r, kFuncRef, e)) return false;
        // The kFuncRef type check leaves just two possible kinds, a function reference or a null,
        // since no global can have that type.
        funcs[k] = e.kind == ConstExpr::kRefFunc ? static_cast<uint32_t>(e.value) : kNullFunc;
      } else {
        if (!r.u32(funcs[k])) return false;
        if (funcs[k] >= m_.funcs.size()) return r.fail("unknown function");
      }
    }
    s.funcs = funcs;
    m_.elems.push(s);
  }
  return true;
}

bool Loader::dataCountSection(Reader &r) {
  if (!r.u32(m_.dataCount)) return false;
  // Data count comes before code in the section order, so the count is known by the time bodies
  // are compiled, even though the data segments are not.
  m_.hasDataCount = true;
  return true;
}

bool Loader::codeSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  sawCodeSection_ = true;
  // funcs holds imports and declarations together: with 2 imported functions and 5 in total,
  // exactly 3 bodies are due. Without a function section the difference is 0, so any body at all
  // is refused.
  if (n != m_.funcs.size() - m_.numImportedFuncs) {
    return r.fail("function and code section have inconsistent lengths");
  }
  // One scratch serves every body. From here on errors set ok and leave the loop instead of
  // returning, so that the free below runs on every path.
  CompileScratch *scratch = compileScratchNew();
  if (scratch == nullptr) return r.fail("out of memory");
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) {
    uint32_t size;
    if (!r.u32(size)) {
      ok = false;
      break;
    }
    if (size > r.remaining()) {
      ok = r.fail("function body size out of bounds");
      break;
    }
    Reader body = r.sub(size);
    // Body i belongs to the i-th defined function, whose index starts after the imports.
    ok = compileBody(m_, m_.numImportedFuncs + i, body, scratch);
    // First of two hops: the body's error moves to the section reader here, and load() moves it on
    // to r_.
    r.adoptError(body);
  }
  compileScratchFree(scratch);
  return ok;
}

bool Loader::dataSection(Reader &r) {
  uint32_t n;
  if (!count(r, n)) return false;
  if (!m_.datas.reserve(n)) return r.fail("out of memory");
  sawDataSection_ = true;
  if (m_.hasDataCount && n != m_.dataCount) {
    return r.fail("data count and data section have inconsistent lengths");
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t flags;
    if (!r.u32(flags)) return false;
    if (flags > 2) return r.fail("malformed data segment kind");
    DataSegment s{};
    // Flags 0 is active on memory 0, 1 is passive, and 2 is active with an explicit memory index,
    // which must still be 0.
    if (flags == 1) {
      s.mode = kPassive;
    } else {
      s.mode = kActive;
      uint32_t memory = 0;
      if (flags == 2 && !r.u32(memory)) return false;
      if (!m_.hasMemory || memory != 0) return r.fail("unknown memory");
      if (!constExpr(r, kI32, s.offset)) return false;
    }
    // The segment's contents are not copied; s.bytes points into the input.
    if (!r.u32(s.size) || !r.bytes(s.size, s.bytes)) return false;
    m_.datas.push(s);
  }
  return true;
}

// Types with the same signature share one id, which call_indirect compares. Sorting keeps this
// linear-logarithmic for any number of types.
int32_t compareTypes(const void *a, const void *b, void *data) {
  const auto *types = static_cast<const FuncType *>(data);
  const FuncType &x = types[*static_cast<const uint32_t *>(a)];
  const FuncType &y = types[*static_cast<const uint32_t *>(b)];
  // Counts are compared first, so the memcmp calls below always cover equal lengths in both types.
  if (x.nparams != y.nparams) return x.nparams < y.nparams ? -1 : 1;
  if (x.nresults != y.nresults) return x.nresults < y.nresults ? -1 : 1;
  int c = memcmp(x.params, y.params, x.nparams);
  if (c == 0) c = memcmp(x.results, y.results, x.nresults);
  if (c != 0) return c < 0 ? -1 : 1;
  // Equal signatures are ordered by index, which puts the lowest index first in its group without
  // relying on the sort being stable.
  uint32_t ia = *static_cast<const uint32_t *>(a), ib = *static_cast<const uint32_t *>(b);
  return ia < ib ? -1 : ia > ib;
}

// Sorts type indices by signature and walks the runs of equal ones, giving each member the id of
// the run's first. If types 0 and 2 take an i32 and type 1 takes nothing, and none returns
// anything, the order is 1, 0, 2: type 0 differs from 1 and starts a new run, then type 2 gets id
// 0.
bool Loader::assignCanonicalTypes(Reader &r) {
  uint64_t n = m_.types.size();
  if (n < 2) return true;
  auto *order = static_cast<uint32_t *>(rtAlloc(n * sizeof(uint32_t)));
  if (order == nullptr) return r.fail("out of memory");
  for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  ZynSort_sort(order, n, sizeof *order, compareTypes, m_.types.data());
  uint32_t first = order[0];
  for (uint64_t i = 1; i < n; ++i) {
    const FuncType &a = m_.types[first];
    FuncType &b = m_.types[order[i]];
    if (a.nparams == b.nparams && a.nresults == b.nresults &&
        memcmp(a.params, b.params, a.nparams) == 0 &&
        memcmp(a.results, b.results, a.nresults) == 0) {
      b.canon = a.canon;
    } else {
      // The first type of a run keeps the id it got in typeSection, its own index.
      first = order[i];
    }
  }
  rtFree(order);
  return true;
}

}  // namespace

// Returns a module the caller releases with moduleFree, or null. Signatures and data segments
// point into bytes, so that buffer must stay alive and unchanged for as long as they are used. The
// error buffer is optional.
Module *moduleLoad(const uint8_t *bytes, uint64_t size, char *error, uint32_t errorSize) {
  if (error && errorSize) error[0] = '\0';
  if (bytes == nullptr && size != 0) return nullptr;
  void *block = rtAlloc(sizeof(Module));
  if (block == nullptr) {
    if (error && errorSize) snprintf(error, errorSize, "out of memory");
    return nullptr;
  }
  Module *m = new (block) Module();
  Loader loader(*m, bytes, size);
  if (!loader.load()) {
    const Reader &r = loader.reader();
    if (error && errorSize) {
      // The offset counts from the start of the module, not of the section. The fallback text
      // covers a failure that set no message.
      snprintf(error, errorSize, "%s at offset 0x%llx", r.error() ? r.error() : "load failed",
               static_cast<unsigned long long>(r.errorOffset()));
    }
    // The module may be half filled at this point, so its destructor has to cope with any stage of
    // loading.
    moduleFree(m);
    return nullptr;
  }
  return m;
}

void moduleFree(Module *module) {
  if (module == nullptr) return;
  // The object was built with placement new in an rtAlloc block, so it is destroyed by hand and
  // the block goes back through rtFree; a plain delete would not match.
  module->~Module();
  rtFree(module);
}

}  // namespace zynwasm::detail
