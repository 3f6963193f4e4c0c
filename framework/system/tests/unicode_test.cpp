// Case folding: the documented cases, and every entry of the system's CaseFolding data checked
// against the generated trees (code points without an entry must fold to themselves).
#include "zynsal/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the common, simple and full foldings of a code point against each other's expected
// values, first from a hand-picked table and then over the whole code space. The helper full turns
// the caller-supplied array of up to three code points into a vector of just the returned length,
// so both tests can compare sequences directly. The second test builds its expectations from the
// data file and is skipped where that file is absent.
std::vector<uint32_t> full(uint32_t cp) {
  uint32_t out[3] = {0, 0, 0};
  int n = ZynUnicode_foldFull(cp, out);
  return std::vector<uint32_t>(out, out + n);
}

}  // namespace

TEST(UnicodeFold, DocumentedCases) {
  // The three results can differ for one input: 0x1E9E has no common folding and stays itself,
  // folds simply to 0xDF, and folds fully to 0x73 0x73. The last row shows that a value beyond
  // Unicode comes back unchanged.
  struct Case {
    uint32_t cp, common, simple;
    std::vector<uint32_t> full;
  } cases[] = {
      {0x41, 0x61, 0x61, {0x61}},
      {0x61, 0x61, 0x61, {0x61}},
      {0xDF, 0xDF, 0xDF, {0x73, 0x73}},
      {0x1E9E, 0x1E9E, 0xDF, {0x73, 0x73}},
      {0x130, 0x130, 0x130, {0x69, 0x307}},  // the Turkic mapping is never used
      {0x49, 0x69, 0x69, {0x69}},
      {0x3A3, 0x3C3, 0x3C3, {0x3C3}},
      {0x10400, 0x10428, 0x10428, {0x10428}},
      {0xA7CB, 0xA7CB, 0xA7CB, {0xA7CB}},  // Unicode 16.0 additions are absent
      {0x1C89, 0x1C89, 0x1C89, {0x1C89}},
      {0x10D50, 0x10D50, 0x10D50, {0x10D50}},
      {0x1FD3, 0x1FD3, 0x390, {0x3B9, 0x308, 0x301}},
      {0x1FE3, 0x1FE3, 0x3B0, {0x3C5, 0x308, 0x301}},
      {0xFB05, 0xFB05, 0xFB06, {0x73, 0x74}},
      {0xFB03, 0xFB03, 0xFB03, {0x66, 0x66, 0x69}},
      {0x1F80, 0x1F80, 0x1F80, {0x1F00, 0x3B9}},
      {0x1F88, 0x1F88, 0x1F80, {0x1F00, 0x3B9}},
      {0x1FBC, 0x1FBC, 0x1FB3, {0x3B1, 0x3B9}},
      {0x1E921, 0x1E943, 0x1E943, {0x1E943}},
      {0x1E922, 0x1E922, 0x1E922, {0x1E922}},
      {0x40, 0x40, 0x40, {0x40}},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, {0xFFFFFFFFu}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZynUnicode_foldCommon(c.cp), c.common) << std::hex << c.cp;
    EXPECT_EQ(ZynUnicode_foldSimple(c.cp), c.simple) << std::hex << c.cp;
    EXPECT_EQ(full(c.cp), c.full) << std::hex << c.cp;
  }
  // A null array is allowed and still gives the length, here 2.
  EXPECT_EQ(ZynUnicode_foldFull(0xDF, nullptr), 2);
}

// The trees against the data they were made from. Unicode 15.1 added three simple foldings to
// the 15.0 file the system may carry.
TEST(UnicodeFold, AgreesWithTheDataFile) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  if (!in) GTEST_SKIP() << "no CaseFolding.txt on this system";
  std::map<uint32_t, uint32_t> common, simple;
  std::map<uint32_t, std::vector<uint32_t>> fulls;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the trailing comment. On a line without '#', find gives npos and substr keeps the
    // whole line.
    line = line.substr(0, line.find('#'));
    if (line.find(';') == std::string::npos) continue;
    std::stringstream ss(line);
    std::string code, status, mapping;
    std::getline(ss, code, ';');
    std::getline(ss, status, ';');
    std::getline(ss, mapping, ';');
    uint32_t cp = std::stoul(code, nullptr, 16);
    std::stringstream ms(mapping);
    std::vector<uint32_t> target;
    std::string t;
    while (ms >> t) target.push_back(std::stoul(t, nullptr, 16));
    // The field follows "; ", so its leading space must go before the comparisons. Lines with
    // status T match none of them and are passed over.
    status = status.substr(status.find_first_not_of(' '));
    if (status == "C") common[cp] = target[0];
    if (status == "S") simple[cp] = target[0];
    if (status == "F") fulls[cp] = target;
  }
  // emplace adds an entry only where the file has none, so a file that already lists these three
  // keeps its own values.
  simple.emplace(0x1FD3, 0x390);
  simple.emplace(0x1FE3, 0x3B0);
  simple.emplace(0xFB05, 0xFB06);
  // A wrong count stops the test here, before a misread or different file can cause misleading
  // mismatches.
  ASSERT_EQ(fulls.size(), 104u);
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    auto c = common.find(cp);
    uint32_t wantCommon = c == common.end() ? cp : c->second;
    ASSERT_EQ(ZynUnicode_foldCommon(cp), wantCommon) << std::hex << cp;
    auto s = simple.find(cp);
    // The simple target is folded once more by the common mapping, and without a simple entry the
    // common result stands.
    uint32_t wantSimple = s == simple.end() ? wantCommon : ZynUnicode_foldCommon(s->second);
    ASSERT_EQ(ZynUnicode_foldSimple(cp), wantSimple) << std::hex << cp;
    auto f = fulls.find(cp);
    // Without a full entry the expected sequence is the common folding alone, not the simple one.
    ASSERT_EQ(full(cp), f == fulls.end() ? std::vector<uint32_t>{wantCommon} : f->second)
        << std::hex << cp;
  }
}
