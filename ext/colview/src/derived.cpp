// Derived views whose getters map a row to a row of their sources (step, remap, concat, blocked,
// ungroup, grouped), the operators built on them, and the column operators that combine column
// slots. Nothing is copied: building costs a constant amount, values are computed when read.
#include <algorithm>

#include "colview_internal.h"

namespace colview::detail {

namespace {

// Hands the read on to row `row` of a source column.
inline int delegate(ColviewItem *item, ColviewColumn c, int64_t row) {
  // Rewrites the item as a request for another sequence, column and row; kDelegate tells the
  // reader to go on from there. Getters compute rows in 64 bits, and a row outside the range
  // becomes -1 instead of wrapping to one that looks valid.
  item->u.seq = c.seq;
  item->v.c.col = c.pos;
  item->v.c.row = row >= 0 && row <= kMaxCount ? static_cast<int32_t>(row) : -1;
  return kDelegate;
}

// Column `col` of a source view, or an error item when the view has fewer columns.
inline bool sourceColumn(ColviewSequence *view, int32_t col, ColviewColumn *out) {
  // A view without columns still has a slot 0, so column 0 is accepted for it. Colview_pairViews
  // fills that slot for the same reason.
  if (!Colview_isView(view) || col < 0 || col >= std::max(Colview_width(view), 1)) return false;
  *out = Colview_column(view, col);
  return true;
}

inline int32_t slotInt(const ColviewSequence *s, int i) {
  return static_cast<int32_t>(s->data[i].i);
}

// Reads an item of a column of views as a view; null when it holds something else.
ColviewSequence *viewAt(ColviewColumn column, int64_t row) {
  ColviewItem item;
  if (Colview_getItem(column, row, &item) != kView || !Colview_isView(item.u.seq)) return nullptr;
  return item.u.seq;
}

// ---- step ---------------------------------------------------------------------------------------

int stepGetter(int32_t r, ColviewItem *item) {
  // Slots: 0 source, 1 offset, 2 rate, 3 step. Row r reads source row (r / rate) * step + offset,
  // taken modulo the source's row count. Reversing 4 rows uses offset -1, rate 1 and step -1: row
  // 0 gives -1, which wraps to 3, and row 3 gives -4, which wraps to 0.
  ColviewSequence *s = item->u.seq;
  ColviewSequence *src = s->data[0].s;
  int32_t n = Colview_rows(src);
  ColviewColumn c;
  // An empty source is refused here because the remainder below divides by n.
  if (n <= 0 || !sourceColumn(src, item->v.c.col, &c)) return Colview_errorItem(item, kErrRow);
  // 32-bit wrap-around arithmetic, division and remainder truncating toward zero; the common
  // rate 1 and rows already in range need no division.
  int32_t rate = slotInt(s, 2);
  // The rate is not zero, since Colview_stepView refuses that. With rate 2, rows 0 and 1 both give
  // q = 0 and rows 2 and 3 give q = 1, so a source row is repeated in place.
  int32_t q = rate == 1 ? r : r / rate;
  auto x = static_cast<int32_t>(static_cast<uint32_t>(q) * static_cast<uint32_t>(slotInt(s, 3)) +
                                static_cast<uint32_t>(slotInt(s, 1)));
  int32_t m = x;
  if (m < 0 || m >= n) {
    m = x % n;
    // C++ gives the remainder the sign of x, so a negative one is moved up into 0 to n - 1.
    if (m < 0) m += n;
  }
  return delegate(item, c, m);
}

// ---- remap --------------------------------------------------------------------------------------

int remapGetter(int32_t r, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  ColviewSequence *map = s->data[1].s;
  // Slot 2 is the start within the map. The sum is formed in 64 bits and checked before the map is
  // read, since the offset can be any int.
  int64_t p = int64_t(r) + slotInt(s, 2);
  if (p < 0 || p >= map->count) return Colview_errorItem(item, kErrRow);
  int32_t m = Colview_ints(map)[p];
  // A negative entry points back to an earlier one: with the map 5, -1, -2, row 2 finds -2, goes
  // back to entry 0 and reads source row 5. One step back is followed; if that entry is negative
  // too, the row is an error.
  if (m < 0) {
    p += m;
    if (p < 0 || p >= map->count) return Colview_errorItem(item, kErrRow);
    m = Colview_ints(map)[p];
  }
  ColviewColumn c;
  if (m < 0 || !sourceColumn(s->data[0].s, item->v.c.col, &c)) {
    return Colview_errorItem(item, kErrRow);
  }
  return delegate(item, c, m);
}

// ---- concat -------------------------------------------------------------------------------------

int concatGetter(int32_t r, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  ColviewSequence *a = s->data[0].s;
  int32_t ra = Colview_rows(a);
  ColviewColumn c;
  // Rows from ra on belong to the second view and are counted from its start: with 3 rows in the
  // first, row 3 is row 0 of the second.
  ColviewSequence *src = r < ra ? a : s->data[1].s;
  if (!sourceColumn(src, item->v.c.col, &c)) return Colview_errorItem(item, kErrRow);
  return delegate(item, c, r < ra ? r : int64_t(r) - ra);
}

// ---- blocked ------------------------------------------------------------------------------------

int blockedGetter(int32_t r, ColviewItem *item) {
  // The last block is not shown at the end. Its rows are interleaved, one after each earlier
  // block. Blocks of 2, 2 and 2 rows have ends 2, 4, 6 and are read as two rows of block 0, row 0
  // of the last block, two rows of block 1, row 1 of the last block. Slot 1 holds the ends, slot 2
  // the block found last.
  ColviewSequence *s = item->u.seq;
  ColviewSequence *v = s->data[0].s;
  ColviewSequence *ends = s->data[1].s;
  const int32_t *e = Colview_ints(ends);
  int32_t k = ends->count;
  if (k == 0) return Colview_errorItem(item, kErrRow);
  // The smallest block i with e[i] + i >= r; sequential reads mostly stay in the last block found.
  int32_t i = slotInt(s, 2);
  // The remembered block is just a hint. It is used if r lies at or before its end and after the
  // end of the block before it; otherwise the search runs.
  if (i >= k || int64_t(e[i]) + i < r || (i > 0 && int64_t(e[i - 1]) + i - 1 >= r)) {
    // The search relies on e[i] + i growing strictly with i, which holds because the ends never
    // decrease.
    int32_t lo = 0, hi = k - 1;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (int64_t(e[mid]) + mid >= r) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    i = lo;
    s->data[2].i = i;
  }
  ColviewColumn blocks = Colview_column(v, 0);
  ColviewSequence *block;
  int64_t row;
  // The position right behind block i holds row i of the last block. In the example e[0] + 0 = 2,
  // so row 2 is row 0 of block 2.
  if (int64_t(e[i]) + i == r) {
    block = viewAt(blocks, k - 1);
    row = i;
  } else {
    block = viewAt(blocks, i);
    // Subtracts the rows of the earlier blocks and the i interleaved rows among them. In the
    // example row 4 lies in block 1: 4 - (2 + 1) = 1.
    row = i == 0 ? r : int64_t(r) - (int64_t(e[i - 1]) + i);
  }
  ColviewColumn c;
  if (!sourceColumn(block, item->v.c.col, &c)) return Colview_errorItem(item, kErrColumn);
  return delegate(item, c, row);
}

// ---- ungroup ------------------------------------------------------------------------------------

int ungroupGetter(int32_t r, ColviewItem *item) {
  // The result's columns are the n outer columns before the ungrouped one, then the w columns of
  // the inner views, then the remaining outer ones. The row map in slot 1 has one entry per result
  // row, so map[r] is within bounds.
  ColviewSequence *s = item->u.seq;
  ColviewSequence *v = s->data[0].s;
  const int32_t *map = Colview_ints(s->data[1].s);
  int32_t n = slotInt(s, 2), w = slotInt(s, 3), h = item->v.c.col;
  int32_t m = map[r];
  int64_t outer = m, inner = 0;
  // An entry of 0 or more is the outer row and marks the first row of its inner view. An entry -j
  // marks inner row j, and the outer row stands j entries back. With the map 0, -1, -2, row 2
  // gives outer row 0 and inner row 2.
  if (m < 0) {
    outer = int64_t(r) + m >= 0 ? map[r + m] : -1;
    inner = -int64_t(m);
  }
  ColviewColumn c;
  if (h < n) {
    if (!sourceColumn(v, h, &c)) return Colview_errorItem(item, kErrRow);
    return delegate(item, c, outer);
  }
  if (h >= n + w) {
    // Skips the w inner columns and puts back the one they replaced. With n = 1 and w = 2, result
    // column 3 is outer column 3 - 2 + 1 = 2.
    if (!sourceColumn(v, h - w + 1, &c)) return Colview_errorItem(item, kErrRow);
    return delegate(item, c, outer);
  }
  // The inner view is fetched anew on each read, and the read is then passed on to it.
  ColviewSequence *sub = viewAt(Colview_column(v, n), outer);
  if (!sourceColumn(sub, h - n, &c)) return Colview_errorItem(item, kErrColumn);
  return delegate(item, c, inner);
}

// ---- grouped ------------------------------------------------------------------------------------

int groupedGetter(int32_t g, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  // Slot 3 holds a sequence whose storage is an array with one view pointer per group. A group's
  // view is built on its first read and kept, so later reads return the same view.
  auto **cache = static_cast<ColviewSequence **>(s->data[3].s->data[0].p);
  if (cache[g] == nullptr) {
    ColviewSequence *ends = s->data[1].s;
    ColviewSequence *map = s->data[2].s;
    // The ends are running totals: with ends 2, 5, group 1 covers map entries 2 to 4, so start = 2
    // and the count is 3.
    int32_t start = g > 0 ? Colview_ints(ends)[g - 1] : 0, end = Colview_ints(ends)[g];
    // Ends and map can come straight from the caller's words, so the span is checked before use.
    // This also keeps a negative count, which Colview_remapView takes to mean the whole map, from
    // getting through. A failed group is not cached.
    if (start < 0 || end < start || end > map->count) return Colview_errorItem(item, kErrRow);
    cache[g] = Colview_retain(Colview_remapView(s->data[0].s, map, start, end - start));
  }
  item->u.seq = cache[g];
  item->v.len = 0;
  return kView;
}

}  // namespace

const ColviewSeqType kTypeStep = {"step", stepGetter, 01, nullptr};
const ColviewSeqType kTypeRemap = {"remap", remapGetter, 011, nullptr};
const ColviewSeqType kTypeConcat = {"concat", concatGetter, 011, nullptr};
const ColviewSeqType kTypeBlocked = {"blocked", blockedGetter, 011, nullptr};
const ColviewSeqType kTypeUngroup = {"ungroup", ungroupGetter, 011, nullptr};
const ColviewSeqType kTypeGrouped = {"grouped", groupedGetter, 01111, nullptr};

// ---- Building derived views ---------------------------------------------------------------------

namespace {

// Retains the sources, so they live on with the derived sequence. The remaining slots are the
// caller's to fill, and the caller has already checked the views and the count.
ColviewSequence *derive(const ColviewSeqType *type, int64_t count, ColviewSequence *first,
                        ColviewSequence *second = nullptr) {
  ColviewSequence *s = Colview_newSequence(count, type, 0);
  s->data[0].s = Colview_retain(first);
  if (second != nullptr) s->data[1].s = Colview_retain(second);
  return s;
}

}  // namespace

// Gives count * rate rows computed by stepGetter. Null comes back for a null view, a negative
// count, a rate of 0 or a total above kMaxCount.
ColviewSequence *Colview_stepView(ColviewSequence *view, int64_t count, int32_t offset,
                                  int32_t rate, int32_t step) {
  if (view == nullptr || count < 0 || rate == 0) return nullptr;
  // No row can be taken from an empty source, so it is returned unchanged whatever count was asked
  // for.
  if (Colview_rows(view) == 0) return view;
  // The largest product comes from opRepeat, below 2 to the 62nd with rate 1, so 64 bits suffice.
  // A negative total arises from a negative rate and is refused.
  int64_t rows = count * rate;
  if (rows < 0 || rows > kMaxCount) return nullptr;
  ColviewSequence *s = derive(&kTypeStep, rows, view);
  s->data[1].i = offset;
  s->data[2].i = rate;
  s->data[3].i = step;
  return Colview_derivedView(Colview_meta(view), s);
}

// The map's entries are not checked here: one outside the source shows up as an error when its row
// is read. A negative count stands for the length of the map.
ColviewSequence *Colview_remapView(ColviewSequence *view, ColviewSequence *map, int32_t offset,
                                   int32_t count) {
  if (view == nullptr || map == nullptr || !Colview_isIntVector(map)) return nullptr;
  if (count < 0) count = map->count;
  // Without columns there is nothing to map and just the number of rows matters.
  if (Colview_width(view) == 0) return Colview_countView(count);
  ColviewSequence *s = derive(&kTypeRemap, count, view, map);
  s->data[2].i = offset;
  return Colview_derivedView(Colview_meta(view), s);
}

// A null argument gives null, so calls can be nested and checked once at the end, as
// Colview_ungroupView does.
ColviewSequence *Colview_concatViews(ColviewSequence *a, ColviewSequence *b) {
  if (a == nullptr || b == nullptr || !Colview_compatible(Colview_meta(a), Colview_meta(b))) {
    return nullptr;
  }
  int64_t ra = Colview_rows(a), rb = Colview_rows(b);
  // An empty side adds no layer: the other view itself is returned. The structures are compared
  // before this, so incompatible views fail even when one is empty.
  if (ra == 0) return b;
  if (rb == 0) return a;
  if (ra + rb > kMaxCount) return nullptr;
  return Colview_derivedView(Colview_meta(a), derive(&kTypeConcat, ra + rb, a, b));
}

// Takes a view with exactly one column, which must hold views. The structure of the result comes
// from that column's inner meta-view, not from the blocks.
ColviewSequence *Colview_blockedView(ColviewSequence *view) {
  if (view == nullptr || Colview_width(view) != 1 || Colview_kinds(view)[0] != kView)
    return nullptr;
  int32_t k = Colview_rows(view);
  int32_t *e = nullptr;
  ColviewSequence *ends = Colview_newIntVector(k, &e);
  int64_t total = 0;
  for (int32_t i = 0; i < k; ++i) {
    ColviewSequence *block = viewAt(Colview_column(view, 0), i);
    // An item that is no view counts as an empty block, so the ends never decrease. The sum runs
    // in 64 bits and is checked before it is narrowed.
    total += block != nullptr ? Colview_rows(block) : 0;
    if (total > kMaxCount) return nullptr;
    e[i] = static_cast<int32_t>(total);
  }
  ColviewSequence *s = derive(&kTypeBlocked, k > 0 ? e[k - 1] : 0, view, ends);
  return Colview_derivedView(Colview_metaSub(Colview_meta(view), 0), s);
}

ColviewSequence *Colview_ungroupView(ColviewSequence *view, int32_t column) {
  if (view == nullptr || column < 0 || column >= Colview_width(view) ||
      Colview_kinds(view)[column] != kView) {
    return nullptr;
  }
  int32_t rows = Colview_rows(view);
  ColviewChunkBuffer entries;
  int64_t total = 0;
  for (int32_t i = 0; i < rows; ++i) {
    ColviewSequence *sub = viewAt(Colview_column(view, column), i);
    int32_t a = sub != nullptr ? Colview_rows(sub) : 0;
    // An outer row whose inner view is empty or missing gives no result row at all.
    if (a <= 0) continue;
    total += a;
    if (total > kMaxCount) return nullptr;
    // The first inner row stores the outer row number, the others their distance back to it. Inner
    // views of 2, 0 and 3 rows give the entries 0, -1, 2, -1, -2.
    Colview_bufferAppend(&entries, &i, sizeof i);
    for (int32_t j = 1; j < a; ++j) {
      int32_t back = -j;
      Colview_bufferAppend(&entries, &back, sizeof back);
    }
  }
  ColviewSequence *map = Colview_bufferToInts(&entries);
  ColviewSequence *meta = Colview_meta(view);
  ColviewSequence *inner = Colview_metaSub(meta, column);
  int32_t width = Colview_width(view);
  // A meta-view has one row per column, so the new structure is joined from rows: those before the
  // ungrouped column, the inner ones, those after it. With 3 columns, column 1 ungrouped and 2
  // inner columns, that makes 1 + 2 + 1 = 4.
  ColviewSequence *newMeta =
      Colview_concatViews(Colview_concatViews(Colview_stepView(meta, column, 0, 1, 1), inner),
                          Colview_stepView(meta, width - column - 1, column + 1, 1, 1));
  if (newMeta == nullptr) return nullptr;
  ColviewSequence *s = derive(&kTypeUngroup, map->count, view, map);
  s->data[2].i = column;
  s->data[3].i = Colview_rows(inner);
  return Colview_derivedView(newMeta, s);
}

ColviewSequence *Colview_groupedView(ColviewSequence *view, ColviewSequence *ends,
                                     ColviewSequence *map, const char *name) {
  if (view == nullptr || !Colview_isIntVector(ends) || !Colview_isIntVector(map)) return nullptr;
  int32_t groups = ends->count;
  // groupedGetter takes a null pointer in this storage as a group not built yet.
  ColviewSequence *cache =
      Colview_newSequence(groups, &kTypeSequence, uint64_t(groups) * sizeof(void *));
  cache->data[1].i = kView;
  ColviewSequence *s = derive(&kTypeGrouped, groups, view, ends);
  s->data[2].s = Colview_retain(map);
  s->data[3].s = Colview_retain(cache);
  const char *type = "V";
  // The result has a single column of views, and the groups share the source's structure.
  ColviewSequence *sub = Colview_meta(view);
  return Colview_derivedView(Colview_makeMeta(1, &name, &type, &sub), s);
}

// Two structures are compatible when they have the same number of columns with the same type
// letters in the same order, nested views included. Column names are not compared.
bool Colview_compatible(ColviewSequence *m1, ColviewSequence *m2) {
  struct Walk {
    static bool same(ColviewSequence *a, ColviewSequence *b, int depth) {
      // Identical meta-views need no walk. This test comes before the depth limit, so a shared
      // inner structure is accepted at any depth.
      if (a == b) return true;
      int32_t n = Colview_rows(a);
      if (n != Colview_rows(b)) return false;
      // Bounds the recursion: distinct structures nested deeper than this count as different.
      if (depth >= kMaxDepth) return false;
      for (int32_t i = 0; i < n; ++i) {
        int t = Colview_metaTypeLetter(a, i);
        if (t != Colview_metaTypeLetter(b, i)) return false;
        if (t == 'V' && !same(Colview_metaSub(a, i), Colview_metaSub(b, i), depth + 1))
          return false;
      }
      return true;
    }
  };
  return m1 != nullptr && m2 != nullptr && Walk::same(m1, m2, 0);
}

// ---- Row-mapping operators ----------------------------------------------------------------------

int opStep(ColviewItem *a) {
  return Colview_viewResult(a,
                            Colview_stepView(a[0].u.seq, a[1].u.i, a[2].u.i, a[3].u.i, a[4].u.i));
}

int opTake(ColviewItem *a) {
  // A negative count takes rows backwards from the end: -2 on 5 rows gives rows 4 and 3. A count
  // above the size wraps around, so 5 on 3 rows gives 0, 1, 2, 0, 1. The wider type lets the
  // smallest int be negated.
  int64_t n = a[1].u.i;
  return Colview_viewResult(a, n >= 0 ? Colview_stepView(a[0].u.seq, n, 0, 1, 1)
                                      : Colview_stepView(a[0].u.seq, -n, -1, 1, -1));
}

int opFirst(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i, size = Colview_rows(v);
  // Unlike opTake this does not wrap: a count of at least the size gives the view itself. An empty
  // view is returned before a negative count is looked at.
  return Colview_viewResult(a, n < size && size != 0 ? Colview_stepView(v, n, 0, 1, 1) : v);
}

int opLast(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i, size = Colview_rows(v);
  // A negative count gives a null view; its offset is never formed (size - n would overflow).
  int32_t offset = n >= 0 ? size - n : 0;
  // The last 2 of 5 rows start at offset 3 and are rows 3 and 4, in their original order.
  return Colview_viewResult(a, n < size && size != 0 ? Colview_stepView(v, n, offset, 1, 1) : v);
}

int opReverse(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  return Colview_viewResult(a, Colview_stepView(v, Colview_rows(v), -1, 1, -1));
}

int opRepeat(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  // Asking for more rows than there are makes the step view start over: 3 rows taken twice are 0,
  // 1, 2, 0, 1, 2. The product is formed in 64 bits so that the limit check sees the true total.
  return Colview_viewResult(a, Colview_stepView(v, int64_t(Colview_rows(v)) * a[1].u.i, 0, 1, 1));
}

int opSlice(ColviewItem *a) {
  // The operator's words are offset, step and count, which is not the order Colview_stepView uses.
  // Offset 1, step 2 and count 3 read rows 1, 3 and 5, wrapping at the end.
  return Colview_viewResult(a, Colview_stepView(a[0].u.seq, a[3].u.i, a[1].u.i, 1, a[2].u.i));
}

int opSpread(ColviewItem *a) {
  // Each row n times in place: size source rows, each taken n times.
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i;
  // A repetition of 0 would be a rate of 0, which Colview_stepView refuses, so the empty view is
  // asked for by count.
  if (n == 0) return Colview_viewResult(a, Colview_stepView(v, 0, 0, 1, 1));
  return Colview_viewResult(a, Colview_stepView(v, Colview_rows(v), 0, n, 1));
}

int opRemap(ColviewItem *a) {
  ColviewSequence *map = a[1].u.seq;
  return Colview_viewResult(a,
                            Colview_remapView(a[0].u.seq, map, 0, map != nullptr ? map->count : 0));
}

int opRemapsub(ColviewItem *a) {
  return Colview_viewResult(a, Colview_remapView(a[0].u.seq, a[1].u.seq, a[2].u.i, a[3].u.i));
}

int opConcat(ColviewItem *a) {
  return Colview_viewResult(a, Colview_concatViews(a[0].u.seq, a[1].u.seq));
}

int opBlocked(ColviewItem *a) { return Colview_viewResult(a, Colview_blockedView(a[0].u.seq)); }

int opUngroup(ColviewItem *a) {
  return Colview_viewResult(a, Colview_ungroupView(a[0].u.seq, a[1].u.i));
}

int opGrouped(ColviewItem *a) {
  return Colview_viewResult(a, Colview_groupedView(a[0].u.seq, a[1].u.seq, a[2].u.seq, a[3].u.s));
}

int opIota(ColviewItem *a) {
  ColviewSequence *s = Colview_iota(a[0].u.i);
  if (s == nullptr) return Colview_fail("invalid count");
  return Colview_columnResult(a, s);
}

int opCountview(ColviewItem *a) { return Colview_viewResult(a, Colview_countView(a[0].u.i)); }

int opCompat(ColviewItem *a) {
  return Colview_intResult(a,
                           Colview_compatible(Colview_meta(a[0].u.seq), Colview_meta(a[1].u.seq)));
}

// ---- Column operators ---------------------------------------------------------------------------

ColviewSequence *Colview_colMap(ColviewSequence *view, ColviewSequence *map) {
  // Picks columns by number, in map order; a number may occur more than once. Columns are shared
  // with the source, not copied.
  if (view == nullptr || !Colview_isIntVector(map)) return nullptr;
  int32_t n = map->count, width = Colview_width(view);
  // A view without columns still has rows, so the row count is kept.
  if (n == 0) return Colview_countView(Colview_rows(view));
  const int32_t *m = Colview_ints(map);
  // Checked before anything is built. Negative numbers are refused here, although remapGetter
  // would read them as references back.
  for (int32_t i = 0; i < n; ++i) {
    if (m[i] < 0 || m[i] >= width) return nullptr;
  }
  // Row i of a meta-view describes column i, so the same map that picks the columns also picks
  // their descriptions.
  ColviewSequence *v = Colview_viewFromMeta(Colview_remapView(Colview_meta(view), map, 0, n));
  for (int32_t i = 0; i < n; ++i) Colview_setSlot(v, i, Colview_column(view, m[i]));
  return v;
}

ColviewSequence *Colview_pairViews(ColviewSequence *a, ColviewSequence *b) {
  if (a == nullptr || b == nullptr) return nullptr;
  int32_t ra = Colview_rows(a), rb = Colview_rows(b);
  // With equal row counts a side without columns adds nothing and the other is returned as it is.
  // With unequal counts the longer side is first cut to the shorter, even if it has no columns.
  if (ra == rb) {
    if (Colview_width(b) == 0) return a;
    if (Colview_width(a) == 0) return b;
  } else if (ra > rb) {
    a = Colview_stepView(a, rb, 0, 1, 1);
  } else {
    b = Colview_stepView(b, ra, 0, 1, 1);
  }
  // Joining the two meta-views row by row puts the columns of b after those of a, which is why the
  // slots of b start at wa.
  ColviewSequence *meta = Colview_concatViews(Colview_meta(a), Colview_meta(b));
  if (meta == nullptr) return nullptr;
  ColviewSequence *v = Colview_viewFromMeta(meta);
  int32_t wa = Colview_width(a), wb = Colview_width(b);
  for (int32_t i = 0; i < wa; ++i) Colview_setSlot(v, i, Colview_column(a, i));
  for (int32_t i = 0; i < wb; ++i) Colview_setSlot(v, wa + i, Colview_column(b, i));
  // When neither side has columns, both loops copy nothing, but slot 0 is still used for such a
  // view and has to be filled.
  if (wa + wb == 0) Colview_setSlot(v, 0, Colview_column(a, 0));
  return v;
}

int opColmap(ColviewItem *a) {
  return Colview_viewResult(a, Colview_colMap(a[0].u.seq, a[1].u.seq));
}

int opColomit(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  ColviewSequence *map = a[1].u.seq;
  int32_t width = Colview_width(v);
  int32_t *marks = nullptr;
  // The marks count on a new vector starting out as zeros. Marking makes repeated numbers
  // harmless.
  Colview_newIntVector(width, &marks);
  for (int32_t i = 0; map != nullptr && i < map->count; ++i) {
    int32_t c = Colview_ints(map)[i];
    if (c >= 0 && c < width) marks[c] = 1;
  }
  ColviewChunkBuffer kept;
  // The remaining columns keep their source order: omitting 2 and 0 from 4 columns keeps 1 and 3.
  // If none remain, Colview_colMap gives a view with just the row count.
  for (int32_t c = 0; c < width; ++c) {
    if (marks[c] == 0) Colview_bufferAppend(&kept, &c, sizeof c);
  }
  return Colview_viewResult(a, Colview_colMap(v, Colview_bufferToInts(&kept)));
}

int opOnecol(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i;
  if (n < 0 || n >= Colview_width(v)) return Colview_errorItem(a, kErrColumn);
  ColviewColumn c = Colview_column(v, n);
  // Row n of the meta-view, taken as a one-row view, is the structure of the single column.
  return Colview_viewResult(
      a, Colview_viewWithColumns(Colview_stepView(Colview_meta(v), 1, n, 1, 1), &c));
}

int opNamecol(ColviewItem *a) {
  // Column 0 of a meta-view holds the column names, and the first row of the meta-view's own
  // structure describes that column.
  ColviewColumn names = Colview_column(Colview_meta(a[0].u.seq), 0);
  return Colview_viewResult(
      a, Colview_viewWithColumns(Colview_stepView(Colview_metaMeta(), 1, 0, 1, 1), &names));
}

int opPair(ColviewItem *a) {
  return Colview_viewResult(a, Colview_pairViews(a[0].u.seq, a[1].u.seq));
}

// Each row of x is paired with all rows of y. With 2 and 3 rows, x is read as 0, 0, 0, 1, 1, 1 by
// rate and y as 0, 1, 2, 0, 1, 2 by wrapping, so both have 6 rows when they are paired.
int opProduct(ColviewItem *a) {
  ColviewSequence *x = a[0].u.seq, *y = a[1].u.seq;
  int64_t ra = Colview_rows(x), rb = Colview_rows(y), rows = ra * rb;
  if (rows > kMaxCount) return Colview_viewResult(a, nullptr);
  // An empty y would make the rate 0, which Colview_stepView refuses, so an empty product is built
  // by count.
  ColviewSequence *left =
      rows == 0 ? Colview_stepView(x, 0, 0, 1, 1) : Colview_stepView(x, ra, 0, int32_t(rb), 1);
  ColviewSequence *right = Colview_stepView(y, rows, 0, 1, 1);
  return Colview_viewResult(a, Colview_pairViews(left, right));
}

int opClone(ColviewItem *a) {
  // Just the structure is reused: no column slot is filled from the source, unlike in
  // Colview_colMap.
  return Colview_viewResult(a, Colview_viewFromMeta(Colview_meta(a[0].u.seq)));
}

}  // namespace colview::detail
