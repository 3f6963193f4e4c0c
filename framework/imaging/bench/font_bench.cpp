// Text drawing: 10,000 strings "Hello, world 123" in the built-in sans regular at 16 pixels into a
// 1920x1080 rgba bitmap, against a bare loop over the same face (FT_Load_Char with rendering, the
// coverage blended over the pixels by a plain loop).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "lumora/font.h"
#include "lumora/memory.h"
#include "qorn_bench.h"

namespace {

// Many copies of one short string are drawn at scattered positions, once through Lumora's text
// call and once through a hand-written FreeType loop. Both use the same font data, size and
// positions. Fonts and target pixels are set up once and kept across passes, so later passes draw
// over earlier text.
constexpr int kW = 1920, kH = 1080, kStrings = 10000;
const char kText[] = "Hello, world 123";

// Starts stay in 0 to 1769, leaving at least 150 pixels to the right for the text. For i = 20,
// 1940 % 1770 = 170.
int32_t xAt(int i) { return (i * 97) % (kW - 150); }
// Baselines stay in 20 to 1059, away from the top and bottom edges.
int32_t yAt(int i) { return 20 + (i * 31) % (kH - 40); }

void drawText_ours(benchmark::State &state) {
  LumoraFontLib *lib = LumoraFontLib_new();
  int32_t size = 0;
  const uint8_t *data = LumoraFonts_getDefault(&size);
  LumoraFont *font = LumoraFont_newFromMemory(lib, data, size, 0, 0);
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  const uint8_t black[4] = {0, 0, 0, 255};
  for (auto _ : state) {
    for (int i = 0; i < kStrings; i++) {
      LumoraFont_drawText(b, lib, font, 16 * 64, 0, black, 0, 1, nullptr, xAt(i), yAt(i), 0, 0,
                          kText, 1, -1);
    }
  }
  LumoraBitmap_release(b);
  LumoraFont_release(font);
  LumoraFontLib_release(lib);
}

void drawText_peer(benchmark::State &state) {
  FT_Library library;
  FT_Init_FreeType(&library);
  int32_t size = 0;
  const uint8_t *data = LumoraFonts_getDefault(&size);
  FT_Face face;
  // FreeType reads the font from this memory without copying it, so the data must stay valid until
  // FT_Done_Face.
  FT_New_Memory_Face(library, data, size, 0, &face);
  // Sizes are in 64ths of a point; at 72 dots per inch a point is one pixel, giving 16 pixels.
  FT_Set_Char_Size(face, 16 * 64, 16 * 64, 72, 72);
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 255);
  for (auto _ : state) {
    for (int i = 0; i < kStrings; i++) {
      int pen = xAt(i);
      const int baseline = yAt(i);
      for (const char *p = kText; *p; p++) {
        // The cast keeps a character above 127 from turning negative. A character that fails to
        // load is skipped without moving the pen.
        if (FT_Load_Char(face, FT_ULong(uint8_t(*p)), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap &bm = g->bitmap;
        for (unsigned r = 0; r < bm.rows; r++) {
          // The value bitmap_top counts upwards from the baseline, while y grows downwards: with
          // baseline 20 and top 12, row 0 lands on y = 8.
          const int y = baseline - g->bitmap_top + int(r);
          if (y < 0 || y >= kH) continue;
          for (unsigned c = 0; c < bm.width; c++) {
            const int x = pen + g->bitmap_left + int(c);
            if (x < 0 || x >= kW) continue;
            const unsigned a = bm.buffer[r * unsigned(bm.pitch) + c];
            uint8_t *d = &pixels[(size_t(y) * kW + size_t(x)) * 4];
            // The text is black, so blending only darkens what is there: 200 under coverage 51
            // becomes 200 x 204 / 255 = 160.
            for (int k = 0; k < 3; k++) d[k] = uint8_t(d[k] * (255 - a) / 255);
            d[3] = uint8_t(a + d[3] * (255 - a) / 255);
          }
        }
        // The advance is in 64ths of a pixel, so the shift keeps whole pixels: 576 becomes 9.
        pen += int(g->advance.x >> 6);
      }
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

BENCHMARK(drawText_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(drawText_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
