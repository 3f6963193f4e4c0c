// The printf engine: directive text, the buffer forms' storing and terminating, the callback's
// pieces and limit, the fetch callback's kinds and failures, and the decimal split.
#include "zynsal/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zynsal/mem.h"

namespace {

// The engine's own directives (%b, %q, %n ...) are not printf's: format through a helper that
// carries no printf attribute so that the compiler does not check them against printf.
std::string fmt(const char *format, ...) {
  // Every text is formatted twice, first without a buffer to learn the length and then into a
  // buffer of exactly that length plus one. Both passes must return the same count. The first pass
  // uses up args, so the second needs its own copy of the list.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = ZynFormat_vsnprintf(nullptr, 0, format, args);
  va_end(args);
  EXPECT_GE(n, 0) << format;
  // The X filling makes a missing terminator visible to strlen below. A failed count of -1 still
  // gets one byte, so the second pass has somewhere to write.
  std::vector<char> buffer(n < 0 ? 1 : (size_t)n + 1, 'X');
  EXPECT_EQ(ZynFormat_vsnprintf(buffer.data(), buffer.size(), format, again), n) << format;
  va_end(again);
  // The returned count has to match the stored text, so a case whose output contains a NUL
  // character cannot go through this helper.
  EXPECT_EQ((size_t)n, strlen(buffer.data())) << format;
  return std::string(buffer.data());
}

// One pass with the size the caller chose and the raw result handed back. Tests that expect
// clipping or -1 need this, because fmt reports a negative count as a failure.
int intoBuffer(char *buffer, uint64_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

// Takes only the length, so widths near two billion can be tried without memory for the text.
int countOnly(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynFormat_vsnprintf(nullptr, 0, format, args);
  va_end(args);
  return n;
}

std::string zeros(size_t n) { return std::string(n, '0'); }

// The value travels through the variable arguments as an int, and the directive decides how its
// bits are read: -1 under %u is 4294967295, and 255 under %hhd is -1.
struct IntCase {
  const char *format;
  int value;
  std::string expected;
};

TEST(FormatInteger, DirectivesOfInt) {
  // Sign and prefix count towards the width. For "%+05d" with 42, five columns less the sign and
  // two digits leave two zeros, "+0042". For "%8.3d" with -7, the precision makes 007, the sign
  // makes four characters, and four blanks fill the rest.
  const IntCase cases[] = {
      {"%d", 0, "0"},
      {"%d", -42, "-42"},
      {"%i", 1234567890, "1234567890"},
      {"%d", INT32_MIN, "-2147483648"},
      {"%5d", 42, "   42"},
      {"%-5d|", 42, "42   |"},
      {"%05d", -42, "-0042"},
      {"%+05d", 42, "+0042"},
      {"%.3d", 7, "007"},
      {"%8.3d", -7, "    -007"},
      {"%-5.3d|", 5, "005  |"},
      {"%08.3d", 5, "     005"},  // a precision turns the zero flag off
      {"%.0d", 0, ""},
      {"%5.0d|", 0, "     |"},
      {"%.3d", 0, "000"},
      {"%+d", 5, "+5"},
      {"% d", 5, " 5"},
      {"%+ d", 5, "+5"},
      {"%#d", 5, "5"},
      {"%+u", 5, "5"},
      {"% u", 5, "5"},
      {"%u", -1, "4294967295"},
      {"%hhd", 255, "-1"},
      {"%hhu", 256, "0"},
      {"%hd", 65537, "1"},
      {"%hu", -1, "65535"},
      {"%x", 255, "ff"},
      {"%X", 0xABCDEF, "ABCDEF"},
      {"%#x", 0, "0"},
      {"%#X", 255, "0XFF"},
      {"%#o", 8, "010"},
      {"%o", 8, "10"},
      {"%#010x", 0x1234, "0x00001234"},
      {"%#3x", 0xabc, "0xabc"},  // the prefix never replaces a digit
      {"%#01x", 5, "0x5"},
      {"%#b", 5, "0b101"},
      {"%b", 0, "0"},
      {"%#010b", 5, "0b00000101"},  // the binary prefix takes two padding zeros like 0x
      {"%-#8x|", 255, "0xff    |"},
      {"%040d", -5, "-" + zeros(38) + "5"},
      {"%.40d", 5, zeros(39) + "5"},
      {"%+040d", 5, "+" + zeros(38) + "5"},
      {"%#040x", 1, "0x" + zeros(37) + "1"},
  };
  // The format is added to the message because all rows fail on this same line.
  for (const IntCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

// The value is held as 64 raw bits, so one table serves signed and unsigned directives: the bits
// of INT64_MIN come back negative under %lld.
struct Int64Case {
  const char *format;
  uint64_t value;
  std::string expected;
};

TEST(FormatInteger, SixtyFourBitModifiers) {
  // The l, ll, j, z and t modifiers are each expected to read 64 bits. In octal, 64 bits are 21
  // groups of three with one bit left over, hence a 1 followed by 21 sevens.
  const Int64Case cases[] = {
      {"%lld", (uint64_t)INT64_MIN, "-9223372036854775808"},
      {"%ld", (uint64_t)-1, "-1"},
      {"%jd", (uint64_t)1 << 40, "1099511627776"},
      {"%zu", UINT64_MAX, "18446744073709551615"},
      {"%tx", UINT64_MAX, "ffffffffffffffff"},
      {"%llo", UINT64_MAX, "1777777777777777777777"},
      {"%lb", UINT64_MAX, std::string(64, '1')},  // all 64 digits survive
      {"%#lb", (uint64_t)1 << 63, "0b1" + zeros(63)},
  };
  for (const Int64Case &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(FormatInteger, StarWidthAndPrecision) {
  // Star arguments come before the value they format, width first. In the last case 6 is the
  // width, 3 the precision and 10 the value: 10 becomes "00a", set to the right in six columns.
  EXPECT_EQ(fmt("%*d|", 5, 42), "   42|");
  EXPECT_EQ(fmt("%*d|", -5, 42), "42   |");  // a negative width left-justifies
  EXPECT_EQ(fmt("%.*d|", 3, 4), "004|");
  // The value 0 tells the two readings apart: without a precision it would print "0", while a
  // precision of 0 prints no digit.
  EXPECT_EQ(fmt("%.*d|", -1, 0), "|");  // a negative precision is 0, still given
  EXPECT_EQ(fmt("%*.*x|", 6, 3, 10), "   00a|");
}

TEST(FormatPointer, SixteenUpperCaseHexDigits) {
  // The width of 20 in the second case adds no blanks, and a null pointer prints as sixteen zeros,
  // not as a word.
  EXPECT_EQ(fmt("%p", (void *)0x1234), "0000000000001234");
  EXPECT_EQ(fmt("%20p", (void *)0xabcdef), "0000000000ABCDEF");
  EXPECT_EQ(fmt("%p", (void *)nullptr), "0000000000000000");
  EXPECT_EQ(fmt("%p", (void *)UINTPTR_MAX), "FFFFFFFFFFFFFFFF");
}

struct StrCase {
  const char *format;
  const char *value;
  std::string expected;
};

TEST(FormatString, WidthPrecisionAndCharacterCount) {
  // With the # flag the precision counts characters, but the width still counts bytes. "%#5.1s|"
  // keeps one character of two bytes, so three blanks fill the five columns. The zero flag on a
  // string gives neither zeros nor blanks, so "%05s" leaves "ab" as it is.
  const StrCase cases[] = {
      {"%s", "abc", "abc"},
      {"%05s", "ab", "ab"},
      {"%5s", "ab", "   ab"},
      {"%-5s|", "ab", "ab   |"},
      {"%.2s", "abc", "ab"},
      {"%.0s|", "abc", "|"},
      {"%.9s", "abc", "abc"},
      {"%s", nullptr, "(null)"},
      {"%.3s", nullptr, "(nu"},
      {"%ls", "wide?", "wide?"},
      {"%#.2s", "\303\244bc", "\303\244b"},         // characters, not bytes
      {"%#.9s", "\xe2\x82\xac!", "\xe2\x82\xac!"},  // stops at the NUL
      {"%#.3s", "a\377bc", "a"},                    // an invalid byte ends the walk
      {"%#.3s", "\xc3", ""},                        // cut off: nothing walked
      {"%#.2s", "\xe0\x80\x80z", ""},               // overlong
      {"%#5.1s|", "\xc3\xa4xyz", "   \xc3\xa4|"},
  };
  for (const StrCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(FormatString, PrecisionBoundsTheReadOfAnUnterminatedBuffer) {
  // Exactly three heap bytes without a terminator: the sanitizer build catches any read beyond.
  char *bytes = static_cast<char *>(ZynMem_alloc(3));
  std::memcpy(bytes, "xyz", 3);
  // The precision equals the allocation, so the engine has to stop by count and must not look for
  // a NUL in a fourth byte.
  EXPECT_EQ(fmt("%.3s", bytes), "xyz");
  EXPECT_EQ(fmt("%.2s", bytes), "xy");
  ZynMem_free(bytes);
}

struct CharCase {
  const char *format;
  int value;
  std::string expected;
};

TEST(FormatChar, CodePointsAsUtf8) {
  // Surrogates such as 0xD800 and values above 0x10FFFF become the replacement character U+FFFD.
  // The negative rows follow value + 255: -1 gives 254, which is U+00FE, and -127 gives 128, which
  // is U+0080. At -128 the replacement character takes over.
  const CharCase cases[] = {
      {"%c", 'A', "A"},
      {"%c", 0x20AC, "\xe2\x82\xac"},
      {"%c", 0x1F600, "\xf0\x9f\x98\x80"},
      {"%c", 0xD800, "\xef\xbf\xbd"},
      {"%c", 0x110000, "\xef\xbf\xbd"},
      {"%c", -1, "\xc3\xbe"},  // U+00FE
      {"%c", -127, "\xc2\x80"},
      {"%c", -128, "\xef\xbf\xbd"},
      {"%3c", 65, "  A"},
      {"%-3c|", 65, "A  |"},
      {"%03c", 65, "A"},
      {"%lc", 66, "B"},
      {"%.0c", 67, "C"},  // the precision is ignored
  };
  for (const CharCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

struct DoubleCase {
  const char *format;
  double value;
  std::string expected;
};

TEST(FormatFloat, FixedPoint) {
  // Ties go to the even digit: 0.5 gives 0, 1.5 and 2.5 both give 2, 0.25 gives 0.2 and 0.75 gives
  // 0.8. A carry may add an integer digit, as when 9.999 becomes 10.00. Negative zero prints
  // without a sign. Values too large for the fixed form, such as 1e10, switch to exponential text
  // even under %f.
  const DoubleCase cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%f", 0, "0.000000"},
      {"%f", -0.0, "0.000000"},
      {"%f", -2.25, "-2.250000"},
      {"%.0f", 0.5, "0"},
      {"%.0f", 1.5, "2"},
      {"%.0f", 2.5, "2"},
      {"%.0f", 2.6, "3"},
      {"%.1f", 0.25, "0.2"},
      {"%.1f", 0.75, "0.8"},
      {"%.1f", 0.95, "1.0"},
      {"%.2f", 9.999, "10.00"},
      {"%.12f", 0.1, "0.100000000000"},
      {"%08.2f", -1.5, "-0001.50"},
      {"%+.1f", 3.0, "+3.0"},
      {"% .1f", 3.0, " 3.0"},
      {"%8.3f|", 3.14159, "   3.142|"},
      {"%-8.3f|", 3.14159, "3.142   |"},
      {"%f", 999999999.5, "999999999.500000"},
      {"%f", 1e10, "1.000000e+10"},
      {"%.2f", -3e12, "-3.00e+12"},
      {"%040f", 1.5, zeros(32) + "1.500000"},
      {"%040f", -1.5, "-" + zeros(31) + "1.500000"},
      {"%.31f", 1.5, "1.5" + zeros(30)},
  };
  for (const DoubleCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(FormatFloat, Exponential) {
  // When rounding lifts the mantissa to 10, the exponent has to move with it: 9.7 without decimals
  // becomes 10 and prints as 1e+01. The exponent has at least two digits and takes a third when
  // needed. The smallest subnormal prints its real value, 4.940656e-324, not the literal it was
  // written as.
  const DoubleCase cases[] = {
      {"%e", 0, "0.000000e+00"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%E", 12345.678, "1.234568E+04"},
      {"%e", -1.5, "-1.500000e+00"},
      {"%e", 1e100, "1.000000e+100"},
      {"%e", 1e-100, "1.000000e-100"},
      {"%e", 0.000123, "1.230000e-04"},
      {"%e", 9.95e-6, "9.950000e-06"},  // the exponent estimate is one too high here
      {"%e", 0.00999, "9.990000e-03"},  // and two too high here
      {"%.3e", 2.9999999, "3.000e+00"},
      {"%.0e", 9.7, "1e+01"},
      {"%.2e", 9.999, "1.00e+01"},
      {"%12.3e|", 1.5, "   1.500e+00|"},
      {"%-12.3e|", 1.5, "1.500e+00   |"},
      {"%012.3e", -1.5, "-001.500e+00"},
      {"%e", 1.7976931348623157e308, "1.797693e+308"},
      {"%e", 2.2250738585072014e-308, "2.225074e-308"},
      {"%e", 5e-324, "4.940656e-324"},
  };
  for (const DoubleCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(FormatFloat, Shortest) {
  // With the default precision of 6, an exponent of 6 or more or below -4 selects the exponential
  // form. Trailing zeros are stripped from fixed text but stay in exponential text, so 1000000
  // gives 1.00000e+06. For "%.12g" with 1234567890, e is 9 and p - 1 - e is 2, which leaves two
  // significant digits, 1.2e+09.
  const DoubleCase cases[] = {
      {"%g", 100000, "100000"},
      {"%g", 1000000, "1.00000e+06"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1.00000e-05"},
      {"%g", 0, "0"},
      {"%g", 1.5, "1.5"},
      {"%g", -1.5, "-1.5"},
      {"%#g", 1.5, "1.50000"},
      {"%g", 3.14159265, "3.14159"},
      {"%G", 1e-10, "1.00000E-10"},
      {"%.3g", 2.0, "2"},
      {"%.15g", 1.0, "1"},  // zeros beyond nine decimals are stripped like the others
      {"%.15g", 0.1, "0.1"},
      {"%8g|", 2.5, "     2.5|"},
      {"%.12g", 123456789.0, "123456789"},
      {"%.10g", 1e9, "1000000000"},  // the top of the fixed-point range
      {"%.10G", -1e9, "-1000000000"},
      {"%.9g", 999999999.0, "999999999"},
      // Beyond it the fixed-point text hands the value back with the precision it was asked
      // for (p - 1 - e), which leaves fewer digits for the exponential form.
      {"%.12g", 1234567890.0, "1.2e+09"},
      {"%.12g", 1e10, "1e+10"},
      {"%.30g", 1e20, "1.00000000e+20"},
      // Each exchange takes e + 1 digits, down to the last few: 55444444 ends at four (three
      // decimals), 1000000006 at five. These once overflowed the stack, a frame per exchange.
      {"%.55444444G", 1234567890.0, "1.235E+09"},
      {"%.1000000006g", 1e10, "1.0000e+10"},
      {"%.555520g", 1e20, "1.000000e+20"},
      {"%.555520g", -3e15, "-3e+15"},
      {"%.4000000000g", -0.5, "-0.5"},
      // Here the mantissa rounds up to 10 only once the precision has come down to a few digits:
      // skipped rounds must not skip that.
      {"%#.122g", 0x1.812f9cf7920e2p+119, "1.000000000000e+36"},
  };
  for (const DoubleCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
  // With an exponent of 300 each exchange takes 301 digits. 2000000000 is 6644518 times 301 plus
  // 82, so 82 digits remain: one before the point and 81 zeros after it.
  EXPECT_EQ(fmt("%.2000000000g", 1e300), "1." + std::string(81, '0') + "e+300");
}

TEST(FormatFloat, NanAndInfinity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN loses its sign, and %F still gives lower case. The plus flag shows on infinity but the
  // space flag does not. A zero flag drops the padding altogether, so "%05f" gives a bare "nan".
  const DoubleCase cases[] = {
      {"%f", nan, "nan"},       {"%F", nan, "nan"},  {"%5f", nan, "  nan"}, {"%05f", nan, "nan"},
      {"%-5f|", nan, "nan  |"}, {"%e", nan, "nan"},  {"%g", -nan, "nan"},   {"%f", inf, "inf"},
      {"%+f", inf, "+inf"},     {"% f", inf, "inf"}, {"%f", -inf, "-inf"},  {"%e", -inf, "-inf"},
      {"%6g", inf, "   inf"},
  };
  for (const DoubleCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

// Our text read back must be the value to the printed precision; covers the decimal split over
// the whole exponent range, subnormals included.
TEST(FormatFloat, ExponentialTextReadsBackAsTheValue) {
  // A fixed seed makes each run test the same values, so a failure can be repeated. It must not be
  // zero, because the shifts and exclusive ors below would then stay at zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    double v;
    // Clears the 11 exponent bits and keeps the sign and the 52 fraction bits. The new exponent
    // field lies between 0 and 2045, so 2047, which encodes infinity and NaN, cannot occur.
    uint64_t bits = state & ~(0x7FFull << 52);
    bits |= (state % 2046) << 52;  // any finite exponent, subnormals when 0
    std::memcpy(&v, &bits, sizeof v);
    std::string text = fmt("%.8e", v);
    double back = std::strtod(text.c_str(), nullptr);
    // Eight decimals on a mantissa of at least 1 put the rounding error at no more than 5e-9 of
    // the value. The bound of 1.5e-8 leaves room for small errors in the decimal split.
    EXPECT_LE(std::fabs(back - v), std::fabs(v) * 1.5e-8) << text << " for " << v;
  }
}

TEST(FormatFloat, FixedTextReadsBackAsTheValue) {
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    // The product wraps modulo 2^64, which unsigned arithmetic defines, and the sequence is the
    // same on each run.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper 53 bits fit a double exactly. Dividing by 2^53 gives a value from 0 up to but not
    // including 1, and the shift and scale turn that into -1e9 up to 1e9, the range in which %f
    // keeps its fixed form.
    double v = ((double)(state >> 11) / 9007199254740992.0 - 0.5) * 2e9;
    std::string text = fmt("%.6f", v);
    double back = std::strtod(text.c_str(), nullptr);
    // Rounding to six decimals costs at most 5e-7, so half of the bound is left for other error.
    EXPECT_LE(std::fabs(back - v), 1e-6) << text << " for " << v;
  }
}

TEST(FormatDirective, LettersThatAreNotConversions) {
  // An unknown letter is printed as itself, and the flags and width before it are dropped without
  // padding. In "%1$d" the 1 is read as a width, $ is the unknown letter and d is plain text. Most
  // of these calls pass no argument, so nothing may be fetched for them.
  EXPECT_EQ(fmt("%5%"), "%");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("%q"), "q");
  EXPECT_EQ(fmt("%n%d", 7), "n7");  // consumes nothing
  EXPECT_EQ(fmt("%Lf"), "Lf");
  EXPECT_EQ(fmt("%1$d"), "$d");
  EXPECT_EQ(fmt("%-08y|"), "y|");
}

TEST(FormatDirective, CutOffAtTheEndReadsNothingBeyond) {
  // Each format stops at a different stage of a directive: after the percent sign, a flag, a
  // width, the point, a precision or a length modifier. The unfinished directive prints nothing
  // and is not a failure, since fmt would report a negative count.
  const char *cases[] = {"ab%", "ab%-", "ab%08", "ab%.", "ab%.3", "ab%ll", "ab%hh", "ab%+ #0"};
  for (const char *format : cases) {
    // A heap copy of exactly the format's bytes: the sanitizer build sees any read behind it.
    size_t n = strlen(format) + 1;
    char *copy = static_cast<char *>(ZynMem_alloc(n));
    std::memcpy(copy, format, n);
    EXPECT_EQ(fmt(copy), "ab") << format;
    ZynMem_free(copy);
  }
}

TEST(FormatBuffer, StoresWithinSizeAndTerminates) {
  char buf[8];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(ZynFormat_snprintf(buf, 4, "hello"), 5);
  // The explicit length of 5 lets the comparison go past the NUL: three characters, the
  // terminator, then a byte that must still be X. The return value is the full length, 5, not the
  // three characters stored.
  EXPECT_EQ(std::string(buf, 5), std::string("hel\0X", 5));

  std::memset(buf, 'X', sizeof buf);
  // A size of 0 leaves no room even for the terminator, so the buffer must stay untouched. A null
  // buffer only counts, whatever size is given.
  EXPECT_EQ(ZynFormat_snprintf(buf, 0, "hello"), 5);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(ZynFormat_snprintf(nullptr, 100, "hello"), 5);

  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(ZynFormat_snprintf(buf, 6, "%s", "hello"), 5);
  EXPECT_STREQ(buf, "hello");
  // With a size of 1 the terminator takes the only byte, while the count is still that of all five
  // digits.
  EXPECT_EQ(ZynFormat_snprintf(buf, 1, "%d", 12345), 5);
  EXPECT_EQ(buf[0], '\0');

  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(ZynFormat_sprintf(buf, "%d-%d", 1, 2), 3);
  EXPECT_STREQ(buf, "1-2");
  EXPECT_EQ(ZynFormat_sprintf(nullptr, "%d", 123), 3);
}

TEST(FormatBuffer, NullFormat) {
  char buf[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(ZynFormat_snprintf(buf, 3, nullptr), -1);
  // With a null format the terminator goes into the last byte of the given size, index 2, and the
  // bytes before it keep their X. The sprintf form below knows no size, so it has no last byte to
  // write and leaves the buffer alone.
  EXPECT_EQ(std::string(buf, 4), std::string("XX\0X", 4));
  char untouched[2] = {'X', 'X'};
  EXPECT_EQ(ZynFormat_sprintf(untouched, nullptr), -1);
  EXPECT_EQ(untouched[0], 'X');
  EXPECT_EQ(ZynFormat_snprintf(buf, 0, nullptr), -1);
  EXPECT_EQ(ZynFormat_printTo(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZynFormat_printWithFetcher(nullptr, nullptr, nullptr, nullptr, 10, nullptr), -1);
}

TEST(FormatBuffer, CountsBeyondInt32AreFailures) {
  // Only counted (no buffer), so the huge widths cost nothing.
  EXPECT_EQ(countOnly("%2147483646s%s", "", "x"), 2147483647);
  // 2147483647 is the largest count an int can return. The case above reaches it exactly with
  // 2147483646 + 1, and here one more character turns the result into -1.
  EXPECT_EQ(countOnly("%2147483647s%s", "", "x"), -1);
  EXPECT_EQ(countOnly("%4294967295d", 1), -1);
  char small[4];
  EXPECT_EQ(intoBuffer(small, sizeof small, "%2147483648d", 1), -1);
  // A failed call still leaves a terminated buffer. The blanks produced before the failure were
  // stored as far as they fit, three of them, followed by the NUL.
  EXPECT_EQ(std::string(small, 4), std::string("   \0", 4));
}

struct Piece {
  uint64_t position;
  std::string text;
};

// The text is copied by its length, so the test does not depend on a NUL after the piece. The data
// pointer must be the vector of pieces that the caller owns.
int collect(void *data, const char *text, uint64_t length, uint64_t position) {
  static_cast<std::vector<Piece> *>(data)->push_back({position, std::string(text, length)});
  return 0;
}

std::string joined(const std::vector<Piece> &pieces) {
  std::string out;
  for (const Piece &p : pieces) {
    // Each piece has to start where the earlier ones ended, so a gap, an overlap or a swapped pair
    // fails here.
    EXPECT_EQ(p.position, out.size());  // in order, no gaps
    out += p.text;
  }
  return out;
}

TEST(FormatCallback, LimitClipsWhatTheCallbackSees) {
  std::vector<Piece> pieces;
  // The limit restricts delivery, not the count: the callback gets "hel" while the result is still
  // 5. With a limit of 0, tested next, it is not called at all.
  EXPECT_EQ(ZynFormat_printToN(collect, &pieces, 3, "hello"), 5);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].position, 0u);
  EXPECT_EQ(pieces[0].text, "hel");

  pieces.clear();
  EXPECT_EQ(ZynFormat_printToN(collect, &pieces, 0, "hello"), 5);
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(ZynFormat_printTo(nullptr, nullptr, "%d", 1234), 4);
}

TEST(FormatCallback, PiecesAreOrderedAndBlanksComeInEights) {
  const char *format = "ab%20s|%-12d|%08.3f|%-20e|";
  std::string full = fmt(format, "xy", -5, 2.5, 1.25);
  // The full text has 66 characters. A limit of 13 cuts inside the 18 blanks before "xy", and 30
  // cuts inside the blanks after "-5". The last two limits cut nothing, and UINT64_MAX also checks
  // that adding to a position does not wrap.
  for (uint64_t limit :
       {uint64_t(0), uint64_t(1), uint64_t(13), uint64_t(30), uint64_t(full.size()), UINT64_MAX}) {
    std::vector<Piece> pieces;
    EXPECT_EQ(ZynFormat_printToN(collect, &pieces, limit, format, "xy", -5, 2.5, 1.25),
              (int)full.size());
    std::string seen = joined(pieces);
    EXPECT_EQ(seen, full.substr(0, limit < full.size() ? limit : full.size()));
    for (const Piece &p : pieces) {
      EXPECT_FALSE(p.text.empty());
      EXPECT_LE(p.position + p.text.size(), limit);
      // Only pieces made up entirely of blanks are held to eight characters. The 18 blanks before
      // "xy" therefore need at least three pieces.
      if (p.text.find_first_not_of(' ') == std::string::npos) {
        EXPECT_LE(p.text.size(), 8u);
      }
    }
  }
}

TEST(FormatCallback, LongZeroRunsKeepSignAndDigits) {
  std::vector<Piece> pieces;
  EXPECT_EQ(ZynFormat_printTo(collect, &pieces, "%0100d", -7), 100);
  EXPECT_EQ(joined(pieces), "-" + zeros(98) + "7");
}

TEST(FormatCallback, BufferWriterCopiesAtThePosition) {
  char buf[16] = {};
  EXPECT_EQ(ZynFormat_printToN(ZynFormat_bufferWriter, buf, 5, "%s-%d", "abc", 42), 6);
  // The sixth byte is zero from the initialisation of buf. The direct call below replaces two
  // bytes in the middle and leaves the "-" after them, which shows that the writer adds no
  // terminator of its own.
  EXPECT_EQ(std::string(buf, 6), std::string("abc-4\0", 6));
  EXPECT_EQ(ZynFormat_bufferWriter(buf, "zz", 2, 1), 0);
  EXPECT_EQ(std::string(buf, 5), "azz-4");
}

// A fetcher over a list of prepared records; it logs the index and kind of every request.
struct Fetcher {
  std::vector<ZynFormatArg> records;
  std::vector<std::pair<int32_t, int32_t>> asked;
  // Indices start at 0, so -1 matches no request and the fetcher fails only past the end of its
  // records.
  int32_t failAt = -1;
};

int32_t fetchFrom(void *data, ZynFormatArg *arg, int32_t index, int32_t wanted) {
  Fetcher *f = static_cast<Fetcher *>(data);
  // The request is logged before it can be refused, so a failing index is counted in the log too.
  f->asked.push_back({index, wanted});
  if (index == f->failAt || (size_t)index >= f->records.size()) return -1;
  *arg = f->records[(size_t)index];
  return 0;
}

// The record is cleared before the setter runs, so a setter that does nothing yields an empty
// record. The setter is a plain function pointer, so the lambdas passed here cannot capture
// anything.
ZynFormatArg rec(void (*set)(ZynFormatArg *)) {
  ZynFormatArg a;
  ZynFormatArg_clear(&a);
  set(&a);
  return a;
}

std::string fetched(Fetcher &f, const char *format, int *result) {
  // The buffer starts zeroed and the limit is one less than its size, so the last byte stays zero
  // and the text is terminated even though the writer stores no NUL.
  char buf[256] = {};
  *result = ZynFormat_printWithFetcher(ZynFormat_bufferWriter, buf, fetchFrom, &f, sizeof buf - 1,
                                       format);
  return buf;
}

TEST(FormatFetch, EveryKindAndItsIndex) {
  Fetcher f;
  // The records stand in the order in which the format asks for them, and a star takes an index of
  // its own: record 0 is the width and record 1 is the value for the same %d.
  f.records = {
      rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 6); }),  // * width
      rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, -42); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setUInt(a, 255); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setInt64(a, INT64_MIN); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setUInt64(a, UINT64_MAX); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setDouble(a, 2.5); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setPointer(a, (void *)0xbeef); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setChar(a, 0xE4); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setString(a, "text", ZYN_FORMAT_NUL_TERMINATED); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setString(a, "abcdef", 3); }),
      rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, -3); }),  // 32-bit record, 64-bit read
  };
  int n;
  std::string out = fetched(f, "%*d %x %lld %llu %.1f %p %c %s %s %ld", &n);
  EXPECT_EQ(out,
            "   -42 ff -9223372036854775808 18446744073709551615 2.5 000000000000BEEF "
            "\xc3\xa4 text abc -3");
  EXPECT_EQ(n, (int)out.size());
  // Each pair is the index and the kind the engine wanted. The star asks for kind 1 like %d, and
  // both strings ask for kind 8. The last pair asks for kind 3, as %lld does, and accepts a record
  // set as a 32-bit int.
  const std::vector<std::pair<int32_t, int32_t>> expectAsked = {
      {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 8}, {10, 3}};
  EXPECT_EQ(f.asked, expectAsked);
}

TEST(FormatFetch, FailuresStopTheEngine) {
  // The delivered text ends before the failing directive, so the "b" after it must not appear.
  // Kinds are not converted into each other here: an int record holding 65 does not serve %c, and
  // a 64-bit integer does not serve %p.
  struct Case {
    const char *format;
    ZynFormatArg record;
    std::string delivered;
  } cases[] = {
      {"a%db", rec([](ZynFormatArg *) {}), "a"},  // empty record for an integer
      {"a%sb", rec([](ZynFormatArg *a) { ZynFormatArg_setDouble(a, 1); }), "a"},
      {"a%fb", rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 1); }), "a"},
      {"a%pb", rec([](ZynFormatArg *a) { ZynFormatArg_setUInt64(a, 1); }), "a"},
      {"a%cb", rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 65); }), "a"},
  };
  for (const Case &c : cases) {
    Fetcher f;
    f.records = {c.record};
    int n;
    EXPECT_EQ(fetched(f, c.format, &n), c.delivered) << c.format;
    EXPECT_EQ(n, -1) << c.format;
  }
  Fetcher f;
  f.records = {rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 1); }),
               rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 2); })};
  f.failAt = 1;
  int n;
  // Output already delivered is not taken back: the first number and the comma stay, although the
  // call as a whole returns -1.
  EXPECT_EQ(fetched(f, "%d,%d,%d", &n), "1,");
  EXPECT_EQ(n, -1);
  EXPECT_EQ(f.asked.size(), 2u);  // nothing asked after the failure

  // No fetch callback: argument-free text still goes out, a directive with an argument fails.
  char buf[16] = {};
  EXPECT_EQ(ZynFormat_printWithFetcher(ZynFormat_bufferWriter, buf, nullptr, nullptr, 15, "x%%"),
            2);
  EXPECT_EQ(ZynFormat_printWithFetcher(nullptr, nullptr, nullptr, nullptr, 15, "%d"), -1);
}

struct ReleaseLog {
  int calls = 0;
  const char *string = nullptr;
  ZynFormatArg *record = nullptr;
};

TEST(FormatFetch, ReleaseRunsAfterTheStringWasWritten) {
  static ReleaseLog log;
  // The log is static and would keep its counts if the test were repeated in the same process, so
  // it is reset first.
  log = {};
  Fetcher f;
  ZynFormatArg a;
  ZynFormatArg_clear(&a);
  ZynFormatArg_setString(&a, "owned", ZYN_FORMAT_NUL_TERMINATED);
  ZynFormatArg_setRelease(
      &a,
      [](ZynFormatArg *record, const char *s, void *data) {
        ReleaseLog *l = static_cast<ReleaseLog *>(data);
        ++l->calls;
        l->string = s;
        l->record = record;
      },
      &log);
  EXPECT_EQ(a.kind, ZYN_FORMAT_ARG_STRING);  // setRelease leaves kind and value
  // The record is copied into the list here and again by fetchFrom, so the release function and
  // its data pointer travel with it by value. The second record has no release function.
  f.records = {a, rec([](ZynFormatArg *b) { ZynFormatArg_setString(b, "plain", 5); })};
  int n;
  EXPECT_EQ(fetched(f, "[%s][%s]", &n), "[owned][plain]");
  // Two strings are printed but only one has a release function, so exactly one call is expected.
  EXPECT_EQ(log.calls, 1);
  EXPECT_STREQ(log.string, "owned");
  // The engine passes the address of a record of its own choosing, which the test cannot predict,
  // so only null is ruled out.
  EXPECT_NE(log.record, nullptr);
}

TEST(FormatFetch, LengthBoundsAnUnterminatedString) {
  char *bytes = static_cast<char *>(ZynMem_alloc(4));
  std::memcpy(bytes, "\303\244bc", 4);
  // The record's length of 4 has to hold with no precision and with a larger one, counted in bytes
  // or in characters. The text is three characters in four bytes, so a precision of 9 would run
  // past the end if the length did not bound it.
  for (const char *format : {"%s", "%#.9s", "%.9s"}) {
    Fetcher f;
    ZynFormatArg a;
    ZynFormatArg_clear(&a);
    ZynFormatArg_setString(&a, bytes, 4);
    f.records = {a};
    int n;
    EXPECT_EQ(fetched(f, format, &n), "\303\244bc") << format;
  }
  ZynMem_free(bytes);
}

TEST(FormatArg, SettersAndNullRecords) {
  ZynFormatArg a;
  ZynFormatArg_clear(&a);
  EXPECT_EQ(ZynFormatArg_isEmpty(&a), 1);
  EXPECT_EQ(ZynFormatArg_isEmpty(nullptr), 1);
  EXPECT_EQ(ZynFormatArg_setDouble(&a, 1.25), 1.25);
  EXPECT_EQ(a.kind, ZYN_FORMAT_ARG_DOUBLE);
  EXPECT_EQ(ZynFormatArg_isEmpty(&a), 0);
  ZynFormatArg_setUInt(&a, 0xFFFFFFFFu);
  EXPECT_EQ(a.kind, ZYN_FORMAT_ARG_INT);
  // The unsigned value is widened with zeros. Sign extension would set the upper 32 bits as well.
  EXPECT_EQ(a.value.u64, 0xFFFFFFFFull);
  // Each setter has to accept a null record and do nothing, and the double setter still returns
  // its value.
  ZynFormatArg_clear(nullptr);
  ZynFormatArg_setInt(nullptr, 1);
  ZynFormatArg_setUInt(nullptr, 1);
  ZynFormatArg_setInt64(nullptr, 1);
  ZynFormatArg_setUInt64(nullptr, 1);
  EXPECT_EQ(ZynFormatArg_setDouble(nullptr, 2.0), 2.0);
  ZynFormatArg_setPointer(nullptr, nullptr);
  ZynFormatArg_setChar(nullptr, 1);
  ZynFormatArg_setString(nullptr, "x", 1);
  ZynFormatArg_setRelease(nullptr, nullptr, nullptr);
}

TEST(FormatCore, ContextWithFetcherIgnoresTheArgumentList) {
  Fetcher f;
  f.records = {rec([](ZynFormatArg *a) { ZynFormatArg_setInt(a, 9); })};
  std::vector<Piece> pieces;
  ZynFormatContext context = {collect, &pieces, fetchFrom, &f};
  // ZynFormat_core takes a va_list, which only a variadic function can build, so the calls go
  // through this lambda.
  auto call = [](const ZynFormatContext *c, const char *format, ...) {
    va_list args;
    va_start(args, format);
    uint64_t n = ZynFormat_core(c, UINT64_MAX, format, args);
    va_end(args);
    return n;
  };
  // The list holds 1234 but the record holds 9. The result of 3 and the text "<9>" show that the
  // record was used.
  EXPECT_EQ(call(&context, "<%d>", 1234), 3u);
  EXPECT_EQ(joined(pieces), "<9>");
  // The core returns a 64-bit count and reports failure as UINT64_MAX. The call below has no
  // context at all, so it only counts and reads its value from the argument list.
  EXPECT_EQ(call(&context, nullptr), UINT64_MAX);
  EXPECT_EQ(call(nullptr, "%d", 1234), 4u);
}

TEST(FormatReentrancy, CallbackMayFormatItself) {
  struct Nested {
    std::string out;
  } nested;
  auto inner = [](void *data, const char *text, uint64_t length, uint64_t) -> int {
    Nested *n = static_cast<Nested *>(data);
    char tmp[32];
    // The inner call runs while the outer one is still formatting, so any state they shared would
    // spoil the outer text. The piece's length is given as the precision because the piece need
    // not end in a NUL.
    ZynFormat_snprintf(tmp, sizeof tmp, "[%.*s]", (int)length, text);
    n->out += tmp;
    return 0;
  };
  EXPECT_EQ(ZynFormat_printTo(inner, &nested, "a%db", 5), 3);
  // Plain text and the converted number arrive as separate pieces, each wrapped in its own
  // brackets, while the outer count stays at 3.
  EXPECT_EQ(nested.out, "[a][5][b]");
}

struct SplitCase {
  double value;
  double mantissa;
  int32_t exponent;
  int negative;
};

TEST(DecimalSplit, MantissaExponentAndSign) {
  // The sign is reported apart, so the mantissa is not negative, and for non-zero values it lies
  // from 1 up to 10: 1234.5 is 1.2345 times 10^3. Zero gives mantissa and exponent 0, yet -0.0
  // still reports its sign.
  const SplitCase cases[] = {
      {0.0, 0, 0, 0},         {-0.0, 0, 0, 1},          {1.0, 1, 0, 0},
      {1234.5, 1.2345, 3, 0}, {-0.5, 5, -1, 1},         {9.99, 9.99, 0, 0},
      {1e308, 1, 308, 0},     {2.5e-310, 2.5, -310, 0}, {5e-324, 4.94065645841247, -324, 0},
  };
  for (const SplitCase &c : cases) {
    // The mantissa and the sign start at -1, which no row expects, so an output left unwritten is
    // noticed.
    double m = -1;
    int32_t e = -1;
    int neg = -1;
    ZynNum_splitDecimal(c.value, &m, &e, &neg);
    // The mantissa is compared with a small tolerance because scaling by powers of ten may round,
    // while exponent and sign must match exactly.
    EXPECT_NEAR(m, c.mantissa, 1e-9) << c.value;
    EXPECT_EQ(e, c.exponent) << c.value;
    EXPECT_EQ(neg, c.negative) << c.value;
  }
  // The three outputs are optional, and this call only has to return without writing through the
  // null pointers.
  ZynNum_splitDecimal(1.0, nullptr, nullptr, nullptr);
}

}  // namespace
