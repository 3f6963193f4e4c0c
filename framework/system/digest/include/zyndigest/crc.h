/* The parameterised CRC engine (widths up to 32, reflected or not, with an optional caller table)
   behind the registry rows crc32, crc32c, crc16, ccitt and xmodem; Adler-32; the CRC-32 of zlib's
   convention with its copying form for the archive file system; and bit reversal. */
#ifndef ZYNDIGEST_CRC_H
#define ZYNDIGEST_CRC_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

/* Bytes a CRC context needs; an Adler-32 context needs 4. */
#define ZYN_CRC_CONTEXT_SIZE 32

/* Starts a CRC of width 1 to 32 bits in context memory of size bytes. The polynomial, start value
   and final XOR are given in normal bit order; a reflected CRC processes the least significant bit
   first. The context, or null for null memory, size below ZYN_CRC_CONTEXT_SIZE or a bad width. */
void *ZynCrc_initCustom(void *context, uint64_t size, int32_t width, uint32_t polynomial,
                        uint32_t init, uint32_t xorOut, int reflected);
/* Builds the 256-entry lookup table of the context's parameters in memory of size bytes (256,
   512 or 1024 bytes for widths up to 8, 16 or 32) and makes the context use it; the memory must
   outlive that use. Null, leaving the context without table, when memory is null or too small. */
void *ZynCrc_makeTable(void *context, void *memory, uint64_t size);
/* Restarts the CRC; returns the context. */
void *ZynCrc_reset(void *context);
/* Feeds bytes; nothing for a null context or data. */
void ZynCrc_update(void *context, const void *data, uint64_t length);
/* The CRC of the bytes so far; 0 for a null context. */
uint32_t ZynCrc_value(const void *context);

/* The registry rows: record, the five wrappers and makeTable (context, memory, size). */
ZYN_DIGEST_DECLARE_WORD(ZynDigestCrc32, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestCrc32c, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestCrc16, uint16_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestCcitt, uint16_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestXmodem, uint16_t)
void *ZynDigestCrc32_makeTable(void *context, void *memory, uint64_t size);
void *ZynDigestCrc32c_makeTable(void *context, void *memory, uint64_t size);
void *ZynDigestCrc16_makeTable(void *context, void *memory, uint64_t size);
void *ZynDigestCcitt_makeTable(void *context, void *memory, uint64_t size);
void *ZynDigestXmodem_makeTable(void *context, void *memory, uint64_t size);
ZYN_DIGEST_DECLARE_WORD(ZynDigestAdler32, uint32_t)

/* CRC-32 in zlib's convention: crc is the CRC-32 of the bytes before (0 to start) and the result
   that of all of them. The copying form also copies the bytes to dst (no overlap). */
uint32_t ZynCrc32_compute(uint32_t crc, const void *data, uint64_t length);
uint32_t ZynCrc32_copy(uint32_t crc, void *dst, const void *src, uint64_t length);

/* Bit reversal: of one word, and of every element of an array (8, 16 or 32 bits each); the array
   forms allow the destination to overlap the source. */
uint32_t ZynBits_reverse32(uint32_t value);
void ZynBits_reverseBytes(uint8_t *destination, const uint8_t *source, uint64_t count);
void ZynBits_reverse16s(uint16_t *destination, const uint16_t *source, uint64_t count);
void ZynBits_reverse32s(uint32_t *destination, const uint32_t *source, uint64_t count);
void ZynBits_reverseBytesInPlace(uint8_t *array, uint64_t count);
void ZynBits_reverse16sInPlace(uint16_t *array, uint64_t count);
void ZynBits_reverse32sInPlace(uint32_t *array, uint64_t count);

ZYN_END_DECLS

#endif
