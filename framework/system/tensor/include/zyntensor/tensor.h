/* ZynTensor: a reference-counted, typed n-dimensional array (element type, per-dimension sizes,
   alignments and byte strides, and a data buffer), the exchange type between the imaging library,
   the neural-network library, the scene widget and Tcl. ZynTensorSet: an ordered list holding one
   reference per tensor. Also the conversions between tensors and float matrices. */
#ifndef ZYNTENSOR_TENSOR_H
#define ZYNTENSOR_TENSOR_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zyntensor/matrix.h"

ZYN_BEGIN_DECLS

/* Element type codes. A positive code is a generic element of that many bytes; 0 and codes below
   ZYN_TENSOR_UINT8CLAMP are invalid. */
#define ZYN_TENSOR_FLOAT (-1)
#define ZYN_TENSOR_DOUBLE (-2)
#define ZYN_TENSOR_INT (-3)
#define ZYN_TENSOR_UINT (-4)
#define ZYN_TENSOR_SHORT (-5)
#define ZYN_TENSOR_USHORT (-6)
#define ZYN_TENSOR_LONG (-7)
#define ZYN_TENSOR_ULONG (-8)
#define ZYN_TENSOR_BOOL (-9)
#define ZYN_TENSOR_INT64 (-10)
#define ZYN_TENSOR_UINT64 (-11)
#define ZYN_TENSOR_INT32 (-12)
#define ZYN_TENSOR_UINT32 (-13)
#define ZYN_TENSOR_INT16 (-14)
#define ZYN_TENSOR_UINT16 (-15)
#define ZYN_TENSOR_INT8 (-16)
#define ZYN_TENSOR_UINT8 (-17)
#define ZYN_TENSOR_UINT8CLAMP (-18)

typedef struct ZynTensor ZynTensor;
typedef struct ZynTensorSet ZynTensorSet;

ZYN_CLASS_DECLARE(ZynTensor)
/* An empty record: no element type, rank 0, no buffer. */
ZYN_CLASS_DECLARE_NEW(ZynTensor)
ZYN_CLASS_DECLARE(ZynTensorSet)
/* An empty set. */
ZYN_CLASS_DECLARE_NEW(ZynTensorSet)

/* ---- Constructors: new references, or null ----
   Sizes are given outermost first; a size of 0 or less is stored as 1. alignment <= 0 means
   packed. dims may be null only for rank 0. Null for an invalid type, a negative rank, a layout
   of more than 2^31 - 1 bytes or no memory. */

/* Shape and strides only, no buffer. */
ZynTensor *ZynTensor_createHeaderArray(int32_t type, int32_t alignment, int32_t rank,
                                       const int32_t *dims);
ZynTensor *ZynTensor_createHeader(int32_t type, int32_t alignment, int32_t rank, ...);
ZynTensor *ZynTensor_createHeaderList(int32_t type, int32_t alignment, int32_t rank, va_list dims);
/* The same with a buffer (contents not initialised). */
ZynTensor *ZynTensor_createArray(int32_t type, int32_t alignment, int32_t rank,
                                 const int32_t *dims);
ZynTensor *ZynTensor_create(int32_t type, int32_t alignment, int32_t rank, ...);
ZynTensor *ZynTensor_createList(int32_t type, int32_t alignment, int32_t rank, va_list dims);
/* Same type, rank and sizes, strides for alignment, its own buffer; the data are not copied. */
ZynTensor *ZynTensor_createLike(const ZynTensor *tensor, int32_t alignment);
/* A deep copy: same type, rank, sizes and alignment, its own buffer holding the source's bytes
   (a header without buffer for a source without one), no parent. */
ZynTensor *ZynTensor_dup(const ZynTensor *tensor);
/* Gives the tensor a fresh buffer for its layout, dropping the old one (a borrowed one is only
   forgotten) and its parent; returns the tensor, or null (tensor unchanged) when it cannot. */
ZynTensor *ZynTensor_allocate(ZynTensor *tensor);

/* ---- Access (0 or null for a null tensor) ---- */

/* Address of the element, or sub-array, at the first count indices: null for a negative count, a
   count above the rank, missing indices, an index outside its dimension or a tensor without a
   buffer. Count 0 gives the first element. */
void *ZynTensor_getPointerv(const ZynTensor *tensor, int32_t count, const int32_t *indices);
void *ZynTensor_getPointer(const ZynTensor *tensor, int32_t count, ...);
void *ZynTensor_getPointerList(const ZynTensor *tensor, int32_t count, va_list indices);
void *ZynTensor_getPointer1(const ZynTensor *tensor, int32_t i0);
void *ZynTensor_getPointer2(const ZynTensor *tensor, int32_t i0, int32_t i1);
void *ZynTensor_getPointer3(const ZynTensor *tensor, int32_t i0, int32_t i1, int32_t i2);
void *ZynTensor_getPointer4(const ZynTensor *tensor, int32_t i0, int32_t i1, int32_t i2,
                            int32_t i3);
int32_t ZynTensor_getType(const ZynTensor *tensor);
int32_t ZynTensor_getRank(const ZynTensor *tensor);
int32_t ZynTensor_getElementSize(const ZynTensor *tensor);
int ZynTensor_isContiguous(const ZynTensor *tensor);
/* Size and byte stride of dimension i; 0 for i outside 0..rank-1. */
int32_t ZynTensor_getDim(const ZynTensor *tensor, int32_t i);
int32_t ZynTensor_getStride(const ZynTensor *tensor, int32_t i);
/* Bytes the layout spans (the element size for rank 0). */
int64_t ZynTensor_getByteSize(const ZynTensor *tensor);
/* Copies byte-size bytes from source to the first element; 0, or -1 for a null tensor or source,
   no buffer, or a layout with padding. */
int ZynTensor_copyFrom(ZynTensor *tensor, const void *source);

/* ---- Conversions (new references; the inputs stay unchanged) ---- */

/* Ranks 0 to 3 of a contiguous float tensor become rows x columns x channels with rows padded to
   16 bytes. Null for other ranks (logged), other element types, padding or no buffer. */
ZynMatrix *ZynTensor_toMatrix(const ZynTensor *tensor);
/* A packed float tensor of the sizes (planes, height, width, channels) less leading and trailing
   sizes of 1: 1x1x5x1 gives (5), 1x1x1x1 rank 0, 1x3x1x2 (3, 1, 2). */
ZynTensor *ZynMatrix_toTensor(const ZynMatrix *matrix);
/* One converted member per member, in order; null when any member fails. */
ZynTensorSet *ZynTensorSet_fromMatrixSet(const ZynMatrixSet *matrixSet);
ZynMatrixSet *ZynMatrixSet_fromTensorSet(const ZynTensorSet *tensorSet);

/* ---- Sets ---- */

/* Appends the tensor with a new reference; 0, or -1 for a null set or tensor or a failed append. */
int ZynTensorSet_add(ZynTensorSet *set, ZynTensor *tensor);
/* Appends every member of other with its own reference; 0 when all were added, -1 for a null or
   empty other set or at the first member that cannot be added (earlier ones stay). */
int ZynTensorSet_addAll(ZynTensorSet *set, const ZynTensorSet *other);
int32_t ZynTensorSet_getCount(const ZynTensorSet *set);
/* The member at index, borrowed; null out of range. */
ZynTensor *ZynTensorSet_get(const ZynTensorSet *set, int32_t index);

ZYN_END_DECLS

#endif
