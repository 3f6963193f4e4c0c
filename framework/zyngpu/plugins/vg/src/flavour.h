/* The kit's GL back end, compiled once per GL flavour: what the plug-in needs of each build. */
#ifndef ZYNGPU_VG_FLAVOUR_H
#define ZYNGPU_VG_FLAVOUR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct NVGcontext;

typedef struct ZynGPUVGFlavour {
  const char *name;
  /* The kit's context over this back end (renderer parameters filled, nvgCreateInternal), or
     null; its delete; and an image over an existing GL texture with the kit's image flags. */
  struct NVGcontext *(*create)(int flags);
  void (*destroy)(struct NVGcontext *ctx);
  int (*wrapTexture)(struct NVGcontext *ctx, uint32_t texture, int w, int h, int flags);
} ZynGPUVGFlavour;

extern const ZynGPUVGFlavour ZynGPUVGFlavour_gl2;
extern const ZynGPUVGFlavour ZynGPUVGFlavour_gl3;
extern const ZynGPUVGFlavour ZynGPUVGFlavour_gles2;
extern const ZynGPUVGFlavour ZynGPUVGFlavour_gles3;

#ifdef __cplusplus
}
#endif

/* The record of a flavour, defined in its source after the kit's back end (kit_gl.h). */
#define ZYNGPU_VG_FLAVOUR(F, lower)                                                       \
  static int wrap##F(struct NVGcontext *ctx, uint32_t texture, int w, int h, int flags) { \
    return nvglCreateImageFromHandle##F(ctx, texture, w, h, flags);                       \
  }                                                                                       \
  const ZynGPUVGFlavour ZynGPUVGFlavour_##lower = {#F, nvgCreate##F, nvgDelete##F, wrap##F};

#endif
