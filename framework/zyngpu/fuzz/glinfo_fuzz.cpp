// Version texts and extension lists come from drivers: the version parser, the GL_VERSION
// classification and the extension search over arbitrary bytes, then the same texts answered by a
// context of the target's own to the queries and the shader prologue built on them. The input is
// a text, then optionally a NUL and a name to look for in it, then optionally a NUL and the text
// the context gives as its GLSL version.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "zynbinder/stub_gl.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu_internal.h"

namespace {

std::string version, glsl;
GLint extensionCount = 0;

const GLubyte *getString(GLenum name) {
  const std::string &s = name == GL_SHADING_LANGUAGE_VERSION ? glsl : version;
  return reinterpret_cast<const GLubyte *>(s.c_str());
}
// The list's words by index; the count the context claims may be larger than the list.
const GLubyte *getStringi(GLenum, GLuint i) {
  static std::string word;
  const char *p = version.c_str();
  for (GLuint n = 0;; ++n) {
    while (*p == ' ') ++p;
    if (!*p) return nullptr;
    const char *end = std::strchr(p, ' ');
    if (!end) end = p + std::strlen(p);
    if (n == i) {
      word.assign(p, end);
      return reinterpret_cast<const GLubyte *>(word.c_str());
    }
    p = end;
  }
}
void getIntegerv(GLenum name, GLint *value) {
  *value = name == GL_NUM_EXTENSIONS ? extensionCount : 3;
}
GLenum getError() { return GL_NO_ERROR; }

void *resolve(const char *name) {
  if (!std::strcmp(name, "glGetString")) return reinterpret_cast<void *>(getString);
  if (!std::strcmp(name, "glGetStringi")) return reinterpret_cast<void *>(getStringi);
  if (!std::strcmp(name, "glGetIntegerv")) return reinterpret_cast<void *>(getIntegerv);
  if (!std::strcmp(name, "glGetError")) return reinterpret_cast<void *>(getError);
  return nullptr;
}

ZynStub *context() {
  static ZynStub *table = [] {
    ZynStub *t = ZynStubGL_new();
    ZynStub_setNameResolver(t, resolve);
    ZynStub_load(t);
    ZynStubGL_setCurrent(t);
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  std::string name = nul == std::string::npos ? text : input.substr(nul + 1);
  const size_t nul2 = name.find('\0');
  glsl = nul2 == std::string::npos ? text : name.substr(nul2 + 1);
  if (nul2 != std::string::npos) name.resize(nul2);
  const int32_t parsed = ZynGPU_parseVersion(text.c_str());
  if (parsed < 0) __builtin_trap();
  int32_t classified = -1;
  const int32_t kind = zyngpu::detail::classifyVersion(text.c_str(), &classified);
  if (kind < 0 || kind > 2 || classified < 0 || (kind == 0 && classified != 0)) __builtin_trap();
  const char *found = ZynGPU_findExtension(text.c_str(), name.c_str());
  if (found) {
    // A hit is a whole word of the list, equal to the name.
    const size_t n = std::strlen(name.c_str());
    if (found < text.c_str() || found + n > text.c_str() + text.size() ||
        std::strncmp(found, name.c_str(), n) != 0)
      __builtin_trap();
  }

  // The same texts from a context.
  context();
  version = text;
  extensionCount = static_cast<GLint>(size % 64) - 8;  // also negative, also past the list
  int32_t v = -1;
  if (ZynGPU_getGLVersion(&v) != kind || v != classified) __builtin_trap();
  const int32_t features = ZynGPU_getGLFeatures();
  if (features < 0 || features > 15) __builtin_trap();
  if (ZynGPU_getGLSLVersion() < 0) __builtin_trap();
  ZynGPU_hasGLExtension(name.c_str());
  char line[zyngpu::detail::kLineRoom], define[zyngpu::detail::kLineRoom];
  const char *strings[4] = {};
  const int32_t n = zyngpu::detail::shaderPrologue(line, define, strings);
  if (n < 0 || n > 3 || std::strlen(line) >= sizeof line || std::strlen(define) >= sizeof define)
    __builtin_trap();
  return 0;
}
