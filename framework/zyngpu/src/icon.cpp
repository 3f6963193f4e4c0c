// The window icon image and its default picture, computed pixel by pixel in integer arithmetic so
// that every size gets the same shape.
#include "zyngpu/icon.h"

#include <cstdlib>

#include "zynsal/mem.h"

// Holds an icon as a block of four-byte pixels in red, green, blue, alpha order and can paint a
// default picture into it. ZynGPUIconImage_new makes the image, the getters give out its size and
// memory, ZynGPUIconImage_paintDefault overwrites the pixels, and ZynGPUIconImage_free releases
// both blocks. An image asked for with no area is still an object, with zero sizes and null
// pixels.
struct ZynGPUIconImage {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t *pixels;
};

extern "C" {

ZynGPUIconImage *ZynGPUIconImage_new(int32_t width, int32_t height) {
  auto *image = static_cast<ZynGPUIconImage *>(ZynMem_calloc(1, sizeof(ZynGPUIconImage)));
  if (!image || width <= 0 || height <= 0) return image;
  // 64-bit size: width and height come from callers.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // The stride is kept in 32 bits, so a row may take at most INT32_MAX bytes, which allows a width
  // up to 536870911.
  if (static_cast<uint64_t>(width) * 4 > INT32_MAX ||
      !(image->pixels = static_cast<uint8_t *>(ZynMem_alloc(bytes)))) {
    ZynMem_free(image);
    return nullptr;
  }
  image->width = width;
  image->height = height;
  image->stride = width * 4;
  return image;
}

int ZynGPUIconImage_free(ZynGPUIconImage *image) {
  if (image) {
    ZynMem_free(image->pixels);
    ZynMem_free(image);
  }
  return 0;
}

int32_t ZynGPUIconImage_getWidth(const ZynGPUIconImage *image) { return image ? image->width : 0; }

int32_t ZynGPUIconImage_getHeight(const ZynGPUIconImage *image) {
  return image ? image->height : 0;
}

int32_t ZynGPUIconImage_getStride(const ZynGPUIconImage *image) {
  return image ? image->stride : 0;
}

uint8_t *ZynGPUIconImage_getPixels(const ZynGPUIconImage *image) {
  return image ? image->pixels : nullptr;
}

int ZynGPUIconImage_paintDefault(ZynGPUIconImage *image) {
  if (!image) return -1;
  const int32_t width = image->width, height = image->height;
  if (width <= 0 || height <= 0) return 0;
  if (!image->pixels) return -1;
  const int64_t s = (width < height ? width : height) / 2;
  const int64_t t = s * 90;
  int64_t radius = 1, band = 0, inner = 0, outer = 0;
  // A smaller side of 64 gives s 32, t 2880, radius 28, band 14, inner 87 and outer 348. Below t
  // 100 the starting values leave one opaque pixel.
  if (t >= 100) {
    radius = t / 100;
    band = t / 200;
    inner = radius * radius / 9;
    outer = 4 * radius * radius / 9;
  }
  for (int32_t row = 0; row < height; ++row) {
    uint8_t *p = image->pixels + static_cast<int64_t>(row) * image->stride;
    const int64_t y = row - height / 2;
    const int64_t ay = std::llabs(y);
    for (int32_t column = 0; column < width; ++column, p += 4) {
      const int64_t x = column - width / 2;
      const int64_t ax = std::llabs(x);
      // A hexagon with its points at top and bottom: straight sides within band, then the half
      // width shrinks by two for each row.
      const bool inside = ay < band ? ax < radius : 2 * (ay - band) + ax < radius;
      const bool light = x < -2 * y;
      const bool steep = ax / 2 < ay;
      const int64_t d2 = x * x + y * y;
      const bool ring = inner <= d2 && d2 < outer;
      uint8_t r = 255, g = 255, b = 255, a = 0;
      if (inside) {
        a = 255;
        if (ring) {
          r = g = light ? 168 : 128;
          b = light ? 231 : steep ? 191 : 207;
        } else {
          r = g = light ? 128 : 48;
          b = light ? 208 : steep ? 128 : 160;
        }
      }
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
    }
  }
  return 0;
}

}  // extern "C"
