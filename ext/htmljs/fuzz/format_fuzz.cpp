// The pretty-printer over arbitrary text: unterminated strings, comments and regular expressions
// at the end of the text must not read past it.
#include <stdint.h>
#include <stdlib.h>

#include "htmljs/htmljs.h"
#include "zynsal/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so the sanitizer sees every read beyond it.
  char *text = static_cast<char *>(malloc(size ? size : 1));
  if (size) memcpy(text, data, size);
  uint64_t length = 0;
  char *out = Htmljs_format(text, size, &length);
  ZynMem_free(out);
  free(text);
  return 0;
}
