// Changing views (set, insert, delete, append), the modification info of a mutable view, the
// script-level iteration loop with its lazily filled cursor variables, and structured get.
#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

// The operators here share one convention: arguments arrive in the item array a, the result goes
// back into a[0] and the returned kind tells how to read it, while failures leave through kNone or
// an error item. Insert, delete and append are one row replacement with different ranges. The loop
// operator sets read traces on array elements, advances a shared row number and lets the traces
// fetch cells on demand. The get operator walks a path of words, keeping a current view that a
// cell can replace with a nested one.
inline Tcl_Interp *interpreter() { return Colview_interp(); }

// A remap view over the rows listed in a chunk buffer of int32 row numbers.
ColviewSequence *rowsOf(ColviewSequence *view, const ColviewChunkBuffer &rows) {
  ColviewSequence *map = Colview_bufferToInts(&rows);
  return Colview_remapView(view, map, 0, map->count);
}

}  // namespace

// ---- Changes ------------------------------------------------------------------------------------

int opSet(ColviewItem *a) {
  Tcl_Interp *interp = interpreter();
  ColviewSequence *v = a[0].u.seq;
  int64_t row = a[1].u.i;
  auto *const *words = a[2].u.objv;
  int64_t n = a[2].v.len;
  if (n % 2 != 0) return Colview_errorItem(a, kErrArgCount);
  int64_t size = Colview_rows(v);
  // A negative row counts from the end: with 5 rows, -1 becomes 4, while -6 becomes -1 and is
  // refused.
  if (row < 0) row += size;
  if (row < 0 || row >= size) return Colview_errorItem(a, kErrRow);
  ColviewSequence *meta = Colview_meta(v);
  // Words come as column and value pairs, and each change starts from the view the previous one
  // returned, so a later pair for the same column wins. With no pairs the view goes back as it was
  // given.
  for (int64_t i = 0; i < n; i += 2) {
    int32_t column = Colview_columnRef(meta, words[i]);
    if (column < 0) return kNone;
    int kind = Colview_kinds(v)[column];
    if (!Colview_settableKind(kind)) return Colview_fail("set: invalid column type");
    ColviewItem value;
    if (!Colview_convertWord(interp, kind, words[i + 1], &value)) {
      return kNone;
    }
    v = Colview_setCell(v, int32_t(row), column, &value);
    if (v == nullptr) return Colview_errorItem(a, kErrRow);
  }
  return Colview_viewResult(a, v);
}

// A row equal to the row count is accepted and inserts after the last row; unlike in set, a
// negative row is an error.
int opInsert(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int32_t row = a[1].u.i;
  if (row < 0 || row > Colview_rows(v)) return Colview_errorItem(a, kErrRow);
  return Colview_viewResult(a, Colview_replaceRows(v, row, 0, a[2].u.seq));
}

int opDelete(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  int64_t size = Colview_rows(v), row = a[1].u.i, count = a[2].u.i;
  // The count is compared with what is left after row, so no sum can overflow: with 5 rows, row 3
  // takes a count of 2 but not 3.
  if (row < 0 || row > size || count < 0 || count > size - row)
    return Colview_errorItem(a, kErrRow);
  return Colview_viewResult(
      a, Colview_replaceRows(v, int32_t(row), int32_t(count), Colview_countView(0)));
}

int opAppend(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  return Colview_viewResult(a, Colview_replaceRows(v, Colview_rows(v), 0, a[1].u.seq));
}

// ---- Modification info --------------------------------------------------------------------------

int opMutinfo(ColviewItem *a) {
  ColviewMutationInfo info;
  if (!Colview_mutationInfo(a[0].u.seq, &info)) return kNone;
  Tcl_Obj *items[7] = {
      Colview_viewToObj(info.inserted),       Colview_viewToObj(info.changedValues),
      Colview_viewToObj(info.changedMasks),   Colview_newColumnObj(info.deleted, -1),
      Colview_newColumnObj(info.changed, -1), Colview_newColumnObj(info.insertedRows, -1),
      Colview_newColumnObj(info.entries, -1)};
  a[0].u.o = Tcl_NewListObj(7, items);
  return kObject;
}

// ---- loop ---------------------------------------------------------------------------------------

namespace {

// Shared by every cursor of one loop; moving row is what makes the filled variables stale.
struct LoopState {
  int32_t row;
  ColviewSequence *view;
  Tcl_Obj *array;
};

struct Cursor {
  LoopState *state;
  int32_t field;  // -1 for "#"
  Tcl_Obj *element;
  // The row this variable was last filled for; -1 matches no row of the view, so the first read in
  // row 0 fetches.
  int32_t last;
};

// Runs when a script reads a cursor variable and stores the current row's cell in it before the
// read completes. Later reads in the same row return at once, so a value the body assigns after
// its first read stays until the row changes, while one assigned before it is overwritten.
char *cursorTrace(ClientData data, Tcl_Interp *interp, const char *, const char *, int) {
  auto *c = static_cast<Cursor *>(data);
  LoopState *s = c->state;
  if (c->last == s->row) return nullptr;
  // Traces fire only while the loop command runs, so its pool (or that of a command nested in
  // the body) takes whatever reading the cell makes.
  Tcl_Obj *value;
  if (c->field < 0) {
    value = Tcl_NewWideIntObj(s->row);
  } else {
    ColviewItem item;
    int kind = Colview_getItem(Colview_column(s->view, c->field), s->row, &item);
    value = Colview_itemValue(kind, &item);
  }
  if (Tcl_ObjSetVar2(interp, s->array, c->element, value, 0) == nullptr) {
    // Tcl takes this as the error message and does not free it, since the trace was set without a
    // result flag; it has to be a static string.
    return const_cast<char *>("cursor_tracer?");
  }
  c->last = s->row;
  return nullptr;
}

}  // namespace

int opLoop(ColviewItem *a) {
  Tcl_Interp *interp = interpreter();
  auto *const *words = a[0].u.objv;
  int64_t n = a[0].v.len;
  if (n < 2 || n > 4) {
    Tcl_WrongNumArgs(interp, 0, nullptr, "colview loop view ?arrayName? ?-type? body");
    return kNone;
  }
  ColviewSequence *view = Colview_viewFromObj(interp, words[0]);
  if (view == nullptr) return kNone;
  int next = 1;
  Tcl_Obj *array;
  // A second word that starts with a dash is never taken as an array name; the new empty object
  // then serves as the name.
  if (n == 2 || Tcl_GetString(words[1])[0] == '-') {
    array = Tcl_NewObj();
  } else {
    array = words[1];
    next = 2;
  }
  Tcl_IncrRefCount(array);
  static const char *const options[] = {"-where", "-index", "-collect", nullptr};
  enum { kBody = -1, kWhere, kIndex, kCollect };
  int mode = kBody;
  // No interpreter is passed, so a word that matches no option leaves no message and is taken as
  // the body. Flag 0 lets unique abbreviations such as -w match.
  if (next < n &&
      Tcl_GetIndexFromObj(nullptr, words[next], options, "option", 0, &mode) == TCL_OK) {
    ++next;
  } else {
    mode = kBody;
  }
  if (next >= n) {
    Tcl_DecrRefCount(array);
    Tcl_WrongNumArgs(interp, 0, nullptr, "colview loop view ?arrayName? ?-type? body");
    return kNone;
  }
  Tcl_Obj *body = words[next];
  LoopState state{-1, view, array};
  int32_t width = Colview_width(view), rows = Colview_rows(view);
  ColviewSequence *meta = Colview_meta(view);
  // One slot per column plus slot 0 for the row number, hence the f + 1 below. The slots must not
  // move while the traces exist, as each trace keeps the address of its own.
  Cursor *cursors = static_cast<Cursor *>(Colview_zalloc((uint64_t(width) + 1) * sizeof(Cursor)));
  for (int32_t f = -1; f < width; ++f) {
    Cursor &c = cursors[f + 1];
    c = {&state, f, Tcl_NewStringObj(f < 0 ? "#" : Colview_metaName(meta, f), -1), -1};
    Tcl_IncrRefCount(c.element);
    Tcl_TraceVar2(interp, Tcl_GetString(array), Tcl_GetString(c.element), TCL_TRACE_READS,
                  cursorTrace, &c);
  }
  int code = TCL_OK;
  ColviewChunkBuffer hits;
  Tcl_Obj *collected = mode == kCollect ? Tcl_NewListObj(0, nullptr) : nullptr;
  for (int32_t r = 0; r < rows && code == TCL_OK; ++r) {
    state.row = r;
    if (mode == kBody) {
      code = Tcl_EvalObjEx(interp, body, 0);
      // Continue and break count as success; any other code, TCL_RETURN included, stops the loop
      // and later makes the operator return kNone. The expression modes have no such handling.
      if (code == TCL_CONTINUE) code = TCL_OK;
      if (code == TCL_BREAK) {
        code = TCL_OK;
        break;
      }
      if (code == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(
            interp, Tcl_ObjPrintf("\n    (\"loop\" body line %d)", Tcl_GetErrorLine(interp)));
      }
    } else if (mode == kCollect) {
      Tcl_Obj *value = nullptr;
      code = Tcl_ExprObj(interp, body, &value);
      if (code == TCL_OK) {
        Tcl_ListObjAppendElement(nullptr, collected, value);
        // Tcl_ExprObj hands over a reference and the list took its own, so this one is dropped.
        Tcl_DecrRefCount(value);
      }
    } else {
      int yes = 0;
      code = Tcl_ExprBooleanObj(interp, body, &yes);
      if (code == TCL_OK && yes) Colview_bufferAppend(&hits, &r, sizeof r);
    }
  }
  // Runs after errors too. Each removal must repeat the name, flags, procedure and slot address
  // given when the trace was set, and the traces must be gone before the slots are freed.
  for (int32_t f = -1; f < width; ++f) {
    Cursor &c = cursors[f + 1];
    Tcl_UntraceVar2(interp, Tcl_GetString(array), Tcl_GetString(c.element), TCL_TRACE_READS,
                    cursorTrace, &c);
    Tcl_DecrRefCount(c.element);
  }
  ZynMem_free(cursors);
  Tcl_DecrRefCount(array);
  if (code != TCL_OK) {
    if (collected != nullptr) Tcl_BounceRefCount(collected);
    return kNone;
  }
  switch (mode) {
    case kWhere:
      a[0].u.o = Colview_viewToObj(rowsOf(view, hits));
      return kObject;
    case kIndex:
      a[0].u.o = Colview_newColumnObj(Colview_bufferToInts(&hits), -1);
      return kObject;
    case kCollect:
      a[0].u.o = collected;
      return kObject;
    default:
      a[0].u.o = Tcl_GetObjResult(interp);
      return kObject;
  }
}

// ---- get ----------------------------------------------------------------------------------------

namespace {

Tcl_Obj *rowValues(ColviewSequence *v, int32_t r, bool withNames) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  ColviewSequence *meta = Colview_meta(v);
  for (int32_t c = 0; c < Colview_width(v); ++c) {
    ColviewItem item;
    int kind = Colview_getItem(Colview_column(v, c), r, &item);
    if (withNames)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(Colview_metaName(meta, c), -1));
    Tcl_ListObjAppendElement(nullptr, list, Colview_itemValue(kind, &item));
  }
  return list;
}

Tcl_Obj *allValues(ColviewSequence *v) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (int32_t r = 0; r < Colview_rows(v); ++r) {
    Tcl_Obj *row = rowValues(v, r, false);
    // Appending puts the row's elements into the one flat list, so two rows of two columns give
    // four elements and the row list can be freed.
    Tcl_ListObjAppendList(nullptr, list, row);
    Tcl_BounceRefCount(row);
  }
  return list;
}

}  // namespace

int opGet(ColviewItem *a) {
  Tcl_Interp *interp = interpreter();
  ColviewSequence *v = a[0].u.seq;
  auto *const *words = a[1].u.objv;
  int64_t n = a[1].v.len, i = 0;
  if (n == 0) {
    a[0].u.o = allValues(v);
    return kObject;
  }
  // A pass goes round again only when words remain, so the read of words[i++] at its top stays
  // inside the array.
  for (;;) {
    Tcl_Obj *spec = words[i++];
    const char *s = Tcl_GetString(spec);
    if (strcmp(s, "@") == 0) {
      v = Colview_meta(v);
      if (i == n) return Colview_viewResult(a, v);
      continue;
    }
    if (strcmp(s, "#") == 0) {
      int32_t count = Colview_rows(v);
      if (i == n) return Colview_intResult(a, count);
      v = Colview_countView(count);
      continue;
    }
    ColviewSequence *meta = Colview_meta(v);
    if (strcmp(s, "*") == 0) {
      int32_t rows = Colview_rows(v);
      // A lone star gives one list per row, while two stars give a single flat list of all cells.
      if (i == n) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (int32_t r = 0; r < rows; ++r)
          Tcl_ListObjAppendElement(nullptr, list, rowValues(v, r, false));
        a[0].u.o = list;
        return kObject;
      }
      Tcl_Obj *cspec = words[i++];
      if (i < n) return Colview_errorItem(a, kErrArgCount);
      const char *cs = Tcl_GetString(cspec);
      if (strcmp(cs, "#") == 0) return Colview_columnResult(a, Colview_iota(rows));
      if (strcmp(cs, "*") == 0) {
        a[0].u.o = allValues(v);
        return kObject;
      }
      int32_t c = Colview_columnRef(meta, cspec);
      if (c == -4 || c == -5) return Colview_errorItem(a, kErrColumn);
      if (c < 0) return kNone;
      ColviewColumn col = Colview_column(v, c);
      return Colview_columnResult(a, col.seq, col.pos);
    }
    int r = 0;
    if (Tcl_GetIntFromObj(interp, spec, &r) != TCL_OK) return kNone;
    int64_t row = r < 0 ? int64_t(r) + Colview_rows(v) : r;
    if (row < 0 || row >= Colview_rows(v)) return Colview_errorItem(a, kErrRow);
    if (i == n) {
      a[0].u.o = rowValues(v, int32_t(row), true);
      return kObject;
    }
    Tcl_Obj *cspec = words[i++];
    const char *cs = Tcl_GetString(cspec);
    // The row was already resolved, so -1 in a view of 5 rows yields 4 here.
    if (strcmp(cs, "#") == 0) return Colview_intResult(a, int32_t(row));
    if (strcmp(cs, "*") == 0) {
      a[0].u.o = rowValues(v, int32_t(row), false);
      return kObject;
    }
    int32_t c = Colview_columnRef(meta, cspec);
    if (c == -4 || c == -5) return Colview_errorItem(a, kErrColumn);
    if (c < 0) return kNone;
    ColviewItem item;
    int kind = Colview_getItem(Colview_column(v, c), row, &item);
    if (i == n) {
      a[0] = item;
      return kind;
    }
    // More words: descend into the view this cell holds, or that its Tcl value stands for.
    if (kind == kError) {
      a[0] = item;
      return kind;
    }
    if (kind == kView && Colview_isView(item.u.seq)) {
      v = item.u.seq;
    } else {
      Tcl_Obj *value = Colview_itemToObj(kind, &item);
      if (value == nullptr) return kNone;
      // The reference keeps the value alive during the conversion and frees it afterwards if
      // nothing else holds it.
      Tcl_IncrRefCount(value);
      v = Colview_viewFromObj(interp, value);
      Tcl_DecrRefCount(value);
      if (v == nullptr) return kNone;
    }
  }
}

}  // namespace colview::detail
