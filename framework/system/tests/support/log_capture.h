// Capturing what the logger writes, for tests of any library that check its log lines.
#pragma once

#include <cstdint>
#include <string>

namespace zyntest {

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

}  // namespace zyntest
