/* 2D textures of a pixel kind with storage that fits the current GL or GL ES context, sizes
   rounded up to multiples of 4, and a test-pattern fill. A GL context must be current; the
   texture stays bound to GL_TEXTURE_2D of the active unit. */
#ifndef ZYNGPU_TEXTURE_H
#define ZYNGPU_TEXTURE_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Pixel kinds: client data of 4, 3, 2 (GL ES) or 3 (GL), 1, 1 and 2 bytes per pixel. Kinds 4 to
   6 read as alpha, luminance and luminance-alpha in shaders on every context kind. */
enum {
  ZYNGPU_PIXELS_RGBA = 1,
  ZYNGPU_PIXELS_RGB = 2,
  ZYNGPU_PIXELS_RGB565 = 3,
  ZYNGPU_PIXELS_ALPHA = 4,
  ZYNGPU_PIXELS_LUMINANCE = 5,
  ZYNGPU_PIXELS_LUMINANCE_ALPHA = 6
};

/* Each size rounded up to a multiple of 4 into the outputs (may be null). 1 when either size
   changed, else 0; a size of 0 or less gives outputs 0 and 1 only when the other was positive. */
int ZynGPU_alignTextureSize(int32_t width, int32_t height, int32_t *widthOut, int32_t *heightOut);
/* Binds texture and gives it level-0 storage of the rounded size for the kind, no data. 0, or -1
   for a bad size or kind, no GL context, or a GL error (which is logged and drained). */
int ZynGPU_allocTextureStorage(uint32_t texture, int32_t width, int32_t height, int32_t kind);
/* A new texture with that storage into *textureOut (may be null); 0, or -1 with it deleted. */
int ZynGPU_createTexture(int32_t width, int32_t height, int32_t kind, uint32_t *textureOut);
/* Fills an RGBA texture with a checkerboard of 32-pixel squares, (128, 0, 192, 255) and
   (192, 0, 128, 255), shifted diagonally by phase. 0, or -1 (other kinds, bad size, no context,
   no memory). */
int ZynGPU_fillTextureTestPattern(uint32_t texture, int32_t width, int32_t height, int32_t kind,
                                  int32_t phase);

ZYN_END_DECLS

#endif
