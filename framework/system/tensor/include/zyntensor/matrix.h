/* ZynMatrix: a reference-counted dense float matrix whose rows of width x channels floats are
   padded to a byte alignment chosen at creation; a slice views a region of its parent's buffer and
   keeps the parent alive. ZynMatrixSet: an ordered list holding one reference per matrix. */
#ifndef ZYNTENSOR_MATRIX_H
#define ZYNTENSOR_MATRIX_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynMatrix ZynMatrix;
typedef struct ZynMatrixSet ZynMatrixSet;

ZYN_CLASS_DECLARE(ZynMatrix)
/* An empty matrix: no rows, no data. */
ZYN_CLASS_DECLARE_NEW(ZynMatrix)
ZYN_CLASS_DECLARE(ZynMatrixSet)
/* An empty set. */
ZYN_CLASS_DECLARE_NEW(ZynMatrixSet)

/* ---- Construction (new references, or null) ---- */

/* rows x columns elements of channels floats (0 means 1), each row padded to alignment bytes:
   <= 0 means 16, 1 to 3 no padding, larger values are rounded up to a multiple of 4. Data not
   initialised. Null for channels above 4095, rows or columns <= 0, a buffer above 2^31 - 1 bytes
   or no memory. */
ZynMatrix *ZynMatrix_createAligned(int32_t rows, int32_t columns, int32_t channels,
                                   int32_t alignment);
/* Packed rows (alignment 4). */
ZynMatrix *ZynMatrix_create(int32_t rows, int32_t columns, int32_t channels);
/* A packed copy: every row of the buffer, the same width and channels. */
ZynMatrix *ZynMatrix_clone(const ZynMatrix *matrix);
/* A view of rows x columns elements starting at (row offset, column offset), sharing the buffer;
   the matrix itself (one more reference) for the full size at offset 0. Bad ranges are logged. */
ZynMatrix *ZynMatrix_slice(ZynMatrix *matrix, int32_t rowOffset, int32_t columnOffset, int32_t rows,
                           int32_t columns);
/* The matrix itself (one more reference) when it has one row, else a new 1 x (rows x row length)
   single-channel matrix holding the rows end to end. */
ZynMatrix *ZynMatrix_flatten(ZynMatrix *matrix);

/* ---- Access (0 or null for a null matrix) ---- */

float *ZynMatrix_getData(const ZynMatrix *matrix);
/* Row start; null unless 0 <= row < row count. */
float *ZynMatrix_getRow(const ZynMatrix *matrix, int32_t row);
/* Row of a plane (planes are groups of height consecutive rows); null out of range. */
float *ZynMatrix_getPlaneRow(const ZynMatrix *matrix, int32_t plane, int32_t row);
int32_t ZynMatrix_getHeight(const ZynMatrix *matrix);
int32_t ZynMatrix_getWidth(const ZynMatrix *matrix);
int32_t ZynMatrix_getChannels(const ZynMatrix *matrix);
int32_t ZynMatrix_getPlaneCount(const ZynMatrix *matrix);
/* Floats of one row (width x channels) and their bytes. */
int32_t ZynMatrix_getRowLength(const ZynMatrix *matrix);
int32_t ZynMatrix_getRowBytes(const ZynMatrix *matrix);
/* Rows in the buffer (all planes). */
int32_t ZynMatrix_getRowCount(const ZynMatrix *matrix);
/* Distance between row starts in bytes and in floats. */
int32_t ZynMatrix_getPitch(const ZynMatrix *matrix);
int32_t ZynMatrix_getStride(const ZynMatrix *matrix);
int32_t ZynMatrix_getElementSize(const ZynMatrix *matrix);
int ZynMatrix_isFloat(const ZynMatrix *matrix);

/* ---- Copying: strides count floats, 0 means packed rows ---- */

/* Copies row length floats into every row from source; returns the matrix. */
ZynMatrix *ZynMatrix_copyFrom(ZynMatrix *matrix, const float *source, int32_t sourceStride);
/* With planar set and more than one channel the source holds one plane per channel (row count x
   width floats each); otherwise packed rows. Returns the matrix. */
ZynMatrix *ZynMatrix_copyFromPlanar(ZynMatrix *matrix, const float *source, int planar);
/* Writes the rows out; returns row count x row length (0 without data). */
int32_t ZynMatrix_copyTo(const ZynMatrix *matrix, float *destination, int32_t destinationStride);
/* The same with every value multiplied by factor. */
int32_t ZynMatrix_copyToScaled(const ZynMatrix *matrix, float *destination,
                               int32_t destinationStride, float factor);
/* Maps low..high to the bytes 0..255 (nearest, NaN to 0; every byte 0 when high <= low). The byte
   row stride 0 means packed. Returns row count x row length, 0 when there is nothing. */
int32_t ZynMatrix_toBytes(const ZynMatrix *matrix, uint8_t *bytes, int32_t byteRowStride, float low,
                          float high);
/* Maps the bytes 0..255 to low..high (every value the midpoint when high <= low). */
int32_t ZynMatrix_fromBytes(ZynMatrix *matrix, const uint8_t *bytes, int32_t byteRowStride,
                            float low, float high);

/* ---- Filling and arithmetic (each returns the matrix; row padding is never written) ---- */

ZynMatrix *ZynMatrix_fill(ZynMatrix *matrix, float value);
ZynMatrix *ZynMatrix_clear(ZynMatrix *matrix);
ZynMatrix *ZynMatrix_scale(ZynMatrix *matrix, float factor);
/* destination += source x factor over the rows, columns and channels both have. */
ZynMatrix *ZynMatrix_addScaled(ZynMatrix *destination, const ZynMatrix *source, float factor);
/* Uniform values in [low, high) from a generator seeded once per process (low when high <= low). */
ZynMatrix *ZynMatrix_fillRandom(ZynMatrix *matrix, float low, float high);
/* Per plane: 1.0 on the diagonal (every channel), 0 elsewhere. */
ZynMatrix *ZynMatrix_setIdentity(ZynMatrix *matrix);
/* Per plane: element (i, k) = k x column step + i x row step + offset; null for a matrix whose
   data are not floats. */
ZynMatrix *ZynMatrix_fillRamp(ZynMatrix *matrix, float rowStep, float columnStep, float offset);
/* Mirror the elements of each row / the rows of each plane. */
ZynMatrix *ZynMatrix_flipHorizontal(ZynMatrix *matrix);
ZynMatrix *ZynMatrix_flipVertical(ZynMatrix *matrix);
/* Rounds every value to one of 2^bits levels between the matrix's minimum and maximum (bits 1 to
   16; other counts and constant matrices change nothing). */
ZynMatrix *ZynMatrix_quantize(ZynMatrix *matrix, int32_t bits);
/* out[i][j] = sum over k of a[i][k] x b[j][k], rows taken as runs of row length floats over the
   common row length of a and b. 0 when done; 1 when a matrix is missing or not float, or out has
   not a's row count and b's row count as its row length. */
int ZynMatrix_multiplyTransposed(ZynMatrix *out, const ZynMatrix *a, const ZynMatrix *b);
/* Prints every row on standard output ("M[%4d] = [ ... ]"); returns 0. */
int ZynMatrix_dump(const ZynMatrix *matrix);

/* ---- Sets ---- */

/* Appends the matrix with a new reference; 0, or -1 for a null set or matrix or a failed append. */
int ZynMatrixSet_add(ZynMatrixSet *set, ZynMatrix *matrix);
/* Appends every member of other with its own reference; 0 when all were added, -1 for a null or
   empty other set or at the first member that cannot be added (earlier ones stay). */
int ZynMatrixSet_addAll(ZynMatrixSet *set, const ZynMatrixSet *other);
int32_t ZynMatrixSet_getCount(const ZynMatrixSet *set);
/* The member at index, borrowed; null out of range. */
ZynMatrix *ZynMatrixSet_get(const ZynMatrixSet *set, int32_t index);

ZYN_END_DECLS

#endif
