// The format database the imaging tests and benchmarks run against: the nine built-in names
// registered in their order without callbacks (svg with its two flags), so that tests attach
// recording callbacks where they need them, and a small netpbm codec "pnm" (P5 gray and P6 rgb,
// maxval 255) whose reader keeps the readers' contract: size recorded, size callback asked,
// placement computed, resize when resizable, stop for storage-less bitmaps, rows through a
// Transformer set up from the options.
#pragma once

#include <cstdint>
#include <vector>

#include "lumora/load.h"

namespace lumoratest {

// The bytes of a P5 (gray, 1 byte per pixel) or P6 (rgb, 3 bytes) image.
std::vector<uint8_t> pnmBytes(int type, int32_t width, int32_t height,
                              const std::vector<uint8_t> &pixels);

// The codec's callbacks, for tests that wrap them.
int pnmProbe(ZynStream *stream);
int pnmRead(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
int pnmWrite(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);

}  // namespace lumoratest
