// The system layer's allocator wrappers and number and memory primitives.
#include "zynsal/mem.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

extern "C" {

void *ZynMem_alloc(uint64_t size) { return size == 0 ? nullptr : std::malloc(size); }

void *ZynMem_realloc(void *block, uint64_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void ZynMem_free(void *block) { std::free(block); }

void *ZynMem_calloc(uint64_t count, uint64_t size) {
  if (count == 0 || size == 0) return nullptr;
  uint64_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  return std::calloc(1, total);
}
}
