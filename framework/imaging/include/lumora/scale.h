/* Scaling one bitmap into another: the source's visible area is placed by format options and
   streamed row by row through a Transformer into the destination; a destination that keeps its
   size gets its background colour in the strips the placement leaves free. */
#ifndef LUMORA_SCALE_H
#define LUMORA_SCALE_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Scales the source's visible area into the destination as the state's options describe (a null
   state: default options); the destination and source rectangles go to the out pointers when
   given. The number of source rows streamed, for a destination without storage the placement's
   height; -1 on failure. */
int LumoraBitmap_scaleWithState(LumoraBitmap *destination, LumoraBitmap *source,
                                LumoraDecoderState *state, LumoraIntRect *outPlacement,
                                LumoraIntRect *outSource);
/* The same with a state made over the options (null: defaults). */
int LumoraBitmap_scale(LumoraBitmap *destination, LumoraBitmap *source,
                       LumoraFormatOptions *options);

ZYN_END_DECLS

#endif
