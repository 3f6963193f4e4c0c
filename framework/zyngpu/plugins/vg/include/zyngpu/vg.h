/* 2D vector graphics (paths, fills, strokes, gradients, image patterns, transforms) on the GL or
   GL ES context current on the calling thread, drawn by the NanoVG kit. Creation picks the kit's
   GL back end for the context's API and version; each frame saves the host's GL state (program,
   blending, face culling, vertex array, array and element buffers) and hands it back when it
   ends, so the kit's drawing mixes with the host's own. Every call needs the GL context the
   object was made on to be current. Operations return 0, or -1 for a null object. */
#ifndef ZYNGPU_VG_H
#define ZYNGPU_VG_H

#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUVG ZynGPUVG;
typedef struct ZynGPUVGPaint ZynGPUVGPaint;

/* ZynGPUVG_new: a context for the current GL context; null when there is none ("invalid GL
   context" in the log) or the kit's back end cannot be made there. Releasing the last reference
   with a frame open cancels the frame and restores the host's state first. */
ZYN_CLASS_DECLARE(ZynGPUVG)
ZYN_CLASS_DECLARE_NEW(ZynGPUVG)

/* A paint (gradient or image pattern) that a paint operation fills and ZynGPUVG_setFillPaint
   uses; its fields start zeroed. */
ZYN_CLASS_DECLARE(ZynGPUVGPaint)
ZYN_CLASS_DECLARE_NEW(ZynGPUVGPaint)

/* ---- Frames ---- */

/* Starts a frame of width x height (in the units paths use) at pixelRatio device pixels per
   unit. An open frame is restarted: its drawing is dropped and the state saved before stays. */
int ZynGPUVG_beginFrame(ZynGPUVG *vg, float width, float height, float pixelRatio);
/* Draw, or drop, the open frame and restore the host's GL state; without a frame nothing. */
int ZynGPUVG_endFrame(ZynGPUVG *vg);
int ZynGPUVG_cancelFrame(ZynGPUVG *vg);

/* ---- Drawing state ---- */

/* Push and pop the drawing state (transform, colours, paints, stroke settings, alpha). */
int ZynGPUVG_save(ZynGPUVG *vg);
int ZynGPUVG_restore(ZynGPUVG *vg);
/* Packed colours: red << 24 | green << 16 | blue << 8 | alpha. */
int ZynGPUVG_setFillColor(ZynGPUVG *vg, uint32_t color);
int ZynGPUVG_setStrokeColor(ZynGPUVG *vg, uint32_t color);
int ZynGPUVG_setFillPaint(ZynGPUVG *vg, const ZynGPUVGPaint *paint);
int ZynGPUVG_setStrokeWidth(ZynGPUVG *vg, float width);
/* Multiplies the alpha of everything drawn after it (0 to 1). */
int ZynGPUVG_setGlobalAlpha(ZynGPUVG *vg, float alpha);
/* Cap 0 butt, 1 round, 2 square; join 0 miter, 1 round, 2 bevel; other values -1, unchanged. */
int ZynGPUVG_setLineCap(ZynGPUVG *vg, int32_t cap);
int ZynGPUVG_setLineJoin(ZynGPUVG *vg, int32_t join);

/* ---- Transforms (applied to what is added after them) ---- */

int ZynGPUVG_resetTransform(ZynGPUVG *vg);
int ZynGPUVG_translate(ZynGPUVG *vg, float x, float y);
int ZynGPUVG_scale(ZynGPUVG *vg, float x, float y);
int ZynGPUVG_rotate(ZynGPUVG *vg, float radians);
int ZynGPUVG_rotateDegrees(ZynGPUVG *vg, float degrees);

/* ---- Paths (y grows downward from the top of the frame) ---- */

int ZynGPUVG_beginPath(ZynGPUVG *vg);
int ZynGPUVG_closePath(ZynGPUVG *vg);
int ZynGPUVG_moveTo(ZynGPUVG *vg, float x, float y);
int ZynGPUVG_lineTo(ZynGPUVG *vg, float x, float y);
int ZynGPUVG_bezierTo(ZynGPUVG *vg, float c1x, float c1y, float c2x, float c2y, float x, float y);
int ZynGPUVG_quadTo(ZynGPUVG *vg, float cx, float cy, float x, float y);
int ZynGPUVG_arcTo(ZynGPUVG *vg, float x1, float y1, float x2, float y2, float radius);
/* Direction 0 counter-clockwise, 1 clockwise; other values -1. */
int ZynGPUVG_arc(ZynGPUVG *vg, float cx, float cy, float r, float a0, float a1, int32_t direction);
int ZynGPUVG_rect(ZynGPUVG *vg, float x, float y, float w, float h);
int ZynGPUVG_roundedRect(ZynGPUVG *vg, float x, float y, float w, float h, float r);
int ZynGPUVG_roundedRectVarying(ZynGPUVG *vg, float x, float y, float w, float h, float topLeft,
                                float topRight, float bottomRight, float bottomLeft);
int ZynGPUVG_ellipse(ZynGPUVG *vg, float cx, float cy, float rx, float ry);
int ZynGPUVG_circle(ZynGPUVG *vg, float cx, float cy, float r);
/* The winding of the sub-path just added: 0 solid, 1 hole; other values -1. */
int ZynGPUVG_setPathWinding(ZynGPUVG *vg, int32_t winding);
int ZynGPUVG_fill(ZynGPUVG *vg);
int ZynGPUVG_stroke(ZynGPUVG *vg);

/* ---- Paints (inner and outer are packed colours) ---- */

int ZynGPUVG_linearGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float sx, float sy, float ex,
                            float ey, uint32_t inner, uint32_t outer);
int ZynGPUVG_radialGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float cx, float cy,
                            float innerRadius, float outerRadius, uint32_t inner, uint32_t outer);
int ZynGPUVG_boxGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float x, float y, float w, float h,
                         float radius, float feather, uint32_t inner, uint32_t outer);
/* The image drawn with its top left at (ox, oy), ex by ey, turned by angle radians. */
int ZynGPUVG_imagePattern(ZynGPUVG *vg, ZynGPUVGPaint *paint, float ox, float oy, float ex,
                          float ey, float angle, int32_t image, float alpha);

/* ---- Images ---- */

/* An image handle (above 0) for the host's GL texture of width x height, drawn flipped in y (GL
   rows go bottom up); -1 for a null object, texture 0 or a size below 1. The texture stays the
   host's: neither ZynGPUVG_deleteImage nor the object's end deletes it. */
int32_t ZynGPUVG_wrapTexture(ZynGPUVG *vg, uint32_t texture, int32_t width, int32_t height);
int ZynGPUVG_deleteImage(ZynGPUVG *vg, int32_t image);

/* ---- Colours and angles (no context needed) ---- */

/* Each channel clamped to 0..255: (300, -5, 128, 255) gives 0xff0080ff. */
uint32_t ZynGPUVG_packColor(int32_t red, int32_t green, int32_t blue, int32_t alpha);
/* Channels of 0 to 1: 0 at or below 0, 255 at or above 1, else trunc(v x 255 + 0.5). */
uint32_t ZynGPUVG_packColorFloat(float red, float green, float blue, float alpha);
/* Hue (turns), saturation and lightness of 0 to 1 and alpha 0..255 (clamped); the channels x 256,
   truncated and clamped. */
uint32_t ZynGPUVG_packColorHSLA(float hue, float saturation, float lightness, int32_t alpha);
float ZynGPUVG_degreesToRadians(float degrees);
float ZynGPUVG_radiansToDegrees(float radians);

ZYN_END_DECLS

#endif
