// NUL-terminated byte strings. Bytes compare as unsigned values; the only case folding is ASCII.
// Searches go through the vector byte search so long texts are scanned a block at a time.
#include "zynsal/cstr.h"

#include <string.h>

#include "zynsal/mem.h"
#include "zynsal/memsearch.h"

namespace {

// Same pointer equal, then a null text first; 2 means "no decision, compare the bytes".
int orderOfNulls(const char *a, const char *b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  return 2;
}

// 0x41 becomes 0x61. Bytes from 0x80 up pass unchanged, so accented letters in UTF-8 must match
// exactly.
inline unsigned foldAscii(unsigned c) { return (c >= 0x41 && c <= 0x5A) ? c + 0x20 : c; }

// Null pointers are settled first, so a null text sorts before an empty one. The unbounded callers
// pass UINT64_MAX as n, and the loop then ends at the first difference or the common terminator.
template <bool kNoCase>
int compareBytes(const char *a, const char *b, uint64_t n) {
  int r = orderOfNulls(a, b);
  if (r != 2) return r;
  // Through a signed char, 0x80 would be negative and sort before ASCII.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (uint64_t i = 0; i < n; ++i) {
    unsigned x = p[i], y = q[i];
    // Equal bytes need no folding, so the work is done only on a mismatch: 'a' against 'B' becomes
    // 0x61 against 0x62 and gives -1.
    if (x != y && kNoCase) {
      x = foldAscii(x);
      y = foldAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;  // also covers one text ending first (its 0 is smaller)
    if (x == 0) return 0;
  }
  return 0;
}

// Rounds len + 1 up to a multiple of 8 and zeroes the tail: len 5 takes 8 bytes, len 8 takes 16.
// Only len bytes of text are read, so it need not be terminated there. The caller owns the block.
char *dupBytes(const char *text, uint64_t len) {
  uint64_t block = (len + 1 + 7) & ~uint64_t{7};
  if (block < len) return nullptr;  // wrapped
  char *copy = static_cast<char *>(ZynMem_alloc(block));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, len);
  memset(copy + len, 0, block - len);
  return copy;
}

// A table of the set's bytes makes the cost per text byte one lookup. For "aab" and the set "a"
// the result is 2 with inSet and 0 without. An empty set gives 0 in both modes.
uint64_t spanOf(const char *text, const char *set, bool inSet) {
  if (text == nullptr || set == nullptr || text[0] == '\0' || set[0] == '\0') return 0;
  bool member[256] = {};
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(set); *s; ++s)
    member[*s] = true;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // The loop needs its own test for NUL: member[0] stays false, so with inSet false the table
  // alone would let the scan run past the end.
  uint64_t i = 0;
  while (p[i] != 0 && member[p[i]] == inSet) ++i;
  return i;
}

}  // namespace

extern "C" {

char *ZynCStr_dup(const char *text) {
  if (text == nullptr) return nullptr;
  return dupBytes(text, ZynCStr_length(text));
}

char *ZynCStr_dupN(const char *text, uint64_t n) {
  if (text == nullptr) return nullptr;
  return dupBytes(text, ZynCStr_lengthN(text, n));
}

// Writes no terminator; the returned end pointer tells the padding and terminating variants how
// many bytes were stored.
char *ZynCStr_copyN(char *dst, const char *src, uint64_t n) {
  uint64_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  return dst + i;
}

char *ZynCStr_copyPadN(char *dst, const char *src, uint64_t n) {
  char *end = ZynCStr_copyN(dst, src, n);
  // For "abc" and n 8 the end is at 3 and five zeros follow. A source of n bytes or more leaves no
  // room for a terminator.
  memset(end, 0, n - (uint64_t)(end - dst));
  return end;
}

char *ZynCStr_copyTermN(char *dst, const char *src, uint64_t n) {
  char *end = ZynCStr_copyN(dst, src, n);
  if ((uint64_t)(end - dst) < n) *end = '\0';
  return dst;
}

char *ZynCStr_copy(char *dst, const char *src) {
  memcpy(dst, src, ZynCStr_length(src) + 1);
  return dst;
}

int ZynCStr_compare(const char *a, const char *b) { return compareBytes<false>(a, b, UINT64_MAX); }
int ZynCStr_compareN(const char *a, const char *b, uint64_t n) {
  // Zero bytes are equal even when one text is null, which compareBytes would order first.
  if (n == 0) return 0;
  return compareBytes<false>(a, b, n);
}
int ZynCStr_compareNoCase(const char *a, const char *b) {
  return compareBytes<true>(a, b, UINT64_MAX);
}
int ZynCStr_compareNoCaseN(const char *a, const char *b, uint64_t n) {
  if (n == 0) return 0;
  return compareBytes<true>(a, b, n);
}
int ZynCStr_equal(const char *a, const char *b) { return ZynCStr_compare(a, b) == 0; }
int ZynCStr_equalN(const char *a, const char *b, uint64_t n) {
  return ZynCStr_compareN(a, b, n) == 0;
}
int ZynCStr_equalNoCase(const char *a, const char *b) { return ZynCStr_compareNoCase(a, b) == 0; }
int ZynCStr_equalNoCaseN(const char *a, const char *b, uint64_t n) {
  return ZynCStr_compareNoCaseN(a, b, n) == 0;
}

uint64_t ZynCStr_length(const char *text) {
  if (text == nullptr) return 0;
  return (uint64_t)(static_cast<const char *>(ZynMem_findByteUnboundedFast(text, 0)) - text);
}

uint64_t ZynCStr_lengthOf(const char *text) { return ZynCStr_length(text); }

uint64_t ZynCStr_lengthN(const char *text, uint64_t n) {
  if (text == nullptr) return 0;
  const char *nul = static_cast<const char *>(ZynMem_findByteFast(text, 0, n));
  // No NUL within n bytes means the text is at least that long, so the limit is the answer.
  return nul ? (uint64_t)(nul - text) : n;
}

// Stops at the byte or the terminator, whichever comes first. The mask lets a negative char value
// match its byte: -1 searches for 0xFF.
char *ZynCStr_findCharOrEnd(const char *text, int byte) {
  if (text == nullptr) return nullptr;
  return static_cast<char *>(ZynMem_findEitherUnbounded(text, byte & 0xFF, 0));
}

char *ZynCStr_findChar(const char *text, int byte) {
  char *p = ZynCStr_findCharOrEnd(text, byte);
  // Landing on the terminator counts as not found, so a search for byte 0 gives null here, whereas
  // ZynCStr_findLastChar returns the end.
  return (p == nullptr || *p == '\0') ? nullptr : p;
}

char *ZynCStr_findLastChar(const char *text, int byte) {
  if (text == nullptr) return nullptr;
  uint64_t len = ZynCStr_length(text);
  // len excludes the terminator, so the search below could not find byte 0.
  if ((byte & 0xFF) == 0) return const_cast<char *>(text + len);
  return static_cast<char *>(ZynMem_findLastByteChecked(text, byte & 0xFF, len));
}

uint64_t ZynCStr_span(const char *text, const char *set) { return spanOf(text, set, true); }
uint64_t ZynCStr_spanNot(const char *text, const char *set) { return spanOf(text, set, false); }

// The cast turns negative values into large ones, so one comparison rejects both sides.
int ZynCStr_isAsciiChar(int c) { return (unsigned)c < 128 ? 1 : 0; }

uint64_t ZynCStr_asciiPrefix(const char *text) {
  if (text == nullptr) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  uint64_t i = 0;
  while (p[i] != 0 && p[i] < 128) ++i;
  return i;
}

int ZynCStr_isAscii(const char *text) {
  if (text == nullptr) return 0;
  // The prefix ends at the terminator or at the first byte from 128 up, and this byte tells which.
  // An empty text is ASCII; a null one is not.
  return text[ZynCStr_asciiPrefix(text)] == '\0' ? 1 : 0;
}

int ZynCStr_isAsciiAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}
