// Helpers shared by the imaging tests: capturing the log, and small memory bitmaps with pixels
// given or read back as byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumora/lumora.h"

namespace lumoratest {

// Captures the lines the logger writes to standard error while alive, with every level let
// through; the previous threshold and standard error come back at the end.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  // Everything written so far.
  std::string text() const;
  // How many lines contain needle.
  int count(const std::string &needle) const;

 private:
  int saved_ = -1;
  int fd_ = -1;
  int32_t threshold_ = 0;
};

// The text of one log line after its stamp: level letter, padded tag, message.
std::string logLine(char level, const std::string &tag, const std::string &message);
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
