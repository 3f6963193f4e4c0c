/* Putting pixels into a bitmap from outside: rectangles from a caller's buffer, 8-bit coverage
   masks in a colour, YUV frames, copies between bitmaps, boxes, lines of boxes and segments, and a
   comparison of two bitmaps. Coordinates are relative to the current view, and every write lands
   each source pixel at its own place (cut edges skip source pixels). */
#ifndef LUMORA_PIXELS_H
#define LUMORA_PIXELS_H

#include "lumora/compose.h"

ZYN_BEGIN_DECLS

/* The core write: width x height pixels of source (sourcePitch bytes apart, sourceMode, 0 for the
   bitmap's mode) at x, y. composeMode 1 replaces (converting the mode), others compose (0: the
   bitmap's mode). With isMask the source is 8-bit coverage (mode 13) tinting colour (null: opaque
   black), or any other mode for a solid run of colour. 0, or -1 (lock, buffer, memory). */
int LumoraBitmap_writePixels(LumoraBitmap *bitmap, const uint8_t *source, const uint8_t *colour,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t sourcePitch, LumoraColorMode sourceMode,
                             LumoraComposeMode composeMode, int32_t isMask);
int LumoraBitmap_putPixels(LumoraBitmap *bitmap, const uint8_t *source, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t sourcePitch,
                           LumoraColorMode sourceMode, LumoraComposeMode composeMode);
/* At (0, 0), replacing. */
int LumoraBitmap_putRows(LumoraBitmap *bitmap, const uint8_t *source, int32_t width, int32_t height,
                         int32_t sourcePitch, LumoraColorMode sourceMode);
int LumoraBitmap_putMask(LumoraBitmap *bitmap, const uint8_t *mask, const uint8_t *colour,
                         int32_t x, int32_t y, int32_t width, int32_t height, int32_t maskPitch,
                         LumoraColorMode maskMode, LumoraComposeMode composeMode);
/* A width x height YUV 4:2:0 frame (a Y plane, then one plane of ceil(w/2) x ceil(h/2) chroma
   pairs U, V) at half size into a bitmap of mode 1 or 11: scale mode 129 takes one luma sample
   per 2 x 2 block, 130 averages the four. The caller checks the frame's length. 0 or -1. */
int LumoraBitmap_putYUV(LumoraBitmap *bitmap, const uint8_t *frame, int32_t width, int32_t height,
                        int32_t scaleMode);

/* Copies width x height pixels from (sx, sy) of source to (dx, dy) of destination, clipped on both
   sides; the destination grows to hold them (never shrinks). A gray source with a colour is
   written as a mask in it. composeMode 0: the destination's mode. Copies inside one bitmap move
   the rows in a safe order. 0, or -1. */
int LumoraBitmap_copyRegion(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                            int32_t sx, int32_t sy, int32_t width, int32_t height,
                            LumoraComposeMode composeMode, const uint8_t *colour);
int LumoraBitmap_copy(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                      int32_t sx, int32_t sy, int32_t width, int32_t height,
                      LumoraComposeMode composeMode);
int LumoraBitmap_copyMasked(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                            int32_t sx, int32_t sy, int32_t width, int32_t height,
                            LumoraComposeMode composeMode, const uint8_t *colour);

/* A box in colour (four bytes, null: the foreground) under composeMode (0: the bitmap's; over
   mixes in linear light), optionally through a tiled mask; negative sizes extend left and up.
   Indexed bitmaps are refused (-1). 0, or -1. */
int LumoraBitmap_drawBox(LumoraBitmap *bitmap, const uint8_t *colour, LumoraComposeMode composeMode,
                         LumoraBitmap *mask, int32_t maskX, int32_t maskY, int32_t x, int32_t y,
                         int32_t width, int32_t height);
int LumoraBitmap_drawBoxAt(LumoraBitmap *bitmap, const uint8_t *colour,
                           LumoraComposeMode composeMode, int32_t x, int32_t y, int32_t width,
                           int32_t height);
/* The whole visible area in the bitmap's compose mode. */
int LumoraBitmap_fill(LumoraBitmap *bitmap, const uint8_t *colour);
/* The whole visible area replaced by 192, 192, 192, 0. */
int LumoraBitmap_blank(LumoraBitmap *bitmap);
int LumoraBitmap_drawPoint(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y);
int LumoraBitmap_drawHLine(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y,
                           int32_t length);
int LumoraBitmap_drawVLine(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y,
                           int32_t length);
/* A straight segment of boxes; horizontal and vertical ones cover both ends in either direction,
   others stop before the end point. With bars each point draws a box to the minor axis's end. */
int LumoraBitmap_drawSegmentBars(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x0,
                                 int32_t y0, int32_t x1, int32_t y1, int32_t bars);
int LumoraBitmap_drawSegment(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1);

/* Peak signal-to-noise ratio in decibels of the visible areas (100.0 for equal ones); -1.0 for a
   null bitmap, different sizes, or bitmaps that cannot be read. */
double LumoraBitmap_psnr(LumoraBitmap *a, LumoraBitmap *b);

ZYN_END_DECLS

#endif
