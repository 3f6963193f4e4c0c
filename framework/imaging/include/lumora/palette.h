/* The palette of an indexed bitmap (colour mode 28): up to 256 entries of four bytes r, g, b, a,
   and an optional transparent index. A plain record owned by its creator (a bitmap frees its
   own). */
#ifndef LUMORA_PALETTE_H
#define LUMORA_PALETTE_H

#include "lumora/bitmap.h"

ZYN_BEGIN_DECLS

/* An empty palette (count 0, capacity 256, no transparent index), or null. */
LumoraPalette *LumoraPalette_new(void);
void LumoraPalette_free(LumoraPalette *palette);
int32_t LumoraPalette_getCount(const LumoraPalette *palette);
/* 0, or -1 unless 1 <= n <= capacity; entries dropped by shrinking become opaque black. */
int LumoraPalette_setCount(LumoraPalette *palette, int32_t n);
/* The index, or -1 unless 0 <= index < count; the entry becomes red, green, blue, 255. */
int32_t LumoraPalette_setEntry(LumoraPalette *palette, int32_t index, int32_t red, int32_t green,
                               int32_t blue);
/* The index, or -1 unless 0 <= index < count; out pointers may be null. */
int32_t LumoraPalette_getEntry(const LumoraPalette *palette, int32_t index, int32_t *red,
                               int32_t *green, int32_t *blue);
/* The transparent index, -1 for none or null. */
int32_t LumoraPalette_getTransparent(const LumoraPalette *palette);
/* -1 when index >= count (or null); else stores it (a negative index stores -1) and returns 0. */
int LumoraPalette_setTransparent(LumoraPalette *palette, int32_t index);
/* The entry nearest in squared distance (the lower index on ties), -1 when empty or null. */
int32_t LumoraPalette_findNearest(const LumoraPalette *palette, int32_t red, int32_t green,
                                  int32_t blue);

ZYN_END_DECLS

#endif
