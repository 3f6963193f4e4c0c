// Feeds raw camera buffers to the YUYV, grey and Bayer converters with the buffer's own size:
// byte 0 picks the converter and layout, bytes 1 to 4 the width and height (1 to 256 each), byte
// 5 a row stride; the rest is the buffer, copied to a block of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zynmedia/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  int kind = data[0] % 6;
  int32_t layout = 1 + ((data[0] >> 3) & 1);
  int32_t width = 1 + ((data[1] | data[2] << 8) & 255);
  int32_t height = 1 + ((data[3] | data[4] << 8) & 255);
  int32_t stride = data[5] == 0 ? 0 : int32_t(data[5]) * 4;
  // A heap block of exactly the payload's size, so one byte read past it is caught (the
  // allocator's alignment suits the 16-bit mosaic cells).
  int64_t n = int64_t(size - 6);
  std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(n > 0 ? n : 1)]);
  uint8_t *buffer = block.get();
  std::memcpy(buffer, data + 6, size - 6);
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  switch (kind) {
    case 0:
      ZynMediaYuv_yuyvToRgb(width, height, buffer, n, out.data(), layout);
      break;
    case 1:
      ZynMediaYuv_greyToRgb(width, height, buffer, n, stride, out.data(), layout);
      break;
    case 2:
      ZynMediaDemosaic_bggr10(width, height, buffer, n, stride, out.data(), layout);
      break;
    case 3:
      ZynMediaDemosaic_rggb10(width, height, buffer, n, stride, out.data(), layout);
      break;
    case 4:
      ZynMediaDemosaic_gbrg10(width, height, buffer, n, stride, out.data(), layout);
      break;
    default:
      ZynMediaDemosaic_grbg10(width, height, buffer, n, stride, out.data(), layout);
      break;
  }
  return 0;
}
