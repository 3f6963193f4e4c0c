// Palettes of indexed bitmaps. Entries never set read as opaque black.
#include "lumora/palette.h"

#include "lumora_internal.h"
#include "zynsal/mem.h"

namespace {

// Stores up to 256 colours for an indexed bitmap, with one optional transparent index. A new
// palette has room for all entries but a count of 0, so the count must be set before entries can
// be written or read. Colours are packed with red in the lowest byte and a top byte of 255, and
// the nearest-colour search unpacks them the same way.
constexpr int32_t kCapacity = 256;
// Bytes 0, 0, 0, 255 in memory order.
constexpr uint32_t kOpaqueBlack = 0xff000000u;

uint32_t entryOf(int32_t r, int32_t g, int32_t b) {
  // Channels are clamped, not wrapped: 300, -5 and 16 pack to 0xff1000ff.
  auto c = [](int32_t v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(r) | c(g) << 8 | c(b) << 16 | 0xff000000u;
}

}  // namespace

extern "C" {

LumoraPalette *LumoraPalette_new(void) {
  LumoraPalette *p = static_cast<LumoraPalette *>(ZynMem_alloc(sizeof(LumoraPalette)));
  if (!p) return nullptr;
  p->entries = static_cast<uint32_t *>(ZynMem_alloc(kCapacity * sizeof(uint32_t)));
  if (!p->entries) {
    ZynMem_free(p);
    return nullptr;
  }
  // All entries are filled now, so raising the count later exposes black instead of raw memory.
  for (int32_t i = 0; i < kCapacity; i++) p->entries[i] = kOpaqueBlack;
  p->count = 0;
  p->capacity = kCapacity;
  p->transparent = -1;
  return p;
}

void LumoraPalette_free(LumoraPalette *palette) {
  if (!palette) return;
  ZynMem_free(palette->entries);
  ZynMem_free(palette);
}

int32_t LumoraPalette_getCount(const LumoraPalette *palette) {
  return palette ? palette->count : 0;
}

int LumoraPalette_setCount(LumoraPalette *palette, int32_t n) {
  if (!palette || n < 1 || n > palette->capacity) return -1;
  // Entries cut off by a smaller count go back to black, so a later increase does not bring old
  // colours back.
  for (int32_t i = n; i < palette->count; i++) palette->entries[i] = kOpaqueBlack;
  palette->count = n;
  return 0;
}

int32_t LumoraPalette_setEntry(LumoraPalette *palette, int32_t index, int32_t red, int32_t green,
                               int32_t blue) {
  if (!palette || index < 0 || index >= palette->count) return -1;
  palette->entries[index] = entryOf(red, green, blue);
  return index;
}

int32_t LumoraPalette_getEntry(const LumoraPalette *palette, int32_t index, int32_t *red,
                               int32_t *green, int32_t *blue) {
  // On failure the outputs keep their old contents, and each output may be null if that channel is
  // not needed.
  if (!palette || index < 0 || index >= palette->count) return -1;
  const uint32_t e = palette->entries[index];
  if (red) *red = int32_t(e & 0xff);
  if (green) *green = int32_t(e >> 8 & 0xff);
  if (blue) *blue = int32_t(e >> 16 & 0xff);
  return index;
}

int32_t LumoraPalette_getTransparent(const LumoraPalette *palette) {
  return palette ? palette->transparent : -1;
}

int LumoraPalette_setTransparent(LumoraPalette *palette, int32_t index) {
  // Any negative index clears the setting, even while the palette has no entries.
  if (!palette || index >= palette->count) return -1;
  palette->transparent = index < 0 ? -1 : index;
  return 0;
}

int32_t LumoraPalette_findNearest(const LumoraPalette *palette, int32_t red, int32_t green,
                                  int32_t blue) {
  if (!palette || palette->count <= 0) return -1;
  int32_t best = -1;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < palette->count; i++) {
    const uint32_t e = palette->entries[i];
    const int64_t dr = red - int32_t(e & 0xff), dg = green - int32_t(e >> 8 & 0xff),
                  db = blue - int32_t(e >> 16 & 0xff);
    const int64_t d = dr * dr + dg * dg + db * db;
    // The strict comparison lets the lowest index win a tie. Between black and white, 100, 100,
    // 100 is 30000 from black and 72075 from white, so black is chosen.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

}  // extern "C"
