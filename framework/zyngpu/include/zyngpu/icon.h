/* The 32-bit pixel image of a window icon (rows top to bottom, red, green, blue, alpha bytes,
   not premultiplied) and the built-in default picture painted into it. Not reference counted:
   whoever creates an image frees it. */
#ifndef ZYNGPU_ICON_H
#define ZYNGPU_ICON_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUIconImage ZynGPUIconImage;

/* An image of width x height pixels, contents not initialised; an empty image (no pixels, sizes
   0) when either size is 0 or less; null when it cannot be allocated. */
ZynGPUIconImage *ZynGPUIconImage_new(int32_t width, int32_t height);
/* Frees the pixels and the record; null is accepted. Returns 0. */
int ZynGPUIconImage_free(ZynGPUIconImage *image);
/* Sizes (0 for null); the stride is width x 4 bytes. */
int32_t ZynGPUIconImage_getWidth(const ZynGPUIconImage *image);
int32_t ZynGPUIconImage_getHeight(const ZynGPUIconImage *image);
int32_t ZynGPUIconImage_getStride(const ZynGPUIconImage *image);
/* The pixels, owned by the image; null for a null or empty image. */
uint8_t *ZynGPUIconImage_getPixels(const ZynGPUIconImage *image);
/* Paints the default picture (a blue hexagonal badge with a ring, on transparency) over the
   whole image. 0, also for an empty image (nothing painted); -1 for null. */
int ZynGPUIconImage_paintDefault(ZynGPUIconImage *image);

ZYN_END_DECLS

#endif
