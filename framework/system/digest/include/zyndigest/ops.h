/* Digest algorithm records and the generic operations every caller goes through: a record holds
   an algorithm's slot functions and sizes, the caller supplies the context memory, and an output
   descriptor takes the result as bytes or as one or two native 16-, 32- or 64-bit words. Also the
   hexadecimal text of digests. Nothing here allocates. */
#ifndef ZYNDIGEST_OPS_H
#define ZYNDIGEST_OPS_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* A static, read-only algorithm record (see the rows' headers and the registry). */
typedef struct ZynDigestAlgorithm ZynDigestAlgorithm;

/* Output kinds of a descriptor. */
#define ZYN_DIGEST_OUT_BYTES 1
#define ZYN_DIGEST_OUT_U16 2
#define ZYN_DIGEST_OUT_U32 3
#define ZYN_DIGEST_OUT_U64 4

/* Where a result goes: count elements of kind at data (count at most 65535). */
typedef struct ZynDigestOut {
  void *data;
  uint16_t kind;
  uint16_t count;
} ZynDigestOut;

/* ---- Record queries (0 for a null record) ---- */

/* ceil(digestBits / 8). */
int32_t ZynDigestOps_digestSize(const ZynDigestAlgorithm *algorithm);
/* The HMAC block in bytes; 0 when the algorithm has none. */
int32_t ZynDigestOps_blockSize(const ZynDigestAlgorithm *algorithm);
int32_t ZynDigestOps_contextSize(const ZynDigestAlgorithm *algorithm);
int32_t ZynDigestOps_digestBits(const ZynDigestAlgorithm *algorithm);
/* Width of an integer result (16, 32 or 64); 0 for byte-string digests. */
int32_t ZynDigestOps_wordBits(const ZynDigestAlgorithm *algorithm);

/* ---- Contexts in caller memory (aligned to 8 bytes) ---- */

/* Starts a digest with the algorithm's default parameters; the context (the memory), or null for
   a null algorithm or memory, or memory below the context size. */
void *ZynDigestOps_init(const ZynDigestAlgorithm *algorithm, void *memory, uint64_t size);
/* Restarts an initialised context, keeping its parameters. */
void ZynDigestOps_reset(const ZynDigestAlgorithm *algorithm, void *context);
/* Feeds bytes; nothing for a null algorithm, context or data. */
void ZynDigestOps_update(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                         uint64_t length);

/* ---- Finishing (the context is not restarted; some algorithms need a restart before reuse) ----
 */

/* Stores the result into the descriptor; a byte output shorter than the digest receives its first
   bytes. Without an algorithm or final slot the described storage is cleared. */
void ZynDigestOps_finalTo(const ZynDigestAlgorithm *algorithm, void *context, ZynDigestOut *out);
/* The result into size bytes; returns the bytes written, min(size, digest size), 0 without an
   algorithm or final slot. */
int32_t ZynDigestOps_final(const ZynDigestAlgorithm *algorithm, void *context, void *buffer,
                           uint64_t size);
/* The result as one native word (0 without a final slot or for byte-string digests). */
uint16_t ZynDigestOps_final16(const ZynDigestAlgorithm *algorithm, void *context);
uint32_t ZynDigestOps_final32(const ZynDigestAlgorithm *algorithm, void *context);
uint64_t ZynDigestOps_final64(const ZynDigestAlgorithm *algorithm, void *context);
/* The first word; the second through the pointer(s) that are not null. */
uint32_t ZynDigestOps_final32Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                  uint32_t *second);
uint64_t ZynDigestOps_final64Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                  uint64_t *first, uint64_t *second);

/* ---- One-shot: update and final on an initialised context, or without one the algorithm's own
   one-shot slot; a missing slot clears the output ---- */

void ZynDigestOps_hashTo(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                         uint64_t length, ZynDigestOut *out);
/* The bytes written, min(size, digest size); 0 without an algorithm or without a context on an
   algorithm with no one-shot slot. */
int32_t ZynDigestOps_hashBytes(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                               uint64_t length, void *buffer, uint64_t size);
uint16_t ZynDigestOps_hash16(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length);
uint32_t ZynDigestOps_hash32(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length);
uint64_t ZynDigestOps_hash64(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length);
uint32_t ZynDigestOps_hash32Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                 const void *data, uint64_t length, uint32_t *second);
uint64_t ZynDigestOps_hash64Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                 const void *data, uint64_t length, uint64_t *first,
                                 uint64_t *second);

/* ---- Descriptors (for the algorithms' final and one-shot slots) ----
   The stores return the bytes stored, 0 when nothing was stored. Into a byte output a word goes
   big-endian, its most significant bytes first as far as count allows. */

/* The storage when kind matches and count >= n > 0, else null. */
uint8_t *ZynDigestOut_bytes(const ZynDigestOut *out, uint32_t n);
uint16_t *ZynDigestOut_u16s(const ZynDigestOut *out, uint32_t n);
uint32_t *ZynDigestOut_u32s(const ZynDigestOut *out, uint32_t n);
uint64_t *ZynDigestOut_u64s(const ZynDigestOut *out, uint32_t n);
int32_t ZynDigestOut_putU16(ZynDigestOut *out, uint16_t value);
int32_t ZynDigestOut_putU32(ZynDigestOut *out, uint32_t value);
int32_t ZynDigestOut_putU64(ZynDigestOut *out, uint64_t value);
int32_t ZynDigestOut_putU32Pair(ZynDigestOut *out, uint32_t a, uint32_t b);
int32_t ZynDigestOut_putU64Pair(ZynDigestOut *out, uint64_t a, uint64_t b);
/* Clears the descriptor itself / fills it (count capped at 65535) / clears what it describes. */
void ZynDigestOut_reset(ZynDigestOut *out);
void ZynDigestOut_setBytes(ZynDigestOut *out, void *storage, uint64_t count);
void ZynDigestOut_setU16(ZynDigestOut *out, uint16_t *storage, uint64_t count);
void ZynDigestOut_setU32(ZynDigestOut *out, uint32_t *storage, uint64_t count);
void ZynDigestOut_setU64(ZynDigestOut *out, uint64_t *storage, uint64_t count);
void ZynDigestOut_clear(ZynDigestOut *out);

/* ---- Hexadecimal text (lowercase, high nibble first, NUL-terminated when there is a buffer) ----
 */

/* Writes min(2 x length, size - 1) digits; returns 2 x length. */
int64_t ZynHex_encode(char *buffer, uint64_t size, const void *data, uint64_t length);
/* The low bits of a little-endian array of 32-bit words as ceil(bits / 4) digits, most significant
   first (at most size - 1 written); returns ceil(bits / 4), 0 for bits <= 0. */
int32_t ZynHex_encodeBits(char *buffer, uint64_t size, int32_t bits, const uint32_t *words);
/* The same for one value; bits clamped to 32, 64 or 128. */
int32_t ZynHex_encodeU32(char *buffer, uint64_t size, int32_t bits, uint32_t value);
int32_t ZynHex_encodeU64(char *buffer, uint64_t size, int32_t bits, uint64_t value);
int32_t ZynHex_encodeU128(char *buffer, uint64_t size, int32_t bits, uint64_t low, uint64_t high);
/* Splits 64-bit values into 32-bit words, low half first, zero-filling the rest of the words;
   returns ceil(bits / 32). */
int32_t ZynDigestOps_splitWords(int32_t bits, uint32_t *words, int32_t wordCount,
                                const uint64_t *values, int32_t valueCount);

ZYN_END_DECLS

#endif
