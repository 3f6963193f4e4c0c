// Feeds MJPEG frames to the decoder: the first four bytes give the frame's width and height
// (1 to 1024 each), the rest is the frame. The output buffer is exactly the frame's size, so a
// row written past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zynmedia/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int32_t width = 1 + ((data[0] | data[1] << 8) & 1023);
  int32_t height = 1 + ((data[2] | data[3] << 8) & 1023);
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
  ZynMediaMjpeg_decodeFrame(width, height, data + 4, int64_t(size - 4), out.data());
  return 0;
}
