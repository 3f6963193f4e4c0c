/* Per-context GL entry tables: one binder GL table per display and context, kept in a
   process-wide cache, made and resolved at the context's first make-current and bound to the
   calling thread at every make-current (the binder's EGL and GLX make-current and destroy
   forwarders call the first four functions after the library call); and the GL helpers the layer
   shares: extension tests, error draining, info logs and shader compilation. */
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
/* How many times the two functions above ran on the calling thread: once after every successful
   EGL and every GLX make-current the binder forwarded there. While the count stays the same, the
   thread's native context and drawable are the ones its last make-current left. */
uint64_t ZynGPU_getBindCount(void);
/* Drops the cached table of an EGL display and context (an EGLDisplay and an EGLContext), or of
   an X display and GLX context; when that table is bound on the calling thread, the thread is
   left with none. A thread that still has it bound keeps it alive until it binds another. */
void ZynGPU_forgetGLForEGL(void *display, void *context);
void ZynGPU_forgetGLForGLX(void *display, void *context);

/* The cached table of a key (for contexts: 24 bytes, the platform kind as 64 bits, 2 EGL or 3 GLX,
   then the display and the context pointers). A new key gets a new table that is resolved
   completely, through the kind's lookup function, before it enters the cache; *created (may be
   null) is then 1 for the caller whose table entered. The cache keeps the table's reference: the
   result is borrowed. Null for a null key, length 0, or when no table can be made. */
ZynStub *ZynGPU_lookupGLTable(const void *key, int32_t keyLength, int32_t *created);
/* Removes a key and releases its table; 0. */
int ZynGPU_dropGLTable(const void *key, int32_t keyLength);

/* ---- GL helpers (a context must be current for the GL ones) ---- */

/* The first whole-word occurrence of name in a blank- or tab-separated list, or null; null also
   for an empty or null list or name and for a name holding a blank or tab. */
const char *ZynGPU_findExtension(const char *list, const char *name);
int ZynGPU_hasExtension(const char *list, const char *name);
/* Whether the current context has the extension (glGetStringi from GL and GL ES 3.0 on). */
int ZynGPU_hasGLExtension(const char *name);
/* From eglQueryString(EGL_EXTENSIONS) and glXQueryExtensionsString; 0 without the library. */
int ZynGPU_hasEGLExtension(void *eglDisplay, const char *name);
int ZynGPU_hasGLXExtension(void *xDisplay, int32_t screen, const char *name);

/* Drains the GL error flags; the number drained. */
int32_t ZynGPU_clearGLErrors(void);
/* Logs each pending GL error (after the formatted context message, when format is not empty) and
   returns how many; stops after an INVALID_OPERATION. */
int32_t ZynGPU_checkGLError(const char *format, ...) ZYN_PRINTF(1, 2);
/* Logs a shader's or program's info log; 0 when one was read, else -1. */
int ZynGPU_logShaderInfo(uint32_t shader);
int ZynGPU_logProgramInfo(uint32_t program);
/* Hex-dumps each source string under "glsl::src" (its length from lengths when that entry is 0 or
   more, else up to its NUL); the total length. */
int64_t ZynGPU_logShaderSources(int32_t count, const char *const *strings, const int32_t *lengths);
/* Compiles shader from the layer's prologue for the current context (version line, GL ES guard,
   ZYNGPU_GLSL_VERSION, the headers, precision, ZYNGPU_SHADER_VERTEX or _FRAGMENT, the DECL_IN,
   DECL_VARYING and FRAGMENTOUTPUT declarations), the bodies and an end marker. Lengths may be
   null; an entry below 0 means NUL-terminated. 0, or -1 with the sources logged. */
int ZynGPU_compileShader(uint32_t shader, uint32_t shaderType, int32_t headerCount,
                         const char *const *headers, const int32_t *headerLengths,
                         int32_t bodyCount, const char *const *bodies, const int32_t *bodyLengths);
/* A new compiled vertex or fragment shader, or 0 (its info log then logged). */
uint32_t ZynGPU_createShader(uint32_t shaderType, int32_t count, const char *const *sources,
                             const int32_t *lengths);

ZYN_END_DECLS

#endif
