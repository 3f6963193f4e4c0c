/* Bitmaps as float tensors (height x width x channels, packed 32-bit floats): the pixel-to-value
   conversion for any channel count and range, and the letterboxed three-channel input of the
   classifier and detector. */
#ifndef LUMORA_TENSOR_H
#define LUMORA_TENSOR_H

#include "lumora/bitmap.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* A new tensor of the visible area: per pixel channels values byte / 255 mapped onto low..high,
   from the first bytes in memory order; one channel from three or four bytes is the gray
   (3 b0 + 12 b1 + b2) >> 4; three or four from one byte repeat it (the fourth is high); values
   beyond the pixel's bytes are low. Null for fewer than one channel, more channels than bytes
   (other than 1, 3 or 4), an empty view, no buffer or no memory. */
ZynTensor *LumoraBitmap_toTensor(LumoraBitmap *bitmap, int32_t channels, float low, float high);
/* Three channels 0..1 of the bitmap letterboxed into width x height on mid-grey (a negative side
   keeps the bitmap's own); without scaling when the sizes are the bitmap's. Null for a zero side,
   an empty bitmap, a mode memory bitmaps cannot hold, or failure. */
ZynTensor *LumoraBitmap_toScaledTensor(LumoraBitmap *bitmap, int32_t width, int32_t height);

ZYN_END_DECLS

#endif
