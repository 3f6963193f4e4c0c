// UTF-8 and UTF-16: exact error codes and consumed counts, round trips over every code point,
// stepping both ways, word motions, splitting and conversions that never read past their guard.
#include "zynsal/utf8.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Turns each byte into two uppercase hex digits and a space, so a failure message can show
// malformed bytes and embedded NULs: "\xC3\xA9" becomes "C3 A9 ".
std::string hex(const std::string &s) {
  std::string out;
  // Two digits, the space and the terminating NUL fill these four bytes exactly.
  char b[4];
  // The unsigned type matters: a negative char 0xC3 would widen to FFFFFFC3 and be cut to "FFF" by
  // the buffer size.
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// A copy on the heap of exactly the given size, so a read beyond it is caught by the sanitizer.
std::unique_ptr<char[]> exact(const std::string &s) {
  // Empty text still gets a block of one byte, left unset. No terminator is added, so callers must
  // pass the length along with the pointer.
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  memcpy(p.get(), s.data(), s.size());
  return p;
}

}  // namespace

// Each row checks the returned code and how far next moved. The rows give -255 for no input or a
// refused NUL, -254 for a sequence cut off by the end, -253 for a complete sequence with a
// forbidden value, and -256 for a byte that cannot stand where it is. ED A0 80 is complete but
// yields 0xD800, a surrogate, hence -253.
TEST(Utf8Decode, CodesAndConsumedBytes) {
  struct Case {
    // A std::string with an explicit length keeps an embedded NUL as part of the input.
    std::string bytes;
    uint64_t available;  // 0 here means "the size of bytes"
    int nulIsError;
    int32_t want;
    // On a bad continuation this counts the bytes before the offender, so decoding can resume
    // there: E2 82 28 consumes 2 and leaves 28. A byte that cannot start a sequence is itself
    // consumed.
    int consumed;
  } cases[] = {
      {"A", 0, 0, 'A', 1},
      {std::string("\0", 1), 0, 0, 0, 1},
      {std::string("\0", 1), 0, 1, -255, 1},
      {"\xC3\xA9", 0, 0, 0xE9, 2},
      {"\xC3\x41", 0, 0, -256, 1},
      {"\xC3", 0, 0, -254, 1},
      {"\xC0\x80", 0, 0, -253, 2},
      {"\xC1\xBF", 0, 0, -253, 2},
      {"\xE0\x9F\xBF", 0, 0, -253, 3},
      {"\xED\xA0\x80", 0, 0, -253, 3},
      {"\xED\x9F\xBF", 0, 0, 0xD7FF, 3},
      {"\xEF\xBF\xBF", 0, 0, 0xFFFF, 3},
      {"\xF0\x8F\xBF\xBF", 0, 0, -253, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0, 0x10FFFF, 4},
      {"\xF4\x90\x80\x80", 0, 0, -253, 4},
      {"\xF7\xBF\xBF\xBF", 0, 0, -253, 4},
      {"\x80", 0, 0, -256, 1},
      {"\xBF", 0, 0, -256, 1},
      {"\xF8\x88\x80\x80\x80", 0, 0, -256, 1},
      {"\xFF", 0, 0, -256, 1},
      {"\xE2\x28\xA1", 0, 0, -256, 1},
      {"\xE2\x82\x28", 0, 0, -256, 2},
      {"\xE2\x82", 0, 0, -254, 2},
      {"\xE2\x82\xAC", 2, 0, -254, 2},  // the limit cuts a complete sequence
      {"\xF0\x9F\x98\x80", 3, 0, -254, 3},
      {std::string("\xC3\0", 2), 0, 0, -256, 1},  // a NUL is no continuation
  };
  for (const auto &c : cases) {
    auto buf = exact(c.bytes);
    // A row of E2 82 AC with 2 available shows the decoder a cut sequence although the third byte
    // exists. Since 0 is taken as the full size, zero available bytes are tested separately below.
    uint64_t avail = c.available ? c.available : c.bytes.size();
    const char *next = nullptr;
    EXPECT_EQ(ZynUtf8_decode(buf.get(), avail, c.nulIsError, &next), c.want) << hex(c.bytes);
    EXPECT_EQ(next - buf.get(), c.consumed) << hex(c.bytes);
  }
  // The odd start value shows that next is really overwritten with null for null input, not just
  // left alone.
  const char *next = (const char *)1;
  EXPECT_EQ(ZynUtf8_decode(nullptr, 5, 0, &next), -255);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(ZynUtf8_decode("abc", 0, 0, &next), -255);
  // With no real limit the decoder must stop by the sequence's own length, and a caller that does
  // not need the end may pass null for next.
  EXPECT_EQ(ZynUtf8_decode("\xC3\xA9", UINT64_MAX, 0, nullptr), 0xE9);
}

// The rows sit on both sides of each change of length (0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000) and of the surrogate range. The last one, -253, is a decoder error code: encoding the
// result of a failed decode must produce no bytes.
TEST(Utf8Encode, FormsAndBufferRules) {
  struct Case {
    int32_t cp;
    std::string want;  // empty: refused
  } cases[] = {{0, std::string("\0", 1)},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0xE9, "\xC3\xA9"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xD7FF, "\xED\x9F\xBF"},
               {0xD800, ""},
               {0xDFFF, ""},
               {0xE000, "\xEE\x80\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x1F600, "\xF0\x9F\x98\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"},
               {0x110000, ""},
               {-1, ""},
               {-253, ""}};
  for (const auto &c : cases) {
    char buf[8];
    // The filler makes a write past the reported size visible. For a refused code point the size
    // is 0, so even the first byte must still be '#'.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ZynUtf8_encode(buf, sizeof buf, c.cp), (int)c.want.size()) << c.cp;
    EXPECT_EQ(std::string(buf, c.want.size()), c.want) << c.cp;
    EXPECT_EQ(buf[c.want.size()], '#') << c.cp;
  }
  // The return value is the size needed, not the size written: 0xE9 needs 2, one byte is offered,
  // and the buffer stays untouched instead of getting half a character.
  char small[1] = {'#'};
  EXPECT_EQ(ZynUtf8_encode(small, 1, 0xE9), 2);
  EXPECT_EQ(small[0], '#');
  // A null buffer serves to measure, whatever capacity is claimed.
  EXPECT_EQ(ZynUtf8_encode(nullptr, 100, 0x1F600), 4);
}

// A code point above 0xFFFF is split after subtracting 0x10000: 0x1F600 leaves 0xF600, whose upper
// ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
TEST(Utf16, EncodeAndDecode) {
  uint16_t buf[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  EXPECT_EQ(ZynUtf16_encode(buf, 3, 0x1F600), 2);
  EXPECT_EQ(buf[0], 0xD83D);
  EXPECT_EQ(buf[1], 0xDE00);
  EXPECT_EQ(ZynUtf16_encode(buf, 3, 0x20000), 2);
  EXPECT_EQ(buf[0], 0xD840);
  EXPECT_EQ(buf[1], 0xDC00);
  EXPECT_EQ(ZynUtf16_encode(buf, 1, 0x20000), 2);  // does not fit: nothing written
  EXPECT_EQ(buf[0], 0xD840);
  // A refusal returns 0, which sets it apart from a buffer that is too small, where the needed
  // count comes back.
  EXPECT_EQ(ZynUtf16_encode(buf, 3, 0xDC00), 0);
  EXPECT_EQ(ZynUtf16_encode(buf, 3, 0x110000), 0);
  EXPECT_EQ(ZynUtf16_encode(buf, 3, 0xFFFF), 1);

  // A surrogate without its partner, or a pair in the wrong order, gives -256 and consumes one
  // unit, so in D83D 0041 the letter is still there for the next call. A high surrogate at the end
  // also gives -256, unlike the -254 of a cut UTF-8 sequence.
  struct Case {
    std::vector<uint16_t> units;
    int nulIsError;
    int32_t want;
    int consumed;
  } cases[] = {{{0xD83D, 0xDE00}, 0, 0x1F600, 2},
               {{0xD83D}, 0, -256, 1},
               {{0xD83D, 0x0041}, 0, -256, 1},
               {{0xDE00, 0xD83D}, 0, -256, 1},
               {{0x0041}, 0, 0x41, 1},
               {{0x0000}, 1, -255, 1},
               {{0x0000}, 0, 0, 1},
               {{0xFFFF}, 0, 0xFFFF, 1}};
  for (const auto &c : cases) {
    const uint16_t *next = nullptr;
    EXPECT_EQ(ZynUtf16_decode(c.units.data(), c.units.size(), c.nulIsError, &next), c.want);
    EXPECT_EQ(next - c.units.data(), c.consumed);
  }
  const uint16_t *next = nullptr;
  EXPECT_EQ(ZynUtf16_decode(nullptr, 1, 0, &next), -255);
}

// Every valid code point survives both encodings and decodes with exactly its bytes; every
// surrogate is refused.
TEST(Utf8RoundTrip, EveryCodePoint) {
  // The assertions are fatal so that one broken rule stops the loop at the first bad code point
  // instead of reporting it up to a million times.
  for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // These are the largest forms, four bytes and two units, so each code point must fit without
    // spare room.
    char b[4];
    uint16_t u[2];
    int n = ZynUtf8_encode(b, 4, cp), m = ZynUtf16_encode(u, 2, cp);
    // A surrogate has no encoded form to step over, and with n at 0 the later n - 1 would wrap
    // round to a huge length.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      ASSERT_EQ(n, 0);
      ASSERT_EQ(m, 0);
      ASSERT_EQ(ZynUtf8_isValidCodePoint(cp), 0);
      continue;
    }
    ASSERT_EQ(ZynUtf8_isValidCodePoint(cp), 1);
    const char *next = nullptr;
    // Passing n as the limit matters because the rest of b is unset for the shorter forms.
    ASSERT_EQ(ZynUtf8_decode(b, (uint64_t)n, 0, &next), cp);
    ASSERT_EQ(next, b + n);
    ASSERT_EQ(ZynUtf8_stepForward(b, (uint64_t)n), b + n);
    ASSERT_EQ(ZynUtf8_stepBack(b + n, (uint64_t)n), b);
    // Dropping the last byte leaves nothing of a one-byte character, hence -255, but leaves an
    // unfinished sequence of a longer one, hence -254.
    ASSERT_EQ(ZynUtf8_decode(b, (uint64_t)n - 1, 0, nullptr), n == 1 ? -255 : -254);
    const uint16_t *unext = nullptr;
    ASSERT_EQ(ZynUtf16_decode(u, (uint64_t)m, 0, &unext), cp);
    ASSERT_EQ(unext, u + m);
  }
}

// The error range is pinned at both edges: -1 and -256 belong to it, 0 and -257 do not.
TEST(Utf8Classes, ErrorsPrivateUseAndSpaces) {
  EXPECT_EQ(ZynUtf8_isError(-1), 1);
  EXPECT_EQ(ZynUtf8_isError(-256), 1);
  EXPECT_EQ(ZynUtf8_isError(-257), 0);
  EXPECT_EQ(ZynUtf8_isError(0), 0);
  EXPECT_EQ(ZynUtf8_isValidCodePoint(-255), 0);
  // These are the first and last members of the three private use ranges, and the next list holds
  // their close neighbours. 0xFFFFE and 0x10FFFE fall outside because the last two values of a
  // plane are noncharacters.
  for (int32_t cp : {0xE000, 0xF8FF, 0xF0000, 0xFFFFD, 0x100000, 0x10FFFD})
    EXPECT_EQ(ZynUtf8_isPrivateUse(cp), 1) << cp;
  for (int32_t cp : {0xDFFF, 0xF900, 0xEFFFF, 0xFFFFE, 0x10FFFE, 0x41})
    EXPECT_EQ(ZynUtf8_isPrivateUse(cp), 0) << cp;
  std::vector<int32_t> spaces, invisible;
  // The scan starts below the error codes and runs past 0x10FFFF, so values that are no code
  // points must not be classed as spaces either. Comparing whole lists also catches an extra
  // member, and the ascending scan means the expected lists must stay sorted.
  for (int32_t cp = -300; cp <= 0x10FFFF + 5; ++cp) {
    int k = ZynUtf8_spaceClass(cp);
    if (k == 1) spaces.push_back(cp);
    if (k == 2) invisible.push_back(cp);
  }
  EXPECT_EQ(spaces, (std::vector<int32_t>{9,      10,     11,     12,     13,     0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000}));
  EXPECT_EQ(invisible, (std::vector<int32_t>{0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF}));
}

// Stepping forward checks the lead byte and its continuation bytes but not the value they encode.
// C0 80 and ED A0 80 are therefore passed here although decoding them gives -253, while a cut or
// broken sequence gives null.
TEST(Utf8Step, ForwardAndBackOverStructure) {
  struct Fwd {
    std::string bytes;
    int want;  // bytes stepped, -1 for null
  } fwd[] = {{"a", 1},
             {"\xC3\xA9", 2},
             {"\xC0\x80", 2},  // overlong: structure ok
             {"\xED\xA0\x80", 3},
             {"\xF0\x9F\x98\x80", 4},
             {"\x80", -1},
             {"\xF8\x80\x80\x80\x80", -1},
             {"\xC3", -1},
             {"\xE2\x82", -1},
             {"\xE2\x28\xA1", -1},
             {std::string("\0", 1), 1}};
  for (const auto &c : fwd) {
    auto buf = exact(c.bytes);
    const char *r = ZynUtf8_stepForward(buf.get(), c.bytes.size());
    // Null is turned into -1 first, as a distance from the block's start means nothing for it.
    EXPECT_EQ(r ? r - buf.get() : -1, c.want) << hex(c.bytes);
  }
  EXPECT_EQ(ZynUtf8_stepForward(nullptr, 4), nullptr);
  EXPECT_EQ(ZynUtf8_stepForward("a", 0), nullptr);

  // Going back, the lead byte must announce exactly the bytes up to the position. C3 A9 A9 fails
  // because C3 covers two bytes and three lie there, and "x\x80" fails because x covers just
  // itself.
  struct Back {
    std::string bytes;  // the position is its end, everything before is available
    uint64_t available;
    int want;  // bytes stepped back, -1 for null
  } back[] = {{"a", 1, 1},
              {"\xC3\xA9", 2, 2},
              {"\x80", 1, -1},
              {"x\x80", 2, -1},
              {"\xE2\x82\xAC", 3, 3},
              {"\xE2\x82\xAC", 2, -1},  // only two bytes may be looked at
              {"\xF0\x9F\x98\x80", 4, 4},
              {"\x80\x80\x80\x80", 4, -1},
              {"\xC3\xA9\xA9", 3, -1},
              {"a", 0, -1}};
  for (const auto &c : back) {
    auto buf = exact(c.bytes);
    // The end is one past the block, so reading at the position itself instead of before it would
    // be caught.
    const char *end = buf.get() + c.bytes.size();
    const char *r = ZynUtf8_stepBack(end, c.available);
    EXPECT_EQ(r ? end - r : -1, c.want) << hex(c.bytes) << " avail " << c.available;
  }
}

// The limit of the count is in bytes while the result is in characters. The text has 1 + 2 + 3 + 4
// = 10 bytes, so a limit of 3 covers the first two characters exactly.
TEST(Utf8Count, CountLengthAndWalk) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(ZynUtf8_count(text.c_str(), UINT64_MAX), 4u);
  EXPECT_EQ(ZynUtf8_length(text.c_str()), 4u);
  EXPECT_EQ(ZynUtf8_count(text.c_str(), 3), 2u);
  EXPECT_EQ(ZynUtf8_count(text.c_str(), 5), 2u);  // the euro sign is cut off
  // The literal is split because a hex escape takes all the hex digits that follow, and b is one.
  // Counting ends at the stray byte, leaving 1.
  EXPECT_EQ(ZynUtf8_count("a\x80"
                          "b",
                          UINT64_MAX),
            1u);
  EXPECT_EQ(ZynUtf8_count(nullptr, 10), 0u);
  EXPECT_EQ(ZynUtf8_count("abc", 0), 0u);

  // The third argument of the walk decides what a NUL means: with 1 it ends the walk and end
  // points at it, with 0 it counts as a character like the others.
  std::string withNul("ab\0cd", 5);
  const char *end = nullptr;
  EXPECT_EQ(ZynUtf8_walk(withNul.data(), 5, 1, UINT64_MAX, &end), 2u);
  EXPECT_EQ(end, withNul.data() + 2);
  EXPECT_EQ(ZynUtf8_walk(withNul.data(), 5, 0, UINT64_MAX, &end), 5u);
  EXPECT_EQ(end, withNul.data() + 5);
  // Here the fourth argument, a limit in characters, ends the walk: two characters take three
  // bytes. A limit of 0 reports the start as the end.
  EXPECT_EQ(ZynUtf8_walk(text.c_str(), UINT64_MAX, 1, 2, &end), 2u);
  EXPECT_EQ(end, text.c_str() + 3);
  EXPECT_EQ(ZynUtf8_walk(text.c_str(), UINT64_MAX, 1, 0, &end), 0u);
  EXPECT_EQ(end, text.c_str());
  EXPECT_EQ(ZynUtf8_walk(nullptr, 3, 1, UINT64_MAX, &end), 0u);
  EXPECT_EQ(end, nullptr);
}

// Unlike the walk, which reports how far it got, skipping is all or nothing: if n characters
// cannot be passed, the result is null. Landing exactly on the end is allowed, so 4 gives offset
// 10 and 5 gives null.
TEST(Utf8Count, SkipCharsLandsBehindTheNthCharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::string withNul("ab\0cd", 5);
  const std::string broken =
      "a\xFF"
      "b";
  struct {
    // A reference, so the offsets are measured in the strings declared above, which must outlive
    // the table.
    const std::string &text;
    uint64_t length;
    int stopAtNul;
    uint64_t n;
    int64_t after;  // bytes from the start, -1 for null
  } cases[] = {
      {text, text.size(), 0, 0, 0},
      {text, text.size(), 0, 1, 1},
      {text, text.size(), 0, 2, 3},
      {text, text.size(), 0, 4, 10},
      {text, text.size(), 0, 5, -1},
      {text, 5, 0, 3, -1},  // the euro sign is cut off
      {withNul, 5, 0, 3, 3},
      {withNul, 5, 1, 3, -1},
      {withNul, 5, 1, 2, 2},
      {broken, 3, 0, 2, -1},
      {text, text.size(), 0, UINT64_MAX, -1},
  };
  for (const auto &c : cases) {
    const char *got = ZynUtf8_skipChars(c.text.data(), c.length, c.stopAtNul, c.n);
    EXPECT_EQ(got ? got - c.text.data() : -1, c.after) << c.n << " of " << c.length;
  }
  // Null text stays null even for n of 0, where real text would give its start.
  EXPECT_EQ(ZynUtf8_skipChars(nullptr, 3, 0, 0), nullptr);
  EXPECT_EQ(ZynUtf8_skipChars(nullptr, 3, 0, 1), nullptr);
}

// Going back passes separators first and then the word before them: "foo bar  " from 9 passes two
// spaces and "bar", 5 characters, to byte 4. Going forward passes one character, then separators,
// then a word: from b in "a,,b c" that is b, the space and c, so 3 characters to byte 6.
TEST(Utf8Word, BackAndForward) {
  struct Case {
    std::string text;
    // Positions are in bytes but the count is in characters, which differ once the text has longer
    // sequences.
    int start;  // byte position the motion starts from
    bool forward;
    uint64_t count;
    int end;
  } cases[] = {
      {"foo bar", 7, false, 3, 4},
      {"foo bar  ", 9, false, 5, 4},
      {"foo", 3, false, 3, 0},
      {"  ", 2, false, 2, 0},
      {"x \xC2\xA0\xC3\xA9t\xC3\xA9", 9, false, 3, 4},  // no-break space separates
      {"a\xE2\x80\x8B"
       "b",
       5, false, 1, 4},  // so does a zero-width space
      {"", 0, false, 0, 0},
      {"foo bar", 0, true, 3, 3},
      {"  foo bar", 0, true, 5, 5},
      {"foo", 0, true, 3, 3},
      {"foo bar", 3, true, 4, 7},
      {"a,,b", 0, true, 4, 4},  // the first character is passed whatever it is
      {"a,,b c", 3, true, 3, 6},
      {"\xC3\xA9t\xC3\xA9 x", 0, true, 3, 5},
      {"", 0, true, 0, 0},
  };
  for (const auto &c : cases) {
    auto buf = exact(c.text);
    const char *pos = nullptr;
    const char *p = buf.get() + c.start;
    // Each direction gets the room on its own side: the bytes from the start to the end going
    // forward, the bytes before the start going back.
    uint64_t n = c.forward ? ZynUtf8_wordForward(p, c.text.size() - c.start, 0, &pos)
                           : ZynUtf8_wordBack(p, (uint64_t)c.start, &pos);
    EXPECT_EQ(n, c.count) << c.text << (c.forward ? " forward" : " back");
    EXPECT_EQ(pos - buf.get(), c.end) << c.text << (c.forward ? " forward" : " back");
  }
  // The terminator ends a forward step like a separator.
  const char *text = "ab\0cd";
  const char *pos = nullptr;
  EXPECT_EQ(ZynUtf8_wordForward(text, 5, 1, &pos), 2u);
  EXPECT_EQ(pos, text + 2);
  // Starting on the terminator, even the rule of passing the first character gives way: the motion
  // stays put and counts 0.
  EXPECT_EQ(ZynUtf8_wordForward(text + 2, 3, 1, &pos), 0u);
  EXPECT_EQ(pos, text + 2);
  EXPECT_EQ(ZynUtf8_wordForward(nullptr, 3, 1, &pos), 0u);
}

namespace {

// Collects what the callback receives. The default stopAt is a count the pieces cannot reach, so
// such a split runs to its end.
struct SplitLog {
  std::vector<std::string> pieces;
  size_t stopAt = SIZE_MAX;
};

int onPiece(const char *end, uint64_t length, void *data) {
  auto *log = static_cast<SplitLog *>(data);
  // A piece arrives as its end and length, so its start is found by subtraction. It is logged
  // before the stop is decided, which is why the stopping piece shows up in the log.
  log->pieces.emplace_back(end - length, length);
  return log->pieces.size() == log->stopAt ? 1 : 0;
}

}  // namespace

// Each row is split twice, once with the callback and once just counting. For "a,b,c" stopped at
// the second piece, the log holds a and b, the count is 1 and the end is 3, the separator after b.
// Counting alone gives 3, since nothing can stop it.
TEST(Utf8Split, PiecesCallbacksAndStops) {
  struct Case {
    std::string text;
    int32_t sep;
    size_t stopAt;
    uint64_t count;
    std::vector<std::string> pieces;
    int end;  // -1: the end of the text
    uint64_t countWithoutCallback;
  } cases[] = {
      {"a,b,", ',', SIZE_MAX, 3, {"a", "b", ""}, -1, 3},
      {"abc", ',', SIZE_MAX, 1, {"abc"}, -1, 1},
      {"x\xE2\x82\xACy\xE2\x82\xAC", 0x20AC, SIZE_MAX, 3, {"x", "y", ""}, -1, 3},
      {"a,b,c", ',', 2, 1, {"a", "b"}, 3, 3},  // the stopping piece is not counted
      {"a,b", ',', 2, 1, {"a", "b"}, -1, 2},   // a stop on the last piece leaves the count
      {"a,b\x80,c", ',', SIZE_MAX, 2, {"a", "b"}, 3, 2},  // scanning ends at malformed bytes
  };
  for (const auto &c : cases) {
    auto buf = exact(c.text);
    SplitLog log;
    log.stopAt = c.stopAt;
    const char *end = nullptr;
    EXPECT_EQ(ZynUtf8_split(buf.get(), c.text.size(), 1, c.sep, onPiece, &log, &end), c.count)
        << c.text;
    EXPECT_EQ(log.pieces, c.pieces) << c.text;
    EXPECT_EQ(end - buf.get(), c.end < 0 ? (int)c.text.size() : c.end) << c.text;
    EXPECT_EQ(ZynUtf8_split(buf.get(), c.text.size(), 1, c.sep, nullptr, nullptr, nullptr),
              c.countWithoutCallback)
        << c.text;
  }
  const char *end = (const char *)1;
  // Empty text has no pieces at all, although "a,b," above counts the empty piece after its last
  // separator.
  EXPECT_EQ(ZynUtf8_split("", UINT64_MAX, 1, ',', nullptr, nullptr, &end), 0u);
  EXPECT_EQ(ZynUtf8_split(nullptr, 5, 1, ',', nullptr, nullptr, &end), 0u);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(ZynUtf8_split("a,b", 0, 1, ',', nullptr, nullptr, nullptr), 0u);
  // The limit leaves "a,", which is a and an empty piece. In the next line the NUL does not end
  // the text, so it belongs to the first piece and b is the second.
  EXPECT_EQ(ZynUtf8_split("a,b", 2, 1, ',', nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(ZynUtf8_split("a\0,b", 4, 0, ',', nullptr, nullptr, nullptr), 2u);
}

TEST(Utf8Convert, ToUtf16CountsAndWritesWhatFits) {
  uint16_t buf[8];
  // Filling by bytes makes each unit 0xAAAA, which marks the units that were not written.
  memset(buf, 0xAA, sizeof buf);
  // The result counts the units needed with the terminator: 0x61, 0xE9 and 0 make 3. It stays 3
  // when the buffer is too small, so a caller can compare it with the capacity.
  EXPECT_EQ(ZynUtf8_toUtf16("a\xC3\xA9", UINT64_MAX, buf, 8), 3u);
  EXPECT_EQ(buf[0], 0x61);
  EXPECT_EQ(buf[1], 0xE9);
  EXPECT_EQ(buf[2], 0);
  memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(ZynUtf8_toUtf16("a\xC3\xA9", UINT64_MAX, buf, 2), 3u);
  EXPECT_EQ(buf[1], 0xE9);
  EXPECT_EQ(buf[2], 0xAAAA);  // no room for the terminator
  memset(buf, 0xAA, sizeof buf);
  // The need is 1 + 2 + 1 units and the terminator, 5 in all. The literal is split to keep b out
  // of the hex escape.
  EXPECT_EQ(ZynUtf8_toUtf16("a\xF0\x9F\x98\x80"
                            "b",
                            UINT64_MAX, buf, 2),
            5u);
  EXPECT_EQ(buf[0], 0x61);
  EXPECT_EQ(buf[1], 0xAAAA);  // the pair did not fit, and nothing after it is written
  // A stray continuation byte and a sequence cut off at the end each become one U+FFFD, so the
  // units are x, FFFD, y, FFFD and 0.
  EXPECT_EQ(ZynUtf8_toUtf16("x\x80y\xC3", UINT64_MAX, buf, 8), 5u);
  EXPECT_EQ(buf[1], 0xFFFD);
  EXPECT_EQ(buf[3], 0xFFFD);
  EXPECT_EQ(ZynUtf8_toUtf16("", UINT64_MAX, buf, 8), 1u);
  EXPECT_EQ(buf[0], 0);
  // A guard of 0 yields 0, without even a terminator, while empty text with room to read yields 1
  // for its terminator.
  EXPECT_EQ(ZynUtf8_toUtf16("abc", 0, buf, 8), 0u);
  EXPECT_EQ(ZynUtf8_toUtf16("abc", UINT64_MAX, nullptr, 8), 4u);
}

TEST(Utf8Convert, ToUtf8CountsAndWritesWhatFits) {
  const uint16_t text[] = {0x61, 0xD83D, 0xDE00, 0xDC00, 0xE9, 0};
  char buf[16];
  memset(buf, '#', sizeof buf);
  // The terms are a, the surrogate pair, U+FFFD for the lone 0xDC00, é and the terminator.
  EXPECT_EQ(ZynUtf16_toUtf8(text, UINT64_MAX, buf, sizeof buf), 1u + 4 + 3 + 2 + 1);
  EXPECT_STREQ(buf, "a\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9");
  memset(buf, '#', sizeof buf);
  // After a, two bytes are left and the next character needs four. Writing ends there with no
  // terminator, but counting goes on to 11.
  EXPECT_EQ(ZynUtf16_toUtf8(text, UINT64_MAX, buf, 3), 11u);
  EXPECT_EQ(std::string(buf, 4), "a###");
  EXPECT_EQ(ZynUtf16_toUtf8(text, 0, buf, 3), 0u);
}

// The guard shrinks as input is consumed, so an unterminated source stops at it.
TEST(Utf8Convert, GuardBoundsUnterminatedInput) {
  auto src = exact("ab\xC3\xA9");  // four bytes, no terminator
  uint16_t out[8];
  // Reaching the guard acts like a terminator: a, b, é and the added 0 make 4.
  EXPECT_EQ(ZynUtf8_toUtf16(src.get(), 4, out, 8), 4u);
  EXPECT_EQ(out[2], 0xE9);
  EXPECT_EQ(ZynUtf8_toUtf16(src.get(), 3, out, 8), 4u);  // é cut off by the guard
  EXPECT_EQ(out[2], 0xFFFD);
  std::unique_ptr<uint16_t[]> units(new uint16_t[3]{0x41, 0xD83D, 0xDE00});
  char bytes[8];
  // One byte for A, four for the pair and one for the terminator. With a guard of 2 the pair is
  // cut and its first half becomes the three bytes of U+FFFD, giving 5.
  EXPECT_EQ(ZynUtf16_toUtf8(units.get(), 3, bytes, sizeof bytes), 6u);
  EXPECT_STREQ(bytes, "A\xF0\x9F\x98\x80");
  EXPECT_EQ(ZynUtf16_toUtf8(units.get(), 2, bytes, sizeof bytes), 5u);  // lone high surrogate
  EXPECT_STREQ(bytes, "A\xEF\xBF\xBD");
}
