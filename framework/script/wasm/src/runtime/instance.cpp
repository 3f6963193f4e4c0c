// Instantiation: imports linked through the resolver, memory, table and globals built, every
// active segment checked against its bounds before any of them is written; and the services over
// an instance (exports, linear-memory addresses, the exception text).
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "runtime/runtime.h"

namespace zynwasm::detail {

namespace {

// Zero stands for no configured limit; pageLimit and tableLimit then fall back to the built-in
// caps.
std::atomic<uint32_t> gMaxPages{0};
std::atomic<uint32_t> gMaxTable{0};

// A configured limit can lower the cap but not raise it: zero, or a value at or above kMaxPages,
// yields kMaxPages itself.
uint32_t pageLimit() {
  uint32_t v = gMaxPages.load(std::memory_order_relaxed);
  return v != 0 && v < kMaxPages ? v : kMaxPages;
}

// Follows the rule of pageLimit, with kMaxTableSize as the cap.
uint32_t tableLimit() {
  uint32_t v = gMaxTable.load(std::memory_order_relaxed);
  return v != 0 && v < kMaxTableSize ? v : kMaxTableSize;
}

// Any kind other than table, memory or global reads as "function"; build uses this for the kinds
// it refuses.
const char *kindName(uint8_t kind) {
  switch (kind) {
    case kExternTable:
      return "table";
    case kExternMemory:
      return "memory";
    case kExternGlobal:
      return "global";
  }
  return "function";
}

// The signature of an import read against the function type: which cells are addresses. A
// character that does not fit its parameter leaves the cell plain.
const uint8_t *pointerKinds(Arena &arena, const FuncType &t, const char *sig) {
  // A signature without its opening parenthesis, or a type without parameters, gives null, which
  // callHost takes as nothing to translate.
  if (sig == nullptr || sig[0] != '(' || t.nparams == 0) return nullptr;
  auto *kinds = static_cast<uint8_t *>(arena.alloc(t.nparams));
  if (kinds == nullptr) return nullptr;
  memset(kinds, kPlainCell, t.nparams);
  bool any = false;
  const char *p = sig + 1;
  // The character index and the parameter index advance together, and cells beyond a short
  // signature stay plain.
  for (uint32_t i = 0; i < t.nparams && *p != '\0' && *p != ')'; ++i, ++p) {
    if (t.params[i] != kI32) continue;
    // The pair needs a following i32 parameter, because translatePointers reads the length from
    // the next cell. The extra step of i skips that length cell and the extra step of p skips the
    // '~'. For "(*~i)" over three i32 parameters the result is kPointerLength, kPlainCell,
    // kPlainCell.
    if (*p == '*' && p[1] == '~' && i + 1 < t.nparams && t.params[i + 1] == kI32) {
      kinds[i++] = kPointerLength;
      ++p;
      any = true;
    } else if (*p == '*' || *p == '$') {
      kinds[i] = *p == '*' ? kPointerByte : kPointerString;
      any = true;
    }
  }
  // With no address among the parameters the array is dropped, so calls to this import skip the
  // translation loop.
  return any ? kinds : nullptr;
}

// Builds one instance step by step. Each step returns false through fail, and build then releases
// whatever exists so far.
class Builder {
 public:
  Builder(Module *m, char *error, uint32_t errorSize)
      : m_(m), error_(error), errorSize_(errorSize) {}

  Instance *build(uint32_t stackSize, uint32_t heapSize, ImportResolverFn resolver, void *data);

 private:
  // Returns false so that a step can write "return fail(...)". Formats that use fewer than three
  // strings leave the rest unread, and the text is cut to errorSize.
  bool fail(const char *format, const char *a = "", const char *b = "", const char *c = "") {
    if (error_ && errorSize_) snprintf(error_, errorSize_, format, a, b, c);
    return false;
  }
  bool functions(ImportResolverFn resolver, void *data);
  bool memory();
  bool table();
  bool globals();
  uint64_t offsetOf(const ConstExpr &e) const;
  bool segments();
  bool exports();

  Module *m_;
  Instance *inst_ = nullptr;
  char *error_;
  uint32_t errorSize_;
};

bool Builder::functions(ImportResolverFn resolver, void *data) {
  uint32_t n = static_cast<uint32_t>(m_->funcs.size());
  // The extra byte keeps the request above zero for a module without functions, so null can mean
  // an allocation failure.
  inst_->funcs = static_cast<FuncInst *>(inst_->arena.alloc(uint64_t{n} * sizeof(FuncInst) + 1));
  if (inst_->funcs == nullptr) return fail("out of memory");
  inst_->nfuncs = n;
  for (uint32_t i = 0; i < n; ++i) {
    const Function &f = m_->funcs[i];
    const FuncType &t = m_->types[f.typeIndex];
    FuncInst &fi = inst_->funcs[i];
    memset(&fi, 0, sizeof fi);
    fi.nparams = t.nparams;
    fi.nresults = t.nresults;
    fi.canon = t.canon;
    fi.index = i;
    // Type, code and names point into the module rather than being copied, so the module has to
    // outlive the instance.
    fi.type = &t;
    fi.instance = inst_;
    // UINT32_MAX marks a function defined in the module; other values index the import list.
    if (f.importIndex == UINT32_MAX) {
      fi.code = m_->code.data() + f.codeOffset;
      fi.nlocals = f.nlocals;
      fi.frameCells = f.nlocals + f.maxStack;
      continue;
    }
    const Import &im = m_->imports[f.importIndex];
    fi.isImport = true;
    fi.nlocals = t.nparams;
    // Arguments and results of an import share the same cells, so the frame takes the larger
    // count: two parameters and one result need two cells.
    fi.frameCells = t.nparams > t.nresults ? t.nparams : t.nresults;
    fi.moduleName = im.module;
    fi.fieldName = im.field;
    ImportResolution res{nullptr, nullptr, nullptr, false};
    // An import the resolver does not supply is no error here. Its native pointer stays null, and
    // callHost raises the trap if the program calls it.
    if (resolver != nullptr && resolver(data, im.module, im.field, &t, &res) && res.native) {
      fi.native = res.native;
      fi.attachment = res.attachment;
      fi.raw = res.raw;
      if (res.signature != nullptr) {
        // The signature is copied into the arena, so the resolver's string need not live as long
        // as the instance.
        fi.signature = inst_->arena.copyString(res.signature, strlen(res.signature));
        if (fi.signature == nullptr) return fail("out of memory");
        fi.pointerKinds = pointerKinds(inst_->arena, t, fi.signature);
      }
    }
  }
  return true;
}

bool Builder::memory() {
  if (!m_->hasMemory) return true;
  const Limits &l = m_->memory;
  uint32_t limit = pageLimit();
  if (l.min > limit) return fail("linear memory is beyond the page limit");
  Memory &mem = inst_->memory;
  mem.pages = l.min;
  // A declared maximum above the limit is lowered, not refused. With a minimum of 1, a maximum of
  // 100 and a limit of 16, the memory starts at 1 page and can grow to 16.
  mem.maxPages = l.hasMax && l.max < limit ? l.max : limit;
  mem.size = uint64_t{l.min} * kPageSize;
  mem.data = static_cast<uint8_t *>(memoryAllocZeroed(mem.size));
  if (mem.data == nullptr) return fail("allocating linear memory failed");
  inst_->hasMemory = true;
  return true;
}

bool Builder::table() {
  if (!m_->hasTable) return true;
  const Limits &l = m_->table;
  uint32_t limit = tableLimit();
  if (l.min > limit) return fail("table size is beyond the limit");
  inst_->tableSize = l.min;
  inst_->tableMax = l.hasMax && l.max < limit ? l.max : limit;
  // Zeroed entries are null, which call_indirect reports as uninitialized until a segment fills
  // them.
  inst_->table = static_cast<FuncInst **>(rtCalloc(uint64_t{l.min} * sizeof(FuncInst *)));
  if (inst_->table == nullptr) return fail("out of memory");
  inst_->hasTable = true;
  return true;
}

bool Builder::globals() {
  uint64_t n = m_->globals.size();
  inst_->globals = static_cast<uint64_t *>(inst_->arena.alloc(n * sizeof(uint64_t) + 8));
  if (inst_->globals == nullptr) return fail("out of memory");
  for (uint64_t i = 0; i < n; ++i) {
    const ConstExpr &e = m_->globals[i].init;
    // A global.get initializer reads a slot of the array being filled, so it has to name an
    // earlier global.
    inst_->globals[i] = e.kind == ConstExpr::kGlobalGet ? inst_->globals[e.value] : e.value;
  }
  return true;
}

uint64_t Builder::offsetOf(const ConstExpr &e) const {
  uint64_t v = e.kind == ConstExpr::kGlobalGet ? inst_->globals[e.value] : e.value;
  // Cutting to 32 bits and returning 64 keeps the sums in segments from wrapping: offset
  // 0xFFFFFFFF plus 2 bytes is 0x100000001, which fails the check instead of becoming 1.
  return static_cast<uint32_t>(v);
}

bool Builder::segments() {
  uint64_t nd = m_->datas.size(), ne = m_->elems.size();
  inst_->dataDropped = static_cast<bool *>(inst_->arena.alloc(nd + 1));
  inst_->elemDropped = static_cast<bool *>(inst_->arena.alloc(ne + 1));
  if (inst_->dataDropped == nullptr || inst_->elemDropped == nullptr) return fail("out of memory");
  // All bounds first: a failing instantiation writes nothing.
  for (const ElemSegment &s : m_->elems) {
    if (s.mode == kActive && offsetOf(s.offset) + s.count > inst_->tableSize) {
      return fail("elements segment does not fit");
    }
  }
  for (const DataSegment &s : m_->datas) {
    if (s.mode == kActive && offsetOf(s.offset) + s.size > inst_->memory.size) {
      return fail("data segment does not fit");
    }
  }
  for (uint64_t i = 0; i < ne; ++i) {
    const ElemSegment &s = m_->elems[i];
    // Only passive segments stay available to table.init. An active one is used up here, and one
    // that is neither active nor passive counts as dropped from the start.
    inst_->elemDropped[i] = s.mode != kPassive;
    if (s.mode != kActive) continue;
    FuncInst **to = inst_->table + offsetOf(s.offset);
    for (uint32_t k = 0; k < s.count; ++k) {
      // Entries are addresses inside inst_->funcs, so that array must not move once the table is
      // filled.
      to[k] = s.funcs[k] == kNullFunc ? nullptr : &inst_->funcs[s.funcs[k]];
    }
  }
  for (uint64_t i = 0; i < nd; ++i) {
    const DataSegment &s = m_->datas[i];
    inst_->dataDropped[i] = s.mode == kActive;
    // The size test keeps an empty segment from calling memcpy, as the module may have no memory
    // at all.
    if (s.mode == kActive && s.size)
      memcpy(inst_->memory.data + offsetOf(s.offset), s.bytes, s.size);
  }
  return true;
}

bool Builder::exports() {
  uint32_t n = 0;
  // First pass counts the function exports to size the array; the second fills it, with nexports
  // as the write position. Exports of other kinds are skipped.
  for (const Export &e : m_->exports) n += e.kind == kExternFunc;
  inst_->exports =
      static_cast<ExportFunc *>(inst_->arena.alloc(uint64_t{n} * sizeof(ExportFunc) + 8));
  if (inst_->exports == nullptr) return fail("out of memory");
  for (const Export &e : m_->exports) {
    if (e.kind == kExternFunc) inst_->exports[inst_->nexports++] = {e.name, &inst_->funcs[e.index]};
  }
  return true;
}

Instance *Builder::build(uint32_t stackSize, uint32_t heapSize, ImportResolverFn resolver,
                         void *data) {
  // Imports other than functions are refused before anything is allocated, so this exit has
  // nothing to release.
  for (const Import &im : m_->imports) {
    if (im.kind != kExternFunc) {
      fail("cannot link %s import %s::%s: only functions can be imported", kindName(im.kind),
           im.module, im.field);
      return nullptr;
    }
  }
  void *block = rtAlloc(sizeof(Instance));
  if (block == nullptr) {
    fail("out of memory");
    return nullptr;
  }
  // The value initialization zeroes the plain fields, so when a step fails instanceFree meets null
  // pointers for parts not yet built, not stray ones.
  inst_ = new (block) Instance();
  inst_->module = m_;
  inst_->stackSize = stackSize;
  inst_->heapSize = heapSize;
  // The order matters: segments needs the functions, memory and table as targets and the globals
  // for its offsets, and exports points at the functions.
  if (functions(resolver, data) && memory() && table() && globals() && segments() && exports()) {
    return inst_;
  }
  instanceFree(inst_);
  return nullptr;
}

}  // namespace

int runtimeInit(const Allocator *allocator) {
  // The port layer comes first; if it fails, the allocator is left as it was. runtimeDestroy
  // undoes the two steps in reverse.
  if (portInit() != 0) return -1;
  setAllocator(allocator);
  return 0;
}

void runtimeDestroy() {
  setAllocator(nullptr);
  portDestroy();
}

uint32_t funcTypeParamCount(const FuncType *type) { return type ? type->nparams : 0; }
uint32_t funcTypeResultCount(const FuncType *type) { return type ? type->nresults : 0; }
// Zero answers both a null type and an index out of range.
uint8_t funcTypeParam(const FuncType *type, uint32_t index) {
  return type && index < type->nparams ? type->params[index] : 0;
}
uint8_t funcTypeResult(const FuncType *type, uint32_t index) {
  return type && index < type->nresults ? type->results[index] : 0;
}

// Takes effect for instances built afterwards; an existing one keeps the maxPages and tableMax it
// was given.
void setInstanceLimits(uint32_t maxPages, uint32_t maxTableSize) {
  gMaxPages.store(maxPages, std::memory_order_relaxed);
  gMaxTable.store(maxTableSize, std::memory_order_relaxed);
}

Instance *instantiate(Module *module, uint32_t stackSize, uint32_t heapSize,
                      ImportResolverFn resolver, void *resolverData, char *error,
                      uint32_t errorSize) {
  // Clearing the text first means a null module returns null with an empty message, not a stale
  // one.
  if (error && errorSize) error[0] = '\0';
  if (module == nullptr) return nullptr;
  Builder b(module, error, errorSize);
  return b.build(stackSize, heapSize, resolver, resolverData);
}

void instanceFree(Instance *instance) {
  if (instance == nullptr) return;
  // Memory and table live outside the arena and are released by hand. The destructor must run
  // before the block is freed, since the arena is a member of that block.
  memoryFree(instance->memory.data);
  rtFree(instance->table);
  instance->~Instance();
  rtFree(instance);
}

// Hands back the start function without running it; null means the module has none.
FuncInst *instanceStart(Instance *instance) {
  if (instance == nullptr || !instance->module->hasStart) return nullptr;
  return &instance->funcs[instance->module->start];
}

uint32_t instanceExportCount(const Instance *instance) { return instance ? instance->nexports : 0; }

const char *instanceExportName(const Instance *instance, uint32_t index) {
  return instance && index < instance->nexports ? instance->exports[index].name : nullptr;
}

FuncInst *instanceExportFunc(const Instance *instance, uint32_t index) {
  return instance && index < instance->nexports ? instance->exports[index].func : nullptr;
}

// A linear search by exact name; the first match wins.
FuncInst *instanceLookupFunc(const Instance *instance, const char *name) {
  if (instance == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < instance->nexports; ++i) {
    if (strcmp(instance->exports[i].name, name) == 0) return instance->exports[i].func;
  }
  return nullptr;
}

bool validateAppAddr(const Instance *instance, uint64_t offset, uint64_t size) {
  if (instance == nullptr || !instance->hasMemory) return false;
  uint64_t total = instance->memory.size;
  // Subtracting avoids an overflow in offset + size. With 65536 bytes, offset 65530 accepts size 6
  // and refuses 7; offset 65536 is accepted with size 0.
  return offset <= total && size <= total - offset;
}

bool validateAppStrAddr(const Instance *instance, uint64_t offset) {
  if (instance == nullptr || !instance->hasMemory) return false;
  const Memory &m = instance->memory;
  // The terminator has to lie inside the memory, so the search stops at its end.
  return offset < m.size && memchr(m.data + offset, 0, m.size - offset) != nullptr;
}

bool validateNativeAddr(const Instance *instance, const void *pointer, uint64_t size) {
  if (instance == nullptr || !instance->hasMemory || pointer == nullptr) return false;
  auto p = reinterpret_cast<uintptr_t>(pointer);
  auto base = reinterpret_cast<uintptr_t>(instance->memory.data);
  // The comparison with base comes first, because p - base would wrap for a lower address.
  return p >= base && validateAppAddr(instance, p - base, size);
}

void *appToNative(const Instance *instance, uint64_t offset) {
  // A size of zero admits the address one past the last byte, so a caller that will access bytes
  // must check its own range.
  if (!validateAppAddr(instance, offset, 0)) return nullptr;
  return instance->memory.data + offset;
}

// Zero is the answer for a pointer outside the memory and also for its first byte;
// validateNativeAddr tells the two apart.
uint64_t nativeToApp(const Instance *instance, const void *pointer) {
  if (!validateNativeAddr(instance, pointer, 0)) return 0;
  return static_cast<uint64_t>(static_cast<const uint8_t *>(pointer) - instance->memory.data);
}

int64_t memoryGrowPages(Instance *instance, uint32_t delta) {
  if (instance == nullptr || !instance->hasMemory) return -1;
  Memory &m = instance->memory;
  uint32_t old = m.pages;
  // Comparing with the room left avoids an overflow in old + delta.
  if (delta > m.maxPages - old) return -1;
  if (delta == 0) return old;
  uint64_t size = uint64_t{old + delta} * kPageSize;
  auto *grown = static_cast<uint8_t *>(memoryGrow(m.data, m.size, size));
  if (grown == nullptr) return -1;
  // Growing may move the block, so native addresses taken earlier must be fetched again. On
  // failure the three fields keep their old values.
  m.data = grown;
  m.size = size;
  m.pages = old + delta;
  return old;
}

// A null message clears the exception. Longer text is cut to fit the kExceptionSize buffer with
// its terminator.
void setException(Instance *instance, const char *message) {
  if (instance == nullptr) return;
  if (message == nullptr) {
    clearException(instance);
    return;
  }
  // A trap may hand back the message already stored here.
  if (message != instance->exception) {
    snprintf(instance->exception, sizeof instance->exception, "%s", message);
  }
  instance->hasException = true;
}

// The flag decides, not the text, so an empty message still counts as an exception.
const char *getException(const Instance *instance) {
  return instance && instance->hasException ? instance->exception : nullptr;
}

void clearException(Instance *instance) {
  if (instance == nullptr) return;
  instance->hasException = false;
  instance->exception[0] = '\0';
}

}  // namespace zynwasm::detail
