/* SHA-1 and the SHA-2 family (FIPS 180-4): the registry rows sha1, sha224, sha256, sha384, sha512,
   sha512-224 and sha512-256, and the direct functions on a context. SHA-224 and SHA-256 compress
   with the processor's SHA extensions where it has them. A SHA-2 finish wipes its context; every
   context is started again before reuse. */
#ifndef ZYNDIGEST_SHA_H
#define ZYNDIGEST_SHA_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* Bytes the contexts need. */
#define ZYN_SHA1_CONTEXT_SIZE 104
#define ZYN_SHA256_CONTEXT_SIZE 112
#define ZYN_SHA512_CONTEXT_SIZE 216

ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha1)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha224)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha256)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha384)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha512)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha512_224)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha512_256)

/* Start, feed and finish (the output holds the full digest: 20, 28, 32, 48, 64, 28, 32 bytes). */
void ZynSha1_init(void *context);
void ZynSha1_update(void *context, const void *data, uint64_t length);
void ZynSha1_final(void *context, uint8_t *output);
void ZynSha224_init(void *context);
void ZynSha224_update(void *context, const void *data, uint64_t length);
void ZynSha224_final(void *context, uint8_t *output);
void ZynSha256_init(void *context);
void ZynSha256_update(void *context, const void *data, uint64_t length);
void ZynSha256_final(void *context, uint8_t *output);
void ZynSha384_init(void *context);
void ZynSha384_update(void *context, const void *data, uint64_t length);
void ZynSha384_final(void *context, uint8_t *output);
void ZynSha512_init(void *context);
void ZynSha512_update(void *context, const void *data, uint64_t length);
void ZynSha512_final(void *context, uint8_t *output);
void ZynSha512_224_init(void *context);
void ZynSha512_224_final(void *context, uint8_t *output);
void ZynSha512_256_init(void *context);
void ZynSha512_256_final(void *context, uint8_t *output);

ZYN_END_DECLS

#endif
