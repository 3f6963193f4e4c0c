// The audio layer's memory (Tcl's allocator, attempt form) and its message function, which
// prints nothing and keeps the last text for the callers that report it.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "zyndio_internal.h"
#include "zynsal/format.h"

// Tcl's allocator hands out small blocks from pools of its own, where AddressSanitizer sees no
// block bounds; sanitized builds take the C allocator instead, so an overrun of a sample buffer
// is caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZYNDIO_CHECKED_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYNDIO_CHECKED_BLOCKS 1
#endif
#endif

namespace {
thread_local char gLast[256];

void *attemptAlloc(size_t n) {
#ifdef ZYNDIO_CHECKED_BLOCKS
  return std::malloc(n);
#else
  return Tcl_AttemptAlloc(n);
#endif
}
}  // namespace

void *zyndio::detail::attemptRealloc(void *block, uint64_t size) {
  size_t n = size == 0 ? 1 : size_t(size);
#ifdef ZYNDIO_CHECKED_BLOCKS
  return std::realloc(block, n);
#else
  return Tcl_AttemptRealloc(block, n);
#endif
}

extern "C" {

void *ZynDio_alloc(int64_t size) {
  if (size < 0) {
    ZynDio_message("alloc: asked for negative size %lld\n", static_cast<long long>(size));
    return nullptr;
  }
  size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  void *block = attemptAlloc(n);
  if (block != nullptr) std::memset(block, 0, n);
  return block;
}

void ZynDio_free(void *block) {
  if (block == nullptr) return;
#ifdef ZYNDIO_CHECKED_BLOCKS
  std::free(block);
#else
  Tcl_Free(block);
#endif
}

void ZynDio_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ZynFormat_vsnprintf(gLast, sizeof gLast, format, args);
  va_end(args);
}

const char *ZynDio_lastMessage(void) { return gLast; }

}  // extern "C"
