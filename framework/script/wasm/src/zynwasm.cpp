// The binding's modules, instances and execution environments over the runtime layer, the
// process-wide map from runtime handles to their wrappers, and the hooks through which the
// runtime's entry and typed calls reach the binding.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/runtime.h"
#include "zynwasm_internal.h"

namespace rt = zynwasm::detail;

namespace {

constexpr uint32_t kMainStack = 262144;
constexpr const char *kTag = "zynwasm";

// ---- Runtime initialisation ----

enum RuntimeState { kNotTried, kReady, kFailed };
ZynOnce gRuntimeOnce = ZYN_ONCE_INIT;
RuntimeState gRuntimeState = kNotTried;

void *runtimeAlloc(uint64_t size) { return ZynMem_alloc(size == 0 ? 1 : size); }
void *runtimeRealloc(void *block, uint64_t size) {
  return ZynMem_realloc(block, size == 0 ? 1 : size);
}
void runtimeFree(void *block) { ZynMem_free(block); }

bool enterExecution(rt::ExecEnv *env);
bool typedCall(rt::ExecEnv *env, rt::FuncInst *func, uint64_t *cells);

void shutdownRuntime(void *) { rt::runtimeDestroy(); }

void initRuntime() {
  static const rt::Allocator allocator{runtimeAlloc, runtimeRealloc, runtimeFree};
  static const rt::RuntimeHooks hooks{enterExecution, typedCall};
  if (rt::runtimeInit(&allocator) != 0) {
    gRuntimeState = kFailed;
    return;
  }
  rt::setRuntimeHooks(&hooks);
  gRuntimeState = kReady;
  ZynExit_register(shutdownRuntime, nullptr);
}

// ---- The wrapper map ----

ZynMutex gWrapperLock = PTHREAD_MUTEX_INITIALIZER;
ZynHashmap *gWrappers = nullptr;

struct WrapperLock {
  WrapperLock() { ZynMutex_lock(&gWrapperLock); }
  ~WrapperLock() { ZynMutex_unlock(&gWrapperLock); }
};

// ---- Classes ----

void *moduleInit(void *object, int32_t) {
  auto *m = static_cast<ZynWasm *>(object);
  *m = ZynWasm{};
  return m;
}

void moduleDestroy(void *object) {
  auto *m = static_cast<ZynWasm *>(object);
  if (m->module != nullptr) {
    ZynWasm_unregisterWrapper(m->module);
    rt::moduleFree(m->module);
  }
  if (m->ownsBytes) rt::rtFree(m->bytes);
  ZynWasmImport_release(m->imports);
}

void *instanceInit(void *object, int32_t) {
  auto *i = static_cast<ZynWasmInstance *>(object);
  *i = ZynWasmInstance{};
  return i;
}

void instanceDestroy(void *object) {
  auto *i = static_cast<ZynWasmInstance *>(object);
  rt::instanceFree(i->instance);
  ZynWasmImport_release(i->imports);
  ZynWasm_release(i->module);
}

void *execInit(void *object, int32_t) {
  auto *e = static_cast<ZynWasmExec *>(object);
  *e = ZynWasmExec{};
  return e;
}

void freeArgs(ZynWasmExec *e) {
  ZynMem_free(e->lengths);
  ZynMem_free(e->strings);
  ZynMem_free(e->argv);
  e->lengths = nullptr;
  e->strings = nullptr;
  e->argv = nullptr;
  e->argc = 0;
}

void execDestroy(void *object) {
  auto *e = static_cast<ZynWasmExec *>(object);
  freeArgs(e);
  if (e->wasi != nullptr && e->wasiFree != nullptr) e->wasiFree(e->wasi);
  if (e->env != nullptr) {
    ZynWasm_unregisterWrapper(e->env);
    rt::execEnvFree(e->env);
  }
  ZynWasmInstance_release(e->instance);
}

rt::Instance *runtimeInstance(ZynWasmInstance *instance) {
  return instance ? instance->instance : nullptr;
}

bool resolveImport(void *data, const char *moduleName, const char *fieldName,
                   const rt::FuncType *type, rt::ImportResolution *out) {
  auto *wrapper = static_cast<ZynWasm *>(ZynWasm_lookupWrapper(data));
  if (wrapper == nullptr || wrapper->imports == nullptr) return false;
  const char *signature = nullptr;
  void *attachment = nullptr;
  int raw = 0;
  void *function = ZynWasmImport_resolve(wrapper->imports, wrapper, moduleName, fieldName,
                                         reinterpret_cast<const ZynWasmFuncType *>(type),
                                         &signature, &attachment, &raw);
  if (function == nullptr) return false;
  *out = {function, signature, attachment, raw != 0};
  return true;
}

// ---- The runtime's hooks ----

// Every execution belongs to a ZynWasmExec with an instance; anything else runs nothing.
bool enterExecution(rt::ExecEnv *env) {
  ZynWasmExec *wrapper = ZynWasmExec_fromExecEnv(env);
  if (wrapper == nullptr) {
    ZynLog_print(5, "", "no ZynWasmExec instance associated with execution environement");
    return false;
  }
  if (wrapper->instance == nullptr) {
    ZynLog_print(5, "", "no instance associated with execution environement");
    return false;
  }
  return true;
}

// The typed convention: arguments converted by type and handed to the machine-level trampoline,
// which this system does not provide, so the call reports success with zero results.
bool typedCall(rt::ExecEnv *env, rt::FuncInst *func, uint64_t *cells) {
  ZynWasmExec *wrapper = static_cast<ZynWasmExec *>(ZynWasm_lookupWrapper(env));
  if (wrapper == nullptr) {
    ZynLog_print(4, "", "no ZynWasmExec wrapper for %p", static_cast<void *>(env));
    return false;
  }
  const rt::FuncType *t = func->type;
  uint64_t small[20];
  uint8_t smallTypes[20];
  uint64_t *args = small;
  uint8_t *types = smallTypes;
  if (t->nparams > 20) {
    args = static_cast<uint64_t *>(rt::rtAlloc(uint64_t{t->nparams} * sizeof(uint64_t)));
    if (args == nullptr) {
      ZynWasmExec_setException(wrapper, "call stack allocation failed.");
      return false;
    }
    types = static_cast<uint8_t *>(rt::rtAlloc(t->nparams));
    if (types == nullptr) {
      rt::rtFree(args);
      ZynWasmExec_setException(wrapper, "call type allocation failed.");
      return false;
    }
  }
  bool ok = true;
  for (uint32_t i = 0; i < t->nparams && ok; ++i) {
    uint8_t p = t->params[i];
    ok = p == rt::kI32 || p == rt::kI64 || p == rt::kF32 || p == rt::kF64;
    args[i] = cells[i];
    types[i] = p;
  }
  if (ok) {
    uint64_t result = rt::invokeNative(func->native, args, types, t->nparams);
    for (uint32_t i = 0; i < t->nresults; ++i) cells[i] = i == 0 ? result : 0;
  } else {
    ZynWasmExec_setException(wrapper, "invalid argument type.");
  }
  if (args != small) {
    rt::rtFree(args);
    rt::rtFree(types);
  }
  return ok;
}

// An exported function of the instance, by name.
rt::FuncInst *exportNamed(ZynWasmInstance *instance, const char *name) {
  return rt::instanceLookupFunc(runtimeInstance(instance), name);
}

bool isWide(uint8_t t) { return t == rt::kI64 || t == rt::kF64; }

// A function with (argc, argv): the strings and their pointer table go to memory the module's
// own exported allocator hands out.
void callMainWithArgs(ZynWasmInstance *instance, ZynWasmExec *exec, rt::FuncInst *main) {
  rt::Instance *ri = runtimeInstance(instance);
  rt::FuncInst *alloc = exportNamed(instance, "malloc");
  int argc = exec->argc;
  uint64_t total = uint64_t(argc + 1) * 4;
  for (int i = 0; i < argc; ++i) total += exec->lengths[i] + 1;
  if (alloc == nullptr || alloc->nparams != 1 || alloc->nresults != 1 || total > UINT32_MAX) {
    ZynWasmExec_setException(exec, "allocate memory failed");
    return;
  }
  uint32_t cells[2] = {static_cast<uint32_t>(total), 0};
  if (ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(alloc), 2, cells) != 0) return;
  uint32_t at = cells[0];
  if (at == 0 || !rt::validateAppAddr(ri, at, total)) {
    ZynWasmExec_setException(exec, "allocate memory failed");
    return;
  }
  uint8_t *mem = ri->memory.data;
  uint32_t text = at + uint32_t(argc + 1) * 4;
  for (int i = 0; i < argc; ++i) {
    memcpy(mem + at + 4 * i, &text, 4);
    memcpy(mem + text, exec->argv[i], exec->lengths[i] + 1);
    text += exec->lengths[i] + 1;
  }
  memset(mem + at + 4 * argc, 0, 4);
  uint32_t args[2] = {static_cast<uint32_t>(argc), at};
  ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(main), 2, args);
  if (rt::FuncInst *release = exportNamed(instance, "free")) {
    if (release->nparams == 1 && release->nresults == 0) {
      uint32_t p = at;
      const char *kept = ZynWasmInstance_getException(instance);
      if (kept == nullptr)
        ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(release), 1, &p);
    }
  }
}

bool parseArg(const char *text, uint8_t type, uint64_t &out) {
  char *end = nullptr;
  errno = 0;
  switch (type) {
    case rt::kI32: {
      long long v = strtoll(text, &end, 0);
      if (v < INT32_MIN || v > UINT32_MAX) return false;
      out = static_cast<uint32_t>(v);
      break;
    }
    case rt::kI64:
      out =
          text[0] == '-' ? static_cast<uint64_t>(strtoll(text, &end, 0)) : strtoull(text, &end, 0);
      break;
    case rt::kF32: {
      float f = strtof(text, &end);
      uint32_t u;
      memcpy(&u, &f, 4);
      out = u;
      break;
    }
    default: {
      double d = strtod(text, &end);
      memcpy(&out, &d, 8);
      break;
    }
  }
  return end != text && *end == '\0' && errno != ERANGE;
}

void printResults(const char *name, const rt::FuncType *t, const uint64_t *cells) {
  char line[512];
  size_t used = 0;
  for (uint32_t i = 0; i < t->nresults && used < sizeof line; ++i) {
    const char *sep = i ? "," : "";
    uint64_t v = cells[i];
    int n = 0;
    switch (t->results[i]) {
      case rt::kI32:
        n = snprintf(line + used, sizeof line - used, "%s0x%x:i32", sep, static_cast<uint32_t>(v));
        break;
      case rt::kI64:
        n = snprintf(line + used, sizeof line - used, "%s0x%llx:i64", sep,
                     static_cast<unsigned long long>(v));
        break;
      case rt::kF32: {
        float f;
        uint32_t u = static_cast<uint32_t>(v);
        memcpy(&f, &u, 4);
        n = snprintf(line + used, sizeof line - used, "%s%.7g:f32", sep, static_cast<double>(f));
        break;
      }
      default: {
        double d;
        memcpy(&d, &v, 8);
        n = snprintf(line + used, sizeof line - used, "%s%.17g:f64", sep, d);
        break;
      }
    }
    used += n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (used >= sizeof line) used = sizeof line - 1;
  line[used] = '\0';
  rt::portPrintf("%s: %s", name, line);
}

}  // namespace

ZYN_CLASS_DEFINE(ZynWasm, "ZynWasm", sizeof(ZynWasm), moduleInit, moduleDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynWasm)
ZYN_CLASS_DEFINE(ZynWasmInstance, "ZynWasmInstance", sizeof(ZynWasmInstance), instanceInit,
                 instanceDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynWasmExec, "ZynWasmExec", sizeof(ZynWasmExec), execInit, execDestroy, nullptr)

namespace zynwasm::detail {

bool bindingRuntimeReady() {
  ZynThread_once(&gRuntimeOnce, initRuntime);
  return gRuntimeState == kReady;
}

uint64_t invokeNative(void *, const uint64_t *, const uint8_t *, uint32_t) {
  ZynLog_print(5, "", "invokeNative not implemented");
  return 0;
}

}  // namespace zynwasm::detail

extern "C" {

// ---- Modules ----

int ZynWasm_load(ZynWasm *module, const uint8_t *bytes, uint64_t length) {
  if (module == nullptr || module->bytes != nullptr || module->module != nullptr) return -1;
  if (!rt::bindingRuntimeReady()) return -1;
  if (bytes == nullptr || length < 4 || memcmp(bytes, "\0asm", 4) != 0) return -1;
  auto *copy = static_cast<uint8_t *>(rt::rtAlloc(length));
  if (copy == nullptr) return -1;
  memcpy(copy, bytes, length);
  char error[128];
  rt::Module *m = rt::moduleLoad(copy, length, error, sizeof error);
  if (m == nullptr) {
    ZynLog_print(2, kTag, "module refused: %s", error);
    rt::rtFree(copy);
    return -1;
  }
  module->module = m;
  module->bytes = copy;
  module->ownsBytes = true;
  ZynWasm_registerWrapper(m, module);
  return 0;
}

ZynWasmInstance *ZynWasm_instantiate(ZynWasm *module, ZynWasmImport *imports, uint32_t stackSize,
                                     uint32_t heapSize) {
  if (module == nullptr || module->module == nullptr) return nullptr;
  ZynWasmImport *kept = imports ? ZynWasmImport_retain(imports) : nullptr;
  ZynWasm_setImports(module, imports);
  char error[128];
  rt::Instance *ri = rt::instantiate(module->module, stackSize, heapSize, resolveImport,
                                     module->module, error, sizeof error);
  ZynWasm_setImports(module, nullptr);
  if (ri == nullptr) {
    ZynLog_print(2, kTag, "instantiation failed: %s", error);
    ZynWasmImport_release(kept);
    return nullptr;
  }
  auto *instance = static_cast<ZynWasmInstance *>(ZynWasmInstance_alloc());
  if (instance == nullptr) {
    rt::instanceFree(ri);
    ZynWasmImport_release(kept);
    return nullptr;
  }
  instance->module = ZynWasm_retain(module);
  instance->imports = kept;
  instance->instance = ri;
  // The start function ends the instantiation; a trap there fails it.
  if (rt::FuncInst *start = rt::instanceStart(ri)) {
    ZynWasmExec *exec = ZynWasmExec_new(instance, stackSize);
    bool ok = exec != nullptr &&
              ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(start), 0, nullptr) == 0;
    ZynWasmExec_release(exec);
    if (!ok) {
      const char *why = rt::getException(ri);
      ZynLog_print(2, kTag, "start function failed: %s", why ? why : "no environment");
      ZynWasmInstance_release(instance);
      return nullptr;
    }
  }
  return instance;
}

int ZynWasm_setImports(ZynWasm *module, ZynWasmImport *imports) {
  if (module == nullptr) return -1;
  ZynWasmImport *old = module->imports;
  module->imports = imports ? ZynWasmImport_retain(imports) : nullptr;
  ZynWasmImport_release(old);
  return 0;
}

ZynWasmImport *ZynWasm_getImports(ZynWasm *module) { return module ? module->imports : nullptr; }

int ZynWasm_registerWrapper(const void *key, void *wrapper) {
  if (key == nullptr) return -1;
  if (wrapper == nullptr) return ZynWasm_unregisterWrapper(key);
  WrapperLock hold;
  if (gWrappers == nullptr && (gWrappers = ZynHashmap_new()) == nullptr) return -1;
  return ZynHashmap_setPointer(gWrappers, key, wrapper) ? 0 : -1;
}

int ZynWasm_unregisterWrapper(const void *key) {
  if (key == nullptr) return -1;
  WrapperLock hold;
  if (gWrappers == nullptr) return -1;
  int r = ZynHashmap_removePointer(gWrappers, key);
  if (ZynHashmap_count(gWrappers) == 0) {
    ZynHashmap_release(gWrappers);
    gWrappers = nullptr;
  }
  return r;
}

void *ZynWasm_lookupWrapper(const void *key) {
  if (key == nullptr) return nullptr;
  WrapperLock hold;
  return gWrappers ? ZynHashmap_getPointer(gWrappers, key) : nullptr;
}

// ---- Instances ----

int ZynWasmInstance_executeMain(ZynWasmInstance *instance, int argc, char **argv) {
  if (instance == nullptr) return 0;
  if (rt::FuncInst *start = exportNamed(instance, "_start")) {
    ZynWasmExec *exec = ZynWasmExec_new(instance, kMainStack);
    if (exec == nullptr) return 0;
    if (ZynWasmExec_assignArgs(exec, argc, argv) == 0) {
      ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(start), 0, nullptr);
    }
    ZynWasmExec_release(exec);
    return 0;
  }
  rt::FuncInst *main = exportNamed(instance, "main");
  if (main == nullptr) main = exportNamed(instance, "__main_argc_argv");
  if (main == nullptr) main = exportNamed(instance, "_main");
  if (main == nullptr) {
    ZynWasmInstance_setException(instance, "lookup the entry point symbol failed");
    return 0;
  }
  ZynWasmExec *exec = ZynWasmExec_new(instance, kMainStack);
  if (exec == nullptr) return 0;
  if (ZynWasmExec_assignArgs(exec, argc, argv) == 0) {
    const rt::FuncType *t = main->type;
    if (t->nparams == 0) {
      uint32_t results[2] = {0, 0};
      ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(main), 0, results);
    } else if (t->nparams == 2 && t->params[0] == rt::kI32 && t->params[1] == rt::kI32) {
      callMainWithArgs(instance, exec, main);
    } else {
      ZynWasmInstance_setException(instance, "invalid main function type");
    }
  }
  ZynWasmExec_release(exec);
  return 0;
}

int ZynWasmInstance_executeFunction(ZynWasmInstance *instance, const char *name, int argc,
                                    char **argv) {
  if (instance == nullptr || name == nullptr) return -1;
  rt::FuncInst *f = exportNamed(instance, name);
  if (f == nullptr) {
    char message[128];
    snprintf(message, sizeof message, "lookup function %s failed", name);
    ZynWasmInstance_setException(instance, message);
    return -1;
  }
  const rt::FuncType *t = f->type;
  if (argc < 0 || static_cast<uint32_t>(argc) != t->nparams || (argc > 0 && argv == nullptr)) {
    ZynWasmInstance_setException(instance, "invalid input argument count.");
    return -1;
  }
  uint32_t cellCount = 0;
  for (uint32_t i = 0; i < t->nparams; ++i) cellCount += isWide(t->params[i]) ? 2 : 1;
  uint32_t resultCells = 0;
  for (uint32_t i = 0; i < t->nresults; ++i) resultCells += isWide(t->results[i]) ? 2 : 1;
  uint32_t n = cellCount > resultCells ? cellCount : resultCells;
  auto *cells = static_cast<uint32_t *>(ZynMem_calloc(n ? n : 1, sizeof(uint32_t)));
  if (cells == nullptr) return -1;
  bool ok = true;
  for (uint32_t i = 0, k = 0; i < t->nparams && ok; ++i) {
    uint64_t v = 0;
    if (argv[i] == nullptr || !parseArg(argv[i], t->params[i], v)) {
      char message[128];
      snprintf(message, sizeof message, "invalid input argument %u", i);
      ZynWasmInstance_setException(instance, message);
      ok = false;
      break;
    }
    cells[k++] = static_cast<uint32_t>(v);
    if (isWide(t->params[i])) cells[k++] = static_cast<uint32_t>(v >> 32);
  }
  ZynWasmExec *exec = ok ? ZynWasmExec_new(instance, kMainStack) : nullptr;
  ok = exec != nullptr &&
       ZynWasmExec_call(exec, reinterpret_cast<ZynWasmFunction *>(f), n, cells) == 0;
  if (ok) {
    uint64_t wide[64];
    uint32_t shown = t->nresults < 64 ? t->nresults : 64;
    for (uint32_t i = 0, k = 0; i < shown; ++i) {
      wide[i] = cells[k++];
      if (isWide(t->results[i])) wide[i] |= uint64_t{cells[k++]} << 32;
    }
    printResults(name, t, wide);
  }
  ZynWasmExec_release(exec);
  ZynMem_free(cells);
  return ok ? 0 : -1;
}

ZynWasmFunction *ZynWasmInstance_lookupFunction(ZynWasmInstance *instance, const char *name,
                                                const char *) {
  return reinterpret_cast<ZynWasmFunction *>(exportNamed(instance, name));
}

uint32_t ZynWasmInstance_getExportCount(ZynWasmInstance *instance) {
  return rt::instanceExportCount(runtimeInstance(instance));
}

ZynWasmFunction *ZynWasmInstance_getExportFunction(ZynWasmInstance *instance, uint32_t index) {
  return reinterpret_cast<ZynWasmFunction *>(
      rt::instanceExportFunc(runtimeInstance(instance), index));
}

const char *ZynWasmInstance_getExportName(ZynWasmInstance *instance, uint32_t index) {
  return rt::instanceExportName(runtimeInstance(instance), index);
}

int ZynWasmInstance_validateAppAddr(ZynWasmInstance *instance, uint32_t offset, uint32_t size) {
  return rt::validateAppAddr(runtimeInstance(instance), offset, size);
}

int ZynWasmInstance_validateAppStrAddr(ZynWasmInstance *instance, uint32_t offset) {
  return rt::validateAppStrAddr(runtimeInstance(instance), offset);
}

int ZynWasmInstance_validateNativeAddr(ZynWasmInstance *instance, const void *pointer,
                                       uint32_t size) {
  return rt::validateNativeAddr(runtimeInstance(instance), pointer, size);
}

void *ZynWasmInstance_appToNative(ZynWasmInstance *instance, uint32_t offset) {
  return rt::appToNative(runtimeInstance(instance), offset);
}

uint32_t ZynWasmInstance_nativeToApp(ZynWasmInstance *instance, const void *pointer) {
  return static_cast<uint32_t>(rt::nativeToApp(runtimeInstance(instance), pointer));
}

void ZynWasmInstance_setException(ZynWasmInstance *instance, const char *message) {
  rt::setException(runtimeInstance(instance), message);
}

const char *ZynWasmInstance_getException(ZynWasmInstance *instance) {
  return rt::getException(runtimeInstance(instance));
}

void ZynWasmInstance_clearException(ZynWasmInstance *instance) {
  rt::clearException(runtimeInstance(instance));
}

// ---- Execution environments ----

ZynWasmExec *ZynWasmExec_new(ZynWasmInstance *instance, uint32_t stackSize) {
  if (instance == nullptr) return nullptr;
  auto *exec = static_cast<ZynWasmExec *>(ZynWasmExec_alloc());
  if (exec == nullptr) {
    ZynWasmInstance_setException(instance, "allocate memory failed");
    return nullptr;
  }
  exec->instance = ZynWasmInstance_retain(instance);
  exec->env = rt::execEnvNew(instance->instance, stackSize);
  if (exec->env == nullptr || ZynWasm_registerWrapper(exec->env, exec) != 0) {
    ZynWasmInstance_setException(instance, "allocate memory failed");
    ZynWasmExec_release(exec);
    return nullptr;
  }
  rt::execEnvSetUserData(exec->env, exec);
  return exec;
}

int ZynWasmExec_assignArgs(ZynWasmExec *exec, int argc, const char *const *argv) {
  if (exec == nullptr) return -1;
  if (argc <= 0) {
    freeArgs(exec);
    return 0;
  }
  if (argv == nullptr) return -1;
  uint64_t total = 0;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return -1;
    total += strlen(argv[i]) + 1;
  }
  auto *lengths = static_cast<uint32_t *>(ZynMem_alloc(uint64_t(argc) * sizeof(uint32_t)));
  auto *strings = static_cast<char *>(ZynMem_alloc(total));
  auto **table = static_cast<char **>(ZynMem_alloc(uint64_t(argc) * sizeof(char *)));
  if (lengths == nullptr || strings == nullptr || table == nullptr || total > UINT32_MAX) {
    ZynMem_free(lengths);
    ZynMem_free(strings);
    ZynMem_free(table);
    return -1;
  }
  char *at = strings;
  for (int i = 0; i < argc; ++i) {
    size_t n = strlen(argv[i]);
    lengths[i] = static_cast<uint32_t>(n);
    memcpy(at, argv[i], n + 1);
    table[i] = at;
    at += n + 1;
  }
  freeArgs(exec);
  exec->argc = argc;
  exec->lengths = lengths;
  exec->strings = strings;
  exec->argv = table;
  return 0;
}

int ZynWasmExec_argCount(ZynWasmExec *exec) { return exec ? exec->argc : 0; }

uint32_t ZynWasmExec_argLength(ZynWasmExec *exec, int index) {
  return exec && index >= 0 && index < exec->argc ? exec->lengths[index] : 0;
}

const char *ZynWasmExec_argAt(ZynWasmExec *exec, int index) {
  return exec && index >= 0 && index < exec->argc ? exec->argv[index] : nullptr;
}

int ZynWasmExec_call(ZynWasmExec *exec, ZynWasmFunction *function, uint32_t argc, uint32_t *argv) {
  if (exec == nullptr) return -1;
  if (exec->instance == nullptr) {
    ZynLog_print(5, "wasm", "Invalid exec env stack info.");
    return -1;
  }
  rt::Instance *ri = exec->instance->instance;
  rt::clearException(ri);
  bool ok = rt::callWithCells(exec->env, reinterpret_cast<rt::FuncInst *>(function), argc,
                              argc < 1 ? nullptr : argv);
  return ok && rt::getException(ri) == nullptr ? 0 : -1;
}

ZynWasmExec *ZynWasmExec_fromExecEnv(ZynWasmExecEnv *env) {
  if (env == nullptr) return nullptr;
  auto *wrapper = static_cast<ZynWasmExec *>(ZynWasm_lookupWrapper(env));
  if (wrapper == nullptr)
    ZynLog_print(4, "", "missing wrapper for exec env %p", static_cast<void *>(env));
  return wrapper;
}

ZynWasmExecEnv *ZynWasmExec_getExecEnv(ZynWasmExec *exec) { return exec ? exec->env : nullptr; }

ZynWasmInstance *ZynWasmExec_getInstance(ZynWasmExec *exec) {
  return exec ? exec->instance : nullptr;
}

int ZynWasmExec_hasInstance(ZynWasmExec *exec) { return exec && exec->instance != nullptr; }

int32_t ZynWasmExec_getExitCode(ZynWasmExec *exec) { return exec ? exec->exitCode : 0; }

void ZynWasmExec_setExitCode(ZynWasmExec *exec, int32_t code) {
  if (exec) exec->exitCode = code;
}

void ZynWasmExec_setException(ZynWasmExec *exec, const char *message) {
  ZynWasmInstance_setException(ZynWasmExec_getInstance(exec), message);
}

const char *ZynWasmExec_getException(ZynWasmExec *exec) {
  return ZynWasmInstance_getException(ZynWasmExec_getInstance(exec));
}

void ZynWasmExec_clearException(ZynWasmExec *exec) {
  ZynWasmInstance_clearException(ZynWasmExec_getInstance(exec));
}

// ---- Function types ----

uint32_t ZynWasmFuncType_paramCount(const ZynWasmFuncType *type) {
  return rt::funcTypeParamCount(reinterpret_cast<const rt::FuncType *>(type));
}

uint32_t ZynWasmFuncType_resultCount(const ZynWasmFuncType *type) {
  return rt::funcTypeResultCount(reinterpret_cast<const rt::FuncType *>(type));
}

static int letterOf(uint8_t t) {
  switch (t) {
    case rt::kI32:
      return ZYN_WASM_I32;
    case rt::kI64:
      return ZYN_WASM_I64;
    case rt::kF32:
      return ZYN_WASM_F32;
    case rt::kF64:
      return ZYN_WASM_F64;
  }
  return 0;
}

int ZynWasmFuncType_paramType(const ZynWasmFuncType *type, uint32_t index) {
  return letterOf(rt::funcTypeParam(reinterpret_cast<const rt::FuncType *>(type), index));
}

int ZynWasmFuncType_resultType(const ZynWasmFuncType *type, uint32_t index) {
  return letterOf(rt::funcTypeResult(reinterpret_cast<const rt::FuncType *>(type), index));
}

}  // extern "C"
