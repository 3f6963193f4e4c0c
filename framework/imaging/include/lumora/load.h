/* The format-level operations: loading a stream into a bitmap (the format chosen by probing, the
   reader fitting the image, the library rotating and blurring after it), saving a bitmap through a
   format's writer, and transcoding one stream into another; and the decoder state that readers
   and transcoders receive. */
#ifndef LUMORA_LOAD_H
#define LUMORA_LOAD_H

#include "lumora/options.h"

ZYN_BEGIN_DECLS

/* Class "LumoraDecoderState": the source size a reader found, and the options (one reference).
   LumoraDecoderState_alloc makes one without options. */
ZYN_CLASS_DECLARE(LumoraDecoderState)
/* A state holding the options, or new default options for null; null when out of memory. */
LumoraDecoderState *LumoraDecoderState_new(LumoraFormatOptions *options);
/* Replaces the options the same way; 0, or -1 for a null state or no memory. */
int LumoraDecoderState_setOptions(LumoraDecoderState *state, LumoraFormatOptions *options);
/* Borrowed; null for a null state. */
LumoraFormatOptions *LumoraDecoderState_getOptions(const LumoraDecoderState *state);
/* Records the source size (negative or not-a-number as 0); 0, or -1 for a null state. */
int LumoraDecoderState_setSize(LumoraDecoderState *state, float width, float height);
float LumoraDecoderState_getWidth(const LumoraDecoderState *state);
float LumoraDecoderState_getHeight(const LumoraDecoderState *state);
/* The options' size callback's answer; 0 without callback or state. */
int LumoraDecoderState_notifySize(LumoraDecoderState *state);

/* Loads the stream into the bitmap: the content chooses the format (the options' format is not
   consulted), the reader fits the image as the options ask, then the library rotates by the
   options' angle (unless the format rotates itself) and blurs. 0, or a negative value; an angle
   that is not finite is refused before anything is read. */
int LumoraBitmap_load(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);
/* Loads resized to fit within maxWidth x maxHeight by the scale mode. */
int LumoraBitmap_loadWithin(LumoraBitmap *bitmap, ZynStream *stream, int32_t maxWidth,
                            int32_t maxHeight, LumoraScaleMode scaleMode);
/* Loads fitted into the bitmap's current visible size, which it keeps. */
int LumoraBitmap_loadInto(LumoraBitmap *bitmap, ZynStream *stream, LumoraScaleMode scaleMode);
/* The writer of the options' format (jpeg when none) with the options (defaults for null), then a
   flush of the stream; the writer's result, or -1 without a writer or when the flush fails. */
int LumoraBitmap_save(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);
/* Re-encodes the source stream into the destination: by the source format's transcoder when it
   has one and the options force no other format, else by loading and saving (into the options'
   format, or the source's own). 0, or a negative value. */
int LumoraFormatsDB_transcode(ZynStream *source, ZynStream *destination,
                              LumoraFormatOptions *options);

ZYN_END_DECLS

#endif
