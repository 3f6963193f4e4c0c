// ZynMatrix: layout by alignment, slices and their refusals, copies in every layout, filling and
// arithmetic that never touch row padding, byte conversions, per-plane operations and the dump.
#include "zyntensor/matrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tensor_support.h"
#include "zyntensor_internal.h"

using namespace zyntensor::test;
using testing::HasSubstr;

namespace {

// No element value the tests store equals this, so a stray write into the padding shows up as a
// mismatch.
constexpr float kPad = -777.0f;

// A rows x columns x channels matrix with row pitch of alignment bytes, values v(r, k) = 100 r + k
// in each row and kPad in the padding.
MatrixPtr padded(int32_t rows, int32_t columns, int32_t channels, int32_t alignment = 16) {
  // With the default alignment a 3 x 3 x 1 matrix has 12 bytes of values per row and a pitch of
  // 16, which leaves one padding float. The size must leave a gap, or the padding checks have
  // nothing to look at.
  MatrixPtr m(ZynMatrix_createAligned(rows, columns, channels, alignment));
  if (!m) return m;
  const int32_t n = ZynMatrix_getRowLength(m.get()), stride = ZynMatrix_getStride(m.get());
  for (int32_t r = 0; r < rows; ++r) {
    float *row = ZynMatrix_getRow(m.get(), r);
    // The loop runs to the stride, not the row length, so the padding after the last row is
    // written too and expectPaddingKept can read it.
    for (int32_t k = 0; k < stride; ++k) row[k] = k < n ? (float)(100 * r + k) : kPad;
  }
  return m;
}

// Copies the elements without the padding, so the result outlives the matrix. The row must be in
// range: getRow gives null otherwise, and null plus a length is no valid range.
std::vector<float> rowValues(const ZynMatrix *m, int32_t r) {
  const float *row = ZynMatrix_getRow(m, r);
  return {row, row + ZynMatrix_getRowLength(m)};
}

// Meant for matrices from padded(). In a slice the floats past the row length belong to the
// parent's other columns, and in a packed matrix the inner loop never runs, so the check passes
// without testing anything.
void expectPaddingKept(const ZynMatrix *m) {
  const int32_t n = ZynMatrix_getRowLength(m), stride = ZynMatrix_getStride(m);
  for (int32_t r = 0; r < ZynMatrix_getRowCount(m); ++r) {
    for (int32_t k = n; k < stride; ++k)
      EXPECT_EQ(ZynMatrix_getRow(m, r)[k], kPad) << r << "," << k;
  }
}

// Splits a matrix of planes x height rows into planes (the constructors make one plane).
void makePlanes(ZynMatrix *m, int32_t height) { m->dims[0] = height; }

// Captures cannot be nested, so the body must not call stdoutOf again. A failed expectation inside
// the body also prints to stdout and then shows up in the returned text.
std::string stdoutOf(const std::function<void()> &body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Matrix, PitchAndStrideFollowTheAlignment) {
  struct Case {
    int32_t rows, columns, channels, alignment, pitch;
  };
  // A row of 5 x 3 floats is 60 bytes: alignments 2 and 4 keep it at 60, and 0 and -4 give 64.
  // Alignment 6 also gives 64 although 60 is a multiple of 6, and 5 turns 12 bytes into 16, so an
  // alignment that is no power of two is not applied as given.
  const Case cases[] = {
      {3, 5, 3, 0, 64},  {3, 5, 3, 2, 60}, {3, 5, 3, 4, 60}, {3, 5, 3, 6, 64}, {3, 5, 3, 16, 64},
      {3, 5, 3, -4, 64}, {1, 3, 1, 0, 16}, {2, 1, 1, 1, 4},  {2, 3, 1, 5, 16}, {2, 3, 0, 4, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.columns << "x" << c.channels << " alignment " << c.alignment);
    MatrixPtr m(ZynMatrix_createAligned(c.rows, c.columns, c.channels, c.alignment));
    ASSERT_TRUE(m);
    EXPECT_EQ(ZynMatrix_getPitch(m.get()), c.pitch);
    EXPECT_EQ(ZynMatrix_getStride(m.get()), c.pitch / 4);
    // A channel count of 0 lays out like one channel: the last case has 3 x 1 x 4 = 12 bytes per
    // row.
    EXPECT_EQ(ZynMatrix_getRowBytes(m.get()), c.columns * (c.channels ? c.channels : 1) * 4);
    EXPECT_EQ(ZynMatrix_getHeight(m.get()), c.rows);
    EXPECT_EQ(ZynMatrix_getRowCount(m.get()), c.rows);
    EXPECT_EQ(ZynMatrix_getPlaneCount(m.get()), 1);
    EXPECT_EQ(ZynMatrix_getElementSize(m.get()), 4);
    EXPECT_EQ(ZynMatrix_isFloat(m.get()), 1);
  }
  // Without an alignment the rows are packed: 3 x 3 x 4 = 36 bytes, which a 16-byte alignment
  // would have widened to 48.
  MatrixPtr packed(ZynMatrix_create(2, 3, 3));
  EXPECT_EQ(ZynMatrix_getPitch(packed.get()), 36);
}

TEST(Matrix, ConstructorsRefuseBadSizes) {
  // 4095 is the largest channel count accepted; the next one up is refused even for a single
  // element.
  MatrixPtr most(ZynMatrix_create(1, 1, 4095));
  EXPECT_TRUE(most);
  EXPECT_EQ(ZynMatrix_getChannels(most.get()), 4095);
  EXPECT_EQ(ZynMatrix_create(1, 1, 4096), nullptr);
  EXPECT_EQ(ZynMatrix_create(1, 1, -1), nullptr);
  EXPECT_EQ(ZynMatrix_create(0, 1, 1), nullptr);
  EXPECT_EQ(ZynMatrix_create(1, 0, 1), nullptr);
  EXPECT_EQ(ZynMatrix_create(1, -3, 1), nullptr);
  // Sizes whose 32-bit products would wrap are refused, not allocated short.
  EXPECT_EQ(ZynMatrix_create(65536, 65536, 1), nullptr);
  EXPECT_EQ(ZynMatrix_create(1, INT32_MAX, 4095), nullptr);
  // The elements take just 8 bytes, but two rows spaced by this alignment would pass kMaxBytes.
  EXPECT_EQ(ZynMatrix_createAligned(2, 1, 1, INT32_MAX), nullptr);
  // The getters accept a null matrix and answer 0 or null, so a failed create can be queried.
  EXPECT_EQ(ZynMatrix_getChannels(nullptr), 0);
  EXPECT_EQ(ZynMatrix_getRow(nullptr, 0), nullptr);
}

TEST(Matrix, RowsAndPlaneRowsStayInRange) {
  MatrixPtr m(padded(6, 2, 1));
  // Six rows at a plane height of 3 make two planes; the data does not move, only the way rows are
  // grouped.
  makePlanes(m.get(), 3);
  EXPECT_EQ(ZynMatrix_getPlaneCount(m.get()), 2);
  EXPECT_EQ(ZynMatrix_getRow(m.get(), 5), ZynMatrix_getData(m.get()) + 5 * 4);
  EXPECT_EQ(ZynMatrix_getRow(m.get(), 6), nullptr);
  EXPECT_EQ(ZynMatrix_getRow(m.get(), -1), nullptr);
  // Plane 1, row 2 is row 1 x 3 + 2 = 5 of the whole matrix.
  EXPECT_EQ(ZynMatrix_getPlaneRow(m.get(), 1, 2), ZynMatrix_getRow(m.get(), 5));
  EXPECT_EQ(ZynMatrix_getPlaneRow(m.get(), 2, 0), nullptr);
  // Row 3 exists in the matrix as the first row of plane 1, but a plane row is checked against the
  // plane height, so it cannot run over into the next plane.
  EXPECT_EQ(ZynMatrix_getPlaneRow(m.get(), 0, 3), nullptr);
  EXPECT_EQ(ZynMatrix_getPlaneRow(m.get(), -1, 0), nullptr);
}

TEST(Matrix, SliceRules) {
  MatrixPtr m(padded(4, 6, 2, 0));
  ASSERT_TRUE(m);
  struct Refusal {
    int32_t rowOffset, columnOffset, rows, columns;
    const char *log;
  };
  // The checks differ in what they compare: the offsets alone, the sizes alone, then offset plus
  // size. {1, 5, 2, 2} passes the first two and fails the third, since 5 + 2 > 6. The bounds
  // message prints columns before rows and shows both comparisons, whichever one failed.
  const Refusal refusals[] = {
      {-1, 0, 2, 2, "slice offset out of range"},
      {0, -1, 2, 2, "slice offset out of range"},
      {0, 0, 5, 3, "slice bounds out of range (3>6 or 5>4)"},
      {0, 0, 2, 7, "slice bounds out of range (7>6 or 2>4)"},
      {1, 5, 2, 2, "slice range out of bounds"},
      {3, 0, 2, 2, "slice range out of bounds"},
      {0, 0, 0, 2, nullptr},  // the layout refuses no rows, silently
      {0, 1, 2, 0, nullptr},
      {4, 0, 0, 1, nullptr},  // offset at the row count
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(testing::Message()
                 << r.rowOffset << "," << r.columnOffset << " " << r.rows << "x" << r.columns);
    std::string log = stderrOf([&] {
      EXPECT_EQ(ZynMatrix_slice(m.get(), r.rowOffset, r.columnOffset, r.rows, r.columns), nullptr);
    });
    if (r.log) {
      EXPECT_THAT(log, HasSubstr(" E zynsal::matrix "));
      EXPECT_THAT(log, HasSubstr(r.log));
    } else {
      EXPECT_EQ(log, "");
    }
  }

  // A slice covering the whole matrix is the same object with one more reference, not a new
  // record. It is dropped again so that the next count of 2 can come only from the real slice.
  MatrixPtr same(ZynMatrix_slice(m.get(), 0, 0, 4, 6));
  EXPECT_EQ(same.get(), m.get());
  EXPECT_EQ(ZynObject_refCount(m.get()), 2);
  same.reset();

  MatrixPtr s(ZynMatrix_slice(m.get(), 1, 2, 2, 3));
  ASSERT_TRUE(s);
  EXPECT_EQ(ZynObject_refCount(m.get()), 2);
  // The start is row 1 plus 2 columns x 2 channels = 4 floats. The pitch stays the parent's, since
  // the slice's rows still lie that far apart in the shared buffer.
  EXPECT_EQ(ZynMatrix_getData(s.get()), ZynMatrix_getRow(m.get(), 1) + 4);
  EXPECT_EQ(ZynMatrix_getPitch(s.get()), ZynMatrix_getPitch(m.get()));
  EXPECT_EQ(ZynMatrix_getHeight(s.get()), 2);
  EXPECT_EQ(ZynMatrix_getWidth(s.get()), 3);
  EXPECT_EQ(ZynMatrix_getChannels(s.get()), 2);
  EXPECT_EQ(rowValues(s.get(), 1), (std::vector<float>{204, 205, 206, 207, 208, 209}));
  // The slice keeps its parent alive, and a slice of a slice keeps both.
  MatrixPtr inner(ZynMatrix_slice(s.get(), 1, 1, 1, 1));
  ASSERT_TRUE(inner);
  // With both outer handles gone, inner alone must keep the buffer alive for the read and the fill
  // below. Its values are row 1 + 1 = 2 and column 2 + 1 = 3 of the first matrix, hence 206 and
  // 207.
  m.reset();
  s.reset();
  EXPECT_EQ(rowValues(inner.get(), 0), (std::vector<float>{206, 207}));
  ZynMatrix_fill(inner.get(), 1.0f);
  EXPECT_EQ(rowValues(inner.get(), 0), (std::vector<float>{1, 1}));
}

TEST(Matrix, CloneAndFlattenPackTheRows) {
  MatrixPtr m(padded(2, 3, 2));
  MatrixPtr c(ZynMatrix_clone(m.get()));
  ASSERT_TRUE(c);
  // The source pitch is 32 bytes for 24 bytes of values; the clone drops the gap and has its own
  // buffer.
  EXPECT_EQ(ZynMatrix_getPitch(c.get()), 24);
  EXPECT_EQ(rowValues(c.get(), 1), rowValues(m.get(), 1));
  EXPECT_NE(ZynMatrix_getData(c.get()), ZynMatrix_getData(m.get()));

  MatrixPtr flat(ZynMatrix_flatten(m.get()));
  ASSERT_TRUE(flat);
  EXPECT_EQ(ZynMatrix_getHeight(flat.get()), 1);
  // Rows, columns and channels all fold into the width: 2 x 3 x 2 = 12.
  EXPECT_EQ(ZynMatrix_getWidth(flat.get()), 12);
  EXPECT_EQ(ZynMatrix_getChannels(flat.get()), 1);
  EXPECT_EQ(rowValues(flat.get(), 0),
            (std::vector<float>{0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105}));
  // A matrix that is already flat comes back as itself with another reference, so both handles can
  // release it.
  MatrixPtr one(ZynMatrix_flatten(flat.get()));
  EXPECT_EQ(one.get(), flat.get());
  // A matrix from ZynMatrix_new has no layout yet, so there is nothing to copy and both calls give
  // null.
  MatrixPtr empty(ZynMatrix_new());
  EXPECT_EQ(ZynMatrix_flatten(empty.get()), nullptr);
  EXPECT_EQ(ZynMatrix_clone(empty.get()), nullptr);
}

TEST(Matrix, CopyFromEveryLayout) {
  std::vector<float> source(40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = (float)i;

  MatrixPtr packedSource(padded(3, 3, 1));  // stride 4
  // A source stride of 0 means packed rows: row 2 starts at source[2 x 3] = 6, while the matrix
  // itself steps by 4.
  ZynMatrix_copyFrom(packedSource.get(), source.data(), 0);
  EXPECT_EQ(rowValues(packedSource.get(), 2), (std::vector<float>{6, 7, 8}));
  expectPaddingKept(packedSource.get());

  MatrixPtr strided(padded(3, 3, 1));
  // The source stride counts floats and may differ from the matrix's: row 2 starts at source[2 x
  // 5] = 10.
  ZynMatrix_copyFrom(strided.get(), source.data(), 5);
  EXPECT_EQ(rowValues(strided.get(), 2), (std::vector<float>{10, 11, 12}));
  expectPaddingKept(strided.get());

  // Same stride as the matrix: one block, and nothing read past the last row's values.
  MatrixPtr same(padded(3, 3, 1));
  // Two full strides and one row length: 2 x 4 + 3 = 11 floats. Reading a full last stride would
  // take a twelfth. The padding is not checked here, because one block also carries the source's
  // gap values into it.
  std::vector<float> exact(source.begin(), source.begin() + 11);
  ZynMatrix_copyFrom(same.get(), exact.data(), 4);
  EXPECT_EQ(rowValues(same.get(), 2), (std::vector<float>{8, 9, 10}));

  // Into a slice with its parent's stride: the parent's other columns stay as they were.
  MatrixPtr parent(padded(3, 4, 1, 4));
  MatrixPtr slice(ZynMatrix_slice(parent.get(), 0, 1, 3, 2));
  ASSERT_TRUE(slice);
  // The strides match, but a single block would overwrite the parent's column 3 and the next row's
  // column 0. The slice has to be copied row by row: row 2 keeps 200 and 203 around source[8] and
  // source[9].
  ZynMatrix_copyFrom(slice.get(), source.data(), 4);
  EXPECT_EQ(rowValues(parent.get(), 0), (std::vector<float>{0, 0, 1, 3}));
  EXPECT_EQ(rowValues(parent.get(), 2), (std::vector<float>{200, 8, 9, 203}));

  MatrixPtr planar(padded(2, 2, 3));
  ZynMatrix_copyFromPlanar(planar.get(), source.data(), 1);
  // Element (r, j, c) comes from source[(r * width + j) + c * width * rows].
  EXPECT_EQ(rowValues(planar.get(), 0), (std::vector<float>{0, 4, 8, 1, 5, 9}));
  EXPECT_EQ(rowValues(planar.get(), 1), (std::vector<float>{2, 6, 10, 3, 7, 11}));
  expectPaddingKept(planar.get());
  // With the last argument 0 the source is read as interleaved and packed, so row 1 starts at
  // source[6].
  ZynMatrix_copyFromPlanar(planar.get(), source.data(), 0);
  EXPECT_EQ(rowValues(planar.get(), 1), (std::vector<float>{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(ZynMatrix_copyFrom(nullptr, source.data(), 0), nullptr);
}

TEST(Matrix, CopyToEveryLayout) {
  MatrixPtr m(padded(2, 2, 1));
  std::vector<float> out(8, -1.0f);
  // The result counts the elements copied, not the floats spanned: it stays 4 with a stride of 3
  // too. The -1 fill shows which places were written.
  EXPECT_EQ(ZynMatrix_copyTo(m.get(), out.data(), 0), 4);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 100, 101, -1, -1, -1, -1}));
  std::fill(out.begin(), out.end(), -1.0f);
  EXPECT_EQ(ZynMatrix_copyTo(m.get(), out.data(), 3), 4);
  EXPECT_EQ(out, (std::vector<float>{0, 1, -1, 100, 101, -1, -1, -1}));
  std::fill(out.begin(), out.end(), -1.0f);
  // The gap at index 2 stays -1; scaling it as well would give -0.5.
  EXPECT_EQ(ZynMatrix_copyToScaled(m.get(), out.data(), 3, 0.5f), 4);
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, -1, 50, 50.5f, -1, -1, -1}));
  MatrixPtr empty(ZynMatrix_new());
  EXPECT_EQ(ZynMatrix_copyTo(empty.get(), out.data(), 0), 0);
  EXPECT_EQ(ZynMatrix_copyToScaled(nullptr, out.data(), 0, 2.0f), 0);
}

TEST(Matrix, FillingAndArithmeticLeaveThePaddingAlone) {
  MatrixPtr m(padded(3, 3, 1));
  // Factors and fill values of 0 and 1 are tried beside ordinary ones, because they are the
  // natural shortcuts, and a shortcut over the whole buffer would change the padding.
  ZynMatrix_fill(m.get(), 0.0f);
  EXPECT_EQ(rowValues(m.get(), 2), (std::vector<float>{0, 0, 0}));
  expectPaddingKept(m.get());
  ZynMatrix_fill(m.get(), 2.5f);
  EXPECT_EQ(rowValues(m.get(), 1), (std::vector<float>{2.5f, 2.5f, 2.5f}));
  expectPaddingKept(m.get());
  ZynMatrix_scale(m.get(), 2.0f);
  EXPECT_EQ(rowValues(m.get(), 2), (std::vector<float>{5, 5, 5}));
  ZynMatrix_scale(m.get(), 1.0f);
  EXPECT_EQ(rowValues(m.get(), 2), (std::vector<float>{5, 5, 5}));
  expectPaddingKept(m.get());
  MatrixPtr other(padded(3, 3, 1));
  ZynMatrix_addScaled(m.get(), other.get(), 0.5f);
  // Row 2 of the other matrix is 200, 201, 202, so 5 + 0.5 x 201 = 105.5.
  EXPECT_EQ(rowValues(m.get(), 2), (std::vector<float>{105, 105.5f, 106}));
  expectPaddingKept(m.get());
  ZynMatrix_scale(m.get(), 0.0f);
  EXPECT_EQ(rowValues(m.get(), 0), (std::vector<float>{0, 0, 0}));
  expectPaddingKept(m.get());

  // The upper bound is exclusive, but equal bounds are allowed and give that value throughout.
  ZynMatrix_fillRandom(m.get(), -1.0f, 1.0f);
  for (int32_t r = 0; r < 3; ++r) {
    for (float v : rowValues(m.get(), r)) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LT(v, 1.0f);
    }
  }
  expectPaddingKept(m.get());
  ZynMatrix_fillRandom(m.get(), 3.0f, 3.0f);
  EXPECT_EQ(rowValues(m.get(), 1), (std::vector<float>{3, 3, 3}));
}

TEST(Matrix, AddScaledCoversTheCommonPart) {
  MatrixPtr d(padded(2, 3, 2));
  MatrixPtr s(padded(3, 2, 1));
  ZynMatrix_fill(d.get(), 0.0f);
  // The source's two columns land in channel 0 of the first two columns, at indexes 0 and 2: row 1
  // gets 2 x 100 and 2 x 101. The source's third row and the destination's third column have no
  // partner and are skipped.
  ZynMatrix_addScaled(d.get(), s.get(), 2.0f);
  // Two rows, two columns, the first channel only.
  EXPECT_EQ(rowValues(d.get(), 0), (std::vector<float>{0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(rowValues(d.get(), 1), (std::vector<float>{200, 0, 202, 0, 0, 0}));
  // A factor of 0 and a null source both leave the destination as it was.
  ZynMatrix_addScaled(d.get(), s.get(), 0.0f);
  ZynMatrix_addScaled(d.get(), nullptr, 1.0f);
  EXPECT_EQ(rowValues(d.get(), 1), (std::vector<float>{200, 0, 202, 0, 0, 0}));
}

TEST(Matrix, BytesAndFloats) {
  MatrixPtr m(ZynMatrix_create(1, 9, 1));
  const float values[9] = {0.5f, 1.0f, 0.0f, -1.0f, NAN, 2.0f, 0.25f, 0.998f, 0.002f};
  ZynMatrix_copyFrom(m.get(), values, 0);
  uint8_t bytes[9];
  // Values outside the range are clamped and NaN becomes 0. 0.25 x 255 = 63.75 gives 64, so the
  // result is not truncated, yet 0.5 x 255 = 127.5 gives 127, where rounding halves up or to even
  // would give 128.
  EXPECT_EQ(ZynMatrix_toBytes(m.get(), bytes, 0, 0.0f, 1.0f), 9);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 9),
            (std::vector<uint8_t>{127, 255, 0, 0, 0, 255, 64, 254, 1}));
  // The bytes are preset to 9 to prove that an empty range, with nothing to divide by, still
  // writes zeros.
  std::memset(bytes, 9, sizeof bytes);
  EXPECT_EQ(ZynMatrix_toBytes(m.get(), bytes, 0, 1.0f, 1.0f), 9);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 9), std::vector<uint8_t>(9, 0));

  // Byte rows with a stride; the gap bytes stay.
  MatrixPtr two(padded(2, 2, 1));
  uint8_t strided[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(ZynMatrix_toBytes(two.get(), strided, 3, 0.0f, 255.0f), 4);
  EXPECT_EQ(std::vector<uint8_t>(strided, strided + 6),
            (std::vector<uint8_t>{0, 1, 9, 100, 101, 9}));
  const uint8_t in[6] = {0, 255, 7, 51, 102, 7};
  // The byte stride of 3 skips the 7s. The expected values are computed in double and then
  // narrowed, because the comparison is exact.
  EXPECT_EQ(ZynMatrix_fromBytes(two.get(), in, 3, 0.0f, 1.0f), 4);
  EXPECT_EQ(rowValues(two.get(), 0), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(rowValues(two.get(), 1),
            (std::vector<float>{(float)(51 * (1.0 / 255)), (float)(102 * (1.0 / 255))}));
  expectPaddingKept(two.get());
  // With the minimum above the maximum, the row gets the midpoint (4 + 2) / 2 = 3 whatever its
  // bytes are.
  EXPECT_EQ(ZynMatrix_fromBytes(two.get(), in, 3, 4.0f, 2.0f), 4);
  EXPECT_EQ(rowValues(two.get(), 1), (std::vector<float>{3, 3}));
  EXPECT_EQ(ZynMatrix_toBytes(nullptr, bytes, 0, 0, 1), 0);
}

TEST(Matrix, QuantizeToLevelsBetweenMinimumAndMaximum) {
  const float values[5] = {0.0f, 0.1f, 0.5f, 0.9f, 1.0f};
  struct Case {
    int32_t bits;
    std::vector<float> want;
  };
  // One bit gives the levels 0 and 1, two bits give thirds. 0.5 lies midway in both and goes up:
  // to 1, and from 1.5 steps to 2, which is 2/3. Bit counts of 0 and 17 leave the values alone.
  const Case cases[] = {
      {1, {0, 0, 1, 1, 1}},
      {2, {0, 0, 2.0f / 3, 1, 1}},
      {0, {0, 0.1f, 0.5f, 0.9f, 1}},
      {17, {0, 0.1f, 0.5f, 0.9f, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    MatrixPtr m(ZynMatrix_create(1, 5, 1));
    ZynMatrix_copyFrom(m.get(), values, 0);
    ZynMatrix_quantize(m.get(), c.bits);
    std::vector<float> got = rowValues(m.get(), 0);
    for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
  }
  // Equal minimum and maximum leave no step between levels, so a constant matrix must come back
  // unchanged.
  MatrixPtr flat(ZynMatrix_create(1, 3, 1));
  ZynMatrix_fill(flat.get(), 0.3f);
  ZynMatrix_quantize(flat.get(), 4);
  EXPECT_EQ(rowValues(flat.get(), 0), (std::vector<float>{0.3f, 0.3f, 0.3f}));
}

TEST(Matrix, FlipsIdentityAndRampWorkPerPlane) {
  MatrixPtr m(padded(4, 3, 2));
  makePlanes(m.get(), 2);
  // Each value is 10 x row + 1 x column + 0.5, the same in both channels. The row counts within
  // its plane, so matrix row 2 starts again at 0.5.
  ZynMatrix_fillRamp(m.get(), 10.0f, 1.0f, 0.5f);
  EXPECT_EQ(rowValues(m.get(), 1), (std::vector<float>{10.5f, 10.5f, 11.5f, 11.5f, 12.5f, 12.5f}));
  EXPECT_EQ(rowValues(m.get(), 2), (std::vector<float>{0.5f, 0.5f, 1.5f, 1.5f, 2.5f, 2.5f}));
  expectPaddingKept(m.get());

  MatrixPtr v(padded(4, 1, 2));
  makePlanes(v.get(), 2);
  // Rows swap inside their plane; a flip over all four rows would bring 300 to the top.
  ZynMatrix_flipVertical(v.get());
  EXPECT_EQ(rowValues(v.get(), 0), (std::vector<float>{100, 101}));
  EXPECT_EQ(rowValues(v.get(), 1), (std::vector<float>{0, 1}));
  EXPECT_EQ(rowValues(v.get(), 2), (std::vector<float>{300, 301}));
  EXPECT_EQ(rowValues(v.get(), 3), (std::vector<float>{200, 201}));

  MatrixPtr h(padded(2, 3, 2));
  // Columns reverse but the channels within a column keep their order: 104, 105 comes first, not
  // 105, 104.
  ZynMatrix_flipHorizontal(h.get());
  EXPECT_EQ(rowValues(h.get(), 1), (std::vector<float>{104, 105, 102, 103, 100, 101}));
  expectPaddingKept(h.get());

  MatrixPtr id(padded(6, 3, 2));
  makePlanes(id.get(), 3);
  ZynMatrix_setIdentity(id.get());
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t r = 0; r < 3; ++r) {
      const float *row = ZynMatrix_getPlaneRow(id.get(), p, r);
      // Index k / 2 is the column, so both channels of the diagonal element are 1, and the
      // diagonal restarts in each plane.
      for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(row[k], k / 2 == r ? 1.0f : 0.0f) << p << r << k;
    }
  }
  expectPaddingKept(id.get());

  // Clears one bit and leaves any others. This comes last because the matrix no longer counts as
  // float from here on.
  id->flags &= ~zyntensor::detail::kMatrixFloat;
  EXPECT_EQ(ZynMatrix_fillRamp(id.get(), 1, 1, 1), nullptr);
}

TEST(Matrix, MultiplyTransposed) {
  MatrixPtr a(padded(2, 3, 1)), b(padded(4, 3, 1)), out(padded(2, 4, 1));
  // Each output element is the dot product of a row of a and a row of b, so out needs a's 2 rows
  // and b's 4 rows as its columns. 0 means done, 1 refused.
  ASSERT_EQ(ZynMatrix_multiplyTransposed(out.get(), a.get(), b.get()), 0);
  // out[i][j] = sum_k (100 i + k)(100 j + k)
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      float want = 0;
      for (int32_t k = 0; k < 3; ++k) want += (float)(100 * i + k) * (float)(100 * j + k);
      // Exact comparison holds here: the terms are whole numbers and the sums stay far below 2^24,
      // so no order of adding rounds.
      EXPECT_EQ(ZynMatrix_getRow(out.get(), i)[j], want);
    }
  }
  expectPaddingKept(out.get());

  MatrixPtr wrongRows(ZynMatrix_create(3, 4, 1)), wrongLength(ZynMatrix_create(2, 3, 1));
  MatrixPtr shorter(padded(4, 2, 1));
  EXPECT_EQ(ZynMatrix_multiplyTransposed(wrongRows.get(), a.get(), b.get()), 1);
  EXPECT_EQ(ZynMatrix_multiplyTransposed(wrongLength.get(), a.get(), b.get()), 1);
  EXPECT_EQ(ZynMatrix_multiplyTransposed(nullptr, a.get(), b.get()), 1);
  EXPECT_EQ(ZynMatrix_multiplyTransposed(out.get(), a.get(), nullptr), 1);
  // Unlike a wrong output shape, differing row lengths are accepted, and the shorter one limits
  // the sum.
  EXPECT_EQ(ZynMatrix_multiplyTransposed(out.get(), a.get(), shorter.get()), 0);  // common length 2
  EXPECT_EQ(ZynMatrix_getRow(out.get(), 1)[3], 100.0f * 300 + 101.0f * 301);
  b->flags &= ~zyntensor::detail::kMatrixFloat;
  EXPECT_EQ(ZynMatrix_multiplyTransposed(out.get(), a.get(), b.get()), 1);
}

TEST(Matrix, DumpText) {
  MatrixPtr m(ZynMatrix_createAligned(2, 2, 1, 16));
  const float values[4] = {1, 2.5f, -3, 0.125f};
  ZynMatrix_copyFrom(m.get(), values, 0);
  // Each value takes seven characters, and the two padding floats per row are not printed.
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(ZynMatrix_dump(m.get()), 0); }),
            "M[   0] = [      1    2.5]\n"
            "M[   1] = [     -3  0.125]\n");
  // With a plane height of 1 the two rows become two planes: the label gains the plane number and
  // the row index restarts at 0.
  makePlanes(m.get(), 1);
  EXPECT_EQ(stdoutOf([&] { ZynMatrix_dump(m.get()); }),
            "M_0[   0] = [      1    2.5]\n"
            "M_1[   0] = [     -3  0.125]\n");

  MatrixPtr bytes(ZynMatrix_create(1, 6, 1));
  const uint8_t raw[6] = {1, 2, 3, 4, 250, 6};
  // Six bytes fill the start of a 24-byte buffer. Clearing the float flag is enough to have them
  // read as unsigned bytes, as 250 shows. The long row is cut to its first four and last two
  // entries.
  std::memcpy(ZynMatrix_getData(bytes.get()), raw, 6);
  bytes->flags &= ~zyntensor::detail::kMatrixFloat;
  EXPECT_EQ(stdoutOf([&] { ZynMatrix_dump(bytes.get()); }),
            "M[   0] = [      1      2      3      4   :     250      6]\n");
  EXPECT_EQ(stdoutOf([&] { ZynMatrix_dump(nullptr); }), "");
}

TEST(MatrixSet, HoldsOneReferencePerMember) {
  MatrixSetPtr set(ZynMatrixSet_new()), all(ZynMatrixSet_new());
  MatrixPtr a(ZynMatrix_create(1, 1, 1));
  EXPECT_EQ(ZynMatrixSet_add(set.get(), a.get()), 0);
  EXPECT_EQ(ZynMatrixSet_add(set.get(), nullptr), -1);
  EXPECT_EQ(ZynMatrixSet_add(nullptr, a.get()), -1);
  EXPECT_EQ(ZynMatrixSet_addAll(all.get(), set.get()), 0);
  MatrixSetPtr empty(ZynMatrixSet_new());
  // Adding from an empty set reports -1, the same as a null argument.
  EXPECT_EQ(ZynMatrixSet_addAll(set.get(), empty.get()), -1);
  EXPECT_EQ(ZynMatrixSet_getCount(all.get()), 1);
  EXPECT_EQ(ZynMatrixSet_get(all.get(), 0), a.get());
  EXPECT_EQ(ZynMatrixSet_get(all.get(), 1), nullptr);
  // One reference is the test's own and one belongs to each set; the get calls above added none,
  // so what they return is borrowed.
  EXPECT_EQ(ZynObject_refCount(a.get()), 3);
  set.reset();
  all.reset();
  EXPECT_EQ(ZynObject_refCount(a.get()), 1);
}
