/* GL contexts made outside the view machinery: an OpenGL ES context on an EGL display that needs
   no window, GLX contexts for an X display from a ZynGPUConf, the context objects that wrap EGL
   and GLX contexts (their hooks make the EGL ones current and destroy both kinds), and EGL
   diagnostics for the log. EGL and GLX handles travel as plain pointers: EGLDisplay, EGLContext,
   EGLConfig, an Xlib Display, GLXContext, GLXFBConfig and XVisualInfo. */
#ifndef ZYNGPU_CONTEXT_H
#define ZYNGPU_CONTEXT_H

#include "zyngpu/conf.h"
#include "zyngpu/view.h"

ZYN_BEGIN_DECLS

/* ---- Context objects ---- */

/* A context object of platform EGL with an empty record (display, context, config) as its native
   data, a current hook making the context current without surfaces (or clearing it) and a
   destroy hook that clears the current context and destroys the EGL context. Null on failure. */
ZynGPUContext *ZynGPUContext_newEGL(ZynGPUApplication *app);
ZynGPUContext *ZynGPUContext_wrapEGL(ZynGPUApplication *app, void *display, void *context,
                                     void *config);
/* The record's fields; null for other platforms or without a record. */
void *ZynGPUContext_getEGLDisplay(ZynGPUContext *context);
void *ZynGPUContext_getEGLConfig(ZynGPUContext *context);
void *ZynGPUContext_getEGLContext(ZynGPUContext *context);

/* A context object of platform GLX with a record (display, context) and a destroy hook that,
   while the application is alive, clears the current context and destroys the GLX context. It
   has no current hook: GLX needs a drawable, which the window system back end supplies. */
ZynGPUContext *ZynGPUContext_newGLX(ZynGPUApplication *app);
ZynGPUContext *ZynGPUContext_wrapGLX(ZynGPUApplication *app, void *display, void *context);
void *ZynGPUContext_getGLXDisplay(ZynGPUContext *context);
void *ZynGPUContext_getGLXContext(ZynGPUContext *context);

/* ---- Context creation ---- */

/* An initialised EGL display usable without a window: the first EGL device that initialises,
   else Mesa's surfaceless platform, else the default display. Null when there is none. */
void *ZynGPU_getOffscreenEGLDisplay(void);
/* An OpenGL ES 3.1 context on display (null: ZynGPU_getOffscreenEGLDisplay), without surface
   where the display allows, current on the calling thread and wrapped in a context object with
   no application. Null on failure, with the reason in the log. */
ZynGPUContext *ZynGPU_createOffscreenEGLContext(void *display);
/* A GLX context for screen of the X display that fits conf (null: the defaults), drawing to
   windows or, with pbuffer non-zero, to pbuffers; without a requested version the newest that
   the driver makes. *visualOut (may be null) receives the config's XVisualInfo, which the caller
   frees with XFree; *fbconfigOut the chosen GLXFBConfig, null when the context came from
   glXChooseVisual. The context belongs to the caller. Null on failure. */
void *ZynGPUConf_createGLXContext(const ZynGPUConf *conf, void *display, int32_t screen,
                                  int32_t pbuffer, void **visualOut, void **fbconfigOut);

/* ---- EGL diagnostics ---- */

/* Logs the pending EGL error with its name. */
void ZynGPU_logEGLError(void);
/* Logs each of 32 attributes of a config that EGL reports. */
void ZynGPU_logEGLConfig(void *display, void *config);
/* Logs the display's EGL version, the number of its configs and each config; 1. */
int ZynGPU_logEGLConfigs(void *display);

ZYN_END_DECLS

#endif
