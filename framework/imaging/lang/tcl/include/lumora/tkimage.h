/* The Tk image type "lumora": a fixed 150 x 100 image whose display tints what lies beneath it
   with a translucent purple on true-colour displays of 32-bit pixels, and whose command answers
   "Hello". */
#ifndef LUMORA_TKIMAGE_H
#define LUMORA_TKIMAGE_H

#include <tcl.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Registers the image type with Tk for the calling thread (Tk keeps image types per thread; a
   second call in the same thread does nothing). Tk's stub table must be initialised. 0. */
int LumoraTk_registerImageType(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
