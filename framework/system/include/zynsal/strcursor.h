/* The Unicode view of UTF-8 text: a cursor that walks code points, optionally through a character
   map (lower-casing, case folding), the comparisons of two texts built on it, the four built-in
   maps, and the hash of a value through a map. Nothing here allocates or logs. */
#ifndef ZYNSAL_STRCURSOR_H
#define ZYNSAL_STRCURSOR_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

/* A character map: map writes the code points one code point becomes (at most 4) and returns
   their count (0 drops it). first and last bound the range it changes. */
typedef struct ZynCharMap {
  uint32_t expands;
  uint32_t first;
  uint64_t last;
  int32_t (*map)(uint32_t codePoint, uint32_t *out);
} ZynCharMap;

extern const ZynCharMap ZynCharMap_asciiLower;
extern const ZynCharMap ZynCharMap_latin1Lower;
extern const ZynCharMap ZynCharMap_latin1Fold;
extern const ZynCharMap ZynCharMap_unicodeFold;

/* The map's code points for codePoint into out (room for 4); without map or function the code
   point itself (count 1). */
int32_t ZynCharMap_apply(const ZynCharMap *map, uint32_t codePoint, uint32_t *out);

/* A cursor; callers keep it on the stack (the class exists for completeness). Code point results
   are non-negative; -255 is the end, -256 an invalid byte, other negatives the UTF-8 decoder's
   statuses for cut-off or ill-formed sequences. */
typedef struct ZynString {
  const char *start;
  const char *end;
  int32_t stopAtNul;
  const ZynCharMap *map;
  const char *mark;
  const char *position;
  int32_t pendingCount;
  int32_t pendingIndex;
  uint32_t pending[4];
} ZynString;

ZYN_CLASS_DECLARE(ZynString)
ZYN_CLASS_DECLARE_NEW(ZynString)

/* Points the cursor at text: a negative length runs to the NUL; otherwise the text ends at
   text + length and stopAtNul says whether a NUL ends it earlier. Returns the cursor. */
ZynString *ZynString_set(ZynString *cursor, const char *text, int32_t length, int32_t stopAtNul,
                         const ZynCharMap *map);
/* The current code point (not consumed) or a negative status. */
int32_t ZynString_peek(ZynString *cursor);
/* Consumes the current code point (nothing when none was peeked). */
void ZynString_advance(ZynString *cursor);
/* Advance, then peek. */
int32_t ZynString_next(ZynString *cursor);
int ZynString_atEnd(ZynString *cursor);
/* Where the current code point's bytes begin. */
const char *ZynString_position(const ZynString *cursor);
/* Compares the rest of both texts: -1 / 1 when a ends first / b ends first, -2 / 2 when they
   differ at a code point (or a is / b is invalid there), 0 when equal. */
int32_t ZynString_compare(ZynString *a, ZynString *b);

/* Lengths are signed 32-bit; negative = NUL-terminated. Results as ZynString_compare. */
int32_t ZynUtf8_compareMapped(const char *a, int32_t lengthA, const char *b, int32_t lengthB,
                              const ZynCharMap *map);
int32_t ZynUtf8_compare(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
int ZynUtf8_equal(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
/* Through full Unicode case folding. */
int32_t ZynUtf8_compareNoCase(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
int ZynUtf8_equalNoCase(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
/* The unmapped comparison, also giving where it stopped in a and in b (either may be null). */
int32_t ZynUtf8_compareAt(const char *a, int32_t lengthA, const char *b, int32_t lengthB,
                          const char **stopA, const char **stopB);
/* 1 when text equals prefix or continues beyond it. */
int ZynUtf8_startsWith(const char *text, int32_t length, const char *prefix, int32_t prefixLength);
/* 1 for a null text, a length of 0, or (negative length) a text starting with NUL. */
int ZynUtf8_isEmpty(const char *text, int32_t length);

/* With a map and two byte or text values of different non-empty data: the mapped text comparison;
   otherwise ZynValue_compare. */
int32_t ZynValue_compareMapped(const ZynValue *a, const ZynValue *b, const ZynCharMap *map);
int ZynValue_equalsMapped(const ZynValue *a, const ZynValue *b, const ZynCharMap *map);
/* The hash-map hash of the value (FNV-1a of its bytes, 0 made 1; 1 without bytes; 0 for null or
   empty), through the map's code points when a map is given for a byte or text value. */
uint32_t ZynValue_hash(const ZynValue *value, const ZynCharMap *map);

ZYN_END_DECLS

#endif
