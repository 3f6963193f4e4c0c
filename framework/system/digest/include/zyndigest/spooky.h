/* SpookyHash V2 behind the registry rows spooky (128 bits as two 64-bit words), spooky64 and
   spooky32, all with seeds 0; streaming and one-shot give the same values. Also the direct forms
   with seeds of the caller's choice. */
#ifndef ZYNDIGEST_SPOOKY_H
#define ZYNDIGEST_SPOOKY_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* Bytes a context needs. */
#define ZYN_SPOOKY_CONTEXT_SIZE 304

/* spooky: final and hash return the first word and store both through the pointers that are not
   null. */
const ZynDigestAlgorithm *ZynDigestSpooky_algorithm(void);
void *ZynDigestSpooky_init(void *memory, uint64_t size);
void *ZynDigestSpooky_reset(void *context);
void ZynDigestSpooky_update(void *context, const void *data, uint64_t length);
uint64_t ZynDigestSpooky_final(void *context, uint64_t *first, uint64_t *second);
uint64_t ZynDigestSpooky_hash(const void *data, uint64_t length, uint64_t *first, uint64_t *second);
ZYN_DIGEST_DECLARE_WORD(ZynDigestSpooky64, uint64_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestSpooky32, uint32_t)

/* Starts a context with two seeds; a null context is ignored. */
void ZynSpooky_init(void *context, uint64_t seed1, uint64_t seed2);
/* The one-shot 128-bit hash with two seeds: returns h1, stores h1 and h2 through the pointers that
   are not null. */
uint64_t ZynSpooky_hash128(const void *data, uint64_t length, uint64_t seed1, uint64_t seed2,
                           uint64_t *out1, uint64_t *out2);

ZYN_END_DECLS

#endif
