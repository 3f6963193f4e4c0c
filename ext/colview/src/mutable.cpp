// Mutable views (a list of row ranges taken from the underlying view or from inserted views) and
// settable views (overriding values for single cells of one source). Both change in place, so
// every holder of such a view sees the change.
#include <algorithm>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

// Ranges are sorted by start and store no length: one ends where the next begins. The last entry
// is an end mark whose start equals the row count, so lengths can be taken as differences of
// neighbouring starts.
struct Range {
  int32_t start;            // first row of the mutable view in this range
  int32_t shift;            // the source row that corresponds to start
  ColviewSequence *source;  // null: the underlying view
};
static_assert(sizeof(Range) == 16);

inline ColviewSequence *rangeVector(ColviewSequence *mut) { return mut->data[1].s; }
// The pointer goes stale when insertRanges grows the vector, so fetch it again after an insertion.
inline Range *ranges(ColviewSequence *mut) {
  return static_cast<Range *>(rangeVector(mut)->data[0].p);
}
inline int32_t rangeCount(ColviewSequence *mut) { return rangeVector(mut)->count; }

// The index of the range that holds row r: the last whose start is at most r.
int32_t findRange(ColviewSequence *mut, int64_t r) {
  const Range *e = ranges(mut);
  int32_t lo = 0, hi = rangeCount(mut) - 1;
  while (lo < hi) {
    // Rounds up, so that lo = mid makes progress: with lo = 2 and hi = 3, rounding down would pick
    // 2 again and loop forever.
    int32_t mid = lo + (hi - lo + 1) / 2;
    if (e[mid].start <= r) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// The count starts at 0 and data[1].i keeps the capacity in bytes, which insertRanges divides back
// into entries. The caller has to retain the result.
ColviewSequence *newRangeVector(int64_t capacity) {
  ColviewSequence *v = Colview_newSequence(0, &kTypeI0, uint64_t(capacity) * sizeof(Range));
  v->data[1].i = static_cast<intptr_t>(capacity * int64_t(sizeof(Range)));
  return v;
}

// Opens room for k entries at position i (the caller fills them).
Range *insertRanges(ColviewSequence *mut, int32_t i, int32_t k) {
  ColviewSequence *v = rangeVector(mut);
  int64_t count = v->count, capacity = int64_t(v->data[1].i) / int64_t(sizeof(Range));
  if (count + k > capacity) {
    // Grows by about half to spread the cost of copying: 5 entries plus one new one get room for
    // max(11, 6) = 11.
    int64_t room = std::max<int64_t>(count / 2 * 3 + 5, count + k);
    ColviewSequence *grown = newRangeVector(room);
    memcpy(grown->data[0].p, v->data[0].p, size_t(count) * sizeof(Range));
    grown->count = v->count;
    mut->data[1].s = Colview_retain(grown);
    Colview_autorelease(v);  // a storage-only type: its entries' sources are not released
    v = grown;
  }
  Range *e = static_cast<Range *>(v->data[0].p);
  // The opened entries still contain old bytes, including source pointers, so the caller must
  // overwrite them whole and must not release what they seem to hold.
  memmove(e + i + k, e + i, size_t(count - i) * sizeof(Range));
  v->count += k;
  return e + i;
}

// Closes the gap but leaves the starts of later ranges alone; Colview_replaceRows shifts them.
// Sources are autoreleased, so a view held by a deleted range is still there to be inserted again
// in the same call.
void deleteRanges(ColviewSequence *mut, int32_t i, int32_t k) {
  ColviewSequence *v = rangeVector(mut);
  Range *e = static_cast<Range *>(v->data[0].p);
  for (int32_t j = i; j < i + k; ++j) Colview_autorelease(e[j].source);
  memmove(e + i, e + i + k, size_t(v->count - i - k) * sizeof(Range));
  v->count -= k;
}

// Makes a range start exactly at row x; returns its index.
int32_t splitAt(ColviewSequence *mut, int32_t x) {
  int32_t f = findRange(mut, x);
  // Copied by value because insertRanges may move the entries.
  Range head = ranges(mut)[f];
  if (head.start == x) return f;
  // The head keeps its entry and now ends at x. Splitting {start 4, shift 5} at 6 adds {6, 7},
  // since 5 + 6 - 4 = 7. Both parts hold their own reference to the source.
  Range *rest = insertRanges(mut, f + 1, 1);
  *rest = {x, int32_t(int64_t(head.shift) + x - head.start), Colview_retain(head.source)};
  return f + 1;
}

// Ranges without a source look up data[0] at each use, so when Colview_setCell replaces it with a
// settable view, they all read through the new one.
inline ColviewSequence *sourceOf(ColviewSequence *mut, const Range &e) {
  return e.source != nullptr ? e.source : mut->data[0].s;
}

// Does not fetch the value itself: it rewrites the item to name the source's column and row, and
// kDelegate tells the caller to read on from there.
int mutableGetter(int32_t r, ColviewItem *item) {
  ColviewSequence *mut = item->u.seq;
  const Range &e = ranges(mut)[findRange(mut, r)];
  ColviewSequence *src = sourceOf(mut, e);
  int32_t c = item->v.c.col;
  if (c < 0 || c >= std::max(Colview_width(src), 1)) return Colview_errorItem(item, kErrRow);
  ColviewColumn column = Colview_column(src, c);
  // Computed in 64 bits so that the sum cannot overflow. For a range {start 4, shift 5}, row 4
  // maps to source row 5; a result outside the valid counts becomes row -1.
  int64_t row = int64_t(r) - e.start + e.shift;
  item->u.seq = column.seq;
  item->v.c.col = column.pos;
  item->v.c.row = row >= 0 && row <= kMaxCount ? int32_t(row) : -1;
  return kDelegate;
}

// Releases the sources named by the ranges; the type's cleanup code covers the sequences in
// data[0] and data[1].
void mutableCleaner(ColviewSequence *mut) {
  ColviewSequence *v = rangeVector(mut);
  if (v == nullptr) return;
  for (int32_t i = 0; i < v->count; ++i) Colview_release(ranges(mut)[i].source);
}

// ---- The int map of a settable view: row -> value index -----------------------------------------

inline int32_t *mapKeys(ColviewSequence *m) { return static_cast<int32_t *>(m->data[0].p); }
// One block holds capacity keys followed by capacity values, so the value for key i sits at
// keys[capacity + i].
inline int32_t mapCapacity(ColviewSequence *m) { return int32_t(m->data[1].i); }

// A linear scan over the changed rows, so its cost grows with their number. settableGetter tests
// the row bit set first to spare unchanged rows the scan.
int32_t mapGet(ColviewSequence *m, int32_t key, int32_t fallback) {
  const int32_t *keys = mapKeys(m);
  for (int32_t i = 0; i < m->count; ++i) {
    if (keys[i] == key) return keys[mapCapacity(m) + i];
  }
  return fallback;
}

void mapPut(ColviewSequence *m, int32_t key, int32_t value) {
  int32_t *keys = mapKeys(m);
  int32_t cap = mapCapacity(m);
  for (int32_t i = 0; i < m->count; ++i) {
    if (keys[i] == key) {
      keys[cap + i] = value;
      return;
    }
  }
  if (m->count == cap) {
    // Capacities run 0, 10, 25, 46 and so on.
    int32_t grown = cap / 2 * 3 + 10;
    auto *block =
        static_cast<int32_t *>(Colview_realloc(keys, uint64_t(grown) * 2 * sizeof(int32_t)));
    // After the realloc the values still start at the old capacity, so they must move before cap
    // is updated. Growing from 25 to 46 moves 25 values from 25 to 46, an overlap that needs
    // memmove.
    memmove(block + grown, block + cap, size_t(m->count) * sizeof(int32_t));
    m->data[0].p = keys = block;
    m->data[1].i = cap = grown;
  }
  keys[m->count] = key;
  keys[cap + m->count] = value;
  m->count++;
}

// ---- Settable views -----------------------------------------------------------------------------

inline ColviewSequence **settableSlots(ColviewSequence *s) {
  // The sequence's own storage holds 2 * width pointers: first a value vector per column, then a
  // bit set per column that tells which entries have a value there.
  return reinterpret_cast<ColviewSequence **>(s->storage());
}
inline int32_t settableWidth(ColviewSequence *s) { return Colview_width(s->data[2].s); }

// An overridden cell is found in steps: the row bit, the row's entry index k in the map, the
// column's bit for k, then value k. If a step fails the source is read, so setting one cell leaves
// the rest of its row as it was.
int settableGetter(int32_t r, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  int32_t c = item->v.c.col;
  ColviewSequence *src = s->data[2].s;
  if (c < 0 || c >= std::max(Colview_width(src), 1)) return Colview_errorItem(item, kErrRow);
  if (Colview_testBit(s->data[0].s, r)) {
    int32_t k = mapGet(s->data[1].s, r, -1);
    int32_t w = settableWidth(s);
    if (k >= 0 && c < w && Colview_testBit(settableSlots(s)[w + c], k)) {
      item->u.seq = settableSlots(s)[c];
      // Column -1 addresses the value vector itself, the way plain vectors are placed in view
      // slots elsewhere.
      item->v.c.col = -1;
      item->v.c.row = k;
      return kDelegate;
    }
  }
  ColviewColumn column = Colview_column(src, c);
  item->u.seq = column.seq;
  item->v.c.col = column.pos;
  item->v.c.row = r;
  return kDelegate;
}

// Frees the strings, byte blocks and views held by the value vectors, since the set types have no
// cleaner of their own. It takes the width from the source in data[2], which must still be alive
// at this point.
void settableCleaner(ColviewSequence *s) {
  int32_t w = settableWidth(s);
  ColviewSequence **slots = settableSlots(s);
  for (int32_t c = 0; c < w; ++c) {
    ColviewSequence *values = slots[c];
    if (values != nullptr && (values->type == &kTypeStringSet || values->type == &kTypeBytesSet ||
                              values->type == &kTypeViewSet)) {
      auto *p = static_cast<void **>(values->data[0].p);
      // Byte cells are pairs of pointer and length, and only the pointer may be freed.
      int stride = values->type == &kTypeBytesSet ? 2 : 1;
      for (int32_t k = 0; k < values->count; ++k) {
        if (values->type == &kTypeViewSet) {
          Colview_release(static_cast<ColviewSequence *>(p[k]));
        } else {
          ZynMem_free(p[k * stride]);
        }
      }
    }
    Colview_release(values);
    Colview_release(slots[w + c]);
  }
}

int stringSetGetter(int32_t row, ColviewItem *item) {
  const char *s = static_cast<const char *const *>(item->u.seq->data[0].p)[row];
  // A vector may have more places than values set; a null place reads as empty text.
  item->u.s = s != nullptr ? s : "";
  return kString;
}

int bytesSetGetter(int32_t row, ColviewItem *item) {
  auto *p = static_cast<void *const *>(item->u.seq->data[0].p);
  item->u.b = p[2 * row] != nullptr ? p[2 * row] : "";
  // The length is stored as an integer in the second pointer of the pair, as Colview_setCell
  // writes it.
  item->v.len = static_cast<int64_t>(reinterpret_cast<intptr_t>(p[2 * row + 1]));
  return kBytes;
}

int viewSetGetter(int32_t row, ColviewItem *item) {
  item->u.seq = static_cast<ColviewSequence *const *>(item->u.seq->data[0].p)[row];
  item->v.len = 0;
  return kView;
}

}  // namespace

// The third field is read as octal digits: the low bit of digit k says that data[k] holds a
// sequence. So 011 covers data[0] and data[1], and 0111 for settable views also data[2]. A new
// sequence field needs its bit here, or reaches will miss it.
const ColviewSeqType kTypeMutable = {"mutable", mutableGetter, 011, mutableCleaner};
const ColviewSeqType kTypeSettable = {"settable", settableGetter, 0111, settableCleaner};
const ColviewSeqType kTypeViewSet = {"viewset", viewSetGetter, 0, nullptr};
const ColviewSeqType kTypeBytesSet = {"bytesset", bytesSetGetter, 0, nullptr};
const ColviewSeqType kTypeStringSet = {"stringset", stringSetGetter, 0, nullptr};
const ColviewSeqType kTypeHashmap = {"hashmap", nullptr, 02, nullptr};

// ---- Dependencies: does a view read rows of a given sequence? -----------------------------------

namespace {

// Marks sequences visited by a walk; the link is free while a sequence is alive.
ColviewSequence gVisitMark{};
ColviewSequence *const kVisited = &gVisitMark;

// Walks the graph of sequences in rounds, each taking the waiting ones and pushing what they refer
// to. The mark keeps shared sequences and cycles from being visited twice, while seen remembers
// what was marked so that it can be undone.
bool reaches(ColviewSequence *from, ColviewSequence *target) {
  ColviewChunkBuffer stack, seen;
  bool found = false;
  auto push = [&](ColviewSequence *s) {
    if (s == nullptr || s->dying == kVisited) return;
    s->dying = kVisited;
    Colview_bufferAppend(&stack, &s, sizeof s);
    Colview_bufferAppend(&seen, &s, sizeof s);
  };
  push(from);
  while (!found && Colview_bufferSize(&stack) > 0) {
    uint64_t n = 0;
    auto *all = static_cast<ColviewSequence **>(Colview_bufferFlatten(&stack, &n));
    for (uint64_t i = 0; i < n / sizeof(void *) && !found; ++i) {
      ColviewSequence *s = all[i];
      if (s == target) {
        found = true;
        break;
      }
      unsigned code = s->type->cleanup;
      for (int k = 0; k < 4; ++k, code >>= 3) {
        if (code & 1) push(s->data[k].s);
      }
      if (s->type == &kTypeView) {
        // Runs one past the width, so the slot after the columns is followed too, even in a view
        // without columns.
        for (int32_t c = 0; c <= Colview_width(s); ++c) push(Colview_slots(s)[c].seq);
      } else if (s->type == &kTypeMutable) {
        for (int32_t e = 0; e < rangeCount(s); ++e) push(ranges(s)[e].source);
      } else if (s->type == &kTypeSequence || s->type == &kTypeViewSet) {
        auto **p = static_cast<ColviewSequence **>(s->data[0].p);
        for (int32_t e = 0; e < s->count; ++e) push(p[e]);
      } else if (s->type == &kTypeSettable) {
        // Covers the value vectors and the bit sets; views stored in cells are reached through the
        // value vectors.
        for (int32_t c = 0; c < 2 * settableWidth(s); ++c) push(settableSlots(s)[c]);
      }
    }
    ZynMem_free(all);
  }
  ColviewChunkCursor cursor;
  const unsigned char *piece;
  uint64_t length;
  // The marks must go even after an early hit: a later walk would take these sequences for
  // visited, and the link is needed when they die.
  while (Colview_bufferNext(&seen, &cursor, &piece, &length)) {
    for (uint64_t i = 0; i < length; i += sizeof(void *)) {
      ColviewSequence *s;
      memcpy(&s, piece + i, sizeof s);
      s->dying = nullptr;
    }
  }
  return found;
}

// The rows of a view copied into plain vectors (cells that are views stay shared).
ColviewSequence *materialize(ColviewSequence *view) {
  int32_t rows = Colview_rows(view), width = Colview_width(view);
  // Without columns there is just a row count to carry over.
  if (width == 0) return Colview_countView(rows);
  ColviewSequence *copy = Colview_viewFromMeta(Colview_meta(view));
  for (int32_t c = 0; c < width; ++c) {
    ColviewSequence *col =
        Colview_copyColumn(Colview_kinds(view)[c], Colview_column(view, c), rows);
    Colview_setSlot(copy, c, {col, -1});
  }
  return copy;
}

// True when column c of the view is column c of one sequence of the given type. A view that
// reorders the columns of a mutable view therefore does not count as one.
bool isOver(ColviewSequence *view, const ColviewSeqType *type) {
  if (!Colview_isView(view)) return false;
  ColviewSequence *s = Colview_slots(view)[0].seq;
  if (s == nullptr || s->type != type) return false;
  for (int32_t c = 0; c < Colview_width(view); ++c) {
    ColviewColumn col = Colview_slots(view)[c];
    if (col.seq != s || col.pos != c) return false;
  }
  return true;
}

}  // namespace

bool Colview_isMutableView(ColviewSequence *view) {
  // The width test rejects a view showing just the first columns of a mutable view, which isOver
  // alone would accept.
  return isOver(view, &kTypeMutable) &&
         Colview_width(view) == Colview_width(Colview_slots(view)[0].seq->data[0].s);
}

// Leaves the given view as it is and reads through it. The ranges are one over the n rows and the
// end mark at n; for an empty view a single entry at 0 is the end mark.
ColviewSequence *Colview_makeMutable(ColviewSequence *view) {
  int32_t n = Colview_rows(view);
  ColviewSequence *mut = Colview_newSequence(n, &kTypeMutable, 0);
  mut->data[0].s = Colview_retain(view);
  mut->data[1].s = Colview_retain(newRangeVector(5));
  Range *e = insertRanges(mut, 0, n > 0 ? 2 : 1);
  e[0] = {0, 0, nullptr};
  if (n > 0) e[1] = {n, 0, nullptr};
  return Colview_derivedView(Colview_meta(view), mut);
}

// Deletes with a null or empty other, inserts with count 0. A view that is already mutable changes
// in place and is returned; otherwise the result is a new mutable view, so callers must use the
// return value. Null means rows out of range, too many rows or columns that do not match.
ColviewSequence *Colview_replaceRows(ColviewSequence *view, int32_t offset, int32_t count,
                                     ColviewSequence *other) {
  int32_t d = other != nullptr ? Colview_rows(other) : 0;
  if (d == 0 && count == 0) return view;
  if (d > 0 && !Colview_compatible(Colview_meta(other), Colview_meta(view))) return nullptr;
  int64_t size = Colview_rows(view);
  if (offset < 0 || offset > size || count < 0 || count > size - offset ||
      size + d - count > kMaxCount) {
    return nullptr;
  }
  if (!Colview_isMutableView(view)) view = Colview_makeMutable(view);
  ColviewSequence *mut = Colview_slots(view)[0].seq;
  // Inserting rows that are read through this very view would make its ranges refer to
  // themselves: such rows are copied first.
  if (d > 0 && reaches(other, mut)) other = materialize(other);
  // Replacing rows 3 and 4 of 10 by one row splits {0, 10} into starts 0, 3, 5, 10, drops the
  // range at 3 and inserts the new one, and the later starts become 4 and 9. The second split may
  // shift indexes, so the first result is not kept and j is searched afresh.
  splitAt(mut, offset + count);
  int32_t i = splitAt(mut, offset);
  int32_t j = findRange(mut, offset + count);
  if (ranges(mut)[j].start != offset + count) ++j;  // the range starting there
  deleteRanges(mut, i, j - i);
  int32_t next = i;
  if (d > 0) {
    *insertRanges(mut, i, 1) = {offset, 0, Colview_retain(other)};
    next = i + 1;
  }
  // Fetched after the insertion, which may have moved the entries. The loop shifts the end mark as
  // well, keeping its start equal to the new row count.
  Range *e = ranges(mut);
  for (int32_t k = next; k < rangeCount(mut); ++k) e[k].start += d - count;
  mut->count += d - count;
  return view;
}

bool Colview_settableKind(int kind) {
  return kind == kInt || kind == kLong || kind == kFloat || kind == kDouble || kind == kString ||
         kind == kBytes || kind == kView;
}

// Changes the view in place, or a new mutable view over it, and returns the one that holds the
// change; null means a cell out of range or a kind that cannot be set. Strings and bytes are
// copied, views are shared.
ColviewSequence *Colview_setCell(ColviewSequence *view, int32_t row, int32_t column,
                                 const ColviewItem *value) {
  int32_t width = Colview_width(view);
  if (column < 0 || column >= width || row < 0 || row >= Colview_rows(view)) return nullptr;
  int kind = Colview_kinds(view)[column];
  if (!Colview_settableKind(kind)) return nullptr;
  if (!Colview_isMutableView(view)) view = Colview_makeMutable(view);
  ColviewSequence *mut = Colview_slots(view)[0].seq;
  // This reference stays valid because no range is added or removed below.
  Range &e = ranges(mut)[findRange(mut, row)];
  ColviewSequence *src = sourceOf(mut, e);
  int64_t inner = int64_t(row) - e.start + e.shift;
  if (inner < 0 || inner >= Colview_rows(src) || Colview_width(src) != width) return nullptr;
  if (!isOver(src, &kTypeSettable)) {
    ColviewSequence *s = Colview_newSequence(Colview_rows(src), &kTypeSettable,
                                             uint64_t(2 * width) * sizeof(void *));
    s->data[0].p = nullptr;  // the row bit set, made on the first cell
    ColviewSequence *map = Colview_newSequence(0, &kTypeHashmap, 0);
    map->data[0].p = nullptr;
    s->data[1].s = Colview_retain(map);
    s->data[2].s = Colview_retain(src);
    ColviewSequence *settable = Colview_derivedView(Colview_meta(src), s);
    // Wrapping the underlying view serves all ranges without a source, while an inserted view is
    // wrapped for this range alone. The wrapped view itself is not altered.
    ColviewSequence **slot = e.source != nullptr ? &e.source : &mut->data[0].s;
    Colview_autorelease(*slot);
    *slot = Colview_retain(settable);
    src = settable;
  }
  ColviewSequence *s = Colview_slots(src)[0].seq;
  int32_t r = int32_t(inner), k;
  // A nonzero result marks a row without an entry, which gets the next index; a row changed before
  // keeps its own. Setting cells in rows 7, 2 and 7 uses entries 0, 1 and 0, shared by the
  // columns.
  if (Colview_setBit(&s->data[0].s, r) != 0) {
    k = s->data[1].s->count;
    mapPut(s->data[1].s, r, k);
  } else {
    k = mapGet(s->data[1].s, r, -1);
  }
  ColviewSequence **slots = settableSlots(s);
  // The value returned for a newly set bit also serves as the size for the value vector, so that
  // place k exists before it is written.
  int capacity = Colview_setBit(&slots[width + column], k);
  ColviewSequence *values = slots[column];
  if (capacity > 0 && (values == nullptr || capacity > values->count)) {
    // Indexed by the numeric kind, so the order must follow the kind constants. The null places
    // are kinds that Colview_settableKind turns away.
    static const ColviewSeqType *const types[] = {
        nullptr,         &kTypeI32,      &kTypeI64, &kTypeF32, &kTypeF64,
        &kTypeStringSet, &kTypeBytesSet, nullptr,   nullptr,   &kTypeViewSet};
    int elementSize = kind == kInt || kind == kFloat ? 4 : kind == kBytes ? 16 : 8;
    ColviewSequence *grown =
        Colview_newSequence(capacity, types[kind], uint64_t(capacity) * uint64_t(elementSize));
    if (values != nullptr) {
      memcpy(grown->data[0].p, values->data[0].p, size_t(values->count) * size_t(elementSize));
      values->type = &kTypeNoType;  // the pointers it held now belong to the grown vector
    }
    Colview_autorelease(values);
    slots[column] = Colview_retain(grown);
    values = grown;
  }
  void *at = static_cast<uint8_t *>(values->data[0].p);
  switch (kind) {
    case kInt:
      static_cast<int32_t *>(at)[k] = value->u.i;
      break;
    case kFloat:
      static_cast<float *>(at)[k] = value->u.f;
      break;
    case kLong:
      static_cast<int64_t *>(at)[k] = value->u.l;
      break;
    case kDouble:
      static_cast<double *>(at)[k] = value->u.d;
      break;
    case kString: {
      auto **p = static_cast<char **>(at);
      size_t n = strlen(value->u.s) + 1;
      char *copy = static_cast<char *>(Colview_alloc(n));
      memcpy(copy, value->u.s, n);
      // Freed after the copy is made, because the new value may be the very text this cell holds
      // now.
      ZynMem_free(p[k]);
      p[k] = copy;
      break;
    }
    case kBytes: {
      auto **p = static_cast<void **>(at);
      uint64_t n = uint64_t(value->v.len);
      void *copy = Colview_alloc(n);
      // Skips memcpy for empty bytes, whose pointer might be null.
      if (n > 0) memcpy(copy, value->u.b, n);
      ZynMem_free(p[2 * k]);
      p[2 * k] = copy;
      p[2 * k + 1] = reinterpret_cast<void *>(static_cast<intptr_t>(n));
      break;
    }
    default: {
      auto **p = static_cast<ColviewSequence **>(at);
      // Autorelease defers the drop, so storing the view that is already in the cell does not
      // destroy it before the retain.
      Colview_autorelease(p[k]);
      p[k] = Colview_retain(value->u.seq);
      break;
    }
  }
  return view;
}

// ---- Modification info --------------------------------------------------------------------------

bool Colview_mutationInfo(ColviewSequence *view, ColviewMutationInfo *info) {
  if (!Colview_isMutableView(view)) return false;
  ColviewSequence *mut = Colview_slots(view)[0].seq;
  ColviewSequence *under = mut->data[0].s;
  // Set cells of base rows live in a settable view that took the base's place.
  ColviewSequence *settable = isOver(under, &kTypeSettable) ? Colview_slots(under)[0].seq : nullptr;
  // The base is the view as it was before cells were set; under also contains the overrides.
  ColviewSequence *base = settable != nullptr ? settable->data[2].s : under;
  int32_t baseRows = Colview_rows(base), rows = Colview_rows(view), width = Colview_width(view);
  info->base = base;
  ColviewSequence *deleted = Colview_newBitVector(baseRows);
  ColviewSequence *inserted = Colview_newBitVector(rows);
  auto *del = static_cast<uint8_t *>(deleted->data[0].p);
  auto *ins = static_cast<uint8_t *>(inserted->data[0].p);
  // Begins with every base row marked as deleted, then the loop clears those that a range still
  // shows. With rows 3 and 4 of 10 replaced by one row, bits 3 and 4 remain set, and bit 3 is set
  // among the 9 inserted flags.
  memset(del, 0xFF, size_t(baseRows + 7) / 8);
  ColviewSequence *insertedView = nullptr;
  const Range *e = ranges(mut);
  // Stops before the last entry, the end mark, which is needed just for its start.
  for (int32_t i = 0; i + 1 < rangeCount(mut); ++i) {
    int32_t start = e[i].start, length = e[i + 1].start - e[i].start;
    if (e[i].source == nullptr) {
      for (int32_t k = 0; k < length; ++k) {
        int64_t r = int64_t(e[i].shift) + k;
        if (r >= 0 && r < baseRows) del[r >> 3] &= uint8_t(~(1u << (r & 7)));
      }
      continue;
    }
    for (int32_t k = start; k < start + length; ++k) ins[k >> 3] |= uint8_t(1u << (k & 7));
    // Takes the rows this range shows. The pieces are joined in view order, so row i of the
    // inserted rows belongs to the i-th set bit of the inserted flags.
    ColviewSequence *piece = Colview_stepView(e[i].source, length, e[i].shift, 1, 1);
    insertedView = insertedView == nullptr ? piece : Colview_concatViews(insertedView, piece);
  }
  // Bits past the base rows stay clear.
  if (baseRows % 8 != 0) del[baseRows >> 3] &= uint8_t((1u << (baseRows % 8)) - 1);
  info->inserted =
      insertedView != nullptr ? insertedView : Colview_viewFromMeta(Colview_meta(view));
  info->deleted = deleted;
  info->insertedRows = inserted;
  int32_t kept = 0;
  for (int32_t r = 0; r < baseRows; ++r) kept += !Colview_testBit(deleted, r);
  ColviewSequence *changed = Colview_newBitVector(kept);
  auto *chg = static_cast<uint8_t *>(changed->data[0].p);
  ColviewChunkBuffer changedRows, entries;
  for (int32_t r = 0, keptIndex = 0; r < baseRows; ++r) {
    // Changes to deleted rows are left out. Cells set in inserted rows are not listed as changes
    // either; they show in the inserted rows' values.
    if (Colview_testBit(deleted, r)) continue;
    if (settable != nullptr && Colview_testBit(settable->data[0].s, r)) {
      // This bit set counts surviving base rows, whereas changedRows holds base row numbers. If
      // rows 3 and 4 are deleted and row 5 has a set cell, bit 3 is set and 5 is appended.
      chg[keptIndex >> 3] |= uint8_t(1u << (keptIndex & 7));
      Colview_bufferAppend(&changedRows, &r, sizeof r);
      int32_t k = mapGet(settable->data[1].s, r, -1);
      Colview_bufferAppend(&entries, &k, sizeof k);
    }
    ++keptIndex;
  }
  info->changed = changed;
  info->entries = Colview_bufferToInts(&entries);
  info->changedRows = Colview_bufferToInts(&changedRows);
  int32_t nChanged = info->entries->count;
  // Also covers a view whose base has no settable view, so settable is not null below.
  if (nChanged == 0) {
    info->changedValues = Colview_countView(0);
    info->changedMasks = Colview_countView(0);
    return true;
  }
  // Reads through under, not base, to get the values as they are after the changes.
  info->changedValues = Colview_remapView(under, info->changedRows, 0, nChanged);
  auto **words = static_cast<const char **>(Colview_alloc(sizeof(char *) * 2 * uint64_t(width)));
  for (int32_t c = 0; c < width; ++c) {
    words[c] = "_";
    words[width + c] = "I";
  }
  ColviewSequence *masks =
      Colview_viewFromMeta(Colview_makeMeta(width, words, words + width, nullptr));
  ZynMem_free(words);
  ColviewSequence **slots = settableSlots(settable);
  for (int32_t c = 0; c < width; ++c) {
    int32_t *m = nullptr;
    ColviewSequence *col = Colview_newIntVector(nChanged, &m);
    for (int32_t i = 0; i < nChanged; ++i) {
      // The column's bits are numbered by entry index, not by row, hence the detour through
      // entries.
      m[i] = Colview_testBit(slots[width + c], Colview_ints(info->entries)[i]) ? 1 : 0;
    }
    Colview_setSlot(masks, c, {col, -1});
  }
  info->changedMasks = masks;
  return true;
}

// Checks the rows here to give a row error. Colview_replaceRows repeats the check but reports
// failure as null, without telling bad rows from mismatched columns.
int opReplace(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int64_t size = Colview_rows(v), offset = a[1].u.i, count = a[2].u.i;
  if (offset < 0 || offset > size || count < 0 || count > size - offset) {
    return Colview_errorItem(a, kErrRow);
  }
  return Colview_viewResult(a, Colview_replaceRows(v, int32_t(offset), int32_t(count), a[3].u.seq));
}

}  // namespace colview::detail
