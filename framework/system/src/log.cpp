// The logger. (Interim: lines go straight to standard error until the terminal stands.)
#include "zynsal/log.h"

#include <cstdio>

extern "C" {

int ZynLog_vprint(int32_t level, const char *tag, const char *format, va_list args) {
  if (level < 0) return 0;
  std::fprintf(stderr, "%d %-23s ", level, tag && *tag ? tag : "-");
  int n = std::vfprintf(stderr, format, args);
  std::fputs("\r\n", stderr);
  return n;
}

int ZynLog_print(int32_t level, const char *tag, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ZynLog_vprint(level, tag, format, ap);
  va_end(ap);
  return n;
}
}
