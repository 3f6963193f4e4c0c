// The linear-light tables: pinned entries, the jump of the 2.2 curve at the threshold, and the
// values that come back one lower through both tables.
#include "lumora/linear.h"

#include <gtest/gtest.h>

namespace {

TEST(LinearTables, PinnedEntries) {
  EXPECT_EQ(lumoraSrgbToLinear[0], 0);
  EXPECT_EQ(lumoraSrgbToLinear[16 * 255], 4064);
  EXPECT_EQ(lumoraSrgbToLinear[16 * 128], 997);
  EXPECT_EQ(lumoraSrgbToLinear[16 * 10], 12);
  EXPECT_EQ(lumoraSrgbToLinear[16 * 11], 22);
  EXPECT_EQ(lumoraSrgbToLinear[4095], 4095);
  EXPECT_EQ(lumoraLinearToSrgb[12], 155);
  EXPECT_EQ(lumoraLinearToSrgb[13], 91);  // the curve jumps down at its threshold
  EXPECT_EQ(lumoraLinearToSrgb[4095], 4095);
  for (int i = 1; i < 4096; i++) EXPECT_GE(lumoraSrgbToLinear[i], lumoraSrgbToLinear[i - 1]) << i;
}

TEST(LinearTables, RoundTripLosesOneStepForTwentyNineValues) {
  int lower = 0;
  for (int c = 0; c < 256; c++) {
    const int back = lumoraLinearToSrgb[lumoraSrgbToLinear[16 * c]] >> 4;
    EXPECT_TRUE(back == c || back == c - 1) << c;
    lower += back == c - 1;
  }
  EXPECT_EQ(lower, 29);
  EXPECT_EQ(lumoraLinearToSrgb[lumoraSrgbToLinear[16]] >> 4, 0);  // 1 comes back as 0
  EXPECT_EQ(lumoraLinearToSrgb[lumoraSrgbToLinear[16 * 255]] >> 4, 255);
}

}  // namespace
