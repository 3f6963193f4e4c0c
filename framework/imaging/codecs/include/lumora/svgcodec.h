/* The "svg" format: SVG documents loaded through zynsvg and rendered directly at the size and
   rotation the format options ask for, band by band through a Transformer into the bitmap. */
#ifndef LUMORA_SVGCODEC_H
#define LUMORA_SVGCODEC_H

#include "lumora/media.h"
#include "zynsvg/svg.h"

ZYN_BEGIN_DECLS

/* Fills the database's "svg" record (made when missing): probe, reader, vector loader and the
   flags 1 and 2 (the reader applies the rotation). The record, or null. */
LumoraFormat *LumoraSvg_register(LumoraFormatsDB *db);

/* 1 when the stream starts, after blanks (tab, line feed, carriage return, space), with "<?xml"
   or "<svg"; the stream is left as it was. */
int LumoraSvg_probe(ZynStream *stream);
/* A new media holding the loaded document, or null when it does not load. */
LumoraMedia *LumoraSvg_loadVector(ZynStream *stream);
/* Renders the media's document into the bitmap under the state's options; 0, or -1. */
int LumoraSvg_render(LumoraMedia *media, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* Loads and renders in one go: 1, or -1. */
int LumoraSvg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* The media's free callback: releases the document and clears the source; 0. */
int LumoraSvg_freeSource(LumoraMedia *media);
/* The row callback handed to ZynSVG_raster: pushes every row of the band into the Transformer
   given as user data. */
int LumoraSvg_pushRows(ZynSVG *svg, void *transformer, int32_t firstRow, int32_t width,
                       int32_t rowCount, int32_t stride, const uint8_t *pixels);

ZYN_END_DECLS

#endif
