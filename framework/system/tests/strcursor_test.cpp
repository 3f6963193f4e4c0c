// The code-point cursor, the character maps and the text comparisons and hashes built on them.
#include "zynsal/strcursor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zyndigest/fnv1a.h"

namespace {
// Checks a cursor that walks UTF-8 text code point by code point, optionally through a character
// map, and the comparisons, prefix tests and value hashes over such text. The helper text wraps a
// literal in a value that its ValuePtr releases, for the tests that need values rather than raw
// bytes. A length of -1 means that the text runs to its NUL; with an explicit length nothing after
// it counts.
struct ValueDeleter {
  void operator()(ZynValue *v) const { ZynValue_release(v); }
};
using ValuePtr = std::unique_ptr<ZynValue, ValueDeleter>;
ValuePtr text(const char *s, int32_t n = -1) {
  ValuePtr v(ZynValue_new());
  ZynValue_setString(v.get(), s, n, ZYN_VALUE_COPY);
  return v;
}
}  // namespace

// The sign gives the order and the size tells why: 1 when one text is the start of the other, 2
// when they differ at some position, so ab against abc is -1 and abc against abd is -2. A map
// applies to both sides before comparing: latin1Fold turns U+00DF into ss, while asciiLower leaves
// it as it is, above s, which gives 2.
TEST(StrCursor, ComparisonResults) {
  struct Case {
    const char *a;
    int32_t la;
    const char *b;
    int32_t lb;
    const ZynCharMap *map;
    int32_t expected;
  } cases[] = {
      {"abc", -1, "abd", -1, nullptr, -2},
      {"ab", -1, "abc", -1, nullptr, -1},
      {"abc", -1, "ab", -1, nullptr, 1},
      {"abc", -1, "abc", -1, nullptr, 0},
      {"abcdef", 3, "abc", -1, nullptr, 0},
      {"Stra\xC3\x9F"
       "e",
       -1, "STRASSE", -1, &ZynCharMap_latin1Fold, 0},
      {"Stra\xC3\x9F"
       "e",
       -1, "STRASSE", -1, &ZynCharMap_asciiLower, 2},
      {"\xC3\x80", -1, "\xC3\xA0", -1, &ZynCharMap_latin1Lower, 0},
      {"\xC3\x80", -1, "\xC3\xA0", -1, &ZynCharMap_asciiLower, -2},
      {"ab\xFF", -1, "abc", -1, nullptr, -2},     // invalid byte in a
      {"abc", -1, "ab\xFF", -1, nullptr, 2},      // invalid byte in b
      {"a\xC3", 2, "a\xC3\xA9", -1, nullptr, 2},  // cut off: after every code point
      {"\xCE\xA3", -1, "\xCF\x83", -1, &ZynCharMap_unicodeFold, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZynUtf8_compareMapped(c.a, c.la, c.b, c.lb, c.map), c.expected) << c.a << " " << c.b;
  }
  // The literals are split after \x9F because the e is a hex digit and would be taken into the
  // escape.
  EXPECT_EQ(ZynUtf8_compareNoCase("STRASSE", -1,
                                  "stra\xC3\x9F"
                                  "e",
                                  -1),
            0);
  EXPECT_NE(ZynUtf8_compare("STRASSE", -1,
                            "stra\xC3\x9F"
                            "e",
                            -1),
            0);
  EXPECT_TRUE(ZynUtf8_equal("abc", 3, "abc", -1));
}

TEST(StrCursor, PeekAdvanceAndExplicitEnds) {
  ZynString s;
  // The length ends inside the two-byte sequence: the cursor must not read the byte after it.
  char bytes[3] = {'x', '\xC3', '\xA9'};
  ZynString_set(&s, bytes, 2, 0, nullptr);
  EXPECT_EQ(ZynString_peek(&s), 'x');
  EXPECT_EQ(ZynString_peek(&s), 'x');
  EXPECT_EQ(ZynString_position(&s), bytes);
  // next steps past the current code point and returns the one after it, so after x it meets the
  // cut-off sequence, which gives -254. The plain end of the text gives -255.
  EXPECT_EQ(ZynString_next(&s), -254);
  EXPECT_TRUE(ZynString_atEnd(&s));

  // A fold that expands hands out its code points one by one.
  ZynString_set(&s, "\xC3\x9Fz", -1, 1, &ZynCharMap_latin1Fold);
  EXPECT_EQ(ZynString_peek(&s), 's');
  // This is the second s of the expansion; peek gave the first.
  EXPECT_EQ(ZynString_next(&s), 's');
  EXPECT_EQ(ZynString_next(&s), 'z');
  EXPECT_EQ(ZynString_next(&s), -255);

  // With the stop flag a NUL inside the length ends the text; without it it is a character.
  ZynString_set(&s, "a\0b", 3, 1, nullptr);
  EXPECT_EQ(ZynString_peek(&s), 'a');
  EXPECT_EQ(ZynString_next(&s), -255);
  ZynString_set(&s, "a\0b", 3, 0, nullptr);
  EXPECT_EQ(ZynString_peek(&s), 'a');
  EXPECT_EQ(ZynString_next(&s), 0);
  EXPECT_EQ(ZynString_next(&s), 'b');
}

TEST(StrCursor, CompareAtAndPrefixes) {
  const char *stopA = nullptr, *stopB = nullptr;
  // A null text compares like an empty one.
  EXPECT_EQ(ZynUtf8_compareAt(nullptr, -1, "", -1, &stopA, &stopB), 0);
  EXPECT_EQ(ZynUtf8_compareAt(nullptr, -1, "x", -1, nullptr, nullptr), -1);
  EXPECT_EQ(ZynUtf8_compareAt("x", -1, nullptr, -1, nullptr, nullptr), 1);
  const char *a = "prefix-rest";
  EXPECT_EQ(ZynUtf8_compareAt(a, -1, "prefix", -1, &stopA, &stopB), 1);
  EXPECT_EQ(stopA, a + 6);
  EXPECT_EQ(ZynUtf8_compareAt(a, -1, "prefab", -1, &stopA, &stopB), 2);
  // Both texts begin with pref, so the stop is at offset 4, where i meets a; as i is greater, the
  // result is 2.
  EXPECT_EQ(stopA, a + 4);
  struct Case {
    const char *text, *prefix;
    int expected;
  } cases[] = {{"abcdef", "abc", 1}, {"abc", "abcdef", 0}, {"abc", "abd", 0}, {"abc", "", 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(ZynUtf8_startsWith(c.text, -1, c.prefix, -1), c.expected) << c.text << c.prefix;
  }
  EXPECT_TRUE(ZynUtf8_isEmpty(nullptr, 5));
  EXPECT_TRUE(ZynUtf8_isEmpty("x", 0));
  EXPECT_FALSE(ZynUtf8_isEmpty("x", -1));
}

TEST(StrCursor, MappedValuesCompareAndHashAlike) {
  auto upper = text("STRASSE"),
       lower = text(
           "stra\xC3\x9F"
           "e"),
       other = text("strasse!");
  EXPECT_EQ(ZynValue_compareMapped(upper.get(), lower.get(), &ZynCharMap_latin1Fold), 0);
  EXPECT_NE(ZynValue_compareMapped(upper.get(), lower.get(), nullptr), 0);
  EXPECT_TRUE(ZynValue_equalsMapped(upper.get(), lower.get(), &ZynCharMap_unicodeFold));
  EXPECT_EQ(ZynValue_hash(upper.get(), &ZynCharMap_latin1Fold),
            ZynValue_hash(lower.get(), &ZynCharMap_latin1Fold));
  // The hash is FNV-1a over the mapped text, which is why texts that are equal under a map also
  // hash alike under it.
  EXPECT_EQ(ZynValue_hash(upper.get(), &ZynCharMap_latin1Fold), ZynDigestFnv1a_hash("strasse", 7));
  EXPECT_NE(ZynValue_hash(other.get(), &ZynCharMap_latin1Fold),
            ZynValue_hash(lower.get(), &ZynCharMap_latin1Fold));
  EXPECT_EQ(ZynValue_hash(upper.get(), nullptr), ZynDigestFnv1a_hash("STRASSE", 7));
  auto bad = text("a\xFF");
  // Invalid UTF-8 under a map gives this fixed hash. Values without text have fixed ones as well:
  // 0 for a new value and 1 for a pointer.
  EXPECT_EQ(ZynValue_hash(bad.get(), &ZynCharMap_asciiLower), 0xFFFFFFFFu);
  ValuePtr empty(ZynValue_new()), ptr(ZynValue_new());
  ZynValue_setPointer(ptr.get(), ptr.get());
  EXPECT_EQ(ZynValue_hash(empty.get(), nullptr), 0u);
  EXPECT_EQ(ZynValue_hash(ptr.get(), nullptr), 1u);
}
