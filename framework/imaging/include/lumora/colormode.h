/* Pixel layouts: a colour mode is a small integer naming the byte layout of one pixel, 1 to 28. */
#ifndef LUMORA_COLORMODE_H
#define LUMORA_COLORMODE_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef int32_t LumoraColorMode;

enum {
  LUMORA_MODE_RGBA = 1,
  LUMORA_MODE_BGRA = 2,
  LUMORA_MODE_ARGB = 3,
  LUMORA_MODE_ABGR = 4,
  LUMORA_MODE_RGBX = 5,
  LUMORA_MODE_BGRX = 6,
  LUMORA_MODE_XRGB = 7,
  LUMORA_MODE_XBGR = 8,
  LUMORA_MODE_RGBA_PREMUL = 9,
  LUMORA_MODE_ARGB_PREMUL = 10,
  LUMORA_MODE_RGB = 11,
  LUMORA_MODE_BGR = 12,
  LUMORA_MODE_GRAY = 13,
  LUMORA_MODE_GRAY_ALPHA = 14,
  LUMORA_MODE_RGB565 = 15,
  LUMORA_MODE_BGR565 = 16,
  LUMORA_MODE_RGB555 = 17,
  LUMORA_MODE_BGR555 = 18,
  LUMORA_MODE_RGB444 = 19,
  LUMORA_MODE_BGR444 = 20,
  LUMORA_MODE_YUV422 = 21,
  LUMORA_MODE_YUV444 = 22,
  LUMORA_MODE_YUV411 = 23,
  LUMORA_MODE_YUV420 = 24,
  LUMORA_MODE_YUV12 = 25,
  LUMORA_MODE_NONE = 26,
  LUMORA_MODE_CMYK = 27,
  LUMORA_MODE_INDEXED = 28
};

/* Bits per pixel of the mode's table (0 for the packed groups, planar layouts and unknown modes).
 */
int32_t LumoraColorMode_bitsPerPixel(LumoraColorMode mode);
/* Whole bytes per pixel: (bits + 7) / 8, 0 where the bits are 0. */
int32_t LumoraColorMode_bytesPerPixel(LumoraColorMode mode);
/* 1 for the modes with an alpha channel (1 to 4, 9, 10, 14). */
int LumoraColorMode_hasAlpha(LumoraColorMode mode);
/* Bytes per pixel that the raw put, get and convert commands accept: 4 for 1 to 8, 3 for 11 and
   12, 2 for 15 to 20, else 0. */
int32_t LumoraColorMode_packedBytes(LumoraColorMode mode);
/* 1 for the red-green-blue layouts with straight or no alpha: 1 to 8, 11, 12, 15 to 20. */
int LumoraColorMode_isRGB(LumoraColorMode mode);
/* 1 for the YUV layouts 21 to 25. */
int LumoraColorMode_isYUV(LumoraColorMode mode);

ZYN_END_DECLS

#endif
