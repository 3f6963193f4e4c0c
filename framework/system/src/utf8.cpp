// UTF-8 and UTF-16 primitives. They never allocate and never read beyond the bytes they are
// allowed to: malformed input yields an error code and the caller steps on by what was consumed.
#include "zynsal/utf8.h"

#include "zynsal/cstr.h"

namespace {

using Byte = unsigned char;

// A continuation byte has the top bits 10, so a NUL or any other ASCII byte fails this test. That
// is what keeps the stepping functions from passing a terminator when no length limit is given.
inline bool isCont(Byte b) { return (b & 0xC0) == 0x80; }
inline const Byte *bytesOf(const char *p) { return reinterpret_cast<const Byte *>(p); }
inline uint64_t minU(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Continuation bytes a lead byte asks for, or -1 when it cannot start a character.
inline int continuations(Byte lead) {
  if (lead < 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

// The error test has to come first, because error values are negative and would otherwise land in
// the ASCII branch. Undecodable input counts as part of a word. Above ASCII only characters with a
// space class separate words, so U+00E9 and U+2014 both belong to a word while U+200B ends one.
bool isWordChar(int32_t cp) {
  if (ZynUtf8_isError(cp)) return true;
  if (cp < 0x80) return ZynCStr_isAsciiAlnum(cp) != 0;
  return ZynUtf8_spaceClass(cp) == 0;
}

// Class of the character at p when at most n bytes of it may be looked at.
bool wordAt(const char *p, uint64_t n) { return isWordChar(ZynUtf8_decode(p, n, 0, nullptr)); }

}  // namespace

extern "C" {

// On non-empty input next moves on by at least one byte whatever the result, so a loop over
// malformed text makes progress. For E2 82 AC the value starts as 2, becomes 0x82 and then 0x20AC.
int32_t ZynUtf8_decode(const char *bytes, uint64_t available, int nulIsError, const char **next) {
  if (bytes == nullptr || available == 0) {
    if (next) *next = bytes;
    return ZYN_UTF8_EMPTY;
  }
  const Byte *p = bytesOf(bytes);
  Byte lead = p[0];
  if (lead < 0x80) {
    if (next) *next = bytes + 1;
    return (lead == 0 && nulIsError) ? ZYN_UTF8_EMPTY : (int32_t)lead;
  }
  int need;
  // smallest is the lowest code point that needs this many bytes. Anything below it is an overlong
  // form: C0 80 yields 0, under its limit of 0x80.
  uint32_t value, smallest;
  if (lead >= 0xC0 && lead <= 0xDF) {
    need = 1, value = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    need = 3, value = lead & 0x07u, smallest = 0x10000;
  } else {
    if (next) *next = bytes + 1;
    return ZYN_UTF8_INVALID;
  }
  for (int i = 1; i <= need; ++i) {
    // The bound is tested before p[i] is read. A character cut short by the end uses up all the
    // remaining bytes.
    if ((uint64_t)i >= available) {
      if (next) *next = bytes + available;
      return ZYN_UTF8_CUTOFF;
    }
    // The byte that breaks the sequence is not consumed, since it may start the next character: E2
    // 41 fails after one byte and leaves 41 to be decoded by itself.
    if (!isCont(p[i])) {
      if (next) *next = bytes + i;
      return ZYN_UTF8_INVALID;
    }
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  // The sequence is structurally complete here, so an overlong form, a surrogate or a value above
  // 0x10FFFF is consumed whole.
  if (next) *next = bytes + need + 1;
  if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    return ZYN_UTF8_ILLFORMED;
  return (int32_t)value;
}

// Returns the number of bytes needed, or 0 for an invalid code point. Without a large enough
// buffer nothing is written but the size is still returned, so a caller can measure first. No
// terminator is added.
int ZynUtf8_encode(char *buffer, uint64_t size, int32_t codePoint) {
  if (!ZynUtf8_isValidCodePoint(codePoint)) return 0;
  uint32_t cp = (uint32_t)codePoint;
  int need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (buffer == nullptr || size < (uint64_t)need) return need;
  Byte *out = reinterpret_cast<Byte *>(buffer);
  switch (need) {
    case 1:
      out[0] = (Byte)cp;
      break;
    case 2:
      out[0] = (Byte)(0xC0 | (cp >> 6));
      out[1] = (Byte)(0x80 | (cp & 0x3F));
      break;
    case 3:
      // U+20AC becomes E2 82 AC: the top bits 2, then the six-bit groups 02 and 2C.
      out[0] = (Byte)(0xE0 | (cp >> 12));
      out[1] = (Byte)(0x80 | ((cp >> 6) & 0x3F));
      out[2] = (Byte)(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = (Byte)(0xF0 | (cp >> 18));
      out[1] = (Byte)(0x80 | ((cp >> 12) & 0x3F));
      out[2] = (Byte)(0x80 | ((cp >> 6) & 0x3F));
      out[3] = (Byte)(0x80 | (cp & 0x3F));
      break;
  }
  return need;
}

int32_t ZynUtf16_decode(const uint16_t *units, uint64_t available, int nulIsError,
                        const uint16_t **next) {
  if (units == nullptr || available == 0) {
    if (next) *next = units;
    return ZYN_UTF8_EMPTY;
  }
  uint32_t u = units[0];
  // available is tested before units[1] is read. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600.
  if (u >= 0xD800 && u <= 0xDBFF && available >= 2 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    if (next) *next = units + 2;
    return (int32_t)(0x10000 + ((u & 0x3FF) << 10) + (units[1] & 0x3FFu));
  }
  if (next) *next = units + 1;
  // An unpaired surrogate uses up one unit only, so the unit after it is still looked at afresh.
  if (u >= 0xD800 && u <= 0xDFFF) return ZYN_UTF8_INVALID;
  return (u == 0 && nulIsError) ? ZYN_UTF8_EMPTY : (int32_t)u;
}

int ZynUtf16_encode(uint16_t *buffer, uint64_t size, int32_t codePoint) {
  if (!ZynUtf8_isValidCodePoint(codePoint)) return 0;
  uint32_t cp = (uint32_t)codePoint;
  int need = cp < 0x10000 ? 1 : 2;
  if (buffer == nullptr || size < (uint64_t)need) return need;
  if (need == 1) {
    buffer[0] = (uint16_t)cp;
  } else {
    // The 20 bits left after subtracting 0x10000 are split into two halves: 0x1F600 leaves 0xF600,
    // which gives D83D and DE00.
    buffer[0] = (uint16_t)(0xD800 + ((cp - 0x10000) >> 10));
    buffer[1] = (uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  return need;
}

int ZynUtf8_isValidCodePoint(int32_t cp) {
  return cp >= 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// True for -256 to -1 only; an error code outside that range would pass as a character.
int ZynUtf8_isError(int32_t value) { return (uint32_t)value > 0xFFFFFEFFu ? 1 : 0; }

int ZynUtf8_isPrivateUse(int32_t cp) {
  // The two upper ranges stop at FFFD because the last two code points of a plane are
  // noncharacters.
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) ||
         (cp >= 0x100000 && cp <= 0x10FFFD);
}

// 0 means no space, 1 white space and 2 an invisible character such as a zero-width space or
// joiner. isWordChar takes both non-zero classes as separators.
int ZynUtf8_spaceClass(int32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20) return 1;
  // Negative values, and so the error codes, also leave here with class 0.
  if (cp < 0x85) return 0;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return 1;
    case 0x180E:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
      return 2;
    default:
      return (cp >= 0x2000 && cp <= 0x200A) ? 1 : 0;
  }
}

// Checks structure only, so overlong forms and surrogates are stepped over although decoding them
// gives an error. Null stands for nothing left, a character cut short or malformed bytes.
const char *ZynUtf8_stepForward(const char *p, uint64_t available) {
  if (p == nullptr || available == 0) return nullptr;
  const Byte *b = bytesOf(p);
  int need = continuations(b[0]);
  if (need < 0 || (uint64_t)need >= available) return nullptr;
  for (int i = 1; i <= need; ++i)
    if (!isCont(b[i])) return nullptr;
  return p + need + 1;
}

// The lead byte found must ask for exactly the continuation bytes already passed. For E2 82 AC, AC
// and 82 are continuations and E2 is a three-byte lead, so the result is p - 3.
const char *ZynUtf8_stepBack(const char *p, uint64_t availableBefore) {
  if (p == nullptr || availableBefore == 0) return nullptr;
  const Byte *b = bytesOf(p);
  if (b[-1] < 0x80) return p - 1;
  if (!isCont(b[-1]) || availableBefore < 2) return nullptr;
  if (availableBefore == 2 || !isCont(b[-2])) return (b[-2] & 0xE0) == 0xC0 ? p - 2 : nullptr;
  if (availableBefore == 3 || !isCont(b[-3])) return (b[-3] & 0xF0) == 0xE0 ? p - 3 : nullptr;
  return (b[-4] & 0xF8) == 0xF0 ? p - 4 : nullptr;
}

// Stops at either limit, at a NUL if asked, or at the first character ZynUtf8_stepForward refuses;
// end then shows where. UINT64_MAX means no limit for available and for maxCount.
uint64_t ZynUtf8_walk(const char *text, uint64_t available, int stopAtNul, uint64_t maxCount,
                      const char **end) {
  const char *pos = text;
  uint64_t count = 0;
  if (text != nullptr) {
    uint64_t rest = available;
    while (rest > 0 && (maxCount == UINT64_MAX || count < maxCount)) {
      if (stopAtNul && *pos == '\0') break;
      const char *next = ZynUtf8_stepForward(pos, rest);
      if (next == nullptr) break;
      if (rest != UINT64_MAX) rest -= (uint64_t)(next - pos);
      pos = next;
      ++count;
    }
  }
  if (end) *end = pos;
  return count;
}

// Null when fewer than n characters could be passed. With n of 0 text comes back unexamined.
const char *ZynUtf8_skipChars(const char *text, uint64_t length, int stopAtNul, uint64_t n) {
  if (n == 0) return text;
  const char *end = nullptr;
  return ZynUtf8_walk(text, length, stopAtNul, n, &end) == n ? end : nullptr;
}

uint64_t ZynUtf8_count(const char *text, uint64_t available) {
  return ZynUtf8_walk(text, available, 1, UINT64_MAX, nullptr);
}

// Without a byte limit only the terminator or a malformed character ends the walk.
uint64_t ZynUtf8_length(const char *text) { return ZynUtf8_count(text, UINT64_MAX); }

// From the end of "ab cd " it passes the space, d and c, returns 3 and leaves newPos at c.
uint64_t ZynUtf8_wordBack(const char *p, uint64_t availableBefore, const char **newPos) {
  const char *pos = p;
  uint64_t rest = availableBefore, count = 0;
  bool word = false;
  // Separators first, then the word they lead to.
  for (;;) {
    const char *prev = ZynUtf8_stepBack(pos, rest);
    if (prev == nullptr) break;
    word = wordAt(prev, (uint64_t)(pos - prev));
    ++count;
    rest -= (uint64_t)(pos - prev);
    pos = prev;
    if (word || rest == 0) break;
  }
  while (word && rest > 0) {
    const char *prev = ZynUtf8_stepBack(pos, rest);
    if (prev == nullptr || !wordAt(prev, (uint64_t)(pos - prev))) break;
    ++count;
    rest -= (uint64_t)(pos - prev);
    pos = prev;
  }
  if (newPos) *newPos = pos;
  return count;
}

// From the start of " ab cd" it passes the space, a and b, returns 3 and leaves newPos at the
// second space.
uint64_t ZynUtf8_wordForward(const char *p, uint64_t available, int stopAtNul,
                             const char **newPos) {
  const char *pos = p;
  uint64_t rest = p ? available : 0, count = 0;
  bool inWord = false;
  for (;;) {
    if (rest == 0 || (stopAtNul && *pos == '\0')) break;
    const char *next = ZynUtf8_stepForward(pos, rest);
    if (next == nullptr) break;
    uint64_t len = (uint64_t)(next - pos);
    ++count;
    rest -= len;
    pos = next;
    if (rest == 0) break;
    // The look-ahead may use no more bytes than the character just passed, and never more than
    // remain.
    bool word = wordAt(pos, minU(len, rest));
    if (inWord && !word) break;
    if (word) inWord = true;
  }
  if (newPos) *newPos = pos;
  return count;
}

// The callback gets a pointer to the end of the piece and its byte length, so the piece begins at
// that pointer minus the length. Unless the callback stops the split, a last piece follows the
// loop even when it is empty: "a,b," gives 3 pieces. Empty text gives none.
uint64_t ZynUtf8_split(const char *text, uint64_t available, int stopAtNul, int32_t separator,
                       ZynUtf8SplitCallback callback, void *data, const char **end) {
  if (text == nullptr || available == 0 || (stopAtNul && text[0] == '\0')) {
    if (end) *end = text;
    return 0;
  }
  const char *pos = text, *pieceStart = text;
  uint64_t rest = available, count = 0;
  while (rest > 0) {
    if (stopAtNul && *pos == '\0') break;
    const char *next = ZynUtf8_stepForward(pos, rest);
    if (next == nullptr) break;
    int32_t cp = ZynUtf8_decode(pos, (uint64_t)(next - pos), 0, nullptr);
    // The sign test keeps an ill-formed character, which ZynUtf8_stepForward lets through, from
    // matching a separator equal to its error code.
    if (cp >= 0 && cp == separator) {
      // A callback result of 1 ends the split, and the piece just reported is left out of the
      // count.
      if (callback && callback(pos, (uint64_t)(pos - pieceStart), data) == 1) {
        if (end) *end = pos;
        return count;
      }
      ++count;
      pieceStart = next;
    }
    if (rest != UINT64_MAX) rest -= (uint64_t)(next - pos);
    pos = next;
  }
  if (!callback || callback(pos, (uint64_t)(pos - pieceStart), data) != 1) ++count;
  if (end) *end = pos;
  return count;
}

// Returns the units the whole text needs plus one for the terminator, even after the buffer has
// filled up. Given a buffer, a non-zero result no larger than size means that text and terminator
// were both written; a larger one means the output is cut or unterminated.
uint64_t ZynUtf8_toUtf16(const char *text, uint64_t lengthGuard, uint16_t *buffer, uint64_t size) {
  if (lengthGuard == 0 || text == nullptr) return 0;
  bool writing = buffer != nullptr && size > 0;
  uint64_t used = 0, total = 0, rest = lengthGuard;
  const char *pos = text;
  while (rest > 0 && *pos != '\0') {
    const char *next = pos;
    int32_t cp = ZynUtf8_decode(pos, rest, 1, &next);
    // Each malformed sequence turns into one U+FFFD, so E2 41 converts to FFFD 0041.
    if (ZynUtf8_isError(cp)) cp = 0xFFFD;
    int units = ZynUtf16_encode(nullptr, 0, cp);
    if (writing) {
      if ((uint64_t)units <= size - used) {
        ZynUtf16_encode(buffer + used, size - used, cp);
        used += (uint64_t)units;
        if (used == size) writing = false;
      } else {
        // A surrogate pair that does not fit is not split, and no later, shorter character is put
        // in its place.
        writing = false;
      }
    }
    total += (uint64_t)units;
    rest -= (uint64_t)(next - pos);  // the guard shrinks, so a missing terminator stops at it
    pos = next;
  }
  if (writing) buffer[used] = 0;
  return total + 1;
}

// Works like ZynUtf8_toUtf16, with the guard in 16-bit units and both size and result in bytes. An
// unpaired surrogate becomes U+FFFD, which takes three bytes.
uint64_t ZynUtf16_toUtf8(const uint16_t *text, uint64_t lengthGuard, char *buffer, uint64_t size) {
  if (lengthGuard == 0 || text == nullptr) return 0;
  bool writing = buffer != nullptr && size > 0;
  uint64_t used = 0, total = 0, rest = lengthGuard;
  const uint16_t *pos = text;
  while (rest > 0 && *pos != 0) {
    const uint16_t *next = pos;
    int32_t cp = ZynUtf16_decode(pos, rest, 1, &next);
    if (ZynUtf8_isError(cp)) cp = 0xFFFD;
    int bytes = ZynUtf8_encode(nullptr, 0, cp);
    if (writing) {
      if ((uint64_t)bytes <= size - used) {
        ZynUtf8_encode(buffer + used, size - used, cp);
        used += (uint64_t)bytes;
        if (used == size) writing = false;
      } else {
        writing = false;
      }
    }
    total += (uint64_t)bytes;
    rest -= (uint64_t)(next - pos);
    pos = next;
  }
  // writing stays set only while used is below size, so there is room for the terminator.
  if (writing) buffer[used] = '\0';
  return total + 1;
}
}
