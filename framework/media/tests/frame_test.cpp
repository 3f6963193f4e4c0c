// Frames: pitch by layout, and when setFormat keeps, resizes or frees the buffer.
#include "zynmedia/frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each case uses a new frame, so no format or buffer carries over from the row before. A layout or
// width that yields no pitch is still accepted with 0; it only leaves the frame without a buffer.
TEST(Frame, PitchByLayout) {
  struct Case {
    // RGB takes three bytes a pixel, 5 * 3 = 15, and RGBA and BGRA take four. YUYV packs two
    // pixels into four bytes, so width 5 rounds up to 6 pixels and 12 bytes.
    int32_t format, width, pitch;
  } cases[] = {
      {ZYN_MEDIA_FRAME_RGB, 5, 15},
      {ZYN_MEDIA_FRAME_RGBA, 5, 20},
      {ZYN_MEDIA_FRAME_BGRA, 5, 20},
      {ZYN_MEDIA_FRAME_YUYV, 5, 12},
      {ZYN_MEDIA_FRAME_YUYV, 4, 8},
      {7, 5, 0},
      {0, 5, 0},
      {ZYN_MEDIA_FRAME_RGB, 0, 0},
  };
  for (const Case &c : cases) {
    ZynMediaFrame *f = ZynMediaFrame_new();
    ASSERT_EQ(ZynMediaFrame_setFormat(f, c.width, 2, c.format), 0);
    EXPECT_EQ(ZynMediaFrame_getPitch(f), c.pitch) << c.format << " " << c.width;
    EXPECT_EQ(ZynMediaFrame_getSize(f), uint64_t(c.pitch) * 2);
    EXPECT_EQ(ZynMediaFrame_getData(f) != nullptr, c.pitch > 0);
    ZynMediaFrame_release(f);
  }
}

TEST(Frame, SetFormatKeepsResizesOrFreesTheBuffer) {
  ZynMediaFrame *f = ZynMediaFrame_new();
  EXPECT_EQ(ZynMediaFrame_getFormat(f), 0);
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 4, 3, ZYN_MEDIA_FRAME_RGB), 0);
  uint8_t *data = ZynMediaFrame_getData(f);
  // Fills the whole buffer, 4 * 3 bytes by 3 rows, so data[35] below is its last byte.
  std::memset(data, 0x5a, 36);

  // The same size and layout (also with format 0 meaning "keep") touch nothing.
  EXPECT_EQ(ZynMediaFrame_setFormat(f, 4, 3, ZYN_MEDIA_FRAME_RGB), 0);
  EXPECT_EQ(ZynMediaFrame_setFormat(f, 4, 3, 0), 0);
  EXPECT_EQ(ZynMediaFrame_getData(f), data);
  EXPECT_EQ(data[35], 0x5a);

  // Another shape of the same byte count keeps the block.
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 3, 3, ZYN_MEDIA_FRAME_RGBA), 0);
  // 3 pixels * 4 bytes * 3 rows is again 36.
  EXPECT_EQ(ZynMediaFrame_getSize(f), 36u);
  EXPECT_EQ(ZynMediaFrame_getData(f), data);

  // Format 0 keeps RGBA, so the size is 8 * 4 * 8 = 256. The old data pointer may dangle from here
  // on and is not used again.
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 8, 8, 0), 0);
  EXPECT_EQ(ZynMediaFrame_getFormat(f), ZYN_MEDIA_FRAME_RGBA);
  EXPECT_EQ(ZynMediaFrame_getSize(f), 256u);

  // Width 0, height 0 and unknown layouts free it and still record the shape.
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 0, 8, 0), 0);
  EXPECT_EQ(ZynMediaFrame_getData(f), nullptr);
  EXPECT_EQ(ZynMediaFrame_getSize(f), 0u);
  EXPECT_EQ(ZynMediaFrame_getWidth(f), 0);
  // Gives the frame a buffer again, so that the negative height has something to free.
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 8, 8, 0), 0);
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 8, -1, 0), 0);
  EXPECT_EQ(ZynMediaFrame_getData(f), nullptr);
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 8, 8, 9), 0);
  EXPECT_EQ(ZynMediaFrame_getData(f), nullptr);
  EXPECT_EQ(ZynMediaFrame_getFormat(f), 9);
  ZynMediaFrame_release(f);
}

TEST(Frame, PitchesBeyondThirtyTwoBitsAreRefusedAndChangeNothing) {
  ZynMediaFrame *f = ZynMediaFrame_new();
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 2, 2, ZYN_MEDIA_FRAME_RGB), 0);
  uint8_t *data = ZynMediaFrame_getData(f);
  EXPECT_EQ(ZynMediaFrame_setFormat(f, INT32_MAX, 2, ZYN_MEDIA_FRAME_RGBA), -1);
  // 1073741823 * 3 = 3221225469 would fit an unsigned 32-bit value, so this row pins the limit to
  // the signed range.
  EXPECT_EQ(ZynMediaFrame_setFormat(f, INT32_MAX / 2, 1, ZYN_MEDIA_FRAME_RGB), -1);
  EXPECT_EQ(ZynMediaFrame_getWidth(f), 2);
  EXPECT_EQ(ZynMediaFrame_getData(f), data);
  EXPECT_EQ(ZynMediaFrame_getSize(f), 12u);
  ZynMediaFrame_release(f);
}

TEST(Frame, RecyclingKeepsTheBufferAndNullIsNeutral) {
  ZynMediaFrame *f = ZynMediaFrame_new();
  ASSERT_EQ(ZynMediaFrame_setFormat(f, 4, 4, ZYN_MEDIA_FRAME_RGB), 0);
  ZynMediaFrame_setId(f, 7);
  ZynMediaFrame_setTag(f, 99);
  uint8_t *data = ZynMediaFrame_getData(f);
  EXPECT_EQ(ZynMediaFrame_recycle(f), f);
  EXPECT_EQ(ZynMediaFrame_getData(f), data);
  EXPECT_EQ(ZynMediaFrame_getTag(f), 99u);
  // With a second reference recycle returns null and drops none, hence the two releases below.
  ZynMediaFrame_retain(f);
  EXPECT_EQ(ZynMediaFrame_recycle(f), nullptr);  // shared: not the holder's to reset
  ZynMediaFrame_release(f);
  ZynMediaFrame_release(f);

  EXPECT_EQ(ZynMediaFrame_setFormat(nullptr, 1, 1, 1), -1);
  EXPECT_EQ(ZynMediaFrame_getPitch(nullptr), 0);
  EXPECT_EQ(ZynMediaFrame_getData(nullptr), nullptr);
  EXPECT_EQ(ZynMediaFrame_getId(nullptr), 0u);
}

}  // namespace
