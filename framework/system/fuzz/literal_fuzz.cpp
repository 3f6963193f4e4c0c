// Feeds arbitrary bytes to the literal scanners and the decimal double parser: nothing may read
// outside the given range, and every consumed count stays within it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zynsal/buffer.h"
#include "zynsal/literal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const char *end = text + size;
  int64_t n = ZynLiteral_scanNumber(nullptr, text, end);
  if (n > static_cast<int64_t>(size)) abort();
  uint64_t v;
  n = ZynLiteral_scanUnsigned(text, end, 0, 1, 0, 0, &v);
  if (n > static_cast<int64_t>(size)) abort();
  const char *next = nullptr;
  ZynLiteral_scanDouble(text, end, &next);
  if (next < text || next > end) abort();
  if (size) {
    ZynLiteral_scanChar(text, end, &next);
    if (next < text || next > end) abort();
  }
  ZynBuffer *buffer = ZynBuffer_new();
  n = ZynLiteral_scanString(text, end, buffer);
  if (n > static_cast<int64_t>(size)) abort();
  ZynBuffer_release(buffer);
  // The NUL-terminated forms over a terminated copy.
  char *copy = static_cast<char *>(malloc(size + 1));
  memcpy(copy, data, size);
  copy[size] = 0;
  ZynLiteral_parseDouble(copy);
  ZynLiteral_parseLong(copy, &next, 0);
  ZynLiteral_scanNumber(nullptr, copy, nullptr);
  ZynLiteral_scanString(copy, nullptr, nullptr);
  free(copy);
  return 0;
}
