// The colview command: the operator table, the conversion of words into typed argument items by
// the operators' signature letters, the result conversion, the view pipeline, and the package's
// entry points.
#include "colview/colview.h"
#include "colview_internal.h"

namespace colview::detail {

namespace {

// In a signature the letter before the colon is the result kind and the letters after it take one
// argument word apiece. So "V:VI" takes a view and an int and gives a view. Order matters at both
// ends: the safe table starts two entries in, and the null row stops the Tcl name lookup and the
// loop in opView.
const ColviewOp kOperators[] = {
    {"open", "V:S", opOpen},
    {"save", "I:VS", opSave},
    {"append", "V:VV", opAppend},
    {"bitruns", "C:i", opBitruns},
    {"blocked", "V:V", opBlocked},
    {"clone", "V:V", opClone},
    {"coerce", "C:OS", opCoerce},
    {"colconv", "C:C", opColconv},
    {"colmap", "V:Vn", opColmap},
    {"colomit", "V:Vn", opColomit},
    {"compare", "I:VV", opCompare},
    {"compat", "I:VV", opCompat},
    {"concat", "V:VV", opConcat},
    {"counts", "C:VN", opCounts},
    {"countscol", "C:C", opCountscol},
    {"countview", "V:I", opCountview},
    {"data", "V:VX", opData},
    {"debug", "I:I", opDebug},
    {"def", "V:OO", opDef},
    {"delete", "V:VII", opDelete},
    {"deps", "O:O", opDeps},
    {"emit", "O:V", opEmit},
    {"emitmods", "O:V", opEmitmods},
    {"except", "V:VV", opExcept},
    {"exceptmap", "C:VV", opExceptmap},
    {"first", "V:VI", opFirst},
    {"get", "U:VX", opGet},
    {"getcol", "C:VN", opGetcol},
    {"getinfo", "C:VVI", opGetinfo},
    {"group", "V:VnS", opGroup},
    {"grouped", "V:ViiS", opGrouped},
    {"hashcol", "C:SO", opHashcol},
    {"hashfind", "I:VIViii", opHashfind},
    {"hashview", "C:V", opHashview},
    {"ijoin", "V:VV", opIjoin},
    {"insert", "V:VIV", opInsert},
    {"intersect", "V:VV", opIntersect},
    {"iota", "C:I", opIota},
    {"isectmap", "C:VV", opIsectmap},
    {"join", "V:VVS", opJoin},
    {"last", "V:VI", opLast},
    {"load", "V:O", opLoad},
    {"loadmods", "V:OV", opLoadmods},
    {"loop", "O:X", opLoop},
    {"max", "O:VN", opMax},
    {"mdef", "V:O", opMdef},
    {"mdesc", "V:S", opMdesc},
    {"meta", "V:V", opMeta},
    {"min", "O:VN", opMin},
    {"mutinfo", "O:V", opMutinfo},
    {"namecol", "V:V", opNamecol},
    {"names", "C:V", opNames},
    {"omitmap", "C:iI", opOmitmap},
    {"onecol", "V:VN", opOnecol},
    {"pair", "V:VV", opPair},
    {"product", "V:VV", opProduct},
    {"ref", "O:OX", opRef},
    {"refs", "I:O", opRefs},
    {"remap", "V:Vi", opRemap},
    {"remapsub", "V:ViII", opRemapsub},
    {"rename", "V:VO", opRename},
    {"repeat", "V:VI", opRepeat},
    {"replace", "V:VIIV", opReplace},
    {"resizecol", "C:iII", opResizecol},
    {"reverse", "V:V", opReverse},
    {"rowcmp", "I:VIVI", opRowcmp},
    {"roweq", "I:VIVI", opRoweq},
    {"rowhash", "I:VI", opRowhash},
    {"set", "V:MIX", opSet},
    {"size", "I:V", opSize},
    {"slice", "V:VIII", opSlice},
    {"sort", "V:V", opSort},
    {"sortmap", "C:V", opSortmap},
    {"spread", "V:VI", opSpread},
    {"step", "V:VIIII", opStep},
    {"strlookup", "I:Ss", opStrlookup},
    {"structdesc", "S:V", opStructdesc},
    {"structure", "S:V", opStructure},
    {"sum", "O:VN", opSum},
    {"tag", "V:VS", opTag},
    {"take", "V:VI", opTake},
    {"to", "O:OO", opTo},
    {"type", "O:O", opType},
    {"types", "C:V", opTypes},
    {"ungroup", "V:VN", opUngroup},
    {"union", "V:VV", opUnion},
    {"unionmap", "C:VV", opUnionmap},
    {"unique", "V:V", opUnique},
    {"uniquemap", "C:V", opUniquemap},
    {"view", "O:X", opView},
    {"viewascol", "C:V", opViewascol},
    {"viewconv", "V:V", opViewconv},
    {"width", "I:V", opWidth},
    {"write", "I:VS", opWrite},
    {nullptr, nullptr, nullptr},
};
// The number counts the closing null row too, so it has to change along with every operator added
// or removed.
static_assert(sizeof kOperators / sizeof kOperators[0] == 95);

// A safe interpreter has neither open nor save.
const ColviewOp *const kSafeOperators = kOperators + 2;

// Words for the usage message. The longest has six characters, and the buffer in command is sized
// on that.
const char *usageWord(int letter) {
  switch (letter) {
    case 'C':
      return "list";
    case 'I':
      return "int";
    case 'N':
      return "col";
    case 'O':
      return "any";
    case 'S':
      return "string";
    case 'V':
      return "view";
    case 'X':
      return "...";
    default:
      return "?";
  }
}

// Used for the fallback message of a failed conversion. The caller upper-cases the letter first,
// so 'n' is reported as a column name as well.
const char *typeWord(int letter) {
  switch (letter) {
    case 'C':
      return "list";
    case 'I':
      return "integer";
    case 'N':
      return "column name";
    case 'V':
      return "view";
    default:
      return "?";
  }
}

inline int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Converts one word by its signature letter; false when the conversion fails.
bool convertArgument(Tcl_Interp *interp, int letter, Tcl_Obj *word, ColviewItem *items, int i) {
  // The whole array is passed rather than one item because 'N' and 'n' read the argument before
  // their own.
  ColviewItem *item = &items[i];
  // This already is the full conversion for 'O'; the other letters overwrite it.
  item->u.o = word;
  item->v.len = 0;
  switch (letter) {
    case 'I': {
      int v;
      if (Tcl_GetIntFromObj(interp, word, &v) != TCL_OK) return false;
      // The union still holds the word's pointer. Clearing its wide member first leaves no stray
      // pointer bytes beside the narrower int.
      item->u.l = 0;
      item->u.i = v;
      return true;
    }
    case 'L': {
      Tcl_WideInt v;
      if (Tcl_GetWideIntFromObj(interp, word, &v) != TCL_OK) return false;
      item->u.l = v;
      return true;
    }
    case 'F':
    case 'D': {
      double d;
      if (Tcl_GetDoubleFromObj(interp, word, &d) != TCL_OK) return false;
      if (letter == 'F') {
        item->u.l = 0;
        item->u.f = float(d);
      } else {
        item->u.d = d;
      }
      return true;
    }
    case 'S':
      item->u.s = Tcl_GetString(word);
      return true;
    case 'B': {
      Tcl_Size n = 0;
      // No interpreter is passed, so a word that is not bytes fails without a message. The pointer
      // refers to the word's own storage and stays valid just as long as the word keeps that
      // representation.
      const unsigned char *b = Tcl_GetBytesFromObj(nullptr, word, &n);
      if (b == nullptr) return false;
      item->u.b = b;
      item->v.len = n;
      return true;
    }
    case 'O':
      return true;
    case 'C': {
      ColviewColumn c = Colview_columnFromObj(interp, word);
      if (c.seq == nullptr || c.seq->count < 0) return false;
      item->u.seq = c.seq;
      item->v.c.col = c.pos;
      return true;
    }
    case 'V': {
      ColviewSequence *v = Colview_viewFromObj(interp, word);
      if (v == nullptr) return false;
      item->u.seq = v;
      return true;
    }
    case 'N': {
      // The name is looked up in the meta-view of the preceding argument, so 'N' has to stand
      // directly after a view letter. As the first argument it has nothing to refer to and fails.
      int32_t c = i > 0 ? Colview_columnRef(Colview_meta(items[i - 1].u.seq), word) : -1;
      if (c < 0) return false;
      item->u.l = 0;
      item->u.i = c;
      return true;
    }
    case 'n': {
      ColviewColumn c = Colview_columnFromObj(interp, word);
      if (c.seq == nullptr || i == 0) return false;
      ColviewSequence *meta = Colview_meta(items[i - 1].u.seq);
      int32_t *out = nullptr;
      // The column references become a vector of column numbers, one per element; an empty list
      // gives an empty vector. One unknown reference fails the whole argument.
      ColviewSequence *numbers = Colview_newIntVector(c.seq->count, &out);
      for (int32_t r = 0; r < c.seq->count; ++r) {
        ColviewItem element;
        int kind = Colview_getItem(c, r, &element);
        Tcl_Obj *ref = kind == kObject ? element.u.o : Colview_itemToObj(kind, &element);
        if (ref == nullptr) return false;
        // Raising and dropping the count frees an object that was made just for this lookup and
        // leaves one that the column owns as it was.
        Tcl_IncrRefCount(ref);
        out[r] = Colview_columnRef(meta, ref);
        Tcl_DecrRefCount(ref);
        if (out[r] < 0) return false;
      }
      item->u.seq = numbers;
      item->v.c.col = -1;
      return true;
    }
    case 'M': {
      // The view is made from the value that Colview_mutableArg returns, not from the word itself.
      Tcl_Obj *value = Colview_mutableArg(interp, word);
      ColviewSequence *v = value != nullptr ? Colview_viewFromObj(interp, value) : nullptr;
      if (v == nullptr) return false;
      item->u.seq = v;
      return true;
    }
    default: {
      // Lower-case letters: a column coerced to the kind of the upper-case letter. A failed
      // coercion is refused here, so operators never see a missing column.
      ColviewColumn c = Colview_coerce(interp, Colview_kindOfLetter(upper(letter)), word);
      if (c.seq == nullptr) return false;
      // Integer columns are also turned into a plain int vector, since functions such as
      // Colview_remapView and Colview_groupedView refuse any other form of map.
      if (letter == 'i') {
        ColviewSequence *ints = Colview_intVector(c);
        if (ints == nullptr) return false;
        c = {ints, -1};
      }
      item->u.seq = c.seq;
      item->v.c.col = c.pos;
      return true;
    }
  }
}

// Restores the calling interpreter of an outer command when a nested one ends.
struct CurrentInterp {
  ColviewShared *shared;
  Tcl_Interp *saved;
  // The operator table is saved with the interpreter because opView reads it from the shared
  // state. A nested command may come from an interpreter that has the other table.
  const ColviewOp *savedOps;
  CurrentInterp(Tcl_Interp *interp, const ColviewOp *ops) {
    shared = Colview_threadState()->shared;
    saved = shared != nullptr ? shared->interp : nullptr;
    savedOps = shared != nullptr ? shared->ops : nullptr;
    if (shared != nullptr) {
      shared->interp = interp;
      shared->ops = ops;
    }
  }
  // Runs on every return path of command, errors included, so an outer operator finds its own
  // interpreter and table again after a nested call.
  ~CurrentInterp() {
    if (shared != nullptr) {
      shared->interp = saved;
      shared->ops = savedOps;
    }
  }
};

// Runs one operator: finds objv[1] in the table, converts the following words into items, calls
// the operator and turns its result into a Tcl object. For "colview take $v 3" the letters are
// "VI", so objv[2] becomes items[0] as a view and objv[3] becomes items[1] as the int 3.
int command(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  const auto *ops = static_cast<const ColviewOp *>(clientData);
  // Declared first, so it is destroyed last, after the result has been handed to the interpreter
  // and the outer interpreter has been restored.
  PoolScope pool;
  CurrentInterp current(interp, ops);
  // The conversion branch below takes a non-empty result as a message left by the conversion, so
  // text from an earlier command must not remain here.
  Tcl_ResetResult(interp);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "command ...");
    return TCL_ERROR;
  }
  int index = 0;
  // Abbreviated names are refused. Tcl may cache the table's address in the word and steps through
  // rows of this size, so the table must be static and the name must be the first field of a row.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], ops, sizeof(ColviewOp), "command", TCL_EXACT,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  const ColviewOp &op = ops[index];
  const char *letters = strchr(op.signature, ':') + 1;
  // Eight items bound the length of a signature; the longest in the table has six argument
  // letters. The operator also writes its result into items[0], over its first argument.
  ColviewItem items[8] = {};
  for (int i = 0; letters[i] != 0; ++i) {
    // 'X' hands over all remaining words unconverted, possibly none, and ends the loop, so it has
    // to be the last letter. The operator checks the number of words itself.
    if (letters[i] == 'X') {
      items[i].u.objv = objv + i + 2;
      items[i].v.len = objc - (i + 2) > 0 ? objc - (i + 2) : 0;
      break;
    }
    if (i + 2 >= objc) {
      // Room for eight arguments at worst: eight times "string*" is 56 characters, plus 7 spaces
      // and the closing zero makes 64. A signature of "ViiS" prints as "view int* int* string".
      char usage[64];
      size_t n = 0;
      for (int k = 0; letters[k] != 0; ++k) {
        const char *w = usageWord(upper(letters[k]));
        if (k > 0) usage[n++] = ' ';
        size_t len = strlen(w);
        memcpy(usage + n, w, len);
        n += len;
        if (letters[k] >= 'a' && letters[k] <= 'z') usage[n++] = '*';
      }
      usage[n] = 0;
      Tcl_WrongNumArgs(interp, 2, objv, usage);
      return TCL_ERROR;
    }
    if (!convertArgument(interp, letters[i], objv[i + 2], items, i)) {
      // A conversion that left its own message keeps it. If the result is still empty, a general
      // one is made, such as "sum: invalid column name".
      Tcl_Size length = 0;
      Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
      if (length == 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("%s: invalid %s", op.name, typeWord(upper(letters[i]))));
      }
      return TCL_ERROR;
    }
  }
  // The returned kind tells how items[0] is to be read. On kNone the interpreter's result is left
  // as the operator set it, which is how the usage message of opView gets out.
  int kind = op.proc(items);
  if (kind == kNone) return TCL_ERROR;
  Tcl_Obj *result = Colview_itemToObj(kind, &items[0]);
  if (result == nullptr) return TCL_ERROR;
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int packageInit(Tcl_Interp *interp, const ColviewOp *ops) {
  if (Tcl_PkgRequireEx(interp, "Tcl", "8.4-", 0, nullptr) == nullptr) return TCL_ERROR;
  // The table travels as client data, so one command procedure serves both kinds of interpreter.
  // The tables are static, hence no delete procedure.
  Tcl_CreateObjCommand2(interp, "colview", command, const_cast<ColviewOp *>(ops), nullptr);
  Colview_threadInit();
  return Tcl_PkgProvideEx(interp, "colview", "4", nullptr);
}

}  // namespace

// Converts a single word outside an operator call. The range test comes first because the kind
// indexes kKindLetters.
bool Colview_convertWord(Tcl_Interp *interp, int kind, Tcl_Obj *word, ColviewItem *item) {
  if (kind <= kNone || kind >= kError || kind == kObject || kind == kColumn) return false;
  // Converting into a local item leaves the caller's item unchanged on failure.
  ColviewItem items[1];
  if (!convertArgument(interp, kKindLetters[kind], word, items, 0)) return false;
  *item = items[0];
  return true;
}

// Rewrites the head of the list in place, so the list must not be shared. With a command
// ::colview::sort present, {sort x} becomes {::colview::sort x}; otherwise it becomes {colview
// sort x}. Returns 0 on success and 1 for an empty or malformed list.
int Colview_resolveOperator(Tcl_Interp *interp, Tcl_Obj *list) {
  Tcl_Obj *first = nullptr;
  if (Tcl_ListObjIndex(nullptr, list, 0, &first) != TCL_OK || first == nullptr) return 1;
  Tcl_Obj *name = Tcl_ObjPrintf("::colview::%s", Tcl_GetString(first));
  // This reference keeps the name alive through the lookup; dropping it at the end frees the name
  // unless the list has taken it over.
  Tcl_IncrRefCount(name);
  Tcl_CmdInfo info;
  int code;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info)) {
    code = Tcl_ListObjReplace(nullptr, list, 0, 1, 1, &name);
  } else {
    Tcl_Obj *words[2] = {Tcl_NewStringObj("colview", 7), first};
    code = Tcl_ListObjReplace(nullptr, list, 0, 1, 2, words);
  }
  Tcl_DecrRefCount(name);
  return code == TCL_OK ? 0 : 1;
}

// The pipeline: each segment is an operator applied to the current value; operators giving views
// are not run but leave their command form, which is evaluated when first used as a view.
int opView(ColviewItem *a) {
  Tcl_Interp *interp = Colview_interp();
  auto *const *words = a[0].u.objv;
  Tcl_Size n = a[0].v.len;
  if (n == 0) {
    Tcl_WrongNumArgs(interp, 0, nullptr, "view arg ?op ...? ?| ...?");
    return kNone;
  }
  const ColviewOp *ops = Colview_threadState()->shared->ops;
  // The interpreter's result carries the current value from segment to segment. In "view $v take 3
  // | size" the first segment leaves the list {take $v 3} there unevaluated, and the second
  // evaluates {colview size {take $v 3}}.
  Tcl_SetObjResult(interp, words[0]);
  Tcl_Size i = 1;
  while (i < n) {
    Tcl_Size start = i;
    while (i < n && strcmp(Tcl_GetString(words[i]), "|") != 0) ++i;
    Tcl_Size end = i;
    if (i < n) ++i;  // past the "|"
    // A leading, doubled or trailing "|" gives an empty segment, which leaves the value as it is.
    if (end == start) continue;
    Tcl_Obj *current = Tcl_GetObjResult(interp);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, words[start]);
    // The list takes its own reference, so the value survives when the result is replaced below.
    Tcl_ListObjAppendElement(nullptr, list, current);
    for (Tcl_Size k = start + 1; k < end; ++k) Tcl_ListObjAppendElement(nullptr, list, words[k]);
    const char *opName = Tcl_GetString(words[start]);
    bool lazy = false;
    // A name missing from the table is not lazy. It is evaluated at once, which is how commands
    // defined under ::colview:: take part in a pipeline.
    for (const ColviewOp *op = ops; op != nullptr && op->name != nullptr; ++op) {
      if (strcmp(op->name, opName) == 0) {
        lazy = op->signature[0] == 'V';
        break;
      }
    }
    if (lazy) {
      Tcl_SetObjResult(interp, list);
      Tcl_DecrRefCount(list);
      continue;
    }
    // Must come before the elements are fetched, since it replaces words in the list and may move
    // them.
    if (Colview_resolveOperator(interp, list) != 0) {
      Tcl_DecrRefCount(list);
      return kNone;
    }
    Tcl_Size cn = 0;
    Tcl_Obj **cv = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &cn, &cv);
    // The words belong to the list, so it is released after the evaluation. The evaluation may
    // enter command again, and CurrentInterp then restores the shared state.
    int code = Tcl_EvalObjv(interp, cn, cv, 0);
    Tcl_DecrRefCount(list);
    if (code != TCL_OK) return kNone;
  }
  a[0].u.o = Tcl_GetObjResult(interp);
  return kObject;
}

}  // namespace colview::detail

using namespace colview::detail;

// Tcl's load command finds this function by its name, made from the package name, so it needs C
// linkage and this exact spelling.
extern "C" int Colview_Init(Tcl_Interp *interp) { return packageInit(interp, kOperators); }

// The counterpart that Tcl calls when loading into a safe interpreter. Its table lacks the first
// two operators, so their names are unknown there.
extern "C" int Colview_SafeInit(Tcl_Interp *interp) { return packageInit(interp, kSafeOperators); }
