// Hashes of items, columns and rows, the cached lookup table of a string column, the complement of
// a row map, sub-view counts and column sums: the kernels under the set operators and the name
// lookups of column references.
#include <algorithm>
#include <bit>

#include "colview_internal.h"

namespace colview::detail {

namespace {

// Entry k belongs to a table of 2^k slots. Colview_probePoly adds it to the size, so 8 slots give
// 8 + 3 = 11, the value with which probe brings an overgrown step back into range.
const signed char kProbePolys[31] = {0,  0, 3,  3,  3, 5, 3, 3,  29, 17, 9,  5,  83, 27, 43, 3,
                                     45, 9, 39, 39, 9, 5, 3, 33, 27, 9,  71, 39, 9,  5,  83};

inline uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

int32_t hashOf(int kind, const ColviewItem *item, int depth);

// Starts from the row count and XORs in the cell hashes, so the order of rows and columns does not
// matter and equal cells cancel in pairs: one int column holding 5, 5 hashes to 2 ^ 5 ^ 5 = 2. A
// sequence that is not a view gives 0.
int32_t viewHash(ColviewSequence *view, int depth) {
  if (!Colview_isView(view)) return 0;
  int32_t rows = Colview_rows(view);
  uint32_t h = uint32_t(rows);
  if (depth >= kMaxDepth) return int32_t(h);  // only cycles nest this deep
  ColviewItem item;
  for (int32_t c = 0; c < Colview_width(view) && rows > 0; ++c) {
    ColviewColumn column = Colview_column(view, c);
    for (int32_t r = 0; r < rows; ++r) {
      int kind = Colview_getItem(column, r, &item);
      // The depth grows only here; hashOf hands it on unchanged to a nested view.
      h ^= uint32_t(hashOf(kind, &item, depth + 1));
    }
  }
  return int32_t(h);
}

int32_t hashOf(int kind, const ColviewItem *item, int depth) {
  switch (kind) {
    case kInt:
      return item->u.i;
    case kLong:
      // Folds the two halves together, so the long 1 hashes to 1 but the long -1 to 0, unlike the
      // int -1. Hashes are thus comparable only between values of the same kind.
      return int32_t(hi(uint64_t(item->u.l)) ^ uint32_t(item->u.l));
    case kFloat:
      // The bit pattern is hashed, not the numeric value: 0.0 and -0.0 get different hashes.
      return int32_t(std::bit_cast<uint32_t>(item->u.f));
    case kDouble: {
      uint64_t bits = std::bit_cast<uint64_t>(item->u.d);
      return int32_t(hi(bits) ^ uint32_t(bits));
    }
    case kString:
      // Length -1 stands for zero-terminated text and leaves the length out of the hash, while
      // bytes mix theirs in. The same three characters as bytes give the string's hash XOR 3.
      return Colview_stringHash(item->u.s, -1);
    case kBytes:
      return Colview_stringHash(item->u.b, item->v.len);
    case kView:
      return viewHash(item->u.seq, depth);
    default:
      return 0;
  }
}

// XORs the hashes of one column's first `rows` items into h.
void hashInto(int32_t *h, ColviewColumn column, int32_t rows) {
  // Shortcut that must agree with hashOf, where an int is its own hash. Rows past the end of the
  // vector keep the value they had in h.
  if (column.seq != nullptr && Colview_isIntVector(column.seq)) {
    const int32_t *x = Colview_ints(column.seq);
    int32_t n = std::min(rows, column.seq->count);
    for (int32_t r = 0; r < n; ++r) h[r] ^= x[r];
    return;
  }
  ColviewItem item;
  for (int32_t r = 0; r < rows; ++r) {
    int kind = Colview_getItem(column, r, &item);
    h[r] ^= hashOf(kind, &item, 0);
  }
}

}  // namespace

// A negative length means zero-terminated text. Bytes count as signed, so those from 0x80 up enter
// as negative numbers, and the first byte enters twice, in the seed and in the loop. Empty input
// gives 0.
int32_t Colview_stringHash(const void *text, int64_t length) {
  auto *p = static_cast<const signed char *>(text);
  int64_t n = length < 0 ? int64_t(strlen(static_cast<const char *>(text))) : length;
  if (n == 0) return 0;
  // The product fits easily in an int; the cast to unsigned makes the wrapping multiplications
  // below well defined.
  uint32_t h = uint32_t(int32_t(p[0]) * 32640);
  for (int64_t i = 0; i < n; ++i) h = (h * 1000003u) ^ uint32_t(int32_t(p[i]));
  if (length > 0) h ^= uint32_t(uint64_t(length));
  return int32_t(h);
}

int32_t Colview_itemHash(int kind, const ColviewItem *item) { return hashOf(kind, item, 0); }

// Gives one hash per item and an empty vector for a null column. hashInto XORs into what is
// already there, so the new vector has to start out as zeros.
ColviewSequence *Colview_hashColumn(int, ColviewColumn column) {
  int32_t n = column.seq != nullptr ? column.seq->count : 0;
  int32_t *h = nullptr;
  ColviewSequence *v = Colview_newIntVector(n, &h);
  hashInto(h, column, n);
  return v;
}

// Accumulates column by column into one vector, which yields for each row the value that
// Colview_rowHash computes for it alone.
ColviewSequence *Colview_hashView(ColviewSequence *view) {
  int32_t rows = Colview_rows(view);
  int32_t *h = nullptr;
  ColviewSequence *v = Colview_newIntVector(rows, &h);
  for (int32_t c = 0; c < Colview_width(view) && rows > 0; ++c) {
    hashInto(h, Colview_column(view, c), rows);
  }
  return v;
}

// Does not check the row; opRowhash does so before the call. Two equal cells of the same kind
// cancel, so a row of ints (7, 7) hashes to 0.
int32_t Colview_rowHash(ColviewSequence *view, int32_t row) {
  uint32_t h = 0;
  ColviewItem item;
  for (int32_t c = 0; c < Colview_width(view); ++c) {
    int kind = Colview_getItem(Colview_column(view, c), row, &item);
    h ^= uint32_t(hashOf(kind, &item, 0));
  }
  return int32_t(h);
}

int32_t Colview_probePoly(uint32_t size) {
  // The position of the highest set bit: 3 for size 8, and -1 for size 0, which then returns 0.
  int log = std::bit_width(size) - 1;
  return int32_t(size) + (log >= 0 && log < 31 ? kProbePolys[log] : 0);
}

// ---- String lookup ------------------------------------------------------------------------------

namespace {

// Probes the table for the text; the row found, or NOT the free slot the probe ended on. A probe
// that wanders too long (it cannot in tables this sparse) falls back to a full scan.
int32_t probe(const char *text, ColviewSequence *column, ColviewSequence *table) {
  const int32_t *t = Colview_ints(table);
  // The mask works only because the size is a power of two, as lookupTable makes it.
  uint32_t size = uint32_t(table->count), mask = size - 1;
  uint32_t poly = uint32_t(table->data[2].i);
  const char *const *strs = Colview_stringPointers(column);
  int32_t h = Colview_stringHash(text, -1);
  // Take h = 5 and 8 slots: the step is 5 and the first slot (2 + 5) & 7 = 7. The step then
  // doubles to 10, exceeds 7 and becomes 10 ^ 11 = 1, which leads to slot 0. A zero step would
  // stay on one slot, hence the replacement by mask.
  uint32_t step = uint32_t(h ^ (h >> 3)) & mask;
  if (step == 0) step = mask;
  uint32_t slot = ((~uint32_t(h) & mask) + step) & mask;
  for (uint32_t tries = 0; tries <= 2 * size; ++tries) {
    // Entries hold the row plus one, so that 0 can mark a free slot.
    int32_t e = t[slot] - 1;
    if (e < 0) return int32_t(~slot);
    if (strcmp(strs[e], text) == 0) return e;
    step <<= 1;
    if (step > mask) step ^= poly;
    slot = (slot + step) & mask;
  }
  int32_t free = -1;
  for (uint32_t s = 0; s < size; ++s) {
    if (t[s] == 0) {
      if (free < 0) free = int32_t(s);
    } else if (strcmp(strs[t[s] - 1], text) == 0) {
      return t[s] - 1;
    }
  }
  return ~free;
}

// Builds the table on first use and keeps it in the column's data[2], so later lookups skip the
// build. The strings must not change afterwards, as nothing here rebuilds the table.
ColviewSequence *lookupTable(ColviewSequence *column) {
  if (column->data[2].s != nullptr) return column->data[2].s;
  int64_t n = column->count;
  uint32_t size = 4;
  // Picks a power of two that leaves the table at most three quarters full: 6 rows get 8 slots, 7
  // rows get 16. Free slots are what ends the probe for a missing text.
  if (4 * n >= 5) {
    while (size < uint64_t(4 * n / 3)) size <<= 1;
  }
  ColviewSequence *table = Colview_newIntVector(size);
  // Has to be set before the filling loop, since probe reads it from the table.
  table->data[2].i = Colview_probePoly(size);
  column->data[2].s = Colview_retain(table);
  const char *const *strs = Colview_stringPointers(column);
  for (int32_t r = 0; r < n; ++r) {
    int32_t found = probe(strs[r], column, table);
    // A text that is already present is skipped, so among duplicates the lookup finds the first
    // row.
    if (found < 0) Colview_ints(table)[~found] = r + 1;
  }
  return table;
}

}  // namespace

// Any negative result means absent; its value may encode a free slot, so callers should test just
// the sign.
int32_t Colview_stringLookup(const char *text, ColviewSequence *column) {
  if (column == nullptr || !Colview_isPlainStrings(column)) return -1;
  return probe(text, column, lookupTable(column));
}

// ---- Maps and counts ----------------------------------------------------------------------------

ColviewSequence *Colview_omitMap(ColviewSequence *map, int32_t n) {
  if (n < 0) n = 0;
  ColviewSequence *bits = Colview_newBitVector(n);
  int32_t hits = 0;
  for (int32_t i = 0; map != nullptr && i < map->count; ++i) {
    int32_t p = Colview_ints(map)[i];
    // Skipping duplicates and rows out of range makes hits the number of distinct rows, which n -
    // hits below relies on. Map {3, 1, 3, 9} with n = 5 has 2 hits and yields {0, 2, 4}.
    if (p < 0 || p >= n || Colview_testBit(bits, p)) continue;
    static_cast<uint8_t *>(bits->data[0].p)[p >> 3] |= uint8_t(1u << (p & 7));
    ++hits;
  }
  int32_t *out = nullptr;
  ColviewSequence *result = Colview_newIntVector(n - hits, &out);
  for (int32_t p = 0, k = 0; p < n; ++p) {
    if (!Colview_testBit(bits, p)) out[k++] = p;
  }
  return result;
}

namespace {

int countGetter(int32_t row, ColviewItem *item) {
  // The view must be fetched before the item is written, because the result overwrites the
  // sequence pointer.
  ColviewSequence *v = static_cast<ColviewSequence **>(item->u.seq->data[0].p)[row];
  item->u.l = 0;
  item->u.i = Colview_rows(v);
  return kInt;
}

}  // namespace

// Stores retained views, not numbers; countGetter asks for the row count at each read. One cell
// that gives no view makes the whole result null, which the operators turn into kNone.
ColviewSequence *Colview_countsColumn(ColviewColumn column) {
  int32_t n = column.seq != nullptr ? column.seq->count : 0;
  ColviewSequence *s = Colview_newSequence(n, &kTypeSequence, uint64_t(n) * sizeof(void *));
  s->data[1].i = kView;
  s->getter = countGetter;
  auto **p = static_cast<ColviewSequence **>(s->data[0].p);
  Tcl_Interp *interp = Colview_interp();
  for (int32_t r = 0; r < n; ++r) {
    ColviewItem item;
    int kind = Colview_getItem(column, r, &item);
    ColviewSequence *v = nullptr;
    if (kind == kView && Colview_isView(item.u.seq)) {
      v = item.u.seq;
    } else if (kind == kObject && interp != nullptr) {
      v = Colview_viewFromObj(interp, item.u.o);
    }
    if (v == nullptr) {
      if (kind != kObject) Colview_fail("invalid view");
      return nullptr;
    }
    p[r] = Colview_retain(v);
  }
  return s;
}

// ---- Operators ----------------------------------------------------------------------------------

int opHashview(ColviewItem *a) { return Colview_columnResult(a, Colview_hashView(a[0].u.seq)); }

int opRowhash(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t row = a[1].u.i;
  if (row < 0 || row >= Colview_rows(v)) return Colview_errorItem(a, kErrRow);
  return Colview_intResult(a, Colview_rowHash(v, row));
}

int opStrlookup(ColviewItem *a) {
  const char *text = a[0].u.s;
  ColviewColumn c = Colview_plainStrings({a[1].u.seq, a[1].v.c.col});
  int32_t r = Colview_stringLookup(text, c.seq);
  return Colview_intResult(a, r < 0 ? -1 : r);
}

int opOmitmap(ColviewItem *a) {
  return Colview_columnResult(a, Colview_omitMap(a[0].u.seq, a[1].u.i));
}

int opCountscol(ColviewItem *a) {
  ColviewSequence *s = Colview_countsColumn({a[0].u.seq, a[0].v.c.col});
  if (s == nullptr) return kNone;
  return Colview_columnResult(a, s);
}

int opCounts(ColviewItem *a) {
  ColviewSequence *s = Colview_countsColumn(Colview_column(a[0].u.seq, a[1].u.i));
  if (s == nullptr) return kNone;
  return Colview_columnResult(a, s);
}

// Int and long columns add up in 64 bits and give a long, float and double columns give a double,
// other kinds kNone. An error cell ends the sum with its own code.
int opSum(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t n = a[1].u.i;
  int kind = Colview_kinds(v)[n];
  ColviewColumn c = Colview_column(v, n);
  int32_t count = c.seq != nullptr ? c.seq->count : 0;
  ColviewItem item;
  if (kind == kInt || kind == kLong) {
    int64_t sum = 0;
    if (kind == kInt && Colview_isIntVector(c.seq)) {
      const int32_t *x = Colview_ints(c.seq);
      for (int32_t r = 0; r < count; ++r) sum += x[r];
    } else {
      for (int32_t r = 0; r < count; ++r) {
        int k = Colview_getItem(c, r, &item);
        if (k == kError) return Colview_errorItem(a, item.u.i);
        // A cell of another kind than int or long counts as 0.
        sum += k == kLong ? item.u.l : k == kInt ? item.u.i : 0;
      }
    }
    a[0].u.l = sum;
    return kLong;
  }
  if (kind == kFloat || kind == kDouble) {
    double sum = 0;
    for (int32_t r = 0; r < count; ++r) {
      int k = Colview_getItem(c, r, &item);
      if (k == kError) return Colview_errorItem(a, item.u.i);
      sum += k == kFloat ? double(item.u.f) : k == kDouble ? item.u.d : 0;
    }
    a[0].u.d = sum;
    return kDouble;
  }
  return kNone;
}

}  // namespace colview::detail
