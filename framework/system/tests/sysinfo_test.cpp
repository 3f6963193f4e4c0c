// System information: counters, release parsing, CPU mask files, memory kinds, number parsers.
#include "zynsal/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support.h"
#include "zynsal/runtime.h"
#include "zynsal_internal.h"

namespace {

// The stream is a temporary that dies at the end of its statement, so the content is flushed and
// the file closed before the path is returned.
std::string writeFile(const std::string &name, const std::string &content) {
  std::string path = zyntest::tempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(SystemInfo, ProcessorCountersFollowTheCount) {
  int32_t counters[7];
  // With a count of 8, positions 2, 3, 5 and 6 take the count, while 0, 1 and 4 stay at 1.
  zynsal::detail::fillCpuCounters(8, counters);
  const int32_t expected[7] = {1, 1, 8, 8, 1, 8, 8};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(counters[i], expected[i]) << "counter " << i;

  long online = sysconf(_SC_NPROCESSORS_ONLN);
  ASSERT_GT(online, 0);
  EXPECT_EQ(ZynSystem_cpuCount(), online);
  EXPECT_EQ(ZynSystem_cpuAvailable(), online);
  EXPECT_EQ(ZynSystem_cpuCounter(0), 1);
  EXPECT_EQ(ZynSystem_cpuCounter(6), online);
  // Valid indexes are 0 to 6; one step outside on either side gives 0.
  EXPECT_EQ(ZynSystem_cpuCounter(-1), 0);
  EXPECT_EQ(ZynSystem_cpuCounter(7), 0);
}

TEST(SystemInfo, CpuMaskFiles) {
  // Bit n stands for processor n: "0-3,8" gives 0x0F for the range plus 0x100 for the 8, together
  // 0x10F. Parsing ends at a newline, so "\n0-3" yields nothing, and neither does a range without
  // its upper end.
  struct Case {
    const char *content;
    uint64_t mask;
  } cases[] = {
      {"0-3,8\n", 0x10F}, {"0-7\n", 0xFF},
      {"5", 0x20},        {"0-63\n", 0xFFFFFFFFull},  // only 32 processors have a place
      {"3-1,4\n", 0x10},                              // a reversed range is skipped
      {"x\n", 0},         {"", 0},
      {"\n0-3", 0},       {"2-\n", 0},
  };
  for (const Case &c : cases) {
    std::string path = writeFile("mask", c.content);
    EXPECT_EQ(zynsal::detail::readCpuMask(path.c_str()), c.mask) << '"' << c.content << '"';
  }
  // A file that cannot be opened gives the same empty mask as one without numbers.
  EXPECT_EQ(zynsal::detail::readCpuMask("/nonexistent/cpu/present"), 0u);
}

TEST(SystemInfo, ProcessorCountFallsBackToTheMasks) {
  std::string present = writeFile("present", "0-7\n");
  std::string possible = writeFile("possible", "0-15\n");
  // A positive first argument is taken as it is, and the mask files do not change it.
  EXPECT_EQ(zynsal::detail::countProcessors(12, present.c_str(), possible.c_str()), 12);
  // From 0 downwards the masks decide. The result is 8, the size of the present range, not the 16
  // of the possible one.
  EXPECT_EQ(zynsal::detail::countProcessors(0, present.c_str(), possible.c_str()), 8);
  EXPECT_EQ(zynsal::detail::countProcessors(-1, present.c_str(), possible.c_str()), 8);
  // With neither file readable the count still does not fall below 1.
  EXPECT_EQ(zynsal::detail::countProcessors(-1, "/nonexistent/a", "/nonexistent/b"), 1);
  std::string all = writeFile("all", "0-63\n");
  // The file lists 64 processors, but the mask has room for 32, which caps this fallback.
  EXPECT_EQ(zynsal::detail::countProcessors(0, all.c_str(), all.c_str()), 32);
}

TEST(SystemInfo, ReleaseNumbers) {
  struct Case {
    const char *release;
    int32_t major, minor, patch;
  } cases[] = {
      {"6.8.0-45-generic", 6, 8, 0},
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15", 5, 15, 0},
      {"7", 7, 0, 0},
      {"generic-6.1", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Starting from -1 shows that all three numbers are written, even for a release with no
    // leading number. "5.15" sets the patch to 0, and in "6.8.0-45-generic" the 45 after the dash
    // is not taken up.
    int32_t out[3] = {-1, -1, -1};
    zynsal::detail::parseRelease(c.release, out);
    EXPECT_EQ(out[0], c.major) << c.release;
    EXPECT_EQ(out[1], c.minor) << c.release;
    EXPECT_EQ(out[2], c.patch) << c.release;
  }
}

TEST(SystemInfo, NamesComeFromUname) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_STREQ(ZynSystem_osName(), names.sysname);
  EXPECT_STREQ(ZynSystem_osRelease(), names.release);
  int32_t major = -1, minor = -1, patch = -1;
  EXPECT_STREQ(ZynSystem_osVersion(&major, &minor, &patch), names.release);
  // atoi stops at the first dot, so it gives the expected major number without using the parser
  // under test.
  EXPECT_EQ(major, std::atoi(names.release));
  EXPECT_GE(minor, 0);
  EXPECT_GE(patch, 0);
  // Each of the three out pointers may be null; the text is returned all the same.
  EXPECT_STREQ(ZynSystem_osVersion(nullptr, nullptr, nullptr), names.release);

  EXPECT_STREQ(ZynSystem_platformName(), "");
  EXPECT_STREQ(ZynSystem_platformVersionText(), "");
  // Reset to -1, so that the zeros checked below must have been written by the call.
  major = minor = patch = -1;
  EXPECT_STREQ(ZynSystem_platformVersion(&major, &minor, &patch), "");
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(patch, 0);
  EXPECT_EQ(ZynSystem_platformTraitA(), 0);
  EXPECT_EQ(ZynSystem_platformTraitB(), 0);
  EXPECT_EQ(ZynSystem_platformTraitC(), 0);
  EXPECT_EQ(ZynSystem_isValgrind(), 0);
  EXPECT_EQ(ZynSystem_ensureInfo(), 0);
}

// Runs from the exit list after the entries registered later: the texts are still there.
void readNamesWhileExiting(void *) {
  struct utsname names;
  // _exit leaves at once with a status of its own, because calling exit again from inside an exit
  // handler is undefined. Status 3 points to the system name, 4 to the release.
  if (uname(&names) != 0 || std::strcmp(ZynSystem_osName(), names.sysname) != 0) _exit(3);
  if (std::strcmp(ZynSystem_osRelease(), names.release) != 0) _exit(4);
}

TEST(SystemInfo, NamesOutliveTheExitList) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, so
  // names loaded by earlier tests do not count. Inside it the reader is registered before
  // ZynSystem_ensureInfo, which places it later in the exit order than anything that call may
  // register.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZynExit_register(readNamesWhileExiting, nullptr);
        ZynSystem_ensureInfo();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemInfo, Architecture) {
  // This expectation ties the test to x86_64 builds.
  EXPECT_EQ(ZynSystem_architecture(), ZYN_ARCH_X86_64);
  const char *names[] = {"generic", "x86_64", "x86",    "aarch64", "arm",
                         "mips64",  "mips",   "wasm64", "wasm32"};
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(ZynSystem_architectureName(i), names[i]);
  // Indexes outside the table fall back to the name at index 0.
  EXPECT_STREQ(ZynSystem_architectureName(12), "generic");
  EXPECT_STREQ(ZynSystem_architectureName(-1), "generic");
}

TEST(SystemInfo, MemoryKinds) {
  // For kinds 0 to 6 the position equals the kind, so values[k] below holds kind k. The last slot
  // asks for kind 9, which is unknown and must come back as 0.
  const int32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 9};
  uint64_t values[8];
  // The fill pattern makes a slot that was never written stand out, above all the last one, where
  // 0 is expected.
  std::memset(values, 0xAB, sizeof values);
  ASSERT_EQ(ZynSystem_memoryInfo(8, kinds, values), 8);
  EXPECT_GT(values[2], 0u);
  // Kind 0 is the sum of kinds 2 and 5, and kind 1 the sum of 3 and 6. All come from a single
  // call, since free memory can change between two calls.
  EXPECT_EQ(values[0], values[2] + values[5]);
  EXPECT_EQ(values[1], values[3] + values[6]);
  EXPECT_LE(values[4], values[3]);
  EXPECT_LE(values[3], values[2]);
  EXPECT_LE(values[6], values[5]);
  EXPECT_EQ(values[7], 0u);
  EXPECT_GE(ZynSystem_memoryTotal(), values[2]);
  EXPECT_GT(ZynSystem_memoryAvailable(), 0u);
  EXPECT_EQ(ZynSystem_memory(9), 0u);

  uint64_t untouched = 77;
  // A count of zero or less, or a null kind list, returns 0 and leaves the output array alone.
  EXPECT_EQ(ZynSystem_memoryInfo(0, kinds, &untouched), 0);
  EXPECT_EQ(ZynSystem_memoryInfo(-3, kinds, &untouched), 0);
  EXPECT_EQ(ZynSystem_memoryInfo(1, nullptr, &untouched), 0);
  EXPECT_EQ(untouched, 77u);
}

TEST(SystemInfo, ValgrindRequestsAreInertOutsideValgrind) {
  char block[16] = {0};
  // The expected 0 holds for a normal run; under Valgrind these requests are not inert.
  EXPECT_EQ(ZynSystem_valgrindMarkDefined(block, sizeof block), 0u);
  EXPECT_EQ(ZynSystem_valgrindMakeDefined(block, sizeof block), 0u);
}

// Parsing takes the longest run of digits valid in the base and returns the place after it. "12z"
// in base 36 is 1*1296 + 2*36 + 35 = 1403; "129" in base 2 stops at the 2, giving 1 with one byte
// used. No digit at all, or a base outside 2 to 36, gives null.
TEST(TextNumbers, ParseUInt) {
  struct Case {
    const char *text;
    int end;  // bytes from the start; -1: up to the NUL
    int32_t base;
    bool parsed;
    uint32_t value;
    int used;
  } cases[] = {
      {"ff", -1, 16, true, 255, 2},        {"FF", -1, 16, true, 255, 2},
      {"ff", -1, 10, false, 0, 0},         {"12z", -1, 36, true, 1403, 3},
      {"129", -1, 2, true, 1, 1},          {"123", 2, 10, true, 12, 2},
      {"123", 0, 10, false, 0, 0},         {"", -1, 10, false, 0, 0},
      {"42", -1, 1, false, 0, 0},          {"42", -1, 37, false, 0, 0},
      {"4294967296", -1, 10, true, 0, 10},  // wraps in 32 bits
      {"7a", -1, 10, true, 7, 1},
  };
  for (const Case &c : cases) {
    // The marker value proves that a failed parse does not touch the output.
    uint32_t value = 0xDEAD;
    const char *end = c.end < 0 ? nullptr : c.text + c.end;
    const char *r = ZynText_parseUInt(c.text, end, c.base, &value);
    if (!c.parsed) {
      EXPECT_EQ(r, nullptr) << c.text << " base " << c.base;
      EXPECT_EQ(value, 0xDEADu) << c.text;
    } else {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_EQ(r - c.text, c.used) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(ZynText_parseUInt(nullptr, nullptr, 10, nullptr), nullptr);
  // The value pointer may be null when only the end position is wanted.
  EXPECT_NE(ZynText_parseUInt("9", nullptr, 10, nullptr), nullptr);
  uint32_t v = 0;
  EXPECT_NE(ZynText_parseHex("1F", nullptr, &v), nullptr);
  EXPECT_EQ(v, 31u);
  // Base 10 stops at the F, so the same text now gives 1 where hexadecimal gave 31.
  EXPECT_NE(ZynText_parseDecimal("1F", nullptr, &v), nullptr);
  EXPECT_EQ(v, 1u);
}

TEST(TextNumbers, ParseNumbers) {
  uint32_t values[3] = {9, 9, 9};
  EXPECT_EQ(ZynText_parseNumbers("6.1.0-18", nullptr, values, 3), 3);
  EXPECT_EQ(values[0], 6u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(values[2], 0u);

  uint32_t two[3] = {9, 9, 9};
  EXPECT_EQ(ZynText_parseNumbers("5.15", nullptr, two, 3), 2);
  EXPECT_EQ(two[0], 5u);
  EXPECT_EQ(two[1], 15u);
  // A slot without a number is set to 0 and does not keep its old 9.
  EXPECT_EQ(two[2], 0u);

  uint32_t none[2] = {9, 9};
  EXPECT_EQ(ZynText_parseNumbers("v1.2", nullptr, none, 2), 0);
  EXPECT_EQ(none[0], 0u);
  EXPECT_EQ(none[1], 0u);

  const char *text = "1.2.3";
  uint32_t bounded[3] = {9, 9, 9};
  EXPECT_EQ(ZynText_parseNumbers(text, text + 2, bounded, 3), 1);  // the '.' lies at the end
  // The limit of 3 ends the parse before the fourth number, and a null array still lets the
  // numbers be counted.
  EXPECT_EQ(ZynText_parseNumbers("1.2.3.4", nullptr, nullptr, 3), 3);
  // An empty part between two dots ends the list, so the 2 is not counted.
  EXPECT_EQ(ZynText_parseNumbers("1..2", nullptr, nullptr, 3), 1);
}

}  // namespace
