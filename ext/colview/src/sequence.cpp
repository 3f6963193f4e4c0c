// Sequences, their reference counts and autorelease pools, items, views and meta views, and the
// small accessor operators. A sequence is one allocation: the record and its trailing storage.
#include <algorithm>
#include <new>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

// ---- Thread state -------------------------------------------------------------------------------

namespace {

// Tcl hands out this block zero-filled the first time a thread asks for it, so uses starts at 0
// and pool, shared and emptyMeta start as null. The code below relies on that and has no other
// setup step.
Tcl_ThreadDataKey gStateKey;

// Sequences whose count fell to zero wait here while an outer release destroys them one by one,
// so that releasing a long chain of derived views never recurses deeply.
thread_local ColviewSequence *tDying = nullptr;
// True while the loop in Colview_adjustRefs runs on this thread; a nested release then only queues
// its sequence and returns.
thread_local bool tDestroying = false;

}  // namespace

ColviewThreadState *Colview_threadState() {
  return static_cast<ColviewThreadState *>(
      Tcl_GetThreadData(&gStateKey, sizeof(ColviewThreadState)));
}

// Gives null before the first Colview_threadInit of a thread and again after its last user has
// gone, so callers have to allow for that.
Tcl_Interp *Colview_interp() {
  ColviewThreadState *ts = Colview_threadState();
  return ts->shared != nullptr ? ts->shared->interp : nullptr;
}

// Returns kNone so that an operator can end with a call to this. Without an interpreter the
// message is dropped and only the kNone remains.
int Colview_fail(const char *message) {
  if (Tcl_Interp *interp = Colview_interp())
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return kNone;
}

namespace {

// The empty meta view and the meta-meta view form a cycle that lives as long as the thread. When
// the last package user of a thread goes and nothing else holds them, the cycle is broken so that
// ended threads leave nothing behind.
void dropMetaCycle(ColviewThreadState *ts) {
  ColviewSequence *e = ts->emptyMeta;
  if (e == nullptr) return;
  ColviewSequence *m0 = Colview_meta(e);
  // M0 is held by itself and by E; E by the thread state and by M0's three "subv" rows.
  if (m0->refs != 2 || e->refs != 4) return;
  // Cleared first, so a later Colview_emptyMeta builds a new pair and does not return the one
  // being taken apart.
  ts->emptyMeta = nullptr;
  PoolScope pool;
  // Dropping the "subv" column releases its three references to E, taking E from 4 to 1. M0's
  // reference to itself goes next, leaving 1 held by E. The last release then destroys E, whose
  // own meta reference takes M0 to 0.
  ColviewSequence *subv = Colview_slots(m0)[2].seq;
  Colview_slots(m0)[2].seq = nullptr;
  Colview_release(subv);
  m0->data[1].s = nullptr;
  Colview_release(m0);
  Colview_release(e);
}

// Colview_threadInit registers this handler once per call, so it runs as often as uses was raised,
// and only the final run frees the shared block.
void threadExit(ClientData) {
  ColviewThreadState *ts = Colview_threadState();
  if (ts->uses > 0 && --ts->uses == 0) {
    ZynMem_free(ts->shared);
    ts->shared = nullptr;
    dropMetaCycle(ts);
  }
}

}  // namespace

void Colview_threadInit() {
  ColviewThreadState *ts = Colview_threadState();
  if (ts->uses++ == 0) {
    ts->shared = static_cast<ColviewShared *>(Colview_zalloc(sizeof(ColviewShared)));
  }
  Tcl_CreateThreadExitHandler(threadExit, nullptr);
}

// ---- Memory
// ----------------------------------------------------------------------------------------

void *Colview_alloc(uint64_t size) {
  // A request for 0 bytes becomes 1, so a null result can only mean failure. Callers need no null
  // check because the panic ends the process.
  void *block = ZynMem_alloc(size > 0 ? size : 1);
  if (block == nullptr) Tcl_Panic("colview: out of memory");
  return block;
}

void *Colview_zalloc(uint64_t size) {
  void *block = ZynMem_calloc(1, size > 0 ? size : 1);
  if (block == nullptr) Tcl_Panic("colview: out of memory");
  return block;
}

void *Colview_realloc(void *block, uint64_t size) {
  void *grown = ZynMem_realloc(block, size > 0 ? size : 1);
  if (grown == nullptr) Tcl_Panic("colview: out of memory");
  return grown;
}

// ---- Pools and reference counts -----------------------------------------------------------------

PoolScope::PoolScope() : state_(Colview_threadState()), saved_(state_->pool) {
  // Scopes nest: new sequences go to the innermost pool, and the destructor puts the outer one
  // back.
  state_->pool = &pool_;
}

// Draining comes before the outer pool is restored, so sequences registered by the releases land
// in this pool and are handled by the same drain.
PoolScope::~PoolScope() {
  Colview_drainPool(&pool_);
  // The state block may have been re-created while draining ran Tcl code; look it up again.
  Colview_threadState()->pool = saved_;
}

// The result starts with one reference, which belongs to the current pool. A caller that wants the
// sequence to outlive that pool must retain it or store it in a slot; with no pool the reference
// is the caller's own.
ColviewSequence *Colview_newSequence(int64_t count, const ColviewSeqType *type,
                                     uint64_t trailingBytes) {
  // The bound also keeps the addition of the record size below from wrapping around.
  if (trailingBytes > (uint64_t(1) << 48)) Tcl_Panic("colview: sequence too large");
  void *block = Colview_zalloc(sizeof(ColviewSequence) + trailingBytes);
  auto *s = new (block) ColviewSequence();
  // The count must already fit 32 bits; Colview_iota and Colview_countView check theirs against
  // kMaxCount first.
  s->count = static_cast<int32_t>(count);
  s->refs = 1;
  s->type = type;
  s->getter = type->getter;
  // By default data[0] points at the trailing storage. newView moves it past the slots, to the
  // kind bytes.
  s->data[0].p = s->storage();
  ColviewThreadState *ts = Colview_threadState();
  if (ts->pool != nullptr) Colview_bufferAppend(&ts->pool->buffer, &s, sizeof s);
  return s;
}

namespace {

void destroy(ColviewSequence *s) {
  // The cleaner runs first because it still needs the count and the data fields that the steps
  // below release or free.
  if (s->type->cleaner != nullptr) s->type->cleaner(s);
  // Each octal digit of cleanup covers one data field, lowest digit first: 1 releases a sequence,
  // 2 frees a block. For 010, digit 0 is 0 and data[0] is left alone, while digit 1 is 1 and
  // data[1] is released.
  unsigned code = s->type->cleanup;
  for (int i = 0; code != 0 && i < 4; ++i, code >>= 3) {
    if (code & 1) {
      Colview_release(s->data[i].s);
    } else if (code & 2) {
      ZynMem_free(s->data[i].p);
    }
  }
  ZynMem_free(s);
}

}  // namespace

// Returns the sequence while it stays alive and null once its count has reached zero. A delta
// above 1 takes several references at once, as Colview_derivedView does.
ColviewSequence *Colview_adjustRefs(ColviewSequence *seq, int delta) {
  if (seq == nullptr) return nullptr;
  int32_t before = seq->refs;
  seq->refs += delta;
  if (seq->refs > 0) return seq;
  if (before <= 0) return nullptr;  // already dying
  seq->dying = tDying;
  tDying = seq;
  if (tDestroying) return nullptr;
  tDestroying = true;
  while (ColviewSequence *s = tDying) {
    // The list head moves on before destroy, which frees s and may push more sequences. If A holds
    // B and B holds C, destroying A only queues B, and this loop reaches B and then C at the same
    // stack depth.
    tDying = s->dying;
    destroy(s);
  }
  tDestroying = false;
  return nullptr;
}

// Gives one reference of the caller to the current pool. Without a pool it is released at once, so
// the returned pointer is then usable only if something else holds the sequence.
ColviewSequence *Colview_autorelease(ColviewSequence *seq) {
  if (seq == nullptr) return nullptr;
  ColviewThreadState *ts = Colview_threadState();
  if (ts->pool != nullptr) {
    Colview_bufferAppend(&ts->pool->buffer, &seq, sizeof seq);
  } else {
    Colview_release(seq);
  }
  return seq;
}

void Colview_drainPool(ColviewPool *pool) {
  // Releasing may register more sequences in this same pool; take the content out in rounds.
  while (Colview_bufferSize(&pool->buffer) > 0) {
    uint64_t size = 0;
    auto *all = static_cast<ColviewSequence **>(Colview_bufferFlatten(&pool->buffer, &size));
    // One release per entry: a sequence registered twice loses two references.
    for (uint64_t i = 0; i < size / sizeof(ColviewSequence *); ++i) Colview_release(all[i]);
    ZynMem_free(all);
  }
}

// The new sequence is retained before the old one is released, so storing what the slot already
// holds cannot destroy it. The slot must hold null or a counted reference.
void Colview_store(ColviewSequence **slot, ColviewSequence *seq) {
  ColviewSequence *old = *slot;
  *slot = Colview_retain(seq);
  Colview_release(old);
}

// ---- Items --------------------------------------------------------------------------------------

int Colview_getItem(ColviewColumn column, int64_t row, ColviewItem *item) {
  ColviewSequence *s = column.seq;
  int32_t pos = column.pos;
  for (;;) {
    // Checked again on every round, because a delegating getter supplies a new sequence and row. A
    // null sequence or a row outside 0 to count - 1 gives the kErrRow error item.
    if (s == nullptr || row < 0 || row >= s->count) return Colview_errorItem(item, kErrRow);
    // A getter finds its own sequence and column position in the item and overwrites them with the
    // value.
    item->u.seq = s;
    item->v.len = 0;
    item->v.c.col = pos;
    int kind = s->getter(static_cast<int32_t>(row), item);
    // On kDelegate the getter has left the next sequence, column and row in the item. Looping
    // here, instead of calling again, keeps the stack flat for deeply derived views.
    if (kind != kDelegate) return kind;
    s = item->u.seq;
    pos = item->v.c.col;
    row = item->v.c.row;
  }
}

const char *Colview_errorMessage(int code) {
  static const char *const kMessages[] = {
      "column index out of range",        "row index out of range",
      "cannot insert in zero-width view", "item count not a multiple of column width",
      "rename arg count must be even",    "nead at least one row",
      "wrong number of arguments"};
  // The table has seven entries, so codes 0 to 6 are valid; a new message also needs this bound
  // raised.
  return code >= 0 && code < 7 ? kMessages[code] : "?";
}

const char kKindLetters[] = {0, 'I', 'L', 'F', 'D', 'S', 'B', 'O', 'C', 'V', '-', 0};

// Letter 0, which Colview_metaTypeLetter gives for an empty type or an unreadable row, means
// kNone. Any other character outside the list, lower case included, is kError.
int Colview_kindOfLetter(int letter) {
  switch (letter) {
    case 'B':
      return kBytes;
    case 'C':
      return kColumn;
    case 'D':
      return kDouble;
    case 'F':
      return kFloat;
    case 'I':
      return kInt;
    case 'L':
      return kLong;
    case 'O':
      return kObject;
    case 'S':
      return kString;
    case 'V':
      return kView;
    case 0:
      return kNone;
    default:
      return kError;
  }
}

// ---- Sequence types of this file ----------------------------------------------------------------

namespace {

// A view read as a sequence: its items are its columns.
int viewGetter(int32_t row, ColviewItem *item) {
  // The slot is copied before the item is overwritten, since the item holds the only pointer to
  // the view here.
  ColviewColumn c = Colview_slots(item->u.seq)[row];
  item->u.seq = c.seq;
  item->v.c.col = c.pos;
  return kColumn;
}

void viewCleaner(ColviewSequence *v) {
  ColviewColumn *slots = Colview_slots(v);
  // The bound is inclusive because newView allocates width + 1 slots, and slot 0 is in use even in
  // a view without columns.
  for (int32_t i = 0; i <= v->count; ++i) Colview_release(slots[i].seq);
}

// A vector of views or of column sequences; data[1] holds the kind.
int sequenceGetter(int32_t row, ColviewItem *item) {
  ColviewSequence *s = item->u.seq;
  int kind = static_cast<int>(s->data[1].i);
  item->u.seq = static_cast<ColviewSequence **>(s->data[0].p)[row];
  item->v.len = 0;
  if (kind == kColumn) item->v.c.col = -1;
  return kind;
}

void sequenceCleaner(ColviewSequence *s) {
  auto **p = static_cast<ColviewSequence **>(s->data[0].p);
  // The pointer array itself is trailing storage and goes with the record, so only the entries are
  // released.
  for (int32_t i = 0; i < s->count; ++i) Colview_release(p[i]);
}

int iotaGetter(int32_t row, ColviewItem *item) {
  // The item still holds the sequence pointer in the same union; clearing the wide member first
  // leaves no part of it beside the 32-bit value.
  item->u.l = 0;
  item->u.i = row;
  return kInt;
}

}  // namespace

// Cleanup 010 releases data[1], the meta view; the cleaner releases the columns.
const ColviewSeqType kTypeView = {"view", viewGetter, 010, viewCleaner};
const ColviewSeqType kTypeSequence = {"sequence", sequenceGetter, 0, sequenceCleaner};
const ColviewSeqType kTypeIota = {"iota", iotaGetter, 0, nullptr};
// A sequence that only keeps memory: releasing it frees the record and nothing it pointed to.
const ColviewSeqType kTypeNoType = {"", nullptr, 0, nullptr};

// Needs no storage, as each value is its row number. A count below 0 or above kMaxCount gives
// null.
ColviewSequence *Colview_iota(int64_t n) {
  if (n < 0 || n > kMaxCount) return nullptr;
  return Colview_newSequence(n, &kTypeIota, 0);
}

// ---- Views --------------------------------------------------------------------------------------

void Colview_setSlot(ColviewSequence *view, int32_t i, ColviewColumn column) {
  ColviewColumn *slot = &Colview_slots(view)[i];
  Colview_store(&slot->seq, column.seq);
  slot->pos = column.pos;
}

namespace {

ColviewSequence *newView(int32_t width) {
  // Storage holds width + 1 slots followed by width + 1 kind bytes. For width 3 that is 4 slots,
  // then 4 bytes, the last staying zero. The slots come first so that their pointers stay aligned.
  uint64_t slots = (uint64_t(width) + 1) * sizeof(ColviewColumn);
  ColviewSequence *v = Colview_newSequence(width, &kTypeView, slots + uint64_t(width) + 1);
  v->data[0].p = v->storage() + slots;
  return v;
}

// The entries start as null; the caller fills them with retained references, which sequenceCleaner
// later gives back.
ColviewSequence *newViewSequence(int32_t n, int kind) {
  ColviewSequence *s = Colview_newSequence(n, &kTypeSequence, uint64_t(n) * sizeof(void *));
  s->data[1].i = kind;
  return s;
}

}  // namespace

int Colview_metaTypeLetter(ColviewSequence *meta, int32_t row) {
  ColviewItem item;
  if (Colview_getItem(Colview_column(meta, 1), row, &item) != kString) return 0;
  // Only the first character counts. The unsigned cast keeps bytes above 127 from turning
  // negative.
  return static_cast<unsigned char>(item.u.s[0]);
}

const char *Colview_metaName(ColviewSequence *meta, int32_t row) {
  ColviewItem item;
  if (Colview_getItem(Colview_column(meta, 0), row, &item) != kString) return "";
  return item.u.s;
}

// The result is borrowed, not retained. An unreadable row, or a view without the meta layout,
// yields the empty meta view, so callers always get something usable as a meta view.
ColviewSequence *Colview_metaSub(ColviewSequence *meta, int32_t row) {
  ColviewItem item;
  if (Colview_getItem(Colview_column(meta, 2), row, &item) == kView && Colview_isView(item.u.seq) &&
      Colview_isMetaShaped(item.u.seq)) {
    return item.u.seq;
  }
  return Colview_emptyMeta();
}

// Goes by the column kinds alone (string, string, view); column names are not compared.
bool Colview_isMetaShaped(ColviewSequence *view) {
  if (!Colview_isView(view) || Colview_width(view) != 3) return false;
  const uint8_t *k = Colview_kinds(view);
  return k[0] == kString && k[1] == kString && k[2] == kView;
}

// Each row of meta describes one column of the new view. The column slots stay null for the caller
// to fill.
ColviewSequence *Colview_viewFromMeta(ColviewSequence *meta) {
  int32_t n = Colview_rows(meta);
  ColviewSequence *v = newView(n);
  if (n > 0) {
    ColviewColumn names = Colview_column(meta, 0);
    ColviewColumn plain = Colview_plainStrings(names);
    if (plain.seq != names.seq) {
      // Names are always a plain string column: the name lookups index it directly.
      ColviewSequence *copy = Colview_viewFromMeta(Colview_meta(meta));
      Colview_setSlot(copy, 0, plain);
      Colview_setSlot(copy, 1, Colview_column(meta, 1));
      Colview_setSlot(copy, 2, Colview_column(meta, 2));
      meta = copy;
    }
  }
  v->data[1].s = Colview_retain(meta);
  auto *kinds = static_cast<uint8_t *>(v->data[0].p);
  for (int32_t i = 0; i < n; ++i) {
    kinds[i] = static_cast<uint8_t>(Colview_kindOfLetter(Colview_metaTypeLetter(meta, i)));
  }
  return v;
}

ColviewSequence *Colview_derivedView(ColviewSequence *meta, ColviewSequence *seq) {
  ColviewSequence *v = Colview_viewFromMeta(meta);
  int32_t w = Colview_width(v);
  ColviewColumn *slots = Colview_slots(v);
  if (w > 0) {
    // All columns share one sequence and differ only in position. For width 3 this adds three
    // references for slots {seq, 0}, {seq, 1} and {seq, 2}, which viewCleaner releases one by one.
    // Writing the slots directly is fine because they are still null.
    Colview_adjustRefs(seq, w);
    for (int32_t i = 0; i < w; ++i) slots[i] = {seq, i};
  } else {
    slots[0] = {Colview_retain(seq), 0};
  }
  return v;
}

// The columns array needs at least one entry even when meta has no rows.
ColviewSequence *Colview_viewWithColumns(ColviewSequence *meta, const ColviewColumn *columns) {
  ColviewSequence *v = Colview_viewFromMeta(meta);
  // A view without fields keeps its row count in slot 0.
  for (int32_t i = 0; i < std::max(Colview_width(v), 1); ++i) Colview_setSlot(v, i, columns[i]);
  return v;
}

ColviewSequence *Colview_countView(int64_t rows) {
  if (rows < 0 || rows > kMaxCount) return nullptr;
  // The empty meta view has no rows, so this view has no columns, and its row count comes from the
  // sequence in slot 0.
  ColviewSequence *v = Colview_viewFromMeta(Colview_emptyMeta());
  Colview_setSlot(v, 0, {Colview_newSequence(rows, &kTypeI0, 0), -1});
  return v;
}

ColviewSequence *Colview_emptyMeta() {
  ColviewThreadState *ts = Colview_threadState();
  if (ts->emptyMeta != nullptr) return ts->emptyMeta;
  // The meta-meta view describes itself; it is made before anything can describe it. Its own
  // pool leaves exactly the references of the cycle (see dropMetaCycle).
  PoolScope pool;
  ColviewSequence *m0 = newView(3);
  auto *kinds = static_cast<uint8_t *>(m0->data[0].p);
  kinds[0] = kString;
  kinds[1] = kString;
  kinds[2] = kView;
  // newView leaves the meta field null, so the reference to itself is set by hand.
  m0->data[1].s = Colview_retain(m0);
  const char *names[] = {"name", "type", "subv"};
  const char *types[] = {"S", "S", "V"};
  Colview_setSlot(m0, 0, {Colview_stringColumn(3, names), -1});
  Colview_setSlot(m0, 1, {Colview_stringColumn(3, types), -1});
  // Possible before M0's third column exists, because only the names and types are read here. E
  // gets M0's three columns but no data, hence no rows.
  ColviewSequence *e = Colview_viewFromMeta(m0);
  ts->emptyMeta = Colview_retain(e);
  ColviewSequence *subv = newViewSequence(3, kView);
  auto **p = static_cast<ColviewSequence **>(subv->data[0].p);
  for (int i = 0; i < 3; ++i) p[i] = Colview_retain(e);
  Colview_setSlot(m0, 2, {subv, -1});
  return e;
}

ColviewSequence *Colview_metaMeta() { return Colview_meta(Colview_emptyMeta()); }

ColviewSequence *Colview_makeMeta(int32_t n, const char *const *names, const char *const *types,
                                  ColviewSequence *const *subs) {
  ColviewSequence *e = Colview_emptyMeta();
  ColviewSequence *meta = Colview_viewFromMeta(Colview_meta(e));
  ColviewSequence *subv = newViewSequence(n, kView);
  auto **p = static_cast<ColviewSequence **>(subv->data[0].p);
  // A null subs array, or a null entry in it, stands for the empty meta view.
  for (int32_t i = 0; i < n; ++i) {
    p[i] = Colview_retain(subs != nullptr && subs[i] != nullptr ? subs[i] : e);
  }
  Colview_setSlot(meta, 0, {Colview_stringColumn(n, names), -1});
  Colview_setSlot(meta, 1, {Colview_stringColumn(n, types), -1});
  Colview_setSlot(meta, 2, {subv, -1});
  return meta;
}

ColviewColumn Colview_plainStrings(ColviewColumn column) {
  // An already plain column comes back unchanged, and Colview_viewFromMeta compares the sequences
  // to see whether a copy was made. In a copy, rows that are not strings become empty strings.
  if (column.seq == nullptr || Colview_isPlainStrings(column.seq)) return column;
  ColviewSequence *b = Colview_newStringBuilder(true);
  for (int32_t r = 0; r < column.seq->count; ++r) {
    ColviewItem item;
    int kind = Colview_getItem(column, r, &item);
    Colview_builderAdd(b, kind == kString ? item.u.s : "", -1);
  }
  return {Colview_builderFinish(b), -1};
}

// ---- Accessor operators -------------------------------------------------------------------------

int opGetcol(ColviewItem *a) {
  ColviewColumn c = Colview_column(a[0].u.seq, a[1].u.i);
  return Colview_columnResult(a, c.seq, c.pos);
}

int opMeta(ColviewItem *a) { return Colview_viewResult(a, Colview_meta(a[0].u.seq)); }

int opSize(ColviewItem *a) { return Colview_intResult(a, Colview_rows(a[0].u.seq)); }

int opWidth(ColviewItem *a) { return Colview_intResult(a, Colview_width(a[0].u.seq)); }

int opNames(ColviewItem *a) {
  ColviewColumn c = Colview_column(Colview_meta(a[0].u.seq), 0);
  return Colview_columnResult(a, c.seq, c.pos);
}

int opTypes(ColviewItem *a) {
  ColviewColumn c = Colview_column(Colview_meta(a[0].u.seq), 1);
  return Colview_columnResult(a, c.seq, c.pos);
}

// Works without a conversion because viewGetter lets a view be read as a sequence of its columns.
int opViewascol(ColviewItem *a) { return Colview_columnResult(a, a[0].u.seq, -1); }

// The argument already sits in a[0], where results go, so returning its kind is all that is left
// to do.
int opViewconv(ColviewItem *) { return kView; }

int opColconv(ColviewItem *) { return kColumn; }

// Reports the count of the Tcl object, not that of a sequence behind it.
int opRefs(ColviewItem *a) {
  return Colview_intResult(a, static_cast<int32_t>(a[0].u.o->refCount));
}

int opType(ColviewItem *a) {
  const Tcl_ObjType *t = a[0].u.o->typePtr;
  // A Tcl object without an internal representation has a null typePtr and reports an empty name.
  a[0].u.s = t != nullptr ? t->name : "";
  return kString;
}

int opDebug(ColviewItem *a) {
  ColviewThreadState *ts = Colview_threadState();
  // The argument toggles bits: with 5 set, passing 1 leaves 4. Passing 0 reads the flags without
  // changing them.
  ts->debug ^= a[0].u.i;
  return Colview_intResult(a, ts->debug);
}

int opTo(ColviewItem *a) {
  Tcl_Obj *value = Tcl_ObjSetVar2(Colview_interp(), a[1].u.o, nullptr, a[0].u.o, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) return kNone;
  // Write traces can change what was stored, so the result is the object Tcl returns and not the
  // one passed in. On failure the message is already in the interpreter.
  a[0].u.o = value;
  return kObject;
}

int opRef(ColviewItem *a) {
  Tcl_Obj *value =
      Tcl_ObjGetVar2(Colview_interp(), a[0].u.o, nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (value == nullptr) return kNone;
  a[0].u.o = value;
  return kObject;
}

}  // namespace colview::detail
