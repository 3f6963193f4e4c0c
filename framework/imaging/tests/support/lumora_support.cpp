// Helpers shared by the imaging tests.
#include "lumora_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zynsal/format.h"

namespace lumoratest {

// Formats through the library's own printf because the text of "%p" is implementation-defined, and
// the standard function could spell the same pointer differently from the log.
std::string pointerText(const void *p) {
  char buf[32];
  ZynFormat_snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

LumoraBitmap *makeBitmap(LumoraColorMode mode, int32_t width, int32_t height,
                         const std::vector<uint8_t> &pixels) {
  LumoraBitmap *b = LumoraBitmap_newWithMode(mode);
  // The lock comes before the buffer is asked for. If any step fails, the test is marked as
  // failed, the bitmap is released and the caller gets null.
  if (!b || LumoraBitmap_resize(b, width, height) != 0 || LumoraBitmap_lock(b) != 0) {
    ADD_FAILURE() << "cannot make a bitmap of mode " << mode;
    LumoraBitmap_release(b);
    return nullptr;
  }
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(b);
  const size_t row = size_t(width) * size_t(bpp);
  EXPECT_EQ(pixels.size(), row * size_t(height));
  uint8_t *buf = LumoraBitmap_getBuffer(b);
  const int32_t pitch = LumoraBitmap_getPitch(b);
  // A wrong pixel count has been reported above but does not stop the test, so this bound keeps a
  // short vector from being read past its end. Source rows are packed while bitmap rows start
  // pitch bytes apart.
  for (int32_t y = 0; y < height && (y + 1) * row <= pixels.size(); y++) {
    memcpy(buf + y * pitch, pixels.data() + y * row, row);
  }
  LumoraBitmap_unlock(b);
  return b;
}

LumoraBitmap *makeFilled(LumoraColorMode mode, int32_t width, int32_t height,
                         const std::vector<uint8_t> &pixel) {
  std::vector<uint8_t> all;
  for (int32_t i = 0; i < width * height; i++) all.insert(all.end(), pixel.begin(), pixel.end());
  return makeBitmap(mode, width, height, all);
}

// Returns an empty vector when the lock fails or there is no buffer, which then shows as a
// mismatch in the caller's comparison. Padding between rows is left out.
std::vector<uint8_t> pixelsOf(LumoraBitmap *b) {
  std::vector<uint8_t> out;
  if (LumoraBitmap_lock(b) != 0) return out;
  const int32_t w = LumoraBitmap_getVisibleWidth(b), h = LumoraBitmap_getVisibleHeight(b);
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(b), pitch = LumoraBitmap_getPitch(b);
  const uint8_t *buf = LumoraBitmap_getBuffer(b);
  for (int32_t y = 0; buf && y < h; y++) {
    out.insert(out.end(), buf + y * pitch, buf + y * pitch + w * bpp);
  }
  LumoraBitmap_unlock(b);
  return out;
}

// The caller keeps x and y inside the visible area, as they are not checked here.
std::vector<uint8_t> pixelAt(LumoraBitmap *b, int32_t x, int32_t y) {
  std::vector<uint8_t> out;
  if (LumoraBitmap_lock(b) != 0) return out;
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(b), pitch = LumoraBitmap_getPitch(b);
  const uint8_t *buf = LumoraBitmap_getBuffer(b);
  if (buf) out.assign(buf + y * pitch + x * bpp, buf + y * pitch + (x + 1) * bpp);
  LumoraBitmap_unlock(b);
  return out;
}

}  // namespace lumoratest
