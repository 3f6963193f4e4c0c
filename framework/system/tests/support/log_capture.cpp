// Log capture for tests: standard error redirected into an unlinked temporary file.
#include "log_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "zynsal/log.h"

namespace zyntest {

LogCapture::LogCapture() {
  // Flush before the switch, or text still buffered in stderr would end up in the capture file.
  fflush(stderr);
  char path[] = "/tmp/zyn-log-XXXXXX";
  fd_ = mkstemp(path);
  if (fd_ >= 0) {
    // The name goes at once; the open descriptor keeps the file until it is closed.
    unlink(path);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  threshold_ = ZynLog_getThreshold();
  ZynLog_setThreshold(ZYN_LOG_ALL);
}

LogCapture::~LogCapture() {
  ZynLog_setThreshold(threshold_);
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
  if (fd_ >= 0) close(fd_);
}

std::string LogCapture::text() const {
  std::string out;
  if (fd_ < 0) return out;
  char buf[4096];
  off_t at = 0;
  ssize_t n;
  // The descriptor shares its file offset with descriptor 2, so pread is used: a plain read would
  // move the place where the next log line is written.
  while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
    out.append(buf, size_t(n));
    at += n;
  }
  return out;
}

int LogCapture::count(const std::string &needle) const {
  std::string all = text();
  int n = 0;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    // A line counts once, however often needle occurs in it.
    if (all.substr(start, end - start).find(needle) != std::string::npos) n++;
    start = end + 1;
  }
  return n;
}

std::string logLine(char level, const std::string &tag, const std::string &message) {
  std::string padded = tag;
  // Tags shorter than 23 characters are padded; longer ones stay whole.
  if (padded.size() < 23) padded.append(23 - padded.size(), ' ');
  return std::string(1, level) + " " + padded + " " + message;
}

}  // namespace zyntest
