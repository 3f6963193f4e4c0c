// ZynTensor: layouts by type and alignment, element addressing, buffers, deep copies, the size
// limit, sets, and the conversions to and from matrices.
#include "zyntensor/tensor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tensor_support.h"
#include "zyntensor_internal.h"

using namespace zyntensor::test;
using testing::HasSubstr;

namespace {

// Copies the first rank entries so that a whole shape can be compared at once. At rank 0 the range
// is empty and the result is an empty vector.
std::vector<uint32_t> dimsOf(const ZynTensor *t) { return {t->dims, t->dims + t->rank}; }
std::vector<uint32_t> stridesOf(const ZynTensor *t) { return {t->strides, t->strides + t->rank}; }

// Asks for an address with an index count of 0, so no index is read and the result is the address
// of the first element.
char *base(const ZynTensor *t) { return static_cast<char *>(ZynTensor_getPointer(t, 0)); }

// Writes 1, 8, 15 and so on, modulo 256. Because 7 is odd the pattern repeats after 256 bytes and
// no sooner, so bytes copied to a shifted place show up. The byte size includes the gaps between
// aligned elements, so these are filled too.
void fillBytes(ZynTensor *t) {
  auto *p = reinterpret_cast<unsigned char *>(base(t));
  for (int64_t i = 0; i < ZynTensor_getByteSize(t); ++i) p[i] = (unsigned char)(i * 7 + 1);
}

}  // namespace

// Strides are worked out from the innermost dimension outwards. A 2x3x4 tensor of 4-byte elements
// gets 4, then 4 * 4 = 16, then 16 * 3 = 48, and its byte size is the outermost stride times the
// outermost size, 48 * 2 = 96. With alignment 16 the same shape starts at 16 and reaches 64, 192
// and 384.
TEST(Tensor, LayoutFollowsTypeSizesAndAlignment) {
  struct Case {
    // In these rows a negative type is a code for a built-in element, while a positive type is the
    // element size in bytes: type 7 yields a stride of 7.
    int32_t type, alignment;
    std::vector<int32_t> dims;
    // Sizes below 1 are stored as 1, so the row asking for {0, -5} expects {1, 1} and a single
    // 4-byte element.
    std::vector<uint32_t> wantDims, wantStrides;
    // The request rounded up to a multiple of the element size: for 4-byte elements 0 and 1 give
    // 4, and 6 gives 8. The rank 0 rows hold a 0 here that is not compared, as there is no
    // dimension to read it from.
    uint32_t wantAlignment;
    // 1 when the elements lie without gaps. Type -17 with alignment 3 needs 5 * 15 = 75 bytes for
    // 25 one-byte elements, so that row expects 0.
    int32_t wantContiguous;
    // A rank 0 tensor still holds one element, so its size is that of the element: 2 bytes for
    // type -5 and 8 for type -2.
    int64_t wantBytes;
  };
  const Case cases[] = {
      {-1, 0, {2, 3, 4}, {2, 3, 4}, {48, 16, 4}, 4, 1, 96},
      // The innermost stride is rounded up too, so an aligned float tensor has gaps.
      {-1, 16, {2, 3, 4}, {2, 3, 4}, {192, 64, 16}, 16, 0, 384},
      {-1, 1, {2, 2}, {2, 2}, {8, 4}, 4, 1, 16},
      {-1, 6, {2, 3}, {2, 3}, {24, 8}, 8, 0, 48},
      {-2, 4, {3}, {3}, {8}, 8, 1, 24},
      {7, 0, {3}, {3}, {7}, 7, 1, 21},
      {-17, 3, {5, 5}, {5, 5}, {15, 3}, 3, 0, 75},
      {-1, 0, {0, -5}, {1, 1}, {4, 4}, 4, 1, 4},
      {-5, 0, {}, {}, {}, 0, 1, 2},
      {-2, 0, {}, {}, {}, 0, 1, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " alignment " << c.alignment);
    // For the rank 0 rows data() may be null, which is accepted because no size is read at that
    // rank.
    TensorPtr t(ZynTensor_createArray(c.type, c.alignment, (int32_t)c.dims.size(), c.dims.data()));
    ASSERT_TRUE(t);
    EXPECT_EQ(ZynTensor_getType(t.get()), c.type);
    EXPECT_EQ(ZynTensor_getRank(t.get()), (int32_t)c.dims.size());
    EXPECT_EQ(dimsOf(t.get()), c.wantDims);
    EXPECT_EQ(stridesOf(t.get()), c.wantStrides);
    for (uint32_t i = 0; i < t->rank; ++i) EXPECT_EQ(t->alignments[i], c.wantAlignment);
    EXPECT_EQ(ZynTensor_isContiguous(t.get()), c.wantContiguous);
    EXPECT_EQ(ZynTensor_getByteSize(t.get()), c.wantBytes);
    // A newly created tensor owns its buffer and starts at the beginning of it, so there is no
    // borrowed flag, offset or parent.
    EXPECT_EQ(t->flags, 0u);
    EXPECT_EQ(t->dataOffset, 0u);
    EXPECT_EQ(t->parent, nullptr);
    EXPECT_NE(base(t.get()), nullptr);
  }
}

// The variadic and array forms must agree on layout. The header forms compute the same strides but
// leave data null until ZynTensor_allocate is called or a buffer is attached.
TEST(Tensor, ConstructorsShareTheLayoutAndRefuseBadArguments) {
  TensorPtr variadic(ZynTensor_create(-1, 0, 3, 2, 3, 4));
  TensorPtr header(ZynTensor_createHeader(-1, 0, 3, 2, 3, 4));
  ASSERT_TRUE(variadic && header);
  EXPECT_EQ(stridesOf(header.get()), stridesOf(variadic.get()));
  EXPECT_EQ(header->data, nullptr);
  EXPECT_NE(variadic->data, nullptr);

  const int32_t dims[2] = {2, 2};
  // INT32_MIN has no positive counterpart in int32_t, so it catches code that negates a type
  // before checking its range.
  for (int32_t type : {0, -19, INT32_MIN}) {
    EXPECT_EQ(ZynTensor_createArray(type, 0, 2, dims), nullptr) << type;
    EXPECT_EQ(ZynTensor_createHeaderArray(type, 0, 2, dims), nullptr) << type;
  }
  // Null sizes are an error once the rank is above 0. The rank 0 call below passes null as well
  // and succeeds.
  EXPECT_EQ(ZynTensor_createArray(-1, 0, 2, nullptr), nullptr);
  EXPECT_EQ(ZynTensor_createArray(-1, 0, -1, dims), nullptr);
  TensorPtr scalar(ZynTensor_createArray(-1, 0, 0, nullptr));
  EXPECT_TRUE(scalar);
}

// An address is the first element plus the sum of index times stride. Fewer indices than the rank
// are allowed and address the start of a sub-block, but an index outside its own dimension gives
// null even if the byte would still lie in the buffer.
TEST(Tensor, PointersStayInsideEveryDimension) {
  TensorPtr t(ZynTensor_create(-1, 0, 3, 2, 3, 4));
  ASSERT_TRUE(t);
  char *b = base(t.get());
  EXPECT_EQ(b, t->data);
  // A null index list is fine for a count of 0. The same list with a count of 1 is refused further
  // down.
  EXPECT_EQ(ZynTensor_getPointerv(t.get(), 0, nullptr), b);
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 1, 1), b + 48);
  // 1 * 48 + 2 * 16 + 3 * 4 = 92, the start of the last 4-byte element in the 96-byte buffer.
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 3, 1, 2, 3), b + 48 + 32 + 12);
  EXPECT_EQ(ZynTensor_getPointer1(t.get(), 1), b + 48);
  EXPECT_EQ(ZynTensor_getPointer2(t.get(), 1, 2), b + 80);
  EXPECT_EQ(ZynTensor_getPointer3(t.get(), 0, 0, 3), b + 12);
  EXPECT_EQ(ZynTensor_getPointer4(t.get(), 0, 0, 0, 0), nullptr);  // count above the rank
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 3, 1, 2, 4), nullptr);   // index at its dimension
  // Byte 2 * 48 = 96 would be just past the end. The next case, {0, 3}, would land on byte 48,
  // inside the buffer but in the next outer block, which is why sizes are compared per dimension.
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 2, 2, 0), nullptr);
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 2, 0, 3), nullptr);
  EXPECT_EQ(ZynTensor_getPointer(t.get(), 1, -1), nullptr);
  EXPECT_EQ(ZynTensor_getPointer(t.get(), -1), nullptr);
  EXPECT_EQ(ZynTensor_getPointerv(t.get(), 1, nullptr), nullptr);
  EXPECT_EQ(ZynTensor_getPointer(nullptr, 0), nullptr);
  TensorPtr header(ZynTensor_createHeader(-1, 0, 3, 2, 3, 4));
  // Adding the offset 48 to a null base would give a pointer that looks valid, so a header without
  // data has to be caught first.
  EXPECT_EQ(ZynTensor_getPointer(header.get(), 1, 1), nullptr);
  EXPECT_EQ(ZynTensor_getDim(t.get(), 2), 4);
  // Queries outside the rank answer 0, a value that no stored size has, since sizes are raised to
  // at least 1.
  EXPECT_EQ(ZynTensor_getDim(t.get(), 3), 0);
  EXPECT_EQ(ZynTensor_getDim(t.get(), -1), 0);
  EXPECT_EQ(ZynTensor_getStride(t.get(), 0), 48);
  EXPECT_EQ(ZynTensor_getStride(t.get(), 3), 0);

  // More indices than fit the inline list go through a heap copy.
  const int32_t dims[10] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  // One-byte elements with ten sizes of 2 give strides 512, 256, down to 1. Index 1 in the first
  // and last place therefore lands on 512 + 1 = 513.
  TensorPtr deep(ZynTensor_createArray(-17, 0, 10, dims));
  ASSERT_TRUE(deep);
  EXPECT_EQ(ZynTensor_getPointer(deep.get(), 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1),
            base(deep.get()) + 513);
  // The offset would be 2, well within the 1024 bytes, but the tenth index equals its size. This
  // shows that indices past the inline ones are checked too.
  EXPECT_EQ(ZynTensor_getPointer(deep.get(), 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2), nullptr);
  // The ninth size differs from the others, so it proves that the last variadic value was read:
  // 2^8 * 3 = 768 bytes.
  TensorPtr deepHeader(ZynTensor_createHeader(-17, 0, 9, 2, 2, 2, 2, 2, 2, 2, 2, 3));
  ASSERT_TRUE(deepHeader);
  EXPECT_EQ(ZynTensor_getDim(deepHeader.get(), 8), 3);
  EXPECT_EQ(ZynTensor_getByteSize(deepHeader.get()), 768);
}

// Sets up by hand a tensor that uses somebody else's memory and keeps a parent alive, then checks
// that allocating gives it a buffer of its own and ends both ties.
TEST(Tensor, AllocateReplacesBorrowedBuffersAndDropsTheParent) {
  TensorPtr t(ZynTensor_createHeader(-1, 0, 1, 4));
  TensorPtr owner(ZynTensor_create(-1, 0, 1, 4));
  ASSERT_TRUE(t && owner);
  float borrowed[4] = {1, 2, 3, 4};
  t->data = borrowed;
  t->flags |= zyntensor::detail::kTensorBorrowed;
  // The retained reference now belongs to the tensor. ZynTensor_allocate has to release it, which
  // takes the owner's count from 2 back to 1.
  t->parent = ZynTensor_retain(owner.get());
  EXPECT_EQ(ZynObject_refCount(owner.get()), 2);

  EXPECT_EQ(ZynTensor_allocate(t.get()), t.get());
  EXPECT_NE(t->data, static_cast<void *>(borrowed));  // the borrowed block is forgotten, not freed
  EXPECT_EQ(t->flags, 0u);
  EXPECT_EQ(t->parent, nullptr);
  EXPECT_EQ(ZynObject_refCount(owner.get()), 1);
  // The borrowed block is a local array, so its values must still be intact and readable after the
  // switch.
  EXPECT_EQ(borrowed[3], 4.0f);
  EXPECT_EQ(ZynTensor_allocate(nullptr), nullptr);
}

// The source is taken as packed elements with no size passed. The padded 2x3 tensor spans 2 * 48 =
// 96 bytes, while the source holds 24, so a plain copy of its byte size would read past the
// source. It is refused instead.
TEST(Tensor, CopyFromNeedsAContiguousBuffer) {
  const float values[6] = {1, 2, 3, 4, 5, 6};
  TensorPtr packed(ZynTensor_create(-1, 0, 2, 2, 3));
  TensorPtr padded(ZynTensor_create(-1, 16, 2, 2, 3));
  TensorPtr header(ZynTensor_createHeader(-1, 0, 2, 2, 3));
  EXPECT_EQ(ZynTensor_copyFrom(packed.get(), values), 0);
  EXPECT_EQ(std::memcmp(base(packed.get()), values, sizeof values), 0);
  EXPECT_EQ(ZynTensor_copyFrom(padded.get(), values), -1);
  EXPECT_EQ(ZynTensor_copyFrom(header.get(), values), -1);
  EXPECT_EQ(ZynTensor_copyFrom(packed.get(), nullptr), -1);
  EXPECT_EQ(ZynTensor_copyFrom(nullptr, values), -1);
}

// The alignment comes from the argument and not from the source: 16 rounds the inner stride to 16,
// and 5 * 16 = 80 follows. The new tensor has its own buffer.
TEST(Tensor, CreateLikeKeepsTheShapeWithNewStrides) {
  TensorPtr source(ZynTensor_create(-3, 0, 2, 3, 5));
  TensorPtr like(ZynTensor_createLike(source.get(), 16));
  ASSERT_TRUE(like);
  EXPECT_EQ(ZynTensor_getType(like.get()), -3);
  EXPECT_EQ(dimsOf(like.get()), dimsOf(source.get()));
  EXPECT_EQ(stridesOf(like.get()), (std::vector<uint32_t>{80, 16}));
  EXPECT_NE(like->data, source->data);
  EXPECT_EQ(ZynTensor_createLike(nullptr, 0), nullptr);
}

TEST(Tensor, DupIsADeepCopy) {
  struct Case {
    const char *name;
    // Owns the source for the whole test. TensorPtr can't be copied, which is why the loop takes
    // the cases by reference.
    TensorPtr source;
  };
  Case cases[] = {
      {"packed", TensorPtr(ZynTensor_create(-1, 0, 2, 2, 3))},
      {"padded", TensorPtr(ZynTensor_create(-1, 16, 2, 2, 3))},
      {"rank 0", TensorPtr(ZynTensor_create(-2, 0, 0))},
      {"generic", TensorPtr(ZynTensor_create(3, 8, 1, 5))},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZynTensor *s = c.source.get();
    ASSERT_TRUE(s);
    // The padding needs known contents as well, because the comparison below runs over the full
    // byte size and not element by element.
    fillBytes(s);
    TensorPtr copy(ZynTensor_dup(s));
    ASSERT_TRUE(copy);
    EXPECT_EQ(ZynTensor_getType(copy.get()), ZynTensor_getType(s));
    EXPECT_EQ(dimsOf(copy.get()), dimsOf(s));
    EXPECT_EQ(stridesOf(copy.get()), stridesOf(s));
    for (uint32_t i = 0; i < s->rank; ++i) EXPECT_EQ(copy->alignments[i], s->alignments[i]);
    EXPECT_EQ(ZynTensor_isContiguous(copy.get()), ZynTensor_isContiguous(s));
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->flags, 0u);
    const int64_t n = ZynTensor_getByteSize(s);
    // Has to stop the test on a mismatch, since memcmp reads n bytes from both buffers.
    ASSERT_EQ(ZynTensor_getByteSize(copy.get()), n);
    EXPECT_NE(base(copy.get()), base(s));
    EXPECT_EQ(std::memcmp(base(copy.get()), base(s), (size_t)n), 0);
    // XOR with a nonzero value is certain to change the byte: 1 becomes 0x54. If the copy shared
    // the source's buffer, both would change and the next check would fail.
    base(copy.get())[0] ^= 0x55;
    EXPECT_NE(base(copy.get())[0], base(s)[0]);
  }
  TensorPtr header(ZynTensor_createHeader(-1, 0, 1, 3));
  TensorPtr headerCopy(ZynTensor_dup(header.get()));
  ASSERT_TRUE(headerCopy);
  // Duplicating a header yields another header, so null data in a copy does not mean that the call
  // failed.
  EXPECT_EQ(headerCopy->data, nullptr);
  EXPECT_EQ(ZynTensor_dup(nullptr), nullptr);
}

TEST(Tensor, DupCopiesFromTheDataOffset) {
  TensorPtr s(ZynTensor_createHeader(-17, 0, 1, 4));
  ASSERT_TRUE(s);
  // Must be set before allocating, so that the block gets room for 3 offset bytes plus 4 elements.
  // The 7-byte memcpy below relies on that.
  s->dataOffset = 3;
  ASSERT_TRUE(ZynTensor_allocate(s.get()));
  std::memcpy(s->data, "xyzabcd", 7);
  TensorPtr copy(ZynTensor_dup(s.get()));
  ASSERT_TRUE(copy);
  // The copy starts at its first element, "abcd". The three bytes before the offset are left
  // behind and the offset returns to 0.
  EXPECT_EQ(copy->dataOffset, 0u);
  EXPECT_EQ(std::memcmp(base(copy.get()), "abcd", 4), 0);
}

// The largest layout accepted is INT32_MAX bytes. The cases reach past it through the product of
// sizes, the rounding of the alignment, and stride times size. Headers are used nearly throughout,
// so no large block has to be reserved to test the arithmetic.
TEST(Tensor, LayoutsBeyondTheSizeLimitAreRefused) {
  // 2^34 bytes: a 32-bit product would have wrapped to 0.
  EXPECT_EQ(ZynTensor_createHeader(-1, 0, 2, 65536, 65536), nullptr);
  EXPECT_EQ(ZynTensor_create(-1, 0, 3, 65536, 65536, 65536), nullptr);
  // 65536 * 16384 * 4 is exactly 2^32, which also wraps to 0 in 32 bits.
  EXPECT_EQ(ZynTensor_createHeader(-1, 0, 2, 65536, 16384), nullptr);
  // 2 * 2^30 is 2^31, one byte over the limit.
  EXPECT_EQ(ZynTensor_createHeader(-17, 0, 2, 2, 1 << 30), nullptr);
  // INT32_MAX rounded up to a multiple of 4 is 2^31.
  EXPECT_EQ(ZynTensor_createHeader(-1, INT32_MAX, 1, 1), nullptr);   // alignment rounds past it
  // Both strides are 2^30 and fit, but the total for the outer size of 2 is 2^31.
  EXPECT_EQ(ZynTensor_createHeader(-1, 1 << 30, 2, 2, 1), nullptr);  // stride times size
  TensorPtr atLimit(ZynTensor_createHeader(-17, 0, 1, INT32_MAX));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(ZynTensor_getByteSize(atLimit.get()), INT32_MAX);
  // With a data offset the buffer would pass the limit: allocate refuses and changes nothing.
  atLimit->dataOffset = 1;
  EXPECT_EQ(ZynTensor_allocate(atLimit.get()), nullptr);
  EXPECT_EQ(atLimit->data, nullptr);
}

TEST(TensorSet, HoldsOneReferencePerMember) {
  TensorSetPtr set(ZynTensorSet_new());
  TensorPtr a(ZynTensor_create(-1, 0, 1, 2)), b(ZynTensor_create(-1, 0, 1, 3));
  ASSERT_TRUE(set && a && b);
  EXPECT_EQ(ZynTensorSet_add(set.get(), a.get()), 0);
  EXPECT_EQ(ZynTensorSet_add(set.get(), b.get()), 0);
  EXPECT_EQ(ZynTensorSet_add(set.get(), nullptr), -1);
  EXPECT_EQ(ZynTensorSet_add(nullptr, a.get()), -1);
  EXPECT_EQ(ZynTensorSet_getCount(set.get()), 2);
  // A lookup hands out the member without adding a reference: the count of a is checked as 2
  // below, one for the test and one for the set.
  EXPECT_EQ(ZynTensorSet_get(set.get(), 1), b.get());
  EXPECT_EQ(ZynTensorSet_get(set.get(), 2), nullptr);
  EXPECT_EQ(ZynTensorSet_get(set.get(), -1), nullptr);
  EXPECT_EQ(ZynObject_refCount(a.get()), 2);

  TensorSetPtr all(ZynTensorSet_new()), empty(ZynTensorSet_new());
  // Adding an empty set reports -1, the same as adding a null one.
  EXPECT_EQ(ZynTensorSet_addAll(all.get(), empty.get()), -1);
  EXPECT_EQ(ZynTensorSet_addAll(all.get(), nullptr), -1);
  EXPECT_EQ(ZynTensorSet_addAll(all.get(), set.get()), 0);
  // The number of members to add has to be fixed before the first one goes in, or the loop would
  // chase its own additions.
  EXPECT_EQ(ZynTensorSet_addAll(all.get(), all.get()), 0);  // the set doubles itself
  EXPECT_EQ(ZynTensorSet_getCount(all.get()), 4);
  // One reference from the test, one from set, and two from all, which now lists a twice.
  // Releasing both sets gives back three.
  EXPECT_EQ(ZynObject_refCount(a.get()), 4);
  all.reset();
  set.reset();
  EXPECT_EQ(ZynObject_refCount(a.get()), 1);
  EXPECT_EQ(ZynTensorSet_getCount(nullptr), 0);
}

// A leading row count of 1 and a trailing channel count of 1 vanish, so 1x5x1 becomes {5} and
// 1x1x1 becomes rank 0. A size of 1 between larger ones stays: 3x1x2 keeps all three dimensions.
TEST(TensorConversion, MatrixToTensorDropsOuterSizesOfOne) {
  struct Case {
    int32_t rows, columns, channels;
    std::vector<uint32_t> wantDims;
  };
  const Case cases[] = {
      {1, 5, 1, {5}}, {1, 1, 1, {}}, {3, 1, 2, {3, 1, 2}}, {3, 4, 1, {3, 4}}, {2, 3, 2, {2, 3, 2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << "x" << c.channels);
    MatrixPtr m(ZynMatrix_createAligned(c.rows, c.columns, c.channels, 16));
    ASSERT_TRUE(m);
    ZynMatrix_fillRamp(m.get(), 100, 1, 0);
    TensorPtr t(ZynMatrix_toTensor(m.get()));
    ASSERT_TRUE(t);
    EXPECT_EQ(ZynTensor_getType(t.get()), -1);
    EXPECT_EQ(dimsOf(t.get()), c.wantDims);
    EXPECT_EQ(ZynTensor_isContiguous(t.get()), 1);
    // The padded rows arrive packed.
    const float *data = reinterpret_cast<const float *>(base(t.get()));
    // Counted in floats, columns times channels, without the padding. Row r therefore starts at r
    // * n in the packed tensor, while ZynMatrix_getRow allows for the matrix's own pitch.
    const int32_t n = ZynMatrix_getRowLength(m.get());
    for (int32_t r = 0; r < c.rows; ++r) {
      EXPECT_EQ(std::memcmp(data + r * n, ZynMatrix_getRow(m.get(), r), (size_t)n * 4), 0);
    }
  }
  // Planes become the outermost dimension.
  MatrixPtr planes(ZynMatrix_create(6, 2, 1));
  ASSERT_TRUE(planes);
  // Splits the six rows into planes of three by hand, which gives 6 / 3 = 2 planes and the
  // expected {2, 3, 2}.
  planes->dims[0] = 3;
  TensorPtr t(ZynMatrix_toTensor(planes.get()));
  ASSERT_TRUE(t);
  EXPECT_EQ(dimsOf(t.get()), (std::vector<uint32_t>{2, 3, 2}));
  EXPECT_EQ(ZynMatrix_toTensor(nullptr), nullptr);
}

// Rank 0 becomes a single cell, rank 1 one row, rank 2 rows and columns, and rank 3 adds channels.
TEST(TensorConversion, TensorToMatrixForRanksUpToThree) {
  struct Case {
    std::vector<int32_t> dims;
    // Bytes per row, a multiple of 16 here: 5 floats take 20 bytes and get 32, 3 take 12 and get
    // 16, and 3 columns of 2 channels take 24 and get 32.
    int32_t rows, columns, channels, pitch;
  };
  const Case cases[] = {
      {{}, 1, 1, 1, 16}, {{5}, 1, 5, 1, 32}, {{2, 3}, 2, 3, 1, 16}, {{2, 3, 2}, 2, 3, 2, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "rank " << c.dims.size());
    TensorPtr t(ZynTensor_createArray(-1, 0, (int32_t)c.dims.size(), c.dims.data()));
    ASSERT_TRUE(t);
    auto *data = reinterpret_cast<float *>(base(t.get()));
    const int64_t count = ZynTensor_getByteSize(t.get()) / 4;
    // The added half keeps the first value from being 0, so a row left zeroed would not pass as
    // copied.
    for (int64_t i = 0; i < count; ++i) data[i] = (float)i + 0.5f;
    MatrixPtr m(ZynTensor_toMatrix(t.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(ZynMatrix_getHeight(m.get()), c.rows);
    EXPECT_EQ(ZynMatrix_getWidth(m.get()), c.columns);
    EXPECT_EQ(ZynMatrix_getChannels(m.get()), c.channels);
    EXPECT_EQ(ZynMatrix_getPitch(m.get()), c.pitch);
    const int32_t n = ZynMatrix_getRowLength(m.get());
    for (int32_t r = 0; r < c.rows; ++r) {
      EXPECT_EQ(std::memcmp(ZynMatrix_getRow(m.get(), r), data + r * n, (size_t)n * 4), 0);
    }
  }
}

// A rank above three is refused with a warning. The other refusals here are silent, so a caller
// has to test for null and can't rely on the log.
TEST(TensorConversion, TensorToMatrixRefusals) {
  TensorPtr rank4(ZynTensor_create(-1, 0, 4, 1, 2, 3, 4));
  std::string log = stderrOf([&] { EXPECT_EQ(ZynTensor_toMatrix(rank4.get()), nullptr); });
  EXPECT_THAT(log, HasSubstr("W zynsal::tensor"));
  EXPECT_THAT(log, HasSubstr("unsupported conversion of tensor of rank 4 to matrix"));

  TensorPtr doubles(ZynTensor_create(-2, 0, 1, 4));
  TensorPtr ints(ZynTensor_create(-3, 0, 1, 4));
  TensorPtr padded(ZynTensor_create(-1, 16, 1, 4));
  TensorPtr header(ZynTensor_createHeader(-1, 0, 1, 4));
  // One row and one column, but 4096 channels: the rank is acceptable and the refusal comes from
  // the channel count.
  TensorPtr channels(ZynTensor_create(-1, 0, 3, 1, 1, 4096));
  log = stderrOf([&] {
    EXPECT_EQ(ZynTensor_toMatrix(doubles.get()), nullptr);
    EXPECT_EQ(ZynTensor_toMatrix(ints.get()), nullptr);
    EXPECT_EQ(ZynTensor_toMatrix(padded.get()), nullptr);
    EXPECT_EQ(ZynTensor_toMatrix(header.get()), nullptr);
    EXPECT_EQ(ZynTensor_toMatrix(channels.get()), nullptr);
    EXPECT_EQ(ZynTensor_toMatrix(nullptr), nullptr);
  });
  EXPECT_EQ(log, "");
}

// Converts a set to matrices and back, then spoils each set with one member that can't be
// converted and checks that no partial result or extra reference remains.
TEST(TensorConversion, SetsConvertMemberByMemberOrNotAtAll) {
  TensorSetPtr tensors(ZynTensorSet_new());
  TensorPtr a(ZynTensor_create(-1, 0, 2, 2, 3)), b(ZynTensor_create(-1, 0, 1, 7));
  ZynTensorSet_add(tensors.get(), a.get());
  ZynTensorSet_add(tensors.get(), b.get());
  MatrixSetPtr matrices(ZynMatrixSet_fromTensorSet(tensors.get()));
  ASSERT_TRUE(matrices);
  ASSERT_EQ(ZynMatrixSet_getCount(matrices.get()), 2);
  EXPECT_EQ(ZynMatrix_getWidth(ZynMatrixSet_get(matrices.get(), 1)), 7);
  // The new set holds the sole reference to its matrix, so the conversion gave up its own after
  // adding it.
  EXPECT_EQ(ZynObject_refCount(ZynMatrixSet_get(matrices.get(), 0)), 1);

  TensorSetPtr back(ZynTensorSet_fromMatrixSet(matrices.get()));
  ASSERT_TRUE(back);
  ASSERT_EQ(ZynTensorSet_getCount(back.get()), 2);
  EXPECT_EQ(dimsOf(ZynTensorSet_get(back.get(), 0)), (std::vector<uint32_t>{2, 3}));

  // One member that cannot convert fails the whole set.
  TensorPtr bad(ZynTensor_create(-1, 0, 4, 2, 2, 2, 2));
  ZynTensorSet_add(tensors.get(), bad.get());
  // Run under stderrOf to keep the expected rank warning out of the test output. The returned text
  // is not needed.
  stderrOf([&] { EXPECT_EQ(ZynMatrixSet_fromTensorSet(tensors.get()), nullptr); });
  // A new matrix without contents has nothing to convert, so adding it makes the way back fail as
  // well.
  MatrixPtr empty(ZynMatrix_new());
  ZynMatrixSet_add(matrices.get(), empty.get());
  EXPECT_EQ(ZynTensorSet_fromMatrixSet(matrices.get()), nullptr);
  // One reference from the test and one from the tensor set: neither the successful nor the failed
  // conversions kept any.
  EXPECT_EQ(ZynObject_refCount(a.get()), 2);

  TensorSetPtr none(ZynTensorSet_new());
  // An empty set converts to an empty set, which keeps it apart from the null that reports a
  // failure.
  MatrixSetPtr noneConverted(ZynMatrixSet_fromTensorSet(none.get()));
  ASSERT_TRUE(noneConverted);
  EXPECT_EQ(ZynMatrixSet_getCount(noneConverted.get()), 0);
  EXPECT_EQ(ZynMatrixSet_fromTensorSet(nullptr), nullptr);
}
