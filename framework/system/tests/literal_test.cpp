// ZynLiteral: bases, suffixes, exponents and dropped digits of the scanner; the decimal double
// parsers against strtod; escapes and quoted strings.
#include "zynsal/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "zynsal/buffer.h"

namespace {
// Lets unique_ptr drop its reference through the library's own release call. The count that call
// returns is not needed here.
struct LiteralDeleter {
  void operator()(ZynLiteral *l) const { ZynLiteral_release(l); }
};
using LiteralPtr = std::unique_ptr<ZynLiteral, LiteralDeleter>;

// Distance in units in the last place between two finite doubles of the same sign.
uint64_t ulps(double a, double b) {
  // Copying the bits into integers turns distance into subtraction, because neighbouring doubles
  // of one sign have neighbouring bit patterns: 1.0 and the next double above it differ by 1. With
  // opposite signs the difference means nothing and may overflow, so callers must pass two values
  // of the same sign.
  int64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x > y ? uint64_t(x - y) : uint64_t(y - x);
}
}  // namespace

TEST(Literal, ScansBasesSuffixesAndExponents) {
  struct Case {
    const char *text;
    int64_t consumed;
    int32_t type;
    int base;
    // The digits read as one integer with the point left out, so "1.5e3" stores 15 and "0.001"
    // stores 1.
    uint64_t value;
    // The written exponent less the number of fraction digits, for the decimal cases: "1.5e3"
    // gives 3 - 1 = 2, and 15 * 10^2 is 1500 again.
    int32_t exponent;
  } cases[] = {
      {"0x1F", 4, ZYN_LITERAL_INT, 16, 31, 0},
      {"017", 3, ZYN_LITERAL_INT, 8, 15, 0},
      {"0b101", 5, ZYN_LITERAL_INT, 2, 5, 0},
      {"0", 1, ZYN_LITERAL_INT, 10, 0, 0},
      {"09", 2, ZYN_LITERAL_INT, 10, 9, 0},
      {"1.5e3", 5, ZYN_LITERAL_DOUBLE, 10, 15, 2},
      {"0.001", 5, ZYN_LITERAL_DOUBLE, 10, 1, -3},
      {"2.5f", 4, ZYN_LITERAL_FLOAT, 10, 25, -1},
      {"2.5L", 4, ZYN_LITERAL_LONGDOUBLE, 10, 25, -1},
      {"10ul", 4, ZYN_LITERAL_ULONG, 10, 10, 0},
      {"10LU", 4, ZYN_LITERAL_ULONG, 10, 10, 0},
      {"7LLU", 4, ZYN_LITERAL_ULONGLONG, 10, 7, 0},
      {"7ll", 3, ZYN_LITERAL_LONGLONG, 10, 7, 0},
      {"0x1Fu", 5, ZYN_LITERAL_UINT, 16, 31, 0},
      {"5e-2,", 4, ZYN_LITERAL_DOUBLE, 10, 5, -2},
      {"0x1.8p1", 7, ZYN_LITERAL_DOUBLE, 16, 0x18, 0},
      {"1.2.3", 3, ZYN_LITERAL_DOUBLE, 10, 12, -1},
  };
  for (const auto &c : cases) {
    // A new literal for each case keeps the type, base and exponent of the previous scan out of
    // the result.
    LiteralPtr l(ZynLiteral_new());
    EXPECT_EQ(ZynLiteral_scanNumber(l.get(), c.text, nullptr), c.consumed) << c.text;
    EXPECT_EQ(ZynLiteral_getType(l.get()), c.type) << c.text;
    EXPECT_EQ(ZynLiteral_getBase(l.get()), c.base) << c.text;
    EXPECT_EQ(ZynLiteral_getValue(l.get()), c.value) << c.text;
    EXPECT_EQ(ZynLiteral_getExponent(l.get()), c.exponent) << c.text;
  }
  LiteralPtr l(ZynLiteral_new());
  ZynLiteral_scanNumber(l.get(), "1.5e3", nullptr);
  EXPECT_EQ(ZynLiteral_asDouble(l.get()), 1500.0);
  ZynLiteral_negate(l.get());
  EXPECT_EQ(ZynLiteral_asDouble(l.get()), -1500.0);
  // The integer view ignores the exponent: it returns the signed digits, -15, where the double
  // view applies the power of ten and returns -1500.
  EXPECT_EQ(ZynLiteral_asInteger(l.get()), -15);
}

TEST(Literal, MalformedNumbersFail) {
  struct Case {
    const char *text;
    // Two kinds of failure are told apart. 0 means that no complete number was found, as in "." or
    // "0x"; -1 means that a number was begun but what follows spoils it, as in "3q", "10uu" or
    // "1e".
    int64_t result;
  } cases[] = {{"3q", -1}, {"1.5x", -1}, {"10uu", -1}, {"0x1.8", 0}, {"", 0},
               {".", 0},   {"x1", 0},    {"0x", 0},    {"1e", -1}};
  for (const auto &c : cases) {
    // The literal may be null, in which case the scan just measures the text.
    EXPECT_EQ(ZynLiteral_scanNumber(nullptr, c.text, nullptr), c.result) << c.text;
  }
  // The end bounds the scan: the suffix beyond it is not seen.
  EXPECT_EQ(ZynLiteral_scanNumber(nullptr, "42q", "42q" + 2), 2);
}

TEST(Literal, DroppedDigitsCountInTheExponent) {
  LiteralPtr l(ZynLiteral_new());
  const char *text = "123456789012345678901234567890";
  EXPECT_EQ(ZynLiteral_scanNumber(l.get(), text, nullptr), 30);
  // Twenty digits still fit below 2^64, about 1.8e19. A twenty-first would overflow, so the last
  // ten of the thirty are consumed but counted as a power of ten.
  EXPECT_EQ(ZynLiteral_getValue(l.get()), UINT64_C(12345678901234567890));
  EXPECT_EQ(ZynLiteral_getExponent(l.get()), 10);
  // The comparison is a ratio because the value is near 1.2e29, where an absolute tolerance of
  // 1e-15 would amount to exact equality.
  EXPECT_NEAR(ZynLiteral_asDouble(l.get()) / 1.2345678901234568e29, 1.0, 1e-15);
}

TEST(Literal, ScanUnsignedLimits) {
  uint64_t v = 9;
  // After the base come the fewest digits, the most digits and the largest value; 0 for either of
  // the last two sets no limit. Here the scan stops after three digits and leaves "45" unread.
  EXPECT_EQ(ZynLiteral_scanUnsigned("12345", nullptr, 10, 1, 3, 0, &v), 3);
  EXPECT_EQ(v, 123u);
  // A value over the limit is -1 and the output becomes 0, so the 123 from the call before does
  // not linger. Too few digits, as in the next scan, give 0 instead.
  EXPECT_EQ(ZynLiteral_scanUnsigned("500", nullptr, 10, 1, 0, 255, &v), -1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ZynLiteral_scanUnsigned("7", nullptr, 10, 2, 0, 0, &v), 0);
  EXPECT_EQ(ZynLiteral_scanUnsigned("0x10", nullptr, 16, 1, 0, 0, &v), 4);
  EXPECT_EQ(v, 16u);
  EXPECT_EQ(ZynLiteral_scanUnsigned("ff", nullptr, 16, 1, 0, 0, &v), 2);
  EXPECT_EQ(v, 255u);
  EXPECT_EQ(ZynLiteral_scanUnsigned("1.5", nullptr, 0, 1, 0, 0, &v), 1);
  // Even without a limit of its own, a number that does not fit in 64 bits fails.
  EXPECT_EQ(ZynLiteral_scanUnsigned("99999999999999999999999", nullptr, 10, 1, 0, 0, &v), -1);
  const char *next = nullptr;
  EXPECT_EQ(ZynLiteral_parseLong("  -0x10,", &next, 0), -16);
  EXPECT_EQ(*next, ',');
  EXPECT_EQ(ZynLiteral_parseUnsignedLong("18446744073709551615", nullptr, 10), UINT64_MAX);
  // With no digits the result is 0, the same as for a real zero. The caller can tell them apart by
  // the end pointer, which stays at the start of the text.
  EXPECT_EQ(ZynLiteral_parseLong("abc", &next, 10), 0);
  EXPECT_STREQ(next, "abc");
}

// These parsers read decimals only and take the longest prefix that forms a number. An exponent
// without digits is handed back, so "1e+" consumes one character; "0x10" is a zero followed by
// "x10". Huge exponents go to infinity or zero without wrapping.
TEST(Literal, DoubleParsersReadPlainDecimals) {
  struct Case {
    const char *text;
    double value;
    int consumed;  // -1: no number
  } cases[] = {
      {"  -4.25 x", -4.25, 7},
      {"  -4.25abc", -4.25, 7},
      {"010", 10.0, 3},
      {"120deg", 120.0, 3},
      {"1e", 1.0, 1},
      {"1e+", 1.0, 1},
      {"2E3", 2000.0, 3},
      {".5", 0.5, 2},
      {"5.", 5.0, 2},
      {"+7", 7.0, 2},
      {"0x10", 0.0, 1},
      {"-", 0.0, -1},
      {"abc", 0.0, -1},
      {"\t3", 3.0, 2},
      {"1e999999999999", HUGE_VAL, 14},
      {"1e-999999999999", 0.0, 15},
  };
  for (const auto &c : cases) {
    const char *next = nullptr;
    // No case expects -99, so the two failing texts also prove that the output is set to 0.0 on
    // failure.
    double d = -99;
    int status = ZynLiteral_parseDoubleEnd(c.text, &next, &d);
    EXPECT_EQ(d, c.value) << c.text;
    EXPECT_EQ(ZynLiteral_parseDouble(c.text), c.value) << c.text;
    if (c.consumed < 0) {
      EXPECT_EQ(status, -1) << c.text;
      EXPECT_EQ(next, c.text);
    } else {
      EXPECT_EQ(status, 0) << c.text;
      EXPECT_EQ(next - c.text, c.consumed) << c.text;
    }
  }
  const char *digits = "12345";
  const char *next = nullptr;
  // The length bounds the scan, since the text goes on with digits that would otherwise be read.
  EXPECT_EQ(ZynLiteral_scanDoubleN(digits, &next, 3), 123.0);
  EXPECT_EQ(next, digits + 3);
  EXPECT_EQ(ZynLiteral_scanDouble("1.5e3", nullptr, nullptr), 1500.0);
  EXPECT_FLOAT_EQ(ZynLiteral_parseFloat("0.1", nullptr), 0.1f);
  EXPECT_EQ(ZynLiteral_scan(" 2.5"), 2.5);
}

TEST(Literal, DoublesWithinOneUlpOfStrtod) {
  // The fixed seed makes every run try the same texts, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    // One to 17 digits; 17 significant digits are enough to tell any two doubles apart.
    int digits = 1 + static_cast<int>(rng() % 17);
    std::string text;
    for (int k = 0; k < digits; ++k) text += char('0' + rng() % 10);
    // About half the texts get a point, at any place including both ends, so forms such as ".5"
    // and "5." turn up too.
    if (rng() & 1) text.insert(rng() % (text.size() + 1), ".");
    // The range is -22 to 22; 10^22 is the largest power of ten that a double holds exactly.
    int e = static_cast<int>(rng() % 45) - 22;
    text += "e" + std::to_string(e);
    double ours = ZynLiteral_parseDouble(text.c_str());
    double ref = std::strtod(text.c_str(), nullptr);
    // The texts carry no minus sign, so both values meet the same-sign condition of ulps.
    ASSERT_LE(ulps(ours, ref), 1u) << text;
  }
}

TEST(Literal, EscapesAndCharacters) {
  struct Case {
    const char *text;
    int64_t length;
    // The top bit marks a raw byte as opposed to a code point: "\x41" gives 0x80000041 while octal
    // "\101" gives plain 65. As int32_t such a byte is negative too, so a negative result alone
    // does not mean failure; 0xFFFFFF00 does.
    uint32_t result;
    // Failures leave the pointer at the start, so the advance is 0.
    int advance;
  } cases[] = {
      {"\\n", 2, 10, 2},
      {"\\101", 4, 65, 4},
      {"\\x41", 4, 0x80000041u, 4},
      {"\\u00e9", 6, 0xE9, 6},
      {"\\U0001F600", 10, 0x1F600, 10},
      {"\\q", 2, 'q', 2},
      {"\\\"", 2, '"', 2},
      {"\\e", 2, 27, 2},
      {"a", 1, 'a', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\\", 1, 0xFF00, 1},
      {"\\777", 4, 0xFFFFFF00u, 0},
      {"\\u12", 4, 0xFFFFFF00u, 0},
      {"\\x", 2, 0xFFFFFF00u, 0},
      {"\\x000000041", 11, 0x80000041u, 11},  // every hex digit counts, not only eight
      {"\\x0000000000000000ffz", 21, 0x800000FFu, 20},
      {"\\x100", 5, 0xFFFFFF00u, 0},
      {"\\x123456789abcdef01", 19, 0xFFFFFF00u, 0},  // too large however long
      {"\\U00110000", 10, 0xFFFFFF00u, 0},
      {"", 0, 0xFFFFFF00u, 0},
      {"\xFF", 1, 0x800000FFu, 1},
  };
  for (const auto &c : cases) {
    const char *next = nullptr;
    int32_t r = ZynLiteral_scanChar(c.text, c.text + c.length, &next);
    EXPECT_EQ(static_cast<uint32_t>(r), c.result) << c.text;
    EXPECT_EQ(next - c.text, c.advance) << c.text;
  }
}

TEST(Literal, QuotedStrings) {
  ZynBuffer *b = ZynBuffer_new();
  const char *text = "\"a\\u00e9\" tail";
  // Both quotes count: 1 + 1 + 6 + 1 = 9, and the tail is left alone.
  EXPECT_EQ(ZynLiteral_scanString(text, nullptr, b), 9);
  int32_t n = 0;
  const char *data = ZynBuffer_getData(b, &n);
  EXPECT_EQ(std::string(data, n), "a\xC3\xA9");
  ZynBuffer_reset(b);
  EXPECT_EQ(ZynLiteral_scanString("'\\x41\\xff'", nullptr, b), 10);
  data = ZynBuffer_getData(b, &n);
  EXPECT_EQ(std::string(data, n), "A\xFF");
  struct Case {
    const char *text;
    int64_t length;  // -1: NUL-terminated
    // With an explicit end, reaching it closes the string, so an unclosed "abc" yields 4; in
    // NUL-terminated text the missing quote yields 0. One bad escape fails the whole string.
    int64_t result;
  } cases[] = {{"\"abc", 4, 4},      {"\"abc", -1, 0}, {"\"", 1, 1},         {"\"a\\q\"", -1, 5},
               {"\"\\777\"", -1, 0}, {"abc", -1, 0},   {"'\xC3\xA9'", -1, 4}};
  for (const auto &c : cases) {
    const char *end = c.length < 0 ? nullptr : c.text + c.length;
    EXPECT_EQ(ZynLiteral_scanString(c.text, end, nullptr), c.result) << c.text;
  }
  ZynBuffer_release(b);
}
