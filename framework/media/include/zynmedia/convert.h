/* Converters from camera buffers to 8-bit RGB (layout 1: R, G, B) or RGBA (layout 2: R, G, B, 255)
   in a caller's buffer with packed rows: YUV 4:2:2, 4:2:0 planar and semi-planar, grey, 10-bit
   Bayer mosaics and MJPEG frames. They keep no state, return 0 or -1 and write nothing when a
   check before the first row fails. Sizes are byte counts of the input. The output buffer must
   hold the output size. */
#ifndef ZYNMEDIA_CONVERT_H
#define ZYNMEDIA_CONVERT_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

#define ZYN_MEDIA_LAYOUT_RGB 1
#define ZYN_MEDIA_LAYOUT_RGBA 2

/* Semi-planar modes: full size, half size with the 2x2 luma averaged, half size sampled. */
#define ZYN_MEDIA_SEMIPLANAR_FULL 0
#define ZYN_MEDIA_SEMIPLANAR_HALF_AVERAGE 1
#define ZYN_MEDIA_SEMIPLANAR_HALF_SAMPLE 2

/* Packed Y0 U Y1 V; rows 4 x ceil(width / 2) bytes apart. A negative size (here and for grey)
   means "unknown" and skips the size check. */
int ZynMediaYuv_yuyvToRgb(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                          uint8_t *out, int32_t layout);
/* 8-bit grey, rows stride bytes apart (0: width). */
int ZynMediaYuv_greyToRgb(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                          int32_t stride, uint8_t *out, int32_t layout);
/* 4:2:0 planes with free row strides and pixel steps; no size is checked. */
int ZynMediaYuv_planarToRgb(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                            const uint8_t *v, int32_t yStride, int32_t yStep, int32_t uStride,
                            int32_t uStep, int32_t vStride, int32_t vStep, uint8_t *out,
                            int32_t layout);
/* Y plane, then chroma rows of 2 x ceil(width / 2) bytes whose samples u and v are read every
   second byte; no size is checked. */
int ZynMediaYuv_semiPlanarToRgb(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                                const uint8_t *v, uint8_t *out, int32_t layout, int32_t mode);
/* Y plane of width x height bytes followed by U, V pairs (NV12) or V, U pairs (NV21). */
int ZynMediaYuv_nv12ToRgb(int32_t width, int32_t height, const uint8_t *data, uint8_t *out,
                          int32_t layout, int32_t mode);
int ZynMediaYuv_nv21ToRgb(int32_t width, int32_t height, const uint8_t *data, uint8_t *out,
                          int32_t layout, int32_t mode);

/* 10-bit Bayer samples in 16-bit little-endian cells, rows stride bytes apart (0: width x 2),
   demosaiced at half size: one pixel per 2x2 cell. Width and height even and positive. */
int ZynMediaDemosaic_rggb10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_gbrg10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_grbg10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_bggr10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout);
/* Packed 10-bit mosaics have no converter: the arguments are checked as above, then -1. */
int ZynMediaDemosaic_rggb10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_gbrg10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_grbg10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout);
int ZynMediaDemosaic_bggr10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout);

/* One JPEG image (an MJPEG frame, with or without its Huffman tables) as RGB rows width x 3 bytes
   apart from the top of out. An image wider than width is refused before a row is written; a
   frame that ends early keeps the rows decoded so far and fails. */
int ZynMediaMjpeg_decode(int32_t width, const uint8_t *data, int64_t size, uint8_t *out);
/* The same into a frame of width x height pixels: an image wider or taller is refused. */
int ZynMediaMjpeg_decodeFrame(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                              uint8_t *out);

ZYN_END_DECLS

#endif
