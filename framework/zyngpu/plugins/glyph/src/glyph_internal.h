// What the glyph plug-in's sources share and its tests reach: the atlas, the built-in font
// table, the clock and atlas size the tests set, and a look at a text's state.
#pragma once

#include <cstdint>

#include "arclist/arclist.h"
#include "zyngpu/glyph.h"
#include "zynsal/stream.h"

namespace zyngpu::detail {

// ---- Atlas (src/atlas.cpp) ----

struct GlyphAtlas {
  uint32_t unit;  // the texture unit (GL_TEXTURE0 + n) active at creation
  uint32_t texture;
  int32_t width, height;
  int32_t itemWidth, itemHeightQuantum;
  int32_t cursorX, cursorY;
};

// A texture of width x height RGBA texels with GL_NEAREST filters, bound on the active unit;
// null (the GL error logged) on failure.
GlyphAtlas *glyphAtlasCreate(int32_t width, int32_t height, int32_t itemWidth,
                             int32_t itemHeightQuantum);
// Deletes the texture and frees the record; null does nothing.
void glyphAtlasDestroy(GlyphAtlas *atlas);
// Stores a blob of n texels; its position as (column, row / quantum) in *x, *y. 0, or -1 when
// the atlas is full ("out of memory in atlas") or the upload failed.
int glyphAtlasAlloc(GlyphAtlas *atlas, const glyphy_rgba_t *texels, uint32_t n, uint32_t *x,
                    uint32_t *y);
// Binds the texture on its unit.
void glyphAtlasBind(const GlyphAtlas *atlas);

// ---- Fonts ----

struct GlyphFontFile {
  const char *file;
  const uint8_t *data;
  uint32_t size;
};
// "sans" and "" give Roboto-Regular.ttf, "sans-bold" and "bold" Roboto-Bold.ttf (names compared
// exactly); null for any other name.
const GlyphFontFile *glyphBuiltinFont(const char *name);

// A FreeType face (FT_Face) over a readable system-layer stream through the plug-in's own
// FreeType stream, for an FT_Library; null when the stream is not readable or holds no face.
void *glyphOpenFace(void *library, ZynStream *stream);

// ---- Test seams ----

// The milliseconds clock of animation (null: the monotonic clock); returns the one before.
using GlyphClock = uint64_t (*)();
GlyphClock setGlyphClock(GlyphClock clock);
// The atlas size of texts created from now on (0 x 0: 2048 x 1024).
void setGlyphAtlasSize(int32_t width, int32_t height);

struct GlyphTextState {
  double ink[4];      // min x, min y, max x, max y of everything added (text space, y down)
  double logical[4];  // the same for the advance boxes
  double cursorX, cursorY;
  uint64_t vertices;
  float rotation[4];
  int32_t frames;
  uint32_t program, texture, vertexBuffer, vertexArray;
  uint32_t cachedGlyphs;
  int32_t unitsPerEm;
};
void glyphTextState(const ZynGPUGlyphText *text, GlyphTextState *out);

}  // namespace zyngpu::detail
