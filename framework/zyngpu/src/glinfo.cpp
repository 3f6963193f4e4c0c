// What the current GL context is, from its GL_VERSION text, and GL debug output into the log.
// Every GL call checks first that the calling thread has the entry: without a current context
// the queries answer 0 instead of stopping the process.
#include "zyngpu/glinfo.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstring>

#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gl.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/gltables.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"
#include "zynsal/sysinfo.h"

namespace zyngpu::detail {

// Looks in the table bound to the calling thread, so the same index can be callable on one thread
// and missing on another.
bool glCallable(int32_t index) {
  return ZynStub_getEntry(ZynStubGL_getCurrent(), index) != nullptr;
}

// Returns 1 for text that starts with a digit from 1 to 9, 2 for either OpenGL ES prefix, and 0
// for null or other text, which also sets the version to 0. A caller that needs only the kind may
// pass a null version.
int32_t classifyVersion(const char *s, int32_t *version) {
  int32_t kind = 0, v = 0;
  if (s && *s >= '1' && *s <= '9') {
    kind = 1;
    v = ZynGPU_parseVersion(s);
  } else if (s) {
    static const char *const kPrefixes[] = {"OpenGL ES-CM ", "OpenGL ES "};
    for (const char *prefix : kPrefixes) {
      const size_t n = std::strlen(prefix);
      // Requires at least one character after the prefix, so a bare prefix stays kind 0. "OpenGL
      // ES 3.2" is parsed from "3.2" and gives 320.
      if (std::strncmp(s, prefix, n) == 0 && s[n]) {
        kind = 2;
        v = ZynGPU_parseVersion(s + n);
        break;
      }
    }
  }
  if (version) *version = v;
  return kind;
}

}  // namespace zyngpu::detail

namespace {

const char *glText(GLenum name) {
  if (!ZYNGPU_GL_CALLABLE("glGetString")) return nullptr;
  return reinterpret_cast<const char *>(glGetString(name));
}

GLint glInteger(GLenum name) {
  // Stays 0 when the entry is missing or GL rejects the name, so callers read that as no bits set.
  GLint value = 0;
  if (ZYNGPU_GL_CALLABLE("glGetIntegerv")) glGetIntegerv(name, &value);
  return value;
}

const char *sourceName(GLenum source) {
  switch (source) {
    case GL_DEBUG_SOURCE_API:
      return "API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM:
      return "Winsys";
    case GL_DEBUG_SOURCE_SHADER_COMPILER:
      return "compiler";
    case GL_DEBUG_SOURCE_THIRD_PARTY:
      return "3rdparty";
    case GL_DEBUG_SOURCE_APPLICATION:
      return "application";
    default:
      return "other";
  }
}

const char *typeName(GLenum type) {
  switch (type) {
    case GL_DEBUG_TYPE_ERROR:
      return "error";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
      return "deprecated";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
      return "undefined";
    case GL_DEBUG_TYPE_PORTABILITY:
      return "portability";
    case GL_DEBUG_TYPE_PERFORMANCE:
      return "performance";
    case GL_DEBUG_TYPE_MARKER:
      return "marker";
    case GL_DEBUG_TYPE_PUSH_GROUP:
      return "push";
    case GL_DEBUG_TYPE_POP_GROUP:
      return "pop";
    default:
      return "other";
  }
}

}  // namespace

namespace zyngpu::detail {

// Maps a GL version to its shading language version; 0 means none. ES below 3.0 uses 100, and from
// ES 3.0 and desktop 3.3 on the two numbers are the same.
int32_t glslFor(int32_t kind, int32_t v) {
  if (kind == 2) return v < 300 ? 100 : v;
  if (kind != 1) return 0;
  if (v >= 330) return v;
  if (v >= 200) {
    static const int32_t kShading[] = {110, 120, 130, 140, 150};  // GL 2.0, 2.1, 3.0, 3.1, 3.2
    if (v < 210) return kShading[0];
    if (v < 300) return kShading[1];
    // Here v lies between 300 and 329, which keeps the index within 2 to 4: 320 gives 2 + 2 = 4,
    // so 150.
    return kShading[2 + (v - 300) / 10];
  }
  if (ZynGPU_hasGLExtension("GL_ARB_shading_language_100")) return 100;
  // Drops errors left by earlier calls, so that the check below sees only the one from this query.
  // A context without shading language support answers the name with GL_INVALID_ENUM.
  ZynGPU_clearGLErrors();
  const char *s = glText(GL_SHADING_LANGUAGE_VERSION);
  if (glGetError() == GL_INVALID_ENUM || !s || !*s) return 0;
  if (!(*s >= '1' && *s <= '9')) {
    static const char kPrefix[] = "OpenGL ES GLSL ES ";
    if (std::strncmp(s, kPrefix, sizeof kPrefix - 1) != 0 || !s[sizeof kPrefix - 1]) return 0;
    s += sizeof kPrefix - 1;
  }
  const int32_t glsl = ZynGPU_parseVersion(s);
  return glsl < 0 ? 0 : glsl;
}

}  // namespace zyngpu::detail

extern "C" {

// Gives major * 100 + minor * 10, so "4.6" becomes 460. A minor of 10 or more is left out, and
// text without a number gives 0.
int32_t ZynGPU_parseVersion(const char *text) {
  uint32_t n[2];
  const int32_t count = text ? ZynText_parseNumbers(text, nullptr, n, 2) : 0;
  if (count == 0) return 0;
  // Computed in 64 bits because a large major times 100 would overflow 32; the result is then
  // capped at INT32_MAX.
  int64_t v = static_cast<int64_t>(n[0]) * 100;
  if (count == 2 && n[1] < 10) v += n[1] * 10;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t ZynGPU_getGLVersion(int32_t *version) {
  return zyngpu::detail::classifyVersion(glText(GL_VERSION), version);
}

int32_t ZynGPU_getGLVersionNumber(void) {
  int32_t v = 0;
  ZynGPU_getGLVersion(&v);
  return v;
}

// Builds the bit mask that the predicates below test. Nothing is cached: each call reads
// GL_VERSION again, so the answer follows the context bound at that moment.
int32_t ZynGPU_getGLFeatures(void) {
  int32_t v = 0;
  const int32_t kind = ZynGPU_getGLVersion(&v);
  if (kind == 2) return v < 200 ? 0 : v < 300 ? 1 : 7;
  if (kind != 1) return 0;
  if (v < 300) return 1;
  // GL 3.0 has no profile mask to query, so the forward-compatible flag decides whether bit 8
  // replaces bit 2: 13 is 8 + 4 + 1, and 5 is 4 + 1.
  if (v < 310) return glInteger(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT ? 13 : 5;
  if (v < 320) return 15;
  // Only an explicit compatibility bit gives 7; a mask of 0, as from a failed query, counts as
  // core and gives 15.
  return (glInteger(GL_CONTEXT_PROFILE_MASK) & 3) == GL_CONTEXT_COMPATIBILITY_PROFILE_BIT ? 7 : 15;
}

int ZynGPU_glHasFeature0(void) { return (ZynGPU_getGLFeatures() & ZYNGPU_GL_FEATURE0) != 0; }
int ZynGPU_glHasFeature1(void) { return (ZynGPU_getGLFeatures() & ZYNGPU_GL_FEATURE1) != 0; }
int ZynGPU_glUsesVertexArrays(void) {
  return (ZynGPU_getGLFeatures() & ZYNGPU_GL_VERTEX_ARRAYS) != 0;
}
int ZynGPU_glIsCoreProfile(void) { return (ZynGPU_getGLFeatures() & ZYNGPU_GL_CORE_PROFILE) != 0; }

int32_t ZynGPU_getGLSLVersion(void) {
  int32_t v = 0;
  const int32_t kind = ZynGPU_getGLVersion(&v);
  return zyngpu::detail::glslFor(kind, v);
}

int ZynGPU_enableGLDebugOutput(int32_t on) {
  int32_t v = 0;
  const int32_t kind = ZynGPU_getGLVersion(&v);
  // Debug output is core from GL 4.3 and ES 3.2. A context that offers it only as an extension is
  // refused with -1.
  if (!((kind == 1 && v >= 430) || (kind == 2 && v >= 320))) return -1;
  if (on <= 0) {
    glDisable(GL_DEBUG_OUTPUT);
  } else {
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output is not requested, so the driver may call the handler from another thread
    // or after the call that caused the message.
    glDebugMessageCallback(ZynGPU_onGLDebugMessage, nullptr);
  }
  return 0;
}

void ZynGPU_onGLDebugMessage(uint32_t source, uint32_t type, uint32_t id, uint32_t severity,
                             int32_t length, const char *message, const void *) {
  // This filter runs before type and severity are looked at, so even an error is dropped if it has
  // one of these ids or is too long.
  if (length >= 1024 || id == 131169 || id == 131185 || id == 131204 || id == 131218) return;
  const char *tag = "zyngpu::gldebug";
  int32_t level = severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW
                      ? ZYN_LOG_DEBUG
                      : ZYN_LOG_INFO;
  if (type == GL_DEBUG_TYPE_ERROR) {
    tag = "zyngpu::GL";
    // Only messages of type error can reach WARNING or ERROR; a high-severity performance message
    // still goes out as INFO.
    level = severity == GL_DEBUG_SEVERITY_HIGH ? ZYN_LOG_ERROR : ZYN_LOG_WARNING;
  }
  // The precision in the format limits the read to length bytes. With a length of 0 or less the
  // text is left out and only the source, type and id are logged.
  if (message && *message && length > 0) {
    ZynLog_print(level, tag, "src=%s type=%s id=%u %.*s", sourceName(source), typeName(type), id,
                 length, message);
  } else {
    ZynLog_print(level, tag, "src=%s type=%s id=%u", sourceName(source), typeName(type), id);
  }
}

void *ZynGPU_getProcAddress(const char *name) {
  void *entry = nullptr;
  // An absent library is a miss: its forwarders are only called once its table loaded.
  if (name && ZynStubEGL_getEntry(ZynStubEGL_indexOf("eglGetProcAddress")))
    entry = reinterpret_cast<void *>(eglGetProcAddress(name));
  // GLX is also tried when EGL is present but returned null. Either lookup may return an entry for
  // a function the context doesn't support, so a non-null result is no proof of support.
  if (name && !entry && ZynStubGLX_getEntry(ZynStubGLX_indexOf("glXGetProcAddress")))
    entry = reinterpret_cast<void *>(glXGetProcAddress(reinterpret_cast<const GLubyte *>(name)));
  if (!entry)
    ZynLog_print(ZYN_LOG_WARNING, "zyngpu::procaddr", "ZynGPU_getProcAddress('%s') failed",
                 name ? name : "");
  return entry;
}

// Maps 0..size to -1..1 without flipping the axis: size 800 and v 600 give 1200 / 800 - 1 = 0.5. A
// size of 0 or less gives 0 instead of dividing by it.
float ZynGPU_toNDC(float size, float v) { return size <= 0 ? 0.0f : v * 2 / size - 1; }

// Inverse of ZynGPU_toNDC for a positive size: 0.5 with size 800 gives 1.5 * 800 * 0.5 = 600.
float ZynGPU_fromNDC(float size, float v) { return size <= 0 ? 0.0f : (v + 1) * size * 0.5f; }

double ZynGPU_degreesToRadians(double degrees) { return degrees * 3.141592653589793 / 180; }

}  // extern "C"
