// The raster entry and the scanline rasteriser, observed through a row callback that records the
// bands and assembles the target.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "support.h"
#include "svg_sheet.h"
#include "svg_support.h"
#include "zynsal/log.h"

using svgtest::Canvas;
using svgtest::Doc;
using svgtest::render;
using svgtest::svgText;

namespace {

std::string sized(int w, int h, const std::string &body) {
  return svgText(body, "width='" + std::to_string(w) + "' height='" + std::to_string(h) + "'");
}

TEST(Raster, Bands) {
  Doc doc(sized(10, 10, "<rect width='10' height='10' fill='red'/>"));
  Canvas c = render(doc.get(), 2000, 1000);
  ASSERT_EQ(c.result, 0);
  // A row of 2000 RGBA pixels takes 8000 bytes, and 131 such rows make 1,048,000 bytes, the most
  // whole rows that fit in 1 MiB. Seven full bands cover 917 rows, so the eighth holds the
  // remaining 83.
  ASSERT_EQ(c.calls.size(), 8u);
  for (size_t i = 0; i < c.calls.size(); i++) {
    EXPECT_EQ(c.calls[i][0], int(i) * 131);
    EXPECT_EQ(c.calls[i][1], 2000);
    EXPECT_EQ(c.calls[i][2], i + 1 < c.calls.size() ? 131 : 83);
    EXPECT_EQ(c.calls[i][3], 8000);
  }
  EXPECT_EQ(c.alpha(1999, 999), 255);

  // One row here is 262145 x 4 = 1,048,580 bytes, just over 1 MiB, yet a band still carries one
  // whole row, so two rows give two calls.
  Canvas wide = render(doc.get(), 262145, 2);
  ASSERT_EQ(wide.calls.size(), 2u);
  EXPECT_EQ(wide.calls[1][0], 1);
  EXPECT_EQ(wide.calls[1][2], 1);
}

TEST(Raster, ArgumentsAndEmptyTargets) {
  Doc doc(sized(10, 10, "<rect width='10' height='10'/>"));
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
  // it through the user pointer instead.
  auto count = [](ZynSVG *, void *u, int32_t, int32_t, int32_t, int32_t, const uint8_t *) {
    ++*static_cast<int *>(u);
    return 0;
  };
  // A target without area is a successful no-op, while a source rectangle without area or a null
  // document is an error. Neither kind may reach the callback.
  EXPECT_EQ(ZynSVG_raster(doc.get(), count, &calls, 0, 10, 0, 0, 10, 10, 0), 0);
  EXPECT_EQ(ZynSVG_raster(doc.get(), count, &calls, 10, -1, 0, 0, 10, 10, 0), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ZynSVG_raster(doc.get(), count, &calls, 10, 10, 0, 0, 0, 10, 0), -1);
  EXPECT_EQ(ZynSVG_raster(doc.get(), count, &calls, 10, 10, 0, 0, 10, -1, 0), -1);
  EXPECT_EQ(ZynSVG_raster(nullptr, count, &calls, 10, 10, 0, 0, 10, 10, 0), -1);
  // A row wider than a 32-bit stride can tell.
  EXPECT_EQ(ZynSVG_raster(doc.get(), count, &calls, 600000000, 1, 0, 0, 10, 10, 0), -1);
  EXPECT_EQ(calls, 0);
  // A null callback is accepted: the call succeeds and delivers no rows. The verbose test below
  // relies on this.
  EXPECT_EQ(ZynSVG_raster(doc.get(), nullptr, nullptr, 10, 10, 0, 0, 10, 10, 0), 0);
}

TEST(Raster, OpacityAndCoverage) {
  Doc doc(sized(20, 10,
                "<rect width='10' height='10' fill='red' opacity='0.5'/>"
                "<rect x='10' width='4.5' height='10' fill='#00f'/>"));
  Canvas c = render(doc.get(), 20, 10);
  // Colours are straight, not premultiplied: opacity leaves red at 255 and lowers only alpha, to
  // 255 x 128 >> 8 = 127.
  const uint8_t *half = c.at(5, 5);
  EXPECT_EQ(half[0], 255);
  EXPECT_EQ(half[1], 0);
  EXPECT_EQ(half[2], 0);
  EXPECT_EQ(half[3], 127);
  EXPECT_EQ(c.alpha(12, 5), 255);  // 5 sub-scanlines of 51
  // The blue rectangle ends at x = 14.5, so column 14 is half covered. The tolerance allows for
  // rounding that adds up over the sub-scanlines.
  EXPECT_NEAR(c.alpha(14, 5), 127, 4);
  EXPECT_EQ(c.at(14, 5)[2], 255);
  EXPECT_EQ(c.alpha(16, 5), 0);
}

TEST(Raster, FillRules) {
  // Both squares run the same way round, so the inner one has winding 2: filled under nonzero, a
  // hole under evenodd. Reversing one of them would make the two rules agree.
  const char *squares = "M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z";
  for (const char *rule : {"nonzero", "evenodd"}) {
    Doc doc(sized(20, 20, std::string("<path d='") + squares + "' fill-rule='" + rule + "'/>"));
    Canvas c = render(doc.get(), 20, 20);
    EXPECT_EQ(c.alpha(2, 2), 255) << rule;
    EXPECT_EQ(c.alpha(10, 10), rule[0] == 'n' ? 255 : 0) << rule;
  }
}

TEST(Raster, TransparentPixelsTakeTheirNeighboursColours) {
  Doc doc(sized(12, 6,
                "<rect width='4' height='3' fill='red'/>"
                "<rect x='5' width='3' height='6' fill='#00f'/>"));
  Canvas c = render(doc.get(), 12, 6);
  auto rgba = [&](int x, int y) {
    const uint8_t *p = c.at(x, y);
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Unpainted pixels keep alpha 0 but take the mean colour of their painted direct neighbours,
  // here (255 + 0) / 2 = 127 for red and for blue.
  EXPECT_EQ(rgba(4, 0), (std::array<int, 4>{127, 0, 127, 0}));  // red left, blue right
  EXPECT_EQ(rgba(0, 3), (std::array<int, 4>{255, 0, 0, 0}));    // first column: above only
  EXPECT_EQ(rgba(8, 5), (std::array<int, 4>{0, 0, 255, 0}));    // last band row: left only
  EXPECT_EQ(rgba(11, 0), (std::array<int, 4>{0, 0, 0, 0}));     // no painted neighbour
}

TEST(Raster, RotationTurnsThePictureAboutTheCentre) {
  Doc doc(sized(20, 10, "<rect width='5' height='5' fill='red'/>"));
  Canvas upright = render(doc.get(), 20, 10);
  Canvas turned = render(doc.get(), 20, 10, 180.0f);
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 20; x++) {
      // A half turn maps (x, y) to (19 - x, 9 - y), so the red corner lands at the bottom right.
      ASSERT_EQ(turned.alpha(x, y), upright.alpha(19 - x, 9 - y)) << x << "," << y;
    }
  }
  // These fixed points keep the loop above from passing on two blank or two unrotated pictures:
  // (17, 7) comes from (2, 2), inside the red square.
  EXPECT_EQ(turned.alpha(17, 7), 255);
  EXPECT_EQ(turned.alpha(2, 2), 0);
}

TEST(Raster, LinearGradients) {
  Doc doc(sized(256, 256,
                "<defs><linearGradient id='g' gradientUnits='userSpaceOnUse' x1='0' x2='256'>"
                "<stop offset='0' stop-color='black'/><stop offset='1' stop-color='white'/>"
                "</linearGradient></defs><rect width='256' height='256' fill='url(#g)'/>"));
  Canvas flat = render(doc.get(), 256, 256);
  EXPECT_EQ(flat.at(128, 0)[0], 126);
  EXPECT_EQ(flat.at(0, 0)[0], 0);
  EXPECT_NEAR(flat.at(255, 0)[0], 253, 1);
  // The gradient gives no y1 or y2, so both default to 0 and the ramp is horizontal; every row
  // must equal the first byte for byte.
  for (int y = 1; y < 256; y++) {
    ASSERT_EQ(memcmp(flat.at(0, y), flat.at(0, 0), 256 * 4), 0) << y;
  }
  // Turned a quarter clockwise, the ramp runs from the top down and each row is one colour.
  Canvas turned = render(doc.get(), 256, 256, 90.0f);
  for (int y = 0; y < 256; y++) {
    for (int x = 0; x < 256; x++) ASSERT_EQ(turned.at(x, y)[0], flat.at(y, 0)[0]) << x << "," << y;
  }
}

TEST(Raster, RadialGradientsAndStopsWithOpacity) {
  Doc doc(sized(100, 100,
                "<defs><radialGradient id='g'><stop offset='0' stop-color='red'/>"
                "<stop offset='0.5' stop-color='#00f' stop-opacity='0.5'/></radialGradient>"
                "</defs><rect width='100' height='100' fill='url(#g)' opacity='0.8'/>"));
  Canvas c = render(doc.get(), 100, 100);
  const uint8_t *centre = c.at(50, 50), *edge = c.at(99, 50);
  // The middle of pixel (50, 50) lies about 0.7 units from the gradient's centre, so it is already
  // slightly blue and red stays just short of 255.
  EXPECT_GT(centre[0], 240);
  EXPECT_EQ(centre[3], 203);  // 255 x int(0.8 x 256) >> 8
  EXPECT_EQ(edge[2], 255);    // past the last stop: its colour
  EXPECT_EQ(edge[3], 101);    // 127 x 204 >> 8
}

TEST(Raster, SourceRectangleAndScale) {
  Doc doc(sized(100, 100, "<rect x='50' y='50' width='50' height='50' fill='red'/>"));
  Canvas c;
  // The canvas is set up by hand because this call draws only the source rectangle (50, 50, 50,
  // 50), which the red square fills exactly. The buffer needs 10 x 10 x 4 = 400 bytes before rows
  // arrive.
  c.width = c.height = 10;
  c.pixels.assign(400, 0);
  ASSERT_EQ(ZynSVG_raster(doc.get(), Canvas::onRows, &c, 10, 10, 50, 50, 50, 50, 0), 0);
  EXPECT_EQ(c.alpha(0, 0), 255);
  EXPECT_EQ(c.alpha(9, 9), 255);
  Canvas half = render(doc.get(), 50, 50);
  EXPECT_EQ(half.alpha(24, 24), 0);
  EXPECT_EQ(half.alpha(25, 25), 255);
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so a peak left by
// earlier work in the same process would hide later growth.
long peakKilobytes() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Bands keep the memory of a large target small: the sheet at 4000 x 4000 (64 MB as one RGBA
// image) adds at most 8 MiB to the peak.
TEST(Raster, LargeTargetsAddLittleToPeakMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory and quarantine hide the figure";
#endif
  zyntest::ChildResult r = zyntest::runInChild([] {
    svgbench::SheetSpec spec;
    spec.size = 4000;
    std::string text = svgbench::sheet(spec);
    ZynSVG *svg = ZynSVG_new();
    if (ZynSVG_loadData(svg, text.data(), int64_t(text.size())) != 0) return 1;
    // Taken after the text is built and loaded, so that only growth during rasterising counts. The
    // callback keeps no rows, which leaves the target image itself out of the figure.
    long before = peakKilobytes();
    auto discard = [](ZynSVG *, void *, int32_t, int32_t, int32_t, int32_t, const uint8_t *) {
      return 0;
    };
    if (ZynSVG_raster(svg, discard, nullptr, 4000, 4000, 0, 0, 4000, 4000, 0) != 0) return 2;
    long added = peakKilobytes() - before;
    ZynSVG_release(svg);
    fprintf(stderr, "added %ld KiB\n", added);
    // Each non-zero return marks a different failure: 1 for loading, 2 for rasterising, 3 for
    // exceeding 8 MiB.
    return added <= 8 * 1024 ? 0 : 3;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Raster, VerboseObjectsLogTransformAndTime) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynLog_setThreshold(ZYN_LOG_ALL);
    Doc doc(sized(10, 10, "<rect width='10' height='10'/>"));
    ZynSVG_setVerbose(doc.get());
    return ZynSVG_raster(doc.get(), nullptr, nullptr, 20, 30, 0, 0, 10, 10, 0);
  });
  EXPECT_EQ(r.status, 0);
  // The figures are the source size, the source origin and the target size, in that order, as
  // passed to the raster call.
  EXPECT_NE(r.err.find("SVG transform (10.000000,10.000000) @0.000000,0.000000 -> (20,30)"),
            std::string::npos)
      << r.err;
  // The 14-character tag is padded to 24 columns. Only the start of the message is matched, since
  // the time varies between runs.
  EXPECT_NE(r.err.find("D zynsvg::raster" + std::string(10, ' ') + "SVG rasterized in "),
            std::string::npos)
      << r.err;
}

}  // namespace
