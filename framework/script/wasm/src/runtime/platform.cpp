// The port table: the runtime layer's memory, output, locks and clock served by the system layer.
#include "runtime/platform.h"

#include <string.h>

#include <atomic>

#include "zynsal/clock.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace zynwasm::detail {

namespace {

// Forwards the runtime's allocation, locking, logging and clock calls to the system layer. Records
// go through the rt functions, which use an installed allocator's callbacks and otherwise fall
// back to the port functions; linear memory bypasses that allocator entirely. The allocator table
// is a plain global without a lock, so it must be set before other threads allocate.
std::atomic<int> gVerbosity{2};
Allocator gAllocator{nullptr, nullptr, nullptr};

int systemLevel(int level) {
  // The position is the runtime level, so the order must follow the kLog values: level 2 picks
  // ZYN_LOG_WARNING.
  static constexpr int kMap[] = {ZYN_LOG_FATAL, ZYN_LOG_ERROR, ZYN_LOG_WARNING, ZYN_LOG_DEBUG,
                                 ZYN_LOG_VERBOSE};
  return level >= 0 && level <= 4 ? kMap[level] : ZYN_LOG_DEFAULT;
}

}  // namespace

int portInit() { return 0; }
void portDestroy() {}

void *portAlloc(uint64_t size) { return ZynMem_alloc(size == 0 ? 1 : size); }
void *portRealloc(void *block, uint64_t size) {
  return ZynMem_realloc(block, size == 0 ? 1 : size);
}
void portFree(void *block) { ZynMem_free(block); }

int portVprintf(const char *format, va_list args) {
  // The parentheses stop a function-like macro of the same name from expanding here.
  return (ZynLog_vprint)(ZYN_LOG_INFO, "zynwasm", format, args);
}

int portPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = portVprintf(format, args);
  va_end(args);
  return n;
}

int portMutexInit(pthread_mutex_t *mutex) { return mutex ? ZynMutex_init(mutex) : -1; }
int portMutexDestroy(pthread_mutex_t *mutex) { return mutex ? ZynMutex_destroy(mutex) : -1; }
int portMutexLock(pthread_mutex_t *mutex) { return mutex ? ZynMutex_lock(mutex) : -1; }
int portMutexUnlock(pthread_mutex_t *mutex) { return mutex ? ZynMutex_unlock(mutex) : -1; }

void *portCurrentThread() { return nullptr; }
uint8_t *portStackBoundary() { return nullptr; }
uint64_t portBootTimeMicros() { return ZynClock_monotonicMicros(); }

void portSetLogVerbosity(int level) { gVerbosity.store(level, std::memory_order_relaxed); }
int portLogVerbosity() { return gVerbosity.load(std::memory_order_relaxed); }

void portLog(int level, const char *, int, const char *format, ...) {
  // With the initial verbosity of 2, level 2 passes and level 3 returns before any formatting
  // work.
  if (level > portLogVerbosity()) return;
  va_list args;
  va_start(args, format);
  (ZynLog_vprint)(systemLevel(level), "wasm", format, args);
  va_end(args);
}

int portBoundedCopy(void *dest, int64_t destSize, const void *src, uint64_t count) {
  if (count == 0) return 0;
  if (dest == nullptr || destSize < 0) return -1;
  // The negative case has already returned, so the cast keeps the value. With destSize 8 and count
  // 12, nothing is copied and all 8 bytes are cleared.
  if (src == nullptr || static_cast<uint64_t>(destSize) < count) {
    memset(dest, 0, static_cast<size_t>(destSize));
    return -1;
  }
  memcpy(dest, src, count);
  return 0;
}

int portBoundedMove(void *dest, int64_t destSize, const void *src, uint64_t count) {
  if (count == 0) return 0;
  if (dest == nullptr || destSize < 0) return -1;
  if (src == nullptr || static_cast<uint64_t>(destSize) < count) {
    memset(dest, 0, static_cast<size_t>(destSize));
    return -1;
  }
  // Unlike portBoundedCopy, source and destination may overlap here.
  memmove(dest, src, count);
  return 0;
}

void setAllocator(const Allocator *allocator) {
  // The table is copied, so the caller's struct need not outlive the call. Swapping it while
  // blocks are live would hand them to a different free.
  gAllocator = allocator ? *allocator : Allocator{nullptr, nullptr, nullptr};
}

void *rtAlloc(uint64_t size) {
  // Each callback is tested on its own, so a table should fill all three or none, or blocks would
  // cross between heaps.
  if (gAllocator.alloc) return gAllocator.alloc(size == 0 ? 1 : size);
  return portAlloc(size);
}

void *rtCalloc(uint64_t size) {
  void *block = rtAlloc(size);
  if (block) memset(block, 0, size);
  return block;
}

void *rtRealloc(void *block, uint64_t size) {
  if (gAllocator.realloc) return gAllocator.realloc(block, size == 0 ? 1 : size);
  return portRealloc(block, size);
}

void rtFree(void *block) {
  if (block == nullptr) return;
  if (gAllocator.free) {
    gAllocator.free(block);
  } else {
    portFree(block);
  }
}

void *memoryAllocZeroed(uint64_t size) { return ZynMem_calloc(size == 0 ? 1 : size, 1); }

void *memoryGrow(void *block, uint64_t oldSize, uint64_t newSize) {
  auto *grown = static_cast<uint8_t *>(ZynMem_realloc(block, newSize == 0 ? 1 : newSize));
  // oldSize must be the block's true former size: growing from 65536 to 131072 clears only the
  // upper 65536 bytes.
  if (grown != nullptr && newSize > oldSize) memset(grown + oldSize, 0, newSize - oldSize);
  return grown;
}

void memoryFree(void *block) { ZynMem_free(block); }

}  // namespace zynwasm::detail
