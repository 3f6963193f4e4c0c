// The library's test seam and the records its sources share: the binding's objects over the
// runtime layer, reached by the tests through the library's own include path.
#pragma once

#include "runtime/runtime.h"
#include "zynsal/hashmap.h"
#include "zynwasm/zynwasm.h"

struct ZynWasm {
  zynwasm::detail::Module *module;
  ZynWasmImport *imports;  // the set in use while an instantiation runs
  bool ownsBytes;
  uint8_t *bytes;  // the runtime keeps pointing into them while the module lives
};

struct ZynWasmInstance {
  ZynWasm *module;
  ZynWasmImport *imports;
  zynwasm::detail::Instance *instance;
};

struct ZynWasmExec {
  zynwasm::detail::ExecEnv *env;
  ZynWasmInstance *instance;
  int argc;
  uint32_t *lengths;
  char *strings;  // the arguments one after the other, each with its NUL
  char **argv;    // into strings
  void *wasi;     // the WASI state, made on first use
  void (*wasiFree)(void *wasi);
  int32_t exitCode;
};

struct ZynWasmImport {
  ZynWasmResolver resolver;
  bool restricted;
  ZynHashmap *modules;  // module name -> (function name -> ImportRecord)
};

namespace zynwasm::detail {

struct ImportRecord {
  void *function;
  void *attachment;
  char *signature;  // owned copy, or null
  int raw;
};

// The runtime initialised once with the system allocator; false when that failed.
bool bindingRuntimeReady();
// The signature check of import resolution: 1 when the text fits the type.
bool signatureMatches(const char *signature, const FuncType *type);
// The typed convention's last step: the machine-level call, which this system does not make.
uint64_t invokeNative(void *function, const uint64_t *args, const uint8_t *types, uint32_t count);

// Test-only: WASI writes to standard output and error go to this descriptor instead (-1: the
// process's own).
void wasiRedirectOutput(int fd);

}  // namespace zynwasm::detail
