/* Native memory: the allocator every native library goes through, and the number and memory
   primitives (alignment, byte searches, comparisons, copies, float tests, bit counts). None of the
   primitives allocates, logs or keeps state. */
#ifndef ZYNSAL_MEM_H
#define ZYNSAL_MEM_H

#include <string.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* ---- Allocator ---------------------------------------------------------------------------- */

/* Null for size 0, else malloc's block (owned by the caller, freed with ZynMem_free). */
void *ZynMem_alloc(uint64_t size);
/* Resizes a block: size 0 frees it and returns null; a null block allocates. A block whose
   usable size already holds size and would give back little (at most 15 bytes or an eighth) is
   returned unchanged. On failure returns null and the old block stays valid. */
void *ZynMem_realloc(void *block, uint64_t size);
/* Does nothing for null. */
void ZynMem_free(void *block);
/* The allocator's usable size of a block, 0 for null. */
uint64_t ZynMem_usableSize(const void *block);
/* A zeroed block of count * size bytes; null when either is 0 or the product overflows. */
void *ZynMem_calloc(uint64_t count, uint64_t size);

/* ---- Alignment (any alignment; powers of two take a mask) --------------------------------- */

/* Bytes to add to value to reach the next multiple of alignment; 0 for a zero value, an
   alignment below 2 or a value already aligned. */
uint64_t ZynMem_paddingTo(uint64_t value, uint64_t alignment);
/* The pointer rounded up to alignment; the pointer itself when null or alignment <= 1; null when
   rounding up would wrap around the address space. */
void *ZynMem_alignPointer(const void *pointer, uint64_t alignment);
/* 1 when value is a multiple of alignment, also for a zero value or an alignment below 2. */
int ZynMem_isAligned(uint64_t value, uint64_t alignment);
/* The first aligned address inside [pointer, pointer + available) that still leaves needed bytes,
   else null. */
void *ZynMem_alignWithin(const void *pointer, uint64_t available, uint64_t alignment,
                         uint64_t needed);

/* ---- Byte searches (a search byte is the low 8 bits of the int) --------------------------- */

/* Searches `blocks` whole blocks of the kernel's fixed size from an aligned start; returns the
   first byte equal to first or second (one byte when both are equal), or null. */
typedef const void *(*ZynMemBlockKernel)(const void *start, int first, int second, uint64_t blocks);
/* The same shape with the count in bytes, for the unaligned head and the tail of a region. */
typedef const void *(*ZynMemEdgeSearch)(const void *start, int first, int second, uint64_t length);

/* First occurrence of byte within length, or null (also for a null start). */
void *ZynMem_findByte(const void *start, int byte, uint64_t length);
/* First byte within length equal to either byte, or null. */
void *ZynMem_findPair(const void *start, int first, int second, uint64_t length);
/* First occurrence at or after start; the byte must occur (null start: null). May read up to the
   end of the aligned 8-byte word holding the match. */
void *ZynMem_findByteUnbounded(const void *start, int byte);
/* First byte at or after start equal to either byte; one of them must occur. */
void *ZynMem_findPairUnbounded(const void *start, int first, int second);
/* Last occurrence of byte within length, or null. */
void *ZynMem_findLastByte(const void *start, int byte, uint64_t length);
/* The search driver: clips length to the end of the address space (all ones: unbounded), hands
   the unaligned head to edge, the whole blocks to kernel and the tail to edge; first hit wins.
   Without a kernel or with blockSize <= 1 the whole length goes to edge. Null edge or start:
   null. */
void *ZynMem_scan(const void *start, int first, int second, uint64_t length,
                  ZynMemBlockKernel kernel, uint64_t alignment, uint64_t blockSize,
                  ZynMemEdgeSearch edge);
/* ZynMem_scan with the byte-by-byte pair search as edge search. */
void *ZynMem_scanWith(const void *start, int first, int second, uint64_t length,
                      ZynMemBlockKernel kernel, uint64_t alignment, uint64_t blockSize);

/* ---- Comparison, copy and fill ------------------------------------------------------------ */

/* -1, 0 or 1 by the first differing byte (unsigned); 0 for length 0 or the same pointer; a null
   side sorts first. Inline, so that it costs no more than the memcmp it calls. */
static inline int ZynMem_compare(const void *a, const void *b, uint64_t length) {
  if (__builtin_expect(a != NULL && b != NULL, 1)) {
    int r = memcmp(a, b, (size_t)length); /* 0 for length 0 and for the same pointer */
    return (r > 0) - (r < 0);
  }
  if (length == 0 || a == b) return 0;
  return a == NULL ? -1 : 1;
}
/* 1 when the bytes are equal (also for length 0 or the same pointer); 0 when one side is null. */
int ZynMem_equal(const void *a, const void *b, uint64_t length);
/* Index of the first differing byte, or length (0 when one side is null). */
uint64_t ZynMem_commonPrefix(const void *a, const void *b, uint64_t length);
/* memcpy; returns destination (nothing copied when either pointer is null). */
void *ZynMem_copy(void *destination, const void *source, uint64_t length);
/* memcpy; returns destination + length (destination when either pointer is null). */
void *ZynMem_copyEnd(void *destination, const void *source, uint64_t length);
/* memmove (overlap allowed); returns destination. */
void *ZynMem_move(void *destination, const void *source, uint64_t length);
/* memset with the low 8 bits of byte; returns destination. */
void *ZynMem_set(void *destination, int byte, uint64_t length);
/* Zero fill; returns destination. */
void *ZynMem_zero(void *destination, uint64_t length);
/* Zero fill that the compiler may not drop (clears secrets before memory is freed). */
void ZynMem_wipe(void *destination, uint64_t length);

/* ---- Float and double special values ------------------------------------------------------ */

/* Quiet NaN (bits 0x7FC00000) and +infinity (0x7F800000). */
float ZynNum_nanFloat(void);
float ZynNum_infFloat(void);
/* 1 for a NaN; 1 when the magnitude is above the largest finite float. */
int ZynNum_isNanFloat(float value);
int ZynNum_isInfFloat(float value);
/* Quiet NaN (bits 0x7FF8000000000000) and +infinity. */
double ZynNum_nan(void);
double ZynNum_inf(void);
/* 1 for a NaN; 1 when the magnitude is above 1.7976931348623157e308. */
int ZynNum_isNan(double value);
int ZynNum_isInf(double value);

/* ---- Bit counting (clz and ctz are undefined for 0) --------------------------------------- */

int ZynBits_clz32(uint32_t value);
int ZynBits_clz64(uint64_t value);
int ZynBits_ctz32(uint32_t value);
int ZynBits_ctz64(uint64_t value);
/* 1 + index of the lowest set bit, 0 for 0. */
int ZynBits_ffs32(uint32_t value);
int ZynBits_ffs64(uint64_t value);
int ZynBits_popcount32(uint32_t value);
int ZynBits_popcount64(uint64_t value);

ZYN_END_DECLS

#endif
