// Text from arbitrary bytes in every encoding, measured and drawn with the built-in sans face (the
// decoders must stay inside the given length), and font descriptions from arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lumora/font.h"
#include "lumora/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static LumoraFontLib *lib = LumoraFontLib_new();
  static LumoraFont *font = [] {
    int32_t n = 0;
    const uint8_t *file = LumoraFonts_getDefault(&n);
    return LumoraFont_newFromMemory(lib, file, n, 0, 0);
  }();
  static LumoraBitmap *canvas = [] {
    LumoraBitmap *b = LumoraBitmap_new();
    LumoraBitmap_resize(b, 64, 32);
    return b;
  }();
  if (size < 2) return 0;
  const int32_t encoding = data[0] & 7, align = data[1];
  // The text lies in a block of exactly its length, so reading past it is caught.
  std::vector<uint8_t> text(data + 2, data + size);
  int32_t w = 0;
  LumoraFont_measure(font, 12 * 64, text.data(), encoding, int32_t(text.size()), &w, nullptr,
                     nullptr);
  if (w < 0) abort();
  const uint8_t ink[4] = {0, 0, 0, 255};
  LumoraFont_drawText(canvas, lib, font, 12 * 64, align & 0x80 ? 64 : 0, ink, (align & 3) * 0.7,
                      1 + (align >> 4 & 3), ink, 2, 20, align & 3, align >> 2 & 3, text.data(),
                      encoding, int32_t(text.size()));
  std::vector<char> description(data, data + size);
  description.push_back('\0');
  int32_t n = -1;
  const uint8_t *file = LumoraFonts_lookup(description.data(), &n);
  if ((file == nullptr) != (n == 0)) abort();
  return 0;
}
