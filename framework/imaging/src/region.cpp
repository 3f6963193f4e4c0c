// Banded regions. The three set operations share one sweep over the bands of both operands: the
// stretches covered by one operand only go to its non-overlap step, those covered by both to the
// operation's overlap step, and each finished band is coalesced with the one above it.
#include "lumora/region.h"

#include "lumora_internal.h"
#include "zynsal/mem.h"

namespace {

// Edges are half-open: x2 and y2 are the first column and row outside. A region keeps its boxes in
// bands: boxes with the same y1 also share y2, run left to right without overlapping, and the
// bands follow from top to bottom. The sweep, the extents and the hit tests below rely on that
// order.
struct Box {
  int32_t x1, x2, y1, y2;
};

}  // namespace

struct LumoraRegion {
  int64_t capacity;
  int64_t count;
  // Owned by the region and replaced by install. The array may be null when count is 0, so count
  // is checked before a box is read.
  Box *boxes;
  // The smallest box around the whole region, all zeros when it is empty. Code that changes boxes
  // or count must update it, since the set operations and hit tests use it to decide early.
  Box extents;
};

namespace {

using lumora::detail::clampToInt32;

// A growing list of boxes; a failed growth marks it failed and drops further boxes.
struct BoxList {
  Box *boxes = nullptr;
  int64_t count = 0, capacity = 0;
  bool failed = false;

  explicit BoxList(int64_t initial) {
    capacity = initial < 1 ? 1 : initial;
    boxes = static_cast<Box *>(ZynMem_alloc(uint64_t(capacity) * sizeof(Box)));
    if (!boxes) failed = true, capacity = 0;
  }
  // Frees whatever the list still owns. install takes the array over by setting boxes to null,
  // which makes this harmless.
  ~BoxList() { ZynMem_free(boxes); }
  void push(int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    if (failed) return;
    // Growth starts while one slot is still free, so a list with capacity 1 doubles to 2 on its
    // first push.
    if (count + 1 >= capacity) {
      Box *grown = static_cast<Box *>(ZynMem_realloc(boxes, uint64_t(capacity) * 2 * sizeof(Box)));
      if (!grown) {
        failed = true;
        return;
      }
      boxes = grown, capacity *= 2;
    }
    boxes[count++] = Box{x1, x2, y1, y2};
  }
};

bool emptyRegion(const LumoraRegion *r) { return !r || r->count == 0; }

// Index just past the band that starts at i. The equal y1 is enough to find it because boxes of
// one band share both y1 and y2.
int64_t bandEnd(const Box *b, int64_t n, int64_t i) {
  int64_t j = i;
  while (j < n && b[j].y1 == b[i].y1) j++;
  return j;
}

// Merges the band starting at current into the one starting at previous when they touch and have
// the same spans; the start of the band that now ends the list.
int64_t coalesce(BoxList &out, int64_t previous, int64_t current) {
  if (previous < 0 || current >= out.count) return current;
  // The previous band must run right up to current, so this is its number of boxes; the new band
  // has to hold the same number.
  const int64_t n = current - previous;
  if (out.count - current != n || out.boxes[previous].y2 != out.boxes[current].y1) return current;
  for (int64_t i = 0; i < n; i++) {
    if (out.boxes[previous + i].x1 != out.boxes[current + i].x1 ||
        out.boxes[previous + i].x2 != out.boxes[current + i].x2) {
      return current;
    }
  }
  const int32_t bottom = out.boxes[current].y2;
  // Extending the upper band and dropping the lower one leaves one band: the span 0 to 10 in rows
  // 0 to 5 and again in rows 5 to 9 becomes a single box over rows 0 to 9.
  for (int64_t i = 0; i < n; i++) out.boxes[previous + i].y2 = bottom;
  out.count = current;
  return previous;
}

enum class Op { Union, Intersect, Subtract };

void appendBand(BoxList &out, const Box *b, int64_t from, int64_t to, int32_t top, int32_t bottom) {
  for (int64_t i = from; i < to; i++) out.push(b[i].x1, b[i].x2, top, bottom);
}

// Combines one band of a with one band of b over the rows both cover. The inputs are sorted by x
// and the pushes come out sorted by x as well, which keeps the band order intact.
void overlap(BoxList &out, Op op, const Box *a, int64_t na, const Box *b, int64_t nb, int32_t top,
             int32_t bottom) {
  if (op == Op::Union) {
    int64_t i = 0, j = 0;
    bool open = false;
    int32_t rx1 = 0, rx2 = 0;
    while (i < na || j < nb) {
      // Takes the span that starts further left from either list, as in a merge of two sorted
      // lists.
      const Box &s = (j >= nb || (i < na && a[i].x1 <= b[j].x1)) ? a[i++] : b[j++];
      // Touching spans are joined too, so 0 to 5 and 5 to 8 come out as 0 to 8.
      if (open && s.x1 <= rx2) {
        if (s.x2 > rx2) rx2 = s.x2;
      } else {
        if (open) out.push(rx1, rx2, top, bottom);
        rx1 = s.x1, rx2 = s.x2, open = true;
      }
    }
    if (open) out.push(rx1, rx2, top, bottom);
  } else if (op == Op::Intersect) {
    int64_t i = 0, j = 0;
    while (i < na && j < nb) {
      const int32_t x1 = a[i].x1 > b[j].x1 ? a[i].x1 : b[j].x1;
      const int32_t x2 = a[i].x2 < b[j].x2 ? a[i].x2 : b[j].x2;
      if (x1 < x2) out.push(x1, x2, top, bottom);
      // The span that ends first cannot meet anything further on, so that side advances. On equal
      // ends both do.
      if (a[i].x2 < b[j].x2) {
        i++;
      } else if (b[j].x2 < a[i].x2) {
        j++;
      } else {
        i++, j++;
      }
    }
  } else {
    // From the span 0 to 10, taking away 2 to 4 and 6 to 12 leaves 0 to 2 and 4 to 6. Here x is
    // the left end of what remains of the current span.
    int64_t j = 0;
    for (int64_t i = 0; i < na; i++) {
      int32_t x = a[i].x1;
      const int32_t end = a[i].x2;
      while (j < nb && b[j].x2 <= x) j++;
      // A separate index is used because one span of b may reach over several spans of a, so j
      // must not move past it yet.
      for (int64_t k = j; k < nb && b[k].x1 < end; k++) {
        if (b[k].x1 > x) out.push(x, b[k].x1, top, bottom);
        if (b[k].x2 > x) x = b[k].x2;
        if (x >= end) break;
      }
      if (x < end) out.push(x, end, top, bottom);
    }
  }
}

void recomputeExtents(LumoraRegion *r) {
  if (r->count == 0) {
    r->extents = Box{0, 0, 0, 0};
    return;
  }
  // Top and bottom come straight from the first and last box thanks to the band order. Left and
  // right can be set by a box in between, so they need the scan.
  Box e = {r->boxes[0].x1, r->boxes[0].x2, r->boxes[0].y1, r->boxes[r->count - 1].y2};
  for (int64_t i = 1; i < r->count; i++) {
    if (r->boxes[i].x1 < e.x1) e.x1 = r->boxes[i].x1;
    if (r->boxes[i].x2 > e.x2) e.x2 = r->boxes[i].x2;
  }
  r->extents = e;
}

// Installs the list as the region's boxes, trimming storage used less than half.
void install(LumoraRegion *r, BoxList &list) {
  // The old boxes go just now, after the list has been built, which lets a result region also be
  // an operand.
  ZynMem_free(r->boxes);
  if (list.failed) {
    // After a failed growth the partial list is dropped and the region becomes empty.
    r->boxes = static_cast<Box *>(ZynMem_alloc(sizeof(Box)));
    r->capacity = r->boxes ? 1 : 0;
    r->count = 0;
  } else {
    r->boxes = list.boxes;
    r->capacity = list.capacity;
    r->count = list.count;
    list.boxes = nullptr;
    if (r->count < r->capacity / 2) {
      const int64_t keep = r->count < 1 ? 1 : r->count;
      Box *shrunk = static_cast<Box *>(ZynMem_realloc(r->boxes, uint64_t(keep) * sizeof(Box)));
      // If the trim fails, the larger block simply stays in use.
      if (shrunk) r->boxes = shrunk, r->capacity = keep;
    }
  }
  recomputeExtents(r);
}

bool copyInto(LumoraRegion *dst, const LumoraRegion *src) {
  if (dst == src) return true;
  BoxList list(emptyRegion(src) ? 1 : src->count);
  if (src) {
    for (int64_t i = 0; i < src->count; i++) {
      const Box &b = src->boxes[i];
      list.push(b.x1, b.x2, b.y1, b.y2);
    }
  }
  install(dst, list);
  return !list.failed;
}

// The comparisons are strict because the edges are half-open: 0 to 5 and 5 to 9 do not overlap.
bool extentsOverlap(const LumoraRegion *a, const LumoraRegion *b) {
  return a->extents.x1 < b->extents.x2 && b->extents.x1 < a->extents.x2 &&
         a->extents.y1 < b->extents.y2 && b->extents.y1 < a->extents.y2;
}

bool contains(const Box &outer, const Box &inner) {
  return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 &&
         outer.y2 >= inner.y2;
}

// Walks both band lists from top to bottom. In each round the rows before the later top go to one
// operand alone, the shared rows go to overlap, and the band that ends first is used up. With a in
// rows 0 to 10 and b in rows 4 to 6, a union emits rows 0 to 4, 4 to 6 and 6 to 10. Both operands
// must be non-empty.
void regionOp(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b, Op op) {
  const Box *A = a->boxes, *B = b->boxes;
  const int64_t na = a->count, nb = b->count;
  BoxList out(2 * (na > nb ? na : nb));
  int64_t ia = 0, ib = 0, previous = -1;
  // Rows above ybot are finished. A band that was partly used starts again from here instead of
  // from its own top.
  int32_t ybot = a->extents.y1 < b->extents.y1 ? a->extents.y1 : b->extents.y1;
  auto band = [&](const Box *src, int64_t from, int64_t to, int32_t top, int32_t bottom) {
    const int64_t start = out.count;
    appendBand(out, src, from, to, top, bottom);
    previous = coalesce(out, previous, start);
  };
  while (ia < na && ib < nb) {
    const int64_t aEnd = bandEnd(A, na, ia), bEnd = bandEnd(B, nb, ib);
    const int32_t aTop = A[ia].y1, aBot = A[ia].y2, bTop = B[ib].y1, bBot = B[ib].y2;
    int32_t ytop;
    if (aTop < bTop) {
      const int32_t top = aTop > ybot ? aTop : ybot, bot = aBot < bTop ? aBot : bTop;
      // Rows of a alone belong to a union and a difference, but not to an intersection.
      if (top < bot && op != Op::Intersect) band(A, ia, aEnd, top, bot);
      ytop = bTop;
    } else if (bTop < aTop) {
      const int32_t top = bTop > ybot ? bTop : ybot, bot = bBot < aTop ? bBot : aTop;
      if (top < bot && op == Op::Union) band(B, ib, bEnd, top, bot);
      ytop = aTop;
    } else {
      ytop = aTop;
    }
    ybot = aBot < bBot ? aBot : bBot;
    if (ybot > ytop) {
      const int64_t start = out.count;
      overlap(out, op, A + ia, aEnd - ia, B + ib, bEnd - ib, ytop, ybot);
      // With nothing added there is no new band, so the last real one stays the candidate for
      // merging.
      if (out.count > start) previous = coalesce(out, previous, start);
    }
    // A band that reaches below ybot stays current, and its remaining rows are handled in the next
    // round.
    if (aBot == ybot) ia = aEnd;
    if (bBot == ybot) ib = bEnd;
  }
  // Once one operand runs out, the leftover bands of a count for union and subtract, and those of
  // b for union alone.
  if (op != Op::Intersect) {
    while (ia < na) {
      const int64_t aEnd = bandEnd(A, na, ia);
      const int32_t top = A[ia].y1 > ybot ? A[ia].y1 : ybot;
      if (top < A[ia].y2) band(A, ia, aEnd, top, A[ia].y2);
      ia = aEnd;
    }
  }
  if (op == Op::Union) {
    while (ib < nb) {
      const int64_t bEnd = bandEnd(B, nb, ib);
      const int32_t top = B[ib].y1 > ybot ? B[ib].y1 : ybot;
      if (top < B[ib].y2) band(B, ib, bEnd, top, B[ib].y2);
      ib = bEnd;
    }
  }
  install(result, out);
}

int32_t addClamped(int32_t v, int64_t d) { return clampToInt32(int64_t(v) + d); }

// One axis of the shrink: combine the region with shifted copies of itself so that every edge
// moves by |d| (grow: union, shrink: intersection).
void shrinkAxis(LumoraRegion *r, int64_t d, bool horizontal) {
  if (d == 0) return;
  const bool grow = d < 0;
  uint64_t k = uint64_t(grow ? -d : d) * 2;
  LumoraRegion *s = LumoraRegion_new(), *t = LumoraRegion_new();
  if (!s || !t) {
    LumoraRegion_free(s);
    LumoraRegion_free(t);
    return;
  }
  copyInto(s, r);
  auto combine = [grow](LumoraRegion *out, const LumoraRegion *x, const LumoraRegion *y) {
    if (grow) {
      LumoraRegion_union(out, x, y);
    } else {
      LumoraRegion_intersect(out, x, y);
    }
  };
  uint64_t shift = 1;
  while (k) {
    const int64_t by = -int64_t(shift > uint64_t(INT32_MAX) ? INT32_MAX : shift);
    if (k & shift) {
      LumoraRegion_offset(r, horizontal ? int32_t(by) : 0, horizontal ? 0 : int32_t(by));
      combine(r, r, s);
      k &= ~shift;
      if (!k) break;
    }
    // s is about to be moved in place, so its unshifted state is kept in t for the combination.
    copyInto(t, s);
    LumoraRegion_offset(s, horizontal ? int32_t(by) : 0, horizontal ? 0 : int32_t(by));
    combine(s, s, t);
    shift <<= 1;
  }
  LumoraRegion_free(s);
  LumoraRegion_free(t);
}

}  // namespace

extern "C" {

LumoraRegion *LumoraRegion_new(void) {
  LumoraRegion *r = static_cast<LumoraRegion *>(ZynMem_calloc(1, sizeof(LumoraRegion)));
  if (!r) return nullptr;
  // One box is allocated even for an empty region, which lets LumoraRegion_newFromRect fill
  // boxes[0] directly.
  r->boxes = static_cast<Box *>(ZynMem_alloc(sizeof(Box)));
  if (!r->boxes) {
    ZynMem_free(r);
    return nullptr;
  }
  r->capacity = 1;
  return r;
}

LumoraRegion *LumoraRegion_newFromRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  LumoraRegion *r = LumoraRegion_new();
  if (r && width > 0 && height > 0) {
    r->boxes[0] = Box{x, addClamped(x, width), y, addClamped(y, height)};
    // Clamping can leave no width or height, for example when x is already the largest 32-bit
    // value. Such a rectangle gives an empty region.
    r->count = r->boxes[0].x1 < r->boxes[0].x2 && r->boxes[0].y1 < r->boxes[0].y2 ? 1 : 0;
    recomputeExtents(r);
  }
  return r;
}

void LumoraRegion_free(LumoraRegion *region) {
  if (!region) return;
  ZynMem_free(region->boxes);
  ZynMem_free(region);
}

int64_t LumoraRegion_getCount(const LumoraRegion *region) { return region ? region->count : 0; }

int LumoraRegion_getRect(const LumoraRegion *region, int64_t index, LumoraIntRect *out) {
  if (!region || index < 0 || index >= region->count) return -1;
  const Box &b = region->boxes[index];
  if (out) *out = LumoraIntRect{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
  return 0;
}

int LumoraRegion_getBounds(const LumoraRegion *region, int32_t *x, int32_t *y, int32_t *width,
                           int32_t *height) {
  const Box e = region ? region->extents : Box{0, 0, 0, 0};
  if (x) *x = e.x1;
  if (y) *y = e.y1;
  if (width) *width = e.x2 - e.x1;
  if (height) *height = e.y2 - e.y1;
  return 1;
}

int LumoraRegion_isEmpty(const LumoraRegion *region) { return emptyRegion(region) ? 1 : 0; }

// Compares box by box, so one area cut up in two ways would count as different. Joining touching
// spans and coalescing bands in the sweep is what gives equal areas the same list. Null equals an
// empty region.
int LumoraRegion_equals(const LumoraRegion *a, const LumoraRegion *b) {
  const int64_t na = a ? a->count : 0, nb = b ? b->count : 0;
  if (na != nb) return 0;
  if (na == 0) return 1;
  const Box &ea = a->extents, &eb = b->extents;
  if (ea.x1 != eb.x1 || ea.x2 != eb.x2 || ea.y1 != eb.y1 || ea.y2 != eb.y2) return 0;
  for (int64_t i = 0; i < na; i++) {
    const Box &p = a->boxes[i], &q = b->boxes[i];
    if (p.x1 != q.x1 || p.x2 != q.x2 || p.y1 != q.y1 || p.y2 != q.y2) return 0;
  }
  return 1;
}

int LumoraRegion_offset(LumoraRegion *region, int32_t dx, int32_t dy) {
  if (!region) return 1;
  for (int64_t i = 0; i < region->count; i++) {
    Box &b = region->boxes[i];
    // Coordinates stop at the ends of the 32-bit range instead of wrapping.
    b.x1 = addClamped(b.x1, dx), b.x2 = addClamped(b.x2, dx);
    b.y1 = addClamped(b.y1, dy), b.y2 = addClamped(b.y2, dy);
  }
  if (region->count) recomputeExtents(region);
  return 1;
}

int LumoraRegion_union(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b) {
  if (!result) return 1;
  if (emptyRegion(a)) return copyInto(result, b), 1;
  if (emptyRegion(b)) return copyInto(result, a), 1;
  // A single box that covers the other operand's extents is already the union, so the sweep is
  // skipped.
  if (a->count == 1 && contains(a->boxes[0], b->extents)) return copyInto(result, a), 1;
  if (b->count == 1 && contains(b->boxes[0], a->extents)) return copyInto(result, b), 1;
  regionOp(result, a, b, Op::Union);
  return 1;
}

int LumoraRegion_intersect(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b) {
  if (!result) return 1;
  if (emptyRegion(a) || emptyRegion(b) || !extentsOverlap(a, b)) {
    LumoraRegion_makeEmpty(result);
    return 1;
  }
  regionOp(result, a, b, Op::Intersect);
  return 1;
}

int LumoraRegion_subtract(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b) {
  if (!result) return 1;
  if (emptyRegion(a)) {
    LumoraRegion_makeEmpty(result);
    return 1;
  }
  if (emptyRegion(b) || !extentsOverlap(a, b)) return copyInto(result, a), 1;
  regionOp(result, a, b, Op::Subtract);
  return 1;
}

int LumoraRegion_xor(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b) {
  if (!result) return 1;
  // Both differences go into temporaries, because result may be a or b and both operands are
  // needed twice. Spans 0 to 10 and 5 to 15 leave 0 to 5 and 10 to 15.
  LumoraRegion *ab = LumoraRegion_new(), *ba = LumoraRegion_new();
  if (ab && ba) {
    LumoraRegion_subtract(ab, a, b);
    LumoraRegion_subtract(ba, b, a);
    LumoraRegion_union(result, ab, ba);
  } else {
    LumoraRegion_makeEmpty(result);
  }
  LumoraRegion_free(ab);
  LumoraRegion_free(ba);
  return 1;
}

int LumoraRegion_unionRect(LumoraRegion *result, const LumoraRegion *source, int32_t x, int32_t y,
                           int32_t width, int32_t height) {
  if (!result) return 1;
  if (width <= 0 || height <= 0) return copyInto(result, source), 1;
  LumoraRegion *box = LumoraRegion_newFromRect(x, y, width, height);
  if (!box) return 1;
  LumoraRegion_union(result, source, box);
  LumoraRegion_free(box);
  return 1;
}

int LumoraRegion_makeEmpty(LumoraRegion *region) {
  if (!region) return 1;
  // The storage is kept for later use; count and extents alone mark the region as empty.
  region->count = 0;
  region->extents = Box{0, 0, 0, 0};
  return 1;
}

// Positive amounts shrink and negative ones grow, one axis after the other. With dx = 3 the span 0
// to 10 becomes 0 to 4 in shrinkAxis, and the final offset by |dx| centres it at 3 to 7.
int LumoraRegion_shrink(LumoraRegion *region, int32_t dx, int32_t dy) {
  if (!region || region->count == 0) return 0;
  shrinkAxis(region, dx, true);
  shrinkAxis(region, dy, false);
  LumoraRegion_offset(region, dx < 0 ? clampToInt32(-int64_t(dx)) : dx,
                      dy < 0 ? clampToInt32(-int64_t(dy)) : dy);
  return 0;
}

int LumoraRegion_containsPoint(const LumoraRegion *region, int32_t x, int32_t y) {
  if (!region) return 1;
  const Box &e = region->extents;
  if (region->count == 0 || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return 0;
  for (int64_t i = 0; i < region->count; i++) {
    const Box &b = region->boxes[i];
    // Bands run downwards, so once one starts below the point, no later box can contain it.
    if (y < b.y1) break;
    if (y < b.y2 && x >= b.x1 && x < b.x2) return 1;
  }
  return 0;
}

// Returns 0 when the rectangle lies outside, 1 when it is fully covered and 2 when it is partly
// covered. The scan records whether it has met covered and uncovered parts and stops as soon as it
// has both. A null region gives 1.
int LumoraRegion_containsRect(const LumoraRegion *region, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
  if (!region) return 1;
  const int64_t rx1 = x, ry1 = y, rx2 = int64_t(x) + width, ry2 = int64_t(y) + height;
  const Box &e = region->extents;
  if (region->count == 0 || width <= 0 || height <= 0 || rx2 <= e.x1 || rx1 >= e.x2 ||
      ry2 <= e.y1 || ry1 >= e.y2) {
    return 0;
  }
  bool in = false, out = false;
  // First row of the rectangle not yet accounted for; xx does the same for the columns within a
  // band.
  int64_t yy = ry1;
  int64_t i = 0;
  const int64_t n = region->count;
  while (i < n && !(in && out)) {
    const int64_t end = bandEnd(region->boxes, n, i);
    const Box &band = region->boxes[i];
    if (band.y2 <= yy) {
      i = end;
      continue;
    }
    if (band.y1 >= ry2) break;
    if (band.y1 > yy) out = true;  // uncovered rows above this band
    int64_t xx = rx1;
    for (int64_t k = i; k < end; k++) {
      const Box &b = region->boxes[k];
      if (b.x2 <= xx) continue;
      if (b.x1 >= rx2) break;
      if (b.x1 > xx) out = true;  // a gap
      in = true;
      xx = b.x2;
      if (xx >= rx2) break;
    }
    // The band ends before the right edge of the rectangle, so the remaining columns are
    // uncovered.
    if (xx < rx2) out = true;
    yy = band.y2;
    if (yy >= ry2) break;
    i = end;
  }
  if (yy < ry2) out = true;
  return in ? (out ? 2 : 1) : 0;
}

// Lists box indexes in an order suited to copying the region onto itself: boxes lying in the
// direction of travel come first, so they are read before another box's copy lands on them. With
// boxes 0 and 1 in the top band and 2 below, moving down and left gives 2, 0, 1. The caller
// releases the array with LumoraRegion_freeOrder; an empty region or a failed allocation gives
// null.
int64_t *LumoraRegion_copyOrder(const LumoraRegion *region, int32_t fromX, int32_t fromY,
                                int32_t toX, int32_t toY) {
  if (!region || region->count == 0) return nullptr;
  const int64_t n = region->count;
  int64_t *order = static_cast<int64_t *>(ZynMem_alloc(uint64_t(n) * sizeof(int64_t)));
  if (!order) return nullptr;
  const int64_t dx = int64_t(toX) - fromX, dy = int64_t(toY) - fromY;
  const Box *b = region->boxes;
  int64_t k = 0;
  if (dy > 0 && dx >= 0) {
    // Moving down and not left, both the bands and the boxes inside them must be reversed, which
    // is the whole list backwards.
    for (int64_t i = n - 1; i >= 0; i--) order[k++] = i;
  } else if (dy > 0) {
    // Bands from the bottom up, each band left to right.
    int64_t end = n;
    while (end > 0) {
      int64_t start = end - 1;
      while (start > 0 && b[start - 1].y1 == b[end - 1].y1) start--;
      for (int64_t i = start; i < end; i++) order[k++] = i;
      end = start;
    }
  } else if (dx > 0) {
    // Bands from the top down, each band right to left.
    for (int64_t start = 0; start < n;) {
      const int64_t end = bandEnd(b, n, start);
      for (int64_t i = end - 1; i >= start; i--) order[k++] = i;
      start = end;
    }
  } else {
    for (int64_t i = 0; i < n; i++) order[k++] = i;
  }
  return order;
}

void LumoraRegion_freeOrder(int64_t *order) { ZynMem_free(order); }

}  // extern "C"
