/* The 32-bit FNV-1a digest (offset basis 2166136261, prime 16777619), the fnv1a row of the digest
   registry: one-shot and in steps over a 4-byte context in caller memory of any alignment. The
   hash map hashes its string and byte keys with it. */
#ifndef ZYNDIGEST_FNV1A_H
#define ZYNDIGEST_FNV1A_H

#include "zyndigest/ops.h"

ZYN_BEGIN_DECLS

/* Bytes a context needs. */
#define ZYN_DIGEST_FNV1A_CONTEXT_SIZE 4

const ZynDigestAlgorithm *ZynDigestFnv1a_algorithm(void);
/* Starts a context in memory of size bytes and returns it; null for null memory or a size below
   the context size. */
void *ZynDigestFnv1a_init(void *memory, uint64_t size);
/* Puts the offset basis into the context; returns it (null for null). */
void *ZynDigestFnv1a_reset(void *context);
/* Folds length bytes into the context; nothing for a null context or null data. */
void ZynDigestFnv1a_update(void *context, const void *data, uint64_t length);
/* The digest so far (the context stays usable); the offset basis for a null context. */
uint32_t ZynDigestFnv1a_final(const void *context);
/* The digest of length bytes; the offset basis for no bytes or null data. */
uint32_t ZynDigestFnv1a_hash(const void *data, uint64_t length);

ZYN_END_DECLS

#endif
