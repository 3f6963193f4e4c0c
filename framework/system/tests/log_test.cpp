// The logger: the line format byte for byte (standard error in a file and on a terminal), the
// threshold rules, blocks of text, hex dumps, the fatal stop, concurrency and the end of process.
#include "zynsal/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "term_support.h"
#include "zynsal/clock.h"

namespace {

// The stamp of a plain line: "[", ten columns of seconds, ".", three digits of milliseconds, "]".
const char *kStamp = R"(\[ {0,9}[0-9]{1,10}\.[0-9]{3}\])";

// Lines end in "\r\n". A lone "\n" stays inside its line, which the test of a message ending in a
// newline relies on, and a last piece without an ending gets a mark so that comparisons fail.
// Empty text gives no lines.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The lines without their stamps; each stamp must have the fixed shape.
std::vector<std::string> bodies(const std::string &text) {
  std::vector<std::string> out;
  std::regex stamp(std::string("^") + kStamp + " ");
  for (const std::string &line : splitLines(text)) {
    std::smatch m;
    // A stamp and its space take 1 + 10 + 1 + 3 + 1 + 1 = 17 characters. The length is checked as
    // well because the pattern alone would allow up to 19 columns of seconds. A line that fails is
    // kept with a mark, so the comparison shows it.
    if (std::regex_search(line, m, stamp) && m.length(0) == 17) {
      out.push_back(line.substr(17));
    } else {
      out.push_back("<bad stamp> " + line);
    }
  }
  return out;
}

// Fills the tag column to 23 characters. The tag must not be longer: the subtraction is unsigned
// and would wrap to a huge count.
std::string pad(const std::string &tag) { return tag + std::string(23 - tag.size(), ' '); }

TEST(Log, LineFormatInAFile) {
  uint64_t before = 0;
  zyntest::ChildResult r = zyntest::runInChild([&before] {
    before = ZynClock_realtimeMillis();
    int n = ZynLog_print(ZYN_LOG_WARNING, "zynsal::test", "value %d of %s", 42, "x");
    std::printf("%d", n);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // The call returns the length of the message alone: "value 42 of x" has 13 characters, and
  // stamp, tag and line ending are not counted.
  EXPECT_EQ(r.out, "13");
  std::smatch m;
  std::regex whole(std::string("^") + kStamp + " W " + pad("zynsal::test") + " value 42 of x\r\n$");
  EXPECT_TRUE(std::regex_match(r.err, whole)) << r.err;
  // The stamp is the wall clock in seconds and milliseconds.
  ASSERT_GE(r.err.size(), 16u);
  // Column 0 is the bracket, so the seconds fill columns 1 to 10 and the milliseconds begin at 12,
  // after the point. The number parser skips the blanks that pad the seconds.
  uint64_t seconds = std::stoull(r.err.substr(1, 10));
  uint64_t millis = std::stoull(r.err.substr(12, 3));
  uint64_t stamp = seconds * 1000 + millis;
  uint64_t now = ZynClock_realtimeMillis();
  // The parent reads the clock after the child has ended, so the stamp may not be later, nor ten
  // seconds or more older.
  EXPECT_LE(stamp, now);
  EXPECT_GT(stamp + 10000, now);
  // With standard error in a file there must be no escape sequences.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST(Log, LevelsAndTags) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    // The default threshold of 3 would hide levels 1 and 2.
    ZynLog_setThreshold(ZYN_LOG_ALL);
    // Level 0 is written like level 3, with "I", and levels above 6 get "?" but are still written.
    for (int32_t level = 0; level <= 8; ++level) ZynLog_print(level, "t", "level %d", level);
    ZynLog_print(3, nullptr, "null tag");
    ZynLog_print(3, "", "empty tag");
    // This tag has 29 characters, more than the column holds; it is written whole and the message
    // just moves to the right.
    ZynLog_print(3, "a.tag.of.thirty.characters.xx", "long tag");
    // The newline in the message is kept, and the usual line ending follows it.
    ZynLog_print(3, "t", "ends in a newline\n");
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> expected = {"I " + pad("t") + " level 0",
                                       "V " + pad("t") + " level 1",
                                       "D " + pad("t") + " level 2",
                                       "I " + pad("t") + " level 3",
                                       "W " + pad("t") + " level 4",
                                       "E " + pad("t") + " level 5",
                                       "F " + pad("t") + " level 6",
                                       "? " + pad("t") + " level 7",
                                       "? " + pad("t") + " level 8",
                                       "I -" + std::string(22, ' ') + " null tag",
                                       "I -" + std::string(22, ' ') + " empty tag",
                                       "I a.tag.of.thirty.characters.xx long tag",
                                       "I " + pad("t") + " ends in a newline\n"};
  EXPECT_EQ(bodies(r.err), expected);
}

TEST(Log, ThresholdFiltersLevels) {
  struct Case {
    int32_t threshold;  // stored through ZynLog_setThreshold
    // The letters follow the order of the loop below: 1, 2, 0, 3 and up. Level 0 comes after "V"
    // and "D" as the first "I" and is filtered exactly like level 3.
    std::string letters;
  } cases[] = {
      {3, "IIWEF?"},  // levels 0 (default), 3, 4, 5, 6, 7
      {ZYN_LOG_ALL, "VDIIWEF?"},
      {ZYN_LOG_NONE, ""},
      {7, "?"},  // even level 6 is muted
      {1, "VDIIWEF?"},
      {6, "F?"},
  };
  for (const Case &c : cases) {
    zyntest::ChildResult r = zyntest::runInChild([&c] {
      ZynLog_setThreshold(c.threshold);
      std::string results;
      for (int32_t level : {-1, -5, 1, 2, 0, 3, 4, 5, 6, 7}) {
        int n = ZynLog_print(level, "t", "x");
        // One character per call, with "?" for any unexpected result, so the parent can check the
        // return values from the child's output.
        results += n == 1 ? '1' : n == 0 ? '0' : '?';
      }
      std::printf("%s", results.c_str());
      return 0;
    });
    ASSERT_EQ(r.status, 0);
    std::string letters;
    for (const std::string &body : bodies(r.err)) letters += body.substr(0, 1);
    EXPECT_EQ(letters, c.letters) << "threshold " << c.threshold;
    // A written line returns the message length (1), a filtered one 0; negative levels never pass.
    EXPECT_EQ(r.out.substr(0, 2), "00") << "threshold " << c.threshold;
    EXPECT_EQ(r.out.size(), 10u);
  }
}

TEST(Log, ThresholdSettingRules) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    CHECK(ZynLog_getThreshold() == 3);
    struct Set {
      // The threshold in force after the call. The rows build on each other, so their order
      // matters: 0 and the negative values other than -2 and -3 leave the current one alone, which
      // is why -1 yields 3, then 5, then -2.
      int32_t value, result;
    } sets[] = {{-1, 3},    {-4, 3},  {0, 3},   {5, 5},   {-1, 5},  {0, 3},
                {100, 100}, {-2, -2}, {-1, -2}, {-7, -2}, {-3, -3}, {2, 2}};
    for (const Set &s : sets) CHECK(ZynLog_setThreshold(s.value) == s.result);
    struct Adjust {
      // A sum below 1 is refused and the old threshold stays: 3 - 2 gives 1, but 3 - 3 and 3 - 5
      // leave 3. The special values -2 and -3 do not move by any delta tried here, so a row such
      // as 3 - 5 cannot slip into -2 either.
      int32_t start, delta, result;
    } adjusts[] = {{3, -2, 1}, {3, -3, 3},  {3, -5, 3},   {3, 0, 3},   {3, 4, 7},
                   {1, -1, 1}, {-2, 1, -2}, {-2, -1, -2}, {-3, 2, -3}, {2, -1, 1}};
    for (const Adjust &a : adjusts) {
      // Set afresh for each row, so unlike the table above these rows are independent.
      ZynLog_setThreshold(a.start);
      CHECK(ZynLog_adjustThreshold(a.delta) == a.result);
      CHECK(ZynLog_getThreshold() == a.result);
    }
    ZynLog_setThreshold(5);
    // The sums must not wrap: 5 + INT32_MIN is far below 1 and is refused, and 5 + INT32_MAX stops
    // at INT32_MAX.
    CHECK(ZynLog_adjustThreshold(INT32_MIN) == 5);
    CHECK(ZynLog_adjustThreshold(INT32_MAX) == INT32_MAX);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
}

// A filtered message is never formatted: its arguments are not even looked at.
TEST(Log, FilteredMessagesAreNotFormatted) {
  // An address that cannot be read: formatting it with %s would crash the test.
  const char *never = reinterpret_cast<const char *>(1);
  EXPECT_EQ(ZynLog_print(-1, "t", "%s", never), 0);
  EXPECT_EQ(ZynLog_print(ZYN_LOG_VERBOSE, "t", "%s", never), 0);
  EXPECT_EQ(ZynLog_passes(ZYN_LOG_VERBOSE), 0);
  EXPECT_EQ(ZynLog_passes(ZYN_LOG_INFO), 1);
  int calls = 0;
  // The level works out as 1 - 5 = -4, which is filtered.
  EXPECT_EQ(ZynLog_print(++calls - 5, "t", "%d", 1), 0);  // the level is evaluated once
  EXPECT_EQ(calls, 1);
}

TEST(Log, WithoutStandardErrorNothingIsWritten) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    // Closed before the first message, because the logger decides at that point whether standard
    // error can be used.
    close(2);
    // -1 means the line passed the filter but could not be written; a filtered line returns 0, as
    // the next check shows.
    CHECK(ZynLog_print(3, "t", "lost") == -1);
    CHECK(ZynLog_print(-1, "t", "filtered") == 0);
    CHECK(ZynLog_printLines(3, "t", "a\nb", 3) == 0);
    // Opening a file now (it takes descriptor 2) changes nothing: usability was decided once.
    int fd = open("/dev/null", O_WRONLY);
    CHECK(fd == 2);
    CHECK(ZynLog_print(3, "t", "still lost") == -1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
}

TEST(Log, BlocksOfText) {
  struct Case {
    std::string block;
    // The number of lines written, which is also the return value. "\n", "\r\n" and a lone "\r"
    // each end a line, so "\r\r\n" is two empty lines. A final line ending adds no further line,
    // but an empty block still writes one. Lines of 70000 characters are dropped and not counted,
    // while 65535 characters go out whole.
    int lines;
    std::vector<std::string> messages;
  } cases[] = {
      {"a\r\nb\n\nc", 4, {"a", "b", "", "c"}},
      {"one\n", 1, {"one"}},
      {"", 1, {""}},
      {"\r\r\n", 2, {"", ""}},
      {"x\ry", 2, {"x", "y"}},
      {"\n\nz", 3, {"", "", "z"}},
      {std::string(70000, 'L') + "\nshort\n" + std::string(70000, 'T'), 1, {"short"}},
      {"keep\n" + std::string(65535, 'M'), 2, {"keep", std::string(65535, 'M')}},
  };
  for (const Case &c : cases) {
    zyntest::ChildResult r = zyntest::runInChild([&c] {
      std::printf("%d", ZynLog_printLines(0, "glsl::src", c.block.data(), c.block.size()));
      return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(c.lines));
    std::vector<std::string> expected;
    for (const std::string &m : c.messages) expected.push_back("I " + pad("glsl::src") + " " + m);
    EXPECT_EQ(bodies(r.err), expected) << "block of " << c.block.size() << " bytes";
  }
  zyntest::ChildResult r = zyntest::runInChild([] {
    // A null block counts as empty whatever its length says, and so writes one empty line.
    CHECK(ZynLog_printLines(3, "t", nullptr, 5) == 1);
    CHECK(ZynLog_printStringLines(3, "t", "p\nq") == 2);
    CHECK(ZynLog_printStringLines(3, "t", nullptr) == 1);
    CHECK(ZynLog_printLines(2, "t", "filtered", 8) == 0);
    CHECK(ZynLog_printLines(-1, "t", "filtered", 8) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // Four lines from five calls: one for the null block, two for "p\nq" and one for the null
  // string; the filtered calls add none.
  std::vector<std::string> expected = {"I " + pad("t") + " ", "I " + pad("t") + " p",
                                       "I " + pad("t") + " q", "I " + pad("t") + " "};
  EXPECT_EQ(bodies(r.err), expected);
}

TEST(Log, HexDump) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    // Sixteen printable bytes fill the first row and three unprintable ones begin the second. The
    // terminating NUL is left out of the length, so 19 bytes make two lines.
    const char data[] = "Hello, hex dump!\x01\x7f\xff";
    std::printf("%d", ZynLog_hexDump(3, "dump", data, sizeof data - 1));
    CHECK(ZynLog_hexDump(1, "dump", data, 4) == 0);
    CHECK(ZynLog_hexDump(3, "dump", nullptr, 4) == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.out, "2");
  // The second row starts at offset 16, hex 10. Its 13 absent bytes are filled with three blanks
  // each so the text column stays aligned, and unprintable bytes show as dots.
  std::vector<std::string> expected = {
      "I " + pad("dump") +
          " 00000000  48 65 6c 6c 6f 2c 20 68 65 78 20 64 75 6d 70 21  Hello, hex dump!",
      "I " + pad("dump") + " 00000010  01 7f ff" + std::string(13 * 3, ' ') + "  ..."};
  EXPECT_EQ(bodies(r.err), expected);
}

TEST(Log, FatalStopsTheProcess) {
  // The return type is spelled out because the body has no return statement, and the type would
  // otherwise be deduced as void.
  zyntest::ChildResult r = zyntest::runInChild(
      []() -> int { ZynLog_fatal("count >= 0", "zynsal::object", "bad count %d", -1); });
  // A child killed by a signal is reported as 128 plus the signal number.
  EXPECT_EQ(r.status, 128 + SIGTRAP);
  // The message is written first and the failed condition second. With a null condition, as in the
  // next run, the second line is left out.
  std::vector<std::string> expected = {
      "F " + pad("zynsal::object") + " bad count -1",
      "F " + pad("zynsal::object") + " fatal condition: count >= 0"};
  EXPECT_EQ(bodies(r.err), expected);

  r = zyntest::runInChild([]() -> int { ZynLog_fatal(nullptr, nullptr, "only the message"); });
  EXPECT_EQ(r.status, 128 + SIGTRAP);
  EXPECT_EQ(bodies(r.err),
            std::vector<std::string>{"F -" + std::string(22, ' ') + " only the message"});

  // Turning all output off silences the message but does not prevent the stop.
  r = zyntest::runInChild([]() -> int {
    ZynLog_setThreshold(ZYN_LOG_NONE);
    ZynLog_fatal("x", "t", "silent");
  });
  EXPECT_EQ(r.status, 128 + SIGTRAP);
  EXPECT_EQ(r.err, "");

  // With SIGTRAP ignored the stop still happens, through abort.
  r = zyntest::runInChild([]() -> int {
    signal(SIGTRAP, SIG_IGN);
    ZynSys_trap();
  });
  EXPECT_EQ(r.status, 128 + SIGABRT);
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) ZynLog_print(3, "thread", "worker %d line %d end", t, i);
      });
    }
    for (std::thread &th : threads) th.join();
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // 4 threads with 200 lines each must give 800 complete lines; a torn or merged one would fail
  // the stamp check, the count or the pattern.
  std::vector<std::string> lines = bodies(r.err);
  ASSERT_EQ(lines.size(), 800u);
  std::regex line("^I " + pad("thread") + " worker [0-3] line [0-9]{1,3} end$");
  int counts[4] = {0, 0, 0, 0};
  for (const std::string &l : lines) {
    ASSERT_TRUE(std::regex_match(l, line)) << l;
    // The worker's digit is at index 33: level and space take 2, the tag column 23, the next space
    // 1 and "worker " 7.
    ++counts[l[33] - '0'];
  }
  for (int c : counts) EXPECT_EQ(c, 200);
}

TEST(Log, LinesAfterTheExitCleanUpWriteNothing) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    // Registered before the logger's set-up, so it runs after the logger's clean-up.
    atexit([] {
      // By now the logger has cleaned up, so even an error-level line is refused with -1.
      int n = ZynLog_print(5, "t", "too late");
      char text[8];
      // The result goes straight to descriptor 1, so it does not depend on buffered output being
      // flushed this late.
      int len = std::snprintf(text, sizeof text, "%d", n);
      (void)!write(1, text, len);
    });
    ZynLog_print(3, "t", "in time");
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-1");
  EXPECT_EQ(bodies(r.err), std::vector<std::string>{"I " + pad("t") + " in time"});
}

TEST(Log, ColouredOnATerminal) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynLog_print(3, "zynsal::test", "hi");
    ZynLog_print(4, "", "careful");
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  const std::string E = "\x1b[";
  std::string stamp = std::string("(") + kStamp + ")";
  // In the escape sequences 0 resets, 36 is cyan for the stamp, 32 green for the level letter, 39
  // and 49 the default colours, and 1, 3 and 4 bold, italic and underline. Each part is reset
  // before the blank that follows it, so no style runs into the gaps.
  std::string info = "\\x1b\\[0m\\x1b\\[36m\\x1b\\[49m" + stamp +
                     "\\x1b\\[0m \\x1b\\[32m\\x1b\\[49m\\x1b\\[1m\\x1b\\[3m\\x1b\\[4mI\\x1b\\[0m "
                     "\\x1b\\[39m\\x1b\\[49m" +
                     pad("zynsal::test") + "\\x1b\\[0m \\x1b\\[39m\\x1b\\[49mhi\\x1b\\[0m\\r\\n";
  // A warning uses yellow, 33, for the message as well as for the letter, where an information
  // message keeps the default colour.
  std::string warn = "\\x1b\\[0m\\x1b\\[36m\\x1b\\[49m" + stamp +
                     "\\x1b\\[0m \\x1b\\[33m\\x1b\\[49m\\x1b\\[1m\\x1b\\[3m\\x1b\\[4mW\\x1b\\[0m "
                     "\\x1b\\[39m\\x1b\\[49m-" +
                     std::string(22, ' ') +
                     "\\x1b\\[0m \\x1b\\[33m\\x1b\\[49mcareful\\x1b\\[0m\\r\\n";
  // No cursor save or restore around the lines, and nothing is sent at exit.
  EXPECT_TRUE(std::regex_match(r.output, std::regex(info + warn))) << r.output;
  // The string is split because a \x escape takes in all hex digits that follow: written together,
  // the 7 would become part of the escape. Escape followed by 7 is the sequence that saves the
  // cursor.
  EXPECT_EQ(r.output.find("\x1b"
                          "7"),
            std::string::npos);
}

TEST(Log, FirstLineLeavesTheTerminalAlone) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    // Descriptor flags such as non-blocking mode belong to the open terminal and are shared with
    // other processes using it, so logging must leave them as they were.
    int flags = fcntl(0, F_GETFL);
    ZynLog_print(3, "t", "x");
    CHECK(fcntl(0, F_GETFL) == flags);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // Without this the comparisons below could run on modes that were not read back.
  ASSERT_TRUE(r.modesRead);
  struct termios start = zyntest::ptyStartModes();
  EXPECT_EQ(r.modesAfter.c_lflag, start.c_lflag);
  EXPECT_EQ(r.modesAfter.c_iflag, start.c_iflag);
  EXPECT_EQ(r.modesAfter.c_oflag, start.c_oflag);
}

}  // namespace
