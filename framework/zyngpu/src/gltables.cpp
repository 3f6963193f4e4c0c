// The process-wide cache of GL entry tables, keyed by platform, display and context, and the GL
// helpers built on the current context. A table is resolved completely before it enters the
// cache, so a thread that finds it never calls through an entry that is still being filled.
#include "zyngpu/gltables.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdarg>
#include <cstring>
#include <utility>

#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gl.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/glinfo.h"
#include "zyngpu_internal.h"
#include "zynsal/format.h"
#include "zynsal/hashmap.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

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

void *eglResolve(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

void *glxResolve(const char *name) {
  return reinterpret_cast<void *>(glXGetProcAddress(reinterpret_cast<const GLubyte *>(name)));
}

// The lookup function of each platform kind; tests may stand in their own.
ZynStubNameResolver resolvers[4] = {nullptr, nullptr, eglResolve, glxResolve};

// The binding hooks that ran on this thread (see ZynGPU_getBindCount).
thread_local uint64_t bindCount = 0;

ZynStubNameResolver resolverOf(const void *key, int32_t length) {
  int64_t kind = 0;
  if (length >= 8) std::memcpy(&kind, key, 8);
  return kind >= 0 && kind < 4 ? __atomic_load_n(&resolvers[kind], __ATOMIC_ACQUIRE) : nullptr;
}

// The entries of a complete table of each platform kind, which later tables of that kind start
// from: EGL and GLX lookup functions give the same entry for a name whatever the display and
// context, so a new context's table only looks up the names that one lacked. Kept with the
// lookup function that made them (the tests may stand in their own); guarded by the cache's
// lock.
struct Template {
  ZynStubNameResolver resolver;
  void **entries;
};
Template templates[4];

int64_t kindOf(const void *key, int32_t length) {
  int64_t kind = 0;
  if (length >= 8) std::memcpy(&kind, key, 8);
  return kind >= 0 && kind < 4 ? kind : 0;
}

// Load hooks: the template's entries into a new table before the load looks up the rest.
int startFrom(ZynStub *table, int64_t kind) {
  ZynHashmap *map = tables();
  if (ZynHashmap_lock(map) != 0) return 0;
  const Template &t = templates[kind];
  if (t.entries && t.resolver == ZynStub_getNameResolver(table)) {
    const int32_t count = ZynStub_getCount(table);
    for (int32_t i = 0; i < count; ++i) ZynStub_setEntry(table, i, t.entries[i]);
  }
  ZynHashmap_unlock(map);
  return 0;
}
int startEGLTable(ZynStub *table) { return startFrom(table, kEGL); }
int startGLXTable(ZynStub *table) { return startFrom(table, kGLX); }

// Keeps the entries of a table made with a lookup function the template does not come from.
void keepAsTemplate(ZynStub *table, int64_t kind) {
  if (__atomic_load_n(&templates[kind].resolver, __ATOMIC_ACQUIRE) ==
      ZynStub_getNameResolver(table))
    return;
  const int32_t count = ZynStub_getCount(table);
  auto *entries = static_cast<void **>(ZynMem_calloc(uint64_t(count), sizeof(void *)));
  if (!entries) return;
  for (int32_t i = 0; i < count; ++i) entries[i] = ZynStub_getEntry(table, i);
  ZynHashmap *map = tables();
  if (ZynHashmap_lock(map) != 0) {
    ZynMem_free(entries);
    return;
  }
  Template &t = templates[kind];
  std::swap(t.entries, entries);
  __atomic_store_n(&t.resolver, ZynStub_getNameResolver(table), __ATOMIC_RELEASE);
  ZynHashmap_unlock(map);
  ZynMem_free(entries);
}

// The cached table of a key with one reference for the caller, or null.
ZynStub *findTable(ZynHashmap *map, const void *key, int32_t length) {
  if (ZynHashmap_lock(map) != 0) return nullptr;
  ZynHashmapEntry *entry = ZynHashmap_find(map, key, length);
  auto *table = entry ? static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr)) : nullptr;
  ZynStub_retain(table);
  ZynHashmap_unlock(map);
  return table;
}

// Publishes a loaded table under its key unless another thread published one first. Returns the
// table in the cache with one reference for the caller; *ours tells whether it is the one given,
// whose creation reference the cache then keeps.
ZynStub *publishTable(ZynHashmap *map, const void *key, int32_t length, ZynStub *table,
                      bool *ours) {
  *ours = false;
  if (ZynHashmap_lock(map) != 0) return nullptr;
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insert(map, key, length, &created);
  ZynStub *found = nullptr;
  if (entry && !created) {
    found = static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr));
  } else if (entry && ZynHashmapEntry_setValue(map, entry, table, 0) == 0) {
    found = table;
    *ours = true;
  } else if (entry) {
    ZynHashmap_removeEntry(map, entry);
  }
  ZynStub_retain(found);
  ZynHashmap_unlock(map);
  return found;
}

// The table of a key with one reference for the caller: found, or made, resolved and published.
ZynStub *acquireTable(const void *key, int32_t length, int32_t *created) {
  if (created) *created = 0;
  ZynHashmap *map = tables();
  if (!map || !key || length <= 0) return nullptr;
  if (ZynStub *table = findTable(map, key, length)) return table;
  ZynStub *table = ZynStubGL_new();
  if (!table) return nullptr;
  ZynStub_setNameResolver(table, resolverOf(key, length));
  const int64_t kind = kindOf(key, length);
  if (kind == kEGL || kind == kGLX) {
    ZynStub_setLoadHook(table, kind == kEGL ? startEGLTable : startGLXTable);
  }
  if (ZynStub_load(table) != 0) {
    ZynStubGL_release(table);
    return nullptr;
  }
  if (kind == kEGL || kind == kGLX) keepAsTemplate(table, kind);
  bool ours = false;
  ZynStub *found = publishTable(map, key, length, table, &ours);
  if (!ours) ZynStubGL_release(table);  // another thread's table entered first, or none could
  if (created) *created = ours;
  return found;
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

ZynStub *bindCurrent(int64_t kind, void *display, void *context) {
  if (!context) {
    ZynStubGL_setCurrent(nullptr);
    return nullptr;
  }
  const Key key(kind, display, context);
  int32_t created = 0;
  ZynStub *table = acquireTable(key.bytes, sizeof key.bytes, &created);
  if (created) (kind == kEGL ? announceEGL : announceGLX)(display, context);
  if (!table && kind == kEGL)
    ZynLog_print(ZYN_LOG_WARNING, kTag, "EGL context has no local GL stub associated with it");
  ZynStubGL_setCurrent(table);  // the thread's slot takes its own reference
  ZynStubGL_release(table);
  return table;
}

void forget(int64_t kind, void *display, void *context) {
  const Key key(kind, display, context);
  ZynGPU_dropGLTable(key.bytes, sizeof key.bytes);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Errors are drained until GL reports none; a driver that never stops reporting one would hang
// the caller, so the drain gives up after far more flags than GL has.
constexpr int32_t kMaxErrors = 4096;

const char *errorName(GLenum e) {
  switch (e) {
    case 0x500:
      return "INVALID_ENUM";
    case 0x501:
      return "INVALID_VALUE";
    case 0x502:
      return "INVALID_OPERATION";
    case 0x505:
      return "OUT_OF_MEMORY";
    case 0x506:
      return "INVALID_FRAMEBUFFER_OPERATION";
    default:
      return nullptr;
  }
}

const char *shaderTypeName(GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER:
      return "vertex";
    case GL_FRAGMENT_SHADER:
      return "fragment";
    case GL_GEOMETRY_SHADER:
      return "geometry";
    case GL_TESS_EVALUATION_SHADER:
      return "tess evaluation";
    case GL_TESS_CONTROL_SHADER:
      return "tess control";
    case GL_COMPUTE_SHADER:
      return "compute";
    default:
      return "?";
  }
}

// Reads and logs an info log through the shader or program variants of the two GL calls.
template <typename GetIv, typename GetLog>
int logInfo(GLuint id, GetIv getIv, GetLog getLog, const char *what) {
  ZynGPU_clearGLErrors();
  GLint length = 0;
  getIv(id, GL_INFO_LOG_LENGTH, &length);
  if (ZynGPU_clearGLErrors() > 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "can't retrieve info length");
    return -1;
  }
  if (length <= 1) return -1;
  auto *text = static_cast<char *>(ZynMem_alloc(static_cast<uint64_t>(length)));
  if (!text) return -1;
  GLsizei written = 0;
  getLog(id, length, &written, text);
  if (ZynGPU_clearGLErrors() > 0) {
    ZynMem_free(text);
    ZynLog_print(ZYN_LOG_ERROR, kTag, "can't retrieve info log");
    return -1;
  }
  if (written > 0 && written < length && text[written] == 0)
    ZynLog_print(ZYN_LOG_INFO, kTag, "%s info: %s", what, text);
  ZynMem_free(text);
  return 0;
}

const char kGLESGuard[] = "#ifndef GL_ES\n# define GL_ES 1\n#endif\n";
const char kPrecision[] =
    "#ifdef GL_ES\n"
    "# ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "# else\n"
    "precision mediump float;\n"
    "# endif\n"
    "#endif\n";
const char kDeclarations[] =
    "#if (ZYNGPU_GLSL_VERSION >= 130)\n"
    "# define DECL_IN in\n"
    "# if defined(ZYNGPU_SHADER_VERTEX)\n"
    "#   define DECL_VARYING out\n"
    "# else\n"
    "#   define DECL_VARYING in\n"
    "# endif\n"
    "#else\n"
    "# define DECL_IN attribute\n"
    "# define DECL_VARYING varying\n"
    "#endif\n"
    "\n"
    "#if defined(ZYNGPU_SHADER_FRAGMENT)\n"
    "# if (ZYNGPU_GLSL_VERSION >= 130)\n"
    "#   define FRAGMENTOUTPUT outFragmentColor\n"
    "out vec4 FRAGMENTOUTPUT;\n"
    "# else\n"
    "#   define FRAGMENTOUTPUT gl_FragColor\n"
    "# endif\n"
    "#endif\n";

}  // namespace

namespace zyngpu::detail {

ZynStubNameResolver setTableResolver(int64_t kind, ZynStubNameResolver resolver) {
  if (kind < 0 || kind >= 4) return nullptr;
  return __atomic_exchange_n(&resolvers[kind], resolver, __ATOMIC_ACQ_REL);
}

int32_t shaderPrologue(char *versionLine, char *versionDefine, const char **out) {
  int32_t n = 0;
  int32_t glVersion = 0;
  const int32_t kind = ZynGPU_getGLVersion(&glVersion);
  const int32_t glsl = zyngpu::detail::glslFor(kind, glVersion);
  versionLine[0] = versionDefine[0] = 0;
  if (kind == 1 && glsl >= 150) {
    ZynFormat_snprintf(versionLine, kLineRoom, "#version %d%s\n", glsl, " core");
  } else if (kind == 2 && glsl > 100) {
    ZynFormat_snprintf(versionLine, kLineRoom, "#version %d%s\n", glsl, " es");
  } else if (glsl == 100) {
    ZynFormat_snprintf(versionLine, kLineRoom, "#version %d\n", 100);
  } else if (glsl > 99) {
    ZynFormat_snprintf(versionLine, kLineRoom, "#version %d%s\n", glsl, "");
  }
  if (versionLine[0]) out[n++] = versionLine;
  if (kind == 2) out[n++] = kGLESGuard;
  if (versionLine[0]) {
    ZynFormat_snprintf(versionDefine, kLineRoom, "#define ZYNGPU_GLSL_VERSION %d\n", glsl);
    out[n++] = versionDefine;
  }
  return n;
}

}  // namespace zyngpu::detail

extern "C" {

ZynStub *ZynGPU_bindGLToCurrentEGL(void) {
  ++bindCount;
  EGLContext context = eglGetCurrentContext();
  return bindCurrent(kEGL, context ? eglGetCurrentDisplay() : nullptr, context);
}

ZynStub *ZynGPU_bindGLToCurrentGLX(void) {
  ++bindCount;
  GLXContext context = glXGetCurrentContext();
  return bindCurrent(kGLX, context ? glXGetCurrentDisplay() : nullptr, context);
}

uint64_t ZynGPU_getBindCount(void) { return bindCount; }

void ZynGPU_forgetGLForEGL(void *display, void *context) { forget(kEGL, display, context); }

void ZynGPU_forgetGLForGLX(void *display, void *context) { forget(kGLX, display, context); }

ZynStub *ZynGPU_lookupGLTable(const void *key, int32_t keyLength, int32_t *created) {
  ZynStub *table = acquireTable(key, keyLength, created);
  ZynStub_release(table);  // the cache keeps its own reference
  return table;
}

int ZynGPU_dropGLTable(const void *key, int32_t keyLength) {
  ZynHashmap *map = tables();
  if (!map || !key || keyLength <= 0 || ZynHashmap_lock(map) != 0) return 0;
  ZynHashmapEntry *entry = ZynHashmap_find(map, key, keyLength);
  ZynStub *table = nullptr;
  if (entry) {
    table = static_cast<ZynStub *>(ZynHashmapEntry_getValue(entry, nullptr));
    ZynHashmap_detachEntry(map, entry);
  }
  ZynHashmap_unlock(map);
  if (!table) return 0;
  // A context destroyed while current here leaves this thread without a table, so a GL call
  // made afterwards stops with a clear line instead of reaching a dead context. A thread that
  // still has it bound keeps it alive through its own reference.
  if (ZynStubGL_getCurrent() == table) ZynStubGL_setCurrent(nullptr);
  ZynStubGL_release(table);
  return 0;
}

const char *ZynGPU_findExtension(const char *list, const char *name) {
  if (!list || !name || !*list || !*name) return nullptr;
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i)
    if (blank(name[i])) return nullptr;
  for (const char *p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
    const bool starts = p == list || blank(p[-1]);
    const bool ends = !p[n] || blank(p[n]);
    if (starts && ends) return p;
  }
  return nullptr;
}

int ZynGPU_hasExtension(const char *list, const char *name) {
  return ZynGPU_findExtension(list, name) != nullptr;
}

int ZynGPU_hasGLExtension(const char *name) {
  if (!name || !*name) return 0;
  int32_t version = 0;
  const int32_t kind = ZynGPU_getGLVersion(&version);
  if (kind == 0) return 0;
  if (version >= 300 && ZYNGPU_GL_CALLABLE("glGetStringi")) {
    ZynGPU_clearGLErrors();
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    if (glGetError() != GL_NO_ERROR) return 0;
    for (GLint i = 0; i < count; ++i) {
      const char *e = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, i));
      if (e && std::strcmp(e, name) == 0) return 1;
    }
    return 0;
  }
  return ZynGPU_hasExtension(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)), name);
}

int ZynGPU_hasEGLExtension(void *eglDisplay, const char *name) {
  if (!ZynStubEGL_getGlobal()) return 0;
  return ZynGPU_hasExtension(eglQueryString(eglDisplay, EGL_EXTENSIONS), name);
}

int ZynGPU_hasGLXExtension(void *xDisplay, int32_t screen, const char *name) {
  if (!xDisplay || !ZynStubGLX_getGlobal()) return 0;
  return ZynGPU_hasExtension(glXQueryExtensionsString(static_cast<Display *>(xDisplay), screen),
                             name);
}

int32_t ZynGPU_clearGLErrors(void) {
  int32_t n = 0;
  while (n < kMaxErrors && glGetError() != GL_NO_ERROR) ++n;
  return n;
}

int32_t ZynGPU_checkGLError(const char *format, ...) {
  int32_t n = 0;
  for (GLenum e; n < kMaxErrors && (e = glGetError()) != GL_NO_ERROR;) {
    ++n;
    if (format && *format) {
      va_list args;
      va_start(args, format);
      ZynLog_vprint(ZYN_LOG_WARNING, kTag, format, args);
      va_end(args);
    }
    if (const char *name = errorName(e)) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "[FAIL] OpenGL: 0x%x %s", e, name);
    } else {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "[FAIL] OpenGL: 0x%x", e);
    }
    if (e == GL_INVALID_OPERATION) break;
  }
  return n;
}

int ZynGPU_logShaderInfo(uint32_t shader) {
  return logInfo(shader, glGetShaderiv, glGetShaderInfoLog, "shader");
}

int ZynGPU_logProgramInfo(uint32_t program) {
  return logInfo(program, glGetProgramiv, glGetProgramInfoLog, "program");
}

int64_t ZynGPU_logShaderSources(int32_t count, const char *const *strings, const int32_t *lengths) {
  int64_t total = 0;
  for (int32_t i = 0; strings && i < count; ++i) {
    const char *s = strings[i];
    const uint64_t n = lengths && lengths[i] >= 0 ? static_cast<uint64_t>(lengths[i])
                       : s                        ? std::strlen(s)
                                                  : 0;
    ZynLog_hexDump(ZYN_LOG_INFO, "glsl::src", s, n);
    total += static_cast<int64_t>(n);
  }
  return total;
}

int ZynGPU_compileShader(uint32_t shader, uint32_t shaderType, int32_t headerCount,
                         const char *const *headers, const int32_t *headerLengths,
                         int32_t bodyCount, const char *const *bodies, const int32_t *bodyLengths) {
  if (!shader || bodyCount < 1 || !bodies) return -1;
  if (headerCount < 0 || !headers) headerCount = 0;
  const char *typeName = shaderTypeName(shaderType);
  if (!ZYNGPU_GL_CALLABLE("glShaderSource")) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "load failed for %s shader", typeName);
    return -1;
  }
  // 64-bit room: the counts come from callers.
  const uint64_t room = static_cast<uint64_t>(headerCount) + static_cast<uint64_t>(bodyCount) + 16;
  if (room > INT32_MAX) return -1;
  auto *strings = static_cast<const char **>(ZynMem_alloc(room * sizeof(char *)));
  auto *lengths = static_cast<GLint *>(ZynMem_alloc(room * sizeof(GLint)));
  if (!strings || !lengths) {
    ZynMem_free(strings);
    ZynMem_free(lengths);
    return -1;
  }
  ZynGPU_clearGLErrors();
  char versionLine[zyngpu::detail::kLineRoom], versionDefine[zyngpu::detail::kLineRoom];
  int32_t n = zyngpu::detail::shaderPrologue(versionLine, versionDefine, strings);
  for (int32_t i = 0; i < n; ++i) lengths[i] = -1;
  auto add = [&](const char *s, GLint length) {
    strings[n] = s;
    lengths[n++] = length;
  };
  for (int32_t i = 0; i < headerCount; ++i)
    add(headers[i], headerLengths && headerLengths[i] >= 0 ? headerLengths[i] : -1);
  add(kPrecision, -1);
  if (shaderType == GL_FRAGMENT_SHADER) add("#define ZYNGPU_SHADER_FRAGMENT 1\n", -1);
  if (shaderType == GL_VERTEX_SHADER) add("#define ZYNGPU_SHADER_VERTEX 1\n", -1);
  add(kDeclarations, -1);
  for (int32_t i = 0; i < bodyCount; ++i)
    add(bodies[i], bodyLengths && bodyLengths[i] >= 0 ? bodyLengths[i] : -1);
  add("/* END */\n", -1);

  const char *failure = nullptr;
  glShaderSource(shader, n, strings, lengths);
  if (ZynGPU_clearGLErrors() > 0) failure = "load failed";
  if (!failure) {
    glCompileShader(shader);
    if (ZynGPU_clearGLErrors() > 0) failure = "compilation failed";
  }
  if (!failure) {
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (ZynGPU_clearGLErrors() > 0) {
      failure = "retrieve compile status failed";
    } else if (status != GL_TRUE) {
      failure = "compile status failed";
    }
  }
  if (failure) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "%s for %s shader", failure, typeName);
    ZynGPU_logShaderSources(n, strings, lengths);
  }
  ZynMem_free(strings);
  ZynMem_free(lengths);
  return failure ? -1 : 0;
}

uint32_t ZynGPU_createShader(uint32_t shaderType, int32_t count, const char *const *sources,
                             const int32_t *lengths) {
  if (shaderType != GL_FRAGMENT_SHADER && shaderType != GL_VERTEX_SHADER) return 0;
  if (!ZYNGPU_GL_CALLABLE("glCreateShader")) return 0;
  const GLuint shader = glCreateShader(shaderType);
  if (!shader) return 0;
  if (ZynGPU_compileShader(shader, shaderType, 0, nullptr, nullptr, count, sources, lengths) != 0) {
    ZynGPU_logShaderInfo(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // extern "C"
