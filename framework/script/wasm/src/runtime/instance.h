// An instantiated module: function instances (imports linked to native functions or left
// unlinked), the table, linear memory, globals, the segments still available to bulk operations,
// the function exports and the last exception.
#pragma once

#include <stdint.h>

#include "runtime/module.h"

namespace zynwasm::detail {

struct Instance;

// How a raw import's argument cell is checked against linear memory before the call.
enum PointerKind : uint8_t {
  kPlainCell = 0,
  kPointerByte = 1,    // '*': one byte at the address
  kPointerLength = 2,  // "*~": as many bytes as the next cell says
  kPointerString = 3,  // '$': a NUL-terminated string
};

struct FuncInst {
  const Cell *code;  // null for an import
  uint32_t nparams;
  uint32_t nresults;
  uint32_t nlocals;     // parameters and locals
  uint32_t frameCells;  // locals and the deepest operand stack of the body
  uint32_t canon;       // canonical type id, compared by call_indirect
  uint32_t index;
  const FuncType *type;
  Instance *instance;
  // Imports: the native function and how to call it. Unlinked when native is null.
  void *native;
  void *attachment;
  const char *signature;
  bool raw;
  bool isImport;
  const uint8_t *pointerKinds;  // raw imports: how each cell is checked (null: no pointers)
  const char *moduleName;
  const char *fieldName;
};

struct Memory {
  uint8_t *data;
  uint64_t size;  // bytes
  uint32_t pages;
  uint32_t maxPages;
};

struct ExportFunc {
  const char *name;
  FuncInst *func;
};

constexpr uint32_t kExceptionSize = 128;

struct Instance {
  Module *module;
  Arena arena;
  FuncInst *funcs;
  uint32_t nfuncs;
  bool hasTable;
  FuncInst **table;
  uint32_t tableSize;
  uint32_t tableMax;
  bool hasMemory;
  Memory memory;
  uint64_t *globals;
  bool *dataDropped;
  bool *elemDropped;
  ExportFunc *exports;
  uint32_t nexports;
  uint32_t stackSize;
  uint32_t heapSize;
  bool hasException;
  char exception[kExceptionSize];
  void *userData;
};

}  // namespace zynwasm::detail
