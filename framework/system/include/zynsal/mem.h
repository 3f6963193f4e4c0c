/* Native memory: the allocator every native library goes through, and the number and memory
   primitives (alignment, byte searches, comparisons, copies, float tests, bit counts). */
#ifndef ZYNSAL_MEM_H
#define ZYNSAL_MEM_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Null for size 0, else malloc's block (owned by the caller, freed with ZynMem_free). */
void *ZynMem_alloc(uint64_t size);
/* Resizes a block; size 0 frees it and returns null. */
void *ZynMem_realloc(void *block, uint64_t size);
/* Does nothing for null. */
void ZynMem_free(void *block);
/* A zeroed block of count * size bytes; null when either is 0 or the product overflows. */
void *ZynMem_calloc(uint64_t count, uint64_t size);

ZYN_END_DECLS

#endif
