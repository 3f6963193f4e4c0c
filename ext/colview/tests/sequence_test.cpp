// Sequences and their reference counts, pools, items, views and meta views, chunk buffers and
// string builders, and the accessor operators.
#include <gtest/gtest.h>

#include "support.h"
#include "zynsal/mem.h"

using namespace colviewtest;

namespace {

int gCleaned = 0;
void countCleaner(ColviewSequence *) { ++gCleaned; }
// Releases the sequences in data[0] and data[2], frees the block in data[1].
const ColviewSeqType kTestType = {"test", nullptr, 0121, countCleaner};

}  // namespace

TEST(Kinds, LettersAndMessages) {
  struct Case {
    int letter, kind;
  } cases[] = {{'B', kBytes}, {'C', kColumn}, {'D', kDouble}, {'F', kFloat}, {'I', kInt},
               {'L', kLong},  {'O', kObject}, {'S', kString}, {'V', kView},  {0, kNone},
               {'i', kError}, {'X', kError},  {'-', kError}};
  for (const Case &c : cases) EXPECT_EQ(Colview_kindOfLetter(c.letter), c.kind) << char(c.letter);
  const char *messages[] = {
      "column index out of range",        "row index out of range",
      "cannot insert in zero-width view", "item count not a multiple of column width",
      "rename arg count must be even",    "nead at least one row",
      "wrong number of arguments"};
  for (int code = 0; code < 7; ++code) EXPECT_STREQ(Colview_errorMessage(code), messages[code]);
  EXPECT_STREQ(Colview_errorMessage(7), "?");
  EXPECT_STREQ(Colview_errorMessage(-1), "?");
}

TEST_F(Engine, CleanupCodeReleasesAndFreesSlotsAfterTheCleaner) {
  gCleaned = 0;
  ColviewSequence *a, *b, *s;
  {
    PoolScope inner;
    a = Colview_retain(ints({1}));
    b = Colview_retain(ints({2}));
    s = Colview_newSequence(0, &kTestType, 0);
    s->data[0].s = Colview_retain(a);
    s->data[1].p = ZynMem_alloc(32);  // freed by digit 2; LeakSanitizer would see it otherwise
    s->data[2].s = Colview_retain(b);
    EXPECT_EQ(a->refs, 3);  // the pool's, ours and the slot's
  }
  // Draining the inner pool dropped s (nobody kept it) and with it its slots' references.
  EXPECT_EQ(gCleaned, 1);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(b->refs, 1);
  Colview_release(a);
  Colview_release(b);
}

TEST_F(Engine, PoolsDrainWhatNobodyKept) {
  ColviewSequence *kept;
  {
    PoolScope inner;
    for (int i = 0; i < 1000; ++i) ints({i});  // more than one window and one chunk of pointers
    kept = Colview_retain(ints({42}));
  }
  EXPECT_EQ(kept->refs, 1);
  EXPECT_EQ(intsOf(kept), std::vector<int32_t>{42});
  EXPECT_EQ(Colview_adjustRefs(kept, -1), nullptr);
  EXPECT_EQ(Colview_adjustRefs(nullptr, 5), nullptr);
}

TEST_F(Engine, ReleasingALongChainDoesNotRecurse) {
  ColviewSequence *v = view({"a:I"}, {ints({1, 2, 3})});
  ColviewSequence *top;
  {
    PoolScope inner;
    for (int i = 0; i < 200000; ++i) v = Colview_stepView(v, 3, 1, 1, 1);
    top = Colview_retain(v);
  }
  // Reading through 200000 step views delegates in a loop.
  EXPECT_EQ(cell(top, 0, 0), "3");  // each step moves one row on: 200000 mod 3 = 2
  Colview_release(top);             // frees the whole chain without deep recursion
}

TEST_F(Engine, RowsOutsideAColumnReadAsErrorCodeOne) {
  ColviewSequence *v = view({"a:I", "b"}, {ints({7, 8}), strings({"x", "y"})});
  for (int64_t row : {int64_t(-1), int64_t(2), int64_t(INT32_MAX) + 1}) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(cell(v, int32_t(row), c), "!1");
  }
  ColviewItem item;
  EXPECT_EQ(Colview_getItem({nullptr, -1}, 0, &item), kError);
  EXPECT_EQ(item.u.i, kErrRow);
}

TEST_F(Engine, MetaMetaViewDescribesItself) {
  ColviewSequence *e = Colview_emptyMeta();
  ColviewSequence *m0 = Colview_meta(e);
  EXPECT_EQ(Colview_meta(m0), m0);
  EXPECT_EQ(Colview_rows(e), 0);
  EXPECT_EQ(Colview_width(e), 3);
  EXPECT_EQ(Colview_rows(m0), 3);
  EXPECT_EQ(column(m0, 0), (std::vector<std::string>{"name", "type", "subv"}));
  EXPECT_EQ(column(m0, 1), (std::vector<std::string>{"S", "S", "V"}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Colview_kinds(m0)), 3),
            std::string("\5\5\11", 3));
  for (int r = 0; r < 3; ++r) {
    ColviewItem item;
    ASSERT_EQ(Colview_getItem(Colview_column(m0, 2), r, &item), kView);
    EXPECT_EQ(item.u.seq, e);
  }
  // meta, names and types as operators.
  ColviewItem a[1];
  a[0].u.seq = m0;
  EXPECT_EQ(opMeta(a), kView);
  EXPECT_EQ(a[0].u.seq, m0);
  a[0].u.seq = m0;
  EXPECT_EQ(opNames(a), kColumn);
  EXPECT_TRUE(Colview_isPlainStrings(a[0].u.seq));
}

TEST_F(Engine, ViewsFromMetaViewsAlwaysKeepPlainNames) {
  ColviewSequence *m = meta({"a:I", "b", "c:D"});
  // A derived meta view (its names read through a step getter) gets its names copied.
  ColviewSequence *reversed = Colview_stepView(m, 3, -1, 1, -1);
  ColviewSequence *v = Colview_viewFromMeta(reversed);
  ColviewSequence *vm = Colview_meta(v);
  EXPECT_NE(vm, reversed);
  EXPECT_TRUE(Colview_isPlainStrings(Colview_column(vm, 0).seq));
  EXPECT_EQ(column(vm, 0), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Colview_kinds(v))), std::string("\4\5\1"));
  EXPECT_EQ(Colview_rows(v), 0);  // empty slots: no rows
  // A view of a plain meta view keeps that meta view.
  EXPECT_EQ(Colview_meta(Colview_viewFromMeta(m)), m);
  // Unknown type letters give the error kind.
  EXPECT_EQ(Colview_kinds(Colview_viewFromMeta(meta({"q:Q"})))[0], kError);
}

TEST_F(Engine, CountViewsAndAccessors) {
  ColviewItem a[2];
  a[0].u.i = 5;
  ASSERT_EQ(opCountview(a), kView);
  ColviewSequence *cv = a[0].u.seq;
  a[0].u.seq = cv;
  EXPECT_EQ(opSize(a), kInt);
  EXPECT_EQ(a[0].u.i, 5);
  a[0].u.seq = cv;
  EXPECT_EQ(opWidth(a), kInt);
  EXPECT_EQ(a[0].u.i, 0);
  // viewascol: the columns of a view as the items of a column.
  ColviewSequence *v = view({"a:I", "b", "c:D"}, {ints({1}), strings({"x"}), doubles({2.5})});
  a[0].u.seq = v;
  ASSERT_EQ(opViewascol(a), kColumn);
  ColviewColumn asColumn = {a[0].u.seq, a[0].v.c.col};
  EXPECT_EQ(asColumn.seq->count, 3);
  ColviewItem item;
  ASSERT_EQ(Colview_getItem(asColumn, 2, &item), kColumn);
  EXPECT_EQ(item.u.seq, Colview_column(v, 2).seq);
  // getcol returns the slot as stored.
  a[0].u.seq = v;
  a[1].u.i = 1;
  ASSERT_EQ(opGetcol(a), kColumn);
  EXPECT_EQ(a[0].u.seq, Colview_column(v, 1).seq);
  // A view whose slot 0 is empty has no rows.
  EXPECT_EQ(Colview_rows(Colview_viewFromMeta(meta({"a"}))), 0);
  // Negative counts are refused: a view without fields prints as its row count.
  a[0].u.i = -1;
  EXPECT_EQ(opCountview(a), kView);
  EXPECT_EQ(a[0].u.seq, nullptr);
}

TEST_F(Engine, DebugFlagsToggle) {
  ColviewItem a[1];
  a[0].u.i = 1;
  opDebug(a);
  EXPECT_EQ(a[0].u.i, 1);
  a[0].u.i = 1;
  opDebug(a);
  EXPECT_EQ(a[0].u.i, 0);
}

TEST_F(Engine, TclValueAccessors) {
  Tcl_Obj *plain = Tcl_NewStringObj("abc", -1);
  Tcl_IncrRefCount(plain);
  ColviewItem a[2];
  a[0].u.o = plain;
  ASSERT_EQ(opType(a), kString);
  EXPECT_STREQ(a[0].u.s, "");
  Tcl_Obj *number = Tcl_NewIntObj(3);
  Tcl_IncrRefCount(number);
  a[0].u.o = number;
  opType(a);
  EXPECT_STREQ(a[0].u.s, "int");
  a[0].u.o = number;
  ASSERT_EQ(opRefs(a), kInt);
  EXPECT_EQ(a[0].u.i, 1);
  // to sets a variable, ref reads a global one; failures leave Tcl's message.
  Tcl_Obj *name = Tcl_NewStringObj("colviewTestVar", -1);
  Tcl_IncrRefCount(name);
  a[0].u.o = plain;
  a[1].u.o = name;
  ASSERT_EQ(opTo(a), kObject);
  EXPECT_STREQ(Tcl_GetString(a[0].u.o), "abc");
  a[0].u.o = name;
  ASSERT_EQ(opRef(a), kObject);
  EXPECT_STREQ(Tcl_GetString(a[0].u.o), "abc");
  Tcl_UnsetVar(interp(), "colviewTestVar", 0);
  a[0].u.o = name;
  EXPECT_EQ(opRef(a), kNone);
  EXPECT_EQ(result(), "can't read \"colviewTestVar\": no such variable");
  Tcl_Eval(interp(), "array set colviewTestArr {}");
  Tcl_Obj *arrayName = Tcl_NewStringObj("colviewTestArr", -1);
  Tcl_IncrRefCount(arrayName);
  a[0].u.o = plain;
  a[1].u.o = arrayName;
  EXPECT_EQ(opTo(a), kNone);
  EXPECT_EQ(result(), "can't set \"colviewTestArr\": variable is array");
  for (Tcl_Obj *o : {plain, number, name, arrayName}) Tcl_DecrRefCount(o);
}

// ---- Chunk buffers and string builders
// --------------------------------------------------------------

TEST(ChunkBuffer, KeepsAppendOrderAcrossWindowAndChunks) {
  for (uint64_t total : {0u, 1u, 127u, 128u, 129u, 4095u, 4096u, 4097u, 4096u * 3 + 200}) {
    for (uint64_t piece : {1u, 3u, 128u, 1000u}) {
      ColviewChunkBuffer b;
      std::string expected;
      for (uint64_t at = 0; at < total; at += piece) {
        std::string part;
        for (uint64_t k = at; k < std::min(total, at + piece); ++k) part += char('a' + k % 23);
        Colview_bufferAppend(&b, part.data(), part.size());
        expected += part;
      }
      ASSERT_EQ(Colview_bufferSize(&b), total);
      std::string pieces;
      ColviewChunkCursor cursor;
      const unsigned char *p;
      uint64_t n;
      while (Colview_bufferNext(&b, &cursor, &p, &n))
        pieces.append(reinterpret_cast<const char *>(p), n);
      EXPECT_EQ(pieces, expected) << total << "/" << piece;
      uint64_t size = 1;
      void *flat = Colview_bufferFlatten(&b, &size);
      EXPECT_EQ(size, total);
      EXPECT_EQ(std::string(static_cast<char *>(flat), size), expected);
      EXPECT_EQ(Colview_bufferSize(&b), 0u);
      ZynMem_free(flat);
    }
  }
}

TEST_F(Engine, StringBuildersMakeCompactColumns) {
  ColviewSequence *empty = Colview_builderFinish(Colview_newStringBuilder(true));
  EXPECT_EQ(empty->count, 0);
  EXPECT_TRUE(Colview_isPlainStrings(empty));
  ColviewSequence *s = strings({"a", "", "bc"});
  EXPECT_EQ(s->count, 3);
  ColviewSequence *v = view({"s", "b:B"}, {s, bytes({std::string("x\0y", 3), "", "zz"})});
  EXPECT_EQ(column(v, 0), (std::vector<std::string>{"a", "", "bc"}));
  EXPECT_EQ(column(v, 1), (std::vector<std::string>{std::string("x\0y", 3), "", "zz"}));
  // One block: the pointers, then every item with its NUL.
  const char *const *p = Colview_stringPointers(s);
  EXPECT_EQ(p[3] - p[0], 2 + 1 + 3);
  // A large builder crosses many chunks.
  ColviewSequence *big = Colview_newStringBuilder(true);
  for (int i = 0; i < 5000; ++i) Colview_builderAdd(big, std::to_string(i).c_str(), -1);
  Colview_builderFinish(big);
  ColviewItem item;
  ASSERT_EQ(Colview_getItem({big, -1}, 4321, &item), kString);
  EXPECT_STREQ(item.u.s, "4321");
}

TEST_F(Engine, AnUnfinishedBuilderFreesWhatItCollected) {
  PoolScope inner;
  ColviewSequence *b = Colview_newStringBuilder(false);
  for (int i = 0; i < 100; ++i) Colview_builderAdd(b, "0123456789abcdef0123456789", 26);
}

TEST_F(Engine, BufferToInts) {
  ColviewChunkBuffer b;
  EXPECT_EQ(Colview_bufferToInts(&b)->count, 0);
  for (int32_t i = 0; i < 1000; ++i) Colview_bufferAppend(&b, &i, sizeof i);
  std::vector<int32_t> v = intsOf(Colview_bufferToInts(&b));
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_EQ(v[999], 999);
}
