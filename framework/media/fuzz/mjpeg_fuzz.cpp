// Feeds MJPEG frames to the decoder: the first four bytes give the frame's width and height
// (1 to 1024 each), the rest is the frame. The output buffer is exactly the frame's size, so a
// row our code writes past it is caught; libjpeg writes the pixels itself, uninstrumented, so a
// guard band after the frame catches its writes past the frame as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zynmedia/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int32_t width = 1 + ((data[0] | data[1] << 8) & 1023);
  int32_t height = 1 + ((data[2] | data[3] << 8) & 1023);
  size_t frame = size_t(width) * size_t(height) * 3;
  constexpr size_t kGuard = 4096;
  constexpr uint8_t kMark = 0xA5;
  std::vector<uint8_t> out(frame + kGuard, kMark);
  ZynMediaMjpeg_decodeFrame(width, height, data + 4, int64_t(size - 4), out.data());
  for (size_t i = frame; i < out.size(); i++) {
    if (out[i] != kMark) std::abort();  // written past the frame
  }
  return 0;
}
