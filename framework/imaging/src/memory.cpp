// Memory storage (one block, owned or lent) and size-only storage. The owned block is replaced, not
// patched, on resize: the top-left overlap is copied row by row into a packed new block, and when
// that block cannot be had the old one stays with the old geometry.
#include "lumora/memory.h"

#include <cstring>

#include "lumora/palette.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"

namespace {

// The record behind a memory bitmap, kept in the bitmap's userData. Width, height and pitch
// describe the block itself, which for a lent block can be larger than what the bitmap currently
// shows. The flags decide whether the block may be freed or replaced.
struct MemoryStore {
  uint8_t *buffer;
  int32_t colorMode;
  int32_t width;
  int32_t height;
  int32_t pitch;
  int16_t bytesPerPixel;
  int16_t flags;
};

MemoryStore *storeOf(LumoraBitmap *b) {
  return b ? static_cast<MemoryStore *>(b->userData) : nullptr;
}

// Hands out the block itself, not a copy. Width and height stay as the caller has them, because
// after a lent block is shrunk the record still holds the larger lent size.
int memoryLock(LumoraBitmap *b, LumoraBitmapGeometry *g) {
  MemoryStore *m = storeOf(b);
  if (!m || !g) return -1;
  g->buffer = m->buffer;
  g->colorMode = m->colorMode;
  g->pitch = m->pitch;
  return 0;
}

// Writes went straight into the block, so there is nothing to copy back.
int memoryUnlock(LumoraBitmap *b) { return storeOf(b) ? 0 : -1; }

// The record is freed in either case, but a lent block stays with its lender. Clearing userData
// makes a later lock, unlock or resize return -1 instead of reaching freed memory.
int memoryDestroy(LumoraBitmap *b) {
  if (!b) return -1;
  MemoryStore *m = storeOf(b);
  if (m) {
    if (m->flags & LUMORA_MEMORY_OWNED) ZynMem_free(m->buffer);
    ZynMem_free(m);
  }
  b->userData = nullptr;
  return 0;
}

// Takes the wanted size in g and writes the resulting geometry back to it. Resizing an owned block
// can move or free it, so a buffer pointer obtained earlier must not be used afterwards.
int memoryResize(LumoraBitmap *b, LumoraBitmapGeometry *g) {
  MemoryStore *m = storeOf(b);
  if (!m || !g) return -1;
  const int32_t w = g->width, h = g->height;
  if (w == m->width && h == m->height) return 0;
  if (!(m->flags & LUMORA_MEMORY_OWNED)) {
    // A lent block only shows less of itself; it cannot grow past what the caller lent.
    if (w > m->width || h > m->height) return -1;
    if (w <= 0 || h <= 0) {
      g->width = 0;
      g->height = 0;
    }
    // The record keeps the lent size: a 100x100 block shown at 50x50 can later be resized to 80x80
    // or back to 100x100.
    return 0;
  }
  if (w <= 0 || h <= 0) {
    ZynMem_free(m->buffer);
    m->buffer = nullptr;
    // The mode and bytes per pixel survive, so a later resize can allocate again.
    m->width = m->height = m->pitch = 0;
    *g = LumoraBitmapGeometry{0, 0, g->colorMode, nullptr, 0};
    return 0;
  }
  if (!lumora::detail::sizeWithinLimit(w, h)) return -1;
  // At most 2^28 pixels of at most 4 bytes each keep the pitch within 2^30, so narrowing it to
  // int32_t below loses nothing.
  const int64_t pitch = int64_t(w) * m->bytesPerPixel;
  const uint64_t size = uint64_t(pitch) * uint64_t(h);
  uint8_t *block;
  if (m->buffer && m->pitch == pitch) {
    // Same packed rows: only the row count changes, and realloc keeps the overlap. Rows that
    // were not there before start as transparent black, never as whatever the heap held.
    const uint64_t kept = uint64_t(pitch) * uint64_t(m->height);
    block = static_cast<uint8_t *>(ZynMem_realloc(m->buffer, size));
    if (!block) return -1;
    // With a pitch of 16, going from 10 to 12 rows keeps 160 bytes and clears the last 32.
    if (size > kept) memset(block + kept, 0, size - kept);
  } else {
    block = static_cast<uint8_t *>(ZynMem_calloc(1, size));
    if (!block) return -1;
    if (m->buffer) {
      const int32_t rows = m->height < h ? m->height : h;
      // Going from 10x10 to 6x20 at 4 bytes per pixel copies 10 rows of 24 bytes while the source
      // advances by 40; rows 10 to 19 keep calloc's zeros.
      const uint64_t rowBytes = uint64_t(m->width < w ? m->width : w) * m->bytesPerPixel;
      const uint8_t *from = m->buffer;
      uint8_t *to = block;
      for (int32_t y = 0; y < rows; y++, from += m->pitch, to += pitch) {
        ZynMem_copy(to, from, rowBytes);
      }
      ZynMem_free(m->buffer);
    }
  }
  // The record changes only once the new block exists, so every failure above leaves it describing
  // the old one.
  m->buffer = block;
  m->width = w;
  m->height = h;
  m->pitch = int32_t(pitch);
  g->buffer = block;
  g->pitch = int32_t(pitch);
  return 0;
}

// Needs the record in userData before it runs, and fails without it.
int memoryInit(LumoraBitmap *b, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
  MemoryStore *m = storeOf(b);
  if (!b || !ops || !m) return -1;
  ops->lock = memoryLock;
  ops->unlock = memoryUnlock;
  ops->destroy = memoryDestroy;
  ops->resize = memoryResize;
  g->width = m->width;
  g->height = m->height;
  g->buffer = m->buffer;
  g->colorMode = m->colorMode;
  g->pitch = m->pitch;
  return 0;
}

bool acceptedMode(LumoraColorMode mode) {
  return mode == LUMORA_MODE_RGBA || mode == LUMORA_MODE_RGBX || mode == LUMORA_MODE_RGB ||
         mode == LUMORA_MODE_GRAY || mode == LUMORA_MODE_INDEXED;
}

// ---- Size-only storage ----

int sizeOnlyDestroy(LumoraBitmap *b) { return b ? 0 : -1; }

// A dimension of zero or less keeps the current visible one, so 800x0 on a 400x300 bitmap gives
// 800x300; memory storage would become empty instead.
int sizeOnlyResize(LumoraBitmap *b, LumoraBitmapGeometry *g) {
  if (!g) return -1;
  if (g->width <= 0) g->width = LumoraBitmap_getVisibleWidth(b);
  if (g->height <= 0) g->height = LumoraBitmap_getVisibleHeight(b);
  return 0;
}

int sizeOnlyInit(LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *) {
  if (!ops) return -1;
  ops->flags = LUMORA_OPS_NO_STORAGE;
  ops->destroy = sizeOnlyDestroy;
  ops->resize = sizeOnlyResize;
  return 0;
}

}  // namespace

extern "C" {

LumoraBitmap *LumoraBitmap_newMemory(LumoraColorMode mode, int32_t width, int32_t height,
                                     int32_t pitch, uint8_t *buffer, int32_t flags) {
  if (!acceptedMode(mode)) return nullptr;
  const int32_t bpp = LumoraColorMode_bytesPerPixel(mode);
  // The resize arithmetic relies on this range.
  if (bpp < 1 || bpp > 4) return nullptr;
  if (pitch < 0 || !lumora::detail::sizeWithinLimit(width, height)) return nullptr;
  MemoryStore *m = static_cast<MemoryStore *>(ZynMem_calloc(1, sizeof(MemoryStore)));
  if (!m) return nullptr;
  *m = MemoryStore{buffer, mode, width, height, pitch, int16_t(bpp), int16_t(flags)};
  LumoraBitmap *b = LumoraBitmap_newCustom(memoryInit, m);
  if (!b) {
    ZynMem_free(m);
    return nullptr;
  }
  // Indexed pixels are only numbers into a palette, so the bitmap is not handed out without one.
  if (mode == LUMORA_MODE_INDEXED) {
    b->palette = LumoraPalette_new();
    if (!b->palette) {
      // The storage's destroy callback takes the record (and an owned block) with it.
      LumoraBitmap_release(b);
      return nullptr;
    }
  }
  return b;
}

// Starts as an empty owned store; the first resize to a real size allocates its zeroed block.
LumoraBitmap *LumoraBitmap_newWithMode(LumoraColorMode mode) {
  return LumoraBitmap_newMemory(mode, 0, 0, 0, nullptr, LUMORA_MEMORY_OWNED);
}

LumoraBitmap *LumoraBitmap_new(void) { return LumoraBitmap_newWithMode(LUMORA_MODE_RGBA); }
LumoraBitmap *LumoraBitmap_newRGB(void) { return LumoraBitmap_newWithMode(LUMORA_MODE_RGB); }
LumoraBitmap *LumoraBitmap_newGray(void) { return LumoraBitmap_newWithMode(LUMORA_MODE_GRAY); }
LumoraBitmap *LumoraBitmap_newIndexed(void) {
  return LumoraBitmap_newWithMode(LUMORA_MODE_INDEXED);
}

// Flags of 0 mark the buffer as lent: it is never freed here and must outlive the bitmap's use of
// it.
LumoraBitmap *LumoraBitmap_newFromBuffer(LumoraColorMode mode, int32_t width, int32_t height,
                                         int32_t pitch, uint8_t *buffer) {
  if (!buffer) return nullptr;
  return LumoraBitmap_newMemory(mode, width, height, pitch, buffer, 0);
}

LumoraBitmap *LumoraBitmap_wrapBuffer(LumoraColorMode mode, int32_t width, int32_t height,
                                      int32_t pitch, uint8_t *buffer) {
  return LumoraBitmap_newFromBuffer(mode, width, height, pitch, buffer);
}

LumoraBitmap *LumoraBitmap_newSizeOnly(void) {
  return LumoraBitmap_newCustom(sizeOnlyInit, nullptr);
}

}  // extern "C"
