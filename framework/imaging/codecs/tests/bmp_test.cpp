// The "bmp" format: a table of files written by the test for every depth and compression, the
// run-length records, the hostile headers, files from ImageMagick and ppmtobmp against bmptopnm,
// and the writer's layout.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/bmpcodec.h"
#include "lumora/options.h"
#include "lumoracodecs_internal.h"

using namespace codectest;
using lumoracodecs::detail::putLe16;
using lumoracodecs::detail::putLe32;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

namespace {

struct Spec {
  int32_t width = 2, height = 2;
  int bits = 24;
  uint32_t compression = 0;
  std::vector<uint8_t> palette;  // b, g, r, 0 per entry (3 bytes each with a 12-byte header)
  uint32_t colorsUsed = 0;
  uint32_t masks[3] = {0, 0, 0};
  uint32_t headerSize = 40;
  int64_t offset = -1;  // -1: right after the palette
  std::vector<uint8_t> pixels;
};

Bytes bmp(const Spec &s) {
  Bytes b(14 + s.headerSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  uint8_t *i = b.data() + 14;
  putLe32(i, s.headerSize);
  if (s.headerSize == 12) {
    putLe16(i + 4, uint16_t(s.width));
    putLe16(i + 6, uint16_t(s.height));
    putLe16(i + 8, 1);
    putLe16(i + 10, uint16_t(s.bits));
  } else {
    putLe32(i + 4, uint32_t(s.width));
    putLe32(i + 8, uint32_t(s.height));
    putLe16(i + 12, 1);
    putLe16(i + 14, uint16_t(s.bits));
    putLe32(i + 16, s.compression);
    putLe32(i + 32, s.colorsUsed);
    if (s.headerSize >= 52) {
      for (int k = 0; k < 3; k++) putLe32(i + 40 + 4 * k, s.masks[k]);
    }
  }
  b.insert(b.end(), s.palette.begin(), s.palette.end());
  putLe32(b.data() + 10, uint32_t(s.offset >= 0 ? s.offset : int64_t(b.size())));
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  putLe32(b.data() + 2, uint32_t(b.size()));
  return b;
}

int load(const Bytes &bytes, LumoraBitmap *b) {
  Input in(bytes);
  return LumoraBitmap_load(b, in.s, nullptr);
}

// The rgba pixels of a file, or an empty vector when it does not load.
std::vector<uint8_t> decoded(const Bytes &bytes) {
  LumoraBitmap *b = LumoraBitmap_new();
  std::vector<uint8_t> px;
  if (load(bytes, b) == 0) px = pixelsOf(b);
  LumoraBitmap_release(b);
  return px;
}

const std::vector<uint8_t> kPalette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 9, 9, 9, 0};

std::vector<uint8_t> rgba(std::initializer_list<uint32_t> pixels) {
  std::vector<uint8_t> v;
  for (uint32_t p : pixels)
    v.insert(v.end(), {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  return v;
}

TEST(BmpProbe, Table) {
  Spec s;
  s.pixels.assign(16, 0);
  const Bytes good = bmp(s);
  Bytes reserved = good, highOffset = good;
  reserved[7] = 1;
  highOffset[12] = 1;
  const struct {
    Bytes bytes;
    int claimed;
  } rows[] = {{good, 1},
              {reserved, 0},
              {highOffset, 0},
              {Bytes(good.begin(), good.begin() + 13), 0},
              {Bytes{'B', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}};
  for (const auto &r : rows) {
    Input in(r.bytes);
    EXPECT_EQ(LumoraBmp_probe(in.s), r.claimed);
    uint8_t b[2];
    EXPECT_EQ(ZynStream_read(in.s, b, 2), 2);
    EXPECT_EQ(b[0], r.bytes[0]);
  }
}

// Every depth and compression the reader takes, as 2 x 2 pictures (bottom-up rows).
TEST(BmpRead, DepthAndCompressionTable) {
  const uint32_t red = 0xFF0000FF, green = 0x00FF00FF, blue = 0x0000FFFF, black = 0x000000FF;
  struct Row {
    const char *name;
    Spec spec;
    std::vector<uint8_t> want;  // top row first
  };
  auto spec = [](int bits, uint32_t compression, std::vector<uint8_t> palette, uint32_t used,
                 std::vector<uint8_t> pixels) {
    Spec s;
    s.bits = bits;
    s.compression = compression;
    s.palette = std::move(palette);
    s.colorsUsed = used;
    s.pixels = std::move(pixels);
    return s;
  };
  std::vector<Row> rows = {
      {"1 bit", spec(1, 0, {0, 0, 255, 0, 255, 0, 0, 0}, 0, {0x40, 0, 0, 0, 0x80, 0, 0, 0}),
       rgba({blue, red, red, blue})},
      {"4 bits", spec(4, 0, kPalette, 4, {0x01, 0, 0, 0, 0x23, 0, 0, 0}),
       rgba({blue, 0x090909FF, red, green})},
      {"8 bits, 2 colours used",
       spec(8, 0, {0, 0, 255, 0, 0, 255, 0, 0}, 2, {1, 0, 0, 0, 0, 1, 0, 0}),
       rgba({red, green, green, red})},
      {"8 bits, index beyond the palette",
       spec(8, 0, {0, 0, 255, 0}, 1, {0, 200, 0, 0, 0, 0, 0, 0}),
       rgba({red, red, red, 0x000000FF})},
      {"16 bits", spec(16, 0, {}, 0, {0xFF, 0x7F, 0, 0x7C, 0xE0, 0x03, 0x1F, 0x00}),
       rgba({0x00F800FF, 0x0000F8FF, 0xF8F8F8FF, 0xF80000FF})},
      {"24 bits", spec(24, 0, {}, 0, {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}),
       rgba({red, black, blue, green})},
      {"32 bits, padding byte",
       spec(32, 0, {}, 0, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 9, 9, 9, 0}),
       rgba({blue, 0x090909FF, red, green})},
  };
  Spec masked = spec(16, 3, {}, 0, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF});
  masked.headerSize = 56;
  masked.masks[0] = 0xF800;
  masked.masks[1] = 0x07E0;
  masked.masks[2] = 0x001F;
  rows.push_back({"16 bits 5-6-5", masked, rgba({0x0000F8FF, 0xF8FCF8FF, 0xF80000FF, 0x00FC00FF})});
  Spec alpha = spec(32, 3, {}, 0, {0, 0, 255, 128, 0, 255, 0, 0, 255, 0, 0, 255, 9, 9, 9, 7});
  alpha.headerSize = 56;
  alpha.masks[0] = 0xFF0000;
  alpha.masks[1] = 0xFF00;
  alpha.masks[2] = 0xFF;
  rows.push_back({"32 bits, alpha", alpha, rgba({0x0000FFFF, 0x09090907, 0xFF000080, 0x00FF0000})});
  Spec old = spec(24, 0, {}, 0, {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0});
  old.headerSize = 12;
  rows.push_back({"12-byte header", old, rgba({red, black, blue, green})});
  Spec oldPalette = spec(8, 0, {0, 0, 255, 0, 255, 0}, 0, {0, 1, 0, 0, 1, 0, 0, 0});
  oldPalette.headerSize = 12;
  oldPalette.palette.resize(256 * 3, 0);
  rows.push_back({"12-byte header, 3-byte palette", oldPalette, rgba({green, red, red, green})});
  for (const Row &r : rows) {
    EXPECT_EQ(decoded(bmp(r.spec)), r.want) << r.name;
    // The top-down twin: negative height, rows in reverse order.
    if (r.spec.headerSize == 12) continue;
    Spec twin = r.spec;
    twin.height = -2;
    const size_t half = twin.pixels.size() / 2;
    std::rotate(twin.pixels.begin(), twin.pixels.begin() + long(half), twin.pixels.end());
    EXPECT_EQ(decoded(bmp(twin)), r.want) << r.name << " top-down";
  }
}

// Run-length data: 8 bits with a run, end of line, delta (the skipped pixels stay) and a literal
// run; 4 bits with alternating nibbles and a literal of odd length.
TEST(BmpRead, RunLengthRecords) {
  const std::vector<uint8_t> palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
  Spec rle8;
  rle8.width = 4;
  rle8.height = 3;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.palette = palette;
  rle8.colorsUsed = 3;
  rle8.pixels = {4, 0, 0, 0,        // bottom row: four red, end of line
                 0, 2, 1, 1,        // delta: x + 1, y - 1 (the middle row is skipped over)
                 0, 3, 1, 2, 0, 0,  // literal: green blue red at x 1 of the top row
                 0, 1};             // end of bitmap
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(load(bmp(rle8), b), 0);
  const std::vector<uint8_t> px = pixelsOf(b);
  auto at = [&](int x, int y) {
    return std::vector<uint8_t>(px.begin() + (y * 4 + x) * 4, px.begin() + (y * 4 + x) * 4 + 4);
  };
  EXPECT_EQ(at(0, 2), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(3, 2), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(2, 1), (std::vector<uint8_t>{0, 0, 0, 0}));  // skipped by the delta
  EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(1, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(at(3, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  LumoraBitmap_release(b);

  Spec rle4 = rle8;
  rle4.bits = 4;
  rle4.compression = 2;
  rle4.height = 1;
  rle4.pixels = {3, 0x12, 0, 1};
  EXPECT_EQ(decoded(bmp(rle4)), rgba({0x00FF00FF, 0x0000FFFF, 0x00FF00FF, 0}));
  rle4.pixels = {0, 3, 0x21, 0x00, 0, 1};
  EXPECT_EQ(decoded(bmp(rle4)), rgba({0x0000FFFF, 0x00FF00FF, 0xFF0000FF, 0}));
}

// Every failure, each with its line at level 5.
TEST(BmpRead, FailuresAndTheirMessages) {
  auto base = [] {
    Spec s;
    s.bits = 8;
    s.compression = 1;
    s.palette = {0, 0, 255, 0};
    s.colorsUsed = 1;
    return s;
  };
  struct Row {
    Spec spec;
    const char *message;
  };
  std::vector<Row> rows;
  Spec s = base();
  s.pixels = {2, 0};
  rows.push_back({s, "Unexpected EOF looking for RLE chunk"});
  s.pixels = {2, 1, 0, 1};
  rows.push_back({s, "Color index overflow (in 8bpp)"});
  s.pixels = {0, 2, 1};
  rows.push_back({s, "Unexpected EOF in delta record"});
  s.pixels = {0, 4, 0, 0};
  rows.push_back({s, "Unexpected EOF in raw record"});
  s.pixels = {0, 3, 0, 0, 5, 0, 0, 1};
  rows.push_back({s, "Color index overflow (in raw mode)"});
  s.bits = 4;
  s.pixels = {2, 0x01, 0, 1};
  rows.push_back({s, "Color index overflow (in 4bpp)"});
  s.bits = 24;
  s.palette.clear();
  s.colorsUsed = 0;
  rows.push_back({s, "Unsupported depth 24 in RLE mode (should be 4 or 8)"});
  Spec t;
  t.bits = 2;
  t.palette.assign(16, 0);
  t.pixels.assign(8, 0);
  rows.push_back({t, "Unsupported depth 2"});
  t.bits = 24;
  t.palette.clear();
  t.pixels.assign(10, 0);
  rows.push_back({t, "Unexpected EOF in 24bpp scanline"});
  t.bits = 8;
  t.palette.assign(1024, 0);
  t.pixels.assign(3, 0);
  rows.push_back({t, "Unexpected EOF in 8bpp scanline (y=0)"});
  for (const Row &r : rows) {
    LumoraBitmap *b = LumoraBitmap_new();
    LogCapture log;
    EXPECT_NE(load(bmp(r.spec), b), 0) << r.message;
    EXPECT_EQ(log.count(" E lumora::bmp"), 1) << r.message;  // level 5
    EXPECT_EQ(log.count(r.message), 1) << r.message << ": " << log.text();
    LumoraBitmap_release(b);
  }

  // Hostile headers (S8.3): masks of 0 or more than 8 bits, INT_MIN height, a pixel offset
  // inside the palette, a header size out of range, a zero width.
  Spec masked;
  masked.bits = 16;
  masked.compression = 3;
  masked.headerSize = 56;
  masked.pixels.assign(8, 0);
  masked.masks[0] = 0xF800;
  masked.masks[1] = 0;
  masked.masks[2] = 0x1F;
  EXPECT_TRUE(decoded(bmp(masked)).empty());
  masked.masks[1] = 0x07FF0;
  EXPECT_TRUE(decoded(bmp(masked)).empty());
  masked.masks[1] = 0x07E0;
  EXPECT_FALSE(decoded(bmp(masked)).empty());
  Spec tall;
  tall.height = INT32_MIN;
  tall.pixels.assign(16, 0);
  EXPECT_TRUE(decoded(bmp(tall)).empty());
  Spec inside;
  inside.bits = 8;
  inside.palette = kPalette;
  inside.colorsUsed = 4;
  inside.offset = 14 + 40 + 8;
  inside.pixels.assign(8, 0);
  EXPECT_TRUE(decoded(bmp(inside)).empty());
  inside.offset = 14 + 40 + 16 + 3;  // past the palette: the 3 bytes between are skipped
  inside.pixels.insert(inside.pixels.begin(), 3, 0xEE);
  EXPECT_FALSE(decoded(bmp(inside)).empty());
  Spec huge;
  huge.width = 1 << 20;
  huge.height = 1 << 20;
  EXPECT_TRUE(decoded(bmp(huge)).empty());
  Spec plain;
  plain.pixels.assign(16, 0);
  for (uint32_t size : {4u, 125u}) {
    Bytes odd = bmp(plain);
    putLe32(odd.data() + 14, size);
    EXPECT_TRUE(decoded(odd).empty()) << size;
  }
  Spec narrow;
  narrow.width = 0;
  EXPECT_TRUE(decoded(bmp(narrow)).empty());

  // A size-only bitmap learns the size.
  Spec s2;
  s2.width = 300;
  s2.height = -200;
  LumoraBitmap *sizeOnly = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(load(bmp(s2), sizeOnly), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(sizeOnly), 300);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(sizeOnly), 200);
  LumoraBitmap_release(sizeOnly);
}

// A 1-bit file 2^28 pixels wide read at 7 x 5 needs a 1 GiB row buffer: when memory runs out,
// the read fails instead of throwing out of the reader (which ended the process). The child runs
// under an address-space limit, which the sanitizers' allocators cannot take.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Exits 0 when the read fails under an address-space limit 512 MiB above what is mapped now.
[[noreturn]] void readUnderMemoryLimit(const Bytes &file) {
  long pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setWidth(o, 7);
  LumoraFormatOptions_setHeight(o, 5);
  LumoraBitmap *b = LumoraBitmap_new();
  Input in(file);
  std::exit(LumoraBitmap_load(b, in.s, o) != 0 ? 0 : 1);
}

TEST(BmpRead, RowsBeyondTheMemoryLimitFailTheRead) {
  Spec wide;
  wide.bits = 1;
  wide.width = 1 << 28;
  wide.height = 1;
  wide.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  const Bytes file = bmp(wide);
  EXPECT_EXIT(readUnderMemoryLimit(file), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(BmpRead, ToolFilesAgainstBmptopnm) {
  if (!haveTool("bmptopnm") || !haveTool("ppmtobmp") || !haveTool("convert")) {
    GTEST_SKIP() << "netpbm or ImageMagick missing";
  }
  TempDir dir;
  std::vector<uint16_t> samples;
  for (int y = 0; y < 13; y++) {
    // Sixteen colours, so that the 4-bit files keep them all.
    for (int x = 0; x < 11; x++)
      samples.insert(samples.end(), {uint16_t(x % 4 * 80), uint16_t(y % 4 * 80), 40});
  }
  writeFile(dir.file("in.ppm"), pnmBytes("P6", 11, 13, 255, samples));
  const char *makes[] = {"ppmtobmp -bpp 24 %s", "ppmtobmp -bpp 8 %s", "ppmtobmp -windows -bpp 4 %s",
                         "convert %s bmp3:-", "convert %s -compress RLE -colors 16 bmp3:-"};
  for (const char *make : makes) {
    char cmd[512];
    snprintf(cmd, sizeof cmd, make, dir.file("in.ppm").c_str());
    ASSERT_EQ(run(std::string(cmd) + " > " + dir.file("t.bmp") + " 2>/dev/null"), 0) << make;
    // bmptopnm reads no run-length data: those files are checked against their source.
    Pnm want;
    if (std::string(make).find("RLE") == std::string::npos) {
      ASSERT_EQ(run("bmptopnm " + dir.file("t.bmp") + " > " + dir.file("t.ppm") + " 2>/dev/null"),
                0);
      ASSERT_TRUE(parsePnm(readFile(dir.file("t.ppm")), &want)) << make;
    } else {
      want.samples = samples;
    }
    LumoraBitmap *b = LumoraBitmap_newRGB();
    EXPECT_EQ(load(readFile(dir.file("t.bmp")), b), 0) << make;
    EXPECT_EQ(pixelsOf(b), std::vector<uint8_t>(want.samples.begin(), want.samples.end())) << make;
    LumoraBitmap_release(b);
  }
}

TEST(BmpWrite, LayoutAndGrayHeader) {
  LumoraBitmap *b = makeBitmap(LUMORA_MODE_RGB, 3, 2,
                               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  Output out;
  ASSERT_EQ(LumoraBmp_write(b, out.s, nullptr), 0);
  Bytes want = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0x6D, 0x0B, 0, 0, 0x6D, 0x0B, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0,
                // the bottom row first, blue green red, three bytes of padding
                12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
  EXPECT_EQ(out.bytes, want);

  LumoraBitmap *g = makeBitmap(LUMORA_MODE_GRAY, 5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Output grayOut;
  ASSERT_EQ(LumoraBmp_write(g, grayOut.s, nullptr), 0);
  ASSERT_EQ(grayOut.bytes.size(), 1078u + 16);
  EXPECT_EQ(lumoracodecs::detail::le32(grayOut.bytes.data() + 10), 1078u);
  EXPECT_EQ(grayOut.bytes[28], 8);
  EXPECT_EQ(grayOut.bytes[54 + 4 * 200], 200);
  EXPECT_EQ(grayOut.bytes[1078], 6);
  EXPECT_EQ(decoded(grayOut.bytes)[0], 1);
  if (haveTool("bmptopnm")) {
    TempDir dir;
    writeFile(dir.file("g.bmp"), grayOut.bytes);
    EXPECT_EQ(run("bmptopnm " + dir.file("g.bmp") + " > /dev/null 2>&1"), 0);
    writeFile(dir.file("c.bmp"), out.bytes);
    EXPECT_EQ(run("bmptopnm " + dir.file("c.bmp") + " > /dev/null 2>&1"), 0);
  }
  LumoraBitmap_release(g);
  Output full(20);
  EXPECT_EQ(LumoraBmp_write(b, full.s, nullptr), -1);
  LumoraBitmap_release(b);
}

}  // namespace
