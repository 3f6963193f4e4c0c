/* The Tcl package "lumora" 0.10: the lumora command, one command per image handle, loading and
   saving through the format database, drawing, pixel transfer, and the imaging function table
   that other packages fetch through the package record "lumora". */
#ifndef LUMORA_LUMORATCL_H
#define LUMORA_LUMORATCL_H

#include <tcl.h>

#include "lumora/bitmap.h"
#include "lumora/font.h"
#include "qorn/utils.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

/* ---- Life cycle ---- */

/* Init and safe init of the static package: TCL_OK or TCL_ERROR. */
int LumoraTcl_interpInit(Tcl_Interp *interp);
/* The process-wide init: 0, or 1 (with the message in the interpreter when given) once the
   package was finalised. */
int LumoraTcl_globalInit(Tcl_Interp *interp);
/* The package's process-wide finalisation (run as a Tcl exit handler): later inits fail. */
void LumoraTcl_globalFini(void);
/* The "lumora" record's finalisation. */
void LumoraTcl_interpFini(Tcl_Interp *interp, QornUtilsPackage *package);
/* The handle types and the command lumora: 0, or 1 when the record cannot be had. */
int LumoraTcl_createCommands(Tcl_Interp *interp);

/* ---- Images ---- */

/* The bitmap a name stands for (an image handle of the interpreter) with one reference for the
   caller, or null. */
LumoraBitmap *LumoraTcl_getBitmapFromObj(Tcl_Interp *interp, Tcl_Obj *name);
/* Runs image subcommand kind (8 load ... 36 get) on the bitmap with the words from first on. */
int LumoraTcl_imageCommand(LumoraBitmap *bitmap, Tcl_Interp *interp, int kind, Tcl_Size objc,
                           Tcl_Obj *const objv[], Tcl_Size first);
/* Fills the imaging function table (LumoraStubs of lumora/stubs.h): 0, or -1 for null. */
int LumoraTcl_fillStubs(void *table);

/* ---- Values ---- */

/* Four bytes r, g, b, a from a list of 3 or 4 integers, of 1 or 2 (gray and alpha), or colour
   text: 0, or -1. */
int LumoraTcl_getColorFromObj(Tcl_Interp *interp, Tcl_Obj *value, uint8_t *out);
/* A pixel format name (exact) as its colour mode: TCL_OK, or TCL_ERROR with "invalid pixel
   format". */
int LumoraTcl_getPixelFormatFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t *mode);
/* none, letterbox, crop, stretch as 0 to 3: TCL_OK or TCL_ERROR (Tcl's index message). */
int LumoraTcl_getScaleMode(Tcl_Interp *interp, Tcl_Obj *value, int32_t *mode);

/* ---- Fonts ---- */

/* The interpreter's "lumora::font" record with its font library and the command lumorafont: 0, or
   1 when the record cannot be had. */
int LumoraTcl_fontInit(Tcl_Interp *interp);
/* The font of a lumorafont handle of the interpreter (borrowed), or null. */
LumoraFont *LumoraTcl_findFont(Tcl_Interp *interp, const char *name);
/* The interpreter's font library (borrowed), or null. */
LumoraFontLib *LumoraTcl_getFontLib(Tcl_Interp *interp);
/* A size in 1/64 pixels: an integer n gives 64 n, a double d gives 64 d truncated; 0, or 1 with
   "invalid font size". */
int LumoraTcl_getFontSize(Tcl_Interp *interp, Tcl_Obj *value, int32_t *size);

/* ---- Saving ---- */

/* Encodes the bitmap into the stream in the named format (empty or null: the library's default,
   JPEG): 0, or -1. */
int LumoraTcl_saveToStream(LumoraBitmap *bitmap, ZynStream *stream, const char *format);
/* The same into a writable channel: 0, or 1. */
int LumoraTcl_saveToChannel(LumoraBitmap *bitmap, Tcl_Channel channel, const char *format);
/* The encoded image as a new byte array, or null (an empty image, a failed encoding). */
Tcl_Obj *LumoraTcl_saveToByteArray(LumoraBitmap *bitmap, const char *format);

ZYN_END_DECLS

#endif
