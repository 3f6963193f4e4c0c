// Columns in saved images: the block writer's numeric, string and bitmap column references, the
// "mapped" sequence that keeps an image alive, and the columns that read numbers and strings in
// place. Images are untrusted: every position, size and item is checked when a column is opened,
// so that getters afterwards only index.
#include <algorithm>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

// ---- The block writer ---------------------------------------------------------------------------

uint64_t Colview_writeBlock(ColviewWriter *w, const void *bytes, uint64_t length) {
  uint64_t at = w->position();
  Colview_bufferAppend(&w->data, bytes, length);
  return at;
}

void Colview_alignBlock(ColviewWriter *w) {
  static const uint8_t zeros[16] = {};
  uint64_t at = w->position();
  if (at > 0xFFFFF && at % 16 != 0) Colview_bufferAppend(&w->data, zeros, 16 - at % 16);
}

namespace {

// Writes a block and its (size, position) reference into the record; a size of 0 has no position.
void writeReference(ColviewWriter *w, const void *bytes, uint64_t size, uint64_t elements) {
  if (size > 0 && size > 127 && elements > 0 && size / elements > 1) Colview_alignBlock(w);
  Colview_putVarint(w->record, size);
  if (size > 0) Colview_putVarint(w->record, Colview_writeBlock(w, bytes, size));
}

// Packs ints of a width code into bytes; returns the byte count.
uint64_t packInts(const int32_t *x, int32_t n, int code, uint8_t **out) {
  static const int kBits[] = {0, 1, 2, 4, 8, 16, 32};
  int width = kBits[code];
  // Columns of up to four small values use the widths a reader recovers from (count, bytes).
  if (n <= 4 && code >= 1 && code <= 3) width = n <= 2 || code == 3 ? 4 : 2;
  uint64_t bytes = (uint64_t(n) * uint64_t(width) + 7) / 8;
  auto *p = static_cast<uint8_t *>(Colview_zalloc(bytes));
  for (int32_t r = 0; r < n; ++r) {
    uint32_t v = static_cast<uint32_t>(x[r]);
    switch (width) {
      case 1:
        p[r >> 3] |= uint8_t((v & 1) << (r & 7));
        break;
      case 2:
        p[r >> 2] |= uint8_t((v & 3) << ((r & 3) * 2));
        break;
      case 4:
        p[r >> 1] |= uint8_t((v & 15) << ((r & 1) * 4));
        break;
      case 8:
        p[r] = uint8_t(v);
        break;
      case 16: {
        int16_t h = static_cast<int16_t>(x[r]);
        memcpy(p + 2 * int64_t(r), &h, 2);
        break;
      }
      default:
        memcpy(p + 4 * int64_t(r), &x[r], 4);
        break;
    }
  }
  *out = p;
  return bytes;
}

}  // namespace

void Colview_encodeInts(ColviewWriter *w, ColviewColumn column, int kind, int32_t rows) {
  if (rows <= 0) {
    Colview_putVarint(w->record, 0);
    return;
  }
  ColviewItem item;
  if (kind == kInt) {
    auto *x = static_cast<int32_t *>(Colview_alloc(uint64_t(rows) * 4));
    int32_t min = 0, max = 0;
    for (int32_t r = 0; r < rows; ++r) {
      x[r] = Colview_getItem(column, r, &item) == kInt ? item.u.i : 0;
      min = std::min(min, x[r]);
      max = std::max(max, x[r]);
    }
    int code = Colview_widthCode(min, max);
    uint8_t *packed = nullptr;
    uint64_t size = code == 0 ? 0 : packInts(x, rows, code, &packed);
    ZynMem_free(x);
    if (w->bitRuns && rows > 127 && code == 1) {
      int64_t codeBits = 0;
      uint8_t *runs = Colview_encodeRuns(packed, rows, &codeBits);
      if (runs != nullptr && codeBits + codeBits / 4 < rows) {
        ZynMem_free(packed);
        packed = runs;
        size = uint64_t(codeBits + 7) / 8;
      } else {
        ZynMem_free(runs);
      }
    }
    writeReference(w, packed, size, uint64_t(rows));
    ZynMem_free(packed);
    return;
  }
  int elementSize = kind == kFloat ? 4 : 8;
  uint64_t size = uint64_t(rows) * uint64_t(elementSize);
  auto *p = static_cast<uint8_t *>(Colview_alloc(size));
  for (int32_t r = 0; r < rows; ++r) {
    int k = Colview_getItem(column, r, &item);
    if (k != kind) item.u.l = 0;
    memcpy(p + uint64_t(r) * uint64_t(elementSize), &item.u, size_t(elementSize));
  }
  writeReference(w, p, size, uint64_t(rows));
  ZynMem_free(p);
}

void Colview_encodeStrings(ColviewWriter *w, ColviewColumn column, int kind, int32_t rows) {
  ColviewChunkBuffer bytes;
  int32_t *sizes = nullptr;
  ColviewSequence *sizeVector = Colview_newIntVector(std::max(rows, 0), &sizes);
  for (int32_t r = 0; r < rows; ++r) {
    ColviewItem item;
    int k = Colview_getItem(column, r, &item);
    uint64_t n = 0;
    const void *p = nullptr;
    if (k == kBytes && kind == kBytes) {
      n = uint64_t(item.v.len);
      p = item.u.b;
    } else if (k == kString && item.u.s[0] != 0) {
      n = strlen(item.u.s) + 1;
      p = item.u.s;
    }
    if (n > uint64_t(INT32_MAX)) {
      w->failed = true;  // an item size the sizes column cannot hold
      n = 0;
    }
    if (n > 0) Colview_bufferAppend(&bytes, p, n);
    sizes[r] = static_cast<int32_t>(n);
  }
  uint64_t total = Colview_bufferSize(&bytes);
  Colview_putVarint(w->record, total);
  if (total > 0) {
    uint64_t at = w->position();
    ColviewChunkCursor cursor;
    const unsigned char *piece;
    uint64_t length;
    while (Colview_bufferNext(&bytes, &cursor, &piece, &length)) {
      Colview_bufferAppend(&w->data, piece, length);
    }
    Colview_putVarint(w->record, at);
    // Item sizes are never written as bit runs: a reader can then bound the rows by the image.
    bool runs = w->bitRuns;
    w->bitRuns = false;
    Colview_encodeInts(w, {sizeVector, -1}, kInt, rows);
    w->bitRuns = runs;
  }
  Colview_putVarint(w->record, 0);  // no out-of-line items
}

void Colview_encodeBits(ColviewWriter *w, ColviewSequence *bits, int32_t n) {
  Colview_encodeInts(w, {bits, -1}, kInt, n);
}

// ---- The mapped image ---------------------------------------------------------------------------

namespace {

struct MappedTail {
  ColviewUnmapProc *release;
  void *context;
  void *base;
  uint64_t length;
};

void mappedCleaner(ColviewSequence *s) {
  auto *t = reinterpret_cast<MappedTail *>(s->storage());
  if (t->release != nullptr) t->release(t->context, t->base, t->length);
}

}  // namespace

const ColviewSeqType kTypeMapped = {"mapped", nullptr, 0, mappedCleaner};

ColviewSequence *Colview_newMapped(void *base, uint64_t length, ColviewUnmapProc *release,
                                   void *context) {
  ColviewSequence *m = Colview_newSequence(0, &kTypeMapped, sizeof(MappedTail));
  auto *t = reinterpret_cast<MappedTail *>(m->storage());
  *t = {release, context, base, length};
  m->data[0].p = base;
  m->data[1].i = static_cast<intptr_t>(length);
  return m;
}

ColviewCursor Colview_cursorAt(const ColviewSequence *mapped, uint64_t pos) {
  uint64_t n = Colview_mappedLength(mapped);
  return {Colview_mappedBase(mapped), pos, n, n, pos > n};
}

bool Colview_withinBudget(const ColviewCursor *c, uint64_t bytes) {
  return bytes <= std::max<uint64_t>(uint64_t(1) << 18, c->length * 64);
}

namespace {

// Reads a (size, position) pair whose bytes must lie inside the image.
bool readBlock(ColviewCursor *c, uint64_t *size, uint64_t *offset) {
  *offset = 0;
  if (!Colview_getSize(c, size)) return false;
  if (*size > 0 && (!Colview_getSize(c, offset) || *offset > c->length - *size)) {
    c->bad = true;
    return false;
  }
  return true;
}

bool isReversed(const ColviewCursor *c) { return c->length > 0 && c->base[0] == 'L'; }

}  // namespace

const ColviewSeqType kTypeMappedFix = {"mappedfix", nullptr, 010, nullptr};

namespace {

// The runs of ones of a gamma-coded bit-run column, as (start, end) row pairs; the code's first
// bit tells whether the first run is ones, then runs of ones and zeros alternate until it ends.
ColviewSequence *decodeRuns(const uint8_t *code, uint64_t size, int64_t n) {
  ColviewChunkBuffer pairs;
  uint64_t bit = 1;
  int64_t row = 0;
  bool ones = size > 0 && (code[0] & 0x80);
  if (!ones) {
    row = Colview_getGamma(code, size, &bit);
    ones = row > 0;
  }
  while (ones && row < n) {
    int64_t run = Colview_getGamma(code, size, &bit);
    if (run == 0) break;
    // Runs and gaps come from the file: one may claim more rows than are left.
    int64_t end = run >= n - row ? n : row + run;
    int32_t pair[2] = {int32_t(row), int32_t(end)};
    Colview_bufferAppend(&pairs, pair, sizeof pair);
    row = end;
    int64_t gap = Colview_getGamma(code, size, &bit);
    if (gap == 0 || gap >= n - row) break;
    row += gap;
  }
  return Colview_bufferToInts(&pairs);
}

// Sets the bits of the runs in a bit set of n bits.
ColviewSequence *runsToBits(const ColviewSequence *runs, int64_t n) {
  ColviewSequence *bits = Colview_newBitVector(n);
  auto *out = static_cast<uint8_t *>(bits->data[0].p);
  const auto *p = static_cast<const int32_t *>(runs->data[0].p);
  for (int32_t i = 0; i + 1 < runs->count; i += 2) {
    for (int64_t row = p[i]; row < p[i + 1]; ++row) out[row >> 3] |= uint8_t(1u << (row & 7));
  }
  return bits;
}

// A bit-run column too sparse for a bit set in proportion to the image keeps its runs: a row
// reads 1 when it lies inside one (data[1] holds the pairs, data[0] points at them).
int runsGetter(int32_t row, ColviewItem *item) {
  ColviewSequence *runs = item->u.seq->data[1].s;
  const auto *p = static_cast<const int32_t *>(runs->data[0].p);
  int32_t lo = 0, hi = runs->count / 2;  // the first pair that starts after row
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (p[2 * mid] <= row) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  item->u.l = 0;
  item->u.i = lo > 0 && row < p[2 * (lo - 1) + 1] ? 1 : 0;
  return kInt;
}

}  // namespace

ColviewSequence *Colview_mappedFixed(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                     bool isFloat) {
  uint64_t size, offset;
  if (n < 0 || !readBlock(c, &size, &offset)) return nullptr;
  const uint8_t *at = c->base + offset;
  // Size 0 is a column of zeros, whatever its row count; a shorter block than packed bits would
  // take is a gamma-coded bit-run column.
  if (size > 0 && n >= 128 && size < uint64_t(n) / 8) {
    ColviewSequence *runs = decodeRuns(at, size, n);
    if (Colview_withinBudget(c, (uint64_t(n) + 7) / 8)) return runsToBits(runs, n);
    // Every pair costs at least two bits of code: in proportion to the image.
    ColviewSequence *s = Colview_newSequence(n, &kTypeMappedFix, 0);
    s->getter = runsGetter;
    s->data[0].p = runs->data[0].p;
    s->data[1].s = Colview_retain(runs);
    return s;
  }
  ColviewSequence *s = Colview_newSequence(n, &kTypeMappedFix, 0);
  s->getter = Colview_fixedGetterType(size, uint64_t(n), isFloat, isReversed(c))->getter;
  s->data[0].p = const_cast<uint8_t *>(size > 0 ? at : c->base);
  s->data[1].s = Colview_retain(mapped);
  return s;
}

ColviewSequence *Colview_mappedBits(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                    int64_t trustedRows) {
  if (c->pos < c->end && c->base[c->pos] == 0x80) {
    c->pos++;
    return nullptr;
  }
  ColviewSequence *s = Colview_mappedFixed(mapped, n, c, false);
  // Bit sets are read as bytes: anything but packed bits becomes one (wider columns hold at most
  // eight rows per image byte, so this is bounded by the image).
  if (s == nullptr || s->getter == kTypeI1.getter) return s;
  if (s->getter == runsGetter) {
    // Runs become a set when its bytes beyond the caller's own rows are in proportion to the
    // image.
    uint64_t bytes = (uint64_t(n) + 7) / 8,
             own = (uint64_t(std::max<int64_t>(trustedRows, 0)) + 7) / 8;
    if (!Colview_withinBudget(c, bytes > own ? bytes - own : 0)) {
      c->bad = true;
      return nullptr;
    }
    return runsToBits(s->data[1].s, n);
  }
  if (n < 1 || s->getter == kTypeI0.getter) return nullptr;
  ColviewSequence *bits = nullptr;
  for (int32_t r = 0; r < n; ++r) {
    ColviewItem item;
    if (Colview_getItem({s, -1}, r, &item) == kInt && item.u.i != 0) Colview_setBit(&bits, r);
  }
  return bits != nullptr ? Colview_autorelease(bits) : nullptr;
}

bool Colview_skipPair(ColviewCursor *c) {
  uint64_t size, offset;
  if (!Colview_getSize(c, &size)) return false;
  if (size == 0) return true;
  if (!Colview_getSize(c, &offset)) return false;
  if (offset == 0) {
    if (size > c->end - c->pos) {
      c->bad = true;
      return false;
    }
    c->pos += size;
  }
  return true;
}

// ---- Mapped string and bytes columns ------------------------------------------------------------
// Opening a column reads only its references; the item offsets are worked out (and every item
// checked against the image) on its first read, so that opening an image costs the same whatever
// its size. A column whose items fail the checks reads as errors.

namespace {

struct StringColumn {
  uint64_t dataAt, dataSize;
  uint64_t listAt, listLength;
  int32_t state;  // 0 offsets not worked out yet, 1 ready, -1 damaged
  bool stringForm;
};

inline StringColumn *columnOf(ColviewSequence *s) {
  return reinterpret_cast<StringColumn *>(s->storage());
}

inline const uint8_t *imageOf(const ColviewSequence *s) { return Colview_mappedBase(s->data[2].s); }

// A stored text of a string column ends with its NUL inside its bytes.
bool textFits(const ColviewCursor *c, uint64_t offset, uint64_t size, bool stringForm) {
  if (size > c->length || offset > c->length - size) return false;
  return !stringForm || size == 0 || c->base[offset + size - 1] == 0;
}

// Item offsets: > 0 the item's position, 0 empty, < 0 minus the position of an out-of-line pair.
bool workOutOffsets(ColviewSequence *s) {
  StringColumn *col = columnOf(s);
  int32_t n = s->count;
  ColviewCursor c = Colview_cursorAt(s->data[2].s, 0);
  int64_t *o = nullptr;
  auto need = [&]() {
    if (o != nullptr) return true;
    if (!Colview_withinBudget(&c, uint64_t(n) * 8)) return false;
    s->data[0].s = Colview_retain(Colview_newLongVector(n, &o));
    s->data[1].p = o;
    return true;
  };
  if (col->dataSize > 0) {
    uint64_t at = col->dataAt, end = col->dataAt + col->dataSize;
    for (int32_t r = 0; r < n; ++r) {
      ColviewItem item;
      if (Colview_getItem({s->data[3].s, -1}, r, &item) != kInt || item.u.i < 0) return false;
      uint64_t k = uint64_t(item.u.i);
      if (k == 0) continue;
      if (k > end - at || !textFits(&c, at, k, col->stringForm) || !need()) return false;
      o[r] = int64_t(at);
      at += k;
    }
  }
  ColviewCursor list = c;
  list.pos = col->listAt;
  list.end = col->listAt + col->listLength;
  int64_t row = -1;
  while (list.pos < list.end) {
    uint64_t step, size, at = 0;
    if (!Colview_getVarint(&list, &step)) return false;
    uint64_t pairAt = list.pos;
    if (!Colview_getSize(&list, &size)) return false;
    if (size > 0 && !Colview_getSize(&list, &at)) return false;
    row += int64_t(std::min<uint64_t>(step, uint64_t(INT32_MAX))) + 1;
    if (row >= n || !textFits(&c, at, size, col->stringForm) || !need()) return false;
    o[row] = -int64_t(pairAt);
  }
  return true;
}

// The item offset of a row; false when the column is damaged.
bool itemOffset(ColviewSequence *s, int32_t row, int64_t *offset) {
  StringColumn *col = columnOf(s);
  if (col->state == 0) col->state = workOutOffsets(s) ? 1 : -1;
  if (col->state < 0) return false;
  const auto *o = static_cast<const int64_t *>(s->data[1].p);
  *offset = o != nullptr ? o[row] : 0;
  return true;
}

// The (size, position) pair at an out-of-line position (checked when the offsets were worked out).
void outOfLine(const ColviewSequence *s, int64_t at, uint64_t *size, uint64_t *offset) {
  ColviewCursor c = Colview_cursorAt(s->data[2].s, uint64_t(at));
  Colview_getVarint(&c, size);
  *offset = 0;
  if (*size > 0) Colview_getVarint(&c, offset);
}

int mappedStringGetter(int32_t row, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  int64_t o;
  if (!itemOffset(s, row, &o)) return Colview_errorItem(item, kErrRow);
  if (o > 0) {
    item->u.s = reinterpret_cast<const char *>(imageOf(s) + o);
  } else if (o < 0) {
    uint64_t size, offset;
    outOfLine(s, -o, &size, &offset);
    item->u.s = size > 0 ? reinterpret_cast<const char *>(imageOf(s) + offset) : "";
  } else {
    item->u.s = "";
  }
  return kString;
}

int mappedBytesGetter(int32_t row, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  int64_t o;
  if (!itemOffset(s, row, &o)) return Colview_errorItem(item, kErrRow);
  uint64_t size = 0, offset = 0;
  if (o < 0) {
    outOfLine(s, -o, &size, &offset);
  } else if (o > 0) {
    ColviewItem sz;
    if (Colview_getItem({s->data[3].s, -1}, row, &sz) == kInt) size = uint64_t(sz.u.i);
    offset = uint64_t(o);
  }
  item->u.b = imageOf(s) + offset;
  item->v.len = int64_t(size);
  return kBytes;
}

}  // namespace

const ColviewSeqType kTypeMappedStringS = {"mappedstring", mappedStringGetter, 01101, nullptr};
const ColviewSeqType kTypeMappedStringB = {"mappedstring", mappedBytesGetter, 01101, nullptr};

ColviewSequence *Colview_mappedStrings(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                       bool stringForm) {
  uint64_t size, dataAt;
  if (n < 0 || !readBlock(c, &size, &dataAt)) return nullptr;
  ColviewSequence *sizes =
      size == 0 ? Colview_newSequence(n, &kTypeI0, 0) : Colview_mappedFixed(mapped, n, c, false);
  // Item sizes with data are packed numbers, never zeros or bit runs (the writer makes neither):
  // their bytes then bound the rows by the image.
  if (size > 0 && sizes != nullptr &&
      (sizes->type != &kTypeMappedFix || sizes->getter == kTypeI0.getter ||
       sizes->getter == runsGetter)) {
    c->bad = true;
    return nullptr;
  }
  uint64_t listLength, listAt;
  if (sizes == nullptr || !readBlock(c, &listLength, &listAt)) return nullptr;
  ColviewSequence *s = Colview_newSequence(
      n, stringForm ? &kTypeMappedStringS : &kTypeMappedStringB, sizeof(StringColumn));
  *columnOf(s) = {dataAt,    size, listAt, listLength, size == 0 && listLength == 0 ? 1 : 0,
                  stringForm};
  s->data[0].p = nullptr;
  s->data[1].p = nullptr;
  s->data[2].s = Colview_retain(mapped);
  s->data[3].s = Colview_retain(sizes);
  return s;
}

}  // namespace colview::detail
