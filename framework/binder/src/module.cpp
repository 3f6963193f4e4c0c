// The module functions that every generated module shares: one load attempt per process under a
// once-control, the published table, the per-thread slot, the name search and the fatal stop.
#include "module.h"

#include "zynsal/cstr.h"
#include "zynsal/format.h"
#include "zynsal/log.h"
#include "zynsal/runtime.h"

namespace {

ZynMPTls *threadKey(ZynStubModule *m) {
  ZynThread_once(&m->keyOnce, m->initThreadKey);
  return __atomic_load_n(&m->key, __ATOMIC_ACQUIRE);
}

// The exit list hands back the module; its table is the one published then.
void releaseModuleAtExit(void *data) {
  auto *m = static_cast<ZynStubModule *>(data);
  if (ZynStub *stub = __atomic_load_n(&m->global, __ATOMIC_ACQUIRE)) m->releaseAtExit(stub);
}

}  // namespace

extern "C" {

int ZynStubModule_load(ZynStubModule *m, ZynStub *stub) {
  if (!m || !stub) return -1;
  if (m->loadKind == ZYN_STUB_CONTEXT) {
    // Nothing to open: the table's maker installs a resolver, or the lookup function stands in.
    if (ZynStub_getNameResolver(stub) || ZynStub_getStubResolver(stub)) return 0;
    if (ZynStubNameResolver proc = ZynStub_getProcAddress(stub))
      ZynStub_setNameResolver(stub, proc);
    return 0;
  }
  void *handle = ZynLibrary_openFirst(m->files, m->required ? m->required : "");
  if (!handle) return -1;
  ZynStubNameResolver proc = nullptr;
  if (m->loadKind == ZYN_STUB_OPEN_PROC) {
    proc = reinterpret_cast<ZynStubNameResolver>(ZynLibrary_symbol(handle, m->procName));
    if (!proc) {
      ZynLibrary_close(handle);  // unsuitable: its names could not be resolved the library's way
      return -1;
    }
  }
  ZynStub_setHandle(stub, handle);
  ZynStub_setProcAddress(stub, proc);
  if (proc && !ZynStub_getNameResolver(stub) && !ZynStub_getStubResolver(stub)) {
    ZynStub_setNameResolver(stub, proc);
  }
  return 0;
}

void ZynStubModule_initThreadKey(ZynStubModule *m) {
  if (!m) return;
  ZynMPTls *key = ZynMPTls_new();
  if (!key) return;  // the per-thread functions stay neutral
  ZynMPTls_set(key, nullptr);
  __atomic_store_n(&m->key, key, __ATOMIC_RELEASE);
}

void ZynStubModule_releaseAtExit(ZynStubModule *m, ZynStub *stub) {
  // The entries live in the module's static storage and the library stays open, so forwarders
  // called by later exit handlers still work.
  if (m && __atomic_load_n(&m->global, __ATOMIC_ACQUIRE) == stub) {
    __atomic_store_n(&m->global, nullptr, __ATOMIC_RELEASE);
  }
  ZynStub_release(stub);
}

void ZynStubModule_initGlobal(ZynStubModule *m) {
  if (!m || __atomic_load_n(&m->global, __ATOMIC_ACQUIRE)) return;
  ZynStub *stub = ZynStub_create(m->table, m->count, m->names);
  if (!stub) return;
  ZynStub_setLoadCallback(stub, m->load);
  if (ZynStub_load(stub) < 0) {
    ZynStub_release(stub);
    return;
  }
  ZynStubInternal_adoptEntries(stub, m->entries);
  if (m->releaseAtExit) ZynExit_register(releaseModuleAtExit, m);
  __atomic_store_n(&m->global, stub, __ATOMIC_RELEASE);
}

ZynStub *ZynStubModule_new(ZynStubModule *m) {
  if (!m) return nullptr;
  return ZynStub_setLoadCallback(ZynStub_create(m->table, m->count, m->names), m->load);
}

ZynStub *ZynStubModule_getGlobal(ZynStubModule *m) {
  if (!m) return nullptr;
  if (ZynStub *stub = __atomic_load_n(&m->global, __ATOMIC_ACQUIRE)) return stub;
  ZynThread_once(&m->globalOnce, m->initGlobal);
  return __atomic_load_n(&m->global, __ATOMIC_ACQUIRE);
}

void **ZynStubModule_entries(ZynStubModule *m) {
  ZynStubModule_getGlobal(m);
  return m->entries;
}

int ZynStubModule_setCurrent(ZynStubModule *m, ZynStub *stub) {
  ZynMPTls *key = m ? threadKey(m) : nullptr;
  if (!key) return -1;
  return ZynMPTls_set(key, stub) == 0 ? 0 : -1;
}

ZynStub *ZynStubModule_getCurrent(ZynStubModule *m) {
  ZynMPTls *key = m ? threadKey(m) : nullptr;
  return key ? static_cast<ZynStub *>(ZynMPTls_get(key)) : nullptr;
}

ZynStub *ZynStubModule_getOrCreateCurrent(ZynStubModule *m) {
  ZynMPTls *key = m ? threadKey(m) : nullptr;
  if (!key) return nullptr;
  if (auto *stub = static_cast<ZynStub *>(ZynMPTls_get(key))) return stub;
  ZynStub *stub = ZynStubModule_new(m);
  if (!stub) return nullptr;
  if (ZynMPTls_set(key, stub) != 0) {
    ZynStub_release(stub);
    return nullptr;
  }
  return stub;
}

const char *ZynStubModule_nameOf(const ZynStubModule *m, int32_t index) {
  if (!m || index < 0 || index >= m->count) return nullptr;
  return m->names[index];
}

int32_t ZynStubModule_indexOf(const ZynStubModule *m, const char *name) {
  if (!m || !name || !*name) return -1;
  int32_t low = 0, high = m->count - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    int c = ZynCStr_compare(name, m->names[middle]);  // unsigned byte order
    if (c == 0) return middle;
    if (c > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

void ZynStubModule_raiseMissing(ZynStubModule *m, ZynStub *stub, int32_t index) {
  const char *table = m && m->table ? m->table : "?";
  const char *library = m && m->library ? m->library : table;
  const char *name = ZynStubModule_nameOf(m, index);
  if (!name) name = "?";
  char tag[48];
  ZynFormat_snprintf(tag, sizeof tag, "zynbinder::%s", table);
  if (stub && ZynStub_getHandle(stub)) {
    ZynLog_print(6, tag, "%s is missing from %s: cannot call it", name, library);
  } else if (stub) {
    ZynLog_print(6, tag, "%s cannot be called: it did not resolve", name);
  } else {
    ZynLog_print(6, tag, "%s not available: cannot call %s", library, name);
  }
  ZynSys_trap();
}

}  // extern "C"
