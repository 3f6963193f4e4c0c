// The "bpg" format: headers written by the test, probed and read for their size only.
#include <gtest/gtest.h>

#include <vector>

#include "codec_support.h"
#include "lumora/bpgcodec.h"

using namespace codectest;

namespace {

// A header with the numbers written as the bytes given (7-bit groups, high bit on all but the
// last).
Bytes header(std::vector<uint8_t> numbers, uint8_t flags = 0) {
  numbers.insert(numbers.begin(), {0x42, 0x50, 0x47, 0xFB, 0x00, flags});
  numbers.insert(numbers.end(), 8, 0xAA);  // picture data, never read
  return numbers;
}

// 640 = 0x85 0x00, 480 = 0x83 0x60, picture length 8.
const std::vector<uint8_t> k640x480 = {0x85, 0x00, 0x83, 0x60, 0x08};

TEST(Bpg, ProbeAndSizeOnlyRead) {
  const struct {
    Bytes bytes;
    int claimed;
  } rows[] = {
      {header(k640x480), 1},
      {header({0x85, 0x00, 0x83, 0x60, 0x08, 0x02}, 8), 1},           // with an extension length
      {header({0x80, 0x83, 0x60, 0x08}), 0},                          // the width ends at 0x80
      {header({0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x01, 0x01}), 0},  // a 6-byte width
      {Bytes{0x42, 0x50, 0x47, 0xFB, 0}, 0},
      {Bytes{0x42, 0x50, 0x47, 0xFC, 0, 0, 1, 1, 1}, 0},
  };
  for (const auto &r : rows) {
    Input in(r.bytes);
    EXPECT_EQ(LumoraBpg_probe(in.s), r.claimed);
    uint8_t b[4];
    EXPECT_EQ(ZynStream_read(in.s, b, 4), r.bytes.size() >= 4 ? 4 : int(r.bytes.size()));
    EXPECT_EQ(b[0], 0x42);
  }
  // A size-only bitmap learns 640 x 480 and the stream stays at its start.
  Input in(header(k640x480));
  LumoraBitmap *s = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(LumoraBitmap_load(s, in.s, nullptr), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(s), 640);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(s), 480);
  LumoraBitmap_release(s);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraDecoderState *state = LumoraDecoderState_new(o);
  Input again(header(k640x480));
  LumoraBitmap *t = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(LumoraBpg_read(again.s, t, state), 480);
  uint8_t first = 0;
  EXPECT_EQ(ZynStream_read(again.s, &first, 1), 1);
  EXPECT_EQ(first, 0x42);
  LumoraBitmap_release(t);
  // An ordinary bitmap cannot get pixels; a height ending at 0x80 (-1) is no size.
  LumoraBitmap *b = LumoraBitmap_new();
  Input pixels(header(k640x480));
  EXPECT_EQ(LumoraBpg_read(pixels.s, b, state), -1);
  Input minus(header({0x85, 0x00, 0x80, 0x08}));
  LumoraBitmap *u = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(LumoraBpg_read(minus.s, u, state), -1);
  LumoraBitmap_release(u);
  LumoraBitmap_release(b);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(o);
}

}  // namespace
