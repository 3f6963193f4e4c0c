/* Row resampling: one row of w pixels into n, converting the mode on the way. Shrinking averages
   the covered source area exactly (a box filter in 1/1024 pixel); enlarging repeats pixels and
   blends only across pixel boundaries. Transparent pixels add coverage but no colour. */
#ifndef LUMORA_RESAMPLE_H
#define LUMORA_RESAMPLE_H

#include "lumora/colormode.h"

ZYN_BEGIN_DECLS

/* Right edges of the n destination pixels in 1/1024 source pixels: entry i = (i + 1) w 1024 / n. */
typedef struct LumoraRowPositions LumoraRowPositions;

/* A table for n destination and w source pixels (no entries when either is 0), or null. */
LumoraRowPositions *LumoraRowPositions_new(int32_t n, int32_t w);
void LumoraRowPositions_free(LumoraRowPositions *table);
/* The entries (null when none) and their count. */
const int32_t *LumoraRowPositions_entries(const LumoraRowPositions *table, int32_t *count);

/* Resamples w source pixels into n. With n = w a plain run conversion; otherwise the destination
   is 1, 3, 9, 10 or 11 and the source 1, 3, 9, 10, 11 or 27, or both modes are equal. linear
   averages the colours in linear light. positions may be null. 0, or -1 for a refused pair or
   w < 1 (n <= 0 does nothing). */
int LumoraColorSpace_resampleRow(uint8_t *destination, int32_t n, LumoraColorMode destinationMode,
                                 const uint8_t *source, int32_t w, LumoraColorMode sourceMode,
                                 const LumoraRowPositions *positions, int32_t linear);
/* The same with a table, used only when it was made for exactly (n, w). */
int LumoraColorSpace_resampleRowWithTable(const LumoraRowPositions *table, uint8_t *destination,
                                          int32_t n, LumoraColorMode destinationMode,
                                          const uint8_t *source, int32_t w,
                                          LumoraColorMode sourceMode, int32_t linear);
/* The row converter of pixel writes and reads: resampling without table, in linear light. */
int LumoraColorSpace_convertRow(uint8_t *destination, int32_t n, LumoraColorMode destinationMode,
                                const uint8_t *source, int32_t w, LumoraColorMode sourceMode);

ZYN_END_DECLS

#endif
