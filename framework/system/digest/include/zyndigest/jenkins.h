/* The Jenkins hashes of the digest registry: lookup3 (one or two 32-bit words), the earlier
   lookup2 ("jenkins") and one-at-a-time. Through a context lookup3 gives its streaming value,
   which starts from 0xdeadbeef without the length; the rows' own _hash functions give the
   one-shot value (hashlittle2 with initial values 0). */
#ifndef ZYNDIGEST_JENKINS_H
#define ZYNDIGEST_JENKINS_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* lookup3: final and hash return c. */
ZYN_DIGEST_DECLARE_WORD(ZynDigestLookup3, uint32_t)
/* lookup3x2: c, with b through second (when not null). */
const ZynDigestAlgorithm *ZynDigestLookup3x2_algorithm(void);
void *ZynDigestLookup3x2_init(void *memory, uint64_t size);
void *ZynDigestLookup3x2_reset(void *context);
void ZynDigestLookup3x2_update(void *context, const void *data, uint64_t length);
uint32_t ZynDigestLookup3x2_final(void *context, uint32_t *second);
uint32_t ZynDigestLookup3x2_hash(const void *data, uint64_t length, uint32_t *second);
ZYN_DIGEST_DECLARE_WORD(ZynDigestJenkins, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestOneatatime, uint32_t)

ZYN_END_DECLS

#endif
