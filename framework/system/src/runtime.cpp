// The process runtime singleton, the exit list run by one atexit handler, and the process-wide
// error word.
#include "zynsal/runtime.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_internal.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"

namespace {

// The copy includes the terminating NUL and belongs to the caller, who frees it with ZynMem_free.
// Null comes back when the allocation fails. text must not be null, because strlen reads it at
// once.
char *copyText(const char *text) {
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(ZynMem_alloc(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

// argc must match the number of strings held, because it bounds the loop that frees them. Both
// fields are reset, so a second call finds nothing left to free.
void freeArguments(ZynRuntime *rt) {
  if (rt->argv != nullptr) {
    for (int32_t i = 0; i < rt->argc; i++) ZynMem_free(rt->argv[i]);
    ZynMem_free(rt->argv);
  }
  rt->argv = nullptr;
  rt->argc = 0;
}

// The zeroed record matters to the setters and to runtimeDestroy: they free or release whatever a
// field holds, so each pointer has to start as null.
void *runtimeInit(void *object, int32_t) {
  memset(object, 0, sizeof(ZynRuntime));
  return object;
}

void runtimeDestroy(void *object) {
  auto *rt = static_cast<ZynRuntime *>(object);
  // The release callback runs first, while the properties, arguments and paths still exist, so it
  // can still read them through rt.
  if (rt->userDataRelease != nullptr) rt->userDataRelease(rt, rt->userData);
  rt->userDataRelease = nullptr;
  rt->userData = nullptr;
  ZynObject_releaseAny(rt->properties);
  rt->properties = nullptr;
  freeArguments(rt);
  ZynMem_free(rt->executablePath);
  ZynMem_free(rt->auxString);
  rt->executablePath = rt->auxString = nullptr;
}

// Replaces *field by a copy of text (null or "" clears it); -1 when the copy fails.
int setText(char **field, const char *text) {
  char *copy = nullptr;
  if (text != nullptr && text[0] != '\0') {
    copy = copyText(text);
    if (copy == nullptr) return -1;
  }
  // The old text goes only once the copy exists: a failed copy leaves the field as it was, and
  // text may even point into the string being replaced.
  ZynMem_free(*field);
  *field = copy;
  return 0;
}

// /proc/self/exe is a symbolic link whose target is the running executable.
void readExecutablePath(ZynRuntime *rt) {
  struct stat st;
  if (lstat("/proc/self/exe", &st) != 0) return;
  // A reported size of 0 tells nothing about the length of the target, so 4096 bytes are tried
  // instead. Otherwise one byte is added for the NUL, which readlink does not write.
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  auto *buf = static_cast<char *>(ZynMem_alloc(size));
  if (buf == nullptr) return;
  ssize_t n = readlink("/proc/self/exe", buf, size);
  // A result that fills the whole buffer may be cut short and leaves no room for the NUL, so the
  // path then stays unset.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    ZynMem_free(buf);
    return;
  }
  buf[n] = '\0';
  auto *shrunk = static_cast<char *>(ZynMem_realloc(buf, static_cast<uint64_t>(n) + 1));
  rt->executablePath = shrunk ? shrunk : buf;
}

ZynOnce gSingletonOnce = ZYN_ONCE_INIT;
ZynRuntime *gSingleton = nullptr;

void releaseSingleton(void *rt) { ZynObject_releaseAny(rt); }

// Runs once under gSingletonOnce, so a failed creation is not tried again and gSingleton stays
// null. The exit entry hands back the reference made here when the process ends.
void makeSingleton() {
  ZynRuntime *rt = ZynRuntime_new();
  if (rt != nullptr && rt->executablePath == nullptr) readExecutablePath(rt);
  gSingleton = rt;
  if (rt != nullptr) ZynExit_register(releaseSingleton, rt);
}

// ---- Exit list ----

struct ExitList {
  ZynMutex mutex;
  ZynExitEntry *newest = nullptr;
  int32_t count = 0;
  // Set only after the mutex has been initialised; while it is false, registering and cancelling
  // fail without touching the mutex.
  bool usable = false;
  bool ran = false;
};

ExitList gExit;
ZynOnce gExitOnce = ZYN_ONCE_INIT;

void runExitList();

void exitListInit() {
  if (ZynMutex_init(&gExit.mutex) != 0) return;
  gExit.usable = true;
  atexit(runExitList);
}

int32_t gLastError = 0;

}  // namespace

// An entry is allocated by ZynExit_register and freed only by runExitList. Cancelling just clears
// active, so the node stays linked until the list is run.
struct ZynExitEntry {
  ZynExitEntry *next;
  ZynExitFn fn;
  void *data;
  int32_t active;
};

namespace {

// Takes the whole list away under the mutex and then walks it newest first, so what was registered
// last is called first. Callbacks run with the mutex released, which lets them call
// ZynExit_register or ZynExit_cancel without locking against themselves.
void runExitList() {
  if (ZynMutex_lock(&gExit.mutex) != 0) return;
  ZynExitEntry *e = gExit.newest;
  gExit.newest = nullptr;
  gExit.count = 0;
  gExit.ran = true;
  // The mutex is left alive: threads still running at exit may try to register.
  ZynMutex_unlock(&gExit.mutex);
  while (e != nullptr) {
    ZynExitEntry *next = e->next;
    if (ZynMutex_lock(&gExit.mutex) == 0) {
      bool due = e->active > 0;
      e->active = 0;
      ZynMutex_unlock(&gExit.mutex);
      if (due) e->fn(e->data);
    }
    ZynMem_free(e);
    e = next;
  }
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynRuntime, "ZynRuntime", sizeof(ZynRuntime), runtimeInit, runtimeDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynRuntime)

ZynRuntime *ZynRuntime_get(void) {
  ZynThread_once(&gSingletonOnce, makeSingleton);
  return gSingleton;
}

ZynRuntime *ZynRuntime_init(int32_t argc, const char *const *argv) {
  ZynRuntime *rt = ZynRuntime_get();
  if (rt != nullptr) ZynRuntime_setArguments(rt, argc, argv);
  return rt;
}

int32_t ZynRuntime_main(ZynRuntimeMainFn fn, void *data, int32_t argc, const char *const *argv) {
  ZynRuntime *rt = ZynRuntime_get();
  if (rt == nullptr) return -1;
  ZynRuntime_setArguments(rt, argc, argv);
  return ZynRuntime_run(rt, fn, data);
}

int32_t ZynRuntime_run(ZynRuntime *runtime, ZynRuntimeMainFn fn, void *data) {
  // The extra reference keeps the runtime alive until fn returns, even if fn drops the reference
  // its caller held. A null fn gives -1.
  if (ZynRuntime_retain(runtime) == nullptr) return -1;
  int32_t result = fn ? fn(runtime, data) : -1;
  ZynRuntime_release(runtime);
  return result;
}

int ZynRuntime_setArguments(ZynRuntime *runtime, int32_t argc, const char *const *argv) {
  if (runtime == nullptr) return -1;
  if (argc <= 0) {
    freeArguments(runtime);
    return 0;
  }
  if (argv == nullptr) return -1;
  // One slot more than argc is allocated and left zero, so the vector ends in a null pointer as
  // main's argv does: argc 2 gives three slots, with copy[2] null.
  auto **copy =
      static_cast<char **>(ZynMem_calloc(static_cast<uint64_t>(argc) + 1, sizeof(char *)));
  if (copy == nullptr) return -1;
  for (int32_t i = 0; i < argc; i++) {
    // A missing string becomes an empty one, so the vector never holds holes.
    copy[i] = copyText(argv[i] ? argv[i] : "");
    if (copy[i] == nullptr) {
      for (int32_t j = 0; j < i; j++) ZynMem_free(copy[j]);
      ZynMem_free(copy);
      return -1;
    }
  }
  // The old vector is freed only after the new one is complete. A failure above therefore keeps
  // the former arguments, and argv may be the runtime's own vector.
  freeArguments(runtime);
  runtime->argv = copy;
  runtime->argc = argc;
  return 0;
}

int32_t ZynRuntime_getArgc(const ZynRuntime *runtime) { return runtime ? runtime->argc : 0; }
char **ZynRuntime_getArgv(const ZynRuntime *runtime) { return runtime ? runtime->argv : nullptr; }

const char *ZynRuntime_argumentAt(const ZynRuntime *runtime, int32_t index) {
  if (runtime == nullptr || runtime->argv == nullptr || index < 0 || index >= runtime->argc)
    return nullptr;
  return runtime->argv[index];
}

int ZynRuntime_setExecutablePath(ZynRuntime *runtime, const char *path) {
  return runtime ? setText(&runtime->executablePath, path) : -1;
}
const char *ZynRuntime_getExecutablePath(const ZynRuntime *runtime) {
  return runtime ? runtime->executablePath : nullptr;
}
int ZynRuntime_setAuxString(ZynRuntime *runtime, const char *text) {
  return runtime ? setText(&runtime->auxString, text) : -1;
}
const char *ZynRuntime_getAuxString(const ZynRuntime *runtime) {
  return runtime ? runtime->auxString : nullptr;
}

int ZynRuntime_setUserData(ZynRuntime *runtime, void *data, ZynRuntimeReleaseFn release) {
  if (runtime == nullptr) return -1;
  // The former data is released before it is replaced, also when the same pointer is set again.
  // With a null release function the runtime just holds the pointer and never frees it.
  if (runtime->userDataRelease != nullptr) runtime->userDataRelease(runtime, runtime->userData);
  runtime->userData = data;
  runtime->userDataRelease = release;
  return 0;
}

void *ZynRuntime_getUserData(const ZynRuntime *runtime) {
  return runtime ? runtime->userData : nullptr;
}

int ZynRuntime_setPermissionHandler(ZynRuntime *runtime, ZynRuntimePermissionFn handler) {
  if (runtime == nullptr) return -1;
  runtime->permissionHandler = handler;
  return 0;
}

int32_t ZynRuntime_requestPermission(ZynRuntime *runtime, const char *name, int32_t mode) {
  // Without a handler the answer is 1; otherwise the handler's own result is passed through
  // unchanged.
  if (runtime == nullptr || runtime->permissionHandler == nullptr) return 1;
  return runtime->permissionHandler(runtime, name, mode);
}

int ZynRuntime_isMode2(const ZynRuntime *runtime) {
  return (runtime != nullptr && runtime->mode == 2) ? 1 : 0;
}

ZynExitEntry *ZynExit_register(ZynExitFn fn, void *data) {
  if (fn == nullptr) return nullptr;
  ZynThread_once(&gExitOnce, exitListInit);
  if (!gExit.usable) return nullptr;
  auto *e = static_cast<ZynExitEntry *>(ZynMem_alloc(sizeof(ZynExitEntry)));
  if (e == nullptr) return nullptr;
  e->fn = fn;
  e->data = data;
  e->active = 1;
  if (ZynMutex_lock(&gExit.mutex) != 0) {
    ZynMem_free(e);
    return nullptr;
  }
  // Once the list has been run, no later pass would call a new entry, so registration is refused
  // and the caller gets null.
  if (gExit.ran) {
    ZynMutex_unlock(&gExit.mutex);
    ZynMem_free(e);
    return nullptr;
  }
  e->next = gExit.newest;
  gExit.newest = e;
  gExit.count++;
  ZynMutex_unlock(&gExit.mutex);
  return e;
}

int ZynExit_cancel(ZynExitEntry *entry) {
  if (entry == nullptr || !gExit.usable) return -1;
  if (ZynMutex_lock(&gExit.mutex) != 0) return -1;
  // runExitList sets the count to 0 before it starts freeing entries, so from then on a cancel
  // returns here and does not write to a node that may be gone. Cancelled entries still count
  // until that moment.
  if (gExit.count == 0) {
    ZynMutex_unlock(&gExit.mutex);
    return -1;
  }
  entry->active = 0;
  ZynMutex_unlock(&gExit.mutex);
  return 0;
}

// The relaxed atomic makes each load and store whole across threads but orders no other data. The
// word is shared by the process, so another thread's code can replace it between a set and a get.
void ZynSys_setLastError(int32_t code) { __atomic_store_n(&gLastError, code, __ATOMIC_RELAXED); }
int32_t ZynSys_getLastError(void) { return __atomic_load_n(&gLastError, __ATOMIC_RELAXED); }

}  // extern "C"
