// The Tcl value types "view" and "column". A view value remembers the words it was made from, so
// its string is a command that rebuilds it, and it is a dependency node: when a word it was made
// from loses its view (its "@name" variable changed), the value is rebuilt on next use.
#include <algorithm>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

// ---- "listobj": the elements of a private Tcl list ----------------------------------------------

struct Dependents {
  // Entries in use. The block hangs off data[2] of a view value's origin and is dropped as soon as
  // this reaches zero, so a null data[2] means that nothing depends on the value.
  int32_t count;
  int32_t capacity;
  // Grows past its declared length: the block is allocated with room for capacity entries. The
  // pointers are plain and hold no reference, so a dependent has to be taken out of the list
  // before it goes away; freeView does that for each word that is a view.
  Tcl_Obj *items[1];
};

// Hands out the element itself without a new reference; it lives as long as the list that the
// sequence holds.
int listObjGetter(int32_t row, ColviewItem *item) {
  item->u.o = static_cast<Tcl_Obj **>(item->u.seq->data[1].p)[row];
  return kObject;
}

// The element array in data[1] belongs to the list and goes with it. data[2] is used when the
// listobj is the origin of a view value and then holds its Dependents block.
void listObjCleaner(ColviewSequence *s) {
  if (auto *list = static_cast<Tcl_Obj *>(s->data[0].p)) Tcl_DecrRefCount(list);
  ZynMem_free(s->data[2].p);
}

// A listobj over a list value that nobody else changes (it is held here).
ColviewSequence *newListObj(Tcl_Interp *interp, Tcl_Obj *list) {
  Tcl_Size n = 0;
  Tcl_Obj **elements = nullptr;
  // On failure no reference to the list has been taken, so the caller still has to dispose of it.
  if (Tcl_ListObjGetElements(interp, list, &n, &elements) != TCL_OK) return nullptr;
  if (n > kMaxCount) {
    if (interp != nullptr) Tcl_SetObjResult(interp, Tcl_NewStringObj("list too long", -1));
    return nullptr;
  }
  ColviewSequence *s = Colview_newSequence(n, &kTypeListObj, 0);
  // This reference keeps the element array valid. The array is read directly from now on, so the
  // list must be neither modified nor converted to another type.
  Tcl_IncrRefCount(list);
  s->data[0].p = list;
  s->data[1].p = elements;
  return s;
}

// A view value keeps two sequences in its internal representation: the view in ptr1 and its
// origin, a listobj of the words it was made from, in ptr2. These accessors hold only while
// typePtr is kViewObjType.
inline ColviewSequence *viewOf(Tcl_Obj *obj) {
  return static_cast<ColviewSequence *>(obj->internalRep.twoPtrValue.ptr1);
}
inline ColviewSequence *originOf(Tcl_Obj *obj) {
  return static_cast<ColviewSequence *>(obj->internalRep.twoPtrValue.ptr2);
}
inline Tcl_Obj *const *wordsOf(ColviewSequence *origin) {
  return static_cast<Tcl_Obj *const *>(origin->data[1].p);
}

// Records that dependent was made from word, which must currently be a view value. A value that
// uses the same word twice is entered twice, and freeView removes one entry per occurrence, so the
// two stay in balance.
void addDependent(Tcl_Obj *word, Tcl_Obj *dependent) {
  ColviewSequence *origin = originOf(word);
  auto *d = static_cast<Dependents *>(origin->data[2].p);
  // The first block has room for 10 entries and a full one doubles, to 20, 40 and so on. A fresh
  // block comes back uninitialised from the null case, hence the explicit zero count.
  if (d == nullptr || d->count == d->capacity) {
    int32_t capacity = d == nullptr ? 10 : d->capacity * 2;
    auto *grown = static_cast<Dependents *>(
        Colview_realloc(d, sizeof(Dependents) + sizeof(Tcl_Obj *) * uint64_t(capacity)));
    if (d == nullptr) grown->count = 0;
    grown->capacity = capacity;
    origin->data[2].p = d = grown;
  }
  d->items[d->count++] = dependent;
}

// Takes out one entry, if there is one. A word may have become a view only after the dependent was
// built, in which case nothing was registered and the search just ends.
void removeDependent(Tcl_Obj *word, Tcl_Obj *dependent) {
  auto *d = static_cast<Dependents *>(originOf(word)->data[2].p);
  if (d == nullptr) return;
  for (int32_t i = d->count - 1; i >= 0; --i) {
    if (d->items[i] == dependent) {
      // The order of entries has no meaning, so the last one fills the gap. With a single entry
      // this copies the entry onto itself and leaves a count of zero.
      d->items[i] = d->items[--d->count];
      break;
    }
  }
  if (d->count == 0) {
    ZynMem_free(d);
    originOf(word)->data[2].p = nullptr;
  }
}

// ---- The "view" type ----------------------------------------------------------------------------

void freeView(Tcl_Obj *obj) {
  PoolScope pool;
  ColviewSequence *view = viewOf(obj), *origin = originOf(obj);
  // A value that loses its view takes the values made from it along (they will be rebuilt).
  auto *d = static_cast<Dependents *>(origin->data[2].p);
  // The list is detached before the loop. Invalidating a dependent runs freeView on it, which
  // calls removeDependent on this value; with data[2] null that returns at once instead of
  // shuffling the block being walked here.
  origin->data[2].p = nullptr;
  if (d != nullptr) {
    for (int32_t i = d->count - 1; i >= 0; --i) {
      // Invalidating a dependent may drop the last reference to it (through the words it held):
      // it stays alive until it is done.
      Tcl_Obj *dependent = d->items[i];
      // A dependent with a count of zero has no owner yet. Raising and lowering its count would
      // destroy it under whoever is still building it, so it is left alone.
      bool held = dependent->refCount > 0;
      if (held) Tcl_IncrRefCount(dependent);
      Colview_invalidate(dependent);
      if (held) Tcl_DecrRefCount(dependent);
    }
    ZynMem_free(d);
  }
  Tcl_Obj *const *words = wordsOf(origin);
  for (int32_t i = 0; i < origin->count; ++i) {
    // The typePtr test is needed because a word may have turned into another type since, and its
    // internal representation then has no origin. A value that is its own word was not registered
    // by Colview_setViewRep.
    if (words[i]->typePtr == &kViewObjType && words[i] != obj) removeDependent(words[i], obj);
  }
  // Cleared before the releases: dropping the origin can destroy words and run further code, which
  // must no longer take this value for a view.
  obj->typePtr = nullptr;
  Colview_release(origin);
  Colview_release(view);
}

// The copy shares the view but gets an origin list of its own over the same words, because the
// Dependents block hangs on the origin and belongs to one value. It is also registered with those
// words, so a change reaches the copy as well as the source.
void dupView(Tcl_Obj *src, Tcl_Obj *dup) {
  PoolScope pool;
  ColviewSequence *origin = originOf(src);
  Colview_setViewRep(dup, viewOf(src), origin->count, wordsOf(origin));
}

// The words are joined by Tcl's list quoting, so a word with spaces, such as a nested view
// command, comes back as one word when the string is parsed again.
void updateView(Tcl_Obj *obj) {
  ColviewSequence *origin = originOf(obj);
  Tcl_Obj *list = Tcl_NewListObj(origin->count, wordsOf(origin));
  Tcl_Size n = 0;
  const char *text = Tcl_GetStringFromObj(list, &n);
  Tcl_InitStringRep(obj, text, size_t(n));
  // The list was created with no references; this frees it after its text has been copied.
  Tcl_BounceRefCount(list);
}

// Counts the conversions to a view that are nested on this thread. A thousand may be active at
// once, and the next one is refused.
thread_local int tConversionDepth = 0;

// Declared early because the function's address serves two ends: it is the trace callback set
// below and the key by which Colview_tracedValue finds that trace again.
char *variableTrace(ClientData data, Tcl_Interp *, const char *name1, const char *name2, int flags);

// Turns a value into a view by its number of words. None gives the empty meta view, one is a row
// count or "@name", and two or more are a command whose result must itself convert to a view. The
// words are kept as origin. On failure the value keeps the representation it had.
int setViewFromAny(Tcl_Interp *interp, Tcl_Obj *obj) {
  PoolScope pool;
  // A value whose command returns itself (or a chain of such values) would nest without end.
  if (tConversionDepth >= 1000) {
    if (interp != nullptr) {
      Tcl_SetObjResult(interp,
                       Tcl_NewStringObj("too many nested evaluations (infinite loop?)", -1));
    }
    return TCL_ERROR;
  }
  // Counting down in a destructor covers the many early returns below.
  struct Depth {
    Depth() { ++tConversionDepth; }
    ~Depth() { --tConversionDepth; }
  } depth;
  Tcl_Size n = 0;
  Tcl_Obj **elements = nullptr;
  if (Tcl_ListObjGetElements(interp, obj, &n, &elements) != TCL_OK) return TCL_ERROR;
  // Our own copy of the words: the value's list form is about to be replaced.
  Tcl_Obj *words = Tcl_NewListObj(n, elements);
  Tcl_IncrRefCount(words);
  struct Hold {
    Tcl_Obj *o;
    ~Hold() { Tcl_DecrRefCount(o); }
  } hold{words};
  // Read again from the copy, so the pointers refer to words that stay held until the end of the
  // function.
  Tcl_ListObjGetElements(nullptr, words, &n, &elements);
  ColviewSequence *view = nullptr;
  Tcl_Obj *origin[1];
  Tcl_Obj *const *originWords = elements;
  Tcl_Size originCount = n;
  if (n == 0) {
    view = Colview_emptyMeta();
  } else if (n == 1) {
    int rows = 0;
    const char *text = Tcl_GetString(elements[0]);
    // A word that is not an integer leaves Tcl's own message in the interpreter. The "@" branch
    // clears it, while for other words it stands as the error of the conversion.
    if (Tcl_GetIntFromObj(interp, elements[0], &rows) == TCL_OK) {
      if (rows < 0) {
        // A negative count fails without a message of its own.
        if (interp != nullptr) Tcl_ResetResult(interp);
        return TCL_ERROR;
      }
      view = Colview_countView(rows);
    } else if (text[0] == '@') {
      if (interp == nullptr) return TCL_ERROR;
      Tcl_ResetResult(interp);
      // An earlier use of the same variable has left a trace that holds its value. Sharing that
      // value means one trace per variable, and a single write then reaches all views made from
      // it.
      Tcl_Obj *held = Colview_tracedValue(interp, text + 1);
      if (held == nullptr) {
        Tcl_Obj *value =
            Tcl_GetVar2Ex(interp, text + 1, nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
        if (value == nullptr) return TCL_ERROR;
        held = Colview_mutableArg(interp, value);
        if (held == nullptr) return TCL_ERROR;
        // This reference belongs to the trace, and variableTrace drops it when the trace fires. If
        // the trace cannot be set, it is given back just below.
        Tcl_IncrRefCount(held);
        if (Tcl_TraceVar2(interp, text + 1, nullptr,
                          TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, variableTrace,
                          held) != TCL_OK) {
          Tcl_DecrRefCount(held);
          return TCL_ERROR;
        }
      }
      view = Colview_viewFromObj(interp, held);
      if (view == nullptr) return TCL_ERROR;
      // The word recorded is the held value and not the text "@name". That makes this view a
      // dependent of the held value, so when variableTrace invalidates it, this view loses its
      // representation too and reads the variable afresh on next use.
      origin[0] = held;
      originWords = origin;
      originCount = 1;
    } else {
      return TCL_ERROR;
    }
  } else {
    // A command cannot run without an interpreter, so with null this form fails while an empty
    // value or a row count still converts.
    if (interp == nullptr) return TCL_ERROR;
    // A separate list for the evaluation: whatever the operator lookup puts in it, the origin
    // keeps the words as they were written.
    Tcl_Obj *command = Tcl_NewListObj(n, elements);
    Tcl_IncrRefCount(command);
    if (Colview_resolveOperator(interp, command) != 0) {
      Tcl_DecrRefCount(command);
      return TCL_ERROR;
    }
    // Converting a value must not disturb the result the interpreter already holds. On success the
    // saved state is put back; on failure it is discarded, so the command's error message remains
    // for the caller.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Size cn = 0;
    Tcl_Obj **cv = nullptr;
    Tcl_ListObjGetElements(nullptr, command, &cn, &cv);
    int code = Tcl_EvalObjv(interp, cn, cv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    if (code == TCL_OK) {
      Tcl_Obj *result = Tcl_GetObjResult(interp);
      // Held because converting the result may evaluate further commands, which replace the
      // interpreter's result and could free it.
      Tcl_IncrRefCount(result);
      view = Colview_viewFromObj(interp, result);
      Tcl_DecrRefCount(result);
    }
    if (view == nullptr) {
      Tcl_DiscardInterpState(state);
      return TCL_ERROR;
    }
    Tcl_RestoreInterpState(interp, state);
  }
  if (view == nullptr) return TCL_ERROR;
  // Last step, since it discards the old list form of obj. The view is still kept by this
  // function's pool at this point and gains a lasting reference here.
  Colview_setViewRep(obj, view, originCount, originWords);
  return TCL_OK;
}

// ---- The "column" type --------------------------------------------------------------------------

inline ColviewSequence *columnSeq(Tcl_Obj *obj) {
  return static_cast<ColviewSequence *>(obj->internalRep.twoPtrValue.ptr1);
}
inline int32_t columnPos(Tcl_Obj *obj) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(obj->internalRep.twoPtrValue.ptr2));
}

void freeColumn(Tcl_Obj *obj) {
  PoolScope pool;
  Colview_release(columnSeq(obj));
  obj->typePtr = nullptr;
}

// Both values share one sequence, each with its own reference; freeColumn gives back one.
void dupColumn(Tcl_Obj *src, Tcl_Obj *dup) {
  Tcl_ObjInternalRep rep;
  rep.twoPtrValue.ptr1 = Colview_retain(columnSeq(src));
  rep.twoPtrValue.ptr2 = src->internalRep.twoPtrValue.ptr2;
  Tcl_StoreInternalRep(dup, &kColumnObjType, &rep);
}

Tcl_Obj *quietItemToObj(int kind, const ColviewItem *item, Tcl_Interp *interp);

// Builds the string as a Tcl list with one element per row, so a column of the integers 1, 2 and 3
// reads "1 2 3". A null sequence gives an empty string.
void updateColumn(Tcl_Obj *obj) {
  PoolScope pool;
  ColviewSequence *s = columnSeq(obj);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  // Columns can come from any kind of sequence, so the rows are read through the general getter
  // and not from a list.
  ColviewColumn column = {s, columnPos(obj)};
  for (int32_t r = 0; s != nullptr && r < s->count; ++r) {
    ColviewItem item;
    int kind = Colview_getItem(column, r, &item);
    // Error items (and views that are no views) are empty elements: the string always exists.
    Tcl_Obj *element = quietItemToObj(kind, &item, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, element != nullptr ? element : Tcl_NewObj());
  }
  Tcl_Size n = 0;
  const char *text = Tcl_GetStringFromObj(list, &n);
  Tcl_InitStringRep(obj, text, size_t(n));
  Tcl_DecrRefCount(list);
}

// Any valid Tcl list becomes a column of Tcl values, with no conversion of the elements. An
// invalid list is an error and leaves the value as it was.
int setColumnFromAny(Tcl_Interp *interp, Tcl_Obj *obj) {
  PoolScope pool;
  // The column needs a list of its own, because storing the new representation below frees the
  // list form of obj together with its element array.
  Tcl_Obj *copy = Tcl_DuplicateObj(obj);
  Tcl_IncrRefCount(copy);
  ColviewSequence *s = newListObj(interp, copy);
  // newListObj has taken its own reference by now, so this leaves the sequence as sole owner, or
  // frees the copy if there was an error.
  Tcl_DecrRefCount(copy);
  if (s == nullptr) return TCL_ERROR;
  Tcl_ObjInternalRep rep;
  rep.twoPtrValue.ptr1 = Colview_retain(s);
  rep.twoPtrValue.ptr2 = reinterpret_cast<void *>(intptr_t(-1));
  Tcl_StoreInternalRep(obj, &kColumnObjType, &rep);
  return TCL_OK;
}

}  // namespace

// Data slots: 0 holds the list, 1 its element array and 2 the dependents when the sequence is the
// origin of a view.
const ColviewSeqType kTypeListObj = {"listobj", listObjGetter, 0, listObjCleaner};
// The address is the identity of the type: code here compares typePtr with it before touching the
// internal representation.
const Tcl_ObjType kViewObjType = {"view",     freeView,       dupView,
                                  updateView, setViewFromAny, TCL_OBJTYPE_V0};
const Tcl_ObjType kColumnObjType = {"column",     freeColumn,       dupColumn,
                                    updateColumn, setColumnFromAny, TCL_OBJTYPE_V0};

// ---- Conversions --------------------------------------------------------------------------------

ColviewSequence *Colview_viewFromObj(Tcl_Interp *interp, Tcl_Obj *obj) {
  if (obj->typePtr != &kViewObjType && Tcl_ConvertToType(interp, obj, &kViewObjType) != TCL_OK) {
    return nullptr;
  }
  // Held until the pool drains: the value may change type before the caller is done.
  return Colview_autorelease(Colview_retain(viewOf(obj)));
}

// On failure the sequence is null and the number -1; a caller tests the sequence, since -1 is also
// the number of a valid single column. The sequence is borrowed from the pool, so to keep it
// longer the caller must retain it.
ColviewColumn Colview_columnFromObj(Tcl_Interp *interp, Tcl_Obj *obj) {
  if (obj->typePtr != &kColumnObjType &&
      Tcl_ConvertToType(interp, obj, &kColumnObjType) != TCL_OK) {
    return {nullptr, -1};
  }
  return {Colview_autorelease(Colview_retain(columnSeq(obj))), columnPos(obj)};
}

// Returns a new value without references, which the caller must store or hold.
Tcl_Obj *Colview_newColumnObj(ColviewSequence *seq, int32_t pos) {
  Tcl_Obj *obj = Tcl_NewObj();
  Tcl_ObjInternalRep rep;
  rep.twoPtrValue.ptr1 = Colview_retain(seq);
  rep.twoPtrValue.ptr2 = reinterpret_cast<void *>(intptr_t(pos));
  Tcl_StoreInternalRep(obj, &kColumnObjType, &rep);
  // A new Tcl value starts with a valid empty string. Unless it is dropped, the column would read
  // as empty and updateColumn would not be called.
  Tcl_InvalidateStringRep(obj);
  return obj;
}

// Makes obj a view value with the given words as origin. The string of obj is left untouched: a
// conversion keeps the text it came from, while a caller that builds a fresh value has to
// invalidate it.
void Colview_setViewRep(Tcl_Obj *obj, ColviewSequence *view, Tcl_Size count,
                        Tcl_Obj *const *words) {
  Tcl_Obj *list = Tcl_NewListObj(count, words);
  ColviewSequence *origin = newListObj(nullptr, list);
  Tcl_ObjInternalRep rep;
  rep.twoPtrValue.ptr1 = Colview_retain(view);
  rep.twoPtrValue.ptr2 = Colview_retain(origin);
  // Storing frees any earlier representation of obj, which may hold the last reference to these
  // very words or to this view. The new list and both retains must therefore come first.
  Tcl_StoreInternalRep(obj, &kViewObjType, &rep);
  Tcl_Obj *const *w = wordsOf(origin);
  for (int32_t i = 0; i < origin->count; ++i) {
    // Registration follows the store, because freeing an earlier view representation takes obj out
    // of the lists of its words and could remove an entry made too soon. A value is not made its
    // own dependent.
    if (w[i]->typePtr == &kViewObjType && w[i] != obj) addDependent(w[i], obj);
  }
}

// Builds the command that describes a view, in one of three shapes: "mdef" with a field list for a
// meta view, "data" with the meta view and the columns for a view with fields, or the bare row
// count. A view of 5 rows and no fields becomes "5".
Tcl_Obj *Colview_viewToObj(ColviewSequence *view) {
  Tcl_Obj *obj = Tcl_NewObj();
  int32_t width = Colview_width(view);
  Tcl_Obj *stack[8];
  Tcl_Obj **words = stack;
  Tcl_Size n = 0;
  if (Colview_meta(view) == Colview_metaMeta()) {
    // A meta view without rows gets no words at all. Its string is empty, which setViewFromAny
    // turns back into the empty meta view.
    if (Colview_rows(view) > 0) {
      words[n++] = Tcl_NewStringObj("mdef", 4);
      words[n++] = Colview_metaToList(view);
    }
  } else if (width > 0) {
    // Two words come before the columns, so up to 6 columns fit on the stack and the seventh moves
    // the words to allocated memory.
    if (width + 2 > 8) {
      words = static_cast<Tcl_Obj **>(Colview_alloc(sizeof(Tcl_Obj *) * (uint64_t(width) + 2)));
    }
    words[n++] = Tcl_NewStringObj("data", 4);
    // The recursion describes the meta view in the same way and ends at one whose own meta is the
    // view that describes meta views.
    words[n++] = Colview_viewToObj(Colview_meta(view));
    for (int32_t c = 0; c < width; ++c) {
      ColviewColumn col = Colview_column(view, c);
      words[n++] = Colview_newColumnObj(col.seq, col.pos);
    }
  } else {
    words[n++] = Tcl_NewWideIntObj(Colview_rows(view));
  }
  Colview_setViewRep(obj, view, n, words);
  Tcl_InvalidateStringRep(obj);
  // The list made in Colview_setViewRep has copied the pointers and holds the words, so the array
  // itself is no longer needed.
  if (words != stack) ZynMem_free(words);
  return obj;
}

// Drops the view of a value but keeps the value, which converts again on next use. Through
// freeView this spreads to the values made from it. Other types are left alone.
void Colview_invalidate(Tcl_Obj *obj) {
  if (obj->typePtr != &kViewObjType) return;
  // The string must exist before the representation goes; it is then all that is left to rebuild
  // the view from, and updateView needs the origin to write it.
  Tcl_GetString(obj);
  Tcl_FreeInternalRep(obj);
}

namespace {

// Gives an item as a Tcl value, or null for an error item, an invalid view or an unknown kind.
// With a null interpreter no message is left.
Tcl_Obj *quietItemToObj(int kind, const ColviewItem *item, Tcl_Interp *interp) {
  switch (kind) {
    case kInt:
      return Tcl_NewWideIntObj(item->u.i);
    case kLong:
      return Tcl_NewWideIntObj(item->u.l);
    case kFloat:
      return Tcl_NewDoubleObj(double(item->u.f));
    case kDouble:
      return Tcl_NewDoubleObj(item->u.d);
    case kString:
      return Tcl_NewStringObj(item->u.s, -1);
    case kBytes:
      return Tcl_NewByteArrayObj(static_cast<const unsigned char *>(item->u.b),
                                 Tcl_Size(item->v.len));
    case kObject:
      // The stored value itself, not a copy, so it may already have owners. The other kinds give
      // new values without references; a caller that takes a reference and later drops it handles
      // both.
      return item->u.o;
    case kColumn:
      return Colview_newColumnObj(item->u.seq, item->v.c.col);
    case kView:
      if (Colview_isView(item->u.seq)) return Colview_viewToObj(item->u.seq);
      if (interp != nullptr) Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid view", -1));
      return nullptr;
    case kError:
      if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(Colview_errorMessage(item->u.i), -1));
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Puts TCL variable traces to use: the value held by an "@name" view.
char *variableTrace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                    int flags) {
  PoolScope pool;
  auto *held = static_cast<Tcl_Obj *>(data);
  // A write leaves the trace in place, so it is removed by hand; otherwise it would fire again
  // with a value already released. When the variable is unset, Tcl removes the trace itself.
  if (flags & TCL_TRACE_WRITES) {
    Tcl_UntraceVar2(interp, name1, name2, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                    variableTrace, data);
  }
  // Takes the view from the held value and from the views made of it. The reference is dropped
  // only afterwards, as it may be the last one.
  Colview_invalidate(held);
  Tcl_DecrRefCount(held);
  return nullptr;
}

}  // namespace

// Differs from Colview_itemValue in its failures: here they give null and leave a message in the
// interpreter, there they give an empty value in silence.
Tcl_Obj *Colview_itemToObj(int kind, const ColviewItem *item) {
  return quietItemToObj(kind, item, Colview_interp());
}

Tcl_Obj *Colview_itemValue(int kind, const ColviewItem *item) {
  Tcl_Obj *obj = quietItemToObj(kind, item, nullptr);
  return obj != nullptr ? obj : Tcl_NewObj();
}

// Null when the global variable has no trace of ours. The value is borrowed from the trace and can
// go at the next write to the variable.
Tcl_Obj *Colview_tracedValue(Tcl_Interp *interp, const char *name) {
  return static_cast<Tcl_Obj *>(
      Tcl_VarTraceInfo2(interp, name, nullptr, TCL_GLOBAL_ONLY, variableTrace, nullptr));
}

// ---- Coercion -----------------------------------------------------------------------------------

namespace {

// One item converted to a kind the way argument letters convert their words. Numbers convert
// among themselves directly (integers never from reals); anything else goes through its Tcl value,
// which `keep` receives (to release).
bool convert(Tcl_Interp *interp, int kind, int fromKind, const ColviewItem &in, ColviewItem *out,
             Tcl_Obj **keep) {
  *keep = nullptr;
  // No value is created here, so a string or view item stays owned by its source.
  if (fromKind == kind) {
    *out = in;
    return true;
  }
  bool fromInteger = fromKind == kInt || fromKind == kLong;
  bool fromReal = fromKind == kFloat || fromKind == kDouble;
  if ((fromInteger && (kind == kLong || kind == kFloat || kind == kDouble)) ||
      (fromReal && (kind == kFloat || kind == kDouble))) {
    // For a real source this reads the wrong member, but the result goes unused: the condition
    // above does not admit a real to kLong.
    int64_t integer = fromKind == kInt ? in.u.i : in.u.l;
    double real = fromKind == kFloat    ? double(in.u.f)
                  : fromKind == kDouble ? in.u.d
                                        : double(integer);
    // Clears the whole item first, because a float fills just half of it.
    out->u.l = 0;
    if (kind == kLong) {
      out->u.l = integer;
    } else if (kind == kFloat) {
      // Integers pass through double and are rounded once more here: 16777217 becomes 16777216.
      out->u.f = float(real);
    } else {
      out->u.d = real;
    }
    return true;
  }
  // An item that is already a Tcl value is used as it is, with no extra reference, and keep stays
  // null.
  Tcl_Obj *obj = in.u.o;
  if (fromKind != kObject) {
    obj = quietItemToObj(fromKind, &in, nullptr);
    if (obj == nullptr) return false;
    Tcl_IncrRefCount(obj);
    *keep = obj;
  }
  return Colview_convertWord(interp, kind, obj, out);
}

// A plain vector of a kind filled from rows items of a source (a column or a strided array of
// Tcl values). `strict`: the first item that does not convert gives null; else it is left empty.
template <class Source>
ColviewSequence *fill(Tcl_Interp *interp, int kind, int32_t rows, Source read, bool strict) {
  ColviewSequence *v = nullptr;
  ColviewSequence *builder = nullptr;
  Tcl_Obj *objects = nullptr;
  switch (kind) {
    case kInt:
      v = Colview_newVector(&kTypeI32, rows);
      break;
    case kLong:
      v = Colview_newVector(&kTypeI64, rows);
      break;
    case kFloat:
      v = Colview_newVector(&kTypeF32, rows);
      break;
    case kDouble:
      v = Colview_newVector(&kTypeF64, rows);
      break;
    case kString:
    case kBytes:
      builder = Colview_newStringBuilder(kind == kString);
      break;
    case kView:
      v = Colview_newSequence(rows, &kTypeSequence, uint64_t(rows) * sizeof(void *));
      v->data[1].i = kView;
      break;
    case kObject:
      objects = Tcl_NewListObj(0, nullptr);
      break;
    default:
      return nullptr;
  }
  // Frees the list of values if a strict conversion gives up halfway; it has no owner until
  // newListObj takes it.
  struct Objects {
    Tcl_Obj *o;
    ~Objects() {
      if (o != nullptr) Tcl_BounceRefCount(o);
    }
  } hold{objects};
  for (int32_t r = 0; r < rows; ++r) {
    ColviewItem in, out{};
    int from = read(r, &in);
    Tcl_Obj *keep = nullptr;
    bool ok;
    if (kind == kObject) {
      // No keep is needed for this kind, as the list takes its own reference when the value is
      // appended.
      out.u.o = from == kObject ? in.u.o : quietItemToObj(from, &in, nullptr);
      ok = out.u.o != nullptr;
    } else {
      ok = from != kError && convert(interp, kind, from, in, &out, &keep);
    }
    if (!ok) {
      // A failed conversion may still have created a temporary value.
      if (keep != nullptr) Tcl_DecrRefCount(keep);
      if (strict) return nullptr;
      out = {};
      out.u.s = "";
    }
    switch (kind) {
      case kInt:
        Colview_ints(v)[r] = out.u.i;
        break;
      case kLong:
        static_cast<int64_t *>(v->data[0].p)[r] = out.u.l;
        break;
      case kFloat:
        static_cast<float *>(v->data[0].p)[r] = out.u.f;
        break;
      case kDouble:
        static_cast<double *>(v->data[0].p)[r] = out.u.d;
        break;
      case kString:
        Colview_builderAdd(builder, ok ? out.u.s : "", -1);
        break;
      case kBytes:
        Colview_builderAdd(builder, ok ? out.u.b : "", ok ? out.v.len : 0);
        break;
      case kView: {
        // A failed item becomes the empty meta view, so the column has a retained view in each
        // slot.
        ColviewSequence *view = ok ? out.u.seq : Colview_emptyMeta();
        static_cast<ColviewSequence **>(v->data[0].p)[r] = Colview_retain(view);
        break;
      }
      default:
        Tcl_ListObjAppendElement(nullptr, objects, ok ? out.u.o : Tcl_NewObj());
        break;
    }
    // Released after the item is stored and not before, since a converted string or byte item may
    // point into this value.
    if (keep != nullptr) Tcl_DecrRefCount(keep);
  }
  if (builder != nullptr) return Colview_builderFinish(builder);
  if (objects != nullptr) {
    ColviewSequence *s = newListObj(nullptr, objects);
    hold.o = nullptr;
    return s;
  }
  return v;
}

}  // namespace

// The lenient use of fill: there is no interpreter for messages, and an item that does not convert
// does not stop the copy. A kind that fill cannot build gives null.
ColviewSequence *Colview_copyColumn(int kind, ColviewColumn column, int32_t rows) {
  return fill(
      nullptr, kind, rows,
      [&](int32_t r, ColviewItem *item) { return Colview_getItem(column, r, item); }, false);
}

// Gives the column form of a value in the wanted kind. Row 0 stands for the whole column: if it
// already has that kind, the column is returned as it is, without a copy. Otherwise a new vector
// is filled strictly, and its column number is -1.
ColviewColumn Colview_coerce(Tcl_Interp *interp, int kind, Tcl_Obj *value) {
  ColviewColumn c = Colview_columnFromObj(interp, value);
  if (c.seq == nullptr || c.seq->count < 0) return {nullptr, -1};
  int32_t n = c.seq->count;
  if (n > 0) {
    ColviewItem item;
    if (Colview_getItem(c, 0, &item) == kind) return c;
  } else if (kind == kError) {
    return c;
  }
  if (kind == kObject || kind == kColumn || kind == kError || kind == kNone) return {nullptr, -1};
  ColviewSequence *s = fill(
      interp, kind, n, [&](int32_t r, ColviewItem *item) { return Colview_getItem(c, r, item); },
      true);
  return {s, -1};
}

// A column of a flat Tcl list, items first, first + stride ... (the rows of def).
ColviewSequence *Colview_strideColumn(Tcl_Interp *interp, int kind, Tcl_Obj *const *items,
                                      int32_t rows, int32_t first, int32_t stride) {
  // Tcl values need no conversion, so they are shared in a new list.
  if (kind == kObject) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int32_t r = 0; r < rows; ++r) {
      Tcl_ListObjAppendElement(nullptr, list, items[int64_t(r) * stride + first]);
    }
    return newListObj(nullptr, list);
  }
  return fill(
      interp, kind, rows,
      [&](int32_t r, ColviewItem *item) {
        item->u.o = items[int64_t(r) * stride + first];
        return int(kObject);
      },
      true);
}

// ---- Operators ----------------------------------------------------------------------------------

int opCoerce(ColviewItem *a) {
  ColviewColumn c = Colview_coerce(Colview_interp(), Colview_kindOfLetter(a[1].u.s[0]), a[0].u.o);
  return Colview_columnResult(a, c.seq, c.pos);
}

// Takes the type letter first and the value second, the reverse of opCoerce. A failed coercion
// ends here, with the message it left, and nothing is hashed.
int opHashcol(ColviewItem *a) {
  ColviewColumn c = Colview_coerce(Colview_interp(), Colview_kindOfLetter(a[0].u.s[0]), a[1].u.o);
  if (c.seq == nullptr) return kNone;
  return Colview_columnResult(a, Colview_hashColumn(0, c));
}

// Builds a view from a meta view and one column per field. The meta view's row count is the number
// of fields, so 3 rows require exactly 3 columns.
int opData(ColviewItem *a) {
  ColviewSequence *meta = a[0].u.seq;
  auto *const *columns = a[1].u.objv;
  int64_t given = a[1].v.len;
  // Only a view shaped like a meta view can describe fields.
  if (!Colview_isMetaShaped(meta)) return Colview_viewResult(a, nullptr);
  int32_t n = Colview_rows(meta);
  if (given != n) return Colview_errorItem(a, kErrArgCount);
  ColviewSequence *v = Colview_viewFromMeta(meta);
  for (int32_t i = 0; i < n; ++i) {
    // Each column is brought to the kind its field declares. The first that does not convert ends
    // the operator, and the partly filled view is not returned.
    ColviewColumn c = Colview_coerce(Colview_interp(), Colview_kinds(v)[i], columns[i]);
    if (c.seq == nullptr) return kNone;
    Colview_setSlot(v, i, c);
  }
  return Colview_viewResult(a, v);
}

}  // namespace colview::detail

// ---- Mutable-view arguments and provenance ------------------------------------------------------

namespace colview::detail {

// Finds the value that stands for a mutable view behind an argument. The result may be the
// argument itself, a borrowed value or a new list without references, so a caller that keeps it
// takes a reference. Null means that a conversion failed.
Tcl_Obj *Colview_mutableArg(Tcl_Interp *interp, Tcl_Obj *value) {
  ColviewSequence *view = Colview_viewFromObj(interp, value);
  if (view == nullptr) return nullptr;
  if (Colview_isMutableView(view)) return value;
  // Valid because the conversion above has left value with a view representation.
  ColviewSequence *origin = originOf(value);
  Tcl_Obj *const *words = wordsOf(origin);
  int32_t n = origin->count;
  const char *first = n > 0 ? Tcl_GetString(words[0]) : "";
  if (n == 1 && first[0] == '@') {
    Tcl_Obj *held = Colview_tracedValue(interp, first + 1);
    return held != nullptr ? held : value;
  }
  if (n >= 2 && strcmp(first, "get") == 0) {
    // A subview is addressed through its parent, so the parent is resolved first and put back in
    // its place: "get X 0 sub" with X resolving to M becomes the list "get M 0 sub". Nested "get"
    // commands resolve from the inside out.
    Tcl_Obj *inner = Colview_mutableArg(interp, words[1]);
    if (inner == nullptr) return nullptr;
    Tcl_Obj *command = Tcl_NewListObj(n, words);
    Tcl_ListObjReplace(nullptr, command, 1, 1, 1, &inner);
    return command;
  }
  return value;
}

// Describes what a view value was made from: a "-" and then one entry per word. A value that is
// not currently a view is not converted and gives kNone.
int opDeps(ColviewItem *a) {
  Tcl_Obj *value = a[0].u.o;
  if (value->typePtr != &kViewObjType) return kNone;
  ColviewSequence *origin = originOf(value);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("-", 1));
  Tcl_Obj *const *words = wordsOf(origin);
  for (int32_t i = 0; i < origin->count; ++i) {
    Tcl_Obj *w = words[i];
    Tcl_Obj *entry;
    // Tested before the word is read as a list, because that would replace its view and invalidate
    // the values made from it, including the one being described.
    if (w->typePtr == &kViewObjType) {
      ColviewSequence *v = viewOf(w);
      ColviewSequence *first = Colview_slots(v)[0].seq;
      // Such a word is shown as three parts: the storage type of its first column, its field list
      // and its row count.
      Tcl_Obj *parts[3] = {Tcl_NewStringObj(first != nullptr ? first->type->name : "", -1),
                           Colview_metaToList(Colview_meta(v)), Tcl_NewWideIntObj(Colview_rows(v))};
      entry = Tcl_NewListObj(3, parts);
    } else {
      Tcl_Obj *element = nullptr;
      if (Tcl_ListObjIndex(nullptr, w, 0, &element) != TCL_OK) {
        // A word that is not a valid list is shown as "?", others by their first element.
        entry = Tcl_NewStringObj("?", 1);
      } else {
        entry = element != nullptr ? element : Tcl_NewObj();
      }
    }
    Tcl_ListObjAppendElement(nullptr, list, entry);
  }
  a[0].u.o = list;
  return kObject;
}

}  // namespace colview::detail

// ---- Native accessors ---------------------------------------------------------------------------

using colview::detail::PoolScope;

// The sequence is retained before the pool closes on return, so the caller owns a reference and
// gives it back with ColviewSequence_release.
extern "C" ColviewSequence *ColviewObj_getView(Tcl_Interp *interp, Tcl_Obj *obj) {
  PoolScope pool;
  return colview::detail::Colview_retain(colview::detail::Colview_viewFromObj(interp, obj));
}

// The column number may be skipped by passing null. It is -1 both for a failure and for a sequence
// that is a single column.
extern "C" ColviewSequence *ColviewObj_getColumn(Tcl_Interp *interp, Tcl_Obj *obj,
                                                 int *columnNumber) {
  PoolScope pool;
  colview::detail::ColviewColumn c = colview::detail::Colview_columnFromObj(interp, obj);
  if (columnNumber != nullptr) *columnNumber = c.pos;
  return colview::detail::Colview_retain(c.seq);
}

extern "C" Tcl_Obj *ColviewObj_newColumn(ColviewSequence *seq, int columnNumber) {
  PoolScope pool;
  return colview::detail::Colview_newColumnObj(seq, columnNumber);
}

// A null type letter is passed on as the letter 0.
extern "C" ColviewSequence *ColviewObj_coerce(Tcl_Interp *interp, Tcl_Obj *value,
                                              const char *typeLetter) {
  PoolScope pool;
  int kind = colview::detail::Colview_kindOfLetter(typeLetter != nullptr ? typeLetter[0] : 0);
  return colview::detail::Colview_retain(colview::detail::Colview_coerce(interp, kind, value).seq);
}

// Gives back the reference obtained from one of the accessors above.
extern "C" void ColviewSequence_release(ColviewSequence *seq) {
  PoolScope pool;
  colview::detail::Colview_release(seq);
}
