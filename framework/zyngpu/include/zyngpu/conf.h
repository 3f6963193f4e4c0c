/* The request for a drawing surface and its GL context: colour, alpha, accumulation, depth and
   stencil sizes, double buffering, the API (1 OpenGL, 2 OpenGL ES) and its version, and whether
   the view is a plain 2D pixel surface (kind 1). The back ends turn it into EGL and GLX attribute
   lists. Reference counted, class "ZynGPUConf". */
#ifndef ZYNGPU_CONF_H
#define ZYNGPU_CONF_H

#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUConf ZynGPUConf;

/* ZynGPUConf_new gives the defaults: 8-bit red, green, blue and alpha, 16-bit depth, no stencil,
   no accumulation, double buffering, API and versions unset, transparent asked (-1). */
ZYN_CLASS_DECLARE(ZynGPUConf)
ZYN_CLASS_DECLARE_NEW(ZynGPUConf)
/* A new object with every field of conf; null for null. */
ZynGPUConf *ZynGPUConf_copy(const ZynGPUConf *conf);

/* Setters: 0, or -1 for a null conf. Versions are clamped to major 1..99 and minor 0..9. A size
   below 0 means "not requested"; for the colour, all three of red, green and blue below 0 drop
   the colour request, a single negative one means don't care for that channel. */
int ZynGPUConf_setKind(ZynGPUConf *conf, int32_t kind);
int ZynGPUConf_setAPI(ZynGPUConf *conf, int32_t api);
int ZynGPUConf_setGLVersion(ZynGPUConf *conf, int32_t major, int32_t minor);
int ZynGPUConf_setGLESVersion(ZynGPUConf *conf, int32_t major, int32_t minor);
int ZynGPUConf_setColorSize(ZynGPUConf *conf, int32_t red, int32_t green, int32_t blue,
                            int32_t alpha);
int ZynGPUConf_setAccumSize(ZynGPUConf *conf, int32_t red, int32_t green, int32_t blue,
                            int32_t alpha);
int ZynGPUConf_setDepthSize(ZynGPUConf *conf, int32_t bits);
int ZynGPUConf_setStencilSize(ZynGPUConf *conf, int32_t bits);
/* A negative flag leaves double buffering as it is. */
int ZynGPUConf_setBackBuffer(ZynGPUConf *conf, int32_t flag);
int ZynGPUConf_setTransparent(ZynGPUConf *conf, int32_t flag);
int ZynGPUConf_setExtraFlag(ZynGPUConf *conf, int32_t flag);

/* Getters; a null conf gives the neutral values noted. */
int32_t ZynGPUConf_getKind(const ZynGPUConf *conf); /* 0 */
/* out[4] gets red, green, blue and alpha, -1 where not requested; 1 when any is requested. */
int ZynGPUConf_getColorSize(const ZynGPUConf *conf, int32_t *out);
int ZynGPUConf_getAccumSize(const ZynGPUConf *conf, int32_t *out);
/* The size, or -1 when not requested. */
int32_t ZynGPUConf_getAlphaSize(const ZynGPUConf *conf);
int32_t ZynGPUConf_getDepthSize(const ZynGPUConf *conf);
int32_t ZynGPUConf_getStencilSize(const ZynGPUConf *conf);
int ZynGPUConf_getBackBuffer(const ZynGPUConf *conf);  /* 1 for null */
int ZynGPUConf_getTransparent(const ZynGPUConf *conf); /* 1 for null */
int ZynGPUConf_getExtraFlag(const ZynGPUConf *conf);
/* major x 100 + minor x 10; the outputs may be null. */
int32_t ZynGPUConf_getGLVersion(const ZynGPUConf *conf, int32_t *major, int32_t *minor);
int32_t ZynGPUConf_getGLESVersion(const ZynGPUConf *conf, int32_t *major, int32_t *minor);
/* The API; the outputs get that API's requested version (0, 0 when the API is not said). */
int32_t ZynGPUConf_getAPIVersion(const ZynGPUConf *conf, int32_t *major, int32_t *minor);

/* The number of the display's EGL configs that match conf for the surface types (EGL_WINDOW_BIT,
   EGL_PBUFFER_BIT; 0 for any), writing at most maxConfigs of them to configsOut when it is not
   null; 0 on failure or for a null display. The display is an EGLDisplay, the configs EGLConfig. */
int32_t ZynGPUConf_chooseEGLConfig(void *display, int32_t surfaceTypeBits, const ZynGPUConf *conf,
                                   void **configsOut, int32_t maxConfigs);
/* Fills a None-terminated GLX attribute list into out (room for ZYNGPU_GLX_ATTRIBUTES ints): for
   glXChooseFBConfig when drawableBits is non-zero (pbuffer non-zero asks for a pbuffer drawable),
   for glXChooseVisual when it is 0. Returns the entries written, the None included (0 for a null
   out). */
#define ZYNGPU_GLX_ATTRIBUTES 31
int32_t ZynGPUConf_fillGLXAttributes(const ZynGPUConf *conf, int32_t *out, int32_t drawableBits,
                                     int32_t pbuffer);

ZYN_END_DECLS

#endif
