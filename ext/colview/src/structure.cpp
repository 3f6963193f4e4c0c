// The textual forms of a view's structure: the compact structure string ("SI(SD)"), the
// description ("name:S,age:I,parts[id:S]") and the Tcl list form ("name age:I {parts {id}}").
#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

void appendText(ColviewChunkBuffer *b, const char *text) {
  Colview_bufferAppend(b, text, strlen(text));
}

void appendChar(ColviewChunkBuffer *b, char c) { Colview_bufferAppend(b, &c, 1); }

// Deeper structures than any parser accepts only come from cycles: they end the walk.
void walk(ColviewChunkBuffer *b, ColviewSequence *meta, bool described, int depth) {
  int32_t n = Colview_rows(meta);
  for (int32_t i = 0; i < n; ++i) {
    char letter = static_cast<char>(Colview_metaTypeLetter(meta, i));
    ColviewSequence *sub = letter == 'V' ? Colview_metaSub(meta, i) : nullptr;
    bool nested = sub != nullptr && Colview_rows(sub) > 0 && depth < kMaxDepth;
    if (described) {
      if (i > 0) appendChar(b, ',');
      appendText(b, Colview_metaName(meta, i));
      if (nested) {
        appendChar(b, '[');
        walk(b, sub, true, depth + 1);
        appendChar(b, ']');
      } else {
        appendChar(b, ':');
        if (letter != 0) appendChar(b, letter);
      }
    } else if (nested) {
      appendChar(b, '(');
      walk(b, sub, false, depth + 1);
      appendChar(b, ')');
    } else if (letter != 0) {
      appendChar(b, letter);
    }
  }
}

const char *structureText(ColviewSequence *meta, bool described) {
  ColviewChunkBuffer b;
  walk(&b, meta, described, 0);
  ColviewSequence *s = Colview_newStringBuilder(true);
  appendChar(&b, 0);
  uint64_t n = 0;
  void *text = Colview_bufferFlatten(&b, &n);
  Colview_builderAdd(s, text, int64_t(n));
  ZynMem_free(text);
  Colview_builderFinish(s);
  return Colview_stringPointers(s)[0];
}

Tcl_Obj *metaList(ColviewSequence *meta, int depth) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  int32_t n = Colview_rows(meta);
  for (int32_t i = 0; i < n; ++i) {
    int letter = Colview_metaTypeLetter(meta, i);
    const char *name = Colview_metaName(meta, i);
    Tcl_Obj *field;
    if (letter == 'S') {
      field = Tcl_NewStringObj(name, -1);
    } else if (letter == 'V') {
      Tcl_Obj *pair[2] = {
          Tcl_NewStringObj(name, -1),
          depth < kMaxDepth ? metaList(Colview_metaSub(meta, i), depth + 1) : Tcl_NewObj()};
      field = Tcl_NewListObj(2, pair);
    } else {
      char suffix[2] = {':', static_cast<char>(letter)};
      field = Tcl_NewStringObj(name, -1);
      Tcl_AppendToObj(field, suffix, letter != 0 ? 2 : 1);
    }
    Tcl_ListObjAppendElement(nullptr, list, field);
  }
  return list;
}

}  // namespace

const char *Colview_structureString(ColviewSequence *meta) { return structureText(meta, false); }

const char *Colview_structDesc(ColviewSequence *meta) { return structureText(meta, true); }

Tcl_Obj *Colview_metaToList(ColviewSequence *meta) { return metaList(meta, 0); }

int opStructure(ColviewItem *a) {
  a[0].u.s = Colview_structureString(Colview_meta(a[0].u.seq));
  return kString;
}

int opStructdesc(ColviewItem *a) {
  a[0].u.s = Colview_structDesc(Colview_meta(a[0].u.seq));
  return kString;
}

}  // namespace colview::detail
