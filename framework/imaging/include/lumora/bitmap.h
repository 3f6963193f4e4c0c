/* The picture object of the imaging library. A bitmap's pixels live in a storage described by a
   table of callbacks that its maker installs; they are reachable only between a lock and the
   matching unlock, and every reader addresses them through the current view, the top of a stack of
   clipping rectangles that only ever narrows. Colours held by a bitmap are four bytes red, green,
   blue, alpha as they lie in memory (byte 0 of the uint32 is red). */
#ifndef LUMORA_BITMAP_H
#define LUMORA_BITMAP_H

#include "lumora/colormode.h"
#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct LumoraBitmap LumoraBitmap;
typedef struct LumoraBitmapOps LumoraBitmapOps;
typedef struct LumoraMetadata LumoraMetadata;
typedef struct LumoraBitmapXmp LumoraBitmapXmp;
typedef struct LumoraPalette LumoraPalette;

/* What the storage callbacks see and may change. The bitmap fills it from its own fields before a
   call and copies it back after a successful one (the mode only when it changed). */
typedef struct LumoraBitmapGeometry {
  int32_t width;
  int32_t height;
  int32_t colorMode;
  uint8_t *buffer;
  int32_t pitch;
} LumoraBitmapGeometry;

/* Storage callbacks; a non-zero result is a failure. */
typedef int (*LumoraBitmapDestroyFn)(LumoraBitmap *bitmap);
typedef int (*LumoraBitmapLockFn)(LumoraBitmap *bitmap, LumoraBitmapGeometry *geometry);
typedef int (*LumoraBitmapUnlockFn)(LumoraBitmap *bitmap);
typedef int (*LumoraBitmapResizeFn)(LumoraBitmap *bitmap, LumoraBitmapGeometry *geometry);
/* Optional direct transfers, at coordinates of the storage's own (the bitmap's full area): rows of
   the storage's layout (rgba for every storage that has them, rowBytes apart) into a rectangle;
   one rgba pixel over a rectangle; rows out of a rectangle; sampled rgba pixels at
   (x + offsets[2i], y + offsets[2i + 1]) for count offset pairs, *outside set non-zero when some
   fell outside. */
typedef int (*LumoraBitmapPutRowsFn)(LumoraBitmap *bitmap, const uint8_t *rgba, int32_t rowBytes,
                                     int32_t x, int32_t y, int32_t width, int32_t height);
typedef int (*LumoraBitmapPutBlockFn)(LumoraBitmap *bitmap, const uint8_t *pixel, int32_t x,
                                      int32_t y, int32_t width, int32_t height);
typedef int (*LumoraBitmapGetRowsFn)(LumoraBitmap *bitmap, uint8_t *destination, int32_t rowBytes,
                                     int32_t x, int32_t y, int32_t width, int32_t height);
typedef int (*LumoraBitmapGetRowsLayoutFn)(LumoraBitmap *bitmap, uint8_t *destination, int32_t x,
                                           int32_t y, const int32_t *offsets, int32_t count,
                                           int32_t *outside);

/* Flag bits of a storage table. Bit 0 marks a bitmap without pixel storage; a table with neither
   bit 1 nor bit 2 counts as storage-less too. A new table has flags 6. */
#define LUMORA_OPS_NO_STORAGE 1u
#define LUMORA_OPS_STORAGE 6u

/* Setters: 0, or -1 for a null table. Getters: null (flags: 1) for a null table. */
int LumoraBitmapOps_setFlags(LumoraBitmapOps *ops, uint32_t flags);
int LumoraBitmapOps_setDestroy(LumoraBitmapOps *ops, LumoraBitmapDestroyFn fn);
int LumoraBitmapOps_setLock(LumoraBitmapOps *ops, LumoraBitmapLockFn fn);
int LumoraBitmapOps_setUnlock(LumoraBitmapOps *ops, LumoraBitmapUnlockFn fn);
int LumoraBitmapOps_setResize(LumoraBitmapOps *ops, LumoraBitmapResizeFn fn);
int LumoraBitmapOps_setPutRows(LumoraBitmapOps *ops, LumoraBitmapPutRowsFn fn);
int LumoraBitmapOps_setPutBlock(LumoraBitmapOps *ops, LumoraBitmapPutBlockFn fn);
int LumoraBitmapOps_setGetRows(LumoraBitmapOps *ops, LumoraBitmapGetRowsFn fn);
int LumoraBitmapOps_setGetRowsLayout(LumoraBitmapOps *ops, LumoraBitmapGetRowsLayoutFn fn);
uint32_t LumoraBitmapOps_getFlags(const LumoraBitmapOps *ops);
LumoraBitmapDestroyFn LumoraBitmapOps_getDestroy(const LumoraBitmapOps *ops);
LumoraBitmapLockFn LumoraBitmapOps_getLock(const LumoraBitmapOps *ops);
LumoraBitmapUnlockFn LumoraBitmapOps_getUnlock(const LumoraBitmapOps *ops);
LumoraBitmapResizeFn LumoraBitmapOps_getResize(const LumoraBitmapOps *ops);
LumoraBitmapPutRowsFn LumoraBitmapOps_getPutRows(const LumoraBitmapOps *ops);
LumoraBitmapPutBlockFn LumoraBitmapOps_getPutBlock(const LumoraBitmapOps *ops);
LumoraBitmapGetRowsFn LumoraBitmapOps_getGetRows(const LumoraBitmapOps *ops);
LumoraBitmapGetRowsLayoutFn LumoraBitmapOps_getGetRowsLayout(const LumoraBitmapOps *ops);
/* 1 for a null table, for flags with bit 0 set and for flags with neither bit 1 nor bit 2. */
int LumoraBitmapOps_hasNoStorage(const LumoraBitmapOps *ops);

/* Class "LumoraBitmap". */
ZYN_CLASS_DECLARE(LumoraBitmap)
/* A bare instance with the defaults and no storage table (storage-less), or null. */
LumoraBitmap *LumoraBitmap_newObject(void);

/* Called by LumoraBitmap_newCustom with the fresh bitmap, its new table (flags 6, no callbacks)
   and a geometry of 0 x 0, mode 1, no buffer, pitch 0; installs callbacks and may fill the
   geometry. Non-zero refuses: no callback of the table runs and the maker frees its data. */
typedef int (*LumoraBitmapInitFn)(LumoraBitmap *bitmap, LumoraBitmapOps *ops,
                                  LumoraBitmapGeometry *geometry);
/* A bitmap over custom storage with userData (not owned by the bitmap: the storage's destroy
   callback owns it), or null. */
LumoraBitmap *LumoraBitmap_newCustom(LumoraBitmapInitFn init, void *userData);

/* ---- Geometry and locking (all accept null) ---- */

/* 0, or -1. The first lock runs the storage's lock callback, which may refresh the geometry. */
int LumoraBitmap_lock(LumoraBitmap *b);
/* 0, or -1 (not locked, or the unlock callback failed: the count stays). */
int LumoraBitmap_unlock(LumoraBitmap *b);
int LumoraBitmap_isLocked(const LumoraBitmap *b);
/* 0, or -1 (locked, above the pixel limit of 2^28, refused by the storage, or a storage without
   a resize callback). A storage-less bitmap without callback records the size (negatives as 0). */
int LumoraBitmap_resize(LumoraBitmap *b, int32_t width, int32_t height);
/* The mode (1 for null) and its bytes and bits per pixel (0 for null). */
LumoraColorMode LumoraBitmap_getColorMode(const LumoraBitmap *b);
int32_t LumoraBitmap_getBytesPerPixel(const LumoraBitmap *b);
int32_t LumoraBitmap_getBitsPerPixel(const LumoraBitmap *b);
/* The full size (0 for null). */
int32_t LumoraBitmap_getWidth(const LumoraBitmap *b);
int32_t LumoraBitmap_getHeight(const LumoraBitmap *b);
/* The size of the bitmap's rectangle intersected with the top view; no lock needed. */
int32_t LumoraBitmap_getVisibleWidth(const LumoraBitmap *b);
int32_t LumoraBitmap_getVisibleHeight(const LumoraBitmap *b);
/* Bytes from one row to the next of a locked bitmap (0, with an error logged, when unlocked). */
int32_t LumoraBitmap_getPitch(const LumoraBitmap *b);
int32_t LumoraBitmap_getRawPitch(const LumoraBitmap *b);
/* The first pixel of the current view of a locked bitmap (null, with an error logged, when
   unlocked; null when the storage has no buffer). */
uint8_t *LumoraBitmap_getBuffer(const LumoraBitmap *b);
uint8_t *LumoraBitmap_getPixelData(const LumoraBitmap *b);
/* The storage's buffer of a locked bitmap, without the view offset. */
uint8_t *LumoraBitmap_getRawBuffer(const LumoraBitmap *b);
/* 1 for null and for storage-less bitmaps (readers stop after the header then). */
int LumoraBitmap_hasNoStorage(const LumoraBitmap *b);

/* ---- View stack ---- */

/* Pushes the rectangle (relative to the top view and clipped by it); 0, or -1. */
int LumoraBitmap_pushView(LumoraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height);
/* 0, or -1 when nothing could be removed. */
int LumoraBitmap_popView(LumoraBitmap *b);
int LumoraBitmap_clearViews(LumoraBitmap *b);

/* ---- Attributes ---- */

/* The default composition mode of drawing (1 when unset or for null); setting 0 is ignored. */
int32_t LumoraBitmap_getComposeMode(const LumoraBitmap *b);
int LumoraBitmap_setComposeMode(LumoraBitmap *b, int32_t mode);
/* Colours as four bytes r, g, b, a in memory order; setters return 0 (-1 for null). */
uint32_t LumoraBitmap_getForeground(const LumoraBitmap *b);
int LumoraBitmap_setForeground(LumoraBitmap *b, uint32_t colour);
uint32_t LumoraBitmap_getBackground(const LumoraBitmap *b);
int LumoraBitmap_setBackground(LumoraBitmap *b, uint32_t colour);
/* Borrowed. The setters retain the new record (refused: -1) and release the old; null detaches. */
LumoraMetadata *LumoraBitmap_getMetadata(const LumoraBitmap *b);
int LumoraBitmap_setMetadata(LumoraBitmap *b, LumoraMetadata *metadata);
LumoraBitmapXmp *LumoraBitmap_getXmp(const LumoraBitmap *b);
int LumoraBitmap_setXmp(LumoraBitmap *b, LumoraBitmapXmp *xmp);
/* The EXIF orientation recorded by a reader (0: none). */
int32_t LumoraBitmap_getOrientation(const LumoraBitmap *b);
int LumoraBitmap_setOrientation(LumoraBitmap *b, int32_t value);
/* The palette of an indexed bitmap, owned by the bitmap (null when none). */
LumoraPalette *LumoraBitmap_getPalette(const LumoraBitmap *b);
/* The storage's private data; the setter returns the previous value. */
void *LumoraBitmap_getUserData(const LumoraBitmap *b);
void *LumoraBitmap_setUserData(LumoraBitmap *b, void *data);

ZYN_END_DECLS

#endif
