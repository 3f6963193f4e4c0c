// The imaging library's internal records and fast paths: the layouts behind the opaque types and
// the view arithmetic every pixel operation repeats. Library sources and tests include it; the
// public headers never do.
#pragma once

#include <cstdint>

#include "lumora/bitmap.h"
#include "lumora/rect.h"
#include "zynsal/array.h"

struct LumoraBitmapOps {
  uint32_t flags;
  LumoraBitmapDestroyFn destroy;
  LumoraBitmapLockFn lock;
  LumoraBitmapUnlockFn unlock;
  LumoraBitmapResizeFn resize;
  LumoraBitmapPutRowsFn putRows;
  LumoraBitmapPutBlockFn putBlock;
  LumoraBitmapGetRowsFn getRows;
  LumoraBitmapGetRowsLayoutFn getRowsLayout;
};

struct LumoraBitmap {
  uint32_t lockCount;
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t colorMode;
  int32_t bytesPerPixel;
  LumoraMetadata *metadata;
  LumoraBitmapXmp *xmp;
  int32_t orientation;
  ZynArray *viewStack;  // of LumoraIntRect
  uint8_t *buffer;
  LumoraBitmapOps *ops;
  void *userData;
  LumoraPalette *palette;
  uint32_t background;
  uint32_t foreground;
  int32_t composeMode;
};

struct LumoraPalette {
  int32_t count;
  int32_t capacity;
  int32_t transparent;
  uint32_t *entries;  // four bytes r, g, b, a each, in memory order
};

namespace lumora::detail {

// No bitmap holds more pixels than this; sizes from files and scripts are checked against it
// before anything is allocated.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

inline bool sizeWithinLimit(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width * height <= kMaxPixels;
}

inline int32_t clampToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The top view, or null without views.
inline const LumoraIntRect *topView(const LumoraBitmap *b) {
  if (!b->viewStack) return nullptr;
  return static_cast<const LumoraIntRect *>(ZynArray_last(b->viewStack));
}

// The visible area in full-bitmap coordinates: the bitmap's rectangle cut by the top view.
inline LumoraIntRect visibleRect(const LumoraBitmap *b) {
  LumoraIntRect full = {0, 0, b->width, b->height};
  const LumoraIntRect *top = topView(b);
  if (!top) return full;
  LumoraIntRect r;
  LumoraIntRect_intersect(&r, &full, top);
  return r;
}

// Bitmap fields from a geometry record after a storage callback succeeded.
void storeGeometry(LumoraBitmap *b, const LumoraBitmapGeometry &g);

}  // namespace lumora::detail
