// One order of items, rows and whole views, serving sort, compare, rowcmp, min and max. Sorting
// gives a permutation map and a remapped view; nothing is copied.
#include "colview_internal.h"

namespace colview::detail {

namespace {

inline int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int viewCompare(ColviewSequence *a, ColviewSequence *b, int depth);

// Items of the same kind by the kind's order; items of different kinds (an error item where a
// value was expected) by their kind numbers, so that nothing is read as what it is not.
int compareItems(int ka, const ColviewItem &a, int kb, const ColviewItem &b, int depth) {
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case kInt:
      return a.u.i < b.u.i ? -1 : a.u.i > b.u.i ? 1 : 0;
    case kLong:
      return a.u.l < b.u.l ? -1 : a.u.l > b.u.l ? 1 : 0;
    case kFloat:
      return a.u.f < b.u.f ? -1 : a.u.f > b.u.f ? 1 : 0;
    case kDouble:
      return a.u.d < b.u.d ? -1 : a.u.d > b.u.d ? 1 : 0;
    case kString:
      return sign(strcmp(a.u.s, b.u.s));
    case kBytes: {
      int64_t la = a.v.len, lb = b.v.len;
      int c = memcmp(a.u.b, b.u.b, size_t(la < lb ? la : lb));
      if (c != 0) return sign(c);
      return sign(la - lb);
    }
    case kView:
      return viewCompare(a.u.seq, b.u.seq, depth + 1);
    case kError:
      return a.u.i < b.u.i ? -1 : a.u.i > b.u.i ? 1 : 0;
    default:
      return -1;
  }
}

// Reads field i of a view at a row; a view with fewer fields gives the error item.
inline int field(ColviewSequence *v, int32_t i, int64_t row, ColviewItem *item) {
  if (i >= Colview_width(v)) return Colview_errorItem(item, kErrColumn);
  return Colview_getItem(Colview_column(v, i), row, item);
}

int rowCompare(ColviewSequence *a, int64_t ra, ColviewSequence *b, int64_t rb, int depth) {
  ColviewItem x, y;
  for (int32_t i = 0; i < Colview_width(a); ++i) {
    int kx = field(a, i, ra, &x), ky = field(b, i, rb, &y);
    int c = compareItems(kx, x, ky, y, depth);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

int viewCompare(ColviewSequence *a, ColviewSequence *b, int depth) {
  if (a == b) return 0;
  if (!Colview_isView(a) || !Colview_isView(b)) return a < b ? -1 : 1;
  if (depth >= kMaxDepth) return 0;  // only cycles nest this deep
  int c = viewCompare(Colview_meta(a), Colview_meta(b), depth + 1);
  if (c != 0) return c;
  int32_t na = Colview_rows(a), nb = Colview_rows(b);
  for (int32_t r = 0; r < na && r < nb; ++r) {
    c = rowCompare(a, r, b, r, depth);
    if (c != 0) return c;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// The sort's comparison: the fields in order, then the row numbers (stable and total). Plain int
// columns are read in place.
struct RowOrder {
  ColviewSequence *view;
  int32_t width;

  bool before(int32_t i, int32_t j) const {
    ColviewItem x, y;
    for (int32_t f = 0; f < width; ++f) {
      ColviewColumn c = Colview_column(view, f);
      if (c.seq != nullptr && Colview_isIntVector(c.seq) && i < c.seq->count && j < c.seq->count) {
        int32_t a = Colview_ints(c.seq)[i], b = Colview_ints(c.seq)[j];
        if (a != b) return a < b;
        continue;
      }
      int kx = Colview_getItem(c, i, &x), ky = Colview_getItem(c, j, &y);
      int d = compareItems(kx, x, ky, y, 0);
      if (d != 0) return d < 0;
    }
    return i < j;
  }
};

void sortSmall(const RowOrder &order, int32_t *p, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    int32_t x = p[i], j = i;
    while (j > 0 && order.before(x, p[j - 1])) {
      p[j] = p[j - 1];
      --j;
    }
    p[j] = x;
  }
}

// Sorts a[0 .. n) in place; b is scratch of the same size holding the same entries.
void sortRange(const RowOrder &order, int32_t *a, int32_t *b, int32_t n) {
  if (n <= 4) {
    sortSmall(order, a, n);
    return;
  }
  int32_t half = n / 2;
  // Sort both halves of b (buffers alternate between levels), then merge them into a.
  sortRange(order, b, a, half);
  sortRange(order, b + half, a + half, n - half);
  int32_t i = 0, j = half, k = 0;
  while (i < half && j < n) a[k++] = order.before(b[j], b[i]) ? b[j++] : b[i++];
  while (i < half) a[k++] = b[i++];
  while (j < n) a[k++] = b[j++];
}

}  // namespace

int Colview_itemCompare(int kind, const ColviewItem *a, const ColviewItem *b) {
  return compareItems(kind, *a, kind, *b, 0);
}

int Colview_rowCompare(ColviewSequence *a, int64_t ra, ColviewSequence *b, int64_t rb) {
  return rowCompare(a, ra, b, rb, 0);
}

int Colview_viewCompare(ColviewSequence *a, ColviewSequence *b) { return viewCompare(a, b, 0); }

ColviewSequence *Colview_sortMap(ColviewSequence *view) {
  int32_t n = Colview_rows(view), width = Colview_width(view);
  if (n <= 1 || width == 0) return Colview_iota(n);
  int32_t *result = nullptr, *scratch = nullptr;
  ColviewSequence *map = Colview_newIntVector(n, &result);
  Colview_newIntVector(n, &scratch);
  for (int32_t i = 0; i < n; ++i) result[i] = scratch[i] = i;
  sortRange(RowOrder{view, width}, result, scratch, n);
  return map;
}

// ---- Operators
// ---------------------------------------------------------------------------------------

int opSortmap(ColviewItem *a) { return Colview_columnResult(a, Colview_sortMap(a[0].u.seq)); }

int opSort(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  ColviewSequence *map = Colview_intVector({Colview_sortMap(v), -1});
  return Colview_viewResult(a, Colview_remapView(v, map, 0, map->count));
}

int opRowcmp(ColviewItem *a) {
  return Colview_intResult(a, Colview_rowCompare(a[0].u.seq, a[1].u.i, a[2].u.seq, a[3].u.i));
}

int opCompare(ColviewItem *a) {
  return Colview_intResult(a, Colview_viewCompare(a[0].u.seq, a[1].u.seq));
}

namespace {

int extreme(ColviewItem *a, int direction) {
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i;
  ColviewColumn c = Colview_column(v, n);
  int32_t rows = Colview_rows(v);
  if (rows == 0) return Colview_errorItem(a, kErrNoRows);
  ColviewItem best, item;
  int bestKind = Colview_getItem(c, 0, &best);
  for (int32_t r = 1; r < rows; ++r) {
    int k = Colview_getItem(c, r, &item);
    if (compareItems(k, item, bestKind, best, 0) * direction > 0) {
      best = item;
      bestKind = k;
    }
  }
  a[0] = best;
  return bestKind;
}

}  // namespace

int opMin(ColviewItem *a) { return extreme(a, -1); }

int opMax(ColviewItem *a) { return extreme(a, 1); }

}  // namespace colview::detail
