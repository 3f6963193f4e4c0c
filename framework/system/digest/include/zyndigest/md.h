/* MD4 (RFC 1320) and MD5 (RFC 1321): the registry rows md4 and md5 and the direct functions on a
   context. MD4's final wipes its context; both contexts are started again before reuse. */
#ifndef ZYNDIGEST_MD_H
#define ZYNDIGEST_MD_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* Bytes the contexts need. */
#define ZYN_MD4_CONTEXT_SIZE 152
#define ZYN_MD5_CONTEXT_SIZE 96

ZYN_DIGEST_DECLARE_BYTES(ZynDigestMd4)
ZYN_DIGEST_DECLARE_BYTES(ZynDigestMd5)

void ZynMd4_init(void *context);
void ZynMd4_update(void *context, const void *data, uint64_t length);
/* Writes the 16-byte digest and wipes the context. */
void ZynMd4_final(uint8_t *output, void *context);
void ZynMd5_init(void *context);
void ZynMd5_update(void *context, const void *data, uint64_t length);
/* Writes the 16-byte digest. */
void ZynMd5_final(void *context, uint8_t *output);

ZYN_END_DECLS

#endif
