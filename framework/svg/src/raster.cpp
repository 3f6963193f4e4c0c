// The scanline rasteriser: shapes' edges scanned with five sub-scanlines per row and 1/1024-pixel
// horizontal coverage, blended with colour or gradient paints into premultiplied bands of at most
// 1 MiB that go to the caller's row callback as straight-alpha RGBA.
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "svg_internal.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"

namespace zynsvg::detail {

// Turns each shape's outline into blended pixels, one horizontal band at a time. ZynSVG_raster
// sets up a Rasterizer and its transform, then render walks the bands and, for each shape, draws
// fill before stroke. renderShape builds, scales and sorts the edges and prepares the paint;
// scanEdges keeps a list of active edges sorted by x, gathers coverage in one shared scanline and
// hands each row to blendRow. Active edges live in these pages, which stay chained to the
// Rasterizer and are refilled for the next shape. The scanline must be all zero between rows, and
// edges must be sorted by y0 before scanning.
struct EdgePage {
  EdgePage *next;
  int32_t fill;
  alignas(8) unsigned char mem[1024];
};

namespace {

constexpr const char *kTag = "zynsvg::raster";
constexpr int kSubsamples = 5;
constexpr int kFixShift = 10;
// Fixed-point x has 10 fraction bits: 1.5 pixels is 1536, a shift gives the pixel and kFixMask the
// part inside it.
constexpr int kFix = 1 << kFixShift;
constexpr int kFixMask = kFix - 1;
// Five full sub-scanlines sum to exactly 255, so a coverage byte reaches its maximum without
// wrapping.
constexpr int kWeight = 51;  // 255 / 5 per sub-scanline

// Integer division by 255 without a divide, exact for products of two bytes: 254 gives 0, 255
// gives 1 and 65025 gives 255.
inline uint32_t div255(uint32_t v) { return ((v + 1) * 257) >> 16; }

// Keeps the pages but forgets their contents. The free list has to go too, since its nodes lie
// inside those pages and would otherwise be handed out a second time.
void resetPool(Rasterizer *r) {
  for (EdgePage *p = r->pages; p; p = p->next) p->fill = 0;
  r->curpage = r->pages;
  r->freelist = nullptr;
}

// Takes a retired edge first, then room in the current page, then the next page of the chain, and
// only then new memory. The result is not initialised; addActive fills it. Null means the
// allocation failed.
ActiveEdge *allocActive(Rasterizer *r) {
  if (r->freelist) {
    ActiveEdge *z = r->freelist;
    r->freelist = z->next;
    return z;
  }
  if (r->curpage == nullptr || r->curpage->fill + int32_t(sizeof(ActiveEdge)) > 1024) {
    EdgePage *next = r->curpage ? r->curpage->next : r->pages;
    if (next == nullptr) {
      next = static_cast<EdgePage *>(ZynMem_alloc(sizeof(EdgePage)));
      if (next == nullptr) return nullptr;
      next->next = nullptr;
      if (r->curpage) {
        r->curpage->next = next;
      } else {
        r->pages = next;
      }
    }
    // A page reached again through the chain may hold an old fill level, so it starts from empty.
    next->fill = 0;
    r->curpage = next;
  }
  auto *z = reinterpret_cast<ActiveEdge *>(&r->curpage->mem[r->curpage->fill]);
  r->curpage->fill += int32_t(sizeof(ActiveEdge));
  return z;
}

// Rounds halves away from zero, so mirrored values round alike: 2.5 gives 3 and -2.5 gives -3.
int32_t roundFix(double v) { return int32_t(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

// Needs y0 <= sy < y1, which also rules out a zero height in the division. Since y counts
// sub-scanlines, dx is the step per sub-scanline: an edge from (10, 0) to (20, 5) entering at sy
// 0.5 gets dx 2048 and x 11264, that is 2 and 11 pixels.
ActiveEdge *addActive(Rasterizer *r, const Edge &e, float sy) {
  ActiveEdge *z = allocActive(r);
  if (z == nullptr) return nullptr;
  // Steep limits keep the fixed-point steps inside 32 bits; device coordinates already are.
  double dxdy = std::clamp((double(e.x1) - e.x0) / (double(e.y1) - e.y0), -524288.0, 524288.0);
  z->dx = dxdy >= 0 ? roundFix(kFix * dxdy) : -roundFix(-kFix * dxdy);
  double x = std::clamp(e.x0 + dxdy * (sy - e.y0), -1.5 * kDeviceLimit, 1.5 * kDeviceLimit);
  z->x = roundFix(kFix * x);
  z->ey = e.y1;
  z->dir = e.dir;
  z->next = nullptr;
  return z;
}

// Adds in 64 bits and saturates, so a nearly flat edge that runs far outside the target stays at
// the limit instead of wrapping to the other side.
inline int32_t advance(int32_t x, int32_t dx) {
  int64_t v = int64_t(x) + dx;
  return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 31) + 1, (int64_t(1) << 31) - 1));
}

// Adds one sub-scanline's coverage for x0 <= x1. Partly covered end pixels get their share of 51
// and those between get all of it: from 1536 to 3328 (1.5 to 3.25 pixels), pixel 1 gets 25, pixel
// 2 gets 51 and pixel 3 gets 12.
void fillSpan(uint8_t *scanline, int32_t width, int32_t x0, int32_t x1, int32_t *xmin,
              int32_t *xmax) {
  int32_t i = x0 >> kFixShift, j = x1 >> kFixShift;
  // The extent is recorded before clipping and may lie outside the row; scanEdges clamps it before
  // use.
  if (i < *xmin) *xmin = i;
  if (j > *xmax) *xmax = j;
  if (i >= width || j < 0) return;
  // Having passed the test above, a span within one pixel is known to lie inside the row.
  if (i == j) {
    scanline[i] = uint8_t(scanline[i] + (((x1 - x0) * kWeight) >> kFixShift));
    return;
  }
  if (i >= 0) {
    scanline[i] = uint8_t(scanline[i] + (((kFix - (x0 & kFixMask)) * kWeight) >> kFixShift));
  } else {
    // With the start off the left side, -1 makes the full-weight run below begin at pixel 0; width
    // does the same for the right end.
    i = -1;
  }
  if (j < width) {
    scanline[j] = uint8_t(scanline[j] + (((x1 & kFixMask) * kWeight) >> kFixShift));
  } else {
    j = width;
  }
  uint8_t *p = scanline + i + 1;
  int32_t n = j - i - 1;
#if defined(__SSE2__)
  const __m128i weight = _mm_set1_epi8(kWeight);
  for (; n >= 16; n -= 16, p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_add_epi8(v, weight));
  }
#endif
  for (; n > 0; --n, ++p) *p = uint8_t(*p + kWeight);
}

// Expects the list sorted by x. Rule 0 opens a span when the winding sum leaves zero and closes it
// on return; otherwise edges are taken in pairs. With directions +1, +1, -1, -1 at x 2, 4, 6, 8,
// the first gives one span 2 to 8, the second gives 2 to 4 and 6 to 8.
void accumulate(Rasterizer *r, const ActiveEdge *active, int fillRule, int32_t *xmin,
                int32_t *xmax) {
  if (fillRule == 0) {
    int32_t x0 = 0, w = 0;
    for (const ActiveEdge *e = active; e; e = e->next) {
      if (w == 0) x0 = e->x;
      w += e->dir;
      if (w == 0) fillSpan(r->scanline, r->width, x0, e->x, xmin, xmax);
    }
  } else {
    for (const ActiveEdge *e = active; e && e->next; e = e->next->next) {
      fillSpan(r->scanline, r->width, e->x, e->next->x, xmin, xmax);
    }
  }
}

uint32_t applyOpacity(uint32_t color, float opacity) {
  if (opacity < 0.0f) return 0;
  uint32_t o = uint32_t(std::fmin(opacity, 1.0f) * 256.0f);
  uint32_t a = ((color >> 24) * o) >> 8;
  return (color & 0xFFFFFFu) | (a << 24);
}

// Mixes all four bytes, alpha included, with weights that sum to 256, so u = 0 and u = 1 return
// the end colours exactly.
uint32_t lerpColor(uint32_t c0, uint32_t c1, float u) {
  uint32_t iu = uint32_t(std::clamp(u, 0.0f, 1.0f) * 256.0f);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t a = (c0 >> shift) & 0xFF, b = (c1 >> shift) & 0xFF;
    out |= (((a * (256 - iu) + b * iu) >> 8) & 0xFF) << shift;
  }
  return out;
}

int index255(float offset) { return int(std::clamp(offset, 0.0f, 1.0f) * 255.0f); }

// Reduces a paint to what blendRow needs: one colour for type 1, otherwise a table of 256 colours
// with opacity already applied. For stops at 0, 0.5 and 1, the entries are 0, 127 and 255: the
// first pair writes 0 to 126, the second 127 to 254, and the final fill writes 255.
void initPaint(CachedPaint *cache, const ZynSVGPaint &paint, float opacity) {
  cache->type = uint8_t(paint.type);
  if (paint.type == 1) {
    cache->colors[0] = applyOpacity(paint.color, opacity);
    return;
  }
  const ZynSVGGradient *g = paint.gradient;
  cache->spread = g->spread;
  memcpy(cache->xform, g->xform, sizeof cache->xform);
  const int n = g->nstops;
  if (n == 0) {
    memset(cache->colors, 0, sizeof cache->colors);
    return;
  }
  if (n == 1) {
    std::fill_n(cache->colors, 256, applyOpacity(g->stops[0].color, opacity));
    return;
  }
  const ZynSVGGradientStop *stops = g->stops;
  int first = index255(stops[0].offset);
  // Entries before the first stop take its colour; the last fill does the same after the final
  // stop.
  std::fill_n(cache->colors, first, applyOpacity(stops[0].color, opacity));
  // Stops are sorted, so their entries never decrease: only the at most 255 pairs whose entries
  // differ write anything, and each is found by bisection past the pairs that share an entry.
  for (int i = 0; i + 1 < n;) {
    int ia = index255(stops[i].offset);
    int lo = i + 1, hi = n - 1;
    // If even the last stop shares this entry, nothing is left to interpolate. Otherwise hi has a
    // larger entry, which the bisection relies on.
    if (index255(stops[hi].offset) <= ia) break;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (index255(stops[mid].offset) > ia) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    int ib = index255(stops[lo].offset);
    // The stop just before lo is the last one sharing entry ia, so where several stops coincide,
    // the ramp leaves from the latest colour: a hard colour change.
    uint32_t ca = applyOpacity(stops[lo - 1].color, opacity);
    uint32_t cb = applyOpacity(stops[lo].color, opacity);
    int count = ib - ia;
    float u = 0.0f, du = 1.0f / float(count);
    // Stops short of entry ib, which the next pair or the final fill writes. As ib > ia, count is
    // at least 1 and the division above is sound.
    for (int k = 0; k < count; k++) {
      cache->colors[ia + k] = lerpColor(ca, cb, u);
      u += du;
    }
    i = lo;
  }
  int last = index255(stops[n - 1].offset);
  std::fill(cache->colors + last, cache->colors + 256, applyOpacity(stops[n - 1].color, opacity));
}

// Source-over onto a premultiplied pixel; the colour itself is straight and is multiplied by a
// here. Coverage 51 of an opaque colour with low byte 255, on an empty pixel, gives d[0] = 51 and
// d[3] = 51. Rounding down keeps each channel no larger than alpha and the sums within a byte.
inline void blendPixel(uint8_t *d, uint32_t cover, uint32_t color) {
  uint32_t a = div255(cover * (color >> 24));
  if (a == 0) return;
  uint32_t ia = 255 - a;
  d[0] = uint8_t(div255((color & 0xFF) * a) + div255(ia * d[0]));
  d[1] = uint8_t(div255(((color >> 8) & 0xFF) * a) + div255(ia * d[1]));
  d[2] = uint8_t(div255(((color >> 16) & 0xFF) * a) + div255(ia * d[2]));
  d[3] = uint8_t(a + div255(ia * d[3]));
}

#if defined(__SSE2__)
// div255 on eight unsigned 16-bit lanes: ((v + 1) * 257) >> 16 is the high half of the product.
inline __m128i div255x8(__m128i v) {
  return _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_set1_epi16(257));
}

// blendPixel on four pixels at a time; the alpha lane blends 255 by a, which gives a itself.
int32_t blendColorSSE2(uint8_t *row, const uint8_t *cover, int32_t x, int32_t xmax,
                       uint32_t color) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i col = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(color | 0xFF000000u)), zero);
  const __m128i ca = _mm_set1_epi16(int16_t(color >> 24));
  const __m128i full = _mm_set1_epi16(255);
  for (; x + 3 <= xmax; x += 4) {
    uint32_t c4;
    memcpy(&c4, cover + x, 4);
    if (c4 == 0) continue;
    __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(c4)), zero);
    // Repeats each pixel's coverage across its four channel lanes, two pixels per register. The
    // products reach at most 65025, so they fit unsigned 16-bit lanes.
    c = _mm_unpacklo_epi16(c, c);
    __m128i alo = div255x8(_mm_mullo_epi16(_mm_unpacklo_epi32(c, c), ca));
    __m128i ahi = div255x8(_mm_mullo_epi16(_mm_unpackhi_epi32(c, c), ca));
    auto *d = reinterpret_cast<__m128i *>(row + x * 4);
    __m128i px = _mm_loadu_si128(d);
    __m128i dlo = _mm_unpacklo_epi8(px, zero), dhi = _mm_unpackhi_epi8(px, zero);
    __m128i rlo = _mm_add_epi16(div255x8(_mm_mullo_epi16(col, alo)),
                                div255x8(_mm_mullo_epi16(_mm_sub_epi16(full, alo), dlo)));
    __m128i rhi = _mm_add_epi16(div255x8(_mm_mullo_epi16(col, ahi)),
                                div255x8(_mm_mullo_epi16(_mm_sub_epi16(full, ahi), dhi)));
    _mm_storeu_si128(d, _mm_packus_epi16(rlo, rhi));
  }
  return x;
}
#endif

// Out-of-range positions take the end entries. Comparing before the cast keeps huge values out of
// the int conversion, and a NaN fails the first test and gives 0.
int gradientIndex(float v) {
  float s = v * 255.0f;
  return s > 0.0f ? (s < 255.0f ? int(s) : 255) : 0;
}

// Here y is the row in the whole target, while row already points into the band. Both xmin and
// xmax are inclusive and must lie within the scanline.
void blendRow(Rasterizer *r, uint8_t *row, int32_t y, int32_t xmin, int32_t xmax,
              const CachedPaint &cache) {
  const uint8_t *cover = r->scanline;
  if (cache.type == 1) {
    const uint32_t color = cache.colors[0];
    int32_t x = xmin;
#if defined(__SSE2__)
    x = blendColorSSE2(row, cover, x, xmax, color);
#endif
    for (; x <= xmax; x++) {
      if (cover[x]) blendPixel(row + x * 4, cover[x], color);
    }
    return;
  }
  const float *ti = r->Ti, *t = cache.xform;
  for (int32_t x = xmin; x <= xmax; x++) {
    if (!cover[x]) continue;
    // Back from device to document space, then through the gradient's own matrix. The two store
    // their coefficients differently: Ti keeps x terms in 0, 1, 4, the gradient matrix in 0, 2, 4.
    float px = ti[0] * x + ti[1] * y + ti[4], py = ti[2] * x + ti[3] * y + ti[5];
    float gy = t[1] * px + t[3] * py + t[5];
    int index;
    // Type 2 runs along the gradient's y axis; the others use the distance from its origin.
    if (cache.type == 2) {
      index = gradientIndex(gy);
    } else {
      float gx = t[0] * px + t[2] * py + t[4];
      index = gradientIndex(std::sqrt(gx * gx + gy * gy));
    }
    blendPixel(row + x * 4, cover[x], cache.colors[index]);
  }
}

// Merges two lists sorted by x; at equal x the first list's edges come first.
ActiveEdge *mergeByX(ActiveEdge *a, ActiveEdge *b) {
  ActiveEdge *head = nullptr, **tail = &head;
  while (a && b) {
    ActiveEdge **from = b->x < a->x ? &b : &a;
    *tail = *from;
    tail = &(*from)->next;
    *from = (*from)->next;
  }
  *tail = a ? a : b;
  return head;
}

// The list sorted by x, equal x keeping their order: what repeated adjacent swaps give, without
// their quadratic cost when many edges cross.
ActiveEdge *sortByX(ActiveEdge *list) {
  // Edges move little between sub-scanlines, so the list is often still in order. This test also
  // ends the recursion, as empty and single-edge lists count as sorted.
  bool sorted = true;
  for (const ActiveEdge *z = list; z && z->next && sorted; z = z->next) sorted = z->x <= z->next->x;
  if (sorted) return list;
  ActiveEdge *slow = list, *fast = list->next;
  while (fast && fast->next) slow = slow->next, fast = fast->next->next;
  // slow now stands on the last node of the first half: five edges split into three and two.
  ActiveEdge *second = slow->next;
  slow->next = nullptr;
  return mergeByX(sortByX(list), sortByX(second));
}

// In front when its x is the smallest, else after the last edge of smaller x.
void insertByX(ActiveEdge **active, ActiveEdge *z) {
  if (*active == nullptr || z->x < (*active)->x) {
    z->next = *active;
    *active = z;
    return;
  }
  ActiveEdge *p = *active;
  while (p->next && p->next->x < z->x) p = p->next;
  z->next = p->next;
  p->next = z;
}

// Scans rows [ya, yb) of the current band for the edges built last, blending with the paint.
void scanEdges(Rasterizer *r, int32_t bandTop, int32_t ya, int32_t yb, int fillRule,
               const CachedPaint &cache) {
  Edge *edges = r->edges.data;
  const int32_t ne = r->edges.count;
  if (ne == 0) return;
  float maxY = edges[0].y1;
  for (int32_t i = 1; i < ne; i++) maxY = std::max(maxY, edges[i].y1);
  // The edges arrive sorted by y0, so the first has the smallest. All y values here count
  // sub-scanlines.
  const float minY = edges[0].y0;
  ActiveEdge *active = nullptr;
  int32_t e = 0;
  for (int32_t y = ya; y < yb; y++) {
    // Rows no edge reaches are skipped; they would cover nothing.
    if (float(y * kSubsamples) + 4.5f < minY) continue;
    if (float(y * kSubsamples) + 0.5f >= maxY) break;
    int32_t xmin = r->width, xmax = 0;
    for (int s = 0; s < kSubsamples; s++) {
      const float sy = float(y * kSubsamples + s) + 0.5f;
      for (ActiveEdge **step = &active; *step;) {
        ActiveEdge *z = *step;
        // An edge covers the centres with y0 <= sy < y1, so where one edge ends and the next
        // begins exactly on a centre, just one of them counts.
        if (z->ey <= sy) {
          *step = z->next;
          z->next = r->freelist;
          r->freelist = z;
        } else {
          z->x = advance(z->x, z->dx);
          step = &z->next;
        }
      }
      // Stepping may have made edges cross, and both accumulate and the insertions below need x
      // order.
      active = sortByX(active);
      int32_t arriving = 0;
      while (e + arriving < ne && edges[e + arriving].y0 <= sy) arriving++;
      if (arriving <= 8) {
        for (; e < ne && edges[e].y0 <= sy; e++) {
          // Passes over edges lying between two centres and those that ended above the band's
          // first one. Edges that began earlier but still run are entered with x computed at sy.
          if (edges[e].y1 <= sy) continue;
          ActiveEdge *z = addActive(r, edges[e], sy);
          // Leaves e on this edge, so the next sub-scanline tries it again.
          if (z == nullptr) break;
          insertByX(&active, z);
        }
      } else {
        // Many edges at once (thousands of dash pieces, say): sorted among themselves and merged
        // in one pass, new before old at equal x as one by one.
        ActiveEdge *batch = nullptr, **tail = &batch;
        for (; e < ne && edges[e].y0 <= sy; e++) {
          if (edges[e].y1 <= sy) continue;
          ActiveEdge *z = addActive(r, edges[e], sy);
          if (z == nullptr) break;
          *tail = z;
          tail = &z->next;
        }
        active = mergeByX(sortByX(batch), active);
      }
      accumulate(r, active, fillRule, &xmin, &xmax);
    }
    if (xmin < 0) xmin = 0;
    if (xmax > r->width - 1) xmax = r->width - 1;
    // With nothing covered, xmin is still the width and the row is left alone.
    if (xmin <= xmax) {
      blendRow(r, r->bitmap + int64_t(y - bandTop) * r->stride, y, xmin, xmax, cache);
      // Only the touched span was written; clearing it readies the line for the next row.
      memset(r->scanline + xmin, 0, size_t(xmax - xmin + 1));
    }
  }
}

// 255 v / a for every alpha a and premultiplied value v <= a.
const uint8_t *unpremultiplyTable() {
  // Row 0 stays zero and goes unread, because alpha 0 is skipped. With alpha 51, a value of 25
  // becomes 125.
  static uint8_t table[256][256];
  static ZynOnce once = ZYN_ONCE_INIT;
  ZynThread_once(&once, [] {
    for (int a = 1; a < 256; a++) {
      for (int v = 0; v < 256; v++) table[a][v] = uint8_t(std::min(255, v * 255 / a));
    }
  });
  return &table[0][0];
}

// Two passes, in this order: the second averages neighbours to the right and below, which must
// already be straight.
void unpremultiplyBand(uint8_t *band, int32_t width, int32_t rows, int32_t stride) {
  const uint8_t *table = unpremultiplyTable();
  for (int32_t y = 0; y < rows; y++) {
    uint8_t *p = band + int64_t(y) * stride;
    for (int32_t x = 0; x < width; x++, p += 4) {
      uint32_t a = p[3];
      if (a == 0 || a == 255) continue;
      const uint8_t *t = table + a * 256;
      p[0] = t[p[0]], p[1] = t[p[1]], p[2] = t[p[2]];
    }
  }
  // Transparent pixels take their painted neighbours' colour, so that later scaling does not
  // pull black into edges.
  for (int32_t y = 0; y < rows; y++) {
    uint8_t *row = band + int64_t(y) * stride;
    for (int32_t x = 0; x < width; x++) {
      uint8_t *p = row + x * 4;
      if (p[3] != 0) continue;
      int r = 0, g = 0, b = 0, n = 0;
      auto take = [&](const uint8_t *q) {
        // Filled pixels keep alpha 0 and so never serve as a source themselves; the colour spreads
        // by one pixel whatever the scan order. Neighbours in adjoining bands are not consulted.
        if (q[3] == 0) return;
        r += q[0], g += q[1], b += q[2], n++;
      };
      if (x > 0) take(p - 4);
      if (x + 1 < width) take(p + 4);
      if (y > 0) take(p - stride);
      if (y + 1 < rows) take(p + stride);
      if (n) p[0] = uint8_t(r / n), p[1] = uint8_t(g / n), p[2] = uint8_t(b / n);
    }
  }
}

// The document box of a shape (with room for its stroke) in device rows and columns, so bands
// and shapes that cannot meet are passed over.
void deviceBox(const Rasterizer *r, const ZynSVGShape *shape, bool stroke, float box[4]) {
  const float *b = shape->bounds;
  const float xs[2] = {b[0], b[2]}, ys[2] = {b[1], b[3]};
  // Starts inside out so that the first corner sets all four sides. All corners are needed because
  // a rotation can make any of them the extreme one.
  box[0] = box[1] = 3.0e38f;
  box[2] = box[3] = -3.0e38f;
  for (float x : xs) {
    for (float y : ys) {
      float dx = r->T[0] * x + r->T[1] * y + r->T[4], dy = r->T[2] * x + r->T[3] * y + r->T[5];
      box[0] = std::min(box[0], dx), box[1] = std::min(box[1], dy);
      box[2] = std::max(box[2], dx), box[3] = std::max(box[3], dy);
    }
  }
  // Joins reach at most 25 half widths out (the extrusion is capped at a factor of 600 on its
  // square); caps less.
  float pad = stroke ? shape->strokeWidth * r->scale * 0.5f * 25.0f + 2.0f : 2.0f;
  // A stroke 4 wide at scale 1 is padded by 4 * 0.5 * 25 + 2 = 52 pixels.
  box[0] -= pad, box[1] -= pad, box[2] += pad, box[3] += pad;
}

bool boxMeets(const float box[4], int32_t width, int32_t top, int32_t bottom) {
  return box[3] >= float(top) && box[1] < float(bottom) && box[2] >= 0.0f && box[0] < float(width);
}

// Draws one fill or stroke into the band [top, bottom). Edges are built afresh for each band,
// after the clip rectangle has been set to it.
void renderShape(Rasterizer *r, const ZynSVGShape *shape, bool stroke, int32_t top,
                 int32_t bottom) {
  float box[4];
  deviceBox(r, shape, stroke, box);
  if (!boxMeets(box, r->width, top, bottom)) return;
  resetPool(r);
  r->clip[0] = 0.0f, r->clip[1] = float(top), r->clip[2] = float(r->width),
  r->clip[3] = float(bottom);
  if (stroke) {
    buildStrokeEdges(r, shape);
  } else {
    buildFillEdges(r, shape);
  }
  if (r->edges.count == 0) return;
  for (int32_t i = 0; i < r->edges.count; i++) {
    // Only y is scaled, so pixel row 2.5 becomes 12.5 while x stays in pixels.
    r->edges.data[i].y0 *= kSubsamples;
    r->edges.data[i].y1 *= kSubsamples;
  }
  // scanEdges admits edges with one forward index, so an edge out of order would enter late or
  // hold back those after it.
  std::sort(r->edges.data, r->edges.data + r->edges.count,
            [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
  CachedPaint cache;
  initPaint(&cache, stroke ? shape->stroke : shape->fill, shape->opacity);
  // Strokes always use the winding rule 0, so overlapping pieces with the same direction stay
  // filled instead of cancelling.
  scanEdges(r, top, top, bottom, stroke ? 0 : shape->fillRule, cache);
}

// All shapes are drawn into a band before the next begins, in array order, so later ones lie on
// top. At width 1000 and height 1000 a band has 262 rows: three full bands and a last one of 214.
void render(ZynSVG *svg, Rasterizer *r, ZynSVGRowCallback callback, void *user, int32_t bandRows) {
  for (int32_t v = 0; v < r->height; v += bandRows) {
    int32_t rows = std::min(bandRows, r->height - v);
    memset(r->bitmap, 0, size_t(rows) * size_t(r->stride));
    for (int32_t i = 0; i < svg->shapeCount; i++) {
      const ZynSVGShape *shape = svg->shapes[i];
      if (!(shape->flags & 1)) continue;
      if (shape->fill.type != 0) renderShape(r, shape, false, v, v + rows);
      if (shape->stroke.type != 0 && shape->strokeWidth * r->scale > kMinStroke) {
        renderShape(r, shape, true, v, v + rows);
      }
    }
    if (callback) {
      unpremultiplyBand(r->bitmap, r->width, rows, r->stride);
      // The same buffer is cleared for the next band, so the callback must use or copy the pixels
      // before it returns.
      callback(svg, user, v, r->width, rows, r->stride, r->bitmap);
    }
  }
}

// NaN becomes 0 and infinities the nearest limit, so later products do not start from non-finite
// coefficients.
float finiteCoefficient(double v) {
  if (!(v == v)) return 0.0f;
  return float(std::clamp(v, -1.0e18, 1.0e18));
}

}  // namespace

// The zeroed block gives empty lists and no pages. The transform starts as identity and the clip
// practically unbounded, until the setters and renderShape replace them.
Rasterizer *rasterizerNew() {
  auto *r = static_cast<Rasterizer *>(ZynMem_calloc(1, sizeof(Rasterizer)));
  if (r == nullptr) return nullptr;
  r->tessTol = 0.25f;
  r->distTol = 0.01f;
  r->T[0] = r->T[3] = r->Ti[0] = r->Ti[3] = 1.0f;
  r->scale = 1.0f;
  r->clip[0] = r->clip[1] = -3.0e38f;
  r->clip[2] = r->clip[3] = 3.0e38f;
  return r;
}

// Releases all but the bitmap, which ZynSVG_raster frees itself beforehand.
void rasterizerFree(Rasterizer *r) {
  if (r == nullptr) return;
  r->edges.release();
  r->points.release();
  r->points2.release();
  for (EdgePage *p = r->pages; p;) {
    EdgePage *next = p->next;
    ZynMem_free(p);
    p = next;
  }
  ZynMem_free(r->scanline);
  ZynMem_free(r);
}

// Stores the document-to-device matrix, its mean scale and its inverse. A point maps to x' = T0 x
// + T1 y + T4 and y' = T2 x + T3 y + T5.
void setRasterTransform(Rasterizer *r, const float T[6]) {
  for (int i = 0; i < 6; i++) r->T[i] = finiteCoefficient(T[i]);
  const float *t = r->T;
  // The mean length of the two transformed unit axes: scaling x by 2 and y by 4 gives 3, and
  // rotation does not change it.
  r->scale = float((std::sqrt(double(t[0]) * t[0] + double(t[2]) * t[2]) +
                    std::sqrt(double(t[1]) * t[1] + double(t[3]) * t[3])) /
                   2.0);
  double det = double(t[0]) * t[3] - double(t[1]) * t[2];
  // A matrix that flattens the plane has no inverse; the forward one is stored so that gradients
  // still get finite numbers.
  if (det == 0.0) {
    memcpy(r->Ti, r->T, sizeof r->Ti);
    return;
  }
  // Worked in double and narrowed at the end. Scaling by 2 with an offset of 10 gives 0.5 and -5.
  double i0 = t[3] / det, i1 = -t[1] / det, i2 = -t[2] / det, i3 = t[0] / det;
  r->Ti[0] = finiteCoefficient(i0);
  r->Ti[1] = finiteCoefficient(i1);
  r->Ti[2] = finiteCoefficient(i2);
  r->Ti[3] = finiteCoefficient(i3);
  r->Ti[4] = finiteCoefficient(-(i0 * t[4] + i1 * t[5]));
  r->Ti[5] = finiteCoefficient(-(i2 * t[4] + i3 * t[5]));
}

}  // namespace zynsvg::detail

using namespace zynsvg::detail;

// Maps the document rectangle x, y, w, h onto the target, stretching each axis separately, and
// turns it about its centre by angle in degrees. Returns -1 on bad input or failed setup; an empty
// target returns 0 without a callback.
int ZynSVG_raster(ZynSVG *svg, ZynSVGRowCallback callback, void *userData, int32_t width,
                  int32_t height, float x, float y, float w, float h, float angle) {
  // Written as a negated comparison so that NaN sizes are refused as well.
  if (svg == nullptr || !(w > 0.0f) || !(h > 0.0f)) return -1;
  if (width <= 0 || height <= 0) return 0;
  // Row strides are 32-bit for the callback: wider targets are refused before anything is made.
  if (int64_t(width) * 4 > INT32_MAX) return -1;
  uint64_t started = ZynClock_monotonicMicros();
  Rasterizer *r = rasterizerNew();
  if (r == nullptr) return -1;
  int64_t bandRows = std::min<int64_t>(height, 1048576 / (int64_t(width) * 4));
  // A row wider than 262144 pixels exceeds 1 MiB alone; the band is then that single row.
  if (bandRows < 1) bandRows = 1;

  double cx = double(x) + w / 2.0, cy = double(y) + h / 2.0;
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  if (float(width) != w || float(height) != h) m00 = width / double(w), m11 = height / double(h);
  if (angle != 0.0f) {
    double theta = angle * 3.14159265359 / 180.0, c = std::cos(theta), s = std::sin(theta);
    // Scales first, then rotates. With rows counted downwards, a positive angle turns the picture
    // clockwise.
    double a00 = c * m00, a01 = -s * m11, a10 = s * m00, a11 = c * m11;
    m00 = a00, m01 = a01, m10 = a10, m11 = a11;
  }
  // The offsets bring the rectangle's centre to the target's centre: x 0, w 100 and width 200 give
  // 100 - 2 * 50 = 0.
  const float T[6] = {float(m00),
                      float(m01),
                      float(m10),
                      float(m11),
                      float(width / 2.0 - (m00 * cx + m01 * cy)),
                      float(height / 2.0 - (m10 * cx + m11 * cy))};
  setRasterTransform(r, T);
  if (svg->flags & 2) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "SVG transform (%f,%f) @%f,%f -> (%d,%d)", double(w),
                 double(h), double(x), double(y), int(width), int(height));
  }
  r->width = width;
  r->height = height;
  r->stride = width * 4;
  // Coverage is added up, so the scanline must start at zero; the bitmap need not, since render
  // clears each band.
  r->scanline = static_cast<uint8_t *>(ZynMem_calloc(uint64_t(width), 1));
  r->bitmap = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(bandRows) * uint64_t(width) * 4));
  if (r->scanline == nullptr || r->bitmap == nullptr) {
    ZynMem_free(r->bitmap);
    rasterizerFree(r);
    return -1;
  }
  render(svg, r, callback, userData, int32_t(bandRows));
  ZynMem_free(r->bitmap);
  rasterizerFree(r);
  if (svg->flags & 2) {
    uint64_t elapsed = ZynClock_monotonicMicros() - started;
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "SVG rasterized in %u.%03u ms", unsigned(elapsed / 1000),
                 unsigned(elapsed % 1000));
  }
  return 0;
}
