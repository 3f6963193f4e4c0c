// Bitmaps: the class, the storage table, locking, resizing, views and attributes. A bitmap has no
// lock of its own: the lock count is a plain counter and one thread at a time uses a bitmap.
#include "lumora/bitmap.h"

#include "lumora/metadata.h"
#include "lumora/palette.h"
#include "lumora_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Keeps a bitmap's geometry and attributes, and leaves its pixels to a per-bitmap table of
// callbacks. Creation, the first lock and a resize work alike: the callback gets a copy of the
// geometry to change, and storeGeometry commits the copy on success, so a failure drops it. Buffer
// and pitch can be read while the bitmap is locked, and resizing is refused during that time.
// Views stack up, each cut to the one below, and move the start that getBuffer returns but not the
// raw buffer. A bitmap without a table has a size and a colour mode but no storage.
constexpr const char *kTag = "lumora::bitmap";

void *bitmapInit(void *object, int32_t) {
  LumoraBitmap *b = static_cast<LumoraBitmap *>(object);
  *b = LumoraBitmap{};
  // Mode and byte count must agree from the start, because storeGeometry recomputes the count only
  // when the mode changes.
  b->colorMode = LUMORA_MODE_RGBA;
  b->bytesPerPixel = 4;
  b->foreground = 0xffffffffu;
  b->composeMode = 2;
  return b;
}

void bitmapDestroy(void *object) {
  LumoraBitmap *b = static_cast<LumoraBitmap *>(object);
  if (b->ops) {
    // The callback runs first, while user data, metadata and palette are still in place. A failure
    // is logged and the teardown goes on.
    if (b->ops->destroy && b->ops->destroy(b) != 0) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "unexpected error in bitmap destructor");
    }
    ZynMem_free(b->ops);
    b->ops = nullptr;
  }
  if (b->viewStack) ZynArray_release(b->viewStack);
  if (b->metadata) LumoraMetadata_release(b->metadata);
  if (b->xmp) LumoraBitmapXmp_release(b->xmp);
  // The palette is freed outright, whereas metadata and XMP are shared objects that merely lose
  // one reference.
  LumoraPalette_free(b->palette);
  b->viewStack = nullptr;
  b->metadata = nullptr;
  b->xmp = nullptr;
  b->palette = nullptr;
}

// Returns a copy, so what a callback writes to it has no effect until storeGeometry is called.
LumoraBitmapGeometry geometryOf(const LumoraBitmap *b) {
  return LumoraBitmapGeometry{b->width, b->height, b->colorMode, b->buffer, b->pitch};
}

}  // namespace

void lumora::detail::storeGeometry(LumoraBitmap *b, const LumoraBitmapGeometry &g) {
  b->width = g.width;
  b->height = g.height;
  b->buffer = g.buffer;
  b->pitch = g.pitch;
  if (g.colorMode != b->colorMode) {
    b->colorMode = g.colorMode;
    b->bytesPerPixel = LumoraColorMode_bytesPerPixel(g.colorMode);
  }
}

using lumora::detail::storeGeometry;
using lumora::detail::visibleRect;

extern "C" {

ZYN_CLASS_DEFINE(LumoraBitmap, "LumoraBitmap", sizeof(LumoraBitmap), bitmapInit, bitmapDestroy,
                 nullptr)

LumoraBitmap *LumoraBitmap_newObject(void) {
  return static_cast<LumoraBitmap *>(LumoraBitmap_alloc());
}

// ---- Storage tables ----

int LumoraBitmapOps_setFlags(LumoraBitmapOps *ops, uint32_t flags) {
  if (!ops) return -1;
  ops->flags = flags;
  return 0;
}

// One use defines a setter and a getter, such as LumoraBitmapOps_setLock and
// LumoraBitmapOps_getLock. With a null table the setter returns -1 and the getter null. A null
// function is accepted and removes the callback, which the code below tests for before calling.
#define LUMORA_OPS_FIELD(Name, field, Type)                      \
  int LumoraBitmapOps_set##Name(LumoraBitmapOps *ops, Type fn) { \
    if (!ops) return -1;                                         \
    ops->field = fn;                                             \
    return 0;                                                    \
  }                                                              \
  Type LumoraBitmapOps_get##Name(const LumoraBitmapOps *ops) { return ops ? ops->field : nullptr; }

LUMORA_OPS_FIELD(Destroy, destroy, LumoraBitmapDestroyFn)
LUMORA_OPS_FIELD(Lock, lock, LumoraBitmapLockFn)
LUMORA_OPS_FIELD(Unlock, unlock, LumoraBitmapUnlockFn)
LUMORA_OPS_FIELD(Resize, resize, LumoraBitmapResizeFn)
LUMORA_OPS_FIELD(PutRows, putRows, LumoraBitmapPutRowsFn)
LUMORA_OPS_FIELD(PutBlock, putBlock, LumoraBitmapPutBlockFn)
LUMORA_OPS_FIELD(GetRows, getRows, LumoraBitmapGetRowsFn)
LUMORA_OPS_FIELD(GetRowsLayout, getRowsLayout, LumoraBitmapGetRowsLayoutFn)
#undef LUMORA_OPS_FIELD

uint32_t LumoraBitmapOps_getFlags(const LumoraBitmapOps *ops) { return ops ? ops->flags : 1u; }

// The no-storage flag wins when both flags are set, and a table with neither flag counts as having
// no storage.
int LumoraBitmapOps_hasNoStorage(const LumoraBitmapOps *ops) {
  if (!ops) return 1;
  return (ops->flags & LUMORA_OPS_NO_STORAGE) || !(ops->flags & LUMORA_OPS_STORAGE) ? 1 : 0;
}

// ---- Creation ----

LumoraBitmap *LumoraBitmap_newCustom(LumoraBitmapInitFn init, void *userData) {
  LumoraBitmap *b = LumoraBitmap_newObject();
  if (!b) return nullptr;
  // Zeroed memory leaves the callbacks null, so init installs just the ones it supports.
  LumoraBitmapOps *ops = static_cast<LumoraBitmapOps *>(ZynMem_calloc(1, sizeof(LumoraBitmapOps)));
  if (!ops) {
    LumoraBitmap_release(b);
    return nullptr;
  }
  ops->flags = LUMORA_OPS_STORAGE;
  b->ops = ops;
  b->userData = userData;
  // Init starts from an empty RGBA geometry with a null buffer, and fills in what it knows.
  LumoraBitmapGeometry g = geometryOf(b);
  if (!init || init(b, ops, &g) != 0) {
    // Detached first, so that the release runs none of the half-installed callbacks.
    b->ops = nullptr;
    ZynMem_free(ops);
    b->userData = nullptr;
    LumoraBitmap_release(b);
    return nullptr;
  }
  storeGeometry(b, g);
  return b;
}

// ---- Geometry and locking ----

int LumoraBitmap_lock(LumoraBitmap *b) {
  if (!b) return -1;
  // A nested lock just raises the count. The buffer and pitch from the first lock stay valid for
  // it, and the callback is not run again.
  if (b->lockCount > 0) {
    b->lockCount++;
    return 0;
  }
  if (b->ops && b->ops->lock) {
    LumoraBitmapGeometry g = geometryOf(b);
    if (b->ops->lock(b, &g) != 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "lockfn(%p) failed", static_cast<void *>(b));
      return -1;
    }
    // The storage may supply its buffer and pitch at lock time, which is why the getters refuse an
    // unlocked bitmap.
    storeGeometry(b, g);
  }
  b->lockCount = 1;
  return 0;
}

int LumoraBitmap_unlock(LumoraBitmap *b) {
  if (!b) return -1;
  // Refusing an unmatched unlock keeps the count from going below 0.
  if (b->lockCount == 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "trying to unlock bitmap %p which is not locked",
                 static_cast<void *>(b));
    return -1;
  }
  // When the callback fails the count stays as it was, so the bitmap is still locked.
  if (b->ops && b->ops->unlock && b->ops->unlock(b) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "unlockfn(%p) failed", static_cast<void *>(b));
    return -1;
  }
  b->lockCount--;
  return 0;
}

int LumoraBitmap_isLocked(const LumoraBitmap *b) { return b && b->lockCount ? 1 : 0; }

int LumoraBitmap_resize(LumoraBitmap *b, int32_t width, int32_t height) {
  if (!b) return -1;
  // A lock holder may have the buffer pointer and pitch in hand, and a resize could make both
  // stale.
  if (b->lockCount > 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "trying to resize locked bitmap");
    return -1;
  }
  // Negative sizes count as 0 for the limit. The callback still sees them as given, and the clamp
  // comes just before the geometry is stored.
  if (!lumora::detail::sizeWithinLimit(width < 0 ? 0 : width, height < 0 ? 0 : height)) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "bitmap size %dx%d exceeds the pixel limit", width, height);
    return -1;
  }
  LumoraBitmapGeometry g = geometryOf(b);
  g.width = width;
  g.height = height;
  if (b->ops && b->ops->resize) {
    if (b->ops->resize(b, &g) != 0) return -1;
  } else if (!LumoraBitmapOps_hasNoStorage(b->ops)) {
    // Pixels exist that nobody could reallocate: recording a new size would lie about them.
    return -1;
  }
  if (g.width < 0) g.width = 0;
  if (g.height < 0) g.height = 0;
  storeGeometry(b, g);
  return 0;
}

LumoraColorMode LumoraBitmap_getColorMode(const LumoraBitmap *b) {
  return b ? b->colorMode : LUMORA_MODE_RGBA;
}
int32_t LumoraBitmap_getBytesPerPixel(const LumoraBitmap *b) { return b ? b->bytesPerPixel : 0; }
int32_t LumoraBitmap_getBitsPerPixel(const LumoraBitmap *b) {
  return b ? LumoraColorMode_bitsPerPixel(b->colorMode) : 0;
}
int32_t LumoraBitmap_getWidth(const LumoraBitmap *b) { return b ? b->width : 0; }
int32_t LumoraBitmap_getHeight(const LumoraBitmap *b) { return b ? b->height : 0; }

// The size is that of the visible rectangle once a view stack exists, and otherwise the full
// width.
int32_t LumoraBitmap_getVisibleWidth(const LumoraBitmap *b) {
  if (!b) return 0;
  return b->viewStack ? visibleRect(b).width : b->width;
}

int32_t LumoraBitmap_getVisibleHeight(const LumoraBitmap *b) {
  if (!b) return 0;
  return b->viewStack ? visibleRect(b).height : b->height;
}

int32_t LumoraBitmap_getPitch(const LumoraBitmap *b) {
  if (!b) return 0;
  if (!b->lockCount) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "can't get pitch on unlocked bitmap");
    return 0;
  }
  return b->pitch;
}

// A view shifts the start of the rows but not the distance between them, so both pitches are the
// same.
int32_t LumoraBitmap_getRawPitch(const LumoraBitmap *b) { return LumoraBitmap_getPitch(b); }

uint8_t *LumoraBitmap_getRawBuffer(const LumoraBitmap *b) {
  if (!b) return nullptr;
  if (!b->lockCount) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "can't get buffer on unlocked bitmap");
    return nullptr;
  }
  return b->buffer;
}

uint8_t *LumoraBitmap_getBuffer(const LumoraBitmap *b) {
  // The null and lock checks, with their log message, happen in this call.
  uint8_t *buffer = LumoraBitmap_getRawBuffer(b);
  if (!buffer || !b->viewStack) return buffer;
  LumoraIntRect v = visibleRect(b);
  // For a view at (10, 5), a pitch of 400 and 4 bytes per pixel, the offset is 5 * 400 + 10 * 4 =
  // 2040. The 64-bit products keep large bitmaps from overflowing.
  return buffer + int64_t(v.y) * b->pitch + int64_t(v.x) * b->bytesPerPixel;
}

uint8_t *LumoraBitmap_getPixelData(const LumoraBitmap *b) { return LumoraBitmap_getBuffer(b); }

int LumoraBitmap_hasNoStorage(const LumoraBitmap *b) {
  return !b || LumoraBitmapOps_hasNoStorage(b->ops) ? 1 : 0;
}

// ---- View stack ----

int LumoraBitmap_pushView(LumoraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!b) return -1;
  if (!b->viewStack) {
    b->viewStack = ZynArray_newWithElementSize(sizeof(LumoraIntRect));
    if (!b->viewStack) return -1;
    ZynArray_setCapacity(b->viewStack, 2);
  }
  LumoraIntRect r;
  LumoraIntRect_set(&r, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
  const LumoraIntRect *top = lumora::detail::topView(b);
  // The new view is given relative to the top one, but the stack holds absolute rectangles. With
  // (10, 10, 100, 100) on top, pushing (95, 0, 20, 20) moves to (105, 10) and is cut to (105, 10,
  // 5, 20). With no view below, r is stored as given.
  if (top && !LumoraIntRect_isEmpty(&r)) {
    int64_t rx = int64_t(r.x) + top->x, ry = int64_t(r.y) + top->y;
    // A start outside 32 bits lies beyond every bounded view: nothing remains.
    if (rx > INT32_MAX || ry > INT32_MAX || rx < INT32_MIN || ry < INT32_MIN) {
      r = {0, 0, 0, 0};
    } else {
      r.x = int32_t(rx);
      r.y = int32_t(ry);
      LumoraIntRect_intersect(&r, &r, top);
    }
  } else if (top) {
    // An empty view is pushed all the same, so that the caller's matching pop removes this entry
    // and not the one below.
    r = {0, 0, 0, 0};
  }
  return ZynArray_append(b->viewStack, &r) == 0 ? 0 : -1;
}

int LumoraBitmap_popView(LumoraBitmap *b) {
  if (!b || !b->viewStack) return -1;
  return ZynArray_removeLast(b->viewStack) == 0 ? 0 : -1;
}

int LumoraBitmap_clearViews(LumoraBitmap *b) {
  if (!b) return -1;
  // The array itself is kept for later pushes and released by bitmapDestroy.
  if (b->viewStack) ZynArray_clear(b->viewStack);
  return 0;
}

// ---- Attributes ----

int32_t LumoraBitmap_getComposeMode(const LumoraBitmap *b) {
  // A null bitmap or a stored 0 reads as mode 1, while a new bitmap starts with 2.
  return b && b->composeMode ? b->composeMode : 1;
}

// A null bitmap or a mode of 0 is ignored, and the call still reports success.
int LumoraBitmap_setComposeMode(LumoraBitmap *b, int32_t mode) {
  if (b && mode) b->composeMode = mode;
  return 0;
}

uint32_t LumoraBitmap_getForeground(const LumoraBitmap *b) { return b ? b->foreground : 0; }
uint32_t LumoraBitmap_getBackground(const LumoraBitmap *b) { return b ? b->background : 0; }

int LumoraBitmap_setForeground(LumoraBitmap *b, uint32_t colour) {
  if (!b) return -1;
  b->foreground = colour;
  return 0;
}

int LumoraBitmap_setBackground(LumoraBitmap *b, uint32_t colour) {
  if (!b) return -1;
  b->background = colour;
  return 0;
}

// The reference stays with the bitmap, so a caller that keeps the pointer must retain it.
LumoraMetadata *LumoraBitmap_getMetadata(const LumoraBitmap *b) {
  return b ? b->metadata : nullptr;
}

int LumoraBitmap_setMetadata(LumoraBitmap *b, LumoraMetadata *metadata) {
  if (!b) return -1;
  // The new object is retained before the old one is released. Setting the same object again could
  // otherwise destroy it in between. If the retain fails the old one stays, and passing null
  // clears the field.
  if (metadata && !LumoraMetadata_retain(metadata)) return -1;
  if (b->metadata) LumoraMetadata_release(b->metadata);
  b->metadata = metadata;
  return 0;
}

LumoraBitmapXmp *LumoraBitmap_getXmp(const LumoraBitmap *b) { return b ? b->xmp : nullptr; }

int LumoraBitmap_setXmp(LumoraBitmap *b, LumoraBitmapXmp *xmp) {
  if (!b) return -1;
  // Same order as in LumoraBitmap_setMetadata, for the same reason.
  if (xmp && !LumoraBitmapXmp_retain(xmp)) return -1;
  if (b->xmp) LumoraBitmapXmp_release(b->xmp);
  b->xmp = xmp;
  return 0;
}

int32_t LumoraBitmap_getOrientation(const LumoraBitmap *b) { return b ? b->orientation : 0; }

int LumoraBitmap_setOrientation(LumoraBitmap *b, int32_t value) {
  if (!b) return -1;
  b->orientation = value;
  return 0;
}

LumoraPalette *LumoraBitmap_getPalette(const LumoraBitmap *b) { return b ? b->palette : nullptr; }
void *LumoraBitmap_getUserData(const LumoraBitmap *b) { return b ? b->userData : nullptr; }

// Hands back the previous pointer so that the caller can dispose of it. The bitmap does not free
// user data, not even in bitmapDestroy.
void *LumoraBitmap_setUserData(LumoraBitmap *b, void *data) {
  if (!b) return nullptr;
  void *old = b->userData;
  b->userData = data;
  return old;
}

}  // extern "C"
