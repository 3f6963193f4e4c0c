// Random draws and the local address: value ranges, the fill functions' lengths, and the
// address look-up both with a route and inside a network namespace that has none.
#include "zynsal/random.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "support.h"
#include "zynsal/net.h"

namespace {

TEST(Random, UnitFloatsStayBelowOne) {
  EXPECT_LT(ZynRandom_unitFrom16(0xFFFF), 1.0f);
  EXPECT_GT(ZynRandom_unitFrom16(0xFFFF), 0.999f);
  EXPECT_EQ(ZynRandom_unitFrom16(0x10000), 0.0f);  // only the low 16 bits count
  EXPECT_EQ(ZynRandom_unitFrom32(0), 0.0f);
  EXPECT_LT(ZynRandom_unitFrom32(0xFFFFFFFFu), 1.0f);
  EXPECT_FLOAT_EQ(ZynRandom_unitFrom32(0x80000000u), 0.5f);
  ZynRandom_init();
  for (int i = 0; i < 100000; i++) {
    float a = ZynRandom_unit(), b = ZynRandom_randUnit();
    ASSERT_TRUE(a >= 0.0f && a < 1.0f) << a;
    ASSERT_TRUE(b >= 0.0f && b < 1.0f) << b;
    ASSERT_LT(ZynRandom_u25(), 1u << 25);
  }
}

TEST(Random, DrawsVary) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 64; i++) seen.insert(ZynRandom_u32());
  EXPECT_GT(seen.size(), 60u);
  // Both halves of a 32-bit draw are filled.
  uint32_t ored = 0;
  for (int i = 0; i < 64; i++) ored |= ZynRandom_next32();
  EXPECT_NE(ored & 0xFFFF0000u, 0u);
  EXPECT_NE(ored & 0xFFFFu, 0u);
}

TEST(Random, FillWritesExactlyTheLength) {
  unsigned char buffer[16];
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(ZynRandom_fill(buffer, 6), 6);
  EXPECT_EQ(buffer[6], 0xAA);
  EXPECT_EQ(ZynRandom_fill(buffer, 0), 0);
  EXPECT_EQ(ZynRandom_fill(nullptr, 4), -1);

  char hex[12];
  memset(hex, '#', sizeof hex);
  EXPECT_EQ(ZynRandom_fillHex(hex, 10), 0);
  for (int i = 0; i < 10; i++) EXPECT_TRUE(strchr("0123456789abcdef", hex[i]) != nullptr) << i;
  EXPECT_EQ(hex[10], '#');
  EXPECT_EQ(ZynRandom_fillHex(nullptr, 3), -1);
  EXPECT_EQ(ZynRandom_fillHex(hex, 0), 0);
  EXPECT_EQ(ZynRandom_startupFlag(), 0);
}

TEST(Net, LocalAddressWithAndWithoutARoute) {
  ZynsalNet *net = ZynsalNet_shared();
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(ZynsalNet_shared(), net);
  EXPECT_EQ(ZynsalNet_localIPv4(nullptr, nullptr, 0), -1);

  // Inside a namespace of its own only a downed loopback exists: no route to the probe address.
  zyntest::ChildResult r = zyntest::runInChild([] {
    if (unshare(CLONE_NEWNET) != 0) return 77;
    char text[64] = "untouched";
    int rc = ZynsalNet_localIPv4(ZynsalNet_shared(), text, sizeof text);
    return rc == 0 && text[0] == '\0' ? 0 : 1;
  });
  if (r.status == 77) GTEST_SKIP() << "no permission for a network namespace";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "connect failed (code -1)\n");

  // With the machine's own routes the answer is a dotted address or, without any route, empty;
  // a small buffer cuts it.
  char text[64];
  EXPECT_EQ(ZynsalNet_localIPv4(net, text, sizeof text), 0);
  if (text[0] != '\0') {
    EXPECT_EQ(std::count(text, text + strlen(text), '.'), 3) << text;
    char small[4];
    EXPECT_EQ(ZynsalNet_localIPv4(net, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(text).substr(0, 3));
  }
}

TEST(Net, PrintInterfacesListsLoopback) {
  zyntest::ChildResult r =
      zyntest::runInChild([] { return ZynsalNet_printInterfaces(ZynsalNet_shared()); });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("lo\tIPv4\t\t127.0.0.1\n"), std::string::npos) << r.out;
}

}  // namespace
