/* Regions: areas of the integer plane made of non-overlapping boxes kept in a banded form (boxes
   sorted by top then left; boxes of one band share top and bottom; touching spans merged; equal
   neighbouring bands coalesced), so that union, intersection, difference and containment run as
   linear sweeps. Line drawing clips to a region's boxes. A plain record owned by its creator. */
#ifndef LUMORA_REGION_H
#define LUMORA_REGION_H

#include "lumora/rect.h"

ZYN_BEGIN_DECLS

typedef struct LumoraRegion LumoraRegion;

/* An empty region, or null. */
LumoraRegion *LumoraRegion_new(void);
/* A region of one box (empty for a width or height of 0 or less), or null. */
LumoraRegion *LumoraRegion_newFromRect(int32_t x, int32_t y, int32_t width, int32_t height);
void LumoraRegion_free(LumoraRegion *region);

int64_t LumoraRegion_getCount(const LumoraRegion *region);
/* Box index as a rectangle (out may be null); 0, or -1 for a null region or a bad index. */
int LumoraRegion_getRect(const LumoraRegion *region, int64_t index, LumoraIntRect *out);
/* The bounding box (each output optional); 1. */
int LumoraRegion_getBounds(const LumoraRegion *region, int32_t *x, int32_t *y, int32_t *width,
                           int32_t *height);
int LumoraRegion_isEmpty(const LumoraRegion *region);
int LumoraRegion_equals(const LumoraRegion *a, const LumoraRegion *b);
/* Moves every box; 1. */
int LumoraRegion_offset(LumoraRegion *region, int32_t dx, int32_t dy);

/* result = a op b (result may be a or b); 1 (a failed allocation leaves the result empty). */
int LumoraRegion_union(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b);
int LumoraRegion_intersect(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b);
int LumoraRegion_subtract(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b);
int LumoraRegion_xor(LumoraRegion *result, const LumoraRegion *a, const LumoraRegion *b);
/* result = source united with one box (a width or height of 0 or less adds nothing). */
int LumoraRegion_unionRect(LumoraRegion *result, const LumoraRegion *source, int32_t x, int32_t y,
                           int32_t width, int32_t height);
int LumoraRegion_makeEmpty(LumoraRegion *region);
/* Shrinks by dx on each side horizontally and dy vertically; negative amounts grow. 0. */
int LumoraRegion_shrink(LumoraRegion *region, int32_t dx, int32_t dy);

/* 1 when a box holds the point (also for a null region: no region, no limit), else 0. */
int LumoraRegion_containsPoint(const LumoraRegion *region, int32_t x, int32_t y);
/* 0 outside, 1 wholly inside, 2 partly inside; 1 for a null region. */
int LumoraRegion_containsRect(const LumoraRegion *region, int32_t x, int32_t y, int32_t width,
                              int32_t height);
/* The order to copy the boxes in when the area moves by (toX - fromX, toY - fromY) inside one
   surface so that no box is overwritten before it is read: count indices, freed with
   LumoraRegion_freeOrder; null when empty or out of memory. */
int64_t *LumoraRegion_copyOrder(const LumoraRegion *region, int32_t fromX, int32_t fromY,
                                int32_t toX, int32_t toY);
void LumoraRegion_freeOrder(int64_t *order);

ZYN_END_DECLS

#endif
