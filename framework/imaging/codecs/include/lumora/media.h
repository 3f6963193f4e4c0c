/* LumoraMedia: a reference-counted holder of a resolution-independent image source (for SVG a
   loaded document) with the callbacks that render it into a bitmap and dispose of it. What a
   format's vector loader returns; it can be rendered any number of times, at any size. */
#ifndef LUMORA_MEDIA_H
#define LUMORA_MEDIA_H

#include "lumora/bitmap.h"
#include "lumora/format.h"

ZYN_BEGIN_DECLS

typedef struct LumoraMedia LumoraMedia;

/* Disposes of the source when the last reference goes; 0. */
typedef int (*LumoraMediaFreeFn)(LumoraMedia *media);
/* Renders the source into the bitmap under the state's options; 0, or -1. */
typedef int (*LumoraMediaRenderFn)(LumoraMedia *media, LumoraBitmap *bitmap,
                                   LumoraDecoderState *state);

/* Class "LumoraMedia": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. New media hold no source and no callbacks; recycling disposes of the source. */
ZYN_CLASS_DECLARE(LumoraMedia)
ZYN_CLASS_DECLARE_NEW(LumoraMedia)
/* The class descriptor (LumoraMedia_class). */
ZynClass *LumoraMedia_classDescriptor(void);

/* The source is stored, not retained: the free callback owns it. 0, -1 for null media. */
int LumoraMedia_setSource(LumoraMedia *media, void *source);
void *LumoraMedia_getSource(const LumoraMedia *media);
int LumoraMedia_setFreeCallback(LumoraMedia *media, LumoraMediaFreeFn callback);
int LumoraMedia_setRenderCallback(LumoraMedia *media, LumoraMediaRenderFn callback);
/* The render callback's result; 0 without one, -1 for null media. */
int LumoraMedia_render(LumoraMedia *media, LumoraBitmap *bitmap, LumoraDecoderState *state);
/* The media's own rectangle (0 unless a codec sets it; the SVG codec does not). */
float LumoraMedia_getWidth(const LumoraMedia *media);
float LumoraMedia_getHeight(const LumoraMedia *media);

ZYN_END_DECLS

#endif
