/* The "gif" format without a library: the first image of a GIF87a or GIF89a file, painted at its
   offset into a bitmap of the logical screen's size (no scaling, no animation, no writer). */
#ifndef LUMORA_GIFCODEC_H
#define LUMORA_GIFCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "gif" record (made when missing): probe and reader. */
LumoraFormat *LumoraGif_register(LumoraFormatsDB *db);
/* 1 when the first 10 bytes start with "GIF87a" or "GIF89a"; the stream is left as it was. */
int LumoraGif_probe(ZynStream *stream);
/* The screen height (also for a bitmap without storage), or -1. */
int LumoraGif_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);

ZYN_END_DECLS

#endif
