/* What a caller asks of a decode, encode or scale: the wanted size and its limits, how the source
   is fitted into it, rotation, blur, encoder settings, a source region, a forced format, a shader
   and a size callback; and the placement that turns those wishes into a source rectangle and a
   destination rectangle. Getters supply the defaults, also for null options. */
#ifndef LUMORA_OPTIONS_H
#define LUMORA_OPTIONS_H

#include "lumora/format.h"
#include "lumora/rect.h"
#include "lumora/shader.h"

ZYN_BEGIN_DECLS

/* How a source is fitted into a wanted size. */
typedef int32_t LumoraScaleMode;
enum {
  LUMORA_SCALE_NONE = 0,         /* no scaling; a larger source is cropped about its centre */
  LUMORA_SCALE_LETTERBOX = 1,    /* the whole source, aspect kept, bars on two sides */
  LUMORA_SCALE_CROP = 2,         /* the target filled, aspect kept, the source cropped */
  LUMORA_SCALE_STRETCH = 3,      /* the target filled, aspect not kept */
  LUMORA_SCALE_HALFQUICK = 129,  /* placed like stretch */
  LUMORA_SCALE_HALFAVERAGE = 130 /* placed like stretch */
};
/* "none", "letterbox", "crop", "stretch", "halfquick", "halfaverage"; "?" for other values. */
const char *LumoraScaleMode_name(LumoraScaleMode mode);

/* Called by readers once the source size is known; non-zero makes the read fail. */
typedef int (*LumoraSizeCallback)(LumoraFormatOptions *options, LumoraDecoderState *state);

/* Class "LumoraFormatOptions": new objects carry the defaults, recycling restores them. The
   options hold one reference to their shader. */
ZYN_CLASS_DECLARE(LumoraFormatOptions)
ZYN_CLASS_DECLARE_NEW(LumoraFormatOptions)
/* A new object with every field of source (the shader gains a reference); null for null. */
LumoraFormatOptions *LumoraFormatOptions_copy(const LumoraFormatOptions *source);

/* ---- Setters store the value and return the options (null is ignored) ---- */

LumoraFormatOptions *LumoraFormatOptions_setWidth(LumoraFormatOptions *o, int32_t width);
LumoraFormatOptions *LumoraFormatOptions_setHeight(LumoraFormatOptions *o, int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setSize(LumoraFormatOptions *o, int32_t width,
                                                 int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setMaxWidth(LumoraFormatOptions *o, int32_t width);
LumoraFormatOptions *LumoraFormatOptions_setMaxHeight(LumoraFormatOptions *o, int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setMaxSize(LumoraFormatOptions *o, int32_t width,
                                                    int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setMinWidth(LumoraFormatOptions *o, int32_t width);
LumoraFormatOptions *LumoraFormatOptions_setMinHeight(LumoraFormatOptions *o, int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setMinSize(LumoraFormatOptions *o, int32_t width,
                                                    int32_t height);
LumoraFormatOptions *LumoraFormatOptions_setScaleMode(LumoraFormatOptions *o, LumoraScaleMode mode);
/* 0, 1 or 2 (2: a rotation may enlarge the output); other values are logged and not stored. */
LumoraFormatOptions *LumoraFormatOptions_setAdjustMode(LumoraFormatOptions *o, int32_t mode);
LumoraFormatOptions *LumoraFormatOptions_setResizable(LumoraFormatOptions *o, int32_t flag);
LumoraFormatOptions *LumoraFormatOptions_setHint(LumoraFormatOptions *o, int32_t hint);
LumoraFormatOptions *LumoraFormatOptions_setQuality(LumoraFormatOptions *o, int32_t quality);
LumoraFormatOptions *LumoraFormatOptions_setEffort(LumoraFormatOptions *o, int32_t effort);
LumoraFormatOptions *LumoraFormatOptions_setSubsampling(LumoraFormatOptions *o, int32_t value);
LumoraFormatOptions *LumoraFormatOptions_setProgressive(LumoraFormatOptions *o, int32_t flag);
LumoraFormatOptions *LumoraFormatOptions_setLinearLight(LumoraFormatOptions *o, int32_t flag);
LumoraFormatOptions *LumoraFormatOptions_setSharpen(LumoraFormatOptions *o, float amount);
LumoraFormatOptions *LumoraFormatOptions_setAngle(LumoraFormatOptions *o, float degrees);
LumoraFormatOptions *LumoraFormatOptions_setBlur(LumoraFormatOptions *o, float radius);
LumoraFormatOptions *LumoraFormatOptions_setDpi(LumoraFormatOptions *o, float dpi);
LumoraFormatOptions *LumoraFormatOptions_setAlpha(LumoraFormatOptions *o, float alpha);
LumoraFormatOptions *LumoraFormatOptions_setIndex(LumoraFormatOptions *o, int32_t index);
/* 0, 1 and 2 are kept; anything else is stored as -1 (the codec's default). */
LumoraFormatOptions *LumoraFormatOptions_setMarkerCopy(LumoraFormatOptions *o, int32_t value);
/* Packed alpha << 24 | red << 16 | green << 8 | blue. */
LumoraFormatOptions *LumoraFormatOptions_setBackground(LumoraFormatOptions *o, uint32_t argb);
LumoraFormatOptions *LumoraFormatOptions_setScaleX(LumoraFormatOptions *o, float factor);
LumoraFormatOptions *LumoraFormatOptions_setScaleY(LumoraFormatOptions *o, float factor);
LumoraFormatOptions *LumoraFormatOptions_setScale(LumoraFormatOptions *o, float factor);
/* The source region: an origin (from) and a size (to), absolute or as fractions of the source
   size; setting one kind keeps the other kind's values. clearOffsets turns both off. */
LumoraFormatOptions *LumoraFormatOptions_setFrom(LumoraFormatOptions *o, float x, float y);
LumoraFormatOptions *LumoraFormatOptions_setTo(LumoraFormatOptions *o, float width, float height);
LumoraFormatOptions *LumoraFormatOptions_setOffsets(LumoraFormatOptions *o, float x, float y,
                                                    float width, float height);
LumoraFormatOptions *LumoraFormatOptions_setFromRelative(LumoraFormatOptions *o, float x, float y);
LumoraFormatOptions *LumoraFormatOptions_setToRelative(LumoraFormatOptions *o, float width,
                                                       float height);
LumoraFormatOptions *LumoraFormatOptions_setOffsetsRelative(LumoraFormatOptions *o, float x,
                                                            float y, float width, float height);
LumoraFormatOptions *LumoraFormatOptions_clearOffsets(LumoraFormatOptions *o);
/* The format a save or transcode writes (not owned). */
LumoraFormatOptions *LumoraFormatOptions_setFormat(LumoraFormatOptions *o, LumoraFormat *format);
/* Retains the shader (null detaches) and releases the one held before. */
LumoraFormatOptions *LumoraFormatOptions_setShader(LumoraFormatOptions *o, LumoraShader *shader);
LumoraFormatOptions *LumoraFormatOptions_setCallbackData(LumoraFormatOptions *o, void *data);
LumoraFormatOptions *LumoraFormatOptions_setSizeCallback(LumoraFormatOptions *o,
                                                         LumoraSizeCallback callback);

/* ---- Getters (null options read the defaults) ---- */

int32_t LumoraFormatOptions_getWidth(const LumoraFormatOptions *o);             /* -1 */
int32_t LumoraFormatOptions_getHeight(const LumoraFormatOptions *o);            /* -1 */
int32_t LumoraFormatOptions_getMaxWidth(const LumoraFormatOptions *o);          /* -1 */
int32_t LumoraFormatOptions_getMaxHeight(const LumoraFormatOptions *o);         /* -1 */
int32_t LumoraFormatOptions_getMinWidth(const LumoraFormatOptions *o);          /* -1 */
int32_t LumoraFormatOptions_getMinHeight(const LumoraFormatOptions *o);         /* -1 */
LumoraScaleMode LumoraFormatOptions_getScaleMode(const LumoraFormatOptions *o); /* 2 */
int32_t LumoraFormatOptions_getAdjustMode(const LumoraFormatOptions *o);        /* 0 */
/* 1 when the flag is non-zero (1 for null). */
int LumoraFormatOptions_isResizable(const LumoraFormatOptions *o);
/* -1 when negative. */
int32_t LumoraFormatOptions_getHint(const LumoraFormatOptions *o);
/* 85 when negative, 100 when above 100. */
int32_t LumoraFormatOptions_getQuality(const LumoraFormatOptions *o);
/* -1 when negative, 100 when above 100. */
int32_t LumoraFormatOptions_getEffort(const LumoraFormatOptions *o);
int32_t LumoraFormatOptions_getSubsampling(const LumoraFormatOptions *o); /* -1 */
int32_t LumoraFormatOptions_getProgressive(const LumoraFormatOptions *o); /* -1 */
int32_t LumoraFormatOptions_getLinearLight(const LumoraFormatOptions *o); /* -1 */
float LumoraFormatOptions_getSharpen(const LumoraFormatOptions *o);       /* 0 */
float LumoraFormatOptions_getAngle(const LumoraFormatOptions *o);         /* 0 */
float LumoraFormatOptions_getBlur(const LumoraFormatOptions *o);          /* 0 */
float LumoraFormatOptions_getDpi(const LumoraFormatOptions *o);           /* 0 */
float LumoraFormatOptions_getAlpha(const LumoraFormatOptions *o);         /* 1 */
int32_t LumoraFormatOptions_getIndex(const LumoraFormatOptions *o);       /* 0 */
int32_t LumoraFormatOptions_getMarkerCopy(const LumoraFormatOptions *o);  /* -1 */
uint32_t LumoraFormatOptions_getBackground(const LumoraFormatOptions *o); /* 0 */
float LumoraFormatOptions_getScaleX(const LumoraFormatOptions *o);        /* 1 */
float LumoraFormatOptions_getScaleY(const LumoraFormatOptions *o);        /* 1 */
LumoraFormat *LumoraFormatOptions_getFormat(const LumoraFormatOptions *o);
/* Borrowed. */
LumoraShader *LumoraFormatOptions_getShader(const LumoraFormatOptions *o);
void *LumoraFormatOptions_getCallbackData(const LumoraFormatOptions *o);
LumoraSizeCallback LumoraFormatOptions_getSizeCallback(const LumoraFormatOptions *o);

/* ---- Placement (null options act as the defaults) ---- */

/* The region of a width x height source that the from and to settings select, inside the
   source (negative or not-a-number sizes count as 0). */
void LumoraFormatOptions_getSourceRegion(const LumoraFormatOptions *o, LumoraRect *out, float width,
                                         float height);
/* The same region in whole pixels, clipped to the source; out, or null for a null out. */
LumoraIntRect *LumoraFormatOptions_getTargetRect(const LumoraFormatOptions *o, LumoraIntRect *out,
                                                 int32_t width, int32_t height);
/* (0, 0) and the size a rotated width x height region needs: the size itself unless the options
   are resizable, rotate and have adjust mode 2. out, or null. */
LumoraIntRect *LumoraFormatOptions_getRotatedSize(const LumoraFormatOptions *o, LumoraIntRect *out,
                                                  int32_t width, int32_t height);
/* Fits a source region into the wanted size (negative: from the options, else the natural size)
   by the scale mode and the limits: the part of the region to read and the destination
   rectangle. 0, or -1 when an out rectangle is null. */
int LumoraFormatOptions_fit(const LumoraFormatOptions *o, const LumoraRect *region,
                            int32_t wantedWidth, int32_t wantedHeight, LumoraRect *outSource,
                            LumoraIntRect *outDestination);
/* Region, then the wanted size (the bitmap's visible size when the options are not resizable),
   then fitting. 0, or -1 when an out rectangle is null. */
int LumoraFormatOptions_computeLayout(LumoraBitmap *bitmap, const LumoraFormatOptions *o,
                                      LumoraRect *outSource, LumoraIntRect *outDestination,
                                      float sourceWidth, float sourceHeight);
/* The layout of a whole-pixel source, with the source rectangle in whole pixels clipped to the
   source (outSource may be null). What raster readers call. 0 or -1. */
int LumoraBitmap_computePlacement(LumoraBitmap *bitmap, const LumoraFormatOptions *o,
                                  int32_t sourceWidth, int32_t sourceHeight,
                                  LumoraIntRect *outSource, LumoraIntRect *outDestination);

ZYN_END_DECLS

#endif
