// Helpers shared by the SVG tests: documents loaded from text and their points read back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "zynsvg/svg.h"

namespace svgtest {

// An svg element of the given attributes around body.
inline std::string svgText(const std::string &body,
                           const std::string &attrs = "width=\"100\" height=\"100\"") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
         attrs + ">" + body + "</svg>";
}

// A document loaded from text, released with the helper.
class Doc {
 public:
  explicit Doc(const std::string &text) : svg_(ZynSVG_new()) {
    result_ = ZynSVG_loadData(svg_, text.data(), int64_t(text.size()));
  }
  ~Doc() { ZynSVG_release(svg_); }
  Doc(const Doc &) = delete;
  Doc &operator=(const Doc &) = delete;

  ZynSVG *get() const { return svg_; }
  int result() const { return result_; }
  int count() const { return ZynSVG_shapeCount(svg_); }
  ZynSVGShape *shape(int i = 0) const { return ZynSVG_shapeAt(svg_, i); }
  // The index-th path of a shape (newest first), or null.
  ZynSVGPath *path(int shapeIndex = 0, int index = 0) const {
    ZynSVGPath *p = ZynSVG_nextPath(svg_, shape(shapeIndex), nullptr);
    while (p && index-- > 0) p = ZynSVG_nextPath(svg_, shape(shapeIndex), p);
    return p;
  }
  int pathCount(int shapeIndex = 0) const {
    int n = 0;
    for (ZynSVGPath *p = ZynSVG_nextPath(svg_, shape(shapeIndex), nullptr); p;
         p = ZynSVG_nextPath(svg_, shape(shapeIndex), p)) {
      n++;
    }
    return n;
  }
  // The points of a path as x, y pairs.
  std::vector<float> points(int shapeIndex = 0, int index = 0) const {
    int n = 0;
    const float *pts = ZynSVG_pathPoints(svg_, path(shapeIndex, index), &n);
    return pts ? std::vector<float>(pts, pts + n * 2) : std::vector<float>();
  }

 private:
  ZynSVG *svg_;
  int result_ = -1;
};

// A target assembled from the bands a rendering hands out, with the calls it received.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;                // straight RGBA rows, packed
  std::vector<std::array<int32_t, 4>> calls;  // first row, width, rows, stride
  int result = -1;

  const uint8_t *at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
  int alpha(int x, int y) const { return at(x, y)[3]; }

  static int onRows(ZynSVG *, void *user, int32_t first, int32_t width, int32_t rows,
                    int32_t stride, const uint8_t *px) {
    auto *c = static_cast<Canvas *>(user);
    c->calls.push_back({first, width, rows, stride});
    for (int32_t y = 0; y < rows; y++) {
      if (first + y >= c->height || width != c->width) continue;
      std::copy(px + size_t(y) * stride, px + size_t(y) * stride + size_t(width) * 4,
                c->pixels.begin() + (size_t(first + y) * c->width) * 4);
    }
    return 0;
  }
};

// Renders the whole image of a document into a width x height canvas.
inline Canvas render(ZynSVG *svg, int width, int height, float angle = 0.0f) {
  Canvas c;
  c.width = width;
  c.height = height;
  c.pixels.assign(size_t(width) * height * 4, 0);
  c.result = ZynSVG_raster(svg, Canvas::onRows, &c, width, height, 0, 0, ZynSVG_width(svg),
                           ZynSVG_height(svg), angle);
  return c;
}

}  // namespace svgtest
