// The decoded module: types, imports, the function index space with each body's compiled code,
// tables, memory, globals, exports and segments. Names are copied into the module's arena; data
// segment bytes point into the input, which the caller keeps alive while the module lives.
#pragma once

#include <stdint.h>

#include "runtime/code.h"
#include "runtime/vec.h"

namespace zynwasm::detail {

enum ValType : uint8_t {
  kAny = 0,  // the unknown operand of unreachable code
  kI32 = 0x7F,
  kI64 = 0x7E,
  kF32 = 0x7D,
  kF64 = 0x7C,
  kFuncRef = 0x70,
};

enum ExternKind : uint8_t {
  kExternFunc = 0,
  kExternTable = 1,
  kExternMemory = 2,
  kExternGlobal = 3
};

struct FuncType {
  uint32_t nparams;
  uint32_t nresults;
  const uint8_t *params;
  const uint8_t *results;
  uint32_t canon;  // index of the first type with the same signature
};

struct Limits {
  uint32_t min;
  uint32_t max;
  bool hasMax;
};

struct ConstExpr {
  enum Kind : uint8_t { kValue, kGlobalGet, kRefFunc, kRefNull };
  Kind kind;
  uint8_t type;
  uint64_t value;  // the constant's bits, a global index or a function index
};

struct Import {
  const char *module;
  const char *field;
  uint8_t kind;
  uint8_t valType;  // globals
  bool mut;
  uint32_t typeIndex;  // functions
  Limits limits;       // tables and memories
};

struct Function {
  uint32_t typeIndex;
  uint32_t importIndex;  // UINT32_MAX for a function the module defines
  uint32_t nlocals;      // parameters and declared locals
  uint32_t maxStack;     // operand cells the body needs beyond its locals
  uint64_t codeOffset;   // first cell in Module::code
};

struct Global {
  uint8_t type;
  bool mut;
  bool imported;
  ConstExpr init;
};

struct Export {
  const char *name;
  uint8_t kind;
  uint32_t index;
};

enum SegmentMode : uint8_t { kActive, kPassive, kDeclarative };

struct ElemSegment {
  uint8_t mode;
  ConstExpr offset;
  uint32_t count;
  const uint32_t *funcs;  // kNullFunc for a null entry
};
constexpr uint32_t kNullFunc = UINT32_MAX;

struct DataSegment {
  uint8_t mode;
  ConstExpr offset;
  const uint8_t *bytes;
  uint32_t size;
};

// Implementation limits, each far beyond what toolchains emit.
constexpr uint32_t kMaxLocals = 65535;        // parameters and locals of one function
constexpr uint32_t kMaxTableSize = 10000000;  // table entries at instantiation and after growth
constexpr uint32_t kMaxPages = 65536;         // 4 GiB of linear memory
constexpr uint64_t kPageSize = 65536;

struct Module {
  Arena arena;
  Vec<FuncType> types;
  Vec<Import> imports;
  Vec<Function> funcs;  // imported functions first
  uint32_t numImportedFuncs = 0;
  Vec<Global> globals;  // imported globals first
  uint32_t numImportedGlobals = 0;
  bool hasTable = false;
  bool tableImported = false;
  Limits table{};
  bool hasMemory = false;
  bool memoryImported = false;
  Limits memory{};
  Vec<Export> exports;
  bool hasStart = false;
  uint32_t start = 0;
  Vec<ElemSegment> elems;
  Vec<DataSegment> datas;
  bool hasDataCount = false;
  uint32_t dataCount = 0;
  Vec<Cell> code;

  const FuncType &funcType(uint32_t funcIndex) const { return types[funcs[funcIndex].typeIndex]; }
};

}  // namespace zynwasm::detail
