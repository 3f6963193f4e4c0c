/* The "bmp" format without a library: 1-, 4-, 8-, 16- (with or without colour masks), 24- and
   32-bit Windows bitmaps and run-length 4- and 8-bit data read; 24-bit, or 8-bit gray, written. */
#ifndef LUMORA_BMPCODEC_H
#define LUMORA_BMPCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "bmp" record (made when missing): probe, reader and writer. */
LumoraFormat *LumoraBmp_register(LumoraFormatsDB *db);
/* 1 when the first 14 bytes are "BM" with zero reserved bytes and a pixel offset below 65536; the
   stream is left as it was. */
int LumoraBmp_probe(ZynStream *stream);
/* The bitmap's visible height after decoding (a bitmap without storage: after sizing), or -1. */
int LumoraBmp_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* Writes the current view, gray bitmaps as 8 bits with a gray palette, others as 24 bits; 0, or -1
   (an empty view, a lock failure, a short write). */
int LumoraBmp_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);

ZYN_END_DECLS

#endif
