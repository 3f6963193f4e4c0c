// Fuzzes execution: whatever loads is instantiated with the WASI table (standard output and error
// discarded, path_open refused) and every other import resolved to a stub host function (its i32
// parameters declared as addresses, so the bridge checks them); each export is called with
// zero-valued arguments under an instruction budget, so that memory faults of the interpreter,
// the bridge and the WASI functions surface.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "zynwasm_internal.h"

namespace rt = zynwasm::detail;

namespace {

void stub(ZynWasmExec *, uint64_t *cells) { cells[0] = 0; }

thread_local std::string gSignature;

void *resolveAll(ZynWasmImport *, ZynWasm *, const char *, const char *,
                 const ZynWasmFuncType *type, const char **signature, void **attachment, int *raw) {
  gSignature = "(";
  for (uint32_t i = 0; i < ZynWasmFuncType_paramCount(type); ++i) {
    int t = ZynWasmFuncType_paramType(type, i);
    gSignature += t == ZYN_WASM_I32 ? (i % 3 == 2 ? '$' : '*') : static_cast<char>(t);
  }
  gSignature += ')';
  if (ZynWasmFuncType_resultCount(type) == 1) {
    gSignature += static_cast<char>(ZynWasmFuncType_resultType(type, 0));
  }
  *signature = gSignature.c_str();
  *attachment = reinterpret_cast<void *>(stub);
  *raw = 1;
  return reinterpret_cast<void *>(ZynWasmImport_invokeRaw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ZynWasmImport *imports = [] {
    rt::setInstanceLimits(256, 1 << 16);
    rt::setDefaultFuel(20000);
    rt::wasiRedirectOutput(open("/dev/null", O_WRONLY | O_CLOEXEC));
    ZynWasmImport *i = ZynWasmImport_new();
    ZynWasmImport_setResolver(i, resolveAll);
    ZynWasmImport_addWasi(i);
    ZynWasmImport_setRestricted(i, 1);
    return i;
  }();
  ZynWasm *module = ZynWasm_new();
  if (ZynWasm_load(module, data, size) != 0) {
    ZynWasm_release(module);
    return 0;
  }
  ZynWasmInstance *instance = ZynWasm_instantiate(module, imports, 65536, 0);
  if (instance != nullptr) {
    ZynWasmExec *exec = ZynWasmExec_new(instance, 65536);
    for (uint32_t k = 0; exec != nullptr && k < ZynWasmInstance_getExportCount(instance); ++k) {
      ZynWasmFunction *f = ZynWasmInstance_getExportFunction(instance, k);
      const rt::FuncType *t = reinterpret_cast<rt::FuncInst *>(f)->type;
      std::vector<uint32_t> cells(2 * (t->nparams + t->nresults) + 1, 0);
      rt::execEnvSetFuel(exec->env, 20000);
      ZynWasmExec_call(exec, f, static_cast<uint32_t>(cells.size()), cells.data());
    }
    ZynWasmExec_release(exec);
    ZynWasmInstance_release(instance);
  }
  ZynWasm_release(module);
  return 0;
}
