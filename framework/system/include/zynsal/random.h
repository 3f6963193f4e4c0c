/* Pseudo-random numbers from glibc's generators, seeded once per process from the process id,
   two clocks and /dev/urandom; for noise, identifiers and test data, not for cryptography. */
#ifndef ZYNSAL_RANDOM_H
#define ZYNSAL_RANDOM_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Seeds both generators once; 0. */
int ZynRandom_init(void);
/* Seeded draws: a 32-bit value, its top 25 bits, and a float in [0, 1). */
uint32_t ZynRandom_u32(void);
uint32_t ZynRandom_u25(void);
float ZynRandom_unit(void);
/* Fills length random bytes; the length, 0 for length 0, -1 for a null buffer. */
int64_t ZynRandom_fill(void *buffer, int64_t length);
/* Fills length lowercase hexadecimal digits (no NUL); 0, or -1 for a null buffer. */
int ZynRandom_fillHex(char *buffer, int64_t length);
/* Unseeded draws from rand(): the raw value, 32 bits from two draws, a float in [0, 1). Callers
   run ZynRandom_init first. */
int ZynRandom_rand(void);
uint32_t ZynRandom_next32(void);
float ZynRandom_randUnit(void);
/* Floats in [0, 1) from the low 16 bits / from all 32 bits of a value. */
float ZynRandom_unitFrom16(uint32_t value);
float ZynRandom_unitFrom32(uint32_t value);
/* Runs once: the seeding, the system information and the I/O start-up; returns 0. */
int32_t ZynRandom_startupFlag(void);

ZYN_END_DECLS

#endif
