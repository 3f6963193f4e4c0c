// The runtime wrapper: the engine runtime made with the system allocator, shared-memory blocks
// that several runtimes can hold, engine classes, worker threads and the capped stack limit.
#include <malloc.h>
#include <pthread.h>

#include "zynjs_internal.h"
#include "zynsal/clock.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zynjs::runtime";
// Per block the engine's byte count adds this much beyond the usable size (the allocator's own
// bookkeeping, roughly), so that the limit is felt before the heap is.
constexpr uint64_t kBlockOverhead = 8;
// The stack left to the C library, signal handlers and native callbacks below the engine's limit.
constexpr uint64_t kStackReserve = 256 * 1024;

bool limited(const JSMallocState *s) { return s->malloc_limit != 0 && s->malloc_limit != SIZE_MAX; }

void *jsMalloc(JSMallocState *s, size_t size) {
  if (size == 0) return nullptr;
  if (limited(s) && (s->malloc_size >= s->malloc_limit || size > s->malloc_limit - s->malloc_size))
    return nullptr;
  // Zeroed like calloc's blocks, but through malloc: the C library's calloc bypasses its
  // per-thread cache, which costs the engine's many small blocks several percent.
  void *block = ZynMem_alloc(size);
  if (block == nullptr) return nullptr;
  ZynMem_zero(block, size);
  s->malloc_count++;
  s->malloc_size += ZynMem_usableSize(block) + kBlockOverhead;
  return block;
}

void jsFree(JSMallocState *s, void *block) {
  if (block == nullptr) return;
  s->malloc_count--;
  s->malloc_size -= ZynMem_usableSize(block) + kBlockOverhead;
  ZynMem_free(block);
}

void *jsRealloc(JSMallocState *s, void *block, size_t size) {
  if (block == nullptr) return jsMalloc(s, size);
  if (size == 0) {
    jsFree(s, block);
    return nullptr;
  }
  uint64_t old = ZynMem_usableSize(block);
  if (limited(s) && size > old &&
      (s->malloc_size >= s->malloc_limit || size - old > s->malloc_limit - s->malloc_size))
    return nullptr;
  void *grown = ZynMem_realloc(block, size);
  if (grown == nullptr) return nullptr;
  s->malloc_size += ZynMem_usableSize(grown);
  s->malloc_size -= old;
  return grown;
}

size_t jsUsableSize(const void *block) { return malloc_usable_size(const_cast<void *>(block)); }

const JSMallocFunctions kMallocFunctions = {jsMalloc, jsFree, jsRealloc, jsUsableSize};

// SharedArrayBuffer memory: a reference-counted block, so runtimes on other threads can hold it.
void *sabAlloc(void *, size_t size) {
  void *block = ZynBlock_new(size == 0 ? 1 : size);
  // A SharedArrayBuffer starts zeroed, like any array buffer.
  if (block != nullptr) ZynMem_zero(block, size == 0 ? 1 : size);
  return block;
}
void sabFree(void *, void *block) { ZynBlock_release(block); }
void sabDup(void *, void *block) {
  if (ZynBlock_retain(block) == nullptr) ZynLog_print(4, kTag, "shared memory dup failed");
}

void *runtimeInit(void *object, int32_t) {
  auto *rt = static_cast<ZynJSRuntime *>(object);
  *rt = ZynJSRuntime{};
  rt->classes = ZynHashmap_new();
  if (rt->classes == nullptr || ZynHashmap_setValueClass(rt->classes, ZynJSClass_class()) != 0) {
    ZynHashmap_release(rt->classes);
    return nullptr;
  }
  rt->rt = JS_NewRuntime2(&kMallocFunctions, nullptr);
  if (rt->rt == nullptr) {
    ZynHashmap_release(rt->classes);
    return nullptr;
  }
  JS_SetRuntimeOpaque(rt->rt, rt);
  JSSharedArrayBufferFunctions sab = {sabAlloc, sabFree, sabDup, rt};
  JS_SetSharedArrayBufferFunctions(rt->rt, &sab);
  rt->timeOrigin = ZynClock_monotonicMicros();
  // The engine's own default, capped to this thread's stack like any later setting.
  ZynJSRuntime_setStackSize(rt, JS_DEFAULT_STACK_SIZE);
  return rt;
}

void runtimeDestroy(void *object) {
  auto *rt = static_cast<ZynJSRuntime *>(object);
  ZynMP_release(rt->pool);
  rt->pool = nullptr;
  // Functions held by the os lists are engine values: they go before the engine runtime.
  zynjs::detail::destroySystemState(rt);
  JS_SetRuntimeOpaque(rt->rt, nullptr);
  JS_FreeRuntime(rt->rt);
  rt->rt = nullptr;
  ZynHashmap_release(rt->classes);
  rt->classes = nullptr;
}

struct SpawnRecord {
  ZynJSThreadFn fn;
  void *argument;
};

intptr_t spawnBody(ZynMPWorker *, void *data) {
  SpawnRecord record = *static_cast<SpawnRecord *>(data);
  ZynMem_free(data);
  record.fn(record.argument);
  return 0;
}

}  // namespace

ZYNJS_CLASS_DEFINE(ZynJSRuntime, "ZynJSRuntime", runtimeInit, runtimeDestroy)

namespace zynjs::detail {

const JSMallocFunctions &mallocFunctions() { return kMallocFunctions; }

uint64_t threadStackRoom() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void *low = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return 0;
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto bottom = reinterpret_cast<uintptr_t>(low);
  if (sp <= bottom || sp - bottom > size) return size;
  return sp - bottom;
}

}  // namespace zynjs::detail

ZynJSRuntime *ZynJSRuntime_new(void) { return ZynJSRuntime_newObject_(); }

ZynJSRuntime *ZynJSRuntime_newChild(ZynJSRuntime *parent) {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  if (rt != nullptr && parent != nullptr) rt->timeOrigin = parent->timeOrigin;
  return rt;
}

JSRuntime *ZynJSRuntime_getJSRuntime(ZynJSRuntime *rt) { return rt ? rt->rt : nullptr; }

ZynJSRuntime *ZynJSRuntime_fromJSRuntime(JSRuntime *jrt) {
  return jrt ? static_cast<ZynJSRuntime *>(JS_GetRuntimeOpaque(jrt)) : nullptr;
}

uint64_t ZynJSRuntime_getElapsed(ZynJSRuntime *rt) {
  uint64_t now = ZynClock_monotonicMicros();
  if (rt == nullptr) return now;
  return now > rt->timeOrigin ? now - rt->timeOrigin : 0;
}

int ZynJSRuntime_spawn(ZynJSRuntime *rt, ZynJSThreadFn fn, void *argument) {
  if (rt == nullptr || fn == nullptr) return -1;
  if (rt->pool == nullptr && (rt->pool = ZynMP_new()) == nullptr) return -1;
  auto *record = static_cast<SpawnRecord *>(ZynMem_alloc(sizeof(SpawnRecord)));
  if (record == nullptr) return -1;
  *record = SpawnRecord{fn, argument};
  ZynMPWorker *worker = ZynMP_startWorker(rt->pool, spawnBody, record);
  if (worker == nullptr) {
    ZynMem_free(record);
    return -1;
  }
  ZynMPWorker_release(worker);
  return 0;
}

void *ZynJSRuntime_alloc(ZynJSRuntime *rt, uint64_t size) {
  return rt && size <= SIZE_MAX ? js_malloc_rt(rt->rt, size) : nullptr;
}

void *ZynJSRuntime_realloc(ZynJSRuntime *rt, void *block, uint64_t size) {
  return rt && size <= SIZE_MAX ? js_realloc_rt(rt->rt, block, size) : nullptr;
}

void ZynJSRuntime_free(ZynJSRuntime *rt, void *block) {
  if (rt != nullptr) js_free_rt(rt->rt, block);
}

char *ZynJSRuntime_strdup(ZynJSRuntime *rt, const char *text) {
  if (rt == nullptr || text == nullptr) return nullptr;
  uint64_t length = ZynCStr_length(text);
  auto *copy = static_cast<char *>(js_malloc_rt(rt->rt, length + 1));
  if (copy != nullptr) ZynMem_copy(copy, text, length + 1);
  return copy;
}

int ZynJSRuntime_runGC(ZynJSRuntime *rt) {
  if (rt == nullptr) return -1;
  JS_RunGC(rt->rt);
  return 0;
}

int ZynJSRuntime_setStackSize(ZynJSRuntime *rt, uint64_t bytes) {
  if (rt == nullptr) return -1;
  rt->stackSize = bytes;
  // The engine measures from the stack top it recorded; anchor it here, where the room is known.
  JS_UpdateStackTop(rt->rt);
  uint64_t room = zynjs::detail::threadStackRoom();
  uint64_t cap = room > 2 * kStackReserve ? room - kStackReserve : room / 2;
  uint64_t effective = bytes == 0 || bytes > cap ? cap : bytes;
  JS_SetMaxStackSize(rt->rt, static_cast<size_t>(effective));
  return 0;
}

uint64_t ZynJSRuntime_getStackSize(ZynJSRuntime *rt) { return rt ? rt->stackSize : 0; }

// ---- Engine classes ----

struct ZynJSClass {
  JSClassID id;
  char *name;
  JSClassDef def;
};

namespace {

void emptyFinalizer(JSRuntime *, JSValue) {}

void *classInit(void *object, int32_t) {
  auto *cls = static_cast<ZynJSClass *>(object);
  *cls = ZynJSClass{};
  return cls;
}

void classDestroy(void *object) {
  auto *cls = static_cast<ZynJSClass *>(object);
  ZynMem_free(cls->name);
  cls->name = nullptr;
}

}  // namespace

ZYN_CLASS_DEFINE(ZynJSClass, "ZynJSClass", sizeof(ZynJSClass), classInit, classDestroy, nullptr)

ZynJSClass *ZynJSClass_new(ZynJSRuntime *rt, const char *name) {
  if (rt == nullptr || name == nullptr || name[0] == 0) return nullptr;
  auto *cls = static_cast<ZynJSClass *>(ZynJSClass_alloc());
  if (cls == nullptr) return nullptr;
  cls->name = ZynCStr_dup(name);
  JS_NewClassID(&cls->id);
  cls->def.class_name = cls->name;
  cls->def.finalizer = emptyFinalizer;
  int32_t created = 0;
  ZynHashmapEntry *entry =
      cls->name ? ZynHashmap_insert(rt->classes, &cls->id, sizeof cls->id, &created) : nullptr;
  if (entry == nullptr || !created || ZynHashmapEntry_setValue(rt->classes, entry, cls, 0) != 0) {
    if (entry != nullptr && created) ZynHashmap_removeEntry(rt->classes, entry);
    ZynJSClass_release(cls);
    return nullptr;
  }
  if (JS_NewClass(rt->rt, cls->id, &cls->def) != 0) {
    ZynHashmap_removeEntry(rt->classes, entry);
    ZynJSClass_release(cls);
    return nullptr;
  }
  return cls;
}

JSClassID ZynJSClass_getId(ZynJSClass *cls) { return cls ? cls->id : 0; }
