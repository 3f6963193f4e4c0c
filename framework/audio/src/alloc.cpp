// The audio layer's memory (Tcl's allocator, attempt form) and its message function, which
// prints nothing and keeps the last text for the callers that report it.
#include <cstdarg>
#include <cstring>

#include "zyndio/wave.h"
#include "zynsal/format.h"

namespace {
thread_local char gLast[256];
}

extern "C" {

void *ZynDio_alloc(int64_t size) {
  if (size < 0) {
    ZynDio_message("alloc: asked for negative size %lld\n", static_cast<long long>(size));
    return nullptr;
  }
  size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  void *block = Tcl_AttemptAlloc(n);
  if (block != nullptr) std::memset(block, 0, n);
  return block;
}

void ZynDio_free(void *block) {
  if (block != nullptr) Tcl_Free(block);
}

void ZynDio_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ZynFormat_vsnprintf(gLast, sizeof gLast, format, args);
  va_end(args);
}

const char *ZynDio_lastMessage(void) { return gLast; }

}  // extern "C"
