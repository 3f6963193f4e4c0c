/* The "jpeg" format over libjpeg-turbo: the reader (decoded by eighths when the target is small,
   fitted into the bitmap through a Transformer, EXIF orientation and XMP panorama packets taken
   from APP1), the writer (alpha flattened on the options' background) and the transcoder (JPEG to
   JPEG without a bitmap in between, markers copied as the options ask). */
#ifndef LUMORA_JPEGCODEC_H
#define LUMORA_JPEGCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "jpeg" record (made when missing): probe, reader, writer and transcoder.
   The record, or null. */
LumoraFormat *LumoraJpeg_register(LumoraFormatsDB *db);

/* 1 when the stream is readable and starts with FF D8 FF; the stream is left as it was. */
int LumoraJpeg_probe(ZynStream *stream);
/* The rows decoded (a bitmap without storage: its visible height after sizing), or -1. Without a
   bitmap only the header is read and the size reported; the result is then -1. */
int LumoraJpeg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* Writes the bitmap's current view at the options' quality (85 by default); 0 or -1. */
int LumoraJpeg_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options);
/* Re-encodes a JPEG stream under the state's options (size, quality, subsampling, progression,
   marker copy, angle and blur); 0 or -1. */
int LumoraJpeg_transcode(ZynStream *source, ZynStream *target, LumoraDecoderState *state);

/* The EXIF orientation (1 to 8) of a TIFF-structured EXIF block, or 0. */
int32_t LumoraExif_getOrientation(const uint8_t *data, uint64_t length);

/* Fills the record from an XMP packet: 0 when the six panorama pixel measures were all found, -1
   otherwise or when the packet does not parse. */
int LumoraXmp_parse(LumoraBitmapXmp *record, const char *text, uint64_t length);

ZYN_END_DECLS

#endif
