/* What the processor can do, probed once per process, and which vector kernels the build has.
   Code with vector kernels asks before each use and falls back to portable code on 0. */
#ifndef ZYNSAL_CPU_H
#define ZYNSAL_CPU_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Bit numbers of the feature mask (bit 0 is never set). On 32-bit Arm bit 3 means NEON. */
#define ZYN_CPU_SSE2 1
#define ZYN_CPU_SSE3 2
#define ZYN_CPU_SSSE3 3
#define ZYN_CPU_POPCNT 4
#define ZYN_CPU_MOVBE 5
#define ZYN_CPU_SSE41 6
#define ZYN_CPU_SSE42 7
#define ZYN_CPU_AES 8
#define ZYN_CPU_AVX 9
#define ZYN_CPU_RDRAND 10
#define ZYN_CPU_AVX2 11
#define ZYN_CPU_SHA 12
#define ZYN_CPU_F16C 13
#define ZYN_CPU_AVX512F 14
#define ZYN_CPU_AVX512PF 15
#define ZYN_CPU_AVX512ER 16
#define ZYN_CPU_AVX512CD 17

/* Build flags: 1 when the build contains that family of kernels. */
int ZynCPU_hasSSE2Kernels(void);
int ZynCPU_hasAVX2Kernels(void);
int ZynCPU_hasX86Kernels(void);
int ZynCPU_hasNEONKernels(void);

/* Feature queries: 1 or 0; the first one runs the probe. */
int ZynCPU_hasSSE2(void);
int ZynCPU_hasSSE3(void);
int ZynCPU_hasSSSE3(void);
int ZynCPU_hasSSE41(void);
/* The SSE4.2 bit alone. */
int ZynCPU_hasSSE42Bit(void);
/* SSE4.1 and SSE4.2 both. */
int ZynCPU_hasSSE42(void);
int ZynCPU_hasAVX(void);
int ZynCPU_hasAVX2(void);
int ZynCPU_hasAVX512F(void);
int ZynCPU_hasAVX512PF(void);
int ZynCPU_hasAVX512ER(void);
int ZynCPU_hasAVX512CD(void);
int ZynCPU_hasSHA(void);
/* F16C, and 0 under Valgrind. */
int ZynCPU_hasF16C(void);
int ZynCPU_hasNEON(void);
int ZynCPU_hasArmHalfFloat(void);
int ZynCPU_hasArmFeature2(void);
int ZynCPU_hasArmFeature18(void);
/* Half-precision conversion in hardware: the Arm feature, or F16C on x86. */
int ZynCPU_hasHalfFloat(void);
/* The processor's vendor and brand strings, owned by the process record (never freed); the brand
   is empty when the processor does not report one. */
const char *ZynCPU_vendor(void);
const char *ZynCPU_brand(void);
/* Runs the probe; returns 0. */
int ZynCPU_init(void);

/* Mask operations; a null mask and bits of 64 or more are ignored. setFeature sets the bit when
   on is not 0, else clears it. */
void ZynCPU_setFeature(uint64_t *mask, unsigned bit, int on);
void ZynCPU_addFeature(uint64_t *mask, unsigned bit);
void ZynCPU_addFeatureIf(uint64_t *mask, unsigned bit, int condition);
/* 1 when the bit is set. */
int ZynCPU_testFeature(const uint64_t *mask, unsigned bit);

ZYN_END_DECLS

#endif
