/* Pixel shaders: an ordered list of effects applied to rows of pixels. Colour effects (saturation,
   an exposure curve, brightness, contrast, a colour temperature and a loaded 3 x 256 table) fold
   into one per-channel table rebuilt when a setting changes; overlays compose a bitmap over the
   row. Format options carry a shader and the Transformer applies it to every output row. */
#ifndef LUMORA_SHADER_H
#define LUMORA_SHADER_H

#include "lumora/compose.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct LumoraShaderEffect LumoraShaderEffect;
typedef struct LumoraShader LumoraShader;

/* Effect kinds. */
#define LUMORA_EFFECT_NONE 0
#define LUMORA_EFFECT_COLOR 1
#define LUMORA_EFFECT_OVERLAY 2

/* Class "LumoraShaderEffect": a new effect is of kind 0 with the neutral settings. */
ZYN_CLASS_DECLARE(LumoraShaderEffect)
ZYN_CLASS_DECLARE_NEW(LumoraShaderEffect)
/* The kind (0 for null); setting it is how an empty effect becomes a colour effect. */
int32_t LumoraShaderEffect_getKind(const LumoraShaderEffect *effect);
int LumoraShaderEffect_setKind(LumoraShaderEffect *effect, int32_t kind);

/* Class "LumoraShader": an empty list of effects. */
ZYN_CLASS_DECLARE(LumoraShader)
ZYN_CLASS_DECLARE_NEW(LumoraShader)

/* Appends an effect (the list holds a reference); 0 or -1. */
int LumoraShader_addEffect(LumoraShader *shader, LumoraShaderEffect *effect);
/* The last effect when it is a colour effect, else a new colour effect appended (borrowed). */
LumoraShaderEffect *LumoraShader_getColorEffect(LumoraShader *shader);
/* Settings of the current colour effect; 0 or -1. saturation *= factor; exposure, contrast and
   brightness add their amounts; the temperature is kept within 1000..20000 K (6500 for <= 0);
   warmth -1..1 maps onto 1000..6500..20000 K. */
int LumoraShader_scaleSaturation(LumoraShader *shader, double factor);
int LumoraShader_addExposure(LumoraShader *shader, double amount);
int LumoraShader_addContrast(LumoraShader *shader, double amount);
int LumoraShader_addBrightness(LumoraShader *shader, double amount);
int LumoraShader_setTemperature(LumoraShader *shader, double kelvin);
int LumoraShader_setWarmth(LumoraShader *shader, double warmth);
/* A new colour effect whose table is the 768 bytes the stream delivers (applied after the other
   settings); -1 when the stream is not readable or yields fewer. */
int LumoraShader_loadTable(LumoraShader *shader, ZynStream *stream);
/* An overlay effect composing the bitmap (retained) over each row under the mode. */
int LumoraShader_addOverlay(LumoraShader *shader, LumoraBitmap *bitmap, LumoraComposeMode mode);
int32_t LumoraShader_getEffectCount(const LumoraShader *shader);
int32_t LumoraShader_getOverlayCount(const LumoraShader *shader);
/* Applies every effect to count pixels of row in colorMode; outWidth, outHeight, x and y place the
   row in the output image for overlays. Colour effects need 3 or 4 bytes per pixel. 0 or -1. */
int LumoraShader_shadeRow(LumoraShader *shader, uint8_t *row, int32_t count,
                          LumoraColorMode colorMode, int32_t outWidth, int32_t outHeight, int32_t x,
                          int32_t y);
/* Shades every visible row of the bitmap in place; 0 with nothing to apply, -1 on the first
   failure. */
int LumoraShader_applyToBitmap(LumoraBitmap *bitmap, LumoraShader *shader);

ZYN_END_DECLS

#endif
