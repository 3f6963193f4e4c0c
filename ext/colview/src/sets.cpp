// Operators that recognise equal rows through one open-addressing table keyed by whole rows:
// distinct rows, membership, groups and joins. They build maps of row numbers and return views
// derived from them; no row data is copied.
#include "colview_internal.h"

namespace colview::detail {

namespace {

inline int32_t *ints(ColviewSequence *v) { return Colview_ints(v); }

// Copies the first n ints into a vector of its own, so a caller can keep the used part of a larger
// buffer. The source must hold at least n ints.
ColviewSequence *prefix(ColviewSequence *v, int32_t n) {
  int32_t *out = nullptr;
  ColviewSequence *copy = Colview_newIntVector(n, &out);
  if (n > 0) memcpy(out, ints(v), size_t(n) * sizeof(int32_t));
  return copy;
}

}  // namespace

// The columns of a decide the comparison: extra columns in b are ignored, while a column that b
// lacks is treated as an error item. Swapping the arguments can therefore change the answer when
// the widths differ.
bool Colview_rowEqual(ColviewSequence *a, int64_t ra, ColviewSequence *b, int64_t rb) {
  ColviewItem x, y;
  for (int32_t i = 0; i < Colview_width(a); ++i) {
    ColviewColumn ca = Colview_column(a, i);
    ColviewColumn cb = i < Colview_width(b) ? Colview_column(b, i) : ColviewColumn{nullptr, -1};
    // Plain int columns compare in place.
    if (ca.seq != nullptr && cb.seq != nullptr && Colview_isIntVector(ca.seq) &&
        Colview_isIntVector(cb.seq) && ra >= 0 && ra < ca.seq->count && rb >= 0 &&
        rb < cb.seq->count) {
      if (ints(ca.seq)[ra] != ints(cb.seq)[rb]) return false;
      continue;
    }
    int kx = Colview_getItem(ca, ra, &x);
    int ky = cb.seq != nullptr ? Colview_getItem(cb, rb, &y) : Colview_errorItem(&y, kErrColumn);
    // Kinds must agree before values are looked at, because the switch reads the same union member
    // from both items. An int 1 and a long 1 are thus different.
    if (kx != ky) return false;
    bool same;
    switch (kx) {
      case kInt:
        same = x.u.i == y.u.i;
        break;
      case kLong:
        same = x.u.l == y.u.l;
        break;
      case kFloat:
        // Numeric equality, not bit equality: 0.0 equals -0.0, and a NaN is unequal even to
        // itself.
        same = x.u.f == y.u.f;
        break;
      case kDouble:
        same = x.u.d == y.u.d;
        break;
      case kString:
        same = strcmp(x.u.s, y.u.s) == 0;
        break;
      case kBytes:
        same = x.v.len == y.v.len && memcmp(x.u.b, y.u.b, size_t(x.v.len)) == 0;
        break;
      case kView:
        same = Colview_viewCompare(x.u.seq, y.u.seq) == 0;
        break;
      case kError:
        same = x.u.i == y.u.i;
        break;
      default:
        same = true;
        break;  // objects and columns count as equal
    }
    if (!same) return false;
  }
  return true;
}

// ---- The row table
// ----------------------------------------------------------------------------------

void Colview_rowTable(ColviewRowTable *t, ColviewSequence *keyView) {
  // The slot count is a power of two, because probing wraps with a mask. It is at least 4 and at
  // least 4n/3 rounded down: 10 rows give 13, hence 16 slots. This leaves a slot free even when
  // all rows are distinct, so a search for an absent row has an empty slot to stop at.
  int64_t n = Colview_rows(keyView);
  uint32_t size = 4;
  if (n > 1) {
    while (size < uint64_t(4 * n / 3)) size <<= 1;
  }
  t->keyView = keyView;
  t->slots = Colview_newIntVector(size);
  // Sized for the worst case in which each row is a new key; fill says how many entries are in
  // use.
  t->keys = Colview_newIntVector(n);
  t->hashes = Colview_hashView(keyView);
  t->fill = 0;
  t->poly = uint32_t(Colview_probePoly(size));
}

// Looks up row r of v, whose hash h must be computed the same way as the table's hashes. Returns
// the index of the equal key, or -1 when there is none, and also -1 when the row has just been
// inserted. A caller that inserts finds the new key at fill - 1.
int32_t Colview_hashProbe(ColviewSequence *v, int32_t r, int32_t h, ColviewRowTable *t,
                          bool insert) {
  int32_t *slots = ints(t->slots), *keys = ints(t->keys);
  const int32_t *hashes = ints(t->hashes);
  uint32_t size = uint32_t(t->slots->count), mask = size - 1;
  // The start slot and the step both come from the hash. With 8 slots and h = 13, i starts at 2,
  // the step is (13 ^ 1) & 7 = 4, and the first slot tried is 6.
  uint32_t i = ~uint32_t(h) & mask;
  uint32_t step = uint32_t(h ^ (h >> 3)) & mask;
  // A zero step would stay zero when doubled, leaving the sequence to depend on the polynomial
  // alone, so the largest step replaces it.
  if (step == 0) step = mask;
  i = (i + step) & mask;
  auto matches = [&](int32_t k) {
    // Hashes are indexed by row of the key view, not by key index, hence the detour through keys.
    // Comparing them first avoids a full row comparison for most different rows.
    int32_t row = keys[k];
    return hashes[row] == h && Colview_rowEqual(v, r, t->keyView, row);
  };
  auto store = [&](uint32_t slot) {
    if (insert && t->fill < t->keys->count) {
      // Slots hold the key index plus one, so that 0 can mean empty. The stored r is later read as
      // a row of t->keyView, so inserting makes sense when v is that same view.
      slots[slot] = t->fill + 1;
      keys[t->fill++] = r;
    }
    return -1;
  };
  for (uint32_t tries = 0; tries <= 2 * size; ++tries) {
    int32_t e = slots[i];
    if (e == 0) return store(i);
    if (matches(e - 1)) return e - 1;
    step <<= 1;
    if (step > mask) step ^= t->poly;
    i = (i + step) & mask;
  }
  // A probe that wanders this long (it cannot in tables this sparse) scans the table instead.
  int64_t free = -1;
  // The whole table is searched for an equal key before the first free slot is used; storing
  // earlier could enter the same key twice.
  for (uint32_t s = 0; s < size; ++s) {
    if (slots[s] == 0) {
      if (free < 0) free = s;
    } else if (matches(slots[s] - 1)) {
      return slots[s] - 1;
    }
  }
  return free >= 0 ? store(uint32_t(free)) : -1;
}

namespace {

// Distinct rows; keyOf (when given) receives the key index of every row.
void distinctRows(ColviewRowTable *t, ColviewSequence *view, int32_t *keyOf) {
  Colview_rowTable(t, view);
  const int32_t *h = ints(t->hashes);
  for (int32_t r = 0; r < Colview_rows(view); ++r) {
    int32_t k = Colview_hashProbe(view, r, h[r], t, true);
    // A negative result means the row was just added, so its key is the last one. There is room
    // for each row, so the insert succeeds. Rows A, B, A give keyOf 0, 1, 0 and keys 0, 1.
    if (keyOf != nullptr) keyOf[r] = k >= 0 ? k : t->fill - 1;
  }
}

// Rows grouped by key: rowList lists the rows (keys in order of first appearance, rows ascending
// within a key) and ends[k] is the end of key k's rows in it.
struct Groups {
  ColviewSequence *rowList;
  ColviewSequence *ends;
};

// A counting sort in three passes: count the rows per key, turn the counts into starts, then place
// the rows. Rows with a negative key are left out. For keyOf 0, 1, 0, -1 and two keys the counts
// are 2, 1, the starts 0, 2, the list 0, 2, 1 and the final ends 2, 3.
Groups groupBy(const int32_t *keyOf, int32_t rows, int32_t keys) {
  int32_t *ends = nullptr, *list = nullptr;
  Groups g{Colview_newIntVector(rows, &list), Colview_newIntVector(keys, &ends)};
  for (int32_t r = 0; r < rows; ++r) {
    if (keyOf[r] >= 0) ends[keyOf[r]]++;
  }
  int32_t at = 0;
  for (int32_t k = 0; k < keys; ++k) {
    int32_t n = ends[k];
    ends[k] = at;  // the start, for now
    at += n;
  }
  for (int32_t r = 0; r < rows; ++r) {
    // Each placement moves the key's start forward by one, so after the pass it has become the
    // key's end.
    if (keyOf[r] >= 0) list[ends[keyOf[r]]++] = r;
  }
  // The list was allocated for all rows; the count is cut back to those that had a key.
  g.rowList->count = at;
  return g;
}

// The join table of the key columns of left and right: the key index of every left row, and the
// right rows grouped by the left key they match.
struct Join {
  ColviewRowTable table;
  ColviewSequence *leftKey;  // int vector, per left row
  Groups right;
};

// The left keys build the table and the right rows only probe it. A right row without a partner
// gets -1, which groupBy drops, and a left key without a partner gets an empty run.
void joinTable(Join *j, ColviewSequence *leftKeys, ColviewSequence *rightKeys) {
  int32_t *keyOf = nullptr;
  j->leftKey = Colview_newIntVector(Colview_rows(leftKeys), &keyOf);
  distinctRows(&j->table, leftKeys, keyOf);
  int32_t rightRows = Colview_rows(rightKeys);
  int32_t *match = nullptr;
  Colview_newIntVector(rightRows, &match);
  const int32_t *h = ints(Colview_hashView(rightKeys));
  for (int32_t r = 0; r < rightRows; ++r) {
    match[r] = Colview_hashProbe(rightKeys, r, h[r], &j->table, false);
  }
  j->right = groupBy(match, rightRows, j->table.fill);
}

// The fields of left whose whole description (name, type and sub-structure) right also has, with
// the positions of the same fields in right.
void commonFields(ColviewSequence *left, ColviewSequence *right, ColviewSequence **inLeft,
                  ColviewSequence **inRight) {
  // Field order may differ: left "name:S,age:I" and right "age:I,name:S" give 0, 1 in left and 1,
  // 0 in right. Fields with the same name but different types are not common. The two results stay
  // parallel, which makes the key columns line up.
  ColviewSequence *ml = Colview_meta(left), *mr = Colview_meta(right);
  ColviewChunkBuffer l, r;
  for (int32_t i = 0; i < Colview_rows(ml); ++i) {
    for (int32_t k = 0; k < Colview_rows(mr); ++k) {
      if (Colview_rowEqual(ml, i, mr, k)) {
        Colview_bufferAppend(&l, &i, sizeof i);
        Colview_bufferAppend(&r, &k, sizeof k);
        break;
      }
    }
  }
  *inLeft = Colview_bufferToInts(&l);
  *inRight = Colview_bufferToInts(&r);
}

// Applies the map over its full length. It reads map->count, so the map must not be null.
ColviewSequence *remapBy(ColviewSequence *view, ColviewSequence *map) {
  return Colview_remapView(view, map, 0, map->count);
}

// Join parts: left's key columns, right's key columns in the same order, right's other columns.
struct JoinViews {
  ColviewSequence *leftKeys, *rightKeys, *rightOther;
};

JoinViews joinViews(ColviewSequence *left, ColviewSequence *right) {
  ColviewSequence *cl, *cr;
  commonFields(left, right, &cl, &cr);
  return {Colview_colMap(left, cl), Colview_colMap(right, cr),
          Colview_colMap(right, Colview_omitMap(cr, Colview_width(right)))};
}

}  // namespace

// The used part of keys already is the answer: the row number of each distinct row's first
// appearance, ascending.
ColviewSequence *Colview_uniqueMap(ColviewSequence *view) {
  ColviewRowTable t;
  distinctRows(&t, view, nullptr);
  return prefix(t.keys, t.fill);
}

// Lists the rows of a that have an equal in b, in a's order and with a's duplicates kept. Returns
// null when the two structures are not compatible.
ColviewSequence *Colview_intersectMap(ColviewSequence *a, ColviewSequence *b) {
  if (!Colview_compatible(Colview_meta(a), Colview_meta(b))) return nullptr;
  ColviewRowTable t;
  distinctRows(&t, b, nullptr);
  const int32_t *h = ints(Colview_hashView(a));
  ColviewChunkBuffer rows;
  for (int32_t r = 0; r < Colview_rows(a); ++r) {
    if (Colview_hashProbe(a, r, h[r], &t, false) >= 0) Colview_bufferAppend(&rows, &r, sizeof r);
  }
  return Colview_bufferToInts(&rows);
}

namespace {

ColviewSequence *exceptMap(ColviewSequence *a, ColviewSequence *b) {
  return Colview_omitMap(Colview_intersectMap(a, b), Colview_rows(a));
}

}  // namespace

ColviewSequence *Colview_innerJoin(ColviewSequence *left, ColviewSequence *right) {
  JoinViews parts = joinViews(left, right);
  Join j;
  joinTable(&j, parts.leftKeys, parts.rightKeys);
  // One row per matching pair: left rows in order, their matches ascending.
  int32_t leftRows = Colview_rows(left);
  const int32_t *key = ints(j.leftKey), *ends = ints(j.right.ends), *list = ints(j.right.rowList);
  // Counted in 64 bits, since repeated keys multiply: two left rows sharing a key with three right
  // rows yield six pairs. The limit is checked before the maps are allocated.
  int64_t total = 0;
  for (int32_t r = 0; r < leftRows; ++r) {
    int32_t k = key[r];
    // Key k's run starts where the previous key's ends, or at 0 for the first key. Left rows all
    // have a key, so k is never negative here.
    total += ends[k] - (k > 0 ? ends[k - 1] : 0);
  }
  if (total > kMaxCount) return nullptr;
  int32_t *lm = nullptr, *rm = nullptr;
  ColviewSequence *leftMap = Colview_newIntVector(total, &lm);
  ColviewSequence *rightMap = Colview_newIntVector(total, &rm);
  int64_t at = 0;
  for (int32_t r = 0; r < leftRows; ++r) {
    int32_t k = key[r];
    for (int32_t p = k > 0 ? ends[k - 1] : 0; p < ends[k]; ++p, ++at) {
      lm[at] = r;
      rm[at] = list[p];
    }
  }
  return Colview_pairViews(remapBy(left, leftMap), remapBy(parts.rightOther, rightMap));
}

// ---- Operators
// ---------------------------------------------------------------------------------------

int opUniquemap(ColviewItem *a) { return Colview_columnResult(a, Colview_uniqueMap(a[0].u.seq)); }

int opUnique(ColviewItem *a) {
  return Colview_viewResult(a, remapBy(a[0].u.seq, Colview_uniqueMap(a[0].u.seq)));
}

int opIsectmap(ColviewItem *a) {
  return Colview_columnResult(a, Colview_intersectMap(a[0].u.seq, a[1].u.seq));
}

int opIntersect(ColviewItem *a) {
  ColviewSequence *map = Colview_intersectMap(a[0].u.seq, a[1].u.seq);
  // Incompatible structures give a null map, which has to be caught before remapBy reads its
  // count.
  return Colview_viewResult(a, map != nullptr ? remapBy(a[0].u.seq, map) : nullptr);
}

int opExceptmap(ColviewItem *a) {
  return Colview_columnResult(a, exceptMap(a[0].u.seq, a[1].u.seq));
}

int opExcept(ColviewItem *a) {
  return Colview_viewResult(a, remapBy(a[0].u.seq, exceptMap(a[0].u.seq, a[1].u.seq)));
}

int opUnionmap(ColviewItem *a) {
  return Colview_columnResult(a, exceptMap(a[1].u.seq, a[0].u.seq));
}

// Appends to x the rows of y that x lacks. Duplicates inside either view remain: 1, 1 with 1, 2, 2
// gives 1, 1, 2, 2.
int opUnion(ColviewItem *a) {
  ColviewSequence *x = a[0].u.seq, *y = a[1].u.seq;
  return Colview_viewResult(a, Colview_concatViews(x, remapBy(y, exceptMap(y, x))));
}

int opGroup(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq, *keycols = a[1].u.seq;
  ColviewSequence *keys = Colview_colMap(v, keycols);
  ColviewSequence *values = Colview_colMap(v, Colview_omitMap(keycols, Colview_width(v)));
  // Both column selections are checked before the key view is hashed or its rows are counted.
  if (keys == nullptr || values == nullptr) return Colview_viewResult(a, nullptr);
  ColviewRowTable t;
  int32_t *keyOf = nullptr;
  Colview_newIntVector(Colview_rows(keys), &keyOf);
  distinctRows(&t, keys, keyOf);
  Groups g = groupBy(keyOf, Colview_rows(keys), t.fill);
  // One row per key, in the same key order as g.ends, so the key rows and the groups pair up by
  // position.
  ColviewSequence *firsts = prefix(t.keys, t.fill);
  ColviewSequence *groups = Colview_groupedView(values, g.ends, g.rowList, a[2].u.s);
  return Colview_viewResult(a, Colview_pairViews(remapBy(keys, firsts), groups));
}

int opJoin(ColviewItem *a) {
  ColviewSequence *left = a[0].u.seq, *right = a[1].u.seq;
  JoinViews parts = joinViews(left, right);
  Join j;
  joinTable(&j, parts.leftKeys, parts.rightKeys);
  // The grouped view needs one run of the map per left row.
  int32_t leftRows = Colview_rows(left);
  const int32_t *key = ints(j.leftKey), *ends = ints(j.right.ends), *list = ints(j.right.rowList);
  int32_t *rowEnds = nullptr;
  ColviewSequence *leftEnds = Colview_newIntVector(leftRows, &rowEnds);
  int64_t total = 0;
  for (int32_t r = 0; r < leftRows; ++r) {
    int32_t k = key[r];
    total += ends[k] - (k > 0 ? ends[k - 1] : 0);
    // Checked inside the loop so that the total still fits when it is narrowed to 32 bits. A left
    // row without matches repeats the previous end: match counts 2, 0, 1 give ends 2, 2, 3.
    if (total > kMaxCount) return Colview_viewResult(a, nullptr);
    rowEnds[r] = int32_t(total);
  }
  int32_t *m = nullptr;
  ColviewSequence *map = Colview_newIntVector(total, &m);
  int64_t at = 0;
  for (int32_t r = 0; r < leftRows; ++r) {
    int32_t k = key[r];
    for (int32_t p = k > 0 ? ends[k - 1] : 0; p < ends[k]; ++p) m[at++] = list[p];
  }
  ColviewSequence *groups = Colview_groupedView(parts.rightOther, leftEnds, map, a[2].u.s);
  return Colview_viewResult(a, Colview_pairViews(left, groups));
}

int opIjoin(ColviewItem *a) {
  return Colview_viewResult(a, Colview_innerJoin(a[0].u.seq, a[1].u.seq));
}

// Exposes the internal tables as three columns. Mode 0 gives the keys, slots and hashes in the
// form opHashfind accepts, mode 1 the first rows, group ends and row list, and other modes the
// join parts.
int opGetinfo(ColviewItem *a) {
  ColviewSequence *x = a[0].u.seq, *y = a[1].u.seq;
  int mode = a[2].u.i;
  ColviewSequence *parts[3];
  if (mode == 0) {
    ColviewRowTable t;
    distinctRows(&t, x, nullptr);
    parts[0] = prefix(t.keys, t.fill);
    parts[1] = t.slots;
    parts[2] = t.hashes;
  } else if (mode == 1) {
    ColviewRowTable t;
    int32_t *keyOf = nullptr;
    Colview_newIntVector(Colview_rows(x), &keyOf);
    distinctRows(&t, x, keyOf);
    Groups g = groupBy(keyOf, Colview_rows(x), t.fill);
    parts[0] = prefix(t.keys, t.fill);
    parts[1] = g.ends;
    parts[2] = g.rowList;
  } else {
    Join j;
    joinTable(&j, x, y);
    parts[0] = j.leftKey;
    parts[1] = j.right.ends;
    parts[2] = j.right.rowList;
  }
  ColviewSequence *s = Colview_newSequence(3, &kTypeSequence, 3 * sizeof(void *));
  s->data[1].i = kColumn;
  auto **p = static_cast<ColviewSequence **>(s->data[0].p);
  // The new sequence keeps plain pointers, so it takes a reference to each part.
  for (int i = 0; i < 3; ++i) p[i] = Colview_retain(parts[i]);
  return Colview_columnResult(a, s);
}

int opHashfind(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq, *keyView = a[2].u.seq;
  int32_t row = a[1].u.i;
  ColviewSequence *keys = a[3].u.seq, *slots = a[4].u.seq, *hashes = a[5].u.seq;
  int32_t keyRows = Colview_rows(keyView);
  if (row < 0 || row >= Colview_rows(v)) return Colview_errorItem(a, kErrRow);
  // The table comes from outside: every part is checked before it is used.
  uint32_t size = uint32_t(slots->count);
  // The size must be a power of two for the mask in the probe, and the hashes need one entry per
  // key row because they are indexed by row.
  bool valid =
      size >= 4 && (size & (size - 1)) == 0 && hashes->count == keyRows && keys->count <= keyRows;
  for (int32_t i = 0; valid && i < keys->count; ++i) {
    valid = ints(keys)[i] >= 0 && ints(keys)[i] < keyRows;
  }
  for (uint32_t i = 0; valid && i < size; ++i) {
    // A slot may equal keys->count, because it holds the key index plus one.
    valid = ints(slots)[i] >= 0 && ints(slots)[i] <= keys->count;
  }
  if (!valid) return Colview_fail("hashfind: invalid table");
  // Insertions go into copies, never past the given vectors.
  bool insert = v == keyView;
  ColviewRowTable t{keyView, slots, keys, hashes, keys->count, uint32_t(Colview_probePoly(size))};
  if (insert) {
    t.slots = prefix(slots, int32_t(size));
    t.keys = prefix(keys, keys->count);
    // The table counts as full, since fill equals the number of keys, and the probe refuses to
    // store then. One extra place makes room for this row.
    t.keys = Colview_resizeVector(t.keys, t.keys->count, 1, sizeof(int32_t));
  }
  return Colview_intResult(a, Colview_hashProbe(v, row, Colview_rowHash(v, row), &t, insert));
}

int opRoweq(ColviewItem *a) {
  return Colview_intResult(a, Colview_rowEqual(a[0].u.seq, a[1].u.i, a[2].u.seq, a[3].u.i));
}

}  // namespace colview::detail
