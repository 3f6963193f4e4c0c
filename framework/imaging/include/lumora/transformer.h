/* The streaming resampler every decode and scale goes through. A producer configures a
   Transformer and pushes the source one row at a time; each row is cut to the viewport,
   resampled to the output width and mode, accumulated vertically with area weights until an
   output row is complete, shaded, optionally sharpened, and delivered to a target bitmap at an
   offset and/or to a line callback. Only a handful of rows are held at any time. */
#ifndef LUMORA_TRANSFORMER_H
#define LUMORA_TRANSFORMER_H

#include "lumora/bitmap.h"
#include "lumora/shader.h"

ZYN_BEGIN_DECLS

typedef struct Transformer Transformer;

/* Receives every finished output row: output width pixels in the output mode. */
typedef void (*TransformerLineFn)(Transformer *transformer, void *userData, const uint8_t *line);

/* Class "Transformer". */
ZYN_CLASS_DECLARE(Transformer)
ZYN_CLASS_DECLARE_NEW(Transformer)

/* Setters: 0, or -1 for a null Transformer or one that has received its first row. */
int Transformer_setGeometry(Transformer *t, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t outputWidth, int32_t outputHeight);
/* The source rectangle used (the whole source when its width or height is below 1). */
int Transformer_setViewport(Transformer *t, int32_t x, int32_t y, int32_t width, int32_t height);
int Transformer_setColorModes(Transformer *t, LumoraColorMode input, LumoraColorMode output);
/* The bitmap the rows go to (not retained: the caller keeps it alive until the release), and where
   the output starts inside its view. It stays locked from the first row until the release. */
int Transformer_setTarget(Transformer *t, LumoraBitmap *target, int32_t x, int32_t y);
int Transformer_setOutput(Transformer *t, TransformerLineFn callback, void *userData);
int Transformer_setLinearLight(Transformer *t, int32_t flag);
/* Row 0 of the output goes to the target's last row (relative to target y) when set. */
int Transformer_setBottomUp(Transformer *t, int32_t flag);
/* A 3 x 3 sharpening of the output with this amount; 0 or less (or not a number) turns it off. */
int Transformer_setSharpen(Transformer *t, float amount);
/* Retains the shader (null detaches) and drops the one held before. */
int Transformer_setShader(Transformer *t, LumoraShader *shader);
/* Pushes one source row (at least the source width in the input mode), top to bottom. The first
   push starts the Transformer and refuses a pair of modes the resampler cannot take. 0, or -1. */
int Transformer_pushLine(Transformer *t, const uint8_t *row);

/* Merges a new line into an accumulated one by their weights (same mode required); linear averages
   the colours in linear light. 0 or -1. */
int LumoraMerger_mergeLine(uint8_t *accumulated, LumoraColorMode accumulatedMode,
                           int32_t accumulatedWeight, const uint8_t *line, LumoraColorMode lineMode,
                           int32_t lineWeight, int32_t count, int32_t linear);

ZYN_END_DECLS

#endif
