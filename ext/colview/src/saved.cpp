// Saved images: an 8-byte header, the column blocks, a root record of varints describing the
// view tree, and a 16-byte tail from which a reader finds everything. An image holds a whole view
// or the modifications of a mutable view; it is opened in place, from a mapped file or bytes.
// Images are untrusted: every read is checked against the image when it is opened.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

// These marks go in the top bits of the third tail word, and Colview_imageTail adds the distance
// from the root record to the tail below them. Colview_parseTail does not look at that word, so a
// reader chooses between whole view and modifications by whether it passes a base.
constexpr uint32_t kWholeView = 0x80000000u;
constexpr uint32_t kModifications = 0x90000000u;

// The most significant byte comes first whatever the host's byte order: 0x12345678 is stored as 12
// 34 56 78. bigEndian is the inverse.
void putBigEndian(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t bigEndian(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ---- Writing ------------------------------------------------------------------------------------

void writeMods(ColviewWriter *w, ColviewSequence *view, int depth);
// With describe the structure's description precedes the row count. With modsMode sub-view cells
// are written as modification records instead of view records. The reader has to be called with
// the same choices, as the record itself does not tell them.
void writeRecord(ColviewWriter *w, ColviewSequence *view, ColviewSequence *structure, bool describe,
                 bool modsMode, int depth);

// The kind a field of a structure is written as.
inline int fieldKind(ColviewSequence *structure, int32_t i) {
  return Colview_kindOfLetter(Colview_metaTypeLetter(structure, i));
}

// Null stands for an error item or a value that is not a view. The writers turn that into a record
// without rows, while modifiedSubviews refuses the image when a base cell gives null.
ColviewSequence *viewAt(ColviewColumn column, int64_t row) {
  ColviewItem item;
  if (Colview_getItem(column, row, &item) != kView || !Colview_isView(item.u.seq)) return nullptr;
  return item.u.seq;
}

// A modification record that turns a base of baseRows rows into the given view: every base row
// deleted, all rows of the view inserted. Sub-view cells that are not changes of their base are
// written this way.
void writeReplacement(ColviewWriter *w, ColviewSequence *view, int32_t baseRows,
                      ColviewSequence *structure, int depth) {
  // readMods reads two leading varints before the deleted bits and ignores their values, so both
  // must be present.
  Colview_putVarint(w->record, 0);
  Colview_putVarint(w->record, 0);
  ColviewSequence *all = Colview_newBitVector(baseRows);
  // Whole bytes are filled first and the remaining bits one by one, so exactly baseRows bits are
  // set. For 13 rows, memset fills one byte and the loop sets bits 8 to 12.
  if (baseRows > 0) memset(all->data[0].p, 0xFF, size_t(baseRows) / 8);
  for (int32_t r = baseRows / 8 * 8; r < baseRows; ++r) Colview_setBit(&all, r);
  Colview_encodeBits(w, all, baseRows);
  Colview_putVarint(w->record, 0);  // no kept rows, none changed
  writeRecord(w, view, structure, false, true, depth);
  // A null view has no rows. The position bits are then left out, just as readMods reads them only
  // when the inserted record has rows.
  int32_t rows = view != nullptr ? Colview_rows(view) : 0;
  if (rows > 0) {
    // With all base rows deleted, the result consists of the inserted rows alone, so each of its
    // positions is marked as inserted.
    ColviewSequence *ones = Colview_newBitVector(rows);
    memset(ones->data[0].p, 0xFF, size_t(rows + 7) / 8);
    Colview_encodeBits(w, ones, rows);
  }
}

// A sub-view cell inside a modification record: the changes of its base when it is a mutable view
// over that base, else a replacement of the base.
void writeCellMods(ColviewWriter *w, ColviewSequence *cell, ColviewSequence *base,
                   ColviewSequence *structure, int depth) {
  ColviewMutationInfo info;
  // The reader applies the record to the cell it finds in the base, so changes can be written only
  // if they were made over that very view. Changes over another base would refer to the wrong
  // rows.
  if (cell != nullptr && base != nullptr && Colview_mutationInfo(cell, &info) &&
      info.base == base) {
    writeMods(w, cell, depth);
    return;
  }
  // The record carries no description, so a cell whose structure does not fit the declared one
  // cannot be written with its rows. It becomes a replacement without rows, as a missing cell
  // does.
  ColviewSequence *written =
      cell != nullptr && Colview_compatible(Colview_meta(cell), structure) ? cell : nullptr;
  // The row count has to match the base the reader will use, because it fixes how many deleted
  // bits are read. Without a base column that is an empty view, hence 0.
  writeReplacement(w, written, base != nullptr ? Colview_rows(base) : 0, structure, depth);
}

// One block with a record per row of a column of sub-views; its (size, position) goes to the
// parent record. In modification records each cell is itself a modification record, against
// bases[r] (or an empty base).
void writeSubviews(ColviewWriter *w, ColviewColumn column, int32_t rows, ColviewSequence *structure,
                   bool modsMode, ColviewColumn bases, const int32_t *baseRows, int depth) {
  // The records are collected in a block of their own while column data, including blocks of
  // deeper sub-views, goes on to w->data. Appending the records directly would mix them with that
  // data, and the reader needs them in one piece.
  ColviewChunkBuffer *parent = w->record;
  ColviewChunkBuffer block;
  w->record = &block;
  // A structure without fields says nothing about its cells, so each record then carries its own
  // description. mappedViews and mappedViewGetter make the same test.
  bool describe = Colview_rows(structure) == 0;
  for (int32_t r = 0; r < rows; ++r) {
    ColviewSequence *sub = viewAt(column, r);
    if (modsMode) {
      ColviewSequence *base = bases.seq != nullptr ? viewAt(bases, baseRows[r]) : nullptr;
      writeCellMods(w, sub, base, structure, depth + 1);
    } else if (describe) {
      // A missing cell still gets a record, with the empty structure and no rows, because the
      // reader expects one record per row.
      writeRecord(w, sub, sub != nullptr ? Colview_meta(sub) : Colview_emptyMeta(), true, false,
                  depth + 1);
    } else {
      // A cell that does not fit the declared structure is written without rows, since nothing in
      // the record could tell the reader about another structure.
      bool fits = sub != nullptr && Colview_compatible(Colview_meta(sub), structure);
      writeRecord(w, fits ? sub : nullptr, structure, false, false, depth + 1);
    }
  }
  // The parent must be back in place before the size is written, as the size and position belong
  // to the parent's record.
  w->record = parent;
  uint64_t size = Colview_bufferSize(&block);
  Colview_putVarint(w->record, size);
  if (size > 0) {
    // The position is taken before the pieces are appended, so it names the block's first byte. An
    // empty block has no position, and the readers ask for one only when the size is not 0.
    uint64_t at = w->position();
    ColviewChunkCursor cursor;
    const unsigned char *piece;
    uint64_t length;
    while (Colview_bufferNext(&block, &cursor, &piece, &length)) {
      Colview_bufferAppend(&w->data, piece, length);
    }
    Colview_putVarint(w->record, at);
  }
}

void writeField(ColviewWriter *w, ColviewColumn column, int kind, int32_t rows,
                ColviewSequence *sub, bool modsMode, int depth) {
  switch (kind) {
    case kInt:
    case kLong:
    case kFloat:
    case kDouble:
      Colview_encodeInts(w, column, kind, rows);
      break;
    case kString:
    case kBytes:
      Colview_encodeStrings(w, column, kind, rows);
      break;
    case kView:
      // There are no bases here: in modification records the cells of inserted rows are written
      // against an empty view.
      writeSubviews(w, column, rows, sub, modsMode, {nullptr, -1}, nullptr, depth);
      break;
    default:
      break;  // objects and columns are not saved
  }
}

// A view record: varint 0, the description (when asked), the row count and the columns. A null
// view (or a depth that only cycles reach) is written without rows.
void writeRecord(ColviewWriter *w, ColviewSequence *view, ColviewSequence *structure, bool describe,
                 bool modsMode, int depth) {
  Colview_putVarint(w->record, 0);
  if (describe) {
    // The text is stored with its length in front and without a terminating zero, which is why
    // readDescription passes an end pointer to the parser.
    const char *d = Colview_structDesc(structure);
    uint64_t n = strlen(d);
    Colview_putVarint(w->record, n);
    Colview_bufferAppend(w->record, d, n);
  }
  int32_t rows = view != nullptr && depth <= kMaxDepth ? Colview_rows(view) : 0;
  Colview_putVarint(w->record, uint64_t(rows));
  int32_t width = Colview_rows(structure);
  // Without rows or fields there are no column references, and readViewData stops at the same two
  // points. The row count is already written, so a view without fields keeps its number of rows.
  if (rows == 0 || width == 0) return;
  for (int32_t i = 0; i < width; ++i) {
    // The loop follows the structure and not the view's own width, because the reader walks the
    // structure's fields too.
    ColviewColumn c =
        i < Colview_width(view) ? Colview_column(view, i) : ColviewColumn{nullptr, -1};
    writeField(w, c, fieldKind(structure, i), rows, Colview_metaSub(structure, i), modsMode, depth);
  }
}

// The view must be mutable, as the result of Colview_mutationInfo is not checked here; both
// callers test it first. The order is deleted bits, changed bits, the masks and values per field,
// inserted rows and their positions. readMods depends on exactly this order.
void writeMods(ColviewWriter *w, ColviewSequence *view, int depth) {
  ColviewMutationInfo info;
  Colview_mutationInfo(view, &info);
  ColviewSequence *meta = Colview_meta(view);
  int32_t baseRows = Colview_rows(info.base);
  Colview_putVarint(w->record, 0);
  Colview_putVarint(w->record, 0);
  Colview_encodeBits(w, info.deleted, baseRows);
  // Deleted bits are numbered by base row, but changed bits by the rows left after the deletions,
  // which is how readMods counts them.
  Colview_encodeBits(w, info.changed, info.changed->count);
  int32_t changed = info.entries->count;
  if (changed > 0) {
    Colview_putVarint(w->record, uint64_t(changed));
    for (int32_t f = 0; f < Colview_width(view); ++f) {
      // The mask is an int column with one entry per changed row, where anything but 0 means that
      // this field has a new value.
      ColviewColumn mask = Colview_column(info.changedMasks, f);
      Colview_encodeBits(w, mask.seq, changed);
      // The new values of exactly the rows whose mask is set, with their base rows.
      ColviewChunkBuffer rows, bases;
      // With changed base rows 2, 5 and 9 and a mask of 1, 0, 1, rows becomes 0, 2 and bases
      // becomes 2, 9. The first picks the values, the second the base cells they are compared
      // with.
      for (int32_t i = 0; i < changed; ++i) {
        if (Colview_ints(mask.seq)[i] == 0) continue;
        Colview_bufferAppend(&rows, &i, sizeof i);
        Colview_bufferAppend(&bases, &Colview_ints(info.changedRows)[i], sizeof(int32_t));
      }
      ColviewSequence *map = Colview_bufferToInts(&rows);
      // When no row changed in this field, the mask alone is written; readMods finds no set bit in
      // it and moves on to the next field.
      if (map->count == 0) continue;
      ColviewSequence *values = Colview_remapView(info.changedValues, map, 0, map->count);
      ColviewColumn column = Colview_column(values, f);
      int kind = Colview_kinds(view)[f];
      if (kind == kView) {
        // Sub-view cells may be saved as changes of their base cells, so each needs the base row
        // it came from.
        ColviewSequence *baseRowsOf = Colview_bufferToInts(&bases);
        writeSubviews(w, column, map->count, Colview_metaSub(meta, f), true,
                      Colview_column(info.base, f), Colview_ints(baseRowsOf), depth);
      } else {
        writeField(w, column, kind, map->count, nullptr, false, depth);
      }
    }
  }
  // The inserted rows need no description, as they have the structure of the base. Their sub-views
  // are written as modification records against an empty view.
  writeRecord(w, info.inserted, meta, false, true, depth);
  int32_t inserted = Colview_rows(info.inserted);
  // These bits are numbered by the rows of the final view, so their count is the kept rows plus
  // the inserted ones.
  if (inserted > 0) Colview_encodeBits(w, info.insertedRows, Colview_rows(view));
}

}  // namespace

uint64_t Colview_rootPosition(uint64_t position, uint64_t rootLength) {
  // The tail keeps only 31 bits of the root position and takes the rest from the total size: a
  // root record that would end in the next 2 GiB window starts at that window instead.
  auto totalFor = [](uint64_t root, uint64_t length) {
    // Ends beyond 0xFFFFF are rounded up to a multiple of 16 before the tail is added: 0x100001
    // becomes 0x100010, and the total is 0x100020.
    uint64_t end = root + length;
    if (end > 0xFFFFF && end % 16 != 0) end += 16 - end % 16;
    return end + 16;
  };
  // A root at 0x7FFFFFF0 with 0x20 bytes would give a total of 0x80000020, in the next window. The
  // root then moves to 0x80000000, so that total and root share the bits from 31 up.
  if ((totalFor(position, rootLength) >> 31) != (position >> 31)) {
    position = (position >> 31 << 31) + (uint64_t(1) << 31);
  }
  return position;
}

// From 2 GiB on the size is stored in sixteenths, with the top bit of the fourth byte as the flag
// and its other seven bits as the high part. A total of 2^36 is 2^32 sixteenths, giving 0x81 and
// four zero bytes. The total must be a multiple of 16 there, or its low four bits are lost.
void Colview_imageHeader(uint64_t total, uint8_t out[8]) {
  out[0] = 'J';
  out[1] = 'L';
  out[2] = 0x1A;
  if (total < (uint64_t(1) << 31)) {
    out[3] = 0;
    putBigEndian(out + 4, uint32_t(total));
  } else {
    uint64_t sixteenths = total >> 4;
    out[3] = uint8_t(0x80 | ((sixteenths >> 32) & 0x7F));
    putBigEndian(out + 4, uint32_t(sixteenths));
  }
}

// For a total of 100 and a root at 40 the tail starts at 84, and the words are 0x80000000, 84, the
// mark plus 44, and 40. Colview_parseTail gets 100 back as 84 + 16. The total must be at least 16,
// or the subtraction wraps.
void Colview_imageTail(uint64_t total, uint64_t root, bool modifications, uint8_t out[16]) {
  uint64_t tail = total - 16;
  putBigEndian(out, 0x80000000u + uint32_t(total >> 31));
  putBigEndian(out + 4, uint32_t(tail));
  putBigEndian(out + 8, (modifications ? kModifications : kWholeView) + uint32_t(tail - root));
  // The top bit of the last word tells the reader that just 31 bits of the root position are
  // stored and the rest comes from the first word.
  bool large = total >= (uint64_t(1) << 31);
  putBigEndian(out + 12, large ? 0x80000000u | uint32_t(root & 0x7FFFFFFF) : uint32_t(root));
}

uint64_t Colview_saveImage(ColviewWriter *w, ColviewSequence *view, bool modifications) {
  // Only a mutable view has modifications to write. The result 0 means that there is no image, as
  // it does when the writer failed.
  if (modifications && !Colview_isMutableView(view)) return 0;
  // Eight zero bytes hold the header's place, so that block positions count from the image's first
  // byte. The real header needs the total size and is patched in at the end.
  uint8_t header[8] = {};
  Colview_writeBlock(w, header, 8);
  // The root record grows while the column blocks are written to w->data, so it is kept apart and
  // appended after them.
  ColviewChunkBuffer root;
  w->record = &root;
  if (modifications) {
    writeMods(w, view, 0);
  } else {
    writeRecord(w, view, Colview_meta(view), true, false, 0);
  }
  // The writer outlives this call but root does not, so the pointer to it is dropped.
  w->record = nullptr;
  Colview_alignBlock(w);
  uint64_t at = w->position();
  uint64_t rootAt = Colview_rootPosition(at, Colview_bufferSize(&root));
  static const uint8_t zeros[4096] = {};
  // The gap is usually empty, but can be large when the root was moved to the next 2 GiB window,
  // so it is filled in pieces of at most 4096 bytes. The position is read again on each round.
  for (uint64_t n; (n = rootAt - w->position()) > 0;) {
    Colview_bufferAppend(&w->data, zeros, n < sizeof zeros ? n : sizeof zeros);
  }
  ColviewChunkCursor cursor;
  const unsigned char *piece;
  uint64_t length;
  while (Colview_bufferNext(&root, &cursor, &piece, &length)) {
    Colview_bufferAppend(&w->data, piece, length);
  }
  Colview_alignBlock(w);
  // The total includes the 16 tail bytes, and can be taken only after the root record has been
  // appended and aligned.
  uint64_t total = w->position() + 16;
  uint8_t tail[16];
  Colview_imageTail(total, rootAt, modifications, tail);
  Colview_bufferAppend(&w->data, tail, 16);
  Colview_imageHeader(total, header);
  Colview_bufferPatch(&w->data, 0, header, 8);
  return w->failed ? 0 : total;
}

uint64_t Colview_saveView(ColviewSequence *view, void *output, ColviewStartProc *start,
                          ColviewWriteProc *write, bool modifications) {
  ColviewWriter w;
  uint64_t total = Colview_saveImage(&w, view, modifications);
  // The start procedure is called even when the total is 0, before that failure is returned. It
  // may replace the output, and a null from it or from any write ends the save with 0.
  output = start(output, total);
  if (total == 0 || output == nullptr) return 0;
  ColviewChunkCursor cursor;
  const unsigned char *piece;
  uint64_t length;
  while (Colview_bufferNext(&w.data, &cursor, &piece, &length)) {
    output = write(output, piece, length);
    if (output == nullptr) return 0;
  }
  return total;
}

// ---- Reading
// -----------------------------------------------------------------------------------------

void Colview_parseTail(const uint8_t tail[16], uint64_t *total, uint64_t *root) {
  // The third word is left out, as neither position depends on it.
  uint32_t w0 = bigEndian(tail), w1 = bigEndian(tail + 4), w3 = bigEndian(tail + 12);
  uint64_t t = uint64_t(w1) + 16, r = w3;
  // A negative last word is the flag for large images. With words 0x80000001, 0x80000010 and
  // 0x80000000 for the first, second and last, the high part is 0x80000000, the total 0x80000020
  // and the root 0x80000000.
  if (int32_t(w3) < 0) {
    uint64_t high = uint64_t(w0 & 0x7FF) << 31;
    t = (t & 0x7FFFFFFF) | high;
    r = high | (w3 & 0x7FFFFFFF);
  }
  *total = t;
  *root = r;
}

bool Colview_findImage(const uint8_t *bytes, uint64_t length, uint64_t *total, uint64_t *root) {
  // The shortest image has 8 header bytes, one root byte and 16 tail bytes. The length test must
  // come first, since the other one reads 16 bytes before the end.
  if (length <= 24 || bytes[length - 16] != 0x80) return false;
  Colview_parseTail(bytes + length - 16, total, root);
  // The total may be smaller than the length, because an image can follow other data. The test
  // against 25 comes before the subtraction of 16, which therefore cannot wrap, and the root must
  // lie between header and tail.
  return *total <= length && *total >= 25 && *root >= 8 && *root < *total - 16;
}

namespace {

ColviewSequence *readViewData(ColviewSequence *mapped, ColviewCursor *c, ColviewSequence *meta,
                              bool modsMode, int depth);
ColviewSequence *readMods(ColviewSequence *mapped, ColviewCursor *c, ColviewSequence *base,
                          int depth);

// A description of L bytes at the cursor, parsed whole.
ColviewSequence *readDescription(ColviewCursor *c) {
  uint64_t n;
  // The length is compared with what remains instead of being added to the position, so a huge
  // value cannot overflow the sum.
  if (!Colview_getVarint(c, &n) || n > c->end - c->pos) {
    c->bad = true;
    return nullptr;
  }
  const char *text = reinterpret_cast<const char *>(c->base + c->pos);
  const char *p = text, *end = text + n;
  ColviewSequence *meta = Colview_parseDesc(&p, end);
  c->pos += n;
  // Text left over after a complete description is an error too, so the length and the parsed text
  // have to agree.
  if (meta == nullptr || p != end) {
    c->bad = true;
    return nullptr;
  }
  return meta;
}

// ---- Sub-view columns, opened on first access
// -----------------------------------------------------

struct SubviewTail {
  // Nesting depth of this column; its sub-views are opened one level deeper, and not at all from
  // kMaxDepth on.
  int32_t depth;
  // Keeps the struct at eight bytes, so that the 64-bit positions placed right after it stay
  // aligned.
  int32_t pad;
};

// The storage holds the SubviewTail, then count record positions, then count cached view pointers.
// mappedViews computes the trailing size from this layout, so the two must change together.
inline uint64_t *recordPositions(ColviewSequence *s) {
  return reinterpret_cast<uint64_t *>(s->storage() + sizeof(SubviewTail));
}
inline ColviewSequence **subviewCache(ColviewSequence *s) {
  return reinterpret_cast<ColviewSequence **>(recordPositions(s) + s->count);
}

// The item comes in holding this column and leaves holding the sub-view. A row is parsed on first
// access and served from the cache after that.
int mappedViewGetter(int32_t row, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  ColviewSequence **cache = subviewCache(s);
  if (cache[row] == nullptr) {
    auto *tail = reinterpret_cast<SubviewTail *>(s->storage());
    ColviewSequence *mapped = s->data[1].s, *structure = s->data[2].s;
    // The position was recorded by mappedViews, which walked over each record once. Reading starts
    // again at the record's leading varint.
    ColviewCursor c = Colview_cursorAt(mapped, recordPositions(s)[row]);
    uint64_t lead;
    Colview_getVarint(&c, &lead);
    ColviewSequence *meta = Colview_rows(structure) > 0 ? structure : readDescription(&c);
    ColviewSequence *v = meta != nullptr && tail->depth < kMaxDepth
                             ? readViewData(mapped, &c, meta, false, tail->depth + 1)
                             : nullptr;
    // A sub-view that fails the checks reads as an error, every time it is asked for.
    if (v == nullptr || c.bad) return Colview_errorItem(item, kErrRow);
    // The cache holds its own reference until mappedViewCleaner releases it, so repeated reads of
    // a row give the same view.
    cache[row] = Colview_retain(v);
  }
  item->u.seq = cache[row];
  item->v.len = 0;
  return kView;
}

void mappedViewCleaner(ColviewSequence *s) {
  ColviewSequence **cache = subviewCache(s);
  for (int32_t r = 0; r < s->count; ++r) Colview_release(cache[r]);
}

}  // namespace

const ColviewSeqType kTypeMappedView = {"mappedview", mappedViewGetter, 0110, mappedViewCleaner};

namespace {

// Skips the column references of one record's fields.
bool skipColumns(ColviewCursor *c, ColviewSequence *meta) {
  for (int32_t i = 0; i < Colview_rows(meta); ++i) {
    int kind = fieldKind(meta, i);
    if (kind == kString || kind == kBytes) {
      uint64_t size;
      // The size is read through a copy of the cursor, so that the pair can still be skipped from
      // its start. A column with string data has three pairs; with size 0 the middle one is
      // missing.
      ColviewCursor peek = *c;
      if (!Colview_getVarint(&peek, &size) || !Colview_skipPair(c)) return false;
      if (size != 0 && !Colview_skipPair(c)) return false;
      if (!Colview_skipPair(c)) return false;
    } else if (kind >= kInt && kind <= kDouble) {
      if (!Colview_skipPair(c)) return false;
    } else if (kind == kView) {
      // Only the reference is skipped. The records behind it are checked when the sub-view that
      // contains them is opened.
      if (!Colview_skipPair(c)) return false;
    } else {
      return true;  // other kinds end the walk, as they end the reading
    }
  }
  return true;
}

ColviewSequence *mappedViews(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                             ColviewSequence *structure, int depth) {
  uint64_t size, at = 0;
  if (!Colview_getSize(c, &size)) return nullptr;
  if (size > 0 && (!Colview_getSize(c, &at) || at > c->length - size)) {
    c->bad = true;
    return nullptr;
  }
  // Every record takes at least two bytes.
  if (uint64_t(n) > size / 2) {
    c->bad = true;
    return nullptr;
  }
  // The row count is at most half the block size by now, so a false count cannot ask for more
  // memory than the image's own size justifies.
  uint64_t trailing = sizeof(SubviewTail) + uint64_t(n) * (sizeof(uint64_t) + sizeof(void *));
  ColviewSequence *s = Colview_newSequence(n, &kTypeMappedView, trailing);
  reinterpret_cast<SubviewTail *>(s->storage())->depth = depth;
  s->data[0].p = recordPositions(s);
  // The column keeps the image and the structure alive, because the getter parses records long
  // after this call has returned.
  s->data[1].s = Colview_retain(mapped);
  s->data[2].s = Colview_retain(structure);
  // The records are walked with a separate cursor, which ends with the block. The caller's cursor
  // stays behind the size and position, where the next column's reference starts.
  ColviewCursor walk = *c;
  walk.pos = at;
  walk.end = at + size;
  bool described = Colview_rows(structure) == 0;
  for (int32_t r = 0; r < n; ++r) {
    recordPositions(s)[r] = walk.pos;
    uint64_t lead, count;
    if (!Colview_getVarint(&walk, &lead)) break;
    ColviewSequence *meta = described ? readDescription(&walk) : structure;
    if (meta == nullptr || !Colview_getVarint(&walk, &count)) break;
    // A record with no rows ends after its count, so there are no column references to skip.
    if (count != 0 && !skipColumns(&walk, meta)) {
      walk.bad = true;
      break;
    }
  }
  // The walk used a copy of the cursor, so its failure has to be carried over to the caller's.
  if (walk.bad) {
    c->bad = true;
    return nullptr;
  }
  return s;
}

// ---- Views and modification records
// ----------------------------------------------------------------

// Sub-views of a modification record: each record changes a base (the cell of bases at baseRow,
// or an empty view of the structure), read in order.
ColviewSequence *modifiedSubviews(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                  ColviewSequence *structure, ColviewColumn bases,
                                  const int32_t *baseRows, int depth) {
  uint64_t size, at = 0;
  if (!Colview_getSize(c, &size)) return nullptr;
  if (size > 0 && (!Colview_getSize(c, &at) || at > c->length - size)) {
    c->bad = true;
    return nullptr;
  }
  // These records are read at once and not on first access, so the depth limit is what bounds the
  // recursion between this function and readMods. A record has two leading varints, hence at least
  // two bytes for each row.
  if (uint64_t(n) > size / 2 || depth >= kMaxDepth) {
    c->bad = true;
    return nullptr;
  }
  ColviewSequence *s = Colview_newSequence(n, &kTypeSequence, uint64_t(n) * sizeof(void *));
  s->data[1].i = kView;
  auto **p = static_cast<ColviewSequence **>(s->data[0].p);
  ColviewCursor walk = *c;
  walk.pos = at;
  walk.end = at + size;
  ColviewSequence *empty = Colview_viewFromMeta(structure);
  for (int32_t r = 0; r < n; ++r) {
    ColviewSequence *base = bases.seq != nullptr ? viewAt(bases, baseRows[r]) : empty;
    // One cursor runs through the whole block: each call leaves it at the start of the next
    // record. The records therefore have to be read in row order and none can be left out.
    ColviewSequence *v = base != nullptr ? readMods(mapped, &walk, base, depth + 1) : nullptr;
    // The cell must still fit the declared structure after its changes, otherwise the whole column
    // is refused.
    if (v == nullptr || !Colview_compatible(Colview_meta(v), structure)) {
      c->bad = true;
      return nullptr;
    }
    p[r] = Colview_retain(v);
  }
  return s;
}

ColviewSequence *readColumn(ColviewSequence *mapped, int32_t n, ColviewCursor *c, int kind,
                            ColviewSequence *sub, bool modsMode, int depth) {
  switch (kind) {
    case kInt:
    case kLong:
      return Colview_mappedFixed(mapped, n, c, false);
    case kFloat:
    case kDouble:
      return Colview_mappedFixed(mapped, n, c, true);
    case kString:
    case kBytes:
      return Colview_mappedStrings(mapped, n, c, kind == kString);
    case kView:
      // Cells read this way belong to inserted rows, which have no base cells, so each record
      // changes an empty view.
      if (modsMode) return modifiedSubviews(mapped, n, c, sub, {nullptr, -1}, nullptr, depth);
      return mappedViews(mapped, n, c, sub, depth);
    default:
      return nullptr;
  }
}

ColviewSequence *readViewData(ColviewSequence *mapped, ColviewCursor *c, ColviewSequence *meta,
                              bool modsMode, int depth) {
  uint64_t n;
  // The limit is tested before the count is narrowed to 32 bits.
  if (!Colview_getVarint(c, &n) || n > uint64_t(kMaxCount)) {
    c->bad = true;
    return nullptr;
  }
  int32_t rows = int32_t(n), width = Colview_rows(meta);
  // A view without fields consists of its row count alone, and no column references follow.
  if (width == 0) return Colview_countView(rows);
  ColviewSequence *v = Colview_viewFromMeta(meta);
  if (rows == 0) return v;
  for (int32_t i = 0; i < width; ++i) {
    int kind = Colview_kinds(v)[i];
    if (kind < kInt || kind > kView || kind == kObject || kind == kColumn) return v;
    ColviewSequence *column =
        readColumn(mapped, rows, c, kind, Colview_metaSub(meta, i), modsMode, depth);
    if (column == nullptr || c->bad) {
      c->bad = true;
      return nullptr;
    }
    Colview_setSlot(v, i, {column, -1});
  }
  return v;
}

// Null counts as no bits set.
int32_t ones(const ColviewSequence *bits) {
  int32_t n = 0;
  for (int32_t r = 0; bits != nullptr && r < bits->count; ++r) n += Colview_testBit(bits, r);
  return n;
}

// Applies a modification record to base in the order writeMods wrote it: deletions, changed cells,
// insertions. Each step replaces v by the result of the last, and row numbers always refer to v as
// it stands at that step.
ColviewSequence *readMods(ColviewSequence *mapped, ColviewCursor *c, ColviewSequence *base,
                          int depth) {
  uint64_t lead;
  if (!Colview_getVarint(c, &lead) || !Colview_getVarint(c, &lead)) return nullptr;
  ColviewSequence *v = base;
  int32_t baseRows = Colview_rows(base);
  ColviewSequence *deleted = Colview_mappedBits(mapped, baseRows, c, baseRows);
  if (c->bad) return nullptr;
  int64_t removed = 0, pos = 0, len = 0;
  while (Colview_nextRun(deleted, &pos, &len) > 0) {
    // Runs are numbered by base row, but v has already lost the earlier ones. Deleting base rows
    // 2, 3 and 7 removes two rows at 2, then one row at 7 - 2 = 5.
    v = Colview_replaceRows(v, int32_t(pos - removed), int32_t(len), nullptr);
    if (v == nullptr) return nullptr;
    removed += len;
  }
  int32_t kept = int32_t(baseRows - removed);
  ColviewSequence *changed = Colview_mappedBits(mapped, kept, c, baseRows);
  if (c->bad) return nullptr;
  int32_t changedCount = ones(changed);
  if (changedCount > 0) {
    uint64_t count;
    // The count repeats what the bits already say, and an image where the two differ is refused.
    if (!Colview_getVarint(c, &count) || count != uint64_t(changedCount)) return nullptr;
    // The rows of v that changed, in order.
    int32_t *rowOf = nullptr;
    Colview_newIntVector(changedCount, &rowOf);
    // Changed bits 0, 1, 0, 1 give rowOf 1, 3: entry i is the row of v that changed row number i
    // refers to.
    for (int32_t r = 0, i = 0; r < kept; ++r) {
      if (Colview_testBit(changed, r)) rowOf[i++] = r;
    }
    ColviewSequence *meta = Colview_meta(base);
    for (int32_t f = 0; f < Colview_width(base); ++f) {
      ColviewSequence *mask = Colview_mappedBits(mapped, changedCount, c, baseRows);
      if (c->bad) return nullptr;
      int32_t m = ones(mask);
      // No bit set means that the writer stored no values for this field, so nothing may be read
      // for it.
      if (m == 0) continue;
      int kind = Colview_kinds(base)[f];
      if (!Colview_settableKind(kind)) return nullptr;
      ColviewSequence *values;
      int32_t *cellRows = nullptr;
      Colview_newIntVector(m, &cellRows);
      // Narrows rowOf to the rows with a new value in this field: rowOf 1, 3 with mask 0, 1 leaves
      // cellRows 3.
      for (int32_t i = 0, j = 0; i < changedCount; ++i) {
        if (Colview_testBit(mask, i)) cellRows[j++] = rowOf[i];
      }
      if (kind == kView) {
        // The bases are taken from v and not from base, because cellRows counts rows after the
        // deletions.
        values = modifiedSubviews(mapped, m, c, Colview_metaSub(meta, f), Colview_column(v, f),
                                  cellRows, depth);
      } else {
        values = readColumn(mapped, m, c, kind, nullptr, false, depth);
      }
      if (values == nullptr || c->bad) return nullptr;
      for (int32_t j = 0; j < m; ++j) {
        ColviewItem item;
        int k = Colview_getItem({values, -1}, j, &item);
        // readColumn uses one call for int and long and does not say which is meant, so the kind
        // of each value is compared with the field's before it is stored.
        if (k != kind) return nullptr;
        v = Colview_setCell(v, cellRows[j], f, &item);
        if (v == nullptr) return nullptr;
      }
    }
  }
  // The inserted rows: a view record without description.
  if (!Colview_getVarint(c, &lead)) return nullptr;
  // Sub-views in the inserted rows are modification records, hence modsMode.
  ColviewSequence *inserted = readViewData(mapped, c, Colview_meta(base), true, depth);
  if (inserted == nullptr || c->bad) return nullptr;
  int32_t insertedRows = Colview_rows(inserted);
  if (insertedRows > 0) {
    // There is one bit per row of the final view: 3 kept and 2 inserted rows make 5. The sum is
    // formed in 64 bits and capped, so it cannot overflow the row count's type.
    ColviewSequence *positions = Colview_mappedBits(
        mapped, int32_t(std::min<int64_t>(int64_t(Colview_rows(v)) + insertedRows, kMaxCount)), c,
        Colview_rows(v));
    if (c->bad) return nullptr;
    int64_t next = 0;
    pos = 0;
    len = 0;
    // Runs come in ascending order and count final positions, so each can be inserted directly at
    // pos. With 3 rows and bits 1, 0, 0, 1, 0, one row goes in at 0 and the next at 3, which
    // leaves two old rows between them.
    while (Colview_nextRun(positions, &pos, &len) > 0) {
      // The bits must not ask for more rows than the record holds, nor for a place beyond the
      // current end of v.
      if (next + len > insertedRows || pos > Colview_rows(v)) return nullptr;
      v = Colview_replaceRows(v, int32_t(pos), 0,
                              Colview_stepView(inserted, len, int32_t(next), 1, 1));
      if (v == nullptr) return nullptr;
      next += len;
    }
  }
  return v;
}

void unmapFile(void *, void *base, uint64_t length) { munmap(base, size_t(length)); }

void freeBytes(void *, void *base, uint64_t) { ZynMem_free(base); }

}  // namespace

// On success or later failure the mapped sequence has been narrowed in place to the image at its
// end: 300 image bytes in a 1000-byte file start at byte 700. The caller's base decides whether
// the root is read as a whole view or as modifications.
ColviewSequence *Colview_openData(ColviewSequence *mapped, ColviewSequence *base) {
  uint64_t total, root;
  const uint8_t *bytes = Colview_mappedBase(mapped);
  if (!Colview_findImage(bytes, Colview_mappedLength(mapped), &total, &root)) return nullptr;
  // An image may end a longer file or buffer: positions count from its own first byte.
  mapped->data[0].p = const_cast<uint8_t *>(bytes + Colview_mappedLength(mapped) - total);
  mapped->data[1].i = intptr_t(total);
  ColviewCursor c = Colview_cursorAt(mapped, root);
  // The root record must end before the tail, so the cursor may not run into it.
  c.end = total - 16;
  ColviewSequence *v;
  if (base == nullptr) {
    uint64_t lead;
    Colview_getVarint(&c, &lead);
    ColviewSequence *meta = readDescription(&c);
    v = meta != nullptr ? readViewData(mapped, &c, meta, false, 0) : nullptr;
  } else {
    v = readMods(mapped, &c, base, 0);
  }
  // A view may have been built although the cursor went bad on the way, so the flag is tested as
  // well.
  return c.bad ? nullptr : v;
}

ColviewSequence *Colview_mapFile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void *p = MAP_FAILED;
  // mmap does not accept a length of 0, so an empty file is treated as one that cannot be mapped.
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  return Colview_openData(Colview_newMapped(p, uint64_t(st.st_size), unmapFile, nullptr), nullptr);
}

// ---- Operators
// -------------------------------------------------------------------------------------

namespace {

struct ChannelOutput {
  Tcl_Channel channel;
  // Set when Tcl_Write fails, which lets writeTo tell that case from an image that could not be
  // built.
  bool failed;
};

// A channel needs no preparation, so the size is ignored and the output passed on, since null
// would end the save.
void *channelStart(void *output, uint64_t) { return output; }

void *channelWrite(void *output, const void *bytes, uint64_t length) {
  auto *o = static_cast<ChannelOutput *>(output);
  if (Tcl_Write(o->channel, static_cast<const char *>(bytes), Tcl_Size(length)) < 0) {
    o->failed = true;
    return nullptr;
  }
  return output;
}

// Writes the image to a channel; false (with Tcl's message) when a write fails.
bool writeTo(Tcl_Interp *interp, Tcl_Channel channel, ColviewSequence *view, uint64_t *total) {
  ChannelOutput out{channel, false};
  *total = Colview_saveView(view, &out, channelStart, channelWrite, false);
  // A total of 0 without a failed write means that no image was made, and gets its own message
  // instead of a system error.
  if (out.failed || *total == 0) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("error writing \"%s\": %s", Tcl_GetChannelName(channel),
                                   out.failed ? Tcl_PosixError(interp) : "image too large"));
    return false;
  }
  return true;
}

void *bytesStart(void *output, uint64_t total) {
  auto *obj = static_cast<Tcl_Obj *>(output);
  // The array gets its full size before the first piece arrives. A total of 0 is accepted, as the
  // save ends right after this call.
  return Tcl_SetByteArrayLength(obj, Tcl_Size(total)) != nullptr || total == 0 ? output : nullptr;
}

struct BytesOutput {
  Tcl_Obj *obj;
  // Where the next piece goes; it advances by the length of each piece written.
  uint64_t at;
};

void *bytesWrite(void *output, const void *bytes, uint64_t length) {
  auto *o = static_cast<BytesOutput *>(output);
  Tcl_Size n = 0;
  // The array already has the size of the whole image, so the pieces are laid one after another
  // without growing it.
  memcpy(Tcl_GetBytesFromObj(nullptr, o->obj, &n) + o->at, bytes, size_t(length));
  o->at += length;
  return output;
}

void *bytesStartOutput(void *output, uint64_t total) {
  auto *o = static_cast<BytesOutput *>(output);
  return bytesStart(o->obj, total) != nullptr ? output : nullptr;
}

int emitAs(ColviewItem *a, bool modifications) {
  BytesOutput out{Tcl_NewByteArrayObj(nullptr, 0), 0};
  // The result is not tested: when no image is made, as for the modifications of a view that is
  // not mutable, the object stays an empty byte array.
  Colview_saveView(a[0].u.seq, &out, bytesStartOutput, bytesWrite, modifications);
  a[0].u.o = out.obj;
  return kObject;
}

// The bytes of a value, copied: the value may change type (and lose its bytes) while the view
// made from them lives.
ColviewSequence *mappedCopy(Tcl_Obj *value) {
  Tcl_Size n = 0;
  const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, value, &n);
  if (bytes == nullptr) return nullptr;
  void *copy = Colview_alloc(uint64_t(n));
  if (n > 0) memcpy(copy, bytes, size_t(n));
  // The copy now belongs to the mapped sequence, with freeBytes as its cleanup.
  return Colview_newMapped(copy, uint64_t(n), freeBytes, nullptr);
}

int loadAs(ColviewItem *a, ColviewSequence *base) {
  // Clears any earlier result, so that a failed load does not show a message that belongs to
  // something else.
  if (Tcl_Interp *interp = Colview_interp()) Tcl_ResetResult(interp);
  ColviewSequence *mapped = mappedCopy(a[0].u.o);
  ColviewSequence *v = mapped != nullptr ? Colview_openData(mapped, base) : nullptr;
  if (v == nullptr) return kNone;
  return Colview_viewResult(a, v);
}

}  // namespace

int opOpen(ColviewItem *a) {
  // The path is picked up first because the failure message needs it. A missing file and a file
  // without an image give the same message.
  const char *path = a[0].u.s;
  ColviewSequence *v = Colview_mapFile(path);
  if (v == nullptr) {
    Tcl_AppendResult(Colview_interp(), "cannot open file: ", path, nullptr);
    return kNone;
  }
  return Colview_viewResult(a, v);
}

int opSave(ColviewItem *a) {
  Tcl_Interp *interp = Colview_interp();
  Tcl_Channel channel = Tcl_OpenFileChannel(interp, a[1].u.s, "w", 0666);
  if (channel == nullptr) return kNone;
  // The image is full of byte positions, so newline or encoding translation on the way out would
  // make it unreadable.
  if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK) {
    Tcl_Close(nullptr, channel);
    return kNone;
  }
  uint64_t total = 0;
  bool written = writeTo(interp, channel, a[0].u.seq, &total);
  if (!written) {
    // Closing without an interpreter leaves the message of the failed write in place.
    Tcl_Close(nullptr, channel);
    return kNone;
  }
  // Closing flushes what is still buffered, so a write error may first appear here; the size is
  // returned only after that has succeeded.
  if (Tcl_Close(interp, channel) != TCL_OK) return kNone;
  a[0].u.l = int64_t(total);
  return kLong;
}

int opWrite(ColviewItem *a) {
  Tcl_Interp *interp = Colview_interp();
  int mode = 0;
  // The channel was opened by the script and stays open here, unlike the one in opSave. Its mode
  // is needed to refuse channels that were opened for reading alone.
  Tcl_Channel channel = Tcl_GetChannel(interp, a[1].u.s, &mode);
  if (channel == nullptr) return kNone;
  if (!(mode & TCL_WRITABLE)) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" wasn't opened for writing", a[1].u.s));
    return kNone;
  }
  uint64_t total = 0;
  if (!writeTo(interp, channel, a[0].u.seq, &total)) return kNone;
  a[0].u.l = int64_t(total);
  return kLong;
}

int opEmit(ColviewItem *a) { return emitAs(a, false); }

int opEmitmods(ColviewItem *a) { return emitAs(a, true); }

int opLoad(ColviewItem *a) { return loadAs(a, nullptr); }

// The second argument is the base the modifications are applied to; its structure decides how the
// record is read.
int opLoadmods(ColviewItem *a) { return loadAs(a, a[1].u.seq); }

}  // namespace colview::detail
