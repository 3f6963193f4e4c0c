/* The two storage kinds the library installs itself: memory storage (one block owned by the bitmap
   or lent by the caller) and size-only storage, which has no pixels and serves to learn an image's
   size without decoding it. */
#ifndef LUMORA_MEMORY_H
#define LUMORA_MEMORY_H

#include "lumora/bitmap.h"

ZYN_BEGIN_DECLS

/* Flag of a memory storage: the storage owns the block (frees it, may reallocate it on resize). */
#define LUMORA_MEMORY_OWNED 1

/* A memory bitmap of mode 1, 5, 11, 13 or 28 (other modes: null) over buffer with the given
   geometry; negative sizes and sizes above the pixel limit are refused. An indexed bitmap gets a
   256-entry palette. One reference for the caller, or null. */
LumoraBitmap *LumoraBitmap_newMemory(LumoraColorMode mode, int32_t width, int32_t height,
                                     int32_t pitch, uint8_t *buffer, int32_t flags);
/* An empty owned memory bitmap (0 x 0, no block) of the mode; LumoraBitmap_resize gives it
   pixels. LumoraBitmap_new is mode 1, the others 11, 13 and 28. */
LumoraBitmap *LumoraBitmap_newWithMode(LumoraColorMode mode);
LumoraBitmap *LumoraBitmap_new(void);
LumoraBitmap *LumoraBitmap_newRGB(void);
LumoraBitmap *LumoraBitmap_newGray(void);
LumoraBitmap *LumoraBitmap_newIndexed(void);
/* A memory bitmap over caller memory, which must outlive it; null for a null buffer. It may shrink
   and grow back up to its own size, never beyond. */
LumoraBitmap *LumoraBitmap_newFromBuffer(LumoraColorMode mode, int32_t width, int32_t height,
                                         int32_t pitch, uint8_t *buffer);
LumoraBitmap *LumoraBitmap_wrapBuffer(LumoraColorMode mode, int32_t width, int32_t height,
                                      int32_t pitch, uint8_t *buffer);
/* A bitmap without pixel storage that records the size it is resized to (a request <= 0 on an
   axis keeps the current visible size there); a lock only counts and gives no buffer. */
LumoraBitmap *LumoraBitmap_newSizeOnly(void);

ZYN_END_DECLS

#endif
