// Helpers shared by the imaging tests: capturing the log, and small memory bitmaps with pixels
// given or read back as byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "lumora/lumora.h"

namespace lumoratest {

// Log capture and log line texts (shared with the other libraries' tests).
using zyntest::LogCapture;
using zyntest::logLine;

// A pointer as the logger's "%p" writes it.
std::string pointerText(const void *p);

// An owned memory bitmap of the mode and size whose pixels are the given bytes (rows packed).
LumoraBitmap *makeBitmap(LumoraColorMode mode, int32_t width, int32_t height,
                         const std::vector<uint8_t> &pixels);
// An owned memory bitmap filled with one pixel value repeated.
LumoraBitmap *makeFilled(LumoraColorMode mode, int32_t width, int32_t height,
                         const std::vector<uint8_t> &pixel);
// The visible pixels of a bitmap, rows packed.
std::vector<uint8_t> pixelsOf(LumoraBitmap *b);
// One pixel of the visible area.
std::vector<uint8_t> pixelAt(LumoraBitmap *b, int32_t x, int32_t y);

}  // namespace lumoratest
