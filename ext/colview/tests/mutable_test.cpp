// Mutable and settable views against a plain model: random replacements and cell changes, and
// the cells that own memory.
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace colviewtest;

namespace {

// The model: every row's current value, and where it came from (-1: inserted).
struct Model {
  // The two vectors run in parallel, with one entry for each current row, so every insertion or
  // removal must be made in both.
  std::vector<int32_t> values;
  std::vector<int32_t> origin;
};

// Cells that don't read as an int become -999999, a value these tests never store, so a failed
// read shows up as a mismatch with the model.
std::vector<int32_t> column0(ColviewSequence *v) {
  std::vector<int32_t> out;
  ColviewItem item;
  for (int32_t r = 0; r < Colview_rows(v); ++r) {
    out.push_back(Colview_getItem(Colview_column(v, 0), r, &item) == kInt ? item.u.i : -999999);
  }
  return out;
}

}  // namespace

TEST_F(Engine, RandomChangesMatchAPlainModel) {
  // A fixed seed repeats the same changes on every run, so a reported round and step can be
  // reproduced.
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    PoolScope pool;
    int32_t n = int32_t(random() % 12);
    Model model;
    std::vector<int32_t> start;
    for (int32_t i = 0; i < n; ++i) {
      start.push_back(i);
      model.origin.push_back(i);
    }
    model.values = start;
    ColviewSequence *base = view({"a:I"}, {ints(start)});
    ColviewSequence *m = base;
    // New values start at 1000 while base values are row numbers of at most 11. A kept row
    // therefore differs from its origin exactly when it was set, which the checks below rely on.
    int next = 1000;
    for (int step = 0; step < 60; ++step) {
      int32_t size = int32_t(model.values.size());
      int op = int(random() % 3);
      // With no rows left there is no cell to set, and the remainder by size would divide by zero,
      // so the step becomes a replacement.
      if (op == 2 && size > 0) {
        int32_t row = int32_t(random() % uint32_t(size));
        ColviewItem value{};
        value.u.i = next;
        m = Colview_setCell(m, row, 0, &value);
        // The origin stays as it is: setting a cell neither turns a kept row into an inserted one
        // nor the reverse.
        model.values[size_t(row)] = next++;
      } else {
        // The position may equal size, which appends. The count then stays within the rows after
        // it: with size 5 and position 3 it is 0 to 2.
        int32_t at = int32_t(random() % uint32_t(size + 1));
        int32_t count = int32_t(random() % uint32_t(size - at + 1));
        std::vector<int32_t> added;
        for (int k = int(random() % 4); k > 0; --k) added.push_back(next++);
        m = Colview_replaceRows(m, at, count, view({"a:I"}, {ints(added)}));
        model.values.erase(model.values.begin() + at, model.values.begin() + at + count);
        model.values.insert(model.values.begin() + at, added.begin(), added.end());
        model.origin.erase(model.origin.begin() + at, model.origin.begin() + at + count);
        model.origin.insert(model.origin.begin() + at, added.size(), -1);
      }
      ASSERT_EQ(column0(m), model.values) << "round " << round << " step " << step;
    }
    // All changes went through m, so the view they started from must still show its first values.
    EXPECT_EQ(column0(base), start);
    // What the modification info says agrees with the model.
    ColviewMutationInfo info;
    if (!Colview_isMutableView(m)) continue;
    ASSERT_TRUE(Colview_mutationInfo(m, &info));
    EXPECT_EQ(info.base, base);
    // The flags have different lengths: deleted has one per base row, insertedRows one per current
    // row. If base 0 1 2 becomes 1000 0 2, deleted is 0 1 0 and insertedRows is 1 0 0.
    std::vector<int32_t> kept, inserted, insertedRows(model.values.size(), 0);
    for (size_t r = 0; r < model.origin.size(); ++r) {
      if (model.origin[r] >= 0) {
        kept.push_back(model.origin[r]);
      } else {
        inserted.push_back(model.values[r]);
        insertedRows[r] = 1;
      }
    }
    // Every base row counts as deleted until a surviving row names it as its origin. Rows inserted
    // and later removed leave no trace.
    std::vector<int32_t> deleted(start.size(), 1);
    for (int32_t k : kept) deleted[size_t(k)] = 0;
    EXPECT_EQ(intsOf(info.deleted), deleted);
    EXPECT_EQ(intsOf(info.insertedRows), insertedRows);
    EXPECT_EQ(column0(info.inserted), inserted);
    // Changed rows hold the model's values of the kept rows that were set.
    std::vector<int32_t> changedValues, changedBits;
    for (size_t r = 0; r < model.origin.size(); ++r) {
      // An inserted row that was set later is already covered by inserted with its current value,
      // so it has no entry here; changed has one flag per kept row.
      if (model.origin[r] < 0) continue;
      bool set = model.values[r] != model.origin[r];
      changedBits.push_back(set);
      if (set) changedValues.push_back(model.values[r]);
    }
    EXPECT_EQ(intsOf(info.changed), changedBits);
    EXPECT_EQ(column0(info.changedValues), changedValues);
  }
}

TEST_F(Engine, ManyChangedRowsGrowTheRowMap) {
  std::vector<int32_t> zeros(300, 0);
  ColviewSequence *m =
      view({"a:I", "s"}, {ints(zeros), strings(std::vector<std::string>(300, ""))});
  // Sets 100 rows, 299 down to 2, so each newly changed row lies before all those changed earlier.
  for (int32_t r = 299; r >= 0; r -= 3) {
    ColviewItem value{};
    value.u.i = r;
    m = Colview_setCell(m, r, 0, &value);
  }
  for (int32_t r = 0; r < 300; ++r) {
    EXPECT_EQ(cell(m, r, 0), std::to_string(r % 3 == 2 ? r : 0)) << r;
  }
}

TEST_F(Engine, CellsThatOwnMemory) {
  ColviewSequence *sub = view({"x:I"}, {ints({1, 2})});
  ColviewSequence *v =
      view({"s", "b:B", "v:V", "d:D"},
           {strings({"a", "b"}), bytes({"x", "y"}), views({sub, sub}), doubles({1, 2})},
           {meta({"x:I"})});
  ColviewSequence *m = v;
  // Each pass overwrites the same four cells, so values stored by one pass are replaced by the
  // next and only those of the last remain.
  for (int i = 0; i < 3; ++i) {
    ColviewItem s{}, b{}, w{}, d{};
    std::string text = "text" + std::to_string(i);
    s.u.s = text.c_str();
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once; the cell gets its length through v.len.
    std::string raw("\0raw", 4);
    b.u.b = raw.data();
    b.v.len = int64_t(raw.size());
    w.u.seq = view({"x:I"}, {ints({i, i, i})});
    d.u.d = 0.5 * i;
    m = Colview_setCell(m, 1, 0, &s);
    m = Colview_setCell(m, 1, 1, &b);
    m = Colview_setCell(m, 1, 2, &w);
    m = Colview_setCell(m, 1, 3, &d);
  }
  // The local text and raw are gone by now, so the cells must not depend on them. The double is
  // 0.5 * 2 = 1.
  EXPECT_EQ(rows(m), "a,x,[2 rows],1 text2," + std::string("\0raw", 4) + ",[3 rows],1");
  EXPECT_EQ(rows(v), "a,x,[2 rows],1 b,y,[2 rows],2");
  // Out-of-range cells and kinds without a value vector are refused.
  ColviewItem any{};
  EXPECT_EQ(Colview_setCell(m, 2, 0, &any), nullptr);
  EXPECT_EQ(Colview_setCell(m, 0, 4, &any), nullptr);
  EXPECT_EQ(Colview_setCell(Colview_viewFromMeta(meta({"o:O"})), 0, 0, &any), nullptr);
}

TEST_F(Engine, ViewsThatOnlyShareAMutableColumnAreNotMutable) {
  ColviewSequence *m = Colview_makeMutable(view({"a:I"}, {ints({1, 2})}));
  ColviewSequence *paired = Colview_pairViews(m, view({"b:I"}, {ints({3, 4})}));
  EXPECT_TRUE(Colview_isMutableView(m));
  EXPECT_FALSE(Colview_isMutableView(paired));
  // A null replacement inserts nothing, so this call just removes row 0.
  ColviewSequence *changed = Colview_replaceRows(paired, 0, 1, nullptr);
  EXPECT_NE(changed, paired);
  EXPECT_EQ(rows(changed), "2,4");
  EXPECT_EQ(rows(m), "1 2");  // the mutable view it was made from is untouched
}
