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
    // A sub-view without fields gets no brackets; it is written as a plain V, which is also what
    // ends the walk at the depth limit.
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
  // The terminator is part of the text, so the flattened buffer is a C string and n counts it.
  appendChar(&b, 0);
  uint64_t n = 0;
  void *text = Colview_bufferFlatten(&b, &n);
  Colview_builderAdd(s, text, int64_t(n));
  ZynMem_free(text);
  Colview_builderFinish(s);
  // The pointer leads into storage that belongs to s, so the caller must not free it.
  return Colview_stringPointers(s)[0];
}

// A string field is its bare name, a sub-view a pair of name and nested list, and other types are
// written as name:letter. At the depth limit the nested list is empty, but the pair keeps its two
// elements.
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
      // The suffix has no terminator, so its length is given explicitly; a field without a type
      // letter gets just the colon.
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

// ---- Structure descriptions: the compact and the list grammar -----------------------------------

namespace colview::detail {

namespace {

// The fields of one level while it is parsed.
struct Fields {
  // Names, types and subs grow together, one entry per field, and become the three columns of the
  // meta view.
  ColviewChunkBuffer subs;  // meta views (null: the empty meta view)
  ColviewSequence *names = Colview_newStringBuilder(true);
  ColviewSequence *types = Colview_newStringBuilder(true);
  int32_t count = 0;

  // The texts are slices of the input without a terminator, so each is copied and terminated
  // before it goes to the builder.
  void add(const char *name, size_t nameLength, const char *type, size_t typeLength,
           ColviewSequence *sub) {
    char stack[64];
    auto term = [&](const char *text, size_t n) {
      // Up to 63 bytes fit on the stack with the terminator; longer texts are allocated and freed
      // after use.
      char *copy = n < sizeof stack ? stack : static_cast<char *>(Colview_alloc(n + 1));
      memcpy(copy, text, n);
      copy[n] = 0;
      return copy;
    };
    char *n = term(name, nameLength);
    // The name must be handed over before the type is prepared, because both may use the same
    // stack buffer.
    Colview_builderAdd(names, n, -1);
    if (n != stack) ZynMem_free(n);
    char *t = term(type, typeLength);
    Colview_builderAdd(types, t, -1);
    if (t != stack) ZynMem_free(t);
    Colview_bufferAppend(&subs, &sub, sizeof sub);
    ++count;
  }

  // Turns the collected fields into a view whose own structure is the meta of a meta view. It
  // finishes both builders, so it is called once, after the last add.
  ColviewSequence *meta() {
    ColviewSequence *e = Colview_emptyMeta();
    ColviewSequence *m = Colview_viewFromMeta(Colview_meta(e));
    ColviewSequence *subv =
        Colview_newSequence(count, &kTypeSequence, uint64_t(count) * sizeof(void *));
    subv->data[1].i = kView;
    Colview_bufferCopy(&subs, subv->data[0].p);
    auto **p = static_cast<ColviewSequence **>(subv->data[0].p);
    // The buffer held borrowed pointers. Each becomes a counted reference here, and a null turns
    // into the shared empty meta view.
    for (int32_t i = 0; i < count; ++i) p[i] = Colview_retain(p[i] != nullptr ? p[i] : e);
    Colview_setSlot(m, 0, {Colview_builderFinish(names), -1});
    Colview_setSlot(m, 1, {Colview_builderFinish(types), -1});
    Colview_setSlot(m, 2, {subv, -1});
    return m;
  }
};

inline bool isStop(char c) { return c == ':' || c == ',' || c == '[' || c == ']'; }

// Reads fields until a character it cannot use and leaves the cursor there, so the caller decides
// whether leftover text is an error. Null means the nesting is too deep, and the cursor then stays
// where it was.
ColviewSequence *parseLevel(const char **cursor, const char *end, int depth) {
  if (depth > kMaxDepth) return nullptr;
  Fields fields;
  const char *p = *cursor;
  // Empty text means no fields at the top level alone; a nested level reads at least one field.
  if (depth == 0 && p == end) return fields.meta();
  for (;;) {
    const char *name = p;
    while (p < end && !isStop(*p)) ++p;
    size_t nameLength = size_t(p - name);
    ColviewSequence *sub = nullptr;
    const char *type = "S";
    size_t typeLength = 1;
    if (p < end && *p == ':') {
      ++p;
      // A ':' that ends the text has no type character: read as a string field.
      if (p < end) {
        // The type is a single character. With "parts:V" no sub-structure is read, so the field
        // gets the empty meta view.
        type = p++;
      }
    } else if (p < end && *p == '[') {
      ++p;
      sub = parseLevel(&p, end, depth + 1);
      if (sub == nullptr) return nullptr;
      // A closing bracket may be missing at the end of the text: "parts[id:S" reads like
      // "parts[id:S]".
      if (p < end && *p == ']') ++p;
      type = "V";
    }
    fields.add(name, nameLength, type, typeLength, sub);
    if (p < end && *p == ',') {
      ++p;
      // A comma that ends the text closes the level without adding an unnamed field.
      if (p < end) continue;
    }
    break;
  }
  *cursor = p;
  return fields.meta();
}

// Each element is a list of one or two words: a name with an optional type, then an optional
// nested structure. Null reports a malformed list, an unknown type or too deep nesting, without a
// message.
ColviewSequence *listLevel(Tcl_Obj *list, int depth) {
  if (depth > kMaxDepth) return nullptr;
  Tcl_Size n = 0;
  Tcl_Obj **elements = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &elements) != TCL_OK) return nullptr;
  Fields fields;
  for (Tcl_Size i = 0; i < n; ++i) {
    Tcl_Size m = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(nullptr, elements[i], &m, &words) != TCL_OK || m < 1 || m > 2) {
      return nullptr;
    }
    Tcl_Size length = 0;
    const char *first = Tcl_GetStringFromObj(words[0], &length);
    const char *colon = static_cast<const char *>(memchr(first, ':', size_t(length)));
    size_t nameLength = colon != nullptr ? size_t(colon - first) : size_t(length);
    const char *type = colon != nullptr ? colon + 1 : "";
    size_t typeLength = colon != nullptr ? size_t(first + length - type) : 0;
    // Without a type, or with nothing after the colon, the word count decides: one word is a
    // string field, two are a sub-view.
    if (typeLength == 0) {
      type = m == 1 ? "S" : "V";
      // The first letter alone is checked; any text after it is kept as part of the type.
      typeLength = 1;
    } else if (strchr("BDFLISV", type[0]) == nullptr) {
      return nullptr;
    }
    ColviewSequence *sub = nullptr;
    if (m == 2) {
      sub = listLevel(words[1], depth + 1);
      if (sub == nullptr) return nullptr;
    }
    // A nested structure beside a type other than V must still parse, but is then dropped.
    fields.add(first, nameLength, type, typeLength, type[0] == 'V' ? sub : nullptr);
  }
  return fields.meta();
}

}  // namespace

ColviewSequence *Colview_parseDesc(const char **cursor, const char *end) {
  return parseLevel(cursor, end, 0);
}

ColviewSequence *Colview_metaFromList(Tcl_Interp *, Tcl_Obj *list) { return listLevel(list, 0); }

ColviewSequence *Colview_oneFieldMeta(const char *name) {
  const char *type = "I";
  return Colview_makeMeta(1, &name, &type, nullptr);
}

// Accepts a column number or a name. Failures have their own codes: -1 for an unknown name, -4 for
// a malformed number and -5 for one out of range, while -2 and -3 stand for words starting with #
// and *. A word starting with a digit or minus is never looked up as a name.
int32_t Colview_columnRef(ColviewSequence *meta, Tcl_Obj *word) {
  const char *s = Tcl_GetString(word);
  if (s[0] == '#') return -2;
  if (s[0] == '*') return -3;
  int32_t columns = Colview_rows(meta);
  if (s[0] == '-' || (s[0] >= '0' && s[0] <= '9')) {
    int v = 0;
    if (Tcl_GetIntFromObj(nullptr, word, &v) != TCL_OK) return -4;
    // Negative numbers count from the end: with 4 columns, -1 is column 3 and -5 is out of range.
    int64_t c = v < 0 ? int64_t(v) + columns : v;
    return c >= 0 && c < columns ? int32_t(c) : -5;
  }
  if (columns == 0) return -1;
  ColviewColumn names = Colview_plainStrings(Colview_column(meta, 0));
  int32_t r = Colview_stringLookup(s, names.seq);
  return r >= 0 ? r : -1;
}

// ---- Operators ----------------------------------------------------------------------------------

int opMdesc(ColviewItem *a) {
  const char *text = a[0].u.s;
  const char *p = text, *end = text + strlen(text);
  ColviewSequence *meta = Colview_parseDesc(&p, end);
  // The parser may stop early, so the text is accepted when all of it was used: "a:I]" gives no
  // view.
  return Colview_viewResult(a, p == end ? meta : nullptr);
}

int opMdef(ColviewItem *a) {
  return Colview_viewResult(a, Colview_metaFromList(Colview_interp(), a[0].u.o));
}

int opDef(ColviewItem *a) {
  Tcl_Interp *interp = Colview_interp();
  ColviewSequence *meta = Colview_metaFromList(interp, a[0].u.o);
  if (meta == nullptr) return Colview_viewResult(a, nullptr);
  // A private copy of the items: converting sub-view items may run scripts.
  Tcl_Obj *items = Tcl_DuplicateObj(a[1].u.o);
  // A fresh duplicate has no references. Hold releases this one on each way out, and until then
  // the element array stays valid.
  Tcl_IncrRefCount(items);
  struct Hold {
    Tcl_Obj *o;
    ~Hold() { Tcl_DecrRefCount(o); }
  } hold{items};
  Tcl_Size k = 0;
  Tcl_Obj **objs = nullptr;
  if (Tcl_ListObjGetElements(interp, items, &k, &objs) != TCL_OK) return kNone;
  int32_t f = Colview_rows(meta);
  // Handled apart because the division below needs at least one field; a structure without fields
  // accepts an empty item list alone.
  if (f == 0) {
    if (k > 0) return Colview_errorItem(a, kErrZeroWidth);
    return Colview_viewResult(a, Colview_countView(0));
  }
  if (k % f != 0) return Colview_errorItem(a, kErrMultiple);
  int64_t rows = k / f;
  if (rows > kMaxCount) return Colview_fail("too many rows");
  ColviewSequence *v = Colview_viewFromMeta(meta);
  for (int32_t i = 0; i < f; ++i) {
    ColviewSequence *c =
        Colview_strideColumn(interp, Colview_kinds(v)[i], objs, int32_t(rows), i, f);
    if (c == nullptr) return kNone;
    Colview_setSlot(v, i, {c, -1});
  }
  return Colview_viewResult(a, v);
}

int opTag(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  ColviewColumn tags = {Colview_iota(Colview_rows(v)), -1};
  ColviewSequence *tagged = Colview_viewWithColumns(Colview_oneFieldMeta(a[1].u.s), &tags);
  return Colview_viewResult(a, Colview_pairViews(v, tagged));
}

int opRename(ColviewItem *a) {
  ColviewSequence *v = a[0].u.seq;
  Tcl_Size n = 0;
  Tcl_Obj **words = nullptr;
  if (Tcl_ListObjGetElements(Colview_interp(), a[1].u.o, &n, &words) != TCL_OK) return kNone;
  if (n % 2 != 0) return Colview_errorItem(a, kErrRenameOdd);
  ColviewSequence *meta = Colview_meta(v), *changed = meta;
  for (Tcl_Size i = 0; i < n; i += 2) {
    // Names are resolved against the original structure, not the changed one, so the pairs do not
    // affect each other: "a b b a" swaps two names.
    int32_t column = Colview_columnRef(meta, words[i]);
    if (column < 0) return kNone;
    ColviewItem name;
    name.u.s = Tcl_GetString(words[i + 1]);
    changed = Colview_setCell(changed, column, 0, &name);
    if (changed == nullptr) return kNone;
  }
  // The columns of v are reused under the new structure; a rename touches no row data.
  return Colview_viewResult(a, Colview_viewWithColumns(changed, Colview_slots(v)));
}

}  // namespace colview::detail
