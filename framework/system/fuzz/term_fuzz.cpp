// Key decoding over arbitrary typed bytes: standard input becomes a pipe holding the input, and
// the reader drains it with zero time-outs.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "zynsal/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;  // stays within one pipe buffer
  int p[2];
  if (pipe(p) != 0) return 0;
  if (size > 0 && write(p[1], data, size) != static_cast<ssize_t>(size)) {
    close(p[0]);
    close(p[1]);
    return 0;
  }
  close(p[1]);
  int saved = dup(0);
  dup2(p[0], 0);
  close(p[0]);
  ZynTerm *term = ZynTerm_new();
  // A zero time-out decodes at most one code point per call.
  for (size_t i = 0; i < 2 * size + 8; ++i) {
    const ZynTermEvent *e = ZynTerm_readKey(term, 0);
    if (e && (e->kind != ZYN_TERM_EVENT_KEY || e->code < 0 || e->code > 0x1100A7)) __builtin_trap();
    ZynTerm_peekEvent(term, 0);
  }
  ZynTerm_getCursorRow(term);
  ZynTerm_release(term);
  dup2(saved, 0);
  close(saved);
  return 0;
}
