// The Transformer and the line merger: vertical area weights, viewports, sharpening with its row
// placement, bottom-up and clipped targets, setters after the start, refused pairs, targets
// without a pixel buffer, short and long inputs, shaders, and the merger's rules per mode.
#include "lumora/transformer.h"

#include <gtest/gtest.h>

#include <vector>

#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::LogCapture;
using lumoratest::logLine;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

// Collects every delivered line.
struct Lines {
  std::vector<Bytes> rows;
  size_t bytes = 0;
};

void collect(Transformer *, void *data, const uint8_t *line) {
  Lines *l = static_cast<Lines *>(data);
  l->rows.emplace_back(line, line + l->bytes);
}

// A gray source whose row y is all (base + step y).
std::vector<Bytes> grayRows(int w, int h, int base, int step) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; y++) rows.emplace_back(size_t(w), uint8_t(base + step * y));
  return rows;
}

Transformer *make(int sw, int sh, int ow, int oh, int in, int out, Lines *lines) {
  Transformer *t = Transformer_new();
  EXPECT_EQ(Transformer_setGeometry(t, sw, sh, ow, oh), 0);
  EXPECT_EQ(Transformer_setColorModes(t, in, out), 0);
  if (lines) {
    lines->bytes = size_t(ow) * size_t(LumoraColorMode_bytesPerPixel(out));
    EXPECT_EQ(Transformer_setOutput(t, collect, lines), 0);
  }
  return t;
}

void push(Transformer *t, const std::vector<Bytes> &rows) {
  for (const Bytes &r : rows) ASSERT_EQ(Transformer_pushLine(t, r.data()), 0);
}

TEST(Transformer, HalvingAndDoublingTheHeight) {
  // Halving: rows 2k and 2k + 1 each weigh 512; the output is their average.
  Lines lines;
  Transformer *t = make(2, 4, 2, 2, 13, 13, &lines);
  LumoraBitmap *target = makeFilled(13, 2, 2, {0});
  ASSERT_EQ(Transformer_setTarget(t, target, 0, 0), 0);
  push(t, grayRows(2, 4, 10, 10));  // 10, 20, 30, 40
  Transformer_release(t);
  ASSERT_EQ(lines.rows.size(), 2u);
  EXPECT_EQ(lines.rows[0], (Bytes{15, 15}));
  EXPECT_EQ(lines.rows[1], (Bytes{35, 35}));
  EXPECT_EQ(pixelsOf(target), (Bytes{15, 15, 35, 35}));
  EXPECT_EQ(LumoraBitmap_isLocked(target), 0);  // released with the Transformer
  LumoraBitmap_release(target);

  // Doubling: each source row completes two output rows carrying the same line.
  Lines twice;
  t = make(1, 2, 1, 4, 13, 13, &twice);
  target = makeFilled(13, 1, 4, {0});
  Transformer_setTarget(t, target, 0, 0);
  push(t, grayRows(1, 2, 100, 100));
  Transformer_release(t);
  ASSERT_EQ(twice.rows.size(), 4u);
  EXPECT_EQ(pixelsOf(target), (Bytes{100, 100, 200, 200}));
  LumoraBitmap_release(target);

  // Three rows into two: 2/3 and 1/3 of the middle row go to either output row.
  Lines thirds;
  t = make(1, 3, 1, 2, 11, 11, &thirds);
  push(t, {{0, 0, 0}, {90, 90, 90}, {180, 180, 180}});
  Transformer_release(t);
  ASSERT_EQ(thirds.rows.size(), 2u);
  EXPECT_EQ(thirds.rows[0][0], (0 * 682 + 90 * 342) / 1024);
  EXPECT_EQ(thirds.rows[1][0], (90 * 341 + 180 * 683) / 1024);
}

TEST(Transformer, ViewportsCutTheSource) {
  // A 4 x 4 source whose pixel (x, y) is 10 y + x, cut to (1, 1, 2, 2).
  std::vector<Bytes> rows;
  for (int y = 0; y < 4; y++)
    rows.push_back(
        {uint8_t(10 * y), uint8_t(10 * y + 1), uint8_t(10 * y + 2), uint8_t(10 * y + 3)});
  Lines cut;
  Transformer *t = make(4, 4, 2, 2, 13, 13, &cut);
  ASSERT_EQ(Transformer_setViewport(t, 1, 1, 2, 2), 0);
  push(t, rows);
  Transformer_release(t);
  ASSERT_EQ(cut.rows.size(), 2u);
  EXPECT_EQ(cut.rows[0], (Bytes{11, 12}));
  EXPECT_EQ(cut.rows[1], (Bytes{21, 22}));
  // A viewport reaching past every side is clipped to the source.
  Lines clipped;
  t = make(4, 4, 3, 3, 13, 13, &clipped);
  Transformer_setViewport(t, -2, 1, 20, 20);
  push(t, rows);
  Transformer_release(t);
  ASSERT_EQ(clipped.rows.size(), 3u);
  EXPECT_EQ(clipped.rows[0], (Bytes{10, 11, 12}));  // 4 columns into 3, area weighted
  // Wholly outside: no output rows at all.
  Lines none;
  t = make(4, 4, 2, 2, 13, 13, &none);
  Transformer_setViewport(t, 10, 10, 2, 2);
  push(t, rows);
  Transformer_release(t);
  EXPECT_TRUE(none.rows.empty());
}

TEST(Transformer, SharpenKernelAndItsLogLine) {
  LogCapture log;
  Transformer *t = Transformer_new();
  ASSERT_EQ(Transformer_setSharpen(t, 1.0f), 0);
  EXPECT_NE(log.text().find("calculated sharpen kernel:\n0 -498 0\n-498 3016 -498\n0 -498 0\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.count(logLine('D', "lumora::transformer", "calculated sharpen kernel:")), 1);
  ASSERT_EQ(Transformer_setSharpen(t, 0.0f), 0);  // off again: rows pass unfiltered
  Lines lines;
  lines.bytes = 3;
  Transformer_setGeometry(t, 3, 1, 3, 1);
  Transformer_setColorModes(t, 13, 13);
  Transformer_setOutput(t, collect, &lines);
  push(t, {{0, 100, 0}});
  EXPECT_EQ(lines.rows, (std::vector<Bytes>{{0, 100, 0}}));
  Transformer_release(t);

  // An amount whose 2 a^2 underflows is a vanishing blur: the kernel keeps only its centre.
  LogCapture tiny;
  t = make(3, 2, 3, 2, 13, 13, &lines);
  ASSERT_EQ(Transformer_setSharpen(t, 1e-30f), 0);
  EXPECT_NE(tiny.text().find("calculated sharpen kernel:\n0 0 0\n0 1024 0\n0 0 0\n"),
            std::string::npos)
      << tiny.text();
  lines.rows.clear();
  push(t, {{0, 100, 0}, {50, 60, 70}});
  Transformer_release(t);
  EXPECT_EQ(lines.rows, (std::vector<Bytes>{{0, 100, 0}, {50, 60, 70}}));
}

// The filter's value of a middle pixel m with its four neighbours.
uint8_t sharpened(int centre, int up, int down, int left, int right) {
  const int v = 3016 * centre - 498 * (up + down + left + right);
  return uint8_t(v < 0 ? 0 : v > 262143 ? 255 : v >> 10);
}

TEST(Transformer, SharpenedRowsLandAtTheirOwnRows) {
  // 3 x 3 at full size into rows 1..3 of a 3 x 5 target; the edges repeat themselves.
  const std::vector<Bytes> rows = {{100, 100, 100}, {100, 150, 100}, {100, 100, 100}};
  LumoraBitmap *target = makeFilled(13, 3, 5, {7});
  Lines lines;
  Transformer *t = make(3, 3, 3, 3, 13, 13, &lines);
  Transformer_setSharpen(t, 1.0f);
  Transformer_setTarget(t, target, 0, 1);
  push(t, rows);
  Transformer_release(t);
  ASSERT_EQ(lines.rows.size(), 3u);
  const uint8_t c = sharpened(150, 100, 100, 100, 100), side = sharpened(100, 100, 100, 100, 150);
  const uint8_t corner = sharpened(100, 100, 100, 100, 100),
                top = sharpened(100, 100, 150, 100, 100);
  EXPECT_EQ(pixelsOf(target),
            (Bytes{7, 7, 7, corner, top, corner, side, c, side, corner, top, corner, 7, 7, 7}));
  LumoraBitmap_release(target);

  // One output row: delivered once, by the final filter call, as its own neighbours.
  Lines single;
  t = make(3, 1, 3, 1, 13, 13, &single);
  Transformer_setSharpen(t, 1.0f);
  push(t, {{100, 200, 100}});
  Transformer_release(t);
  ASSERT_EQ(single.rows.size(), 1u);
  EXPECT_EQ(single.rows[0][1], sharpened(200, 200, 200, 100, 100));
}

TEST(Transformer, EnlargingWithSharpeningFiltersEachMergedLine) {
  // Two source rows into four: the unfiltered rows are A A B B, and each enters the filter as it
  // was merged, not as the previous row's filtering left it.
  Lines lines;
  Transformer *t = make(1, 2, 1, 4, 13, 13, &lines);
  Transformer_setSharpen(t, 1.0f);
  push(t, {{100}, {200}});
  Transformer_release(t);
  ASSERT_EQ(lines.rows.size(), 4u);
  EXPECT_EQ(lines.rows[0][0], 100);
  EXPECT_EQ(lines.rows[1][0], sharpened(100, 100, 200, 100, 100));
  EXPECT_EQ(lines.rows[2][0], sharpened(200, 100, 200, 200, 200));
  EXPECT_EQ(lines.rows[3][0], 200);
}

TEST(Transformer, BottomUpAndClippedTargets) {
  LumoraBitmap *target = makeFilled(13, 1, 3, {0});
  Transformer *t = make(1, 3, 1, 3, 13, 13, nullptr);
  Transformer_setBottomUp(t, 1);
  Transformer_setTarget(t, target, 0, 0);
  push(t, grayRows(1, 3, 10, 10));
  Transformer_release(t);
  EXPECT_EQ(pixelsOf(target), (Bytes{30, 20, 10}));  // the first row lands last
  LumoraBitmap_release(target);

  // A target narrower than the output, at a negative x: the columns that fit.
  target = makeFilled(13, 3, 1, {0});
  t = make(4, 1, 4, 1, 13, 13, nullptr);
  Transformer_setTarget(t, target, -1, 0);
  push(t, {{1, 2, 3, 4}});
  Transformer_release(t);
  EXPECT_EQ(pixelsOf(target), (Bytes{2, 3, 4}));
  LumoraBitmap_release(target);
  target = makeFilled(13, 3, 1, {0});
  t = make(4, 1, 4, 1, 13, 13, nullptr);
  Transformer_setTarget(t, target, 1, 0);
  push(t, {{1, 2, 3, 4}});
  Transformer_release(t);
  EXPECT_EQ(pixelsOf(target), (Bytes{0, 1, 2}));
  LumoraBitmap_release(target);
}

TEST(Transformer, SettersAfterTheFirstPushAndRefusedPairs) {
  Transformer *t = make(1, 2, 1, 1, 13, 13, nullptr);
  const Bytes row = {5};
  ASSERT_EQ(Transformer_pushLine(t, row.data()), 0);
  EXPECT_EQ(Transformer_setGeometry(t, 1, 1, 1, 1), -1);
  EXPECT_EQ(Transformer_setViewport(t, 0, 0, 1, 1), -1);
  EXPECT_EQ(Transformer_setColorModes(t, 1, 1), -1);
  EXPECT_EQ(Transformer_setTarget(t, nullptr, 0, 0), -1);
  EXPECT_EQ(Transformer_setOutput(t, nullptr, nullptr), -1);
  EXPECT_EQ(Transformer_setLinearLight(t, 1), -1);
  EXPECT_EQ(Transformer_setBottomUp(t, 1), -1);
  EXPECT_EQ(Transformer_setSharpen(t, 1), -1);
  EXPECT_EQ(Transformer_setShader(t, nullptr), -1);
  EXPECT_EQ(Transformer_pushLine(t, nullptr), -1);
  Transformer_release(t);
  EXPECT_EQ(Transformer_setGeometry(nullptr, 1, 1, 1, 1), -1);

  // Gray into rgba at another width is a pair the resampler refuses: the first push fails.
  LogCapture log;
  t = make(2, 1, 1, 1, 13, 1, nullptr);
  const Bytes gray = {1, 2};
  EXPECT_EQ(Transformer_pushLine(t, gray.data()), -1);
  EXPECT_EQ(Transformer_pushLine(t, gray.data()), -1);
  Transformer_release(t);
  EXPECT_EQ(log.count(logLine('W', "lumora::transformer", "unsupported colour modes 13 to 1")), 2);
  // At the same width it is a plain conversion.
  Lines lines;
  t = make(2, 1, 2, 1, 13, 1, &lines);
  EXPECT_EQ(Transformer_pushLine(t, gray.data()), 0);
  Transformer_release(t);
  EXPECT_EQ(lines.rows, (std::vector<Bytes>{{1, 1, 1, 255, 2, 2, 2, 255}}));
}

// An rgba storage without a pixel buffer, taking rows through its own row callback.
struct RowTarget {
  Bytes pixels = Bytes(4 * 3 * 4, 0);
  int calls = 0;
};

int rowTargetPut(LumoraBitmap *b, const uint8_t *src, int32_t rowBytes, int32_t x, int32_t y,
                 int32_t w, int32_t h) {
  RowTarget *r = static_cast<RowTarget *>(LumoraBitmap_getUserData(b));
  r->calls++;
  for (int32_t j = 0; j < h; j++) {
    memcpy(r->pixels.data() + ((y + j) * 4 + x) * 4, src + j * rowBytes, size_t(w) * 4);
  }
  return 0;
}

LumoraBitmap *rowTarget(RowTarget *r) {
  return LumoraBitmap_newCustom(
      [](LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        LumoraBitmapOps_setPutRows(ops, rowTargetPut);
        g->width = 4, g->height = 3;
        return 0;
      },
      r);
}

TEST(Transformer, TargetsWithoutABufferGetRowsThroughTheirStorage) {
  RowTarget store;
  LumoraBitmap *target = rowTarget(&store);
  Transformer *t = make(2, 2, 2, 2, 11, 11, nullptr);
  Transformer_setTarget(t, target, 1, 1);
  push(t, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
  EXPECT_GE(store.calls, 2);  // flushed when the last row is done, before the release
  Transformer_release(t);
  EXPECT_EQ(Bytes(store.pixels.begin() + 20, store.pixels.begin() + 28),
            (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(Bytes(store.pixels.begin() + 36, store.pixels.begin() + 44),
            (Bytes{7, 8, 9, 255, 10, 11, 12, 255}));
  EXPECT_EQ(store.pixels[16], 0);  // column 0 of row 1 untouched
  LumoraBitmap_release(target);

  // Fewer rows than promised: what is held reaches the storage at the release.
  RowTarget partial;
  target = rowTarget(&partial);
  t = make(1, 3, 1, 3, 11, 11, nullptr);
  Transformer_setTarget(t, target, 0, 0);
  push(t, {{9, 9, 9}});
  EXPECT_EQ(partial.calls, 0);
  Transformer_release(t);
  EXPECT_EQ(partial.calls, 1);
  EXPECT_EQ(Bytes(partial.pixels.begin(), partial.pixels.begin() + 4), (Bytes{9, 9, 9, 255}));
  LumoraBitmap_release(target);
}

TEST(Transformer, ShortAndLongInputs) {
  // Rows after the last one are ignored; fewer rows than promised leave the rest unproduced.
  Lines lines;
  Transformer *t = make(2, 2, 2, 2, 13, 13, &lines);
  push(t, grayRows(2, 4, 10, 10));
  Transformer_release(t);
  EXPECT_EQ(lines.rows.size(), 2u);
  Lines fewer;
  t = make(2, 4, 2, 4, 13, 13, &fewer);
  Transformer_setSharpen(t, 1.0f);
  push(t, grayRows(2, 2, 10, 10));
  Transformer_release(t);
  EXPECT_EQ(fewer.rows.size(), 1u);  // the filter delivers each row one behind and is not flushed
}

// Counts delivered one-pixel gray lines and the lines that differ from the expected value.
struct Tally {
  int64_t lines = 0, wrong = 0;
  uint8_t value = 0;
};

TEST(Transformer, TallOutputsStayWithinTheRowWeights) {
  // One source row enlarged to the tallest output whose weights (its height in 1/1024 rows) fit
  // 32 signed bits gives every row; one row more is refused at the start, not at the merge.
  Tally tally;
  tally.value = 77;
  const int32_t tallest = INT32_MAX / 1024;
  Transformer *t = make(1, 1, 1, tallest, 13, 13, nullptr);
  Transformer_setOutput(
      t,
      [](Transformer *, void *data, const uint8_t *line) {
        Tally *c = static_cast<Tally *>(data);
        c->lines++;
        if (line[0] != c->value) c->wrong++;
      },
      &tally);
  const Bytes row = {77};
  EXPECT_EQ(Transformer_pushLine(t, row.data()), 0);
  Transformer_release(t);
  EXPECT_EQ(tally.lines, tallest);
  EXPECT_EQ(tally.wrong, 0);

  LogCapture log;
  t = make(1, 1, 1, tallest + 1, 13, 13, nullptr);
  EXPECT_EQ(Transformer_pushLine(t, row.data()), -1);
  Transformer_release(t);
  EXPECT_EQ(log.count(logLine('W', "lumora::transformer", "fail to prepare transformer")), 1);
  EXPECT_EQ(log.count("merge line"), 0);
}

TEST(Transformer, ShadersShadeEveryOutputRow) {
  LumoraShader *s = LumoraShader_new();
  LumoraShader_scaleSaturation(s, 0);
  Lines lines;
  Transformer *t = make(1, 1, 1, 2, 11, 11, &lines);
  ASSERT_EQ(Transformer_setShader(t, s), 0);
  EXPECT_EQ(ZynObject_refCount(s), 2);
  push(t, {{255, 0, 0}});
  Transformer_release(t);
  EXPECT_EQ(ZynObject_refCount(s), 1);
  EXPECT_EQ(lines.rows, (std::vector<Bytes>{{76, 76, 76}, {76, 76, 76}}));  // shaded once, kept
  // An overlay shades each row of a batch from the saved line, by its own output row.
  LumoraBitmap *overlay = lumoratest::makeBitmap(1, 1, 2, {0, 0, 0, 255, 255, 255, 255, 255});
  LumoraShader *o = LumoraShader_new();
  LumoraShader_addOverlay(o, overlay, LUMORA_COMPOSE_MIX);
  Lines mixed;
  t = make(1, 1, 1, 2, 1, 1, &mixed);
  Transformer_setShader(t, o);
  push(t, {{100, 100, 100, 255}});
  Transformer_release(t);
  ASSERT_EQ(mixed.rows.size(), 2u);
  EXPECT_EQ(mixed.rows[0], (Bytes{50, 50, 50, 255}));
  EXPECT_EQ(mixed.rows[1], (Bytes{177, 177, 177, 255}));
  LumoraShader_release(o);
  LumoraBitmap_release(overlay);
  LumoraShader_release(s);
}

TEST(Merger, RulesPerMode) {
  // rgba: the pixels weigh by weight times alpha; a transparent side gives way.
  Bytes acc = {0, 0, 0, 0, 10, 10, 10, 255, 100, 0, 0, 255};
  const Bytes add = {9, 8, 7, 6, 50, 50, 50, 0, 200, 0, 0, 85};
  ASSERT_EQ(LumoraMerger_mergeLine(acc.data(), 1, 512, add.data(), 1, 512, 3, 0), 0);
  EXPECT_EQ(Bytes(acc.begin(), acc.begin() + 4), (Bytes{9, 8, 7, 6}));           // taken whole
  EXPECT_EQ(Bytes(acc.begin() + 4, acc.begin() + 8), (Bytes{10, 10, 10, 255}));  // unchanged
  EXPECT_EQ(acc[8], (512 * 85 * 200 + 512 * 255 * 100) / (512 * 85 + 512 * 255));
  EXPECT_EQ(acc[11], (512 * 85 + 512 * 255) / 1024);
  // argb keeps its alpha first.
  Bytes argb = {255, 0, 0, 0};
  ASSERT_EQ(LumoraMerger_mergeLine(argb.data(), 3, 1, Bytes{255, 90, 90, 90}.data(), 3, 2, 1, 0),
            0);
  EXPECT_EQ(argb, (Bytes{255, 60, 60, 60}));
  // Premultiplied, rgb and gray: plain weighted bytes.
  Bytes pre = {100, 100, 100, 200};
  ASSERT_EQ(LumoraMerger_mergeLine(pre.data(), 9, 3, Bytes{0, 0, 0, 0}.data(), 9, 1, 1, 0), 0);
  EXPECT_EQ(pre, (Bytes{75, 75, 75, 150}));
  Bytes rgb = {0, 30, 60};
  ASSERT_EQ(LumoraMerger_mergeLine(rgb.data(), 11, 1, Bytes{90, 90, 90}.data(), 11, 2, 1, 0), 0);
  EXPECT_EQ(rgb, (Bytes{60, 70, 80}));
  // Linear light: colours through the tables, alpha plain.
  Bytes lin = {0, 0, 0, 255};
  ASSERT_EQ(LumoraMerger_mergeLine(lin.data(), 1, 1, Bytes{255, 255, 255, 255}.data(), 1, 1, 1, 1),
            0);
  EXPECT_EQ(lin[0], lumoraLinearToSrgb[4064 / 2] >> 4);
  EXPECT_EQ(lin[3], 255);
  // Weight 0 of the new line changes nothing; of the accumulated one copies the new line.
  Bytes g = {7};
  ASSERT_EQ(LumoraMerger_mergeLine(g.data(), 13, 5, Bytes{9}.data(), 13, 0, 1, 0), 0);
  EXPECT_EQ(g[0], 7);
  ASSERT_EQ(LumoraMerger_mergeLine(g.data(), 13, 0, Bytes{9}.data(), 13, 5, 1, 0), 0);
  EXPECT_EQ(g[0], 9);
  // Refusals.
  LogCapture log;
  EXPECT_EQ(LumoraMerger_mergeLine(acc.data(), 1, 1, rgb.data(), 11, 1, 1, 0), -1);
  EXPECT_EQ(log.count(logLine('W', "lumora::merger",
                              "merging between different colorspace not supported")),
            1);
  EXPECT_EQ(LumoraMerger_mergeLine(acc.data(), 1, -1, acc.data(), 1, 1, 1, 0), -1);
  EXPECT_EQ(LumoraMerger_mergeLine(acc.data(), 21, 1, acc.data(), 21, 1, 1, 0), -1);
  EXPECT_EQ(LumoraMerger_mergeLine(nullptr, 1, 1, acc.data(), 1, 1, 1, 0), -1);
}

}  // namespace
