// ZynLiteral: the number scanner with prefixes and suffixes, escapes and quoted strings, and the
// plain decimal double parsers. Those keep up to 19 significant digits exactly and convert in one
// rounding where the power of ten is exact, else through extended precision, so short tokens come
// out as strtod gives them.
#include "zynsal/literal.h"

#include <cmath>
#include <cstring>

#include "zynsal/log.h"
#include "zynsal/utf8.h"

// Turns source-style text into numbers, characters and strings, with a small value object as the
// result of number scanning. Number text passes through prefixBase, readDigits, readExponent and
// suffixType in that order, each fixing where the next one starts. Plain decimals go through
// scanDecimal to decimalToDouble instead and touch no object. Strings are taken one character or
// escape at a time from ZynLiteral_scanChar and written out as UTF-8 or as raw bytes. Throughout,
// a null end means that the text stops at its NUL.
struct ZynLiteral {
  uint8_t type;
  // Kept apart from the magnitude, so ZynLiteral_negate only flips it; the number scanner accepts
  // no sign and leaves it 0.
  uint8_t negative;
  uint8_t base;
  // A power of base, not always of ten, that scales value: 2.50 is held as 250 with exponent -2.
  int32_t exponent;
  uint64_t value;
};

namespace {

void *literalInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynLiteral));
  return object;
}

// The fields are plain numbers, so there is nothing to release.
void literalDestroy(void *) {}

void *literalRecycle(void *object, int32_t) { return literalInit(object, 0); }

// A non-null end bounds the text by position, so a NUL before it is an ordinary character. This
// test has to come before each read of *p.
inline bool more(const char *p, const char *end) { return end ? p < end : *p != 0; }
inline int64_t remaining(const char *p, const char *end) {
  if (end) return end - p;
  return static_cast<int64_t>(std::strlen(p));
}

// Letters count on from 10 in either case, so z is 35. Anything else gives 99, above the largest
// accepted base of 36, which ends a digit run without a separate test.
inline int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether one more significant digit keeps the value within the base's limit.
inline bool fits(uint64_t v, int base, int d) {
  switch (base) {
    case 2:
      return v < (UINT64_C(1) << 62);
    case 8:
      return v < (UINT64_C(1) << 61);
    case 16:
      // Below 2^60 another hex digit still fits in 64 bits, so sixteen significant hex digits are
      // held and the seventeenth is refused.
      return v < (UINT64_C(1) << 60);
    case 10:
      return v <= (UINT64_C(1) << 61) - 1;
    default:
      // Rearranged from v * base + d <= UINT64_MAX so that the test itself cannot overflow.
      return v <= (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base);
  }
}

// Dropped digits add to the written exponent in 64 bits; the limit brings the sum into the 32-bit
// field without wrapping.
int32_t clampExponent(int64_t e) {
  if (e > 1000000000) return 1000000000;
  if (e < -1000000000) return -1000000000;
  return static_cast<int32_t>(e);
}

// Detects a base prefix at p (only when two characters remain); returns the base and sets *skip.
int prefixBase(const char *p, const char *end, int *skip) {
  *skip = 0;
  if (remaining(p, end) < 2 || p[0] != '0') return 10;
  char c = p[1];
  if (c == 'x' || c == 'X') {
    *skip = 2;
    return 16;
  }
  if (c == 'b' || c == 'B') {
    *skip = 2;
    return 2;
  }
  // Only the zero is skipped, so 017 reads 17 in base 8 and gives 15. 08 and 0.5 do not match and
  // stay decimal.
  if (c >= '0' && c <= '7') {
    *skip = 1;
    return 8;
  }
  return 10;
}

// Running state of one digit scan: the number read is value times base to the power exponent,
// apart from digits that were dropped.
struct Digits {
  uint64_t value = 0;
  int64_t exponent = 0;
  int64_t count = 0;  // digits read
  bool point = false;
  // Set once a digit no longer fits. ZynLiteral_scanUnsigned then reports the number as too large,
  // while ZynLiteral_scanNumber goes on with the scaled value.
  bool dropped = false;
};

// Reads digits (with one point when allowPoint) in base; returns the position after them.
const char *readDigits(const char *p, const char *end, int base, bool allowPoint, int64_t maxDigits,
                       Digits *d) {
  bool significant = false;
  while (more(p, end)) {
    char c = *p;
    // A second point is not taken here; digitValue gives it 99 and the run ends in front of it.
    if (c == '.' && allowPoint && !d->point) {
      d->point = true;
      ++p;
      continue;
    }
    int v = digitValue(c);
    if (v >= base) break;
    if (maxDigits && d->count >= maxDigits) break;
    // Leading zeros count too, so 0 alone is a number and the digit limits include them.
    ++d->count;
    ++p;
    if (!significant && v == 0) {
      if (d->point) --d->exponent;  // a leading zero after the point still scales
      continue;
    }
    significant = true;
    // After the first dropped digit no later one is added, even if it would fit, since it would
    // land in the wrong place. Dropped digits before the point raise the exponent by one each;
    // those after it change nothing.
    if (!d->dropped && fits(d->value, base, v)) {
      d->value = d->value * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
      if (d->point) --d->exponent;
    } else {
      d->dropped = true;
      if (!d->point) ++d->exponent;
    }
  }
  return p;
}

// Decimal exponent digits with saturation; returns the position after them or null without any.
const char *readExponent(const char *p, const char *end, int64_t *out) {
  bool negative = false;
  if (more(p, end) && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // A bare e or e+ is no exponent; the null lets the caller stay in front of the letter.
  if (!more(p, end) || *p < '0' || *p > '9') return nullptr;
  int64_t e = 0;
  while (more(p, end) && *p >= '0' && *p <= '9') {
    // Stops growing once nine digits are held, so e stays below 10^9, while the loop still
    // consumes the digits that follow.
    if (e < 100000000) e = e * 10 + (*p - '0');
    ++p;
  }
  *out = negative ? -e : e;
  return p;
}

double powerOf(double base, int64_t n) {
  // Repeated squaring from 1.0.
  double result = 1.0, b = base;
  uint64_t k = static_cast<uint64_t>(n < 0 ? -n : n);
  while (k) {
    // For base 10 and n = 5, binary 101, result takes b at 10 and again at 10^4, which makes 10^5.
    if (k & 1) result *= b;
    b *= b;
    k >>= 1;
  }
  return result;
}

// 10^22 is the largest power of ten that a double holds exactly, so the table ends there.
constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^n in extended precision: exact up to 10^27, then by squaring.
long double powerOfTenLong(int64_t n) {
  static const long double kTable[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                       1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                       1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                       1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
  if (n <= 27) return kTable[n];
  long double result = 1.0L, b = 10.0L;
  while (n) {
    if (n & 1) result *= b;
    b *= b;
    n >>= 1;
  }
  return result;
}

double decimalToDouble(uint64_t m, int64_t e) {
  if (m == 0) return 0.0;
  // Both operands are exact doubles here, so the one multiplication or division is the only step
  // that rounds. 1.25 arrives as 125 and -2 and becomes 125 / 100.
  if (m <= (UINT64_C(1) << 53) && e >= -22 && e <= 22) {
    double d = static_cast<double>(m);
    return e >= 0 ? d * kExact[e] : d / kExact[-e];
  }
  // m < 10^19: beyond these exponents the result is infinite or below the smallest subnormal.
  if (e > 400) return HUGE_VAL;
  if (e < -380) return 0.0;
  long double v = static_cast<long double>(m);
  // A negative exponent divides by the positive power, since 10^-n has no exact binary form.
  return static_cast<double>(e >= 0 ? v * powerOfTenLong(e) : v / powerOfTenLong(-e));
}

// The plain decimal number at p (after blanks and one sign). ok is false when there is none.
double scanDecimal(const char *text, const char *end, const char **next, bool *ok) {
  const char *p = text;
  *ok = false;
  // Set up front so that a failing return leaves next at the start, before any blanks.
  if (next) *next = text;
  if (!text) return 0.0;
  while (more(p, end) && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (more(p, end) && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t m = 0;
  int64_t e = 0;
  int significant = 0;
  int64_t digits = 0;
  while (more(p, end) && static_cast<unsigned>(*p - '0') < 10) {
    int v = *p - '0';
    // Nineteen digits stay below 10^19 and so fit in 64 bits. Further integer digits only raise e,
    // and leading zeros do not use up the nineteen.
    if (significant < 19) {
      if (m || v) {
        m = m * 10 + static_cast<uint64_t>(v);
        ++significant;
      }
    } else {
      ++e;
    }
    ++digits;
    ++p;
  }
  if (more(p, end) && *p == '.') {
    ++p;
    while (more(p, end) && static_cast<unsigned>(*p - '0') < 10) {
      int v = *p - '0';
      if (significant < 19) {
        if (m || v) {
          m = m * 10 + static_cast<uint64_t>(v);
          ++significant;
        }
        // Zeros right after the point lower e too: 0.05 leaves m at 5 and e at -2. Digits past the
        // nineteenth are ignored and leave e alone.
        --e;
      }
      ++digits;
      ++p;
    }
  }
  if (!digits) return 0.0;
  if (more(p, end) && (*p == 'e' || *p == 'E')) {
    int64_t x;
    const char *after = readExponent(p + 1, end, &x);
    // Without exponent digits p stays put, so 2em yields 2 with next at the e.
    if (after) {
      e += x;
      p = after;
    }
  }
  *ok = true;
  if (next) *next = p;
  double d = decimalToDouble(m, e);
  // The sign is applied last, so -0 comes out as negative zero.
  return negative ? -d : d;
}

int suffixType(const char *s, int64_t n, bool isDouble) {
  // Absent positions become 0 and case is folded, so the suffixes UL and lu both give ULONG. An
  // unknown suffix gives -1.
  char a = n > 0 ? lower(s[0]) : 0, b = n > 1 ? lower(s[1]) : 0, c = n > 2 ? lower(s[2]) : 0;
  if (isDouble) {
    if (n == 0) return ZYN_LITERAL_DOUBLE;
    if (n == 1 && a == 'f') return ZYN_LITERAL_FLOAT;
    if (n == 1 && a == 'l') return ZYN_LITERAL_LONGDOUBLE;
    return -1;
  }
  if (n == 0) return ZYN_LITERAL_INT;
  if (n == 1) return a == 'u' ? ZYN_LITERAL_UINT : (a == 'l' ? ZYN_LITERAL_LONG : -1);
  if (n == 2) {
    if ((a == 'u' && b == 'l') || (a == 'l' && b == 'u')) return ZYN_LITERAL_ULONG;
    if (a == 'l' && b == 'l') return ZYN_LITERAL_LONGLONG;
    return -1;
  }
  if (n == 3) {
    if ((a == 'u' && b == 'l' && c == 'l') || (a == 'l' && b == 'l' && c == 'u')) {
      return ZYN_LITERAL_ULONGLONG;
    }
  }
  return -1;
}

int hexValue(char c) {
  int v = digitValue(c);
  return v < 16 ? v : -1;
}

// Exactly count hex digits into *out; count 0 reads every hex digit there is (at least one), the
// value saturating so that a long run still reads as too large.
const char *readHex(const char *p, const char *end, int count, uint32_t *out) {
  uint32_t v = 0;
  int64_t n = 0;
  while (more(p, end) && (count == 0 || n < count)) {
    int h = hexValue(*p);
    if (h < 0) break;
    // Past 28 bits another digit would overflow, and UINT32_MAX then keeps itself. Eight digits
    // still come out exactly, since the first seven need at most 28 bits.
    v = v > 0xFFFFFFF ? UINT32_MAX : v * 16 + static_cast<uint32_t>(h);
    ++n;
    ++p;
  }
  if (count ? n != count : n == 0) return nullptr;
  *out = v;
  return p;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynLiteral, "ZynLiteral", sizeof(ZynLiteral), literalInit, literalDestroy,
                 literalRecycle)
ZYN_CLASS_DEFINE_NEW(ZynLiteral)

ZynLiteral *ZynLiteral_copy(const ZynLiteral *l) {
  if (!l) return nullptr;
  // The caller gets a separate object, or null when the source is null or no object could be made.
  ZynLiteral *c = ZynLiteral_new();
  if (c) *c = *l;
  return c;
}

int ZynLiteral_setBool(ZynLiteral *l, int flag) {
  if (!l) return -1;
  *l = ZynLiteral{ZYN_LITERAL_BOOL, 0, 2, 0, flag ? 1u : 0u};
  return 0;
}

// Keeps the two's complement bits with negative clear: -5 is stored as 2^64 - 5, and
// ZynLiteral_asInteger casts it back to -5.
int ZynLiteral_setInt(ZynLiteral *l, int64_t value) {
  if (!l) return -1;
  *l = ZynLiteral{ZYN_LITERAL_INT, 0, 10, 0, static_cast<uint64_t>(value)};
  return 0;
}

int ZynLiteral_negate(ZynLiteral *l) {
  if (!l) return -1;
  l->negative = l->negative ? 0 : 1;
  return 0;
}

int32_t ZynLiteral_getType(const ZynLiteral *l) { return l ? l->type : 0; }
uint64_t ZynLiteral_getValue(const ZynLiteral *l) { return l ? l->value : 0; }
uint8_t ZynLiteral_getBase(const ZynLiteral *l) { return l ? l->base : 0; }
int32_t ZynLiteral_getExponent(const ZynLiteral *l) { return l ? l->exponent : 0; }

int64_t ZynLiteral_asInteger(const ZynLiteral *l) {
  if (!l) return 0;
  // Unsigned subtraction wraps, giving the bits the cast expects. The exponent is not applied: a
  // literal scanned from 1.5 yields 15 here and needs ZynLiteral_asDouble.
  uint64_t v = l->negative ? 0 - l->value : l->value;
  return static_cast<int64_t>(v);
}

double ZynLiteral_asDouble(const ZynLiteral *l) {
  if (!l) return 0.0;
  double d = static_cast<double>(l->value);
  // Negative exponents divide, which keeps the power a whole number: 1.5 is 15 / 10, not 15 times
  // an inexact 0.1.
  if (l->exponent > 0)
    d *= powerOf(l->base, l->exponent);
  else if (l->exponent < 0)
    d /= powerOf(l->base, -static_cast<int64_t>(l->exponent));
  return l->negative ? -d : d;
}

// Returns the characters consumed, 0 when no number is found, and -1 when the letters after it are
// no known suffix. A null l turns this into a pure check.
int64_t ZynLiteral_scanNumber(ZynLiteral *l, const char *text, const char *end) {
  if (!text || !more(text, end)) return 0;
  int skip;
  int base = prefixBase(text, end, &skip);
  const char *p = text + skip;
  Digits d;
  p = readDigits(p, end, base, true, 0, &d);
  if (d.count == 0) return 0;
  int64_t exponent = d.exponent;
  bool isDouble = d.point;
  // Hex needs its own letter because e is a hex digit; bases 2 and 8 take no exponent.
  char expChar = base == 10 ? 'e' : (base == 16 ? 'p' : 0);
  bool hadExponent = false;
  if (expChar && more(p, end) && lower(*p) == expChar) {
    int64_t x;
    const char *after = readExponent(p + 1, end, &x);
    if (after) {
      exponent += x;
      p = after;
      isDouble = true;
      hadExponent = true;
    }
  }
  // As in C, a hex number with a point must carry an exponent.
  if (base == 16 && d.point && !hadExponent) return 0;
  const char *suffix = p;
  while (more(p, end) && isLetter(*p)) ++p;
  // The whole run of letters is taken as the suffix, so 1e without exponent digits fails here on
  // the suffix e.
  int type = suffixType(suffix, p - suffix, isDouble);
  if (type < 0) return -1;
  if (l) {
    l->type = static_cast<uint8_t>(type);
    l->base = static_cast<uint8_t>(base);
    l->negative = 0;
    l->value = d.value;
    l->exponent = clampExponent(exponent);
  }
  return p - text;
}

int64_t ZynLiteral_parse(ZynLiteral *l, const char *text, const char *end) {
  return ZynLiteral_scanNumber(l, text, end);
}

// Too large a number gives -1, a missing one or too few digits give 0, and value is 0 in these
// cases. A zero maxDigits or maxValue sets no limit.
int64_t ZynLiteral_scanUnsigned(const char *text, const char *end, int32_t base, int32_t minDigits,
                                int32_t maxDigits, uint64_t maxValue, uint64_t *value) {
  if (value) *value = 0;
  if (!text || base < 0 || base == 1 || base > 36) return 0;
  int skip = 0;
  int detected = prefixBase(text, end, &skip);
  if (base == 0) {
    base = detected;
  } else if (detected != base) {
    // A prefix counts only for its own base. With base 16, 0b1 is read from its first character as
    // the hex digits 0, B and 1, giving 177.
    skip = 0;
  }
  const char *p = text + skip;
  Digits d;
  p = readDigits(p, end, base, false, maxDigits > 0 ? maxDigits : 0, &d);
  if (d.count == 0 || d.count < minDigits) return 0;
  if (d.dropped || (maxValue && d.value > maxValue)) return -1;
  if (value) *value = d.value;
  return p - text;
}

double ZynLiteral_scanDouble(const char *text, const char *end, const char **next) {
  bool ok;
  return scanDecimal(text, end, next, &ok);
}

double ZynLiteral_parseDouble(const char *text) {
  bool ok;
  return scanDecimal(text, nullptr, nullptr, &ok);
}

double ZynLiteral_scan(const char *text) { return ZynLiteral_parseDouble(text); }

double ZynLiteral_scanDoubleN(const char *text, const char **next, uint64_t length) {
  bool ok;
  // The end pointer makes length the bound instead of a NUL; the null test avoids arithmetic on a
  // null pointer.
  return scanDecimal(text, text ? text + length : nullptr, next, &ok);
}

int ZynLiteral_parseDoubleEnd(const char *text, const char **next, double *value) {
  bool ok;
  double d = scanDecimal(text, nullptr, next, &ok);
  if (value) *value = d;
  // Tells a parsed zero from text without a number, since both give the value 0.0.
  return ok ? 0 : -1;
}

float ZynLiteral_parseFloat(const char *text, const char **next) {
  bool ok;
  return static_cast<float>(scanDecimal(text, nullptr, next, &ok));
}

uint64_t ZynLiteral_parseUnsignedLong(const char *text, const char **next, int32_t base) {
  if (next) *next = text;
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint64_t v = 0;
  int64_t n = ZynLiteral_scanUnsigned(p, nullptr, base, 1, 0, 0, &v);
  // A number that is too large is treated like none: the result is 0 and next stays at text.
  if (n <= 0) return 0;
  if (next) *next = p + n;
  // Negation wraps, so -1 gives UINT64_MAX, which ZynLiteral_parseLong casts back to -1.
  return negative ? 0 - v : v;
}

int64_t ZynLiteral_parseLong(const char *text, const char **next, int32_t base) {
  return static_cast<int64_t>(ZynLiteral_parseUnsignedLong(text, next, base));
}

int32_t ZynLiteral_scanChar(const char *text, const char *end, const char **next) {
  if (next) *next = text;
  if (!text || !more(text, end)) return -256;
  const char *p = text;
  if (*p != '\\') {
    auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      if (next) *next = p + 1;
      return byte;
    }
    // A UTF-8 character stays one code point; a byte that starts none stays that byte.
    const char *after = p;
    int32_t c =
        ZynUtf8_decode(p, end ? static_cast<uint64_t>(end - p) : ZYN_UTF8_NOLIMIT, 1, &after);
    if (c >= 0) {
      if (next) *next = after;
      return c;
    }
    if (next) *next = p + 1;
    // The tag keeps a stray byte apart from the code point of the same number, so
    // ZynLiteral_scanString writes it back as one byte.
    return ZYN_LITERAL_RAW_BYTE | byte;
  }
  ++p;
  if (!more(p, end)) {
    if (next) *next = p;
    return ZYN_LITERAL_LONE_BACKSLASH;
  }
  char c = *p++;
  int32_t result;
  switch (c) {
    case 'a':
      result = 7;
      break;
    case 'b':
      result = 8;
      break;
    case 'e':
      result = 27;
      break;
    case 'f':
      result = 12;
      break;
    case 'n':
      result = 10;
      break;
    case 'r':
      result = 13;
      break;
    case 't':
      result = 9;
      break;
    case 'v':
      result = 11;
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      int32_t v = c - '0';
      // At most three octal digits are taken: \101 gives 65, while \400 is 256 and fails. The
      // result is a code point, unlike the raw byte of a hex escape.
      for (int i = 1; i < 3 && more(p, end) && *p >= '0' && *p <= '7'; ++i)
        v = v * 8 + (*p++ - '0');
      if (v > 255) return -256;
      result = v;
      break;
    }
    case 'x': {
      uint32_t v;
      // All hex digits that follow belong to the escape, so \x41B is refused as 0x41B rather than
      // read as \x41 and a B.
      const char *after = readHex(p, end, 0, &v);
      if (!after || v > 255) return -256;
      p = after;
      result = ZYN_LITERAL_RAW_BYTE | static_cast<int32_t>(v);
      break;
    }
    case 'u':
    case 'U': {
      uint32_t v;
      const char *after = readHex(p, end, c == 'u' ? 4 : 8, &v);
      if (!after || v > 0x10FFFF) return -256;
      p = after;
      result = static_cast<int32_t>(v);
      break;
    }
    default: {
      // Any other escaped character is itself, decoded when it is a UTF-8 character.
      if (static_cast<unsigned char>(c) >= 0x80) {
        // c has already been consumed, so decoding starts one byte back, at the first byte of the
        // character.
        const char *after = p - 1;
        int32_t cp = ZynUtf8_decode(
            p - 1, end ? static_cast<uint64_t>(end - (p - 1)) : ZYN_UTF8_NOLIMIT, 1, &after);
        if (cp >= 0) {
          p = after;
          result = cp;
          break;
        }
        result = ZYN_LITERAL_RAW_BYTE | static_cast<unsigned char>(c);
        break;
      }
      result = static_cast<unsigned char>(c);
    }
  }
  if (next) *next = p;
  return result;
}

// Returns the length with the quotes, or 0 on failure, when buffer may already hold the characters
// decoded so far. Given an end, text that runs out before the closing quote is accepted at its
// full length. A null buffer only checks and measures.
int64_t ZynLiteral_scanString(const char *text, const char *end, ZynBuffer *buffer) {
  if (!text || !more(text, end)) return 0;
  char quote = *text;
  if (quote != '"' && quote != '\'') return 0;
  const char *p = text + 1;
  if (!more(p, end)) return end ? 1 : 0;
  while (more(p, end)) {
    // An escaped quote is never seen here, because ZynLiteral_scanChar consumes it together with
    // its backslash. The other kind of quote is plain text.
    if (*p == quote) return p + 1 - text;
    const char *next = p;
    int32_t c = ZynLiteral_scanChar(p, end, &next);
    if (c == -256) return 0;
    char bytes[4];
    int n;
    if (c < 0) {  // a raw byte
      bytes[0] = static_cast<char>(c & 0xFF);
      n = 1;
    } else {
      n = ZynUtf8_encode(bytes, sizeof bytes, c);
      if (n <= 0) return 0;
    }
    if (buffer && ZynBuffer_append(buffer, bytes, static_cast<uint64_t>(n)) != 0) return 0;
    p = next;
  }
  // A NUL-terminated text that ends before the closing quote holds a NUL where the quote should be.
  if (!end) return 0;
  return p - text;
}

void ZynLiteral_log(const ZynLiteral *l) {
  if (!l) return;
  // Indexed by type, so the names must follow the order of the ZYN_LITERAL values. The range tests
  // below also rely on the integer types coming before the floating ones.
  static const char *const kNames[] = {"NIL",   "BOOL",   "INT",       "UINT",
                                       "LONG",  "ULONG",  "LONGLONG",  "ULONGLONG",
                                       "FLOAT", "DOUBLE", "LONGDOUBLE"};
  if (l->type == ZYN_LITERAL_NIL) {
    ZynLog_print(3, "zynsal::scan", "literal is %s", kNames[0]);
  } else if (l->type <= ZYN_LITERAL_ULONGLONG) {
    ZynLog_print(3, "zynsal::scan", "literal is %s: %lld", kNames[l->type],
                 static_cast<long long>(ZynLiteral_asInteger(l)));
  } else if (l->type <= ZYN_LITERAL_LONGDOUBLE) {
    ZynLog_print(3, "zynsal::scan", "literal is %s: %g", kNames[l->type], ZynLiteral_asDouble(l));
  } else {
    ZynLog_print(3, "zynsal::scan", "unsupported literal type");
  }
}

}  // extern "C"
