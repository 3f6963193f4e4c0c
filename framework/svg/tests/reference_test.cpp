// Renderings compared with a reference renderer (rsvg-convert, its PNG read back as RGBA by
// ImageMagick), on documents whose meaning the library and SVG agree on. Premultiplied pixels
// are compared: their mean difference, the pixels inside uniform areas, and the total alpha.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"
#include "svg_support.h"

using svgtest::Canvas;
using svgtest::Doc;

namespace {

// The entries in samples() are brace-initialised in field order, so a field added anywhere but at
// the end would shift their values. The default for attrs lets most entries leave it out.
struct Sample {
  const char *name;
  int width, height;  // the target; documents are drawn to fill it
  std::string body;
  std::string attrs = "";  // svg element attributes beyond the size
};

// The document size is passed apart from the sample's target size, so a document can keep its own
// size while the target grows. The xlink namespace is needed by the sample that uses xlink:href,
// and attrs must not repeat width or height, since XML forbids duplicate attributes.
std::string documentOf(const Sample &s, int docWidth, int docHeight) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "width=\"" +
         std::to_string(docWidth) + "\" height=\"" + std::to_string(docHeight) + "\" " + s.attrs +
         ">" + s.body + "</svg>";
}

bool haveTools() {
  // The shell returns 0 only when both commands are found; otherwise the tests skip instead of
  // failing.
  return system("command -v rsvg-convert >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") ==
         0;
}

// The reference rendering as straight RGBA rows, or empty when it could not be made.
std::vector<uint8_t> reference(const std::string &path, int width, int height) {
  // Forcing the width and height makes the reference match the target whatever size the document
  // declares. The output is raw bytes without a header, so its length is known in advance. The
  // path stands in single quotes and must not contain one.
  std::string cmd = "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(height) +
                    " '" + path + "' | convert png:- -depth 8 rgba:-";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<uint8_t> out(size_t(width) * height * 4);
  // The byte count decides success, not the exit status of the pipeline: a 96 x 64 target must
  // give exactly 24576 bytes. A failing tool yields fewer, and the result is then emptied for the
  // caller to detect.
  size_t got = fread(out.data(), 1, out.size(), pipe);
  pclose(pipe);
  if (got != out.size()) out.clear();
  return out;
}

// Premultiplying removes the colour of fully transparent pixels, which the rasteriser fills from
// their neighbours and another renderer need not. With alpha 0 each colour becomes (c x 0 + 127) /
// 255 = 0. Adding 127 rounds to the nearest value, so 255 at alpha 127 gives 127.
std::vector<int> premultiplied(const std::vector<uint8_t> &rgba) {
  std::vector<int> out(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    int a = rgba[i + 3];
    for (int c = 0; c < 3; c++) out[i + c] = (rgba[i + c] * a + 127) / 255;
    out[i + 3] = a;
  }
  return out;
}

// Both vectors must hold width x height x 4 values, as they are indexed without a check.
// Antialiased edges may differ between renderers, so they count only towards the mean and the
// total alpha, while flat areas are held to a strict limit per channel.
void compare(const Sample &s, const std::vector<int> &ours, const std::vector<int> &ref) {
  const int w = s.width, h = s.height;
  double sum = 0, alphaOurs = 0, alphaRef = 0;
  int worstUniform = 0, worstX = 0, worstY = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      size_t i = (size_t(y) * w + x) * 4;
      for (int c = 0; c < 4; c++) sum += std::abs(ours[i + c] - ref[i + c]);
      alphaOurs += ours[i + 3];
      alphaRef += ref[i + 3];
      // A pixel is uniform when its whole 3 x 3 block in the reference has one value. Only the
      // reference is consulted, so a stray mark of ours inside a flat area is still measured.
      bool uniform = true;
      for (int dy = -1; dy <= 1 && uniform; dy++) {
        for (int dx = -1; dx <= 1 && uniform; dx++) {
          int nx = x + dx, ny = y + dy;
          // Pixels on the border lack a full block and are never uniform. The break leaves the
          // inner loop, and the cleared flag ends the outer one.
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
            uniform = false;
            break;
          }
          size_t j = (size_t(ny) * w + nx) * 4;
          for (int c = 0; c < 4; c++) uniform = uniform && ref[j + c] == ref[i + c];
        }
      }
      if (!uniform) continue;
      for (int c = 0; c < 4; c++) {
        int d = std::abs(ours[i + c] - ref[i + c]);
        if (d > worstUniform) worstUniform = d, worstX = x, worstY = y;
      }
    }
  }
  // The mean is taken over every channel and can hide a local fault: 100 missing opaque black
  // pixels at 96 x 64 add only 25500 / 24576, about 1.04. The other two checks cover such cases.
  double mean = sum / (double(w) * h * 4);
  EXPECT_LE(mean, 3.0) << s.name;
  EXPECT_LE(worstUniform, 3) << s.name << " at " << worstX << "," << worstY;
  // An empty reference would mean dividing by zero, so there our rendering must be fully
  // transparent as well.
  if (alphaRef > 0) {
    EXPECT_NEAR(alphaOurs / alphaRef, 1.0, 0.01) << s.name;
  } else {
    EXPECT_EQ(alphaOurs, 0) << s.name;
  }
}

// Without coordinates, h runs left to right across the filled shape's box; v runs top to bottom.
// Colours hold beyond the outer stops: on the 80-high rectangle starting at y = 80, v is white
// down to 96 and solid green from 144.
const char *kGradients =
    "<defs>"
    "<linearGradient id='h'><stop offset='0' stop-color='#ff0000'/>"
    "<stop offset='0.5' stop-color='yellow'/><stop offset='1' stop-color='#0000ff'/>"
    "</linearGradient>"
    "<linearGradient id='v' x1='0%' y1='0%' x2='0%' y2='100%'><stop offset='0.2' "
    "stop-color='white'/><stop offset='0.8' stop-color='#208040'/></linearGradient>"
    "<radialGradient id='r' cx='50%' cy='50%' r='50%'><stop offset='0' stop-color='#ffffff'/>"
    "<stop offset='1' stop-color='#003366'/></radialGradient>"
    "</defs>";

std::vector<Sample> samples() {
  // The view box entries exercise three scalings of a 10 x 10 box: meet at 200 x 100 scales by 10
  // and centres with 50 free on each side, slice at 100 x 160 scales by 16 and cuts off the right,
  // and none at 160 x 80 stretches by 16 and 8, turning the circle into an ellipse.
  return {
      {"rects", 96, 64,
       "<rect x='10.5' y='8.25' width='40' height='30' fill='#3080c0'/>"
       "<rect x='30' y='20' width='50.75' height='35.5' fill='red'/>"
       "<rect x='0' y='50' width='96' height='14' fill='green'/>"},
      {"rounded", 128, 96,
       "<rect x='8' y='8' width='112' height='80' rx='20' ry='12' fill='#c04080'/>"
       "<rect x='30' y='30' width='60' height='30' rx='8' fill='white'/>"},
      {"circles", 128, 128,
       "<circle cx='40' cy='40' r='30' fill='blue'/><ellipse cx='85' cy='80' rx='40' ry='25' "
       "fill='#e0a020'/><circle cx='100' cy='30' r='12.5' fill='black'/>"},
      {"evenodd star", 128, 128,
       "<polygon points='64,8 98,118 8,48 120,48 30,118' fill='#804000' fill-rule='evenodd'/>"},
      {"nonzero star", 128, 128,
       "<polygon points='64,8 98,118 8,48 120,48 30,118' fill='#804000' fill-rule='nonzero'/>"},
      {"curves", 160, 120,
       "<path d='M10 110 C40 10 80 10 100 60 S150 110 150 20 L150 110 Z' fill='#2060a0'/>"
       "<path d='M10 20 Q40 -10 70 20 T130 20 V40 H10 Z' fill='#a0c040'/>"},
      {"arcs", 128, 128,
       "<path d='M20 64 A44 30 0 1 1 108 64 A44 30 0 0 1 20 64 Z' fill='#603090'/>"
       "<path d='M64 100 a20 20 0 0 0 40 0 z' fill='#ffa500'/>"},
      {"polyline joins", 160, 120,
       "<polyline points='20,100 50,20 80,100 110,20 140,100' fill='none' stroke='#000080' "
       "stroke-width='10' stroke-linejoin='miter' stroke-miterlimit='10'/>"},
      {"round joins and caps", 160, 120,
       "<polyline points='20,100 50,20 80,100 110,20 140,100' fill='none' stroke='#800000' "
       "stroke-width='12' stroke-linejoin='round' stroke-linecap='round'/>"},
      {"bevel joins and square caps", 160, 120,
       "<polyline points='20,60 60,20 100,60 140,20' fill='none' stroke='#008000' "
       "stroke-width='14' stroke-linejoin='bevel' stroke-linecap='square'/>"},
      {"dashes", 160, 100,
       "<path d='M10 20 H150' stroke='black' stroke-width='6' stroke-dasharray='20 10'/>"
       "<path d='M10 50 H150' stroke='#404040' stroke-width='6' stroke-dasharray='15 5 5 5' "
       "stroke-dashoffset='17'/>"
       "<rect x='20' y='70' width='120' height='20' fill='none' stroke='blue' stroke-width='3' "
       "stroke-dasharray='9'/>"},
      {"stroked shapes", 128, 128,
       "<circle cx='64' cy='64' r='40' fill='none' stroke='#c00000' stroke-width='8'/>"
       "<ellipse cx='64' cy='64' rx='20' ry='10' fill='none' stroke='black' stroke-width='2'/>"},
      {"thin lines", 128, 128,
       "<line x1='5' y1='5' x2='120' y2='90' stroke='black' stroke-width='1'/>"
       "<line x1='10' y1='120' x2='118' y2='30' stroke='#0000c0' stroke-width='1.5'/>"
       "<line x1='64' y1='0' x2='64' y2='128' stroke='red' stroke-width='2'/>"},
      {"linear gradients", 256, 160,
       std::string(kGradients) + "<rect x='0' y='0' width='256' height='80' fill='url(#h)'/>"
                                 "<rect x='0' y='80' width='256' height='80' fill='url(#v)'/>"},
      {"radial gradient", 200, 200,
       std::string(kGradients) + "<rect x='0' y='0' width='200' height='200' fill='url(#r)'/>"},
      {"view box meet", 200, 100,
       "<rect x='0' y='0' width='10' height='10' fill='#405060'/>"
       "<circle cx='5' cy='5' r='3' fill='yellow'/>",
       "viewBox='0 0 10 10' preserveAspectRatio='xMidYMid meet'"},
      {"view box slice", 100, 160,
       "<rect x='1' y='1' width='8' height='8' fill='#405060'/>"
       "<circle cx='5' cy='5' r='3' fill='yellow'/>",
       "viewBox='0 0 10 10' preserveAspectRatio='xMinYMax slice'"},
      {"view box none", 160, 80, "<circle cx='5' cy='5' r='4' fill='#800080'/>",
       "viewBox='0 0 10 10' preserveAspectRatio='none'"},
      {"transforms", 160, 160,
       "<g transform='translate(80,80) rotate(30) scale(1.5)'><rect x='-30' y='-20' width='60' "
       "height='40' fill='#0080c0' stroke='black' stroke-width='2'/></g>"
       "<rect x='10' y='10' width='30' height='30' fill='red' transform='rotate(-15 25 25)'/>"},
      {"translucent fills", 128, 128,
       "<circle cx='48' cy='48' r='36' fill='red' fill-opacity='0.6'/>"
       "<circle cx='80' cy='48' r='36' fill='#00ff00' fill-opacity='0.4'/>"
       "<circle cx='64' cy='80' r='36' fill='blue' opacity='0.6'/>"},
      {"use", 128, 64,
       "<defs><rect id='cell' width='20' height='20'/></defs>"
       "<use xlink:href='#cell' x='10' y='10' fill='#ff8000'/>"
       "<use xlink:href='#cell' x='50' y='30' fill='#0080ff'/>"},
  };
}

// Renders the sample's document at scale times its size with both renderers and compares.
void checkSample(const Sample &base, int scale) {
  // The text is built from the unscaled sample, and only the copy's target grows, so at scale 2 a
  // 96 x 64 document is drawn to 192 x 128 and both renderers must do the scaling.
  std::string text = documentOf(base, base.width, base.height);
  Sample s = base;
  s.width *= scale, s.height *= scale;
  // Hashing turns a name with spaces into digits, and the scale keeps the files of the two tests
  // apart.
  std::string path = zyntest::tempPath("ref-" + std::to_string(scale) + "-" +
                                       std::to_string(std::hash<std::string>()(s.name)) + ".svg");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A named one could still hold buffered text when the external renderer opens it.
  std::ofstream(path) << text;
  std::vector<uint8_t> ref = reference(path, s.width, s.height);
  // A failed assertion returns from this function only, so the calling loop goes on to the next
  // sample.
  ASSERT_FALSE(ref.empty()) << s.name;
  Doc doc(text);
  ASSERT_EQ(doc.result(), 0) << s.name;
  Canvas c = svgtest::render(doc.get(), s.width, s.height);
  ASSERT_EQ(c.result, 0) << s.name;
  compare(s, premultiplied(c.pixels), premultiplied(ref));
}

TEST(Reference, RenderingsMatchTheReferenceRenderer) {
  if (!haveTools()) GTEST_SKIP() << "rsvg-convert or ImageMagick missing";
  for (const Sample &s : samples()) checkSample(s, 1);
}

// The same documents drawn at twice their size by both renderers.
TEST(Reference, ScaledRenderingsMatch) {
  if (!haveTools()) GTEST_SKIP() << "rsvg-convert or ImageMagick missing";
  for (const Sample &s : samples()) {
    // Wider samples are left out to bound the cost: the two gradient entries and the meet view
    // box, at 200 or 256 wide, are compared only at their own size.
    if (s.width <= 160) checkSample(s, 2);
  }
}

}  // namespace
