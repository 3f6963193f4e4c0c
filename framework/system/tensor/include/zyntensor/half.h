/* Conversion of float arrays to and from IEEE 754 half precision: the processor's F16C
   instructions when it has them (and AVX), else a table-driven scalar path that gives the same
   bits (round to nearest even; a NaN stays a quiet NaN with its top mantissa bits). Arrays need no
   particular alignment. */
#ifndef ZYNTENSOR_HALF_H
#define ZYNTENSOR_HALF_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Converts count elements on the best path; returns count, 0 when count <= 0. */
int32_t ZynFloat16_fromFloat32(uint16_t *halves, const float *floats, int32_t count);
int32_t ZynFloat16_toFloat32(float *floats, const uint16_t *halves, int32_t count);
/* The vector path only: count when the processor qualifies, else 0 (nothing converted). */
int32_t ZynFloat16_fromFloat32Simd(uint16_t *halves, const float *floats, int32_t count);
int32_t ZynFloat16_toFloat32Simd(float *floats, const uint16_t *halves, int32_t count);
/* The scalar path; count, or 0 when count <= 0. */
int32_t ZynHalf_fromFloats(uint16_t *halves, const float *floats, int32_t count);
int32_t ZynHalf_toFloats(float *floats, const uint16_t *halves, int32_t count);
/* The F16C kernels themselves: only for processors with AVX and F16C. Return count (0 when
   count <= 0). */
int32_t ZynFloat16_fromFloat32F16C(uint16_t *halves, const float *floats, int32_t count);
int32_t ZynFloat16_toFloat32F16C(float *floats, const uint16_t *halves, int32_t count);

ZYN_END_DECLS

#endif
