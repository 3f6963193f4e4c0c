// Row-mapping derived views and the column operators: their results, the reads that leave their
// sources, the counts they refuse, and views over a million rows read cell by cell.
#include <gtest/gtest.h>

#include "support.h"

using namespace colviewtest;

namespace {

// Views of letters a, b, c ... and their row numbers.
ColviewSequence *letters(int n) {
  // Both columns have n entries, so letters(0) is a view with no rows but still with its two
  // columns s and i.
  std::vector<std::string> s;
  std::vector<int32_t> i;
  for (int k = 0; k < n; ++k) {
    s.push_back(std::string(1, char('a' + k)));
    // The row number goes beside the letter, so a derived row can be traced to its source row in
    // either column.
    i.push_back(k);
  }
  return view({"s", "i:I"}, {strings(s), ints(i)});
}

// Joins the cells of column 0 into one string. One-character cells stand bare and anything else
// goes in brackets, so a failed read, which column() renders as !1, shows as (!1) and can't pass
// for letters.
std::string firstColumn(ColviewSequence *v) {
  std::string out;
  for (const std::string &c : column(v, 0)) out += c.size() == 1 ? c : "(" + c + ")";
  return out;
}

// The operator writes its result over args[0], here in the by-value vector. A refused call still
// reports kView but leaves a null sequence, so the pointer -1 is kept for an operator that
// answered with another kind.
ColviewSequence *run(int (*op)(ColviewItem *), std::vector<ColviewItem> args) {
  int kind = op(args.data());
  if (kind != kView) return reinterpret_cast<ColviewSequence *>(-1);
  return args[0].u.seq;
}

// Views and bare columns are both ColviewSequence pointers, so V also wraps the maps passed to
// opRemap and opGrouped.
ColviewItem V(ColviewSequence *v) {
  ColviewItem i{};
  i.u.seq = v;
  return i;
}
ColviewItem I(int32_t n) {
  ColviewItem i{};
  i.u.i = n;
  return i;
}
// Only the pointer is stored, so the text must outlive the call; the callers pass literals.
ColviewItem S(const char *s) {
  ColviewItem i{};
  i.u.s = s;
  return i;
}

}  // namespace

// Take wraps round when the count exceeds the rows, so 5 of abc gives abcab, and a negative count
// walks back from the last row, so -2 gives cb. Slice takes start, step and count: 1 2 3 reads
// rows 1, 3, 5, and -1 -3 3 reads rows 9, 6, 3.
TEST_F(Engine, RowMappingsByTheirEdgeCases) {
  ColviewSequence *v3 = letters(3), *v10 = letters(10), *v2 = letters(2);
  ColviewSequence *empty = letters(0);
  // Step takes count, start, rate and step, and the rate says how often a row repeats: 3 1 2 3
  // visits rows 1, 4, 7 twice each, giving bbeehh. A negative map entry is an offset from its own
  // position: in 2 -1 0, position 1 looks back to position 0, finds 2 and reads c.
  struct Case {
    const char *what;
    // The initialisers run the operators, so all results exist before the loop checks the first
    // one.
    ColviewSequence *result;
    const char *rows;
  } cases[] = {
      {"take 5 of 3", run(opTake, {V(v3), I(5)}), "abcab"},
      {"take -2", run(opTake, {V(v3), I(-2)}), "cb"},
      {"take 0", run(opTake, {V(v3), I(0)}), ""},
      {"first 2", run(opFirst, {V(v3), I(2)}), "ab"},
      {"last 2", run(opLast, {V(v3), I(2)}), "bc"},
      {"reverse", run(opReverse, {V(v3)}), "cba"},
      {"repeat 2", run(opRepeat, {V(v3), I(2)}), "abcabc"},
      {"repeat 0", run(opRepeat, {V(v3), I(0)}), ""},
      {"spread 2", run(opSpread, {V(v2), I(2)}), "aabb"},
      {"spread 3", run(opSpread, {V(v3), I(3)}), "aaabbbccc"},
      {"slice 1 2 3", run(opSlice, {V(v10), I(1), I(2), I(3)}), "bdf"},
      {"slice -1 -3 3", run(opSlice, {V(v10), I(-1), I(-3), I(3)}), "jgd"},
      {"step", run(opStep, {V(v10), I(3), I(1), I(2), I(3)}), "bbeehh"},
      {"remap 2 -1 0", run(opRemap, {V(v3), V(ints({2, -1, 0}))}), "cca"},
      {"remapsub", run(opRemapsub, {V(v10), V(ints({9, 8, 7, 6})), I(1), I(2)}), "ih"},
      {"remapsub whole map", run(opRemapsub, {V(v10), V(ints({9, 8})), I(0), I(-1)}), "ji"},
      {"concat", run(opConcat, {V(v2), V(v3)}), "ababc"},
  };
  for (const Case &c : cases) {
    // Both checks are fatal because firstColumn would read through the pointer: -1 stands for a
    // wrong result kind, null for a refusal.
    ASSERT_NE(c.result, reinterpret_cast<ColviewSequence *>(-1)) << c.what;
    ASSERT_NE(c.result, nullptr) << c.what;
    EXPECT_EQ(firstColumn(c.result), c.rows) << c.what;
    // Mapping rows leaves the columns alone, so both survive even when no row does.
    EXPECT_EQ(Colview_width(c.result), 2) << c.what;
  }
  // Operators that return their argument unchanged.
  EXPECT_EQ(run(opFirst, {V(v3), I(3)}), v3);
  // These compare pointers, not contents. Unlike take, last does not wrap: 7 of 3 rows is the
  // whole view, so the argument itself comes back.
  EXPECT_EQ(run(opLast, {V(v3), I(7)}), v3);
  EXPECT_EQ(run(opFirst, {V(empty), I(0)}), empty);
  EXPECT_EQ(run(opReverse, {V(empty)}), empty);
  // An empty side adds no rows, so concat hands back the other side whichever position it is in.
  EXPECT_EQ(run(opConcat, {V(empty), V(v3)}), v3);
  EXPECT_EQ(run(opConcat, {V(v3), V(empty)}), v3);
  // The second column follows the first.
  EXPECT_EQ(rows(run(opTake, {V(v3), I(-2)})), "c,2 b,1");
}

TEST_F(Engine, CountsAreCheckedAndNegativeCountsRefused) {
  ColviewSequence *v = letters(3);
  // A count view has rows but no columns, so the row limit can be reached without filling a column
  // of that length here.
  ColviewSequence *big = Colview_countView(INT32_MAX);
  // Repeat asks for 3 * 1073741823 = 3221225469 rows, beyond the int32 maximum of 2147483647.
  // Concat asks for 2147483647 + 1; neither side has columns, so the structures agree and only the
  // count stands in the way. INT32_MIN is special for take because its magnitude does not fit an
  // int32.
  struct Case {
    const char *what;
    ColviewSequence *result;
  } cases[] = {
      {"step rate 0", run(opStep, {V(v), I(3), I(0), I(0), I(1)})},
      {"step count -1", run(opStep, {V(v), I(-1), I(0), I(1), I(1)})},
      {"first -1", run(opFirst, {V(v), I(-1)})},
      {"last -1", run(opLast, {V(v), I(-1)})},
      {"last INT_MIN + 1", run(opLast, {V(v), I(INT32_MIN + 1)})},
      {"slice count -2", run(opSlice, {V(v), I(0), I(1), I(-2)})},
      {"countview -1", run(opCountview, {I(-1)})},
      {"take INT_MIN", run(opTake, {V(v), I(INT32_MIN)})},
      {"repeat past 2^31", run(opRepeat, {V(v), I(INT32_MAX / 2)})},
      {"repeat -1", run(opRepeat, {V(v), I(-1)})},
      {"spread past 2^31", run(opSpread, {V(v), I(INT32_MAX)})},
      {"product past 2^31", run(opProduct, {V(big), V(v)})},
      {"concat past 2^31", run(opConcat, {V(big), V(Colview_countView(1))})},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, nullptr) << c.what;
  // Called directly, since run() would turn the kNone of a refusal into its -1 marker.
  ColviewItem a[1] = {I(-1)};
  EXPECT_EQ(opIota(a), kNone);
  EXPECT_EQ(result(), "invalid count");
  // Just inside the limit.
  EXPECT_EQ(Colview_rows(run(opRepeat, {V(Colview_countView(1)), I(INT32_MAX)})), INT32_MAX);
}

// Building these views succeeds although their maps are bad; the error appears only when a bad
// cell is read, and good cells beside it still read normally.
TEST_F(Engine, ReadsOutsideTheSourcesGiveCodeOne) {
  ColviewSequence *v = letters(3);
  // Map positions outside the map, entries that stay negative, rows beyond the source.
  struct Case {
    // A negative entry is followed once only. In -1 -1, position 0 points before the map, and
    // position 1 lands on another -1, which is not followed further. In 0 -5, position 1 looks at
    // position -4.
    const char *what;
    ColviewSequence *result;
    const char *rows;
  } cases[] = {
      {"negative twice", run(opRemap, {V(v), V(ints({-1, -1}))}), "(!1)(!1)"},
      {"back before the map", run(opRemap, {V(v), V(ints({0, -5}))}), "a(!1)"},
      {"row beyond", run(opRemap, {V(v), V(ints({1, 7}))}), "b(!1)"},
      {"offset before the map", run(opRemapsub, {V(v), V(ints({0, 1})), I(-1), I(2)}), "(!1)a"},
      {"count beyond the map", run(opRemapsub, {V(v), V(ints({2, 1})), I(1), I(3)}), "b(!1)(!1)"},
  };
  // For remapsub the offset and count choose map positions: -1 and 2 cover positions -1 and 0, so
  // the first cell fails and the second reads a. With 1 and 3 on a map of two entries, only
  // position 1 exists.
  for (const Case &c : cases) {
    ASSERT_NE(c.result, nullptr) << c.what;
    EXPECT_EQ(firstColumn(c.result), c.rows) << c.what;
  }
  // Group ends outside the map or going backwards read as code 1.
  ColviewSequence *g = run(opGrouped, {V(v), V(ints({2, 9, 1})), V(ints({0, 1, 2})), S("g")});
  ASSERT_NE(g, nullptr);
  // Each group starts where the previous one ends. The first covers map positions 0 and 1; the
  // second would run from 2 to 9 in a map of three; the third would run from 9 back to 1.
  EXPECT_EQ(column(g, 0), (std::vector<std::string>{"[2 rows]", "!1", "!1"}));
  // A step view whose source no longer has rows (a mutable source that shrank).
  ColviewSequence *col = ints({1, 2, 3});
  ColviewSequence *src = view({"x:I"}, {col});
  ColviewSequence *stepped = run(opReverse, {V(src)});
  // Row 0 of the reversed view stands for source row 2, which is gone once the count is 0. The
  // read has to check the source's present count, not the one seen when the view was made.
  col->count = 0;
  EXPECT_EQ(cell(stepped, 0, 0), "!1");
  // With the count restored the same cell reads 3, so the earlier failure was not remembered.
  col->count = 3;
  EXPECT_EQ(cell(stepped, 0, 0), "3");
}

TEST_F(Engine, StructureChangingViews) {
  // compat: names do not matter, kinds and sub-structures do.
  ColviewItem a[2] = {V(view({"a:I", "b"}, {})), V(view({"x:I", "y"}, {}))};
  // The answer, 1 or 0, is written over the first argument, which is why both items are set again
  // before the next call.
  EXPECT_EQ(opCompat(a), kInt);
  EXPECT_EQ(a[0].u.i, 1);
  a[0] = V(view({"a:I"}, {}));
  a[1] = V(view({"x:L"}, {}));
  opCompat(a);
  EXPECT_EQ(a[0].u.i, 0);
  ColviewSequence *s1 = meta({"p:I"}), *s2 = meta({"q:D"});
  EXPECT_FALSE(Colview_compatible(meta({"v:V"}, {s1}), meta({"v:V"}, {s2})));
  EXPECT_TRUE(Colview_compatible(meta({"v:V"}, {s1}), meta({"w:V"}, {meta({"z:I"})})));
  EXPECT_FALSE(Colview_compatible(Colview_emptyMeta(), s1));
  // The first columns differ in kind, a string against an int, so concat refuses the pair.
  EXPECT_EQ(run(opConcat, {V(letters(2)), V(view({"x:I", "y:I"}, {ints({1}), ints({2})}))}),
            nullptr);

  // ungroup: sub-views of 2, 0 and 1 rows give 3 rows, inner columns in place of the view column.
  ColviewSequence *subMeta = meta({"x:I", "y"});
  ColviewSequence *subs[] = {view({"x:I", "y"}, {ints({1, 2}), strings({"p", "q"})}),
                             view({"x:I", "y"}, {ints({}), strings({})}),
                             view({"x:I", "y"}, {ints({3}), strings({"r"})})};
  ColviewSequence *grouped =
      view({"k", "sub:V", "n:I"},
           {strings({"A", "B", "C"}), views({subs[0], subs[1], subs[2]}), ints({10, 20, 30})},
           {subMeta});
  // The number is the column to expand, here sub. The cells of k and n repeat for every inner row,
  // so A appears twice, and B, whose sub-view is empty, disappears.
  ColviewSequence *flat = run(opUngroup, {V(grouped), I(1)});
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(rows(flat), "A,1,p,10 A,2,q,10 C,3,r,30");
  EXPECT_STREQ(Colview_structDesc(Colview_meta(flat)), "k:S,x:I,y:S,n:I");
  // ungroup and blocked refuse columns that do not hold views.
  EXPECT_EQ(run(opUngroup, {V(grouped), I(0)}), nullptr);
  EXPECT_EQ(run(opBlocked, {V(view({"k"}, {strings({"x"})}))}), nullptr);
  // blocked takes no column number, so having a view column in second place does not help this
  // view.
  EXPECT_EQ(run(opBlocked, {V(grouped)}), nullptr);

  // blocked: blocks of 2, 3 and 2 rows, separated by the rows of the last block.
  ColviewSequence *blocks[] = {view({"x:I"}, {ints({1, 2})}), view({"x:I"}, {ints({3, 4, 5})}),
                               view({"x:I"}, {ints({-1, -2})})};
  // The last block is not joined as a block itself. Its row 0 goes after the first block and its
  // row 1 after the second, giving 2 + 1 + 3 + 1 = 7 rows.
  ColviewSequence *bv = view({"b:V"}, {views({blocks[0], blocks[1], blocks[2]})}, {meta({"x:I"})});
  ColviewSequence *joined = run(opBlocked, {V(bv)});
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(rows(joined), "1 2 -1 3 4 5 -2");
  // Reading backwards finds the same blocks.
  std::string back;
  // Going from the last row to the first makes sure that finding a row's block does not depend on
  // having read the rows before it.
  for (int r = 6; r >= 0; --r) back += cell(joined, r, 0) + " ";
  EXPECT_EQ(back, "-2 5 4 3 -1 2 1 ");

  // grouped: sub-views of runs of a map, made once and kept.
  ColviewSequence *v = letters(5);
  // The first map holds the group ends, the second the row order. Ends 2 2 5 cut 4 0 1 3 2 into
  // rows 4 0, an empty group, and rows 1 3 2, which read as bdc.
  ColviewSequence *g =
      run(opGrouped, {V(v), V(ints({2, 2, 5})), V(ints({4, 0, 1, 3, 2})), S("grp")});
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(Colview_structDesc(Colview_meta(g)), "grp[s:S,i:I]");
  ColviewItem item;
  ASSERT_EQ(Colview_getItem(Colview_column(g, 0), 2, &item), kView);
  EXPECT_EQ(firstColumn(item.u.seq), "bdc");
  // The pointer is kept to show that a second read returns the same sub-view, not an equal new
  // one.
  ColviewSequence *once = item.u.seq;
  Colview_getItem(Colview_column(g, 0), 2, &item);
  EXPECT_EQ(item.u.seq, once);
  Colview_getItem(Colview_column(g, 0), 1, &item);
  EXPECT_EQ(Colview_rows(item.u.seq), 0);
}

TEST_F(Engine, IotaAndCountViews) {
  ColviewItem a[1] = {I(4)};
  // iota answers with a column, not a view, so run() can't be used for it.
  ASSERT_EQ(opIota(a), kColumn);
  EXPECT_EQ(intsOf(a[0].u.seq), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(a[0].v.c.col, -1);
  ColviewSequence *cv = run(opCountview, {I(5)});
  EXPECT_EQ(Colview_rows(cv), 5);
  EXPECT_EQ(Colview_width(cv), 0);
  // Derived views of a view without columns keep counting rows.
  EXPECT_EQ(Colview_rows(run(opTake, {V(cv), I(-12)})), 12);
  // The row count comes from the length of the map, as there is no cell through which its entries
  // could be read.
  EXPECT_EQ(Colview_rows(run(opRemap, {V(cv), V(ints({1, 1, 1}))})), 3);
}

TEST_F(Engine, ColumnOperatorsByTheirEdgeCases) {
  ColviewSequence *ab = view({"a:I", "b"}, {ints({1, 2}), strings({"x", "y"})});
  // A column may be picked more than once and then appears twice under the same name; colmap does
  // not make names unique.
  ColviewSequence *m = run(opColmap, {V(ab), V(ints({1, 1, 0}))});
  EXPECT_EQ(rows(m), "x,x,1 y,y,2");
  EXPECT_STREQ(Colview_structDesc(Colview_meta(m)), "b:S,b:S,a:I");
  // Without columns nothing is left to derive the row count from, so the view must still carry the
  // 2 rows of its source.
  ColviewSequence *none = run(opColmap, {V(ab), V(ints({}))});
  EXPECT_EQ(Colview_width(none), 0);
  EXPECT_EQ(Colview_rows(none), 2);
  ColviewSequence *omitted = run(opColomit, {V(ab), V(ints({0, 1}))});
  EXPECT_EQ(Colview_width(omitted), 0);
  EXPECT_EQ(Colview_rows(omitted), 2);
  EXPECT_EQ(rows(run(opColomit, {V(ab), V(ints({0}))})), "x y");
  EXPECT_EQ(rows(run(opOnecol, {V(ab), I(0)})), "1 2");
  EXPECT_STREQ(Colview_structDesc(Colview_meta(run(opOnecol, {V(ab), I(1)}))), "b:S");
  ColviewSequence *names = run(opNamecol, {V(ab)});
  EXPECT_EQ(rows(names), "a b");
  EXPECT_STREQ(Colview_structDesc(Colview_meta(names)), "name:S");

  ColviewSequence *five = view({"n:I"}, {ints({5, 6, 7, 8, 9})});
  ColviewSequence *three = view({"s"}, {strings({"p", "q", "r"})});
  // The shorter side sets the number of rows, whichever side it is on: 3 and 5 rows give 3.
  EXPECT_EQ(rows(run(opPair, {V(three), V(five)})), "p,5 q,6 r,7");
  EXPECT_EQ(rows(run(opPair, {V(five), V(three)})), "5,p 6,q 7,r");
  // A count view adds no columns, so with equal row counts the other argument comes back as it is.
  // With only 2 counted rows the result has to be cut to 2.
  EXPECT_EQ(run(opPair, {V(three), V(Colview_countView(3))}), three);
  EXPECT_EQ(run(opPair, {V(Colview_countView(3)), V(three)}), three);
  EXPECT_EQ(Colview_rows(run(opPair, {V(three), V(Colview_countView(2))})), 2);

  ColviewSequence *xy = view({"c"}, {strings({"x", "y"})});
  // The left row changes slowest: each of the 2 left rows is paired with all 3 right rows before
  // the next one.
  ColviewSequence *p = run(opProduct, {V(xy), V(view({"n:I"}, {ints({1, 2, 3})}))});
  EXPECT_EQ(rows(p), "x,1 x,2 x,3 y,1 y,2 y,3");
  EXPECT_EQ(Colview_rows(run(opProduct, {V(xy), V(view({"n:I"}, {ints({})}))})), 0);
  EXPECT_EQ(Colview_rows(run(opProduct, {V(view({"n:I"}, {ints({})})), V(xy)})), 0);

  // Clone takes over the structure only, so its result has no rows.
  ColviewSequence *c = run(opClone, {V(ab)});
  EXPECT_EQ(Colview_rows(c), 0);
  EXPECT_STREQ(Colview_structDesc(Colview_meta(c)), "a:I,b:S");
}

// Every derived view over a million rows, every cell read: a constant cost per cell.
TEST_F(Engine, DerivedViewsOverAMillionRows) {
  const int32_t n = 1000000;
  std::vector<int32_t> values(n), back(n);
  std::vector<std::string> texts(n);
  for (int32_t i = 0; i < n; ++i) {
    values[size_t(i)] = i;
    // Reversed row numbers visit each source row exactly once, so remap must give the same sum as
    // the plain view.
    back[size_t(i)] = n - 1 - i;
    texts[size_t(i)] = std::to_string(i % 1000);
  }
  ColviewSequence *v = view({"i:I", "s"}, {ints(values), strings(texts)});
  ColviewSequence *thousand = letters(10);
  struct Case {
    const char *what;
    ColviewSequence *result;
    // The rows 0 to n - 1 add up to 499999500000, which needs 64 bits. Views that show each row
    // twice expect double that; the product repeats each of 100000 rows ten times, giving
    // 49999500000.
    int64_t sum;  // of the int column
  } cases[] = {
      {"take", run(opTake, {V(v), I(n)}), int64_t(n) * (n - 1) / 2},
      {"reverse", run(opReverse, {V(v)}), int64_t(n) * (n - 1) / 2},
      {"remap", run(opRemap, {V(v), V(ints(back))}), int64_t(n) * (n - 1) / 2},
      {"concat", run(opConcat, {V(v), V(v)}), int64_t(n) * (n - 1)},
      {"repeat", run(opRepeat, {V(v), I(2)}), int64_t(n) * (n - 1)},
      {"spread", run(opSpread, {V(v), I(2)}), int64_t(n) * (n - 1)},
      {"colmap", run(opColmap, {V(v), V(ints({0, 1}))}), int64_t(n) * (n - 1) / 2},
      {"pair", run(opPair, {V(v), V(view({"k:I"}, {ints(back)}))}), int64_t(n) * (n - 1) / 2},
      {"product", run(opProduct, {V(run(opTake, {V(v), I(100000)})), V(thousand)}),
       int64_t(10) * 100000 * 99999 / 2},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.result, nullptr) << c.what;
    int64_t sum = 0, chars = 0;
    ColviewItem item;
    for (int32_t r = 0; r < Colview_rows(c.result); ++r) {
      for (int32_t col = 0; col < Colview_width(c.result); ++col) {
        int kind = Colview_getItem(Colview_column(c.result, col), r, &item);
        if (col == 0) sum += item.u.i;
        if (kind == kString) chars += int64_t(strlen(item.u.s));
        // Fatal, so a broken view stops at its first bad cell instead of reporting millions of
        // them.
        ASSERT_NE(kind, kError) << c.what << " row " << r;
      }
    }
    EXPECT_EQ(sum, c.sum) << c.what;
    EXPECT_GT(chars, 0) << c.what;
  }
  // ungroup and blocked over a million rows in sub-views of ten.
  std::vector<ColviewSequence *> parts;
  for (int32_t i = 0; i < n / 10; ++i) parts.push_back(run(opTake, {V(v), I(10)}));
  ColviewSequence *nested = view({"sub:V"}, {views(parts)}, {Colview_meta(v)});
  ColviewSequence *flat = run(opUngroup, {V(nested), I(0)});
  // For blocked, the last block holds one separator row per other block.
  parts.back() = run(opTake, {V(v), I(n / 10)});
  ColviewSequence *blocked =
      run(opBlocked, {V(view({"sub:V"}, {views(parts)}, {Colview_meta(v)}))});
  for (ColviewSequence *r : {flat, blocked}) {
    ASSERT_NE(r, nullptr);
    int64_t sum = 0;
    ColviewItem item;
    for (int32_t row = 0; row < Colview_rows(r); ++row) {
      ASSERT_EQ(Colview_getItem(Colview_column(r, 0), row, &item), kInt);
      sum += item.u.i;
      ASSERT_EQ(Colview_getItem(Colview_column(r, 1), row, &item), kString);
    }
    // The 99999 blocks of ten hold 999990 rows, which is n - 10 before separators are counted.
    EXPECT_GE(Colview_rows(r), n - 10);
    EXPECT_GT(sum, 0);
  }
}
