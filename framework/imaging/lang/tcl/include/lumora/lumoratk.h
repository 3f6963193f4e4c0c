/* The package "lumora" inside Tk: the photo image formats "lumora" and "lumora:<codec>" over the
   format database, and the bridges that present Tk photos and captured frames as bitmaps and
   copy bitmaps into photos. Everything here runs on the thread of the interpreter it is given. */
#ifndef LUMORA_LUMORATK_H
#define LUMORA_LUMORATK_H

#include <tcl.h>
#include <tk.h>

#include "lumora/bitmap.h"
#include "lumora/format.h"
#include "lumora/options.h"
#include "zynmedia/frame.h"

ZYN_BEGIN_DECLS

/* ---- Photo formats ---- */

/* 0 when the Tk part of the package is (or now becomes) available in the interpreter: Tk is
   present, the photo formats are registered for this thread and the image type for this
   interpreter. 1 otherwise; without the package's record the message says so. */
int LumoraTk_init(Tcl_Interp *interp);
/* Registers the photo formats once per thread (Tk keeps its format lists per thread): 0, or 1
   when the interpreter has no record "lumora". */
int LumoraTk_register(Tcl_Interp *interp);
/* The codec a format value names ("lumora:png", "LUMORA:jpg {-width 64}"), or null. */
LumoraFormat *LumoraTk_formatFromObj(Tcl_Interp *interp, Tcl_Obj *format);
/* Decodes bytes (raw, else Base64 text) or, without bytes, a channel (left open) into the
   bitmap: the bitmap, or null. */
LumoraBitmap *LumoraTk_decode(LumoraBitmap *bitmap, LumoraFormatOptions *options,
                              Tcl_Channel channel, const uint8_t *data, Tcl_Size length);
/* 1 with the size the read will produce when the input decodes with the format's words, else 0.
   For a codec's own format (codec non-zero) the format value must name a codec. */
int LumoraTk_photoMatch(int codec, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *formatObj,
                        int *width, int *height);
/* Decodes the channel or data with the format's words into the photo region: TCL_OK or
   TCL_ERROR with the message. A metadata dictionary (unshared, or null) gets "comment" and
   "delay time" from the decoded image. */
int LumoraTk_photoRead(Tcl_Interp *interp, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *formatObj,
                       Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                       int srcY, Tcl_Obj *metadata);

/* ---- Bridges ---- */

/* A bitmap over the frame's pixels (the frame retained), refusing every other size; null
   without frame or memory. */
LumoraBitmap *LumoraTcl_bitmapFromMediaFrame(ZynMediaFrame *frame);
/* A bitmap that reads and writes the photo of that name. It keeps the name and a link to the
   interpreter that the interpreter's deletion clears, and finds the photo at every lock, refusing
   the lock once the photo is gone, the interpreter is deleted or another thread asks; an unlock
   puts the pixels back so Tk redisplays them. It may be released on any thread, also after Tcl's
   end. Null with "photo \"<name>\" doesn't exist" when there is no such photo. */
LumoraBitmap *LumoraTk_bitmapFromPhotoName(Tcl_Interp *interp, const char *name);
/* The same without the put-back: the bitmap works in the photo's pixel memory as it is at each
   lock (lumora create -tkphoto). */
LumoraBitmap *LumoraTk_bitmapFromPhotoShared(Tcl_Interp *interp, const char *name);
/* A bitmap over the block's memory (not owned): offsets 0, 1, 2 of 4-byte pixels give rgba,
   r, r + 1, r + 2 of 3-byte pixels rgb, equal offsets of 1-byte pixels gray; null otherwise. */
LumoraBitmap *LumoraTk_bitmapFromPhotoBlock(const Tk_PhotoImageBlock *block);
/* The colour mode the photo-block rule gives, or 0 (none). */
int32_t LumoraTk_photoBlockMode(const Tk_PhotoImageBlock *block);
/* Copies the bitmap's width x height pixels from (srcX, srcY) into the photo at (destX,
   destY), clipped to the bitmap: 0, or 1 when the bitmap cannot be locked or Tk refuses the
   pixels (its message in the interpreter). */
int LumoraTk_putBitmapToPhoto(Tcl_Interp *interp, LumoraBitmap *bitmap, Tk_PhotoHandle photo,
                              int destX, int destY, int width, int height, int srcX, int srcY);

ZYN_END_DECLS

#endif
