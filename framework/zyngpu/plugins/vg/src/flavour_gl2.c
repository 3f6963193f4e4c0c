/* The kit's GL back end built for the GL2 flavour. */
#define NANOVG_GL2_IMPLEMENTATION
#include "kit_gl.h"

ZYNGPU_VG_FLAVOUR(GL2, gl2)
