// The stub table and the dlopen helpers beneath every binder module. A loaded library is never
// closed: the forwarders and anything the library handed out may be in use until the process ends.
#include "zynbinder/stub.h"

#include <dlfcn.h>

#include <cstring>

#include "module.h"
#include "zynsal/cstr.h"
#include "zynsal/mem.h"

// Pairs a borrowed list of names with an array of addresses, matched by index, and fills the
// second from the first. ZynStub_create attaches the names, the setters install callbacks and
// resolvers, and ZynStub_load makes the array, lets the callbacks supply a handle or resolver,
// then sends each null slot through ZynStub_resolve. Entry reads and writes find nothing until a
// load has made the array. Nothing here takes a lock, so callers must order setup and loading
// themselves.
struct ZynStub {
  char *name;
  int32_t count;
  const char *const *names;
  void **entries;
  bool adopted;  // entries live in a module's static storage: not freed here
  ZynStubLoadFn load;
  ZynStubLoadFn loadHook;
  void *handle;
  ZynStubNameResolver procAddress;
  ZynStubNameResolver nameResolver;
  ZynStubStubResolver stubResolver;
};

namespace {

// Overwrites pointers without freeing them, so it suits a new object or one whose memory
// destroyFields has just released.
void clearFields(ZynStub *stub) {
  stub->name = nullptr;
  stub->count = 0;
  stub->names = nullptr;
  stub->entries = nullptr;
  stub->adopted = false;
  stub->load = nullptr;
  stub->loadHook = nullptr;
  stub->handle = nullptr;
  stub->procAddress = nullptr;
  stub->nameResolver = nullptr;
  stub->stubResolver = nullptr;
}

void destroyFields(ZynStub *stub) {
  if (!stub->adopted) ZynMem_free(stub->entries);
  ZynMem_free(stub->name);
  clearFields(stub);
}

// Reads the stub unchecked, so callers test it for null first. With a count of 3, index 2 passes
// while 3 and -1 fail.
bool validIndex(const ZynStub *stub, int32_t index) { return index >= 0 && index < stub->count; }

void *stubInit(void *object, int32_t) {
  clearFields(static_cast<ZynStub *>(object));
  return object;
}

void stubDestroy(void *object) { destroyFields(static_cast<ZynStub *>(object)); }

}  // namespace

extern "C" {
ZYN_CLASS_DEFINE(ZynStub, "ZynStub", sizeof(ZynStub), stubInit, stubDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynStub)
}

extern "C" {

void ZynStubInternal_adoptEntries(ZynStub *stub, void **storage) {
  // A second adoption is refused: the entries would by then be static storage, which must not
  // reach the free below.
  if (!stub || !stub->entries || !storage || stub->adopted) return;
  // Release stores: a forwarder that sees an entry may call into the library at once.
  for (int32_t i = 0; i < stub->count; ++i) {
    __atomic_store_n(&storage[i], stub->entries[i], __ATOMIC_RELEASE);
  }
  // Only after the copy loop, which still reads from this array.
  ZynMem_free(stub->entries);
  stub->entries = storage;
  stub->adopted = true;
}

void *const *ZynStubInternal_entries(const ZynStub *stub) { return stub ? stub->entries : nullptr; }

ZynStub *ZynStub_create(const char *tableName, int32_t count, const char *const *names) {
  ZynStub *stub = ZynStub_new();
  if (!stub) return nullptr;
  if (tableName && *tableName) {
    stub->name = ZynCStr_dup(tableName);
    if (!stub->name) {
      ZynStub_release(stub);
      return nullptr;
    }
  }
  // A zero or negative count is accepted: validIndex then rejects every index and a load succeeds
  // with nothing to do.
  stub->count = count;
  stub->names = names;
  return stub;
}

const char *ZynStub_getTableName(const ZynStub *stub) { return stub ? stub->name : nullptr; }

ZynStub *ZynStub_setHandle(ZynStub *stub, void *handle) {
  if (stub) stub->handle = handle;
  return stub;
}

void *ZynStub_getHandle(const ZynStub *stub) { return stub ? stub->handle : nullptr; }

ZynStub *ZynStub_setLoadCallback(ZynStub *stub, ZynStubLoadFn load) {
  if (stub) stub->load = load;
  return stub;
}

ZynStub *ZynStub_setLoadHook(ZynStub *stub, ZynStubLoadFn hook) {
  if (stub) stub->loadHook = hook;
  return stub;
}

ZynStub *ZynStub_setProcAddress(ZynStub *stub, ZynStubNameResolver procAddress) {
  if (stub) stub->procAddress = procAddress;
  return stub;
}

ZynStubNameResolver ZynStub_getProcAddress(const ZynStub *stub) {
  return stub ? stub->procAddress : nullptr;
}

ZynStub *ZynStub_setNameResolver(ZynStub *stub, ZynStubNameResolver resolver) {
  if (stub) stub->nameResolver = resolver;
  return stub;
}

ZynStubNameResolver ZynStub_getNameResolver(const ZynStub *stub) {
  return stub ? stub->nameResolver : nullptr;
}

ZynStub *ZynStub_setStubResolver(ZynStub *stub, ZynStubStubResolver resolver) {
  if (stub) stub->stubResolver = resolver;
  return stub;
}

ZynStubStubResolver ZynStub_getStubResolver(const ZynStub *stub) {
  return stub ? stub->stubResolver : nullptr;
}

int32_t ZynStub_getCount(const ZynStub *stub) { return stub ? stub->count : 0; }

const char *ZynStub_getName(const ZynStub *stub, int32_t index) {
  if (!stub || !stub->names || !validIndex(stub, index)) return nullptr;
  return stub->names[index];
}

void *ZynStub_getEntry(const ZynStub *stub, int32_t index) {
  if (!stub || !stub->entries || !validIndex(stub, index)) return nullptr;
  return stub->entries[index];
}

int ZynStub_setEntry(ZynStub *stub, int32_t index, void *address) {
  // The array must exist, so the earliest place to preset an entry is the load callback, which
  // runs after the array is made.
  if (!stub || !stub->entries || !validIndex(stub, index)) return -1;
  stub->entries[index] = address;
  return 0;
}

int ZynStub_clearEntries(ZynStub *stub) {
  if (stub && stub->entries) {
    // Null slots count as unresolved, so the next load looks these names up again.
    for (int32_t i = 0; i < stub->count; ++i) stub->entries[i] = nullptr;
  }
  return 0;
}

void *ZynStub_resolve(ZynStub *stub, const char *name) {
  if (!stub || !name || !*name) return nullptr;
  // The first source that is set decides alone: a null from it is final and does not fall through
  // to the next one.
  if (stub->stubResolver) return stub->stubResolver(stub, name);
  if (stub->nameResolver) return stub->nameResolver(name);
  if (stub->handle) return ZynLibrary_symbol(stub->handle, name);
  return nullptr;
}

int ZynStub_load(ZynStub *stub) {
  if (!stub) return -1;
  const int32_t count = stub->count;
  if (count <= 0) return 0;
  // Made before the callbacks so that they can store entries, and zeroed so that the loop below
  // sees untouched slots as unresolved. A repeated load keeps the same array.
  if (!stub->entries) {
    stub->entries =
        static_cast<void **>(ZynMem_calloc(static_cast<uint64_t>(count), sizeof(void *)));
    if (!stub->entries) return -1;
  }
  // A failure here leaves the array in place; a later load reuses it and runs the callbacks again.
  if (stub->load && stub->load(stub) < 0) return -1;
  if (stub->loadHook && stub->loadHook(stub) < 0) return -1;
  // With three names and slot 1 already filled, only 0 and 2 are looked up.
  for (int32_t i = 0; i < count; ++i) {
    if (stub->entries[i]) continue;  // set before the load, or resolved by an earlier one
    const char *name = stub->names ? stub->names[i] : nullptr;
    if (void *address = ZynStub_resolve(stub, name)) stub->entries[i] = address;
  }
  return 0;
}

void *ZynLibrary_open(const char *path) {
  if (!path || !*path) return nullptr;
  return dlopen(path, RTLD_LAZY);
}

void *ZynLibrary_openFirst(const char *const *files, const char *requiredSymbol) {
  if (!files) return nullptr;
  const bool needSymbol = requiredSymbol && *requiredSymbol;
  for (const char *const *file = files; *file && **file; ++file) {
    void *handle = dlopen(*file, RTLD_LAZY);
    if (!handle) continue;
    if (!needSymbol || ZynLibrary_symbol(handle, requiredSymbol)) return handle;
    // Drops just the reference taken above; a library also opened elsewhere stays loaded.
    dlclose(handle);
  }
  return nullptr;
}

int ZynLibrary_close(void *handle) {
  if (!handle) return -1;
  return dlclose(handle) == 0 ? 0 : -1;
}

void *ZynLibrary_symbol(void *handle, const char *name) {
  // RTLD_NEXT would search the objects after the calling one, not a given library.
  if (!handle || handle == RTLD_NEXT || !name || !*name) return nullptr;
  return dlsym(handle, name);
}

}  // extern "C"
