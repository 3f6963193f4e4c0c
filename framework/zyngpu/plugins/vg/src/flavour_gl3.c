/* The kit's GL back end built for the GL3 flavour. */
#define NANOVG_GL3_IMPLEMENTATION
#include "kit_gl.h"

ZYNGPU_VG_FLAVOUR(GL3, gl3)
