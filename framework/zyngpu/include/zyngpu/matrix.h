/* 4x4 float matrices for GL code, column-major as GL reads them: element (row r, column c) is
   m[c * 4 + r], the translation is m[12..14]. None of these functions allocates; a null output does
   nothing, and the output may be one of the inputs. */
#ifndef ZYNGPU_MATRIX_H
#define ZYNGPU_MATRIX_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

void ZynGPU_matrixIdentity(float *m);
/* Every element v / 0. */
void ZynGPU_matrixFill(float *m, float v);
void ZynGPU_matrixZero(float *m);
/* A copy of src; the identity for a null src; nothing when dst is src. */
void ZynGPU_matrixCopy(float *dst, const float *src);
/* The array itself. */
float *ZynGPU_matrixValues(float *m);
const float *ZynGPU_matrixConstValues(const float *m);
/* Element-wise a + b and a - b; a null operand counts as the zero matrix. */
void ZynGPU_matrixAdd(float *dst, const float *a, const float *b);
void ZynGPU_matrixSubtract(float *dst, const float *a, const float *b);
/* a x b; a null operand counts as the identity. */
void ZynGPU_matrixMultiply(float *dst, const float *a, const float *b);
/* The inverse. An affine matrix (bottom row 0 0 0 1) is inverted through its 3x3 block (a
   singular block gives the identity); any other matrix through its 2x2 minors, without a
   singularity test. A null m gives the identity. */
void ZynGPU_matrixInverse(float *dst, const float *m);
/* The transpose; the identity for a null src. */
void ZynGPU_matrixTranspose(float *dst, const float *src);
/* Row r / column c (0 to 3) into out[4]; nothing for another index. */
void ZynGPU_matrixRow(float *out, const float *m, int32_t r);
void ZynGPU_matrixColumn(float *out, const float *m, int32_t c);
/* 1 when m is exactly the identity (also for null), else 0. */
int ZynGPU_matrixIsIdentity(const float *m);

/* src x R, R rotating by angle radians about axis[3] (R alone for a null src). An angle whose
   cosine is above 0.99999, or an axis of length 0, leaves src unchanged. */
void ZynGPU_matrixRotate(float *dst, const float *src, const float *axis, float angle);
void ZynGPU_matrixRotateX(float *dst, const float *src, float angle);
void ZynGPU_matrixRotateY(float *dst, const float *src, float angle);
void ZynGPU_matrixRotateZ(float *dst, const float *src, float angle);
/* src x diag(sx, sy, sz, 1) and src x T(tx, ty, tz). */
void ZynGPU_matrixScale(float *dst, const float *src, float sx, float sy, float sz);
void ZynGPU_matrixTranslate(float *dst, const float *src, float tx, float ty, float tz);
/* F x src and O x src for the frustum and orthographic projections (a null src: F or O); an
   orthographic pair of equal bounds keeps that axis's identity entries. */
void ZynGPU_matrixFrustum(float *dst, const float *src, float l, float r, float b, float t, float n,
                          float f);
void ZynGPU_matrixOrtho(float *dst, const float *src, float l, float r, float b, float t, float n,
                        float f);
/* The frustum of a vertical field of view fovy (radians) and an aspect ratio. */
void ZynGPU_matrixPerspective(float *dst, const float *src, float fovy, float aspect, float n,
                              float f);
/* The rotation matrix of a unit quaternion q = (x, y, z, w); the identity for a null q. */
void ZynGPU_matrixFromQuaternion(float *dst, const float *q);
/* out = m x vec (4 floats each): out[r] = sum over c of m[4c + r] * vec[c]. */
void ZynGPU_matrixTransform(float *out, const float *m, const float *vec);
/* The symmetric product of two 4-vectors: dst[5i] = u[i] v[i], and dst[j + 4i] = dst[i + 4j] =
   u[i] v[j] for i < j. */
void ZynGPU_matrixOuter(float *dst, const float *u, const float *v);

/* 16.16 fixed point (1.0 = 0x10000), same element order. */
void ZynGPU_fixedMatrixIdentity(int32_t *x);
/* Each element times 65536, truncated (saturated at the 32-bit range, NaN gives 0); the fixed
   identity for a null m. */
void ZynGPU_fixedMatrixFromFloat(int32_t *x, const float *m);

ZYN_END_DECLS

#endif
