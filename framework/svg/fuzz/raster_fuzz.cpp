// Arbitrary documents rendered small: the first four bytes pick the target size (up to 64 x 64)
// and the angle, the rest is loaded as SVG. Every rendering must end quickly and stay inside its
// buffers; the rows handed out are read in full.
#include <cstdint>
#include <cstdlib>

#include "zynsvg/svg.h"

namespace {

int readRows(ZynSVG *, void *user, int32_t, int32_t width, int32_t rows, int32_t stride,
             const uint8_t *px) {
  auto *sum = static_cast<uint32_t *>(user);
  for (int32_t y = 0; y < rows; y++) {
    for (int32_t x = 0; x < width * 4; x++) *sum += px[y * stride + x];
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  float angle = float(int16_t(uint16_t(data[2] | data[3] << 8))) / 16.0f;
  ZynSVG *svg = ZynSVG_new();
  if (ZynSVG_loadData(svg, data + 4, int64_t(size - 4)) == 0) {
    float w = ZynSVG_width(svg), h = ZynSVG_height(svg);
    uint32_t sum = 0;
    if (ZynSVG_raster(svg, readRows, &sum, width, height, 0, 0, w > 0 ? w : 1, h > 0 ? h : 1,
                      angle) != 0) {
      abort();
    }
  }
  ZynSVG_release(svg);
  return 0;
}
