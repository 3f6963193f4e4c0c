// Saved images: bytes worked out by hand, the large form and the 1 MiB alignment, round trips of
// views and of modifications, and images that are damaged on purpose.
#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "zynsal/mem.h"

using namespace colviewtest;

namespace {

std::vector<uint8_t> save(ColviewSequence *view, bool mods = false) {
  ColviewWriter w;
  uint64_t total = Colview_saveImage(&w, view, mods);
  std::vector<uint8_t> out(Colview_bufferSize(&w.data));
  Colview_bufferCopy(&w.data, out.data());
  EXPECT_EQ(total, mods && total == 0 ? 0 : out.size());
  return out;
}

void freeImage(void *, void *base, uint64_t) { ZynMem_free(base); }

void readAll(ColviewSequence *v) {
  int64_t budget = 1 << 20;
  Colview_readAll(v, kMaxDepth, &budget);
}

ColviewSequence *open(const std::vector<uint8_t> &image, ColviewSequence *base = nullptr) {
  void *copy = ZynMem_alloc(image.size() > 0 ? image.size() : 1);
  if (!image.empty()) memcpy(copy, image.data(), image.size());
  return Colview_openData(Colview_newMapped(copy, image.size(), freeImage, nullptr), base);
}

std::string hex(const std::vector<uint8_t> &b) {
  std::string s;
  char buf[3];
  for (uint8_t c : b) {
    snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

// A view with every saved kind: ints, longs, doubles, strings, bytes and sub-views.
ColviewSequence *everything() {
  ColviewSequence *subMeta = meta({"x:I", "t"});
  ColviewSequence *subs[] = {view({"x:I", "t"}, {ints({1, 2}), strings({"p", ""})}),
                             view({"x:I", "t"}, {ints({}), strings({})}),
                             view({"x:I", "t"}, {ints({-300}), strings({"q"})})};
  return view({"i:I", "l:L", "d:D", "s", "b:B", "v:V"},
              {ints({7, -1, 40000}), longs({1, INT64_MIN, 5}), doubles({0.5, -2, 1e300}),
               strings({"abc", "", "x y"}), bytes({std::string("\0\1", 2), "", "zz"}),
               views({subs[0], subs[1], subs[2]})},
              {subMeta});
}

}  // namespace

TEST_F(Engine, SmallImagesByteForByte) {
  // No fields, no rows: header, a root record of three bytes (lead, empty description, 0 rows)
  // and the tail.
  EXPECT_EQ(hex(save(Colview_countView(0))),
            "4a4c1a000000001b"
            "808080"
            "80000000"
            "0000000b"
            "80000003"
            "00000008");
  // One int column {1, 2, 3}: 2-bit values in one byte at 8, then the root record at 9.
  EXPECT_EQ(hex(save(view({"a:I"}, {ints({1, 2, 3})}))),
            "4a4c1a0000000021"
            "39"
            "8083613a49838188"
            "80000000"
            "00000011"
            "80000008"
            "00000009");
  // Rows without fields: a count view comes back.
  ColviewSequence *back = open(save(Colview_countView(12)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Colview_rows(back), 12);
  EXPECT_EQ(Colview_width(back), 0);
}

TEST(SavedImage, LargeFormHeaderAndTail) {
  for (uint64_t total : {(uint64_t(1) << 31) + 0x10020, (uint64_t(1) << 31) + 0x123450,
                         (uint64_t(1) << 40) + 0x20000, (uint64_t(3) << 36) + 0x7FFF0}) {
    uint64_t root = total - 0x10000 - 16;
    uint8_t header[8], tail[16];
    Colview_imageHeader(total, header);
    Colview_imageTail(total, root, false, tail);
    // Bytes 3 to 7 hold T/16 as a 40-bit number with bit 39 set.
    uint64_t sixteenths = 0;
    for (int i = 3; i < 8; ++i) sixteenths = sixteenths << 8 | header[i];
    EXPECT_EQ(sixteenths, (total >> 4) | (uint64_t(1) << 39));
    EXPECT_EQ(tail[0], 0x80);
    EXPECT_EQ(tail[12] & 0x80, 0x80);
    uint64_t t = 0, r = 0;
    Colview_parseTail(tail, &t, &r);
    EXPECT_EQ(t, total);
    EXPECT_EQ(r, root);
    // The tag word carries the root record's length.
    uint32_t tag =
        uint32_t(tail[8]) << 24 | uint32_t(tail[9]) << 16 | uint32_t(tail[10]) << 8 | tail[11];
    EXPECT_EQ(tag, 0x80000000u + uint32_t(total - 16 - root));
  }
  // A root record that would straddle a 2 GiB boundary starts after it.
  uint64_t window = uint64_t(1) << 31;
  EXPECT_EQ(Colview_rootPosition(window - 4096, 100), window - 4096);
  EXPECT_EQ(Colview_rootPosition(window - 64, 100), window);
  EXPECT_EQ(Colview_rootPosition(window - 16 - 100 - 16, 100), window - 16 - 100 - 16);
  EXPECT_EQ(Colview_rootPosition(3 * window - 10, 4), 3 * window);
  uint8_t tail[16];
  Colview_imageTail(4096, 100, true, tail);
  EXPECT_EQ(tail[8], 0x90);
  uint64_t t, r;
  Colview_parseTail(tail, &t, &r);
  EXPECT_EQ(t, 4096u);
  EXPECT_EQ(r, 100u);
}

TEST_F(Engine, BlocksPastOneMebibyteAreAligned) {
  std::vector<int32_t> wide(300000), more(5000);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = int32_t(i * 7919);
  for (size_t i = 0; i < more.size(); ++i) more[i] = int32_t(i * 40503);
  std::vector<std::string> texts(5000, "t");
  ColviewSequence *v = view({"a:I", "s", "b:I"}, {ints(wide), strings(texts), ints(more)});
  // Rows beyond the short columns read as errors, which save as 0 and "".
  std::vector<uint8_t> image = save(v);
  uint64_t total, root;
  ASSERT_TRUE(Colview_findImage(image.data(), image.size(), &total, &root));
  EXPECT_EQ(total, image.size());
  EXPECT_EQ(root % 16, 0u);
  EXPECT_EQ(total % 16, 0u);
  // The root record: lead, description, rows, then the column references.
  ColviewCursor c{image.data(), root, total, total, false};
  uint64_t x, size, at;
  Colview_getVarint(&c, &x);
  Colview_getVarint(&c, &x);
  c.pos += x;
  Colview_getVarint(&c, &x);
  EXPECT_EQ(x, 300000u);
  Colview_getVarint(&c, &size);
  Colview_getVarint(&c, &at);
  EXPECT_EQ(at, 8u);  // the first block is below 1 MiB: not moved
  for (int skip = 0; skip < 3; ++skip) ASSERT_TRUE(Colview_skipPair(&c));  // the string column
  Colview_getVarint(&c, &size);
  Colview_getVarint(&c, &at);
  EXPECT_GT(at, 0xFFFFFu);
  EXPECT_EQ(at % 16, 0u);
  ColviewSequence *back = open(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cell(back, 299999, 0), std::to_string(int32_t(299999u * 7919u)));
  EXPECT_EQ(cell(back, 4999, 2), std::to_string(int32_t(4999 * 40503)));
}

TEST_F(Engine, EveryKindRoundTrips) {
  ColviewSequence *v = everything();
  std::vector<uint8_t> image = save(v);
  ColviewSequence *back = open(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rows(back), rows(v));
  EXPECT_STREQ(Colview_structDesc(Colview_meta(back)), "i:I,l:L,d:D,s:S,b:B,v[x:I,t:S]");
  ColviewItem item;
  ASSERT_EQ(Colview_getItem(Colview_column(back, 5), 0, &item), kView);
  EXPECT_EQ(rows(item.u.seq), "1,p 2,");
  // Sub-views whose structure has no fields carry a description per row.
  ColviewSequence *free = view({"v:V"}, {views({Colview_countView(3), everything()})});
  ColviewSequence *freeBack = open(save(free));
  ASSERT_NE(freeBack, nullptr);
  ASSERT_EQ(Colview_getItem(Colview_column(freeBack, 0), 1, &item), kView);
  EXPECT_EQ(rows(item.u.seq), rows(v));
  ASSERT_EQ(Colview_getItem(Colview_column(freeBack, 0), 0, &item), kView);
  EXPECT_EQ(Colview_rows(item.u.seq), 3);
  // An image after other bytes opens from its tail.
  std::vector<uint8_t> padded = {'#', '!', 's', 'h', '\n'};
  padded.insert(padded.end(), image.begin(), image.end());
  EXPECT_EQ(rows(open(padded)), rows(v));
}

// Columns of many rows that take almost no bytes (all zeros, a few set flags) and small changes of
// a large base: the images the writer makes of them open again, whatever the row count.
TEST_F(Engine, FewBytesOfManyRowsReopen) {
  constexpr int32_t kRows = 3000000;  // a bit set of its rows exceeds the reader's budget
  ColviewSequence *zeros = Colview_stepView(view({"a:I"}, {ints({0})}), kRows, 0, 1, 1);
  ColviewSequence *back = open(save(zeros));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Colview_rows(back), kRows);
  EXPECT_EQ(cell(back, kRows - 1, 0), "0");
  // Flags set at the ends and in one run in the middle, stored as gamma-coded runs.
  ColviewSequence *one = view({"a:I"}, {ints({1})});
  ColviewSequence *gap = Colview_stepView(view({"a:I"}, {ints({0})}), kRows / 2, 0, 1, 1);
  ColviewSequence *flags = Colview_concatViews(
      Colview_concatViews(Colview_concatViews(one, gap), Colview_stepView(one, 3, 0, 1, 1)),
      Colview_concatViews(gap, one));
  std::vector<uint8_t> image = save(flags);
  EXPECT_LT(image.size(), 100u);
  back = open(image);
  ASSERT_NE(back, nullptr);
  int32_t last = Colview_rows(flags) - 1;
  for (int32_t r : {0, 1, kRows / 2, kRows / 2 + 1, kRows / 2 + 3, kRows / 2 + 4, last - 1, last}) {
    EXPECT_EQ(cell(back, r, 0), cell(flags, r, 0)) << r;
  }
  // One row deleted and one cell set in a base of many rows.
  ColviewSequence *base =
      Colview_stepView(view({"a:I", "b"}, {ints({1, 2}), strings({"x", "y"})}), kRows, 0, 1, 1);
  ColviewSequence *m = Colview_replaceRows(base, 5, 1, nullptr);
  ColviewItem v{};
  v.u.i = 99;
  m = Colview_setCell(m, 7, 0, &v);
  ColviewSequence *changed = open(save(m, true), base);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(Colview_rows(changed), kRows - 1);
  for (int32_t r : {4, 5, 6, 7, 8, kRows - 2}) {
    EXPECT_EQ(cell(changed, r, 0) + cell(changed, r, 1), cell(m, r, 0) + cell(m, r, 1)) << r;
  }
}

TEST_F(Engine, ModificationsRoundTrip) {
  ColviewSequence *base = everything();
  ColviewSequence *m = Colview_replaceRows(base, 1, 1, nullptr);
  ColviewItem s{}, sub{}, d{};
  s.u.s = "changed";
  m = Colview_setCell(m, 1, 3, &s);
  sub.u.seq = view({"x:I", "t"}, {ints({9, 9}), strings({"n", "m"})});
  m = Colview_setCell(m, 0, 5, &sub);
  d.u.d = 4.25;
  m = Colview_setCell(m, 0, 2, &d);
  // A changed sub-view: a mutable view over the base's own cell.
  ColviewItem inner;
  Colview_getItem(Colview_column(base, 5), 2, &inner);
  ColviewItem x{};
  x.u.i = 77;
  ColviewItem changedSub{};
  changedSub.u.seq = Colview_setCell(inner.u.seq, 0, 0, &x);
  m = Colview_setCell(m, 1, 5, &changedSub);
  m = Colview_replaceRows(m, 1, 0, open(save(everything())));
  std::vector<uint8_t> mods = save(m, true);
  ColviewSequence *back = open(mods, base);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rows(back), rows(m));
  Colview_getItem(Colview_column(back, 5), 4, &inner);
  EXPECT_EQ(rows(inner.u.seq), "77,q");
  // Not a mutable view: nothing to write.
  ColviewWriter w;
  EXPECT_EQ(Colview_saveImage(&w, base, true), 0u);
}

TEST_F(Engine, DamagedImagesFailCleanly) {
  std::vector<std::vector<uint8_t>> images = {save(everything()), save(Colview_countView(3)),
                                              save(view({"a:I"}, {ints({1, 2, 3})}))};
  ColviewSequence *m = Colview_setCell(everything(), 0, 3, [] {
    static ColviewItem s{};
    s.u.s = "new";
    return &s;
  }());
  std::vector<uint8_t> mods = save(m, true);
  std::mt19937 random(5);
  int opened = 0;
  for (const std::vector<uint8_t> &image : images) {
    // Every byte replaced by a few values, then every truncation.
    for (size_t at = 0; at < image.size(); ++at) {
      for (uint8_t value :
           {uint8_t(0), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF), uint8_t(image[at] ^ 1)}) {
        PoolScope pool;
        std::vector<uint8_t> damaged = image;
        damaged[at] = value;
        if (ColviewSequence *v = open(damaged)) {
          readAll(v);
          ++opened;
        }
      }
    }
    for (size_t n = 0; n < image.size(); ++n) {
      PoolScope pool;
      EXPECT_EQ(open(std::vector<uint8_t>(image.begin(), image.begin() + long(n))), nullptr) << n;
    }
  }
  for (size_t at = 0; at < mods.size(); ++at) {
    PoolScope pool;
    std::vector<uint8_t> damaged = mods;
    damaged[at] ^= uint8_t(1 + random() % 255);
    if (ColviewSequence *v = open(damaged, everything())) readAll(v);
  }
  for (int i = 0; i < 2000; ++i) {
    PoolScope pool;
    std::vector<uint8_t> noise(size_t(25 + random() % 200));
    for (uint8_t &b : noise) b = uint8_t(random());
    noise[noise.size() - 16] = 0x80;
    if (ColviewSequence *v = open(noise)) readAll(v);
  }
  EXPECT_GT(opened, 0);  // some damage leaves a readable image (a changed value)
}
