// The ZynSVG document object: loading a byte stream through expat into shapes, resolving gradient
// references and fitting the view box into image coordinates, and the accessors over the result.
#include <expat.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "svg_internal.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynsvg::detail;

namespace {

constexpr const char *kTag = "zynsvg::load";

// Reads next before the shape is released. The gradient pointer is followed only for types 2 and
// 3, so shapes dropped before their references were resolved (type -1) have nothing extra to free.
void freeShapeList(ZynSVGShape *shape) {
  while (shape) {
    ZynSVGShape *next = shape->next;
    freePaths(shape->paths);
    // A gradient's stops live in the image's stop blocks.
    for (ZynSVGPaint *paint : {&shape->fill, &shape->stroke}) {
      if (paint->type == 2 || paint->type == 3) ZynMem_free(paint->gradient);
    }
    ZynMem_free(shape);
    shape = next;
  }
}

// Releases the pointer array and then the image that owns the shapes it points at. The flags stay
// as they are, so a verbose setting survives a reload.
void clearDocument(ZynSVG *svg) {
  ZynMem_free(svg->shapes);
  freeImage(svg->image);
  svg->shapes = nullptr;
  svg->image = nullptr;
  svg->shapeCount = 0;
}

// All zeroes is the valid empty document: no image, no array, count 0. The first load relies on
// this, because it calls clearDocument on whatever the object holds.
void *svgInit(void *object, int32_t) {
  memset(object, 0, sizeof(ZynSVG));
  return object;
}

void svgDestroy(void *object) { clearDocument(static_cast<ZynSVG *>(object)); }

// Unlike a reload, recycling also drops the flags, so the next user of the object starts without
// the verbose setting.
void *svgRecycle(void *object, int32_t) {
  auto *svg = static_cast<ZynSVG *>(object);
  clearDocument(svg);
  svg->flags = 0;
  return svg;
}

// expat's memory goes through the system allocator like everything else; expat may ask for 0
// bytes, which the allocator answers with null.
void *xmlAlloc(size_t size) { return ZynMem_alloc(size ? size : 1); }
void *xmlRealloc(void *block, size_t size) { return ZynMem_realloc(block, size ? size : 1); }
void xmlFree(void *block) { ZynMem_free(block); }

bool isXmlBlank(uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// ---- Gradient references ----

GradientData *findGradient(Parser *p, const char *id) {
  // Once the map exists its answer is final. Both routes give the gradient nearest the head of the
  // list when an id occurs twice.
  if (p->gradientIds) return static_cast<GradientData *>(ZynHashmap_get(p->gradientIds, id));
  for (GradientData *g = p->gradients; g; g = g->next) {
    if (strcmp(g->id, id) == 0) return g;
  }
  return nullptr;
}

// Every id to its newest gradient, so that shapes and references cost one look-up each; without
// the map the list is searched.
void indexGradients(Parser *p) {
  ZynHashmap *map = p->gradients ? ZynHashmap_new() : nullptr;
  for (GradientData *g = p->gradients; g && map; g = g->next) {
    int32_t created = 0;
    ZynHashmapEntry *e = ZynHashmap_insert(map, g->id, -1, &created);
    // A map that lacks an id would hide a gradient that exists, so any failure discards the whole
    // map and findGradient falls back to the list. An id met again (created is 0) keeps its first
    // entry, matching what the list search would return.
    if (e == nullptr || (created && ZynHashmapEntry_setValue(map, e, g, 0) != 0)) {
      ZynHashmap_release(map);
      map = nullptr;
    }
  }
  p->gradientIds = map;
}

// Sorts stops by offset, equal offsets keeping their order: a merge sort, or insertion when no
// scratch space can be had.
void sortStops(ZynSVGGradientStop *stops, int32_t n) {
  auto *scratch =
      static_cast<ZynSVGGradientStop *>(ZynMem_alloc(uint64_t(n) * sizeof(ZynSVGGradientStop)));
  if (scratch == nullptr) {
    for (int32_t i = 1; i < n; i++) {
      ZynSVGGradientStop s = stops[i];
      int32_t j = i;
      // The strict comparison stops at an equal offset, which is what keeps equal stops in their
      // original order.
      for (; j > 0 && stops[j - 1].offset > s.offset; j--) stops[j] = stops[j - 1];
      stops[j] = s;
    }
    return;
  }
  ZynSVGGradientStop *from = stops, *to = scratch;
  // Bottom-up merging: each pass joins sorted runs of length width into runs twice as long. For n
  // = 5 the widths are 1, 2 and 4. The 64-bit counters keep lo + 2 * width from overflowing for a
  // large n.
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      // The last runs may be short or absent. With n = 5 and width = 2, the pair at lo = 4 gets
      // mid = hi = 5, so its single stop is just copied across. On a tie the merge below takes
      // from the left run, which keeps the sort stable.
      const int64_t mid = std::min<int64_t>(lo + width, n),
                    hi = std::min<int64_t>(lo + 2 * width, n);
      int64_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) to[k++] = from[b].offset < from[a].offset ? from[b++] : from[a++];
      while (a < mid) to[k++] = from[a++];
      while (b < hi) to[k++] = from[b++];
    }
    std::swap(from, to);
  }
  // After the final swap, from holds the sorted data. An odd number of passes, such as the three
  // for n = 5, leaves it in the scratch block, so it has to be copied back.
  if (from != stops) memcpy(stops, from, uint64_t(n) * sizeof(ZynSVGGradientStop));
  ZynMem_free(scratch);
}

// The stops of a gradient, sorted and handed to the image, which every paint using them shares;
// null when the image cannot take them.
const ZynSVGGradientStop *sharedStops(Parser *p, GradientData *g) {
  // The first use moves ownership of the stops from the parser's gradient to the image; later uses
  // return the same array. The block is allocated before anything changes, so on failure the
  // gradient still owns its stops and parserFree releases them.
  if (!g->shared) {
    auto *block = static_cast<ZynSVGStopBlock *>(ZynMem_alloc(sizeof(ZynSVGStopBlock)));
    if (block == nullptr) return nullptr;
    if (g->unsorted) sortStops(g->stops, g->nstops);
    g->unsorted = false;
    block->stops = g->stops;
    block->next = p->image->stopBlocks;
    p->image->stopBlocks = block;
    g->shared = true;
  }
  return g->stops;
}

// The shape's bounds in its own element coordinates (before its transform).
void localBounds(const ZynSVGShape *shape, const float inv[6], float bounds[4]) {
  // The path points already carry the shape's transform, so each curve is taken back through inv
  // before it is measured. Transforming the finished box instead would give a looser box under
  // rotation.
  bool first = true;
  for (const ZynSVGPath *path = shape->paths; path; path = path->next) {
    // Consecutive curves share an end point, so the step is three points and each curve reads
    // four. Seven points give curves at i = 0 and i = 3; fewer than four give none.
    for (int i = 0; i + 3 < path->npts; i += 3) {
      float curve[8], b[4];
      for (int k = 0; k < 4; k++) {
        xformPoint(&curve[k * 2], &curve[k * 2 + 1], path->pts[(i + k) * 2],
                   path->pts[(i + k) * 2 + 1], inv);
      }
      curveBounds(b, curve);
      if (first) {
        memcpy(bounds, b, sizeof b);
        first = false;
      } else {
        unionBounds(bounds, b);
      }
    }
  }
  // A shape without a complete curve gets an empty box at the origin, so the caller never reads
  // unset bounds.
  if (first) bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0.0f;
}

// The stops of a gradient, taken from the first gradient along its href chain that has any.
GradientData *stopsOf(Parser *p, GradientData *g) {
  // The limit of 33 gradients ends reference loops such as A to B to A. An unknown id makes g null
  // and ends the walk too.
  for (int visited = 0; g && visited < 33; visited++) {
    if (g->nstops > 0) return g;
    if (g->href[0] == '\0') return nullptr;
    GradientData *next = findGradient(p, g->href);
    if (next == g) return nullptr;
    g = next;
  }
  return nullptr;
}

// Turns a reference by id into a gradient owned by this paint. The type is cleared first and set
// last, so each early return leaves a paint of type 0 and no code follows a gradient pointer that
// was not stored. Coordinates, units, spread and transform come from the gradient named by the id;
// the stops may come from another one along its href chain.
void resolvePaint(Parser *p, ZynSVGShape *shape, ZynSVGPaint *paint, const char *id) {
  paint->type = 0;
  if (id[0] == '\0') return;
  float inv[6], bounds[4];
  xformInverse(inv, shape->xform);
  localBounds(shape, inv, bounds);
  GradientData *data = findGradient(p, id);
  GradientData *withStops = stopsOf(p, data);
  if (data == nullptr || withStops == nullptr) return;

  float ox, oy, sw, sh;
  // Units of 1 measure the coordinates against the shape's own box, any other value against the
  // view box.
  if (data->units == 1) {
    ox = bounds[0], oy = bounds[1], sw = bounds[2] - bounds[0], sh = bounds[3] - bounds[1];
  } else {
    ox = p->viewMinx, oy = p->viewMiny, sw = p->viewWidth, sh = p->viewHeight;
  }
  // The reference length for the radius is the diagonal divided by the square root of two: a box
  // of 30 by 40 has a diagonal of 50 and gives about 35.36.
  float sl = float(std::sqrt(double(sw) * sw + double(sh) * sh) / 1.4142135);

  const ZynSVGGradientStop *stops = sharedStops(p, withStops);
  if (stops == nullptr) return;
  auto *grad = static_cast<ZynSVGGradient *>(ZynMem_calloc(1, sizeof(ZynSVGGradient)));
  if (grad == nullptr) return;
  const Coordinate *c = data->coords;
  if (data->type == 2) {
    float x1 = convertToPixels(p, c[0], ox, sw), y1 = convertToPixels(p, c[1], oy, sh);
    float x2 = convertToPixels(p, c[2], ox, sw), y2 = convertToPixels(p, c[3], oy, sh);
    float dx = x2 - x1, dy = y2 - y1;
    // Maps (0, 0) to the start point and (0, 1) to the end point, so the gradient runs along the y
    // axis of its own space. From (10, 20) to (110, 20) the matrix is 0, -100, 100, 0, 10, 20,
    // which sends (0, 1) to (110, 20).
    xformSet(grad->xform, dy, -dx, dx, dy, x1, y1);
  } else {
    float cx = convertToPixels(p, c[0], ox, sw), cy = convertToPixels(p, c[1], oy, sh);
    float r = convertToPixels(p, c[2], 0.0f, sl);
    float fx = convertToPixels(p, c[3], ox, sw), fy = convertToPixels(p, c[4], oy, sh);
    // Maps the unit circle around the origin to the circle of radius r around (cx, cy).
    xformSet(grad->xform, r, 0, 0, r, cx, cy);
    grad->fx = r != 0.0f ? fx / r : 0.0f;
    grad->fy = r != 0.0f ? fy / r : 0.0f;
  }
  // The right-hand matrix is applied after what is already there: first the gradient's own
  // transform, then the shape's. Swapping the two lines would change the result whenever the
  // transforms do not commute.
  xformMultiply(grad->xform, data->xform);
  xformMultiply(grad->xform, shape->xform);
  grad->spread = data->spread;
  grad->nstops = withStops->nstops;
  grad->stops = const_cast<ZynSVGGradientStop *>(stops);
  paint->gradient = grad;
  paint->type = data->type;
}

// Offset of the content within the container: content 50 in a container of 100 gives 25 for type
// 1, 50 for type 2 and 0 for any other type.
float align(float content, float container, int type) {
  if (type == 1) return (container - content) * 0.5f;
  if (type == 2) return container - content;
  return 0.0f;
}

// Moves first and scales second, the same order fitToViewBox uses for the points, so boxes and
// outlines stay in step.
void scaleBounds(float b[4], double tx, double ty, double sx, double sy) {
  b[0] = clampHuge((b[0] + tx) * sx);
  b[1] = clampHuge((b[1] + ty) * sy);
  b[2] = clampHuge((b[2] + tx) * sx);
  b[3] = clampHuge((b[3] + ty) * sy);
}

// Gives index access to the image's linked shapes, in list order. The array borrows the shapes.
// The count is set after the array is filled, so a failed allocation leaves it at 0 and
// ZynSVG_shapeAt answers null.
bool buildShapeArray(ZynSVG *svg) {
  int32_t n = 0;
  for (ZynSVGShape *s = svg->image->shapes; s; s = s->next) n++;
  if (n == 0) return true;
  svg->shapes = static_cast<ZynSVGShape **>(ZynMem_alloc(uint64_t(n) * sizeof(ZynSVGShape *)));
  if (svg->shapes == nullptr) return false;
  int32_t i = 0;
  for (ZynSVGShape *s = svg->image->shapes; s; s = s->next) svg->shapes[i++] = s;
  svg->shapeCount = n;
  return true;
}

// The common gate of the gradient accessors: it looks at the fill alone, and a stroke gradient is
// not reachable through it.
const ZynSVGGradient *fillGradient(const ZynSVGShape *shape) {
  if (shape == nullptr || (shape->fill.type != 2 && shape->fill.type != 3)) return nullptr;
  return shape->fill.gradient;
}

}  // namespace

namespace zynsvg::detail {

void parserFree(Parser *p) {
  if (p == nullptr) return;
  for (GradientData *g = p->gradients; g;) {
    GradientData *next = g->next;
    // Stops marked as shared belong to a stop block of the image; freeing them here as well would
    // release them twice.
    if (!g->shared) ZynMem_free(g->stops);
    ZynMem_free(g);
    g = next;
  }
  ZynHashmap_release(p->gradientIds);
  ZynHashmap_release(p->defIds);
  for (Definition *d = p->defs; d;) {
    Definition *next = d->next;
    ZynMem_free(d);
    d = next;
  }
  freePaths(p->plist);
  ZynMem_free(p->pts);
  // Frees the image along with the parser unless the caller has detached it by setting p->image to
  // null, as ZynSVG_load does on success.
  freeImage(p->image);
  ZynMem_free(p);
}

void freeImage(ZynSVGImage *image) {
  if (image == nullptr) return;
  freeShapeList(image->shapes);
  for (ZynSVGStopBlock *b = image->stopBlocks; b;) {
    ZynSVGStopBlock *next = b->next;
    ZynMem_free(b->stops);
    ZynMem_free(b);
    b = next;
  }
  ZynMem_free(image);
}

// Type -1 marks a paint that still names its gradient by id. This has to run before fitToViewBox,
// which appends the image scaling to the gradient matrices and skips paints that are not yet of
// type 2 or 3.
void resolveGradients(Parser *p) {
  indexGradients(p);
  for (ZynSVGShape *shape = p->image->shapes; shape; shape = shape->next) {
    if (shape->fill.type == -1) resolvePaint(p, shape, &shape->fill, shape->fillGradient);
    if (shape->stroke.type == -1) resolvePaint(p, shape, &shape->stroke, shape->strokeGradient);
  }
}

// Fills in whatever size or view box is absent, derives one move and one scale, and applies them
// in place to points, boxes, strokes and gradients. It must run once per image: a second run would
// scale the outlines again and invert matrices that are already inverted.
void fitToViewBox(Parser *p) {
  ZynSVGImage *image = p->image;
  float bounds[4] = {0, 0, 0, 0};
  for (ZynSVGShape *shape = image->shapes; shape; shape = shape->next) {
    if (shape == image->shapes) {
      memcpy(bounds, shape->bounds, sizeof bounds);
    } else {
      unionBounds(bounds, shape->bounds);
    }
  }
  // A view box without a width takes the image's width, or else the extent of the drawing. The
  // left edge moves only in the second case, because only then does the box follow the drawing.
  if (p->viewWidth == 0.0f) {
    if (image->width > 0.0f) {
      p->viewWidth = image->width;
    } else {
      p->viewMinx = bounds[0];
      p->viewWidth = bounds[2] - bounds[0];
    }
  }
  if (p->viewHeight == 0.0f) {
    if (image->height > 0.0f) {
      p->viewHeight = image->height;
    } else {
      p->viewMiny = bounds[1];
      p->viewHeight = bounds[3] - bounds[1];
    }
  }
  // An image without a size of its own takes the view box's. A view box 24 wide then gives an
  // image 24 wide and a horizontal scale of 1.
  if (image->width == 0.0f) image->width = p->viewWidth;
  if (image->height == 0.0f) image->height = p->viewHeight;

  double tx = -double(p->viewMinx), ty = -double(p->viewMiny);
  // A view box with no extent gets scale 0 instead of a division by zero; the coordinates on that
  // axis collapse to 0.
  double sx = p->viewWidth > 0.0f ? clampHuge(double(image->width) / p->viewWidth) : 0.0;
  double sy = p->viewHeight > 0.0f ? clampHuge(double(image->height) / p->viewHeight) : 0.0;
  if (p->alignType == 1 || p->alignType == 2) {
    // Type 1 takes the smaller scale, so the whole box fits; type 2 takes the larger, so the image
    // is covered. Any other type keeps the two scales apart and stretches the drawing.
    sx = sy = p->alignType == 1 ? std::fmin(sx, sy) : std::fmax(sx, sy);
    // A view box that scales to nothing has no placement to align.
    if (sx > 0.0) {
      // The offset is measured in image units but tx is added before scaling, hence the division
      // by sx. A 100 by 50 box in a 200 by 200 image under type 1 has scale 2 and fills 200 by
      // 100; with alignY 1 the spare 100 gives an offset of 50, so ty grows by 25.
      tx += align(float(p->viewWidth * sx), image->width, p->alignX) / sx;
      ty += align(float(p->viewHeight * sy), image->height, p->alignY) / sy;
    }
  }

  float scale[6], move[6];
  xformSet(move, 1, 0, 0, 1, float(tx), float(ty));
  xformSet(scale, float(sx), 0, 0, float(sy), 0, 0);
  // A stroke width or dash length is a single number, so with unequal scales it uses their mean:
  // scales 2 and 4 multiply it by 3.
  double avg = (sx + sy) / 2.0;
  for (ZynSVGShape *shape = image->shapes; shape; shape = shape->next) {
    scaleBounds(shape->bounds, tx, ty, sx, sy);
    for (ZynSVGPath *path = shape->paths; path; path = path->next) {
      scaleBounds(path->bounds, tx, ty, sx, sy);
      for (int i = 0; i < path->npts; i++) {
        path->pts[i * 2] = clampHuge((path->pts[i * 2] + tx) * sx);
        path->pts[i * 2 + 1] = clampHuge((path->pts[i * 2 + 1] + ty) * sy);
      }
    }
    for (ZynSVGPaint *paint : {&shape->fill, &shape->stroke}) {
      if (paint->type != 2 && paint->type != 3) continue;
      float *t = paint->gradient->xform;
      // Move before scale, as for the points. The matrix is then replaced by its inverse, so from
      // here on it takes an image point to gradient space. Each paint has its own matrix, so
      // working in place affects no other paint; the stops are what paints share.
      xformMultiply(t, move);
      xformMultiply(t, scale);
      float inv[6];
      xformInverse(inv, t);
      memcpy(t, inv, sizeof inv);
    }
    shape->strokeWidth = clampHuge(shape->strokeWidth * avg);
    shape->strokeDashOffset = clampHuge(shape->strokeDashOffset * avg);
    for (int i = 0; i < shape->strokeDashCount; i++) {
      shape->strokeDashArray[i] = clampHuge(shape->strokeDashArray[i] * avg);
    }
  }
}

}  // namespace zynsvg::detail

ZYN_CLASS_DEFINE(ZynSVG, "ZynSVG", sizeof(ZynSVG), svgInit, svgDestroy, svgRecycle)
ZYN_CLASS_DEFINE_NEW(ZynSVG)

int ZynSVG_setVerbose(ZynSVG *svg) {
  if (svg == nullptr) return -1;
  // ZynSVG_load tests the lowest bit to decide whether to log its timing.
  svg->flags |= 3;
  return 0;
}

// Parses the whole stream into a separate parser state and touches svg only once that has
// succeeded, so a failed load returns -1 and keeps the previous document. The stream is not
// released here; it stays with the caller.
int ZynSVG_load(ZynSVG *svg, ZynStream *stream) {
  if (svg == nullptr || stream == nullptr) return -1;
  uint64_t started = ZynClock_monotonicMicros();
  Parser *p = parserNew();
  if (p == nullptr) return -1;
  const XML_Memory_Handling_Suite memory = {xmlAlloc, xmlRealloc, xmlFree};
  // No namespace separator: qualified names such as "xlink:href" arrive as written.
  XML_Parser xml = XML_ParserCreate_MM("UTF-8", &memory, nullptr);
  if (xml == nullptr) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "Failed to create XML parser");
    parserFree(p);
    return -1;
  }
  XML_SetUserData(xml, p);
  XML_SetElementHandler(xml, startElement, endElement);

  // Stays true across fetches until a non-blank byte turns up, since the leading blanks may fill
  // more than one chunk.
  bool leading = true;
  for (;;) {
    int64_t count = 0;
    const auto *data = static_cast<const uint8_t *>(ZynStream_fetch(stream, 1024, &count));
    // The end of the stream and a failed fetch look alike here. A document cut short by either is
    // caught by the final XML_Parse call.
    if (data == nullptr || count <= 0) break;
    if (leading) {
      // Blank lines before the XML declaration would make expat refuse it.
      while (count > 0 && isXmlBlank(*data)) data++, count--;
      if (count == 0) continue;
      leading = false;
    }
    if (XML_Parse(xml, reinterpret_cast<const char *>(data), int(count), 0) == XML_STATUS_ERROR) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "SVG parsing at %lu:%lu (offset %lu) error %s",
                   (unsigned long)XML_GetCurrentLineNumber64(xml),
                   (unsigned long)XML_GetCurrentColumnNumber64(xml),
                   (unsigned long)XML_GetCurrentByteIndex64(xml),
                   XML_ErrorString(XML_GetErrorCode(xml)));
      XML_ParserFree(xml);
      parserFree(p);
      return -1;
    }
  }
  // An empty last chunk with the final flag set tells expat the input is over, which is when it
  // reports an unclosed element or a document with no content.
  if (XML_Parse(xml, "", 0, 1) == XML_STATUS_ERROR) {
    XML_ParserFree(xml);
    parserFree(p);
    return -1;
  }
  XML_ParserFree(xml);
  // Well-formed XML of another kind parses without error, so the root has to be checked
  // separately.
  if (!p->sawSvg) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "SVG document has no svg element");
    parserFree(p);
    return -1;
  }
  // The order matters: gradients are resolved in the coordinates the shapes were parsed in, and
  // the fit then carries shapes and gradients to image coordinates together.
  resolveGradients(p);
  fitToViewBox(p);
  ZynSVGImage *image = p->image;
  // Detaches the image so that parserFree leaves it alone. Its stop blocks already own the stops
  // in use, so the gradients can go with the parser.
  p->image = nullptr;
  parserFree(p);

  if (svg->flags & 1) {
    uint64_t elapsed = ZynClock_monotonicMicros() - started;
    // Splits microseconds into whole milliseconds and a three-digit remainder: 12045 prints as
    // 12.045.
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "SVG loaded in %u.%03u ms", unsigned(elapsed / 1000),
                 unsigned(elapsed % 1000));
  }
  // The old document is released only now, which also makes shape and path pointers obtained from
  // it invalid.
  clearDocument(svg);
  svg->image = image;
  // Without room for the array the document stays, with no shapes to show.
  buildShapeArray(svg);
  return 0;
}

// The temporary stream is released whether or not the load succeeds.
int ZynSVG_loadData(ZynSVG *svg, const void *bytes, int64_t length) {
  if (svg == nullptr || bytes == nullptr || length <= 0) return -1;
  ZynStream *stream = ZynStream_newMemory(bytes, uint64_t(length));
  if (stream == nullptr) return -1;
  int result = ZynSVG_load(svg, stream);
  ZynStream_release(stream);
  return result;
}

float ZynSVG_width(const ZynSVG *svg) { return svg && svg->image ? svg->image->width : 0.0f; }
float ZynSVG_height(const ZynSVG *svg) { return svg && svg->image ? svg->image->height : 0.0f; }

int ZynSVG_shapeCount(const ZynSVG *svg) { return svg ? svg->shapeCount : 0; }

// The shape still belongs to the document: the pointer is good until the next successful load,
// recycling or destruction.
ZynSVGShape *ZynSVG_shapeAt(const ZynSVG *svg, int index) {
  if (svg == nullptr || index < 0 || index >= svg->shapeCount) return nullptr;
  return svg->shapes[index];
}

// Iterates over a shape's paths: pass null to get the first, then the previous result, until null
// comes back.
ZynSVGPath *ZynSVG_nextPath(const ZynSVG *svg, const ZynSVGShape *shape, const ZynSVGPath *path) {
  if (svg == nullptr || shape == nullptr) return nullptr;
  return path ? path->next : shape->paths;
}

int ZynSVG_pathPointCount(const ZynSVG *svg, const ZynSVGPath *path) {
  return svg && path ? path->npts : 0;
}

// The array holds x, y pairs, so it has twice count floats. It is borrowed from the document, and
// count is left unwritten when the answer is null.
const float *ZynSVG_pathPoints(const ZynSVG *svg, const ZynSVGPath *path, int *count) {
  if (svg == nullptr || path == nullptr) return nullptr;
  if (count) *count = path->npts;
  return path->pts;
}

int ZynSVG_pathIsClosed(const ZynSVG *svg, const ZynSVGPath *path) {
  return svg && path && path->closed ? 1 : 0;
}

// Casts a ray from the path's first point towards a spot beyond the top left corner of its box and
// counts crossings with the shape's other paths. An odd count means the point lies inside, so one
// enclosing path gives 1 and two give 0. Curves are treated as straight lines between their end
// points, so the answer is approximate for strongly bowed outlines.
int ZynSVG_pathIsHole(const ZynSVG *svg, const ZynSVGShape *shape, const ZynSVGPath *path) {
  if (svg == nullptr || shape == nullptr || path == nullptr || path->npts < 1) return 0;
  double px = path->pts[0], py = path->pts[1];
  double rx = path->bounds[0] - 1.0 - px, ry = path->bounds[1] - 1.0 - py;
  int crossings = 0;
  for (const ZynSVGPath *other = shape->paths; other; other = other->next) {
    if (other == path || other->npts <= 3) continue;
    // Every third point is a curve end: 13 points give 5 vertices, at points 0, 3, 6, 9 and 12.
    // The modulo below closes the polygon; if the path already ends where it starts, that extra
    // edge has no length and is skipped by the denom test.
    int vertices = (other->npts - 1) / 3 + 1;
    for (int k = 0; k < vertices; k++) {
      const float *a = &other->pts[k * 3 * 2];
      const float *b = &other->pts[((k + 1) % vertices) * 3 * 2];
      double ex = double(b[0]) - a[0], ey = double(b[1]) - a[1];
      double denom = rx * ey - ry * ex;
      // Skips edges parallel to the ray, or nearly so, and keeps the divisions below away from
      // zero.
      if (std::fabs(denom) < 1e-6) continue;
      double wx = a[0] - px, wy = a[1] - py;
      // Solves p + t * r = a + u * e with cross products: t is the position along the ray, u the
      // position along the edge.
      double t = (wx * ey - wy * ex) / denom;
      double u = (wx * ry - wy * rx) / denom;
      // The half-open range for u assigns a corner to the edge that starts there, so a ray through
      // it is not counted for both edges. t has no upper limit, so the ray runs on past the spot
      // that gave its direction.
      if (u >= 0.0 && u < 1.0 && t >= 0.0) crossings++;
    }
  }
  return crossings & 1;
}

int ZynSVG_shapeIsVisible(const ZynSVGShape *shape) { return shape && (shape->flags & 1) ? 1 : 0; }
float ZynSVG_shapeOpacity(const ZynSVGShape *shape) { return shape ? shape->opacity : 0.0f; }
int ZynSVG_shapeOpacityInt(const ZynSVGShape *shape) { return shape ? int(shape->opacity) : 0; }

// A shape without a stroke reports width 0, whatever width was parsed for it.
float ZynSVG_shapeStrokeWidth(const ZynSVGShape *shape) {
  return shape && shape->stroke.type != 0 ? shape->strokeWidth : 0.0f;
}

int ZynSVG_shapeFillType(const ZynSVGShape *shape) {
  return shape && shape->fill.type >= 1 && shape->fill.type <= 3 ? shape->fill.type : 0;
}

int ZynSVG_shapeStrokeType(const ZynSVGShape *shape) {
  return shape && shape->stroke.type >= 1 && shape->stroke.type <= 3 ? shape->stroke.type : 0;
}

// 0 is also the answer for a gradient or an absent fill, so check ZynSVG_shapeFillType to tell
// these from a solid colour whose value is 0.
uint32_t ZynSVG_shapeFillColor(const ZynSVGShape *shape) {
  return shape && shape->fill.type == 1 ? shape->fill.color : 0;
}

uint32_t ZynSVG_shapeStrokeColor(const ZynSVGShape *shape) {
  return shape && shape->stroke.type == 1 ? shape->stroke.color : 0;
}

int ZynSVG_shapeLineCap(const ZynSVGShape *shape) {
  return shape && (shape->strokeLineCap == 1 || shape->strokeLineCap == 2) ? shape->strokeLineCap
                                                                           : 0;
}

int ZynSVG_shapeLineJoin(const ZynSVGShape *shape) {
  return shape && (shape->strokeLineJoin == 1 || shape->strokeLineJoin == 2) ? shape->strokeLineJoin
                                                                             : 0;
}

int ZynSVG_gradientStopCount(const ZynSVGShape *shape) {
  const ZynSVGGradient *g = fillGradient(shape);
  return g ? g->nstops : 0;
}

// Clamps the index instead of refusing it: with three stops, -1 gives the first and 7 the last.
// Null is left for shapes without a gradient fill or without stops.
static const ZynSVGGradientStop *stopAt(const ZynSVGShape *shape, int index) {
  const ZynSVGGradient *g = fillGradient(shape);
  if (g == nullptr || g->nstops <= 0) return nullptr;
  if (index < 0) index = 0;
  if (index >= g->nstops) index = g->nstops - 1;
  return &g->stops[index];
}

uint32_t ZynSVG_gradientStopColor(const ZynSVGShape *shape, int index) {
  const ZynSVGGradientStop *s = stopAt(shape, index);
  return s ? s->color : 0;
}

float ZynSVG_gradientStopOffset(const ZynSVGShape *shape, int index) {
  const ZynSVGGradientStop *s = stopAt(shape, index);
  return s ? s->offset : 0.0f;
}

// The stored matrix leads from image to gradient space, so inverting it gives the way back, from
// gradient space to the image. A determinant within 1e-6 of zero is refused with -1, and out is
// then left untouched.
int ZynSVG_gradientTransform(const ZynSVGShape *shape, float out[6]) {
  const ZynSVGGradient *g = fillGradient(shape);
  if (g == nullptr || out == nullptr) return -1;
  const float *t = g->xform;
  double det = double(t[0]) * t[3] - double(t[2]) * t[1];
  if (det > -1e-6 && det < 1e-6) return -1;
  xformInverse(out, t);
  return 0;
}

void ZynSVG_transformPoint(const float *transform, const float in[2], float out[2]) {
  if (in == nullptr || out == nullptr) return;
  if (transform == nullptr) {
    out[0] = in[0], out[1] = in[1];
    return;
  }
  // Both inputs are copied before out is written, so in and out may be the same array.
  float x = in[0], y = in[1];
  xformPoint(&out[0], &out[1], x, y, transform);
}
