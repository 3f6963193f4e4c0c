/* The kit's GL back end built for the GLES3 flavour. */
#define NANOVG_GLES3_IMPLEMENTATION
#include "kit_gl.h"

ZYNGPU_VG_FLAVOUR(GLES3, gles3)
