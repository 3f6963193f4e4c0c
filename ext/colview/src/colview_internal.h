// The column-view engine's records and kernels, shared by its sources and reached by its tests.
// Everything here belongs to one thread: sequences carry plain reference counts and every entry
// from Tcl runs inside an autorelease pool (PoolScope) that drains what nobody kept.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <cstring>

#include "colview/colview.h"

namespace colview::detail {

// ---- Kinds, items, sequences --------------------------------------------------------------------

enum ColviewKind : int {
  kNone = 0,
  kInt = 1,
  kLong = 2,
  kFloat = 3,
  kDouble = 4,
  kString = 5,
  kBytes = 6,
  kObject = 7,
  kColumn = 8,
  kView = 9,
  kError = 10,
  // Not a kind of the data model: a getter that hands the read on to a source column returns this
  // after storing that column and the source row in the item, and Colview_getItem continues there.
  // Chains of derived views are thus read in a loop, never by deep recursion.
  kDelegate = 16,
};

// Codes of error items; the command turns them into fixed messages.
enum ColviewError : int {
  kErrColumn = 0,     // "column index out of range"
  kErrRow = 1,        // "row index out of range"
  kErrZeroWidth = 2,  // "cannot insert in zero-width view"
  kErrMultiple = 3,   // "item count not a multiple of column width"
  kErrRenameOdd = 4,  // "rename arg count must be even"
  kErrNoRows = 5,     // "nead at least one row"
  kErrArgCount = 6,   // "wrong number of arguments"
};

// Two 64-bit words: the value, then a bytes length or a column number (with a row while a read
// is being delegated).
struct ColviewItem {
  union {
    int32_t i;
    int64_t l;
    float f;
    double d;
    const char *s;
    const void *b;
    Tcl_Obj *o;
    ColviewSequence *seq;
    Tcl_Obj *const *objv;
  } u;
  union {
    int64_t len;
    struct {
      int32_t col;
      int32_t row;
    } c;
  } v;
};
static_assert(sizeof(ColviewItem) == 16);

// A column: a sequence and a column number within a view (-1 for a plain vector).
struct ColviewColumn {
  ColviewSequence *seq;
  int32_t pos;
};

// Reads row `row` (already checked against the count); on entry the item holds the column.
typedef int ColviewGetter(int32_t row, ColviewItem *item);
typedef void ColviewCleaner(ColviewSequence *seq);

struct ColviewSeqType {
  const char *name;
  ColviewGetter *getter;
  // Octal digits, lowest for data[0]: 1 releases the sequence in the slot, 2 frees the block.
  uint16_t cleanup;
  ColviewCleaner *cleaner;
};

union ColviewSlot {
  void *p;
  ColviewSequence *s;
  intptr_t i;
};

}  // namespace colview::detail

// The one record of the engine (opaque in the public header): a count, a reference count, its type
// and getter, four slots whose meaning the type defines, and trailing storage.
struct ColviewSequence {
  int32_t count;
  int32_t refs;
  const colview::detail::ColviewSeqType *type;
  colview::detail::ColviewGetter *getter;
  colview::detail::ColviewSlot data[4];
  ColviewSequence *dying;  // links sequences waiting to be destroyed (never deep recursion)
  // Trailing storage follows, zero-filled, 8-byte aligned.
  unsigned char *storage() { return reinterpret_cast<unsigned char *>(this + 1); }
};
static_assert(sizeof(ColviewSequence) % 16 == 0);

namespace colview::detail {

// Counts of rows and items are 32-bit; anything larger computed from outside input is refused.
constexpr int64_t kMaxCount = INT32_MAX;
// Nesting of structures and saved sub-views is bounded so that no input can exhaust the stack.
constexpr int kMaxDepth = 64;

// ---- Chunk buffers (append-only, 128-byte inline window, 4096-byte heap chunks) -----------------

struct ColviewChunk;
struct ColviewChunkBuffer {
  uint32_t fill = 0;  // bytes in the window
  ColviewChunk *first = nullptr;
  ColviewChunk *last = nullptr;
  uint64_t flushed = 0;  // bytes already moved into chunks
  alignas(8) unsigned char window[128];

  ColviewChunkBuffer() = default;
  ColviewChunkBuffer(const ColviewChunkBuffer &) = delete;
  ColviewChunkBuffer &operator=(const ColviewChunkBuffer &) = delete;
  ~ColviewChunkBuffer();
};

void Colview_bufferAppend(ColviewChunkBuffer *b, const void *bytes, uint64_t length);
inline uint64_t Colview_bufferSize(const ColviewChunkBuffer *b) { return b->flushed + b->fill; }
// Iteration over the content in append order: start with *chunk = nullptr and *started = false.
struct ColviewChunkCursor {
  const ColviewChunk *chunk = nullptr;
  bool windowDone = false;
  bool started = false;
};
bool Colview_bufferNext(const ColviewChunkBuffer *b, ColviewChunkCursor *cursor,
                        const unsigned char **bytes, uint64_t *length);
// Overwrites bytes already appended, from offset on.
void Colview_bufferPatch(ColviewChunkBuffer *b, uint64_t offset, const void *bytes,
                         uint64_t length);
// Copies the whole content into dest (Colview_bufferSize bytes).
void Colview_bufferCopy(const ColviewChunkBuffer *b, void *dest);
// One block (ZynMem_alloc, caller frees) with the content; the buffer is empty afterwards.
void *Colview_bufferFlatten(ColviewChunkBuffer *b, uint64_t *size);
void Colview_bufferReset(ColviewChunkBuffer *b);
ColviewSequence *Colview_bufferToInts(const ColviewChunkBuffer *b);

// ---- Memory
// ---------------------------------------------------------------------------------------- Native
// memory the engine must have: a failed allocation ends the process, as Tcl's allocator does. A
// size of 0 still gives a (1-byte) block. Blocks are freed with ZynMem_free.
void *Colview_alloc(uint64_t size);
void *Colview_zalloc(uint64_t size);
void *Colview_realloc(void *block, uint64_t size);

// ---- Thread state, pools, reference counts ------------------------------------------------------

struct ColviewOp;
struct ColviewShared {
  Tcl_Interp *interp;
  const ColviewOp *ops;
};

struct ColviewPool {
  ColviewChunkBuffer buffer;  // sequence pointers; the 128-byte window holds 16 of them
};

struct ColviewThreadState {
  ColviewShared *shared;
  int32_t uses;
  int32_t debug;
  ColviewPool *pool;
  ColviewSequence *emptyMeta;
};

ColviewThreadState *Colview_threadState();
// The interpreter of the innermost running command of this thread, or null.
Tcl_Interp *Colview_interp();
// Per-thread package initialisation and its thread-exit handler.
void Colview_threadInit();

// Installs a fresh pool for its lifetime, drains it and restores the previous one.
class PoolScope {
 public:
  PoolScope();
  ~PoolScope();
  PoolScope(const PoolScope &) = delete;
  PoolScope &operator=(const PoolScope &) = delete;

 private:
  ColviewThreadState *state_;
  ColviewPool *saved_;
  ColviewPool pool_;
};

ColviewSequence *Colview_newSequence(int64_t count, const ColviewSeqType *type,
                                     uint64_t trailingBytes);
ColviewSequence *Colview_adjustRefs(ColviewSequence *seq, int delta);
inline ColviewSequence *Colview_retain(ColviewSequence *seq) { return Colview_adjustRefs(seq, 1); }
inline void Colview_release(ColviewSequence *seq) { Colview_adjustRefs(seq, -1); }
ColviewSequence *Colview_autorelease(ColviewSequence *seq);
void Colview_drainPool(ColviewPool *pool);
// Stores seq in *slot, retained, releasing what was there.
void Colview_store(ColviewSequence **slot, ColviewSequence *seq);

// ---- Items --------------------------------------------------------------------------------------

int Colview_getItem(ColviewColumn column, int64_t row, ColviewItem *item);
inline int Colview_errorItem(ColviewItem *item, int code) {
  item->u.l = 0;
  item->u.i = code;
  item->v.len = 0;
  return kError;
}
int Colview_kindOfLetter(int letter);
// The message of an error code ("?" for codes without one).
const char *Colview_errorMessage(int code);
extern const char kKindLetters[];  // "\0ILFDSBOCV-" by kind

// ---- Sequence types -----------------------------------------------------------------------------

extern const ColviewSeqType kTypeView, kTypeSequence, kTypeIota, kTypeStringS, kTypeStringB,
    kTypeBuilderS, kTypeBuilderB, kTypeListObj, kTypeStep, kTypeRemap, kTypeConcat, kTypeBlocked,
    kTypeUngroup, kTypeGrouped, kTypeMutable, kTypeSettable, kTypeViewSet, kTypeBytesSet,
    kTypeStringSet, kTypeHashmap, kTypeMapped, kTypeMappedFix, kTypeMappedStringS,
    kTypeMappedStringB, kTypeMappedView, kTypeNoType;
// Fixed-width vectors, by width code 0 .. 6 (0, 1, 2, 4, 8, 16, 32 bits), then the others.
extern const ColviewSeqType kTypeI0, kTypeI1, kTypeI2, kTypeI4, kTypeI8, kTypeI16, kTypeI32,
    kTypeI64, kTypeF32, kTypeF64, kTypeI16r, kTypeI32r, kTypeI64r, kTypeF32r, kTypeF64r;

// ---- Views --------------------------------------------------------------------------------------

inline ColviewColumn *Colview_slots(ColviewSequence *view) {
  return reinterpret_cast<ColviewColumn *>(view->storage());
}
inline const uint8_t *Colview_kinds(const ColviewSequence *view) {
  return static_cast<const uint8_t *>(view->data[0].p);
}
inline ColviewSequence *Colview_meta(const ColviewSequence *view) { return view->data[1].s; }
inline int32_t Colview_width(const ColviewSequence *view) { return view->count; }
inline int32_t Colview_rows(ColviewSequence *view) {
  ColviewSequence *s = Colview_slots(view)[0].seq;
  return s != nullptr ? s->count : 0;
}
inline bool Colview_isView(const ColviewSequence *seq) {
  return seq != nullptr && seq->type == &kTypeView;
}
inline ColviewColumn Colview_column(ColviewSequence *view, int32_t i) {
  return Colview_slots(view)[i];
}
// Stores a column in slot i of a view, retained.
void Colview_setSlot(ColviewSequence *view, int32_t i, ColviewColumn column);

ColviewSequence *Colview_viewFromMeta(ColviewSequence *meta);
ColviewSequence *Colview_derivedView(ColviewSequence *meta, ColviewSequence *seq);
ColviewSequence *Colview_emptyMeta();
ColviewSequence *Colview_metaMeta();
ColviewSequence *Colview_countView(int64_t rows);
ColviewColumn Colview_plainStrings(ColviewColumn column);
// A meta view: one row per field with a name, a type and a sub-structure (null: the empty meta).
ColviewSequence *Colview_makeMeta(int32_t n, const char *const *names, const char *const *types,
                                  ColviewSequence *const *subs);
// True for a view shaped like a meta view (three columns: string, string, view).
bool Colview_isMetaShaped(ColviewSequence *view);
// The type letter (first character of the type string, 0 when none) of row i of a meta view.
int Colview_metaTypeLetter(ColviewSequence *meta, int32_t row);
// The name of row i of a meta view ("" when unreadable); valid while the meta view lives.
const char *Colview_metaName(ColviewSequence *meta, int32_t row);
// The sub-structure of row i of a meta view; the empty meta view when it holds no view.
ColviewSequence *Colview_metaSub(ColviewSequence *meta, int32_t row);
// A view of the given meta view whose slots are the given columns, each retained (for a view
// without fields, columns[0] is the slot that counts its rows).
ColviewSequence *Colview_viewWithColumns(ColviewSequence *meta, const ColviewColumn *columns);

// ---- String builders ----------------------------------------------------------------------------

ColviewSequence *Colview_newStringBuilder(bool stringForm);
// length -1: a NUL-terminated text, stored with its NUL.
void Colview_builderAdd(ColviewSequence *builder, const void *text, int64_t length);
ColviewSequence *Colview_builderFinish(ColviewSequence *builder);
// A finished string column of the given texts (string form).
ColviewSequence *Colview_stringColumn(int32_t n, const char *const *texts);
// The pointer array of a finished "string" column.
inline const char *const *Colview_stringPointers(const ColviewSequence *s) {
  return static_cast<const char *const *>(s->data[0].p);
}
inline bool Colview_isPlainStrings(const ColviewSequence *s) {
  return s != nullptr && s->getter == kTypeStringS.getter;
}

// ---- Vectors, bit sets, bit runs, varints -------------------------------------------------------

// Zero-filled vectors in the current pool; null for a count outside 0 .. kMaxCount.
ColviewSequence *Colview_newVector(const ColviewSeqType *type, int64_t n);
ColviewSequence *Colview_newIntVector(int64_t n, int32_t **out = nullptr);
ColviewSequence *Colview_newLongVector(int64_t n, int64_t **out = nullptr);
ColviewSequence *Colview_newBitVector(int64_t bits);
// Bits per element of a vector type; 0 for types that are not fixed-width vectors.
int Colview_elementBits(const ColviewSeqType *type);
inline int32_t *Colview_ints(ColviewSequence *v) { return static_cast<int32_t *>(v->data[0].p); }
inline bool Colview_isIntVector(const ColviewSequence *s) {
  return s != nullptr && s->type == &kTypeI32;
}
const ColviewSeqType *Colview_fixedGetterType(uint64_t bytes, uint64_t count, bool isFloat,
                                              bool reversed);
const ColviewSeqType *Colview_typeOfWidthCode(int code);
// Width code (0 .. 6) for ints between min and max.
int Colview_widthCode(int32_t min, int32_t max);

int Colview_setBit(ColviewSequence **slot, int64_t bit);
void Colview_extendBits(ColviewSequence **slot, int64_t n);
inline bool Colview_testBit(const ColviewSequence *set, int64_t bit) {
  if (set == nullptr || bit < 0 || bit >= set->count) return false;
  return (static_cast<const uint8_t *>(set->data[0].p)[bit >> 3] >> (bit & 7)) & 1;
}
int64_t Colview_nextRun(const ColviewSequence *set, int64_t *position, int64_t *length);

// Elias-gamma run code: a block (ZynMem_alloc, caller frees) and its length in bits; null when
// count is 0. Input bits count from the least significant bit of each byte.
uint8_t *Colview_encodeRuns(const uint8_t *bits, int64_t count, int64_t *codeBits);
int64_t Colview_getGamma(const uint8_t *code, uint64_t codeBytes, uint64_t *bitPosition);

void Colview_putVarint(ColviewChunkBuffer *b, uint64_t value);
int Colview_varintLength(uint64_t value);
void Colview_varintBytes(uint64_t value, uint8_t *out);  // Colview_varintLength bytes

ColviewSequence *Colview_resizeVector(ColviewSequence *v, int32_t position, int32_t delta,
                                      int elementSize);
// The column as a plain in-memory "get_i32" vector: the sequence itself when it already is one,
// else a copy of its items; null when an item is not an int.
ColviewSequence *Colview_intVector(ColviewColumn column);

// ---- Saved data: the block writer, the mapped image and its readers -----------------------------

struct ColviewWriter {
  ColviewChunkBuffer data;               // the image being built: header, then blocks as they come
  ColviewChunkBuffer *record = nullptr;  // the view record being written
  bool bitRuns = true;                   // 1-bit columns may be written as gamma-coded runs
  bool failed = false;                   // a size that cannot be represented
  uint64_t position() const { return Colview_bufferSize(&data); }
};
// Appends bytes to the image; returns their position.
uint64_t Colview_writeBlock(ColviewWriter *w, const void *bytes, uint64_t length);
// Zero bytes up to the next multiple of 16 once the image has passed 1 MiB.
void Colview_alignBlock(ColviewWriter *w);
void Colview_encodeInts(ColviewWriter *w, ColviewColumn column, int kind, int32_t rows);
void Colview_encodeStrings(ColviewWriter *w, ColviewColumn column, int kind, int32_t rows);
// Writes a 0/1 int vector of n entries as a bitmap column reference.
void Colview_encodeBits(ColviewWriter *w, ColviewSequence *bits, int32_t n);

// The saved bytes a reader works on: data[0] is the first image byte, data[1] its length.
typedef void ColviewUnmapProc(void *context, void *base, uint64_t length);
ColviewSequence *Colview_newMapped(void *base, uint64_t length, ColviewUnmapProc *release,
                                   void *context);
inline const uint8_t *Colview_mappedBase(const ColviewSequence *m) {
  return static_cast<const uint8_t *>(m->data[0].p);
}
inline uint64_t Colview_mappedLength(const ColviewSequence *m) {
  return static_cast<uint64_t>(m->data[1].i);
}

// A read position inside an image; every read is checked, a failed one marks the cursor bad.
struct ColviewCursor {
  const uint8_t *base;  // first image byte
  uint64_t pos;
  uint64_t end;     // reads stop here
  uint64_t length;  // image length: sizes and positions must fit it
  bool bad;
};
// A cursor over a whole image held by a "mapped" sequence.
ColviewCursor Colview_cursorAt(const ColviewSequence *mapped, uint64_t pos);
// True when an eager allocation of that many bytes is in proportion to the image.
bool Colview_withinBudget(const ColviewCursor *c, uint64_t bytes);
bool Colview_getVarint(ColviewCursor *c, uint64_t *value);
// A varint that must fit the image (positions and sizes).
bool Colview_getSize(ColviewCursor *c, uint64_t *value);
ColviewSequence *Colview_mappedFixed(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                     bool isFloat);
// A bitmap of n rows as a bit set (null when empty); the bytes it takes beyond those of
// trustedRows rows (rows the caller already holds) must be in proportion to the image.
ColviewSequence *Colview_mappedBits(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                    int64_t trustedRows = 0);
ColviewSequence *Colview_mappedStrings(ColviewSequence *mapped, int32_t n, ColviewCursor *c,
                                       bool stringForm);
bool Colview_skipPair(ColviewCursor *c);

// Structure texts of a meta view (valid until the current pool drains) and its Tcl list form.
const char *Colview_structureString(ColviewSequence *meta);
const char *Colview_structDesc(ColviewSequence *meta);
Tcl_Obj *Colview_metaToList(ColviewSequence *meta);

// ---- Derived views ------------------------------------------------------------------------------

ColviewSequence *Colview_stepView(ColviewSequence *view, int64_t count, int32_t offset,
                                  int32_t rate, int32_t step);
ColviewSequence *Colview_remapView(ColviewSequence *view, ColviewSequence *map, int32_t offset,
                                   int32_t count);
ColviewSequence *Colview_concatViews(ColviewSequence *a, ColviewSequence *b);
ColviewSequence *Colview_blockedView(ColviewSequence *view);
ColviewSequence *Colview_ungroupView(ColviewSequence *view, int32_t column);
ColviewSequence *Colview_groupedView(ColviewSequence *view, ColviewSequence *ends,
                                     ColviewSequence *map, const char *name);
ColviewSequence *Colview_iota(int64_t n);
bool Colview_compatible(ColviewSequence *m1, ColviewSequence *m2);

// ---- Column operators ---------------------------------------------------------------------------

ColviewSequence *Colview_colMap(ColviewSequence *view, ColviewSequence *map);
ColviewSequence *Colview_pairViews(ColviewSequence *a, ColviewSequence *b);

// ---- Hashing, lookup, counting ------------------------------------------------------------------

int32_t Colview_stringHash(const void *text, int64_t length);
int32_t Colview_itemHash(int kind, const ColviewItem *item);
ColviewSequence *Colview_hashColumn(int kind, ColviewColumn column);
ColviewSequence *Colview_hashView(ColviewSequence *view);
int32_t Colview_rowHash(ColviewSequence *view, int32_t row);
int32_t Colview_stringLookup(const char *text, ColviewSequence *column);
ColviewSequence *Colview_omitMap(ColviewSequence *map, int32_t n);
ColviewSequence *Colview_countsColumn(ColviewColumn column);
// The probe polynomial for a power-of-two table size.
int32_t Colview_probePoly(uint32_t size);

// ---- Mutable and settable views -----------------------------------------------------------------

bool Colview_isMutableView(ColviewSequence *view);
ColviewSequence *Colview_makeMutable(ColviewSequence *view);
ColviewSequence *Colview_replaceRows(ColviewSequence *view, int32_t offset, int32_t count,
                                     ColviewSequence *other);
// Kinds whose cells can be set: int, long, float, double, string, bytes, view.
bool Colview_settableKind(int kind);
ColviewSequence *Colview_setCell(ColviewSequence *view, int32_t row, int32_t column,
                                 const ColviewItem *value);
// What a mutable view changed against its base view.
struct ColviewMutationInfo {
  ColviewSequence *base;           // the view the changes apply to
  ColviewSequence *inserted;       // the rows of all inserted ranges, in order
  ColviewSequence *changedValues;  // kept base rows with set cells, current values
  ColviewSequence *changedMasks;   // per field, 1 where that field of that row was set
  ColviewSequence *deleted;        // bits over the base rows: not kept
  ColviewSequence *changed;        // bits over the kept base rows: has set cells
  ColviewSequence *insertedRows;   // bits over the rows of the mutable view: inserted
  ColviewSequence *entries;        // per changed row, its index in the settable store
  ColviewSequence *changedRows;    // per changed row, its row in the base
};
bool Colview_mutationInfo(ColviewSequence *view, ColviewMutationInfo *info);

// ---- Tcl values ---------------------------------------------------------------------------------

extern const Tcl_ObjType kViewObjType, kColumnObjType;
// The view of a Tcl value (converted when needed), kept alive until the current pool drains;
// null with the conversion's message (if any) in the interpreter.
ColviewSequence *Colview_viewFromObj(Tcl_Interp *interp, Tcl_Obj *obj);
// The column of a Tcl value, likewise; {null, -1} on failure.
ColviewColumn Colview_columnFromObj(Tcl_Interp *interp, Tcl_Obj *obj);
Tcl_Obj *Colview_viewToObj(ColviewSequence *view);
Tcl_Obj *Colview_newColumnObj(ColviewSequence *seq, int32_t pos);
// The Tcl value of an item; null (with the message in the interpreter) for a null view, an
// error item and the kinds without a value.
Tcl_Obj *Colview_itemToObj(int kind, const ColviewItem *item);
// The same, never null: items without a value become the empty string.
Tcl_Obj *Colview_itemValue(int kind, const ColviewItem *item);
// A word converted by the argument conversion of a kind (the upper-case letter of the kind).
bool Colview_convertWord(Tcl_Interp *interp, int kind, Tcl_Obj *word, ColviewItem *item);
ColviewColumn Colview_coerce(Tcl_Interp *interp, int kind, Tcl_Obj *value);
// The first rows items of a column copied into a plain vector of a kind; null for kinds without
// one.
ColviewSequence *Colview_copyColumn(int kind, ColviewColumn column, int32_t rows);
// A column of a kind from the Tcl values items[first], items[first + stride] ...; null when one
// does not convert (its message in the interpreter).
ColviewSequence *Colview_strideColumn(Tcl_Interp *interp, int kind, Tcl_Obj *const *items,
                                      int32_t rows, int32_t first, int32_t stride);
void Colview_setViewRep(Tcl_Obj *obj, ColviewSequence *view, Tcl_Size count, Tcl_Obj *const *words);
void Colview_invalidate(Tcl_Obj *obj);
// Turns the first element of an unshared list into a command name; 1 when it cannot be read.
int Colview_resolveOperator(Tcl_Interp *interp, Tcl_Obj *list);
// The value a mutable-view argument stands for ("@name" and get forms resolved), or null.
Tcl_Obj *Colview_mutableArg(Tcl_Interp *interp, Tcl_Obj *value);
// The value held by this package's trace on a global variable, or null.
Tcl_Obj *Colview_tracedValue(Tcl_Interp *interp, const char *name);

// ---- Structure descriptions ---------------------------------------------------------------------

// Parses a compact description from *cursor to end, stopping at an unmatched "]" (the cursor is
// left there) or at the end; null when nested too deep.
ColviewSequence *Colview_parseDesc(const char **cursor, const char *end);
ColviewSequence *Colview_metaFromList(Tcl_Interp *interp, Tcl_Obj *list);
ColviewSequence *Colview_oneFieldMeta(const char *name);
// Resolves a column reference against a meta view: a column number, -2 for "#", -3 for "*", or
// another negative value when it names no column.
int32_t Colview_columnRef(ColviewSequence *meta, Tcl_Obj *word);

// ---- Ordering and row tables
// ----------------------------------------------------------------------

int Colview_itemCompare(int kind, const ColviewItem *a, const ColviewItem *b);
int Colview_rowCompare(ColviewSequence *a, int64_t ra, ColviewSequence *b, int64_t rb);
int Colview_viewCompare(ColviewSequence *a, ColviewSequence *b);
ColviewSequence *Colview_sortMap(ColviewSequence *view);
bool Colview_rowEqual(ColviewSequence *a, int64_t ra, ColviewSequence *b, int64_t rb);

// An open-addressing table of distinct rows of a key view.
struct ColviewRowTable {
  ColviewSequence *keyView;
  ColviewSequence *slots;   // int vector: 0 empty, else key index + 1
  ColviewSequence *keys;    // int vector: the first row of each distinct key; fill of them used
  ColviewSequence *hashes;  // the row hashes of the key view
  int32_t fill;
  uint32_t poly;
};
void Colview_rowTable(ColviewRowTable *t, ColviewSequence *keyView);
// The key index of row r of view v (hash h), or -1; a row of the key view itself that is not
// there yet is inserted when insert is true.
int32_t Colview_hashProbe(ColviewSequence *v, int32_t r, int32_t h, ColviewRowTable *t,
                          bool insert);
ColviewSequence *Colview_uniqueMap(ColviewSequence *view);
// Rows of a whose value occurs in b (in order, duplicates kept); null when not compatible.
ColviewSequence *Colview_intersectMap(ColviewSequence *a, ColviewSequence *b);
ColviewSequence *Colview_innerJoin(ColviewSequence *left, ColviewSequence *right);

// ---- Saved images
// ---------------------------------------------------------------------------------

// Builds the image of a view (or its modifications); the writer's data holds it afterwards.
// Returns the total size, 0 when there is nothing to write (modifications of a view that is not
// mutable) or when a size cannot be represented.
uint64_t Colview_saveImage(ColviewWriter *w, ColviewSequence *view, bool modifications);
// The image handed to an output: start gets the total size once, write every piece; either may
// return null, which stops the calls. Returns the total size, 0 when nothing was written or the
// output became null.
typedef void *ColviewStartProc(void *output, uint64_t total);
typedef void *ColviewWriteProc(void *output, const void *bytes, uint64_t length);
uint64_t Colview_saveView(ColviewSequence *view, void *output, ColviewStartProc *start,
                          ColviewWriteProc *write, bool modifications);
// Where a root record of that length goes when the image has reached position: there, unless the
// image would end in the next 2 GiB window (the tail could not describe it).
uint64_t Colview_rootPosition(uint64_t position, uint64_t rootLength);
// The 8 header bytes and 16 tail bytes of an image of total size T with its root record at R.
void Colview_imageHeader(uint64_t total, uint8_t out[8]);
void Colview_imageTail(uint64_t total, uint64_t root, bool modifications, uint8_t out[16]);
// The total size and root position a tail gives.
void Colview_parseTail(const uint8_t tail[16], uint64_t *total, uint64_t *root);
// Finds an image at the end of length bytes: its total size and root position; false when the
// bytes hold none.
bool Colview_findImage(const uint8_t *bytes, uint64_t length, uint64_t *total, uint64_t *root);
// Opens an image held by a "mapped" sequence; with a base view, applies its modifications.
ColviewSequence *Colview_openData(ColviewSequence *mapped, ColviewSequence *base);
ColviewSequence *Colview_mapFile(const char *path);

// Reads the cells of a view, sub-views included (as far as depth allows), at most *budget of
// them; returns how many it read. Used where untrusted images are checked.
inline int64_t Colview_readAll(ColviewSequence *view, int depth, int64_t *budget) {
  int64_t cells = 0;
  ColviewItem item;
  for (int32_t c = 0; c < Colview_width(view); ++c) {
    for (int32_t r = 0; r < Colview_rows(view) && *budget > 0; ++r, ++cells, --*budget) {
      int kind = Colview_getItem(Colview_column(view, c), r, &item);
      if (kind == kString) cells += strlen(item.u.s) > 0;
      if (kind == kBytes && item.v.len > 0) {
        cells += static_cast<const uint8_t *>(item.u.b)[item.v.len - 1] != 0;
      }
      if (kind == kView && depth > 0 && Colview_isView(item.u.seq)) {
        cells += Colview_readAll(item.u.seq, depth - 1, budget);
      }
    }
  }
  return cells;
}

// ---- Operators ----------------------------------------------------------------------------------
// Each reads its converted arguments from items[0 ..], leaves its result in items[0] and returns
// the result's kind (0: failed, with the message already in the interpreter).

typedef int ColviewOpProc(ColviewItem *items);
struct ColviewOp {
  const char *name;
  const char *signature;
  ColviewOpProc *proc;
};

// Accessors.
int opGetcol(ColviewItem *a);
int opMeta(ColviewItem *a);
int opSize(ColviewItem *a);
int opWidth(ColviewItem *a);
int opNames(ColviewItem *a);
int opTypes(ColviewItem *a);
int opViewascol(ColviewItem *a);
int opViewconv(ColviewItem *a);
int opColconv(ColviewItem *a);
int opRefs(ColviewItem *a);
int opType(ColviewItem *a);
int opDebug(ColviewItem *a);
int opTo(ColviewItem *a);
int opRef(ColviewItem *a);
// Vectors and structure texts.
int opBitruns(ColviewItem *a);
int opResizecol(ColviewItem *a);
int opStructure(ColviewItem *a);
int opStructdesc(ColviewItem *a);
// Row mappings.
int opStep(ColviewItem *a);
int opTake(ColviewItem *a);
int opFirst(ColviewItem *a);
int opLast(ColviewItem *a);
int opReverse(ColviewItem *a);
int opRepeat(ColviewItem *a);
int opSlice(ColviewItem *a);
int opSpread(ColviewItem *a);
int opRemap(ColviewItem *a);
int opRemapsub(ColviewItem *a);
int opConcat(ColviewItem *a);
int opBlocked(ColviewItem *a);
int opUngroup(ColviewItem *a);
int opGrouped(ColviewItem *a);
int opIota(ColviewItem *a);
int opCountview(ColviewItem *a);
int opCompat(ColviewItem *a);
// Column operators.
int opColmap(ColviewItem *a);
int opColomit(ColviewItem *a);
int opOnecol(ColviewItem *a);
int opNamecol(ColviewItem *a);
int opPair(ColviewItem *a);
int opProduct(ColviewItem *a);
int opClone(ColviewItem *a);

// Conversions and structure.
int opCoerce(ColviewItem *a);
int opHashcol(ColviewItem *a);
int opData(ColviewItem *a);
int opMdesc(ColviewItem *a);
int opMdef(ColviewItem *a);
int opDef(ColviewItem *a);
int opTag(ColviewItem *a);
int opRename(ColviewItem *a);
int opView(ColviewItem *a);
int opDeps(ColviewItem *a);
// Changes, iteration, access.
int opReplace(ColviewItem *a);
int opSet(ColviewItem *a);
int opInsert(ColviewItem *a);
int opDelete(ColviewItem *a);
int opAppend(ColviewItem *a);
int opMutinfo(ColviewItem *a);
int opLoop(ColviewItem *a);
int opGet(ColviewItem *a);
// Hashing and counting.
int opHashview(ColviewItem *a);
int opRowhash(ColviewItem *a);
int opStrlookup(ColviewItem *a);
int opOmitmap(ColviewItem *a);
int opCountscol(ColviewItem *a);
int opCounts(ColviewItem *a);
int opSum(ColviewItem *a);
// Ordering.
int opCompare(ColviewItem *a);
int opRowcmp(ColviewItem *a);
int opMin(ColviewItem *a);
int opMax(ColviewItem *a);
int opSort(ColviewItem *a);
int opSortmap(ColviewItem *a);
// Set operations, groups and joins.
int opUnique(ColviewItem *a);
int opUniquemap(ColviewItem *a);
int opIntersect(ColviewItem *a);
int opIsectmap(ColviewItem *a);
int opExcept(ColviewItem *a);
int opExceptmap(ColviewItem *a);
int opUnion(ColviewItem *a);
int opUnionmap(ColviewItem *a);
int opGroup(ColviewItem *a);
int opJoin(ColviewItem *a);
int opIjoin(ColviewItem *a);
int opGetinfo(ColviewItem *a);
int opHashfind(ColviewItem *a);
int opRoweq(ColviewItem *a);
// Saved views.
int opOpen(ColviewItem *a);
int opSave(ColviewItem *a);
int opWrite(ColviewItem *a);
int opEmit(ColviewItem *a);
int opEmitmods(ColviewItem *a);
int opLoad(ColviewItem *a);
int opLoadmods(ColviewItem *a);

// Helpers for operator results.
inline int Colview_viewResult(ColviewItem *a, ColviewSequence *view) {
  a[0].u.seq = view;
  a[0].v.len = 0;
  return kView;
}
inline int Colview_columnResult(ColviewItem *a, ColviewSequence *seq, int32_t pos = -1) {
  a[0].u.seq = seq;
  a[0].v.len = 0;
  a[0].v.c.col = pos;
  return kColumn;
}
inline int Colview_intResult(ColviewItem *a, int32_t value) {
  a[0].u.l = 0;
  a[0].u.i = value;
  a[0].v.len = 0;
  return kInt;
}
// Sets the interpreter result to a message (when there is an interpreter); returns kNone.
int Colview_fail(const char *message);

}  // namespace colview::detail
