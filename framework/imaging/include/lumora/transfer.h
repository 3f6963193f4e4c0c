/* Pixels exchanged with a bitmap in layouts of the caller's: channels described one by one
   (interleaved rgb or bgr rows, rgba rows, index bytes, 5-6-5 words) put under a composition mode,
   rectangles read back in a chosen colour mode, point and mesh sampling, and a YCbCr table.
   Coordinates are relative to the bitmap's view; rectangles are clipped to the visible area and
   every pixel that lands lands at its own place. */
#ifndef LUMORA_TRANSFER_H
#define LUMORA_TRANSFER_H

#include "lumora/compose.h"

ZYN_BEGIN_DECLS

/* An outside image, channel by channel. A channel pointer may point at one constant byte with step
   and pitch 0. With a palette, r holds palette indices (for indexed bitmaps only). */
typedef struct LumoraPixelLayout {
  int32_t width, height;
  const uint8_t *r, *g, *b, *a;
  int32_t rStep, gStep, bStep, aStep;
  int32_t rPitch, gPitch, bPitch, aPitch;
  const LumoraPalette *palette;
} LumoraPixelLayout;

/* Puts the layout's top-left pixel at (x, y) under the mode (0: the bitmap's). 0; -1 for an index
   layout into a bitmap that is not indexed (or the reverse), a missing channel, or a failed
   write. */
int LumoraBitmap_putLayout(LumoraBitmap *bitmap, const LumoraPixelLayout *layout, int32_t x,
                           int32_t y, LumoraComposeMode mode);
int LumoraBitmap_putLayoutCore(LumoraBitmap *bitmap, const LumoraPixelLayout *layout, int32_t x,
                               int32_t y, LumoraComposeMode mode);
/* Builds the layout (a null channel leaves its step and pitch 0); on an indexed bitmap with only r
   given, r holds indices and the layout carries the bitmap's palette. */
int LumoraBitmap_putChannels(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                             int32_t aStep, int32_t rPitch, int32_t gPitch, int32_t bPitch,
                             int32_t aPitch, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                             const uint8_t *a, LumoraComposeMode mode);
/* The same with each pitch width times the channel's step. */
int LumoraBitmap_putChannelsPacked(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                                   int32_t aStep, const uint8_t *r, const uint8_t *g,
                                   const uint8_t *b, const uint8_t *a, LumoraComposeMode mode);
/* Packed rows of the named layout; those without a mode argument replace, missing alpha is 255. */
int LumoraBitmap_putRGB(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                        int32_t width, int32_t height);
int LumoraBitmap_putRGBA(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode);
int LumoraBitmap_putRGBX(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height);
int LumoraBitmap_putBGRX(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height);
int LumoraBitmap_putBGR(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                        int32_t width, int32_t height);
int LumoraBitmap_putBGRA(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode);
int LumoraBitmap_putABGR(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode);
int LumoraBitmap_putGray(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height);
/* Index bytes; -1 unless the bitmap is indexed. */
int LumoraBitmap_putIndexed(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                            int32_t width, int32_t height);
/* 16-bit words stored high byte first: bits 0-4 red, 5-10 green, 11-15 blue. */
int LumoraBitmap_putBGR565BE(LumoraBitmap *bitmap, const uint8_t *words, int32_t x, int32_t y,
                             int32_t width, int32_t height);

/* Reads width x rows pixels at (x, y) in the colour mode into out (rows packed). Only the visible
   part is read; it lands where it would have landed unclipped, and the other bytes of out stay as
   they were. 0, or -1 (lock, no pixels, a refused mode). */
int LumoraBitmap_getPixels(LumoraBitmap *bitmap, uint8_t *out, LumoraColorMode mode, int32_t x,
                           int32_t y, int32_t width, int32_t rows);
int LumoraBitmap_getRGB(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                        int32_t rows);
int LumoraBitmap_getRGBA(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows);
int LumoraBitmap_getBGR(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                        int32_t rows);
int LumoraBitmap_getBGRA(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows);
int LumoraBitmap_getABGR(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows);
/* The reverse of LumoraBitmap_putChannels into outputs of width times their step per row (null
   outputs skipped), clipped like LumoraBitmap_getPixels. An indexed bitmap gives raw indices to an
   r-only request, else palette colours (alpha 0 for the transparent index). 0 or -1. */
int LumoraBitmap_getChannels(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                             int32_t aStep, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a);
/* Raw index bytes; -1 unless the bitmap is indexed. */
int LumoraBitmap_getIndexed(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                            int32_t height);
/* count rgba pixels at (x + offsets[2i], y + offsets[2i + 1]); four zero bytes outside the view. */
int LumoraBitmap_samplePoints(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y,
                              const int32_t *offsets, int32_t count);
/* width x height rgba pixels, each the mean of samples between neighbouring points of a grid of
   (width + 1) x height (x, y) pairs, subdivided as asked (negative: 1; 0: no samples, zero
   pixels). */
int LumoraBitmap_sampleMesh(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y,
                            const int32_t *points, int32_t width, int32_t height,
                            int32_t subdivisionsX, int32_t subdivisionsY);
int LumoraBitmap_isGray(const LumoraBitmap *bitmap);
int LumoraBitmap_isGrayAlpha(const LumoraBitmap *bitmap);
int LumoraBitmap_isIndexed(const LumoraBitmap *bitmap);

/* A YCbCr-to-RGB table of 4 x 256 values (the BT.601 blocks 1.402 (v - 128), -0.34414 (v - 128),
   -0.71414 (v - 128), 1.772 (v - 128), truncated), owned by the caller; null when out of memory. */
int16_t *LumoraYUV_newTable(void);
void LumoraYUV_freeTable(int16_t *table);

ZYN_END_DECLS

#endif
