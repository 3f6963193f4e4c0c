/* Byte searches that choose at each call a 32-byte (AVX2) or 16-byte (SSE2) vector kernel when
   the processor and the build have one, else the word-at-a-time search. Vector kernels read
   aligned blocks only, in rounds that never cross a page boundary, so an unbounded search never
   touches a page beyond the one holding its match. */
#ifndef ZYNSAL_MEMSEARCH_H
#define ZYNSAL_MEMSEARCH_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* A search byte of 256 or more stands for no byte. */
#define ZYN_MEM_NOBYTE 256

/* The first byte within length equal to either byte, or null. */
void *ZynMem_findPairFast(const void *start, int first, int second, uint64_t length);
/* The first occurrence within length, or null (also for a null start, length 0, byte >= 256). */
void *ZynMem_findByteFast(const void *start, int byte, uint64_t length);
/* The first occurrence at or after start; null for a null start or byte >= 256. The byte must
   occur. */
void *ZynMem_findByteUnboundedFast(const void *start, int byte);
/* As findPairFast, leaving a byte >= 256 out; null when both are, for a null start or length 0. */
void *ZynMem_findEither(const void *start, int first, int second, uint64_t length);
/* The same without a length (one of the bytes must occur). */
void *ZynMem_findEitherUnbounded(const void *start, int first, int second);
/* The last occurrence within length; null for byte >= 256, a null start or length 0. */
void *ZynMem_findLastByteChecked(const void *start, int byte, uint64_t length);
/* The search with one kernel only; null when the build or the processor lacks it. */
void *ZynMem_findPairAVX2(const void *start, int first, int second, uint64_t length);
void *ZynMem_findPairSSE2(const void *start, int first, int second, uint64_t length);
void *ZynMem_findPairNEON(const void *start, int first, int second, uint64_t length);

ZYN_END_DECLS

#endif
