/* What the GL context current on the calling thread is: its API kind (0 none, 1 OpenGL, 2 OpenGL
   ES) and version (major x 100 + minor x 10), feature bits derived from them, the GLSL version
   shaders declare, GL debug output into the log, and entry-point lookup by name. Without a current
   context every query gives 0. */
#ifndef ZYNGPU_GLINFO_H
#define ZYNGPU_GLINFO_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Feature bits. */
#define ZYNGPU_GL_FEATURE0 1
#define ZYNGPU_GL_FEATURE1 2
#define ZYNGPU_GL_VERTEX_ARRAYS 4 /* a view creates and binds a default vertex array object */
#define ZYNGPU_GL_CORE_PROFILE 8  /* no fixed-function pipeline */

/* "4.6.0 NVIDIA" gives 460, "3.10" 300 (a minor of 10 or more is dropped), "2" 200; text that
   does not start with a number 0. Saturates at INT32_MAX. */
int32_t ZynGPU_parseVersion(const char *text);
/* The API kind of the current context; its version into *version when not null. */
int32_t ZynGPU_getGLVersion(int32_t *version);
int32_t ZynGPU_getGLVersionNumber(void);
int32_t ZynGPU_getGLFeatures(void);
int ZynGPU_glHasFeature0(void);
int ZynGPU_glHasFeature1(void);
int ZynGPU_glUsesVertexArrays(void);
int ZynGPU_glIsCoreProfile(void);
/* 100 for OpenGL ES 2, the ES version from 3.0, 110 to 150 for OpenGL 2.0 to 3.2, the GL version
   from 3.3; below OpenGL 2.0 what the extensions and GL_SHADING_LANGUAGE_VERSION say. */
int32_t ZynGPU_getGLSLVersion(void);
/* Turns GL debug output into the log on (on > 0) or off; -1 before OpenGL 4.3 or OpenGL ES 3.2. */
int ZynGPU_enableGLDebugOutput(int32_t on);
/* The debug callback: logs a message under "zyngpu::GL" (errors) or "zyngpu::gldebug". The
   arguments are GLDEBUGPROC's (GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar *,
   const void *). */
void ZynGPU_onGLDebugMessage(uint32_t source, uint32_t type, uint32_t id, uint32_t severity,
                             int32_t length, const char *message, const void *userParam);
/* The entry point of a GL or extension name through EGL, then GLX (a missing library counts as a
   miss); null, logged, when neither knows it. */
void *ZynGPU_getProcAddress(const char *name);

/* Between pixels and normalised device coordinates (0 when size <= 0), and degrees to radians. */
float ZynGPU_toNDC(float size, float v);
float ZynGPU_fromNDC(float size, float v);
double ZynGPU_degreesToRadians(double degrees);

ZYN_END_DECLS

#endif
