// The records of the tensor library, shared by its sources and reached by its tests; nothing
// outside the library sees their layout.
#pragma once

#include <cstdint>

#include "zynsal/array.h"
#include "zyntensor/matrix.h"
#include "zyntensor/tensor.h"

struct ZynTensor {
  uint32_t flags;  // kTensorBorrowed
  int32_t elementSize;
  int32_t type;
  uint32_t rank;
  uint32_t *arrays;  // 3 x rank entries: dims, alignments, strides back to back; null for rank 0
  uint32_t *dims;
  uint32_t *alignments;
  uint32_t *strides;
  int32_t contiguous;
  void *data;
  uint32_t dataOffset;
  ZynTensor *parent;
};

struct ZynTensorSet {
  ZynArray *members;
};

struct ZynMatrix {
  uint32_t flags;  // kMatrixFloat | kMatrixBorrowed
  int32_t elementSize;
  int32_t rank;
  int32_t dims[4];  // rank sizes, then the channel count
  int32_t rowRank;
  int32_t rowCount;
  int32_t pitch;
  int32_t stride;
  float *data;
  ZynMatrix *parent;
};

struct ZynMatrixSet {
  ZynArray *members;
};

namespace zyntensor::detail {

inline constexpr uint32_t kTensorBorrowed = 1;
inline constexpr uint32_t kMatrixFloat = 1;
inline constexpr uint32_t kMatrixBorrowed = 2;

// The largest buffer (byte size plus data offset) a tensor or matrix may have, so that strides,
// pitch and sizes fit the records' 32-bit fields.
inline constexpr int64_t kMaxBytes = INT32_MAX;

}  // namespace zyntensor::detail

namespace zyntensor::detail {

// The member list behind both set classes: object pointers, one reference each.
ZynArray *newMembers();
int addMember(ZynArray *members, void *object);
int addAllMembers(ZynArray *members, const ZynArray *others);
void *memberAt(const ZynArray *members, int32_t index);

}  // namespace zyntensor::detail
