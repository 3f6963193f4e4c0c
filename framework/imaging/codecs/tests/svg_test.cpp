// The "svg" format through the format database: probing, loading at placed sizes and angles,
// size-only bitmaps, failures, and media rendered more than once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lumora/load.h"
#include "lumora/memory.h"
#include "lumora/options.h"
#include "lumora/svgcodec.h"
#include "lumora_support.h"

namespace {

// The record comes from the built-in registration.
class SvgCodec : public ::testing::Test {};

// Owns a copy of the text and a memory stream over it. The order of the members matters: bytes
// must be declared before s, since s is made from its buffer. The destructor body releases the
// stream while the text still exists.
struct Stream {
  explicit Stream(const std::string &text)
      : bytes(text), s(ZynStream_newMemory(bytes.data(), bytes.size())) {}
  ~Stream() { ZynStream_release(s); }
  std::string bytes;
  ZynStream *s;
};

// The circle touches all four sides of the 4 x 4 page and leaves the corners transparent.
const std::string kCircle =
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
    "<circle cx='2' cy='2' r='2' fill='#ff0000'/></svg>";
// Only the top left quarter is painted, so each quarter turn gives a different picture.
const std::string kCorner =
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
    "<rect width='2' height='2' fill='#ff0000'/></svg>";

// Loads text through the database with the options; the result of LumoraBitmap_load.
int load(LumoraBitmap *b, const std::string &text, LumoraFormatOptions *options) {
  Stream in(text);
  return LumoraBitmap_load(b, in.s, options);
}

// Checks the registered slots and flags, then the probe on short texts. Leading blanks are
// skipped, and what follows must start with "<svg" or an XML declaration. The match is on the
// prefix alone, so "<svgx" is claimed, while a byte order mark or another element in front is not.
TEST_F(SvgCodec, RecordAndProbe) {
  LumoraFormat *f = LumoraFormatsDB_findByName("svg");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LumoraFormat_getProbe(f), LumoraSvg_probe);
  EXPECT_EQ(LumoraFormat_getReader(f), LumoraSvg_read);
  EXPECT_NE(LumoraFormat_getVectorLoader(f), nullptr);
  EXPECT_EQ(LumoraFormat_getWriter(f), nullptr);
  EXPECT_EQ(LumoraFormat_hasFlag(f, 1), 1);
  EXPECT_EQ(LumoraFormat_hasFlag(f, 2), 1);

  struct Case {
    std::string text;
    int claimed;
  } cases[] = {
      {"\n<svg width='1'/>", 1},
      {" \t\r\n<?xml version='1.0'?><html/>", 1},
      {"\xEF\xBB\xBF<svg/>", 0},
      {"<sv", 0},
      {"<svgx", 1},
      {"   \n", 0},
      {"", 0},
      {std::string(600, ' ') + "<svg/>", 0},  // the first 512 bytes are all blanks
      {"<html><svg/></html>", 0},
  };
  for (const Case &c : cases) {
    Stream in(c.text);
    EXPECT_EQ(LumoraSvg_probe(in.s), c.claimed) << c.text;
    // The stream is left as it was.
    std::vector<char> rest(c.text.size() + 1);
    // Asks for one byte more than the text has, so that surplus bytes would show up as well as
    // lost ones. The empty text is not read at all.
    int n = c.text.empty() ? 0 : ZynStream_read(in.s, rest.data(), int64_t(rest.size()));
    EXPECT_EQ(std::string(rest.data(), size_t(n > 0 ? n : 0)), c.text);
  }
}

TEST_F(SvgCodec, PlacedSizesRenderAtThatSize) {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setWidth(o, 400);
  LumoraFormatOptions_setHeight(o, 400);
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(load(b, kCircle, o), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 400);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 400);
  // Drawn at 400 x 400, the circle's rim is sharp; a 4 x 4 raster enlarged would blur (200, 5)
  // and reach (20, 20).
  EXPECT_EQ(lumoratest::pixelAt(b, 200, 5), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(lumoratest::pixelAt(b, 20, 20)[3], 0);
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

// Turns the painted quarter and looks at all 16 pixels. At 90 degrees it moves from the top left
// to the top right. Were the angle applied again after rasterising, it would end at the bottom
// right, where the 180 degree case belongs.
TEST_F(SvgCodec, TheAngleIsAppliedOnceInTheRasteriser) {
  struct Case {
    float angle;
    int x, y;  // where the red quarter lands
  } cases[] = {{0, 0, 0}, {90, 2, 0}, {180, 2, 2}, {-90, 0, 2}};
  for (const Case &c : cases) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setAngle(o, c.angle);
    LumoraBitmap *b = LumoraBitmap_new();
    ASSERT_EQ(load(b, kCorner, o), 0) << c.angle;
    ASSERT_EQ(LumoraBitmap_getVisibleWidth(b), 4) << c.angle;
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 4; x++) {
        // Halving the coordinates gives the quarter: x = 0 and 1 become 0, x = 2 and 3 become 1. A
        // pixel is red when both halves agree with the expected corner.
        bool red = x / 2 == c.x / 2 && y / 2 == c.y / 2;
        EXPECT_EQ(lumoratest::pixelAt(b, x, y)[3], red ? 255 : 0)
            << "angle " << c.angle << " at " << x << "," << y;
      }
    }
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
}

TEST_F(SvgCodec, SizeOnlyBitmapsGetTheSize) {
  LumoraBitmap *b = LumoraBitmap_newSizeOnly();
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraDecoderState *state = LumoraDecoderState_new(o);
  Stream in("<svg width='100' height='50'><rect width='1' height='1'/></svg>");
  // For a size-only bitmap the reader returns 1, and the document's size is found in both the
  // bitmap and the state.
  EXPECT_EQ(LumoraSvg_read(in.s, b, state), 1);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 100);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 50);
  EXPECT_FLOAT_EQ(LumoraDecoderState_getWidth(state), 100.0f);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(b);
}

TEST_F(SvgCodec, FailuresAreMinusOne) {
  LumoraBitmap *b = LumoraBitmap_new();
  // The first text has mismatched tags. The second is well formed and begins in a way the probe
  // claims, but its root is not an svg element, so it is the reader that has to fail.
  for (const char *text : {"<svg><rect></svg>", "<?xml version='1.0'?><html/>"}) {
    Stream in(text);
    EXPECT_EQ(LumoraSvg_read(in.s, b, nullptr), -1) << text;
    EXPECT_NE(load(b, text, nullptr), 0) << text;
  }
  // A size callback that refuses stops the read before any pixel.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(
      o, [](LumoraFormatOptions *, LumoraDecoderState *) { return 1; });
  EXPECT_NE(load(b, kCircle, o), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 0);
  LumoraFormatOptions_release(o);
  // An angle that is no number turns nothing: refused, by the load and by the reader alone,
  // before the bitmap changes.
  for (float angle : {NAN, INFINITY, -INFINITY}) {
    o = LumoraFormatOptions_new();
    LumoraFormatOptions_setAngle(o, angle);
    // A valid size is set so that the angle is the only reason left for a refusal.
    LumoraFormatOptions_setSize(o, 8, 8);
    EXPECT_EQ(load(b, kCircle, o), -1) << angle;
    LumoraDecoderState *state = LumoraDecoderState_new(o);
    Stream in(kCircle);
    EXPECT_EQ(LumoraSvg_read(in.s, b, state), -1) << angle;
    // One bitmap serves all the failing calls, so a width of 0 here shows that neither the load
    // nor the reader has resized it.
    EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 0) << angle;
    LumoraDecoderState_release(state);
    LumoraFormatOptions_release(o);
  }
  EXPECT_EQ(LumoraSvg_render(nullptr, b, nullptr), -1);
  EXPECT_EQ(LumoraMedia_render(nullptr, b, nullptr), -1);
  LumoraBitmap_release(b);
}

// Counts the calls of the free callback. The callback receives only the media, so the count is
// kept outside the test.
int freed = 0;
int countingFree(LumoraMedia *m) {
  freed++;
  // The callback takes the place of the codec's own one, so it has to pass the media on for the
  // parsed source to be released.
  return LumoraSvg_freeSource(m);
}

// Follows one media object through its life: loaded from the stream, rendered twice with the same
// decoder state, then released. The two bitmaps must be equal, so the first rendering may not use
// up or alter the source or the state. The source must survive both renderings and be freed once,
// by the release.
TEST_F(SvgCodec, MediaRenderAgainAndFreeOnce) {
  Stream in(kCircle);
  auto loader = LumoraFormat_getVectorLoader(LumoraFormatsDB_findByName("svg"));
  auto *media = static_cast<LumoraMedia *>(loader(in.s));
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(LumoraMedia_isInstance(media));
  // Loading alone sets no size; the width is still 0 before the first rendering.
  EXPECT_EQ(LumoraMedia_getWidth(media), 0.0f);
  LumoraMedia_setFreeCallback(media, countingFree);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setWidth(o, 32);
  LumoraFormatOptions_setHeight(o, 32);
  LumoraDecoderState *state = LumoraDecoderState_new(o);
  LumoraBitmap *a = LumoraBitmap_new(), *b = LumoraBitmap_new();
  ASSERT_EQ(LumoraMedia_render(media, a, state), 0);
  ASSERT_EQ(LumoraMedia_render(media, b, state), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(a), 32);
  EXPECT_EQ(lumoratest::pixelsOf(a), lumoratest::pixelsOf(b));
  EXPECT_EQ(lumoratest::pixelAt(a, 16, 16), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(freed, 0);
  LumoraMedia_release(media);
  EXPECT_EQ(freed, 1);
  LumoraBitmap_release(a);
  LumoraBitmap_release(b);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(o);
  // An unfinished tag gives a null media, so there is nothing to release but the stream.
  ZynStream *bad = ZynStream_newMemory("<svg", 4);
  EXPECT_EQ(LumoraSvg_loadVector(bad), nullptr);
  ZynStream_release(bad);
}

}  // namespace
