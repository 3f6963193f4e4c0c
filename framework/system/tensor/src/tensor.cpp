// ZynTensor: typed n-dimensional arrays with per-dimension strides, their sets, and the
// conversions to and from float matrices. Layouts are computed in 64 bits and refused above the
// size limit, so every stride and size fits the record's 32-bit fields.
#include <cstring>

#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zyntensor_internal.h"

using namespace zyntensor::detail;

namespace {

// Builds strided tensors in two steps: a header fixes the element size, dimensions and strides,
// then a buffer sized from that layout is attached, and both steps must succeed for the create
// functions that return storage. Element lookup sums index times stride on top of the tensor's
// data offset, so it relies on the strides set when the header was made. Allocation and
// destruction both swap buffers through one helper, which keeps the borrowed flag, the parent
// reference and the data pointer in step. Matrix conversions move packed floats, and set
// conversions run them member by member, dropping the partial result on failure.
constexpr const char *kTag = "zynsal::tensor";

// Element sizes of the named types, indexed by code + 18 (code -18 first).
constexpr int32_t kElementSizes[18] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 8, 2, 2, 4, 4, 8, 4};

// A positive type is itself the element size in bytes, so type 12 means 12-byte elements. Codes
// -18 to -1 go through the table: -15 reads entry 3 and gives 2. Anything else yields 0, which
// newHeader takes as a refusal.
int32_t elementSizeOf(int32_t type) {
  if (type > 0) return type;
  if (type < -18 || type == 0) return 0;
  return kElementSizes[type + 18];
}

// Index lists of up to this many entries stay on the stack.
constexpr int32_t kInlineIndices = 8;

void *tensorInit(void *object, int32_t) {
  auto *t = static_cast<ZynTensor *>(object);
  *t = ZynTensor{};
  t->contiguous = 1;
  return t;
}

// Installs a buffer (null included): the old one is freed unless borrowed, the parent dropped.
void installData(ZynTensor *t, void *data) {
  // A borrowed buffer is not freed here; only its flag is cleared, so the buffer installed next
  // counts as owned and will be freed in its turn.
  if (t->flags & kTensorBorrowed) {
    t->flags &= ~kTensorBorrowed;
  } else {
    ZynMem_free(t->data);
  }
  // The parent goes only after the old buffer has been dealt with, and the new data starts out
  // with no parent.
  if (t->parent) ZynTensor_release(t->parent);
  t->parent = nullptr;
  t->data = data;
}

void tensorDestroy(void *object) {
  auto *t = static_cast<ZynTensor *>(object);
  installData(t, nullptr);
  // Dimensions, alignments and strides share this one block, so a single free covers all three and
  // their pointers must not be used afterwards.
  ZynMem_free(t->arrays);
  t->arrays = nullptr;
}

// Frees the buffer and the layout block before the reset, because tensorInit overwrites the whole
// record and would lose both pointers.
void *tensorRecycle(void *object, int32_t flag) {
  tensorDestroy(object);
  return tensorInit(object, flag);
}

void *setInit(void *object, int32_t) {
  auto *s = static_cast<ZynTensorSet *>(object);
  s->members = newMembers();
  return s->members ? s : nullptr;
}

void setDestroy(void *object) { ZynArray_release(static_cast<ZynTensorSet *>(object)->members); }

// Unlike a tensor, a recycled set keeps its member array, and with it the release callback
// installed by newMembers, so only the members go.
void *setRecycle(void *object, int32_t) {
  auto *s = static_cast<ZynTensorSet *>(object);
  ZynArray_clear(s->members);
  return s;
}

// The outermost stride already spans everything inside it, padding included, so one product gives
// the full size without the data offset. With strides {48, 16} and dimensions {2, 3} it is 96
// bytes. Rank 0 has no strides and counts as a single element.
int64_t byteSizeOf(const ZynTensor *t) {
  return t->rank ? (int64_t)t->strides[0] * t->dims[0] : t->elementSize;
}

// Stores the sizes and computes alignments and strides; false when the layout passes the limit.
bool setLayout(ZynTensor *t, const int32_t *dims, int32_t alignment) {
  const int64_t e = t->elementSize;
  int64_t b = e;
  // Rounds the alignment up to a whole number of elements, so strides stay divisible by the
  // element size: 12-byte elements with alignment 16 give (16 + 11) / 12 * 12 = 24. An alignment
  // below the element size, zero or negative leaves b at the element size, which means no padding.
  if (alignment > 0 && alignment >= e) b = ((int64_t)alignment + e - 1) / e * e;
  if (b > kMaxBytes) return false;
  int64_t s = e;
  int32_t contiguous = 1;
  // Works from the innermost dimension outwards, since each stride is the padded span of the
  // dimension inside it. For 4-byte elements, alignment 16 and sizes {2, 3}, the inner stride
  // grows from 4 to 16, the outer one is 3 * 16 = 48, and the total is 96.
  for (int64_t d = (int64_t)t->rank - 1; d >= 0; --d) {
    // Zero and negative sizes are stored as 1, so {0, 3} becomes a 1 by 3 tensor rather than an
    // empty one or an error.
    t->dims[d] = dims[d] > 0 ? (uint32_t)dims[d] : 1;
    t->alignments[d] = (uint32_t)b;
    // Padding applies to the innermost dimension too, so even single elements can be spaced apart.
    // Any rounding here marks the tensor non-contiguous, which makes copyFrom and toMatrix refuse
    // it.
    if (s % b != 0) {
      s = (s / b + 1) * b;
      contiguous = 0;
    }
    if (s > kMaxBytes) return false;
    t->strides[d] = (uint32_t)s;
    s *= t->dims[d];
    // Testing after each multiplication keeps s within the limit before the next one, so the
    // running product cannot grow unchecked over many dimensions.
    if (s > kMaxBytes) return false;
  }
  t->contiguous = contiguous;
  return true;
}

// Makes a tensor with a layout but no data. Rank 0 is valid, needs no sizes and gets no layout
// block. The sizes are copied into the tensor, so the caller's array may be temporary. Every
// failure after creation goes through release, which also frees the layout block.
ZynTensor *newHeader(int32_t type, int32_t alignment, int32_t rank, const int32_t *dims) {
  const int32_t e = elementSizeOf(type);
  if (e == 0 || rank < 0 || (rank > 0 && !dims)) return nullptr;
  ZynTensor *t = ZynTensor_new();
  if (!t) return nullptr;
  t->elementSize = e;
  t->type = type;
  t->rank = (uint32_t)rank;
  if (rank > 0) {
    // One block is cut into three runs of rank entries; for rank 2, dimensions take entries 0 and
    // 1, alignments 2 and 3, strides 4 and 5.
    t->arrays = static_cast<uint32_t *>(ZynMem_calloc(3 * (uint64_t)rank, sizeof(uint32_t)));
    if (!t->arrays) {
      ZynTensor_release(t);
      return nullptr;
    }
    t->dims = t->arrays;
    t->alignments = t->arrays + rank;
    t->strides = t->arrays + 2 * (uint64_t)rank;
  }
  if (!setLayout(t, dims, alignment)) {
    ZynTensor_release(t);
    return nullptr;
  }
  return t;
}

// Takes over the caller's reference: a null header passes straight through, and a header whose
// allocation fails is released here, so callers can nest the calls without cleaning up.
ZynTensor *withBuffer(ZynTensor *t) {
  if (t && !ZynTensor_allocate(t)) {
    ZynTensor_release(t);
    return nullptr;
  }
  return t;
}

// Reads count int arguments into an array: the inline one, or a heap copy for longer lists.
struct IntArgs {
  int32_t inlined[kInlineIndices];
  int32_t *values = inlined;
  bool ok = true;
  IntArgs(int32_t count, va_list args) {
    if (count > kInlineIndices) {
      values = static_cast<int32_t *>(ZynMem_alloc((uint64_t)count * sizeof(int32_t)));
      ok = values != nullptr;
    }
    // Nothing is read when the heap allocation failed, so ok must be tested before values is used.
    for (int32_t i = 0; ok && i < count; ++i) values[i] = va_arg(args, int32_t);
  }
  ~IntArgs() {
    if (values != inlined) ZynMem_free(values);
  }
  // values may point at this object's own inline array or at a heap block it frees, so a
  // member-wise copy would refer to another object's storage or free the block twice.
  IntArgs(const IntArgs &) = delete;
  IntArgs &operator=(const IntArgs &) = delete;
};

// A negative rank is turned away before any argument is read. The temporary list may go at return
// because newHeader has copied the sizes by then.
ZynTensor *headerFromList(int32_t type, int32_t alignment, int32_t rank, va_list dims) {
  if (rank < 0) return nullptr;
  IntArgs sizes(rank, dims);
  return sizes.ok ? newHeader(type, alignment, rank, sizes.values) : nullptr;
}

// The tensor's sizes as signed ints (for building a tensor of the same shape).
struct Sizes {
  int32_t inlined[kInlineIndices];
  int32_t *values = inlined;
  bool ok = true;
  explicit Sizes(const ZynTensor *t) {
    if (t->rank > (uint32_t)kInlineIndices) {
      values = static_cast<int32_t *>(ZynMem_alloc((uint64_t)t->rank * sizeof(int32_t)));
      ok = values != nullptr;
    }
    // The cast back to signed loses nothing for sizes stored by setLayout, which come from
    // positive 32-bit signed values.
    for (uint32_t i = 0; ok && i < t->rank; ++i) values[i] = (int32_t)t->dims[i];
  }
  ~Sizes() {
    if (values != inlined) ZynMem_free(values);
  }
  Sizes(const Sizes &) = delete;
  Sizes &operator=(const Sizes &) = delete;
};

}  // namespace

ZYN_CLASS_DEFINE(ZynTensor, "ZynTensor", sizeof(ZynTensor), tensorInit, tensorDestroy,
                 tensorRecycle)
ZYN_CLASS_DEFINE_NEW(ZynTensor)
ZYN_CLASS_DEFINE(ZynTensorSet, "ZynTensorSet", sizeof(ZynTensorSet), setInit, setDestroy,
                 setRecycle)
ZYN_CLASS_DEFINE_NEW(ZynTensorSet)

ZynTensor *ZynTensor_createHeaderArray(int32_t type, int32_t alignment, int32_t rank,
                                       const int32_t *dims) {
  return newHeader(type, alignment, rank, dims);
}

ZynTensor *ZynTensor_createHeader(int32_t type, int32_t alignment, int32_t rank, ...) {
  va_list args;
  va_start(args, rank);
  ZynTensor *t = headerFromList(type, alignment, rank, args);
  va_end(args);
  return t;
}

ZynTensor *ZynTensor_createHeaderList(int32_t type, int32_t alignment, int32_t rank, va_list dims) {
  return headerFromList(type, alignment, rank, dims);
}

ZynTensor *ZynTensor_createArray(int32_t type, int32_t alignment, int32_t rank,
                                 const int32_t *dims) {
  return withBuffer(newHeader(type, alignment, rank, dims));
}

ZynTensor *ZynTensor_create(int32_t type, int32_t alignment, int32_t rank, ...) {
  va_list args;
  va_start(args, rank);
  ZynTensor *t = withBuffer(headerFromList(type, alignment, rank, args));
  va_end(args);
  return t;
}

ZynTensor *ZynTensor_createList(int32_t type, int32_t alignment, int32_t rank, va_list dims) {
  return withBuffer(headerFromList(type, alignment, rank, dims));
}

// Takes over type and shape only; the strides follow the alignment passed in, and the source's
// contents are not copied.
ZynTensor *ZynTensor_createLike(const ZynTensor *tensor, int32_t alignment) {
  if (!tensor) return nullptr;
  Sizes sizes(tensor);
  if (!sizes.ok) return nullptr;
  return withBuffer(newHeader(tensor->type, alignment, (int32_t)tensor->rank, sizes.values));
}

ZynTensor *ZynTensor_dup(const ZynTensor *tensor) {
  if (!tensor) return nullptr;
  Sizes sizes(tensor);
  if (!sizes.ok) return nullptr;
  // The effective alignment of the source gives the same strides again.
  int32_t alignment = tensor->rank ? (int32_t)tensor->alignments[0] : 0;
  // The stored alignment is already a multiple of the element size, so rounding it again changes
  // nothing: 24 with 12-byte elements stays 24.
  ZynTensor *copy = newHeader(tensor->type, alignment, (int32_t)tensor->rank, sizes.values);
  // A source without data gives a header-only copy, which is a success and not an error.
  if (!copy || !tensor->data) return copy;
  if (!ZynTensor_allocate(copy)) {
    ZynTensor_release(copy);
    return nullptr;
  }
  // Copies the whole span, padding included, which works because both tensors have the same
  // strides. The source's offset is applied on reading only; the copy starts at the beginning of
  // its own buffer.
  std::memcpy(copy->data, static_cast<const char *>(tensor->data) + tensor->dataOffset,
              (size_t)byteSizeOf(copy));
  return copy;
}

// Gives the tensor a fresh buffer and returns the same pointer, with no extra reference. The size
// includes the data offset, since element addresses are counted from there. Existing contents are
// not carried over.
ZynTensor *ZynTensor_allocate(ZynTensor *tensor) {
  if (!tensor) return nullptr;
  const int64_t size = byteSizeOf(tensor) + tensor->dataOffset;
  if (size > kMaxBytes) return nullptr;
  void *data = nullptr;
  if (size > 0) {
    // The new block is obtained before the old one is let go, so a failed allocation leaves the
    // tensor and its data as they were.
    data = ZynMem_alloc((uint64_t)size);
    if (!data) return nullptr;
  }
  installData(tensor, data);
  return tensor;
}

// Accepts fewer indices than the rank and then returns the start of the sub-block they select. In
// a packed float tensor of 2 by 3 the strides are {12, 4}: indices {1, 2} give byte 12 + 8 = 20,
// index {1} alone gives byte 12, the start of the second row, and no indices give the start of the
// data.
void *ZynTensor_getPointerv(const ZynTensor *tensor, int32_t count, const int32_t *indices) {
  if (!tensor || !tensor->data || count < 0 || (uint32_t)count > tensor->rank ||
      (count > 0 && !indices)) {
    return nullptr;
  }
  uint64_t offset = tensor->dataOffset;
  for (int32_t i = 0; i < count; ++i) {
    if (indices[i] < 0 || (uint32_t)indices[i] >= tensor->dims[i]) return nullptr;
    offset += (uint64_t)indices[i] * tensor->strides[i];
  }
  return static_cast<char *>(tensor->data) + offset;
}

void *ZynTensor_getPointerList(const ZynTensor *tensor, int32_t count, va_list indices) {
  // The count is checked against the rank before the list is read, so an excessive count does not
  // pull arguments for dimensions the tensor lacks.
  if (!tensor || count < 0 || (uint32_t)count > tensor->rank) return nullptr;
  IntArgs values(count, indices);
  return values.ok ? ZynTensor_getPointerv(tensor, count, values.values) : nullptr;
}

void *ZynTensor_getPointer(const ZynTensor *tensor, int32_t count, ...) {
  va_list args;
  va_start(args, count);
  void *p = ZynTensor_getPointerList(tensor, count, args);
  va_end(args);
  return p;
}

void *ZynTensor_getPointer1(const ZynTensor *tensor, int32_t i0) {
  return ZynTensor_getPointerv(tensor, 1, &i0);
}

void *ZynTensor_getPointer2(const ZynTensor *tensor, int32_t i0, int32_t i1) {
  const int32_t indices[2] = {i0, i1};
  return ZynTensor_getPointerv(tensor, 2, indices);
}

void *ZynTensor_getPointer3(const ZynTensor *tensor, int32_t i0, int32_t i1, int32_t i2) {
  const int32_t indices[3] = {i0, i1, i2};
  return ZynTensor_getPointerv(tensor, 3, indices);
}

void *ZynTensor_getPointer4(const ZynTensor *tensor, int32_t i0, int32_t i1, int32_t i2,
                            int32_t i3) {
  const int32_t indices[4] = {i0, i1, i2, i3};
  return ZynTensor_getPointerv(tensor, 4, indices);
}

int32_t ZynTensor_getType(const ZynTensor *tensor) { return tensor ? tensor->type : 0; }
int32_t ZynTensor_getRank(const ZynTensor *tensor) { return tensor ? (int32_t)tensor->rank : 0; }
int32_t ZynTensor_getElementSize(const ZynTensor *tensor) {
  return tensor ? tensor->elementSize : 0;
}
int ZynTensor_isContiguous(const ZynTensor *tensor) { return tensor ? tensor->contiguous : 0; }

// Stored sizes are at least 1, so a result of 0 signals a null tensor or an index out of range.
int32_t ZynTensor_getDim(const ZynTensor *tensor, int32_t i) {
  if (!tensor || i < 0 || (uint32_t)i >= tensor->rank) return 0;
  return (int32_t)tensor->dims[i];
}

int32_t ZynTensor_getStride(const ZynTensor *tensor, int32_t i) {
  if (!tensor || i < 0 || (uint32_t)i >= tensor->rank) return 0;
  return (int32_t)tensor->strides[i];
}

int64_t ZynTensor_getByteSize(const ZynTensor *tensor) { return tensor ? byteSizeOf(tensor) : 0; }

// The source is read as one packed run and must hold the tensor's full byte size. A padded tensor
// is refused because a flat copy would put elements in its gaps.
int ZynTensor_copyFrom(ZynTensor *tensor, const void *source) {
  if (!tensor || !source || !tensor->data || !tensor->contiguous) return -1;
  std::memcpy(static_cast<char *>(tensor->data) + tensor->dataOffset, source,
              (size_t)byteSizeOf(tensor));
  return 0;
}

// Dimensions map by rank: none gives a 1 by 1 matrix, one gives a single row, two give rows and
// columns, and a third becomes the channels. The caller owns the new matrix.
ZynMatrix *ZynTensor_toMatrix(const ZynTensor *tensor) {
  if (!tensor) return nullptr;
  int32_t rows = 1, columns = 1, channels = 1;
  switch (tensor->rank) {
    case 0:
      break;
    case 1:
      columns = (int32_t)tensor->dims[0];
      break;
    case 2:
      rows = (int32_t)tensor->dims[0];
      columns = (int32_t)tensor->dims[1];
      break;
    case 3:
      rows = (int32_t)tensor->dims[0];
      columns = (int32_t)tensor->dims[1];
      channels = (int32_t)tensor->dims[2];
      break;
    default:
      ZynLog_print(ZYN_LOG_WARNING, kTag, "unsupported conversion of tensor of rank %d to matrix",
                   (int)tensor->rank);
      return nullptr;
  }
  // Only float data can become matrix rows; other element types are refused, not reinterpreted.
  if (tensor->type != ZYN_TENSOR_FLOAT || !tensor->contiguous || !tensor->data) return nullptr;
  ZynMatrix *m = ZynMatrix_createAligned(rows, columns, channels, 16);
  if (!m) return nullptr;
  ZynMatrix_copyFrom(
      m,
      reinterpret_cast<const float *>(static_cast<const char *>(tensor->data) + tensor->dataOffset),
      0);
  return m;
}

ZynTensor *ZynMatrix_toTensor(const ZynMatrix *matrix) {
  if (!ZynMatrix_getData(matrix)) return nullptr;
  int32_t sizes[4] = {ZynMatrix_getPlaneCount(matrix), ZynMatrix_getHeight(matrix),
                      ZynMatrix_getWidth(matrix), ZynMatrix_getChannels(matrix)};
  // Strips sizes of 1 from both ends but keeps those in the middle: {1, 480, 640, 1} becomes {480,
  // 640}, while {1, 5, 1, 3} becomes {5, 1, 3}. If all four are 1, the range is empty and the
  // result is a rank 0 tensor with one element.
  int32_t first = 0, last = 4;
  while (last > first && sizes[last - 1] <= 1) --last;
  while (first < last && sizes[first] <= 1) ++first;
  // Alignment 0 keeps the floats packed, as copyTo receives just a pointer and none of the
  // tensor's strides.
  ZynTensor *t = ZynTensor_createArray(ZYN_TENSOR_FLOAT, 0, last - first, sizes + first);
  if (!t) return nullptr;
  ZynMatrix_copyTo(matrix, static_cast<float *>(t->data), 0);
  return t;
}

namespace {

// Converts every member of one kind of set into a new set of the other kind; null on any failure.
template <typename Out, typename In, typename Convert, typename Release>
Out *convertSet(Out *result, const ZynArray *members, Convert convert, Release release) {
  // The result set belongs to this function until it is returned, so callers pass a newly made set
  // directly and a failed creation ends here.
  if (!result) return nullptr;
  const uint64_t count = ZynArray_count(members);
  for (uint64_t i = 0; i < count; ++i) {
    auto *member = static_cast<In *>(ZynArray_at(members, i));
    auto *converted = member ? convert(member) : nullptr;
    // addMember refuses null, so a missing member or a failed conversion shows up as a failed add.
    // On success it takes its own reference, which is why the converter's reference is dropped
    // next in either case, leaving the set as holder.
    int added = addMember(result->members, converted);
    if (converted) release(converted);
    if (added != 0) {
      ZynObject_releaseAny(result);
      return nullptr;
    }
  }
  return result;
}

}  // namespace

ZynTensorSet *ZynTensorSet_fromMatrixSet(const ZynMatrixSet *matrixSet) {
  if (!matrixSet) return nullptr;
  return convertSet<ZynTensorSet, ZynMatrix>(ZynTensorSet_new(), matrixSet->members,
                                             ZynMatrix_toTensor, ZynTensor_release);
}

ZynMatrixSet *ZynMatrixSet_fromTensorSet(const ZynTensorSet *tensorSet) {
  if (!tensorSet) return nullptr;
  return convertSet<ZynMatrixSet, ZynTensor>(ZynMatrixSet_new(), tensorSet->members,
                                             ZynTensor_toMatrix, ZynMatrix_release);
}

int ZynTensorSet_add(ZynTensorSet *set, ZynTensor *tensor) {
  return set ? addMember(set->members, tensor) : -1;
}

// An empty other set gives -1, not success. Members are shared by reference, not duplicated, and
// those added before a failure stay in the set.
int ZynTensorSet_addAll(ZynTensorSet *set, const ZynTensorSet *other) {
  return set && other ? addAllMembers(set->members, other->members) : -1;
}

int32_t ZynTensorSet_getCount(const ZynTensorSet *set) {
  return set ? (int32_t)ZynArray_count(set->members) : 0;
}

// No reference is taken here, so a caller that keeps the tensor beyond the set's hold on it must
// retain it. A negative index gives null.
ZynTensor *ZynTensorSet_get(const ZynTensorSet *set, int32_t index) {
  return set ? static_cast<ZynTensor *>(memberAt(set->members, index)) : nullptr;
}
