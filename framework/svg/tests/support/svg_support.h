// Helpers shared by the SVG tests: documents loaded from text and their points read back.
#pragma once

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

}  // namespace svgtest
