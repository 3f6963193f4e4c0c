// Textures of a pixel kind whose storage fits the current context, and the test pattern.
#include "zyngpu/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::texture";
constexpr int32_t kSquare = 32;

// Rounded up to a multiple of 4; sizes no texture can have stop below the int32 limit.
int32_t roundUp4(int32_t v) { return v > INT32_MAX - 3 ? INT32_MAX & ~3 : (v + 3) & ~3; }

struct Format {
  GLint internal;
  GLenum format;
  GLenum type;
  // Where the one- and two-channel kinds are stored as red (and green), the channels that make
  // them read as alpha, luminance or luminance-alpha.
  bool swizzled;
  GLint swizzle[4];
};

// The format of a kind for a context of API api (1 GL, 2 GL ES) and version. Core profiles and
// GL ES 3 have no alpha or luminance formats; compatibility profiles and GL ES 2 take the legacy
// ones, whose internal and client formats must agree.
bool formatFor(int32_t kind, int32_t api, int32_t version, bool core, Format *out) {
  const bool es = api == 2;
  const bool redGreen = core || (es && version >= 300);
  switch (kind) {
    case 1:
      *out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, false, {}};
      return true;
    case 2:
      *out = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, false, {}};
      return true;
    case 3:
      *out = {GL_RGB, GL_RGB, GLenum(es ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE), false, {}};
      return true;
    case 4:
      *out =
          redGreen
              ? Format{GL_R8, GL_RED, GL_UNSIGNED_BYTE, true, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}}
              : Format{GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, false, {}};
      return true;
    case 5:
      *out = redGreen
                 ? Format{GL_R8, GL_RED, GL_UNSIGNED_BYTE, true, {GL_RED, GL_RED, GL_RED, GL_ONE}}
                 : Format{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, false, {}};
      return true;
    case 6:
      *out = redGreen
                 ? Format{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, true, {GL_RED, GL_RED, GL_RED, GL_GREEN}}
                 : Format{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, false, {}};
      return true;
    default:
      return false;
  }
}

// Texture swizzles came with OpenGL 3.3 and OpenGL ES 3.0.
bool canSwizzle(int32_t api, int32_t version) {
  return (api == 2 && version >= 300) || (api == 1 && version >= 330) ||
         ZynGPU_hasGLExtension("GL_ARB_texture_swizzle");
}

int32_t bytesPerPixel(int32_t kind, int32_t api) {
  static const int32_t bytes[] = {0, 4, 3, 3, 1, 1, 2};
  if (kind == 3 && api == 2) return 2;
  return kind >= 1 && kind <= 6 ? bytes[kind] : 0;
}

}  // namespace

int ZynGPU_alignTextureSize(int32_t width, int32_t height, int32_t *widthOut, int32_t *heightOut) {
  if (width <= 0 || height <= 0) {
    if (widthOut) *widthOut = 0;
    if (heightOut) *heightOut = 0;
    return width > 0 || height > 0;
  }
  const int32_t w = roundUp4(width), h = roundUp4(height);
  if (widthOut) *widthOut = w;
  if (heightOut) *heightOut = h;
  return w != width || h != height;
}

int ZynGPU_allocTextureStorage(uint32_t texture, int32_t width, int32_t height, int32_t kind) {
  if (width <= 0 || height <= 0) return -1;
  int32_t version = 0;
  const int32_t api = ZynGPU_getGLVersion(&version);
  if (api != 1 && api != 2) return -1;
  Format f;
  if (!formatFor(kind, api, version, api == 1 && ZynGPU_glIsCoreProfile(), &f)) return -1;
  int32_t w = 0, h = 0;
  ZynGPU_alignTextureSize(width, height, &w, &h);
  // Errors pending from before are not this texture's.
  ZynGPU_clearGLErrors();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, f.internal, w, h, 0, f.format, f.type, nullptr);
  if (f.swizzled && canSwizzle(api, version)) {
    static const GLenum names[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G,
                                    GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
    for (int i = 0; i < 4; ++i) glTexParameteri(GL_TEXTURE_2D, names[i], f.swizzle[i]);
  }
  if (ZynGPU_checkGLError("texture %u: %dx%d storage of kind %d", texture, w, h, kind) > 0) {
    ZynGPU_clearGLErrors();
    return -1;
  }
  return 0;
}

int ZynGPU_createTexture(int32_t width, int32_t height, int32_t kind, uint32_t *textureOut) {
  if (ZynGPU_getGLVersion(nullptr) == 0) return -1;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (ZynGPU_allocTextureStorage(texture, width, height, kind) != 0) {
    glDeleteTextures(1, &texture);
    return -1;
  }
  if (textureOut) *textureOut = texture;
  return 0;
}

int ZynGPU_fillTextureTestPattern(uint32_t texture, int32_t width, int32_t height, int32_t kind,
                                  int32_t phase) {
  if (width <= 0 || height <= 0) return -1;
  const int32_t api = ZynGPU_getGLVersion(nullptr);
  if (api != 1 && api != 2) return -1;
  int32_t w = 0, h = 0;
  ZynGPU_alignTextureSize(width, height, &w, &h);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (kind != 1) {
    if (kind >= 2 && kind <= 6)
      ZynLog_print(ZYN_LOG_ERROR, kTag, "unsupported bpp %d", bytesPerPixel(kind, api));
    return -1;
  }
  // Pixel (x, y) lies in square (s + x) / 32 + (s + y) / 32: even squares one colour, odd ones
  // the other, so rows repeat every 64 values of s + y. One band of 64 rows (32 of each parity)
  // is made and uploaded in strips, not a whole image of rows.
  static const uint8_t colours[2][4] = {{128, 0, 192, 255}, {192, 0, 128, 255}};
  constexpr int32_t kPeriod = 2 * kSquare;
  const int32_t s = phase % kSquare;  // above -32: every quotient below is 0 or more
  const uint64_t rowBytes = uint64_t(w) * 4;
  auto *band = static_cast<uint8_t *>(ZynMem_alloc(rowBytes * kPeriod));
  if (!band) return -1;
  for (int32_t x = 0; x < w; ++x) {
    const int parity = ((s + x) / kSquare) & 1;
    std::memcpy(band + uint64_t(x) * 4, colours[parity], 4);
    std::memcpy(band + kSquare * rowBytes + uint64_t(x) * 4, colours[parity ^ 1], 4);
  }
  for (int32_t r = 1; r < kSquare; ++r) {
    std::memcpy(band + r * rowBytes, band, rowBytes);
    std::memcpy(band + (kSquare + r) * rowBytes, band + kSquare * rowBytes, rowBytes);
  }
  int32_t y = 0;
  if (s < 0) {  // rows before s + y reaches 0 are all of square row 0
    y = std::min(-s, h);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, y, GL_RGBA, GL_UNSIGNED_BYTE, band);
  }
  while (y < h) {
    const int32_t r = (s + y) % kPeriod;
    const int32_t rows = std::min(kPeriod - r, h - y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                    band + uint64_t(r) * rowBytes);
    y += rows;
  }
  ZynMem_free(band);
  return 0;
}
