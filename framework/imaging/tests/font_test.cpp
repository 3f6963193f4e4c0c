// Fonts: the built-in files by description (checked against the files on disk), faces from memory
// and streams with their lifetimes, the layout (advances, encodings, UTF-8 edges, NUL, one
// FreeType call per size), metrics, and drawing (passes, alignment, rotation, stretch, clipping,
// indexed bitmaps, translucent colours, locks).
#include "lumora/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lumora/memory.h"
#include "lumora/palette.h"
#include "lumora/pixels.h"
#include "lumora_internal.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

// Finds a table entry by exact file name and gives null when there is none. The tests use the
// entry's own data pointer and size as the expected values of a look-up.
const lumora::detail::BuiltinFont *builtin(const std::string &file) {
  const lumora::detail::BuiltinFont *all = lumora::detail::builtinFonts();
  for (int i = 0; i < lumora::detail::kBuiltinFontCount; i++) {
    if (file == all[i].file) return &all[i];
  }
  return nullptr;
}

TEST(Fonts, LookupByDescription) {
  // The rows fix the grammar of a description. Letter case and the number of inner spaces don't
  // matter, but a leading space does. The family comes first, "bold" and "italic" follow in either
  // order, each once at most, and a style without a family is refused. An italic serif falls back
  // to the upright file of the same weight.
  const struct {
    const char *description;
    const char *file;  // null: refused
  } cases[] = {
      {"", "RobotoSlab-Regular.otf"},
      {"serif", "RobotoSlab-Regular.otf"},
      {"Times New Roman", "RobotoSlab-Regular.otf"},
      {"times   new  roman bold", "RobotoSlab-Bold.otf"},
      {"default bold", "RobotoSlab-Bold.otf"},
      {"serif italic", "RobotoSlab-Regular.otf"},
      {"Times bold italic", "RobotoSlab-Bold.otf"},
      {"sans", "Roboto-Regular.ttf"},
      {"Sans Bold Italic", "Roboto-BoldItalic.ttf"},
      {"arial italic bold", "Roboto-BoldItalic.ttf"},
      {"HELVETICA bold", "Roboto-Bold.ttf"},
      {"sans-serif italic", "Roboto-Italic.ttf"},
      {"sansserif", "Roboto-Regular.ttf"},
      {"verdana", "Roboto-Regular.ttf"},
      {"tahoma", "Roboto-Regular.ttf"},
      {"courier new bold", "RobotoMono_700Bold.ttf"},
      {"courier", "RobotoMono_400Regular.ttf"},
      {"mono italic", "RobotoMono_400Regular_Italic.ttf"},
      {"monospace bold italic", "RobotoMono_700Bold_Italic.ttf"},
      {"fixed", "RobotoMono_400Regular.ttf"},
      {"monotype", "RobotoMono_400Regular.ttf"},
      {"bold", nullptr},
      {"sans bold bold", nullptr},
      {"sans italic italic", nullptr},
      {"sans extra", nullptr},
      {"courier old", nullptr},
      {"sansbold", nullptr},
      {"times new", nullptr},
      {" sans", nullptr},
  };
  for (const auto &c : cases) {
    // Starts at a value no look-up gives, so a refusal has to write 0 itself to pass.
    int32_t size = -7;
    const uint8_t *data = LumoraFonts_lookup(c.description, &size);
    if (!c.file) {
      EXPECT_EQ(data, nullptr) << c.description;
      EXPECT_EQ(size, 0) << c.description;
      // Leaves before the look-up by file name, which would otherwise build a std::string from a
      // null pointer.
      continue;
    }
    const lumora::detail::BuiltinFont *expected = builtin(c.file);
    ASSERT_NE(expected, nullptr) << c.file;
    // Compares addresses, not contents: a look-up hands out the table's own bytes, whichever alias
    // led to it.
    EXPECT_EQ(data, expected->data) << c.description;
    EXPECT_EQ(uint64_t(size),
              std::filesystem::file_size(std::string(LUMORA_TEST_FONTS_DIR "/") + c.file))
        << c.description;
  }
  // A null description counts as the empty one, and a caller that doesn't want the size may pass
  // null for it.
  EXPECT_EQ(LumoraFonts_lookup(nullptr, nullptr), builtin("RobotoSlab-Regular.otf")->data);
  int32_t size = 0;
  EXPECT_EQ(LumoraFonts_getDefault(&size), builtin("Roboto-Regular.ttf")->data);
  EXPECT_EQ(size, builtin("Roboto-Regular.ttf")->size);
  // The two notions of default differ: the empty description gives the serif face, while the
  // default font is the sans one.
  EXPECT_NE(LumoraFonts_getDefault(nullptr), LumoraFonts_lookup("", nullptr));
}

// Gives each test its own font library and one sans face made from the built-in bytes. The
// pointers start as null because GoogleTest runs TearDown even after a failed SetUp, and it would
// otherwise read indeterminate values. The font is released before the library it was made from.
class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = LumoraFontLib_new();
    ASSERT_NE(lib, nullptr);
    int32_t size = 0;
    const uint8_t *data = LumoraFonts_getDefault(&size);
    sans = LumoraFont_newFromMemory(lib, data, size, 0, 0);
    ASSERT_NE(sans, nullptr);
  }
  void TearDown() override {
    LumoraFont_release(sans);
    LumoraFontLib_release(lib);
  }

  // Measures only the advance width. Sizes and results are in 64ths of a pixel, so the default of
  // 16 * 64 = 1024 means 16 pixels. A length of -1 means the text runs to its terminator.
  int32_t width(LumoraFont *f, const void *text, int32_t encoding, int32_t length,
                int32_t size = 16 * 64) {
    // A measure that wrote nothing would leave -1 here, which can't pass for a width.
    int32_t w = -1;
    EXPECT_EQ(LumoraFont_measure(f, size, text, encoding, length, &w, nullptr, nullptr), 1);
    return w;
  }

  LumoraFontLib *lib = nullptr;
  LumoraFont *sans = nullptr;
};

TEST_F(FontTest, FacesFromMemoryAndStreams) {
  const int32_t hello = width(sans, "Hello", 1, -1);
  EXPECT_GT(hello, 0);
  int32_t size = 0;
  const uint8_t *data = LumoraFonts_lookup("mono", &size);
  // A private copy outlives the caller's bytes.
  auto *bytes = new Bytes(data, data + size);
  // The negative face index is accepted and still gives a usable font, whereas index 5 is refused
  // further down.
  LumoraFont *copied = LumoraFont_newFromMemory(lib, bytes->data(), size, LUMORA_FONT_COPY, -3);
  delete bytes;
  ASSERT_NE(copied, nullptr);
  // Measuring after the delete makes the font read its tables again, so this also shows that it no
  // longer depends on the caller's bytes.
  EXPECT_EQ(width(copied, "iii", 1, -1), width(copied, "mmm", 1, -1));  // a fixed pitch
  LumoraFont_release(copied);
  // A stream is held while the font lives, and lays text out like the same bytes in memory.
  LumoraFont *mono = LumoraFont_newFromMemory(lib, data, size, 0, 0);
  ZynStream *stream = ZynStream_newMemory(data, uint64_t(size));
  LumoraFont *streamed = LumoraFont_newFromStream(lib, stream, 0);
  ASSERT_NE(streamed, nullptr);
  // One reference belongs to this test and one to the font. Releasing the font must bring the
  // count back to 1, and the test then drops its own.
  EXPECT_EQ(ZynObject_refCount(stream), 2);
  EXPECT_EQ(width(streamed, "Hello", 1, -1), width(mono, "Hello", 1, -1));
  // Makes sure the mono face was really loaded: with the sans face in its place the comparison
  // above would still hold.
  EXPECT_NE(width(mono, "Hello", 1, -1), hello);
  LumoraFont_release(streamed);
  EXPECT_EQ(ZynObject_refCount(stream), 1);
  EXPECT_EQ(LumoraFont_newFromStream(nullptr, stream, 0), nullptr);
  ZynStream_release(stream);
  LumoraFont_release(mono);

  // Refused inputs.
  const Bytes junk(4096, 0x5a);
  ZynStream *junkStream = ZynStream_newMemory(junk.data(), junk.size());
  EXPECT_EQ(LumoraFont_newFromStream(lib, junkStream, 0), nullptr);
  // A failed open must give back any reference it took on the stream, or the stream would outlive
  // the release below.
  EXPECT_EQ(ZynObject_refCount(junkStream), 1);
  ZynStream_release(junkStream);
  EXPECT_EQ(LumoraFont_newFromMemory(lib, junk.data(), int32_t(junk.size()), 0, 0), nullptr);
  EXPECT_EQ(LumoraFont_newFromMemory(lib, junk.data(), int32_t(junk.size()), LUMORA_FONT_COPY, 0),
            nullptr);
  EXPECT_EQ(LumoraFont_newFromMemory(nullptr, data, size, 0, 0), nullptr);
  EXPECT_EQ(LumoraFont_newFromMemory(lib, nullptr, size, 0, 0), nullptr);
  EXPECT_EQ(LumoraFont_newFromMemory(lib, data, 0, 0, 0), nullptr);
  EXPECT_EQ(LumoraFont_newFromMemory(lib, data, size, 0, 5), nullptr);  // no such face
  EXPECT_EQ(LumoraFont_newFromStream(lib, nullptr, 0), nullptr);
  // A stream made over a buffer for writing can't supply font data, so opening a font from it
  // fails.
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *writer = ZynStream_newBuffer(buffer);
  EXPECT_EQ(LumoraFont_newFromStream(lib, writer, 0), nullptr);
  ZynStream_release(writer);
  ZynBuffer_release(buffer);
  EXPECT_EQ(LumoraFont_setSize(nullptr, 64), -1);
}

// Counts the character-size calls that reach FreeType.
int gSizeCalls = 0;
// Taking the type from the FreeType function itself keeps the saved pointer the same type as the
// one it is copied from.
decltype(&FT_Set_Char_Size) gRealSetCharSize = nullptr;
// Stands in for the real call with the same signature and passes everything on, so layout keeps
// working while it is counted. The saved pointer must be set before this is installed.
FT_Error countingSetCharSize(FT_Face face, FT_F26Dot6 w, FT_F26Dot6 h, FT_UInt hr, FT_UInt vr) {
  gSizeCalls++;
  return gRealSetCharSize(face, w, h, hr, vr);
}

TEST_F(FontTest, LayoutAdvancesEncodingsAndEnds) {
  const int32_t A = width(sans, "A", 0, -1), b = width(sans, "b", 0, -1);
  EXPECT_GT(A, 0);
  // The run is exactly the sum of its advances, with nothing added or taken away between these two
  // letters.
  EXPECT_EQ(width(sans, "Ab", 0, -1), A + b);
  int32_t w = 0, ascent = 0, descent = 0;
  LumoraFont_measure(sans, 16 * 64, "Ag", 1, -1, &w, &ascent, &descent);
  // At 16 pixels the ascent must exceed 10 pixels (640) and the descent 2 pixels (128). Both come
  // back as positive distances from the baseline, unlike the descender metric, which is negative.
  EXPECT_GT(ascent, 10 * 64);
  EXPECT_GT(descent, 2 * 64);

  // The same text in every encoding, the length counting bytes.
  const struct {
    // Judging by the bytes, 0 and 1 take one byte for these letters, 2 and 3 are 16-bit
    // big-endian, 4 is 16-bit little-endian, 5 and 6 are 32-bit big-endian and 7 is 32-bit
    // little-endian.
    int32_t encoding;
    Bytes bytes;
  } encodings[] = {
      {0, {'A', 'b'}},
      {1, {'A', 'b'}},
      {2, {0, 'A', 0, 'b'}},
      {3, {0, 'A', 0, 'b'}},
      {4, {'A', 0, 'b', 0}},
      {5, {0, 0, 0, 'A', 0, 0, 0, 'b'}},
      {6, {0, 0, 0, 'A', 0, 0, 0, 'b'}},
      {7, {'A', 0, 0, 0, 'b', 0, 0, 0}},
  };
  for (const auto &e : encodings) {
    // The byte vectors have no terminator, so the length must be given: 2, 4 or 8 bytes for the
    // same two letters.
    EXPECT_EQ(width(sans, e.bytes.data(), e.encoding, int32_t(e.bytes.size())), A + b)
        << e.encoding;
  }
  // A character cut short by the length is no character; an unknown encoding has none.
  EXPECT_EQ(width(sans, "\0A\0b", 2, 3), A);
  EXPECT_EQ(width(sans, "Ab", 9, 2), 0);

  // UTF-8 edges: a lead byte without its continuation is a character of its own.
  auto latin1 = [&](std::initializer_list<uint8_t> bytes) {
    // In encoding 0 each byte is one character of the same value, so this gives the width expected
    // when UTF-8 bytes are taken one by one.
    Bytes v(bytes);
    return width(sans, v.data(), 0, int32_t(v.size()));
  };
  // 0x28 is not a continuation byte, so 0xC3 stands alone and the parenthesis after it is still
  // read as its own character.
  EXPECT_EQ(width(sans, "\xC3\x28", 1, -1), latin1({0xC3, 0x28}));
  // A valid pair joins into one character: 0xC3 gives 3, 0xA9 gives 0x29, and 3 * 64 + 41 = 233,
  // which is 0xE9.
  EXPECT_EQ(width(sans, "\xC3\xA9", 1, -1), latin1({0xE9}));
  // The length hides the second byte, so the lead byte stands alone even though its continuation
  // follows in memory.
  EXPECT_EQ(width(sans, "\xC3\xA9", 1, 1), latin1({0xC3}));
  EXPECT_EQ(width(sans, "\xF8", 1, -1), latin1({0xF8}));
  // The terminator cuts the three-byte sequence short, and both bytes then count as separate
  // characters.
  EXPECT_EQ(width(sans, "\xE2\x82", 1, -1), latin1({0xE2, 0x82}));
  // The three bytes give 2 * 4096 + 2 * 64 + 44 = 8364, which is 0x20AC, the value spelled out in
  // the 16-bit encoding on the other side.
  EXPECT_EQ(width(sans, "\xE2\x82\xAC", 1, -1), width(sans, "\x20\xAC", 2, 2));  // the euro sign
  EXPECT_EQ(width(sans, "\x80", 1, -1), latin1({0x80}));
  // A NUL character ends the text whatever the length.
  EXPECT_EQ(width(sans, "A\0b", 0, 3), A);
  EXPECT_EQ(width(sans, "", 1, -1), 0);

  // Setting the same size again does not reach FreeType.
  lumora::detail::FreeTypeApi *ft = lumora::detail::freeType();
  // The library calls FreeType through a shared table of function pointers, so swapping one entry
  // is enough to watch the calls.
  gRealSetCharSize = ft->setCharSize;
  ft->setCharSize = countingSetCharSize;
  gSizeCalls = 0;
  LumoraFont_setSize(sans, 20 * 64);
  LumoraFont_setSize(sans, 20 * 64);
  width(sans, "A", 0, -1, 20 * 64);
  // Three requests for 20 pixels, the last one through measuring, need a single call. The face was
  // at 16 pixels before, so the first request can't be skipped.
  EXPECT_EQ(gSizeCalls, 1);
  LumoraFont_setSize(sans, 0);
  LumoraFont_setSize(sans, 20 * 64);
  // Size 0 followed by 20 pixels adds exactly one call, so the zero size makes no call that is
  // counted on top of the new size.
  EXPECT_EQ(gSizeCalls, 2);
  // The table is shared by the whole process, so the real function must go back before other tests
  // run.
  ft->setCharSize = gRealSetCharSize;

  // Without a size nothing is written.
  w = -5;
  EXPECT_EQ(LumoraFont_measure(sans, 0, "A", 0, -1, &w, nullptr, nullptr), 1);
  // Measuring still reports 1 in this case, so a caller can't tell from the result that its
  // variables were left alone and has to initialise them.
  EXPECT_EQ(w, -5);
  EXPECT_EQ(LumoraFont_measure(nullptr, 64, "A", 0, -1, &w, nullptr, nullptr), 1);
}

TEST_F(FontTest, Metrics) {
  int32_t v[7], scaled[7];
  for (int kind = 0; kind < 7; kind++) {
    // Size 0 asks for the raw font units and any other size for scaled values. The kinds run from
    // 0 to 6, which is why 7 and -1 are refused below.
    EXPECT_EQ(LumoraFont_getMetric(sans, 0, kind, &v[kind]), 0) << kind;
    EXPECT_EQ(LumoraFont_getMetric(sans, 20 * 64, kind, &scaled[kind]), 0) << kind;
  }
  // In font units the ascender is above the baseline and the descender below it.
  EXPECT_GT(v[LUMORA_METRIC_ASCENDER], 0);
  EXPECT_LT(v[LUMORA_METRIC_DESCENDER], 0);
  // The descender is negative, so subtracting it adds its depth to the ascender. The line height
  // has to hold at least that sum.
  EXPECT_GE(v[LUMORA_METRIC_HEIGHT], v[LUMORA_METRIC_ASCENDER] - v[LUMORA_METRIC_DESCENDER]);
  // At 20 pixels the metrics are the units scaled to 26.6 (within a pixel's rounding).
  const double scale = 20.0 * 64 / 2048;  // Roboto's em
  // The scale is 1280 / 2048 = 0.625, so 1000 font units become 625, a little under 10 pixels. The
  // tolerance of 64 is one whole pixel.
  EXPECT_NEAR(scaled[LUMORA_METRIC_ASCENDER], v[LUMORA_METRIC_ASCENDER] * scale, 64);
  EXPECT_NEAR(scaled[LUMORA_METRIC_DESCENDER], v[LUMORA_METRIC_DESCENDER] * scale, 64);
  EXPECT_NEAR(scaled[LUMORA_METRIC_HEIGHT], v[LUMORA_METRIC_HEIGHT] * scale, 64);
  // At a given size both maximum advances are reported as the same number, and the next check ties
  // that number to the scaled width.
  EXPECT_EQ(scaled[LUMORA_METRIC_MAX_ADVANCE_WIDTH], scaled[LUMORA_METRIC_MAX_ADVANCE_HEIGHT]);
  EXPECT_NEAR(scaled[LUMORA_METRIC_MAX_ADVANCE_WIDTH], v[LUMORA_METRIC_MAX_ADVANCE_WIDTH] * scale,
              64);
  // The underline stays in font units.
  EXPECT_EQ(scaled[LUMORA_METRIC_UNDERLINE_POSITION], v[LUMORA_METRIC_UNDERLINE_POSITION]);
  EXPECT_EQ(scaled[LUMORA_METRIC_UNDERLINE_THICKNESS], v[LUMORA_METRIC_UNDERLINE_THICKNESS]);
  // A negative position puts the underline below the baseline.
  EXPECT_LT(v[LUMORA_METRIC_UNDERLINE_POSITION], 0);
  int32_t x;
  EXPECT_EQ(LumoraFont_getMetric(sans, 0, 7, &x), -1);
  EXPECT_EQ(LumoraFont_getMetric(sans, 0, -1, &x), -1);
  EXPECT_EQ(LumoraFont_getMetric(nullptr, 0, 0, &x), -1);
}

// The bounding box of the pixels that differ from the background.
struct Box {
  // The low corner starts far too high and the high corner at -1, so the first differing pixel
  // sets all four edges and an untouched box stays recognisable.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  // Both edges belong to the box: x from 3 to 5 is a width of 3. The result means nothing for an
  // empty box, so check empty() first.
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  bool empty() const { return x1 < 0; }
};

Box inkBox(LumoraBitmap *b, const Bytes &background) {
  Box box;
  const int w = LumoraBitmap_getWidth(b), h = LumoraBitmap_getHeight(b);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // The comparison is exact, so even the faintest smoothed edge pixel counts as ink.
      if (pixelAt(b, x, y) == background) continue;
      box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

// Four bytes in the order red, green, blue, alpha, both opaque.
const Bytes kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255};

class Drawing : public FontTest {
 protected:
  // Draws text on a fresh white 300 x 200 canvas and returns the canvas.
  LumoraBitmap *draw(const char *text, int32_t x, int32_t y, int32_t h = 0, int32_t v = 0,
                     double angle = 0, double stretch = 1, const uint8_t *fill = kBlack.data(),
                     const uint8_t *outline = nullptr, int32_t outlineWidth = 0,
                     int32_t size = 24 * 64) {
    LumoraBitmap *canvas = makeFilled(LUMORA_MODE_RGBA, 300, 200, kWhite);
    // A null fill or outline leaves out that pass. The text goes in as encoding 1 with length -1,
    // so it ends at its terminator.
    EXPECT_EQ(LumoraFont_drawText(canvas, lib, sans, size, outlineWidth, fill, angle, stretch,
                                  outline, x, y, h, v, text, 1, -1),
              0);
    // Drawing locks the bitmap to reach its pixels and must leave it unlocked. The caller gets the
    // canvas and has to release it.
    EXPECT_EQ(LumoraBitmap_isLocked(canvas), 0);
    return canvas;
  }
  Box boxOf(const char *text, int32_t x, int32_t y, int32_t h = 0, int32_t v = 0, double angle = 0,
            double stretch = 1) {
    LumoraBitmap *canvas = draw(text, x, y, h, v, angle, stretch);
    const Box box = inkBox(canvas, kWhite);
    LumoraBitmap_release(canvas);
    return box;
  }
};

TEST_F(Drawing, AlignmentMovesTheInkBox) {
  int32_t W = 0, A = 0, D = 0;
  LumoraFont_measure(sans, 24 * 64, "Hxy", 1, -1, &W, &A, &D);
  const Box base = boxOf("Hxy", 150, 100);
  ASSERT_FALSE(base.empty());
  // Adding 63 before dividing rounds 64ths up to whole pixels: a descent of 300 gives 363 / 64 =
  // 5, so ink may reach row 105 but not beyond.
  EXPECT_LE(base.y1, 100 + (D + 63) / 64);
  EXPECT_GE(base.y0, 100 - (A + 63) / 64);
  // Rounds to the nearest pixel by adding half a unit before the shift. Shift 6 turns 64ths into
  // pixels and shift 7 halves as well: 1000 gives 1032 >> 6 = 16 and 1064 >> 7 = 8. The 64-bit
  // type and the arithmetic shift also serve the negative D - A.
  auto half = [](int64_t v, int shift) { return int((v + (int64_t(1) << (shift - 1))) >> shift); };
  const struct {
    // Horizontal 1 ends the run at x and 2 centres it. Vertical 1 puts the bottom of the line at
    // y, 2 its top and 3 its middle. Unknown values such as 7 and 9 move nothing.
    int h, v, dx, dy;
  } cases[] = {
      {1, 0, -half(W, 6), 0}, {2, 0, -half(W, 7), 0},     {0, 1, 0, -half(D, 6)},
      {0, 2, 0, half(A, 6)},  {0, 3, 0, -half(D - A, 7)}, {2, 3, -half(W, 7), -half(D - A, 7)},
      {7, 9, 0, 0},
  };
  for (const auto &c : cases) {
    const Box box = boxOf("Hxy", 150, 100, c.h, c.v);
    // Moving all four edges by the same whole pixels shows that alignment shifts the run without
    // changing how it is rasterised.
    EXPECT_EQ(box.x0, base.x0 + c.dx) << c.h << "," << c.v;
    EXPECT_EQ(box.x1, base.x1 + c.dx) << c.h << "," << c.v;
    EXPECT_EQ(box.y0, base.y0 + c.dy) << c.h << "," << c.v;
    EXPECT_EQ(box.y1, base.y1 + c.dy) << c.h << "," << c.v;
  }
}

TEST_F(Drawing, RotationAndStretch) {
  const Box base = boxOf("Hello", 100, 100);
  // The run must be wider than tall, or swapping the two in the quarter turn would prove nothing.
  ASSERT_GT(base.width(), base.height());
  // A quarter turn makes the run tall and narrow.
  const Box turned = boxOf("Hello", 150, 100, 0, 0, M_PI / 2);
  // Angles are in radians. The outlines are rasterised afresh after turning, so smoothed edges may
  // gain or lose a pixel on each side.
  EXPECT_NEAR(turned.height(), base.width(), 2);
  EXPECT_NEAR(turned.width(), base.height(), 2);
  // Stretch 2 doubles the width and keeps the height.
  const Box wide = boxOf("Hello", 20, 100, 0, 0, 0, 2);
  EXPECT_NEAR(wide.width(), 2 * base.width(), 3);
  EXPECT_EQ(wide.height(), base.height());
  // Stretch 0 or below is no stretch.
  const Box none = boxOf("Hello", 100, 100, 0, 0, 0, -1);
  EXPECT_EQ(none.width(), base.width());
}

int gRenders = 0;
decltype(&FT_Glyph_To_Bitmap) gRealToBitmap = nullptr;
// Every glyph turned into pixels passes through here and is forwarded unchanged, so the count
// tells whether a glyph was skipped before the costly step or merely clipped after it.
FT_Error countingToBitmap(FT_Glyph *g, FT_Render_Mode mode, const FT_Vector *origin, FT_Bool d) {
  gRenders++;
  return gRealToBitmap(g, mode, origin, d);
}

TEST_F(Drawing, GlyphsOutsideAreNotRendered) {
  lumora::detail::FreeTypeApi *ft = lumora::detail::freeType();
  gRealToBitmap = ft->glyphToBitmap;
  ft->glyphToBitmap = countingToBitmap;
  gRenders = 0;
  // One start beyond each side of the 300 x 200 canvas: left, right, above and below, far enough
  // that no part of the word reaches in.
  for (auto at : {std::pair<int, int>{-500, 100}, {400, 100}, {100, -40}, {100, 260}}) {
    LumoraBitmap *canvas = draw("Hello", at.first, at.second);
    // 300 * 200 * 4 = 240000 bytes of 255 is the untouched white canvas.
    EXPECT_EQ(pixelsOf(canvas), Bytes(300 * 200 * 4, 255)) << at.first << "," << at.second;
    LumoraBitmap_release(canvas);
  }
  EXPECT_EQ(gRenders, 0);
  // Origins at the ends of 32 bits, moved further out by the alignment, stay outside.
  const struct {
    int32_t x, y, h, v;
    double angle;
  } ends[] = {{10, INT32_MAX, 0, 2, 0},
              {10, INT32_MIN, 0, 1, 0},
              {INT32_MIN, 100, 1, 0, 0},
              {INT32_MAX, 100, 2, 0, M_PI},
              {INT32_MAX, INT32_MIN, 2, 3, M_PI / 3}};
  // Turned into 64ths of a pixel or moved by the ascent, these origins no longer fit 32 bits. A
  // wrapped sum could land back on the canvas, so positions need wider arithmetic all the way to
  // the outside check.
  for (const auto &e : ends) {
    LumoraBitmap *canvas = draw("Hello", e.x, e.y, e.h, e.v, e.angle);
    EXPECT_EQ(pixelsOf(canvas), Bytes(300 * 200 * 4, 255)) << e.x << "," << e.y;
    LumoraBitmap_release(canvas);
  }
  EXPECT_EQ(gRenders, 0);
  // Half in: only the glyphs that reach in are rendered.
  LumoraBitmap *canvas = draw("Hello", -30, 100);
  EXPECT_GT(gRenders, 0);
  // The word has five glyphs, so fewer than five renders means that at least the first one was
  // skipped.
  EXPECT_LT(gRenders, 5);
  LumoraBitmap_release(canvas);
  ft->glyphToBitmap = gRealToBitmap;
}

TEST_F(Drawing, TheOutlineGoesOverTheFill) {
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  LumoraBitmap *filled = draw("O", 100, 150, 0, 0, 0, 1, red, nullptr, 0, 96 * 64);
  LumoraBitmap *stroked = draw("O", 100, 150, 0, 0, 0, 1, nullptr, blue, 4 * 64, 96 * 64);
  LumoraBitmap *both = draw("O", 100, 150, 0, 0, 0, 1, red, blue, 4 * 64, 96 * 64);
  const Bytes pureRed = {255, 0, 0, 255}, pureBlue = {0, 0, 255, 255};
  // Counts the pixels compared, so the test can't pass by never finding a fully covered one.
  // Smoothed edges are mixed colours and would match neither pure value.
  int inner = 0;
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 300; x++) {
      // Inside the glyph and fully under the stroke: the outline's colour shows.
      if (pixelAt(filled, x, y) == pureRed && pixelAt(stroked, x, y) == pureBlue) {
        inner++;
        EXPECT_EQ(pixelAt(both, x, y), pureBlue) << x << "," << y;
      }
    }
  }
  EXPECT_GT(inner, 20);
  // The outline alone draws too.
  EXPECT_EQ(inkBox(stroked, kWhite).empty(), false);
  for (LumoraBitmap *b : {filled, stroked, both}) LumoraBitmap_release(b);
  // An outline width below one 64th of a pixel is no outline.
  LumoraBitmap *thin = draw("O", 100, 150, 0, 0, 0, 1, nullptr, blue, 0, 96 * 64);
  EXPECT_TRUE(inkBox(thin, kWhite).empty());
  LumoraBitmap_release(thin);
}

TEST_F(Drawing, TranslucentColoursComposeOnce) {
  // A fully covered pixel of a translucent fill is the colour laid over the canvas once, as the
  // mask writer lays one fully covered sample.
  LumoraBitmap *opaque = draw("I", 100, 150, 0, 0, 0, 1, kBlack.data(), nullptr, 0, 96 * 64);
  // Half-opaque black over white leaves about 127 in each colour channel. Laying it down twice
  // would leave about 63, which the comparison below would catch.
  const uint8_t grey[4] = {0, 0, 0, 128};
  LumoraBitmap *translucent = draw("I", 100, 150, 0, 0, 0, 1, grey, nullptr, 0, 96 * 64);
  LumoraBitmap *reference = makeFilled(LUMORA_MODE_RGBA, 1, 1, kWhite);
  const uint8_t full = 255;
  // Takes the expected value from the mask writer instead of a constant, so both sides round
  // alike.
  LumoraBitmap_putMask(reference, &full, grey, 0, 0, 1, 1, 1, LUMORA_MODE_GRAY,
                       LUMORA_COMPOSE_OVER);
  int covered = 0;
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 300; x++) {
      // The opaque drawing serves as the map of full coverage: only where it is pure black is the
      // glyph's coverage complete.
      if (pixelAt(opaque, x, y) != kBlack) continue;
      covered++;
      EXPECT_EQ(pixelAt(translucent, x, y), pixelAt(reference, 0, 0)) << x << "," << y;
    }
  }
  EXPECT_GT(covered, 100);
  for (LumoraBitmap *b : {opaque, translucent, reference}) LumoraBitmap_release(b);
}

TEST_F(Drawing, IndexedBitmapsTakeTheEntryNearestToWhite) {
  LumoraBitmap *b = makeFilled(LUMORA_MODE_INDEXED, 120, 60, {0});
  LumoraPalette *palette = LumoraBitmap_getPalette(b);
  LumoraPalette_setCount(palette, 4);
  LumoraPalette_setEntry(palette, 0, 0, 0, 0);
  LumoraPalette_setEntry(palette, 1, 255, 0, 0);
  // This entry misses white by only 15, 5 and 10, while each of the others is off by 255 in at
  // least two channels.
  LumoraPalette_setEntry(palette, 2, 240, 250, 245);
  LumoraPalette_setEntry(palette, 3, 0, 0, 255);
  // The colour is ignored for indexed bitmaps, so its value must not influence which entry is
  // chosen.
  const uint8_t anyColour[4] = {1, 2, 3, 255};
  EXPECT_EQ(LumoraFont_drawText(b, lib, sans, 24 * 64, 0, anyColour, 0, 1, nullptr, 10, 40, 0, 0,
                                "Hello", 1, -1),
            0);
  int set = 0;
  for (uint8_t v : pixelsOf(b)) {
    // Indexes can't be blended, since a number between two entries names an unrelated colour. Each
    // pixel is therefore either the old index 0 or the chosen index 2.
    EXPECT_TRUE(v == 0 || v == 2) << int(v);
    set += v == 2;
  }
  EXPECT_GT(set, 30);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

TEST_F(Drawing, NothingToDraw) {
  LumoraBitmap *canvas = makeFilled(LUMORA_MODE_RGBA, 40, 40, kWhite);
  const Bytes before = pixelsOf(canvas);
  // This and the next three calls each lack one thing: both colours, the size, the characters, the
  // font. All of them report success, not an error.
  EXPECT_EQ(LumoraFont_drawText(canvas, lib, sans, 24 * 64, 0, nullptr, 0, 1, nullptr, 5, 30, 0, 0,
                                "Hi", 1, -1),
            0);
  EXPECT_EQ(LumoraFont_drawText(canvas, lib, sans, 0, 0, kBlack.data(), 0, 1, nullptr, 5, 30, 0, 0,
                                "Hi", 1, -1),
            0);
  EXPECT_EQ(LumoraFont_drawText(canvas, lib, sans, 24 * 64, 0, kBlack.data(), 0, 1, nullptr, 5, 30,
                                0, 0, "", 1, -1),
            0);
  EXPECT_EQ(LumoraFont_drawText(canvas, lib, nullptr, 24 * 64, 0, kBlack.data(), 0, 1, nullptr, 5,
                                30, 0, 0, "Hi", 1, -1),
            0);
  // One comparison covers the four calls above, since ink from any of them would still be there.
  EXPECT_EQ(pixelsOf(canvas), before);
  // The stroked pass needs the font library for its stroker.
  EXPECT_EQ(LumoraFont_drawText(canvas, nullptr, sans, 24 * 64, 128, nullptr, 0, 1, kBlack.data(),
                                5, 30, 0, 0, "Hi", 1, -1),
            0);
  // With no fill, the 2-pixel outline was the only pass, so without the library nothing at all is
  // drawn, again without an error.
  EXPECT_EQ(pixelsOf(canvas), before);
  LumoraBitmap_release(canvas);
}

TEST_F(FontTest, EveryBuiltinFileDraws) {
  // Two serif, four sans and four mono faces, one description for each file that the look-up table
  // above expects.
  for (const char *description :
       {"serif", "serif bold", "sans", "sans bold", "sans italic", "sans bold italic", "mono",
        "mono bold", "mono italic", "mono bold italic"}) {
    int32_t size = 0;
    const uint8_t *data = LumoraFonts_lookup(description, &size);
    LumoraFont *f = LumoraFont_newFromMemory(lib, data, size, 0, 0);
    ASSERT_NE(f, nullptr) << description;
    LumoraBitmap *canvas = makeFilled(LUMORA_MODE_RGBA, 100, 40, kWhite);
    LumoraFont_drawText(canvas, lib, f, 20 * 64, 0, kBlack.data(), 0, 1, nullptr, 4, 30, 0, 0,
                        "Qorn", 1, -1);
    // The result of drawing isn't checked above because success is also reported when nothing is
    // drawn; ink on the canvas is the real proof.
    EXPECT_FALSE(inkBox(canvas, kWhite).empty()) << description;
    LumoraBitmap_release(canvas);
    LumoraFont_release(f);
  }
}

}  // namespace
