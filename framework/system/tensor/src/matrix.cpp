// ZynMatrix: float rows padded to an alignment, slices that view a parent's rows, and the row-wise
// copies, conversions and arithmetic the neural-network and imaging code run on them. Every
// operation touches row length floats per row and leaves the padding (or, in a slice, the
// parent's neighbouring columns) alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zynsal/buffer.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/random.h"
#include "zyntensor_internal.h"

using namespace zyntensor::detail;

namespace {

// Creation runs through layout, which checks the sizes and fills in the header, and installData,
// which hands the buffer over; destruction and recycling go back through installData, so ownership
// is settled in one place. The shape helpers derive height, width, channels and planes from dims,
// rank and rowRank, while rowCount covers the rows of all planes. Operations check hasRows first,
// then reach the floats through rowOf, which steps by stride and not by row length. That is why
// the same loops serve packed matrices, padded ones and slices.
constexpr const char *kTag = "zynsal::matrix";

void *matrixInit(void *object, int32_t) {
  auto *m = static_cast<ZynMatrix *>(object);
  *m = ZynMatrix{};
  return m;
}

// Installs data (null included): the old buffer is freed unless borrowed, the parent dropped.
void installData(ZynMatrix *m, float *data) {
  if (m->flags & kMatrixBorrowed) {
    m->flags &= ~kMatrixBorrowed;
  } else {
    ZynMem_free(m->data);
  }
  // Dropping the parent may free the buffer a slice points into, so m->data must not be read
  // between here and its replacement below.
  if (m->parent) ZynMatrix_release(m->parent);
  m->parent = nullptr;
  m->data = data;
}

// Installing null frees an owned buffer, or for a slice gives up the reference on the parent.
void matrixDestroy(void *object) { installData(static_cast<ZynMatrix *>(object), nullptr); }

void *matrixRecycle(void *object, int32_t) {
  auto *m = static_cast<ZynMatrix *>(object);
  // This must come before the assignment below, which overwrites the pointers to the buffer and
  // the parent.
  installData(m, nullptr);
  *m = ZynMatrix{};
  return m;
}

void *setInit(void *object, int32_t) {
  auto *s = static_cast<ZynMatrixSet *>(object);
  s->members = newMembers();
  // A set without its member array is reported as a failed initialisation, so the other set
  // functions use members without testing it.
  return s->members ? s : nullptr;
}

void setDestroy(void *object) { ZynArray_release(static_cast<ZynMatrixSet *>(object)->members); }

void *setRecycle(void *object, int32_t) {
  auto *s = static_cast<ZynMatrixSet *>(object);
  // Empties the array but keeps it, since setInit is where one is created.
  ZynArray_clear(s->members);
  return s;
}

// Lays out the header of a rows x columns x channels matrix; false for sizes the matrix refuses,
// including a buffer above the size limit (computed in 64 bits, so nothing wraps).
bool layout(ZynMatrix *m, int32_t rows, int32_t columns, int32_t channels, int32_t alignment) {
  // The cast turns a negative channel count into a huge one, so a single test refuses both -1 and
  // 4096.
  if ((uint32_t)channels > 4095 || rows <= 0 || columns <= 0) return false;
  if (channels == 0) channels = 1;
  int64_t rowBytes = (int64_t)columns * channels * 4;
  // An alignment of 0 gives 16, 2 gives 1 and 6 gives 8. Five single-channel columns take 20
  // bytes, so with 16 the pitch becomes 32 and the stride 8 floats.
  int64_t align = alignment <= 0 ? 16 : alignment < 4 ? 1 : ((int64_t)alignment + 3) / 4 * 4;
  int64_t pitch = (rowBytes + align - 1) / align * align;
  // The narrowing casts to int32_t below rely on this test. Nothing in the header has been changed
  // yet when it fails.
  if (pitch > kMaxBytes || pitch * rows > kMaxBytes) return false;
  m->flags = kMatrixFloat;
  m->elementSize = 4;
  m->rank = 2;
  m->dims[0] = rows;
  m->dims[1] = columns;
  m->dims[2] = channels;
  m->dims[3] = 0;
  m->rowRank = 2;
  m->rowCount = rows;
  m->pitch = (int32_t)pitch;
  m->stride = (int32_t)(pitch / 4);
  return true;
}

int32_t dimAt(const ZynMatrix *m, int32_t i) { return i >= 0 && i < 4 ? m->dims[i] : 0; }

// The last rowRank dimensions after the height describe a row. With rank 3, rowRank 2 and dims {2,
// 3, 4, 1}, the height is dims[1] = 3, the width dims[2] = 4 and the channel count dims[3] = 1.
int32_t heightOf(const ZynMatrix *m) {
  return m->rank >= m->rowRank ? dimAt(m, m->rank - m->rowRank) : 1;
}
int32_t widthOf(const ZynMatrix *m) {
  return m->rowRank >= 1 ? dimAt(m, m->rank - m->rowRank + 1) : 1;
}
int32_t channelsOf(const ZynMatrix *m) { return m->rowRank >= 2 ? dimAt(m, m->rank) : 1; }
int32_t rowLengthOf(const ZynMatrix *m) {
  if (m->rowRank >= 2) return widthOf(m) * channelsOf(m);
  return m->rowRank == 1 ? widthOf(m) : 1;
}
// Planes are not stored but follow from rowCount: 6 rows of height 3 make 2 planes. A height of 0,
// as in an empty matrix, gives 0 and avoids the division.
int32_t planesOf(const ZynMatrix *m) {
  int32_t h = heightOf(m);
  return h > 0 ? m->rowCount / h : 0;
}

// Makes no range or null check; callers test the data and the row first. The stride counts floats,
// so no byte arithmetic is needed.
float *rowOf(const ZynMatrix *m, int32_t r) { return m->data + (int64_t)r * m->stride; }

// True when there are rows to work on.
bool hasRows(const ZynMatrix *m) { return m && m->data && m->rowCount > 0; }

// Runs f(row, plane, row in plane) over every row of every plane.
template <typename F>
void forEachPlaneRow(const ZynMatrix *m, F f) {
  // The caller must have checked hasRows. The row number passed to f restarts at 0 in each plane,
  // while p * h + r is the row in the whole buffer.
  int32_t h = heightOf(m), planes = planesOf(m);
  for (int32_t p = 0; p < planes; ++p) {
    for (int32_t r = 0; r < h; ++r) f(rowOf(m, p * h + r), p, r);
  }
}

ZynMatrix *clearRows(ZynMatrix *m) {
  if (!hasRows(m)) return m;
  size_t bytes = (size_t)rowLengthOf(m) * 4;
  // Clears row by row, because in a slice the space between two rows belongs to the parent's other
  // columns.
  for (int32_t r = 0; r < m->rowCount; ++r) std::memset(rowOf(m, r), 0, bytes);
  return m;
}

}  // namespace

ZYN_CLASS_DEFINE(ZynMatrix, "ZynMatrix", sizeof(ZynMatrix), matrixInit, matrixDestroy,
                 matrixRecycle)
ZYN_CLASS_DEFINE_NEW(ZynMatrix)
ZYN_CLASS_DEFINE(ZynMatrixSet, "ZynMatrixSet", sizeof(ZynMatrixSet), setInit, setDestroy,
                 setRecycle)
ZYN_CLASS_DEFINE_NEW(ZynMatrixSet)

ZynMatrix *ZynMatrix_createAligned(int32_t rows, int32_t columns, int32_t channels,
                                   int32_t alignment) {
  ZynMatrix *m = ZynMatrix_new();
  if (!m) return nullptr;
  if (!layout(m, rows, columns, channels, alignment)) {
    ZynMatrix_release(m);
    return nullptr;
  }
  // The product cannot overflow, since layout has already held it to the size limit.
  auto *data = static_cast<float *>(ZynMem_alloc((uint64_t)m->pitch * (uint64_t)m->rowCount));
  if (!data) {
    ZynMatrix_release(m);
    return nullptr;
  }
  installData(m, data);
  return m;
}

ZynMatrix *ZynMatrix_create(int32_t rows, int32_t columns, int32_t channels) {
  return ZynMatrix_createAligned(rows, columns, channels, 4);
}

ZynMatrix *ZynMatrix_clone(const ZynMatrix *matrix) {
  if (!matrix) return nullptr;
  // Using the row's own byte length as the alignment makes the pitch equal to it, so the clone is
  // packed and the copy below can write with stride 0. Planes are not kept: all rows become the
  // height of one plane.
  ZynMatrix *c = ZynMatrix_createAligned(matrix->rowCount, widthOf(matrix), channelsOf(matrix),
                                         rowLengthOf(matrix) * 4);
  if (c) ZynMatrix_copyTo(matrix, c->data, 0);
  return c;
}

ZynMatrix *ZynMatrix_slice(ZynMatrix *matrix, int32_t rowOffset, int32_t columnOffset, int32_t rows,
                           int32_t columns) {
  if (!matrix) return nullptr;
  int32_t height = heightOf(matrix), width = widthOf(matrix), channels = channelsOf(matrix);
  // Asking for the whole matrix yields the same object and not a separate view, so later changes
  // to its header or data are seen by both holders.
  if (rowOffset == 0 && columnOffset == 0 && rows == height && columns == width) {
    return ZynMatrix_retain(matrix);
  }
  if (rowOffset < 0 || columnOffset < 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "slice offset out of range");
    return nullptr;
  }
  if (columns > width || rows > height) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "slice bounds out of range (%d>%d or %d>%d)", columns, width,
                 rows, height);
    return nullptr;
  }
  // Compares by subtraction, which cannot overflow because rows and columns were bounded above.
  // With width 8, columns 5 and offset 4, 3 < 4 refuses the slice. At offset 0 the previous test
  // is enough.
  if ((rowOffset || columnOffset) &&
      (width - columns < columnOffset || height - rows < rowOffset)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "slice range out of bounds");
    return nullptr;
  }
  if (rowOffset >= matrix->rowCount || !matrix->data) return nullptr;
  ZynMatrix *s = ZynMatrix_new();
  if (!s) return nullptr;
  // Sets the shape and refuses empty sizes. The pitch it computes is for a buffer of the slice's
  // own, so it is replaced below by the parent's.
  if (!layout(s, rows, columns, channels, 0)) {
    ZynMatrix_release(s);
    return nullptr;
  }
  // The borrowed flag stops installData from freeing memory that belongs to the parent.
  s->flags = matrix->flags | kMatrixBorrowed;
  s->pitch = matrix->pitch;
  s->stride = matrix->stride;
  // A column is channels floats wide, so column 2 of a 3-channel matrix starts 6 floats into the
  // row.
  s->data = rowOf(matrix, rowOffset) + (int64_t)columnOffset * channels;
  // This reference keeps the buffer alive after the caller releases the parent; installData gives
  // it back.
  s->parent = ZynMatrix_retain(matrix);
  return s;
}

ZynMatrix *ZynMatrix_flatten(ZynMatrix *matrix) {
  if (!matrix) return nullptr;
  if (matrix->rowCount == 1) return ZynMatrix_retain(matrix);
  if (matrix->rowCount <= 0 || widthOf(matrix) <= 0 || channelsOf(matrix) <= 0) return nullptr;
  // The total is taken in 64 bits and tested before it is narrowed to a column count.
  int64_t total = (int64_t)matrix->rowCount * rowLengthOf(matrix);
  if (total > INT32_MAX) return nullptr;
  ZynMatrix *flat = ZynMatrix_createAligned(1, (int32_t)total, 1, 16);
  if (flat) ZynMatrix_copyTo(matrix, flat->data, 0);
  return flat;
}

float *ZynMatrix_getData(const ZynMatrix *matrix) { return matrix ? matrix->data : nullptr; }

float *ZynMatrix_getRow(const ZynMatrix *matrix, int32_t row) {
  if (!matrix || !matrix->data || row < 0 || row >= matrix->rowCount) return nullptr;
  return rowOf(matrix, row);
}

float *ZynMatrix_getPlaneRow(const ZynMatrix *matrix, int32_t plane, int32_t row) {
  if (!matrix || !matrix->data) return nullptr;
  int32_t h = heightOf(matrix);
  if (plane < 0 || plane >= planesOf(matrix) || row < 0 || row >= h) return nullptr;
  // With height 3, row 2 of plane 1 is buffer row 5.
  return rowOf(matrix, row + plane * h);
}

int32_t ZynMatrix_getHeight(const ZynMatrix *matrix) { return matrix ? heightOf(matrix) : 0; }
int32_t ZynMatrix_getWidth(const ZynMatrix *matrix) { return matrix ? widthOf(matrix) : 0; }
int32_t ZynMatrix_getChannels(const ZynMatrix *matrix) { return matrix ? channelsOf(matrix) : 0; }
int32_t ZynMatrix_getPlaneCount(const ZynMatrix *matrix) { return matrix ? planesOf(matrix) : 0; }
int32_t ZynMatrix_getRowLength(const ZynMatrix *matrix) { return matrix ? rowLengthOf(matrix) : 0; }
int32_t ZynMatrix_getRowBytes(const ZynMatrix *matrix) {
  // Counts the used bytes of a row; the pitch also includes the padding.
  return matrix ? rowLengthOf(matrix) * matrix->elementSize : 0;
}
int32_t ZynMatrix_getRowCount(const ZynMatrix *matrix) { return matrix ? matrix->rowCount : 0; }
int32_t ZynMatrix_getPitch(const ZynMatrix *matrix) { return matrix ? matrix->pitch : 0; }
int32_t ZynMatrix_getStride(const ZynMatrix *matrix) { return matrix ? matrix->stride : 0; }
int32_t ZynMatrix_getElementSize(const ZynMatrix *matrix) {
  return matrix ? matrix->elementSize : 0;
}
int ZynMatrix_isFloat(const ZynMatrix *matrix) {
  return matrix && (matrix->flags & kMatrixFloat) ? 1 : 0;
}

ZynMatrix *ZynMatrix_copyFrom(ZynMatrix *matrix, const float *source, int32_t sourceStride) {
  if (!hasRows(matrix) || !source) return matrix;
  const int32_t n = rowLengthOf(matrix);
  const int64_t step = sourceStride ? sourceStride : n;
  // One block when the two layouts agree, as long as the gaps between rows are this matrix's own
  // padding: in a slice they are the parent's other columns. The block ends with the last row, so
  // a source that stops there is not read beyond.
  if (step == matrix->stride && (step == n || !(matrix->flags & kMatrixBorrowed))) {
    // With 3 rows of 3 floats and both strides 4, this copies 2 x 4 + 3 = 11 floats and not 12.
    std::memcpy(matrix->data, source, ((size_t)(matrix->rowCount - 1) * step + n) * 4);
    return matrix;
  }
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    std::memcpy(rowOf(matrix, r), source + r * step, (size_t)n * 4);
  }
  return matrix;
}

ZynMatrix *ZynMatrix_copyFromPlanar(ZynMatrix *matrix, const float *source, int planar) {
  if (!hasRows(matrix) || !source) return matrix;
  const int32_t channels = channelsOf(matrix);
  // With one channel the planar and packed layouts are the same.
  if (!planar || channels == 1) return ZynMatrix_copyFrom(matrix, source, 0);
  const int64_t width = widthOf(matrix), plane = width * matrix->rowCount;
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    const float *in = source + r * width;
    for (int64_t j = 0; j < width; ++j) {
      // Channel c of an element lies c whole planes further on. With width 4 and 2 rows a plane
      // has 8 floats, so channel 1 of row 1, column 2 comes from source index 4 + 2 + 8 = 14.
      for (int32_t c = 0; c < channels; ++c) row[j * channels + c] = in[j + c * plane];
    }
  }
  return matrix;
}

int32_t ZynMatrix_copyTo(const ZynMatrix *matrix, float *destination, int32_t destinationStride) {
  return ZynMatrix_copyToScaled(matrix, destination, destinationStride, 1.0f);
}

int32_t ZynMatrix_copyToScaled(const ZynMatrix *matrix, float *destination,
                               int32_t destinationStride, float factor) {
  if (!hasRows(matrix) || !destination) return 0;
  const int32_t n = rowLengthOf(matrix);
  const int64_t step = destinationStride ? destinationStride : n;
  // A factor of 1 needs no arithmetic, so the floats are copied as bytes.
  if (factor == 1.0f) {
    // One block is possible only when both sides are packed; otherwise rows go one at a time and
    // gaps in the destination keep their contents.
    if (step == n && matrix->stride == n) {
      std::memcpy(destination, matrix->data, (size_t)matrix->rowCount * n * 4);
    } else {
      for (int32_t r = 0; r < matrix->rowCount; ++r) {
        std::memcpy(destination + r * step, rowOf(matrix, r), (size_t)n * 4);
      }
    }
  } else {
    for (int32_t r = 0; r < matrix->rowCount; ++r) {
      const float *row = rowOf(matrix, r);
      float *out = destination + r * step;
      for (int32_t k = 0; k < n; ++k) out[k] = row[k] * factor;
    }
  }
  return matrix->rowCount * n;
}

int32_t ZynMatrix_toBytes(const ZynMatrix *matrix, uint8_t *bytes, int32_t byteRowStride, float low,
                          float high) {
  if (!matrix || !bytes || matrix->rowCount < 1 || widthOf(matrix) < 1 || channelsOf(matrix) < 1) {
    return 0;
  }
  const int32_t n = rowLengthOf(matrix);
  const int64_t step = byteRowStride ? byteRowStride : n;
  // Comes before the data test, so an empty range writes zero bytes even for a matrix that has a
  // shape but no buffer.
  if (high <= low) {
    for (int32_t r = 0; r < matrix->rowCount; ++r) std::memset(bytes + r * step, 0, (size_t)n);
    return widthOf(matrix) * matrix->rowCount * channelsOf(matrix);
  }
  if (!matrix->data) return 0;
  const float range = high - low;
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    const float *row = rowOf(matrix, r);
    uint8_t *out = bytes + r * step;
    for (int32_t k = 0; k < n; ++k) {
      float v = row[k];
      int32_t q;
      if (!(v > low)) {  // NaN too
        q = 0;
      } else if (v >= high) {
        q = 255;
      } else {
        // The cast truncates, and adding slightly less than a half sends exact ties down: 0.5 in
        // the range 0 to 1 gives 127.5 + 0.4999, hence 127.
        q = std::clamp((int32_t)((v - low) / range * 255.0f + 0.4999f), 0, 255);
      }
      out[k] = (uint8_t)q;
    }
  }
  return matrix->rowCount * n;
}

int32_t ZynMatrix_fromBytes(ZynMatrix *matrix, const uint8_t *bytes, int32_t byteRowStride,
                            float low, float high) {
  if (!hasRows(matrix) || !bytes) return 0;
  const int32_t n = rowLengthOf(matrix);
  if (!(low < high)) {
    // Halving each end before adding keeps the midpoint of two very large values from overflowing.
    ZynMatrix_fill(matrix, high * 0.5f + low * 0.5f);
    return matrix->rowCount * n;
  }
  const int64_t step = byteRowStride ? byteRowStride : n;
  const double scale = ((double)high - (double)low) / 255.0;
  float table[256];
  // A byte has 256 possible values, so each result is computed once, in double, and then looked
  // up. For -1 to 1, byte 0 gives -1, 51 gives -0.6 and 255 gives 1.
  for (int b = 0; b < 256; ++b) table[b] = (float)(b * scale + low);
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    const uint8_t *in = bytes + r * step;
    for (int32_t k = 0; k < n; ++k) row[k] = table[in[k]];
  }
  return matrix->rowCount * n;
}

ZynMatrix *ZynMatrix_fill(ZynMatrix *matrix, float value) {
  if (!hasRows(matrix)) return matrix;
  // Negative zero also compares equal here, so it is stored as positive zero.
  if (value == 0.0f) return clearRows(matrix);
  const int32_t n = rowLengthOf(matrix);
  float *first = matrix->data;
  std::fill(first, first + n, value);
  // The finished first row is the pattern for the others; copying just n floats leaves the space
  // between rows alone.
  for (int32_t r = 1; r < matrix->rowCount; ++r)
    std::memcpy(rowOf(matrix, r), first, (size_t)n * 4);
  return matrix;
}

ZynMatrix *ZynMatrix_clear(ZynMatrix *matrix) { return ZynMatrix_fill(matrix, 0.0f); }

ZynMatrix *ZynMatrix_scale(ZynMatrix *matrix, float factor) {
  // Filling instead of multiplying makes NaN and infinite values 0 too, where multiplying by 0
  // would give NaN.
  if (factor == 0.0f) return ZynMatrix_fill(matrix, 0.0f);
  if (factor == 1.0f || !hasRows(matrix)) return matrix;
  const int32_t n = rowLengthOf(matrix);
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    for (int32_t k = 0; k < n; ++k) row[k] *= factor;
  }
  return matrix;
}

ZynMatrix *ZynMatrix_addScaled(ZynMatrix *destination, const ZynMatrix *source, float factor) {
  // A factor of 0 returns before the source is read, so its NaN or infinite values do not reach
  // the destination.
  if (factor == 0.0f || !hasRows(destination) || !hasRows(source)) return destination;
  const int32_t rows = std::min(destination->rowCount, source->rowCount);
  const int32_t width = std::min(widthOf(destination), widthOf(source));
  const int32_t dc = channelsOf(destination), sc = channelsOf(source);
  for (int32_t r = 0; r < rows; ++r) {
    float *d = rowOf(destination, r);
    const float *s = rowOf(source, r);
    if (dc == sc) {
      // With equal channel counts the shared part of a row is one unbroken run.
      const int32_t run = width * dc;
      for (int32_t k = 0; k < run; ++k) d[k] += s[k] * factor;
    } else {
      const int32_t channels = std::min(dc, sc);
      for (int32_t j = 0; j < width; ++j) {
        // Each side steps by its own channel count. Adding a 3-channel source to a 4-channel
        // destination changes the first three channels of an element and leaves the fourth.
        for (int32_t c = 0; c < channels; ++c) d[j * dc + c] += s[j * sc + c] * factor;
      }
    }
  }
  return destination;
}

ZynMatrix *ZynMatrix_fillRandom(ZynMatrix *matrix, float low, float high) {
  if (!hasRows(matrix)) return matrix;
  const float range = high - low;
  if (range <= 0.0f) return ZynMatrix_fill(matrix, low);
  ZynRandom_init();
  // One draw starts a local sequence, so the shared generator advances once here whatever the
  // matrix size.
  uint32_t x = ZynRandom_next32();
  const int32_t n = rowLengthOf(matrix);
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    for (int32_t k = 0; k < n; ++k) {
      x = x * 1013904223u + 1664525u;
      row[k] = (float)(x & 0xFFFFFFu) * 5.960465e-8f * range + low;
    }
  }
  return matrix;
}

ZynMatrix *ZynMatrix_setIdentity(ZynMatrix *matrix) {
  if (!hasRows(matrix)) return matrix;
  // The loop below writes just the ones, so the zeros must be in place first.
  clearRows(matrix);
  const int32_t diagonal = std::min(heightOf(matrix), widthOf(matrix));
  const int32_t channels = channelsOf(matrix);
  forEachPlaneRow(matrix, [&](float *row, int32_t, int32_t r) {
    // Rows below the diagonal's end stay zero when the height exceeds the width. With 3 channels,
    // row 1 sets floats 3 to 5.
    if (r < diagonal) std::fill(row + r * channels, row + (r + 1) * channels, 1.0f);
  });
  return matrix;
}

ZynMatrix *ZynMatrix_fillRamp(ZynMatrix *matrix, float rowStep, float columnStep, float offset) {
  if (!ZynMatrix_isFloat(matrix)) return nullptr;
  if (!hasRows(matrix)) return matrix;
  const int32_t width = widthOf(matrix), channels = channelsOf(matrix);
  forEachPlaneRow(matrix, [&](float *row, int32_t, int32_t i) {
    for (int32_t k = 0; k < width; ++k) {
      // The row number i starts again in each plane, so all planes hold the same ramp. Steps 10
      // per row and 1 per column with offset 0.5 give 23.5 at row 2, column 3.
      float v = (float)k * columnStep + (float)i * rowStep + offset;
      std::fill(row + k * channels, row + (k + 1) * channels, v);
    }
  });
  return matrix;
}

ZynMatrix *ZynMatrix_flipHorizontal(ZynMatrix *matrix) {
  if (!hasRows(matrix)) return matrix;
  const int32_t width = widthOf(matrix), channels = channelsOf(matrix);
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
      // Swaps whole elements, so the channels inside each keep their order. With width 5, columns
      // 0 and 4 then 1 and 3 change places, and column 2 stays.
      std::swap_ranges(row + a * channels, row + (a + 1) * channels, row + b * channels);
    }
  }
  return matrix;
}

ZynMatrix *ZynMatrix_flipVertical(ZynMatrix *matrix) {
  if (!hasRows(matrix)) return matrix;
  const int32_t h = heightOf(matrix), planes = planesOf(matrix), n = rowLengthOf(matrix);
  for (int32_t p = 0; p < planes; ++p) {
    // The bounds stay inside plane p: with height 3, plane 1 swaps rows 3 and 5 and keeps row 4.
    for (int32_t a = p * h, b = p * h + h - 1; a < b; ++a, --b) {
      std::swap_ranges(rowOf(matrix, a), rowOf(matrix, a) + n, rowOf(matrix, b));
    }
  }
  return matrix;
}

ZynMatrix *ZynMatrix_quantize(ZynMatrix *matrix, int32_t bits) {
  if (!ZynMatrix_isFloat(matrix) || !hasRows(matrix)) return matrix;
  const int32_t n = rowLengthOf(matrix);
  float lo = INFINITY, hi = -INFINITY;
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    const float *row = rowOf(matrix, r);
    for (int32_t k = 0; k < n; ++k) {
      // The argument order matters: with the running value first, a NaN in the row compares false
      // and leaves lo and hi as they were.
      lo = std::min(lo, row[k]);
      hi = std::max(hi, row[k]);
    }
  }
  // Written as a negated test, it also stops a matrix of NaNs alone, where lo and hi still hold
  // their starting infinities.
  if (bits < 1 || bits > 16 || !(hi > lo)) return matrix;
  const float levels = (float)((1 << bits) - 1), d = hi - lo;
  for (int32_t r = 0; r < matrix->rowCount; ++r) {
    float *row = rowOf(matrix, r);
    for (int32_t k = 0; k < n; ++k) {
      float v = row[k];
      if (std::isnan(v)) continue;
      // Adding a half and truncating picks the nearest level. For 2 bits over 0 to 6, the levels
      // are 0, 2, 4 and 6, and 2.5 gives 1.25 + 0.5, truncated to 1, which becomes 2. The minimum
      // keeps rounding from passing the top level.
      float q = std::min(levels, std::trunc((v - lo) * levels / d + 0.5f));
      row[k] = q * d / levels + lo;
    }
  }
  return matrix;
}

int ZynMatrix_multiplyTransposed(ZynMatrix *out, const ZynMatrix *a, const ZynMatrix *b) {
  if (!hasRows(out) || !hasRows(a) || !hasRows(b)) return 1;
  if (!ZynMatrix_isFloat(out) || !ZynMatrix_isFloat(a) || !ZynMatrix_isFloat(b)) return 1;
  // Rows of b act as the columns of an ordinary product: a with 2 rows of 3 and b with 4 rows of 3
  // need an out with 2 rows of 4.
  if (out->rowCount != a->rowCount || rowLengthOf(out) != b->rowCount) return 1;
  const int32_t common = std::min(rowLengthOf(a), rowLengthOf(b));
  for (int32_t i = 0; i < a->rowCount; ++i) {
    const float *ai = rowOf(a, i);
    float *oi = rowOf(out, i);
    for (int32_t j = 0; j < b->rowCount; ++j) {
      const float *bj = rowOf(b, j);
      float sum = 0.0f;
      for (int32_t k = 0; k < common; ++k) sum += ai[k] * bj[k];
      // Stored while later sums still read a and b, so out must not share its rows with either.
      oi[j] = sum;
    }
  }
  return 0;
}

int ZynMatrix_dump(const ZynMatrix *matrix) {
  if (!hasRows(matrix)) return 0;
  ZynBuffer *line = ZynBuffer_new();
  if (!line) return 0;
  const int32_t planes = planesOf(matrix), n = rowLengthOf(matrix);
  const bool isFloat = ZynMatrix_isFloat(matrix);
  forEachPlaneRow(matrix, [&](float *row, int32_t p, int32_t r) {
    // One buffer serves all rows, so it must be emptied before each.
    ZynBuffer_reset(line);
    if (planes == 1) {
      ZynBuffer_printf(line, "M[%4d] = [", r);
    } else {
      ZynBuffer_printf(line, "M_%d[%4d] = [", p, r);
    }
    if (isFloat) {
      for (int32_t k = 0; k < n; ++k) ZynBuffer_printf(line, " %6g", (double)row[k]);
    } else {
      // For other data the first n bytes of the row are printed as numbers, with a colon between
      // groups of four.
      const auto *b = reinterpret_cast<const uint8_t *>(row);
      for (int32_t k = 0; k < n; ++k) {
        if (k > 0 && k % 4 == 0) ZynBuffer_appendString(line, "   : ", -1);
        ZynBuffer_printf(line, " %6d", b[k]);
      }
    }
    ZynBuffer_appendString(line, "]\n", -1);
    int32_t length = 0;
    const char *text = ZynBuffer_getData(line, &length);
    if (text) std::fwrite(text, 1, (size_t)length, stdout);
  });
  std::fflush(stdout);
  ZynBuffer_release(line);
  return 0;
}

int ZynMatrixSet_add(ZynMatrixSet *set, ZynMatrix *matrix) {
  // The null set is caught here because its members field is read to make the call; the matrix is
  // passed on as it is.
  return set ? addMember(set->members, matrix) : -1;
}

int ZynMatrixSet_addAll(ZynMatrixSet *set, const ZynMatrixSet *other) {
  return set && other ? addAllMembers(set->members, other->members) : -1;
}

int32_t ZynMatrixSet_getCount(const ZynMatrixSet *set) {
  return set ? (int32_t)ZynArray_count(set->members) : 0;
}

ZynMatrix *ZynMatrixSet_get(const ZynMatrixSet *set, int32_t index) {
  return set ? static_cast<ZynMatrix *>(memberAt(set->members, index)) : nullptr;
}
