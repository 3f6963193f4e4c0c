/* What a bitmap may carry besides its pixels: a key/value metadata record (integers, reals and
   byte strings under C-string keys) and the panorama record of an image's XMP packet. */
#ifndef LUMORA_METADATA_H
#define LUMORA_METADATA_H

#include "lumora/bitmap.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

/* Class "LumoraMetadata": one map, made on the first store. */
ZYN_CLASS_DECLARE(LumoraMetadata)
ZYN_CLASS_DECLARE_NEW(LumoraMetadata)

/* The value under key with one reference for the caller (give it back with
   LumoraMetadata_releaseValue), or null: no record, no entries, null or empty key, key absent. */
ZynValue *LumoraMetadata_get(LumoraMetadata *metadata, const char *key);
ZynValue *LumoraMetadata_retainValue(ZynValue *value);
int32_t LumoraMetadata_releaseValue(ZynValue *value);
/* Kind tests: integer, double, byte string (0 for null). */
int LumoraMetadata_isInt(const ZynValue *value);
int LumoraMetadata_isReal(const ZynValue *value);
int LumoraMetadata_isString(const ZynValue *value);
/* The integer (converted from a real), the real (converted from an integer), the bytes with their
   length (length may be null); 0 or null for anything else. */
int64_t LumoraMetadata_getInt(const ZynValue *value);
double LumoraMetadata_getReal(const ZynValue *value);
const void *LumoraMetadata_getString(const ZynValue *value, int64_t *length);
/* Stores a value under key, replacing what was there; 0, or -1 (null record, null or empty key,
   out of memory, a length below 0). Integers outside 32 bits are kept as reals. Readers of the
   codecs fill records this way ("GIF.comment", "GIF.delayTime"). */
int LumoraMetadata_setInt(LumoraMetadata *metadata, const char *key, int64_t value);
int LumoraMetadata_setReal(LumoraMetadata *metadata, const char *key, double value);
int LumoraMetadata_setString(LumoraMetadata *metadata, const char *key, const void *bytes,
                             int64_t length);
/* Number of entries (0 for null). */
int32_t LumoraMetadata_count(const LumoraMetadata *metadata);

/* Class "LumoraBitmapXmp": the panorama properties, -1 where the packet had none. The fields are
   read and written directly by the JPEG reader and its users. */
struct LumoraBitmapXmp {
  int32_t usePanoramaViewer; /* "UsePanoramaViewer" ("True": 1); default 1 */
  int32_t projection;        /* "ProjectionType" ("equirectangular": 1); default 0 */
  int32_t croppedWidth;      /* "CroppedAreaImageWidthPixels" */
  int32_t croppedHeight;     /* "CroppedAreaImageHeightPixels" */
  int32_t fullWidth;         /* "FullPanoWidthPixels" */
  int32_t fullHeight;        /* "FullPanoHeightPixels" */
  int32_t croppedLeft;       /* "CroppedAreaLeftPixels" */
  int32_t croppedTop;        /* "CroppedAreaTopPixels" */
};

ZYN_CLASS_DECLARE(LumoraBitmapXmp)
/* A record with the defaults; recycle returns it to them. */
ZYN_CLASS_DECLARE_NEW(LumoraBitmapXmp)

ZYN_END_DECLS

#endif
