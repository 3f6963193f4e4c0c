/* UTF-8 and UTF-16 without allocation: one character decoded or encoded with exact error codes,
   stepping, counting, word steps, splitting, white-space classes and conversions. */
#ifndef ZYNSAL_UTF8_H
#define ZYNSAL_UTF8_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* An available count of all ones means unlimited. */
#define ZYN_UTF8_NOLIMIT UINT64_MAX

/* Error codes of the decoders (any value from -256 to -1 is an error):
   EMPTY no input, or NUL when NUL counts as an error; INVALID a byte that cannot start or continue
   a character, or a lone surrogate in UTF-16; CUTOFF the input ends inside a sequence; ILLFORMED
   an overlong form, a surrogate or a value above U+10FFFF. */
#define ZYN_UTF8_EMPTY (-255)
#define ZYN_UTF8_INVALID (-256)
#define ZYN_UTF8_CUTOFF (-254)
#define ZYN_UTF8_ILLFORMED (-253)

/* Piece callback of ZynUtf8_split: (just behind the piece, its length in bytes, data); 1 stops. */
typedef int (*ZynUtf8SplitCallback)(const char *pieceEnd, uint64_t length, void *data);

/* The code point at bytes (of which available may be read) or an error code; next, when not
   null, receives the position behind what was consumed. */
int32_t ZynUtf8_decode(const char *bytes, uint64_t available, int nulIsError, const char **next);
/* Bytes the encoding needs (1-4), 0 for a surrogate or a value above 0x10FFFF; written only when
   buffer is not null and size is large enough. */
int ZynUtf8_encode(char *buffer, uint64_t size, int32_t codePoint);
/* As ZynUtf8_decode over 16-bit units in machine order. */
int32_t ZynUtf16_decode(const uint16_t *units, uint64_t available, int nulIsError,
                        const uint16_t **next);
/* Units needed (1 or 2), 0 for a surrogate or above 0x10FFFF; written only when they fit. */
int ZynUtf16_encode(uint16_t *buffer, uint64_t size, int32_t codePoint);

/* 1 for 0 to 0x10FFFF except the surrogates. */
int ZynUtf8_isValidCodePoint(int32_t codePoint);
/* 1 for the error codes -256 to -1. */
int ZynUtf8_isError(int32_t value);
/* 1 for the private-use planes and area. */
int ZynUtf8_isPrivateUse(int32_t codePoint);
/* 1 white space, 2 invisible format character, 0 other. */
int ZynUtf8_spaceClass(int32_t codePoint);

/* Position behind the character at p, or null when it is malformed, cut off, p is null or
   nothing is available. Checks structure only. */
const char *ZynUtf8_stepForward(const char *p, uint64_t available);
/* Start of the character before p (availableBefore bytes may be read before p), or null. */
const char *ZynUtf8_stepBack(const char *p, uint64_t availableBefore);
/* Characters before a NUL, the end of the bytes or the first malformed sequence. */
uint64_t ZynUtf8_count(const char *text, uint64_t available);
/* ZynUtf8_count without a limit. */
uint64_t ZynUtf8_length(const char *text);
/* Walks at most maxCount characters (all ones: no maximum); without stopAtNul a NUL is an
   ordinary character. end receives the position reached. Returns the characters walked. */
uint64_t ZynUtf8_walk(const char *text, uint64_t available, int stopAtNul, uint64_t maxCount,
                      const char **end);
/* The position after n characters (the text itself for n = 0), or null when the text has fewer:
   the bytes end, a malformed sequence comes first, or with stopAtNul a NUL does. */
const char *ZynUtf8_skipChars(const char *text, uint64_t length, int stopAtNul, uint64_t n);
/* The line editor's word motion backwards: characters stepped back; newPos gets the new position.
 */
uint64_t ZynUtf8_wordBack(const char *p, uint64_t availableBefore, const char **newPos);
/* The word motion forwards: characters stepped; newPos gets the new position. */
uint64_t ZynUtf8_wordForward(const char *p, uint64_t available, int stopAtNul, const char **newPos);
/* Splits at every separator code point, handing each piece to callback (may be null); returns the
   pieces counted; end receives where the split stopped. */
uint64_t ZynUtf8_split(const char *text, uint64_t available, int stopAtNul, int32_t separator,
                       ZynUtf8SplitCallback callback, void *data, const char **end);
/* Converts terminated UTF-8 (read at most lengthGuard bytes) to UTF-16; malformed input becomes
   U+FFFD. Returns the units the whole conversion needs, terminator included; writes what fits into
   buffer (null or size 0: counts only). A guard of 0 gives 0. */
uint64_t ZynUtf8_toUtf16(const char *text, uint64_t lengthGuard, uint16_t *buffer, uint64_t size);
/* The reverse: bytes needed, terminator included. */
uint64_t ZynUtf16_toUtf8(const uint16_t *text, uint64_t lengthGuard, char *buffer, uint64_t size);

ZYN_END_DECLS

#endif
