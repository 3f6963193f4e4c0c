// Arbitrary bytes as an SVG document: every input must end quickly, without reading or writing
// out of bounds, and a loaded document's shapes must keep their point-count invariant.
#include <cstdint>
#include <cstdlib>

#include "zynsvg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ZynSVG *svg = ZynSVG_new();
  if (ZynSVG_loadData(svg, data, int64_t(size)) == 0) {
    for (int i = 0; i < ZynSVG_shapeCount(svg); i++) {
      ZynSVGShape *shape = ZynSVG_shapeAt(svg, i);
      for (ZynSVGPath *p = ZynSVG_nextPath(svg, shape, nullptr); p;
           p = ZynSVG_nextPath(svg, shape, p)) {
        int n = ZynSVG_pathPointCount(svg, p);
        if (n < 4 || (n - 1) % 3 != 0) abort();
        (void)ZynSVG_pathIsHole(svg, shape, p);
      }
    }
  }
  ZynSVG_release(svg);
  return 0;
}
