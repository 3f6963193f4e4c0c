/* Per-context GL entry tables: one binder GL table per display and context, kept in a
   process-wide cache, made and resolved at the context's first make-current and bound to the
   calling thread at every make-current. The binder's EGL and GLX make-current and destroy
   forwarders call the four functions below after the library call. */
#ifndef ZYNGPU_GLTABLES_H
#define ZYNGPU_GLTABLES_H

#include "zynbinder/stub.h"

ZYN_BEGIN_DECLS

/* Binds the GL table of the EGL context current on the calling thread (made and resolved
   through eglGetProcAddress the first time the display and context pair is seen), or no table
   when none is current. Returns the table now bound (held by the thread's slot), or null. */
ZynStub *ZynGPU_bindGLToCurrentEGL(void);
/* The same for the current GLX context, resolved through glXGetProcAddress. */
ZynStub *ZynGPU_bindGLToCurrentGLX(void);
/* Drops the cached table of an EGL display and context (an EGLDisplay and an EGLContext), or of
   an X display and GLX context; when that table is bound on the calling thread, the thread is
   left with none. A thread that still has it bound keeps it alive until it binds another. */
void ZynGPU_forgetGLForEGL(void *display, void *context);
void ZynGPU_forgetGLForGLX(void *display, void *context);

ZYN_END_DECLS

#endif
