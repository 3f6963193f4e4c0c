// The process-wide cache of GL entry tables, keyed by platform, display and context. A table is
// resolved completely before it enters the cache, so a thread that finds it never calls through
// an entry that is still being filled.
#include "zyngpu/gltables.h"

#include <EGL/egl.h>
#include <GL/glx.h>

#include <cstring>

#include "zynbinder/stub_gl.h"
#include "zynsal/hashmap.h"
#include "zynsal/log.h"

namespace {

constexpr const char *kTag = "zyngpu::glhelper";
constexpr int64_t kEGL = 2;
constexpr int64_t kGLX = 3;

// {platform kind as 64 bits, display, context}: 24 bytes without padding.
struct Key {
  unsigned char bytes[24];
  Key(int64_t kind, const void *display, const void *context) {
    std::memcpy(bytes, &kind, 8);
    std::memcpy(bytes + 8, &display, 8);
    std::memcpy(bytes + 16, &context, 8);
  }
};

ZynOnce cacheOnce = ZYN_ONCE_INIT;
ZynHashmap *cache = nullptr;

void makeCache() { cache = ZynHashmap_new(); }

ZynHashmap *tables() {
  ZynThread_once(&cacheOnce, makeCache);
  return cache;
}

// The cached table of a key with one reference for the caller, or null.
ZynStub *findTable(ZynHashmap *map, const Key &key) {
  if (ZynHashmap_lock(map) != 0) return nullptr;
  ZynHashmapEntry *entry = ZynHashmap_find(map, key.bytes, sizeof key.bytes);
  auto *table = entry ? static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr)) : nullptr;
  ZynStub_retain(table);
  ZynHashmap_unlock(map);
  return table;
}

// Publishes a loaded table under its key unless another thread published one first; returns the
// table in the cache with one reference for the caller and sets *ours when it is the one given.
ZynStub *publishTable(ZynHashmap *map, const Key &key, ZynStub *table, bool *ours) {
  *ours = false;
  if (ZynHashmap_lock(map) != 0) return nullptr;
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insert(map, key.bytes, sizeof key.bytes, &created);
  ZynStub *found = nullptr;
  if (entry && !created) {
    found = static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr));
  } else if (entry && ZynHashmapEntry_setValue(map, entry, table, 0) == 0) {
    found = ZynStub_retain(table);  // the cache keeps the maker's reference, this one is returned
    *ours = true;
  } else if (entry) {
    ZynHashmap_removeEntry(map, entry);
  }
  if (!*ours) ZynStub_retain(found);
  ZynHashmap_unlock(map);
  return found;
}

struct Platform {
  int64_t kind;
  ZynStubNameResolver resolve;
  // Reads the version and writes the debug line that announces a new table.
  void (*announce)(void *display, void *context);
};

void *eglResolve(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

void *glxResolve(const char *name) {
  return reinterpret_cast<void *>(glXGetProcAddress(reinterpret_cast<const GLubyte *>(name)));
}

void announceEGL(void *display, void *context) {
  EGLint major = 0, minor = 0;
  eglInitialize(display, &major, &minor);  // already initialised: only reports the version
  switch (eglQueryAPI()) {
    case EGL_OPENGL_ES_API:
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "initializing GLES for EGL v%d.%d context %p", major, minor,
                   context);
      break;
    case EGL_OPENGL_API:
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "initializing GL for EGL v%d.%d context %p", major, minor,
                   context);
      break;
    default:
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "unsupported API for EGL context %p", context);
  }
}

void announceGLX(void *display, void *context) {
  int major = 0, minor = 0;
  if (display) {
    glXQueryVersion(static_cast<Display *>(display), &major, &minor);
  } else {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "current GLX context has no display");
  }
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "initializing GL for GLX v%d.%d context %p", major, minor,
               context);
}

const Platform kEGLPlatform = {kEGL, eglResolve, announceEGL};
const Platform kGLXPlatform = {kGLX, glxResolve, announceGLX};

// The table of a pair seen for the first time, resolved, then published; one reference for the
// caller, or null when it cannot be made.
ZynStub *makeTable(ZynHashmap *map, const Platform &p, const Key &key, void *display,
                   void *context) {
  ZynStub *table = ZynStubGL_new();
  if (!table) return nullptr;
  ZynStub_setNameResolver(table, p.resolve);
  if (ZynStub_load(table) != 0) {
    ZynStubGL_release(table);
    return nullptr;
  }
  bool ours = false;
  ZynStub *found = publishTable(map, key, table, &ours);
  if (ours) {
    p.announce(display, context);
  } else {
    ZynStubGL_release(table);
  }
  return found;
}

ZynStub *bindCurrent(const Platform &p, void *display, void *context) {
  if (!context) {
    ZynStubGL_setCurrent(nullptr);
    return nullptr;
  }
  ZynHashmap *map = tables();
  ZynStub *table = nullptr;
  if (map) {
    const Key key(p.kind, display, context);
    table = findTable(map, key);
    if (!table) table = makeTable(map, p, key, display, context);
  }
  if (!table && p.kind == kEGL) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "EGL context has no local GL stub associated with it");
  }
  ZynStubGL_setCurrent(table);  // the thread's slot takes its own reference
  ZynStubGL_release(table);
  return table;
}

void forget(int64_t kind, void *display, void *context) {
  ZynHashmap *map = tables();
  if (!map || ZynHashmap_lock(map) != 0) return;
  const Key key(kind, display, context);
  ZynHashmapEntry *entry = ZynHashmap_find(map, key.bytes, sizeof key.bytes);
  ZynStub *table = nullptr;
  if (entry) {
    table = static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr));
    ZynHashmap_detachEntry(map, entry);
  }
  ZynHashmap_unlock(map);
  if (!table) return;
  // A context destroyed while current here leaves this thread without a table, so a GL call
  // made afterwards stops with a clear line instead of reaching a dead context.
  if (ZynStubGL_getCurrent() == table) ZynStubGL_setCurrent(nullptr);
  ZynStubGL_release(table);
}

}  // namespace

extern "C" {

ZynStub *ZynGPU_bindGLToCurrentEGL(void) {
  EGLContext context = eglGetCurrentContext();
  return bindCurrent(kEGLPlatform, context ? eglGetCurrentDisplay() : nullptr, context);
}

ZynStub *ZynGPU_bindGLToCurrentGLX(void) {
  GLXContext context = glXGetCurrentContext();
  return bindCurrent(kGLXPlatform, context ? glXGetCurrentDisplay() : nullptr, context);
}

void ZynGPU_forgetGLForEGL(void *display, void *context) { forget(kEGL, display, context); }

void ZynGPU_forgetGLForGLX(void *display, void *context) { forget(kGLX, display, context); }

}  // extern "C"
