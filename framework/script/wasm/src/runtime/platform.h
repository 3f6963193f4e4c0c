// The runtime layer's only door to the host: memory, log lines, formatted output, mutexes, clocks
// and bounded copies. Everything else in src/runtime/ allocates and logs through these calls, so
// the one file decides how the layer sits on the system layer.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>

namespace zynwasm::detail {

// Log levels of the runtime layer (lower is more severe).
enum : int { kLogFatal = 0, kLogError = 1, kLogWarning = 2, kLogDebug = 3, kLogVerbose = 4 };

// The allocator the layer's own records come from; installed once by runtimeInit (or the port's
// allocation when none is installed). A size of 0 becomes 1, so a null result always means failure.
struct Allocator {
  void *(*alloc)(uint64_t size);
  void *(*realloc)(void *block, uint64_t size);
  void (*free)(void *block);
};

// ---- The port table over the system layer ----
int portInit();
void portDestroy();
void *portAlloc(uint64_t size);
void *portRealloc(void *block, uint64_t size);
void portFree(void *block);
// One log line at level 3 with the tag "zynwasm"; the character count, or -1.
int portPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int portVprintf(const char *format, va_list args);
// 0, or -1 on failure or for null storage.
int portMutexInit(pthread_mutex_t *mutex);
int portMutexDestroy(pthread_mutex_t *mutex);
int portMutexLock(pthread_mutex_t *mutex);
int portMutexUnlock(pthread_mutex_t *mutex);
// No thread identity or stack boundary is offered: nothing may rely on them.
void *portCurrentThread();
uint8_t *portStackBoundary();
uint64_t portBootTimeMicros();
void portSetLogVerbosity(int level);
int portLogVerbosity();
// Writes one line tagged "wasm" when level is at or below the verbosity.
void portLog(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// 0 for count 0; -1 for a null destination or a negative size; copies (or moves) and gives 0 when
// the source is there and fits; otherwise zero-fills destSize bytes and gives -1.
int portBoundedCopy(void *dest, int64_t destSize, const void *src, uint64_t count);
int portBoundedMove(void *dest, int64_t destSize, const void *src, uint64_t count);

// ---- The layer's allocator ----
void setAllocator(const Allocator *allocator);
void *rtAlloc(uint64_t size);
void *rtCalloc(uint64_t size);
void *rtRealloc(void *block, uint64_t size);
void rtFree(void *block);
// Linear memory: zeroed blocks straight from the system allocator, so that untouched pages of a
// large memory are never written; growing zeroes only the new tail.
void *memoryAllocZeroed(uint64_t size);
void *memoryGrow(void *block, uint64_t oldSize, uint64_t newSize);
void memoryFree(void *block);

#define ZYNWASM_LOG(level, ...) ::zynwasm::detail::portLog((level), __FILE__, __LINE__, __VA_ARGS__)

}  // namespace zynwasm::detail
