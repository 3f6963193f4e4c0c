/* The "png" format over libpng: any PNG decoded into 8-bit rgba rows, read in bands and fitted into
   the bitmap through a Transformer; bitmaps written as 8-bit gray, gray-alpha, RGB or RGBA. */
#ifndef LUMORA_PNGCODEC_H
#define LUMORA_PNGCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "png" record (made when missing): probe, reader and writer. The record, or
   null. */
LumoraFormat *LumoraPng_register(LumoraFormatsDB *db);

/* 1 when the stream is readable and its first 29 bytes hold the PNG signature, an IHDR chunk and a
   width and height other than 0; the stream is left as it was. */
int LumoraPng_probe(ZynStream *stream);
/* The image's height (a bitmap without storage: its visible height after sizing), or -1. */
int LumoraPng_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* Writes the bitmap's current view; 0, or non-zero (the bitmap lock's own failure value when the
   bitmap cannot be locked). A progressive setting above 0 interlaces when the rows need no
   conversion. */
int LumoraPng_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);

ZYN_END_DECLS

#endif
