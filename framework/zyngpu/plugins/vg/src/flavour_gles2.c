/* The kit's GL back end built for the GLES2 flavour. */
#define NANOVG_GLES2_IMPLEMENTATION
#include "kit_gl.h"

ZYNGPU_VG_FLAVOUR(GLES2, gles2)
