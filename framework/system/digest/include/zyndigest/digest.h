/* The registry of the 39 digest algorithms, and ZynDigest: a reference-counted digest object
   (class "ZynDigest") that owns its contexts and result, counts the bytes fed to it, and becomes
   an HMAC when created with a key; PBKDF2 runs on such a keyed object. */
#ifndef ZYNDIGEST_DIGEST_H
#define ZYNDIGEST_DIGEST_H

#include "zyndigest/ops.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* Rows of the registry. */
#define ZYN_DIGEST_ALGORITHM_COUNT 39

/* The row index (0 to 38) of a name or alias, ASCII case ignored; -1 for a null, empty or unknown
   name. */
int32_t ZynDigest_findAlgorithm(const char *name);
/* The record of a name, or null. */
const ZynDigestAlgorithm *ZynDigest_lookupAlgorithm(const char *name);
/* The row's name; null for index 39 and above. */
const char *ZynDigest_getAlgorithmName(uint32_t index);
/* The row's record; null for index 39 and above (further arguments are ignored). */
const ZynDigestAlgorithm *ZynDigest_callAlgorithm(uint32_t index, ...);

typedef struct ZynDigest ZynDigest;
ZYN_CLASS_DECLARE(ZynDigest)

/* A digest of the algorithm; with a key (even of length 0) an HMAC, which needs an algorithm with
   an HMAC block. Null for a null algorithm, one without result, an HMAC the algorithm cannot do,
   or no memory. */
ZynDigest *ZynDigest_newHmac(const ZynDigestAlgorithm *algorithm, const void *key,
                             uint64_t keyLength);
ZynDigest *ZynDigest_new(const ZynDigestAlgorithm *algorithm);
/* The same algorithm, length and state, with copies of its contexts and result. */
ZynDigest *ZynDigest_clone(const ZynDigest *digest);

/* Feeds bytes: 0, or -1 for a null digest or data or a digest that is not accepting data. */
int ZynDigest_update(ZynDigest *digest, const void *data, uint64_t length);
/* -1 for a null digest; 0 for a null or empty text in any state; else as update. */
int ZynDigest_updateString(ZynDigest *digest, const char *text);
/* Restarts as a plain digest of the same algorithm (an HMAC key does not survive); 0, or -1. */
int ZynDigest_reset(ZynDigest *digest);
/* Finishes: 0 when finished (also when it already was), -1 when finishing failed (logged once;
   the digest stays failed). */
int ZynDigest_finalize(ZynDigest *digest);
int ZynDigest_isFinal(const ZynDigest *digest);
uint64_t ZynDigest_getLength(const ZynDigest *digest);
const ZynDigestAlgorithm *ZynDigest_getAlgorithm(const ZynDigest *digest);
/* Digest size in bytes; 0 for null. */
int32_t ZynDigest_getSize(const ZynDigest *digest);
/* The result once finished, else null (it does not finish). */
const uint8_t *ZynDigest_getResult(const ZynDigest *digest);
/* Finishes and copies min(size, digest size) bytes, returning that count (0 on failure); with a
   null buffer the digest size. */
int32_t ZynDigest_copyResult(ZynDigest *digest, void *buffer, uint64_t size);
/* Finishes and writes lowercase hexadecimal, returning 2 x digest size (0 on failure); with a null
   buffer 2 x digest size + 1. */
int32_t ZynDigest_hexResult(ZynDigest *digest, char *buffer, uint64_t size);

/* PBKDF2 (RFC 8018) with the fresh keyed digest as PRF; returns the output length, or 0 when
   nothing was produced. */
uint64_t ZynDigest_pbkdf2(const ZynDigest *keyed, void *output, uint64_t outputLength,
                          const void *salt, uint64_t saltLength, uint32_t rounds);
/* The same with an HMAC of the algorithm keyed by the password. */
uint64_t ZynDigest_pbkdf2WithKey(const ZynDigestAlgorithm *algorithm, void *output,
                                 uint64_t outputLength, const void *password,
                                 uint64_t passwordLength, const void *salt, uint64_t saltLength,
                                 uint32_t rounds);

ZYN_END_DECLS

#endif
