// The "gif" format: files built by the test (codes written one by one), files from ImageMagick and
// giflib's gifbuild against giftopnm, interlacing, animation, offsets, transparency and the LZW
// cases: the KwKwK code, a full table, codes beyond the next free one, data ending early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/gifcodec.h"
#include "lumora/options.h"

using namespace codectest;
using lumoratest::pixelsOf;

namespace {

// Packs codes of the given sizes, least significant bit first, into data sub-blocks.
Bytes subBlocks(const std::vector<std::pair<int, int>> &codes) {
  Bytes bits;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, size] : codes) {
    acc |= uint32_t(code) << n;
    n += size;
    while (n >= 8) {
      bits.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  if (n > 0) bits.push_back(uint8_t(acc));
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 255) {
    const size_t len = std::min<size_t>(255, bits.size() - i);
    out.push_back(uint8_t(len));
    out.insert(out.end(), bits.begin() + long(i), bits.begin() + long(i + len));
  }
  out.push_back(0);
  return out;
}

// Pixels as plain codes, a clear code before the table would grow.
Bytes literalCodes(const std::vector<int> &pixels, int m) {
  const int clear = 1 << m, size = m + 1, perClear = (1 << m) - 2;
  std::vector<std::pair<int, int>> codes;
  for (size_t i = 0; i < pixels.size(); i++) {
    if (i % size_t(perClear > 0 ? perClear : 1) == 0) codes.push_back({clear, size});
    codes.push_back({pixels[i], size});
  }
  codes.push_back({clear + 1, size});
  return subBlocks(codes);
}

struct Frame {
  int left = 0, top = 0, width = 2, height = 2;
  bool interlaced = false;
  std::vector<uint8_t> local;  // rgb triples
  int minimum = 2;
  Bytes data;  // the LZW sub-blocks
  int transparent = -1;
};

Bytes gif(int width, int height, const std::vector<uint8_t> &global, int background,
          const std::vector<Frame> &frames, bool v87 = false) {
  Bytes b(v87 ? Bytes{'G', 'I', 'F', '8', '7', 'a'} : Bytes{'G', 'I', 'F', '8', '9', 'a'});
  auto u16 = [&](int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto sizeCode = [](size_t entries) {
    int k = 0;
    while ((2u << k) < entries) k++;
    return k;
  };
  u16(width);
  u16(height);
  b.push_back(uint8_t(global.empty() ? 0 : 0x80 | sizeCode(global.size() / 3)));
  b.push_back(uint8_t(background));
  b.push_back(0);
  b.insert(b.end(), global.begin(), global.end());
  for (const Frame &f : frames) {
    if (f.transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(f.transparent), 0});
    b.insert(b.end(), {0x21, 0xFE, 3, 'h', 'e', 'y', 0});  // a comment, skipped
    b.push_back(0x2C);
    u16(f.left);
    u16(f.top);
    u16(f.width);
    u16(f.height);
    b.push_back(uint8_t((f.local.empty() ? 0 : 0x80 | sizeCode(f.local.size() / 3)) |
                        (f.interlaced ? 0x40 : 0)));
    b.insert(b.end(), f.local.begin(), f.local.end());
    b.push_back(uint8_t(f.minimum));
    b.insert(b.end(), f.data.begin(), f.data.end());
  }
  b.push_back(0x3B);
  return b;
}

const std::vector<uint8_t> kColours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

std::vector<uint8_t> decoded(const Bytes &bytes, LumoraFormatOptions *o = nullptr) {
  LumoraBitmap *b = LumoraBitmap_new();
  Input in(bytes);
  std::vector<uint8_t> px;
  if (LumoraBitmap_load(b, in.s, o) == 0) px = pixelsOf(b);
  LumoraBitmap_release(b);
  return px;
}

Frame frame(int w, int h, const std::vector<int> &pixels, int m = 2) {
  Frame f;
  f.width = w;
  f.height = h;
  f.minimum = m;
  f.data = literalCodes(pixels, m);
  return f;
}

TEST(GifProbe, Signatures) {
  auto head = [](const char *sig, size_t n) {
    Bytes b(sig, sig + 6);
    b.insert(b.end(), {1, 0, 1, 0});
    b.resize(n);
    return b;
  };
  const struct {
    Bytes bytes;
    int claimed;
  } rows[] = {{head("GIF87a", 10), 1},
              {head("GIF89a", 10), 1},
              {head("GIF88a", 10), 0},
              {head("GIF89a", 9), 0}};
  for (const auto &r : rows) {
    Input in(r.bytes);
    EXPECT_EQ(LumoraGif_probe(in.s), r.claimed) << r.bytes.size();
    uint8_t b[3];
    EXPECT_EQ(ZynStream_read(in.s, b, 3), 3);
    EXPECT_EQ(b[0], 'G');
  }
}

TEST(GifRead, FramesOffsetsTransparencyAndInterlacing) {
  const std::vector<uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255},
                             blue = {0, 0, 255, 255}, none = {0, 0, 0, 0};
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  // 87a and 89a, one frame covering the screen.
  for (bool v87 : {true, false}) {
    EXPECT_EQ(decoded(gif(2, 1, kColours, 0, {frame(2, 1, {0, 2})}, v87)), cat({red, blue})) << v87;
  }
  // A frame at an offset; the rest of the screen stays as the resize left it.
  Frame inset = frame(1, 1, {1});
  inset.left = 1;
  inset.top = 1;
  EXPECT_EQ(decoded(gif(2, 2, kColours, 0, {inset})), cat({none, none, none, green}));
  // A frame that does not fit fails.
  Frame wide = frame(2, 1, {1, 1});
  wide.left = 1;
  EXPECT_TRUE(decoded(gif(2, 2, kColours, 0, {wide})).empty());
  // Transparency: background 0 gives transparent black, background 3 the white of the table.
  Frame see = frame(2, 1, {1, 2});
  see.transparent = 2;
  EXPECT_EQ(decoded(gif(2, 1, kColours, 0, {see})), cat({green, none}));
  EXPECT_EQ(decoded(gif(2, 1, kColours, 3, {see})), cat({green, {255, 255, 255, 255}}));
  // An animation loads its first frame at screen size, whatever -index says.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setIndex(o, 1);
  LumoraFormatOptions_setWidth(o, 50);
  EXPECT_EQ(decoded(gif(2, 1, kColours, 0, {frame(2, 1, {0, 0}), frame(2, 1, {1, 1})}), o),
            cat({red, red}));
  LumoraFormatOptions_release(o);
  // Interlaced rows land where their twin's do: 5 rows of one pixel each.
  Frame rows = frame(1, 5, {0, 1, 2, 3, 0});
  Frame laced = frame(1, 5, {0, 3, 2, 1, 3});  // rows 0, 4, 2, 1, 3
  laced.interlaced = true;
  laced.data = literalCodes({0, 0, 2, 1, 3}, 2);
  EXPECT_EQ(decoded(gif(1, 5, kColours, 0, {laced})), decoded(gif(1, 5, kColours, 0, {rows})));
  // A local table wins over the global one.
  Frame local = frame(1, 1, {0});
  local.local = {7, 8, 9, 0, 0, 0};
  EXPECT_EQ(decoded(gif(1, 1, kColours, 0, {local})), (std::vector<uint8_t>{7, 8, 9, 255}));
}

TEST(GifRead, LzwCases) {
  // KwKwK: clear, 0, then the next free code 6 ("0 0"), end.
  Frame k = frame(3, 1, {});
  k.data = subBlocks({{4, 3}, {0, 3}, {6, 3}, {5, 3}});
  EXPECT_EQ(decoded(gif(3, 1, kColours, 0, {k})),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
  // A code above the next free one is refused.
  k.data = subBlocks({{4, 3}, {0, 3}, {7, 3}, {5, 3}});
  EXPECT_TRUE(decoded(gif(3, 1, kColours, 0, {k})).empty());
  // A value beyond a 4-entry table; minimum code sizes 0 and 13; data ending early.
  EXPECT_TRUE(decoded(gif(2, 1, kColours, 0, {frame(2, 1, {0, 3}, 3)})).size() == 8);
  Frame beyond = frame(2, 1, {0, 6}, 3);
  EXPECT_TRUE(decoded(gif(2, 1, kColours, 0, {beyond})).empty());
  for (int m : {0, 13}) {
    Frame f = frame(2, 1, {0, 1});
    f.minimum = m;
    EXPECT_TRUE(decoded(gif(2, 1, kColours, 0, {f})).empty()) << m;
  }
  Frame shortData = frame(3, 1, {0, 1});
  EXPECT_TRUE(decoded(gif(3, 1, kColours, 0, {shortData})).empty());
  const Bytes whole = gif(2, 1, kColours, 0, {frame(2, 1, {0, 1})});
  EXPECT_TRUE(decoded(Bytes(whole.begin(), whole.end() - 4)).empty());
  // No image before the trailer.
  EXPECT_TRUE(decoded(gif(2, 1, kColours, 0, {})).empty());
  // A size-only bitmap learns the screen size.
  LumoraBitmap *s = LumoraBitmap_newSizeOnly();
  Input in(gif(640, 480, kColours, 0, {frame(2, 1, {0, 1})}));
  EXPECT_EQ(LumoraBitmap_load(s, in.s, nullptr), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(s), 640);
  LumoraBitmap_release(s);
}

// Real compressed files: the table fills to 4096 entries on a noisy 256-colour picture.
TEST(GifRead, ToolFilesAgainstGiftopnm) {
  if (!haveTool("convert") || !haveTool("giftopnm"))
    GTEST_SKIP() << "ImageMagick or netpbm missing";
  TempDir dir;
  ASSERT_EQ(run("convert -size 160x120 plasma:fractal -seed 3 +noise Random -colors 256 " +
                dir.file("noise.gif") + " 2>/dev/null"),
            0);
  ASSERT_EQ(run("convert -size 40x30 gradient:red-blue -interlace GIF " + dir.file("laced.gif")),
            0);
  ASSERT_EQ(run("convert -size 40x30 gradient:red-blue -interlace none " + dir.file("plain.gif")),
            0);
  for (const char *name : {"noise.gif", "laced.gif", "plain.gif"}) {
    ASSERT_EQ(run("giftopnm " + dir.file(name) + " > " + dir.file("o.ppm") + " 2>/dev/null"), 0);
    Pnm want;
    ASSERT_TRUE(parsePnm(readFile(dir.file("o.ppm")), &want));
    LumoraBitmap *b = LumoraBitmap_newRGB();
    Input in(readFile(dir.file(name)));
    EXPECT_EQ(LumoraBitmap_load(b, in.s, nullptr), 0) << name;
    EXPECT_EQ(pixelsOf(b), std::vector<uint8_t>(want.samples.begin(), want.samples.end())) << name;
    LumoraBitmap_release(b);
  }
  if (haveTool("gifbuild")) {
    // giflib's own writer, from the text description of another file.
    ASSERT_EQ(
        run("gifbuild -d " + dir.file("laced.gif") + " > " + dir.file("g.txt") + " 2>/dev/null"),
        0);
    ASSERT_EQ(run("gifbuild " + dir.file("g.txt") + " > " + dir.file("g.gif") + " 2>/dev/null"), 0);
    ASSERT_EQ(run("giftopnm " + dir.file("g.gif") + " > " + dir.file("g.ppm") + " 2>/dev/null"), 0);
    Pnm want;
    ASSERT_TRUE(parsePnm(readFile(dir.file("g.ppm")), &want));
    LumoraBitmap *b = LumoraBitmap_newRGB();
    Input in(readFile(dir.file("g.gif")));
    EXPECT_EQ(LumoraBitmap_load(b, in.s, nullptr), 0);
    EXPECT_EQ(pixelsOf(b), std::vector<uint8_t>(want.samples.begin(), want.samples.end()));
    LumoraBitmap_release(b);
  }
}

}  // namespace
