// The "png" format: the header probe, decoding every colour type against netpbm's pngtopnm on files
// made by ImageMagick and netpbm, placement, failures, band reading, and the writer.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/colorspace.h"
#include "lumora/options.h"
#include "lumora/pngcodec.h"
#include "lumora/transfer.h"
#include "lumoracodecs_internal.h"

using namespace codectest;
using lumoracodecs::detail::be32;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

namespace {

// A PNG written by the codec from an rgb picture of the size.
Bytes encode(LumoraBitmap *b, int32_t progressive = -1) {
  // The sink collects the file in memory, and its bytes are copied out by the return before it is
  // destroyed.
  Output out;
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setProgressive(o, progressive);
  // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
  // value. After a failed write the caller still gets whatever bytes the sink took.
  EXPECT_EQ(LumoraPng_write(b, out.s, o), 0);
  LumoraFormatOptions_release(o);
  return out.bytes;
}

// Encodes a synthetic rgb picture: red steps by 7 along x, green by 11 along y, and blue is x * y,
// each wrapping at 256. Pixel (5, 3) is 35, 33, 15, and at x = 40 red is 280 - 256 = 24. The three
// channels follow different rules, so swapped channels or shifted rows change the values a test
// compares.
Bytes gradient(int32_t w, int32_t h) {
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      px.insert(px.end(), {uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y)});
    }
  }
  LumoraBitmap *b = makeBitmap(LUMORA_MODE_RGB, w, h, px);
  Bytes png = encode(b);
  LumoraBitmap_release(b);
  return png;
}

// Decodes through the database into a new rgba bitmap with the options (defaults for null); the
// load's result.
int load(const Bytes &bytes, LumoraBitmap *b, LumoraFormatOptions *o = nullptr) {
  // The stream lives until the function returns, so it outlasts the load that reads from it.
  Input in(bytes);
  return LumoraBitmap_load(b, in.s, o);
}

// Checks what the probe needs in order to claim a file. The cases are variations of one valid 5 x
// 3 file, so a case differs from the accepted one only in the bytes it names. The shortest claimed
// input is 29 bytes: 8 of signature, 4 of length, 4 of chunk type and 13 of IHDR data, without the
// CRC that follows.
TEST(PngProbe, HeaderTable) {
  const Bytes png = gradient(5, 3);
  struct Case {
    const char *what;
    Bytes bytes;
    int claimed;
  };
  // Works on a copy, so the edits of one case never reach another.
  auto edited = [&](size_t at, uint8_t value) {
    Bytes b = png;
    b[at] = value;
    return b;
  };
  std::vector<Case> cases = {
      {"a whole file", png, 1},
      {"29 bytes", Bytes(png.begin(), png.begin() + 29), 1},
      {"28 bytes", Bytes(png.begin(), png.begin() + 28), 0},
      {"width 0", [&] {
         Bytes b = png;
         // The width is the big-endian number in bytes 16 to 19 and the height the one in bytes 20
         // to 23. All four bytes are cleared so that the side is 0 whatever the picture's size
         // was.
         b[16] = b[17] = b[18] = b[19] = 0;
         return b;
       }(),
       0},
      {"height 0", [&] {
         Bytes b = png;
         b[20] = b[21] = b[22] = b[23] = 0;
         return b;
       }(),
       0},
      {"another first chunk", edited(15, 'X'), 0},
      {"a broken signature", edited(1, 'p'), 0},
      {"empty", {}, 0},
  };
  for (const Case &c : cases) {
    Input in(c.bytes);
    EXPECT_EQ(LumoraPng_probe(in.s), c.claimed) << c.what;
    // A probe only peeks. The position must still be 0 and the next byte must be the file's first,
    // or a later probe or the reader would start in the middle of the header.
    EXPECT_EQ(ZynStream_tell(in.s), 0u) << c.what;
    if (!c.bytes.empty()) {
      EXPECT_EQ(ZynStream_getByte(in.s), c.bytes[0]) << c.what;
    }
  }
  // Probing and reading need a readable stream.
  Output out;
  EXPECT_EQ(LumoraPng_probe(out.s), 0);
  EXPECT_EQ(LumoraPng_read(out.s, nullptr, nullptr), -1);
}

// Files made by netpbm and ImageMagick from netpbm sources, decoded by the codec and by pngtopnm.
TEST(PngDecode, EveryColourTypeEqualsPngtopnm) {
  if (!haveTool("pnmtopng") || !haveTool("pngtopnm") || !haveTool("convert")) {
    GTEST_SKIP() << "netpbm or ImageMagick missing";
  }
  TempDir dir;
  const int32_t w = 37, h = 23;
  // Makes repeatable noise: x and y + c + salt are multiplied by large odd constants in wrapping
  // 32-bit arithmetic and mixed by xor. The remainder by maxval + 1 keeps a sample within 0 to
  // maxval, so maxval 3 gives 0 to 3. A different salt shifts the rows, which keeps the alpha
  // plane from equalling the gray plane it is paired with.
  auto pattern = [&](int channels, int32_t maxval, int salt) {
    std::vector<uint16_t> v;
    for (int32_t y = 0; y < h; y++) {
      for (int32_t x = 0; x < w; x++) {
        for (int c = 0; c < channels; c++) {
          v.push_back(uint16_t((uint32_t(x * 2654435761u) ^ uint32_t((y + c + salt) * 40503u)) %
                               uint32_t(maxval + 1)));
        }
      }
    }
    return v;
  };
  // These maxvals are 2^n - 1 for n = 1, 2, 4, 8 and 16, the bit depths a gray PNG can have, so
  // the files lead to the gray cases of the table below.
  for (int32_t maxval : {1, 3, 15, 255, 65535}) {
    writeFile(dir.file("gray" + std::to_string(maxval) + ".pgm"),
              pnmBytes("P5", w, h, maxval, pattern(1, maxval, 0)));
  }
  writeFile(dir.file("rgb16.ppm"), pnmBytes("P6", w, h, 65535, pattern(3, 65535, 1)));
  writeFile(dir.file("rgb.ppm"), pnmBytes("P6", w, h, 255, pattern(3, 255, 2)));
  writeFile(dir.file("alpha.pgm"), pnmBytes("P5", w, h, 255, pattern(1, 255, 3)));
  // Five colours and an alpha of 0 or 255: stored as a palette with a tRNS chunk.
  std::vector<uint16_t> few, cut;
  // i * 7 % 5 runs through 0, 2, 4, 1, 3. For k = 0 the colour is 0, 255, 0 and for k = 4 it is
  // 200, 95, 52. Every third pixel is transparent, which makes ten pairs of colour and alpha, few
  // enough for a palette.
  for (int32_t i = 0; i < w * h; i++) {
    const uint16_t k = uint16_t(i * 7 % 5);
    few.insert(few.end(), {uint16_t(k * 50), uint16_t(255 - k * 40), uint16_t(k * 13)});
    cut.push_back(i % 3 == 0 ? 0 : 255);
  }
  writeFile(dir.file("few.ppm"), pnmBytes("P6", w, h, 255, few));
  writeFile(dir.file("cut.pgm"), pnmBytes("P5", w, h, 255, cut));

  const std::string d = dir.path + "/";
  struct Case {
    const char *name;
    std::string make;  // writes d/out.png
    int colourType;    // IHDR byte 25 expected, -1 unchecked
  } cases[] = {
      {"gray 1", "pnmtopng " + d + "gray1.pgm", 0},
      {"gray 2", "pnmtopng " + d + "gray3.pgm", 0},
      {"gray 4", "pnmtopng " + d + "gray15.pgm", 0},
      {"gray 8", "pnmtopng " + d + "gray255.pgm", 0},
      {"gray 16", "pnmtopng " + d + "gray65535.pgm", 0},
      {"rgb 16", "pnmtopng " + d + "rgb16.ppm", 2},
      {"palette with tRNS", "pnmtopng -alpha=" + d + "cut.pgm " + d + "few.ppm", 3},
      {"gray-alpha", "pnmtopng -alpha=" + d + "alpha.pgm " + d + "gray255.pgm", 4},
      {"rgba", "pnmtopng -alpha=" + d + "alpha.pgm " + d + "rgb.ppm", 6},
      {"rgba interlaced", "pnmtopng -interlace -alpha=" + d + "alpha.pgm " + d + "rgb.ppm", 6},
      {"ImageMagick rgb", "convert " + d + "rgb.ppm PNG24:-", 2},
      {"ImageMagick palette", "convert " + d + "few.ppm PNG8:-", 3},
      {"ImageMagick gray interlaced", "convert " + d + "gray255.pgm -interlace PNG PNG:-", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The file is made anew for each case under the same name. A failing tool ends the test here,
    // since the comparison would otherwise run on a file left by the case before.
    ASSERT_EQ(run(c.make + " > " + d + "out.png 2>/dev/null"), 0);
    ASSERT_EQ(run("pngtopnm " + d + "out.png > " + d + "out.pnm 2>/dev/null"), 0);
    // pngtopnm writes either the colours or, with -alpha, the transparency as a gray picture, so
    // the expected rgba pixel is put together from two runs.
    ASSERT_EQ(run("pngtopnm -alpha " + d + "out.png > " + d + "outa.pnm 2>/dev/null"), 0);
    const Bytes png = readFile(d + "out.png");
    // Confirms that the tool produced the colour type the case is meant to cover. Without this a
    // tool that chose another type would leave a decoding path untested while the test still
    // passed.
    if (c.colourType >= 0) {
      EXPECT_EQ(png[25], c.colourType);
    }
    Pnm colour, alpha;
    ASSERT_TRUE(parsePnm(readFile(d + "out.pnm"), &colour));
    ASSERT_TRUE(parsePnm(readFile(d + "outa.pnm"), &alpha));
    ASSERT_EQ(colour.width, w);
    ASSERT_EQ(colour.height, h);

    LumoraBitmap *b = LumoraBitmap_new();
    ASSERT_EQ(load(png, b), 0);
    ASSERT_EQ(LumoraBitmap_getWidth(b), w);
    ASSERT_EQ(LumoraBitmap_getHeight(b), h);
    const Bytes got = pixelsOf(b);
    int wrong = 0;
    // Stops after five wrong pixels, so that a broken decoder does not print all 851.
    for (int32_t i = 0; i < w * h && wrong < 5; i++) {
      uint8_t want[4];
      for (int k = 0; k < 3; k++) {
        // A gray reference has one sample per pixel, and that sample is used for red, green and
        // blue. With three channels pixel i starts at 3 * i. to8 brings the samples to the 8 bits
        // of the bitmap, using the maxval of the picture they came from.
        want[k] = to8(colour.samples[size_t(i) * colour.channels + (colour.channels == 3 ? k : 0)],
                      colour.maxval);
      }
      want[3] = to8(alpha.samples[size_t(i)], alpha.maxval);
      if (memcmp(want, &got[size_t(i) * 4], 4) != 0) {
        wrong++;
        ADD_FAILURE() << "pixel " << i << ": " << int(got[i * 4]) << "," << int(got[i * 4 + 1])
                      << "," << int(got[i * 4 + 2]) << "," << int(got[i * 4 + 3]) << " want "
                      << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << ","
                      << int(want[3]);
      }
    }
    LumoraBitmap_release(b);
  }
}

// Writes the same pixels once plain and once with Adam7, then decodes both under the same options.
// The results must be equal byte for byte at the natural width 61, reduced to 20 and enlarged to
// 130, so the interlaced way of reading may not differ in scaling or placement.
TEST(PngDecode, InterlacedEqualsItsTwinAtAnyPlacement) {
  LumoraBitmap *source = LumoraBitmap_new();
  ASSERT_EQ(load(gradient(61, 47), source), 0);
  const Bytes plain = encode(source), laced = encode(source, 1);
  // Byte 28 is the interlace method, the last byte of the IHDR data. Checking it makes sure the
  // two files really differ; otherwise the comparison below would prove nothing.
  ASSERT_EQ(laced[28], 1);  // Adam7
  ASSERT_EQ(plain[28], 0);
  LumoraBitmap_release(source);
  for (int32_t width : {-1, 20, 130}) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    if (width > 0) LumoraFormatOptions_setWidth(o, width);
    LumoraBitmap *a = LumoraBitmap_new(), *b = LumoraBitmap_new();
    ASSERT_EQ(load(plain, a, o), 0);
    ASSERT_EQ(load(laced, b, o), 0);
    EXPECT_EQ(LumoraBitmap_getWidth(a), width > 0 ? width : 61);
    EXPECT_EQ(pixelsOf(a), pixelsOf(b)) << width;
    LumoraBitmap_release(a);
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
}

// A side of -1 is left unset. Letterboxing 80 x 40 into 40 x 40 takes the smaller factor, min(40 /
// 80, 40 / 40) = 0.5, and gives 40 x 20; a resizable bitmap takes that size and has no bars.
// Stretching uses both sides as asked and ignores the proportions.
TEST(PngDecode, SizesPlacedByTheOptions) {
  const Bytes png = gradient(80, 40);
  struct Case {
    const char *what;
    int32_t width, height;
    LumoraScaleMode mode;
    int32_t wantW, wantH;
  } cases[] = {
      {"natural", -1, -1, LUMORA_SCALE_CROP, 80, 40},
      {"letterbox", 40, 40, LUMORA_SCALE_LETTERBOX, 40, 20},
      {"stretch", 10, 30, LUMORA_SCALE_STRETCH, 10, 30},
  };
  for (const Case &c : cases) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setScaleMode(o, c.mode);
    if (c.width > 0) LumoraFormatOptions_setWidth(o, c.width);
    if (c.height > 0) LumoraFormatOptions_setHeight(o, c.height);
    LumoraBitmap *b = LumoraBitmap_new();
    EXPECT_EQ(load(png, b, o), 0) << c.what;
    EXPECT_EQ(LumoraBitmap_getWidth(b), c.wantW) << c.what;
    EXPECT_EQ(LumoraBitmap_getHeight(b), c.wantH) << c.what;
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
  // Letterboxed into a fixed bitmap: the bars keep what the bitmap held.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setScaleMode(o, LUMORA_SCALE_LETTERBOX);
  LumoraFormatOptions_setResizable(o, 0);
  // The fill has alpha 4, while the decoded picture is opaque, so the alpha alone tells bar from
  // picture.
  LumoraBitmap *b = lumoratest::makeFilled(LUMORA_MODE_RGBA, 40, 40, {1, 2, 3, 4});
  ASSERT_EQ(load(png, b, o), 0);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 40);
  for (int32_t y = 0; y < 40; y++) {
    // The picture is 20 rows high in a bitmap of 40, which leaves (40 - 20) / 2 = 10 rows above
    // and below it. Rows 10 to 29 are therefore opaque and the others still hold the fill.
    EXPECT_EQ(lumoratest::pixelAt(b, 20, y)[3], y >= 10 && y < 30 ? 255 : 4) << y;
  }
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

TEST(PngDecode, SizeOnlyBitmapsLearnTheSize) {
  const Bytes png = gradient(33, 17);
  LumoraBitmap *b = LumoraBitmap_newSizeOnly();
  LumoraDecoderState *s = LumoraDecoderState_new(nullptr);
  Input in(png);
  // Calls the reader directly, because the decoder state is checked afterwards as well. The result
  // for this 33 x 17 file is 17, its height, and both the bitmap and the state carry the width.
  EXPECT_EQ(LumoraPng_read(in.s, b, s), 17);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 33);
  EXPECT_EQ(LumoraDecoderState_getWidth(s), 33.0f);
  LumoraDecoderState_release(s);
  LumoraBitmap_release(b);
}

// A size callback whose non-zero result stops the load.
int refuse(LumoraFormatOptions *, LumoraDecoderState *) { return 1; }

// Each damaged file must fail to load and log its message exactly once. The damage is placed by
// offset into the first IDAT chunk, so the name of that chunk is checked before anything is
// changed.
TEST(PngDecode, FailuresLeaveTheirLine) {
  const Bytes png = gradient(64, 64);
  // The first IDAT's data begins after the 33 bytes of signature and IHDR and 8 of its header.
  ASSERT_EQ(memcmp(&png[37], "IDAT", 4), 0);
  // The IDAT's CRC follows its data; a changed data byte is seen by the inflater first.
  const size_t idatLength = be32(&png[33]);
  Bytes badCrc = png, badData = png;
  // An xor with a non-zero value is sure to change the byte, whatever it was.
  badCrc[41 + idatLength] ^= 0x55;
  badData[45] ^= 0x55;
  // Leaves 60 - 41 = 19 bytes of the chunk's data: the header is complete, and reading runs out
  // inside the picture.
  const Bytes cut(png.begin(), png.begin() + 60);
  struct Case {
    const char *what;
    Bytes bytes;
    const char *line;
  } cases[] = {
      {"cut in the data", cut, "PNG decode error: Read Error"},
      {"a wrong CRC", badCrc, "PNG decode error: IDAT: CRC error"},
      {"corrupt data", badData, "PNG decode error: IDAT: "},
  };
  for (const Case &c : cases) {
    LogCapture log;
    LumoraBitmap *b = LumoraBitmap_new();
    EXPECT_NE(load(c.bytes, b), 0) << c.what;
    EXPECT_EQ(log.count(c.line), 1) << c.what << "\n" << log.text();
    LumoraBitmap_release(b);
  }

  // A refusing size callback: nothing changes.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(o, refuse);
  LumoraBitmap *b = LumoraBitmap_new();
  EXPECT_NE(load(png, b, o), 0);
  // The width is still 0, so the refusal came before the bitmap was resized.
  EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);

  // No options, no bitmap.
  Input in(png);
  LumoraBitmap *none = LumoraBitmap_new();
  EXPECT_EQ(LumoraPng_read(in.s, none, nullptr), -1);
  LumoraBitmap_release(none);
}

// A header announcing 100000 x 100000 pixels: refused by the resize, before any row memory.
TEST(PngDecode, HugeHeadersAreRefusedBeforeAllocating) {
  Bytes png = gradient(8, 8);
  // 100000 as a big-endian number: 0x000186A0 = 65536 + 34464.
  const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
  memcpy(&png[16], side, 4);
  memcpy(&png[20], side, 4);
  // The IHDR's CRC is recomputed so that libpng would accept the header.
  const uint32_t crc = uint32_t(crc32(0, &png[12], 17));
  for (int i = 0; i < 4; i++) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
  LumoraBitmap *b = LumoraBitmap_new();
  EXPECT_NE(load(png, b), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
  LumoraBitmap_release(b);
  // Interlaced and into a fixed small bitmap: the whole-image buffer is refused too.
  png[28] = 1;
  const uint32_t crc2 = uint32_t(crc32(0, &png[12], 17));
  for (int i = 0; i < 4; i++) png[29 + i] = uint8_t(crc2 >> (24 - 8 * i));
  LumoraBitmap *fixed = LumoraBitmap_new();
  LumoraBitmap_resize(fixed, 10, 10);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  // With a fixed 10 x 10 bitmap nothing is resized to the huge size, so the refusal has to come
  // from the check on the interlaced buffer, as the log line shows.
  LumoraFormatOptions_setResizable(o, 0);
  LogCapture log;
  EXPECT_NE(load(png, fixed, o), 0);
  EXPECT_EQ(log.count("PNG decode error: interlaced image too large"), 1) << log.text();
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(fixed);
}

// The largest resident size the process has had so far, which Linux reports in KiB. It never goes
// down, so the difference of two calls shows only growth beyond the earlier peak and cannot be
// negative.
size_t peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return size_t(u.ru_maxrss);
}

// 8000 x 8000 gray decoded into 1000 x 1000: the codec holds bands, never the whole picture.
TEST(PngDecode, LargePicturesAreReadInBands) {
  Bytes png;
  {
    // Writes the file with libpng itself, one row at a time. Encoding from a bitmap would hold the
    // whole picture, raise the peak before it is measured and so hide what the decoder uses.
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(
        p, &png,
        [](png_structp s, png_bytep data, size_t n) {
          // The io pointer is the vector handed to png_set_write_fn, and each piece libpng emits
          // is appended to it.
          auto *out = static_cast<Bytes *>(png_get_io_ptr(s));
          out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(p, info, 8000, 8000, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(p, 1);
    png_write_info(p, info);
    std::vector<uint8_t> row(8000);
    for (int y = 0; y < 8000; y++) {
      // Both coordinates are below 8192, so the xor is too, and the shift by 5 leaves 0 to 255,
      // which fits a byte. The value is constant over blocks of 32 x 32 pixels.
      for (int x = 0; x < 8000; x++) row[x] = uint8_t((x ^ y) >> 5);
      png_write_row(p, row.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
  }
  // Taken once the encoded file is in memory, so the file and the writer's own buffers do not
  // count against the decoder.
  const size_t before = peakKiB();
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSize(o, 1000, 1000);
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(load(png, b, o), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 1000);
  // One full rgba copy would be 256 MB; the bitmap itself is 4 MB.
  EXPECT_LT(peakKiB() - before, size_t(32 * 1024));
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

// ---- Writer ----

struct WriterCase {
  const char *what;
  LumoraColorMode mode;
  int colourType;
  int interlaced;  // with progressive 1
};

// Writes one small picture from each of nine pixel layouts, plain and with progressive set, and
// checks the header and the pixels read back. Layouts with an unused fourth byte become plain rgb,
// type 2. In this table gray, gray-alpha, rgb and rgba follow the progressive option, and the
// layouts that PNG does not store as they are stay non-interlaced.
TEST(PngWrite, ColourTypesAndConversions) {
  const int32_t w = 3, h = 2;
  const WriterCase cases[] = {
      {"gray", LUMORA_MODE_GRAY, 0, 1},   {"gray-alpha", LUMORA_MODE_GRAY_ALPHA, 4, 1},
      {"rgb", LUMORA_MODE_RGB, 2, 1},     {"rgba", LUMORA_MODE_RGBA, 6, 1},
      {"bgr", LUMORA_MODE_BGR, 2, 0},     {"bgra", LUMORA_MODE_BGRA, 6, 0},
      {"argb", LUMORA_MODE_ARGB, 6, 0},   {"rgbx", LUMORA_MODE_RGBX, 2, 0},
      {"xbgr", LUMORA_MODE_XBGR, 2, 0},
  };
  // Red, green, blue, white, black, gray; the translucent pixel of the alpha modes is half green.
  const uint8_t rgba[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255},
                              {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}};
  for (const WriterCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> source(size_t(w * h * LumoraColorMode_bytesPerPixel(c.mode)));
    ASSERT_EQ(LumoraColorSpace_packFromRGBA(source.data(), c.mode, &rgba[0][0], w * h), 0);
    LumoraBitmap *b = anyModeBitmap(c.mode, w, h, source);
    ASSERT_NE(b, nullptr);
    for (int32_t progressive : {0, 1}) {
      const Bytes png = encode(b, progressive);
      // Guards the header bytes read below: 24 is the bit depth, 25 the colour type and 28 the
      // interlace method.
      ASSERT_GT(png.size(), 33u);
      EXPECT_EQ(png[24], 8);
      EXPECT_EQ(png[25], c.colourType);
      EXPECT_EQ(png[28], progressive ? c.interlaced : 0) << progressive;
      // Back through the reader: the colours in the right order.
      LumoraBitmap *back = LumoraBitmap_new();
      ASSERT_EQ(load(png, back), 0);
      std::vector<uint8_t> want(size_t(w * h * 4));
      // The expected pixels come from the packed source and not from the rgba table, because
      // packing loses information: gray drops the colours, and a layout without alpha drops the
      // 128 of the green pixel.
      LumoraColorSpace_unpackToRGBA(want.data(), source.data(), c.mode, w * h);
      EXPECT_EQ(pixelsOf(back), want);
      LumoraBitmap_release(back);
    }
    LumoraBitmap_release(b);
  }
}

// Lets other programs judge the output, so that an error shared by the codec's writer and reader
// cannot cancel itself out.
TEST(PngWrite, PngcheckAndPngtopnmReadTheOutput) {
  if (!haveTool("pngcheck") || !haveTool("pngtopnm")) GTEST_SKIP() << "pngcheck or netpbm missing";
  TempDir dir;
  const uint8_t bgr[6 * 3] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  LumoraBitmap *b = anyModeBitmap(LUMORA_MODE_BGR, 3, 2, Bytes(bgr, bgr + sizeof bgr));
  writeFile(dir.file("bgr.png"), encode(b));
  LumoraBitmap_release(b);
  LumoraBitmap *rgba = LumoraBitmap_new();
  ASSERT_EQ(load(gradient(9, 7), rgba), 0);
  writeFile(dir.file("adam7.png"), encode(rgba, 1));
  LumoraBitmap_release(rgba);
  // The exit status of the pipeline is that of grep, so 0 means pngcheck printed the expected
  // description.
  EXPECT_EQ(run("pngcheck -v " + dir.file("bgr.png") + " | grep -q '3 x 2 image, 24-bit RGB, non-interlaced'"), 0);
  EXPECT_EQ(run("pngcheck -v " + dir.file("adam7.png") + " | grep -q '32-bit RGB+alpha, interlaced'"), 0);
  ASSERT_EQ(run("pngtopnm " + dir.file("bgr.png") + " > " + dir.file("bgr.ppm")), 0);
  Pnm p;
  ASSERT_TRUE(parsePnm(readFile(dir.file("bgr.ppm")), &p));
  // The same six pixels in rgb order: the bgr bytes 10, 20, 30 come back as 30, 20, 10.
  const std::vector<uint16_t> want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 30, 20, 10, 60, 50, 40, 90, 80, 70};
  EXPECT_EQ(p.samples, want);
}

TEST(PngWrite, Failures) {
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(load(gradient(200, 200), b), 0);
  // A stream that stops taking bytes.
  Output full(100);
  EXPECT_NE(LumoraPng_write(b, full.s, nullptr), 0);
  // Bitmaps without pixels.
  Output out;
  LumoraBitmap *empty = LumoraBitmap_new(), *sizeOnly = LumoraBitmap_newSizeOnly();
  // A size-only bitmap can have a width and height and still hold no pixels, so a check of the
  // size alone would not refuse it.
  LumoraBitmap_resize(sizeOnly, 4, 4);
  EXPECT_NE(LumoraPng_write(empty, out.s, nullptr), 0);
  EXPECT_NE(LumoraPng_write(sizeOnly, out.s, nullptr), 0);
  EXPECT_NE(LumoraPng_write(nullptr, out.s, nullptr), 0);
  LumoraBitmap_release(empty);
  LumoraBitmap_release(sizeOnly);
  LumoraBitmap_release(b);
}

}  // namespace
