/* Composition: how a source combines with the destination under one of seventeen modes, on
   straight rgba bytes, for rows and for one-colour fills of a rectangle (optionally through a
   tiled on/off mask). Other colour modes can only be replaced. */
#ifndef LUMORA_COMPOSE_H
#define LUMORA_COMPOSE_H

#include "lumora/bitmap.h"

ZYN_BEGIN_DECLS

typedef int32_t LumoraComposeMode;

enum {
  LUMORA_COMPOSE_DEFAULT = 0, /* a fill's: the bitmap's own mode */
  LUMORA_COMPOSE_REPLACE = 1,
  LUMORA_COMPOSE_OVER = 2,
  LUMORA_COMPOSE_OVER_LINEAR = 3,
  LUMORA_COMPOSE_UNDER = 4,
  LUMORA_COMPOSE_UNDER_LINEAR = 5,
  LUMORA_COMPOSE_PLUS = 6,
  LUMORA_COMPOSE_MINUS = 7,
  LUMORA_COMPOSE_ADD = 8,
  LUMORA_COMPOSE_SUBTRACT = 9,
  LUMORA_COMPOSE_DIFFERENCE = 10,
  LUMORA_COMPOSE_BUMP = 11,
  LUMORA_COMPOSE_MAP = 12,
  LUMORA_COMPOSE_MIX = 13,
  LUMORA_COMPOSE_MULTIPLY = 14,
  LUMORA_COMPOSE_LUMA_OVER = 15,
  LUMORA_COMPOSE_INVERSE_LUMA_OVER = 16,
  LUMORA_COMPOSE_LUMA_SCALE = 17
};

/* Composes a row in place: destination in mode 1 (or 9, premultiplied, brought to straight alpha
   for the arithmetic), source in mode 1. When the counts differ, destination pixel i takes source
   pixel i (sourceCount - 1) / (destinationCount - 1). 0; -1 (logged) for refused modes; a source
   count below 1 does nothing. */
int LumoraCompose_rows(uint8_t *destination, LumoraColorMode destinationMode,
                       int32_t destinationCount, const uint8_t *source, LumoraColorMode sourceMode,
                       int32_t sourceCount, LumoraComposeMode mode);
/* Composes one packed ARGB colour onto a rectangle of the view; with a mask (one byte per pixel,
   tiled from maskX, maskY) only where the mask is not 0. Bitmaps other than rgba take mode 1
   (replace) only. 0, or -1. */
int LumoraBitmap_composeFillMasked(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height, uint32_t colour, LumoraComposeMode mode,
                                   LumoraBitmap *mask, int32_t maskX, int32_t maskY);
int LumoraBitmap_composeFill(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint32_t colour, LumoraComposeMode mode);
int LumoraBitmap_composeFillAll(LumoraBitmap *bitmap, uint32_t colour, LumoraComposeMode mode);
/* Writes the source's visible pixels at x, y of the destination under the mode. */
int LumoraBitmap_composeBitmap(LumoraBitmap *destination, LumoraBitmap *source, int32_t x,
                               int32_t y, LumoraComposeMode mode);

ZYN_END_DECLS

#endif
