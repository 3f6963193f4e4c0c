// Packed integer vectors: the width a column is saved with and recovered from, bit runs, bit
// sets, varints and growing vectors.
#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "zynsal/mem.h"

using namespace colviewtest;

namespace {

// Release callback for Colview_newMapped. It frees with ZynMem_free, so an image passed along with
// it must be a ZynMem block.
void freeImage(void *, void *base, uint64_t) { ZynMem_free(base); }

// Saves one column with the block writer and opens it again from the image.
struct Saved {
  // The opened image; the column made by Colview_mappedFixed is read out of it.
  ColviewSequence *mapped = nullptr;
  // Stands at the start of the column's record, where Colview_mappedFixed expects it.
  ColviewCursor cursor{};
  uint64_t size = 0;  // the column's data size as recorded
};

// Builds an image of an 8-byte header, the column's data and then the column's record. The record
// is gathered in a buffer of its own while the data is written, and appended last, so its position
// is known only after encoding.
Saved saveInts(ColviewSequence *column, int kind, int32_t rows, bool runs = true) {
  ColviewWriter w;
  ColviewChunkBuffer record;
  w.record = &record;
  w.bitRuns = runs;
  const uint8_t header[8] = {'J', 'L', 0x1A, 0, 0, 0, 0, 0};
  Colview_writeBlock(&w, header, 8);
  Colview_encodeInts(&w, {column, -1}, kind, rows);
  // Taken after the data and before the record is appended, so it is the offset at which the
  // record will begin.
  uint64_t recordAt = w.position();
  uint64_t recordSize = 0;
  void *r = Colview_bufferFlatten(&record, &recordSize);
  Colview_writeBlock(&w, r, recordSize);
  ZynMem_free(r);
  uint64_t n = 0;
  void *image = Colview_bufferFlatten(&w.data, &n);
  Saved s;
  // The mapped sequence now owns the image and gives it back through freeImage.
  s.mapped = Colview_newMapped(image, n, freeImage, nullptr);
  s.cursor = Colview_cursorAt(s.mapped, recordAt);
  // The size is read with a copy of the cursor; advancing s.cursor itself would make the later
  // Colview_mappedFixed start in the middle of the record.
  ColviewCursor peek = s.cursor;
  Colview_getVarint(&peek, &s.size);
  return s;
}

// Saves values, opens them as a mapped column and reads them back through its getter. size, if
// given, receives the recorded data size, which shows how the writer packed them.
std::vector<int32_t> roundTrip(const std::vector<int32_t> &values, uint64_t *size = nullptr,
                               bool runs = true) {
  Saved s = saveInts(ints(values), kInt, int32_t(values.size()), runs);
  if (size != nullptr) *size = s.size;
  ColviewSequence *c = Colview_mappedFixed(s.mapped, int32_t(values.size()), &s.cursor, false);
  EXPECT_FALSE(s.cursor.bad);
  return intsOf(c);
}

}  // namespace

TEST(Widths, CodeAtEveryBoundary) {
  struct Case {
    int32_t value;
    // Codes 0 to 6 stand for 0, 1, 2, 4, 8, 16 and 32 bits per value.
    int code;
  } cases[] = {{0, 0},     {1, 1},     {2, 2},      {3, 2},      {4, 3},         {15, 3},
               {16, 4},    {127, 4},   {128, 5},    {-1, 4},     {-128, 4},      {-129, 5},
               {32767, 5}, {32768, 6}, {-32768, 5}, {-32769, 6}, {INT32_MIN, 6}, {INT32_MAX, 6}};
  for (const Case &c : cases) {
    // The arguments are the smallest and largest value of a column. Including 0 turns a single
    // value into a range: 5 would be tested as 0 to 5, -129 as -129 to 0.
    EXPECT_EQ(Colview_widthCode(std::min(c.value, 0), std::max(c.value, 0)), c.code) << c.value;
  }
  // Unsigned narrow widths only without negatives.
  EXPECT_EQ(Colview_widthCode(-1, 1), 4);
  EXPECT_EQ(Colview_widthCode(-1, 127), 4);
  EXPECT_EQ(Colview_widthCode(-1, 128), 5);
  // 200 would fit an unsigned byte, but widths from 8 bits up are signed, so it takes 16 bits.
  EXPECT_EQ(Colview_widthCode(0, 200), 5);
}

TEST(Widths, ReaderTableAndFormula) {
  // The width is found from the byte size and the count alone. 64 bytes for 8 values are 64 bits
  // each, and 7 values of 4 bits fill 28 bits, hence 4 bytes. With few values some sizes that
  // match no whole width select a narrow one: for a single value 3, 5 and 6 bytes give 1, 2 and 4
  // bits. Sizes without a meaning, such as 3 bytes for 8 values, give get_i0.
  struct Case {
    uint64_t bytes, count;
    const char *type;
  } cases[] = {{0, 0, "get_i0"},  {1, 0, "get_i0"},   {1, 1, "get_i8"},   {2, 1, "get_i16"},
               {3, 1, "get_i1"},  {4, 1, "get_i32"},  {5, 1, "get_i2"},   {6, 1, "get_i4"},
               {1, 2, "get_i4"},  {6, 2, "get_i0"},   {3, 3, "get_i8"},   {6, 3, "get_i16"},
               {5, 4, "get_i1"},  {3, 4, "get_i0"},   {4, 7, "get_i4"},   {7, 7, "get_i8"},
               {8, 1, "get_i64"}, {16, 8, "get_i16"}, {32, 8, "get_i32"}, {64, 8, "get_i64"},
               {1, 8, "get_i1"},  {2, 8, "get_i2"},   {3, 8, "get_i0"},   {1000, 1000, "get_i8"}};
  for (const Case &c : cases) {
    EXPECT_STREQ(Colview_fixedGetterType(c.bytes, c.count, false, false)->name, c.type)
        << c.bytes << " bytes, " << c.count << " values";
  }
  // The third argument selects floating point for the same width, the fourth the getters for the
  // other byte order, whose names end in "r".
  EXPECT_STREQ(Colview_fixedGetterType(32, 8, true, false)->name, "get_f32");
  EXPECT_STREQ(Colview_fixedGetterType(64, 8, true, true)->name, "get_f64r");
  EXPECT_STREQ(Colview_fixedGetterType(32, 8, false, true)->name, "get_i32r");
  EXPECT_STREQ(Colview_fixedGetterType(64, 8, false, true)->name, "get_i64r");
  EXPECT_STREQ(Colview_fixedGetterType(16, 8, false, true)->name, "get_i16r");
  // Eight times this size does not fit 64 bits; the result must still be get_i0 and not a width
  // reached by wrapping around.
  EXPECT_STREQ(Colview_fixedGetterType(UINT64_MAX, 8, false, false)->name, "get_i0");
}

TEST_F(Engine, EveryWidthTheWriterProducesReadsBack) {
  // Value sets that need each width code, cut to every count up to 7 and beyond.
  const std::vector<std::vector<int32_t>> sets = {{1, 0, 1, 1, 0, 1, 0, 1, 1},
                                                  {3, 1, 2, 0, 3, 2, 1, 0, 3},
                                                  {15, 0, 9, 4, 15, 1, 7, 8, 2},
                                                  {127, -1, -128, 5, 0, 100, -7, 3, 1},
                                                  {32767, -32768, 0, 200, -129, 1, 2, 3, 4},
                                                  {INT32_MAX, INT32_MIN, 0, 32768, -1, 7, 8, 9, 1}};
  for (size_t code = 0; code < sets.size(); ++code) {
    for (size_t n = 1; n <= sets[code].size(); ++n) {
      // The first value of each set already needs the set's width, so every prefix is saved with
      // the same code. Counts below 8 matter because their packed bits do not fill whole bytes
      // evenly.
      std::vector<int32_t> values(sets[code].begin(), sets[code].begin() + long(n));
      uint64_t size = 0;
      EXPECT_EQ(roundTrip(values, &size), values) << "code " << code + 1 << ", " << n << " values";
      EXPECT_GT(size, 0u);
    }
  }
  // All zeros: nothing stored, read back through get_i0.
  uint64_t size = 1;
  EXPECT_EQ(roundTrip({0, 0, 0}, &size), (std::vector<int32_t>{0, 0, 0}));
  // size started as 1, so this 0 was really read from the record.
  EXPECT_EQ(size, 0u);
  // {0, 1} in 3 rows: 2-bit elements in one byte; one 1 in 4 bits of a byte, read as 8 bits.
  Saved three = saveInts(ints({0, 1, 1}), kInt, 3);
  EXPECT_EQ(three.size, 1u);
  Saved one = saveInts(ints({1}), kInt, 1);
  EXPECT_EQ(one.size, 1u);
  EXPECT_EQ(Colview_mappedFixed(one.mapped, 1, &one.cursor, false)->getter, kTypeI8.getter);
  for (auto v : {std::vector<int32_t>{-1, 127}, {-1, 128}, {0, 200}}) {
    Saved s = saveInts(ints(v), kInt, 2);
    // -1 and 127 fit signed bytes, 2 bytes in all; 128 and 200 do not, so those pairs take 2 bytes
    // per value.
    EXPECT_EQ(s.size, v[1] == 127 ? 2u : 4u);
  }
}

TEST_F(Engine, WideNumbersAndTheOtherByteOrder) {
  Saved s = saveInts(longs({-5, INT64_MAX}), kLong, 2);
  EXPECT_EQ(rows(view({"x:L"}, {Colview_mappedFixed(s.mapped, 2, &s.cursor, false)})),
            "-5 9223372036854775807");
  s = saveInts(doubles({1.5, -0.25}), kDouble, 2);
  // Both columns are 16 bytes for 2 values, and the record does not tell them apart; the last
  // argument says that these are floating point.
  EXPECT_EQ(rows(view({"x:D"}, {Colview_mappedFixed(s.mapped, 2, &s.cursor, true)})), "1.5 -0.25");
  // An image whose first byte is "L" holds numbers most significant byte first.
  struct Case {
    std::vector<uint8_t> data;
    uint64_t count;
    bool isFloat;
    const char *expect;
  } cases[] = {
      {{0x01, 0x02, 0xFF, 0xFE}, 2, false, "258 -2"},
      {{0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 2, false, "256 -1"},
      {{0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}, 2, true, "1.5 -2"},
      {{0, 0, 0, 0, 0, 0, 0, 9}, 1, false, "9"},
      {{0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, 1, true, "3.14159"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> image = {'L', 'J', 0x1A, 0};
    // The last byte of a varint has its top bit set, so a number below 128 is one byte: 8 becomes
    // 0x88. Position 4 is the first byte after the 4-byte header.
    uint8_t record[4] = {uint8_t(0x80 | c.data.size()), 0x84};  // size, then position 4
    image.insert(image.end(), c.data.begin(), c.data.end());
    uint64_t recordAt = image.size();
    image.insert(image.end(), record, record + 2);
    // The image is copied out of the std::vector because freeImage hands it to ZynMem_free.
    void *copy = ZynMem_alloc(image.size());
    memcpy(copy, image.data(), image.size());
    ColviewSequence *m = Colview_newMapped(copy, image.size(), freeImage, nullptr);
    ColviewCursor cur = Colview_cursorAt(m, recordAt);
    ColviewSequence *col = Colview_mappedFixed(m, int32_t(c.count), &cur, c.isFloat);
    ASSERT_NE(col, nullptr);
    // Floats of 8 bytes for 2 values are 4 bytes wide and get an "F" field; the other cases,
    // integers included, are placed under "D".
    EXPECT_EQ(rows(view({c.isFloat && c.data.size() / c.count == 4 ? "x:F" : "x:D"}, {col})),
              c.expect);
  }
}

TEST_F(Engine, SparseFlagColumnsAreSavedAsBitRuns) {
  std::vector<int32_t> flags(1000, 0);
  // These ones make six runs: 3 zeros, 3 ones, 494 zeros, 1 one, 497 zeros, 2 ones.
  for (int i : {3, 4, 5, 500, 998, 999}) flags[size_t(i)] = 1;
  uint64_t size = 0;
  EXPECT_EQ(roundTrip(flags, &size), flags);
  EXPECT_LT(size, flags.size() / 8);  // the run code, not the 125 packed bytes
  // With runs switched off the same column takes one bit per row, 1000 / 8 = 125 bytes.
  EXPECT_EQ(roundTrip(flags, &size, false), flags);
  EXPECT_EQ(size, 125u);
  // Runs that are not a fifth shorter stay packed.
  std::vector<int32_t> alternating(200);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = int32_t(i % 2);
  EXPECT_EQ(roundTrip(alternating, &size), alternating);
  // 200 runs of length 1 need at least a bit each, so a run code cannot beat the 200 / 8 = 25
  // packed bytes.
  EXPECT_EQ(size, 25u);
  // A first run of ones.
  std::vector<int32_t> leading(300, 0);
  // 40 ones and then 260 zeros, so the code has to record that its first run is ones.
  for (int i = 0; i < 40; ++i) leading[size_t(i)] = 1;
  EXPECT_EQ(roundTrip(leading, &size), leading);
  EXPECT_LT(size, 300u / 8);
}

TEST(BitRuns, GammaCodesRoundTrip) {
  // The fixed seed makes the bit patterns the same in every run of the test.
  std::mt19937 random(7);
  for (int64_t count : {1, 2, 7, 8, 9, 100, 1000}) {
    // 0 and 100 give all zeros and all ones, a single run over the whole count.
    for (int density : {0, 1, 50, 99, 100}) {
      std::vector<uint8_t> bits(size_t(count + 7) / 8);
      std::vector<int> want;
      for (int64_t i = 0; i < count; ++i) {
        int b = int(random() % 100) < density;
        want.push_back(b);
        // The input bits are packed from the least significant bit of each byte up, whereas the
        // run code is read from the most significant bit down.
        if (b) bits[size_t(i >> 3)] |= uint8_t(1 << (i & 7));
      }
      int64_t n = 0;
      uint8_t *code = Colview_encodeRuns(bits.data(), count, &n);
      ASSERT_NE(code, nullptr);
      std::vector<int> got;
      // The code's top bit is the value of the first run, so the lengths start at bit 1. Runs
      // alternate, so the later values need no bits of their own.
      int value = (code[0] >> 7) & 1;
      uint64_t at = 1;
      // n counts bits and is rounded up to bytes here. A length of 0 cannot occur as a run, so it
      // serves as the end mark, also when just zero padding is left.
      while (int64_t run = Colview_getGamma(code, uint64_t(n + 7) / 8, &at)) {
        got.insert(got.end(), size_t(run), value);
        value ^= 1;
      }
      EXPECT_EQ(got, want) << count << " bits at " << density << "%";
      ZynMem_free(code);
    }
  }
  // Starts at 5 to show that encoding no bits sets the length to 0.
  int64_t n = 5;
  EXPECT_EQ(Colview_encodeRuns(nullptr, 0, &n), nullptr);
  EXPECT_EQ(n, 0);
  // A code that ends inside a number gives 0.
  const uint8_t cut[] = {0x80 | 0x00};  // first bit, then zeros to the end
  uint64_t at = 1;
  EXPECT_EQ(Colview_getGamma(cut, 1, &at), 0);
}

TEST(Varints, WriteAndReadUpTo64Bits) {
  // Seven bits per byte, the most significant group first, the top bit marking the last byte. 200
  // is 1 * 128 + 72, so its bytes are 0x01 and 0x80 | 72 = 0xC8.
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, {0x80}},
               {127, {0xFF}},
               {128, {0x01, 0x80}},
               {200, {0x01, 0xC8}},
               {16384, {0x01, 0x00, 0x80}}};
  for (const Case &c : cases) {
    ColviewChunkBuffer b;
    Colview_putVarint(&b, c.value);
    std::vector<uint8_t> got(Colview_bufferSize(&b));
    Colview_bufferCopy(&b, got.data());
    EXPECT_EQ(got, c.bytes) << c.value;
  }
  // These take the long forms: 57 bits need 9 bytes, 64 bits need 10, which is the size of the
  // array below.
  for (uint64_t v : {uint64_t(1) << 56, (uint64_t(1) << 63) + 5, UINT64_MAX}) {
    uint8_t bytes[10];
    Colview_varintBytes(v, bytes);
    ColviewCursor c{bytes, 0, uint64_t(Colview_varintLength(v)), 100, false};
    uint64_t back = 0;
    EXPECT_TRUE(Colview_getVarint(&c, &back));
    EXPECT_EQ(back, v);
  }
  // Too long for 64 bits, cut off, and larger than the image.
  const uint8_t tooLong[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  ColviewCursor c{tooLong, 0, 10, 10, false};
  uint64_t v;
  EXPECT_FALSE(Colview_getVarint(&c, &v));
  // Neither byte has its top bit set, so the reader reaches the end still waiting for the last
  // byte.
  const uint8_t cutOff[] = {0x01, 0x02};
  c = {cutOff, 0, 2, 2, false};
  EXPECT_FALSE(Colview_getVarint(&c, &v));
  EXPECT_TRUE(c.bad);
  // A well-formed 128, but above the image size of 100 given to the cursor. Colview_getSize checks
  // that limit; Colview_getVarint above accepted far larger values with the same 100.
  const uint8_t big[] = {0x01, 0x80};
  c = {big, 0, 2, 100, false};
  EXPECT_FALSE(Colview_getSize(&c, &v));
}

TEST_F(Engine, BitSetsGrowAndReportRuns) {
  // Passed by address, since the first call creates the set and a growing one may replace it.
  ColviewSequence *set = nullptr;
  // Growing returns the new room in bits: 1007 / 8 = 125 bytes, 1000 bits. The repeated call below
  // needs no more room and returns 0.
  EXPECT_EQ(Colview_setBit(&set, 999), 1000);  // (999 + 8) / 8 bytes
  EXPECT_EQ(set->count, 1000);
  EXPECT_EQ(Colview_setBit(&set, 999), 0);
  EXPECT_GT(Colview_setBit(&set, 5000), 5000);
  EXPECT_TRUE(Colview_testBit(set, 5000));
  EXPECT_TRUE(Colview_testBit(set, 999));
  EXPECT_FALSE(Colview_testBit(set, 1000));
  // The count is the highest bit set plus one, not the room that was allocated.
  EXPECT_EQ(set->count, 5001);
  for (int b : {10, 11, 12, 40}) Colview_setBit(&set, b);
  // pos and len carry the scan from one call to the next, so both start at 0 and must not be
  // changed in between. Runs come by position, not in the order the bits were set.
  int64_t pos = 0, len = 0;
  std::vector<std::pair<int64_t, int64_t>> runs;
  while (Colview_nextRun(set, &pos, &len) > 0) runs.push_back({pos, len});
  EXPECT_EQ(runs,
            (std::vector<std::pair<int64_t, int64_t>>{{10, 3}, {40, 1}, {999, 1}, {5000, 1}}));
  Colview_extendBits(&set, 6000);
  EXPECT_EQ(set->count, 6000);
  EXPECT_FALSE(Colview_testBit(set, 5999));
  // A smaller length leaves the set as it is; extending does not cut.
  Colview_extendBits(&set, 10);
  EXPECT_EQ(set->count, 6000);
  ColviewSequence *none = nullptr;
  Colview_extendBits(&none, 9);
  EXPECT_EQ(none->count, 9);
  Colview_release(set);
  Colview_release(none);
}

TEST_F(Engine, VectorsGrowAndShrink) {
  int32_t *x = nullptr;
  ColviewSequence *v = Colview_newIntVector(4, &x);
  for (int i = 0; i < 4; ++i) x[i] = i + 1;
  // Inserts 3 zeroed elements of 4 bytes before index 2. The result must replace v, as it can be
  // another sequence, and x must not be used after this.
  v = Colview_resizeVector(v, 2, 3, 4);  // beyond the capacity: a new vector
  EXPECT_EQ(intsOf(v), (std::vector<int32_t>{1, 2, 0, 0, 0, 3, 4}));
  v = Colview_resizeVector(v, 7, 2, 4);  // room enough: in place
  EXPECT_EQ(intsOf(v), (std::vector<int32_t>{1, 2, 0, 0, 0, 3, 4, 0, 0}));
  // A negative count removes elements starting at the position: indexes 1 to 4, the values 2, 0,
  // 0, 0.
  v = Colview_resizeVector(v, 1, -4, 4);
  EXPECT_EQ(intsOf(v), (std::vector<int32_t>{1, 3, 4, 0, 0}));
  v = Colview_resizeVector(v, 0, -4, 4);  // below half the capacity: a smaller vector
  EXPECT_EQ(intsOf(v), (std::vector<int32_t>{0}));
}

TEST_F(Engine, BitrunsAndResizecolOperators) {
  struct Runs {
    std::vector<int32_t> in, out;
  } runs[] = {{{0, 0, 1, 1, 1, 0}, {2, 3, 1}}, {{}, {}}, {{5, -1, 0}, {2, 1}}, {{1}, {1}}};
  for (const Runs &r : runs) {
    ColviewItem a[1];
    // Operators find their arguments in the item array and leave the result in a[0]; the returned
    // kind tells which member of it to read.
    a[0].u.seq = ints(r.in);
    ASSERT_EQ(opBitruns(a), kColumn);
    EXPECT_EQ(intsOf(a[0].u.seq), r.out);
  }
  struct Resize {
    int32_t position, count;
    std::vector<int32_t> out;  // empty with code 1 expected
    // Position 4, the end, is still valid for inserting, 5 is not. Removing 2 from position 3
    // would pass the end, and 4 + INT32_MAX does not fit an int32_t.
    bool fails;
  } cases[] = {{1, -2, {1, 4}, false},
               {4, 2, {1, 2, 3, 4, 0, 0}, false},
               {0, 1, {0, 1, 2, 3, 4}, false},
               {2, 0, {1, 2, 3, 4}, false},
               {0, -4, {}, false},
               {5, 1, {}, true},
               {-1, 1, {}, true},
               {3, -2, {}, true},
               {0, INT32_MAX, {}, true}};
  for (const Resize &c : cases) {
    ColviewSequence *input = ints({1, 2, 3, 4});
    ColviewItem a[3];
    a[0].u.seq = input;
    a[1].u.i = c.position;
    a[2].u.i = c.count;
    int kind = opResizecol(a);
    if (c.fails) {
      EXPECT_EQ(kind, kError) << c.position << " " << c.count;
      EXPECT_EQ(a[0].u.i, kErrRow);
    } else {
      // Stops the test on an error, since a[0] would then hold a code and not a sequence.
      ASSERT_EQ(kind, kColumn);
      EXPECT_EQ(intsOf(a[0].u.seq), c.out) << c.position << " " << c.count;
    }
    EXPECT_EQ(intsOf(input), (std::vector<int32_t>{1, 2, 3, 4}));  // a copy is changed
  }
}
