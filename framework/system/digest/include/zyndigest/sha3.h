/* SHA-3 (FIPS 202) and the Keccak hashes with the earlier padding, over one Keccak-f[1600] sponge:
   the registry rows sha3-224 ... sha3-512 and keccak-224 ... keccak-512, and the direct functions
   on a context. */
#ifndef ZYNDIGEST_SHA3_H
#define ZYNDIGEST_SHA3_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* Bytes a context needs. */
#define ZYN_SHA3_CONTEXT_SIZE 224

ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha3_224)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha3_256)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha3_384)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestSha3_512)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestKeccak_224)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestKeccak_256)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestKeccak_384)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestKeccak_512)

/* Starts a SHA-3 digest of bits 224, 256, 384 or 512: 0, or 1 (context untouched) otherwise. */
int ZynSha3_init(void *context, int32_t bits);
int ZynSha3_init224(void *context);
int ZynSha3_init256(void *context);
int ZynSha3_init384(void *context);
int ZynSha3_init512(void *context);
/* Flag 1 selects the Keccak padding (never cleared again); returns flags & 1. */
int ZynSha3_setFlags(void *context, int32_t flags);
void ZynSha3_update(void *context, const void *data, uint64_t length);
/* Pads and permutes; the state bytes, whose first bits / 8 are the digest. */
const uint8_t *ZynSha3_finalize(void *context);
/* One-shot: flags 0 (SHA-3) or 1 (Keccak); copies min(size, bits / 8) bytes. 0, or 1 for bad bits
   or flags. */
int ZynSha3_hashBuffer(int32_t bits, int32_t flags, const void *data, uint64_t length, void *output,
                       uint64_t size);

ZYN_END_DECLS

#endif
