// The printf engine of the system layer. One template body serves every form: a sink that writes
// straight into a caller's buffer (the snprintf family) and a sink that hands pieces to an output
// callback, so the buffer forms pay for no indirect call per piece.
#include "zynsal/format.h"

#include <cstring>

#include "zynsal/mem.h"
#include "zynsal/utf8.h"

namespace {

// Directive flags, by value.
enum : uint32_t {
  kZero = 1,
  kLeft = 2,
  kPlus = 4,
  kSpace = 8,
  kAlt = 16,
  kUpper = 32,
  kChar = 64,
  kShort = 128,
  kLong = 256,
  kLongLong = 512,
  kPrecision = 1024,
  kShortest = 2048,
};

constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr char kZeros[32] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                             '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                             '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};

// Short pieces are the rule (a number, a separator): copy them with overlapping word moves
// instead of a call into memcpy.
inline void copyBytes(char *d, const char *s, uint64_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(d, s, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n != 0) {
    d[0] = s[0];
    d[n >> 1] = s[n >> 1];
    d[n - 1] = s[n - 1];
  }
}

// Writes straight into a caller's buffer; positions at or beyond the limit are only counted.
struct BufferSink {
  char *buffer;
  uint64_t limit;
  uint64_t pos = 0;

  inline void put(const char *text, uint64_t n) {
    if (pos < limit) {
      uint64_t room = limit - pos;
      copyBytes(buffer + pos, text, n < room ? n : room);
    }
    pos += n;
  }
  inline void fill(char c, uint64_t n) {
    if (pos < limit && n != 0) {
      uint64_t room = limit - pos;
      std::memset(buffer + pos, c, n < room ? n : room);
    }
    pos += n;
  }
};

// Hands pieces to an output callback, clipped to the limit; blanks in pieces of eight.
struct CallbackSink {
  ZynFormatOutput output;
  void *data;
  uint64_t limit;
  uint64_t pos = 0;

  inline void put(const char *text, uint64_t n) {
    if (n != 0 && pos < limit && output != nullptr) {
      uint64_t room = limit - pos;
      output(data, text, n < room ? n : room, pos);
    }
    pos += n;
  }
  void fill(char c, uint64_t n) {
    const char *run = c == ' ' ? kBlanks : kZeros;
    uint64_t piece = c == ' ' ? sizeof kBlanks : sizeof kZeros;
    // Only what can still be stored is cut into pieces; the rest is counted at once, so a huge
    // width costs nothing beyond the limit.
    while (n != 0 && pos < limit && output != nullptr) {
      uint64_t k = n < piece ? n : piece;
      put(run, k);
      n -= k;
    }
    pos += n;
  }
};

// Where arguments come from: the C argument list, or the fetch callback.
struct Args {
  va_list *list;
  ZynFormatFetch fetch;
  void *fetchData;
  int32_t index = 0;
  bool failed = false;
  ZynFormatArg rec;

  // Asks the fetch callback; false (and failed) on a negative answer or a wrong kind.
  bool fetchOne(int32_t wanted) {
    ZynFormatArg_clear(&rec);
    int32_t rc = fetch(fetchData, &rec, index, wanted);
    ++index;
    bool ok = rc >= 0;
    if (ok) {
      if (wanted <= ZYN_FORMAT_WANT_UINT64)
        ok = rec.kind != ZYN_FORMAT_ARG_EMPTY;
      else
        ok = rec.kind == wanted;
    }
    if (!ok) failed = true;
    return ok;
  }
  bool getInt(int32_t *out) {
    if (fetch == nullptr) {
      *out = va_arg(*list, int);
      ++index;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_INT)) return false;
    *out = rec.value.i32;
    return true;
  }
  bool getUInt(uint32_t *out) {
    if (fetch == nullptr) {
      *out = va_arg(*list, unsigned int);
      ++index;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_UINT)) return false;
    *out = rec.value.u32;
    return true;
  }
  bool get64(uint64_t *out, bool isSigned) {
    if (fetch == nullptr) {
      *out = isSigned ? static_cast<uint64_t>(va_arg(*list, long long))
                      : va_arg(*list, unsigned long long);
      ++index;
      return true;
    }
    if (!fetchOne(isSigned ? ZYN_FORMAT_WANT_INT64 : ZYN_FORMAT_WANT_UINT64)) return false;
    *out = rec.value.u64;
    return true;
  }
  bool getDouble(double *out) {
    if (fetch == nullptr) {
      *out = va_arg(*list, double);
      ++index;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_DOUBLE)) return false;
    *out = rec.value.f64;
    return true;
  }
  bool getPointer(uint64_t *out) {
    if (fetch == nullptr) {
      *out = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(*list, void *)));
      ++index;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_POINTER)) return false;
    *out = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rec.value.pointer));
    return true;
  }
  // A code point, or -1 for a value that the C argument list makes invalid.
  bool getChar(int32_t *out) {
    if (fetch == nullptr) {
      int v = va_arg(*list, int);
      ++index;
      // A negative char that was sign-extended on its way in; kept as the engine always did
      // (v + 255), everything further below is no character at all.
      if (v < 0) v = v >= -127 ? v + 255 : -1;
      *out = v;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_CHAR)) return false;
    *out = rec.value.codePoint;
    return true;
  }
  bool getString(const char **out, uint64_t *length) {
    if (fetch == nullptr) {
      *out = va_arg(*list, const char *);
      *length = ZYN_FORMAT_NUL_TERMINATED;
      ++index;
      return true;
    }
    if (!fetchOne(ZYN_FORMAT_WANT_STRING)) return false;
    *out = rec.value.string;
    *length = rec.length;
    return true;
  }
};

// A number as up to three pieces around zero runs: head (sign, prefix), zeros, body (digits,
// point, fraction), tail zeros. Zero runs are counts, never buffered, so no width or precision
// can push the sign or the leading digits out of the text.
struct NumberText {
  char head[4];
  uint32_t headLen = 0;
  uint64_t zeros = 0;
  char body[80];
  uint32_t bodyStart = sizeof body;  // body is built from the end towards the front
  uint64_t tailZeros = 0;

  uint64_t length() const { return headLen + zeros + (sizeof body - bodyStart) + tailZeros; }
  inline void pushBody(char c) { body[--bodyStart] = c; }
  inline uint32_t bodyLen() const { return static_cast<uint32_t>(sizeof body - bodyStart); }
  inline void pushHead(char c) { head[headLen++] = c; }
};

// Decimal digits of v, least significant first, two at a time.
inline void pushDecimal(NumberText &t, uint64_t v) {
  while (v >= 100) {
    uint64_t q = v / 100;
    uint32_t r = static_cast<uint32_t>(v - q * 100);
    t.pushBody(kDigitPairs[2 * r + 1]);
    t.pushBody(kDigitPairs[2 * r]);
    v = q;
  }
  if (v >= 10) {
    t.pushBody(kDigitPairs[2 * v + 1]);
    t.pushBody(kDigitPairs[2 * v]);
  } else {
    t.pushBody(static_cast<char>('0' + v));
  }
}

// Exactly `count` decimal digits of v (v < 10^count), least significant first.
inline void pushDecimalFixed(NumberText &t, uint64_t v, uint32_t count) {
  while (count >= 2) {
    uint64_t q = v / 100;
    uint32_t r = static_cast<uint32_t>(v - q * 100);
    t.pushBody(kDigitPairs[2 * r + 1]);
    t.pushBody(kDigitPairs[2 * r]);
    v = q;
    count -= 2;
  }
  if (count == 1) t.pushBody(static_cast<char>('0' + v % 10));
}

template <class Sink>
inline void putBlanks(Sink &sink, uint64_t n) {
  sink.fill(' ', n);
}

// Padded write of plain text: zero flag (not left) means no padding at all.
template <class Sink>
void putPadded(Sink &sink, const char *text, uint64_t length, uint32_t width, uint32_t flags) {
  if (flags & kLeft) {
    sink.put(text, length);
    if (length < width) putBlanks(sink, width - length);
    return;
  }
  if (!(flags & kZero) && length < width) putBlanks(sink, width - length);
  sink.put(text, length);
}

// Padded write of a number; its zero padding, when asked for, is already in t.zeros.
template <class Sink>
void putNumber(Sink &sink, NumberText &t, uint32_t width, uint32_t flags) {
  uint64_t length = t.length();
  if (!(flags & (kLeft | kZero)) && length < width) putBlanks(sink, width - length);
  if (t.zeros == 0 && t.tailZeros == 0) {
    // The common case: the head goes in front of the digits, one output call for the number.
    char *start = t.body + t.bodyStart;
    for (uint32_t i = t.headLen; i-- > 0;) *--start = t.head[i];
    sink.put(start, t.headLen + t.bodyLen());
  } else {
    sink.put(t.head, t.headLen);
    sink.fill('0', t.zeros);
    sink.put(t.body + t.bodyStart, t.bodyLen());
    sink.fill('0', t.tailZeros);
  }
  if ((flags & kLeft) && length < width) putBlanks(sink, width - length);
}

inline void pushSign(NumberText &t, bool negative, uint32_t flags) {
  if (negative)
    t.pushHead('-');
  else if (flags & kPlus)
    t.pushHead('+');
  else if (flags & kSpace)
    t.pushHead(' ');
}

template <class Sink>
void putInteger(Sink &sink, uint64_t value, bool negative, int base, uint32_t precision,
                uint32_t width, uint32_t flags) {
  NumberText t;
  if (value == 0) flags &= ~kAlt;
  if (value != 0 || !(flags & kPrecision)) {
    switch (base) {
      case 10:
        pushDecimal(t, value);
        break;
      case 16: {
        const char *digits = (flags & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
          t.pushBody(digits[value & 15]);
          value >>= 4;
        } while (value != 0);
        break;
      }
      case 8:
        do {
          t.pushBody(static_cast<char>('0' + (value & 7)));
          value >>= 3;
        } while (value != 0);
        break;
      default:
        do {
          t.pushBody(static_cast<char>('0' + (value & 1)));
          value >>= 1;
        } while (value != 0);
        break;
    }
  }
  pushSign(t, negative, flags);
  if (flags & kAlt) {
    t.pushHead('0');
    if (base == 16) t.pushHead((flags & kUpper) ? 'X' : 'x');
    if (base == 2) t.pushHead('b');
  }
  uint32_t digits = t.bodyLen();
  if ((flags & kPrecision) && precision > digits) t.zeros = precision - digits;
  // Zero padding fills the width between prefix and digits: the prefix takes the place of
  // padding zeros, never of digits.
  if ((flags & kZero) && !(flags & kLeft) && width != 0) {
    uint64_t length = t.length();
    if (length < width) t.zeros += width - length;
  }
  putNumber(sink, t, width, flags);
}

template <class Sink>
void putInfinity(Sink &sink, bool negative, uint32_t width, uint32_t flags) {
  if (negative)
    putPadded(sink, "-inf", 4, width, flags);
  else if (flags & kPlus)
    putPadded(sink, "+inf", 4, width, flags);
  else
    putPadded(sink, "inf", 3, width, flags);
}

// Powers of ten as the compiler rounds their literals: the decimal split divides by these.
constexpr double kPow10Double[309] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

inline bool isNan(double v) { return v != v; }

// magnitude / 10^e for a normal double's decimal exponent (-309 <= e <= 309).
inline double scaleByPow10(double magnitude, int32_t e) {
  if (e >= 0) return e > 308 ? magnitude / kPow10Double[308] / 10 : magnitude / kPow10Double[e];
  if (e < -308) return magnitude * kPow10Double[308] * kPow10Double[-e - 308];
  return magnitude * kPow10Double[-e];
}

// Decimal split by double arithmetic only (no big numbers): mantissa nominally in [1, 10).
inline void splitDecimal(double value, double *mantissa, int32_t *exponent, bool *negative) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  *negative = (bits >> 63) != 0;
  bits &= ~(1ull << 63);
  uint64_t expBits = bits >> 52, fraction = bits & ((1ull << 52) - 1);
  double magnitude;
  std::memcpy(&magnitude, &bits, sizeof magnitude);
  if (expBits == 0 && fraction == 0) {
    *mantissa = 0;
    *exponent = 0;
    return;
  }
  if (expBits == 0) {
    double s = static_cast<double>(fraction) * 2.225073858507201 / 4503599627370495.0;
    int32_t e = -308;
    while (s < 1) {
      s *= 10;
      --e;
    }
    *mantissa = s;
    *exponent = e;
    return;
  }
  int32_t b = static_cast<int32_t>(expBits) - 1023;
  uint64_t fbits = (1023ull << 52) | fraction;
  double f;
  std::memcpy(&f, &fbits, sizeof f);
  int32_t e =
      static_cast<int32_t>(b * 0.301029995663981 + 0.1760912590558 + (f - 1.5) * 0.289529654602168);
  // The logarithm estimate above can be up to two too high (it is rounded toward zero, and the
  // straight line through log10 lies above it); a mantissa from correctly rounded powers of ten,
  // stepped until it lies in [1, 10), is exact to the last digit or two.
  double m = scaleByPow10(magnitude, e);
  for (int step = 0; step < 3 && m < 1; ++step) m = scaleByPow10(magnitude, --e);
  for (int step = 0; step < 3 && m >= 10; ++step) m = scaleByPow10(magnitude, ++e);
  *mantissa = m;
  *exponent = e;
}

template <class Sink>
void putExponential(Sink &sink, double value, uint32_t precision, uint32_t width, uint32_t flags);

template <class Sink>
void putFixed(Sink &sink, double value, uint32_t precision, uint32_t width, uint32_t flags,
              int32_t *carryCounter) {
  if (isNan(value)) {
    putPadded(sink, "nan", 3, width, flags);
    return;
  }
  if (value < -1) {
    if (value == value * 2) return putInfinity(sink, true, width, flags);
    if (value < -1e9) return putExponential(sink, value, precision, width, flags);
  } else if (value > 1) {
    if (value == value * 2) return putInfinity(sink, false, width, flags);
    if (value > 1e9) return putExponential(sink, value, precision, width, flags);
  }
  bool negative = false;
  if (value < 0) {
    value = -value;
    negative = true;
  }
  NumberText t;
  if (!(flags & kPrecision)) precision = 6;
  bool shortest = (flags & kShortest) && !(flags & kAlt);
  if (precision > 9) {
    // Beyond nine decimals the digits are zeros; the shortest form strips them like any other
    // trailing zero of the fraction.
    if (!shortest) t.tailZeros = precision - 9;
    precision = 9;
  }
  uint64_t scale = kPow10[precision];
  int64_t whole = static_cast<int32_t>(value);
  double r = (value - static_cast<double>(whole)) * static_cast<double>(scale);
  uint64_t frac = static_cast<uint64_t>(r);
  double rest = r - static_cast<double>(frac);
  bool carry = false;
  if (precision >= 1) {
    if (rest > 0.5 || (rest == 0.5 && (frac == 0 || (frac & 1)))) ++frac;
    if (frac >= scale) {
      frac = 0;
      carry = true;
    }
  } else if (rest > 0.5 || (rest == 0.5 && (whole & 1))) {
    carry = true;
  }
  if (carry) {
    ++whole;
    // A mantissa that rounds up to 10 becomes 1 with the exponent one higher.
    if (carryCounter != nullptr && whole >= 10) {
      ++*carryCounter;
      whole /= 10;
    }
  }
  if (precision >= 1) {
    uint32_t digits = precision;
    if (shortest) {
      while (digits != 0 && frac % 10 == 0) {
        frac /= 10;
        --digits;
      }
    }
    if (digits != 0) {
      pushDecimalFixed(t, frac, digits);
      t.pushBody('.');
    }
  }
  pushDecimal(t, static_cast<uint64_t>(whole));
  pushSign(t, negative, flags);
  if ((flags & kZero) && !(flags & kLeft) && width != 0) {
    uint64_t length = t.length();
    if (length < width) t.zeros = width - length;
  }
  putNumber(sink, t, width, flags);
}

template <class Sink>
void putExponential(Sink &sink, double value, uint32_t precision, uint32_t width, uint32_t flags) {
  double m;
  int32_t e;
  bool negative;
  uint32_t printed;
  // The shortest form writes a value in the fixed-point range by the fixed-point text, which hands
  // a value beyond 1e9 back here with the precision it was asked for (printed - 1 - e), so the
  // exchange repeats, each time with fewer digits, until the exponential form is chosen. The
  // exchange is followed in this loop rather than by the two calling each other: a precision of
  // millions would take as many rounds and a stack frame each.
  for (;;) {
    if (isNan(value) || (value == value * 2 && value != 0))
      return putFixed(sink, value, precision, width, flags, nullptr);
    splitDecimal(value, &m, &e, &negative);
    if (e < -999) {
      m = 0;
      e = 0;
    } else if (e > 999) {
      return putInfinity(sink, negative, width, flags);
    }
    bool shortest = (flags & kShortest) != 0;
    uint32_t roundDigits;
    if (!(flags & kPrecision)) {
      roundDigits = shortest ? 5 : 6;
      printed = 6;
    } else if (shortest) {
      roundDigits = precision > 1 ? precision - 1 : 0;
      printed = precision;
    } else {
      roundDigits = precision;
      printed = precision;
    }
    double half = 0.5;
    for (uint32_t i = 0; i < roundDigits && half != 0; ++i) half /= 10;
    if (m + half >= 10) {
      ++e;
      m = 1.0;
    }
    if (!shortest) break;
    int64_t x = printed != 0 ? printed : 1;
    if (e < -4 || e >= x) {
      printed = printed > 0 ? printed - 1 : 0;
      flags &= ~kShortest;
      break;
    }
    double v = m;
    for (int32_t i = 0; i < e; ++i) v *= 10;
    for (int32_t i = 0; i > e; --i) v /= 10;
    if (negative) v = -v;
    int64_t p = (printed > 0 ? static_cast<int64_t>(printed) - 1 : 0) - e;
    if (p > UINT32_MAX) p = UINT32_MAX;  // a small value under a precision near 2^32
    if ((v >= -1e9 && v <= 1e9) || v == v * 2) {
      putFixed(sink, v, static_cast<uint32_t>(p), width, flags | kPrecision, nullptr);
      return;
    }
    // Handed back. Once the value comes back unchanged and the rounding digits are too many to
    // move its mantissa (half an unit of the sixteenth decimal is below half an ulp of any
    // mantissa under 10), every further round repeats this one with e + 1 fewer digits, as long
    // as it keeps that many and stays in the fixed-point branch: those rounds are skipped at once.
    if (v == value && roundDigits >= 16) {
      int64_t stop = e + 1 > 17 ? e + 1 : 17;  // a round below this leaves the repetition
      if (p >= stop) p -= ((p - stop) / (e + 1) + 1) * (e + 1);
    }
    value = v;
    precision = static_cast<uint32_t>(p);
    flags |= kPrecision;
  }
  uint64_t start = sink.pos;
  uint32_t expChars = (e >= -99 && e <= 99) ? 4 : 5;
  uint32_t mantissaWidth = ((flags & kLeft) || width <= expChars) ? 0 : width - expChars;
  int32_t carry = 0;
  putFixed(sink, negative ? -m : m, printed, mantissaWidth, (flags | kPrecision) & ~kShortest,
           &carry);
  e += carry;
  char text[6];
  uint32_t n = 0;
  text[n++] = (flags & kUpper) ? 'E' : 'e';
  text[n++] = e < 0 ? '-' : '+';
  uint32_t mag = static_cast<uint32_t>(e < 0 ? -e : e);
  if (mag >= 100) {
    text[n++] = static_cast<char>('0' + mag / 100);
    mag %= 100;
  }
  text[n++] = kDigitPairs[2 * mag];
  text[n++] = kDigitPairs[2 * mag + 1];
  sink.put(text, n);
  uint64_t field = sink.pos - start;
  if ((flags & kLeft) && field < width) putBlanks(sink, width - field);
}

// Writes the bytes of a string argument as the directive asks.
template <class Sink>
void putString(Sink &sink, const char *s, uint64_t length, uint32_t precision, uint32_t width,
               uint32_t flags) {
  if (s == nullptr) s = "(null)";
  uint64_t n;
  if (!(flags & kPrecision)) {
    n = strnlen(s, length);
  } else if (precision == 0) {
    n = 0;
  } else if (!(flags & kAlt)) {
    n = strnlen(s, precision < length ? precision : length);
  } else {
    // The precision counts characters: walk valid UTF-8 only, stopping at a NUL, at a broken
    // sequence or at the length.
    const char *p = s;
    uint64_t rest = length;
    for (uint32_t count = 0; count < precision && rest != 0; ++count) {
      const char *next = p;
      if (ZynUtf8_decode(p, rest, 1, &next) < 0) break;
      if (rest != ZYN_FORMAT_NUL_TERMINATED) rest -= static_cast<uint64_t>(next - p);
      p = next;
    }
    n = static_cast<uint64_t>(p - s);
  }
  putPadded(sink, s, n, width, flags);
}

template <class Sink>
void putChar(Sink &sink, int32_t codePoint, uint32_t width, uint32_t flags) {
  char bytes[4];
  if (!ZynUtf8_isValidCodePoint(codePoint)) codePoint = 0xFFFD;
  int n = ZynUtf8_encode(bytes, sizeof bytes, codePoint);
  putPadded(sink, bytes, static_cast<uint64_t>(n), width, flags);
}

// The next "%" or the terminator, a word at a time. Words are read only when aligned, so a read
// never crosses into the page after the terminator; the address sanitizer cannot know that the
// bytes behind it are only looked at.
__attribute__((no_sanitize("address"))) const char *findDirectiveOrEnd(const char *p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  constexpr uint64_t kPercents = kOnes * static_cast<unsigned char>('%');
  while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    if (*p == '%' || *p == '\0') return p;
    ++p;
  }
  for (;; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    uint64_t x = w ^ kPercents;
    if ((((w - kOnes) & ~w) | ((x - kOnes) & ~x)) & kHigh) break;
  }
  while (*p != '%' && *p != '\0') ++p;
  return p;
}

// The engine loop; returns the full count, or all ones on a failed fetch.
template <class Sink>
uint64_t run(Sink &sink, const char *format, Args &args) {
  const char *p = format;
  for (;;) {
    const char *pct = findDirectiveOrEnd(p);
    if (pct != p) sink.put(p, static_cast<uint64_t>(pct - p));
    if (*pct == '\0') return sink.pos;
    p = pct + 1;

    uint32_t flags = 0, width = 0, precision = 0;
    for (;; ++p) {
      char c = *p;
      if (c == '-')
        flags |= kLeft;
      else if (c == '+')
        flags |= kPlus;
      else if (c == ' ')
        flags |= kSpace;
      else if (c == '#')
        flags |= kAlt;
      else if (c == '0')
        flags |= kZero;
      else
        break;
    }
    if (*p == '*') {
      int32_t w;
      if (!args.getInt(&w)) return UINT64_MAX;
      if (w < 0) {
        flags |= kLeft;
        width = 0u - static_cast<uint32_t>(w);
      } else {
        width = static_cast<uint32_t>(w);
      }
      ++p;
    } else {
      while (static_cast<unsigned>(*p - '0') < 10)
        width = width * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      flags |= kPrecision;
      if (*p == '*') {
        int32_t v;
        if (!args.getInt(&v)) return UINT64_MAX;
        precision = v < 0 ? 0 : static_cast<uint32_t>(v);
        ++p;
      } else {
        while (static_cast<unsigned>(*p - '0') < 10)
          precision = precision * 10 + static_cast<uint32_t>(*p++ - '0');
      }
    }
    switch (*p) {
      case 'h':
        ++p;
        flags |= kShort;
        if (*p == 'h') {
          ++p;
          flags |= kChar;
        }
        break;
      case 'l':
        ++p;
        flags |= kLong;
        if (*p == 'l') {
          ++p;
          flags |= kLongLong;
        }
        break;
      case 'j':
      case 'z':
      case 't':
        ++p;
        flags |= kLong;
        break;
      default:
        break;
    }
    char conv = *p;
    // A format cut off inside a directive writes nothing more.
    if (conv == '\0') return sink.pos;
    ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        if (flags & kLong) {
          uint64_t u;
          if (!args.get64(&u, true)) return UINT64_MAX;
          v = static_cast<int64_t>(u);
        } else {
          int32_t i;
          if (!args.getInt(&i)) return UINT64_MAX;
          v = i;
          if (flags & kChar)
            v = static_cast<int8_t>(i);
          else if (flags & kShort)
            v = static_cast<int16_t>(i);
        }
        flags &= ~kAlt;
        if (flags & kPrecision) flags &= ~kZero;
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        putInteger(sink, mag, v < 0, 10, precision, width, flags);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'b': {
        uint64_t v;
        if (flags & kLong) {
          if (!args.get64(&v, false)) return UINT64_MAX;
        } else {
          uint32_t u;
          if (!args.getUInt(&u)) return UINT64_MAX;
          v = u;
          if (flags & kChar)
            v = static_cast<uint8_t>(u);
          else if (flags & kShort)
            v = static_cast<uint16_t>(u);
        }
        flags &= ~(kPlus | kSpace);
        if (flags & kPrecision) flags &= ~kZero;
        int base = 10;
        if (conv == 'u') {
          flags &= ~kAlt;
        } else if (conv == 'o') {
          base = 8;
        } else if (conv == 'b') {
          base = 2;
        } else {
          base = 16;
          if (conv == 'X') flags |= kUpper;
        }
        putInteger(sink, v, false, base, precision, width, flags);
        break;
      }
      case 'c': {
        int32_t cp;
        if (!args.getChar(&cp)) return UINT64_MAX;
        putChar(sink, cp, width, flags);
        break;
      }
      case 's': {
        const char *s;
        uint64_t length;
        if (!args.getString(&s, &length)) return UINT64_MAX;
        putString(sink, s, length, precision, width, flags);
        if (args.fetch != nullptr && args.rec.release != nullptr)
          args.rec.release(&args.rec, args.rec.value.string, args.rec.releaseData);
        break;
      }
      case 'p': {
        uint64_t v;
        if (!args.getPointer(&v)) return UINT64_MAX;
        putInteger(sink, v, false, 16, precision, 16, flags | kZero | kUpper);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v;
        if (!args.getDouble(&v)) return UINT64_MAX;
        if (conv == 'F' || conv == 'E' || conv == 'G') flags |= kUpper;
        if (conv == 'f' || conv == 'F') {
          putFixed(sink, v, precision, width, flags, nullptr);
        } else {
          if (conv == 'g' || conv == 'G') flags |= kShortest;
          putExponential(sink, v, precision, width, flags);
        }
        break;
      }
      default:
        // "%%" and every unknown letter write that letter, unpadded, consuming nothing.
        sink.put(&conv, 1);
        break;
    }
  }
}

template <class Sink>
uint64_t runWith(Sink &sink, const char *format, va_list *list, ZynFormatFetch fetch,
                 void *fetchData) {
  Args args{list, fetch, fetchData, 0, false, {}};
  return run(sink, format, args);
}

uint64_t coreList(ZynFormatOutput output, void *data, uint64_t limit, const char *format,
                  va_list *list, ZynFormatFetch fetch, void *fetchData) {
  if (format == nullptr) return UINT64_MAX;
  if (output == ZynFormat_bufferWriter || output == nullptr) {
    BufferSink sink{static_cast<char *>(data), output == nullptr || data == nullptr ? 0 : limit};
    return runWith(sink, format, list, fetch, fetchData);
  }
  CallbackSink sink{output, data, limit};
  return runWith(sink, format, list, fetch, fetchData);
}

inline int toResult(uint64_t count) {
  return count > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int>(count);
}

}  // namespace

extern "C" {

void ZynFormatArg_clear(ZynFormatArg *arg) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_EMPTY;
  arg->value.u64 = 0;
  arg->length = 0;
  arg->release = nullptr;
  arg->releaseData = nullptr;
}

// 32-bit values fill all eight bytes (sign- or zero-extended) so that a 64-bit directive reading
// such a record sees the same number.
void ZynFormatArg_setInt(ZynFormatArg *arg, int32_t value) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_INT;
  arg->value.i64 = value;
}

void ZynFormatArg_setUInt(ZynFormatArg *arg, uint32_t value) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_INT;
  arg->value.u64 = value;
}

void ZynFormatArg_setInt64(ZynFormatArg *arg, int64_t value) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_INT64;
  arg->value.i64 = value;
}

void ZynFormatArg_setUInt64(ZynFormatArg *arg, uint64_t value) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_UINT64;
  arg->value.u64 = value;
}

double ZynFormatArg_setDouble(ZynFormatArg *arg, double value) {
  if (arg == nullptr) return value;
  arg->kind = ZYN_FORMAT_ARG_DOUBLE;
  arg->value.f64 = value;
  return value;
}

void ZynFormatArg_setPointer(ZynFormatArg *arg, const void *value) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_POINTER;
  arg->value.u64 = 0;
  arg->value.pointer = value;
}

void ZynFormatArg_setChar(ZynFormatArg *arg, int32_t codePoint) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_CHAR;
  arg->value.i64 = codePoint;
}

void ZynFormatArg_setString(ZynFormatArg *arg, const char *string, uint64_t length) {
  if (arg == nullptr) return;
  arg->kind = ZYN_FORMAT_ARG_STRING;
  arg->value.u64 = 0;
  arg->value.string = string;
  arg->length = length;
}

void ZynFormatArg_setRelease(ZynFormatArg *arg, ZynFormatRelease release, void *data) {
  if (arg == nullptr) return;
  arg->release = release;
  arg->releaseData = data;
}

int ZynFormatArg_isEmpty(const ZynFormatArg *arg) {
  return arg == nullptr || arg->kind == ZYN_FORMAT_ARG_EMPTY;
}

int ZynFormat_bufferWriter(void *data, const char *text, uint64_t length, uint64_t position) {
  if (data == nullptr || text == nullptr) return 0;
  std::memcpy(static_cast<char *>(data) + position, text, length);
  return 0;
}

uint64_t ZynFormat_core(const ZynFormatContext *context, uint64_t limit, const char *format,
                        va_list args) {
  va_list copy;
  va_copy(copy, args);
  uint64_t count;
  if (context == nullptr)
    count = coreList(nullptr, nullptr, limit, format, &copy, nullptr, nullptr);
  else
    count = coreList(context->output, context->outputData, limit, format, &copy, context->fetch,
                     context->fetchData);
  va_end(copy);
  return count;
}

int ZynFormat_vsnprintf(char *buffer, uint64_t size, const char *format, va_list args) {
  if (format == nullptr) {
    if (buffer != nullptr && size != 0) buffer[size - 1] = '\0';
    return -1;
  }
  va_list copy;
  va_copy(copy, args);
  BufferSink sink{buffer, buffer == nullptr ? 0 : size};
  uint64_t count = runWith(sink, format, &copy, nullptr, nullptr);
  va_end(copy);
  if (buffer != nullptr && size != 0) buffer[count < size ? count : size - 1] = '\0';
  return toResult(count);
}

int ZynFormat_snprintf(char *buffer, uint64_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int ZynFormat_sprintf(char *buffer, const char *format, ...) {
  if (format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vsnprintf(buffer, UINT64_MAX, format, args);
  va_end(args);
  return n;
}

int ZynFormat_vsprintf(char *buffer, const char *format, va_list args) {
  if (format == nullptr) return -1;
  return ZynFormat_vsnprintf(buffer, UINT64_MAX, format, args);
}

int ZynFormat_vprintToN(ZynFormatOutput output, void *data, uint64_t limit, const char *format,
                        va_list args) {
  va_list copy;
  va_copy(copy, args);
  uint64_t count;
  if (output == nullptr) {
    BufferSink sink{nullptr, 0};
    count = format == nullptr ? UINT64_MAX : runWith(sink, format, &copy, nullptr, nullptr);
  } else {
    count = coreList(output, data, limit, format, &copy, nullptr, nullptr);
  }
  va_end(copy);
  return toResult(count);
}

int ZynFormat_printToN(ZynFormatOutput output, void *data, uint64_t limit, const char *format,
                       ...) {
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vprintToN(output, data, limit, format, args);
  va_end(args);
  return n;
}

int ZynFormat_vprintTo(ZynFormatOutput output, void *data, const char *format, va_list args) {
  return ZynFormat_vprintToN(output, data, UINT64_MAX, format, args);
}

int ZynFormat_printTo(ZynFormatOutput output, void *data, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vprintToN(output, data, UINT64_MAX, format, args);
  va_end(args);
  return n;
}

int ZynFormat_printWithFetcher(ZynFormatOutput output, void *data, ZynFormatFetch fetch,
                               void *fetchData, uint64_t limit, const char *format) {
  if (fetch == nullptr) {
    // Without a fetch callback there is nothing to take arguments from: a directive that needs
    // one fails, text and argument-free directives go out.
    fetch = [](void *, ZynFormatArg *, int32_t, int32_t) -> int32_t { return -1; };
  }
  return toResult(coreList(output, data, limit, format, nullptr, fetch, fetchData));
}

void ZynNum_splitDecimal(double value, double *mantissa, int32_t *exponent, int *negative) {
  double m;
  int32_t e;
  bool neg;
  splitDecimal(value, &m, &e, &neg);
  if (mantissa) *mantissa = m;
  if (exponent) *exponent = e;
  if (negative) *negative = neg ? 1 : 0;
}
}
