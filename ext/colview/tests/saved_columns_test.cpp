// String and bytes columns in saved images, read back in place; the checks that keep a reader
// inside an untrusted image; the texts of a structure.
#include <gtest/gtest.h>

#include "support.h"
#include "zynsal/mem.h"

using namespace colviewtest;

namespace {

void freeImage(void *, void *base, uint64_t) { ZynMem_free(base); }

ColviewSequence *mappedCopy(const std::vector<uint8_t> &image) {
  void *copy = ZynMem_alloc(image.size());
  memcpy(copy, image.data(), image.size());
  return Colview_newMapped(copy, image.size(), freeImage, nullptr);
}

// An image: 8 header bytes, the column's blocks, then its record; the cursor is at the record.
struct Saved {
  std::vector<uint8_t> image;
  uint64_t recordAt = 0;
};

Saved saveStrings(ColviewSequence *column, int kind) {
  ColviewWriter w;
  ColviewChunkBuffer record;
  w.record = &record;
  const uint8_t header[8] = {'J', 'L', 0x1A, 0, 0, 0, 0, 0};
  Colview_writeBlock(&w, header, 8);
  Colview_encodeStrings(&w, {column, -1}, kind, column->count);
  Saved s;
  s.recordAt = w.position();
  std::vector<uint8_t> r(Colview_bufferSize(&record));
  Colview_bufferCopy(&record, r.data());
  Colview_writeBlock(&w, r.data(), r.size());
  s.image.resize(w.position());
  Colview_bufferCopy(&w.data, s.image.data());
  return s;
}

ColviewSequence *open(const Saved &s, int32_t n, bool stringForm) {
  ColviewSequence *m = mappedCopy(s.image);
  ColviewCursor c = Colview_cursorAt(m, s.recordAt);
  return Colview_mappedStrings(m, n, &c, stringForm);
}

}  // namespace

TEST_F(Engine, StringColumnsAreSavedCompactlyAndReadInPlace) {
  Saved s = saveStrings(strings({"a", "", "bc"}), kString);
  // Five bytes of text right after the header, then sizes 2, 0, 3 packed in one byte... the record
  // is: size 5, position 8, the sizes column reference, and no out-of-line items.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&s.image[8]), 5), std::string("a\0bc\0", 5));
  ColviewSequence *col = open(s, 3, true);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(column(view({"s"}, {col}), 0), (std::vector<std::string>{"a", "", "bc"}));
  // The item points into the image itself.
  ColviewItem item;
  Colview_getItem({col, -1}, 2, &item);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(item.u.s), Colview_mappedBase(col->data[2].s) + 10);
  // Bytes keep embedded NULs and empty items.
  std::vector<std::string> values = {std::string("\0x\0", 3), "", "yz", std::string(300, 'q')};
  Saved b = saveStrings(bytes(values), kBytes);
  EXPECT_EQ(column(view({"b:B"}, {open(b, 4, false)}), 0), values);
}

TEST_F(Engine, AllEmptyColumnsStoreNothing) {
  Saved s = saveStrings(strings({"", "", ""}), kString);
  // Record: size 0 (no position, no sizes column), then no out-of-line items.
  EXPECT_EQ(s.image.size(), 8u + 2u);
  EXPECT_EQ(s.image[8], 0x80);
  EXPECT_EQ(s.image[9], 0x80);
  EXPECT_EQ(column(view({"s"}, {open(s, 3, true)}), 0), (std::vector<std::string>{"", "", ""}));
  // A million empty rows cost nothing to open.
  EXPECT_NE(open(s, 1000000, true), nullptr);
}

TEST_F(Engine, OutOfLineItemsAreFoundThroughTheirPairs) {
  // Handmade: no inline data; an out-of-line list of two entries for rows 1 and 4 of 6.
  std::vector<uint8_t> image = {'J', 'L', 0x1A, 0, 0, 0, 0, 0};
  image.insert(image.end(), {'h', 'i', 0, 'x', 'y', 0});  // texts at 8 and 11
  uint64_t list = image.size();
  image.insert(image.end(), {0x81, 0x83, 0x88,    // row step 1, (size 3, position 8)
                             0x82, 0x83, 0x8B});  // row step 2 -> row 4, (size 3, position 11)
  uint64_t recordAt = image.size();
  image.insert(image.end(), {0x80, 0x86, uint8_t(0x80 | list)});  // no data; list of 6 bytes
  ColviewSequence *m = mappedCopy(image);
  ColviewCursor c = Colview_cursorAt(m, recordAt);
  ColviewSequence *strs = Colview_mappedStrings(m, 6, &c, true);
  ASSERT_NE(strs, nullptr);
  EXPECT_EQ(column(view({"s"}, {strs}), 0), (std::vector<std::string>{"", "hi", "", "", "xy", ""}));
  // The bytes form reads size and position from the pair.
  c = Colview_cursorAt(m, recordAt);
  ColviewSequence *raw = Colview_mappedStrings(m, 6, &c, false);
  EXPECT_EQ(cell(view({"b:B"}, {raw}), 1, 0), std::string("hi\0", 3));
}

TEST_F(Engine, StringColumnsThatLeaveTheImageAreRefused) {
  Saved good = saveStrings(strings({"ab", "c"}), kString);
  ASSERT_NE(open(good, 2, true), nullptr);
  // The record is at good.recordAt: size 5, position 8, sizes column (size 1, position 13), 0.
  // Blocks outside the image fail the opening.
  struct Case {
    const char *what;
    size_t at;
    uint8_t value;
  } blocks[] = {{"data beyond the image", good.recordAt, 0xFF},
                {"position beyond the image", good.recordAt + 1, 0xFF},
                {"sizes column beyond the image", good.recordAt + 3, 0xFF},
                // Zeros for the sizes of text: nothing bounds the rows by the image.
                {"sizes column of zeros", good.recordAt + 2, 0x80}};
  for (const Case &k : blocks) {
    Saved bad = good;
    bad.image[k.at] = k.value;
    EXPECT_EQ(open(bad, 2, true), nullptr) << k.what;
  }
  // Items are checked when the column is first read: a damaged column reads as errors.
  auto cells = [](ColviewSequence *col, int32_t n) {
    ColviewSequence *v = Colview_viewFromMeta(meta({"s:B"}));
    Colview_setSlot(v, 0, {col, -1});
    std::vector<std::string> out;
    for (int32_t r = 0; r < n; ++r) out.push_back(cell(v, r, 0));
    return out;
  };
  Saved sizes = good;
  sizes.image[13] = 0xFF;  // sizes 15 and 15 in five bytes of text
  EXPECT_EQ(cells(open(sizes, 2, true), 2), (std::vector<std::string>{"!1", "!1"}));
  // A text whose NUL is missing is refused in the string form, fine as bytes.
  Saved noNul = good;
  noNul.image[10] = 'X';
  EXPECT_EQ(cells(open(noNul, 2, true), 2), (std::vector<std::string>{"!1", "!1"}));
  EXPECT_EQ(cells(open(noNul, 2, false), 2),
            (std::vector<std::string>{"abX", std::string("c\0", 2)}));
  // Out-of-line rows beyond the column, pairs beyond the image, a list cut short.
  std::vector<uint8_t> image = {'J', 'L', 0x1A, 0, 0, 0, 0, 0, 'a', 0};
  for (std::vector<uint8_t> list : {std::vector<uint8_t>{0x85, 0x82, 0x88},  // row 5 of 2
                                    std::vector<uint8_t>{0x80, 0x8F, 0x88},  // 15 bytes at 8
                                    std::vector<uint8_t>{0x80, 0x82}}) {     // cut short
    std::vector<uint8_t> img = image;
    uint64_t listAt = img.size();
    img.insert(img.end(), list.begin(), list.end());
    uint64_t recordAt = img.size();
    img.insert(img.end(), {0x80, uint8_t(0x80 | list.size()), uint8_t(0x80 | listAt)});
    ColviewSequence *m = mappedCopy(img);
    ColviewCursor c = Colview_cursorAt(m, recordAt);
    ColviewSequence *col = Colview_mappedStrings(m, 2, &c, true);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(cells(col, 2), (std::vector<std::string>{"!1", "!1"}));
  }
}

TEST_F(Engine, PairsAreSkippedWithInlineData) {
  const uint8_t record[] = {0x80, 0x83, 0x80, 'a', 'b', 'c', 0x82, 0x90, 0x81};
  ColviewCursor c{record, 0, sizeof record, 100, false};
  EXPECT_TRUE(Colview_skipPair(&c));  // size 0
  EXPECT_EQ(c.pos, 1u);
  EXPECT_TRUE(Colview_skipPair(&c));  // size 3 inline
  EXPECT_EQ(c.pos, 6u);
  EXPECT_TRUE(Colview_skipPair(&c));  // size 2 at 16
  EXPECT_EQ(c.pos, 8u);
  EXPECT_FALSE(Colview_skipPair(&c));  // size 1, no position: cut off
}

TEST_F(Engine, BitmapsReadFromSavedColumns) {
  // An all-zero bitmap is one byte 0x80 and gives no set; small plain columns become sets.
  std::vector<uint8_t> image = {'J', 'L', 0x1A, 0, 0, 0, 0, 0, 0x06, 0x80};
  // Byte 8: ints {0, 1, 1} as 2-bit elements (0b000110... low bits first: 0, 1, 1 -> 0x14).
  image[8] = 0x14;
  image.insert(image.end(), {0x81, 0x88});  // at 10: size 1, position 8
  ColviewSequence *m = mappedCopy(image);
  ColviewCursor c = Colview_cursorAt(m, 9);
  EXPECT_EQ(Colview_mappedBits(m, 3, &c), nullptr);
  EXPECT_EQ(c.pos, 10u);
  ColviewSequence *set = Colview_mappedBits(m, 3, &c);
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(Colview_testBit(set, 0));
  EXPECT_TRUE(Colview_testBit(set, 1));
  EXPECT_TRUE(Colview_testBit(set, 2));
}

TEST_F(Engine, StructureTexts) {
  ColviewSequence *sub = meta({"d:D"});
  ColviewSequence *v = view({"a", "b:I", "c:V"}, {}, {sub});
  ColviewItem x[1];
  x[0].u.seq = v;
  ASSERT_EQ(opStructure(x), kString);
  EXPECT_STREQ(x[0].u.s, "SI(D)");
  x[0].u.seq = v;
  opStructdesc(x);
  EXPECT_STREQ(x[0].u.s, "a:S,b:I,c[d:D]");
  EXPECT_STREQ(Tcl_GetString(Colview_metaToList(Colview_meta(v))), "a b:I {c d:D}");
  // A view field whose sub-views have no fields.
  ColviewSequence *flat = meta({"c:V"});
  EXPECT_STREQ(Colview_structureString(flat), "V");
  EXPECT_STREQ(Colview_structDesc(flat), "c:V");
  EXPECT_STREQ(Tcl_GetString(Colview_metaToList(flat)), "{c {}}");
  // Nested, and no fields at all.
  ColviewSequence *nested = meta({"name", "age:I", "parts:V"}, {meta({"id", "weight:D"})});
  EXPECT_STREQ(Colview_structureString(nested), "SI(SD)");
  EXPECT_STREQ(Colview_structDesc(nested), "name:S,age:I,parts[id:S,weight:D]");
  EXPECT_STREQ(Tcl_GetString(Colview_metaToList(nested)), "name age:I {parts {id weight:D}}");
  EXPECT_STREQ(Colview_structureString(Colview_emptyMeta()), "");
  EXPECT_STREQ(Colview_structDesc(Colview_emptyMeta()), "");
}
