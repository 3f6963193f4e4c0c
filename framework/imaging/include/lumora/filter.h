/* Neighbourhood filters and rotation on a bitmap's view: a box blur of repeated passes in linear
   light, integer convolution with its edge policies, the Gaussian blur, median and wind built on
   it, and rotation by an arbitrary angle with bilinear sampling. */
#ifndef LUMORA_FILTER_H
#define LUMORA_FILTER_H

#include "lumora/bitmap.h"

ZYN_BEGIN_DECLS

/* Convolution flags. */
#define LUMORA_CONVOLVE_WRAP 1      /* columns outside wrap around */
#define LUMORA_CONVOLVE_EXTEND 2    /* columns outside repeat the edge column */
#define LUMORA_CONVOLVE_ABSOLUTE 32 /* colours by absolute value, alpha opaque */

/* Kernels are at most this many samples on a side. */
#define LUMORA_KERNEL_MAX 1023

/* Blurs the view in place with 1 (radius below 5), 2 (below 10), 3 (up to 16) or 4 box passes;
   radius 0 or less does nothing. 0, or -1 (lock, unsupported mode, memory). */
int LumoraBitmap_blur(LumoraBitmap *bitmap, int32_t radius);
/* The pass engine on a raw buffer of mode 1, 3, 9, 10, 11 or 13: each pass a horizontal then a
   vertical running box of 2 radius + 1 samples (edges repeat), colours in linear light (straight
   alpha weighted by alpha). 0 (also when radius, passes or a side is below 1), -1 for another
   mode or no memory. */
int LumoraBitmap_boxBlur(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                         LumoraColorMode mode, int32_t radius, int32_t passes);
int LumoraBitmap_boxBlurPasses(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                               LumoraColorMode mode, int32_t radius, int32_t passes);
int LumoraBitmap_boxBlurRadius(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                               LumoraColorMode mode, int32_t radius);
/* Convolves the view with kernelWidth x kernelHeight weights (row by row) centred at (centreX,
   centreY): sums divided by divisor, else by the weight sum, else kept; rows outside contribute
   nothing, columns outside by the flags. 0 (also for an empty kernel); -1 for a centre outside
   the kernel, a side above LUMORA_KERNEL_MAX, a lock failure or no memory. */
int LumoraBitmap_convolve(LumoraBitmap *bitmap, const int32_t *kernel, int32_t divisor,
                          int32_t kernelWidth, int32_t kernelHeight, int32_t centreX,
                          int32_t centreY, int32_t flags);
/* Convolution with the Gaussian kernel of the radius (at most 511; below 1 does nothing). */
int LumoraBitmap_gaussianBlur(LumoraBitmap *bitmap, int32_t radius);
/* Per channel the median of the (2 radius + 1)^2 window's samples inside the view (the lower
   middle of an even count); 0 leaves the picture, a negative radius does nothing, above 511 is
   refused. */
int LumoraBitmap_median(LumoraBitmap *bitmap, int32_t radius);
/* Smears the picture along (dx, dy): each pixel becomes the mean of itself and the pixels behind
   it; components beyond 1022 are refused. */
int LumoraBitmap_wind(LumoraBitmap *bitmap, int32_t dx, int32_t dy);
/* (2 radius + 1)^2 weights round(255 exp(-(i^2 + j^2) / (2 sigma^2))), sigma 0 or less meaning
   radius / 3.4; 0, or -1 for a null output or a radius above 511. */
int LumoraBitmap_gaussianKernel(int32_t *weights, int32_t radius, double sigma);
/* The binomial coefficients C(2n, 0) .. C(2n, n) into n + 1 values; n + 1, or -1 for n outside
   0..33 (where they stop fitting 64 bits). */
int32_t LumoraBitmap_binomialRow(int32_t n, uint64_t *values);
/* Rotates the source by angle degrees (positive: clockwise on the screen) about (centreX,
   centreY) of the source into the destination, bilinearly; outside the source is transparent
   black. 0; -1 for a null source, a lock failure, different bytes per pixel, or an angle that is
   not finite. */
int LumoraBitmap_rotate(LumoraBitmap *destination, LumoraBitmap *source, int32_t centreX,
                        int32_t centreY, float angle);

ZYN_END_DECLS

#endif
