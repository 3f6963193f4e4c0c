/* Rectangles of the imaging library: whole-pixel rectangles (views, clipping, placement, drawing)
   and float rectangles in source coordinates, whose lengths may carry the special values -1
   (from the start on without end), -2 (everything up to the start) and -3 (unset). */
#ifndef LUMORA_RECT_H
#define LUMORA_RECT_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* ---- Whole-pixel rectangles (plain values; a width or height of 0 is empty) ---- */

typedef struct LumoraIntRect {
  int32_t x, y, width, height;
} LumoraIntRect;

/* x, y (0 for null). */
int32_t LumoraIntRect_getX(const LumoraIntRect *r);
int32_t LumoraIntRect_getY(const LumoraIntRect *r);
/* The last column / row inside: x + width - 1 (x when the width is not positive). */
int32_t LumoraIntRect_getRight(const LumoraIntRect *r);
int32_t LumoraIntRect_getBottom(const LumoraIntRect *r);
/* The width / height, 0 when negative or for null. */
int32_t LumoraIntRect_getWidth(const LumoraIntRect *r);
int32_t LumoraIntRect_getHeight(const LumoraIntRect *r);
/* 1 when the width or height is 0 (also for null). */
int LumoraIntRect_isEmpty(const LumoraIntRect *r);
/* 1 when both are null, both empty, or both non-empty with all four fields equal. */
int LumoraIntRect_equals(const LumoraIntRect *a, const LumoraIntRect *b);
/* Stores the four values; all four 0 when the width or height is below 1. */
void LumoraIntRect_set(LumoraIntRect *out, int32_t x, int32_t y, int32_t width, int32_t height);
/* Inclusive corners in any order; all 0 when a difference exceeds 2147483646. */
void LumoraIntRect_setCorners(LumoraIntRect *out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void LumoraIntRect_clear(LumoraIntRect *out);
/* A null source clears. */
void LumoraIntRect_copy(LumoraIntRect *out, const LumoraIntRect *source);
/* The overlap, a negative width or height counting as unbounded; all 0 when they do not overlap;
   one side null: a copy of the other. out may be a or b. */
void LumoraIntRect_intersect(LumoraIntRect *out, const LumoraIntRect *a, const LumoraIntRect *b);

/* ---- Float rectangles and spans ---- */

/* Special lengths of a span. */
#define LUMORA_SPAN_TO_END (-1.0f)
#define LUMORA_SPAN_TO_START (-2.0f)
#define LUMORA_SPAN_UNSET (-3.0f)

typedef struct LumoraSpan {
  float start, length;
} LumoraSpan;

/* Class "LumoraRect". The record is public so that rectangles can also live on the stack or inside
   other records; only those made by LumoraRect_new take part in reference counting. */
typedef struct LumoraRect {
  float x, y, width, height;
} LumoraRect;

ZYN_CLASS_DECLARE(LumoraRect)
/* A new rectangle (0, 0, 0, 0) with one reference, or null. */
ZYN_CLASS_DECLARE_NEW(LumoraRect)

/* x or y (0 for null). */
float LumoraRect_getX(const LumoraRect *r);
float LumoraRect_getY(const LumoraRect *r);
/* The width or height, a negative (special) length read as 0. */
float LumoraRect_getWidth(const LumoraRect *r);
float LumoraRect_getHeight(const LumoraRect *r);
/* x + width (y + height) when the length is positive, else x (y). */
float LumoraRect_getRight(const LumoraRect *r);
float LumoraRect_getBottom(const LumoraRect *r);
/* 1 when the width or height is 0 (0 for null). */
int LumoraRect_isEmpty(const LumoraRect *r);
/* Stores the values; a negative width moves x by it and is stored as its absolute value, likewise
   the height. */
void LumoraRect_set(LumoraRect *r, float x, float y, float width, float height);
/* The smaller coordinates and the absolute differences. */
void LumoraRect_setCorners(LumoraRect *r, float x1, float y1, float x2, float y2);
/* Copies the source, or stores (0, 0, -3, -3) for a null source. */
void LumoraRect_copy(LumoraRect *out, const LumoraRect *source);
/* (x, width) and (y, height), or (0, -3) each for a null rectangle; outputs may be null. */
void LumoraRect_getAxes(const LumoraRect *r, LumoraSpan *xSpan, LumoraSpan *ySpan);
/* 1 for null or length -3. */
int LumoraSpan_isUnset(const LumoraSpan *span);
/* The intersection of two spans under the rules of the special lengths. out may be a or b. */
void LumoraSpan_intersect(LumoraSpan *out, const LumoraSpan *a, const LumoraSpan *b);
/* Both axes through LumoraSpan_intersect. */
void LumoraRect_intersect(LumoraRect *out, const LumoraRect *a, const LumoraRect *b);
/* The rectangle in whole pixels (corners rounded half away from zero, a positive length at least
   1) intersected with clip; without r a copy of clip, or the cleared rectangle. */
void LumoraRect_toPixels(LumoraIntRect *out, const LumoraRect *r, const LumoraIntRect *clip);

ZYN_END_DECLS

#endif
