// The icon image: each colour region of the default picture at a pixel chosen inside it, the
// one-pixel badge of the smallest images, and empty images.
#include "zyngpu/icon.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Rgba = std::array<int, 4>;

Rgba pixel(const ZynGPUIconImage *image, int column, int row) {
  const uint8_t *p =
      ZynGPUIconImage_getPixels(image) + row * ZynGPUIconImage_getStride(image) + column * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(Icon, EveryRegionOfTheDefaultPicture) {
  ZynGPUIconImage *image = ZynGPUIconImage_new(128, 128);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ZynGPUIconImage_getStride(image), 512);
  ASSERT_EQ(ZynGPUIconImage_paintDefault(image), 0);
  // Offsets from the centre pixel (64, 64). The badge reaches 57 pixels to each side within the
  // band of 28 rows above and below the centre; the ring covers squared distances 361 to 1443.
  struct Case {
    const char *region;
    int x, y;
    Rgba colour;
  };
  const Case cases[] = {
      {"centre, inside the ring", 0, 0, {48, 48, 160, 255}},
      {"ring, light side", -25, 0, {168, 168, 231, 255}},
      {"ring, dark side, steep", 0, 25, {128, 128, 191, 255}},
      {"ring, dark side, flat", 25, 0, {128, 128, 207, 255}},
      {"ring's inner edge (d2 361)", 19, 0, {128, 128, 207, 255}},
      {"just inside the ring (d2 324)", 18, 0, {48, 48, 160, 255}},
      {"ring, light side above (d2 1369)", 0, -37, {168, 168, 231, 255}},
      {"just outside the ring (d2 1444)", 0, -38, {128, 128, 208, 255}},
      {"badge, light side", -45, 0, {128, 128, 208, 255}},
      {"badge, dark side, steep", 0, 45, {48, 48, 128, 255}},
      {"badge, dark side, flat", 45, 0, {48, 48, 160, 255}},
      {"last badge column", -56, 0, {128, 128, 208, 255}},
      {"first column outside", -57, 0, {255, 255, 255, 0}},
      {"corner", -64, -64, {255, 255, 255, 0}},
      {"above the badge's tip", 0, -57, {255, 255, 255, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pixel(image, 64 + c.x, 64 + c.y), c.colour) << c.region;
  }
  ZynGPUIconImage_free(image);
}

TEST(Icon, TheSmallestImagesHaveAOnePixelBadge) {
  for (int size : {3, 4}) {
    ZynGPUIconImage *image = ZynGPUIconImage_new(size, size);
    ASSERT_EQ(ZynGPUIconImage_paintDefault(image), 0);
    for (int row = 0; row < size; ++row)
      for (int column = 0; column < size; ++column) {
        const bool centre = row == size / 2 && column == size / 2;
        const Rgba want = centre ? Rgba{48, 48, 160, 255} : Rgba{255, 255, 255, 0};
        EXPECT_EQ(pixel(image, column, row), want) << size << ": " << column << "," << row;
      }
    ZynGPUIconImage_free(image);
  }
}

TEST(Icon, EmptyImages) {
  for (auto [w, h] : {std::pair{0, 16}, std::pair{-1, 5}, std::pair{16, 0}}) {
    ZynGPUIconImage *image = ZynGPUIconImage_new(w, h);
    ASSERT_NE(image, nullptr) << w << "x" << h;
    EXPECT_EQ(ZynGPUIconImage_getPixels(image), nullptr);
    EXPECT_EQ(ZynGPUIconImage_getWidth(image), 0);
    EXPECT_EQ(ZynGPUIconImage_getHeight(image), 0);
    EXPECT_EQ(ZynGPUIconImage_getStride(image), 0);
    EXPECT_EQ(ZynGPUIconImage_paintDefault(image), 0);
    ZynGPUIconImage_free(image);
  }
  EXPECT_EQ(ZynGPUIconImage_paintDefault(nullptr), -1);
  EXPECT_EQ(ZynGPUIconImage_free(nullptr), 0);
  EXPECT_EQ(ZynGPUIconImage_getWidth(nullptr), 0);
  // A size whose rows do not fit 32 bits is refused, not allocated short.
  EXPECT_EQ(ZynGPUIconImage_new(1 << 30, 2), nullptr);
}

}  // namespace
