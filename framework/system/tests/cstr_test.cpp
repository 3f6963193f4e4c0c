// NUL-terminated strings: comparisons with their null rules, copies, duplication sizes, and
// lengths and searches checked against the C library at every alignment.
#include "zynsal/cstr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "zynsal/mem.h"

// Pins the exact results -1, 0 and 1, not just their sign. Null sorts before "a" and equals null.
// Bytes compare as unsigned, so 0x80 is above 0x7F. The row "[" against "a" fixes the direction of
// folding: '[' is 0x5B, below 'a' (0x61) but above 'A' (0x41), so folding to upper case would turn
// the result round.
TEST(CStrCompare, OrderNullsAndAsciiFolding) {
  const char *same = "same";
  struct Case {
    const char *a, *b;
    int cmp, noCase;
  } cases[] = {
      {"abc", "abd", -1, -1},  {"abc", "ab", 1, 1},
      {"ab", "abc", -1, -1},   {nullptr, "a", -1, -1},
      {"a", nullptr, 1, 1},    {nullptr, nullptr, 0, 0},
      {same, same, 0, 0},      {"ABC", "abc", -1, 0},
      {"[", "a", -1, -1},      {"\x80", "\x7f", 1, 1},
      {"", "", 0, 0},          {"", "a", -1, -1},
      {"Zeta", "zetA", -1, 0}, {"\xC3\x89", "\xC3\xA9", -1, -1},  // no folding beyond ASCII
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(ZynCStr_compare(c.a, c.b), c.cmp);
    EXPECT_EQ(ZynCStr_compareNoCase(c.a, c.b), c.noCase);
    // Equality has no column of its own; it must agree with a comparison result of 0, for nulls
    // too.
    EXPECT_EQ(ZynCStr_equal(c.a, c.b), c.cmp == 0);
    EXPECT_EQ(ZynCStr_equalNoCase(c.a, c.b), c.noCase == 0);
  }
}

TEST(CStrCompare, BoundedForms) {
  EXPECT_EQ(ZynCStr_equalN("abcx", "abcy", 3), 1);
  EXPECT_EQ(ZynCStr_compareN("abcx", "abcy", 4), -1);
  EXPECT_EQ(ZynCStr_compareN("abc", "xyz", 0), 0);
  EXPECT_EQ(ZynCStr_equalN("abc", "xyz", 0), 1);
  // The limit lies past the end of "ab", so its terminator is compared with 'c' and sorts lower.
  EXPECT_EQ(ZynCStr_compareN("ab", "abc", 5), -1);
  EXPECT_EQ(ZynCStr_compareN("ab", "ab", 100), 0);  // stops at the common terminator
  EXPECT_EQ(ZynCStr_compareNoCaseN("HELLOx", "helloy", 5), 0);
  EXPECT_EQ(ZynCStr_compareNoCaseN("HELLOx", "helloy", 6), -1);
  EXPECT_EQ(ZynCStr_equalNoCaseN("A", "b", 0), 1);
  EXPECT_EQ(ZynCStr_compareN(nullptr, "a", 1), -1);
}

TEST(CStrCopy, StopPositionsPaddingAndTerminators) {
  char buf[8];
  // The '#' filling is repeated before each group so that a byte written too far, or a terminator
  // that should not be there, can be seen.
  memset(buf, '#', sizeof buf);
  // The result points just behind the last character copied, so a caller can continue or terminate
  // there.
  EXPECT_EQ(ZynCStr_copyN(buf, "abc", 8), buf + 3);
  EXPECT_EQ(std::string(buf, 8), "abc#####");  // no terminator written
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ZynCStr_copyN(buf, "abcdef", 2), buf + 2);
  EXPECT_EQ(std::string(buf, 3), "ab#");

  memset(buf, '#', sizeof buf);
  // Zeros fill positions 3 to 5 and the last two bytes stay untouched. The result still marks the
  // end of the text, not of the padding.
  EXPECT_EQ(ZynCStr_copyPadN(buf, "abc", 6), buf + 3);
  // The explicit length is needed: without it std::string would stop at the first zero.
  EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0##", 8));

  memset(buf, '#', sizeof buf);
  // Three characters use up the limit, so no terminator is written; a caller who needs one must
  // leave room for it. "ab" below leaves one byte, which gets the zero.
  EXPECT_EQ(ZynCStr_copyTermN(buf, "abc", 3), buf);
  EXPECT_EQ(std::string(buf, 4), "abc#");
  EXPECT_EQ(ZynCStr_copyTermN(buf, "ab", 3), buf);
  EXPECT_EQ(std::string(buf, 4), std::string("ab\0#", 4));

  EXPECT_EQ(ZynCStr_copy(buf, "xyz"), buf);
  EXPECT_STREQ(buf, "xyz");
}

// The block is length + 1 rounded up to 8 and zero behind the text; under the address sanitizer
// reading to its end proves its size.
TEST(CStrDup, BlockSizeAndZeroTail) {
  // n chooses the call: UINT64_MAX means ZynCStr_dup, anything else ZynCStr_dupN. 7 characters
  // need 8 bytes and fit one unit, while 8 need 9 and take 16. For "abc" with a limit of 100 the
  // block is still 8, as it follows the text found and not the limit.
  struct Case {
    const char *text;
    uint64_t n;
    size_t len, block;
  } cases[] = {{"abcdefg", UINT64_MAX, 7, 8},
               {"abcdefgh", UINT64_MAX, 8, 16},
               {"", UINT64_MAX, 0, 8},
               {"abcdefghij", 3, 3, 8},
               {"abc", 100, 3, 8},
               {"abcdefghijklmnopq", 9, 9, 16}};
  for (const auto &c : cases) {
    char *copy = c.n == UINT64_MAX ? ZynCStr_dup(c.text) : ZynCStr_dupN(c.text, c.n);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), std::string(c.text, c.len));
    for (size_t i = c.len; i < c.block; ++i) EXPECT_EQ(copy[i], 0) << c.text << " at " << i;
    ZynMem_free(copy);
  }
  EXPECT_EQ(ZynCStr_dup(nullptr), nullptr);
  EXPECT_EQ(ZynCStr_dupN(nullptr, 4), nullptr);
}

// Every alignment of the start and every length up to a few vector blocks, against the C library.
TEST(CStrSearch, LengthsAndCharactersAgreeWithTheCLibrary) {
  // The furthest byte written is 63 + 297 + 1 = 361, well inside the buffer.
  std::vector<char> buf(512 + 64);
  for (size_t off = 0; off < 64; ++off) {
    // Lengths run one by one to 80, then in steps of 7 up to 297.
    for (size_t len = 0; len < 300; len += (len < 80 ? 1 : 7)) {
      char *s = buf.data() + off;
      // Steps of 7 through 26 letters visit each letter once before repeating, so longer strings
      // hold several matches and the first and last can be told apart.
      for (size_t i = 0; i < len; ++i) s[i] = (char)('a' + (i * 7 + off) % 26);
      s[len] = '\0';
      s[len + 1] = 'q';  // behind the terminator: must not be found
      SCOPED_TRACE("offset " + std::to_string(off) + " length " + std::to_string(len));
      ASSERT_EQ(ZynCStr_length(s), len);
      // Half the length stops the count before the terminator, so the limit itself is the result.
      ASSERT_EQ(ZynCStr_lengthN(s, len / 2), std::min(len, len / 2));
      ASSERT_EQ(ZynCStr_lengthN(s, len + 10), len);
      for (int c : {'a', 'q', 'z', 'm'}) {
        const char *want = strchr(s, c);
        ASSERT_EQ(ZynCStr_findChar(s, c), want);
        ASSERT_EQ(ZynCStr_findCharOrEnd(s, c), want ? want : s + len);
        ASSERT_EQ(ZynCStr_findLastChar(s, c), strrchr(s, c));
      }
    }
  }
}

TEST(CStrSearch, EdgeResults) {
  const char *abc = "abc";
  // Searching for the terminator differs between the calls: ZynCStr_findChar gives null where
  // strchr would give the end, while ZynCStr_findCharOrEnd and ZynCStr_findLastChar give the end.
  // Code moved over from strchr has to allow for this.
  EXPECT_EQ(ZynCStr_findChar(abc, 0), nullptr);
  EXPECT_EQ(ZynCStr_findCharOrEnd(abc, 'z'), abc + 3);
  EXPECT_EQ(ZynCStr_findCharOrEnd(abc, 0), abc + 3);
  const char *abca = "abca";
  EXPECT_EQ(ZynCStr_findLastChar(abca, 'a'), abca + 3);
  EXPECT_EQ(ZynCStr_findLastChar(abca, 0), abca + 4);
  EXPECT_EQ(ZynCStr_findLastChar(nullptr, 'a'), nullptr);
  const char *accent = "a\xE9";
  EXPECT_EQ(ZynCStr_findChar(accent, 0xE9 - 256), accent + 1);  // only the low 8 bits count
  EXPECT_EQ(ZynCStr_length(nullptr), 0u);
  EXPECT_EQ(ZynCStr_lengthOf("four"), 4u);
  EXPECT_EQ(ZynCStr_lengthN("abc", 0), 0u);
}

// spanNot with an empty set gives 0, where strcspn would give the whole length, 3 for "abc". A
// null text or set also gives 0 for both calls.
TEST(CStrSpan, SetsAndNulls) {
  struct Case {
    const char *text, *set;
    uint64_t span, spanNot;
  } cases[] = {{"abcxyz", "cba", 3, 0}, {"xyzabc", "abc", 0, 3},        {"abc", "", 0, 0},
               {"", "abc", 0, 0},       {nullptr, "a", 0, 0},           {"abc", nullptr, 0, 0},
               {"aaa", "a", 3, 0},      {"\xFF\xFEz", "\xFE\xFF", 2, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(ZynCStr_span(c.text, c.set), c.span) << (c.text ? c.text : "null");
    EXPECT_EQ(ZynCStr_spanNot(c.text, c.set), c.spanNot) << (c.text ? c.text : "null");
  }
}

TEST(CStrAscii, Tests) {
  EXPECT_EQ(ZynCStr_isAsciiChar(0x7F), 1);
  EXPECT_EQ(ZynCStr_isAsciiChar(0x80), 0);
  EXPECT_EQ(ZynCStr_isAsciiChar(-1), 0);  // taken as unsigned
  EXPECT_EQ(ZynCStr_asciiPrefix("ab\xC3\xA9"), 2u);
  EXPECT_EQ(ZynCStr_asciiPrefix(nullptr), 0u);
  EXPECT_EQ(ZynCStr_isAscii(""), 1);
  EXPECT_EQ(ZynCStr_isAscii("plain"), 1);
  EXPECT_EQ(ZynCStr_isAscii("caf\xC3\xA9"), 0);
  // Null is not ASCII although the empty string is, so this result cannot be read off a prefix
  // length of 0.
  EXPECT_EQ(ZynCStr_isAscii(nullptr), 0);
  std::string alnum;
  // Accepted codes are collected in rising order, so one string comparison checks all 256,
  // including that no byte above 0x7F passes.
  for (int c = 0; c < 256; ++c)
    if (ZynCStr_isAsciiAlnum(c)) alnum += (char)c;
  EXPECT_EQ(alnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}
