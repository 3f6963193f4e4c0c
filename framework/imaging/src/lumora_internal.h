// The imaging library's internal records and fast paths: the layouts behind the opaque types and
// the view arithmetic every pixel operation repeats. Library sources and tests include it; the
// public headers never do.
#pragma once

#include <ft2build.h>

#include <cstdint>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_STROKER_H

#include "lumora/bitmap.h"
#include "lumora/linear.h"
#include "lumora/options.h"
#include "lumora/rect.h"
#include "lumora/transformer.h"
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

// ---- Pixel arithmetic shared by conversion, resampling, composition and the filters ----

// Byte positions of red, green, blue and alpha (-1: none) within a pixel of bpp bytes.
struct ChannelMap {
  int8_t r, g, b, a, bpp;
};

// The maps of the modes 1 to 12 (9 and 10 with their premultiplied layouts); bpp 0 for modes
// without one.
inline ChannelMap channelMap(int32_t mode) {
  switch (mode) {
    case 1:
    case 9:
      return {0, 1, 2, 3, 4};
    case 2:
      return {2, 1, 0, 3, 4};
    case 3:
    case 10:
      return {1, 2, 3, 0, 4};
    case 4:
      return {3, 2, 1, 0, 4};
    case 5:
      return {0, 1, 2, -1, 4};
    case 6:
      return {2, 1, 0, -1, 4};
    case 7:
      return {1, 2, 3, -1, 4};
    case 8:
      return {3, 2, 1, -1, 4};
    case 11:
      return {0, 1, 2, -1, 3};
    case 12:
      return {2, 1, 0, -1, 3};
    default:
      return {0, 0, 0, -1, 0};
  }
}

// Gray from red, green and blue: weights 307, 604, 113 out of 1024.
inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t((307 * r + 604 * g + 113 * b) >> 10);
}

// An 8-bit stored value in 12-bit linear light, and back (values above 4095 read as 4095).
inline uint32_t toLinear(uint32_t v) { return lumoraSrgbToLinear[v << 4]; }
inline uint8_t fromLinear(uint32_t e) {
  return uint8_t(lumoraLinearToSrgb[e > 4095 ? 4095 : e] >> 4);
}

// A colour c of alpha a laid over the background colour bg in linear light; an opaque pixel keeps
// its colour exactly and a transparent one takes the background.
inline uint8_t flattenOver(uint32_t c, uint32_t a, uint32_t bg) {
  if (a == 255) return uint8_t(c);
  if (a == 0) return uint8_t(bg);
  return fromLinear((a * toLinear(c) + (255 - a) * toLinear(bg)) / 255);
}

// Gray of a pixel with alpha flattened over white in linear light.
inline uint8_t grayOverWhite(uint8_t y, uint32_t a) {
  if (a == 255) return y;
  if (a == 0) return 255;
  uint32_t v = (a * toLinear(y) + (255 - a) * 4064) / 255;
  return fromLinear(v);
}

// floor(x / d) by one multiplication with a reciprocal made once per divisor; exact for
// d < 2^26 and x < 4096 d (every weighted sum of bytes or 12-bit linear values), larger divisors
// divide plainly.
class Divider {
 public:
  void set(uint64_t d) {
    if (d == d_) return;
    d_ = d;
    exact_ = d >= 2 && d < (uint64_t(1) << 26);
    m_ = exact_ ? UINT64_MAX / d + 1 : 0;
  }
  uint64_t operator()(uint64_t x) const {
    if (exact_) return uint64_t((unsigned __int128)x * m_ >> 64);
    return d_ <= 1 ? x : x / d_;
  }

 private:
  uint64_t d_ = 0, m_ = 0;
  bool exact_ = false;
};

// Whether the run converter (and the row resampler for different widths) takes the pair, without
// logging anything.
bool conversionSupported(int32_t destinationMode, int32_t sourceMode);
bool resamplingSupported(int32_t destinationMode, int32_t sourceMode);

// One rgba pixel of source s composed onto d under a composition mode (1..17); false for another
// mode. The row and fill operations of compositing run the same rules.
bool composePixel(uint8_t *d, const uint8_t *s, int32_t mode);

// The storage's own row callbacks at view-relative coordinates (the view's origin is added, so the
// storage sees its own); -1 when the bitmap has none.
int storagePutRows(LumoraBitmap *b, const uint8_t *pixels, int32_t rowBytes, int32_t x, int32_t y,
                   int32_t width, int32_t height);
int storageGetRows(LumoraBitmap *b, uint8_t *out, int32_t rowBytes, int32_t x, int32_t y,
                   int32_t width, int32_t height);

// Hands a decoding or scaling Transformer what the options ask of it: the shader, a sharpening
// amount other than 0, and the linear-light flag when it is set (not negative).
void applyOptions(Transformer *t, const LumoraFormatOptions *options);

// ---- Fonts ----

// The FreeType entry points the fonts reach, filled once; tests replace an entry to watch calls.
struct FreeTypeApi {
  decltype(&FT_Init_FreeType) initFreeType;
  decltype(&FT_Done_FreeType) doneFreeType;
  decltype(&FT_New_Library) newLibrary;
  decltype(&FT_Done_Library) doneLibrary;
  decltype(&FT_Add_Module) addModule;
  decltype(&FT_Add_Default_Modules) addDefaultModules;
  decltype(&FT_Set_Default_Properties) setDefaultProperties;
  decltype(&FT_Set_Char_Size) setCharSize;
  decltype(&FT_Done_Face) doneFace;
  decltype(&FT_Done_Glyph) doneGlyph;
  decltype(&FT_Get_Char_Index) getCharIndex;
  decltype(&FT_Get_Kerning) getKerning;
  decltype(&FT_Load_Glyph) loadGlyph;
  decltype(&FT_Get_Glyph) getGlyph;
  decltype(&FT_Glyph_Copy) glyphCopy;
  decltype(&FT_Glyph_Transform) glyphTransform;
  decltype(&FT_Vector_Transform) vectorTransform;
  decltype(&FT_Glyph_Get_CBox) glyphGetCBox;
  decltype(&FT_Glyph_To_Bitmap) glyphToBitmap;
  decltype(&FT_New_Face) newFace;
  decltype(&FT_New_Memory_Face) newMemoryFace;
  decltype(&FT_Stroker_New) strokerNew;
  decltype(&FT_Stroker_Set) strokerSet;
  decltype(&FT_Stroker_Done) strokerDone;
  decltype(&FT_Glyph_Stroke) glyphStroke;
};
// The table (made on first use), or null when it could not be made.
FreeTypeApi *freeType();

// One built-in font file: its name in the dependency prefix and the bytes the library carries.
struct BuiltinFont {
  const char *file;
  const uint8_t *data;
  int32_t size;
};
// The ten files: serif regular and bold, sans regular, bold, italic, bold italic, mono regular,
// bold, italic, bold italic.
const BuiltinFont *builtinFonts();
constexpr int kBuiltinFontCount = 10;

}  // namespace lumora::detail
