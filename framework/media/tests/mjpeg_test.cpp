// MJPEG frames made with libjpeg decode to libjpeg's own pixels, with or without their Huffman
// tables; bad, truncated and oversized frames.
#include <gtest/gtest.h>

#include <vector>

#include "media_support.h"
#include "zynmedia/convert.h"

namespace {

using namespace zynmediatest;

// Both sides are multiples of 16, so the picture fills whole JPEG blocks without padding. An RGB
// output takes 64 * 48 * 3 = 9216 bytes.
constexpr int kW = 64, kH = 48;

// Decodes with libjpeg to get the expected pixels. A wrong size is reported here, not later as a
// puzzling pixel mismatch.
std::vector<uint8_t> reference(const std::vector<uint8_t> &jpeg) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = decodeWithLibjpeg(jpeg, &w, &h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  return rgb;
}

TEST(Mjpeg, FramesDecodeToLibjpegsPixels) {
  std::vector<uint8_t> picture = testPicture(kW, kH);
  struct Case {
    const char *what;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> own = encodeJpeg(picture, kW, kH, true);
  std::vector<uint8_t> standard = encodeJpeg(picture, kW, kH, false);
  std::vector<uint8_t> grey = encodeJpeg(picture, kW, kH, false, true);
  std::vector<uint8_t> stripped = stripHuffmanTables(standard);
  // If stripping removed nothing, the case without tables would only repeat the one before it.
  ASSERT_LT(stripped.size(), standard.size());
  // A stripped frame is compared with the pixels of its unstripped source, since it has no tables
  // for libjpeg to decode it by. Equal output shows that the decoder fills in the standard ones.
  Case cases[] = {
      {"own optimized tables", own, reference(own)},
      {"standard tables carried", standard, reference(standard)},
      {"no tables (as cameras send)", stripped, reference(standard)},
      {"grey image", stripHuffmanTables(grey), reference(grey)},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out(kW * kH * 3);
    EXPECT_EQ(
        ZynMediaMjpeg_decodeFrame(kW, kH, c.frame.data(), int64_t(c.frame.size()), out.data()), 0)
        << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(Mjpeg, InputThatIsNoJpegWritesNothing) {
  std::vector<uint8_t> garbage(500, 0x42);
  // The 9s are a marker: a byte written by any of the failing calls shows up in the comparison at
  // the end.
  std::vector<uint8_t> out(kW * kH * 3, 9), untouched = out;
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH, garbage.data(), 500, out.data()), -1);
  EXPECT_EQ(ZynMediaMjpeg_decode(kW, garbage.data(), 500, out.data()), -1);
  std::vector<uint8_t> jpeg = stripHuffmanTables(encodeJpeg(testPicture(kW, kH), kW, kH, false));
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH, jpeg.data(), 0, out.data()), -1);
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH, nullptr, 10, out.data()), -1);
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH, jpeg.data(), 100, out.data()), -1);  // header cut
  EXPECT_EQ(out, untouched);
}

TEST(Mjpeg, ATruncatedFrameKeepsItsRowsAndFails) {
  std::vector<uint8_t> full = encodeJpeg(testPicture(kW, kH), kW, kH, false);
  std::vector<uint8_t> expected = reference(full);
  std::vector<uint8_t> cut = stripHuffmanTables(full);
  // Two thirds keeps the header and part of the image data, so decoding starts and then runs out
  // of input.
  cut.resize(cut.size() * 2 / 3);
  std::vector<uint8_t> out(kW * kH * 3, 9);
  LogCapture log;
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH, cut.data(), int64_t(cut.size()), out.data()), -1);
  EXPECT_EQ(log.count(logLine('D', "zynmedia::mjpeg", "decoding error (nlines=0)")), 1);
  // Rows up to some row are libjpeg's, the ones after it untouched.
  const size_t row = kW * 3;
  int decoded = 0;
  // Counts leading rows of 64 * 3 = 192 bytes that equal libjpeg's and stops at the first that
  // differs.
  while (decoded < kH && std::equal(out.begin() + decoded * row, out.begin() + (decoded + 1) * row,
                                    expected.begin() + decoded * row)) {
    decoded++;
  }
  // At least one block row of 8 must survive, and fewer than 48, or the cut removed nothing that
  // mattered.
  EXPECT_GE(decoded, 8);
  EXPECT_LT(decoded, kH);
  // Starts at the first row that differs, so a half-written row fails too.
  for (size_t i = decoded * row; i < out.size(); i++) ASSERT_EQ(out[i], 9) << i;
}

TEST(Mjpeg, AnImageLargerThanItsFrameIsRefusedBeforeARowIsWritten) {
  std::vector<uint8_t> jpeg = stripHuffmanTables(encodeJpeg(testPicture(kW, kH), kW, kH, false));
  int64_t n = int64_t(jpeg.size());
  // Output buffers exactly as large as the frames asked for: ASan sees any row written past them.
  std::vector<uint8_t> narrow((kW - 8) * kH * 3, 9), shorter(kW * (kH - 8) * 3, 9);
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW - 8, kH, jpeg.data(), n, narrow.data()), -1);
  EXPECT_EQ(ZynMediaMjpeg_decodeFrame(kW, kH - 8, jpeg.data(), n, shorter.data()), -1);
  // This call takes no height, so it can refuse the image by its width alone.
  EXPECT_EQ(ZynMediaMjpeg_decode(kW - 8, jpeg.data(), n, narrow.data()), -1);
  EXPECT_EQ(narrow, std::vector<uint8_t>(narrow.size(), 9));
  EXPECT_EQ(shorter, std::vector<uint8_t>(shorter.size(), 9));

  // A wider frame takes the image at its own pitch, from the top.
  std::vector<uint8_t> wide((kW + 4) * kH * 3, 9);
  // An output row is 68 * 3 = 204 bytes, of which the image fills the first 192.
  ASSERT_EQ(ZynMediaMjpeg_decode(kW + 4, jpeg.data(), n, wide.data()), 0);
  std::vector<uint8_t> expected = reference(encodeJpeg(testPicture(kW, kH), kW, kH, false));
  for (int y = 0; y < kH; y++) {
    ASSERT_TRUE(std::equal(expected.begin() + y * kW * 3, expected.begin() + (y + 1) * kW * 3,
                           wide.begin() + y * (kW + 4) * 3))
        << y;
    // Looks at the first byte right of the image, which must keep its 9. For y = 1 that is (68 +
    // 64) * 3 = 396.
    EXPECT_EQ(wide[(y * (kW + 4) + kW) * 3], 9);
  }
}

}  // namespace
