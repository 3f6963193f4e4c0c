// The three hash kinds of the system package, against values computed independently from their
// published definitions, and the name look-ups behind ::syscall::system.
#include <gtest/gtest.h>

#include <string>

#include "qorn/commands.h"

namespace {

struct Case {
  std::string bytes;
  uint32_t lookup2, oneAtATime, timesNine;
};

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += char(i);
  return s;
}

TEST(Hash, EveryKindMatchesItsDefinition) {
  // Empty, one byte, a tail of 11, exactly one 12-byte block, blocks plus a tail, all bytes.
  const Case cases[] = {
      {"", 3175731469u, 0u, 0u},
      {"a", 703514648u, 3392050242u, 97u},
      {"hello world", 447289830u, 1045060183u, 3255479292u},
      {"abcdefghijkl", 186334885u, 1616577344u, 1487189118u},
      {"The quick brown fox jumps over the lazy dog", 4229257438u, 1369346549u, 2307516769u},
      {allBytes(), 2513959939u, 4012525245u, 1239140224u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 12));
    auto *b = reinterpret_cast<const unsigned char *>(c.bytes.data());
    EXPECT_EQ(QornSyscall_hash(0, b, c.bytes.size()), c.lookup2);
    EXPECT_EQ(QornSyscall_hash(1, b, c.bytes.size()), c.oneAtATime);
    EXPECT_EQ(QornSyscall_hash(2, b, c.bytes.size()), c.timesNine);
  }
  EXPECT_EQ(QornSyscall_hash(3, reinterpret_cast<const unsigned char *>("x"), 1), 0u);
  EXPECT_EQ(QornSyscall_hash(-1, reinterpret_cast<const unsigned char *>("x"), 1), 0u);
}

TEST(Names, UsersAndGroupsResolveAndUnknownOnesGiveMinusOne) {
  EXPECT_EQ(QornSyscall_userId("root"), 0);
  EXPECT_EQ(QornSyscall_groupId("root"), 0);
  for (const char *bad : {"", "no such name here", "0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(QornSyscall_userId(bad), -1);
    EXPECT_EQ(QornSyscall_groupId(bad), -1);
  }
  EXPECT_EQ(QornSyscall_userId(nullptr), -1);
  EXPECT_EQ(QornSyscall_groupId(nullptr), -1);
}

}  // namespace
