/* The "webp" format over libwebp: decoded incrementally, cropped and scaled by libwebp straight
   into rgba, argb (plain or premultiplied) and rgb bitmaps; rgba and rgb bitmaps written as lossy
   WebP with the photo preset. */
#ifndef LUMORA_WEBPCODEC_H
#define LUMORA_WEBPCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "webp" record (made when missing): probe, reader and writer. The record, or
   null. */
LumoraFormat *LumoraWebp_register(LumoraFormatsDB *db);

/* 1 when the stream is readable and its first 16 bytes are a RIFF WebP header (VP8, VP8L or VP8X)
   of a size from 8 to 2147483639; the stream is left as it was. */
int LumoraWebp_probe(ZynStream *stream);
/* The image's height (a bitmap without storage: its visible height after sizing), or -1. */
int LumoraWebp_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* Writes an rgba or rgb bitmap's current view at the options' quality; the effort chooses the
   method (effort / 15, at most 6). 0 or -1. */
int LumoraWebp_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);

ZYN_END_DECLS

#endif
