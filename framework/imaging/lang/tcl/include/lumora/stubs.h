/* The imaging function table as other packages fetch it: twelve entry points that the imaging Tcl
   package hands out through its package record "lumora", copied once per process and then served
   to every interpreter and thread. */
#ifndef LUMORA_STUBS_H
#define LUMORA_STUBS_H

#include <tcl.h>

#include "lumora/bitmap.h"
#include "lumora/options.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* The slots in their order. */
typedef struct LumoraStubs {
  /* An imaging handle, else the current frame of a media stream, else a Tk photo image, with one
     reference for the caller; null when the name is none of them. */
  LumoraBitmap *(*getBitmapFromObj)(Tcl_Interp *interp, Tcl_Obj *name);
  LumoraBitmap *(*retain)(LumoraBitmap *bitmap);
  int32_t (*release)(LumoraBitmap *bitmap);
  int (*lock)(LumoraBitmap *bitmap);
  int (*unlock)(LumoraBitmap *bitmap);
  int32_t (*getVisibleWidth)(const LumoraBitmap *bitmap);
  int32_t (*getVisibleHeight)(const LumoraBitmap *bitmap);
  int32_t (*getPitch)(const LumoraBitmap *bitmap);
  uint8_t *(*getBuffer)(const LumoraBitmap *bitmap);
  LumoraColorMode (*getColorMode)(const LumoraBitmap *bitmap);
  int (*scale)(LumoraBitmap *destination, LumoraBitmap *source, LumoraFormatOptions *options);
  ZynTensor *(*toScaledTensor)(LumoraBitmap *bitmap, int32_t width, int32_t height);
} LumoraStubs;

/* The table; fetched through the interpreter's "lumora" package record the first time that
   record's API procedure succeeds, afterwards for any interpreter (or none). Null until then. */
const LumoraStubs *LumoraStubs_get(Tcl_Interp *interp);
/* 0 when the table is available, 1 otherwise. */
int LumoraStubs_init(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
