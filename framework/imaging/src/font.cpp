// Fonts over FreeType: the library instance with the system layer's allocator, faces from memory
// or from a stream, the layout shared by measuring and drawing, and drawing in passes (fill, then
// outline) through the mask writer; plus the built-in font files and their descriptions.
#include "lumora/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumora/palette.h"
#include "lumora/pixels.h"
#include "lumora/transfer.h"
#include "lumora_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/mem.h"

using lumora::detail::BuiltinFont;
using lumora::detail::FreeTypeApi;

extern "C" {
// Pastes the number into both names, so LUMORA_FONT_SYMBOLS(3) declares lumoraFontData3 and
// lumoraFontSize3. The arrays have no bound here, which is why each needs a separate size symbol.
#define LUMORA_FONT_SYMBOLS(i)              \
  extern const uint8_t lumoraFontData##i[]; \
  extern const uint32_t lumoraFontSize##i;
LUMORA_FONT_SYMBOLS(0)
LUMORA_FONT_SYMBOLS(1)
LUMORA_FONT_SYMBOLS(2)
LUMORA_FONT_SYMBOLS(3)
LUMORA_FONT_SYMBOLS(4)
LUMORA_FONT_SYMBOLS(5)
LUMORA_FONT_SYMBOLS(6)
LUMORA_FONT_SYMBOLS(7)
LUMORA_FONT_SYMBOLS(8)
LUMORA_FONT_SYMBOLS(9)
#undef LUMORA_FONT_SYMBOLS
}

// The FT_Library keeps using the memory record for every allocation and free, so the record has to
// outlive it.
struct LumoraFontLib {
  FT_MemoryRec_ *memory;
  FT_Library library;
};

// A face has one of three sources: the caller's bytes (data only), a private copy (data equals
// copy) or a stream (data stays null). The font holds a reference on its library because the face
// cannot outlive it.
struct LumoraFont {
  LumoraFontLib *library;
  FT_Face face;
  // The character size last applied to the face, in 26.6 units; 0 means no usable size, which
  // measuring and drawing check before they lay out text.
  int32_t width, height;
  const uint8_t *data;
  int32_t dataSize;
  uint8_t *copy;
  FT_StreamRec *stream;  // the record of a stream face, freed after the face
};

namespace {

FreeTypeApi gFreeType;
FreeTypeApi *gFreeTypeTable = nullptr;
// Guards the filling of the table, so threads that ask for it at the same time all see it
// complete.
ZynOnce gFreeTypeOnce = ZYN_ONCE_INIT;

void makeFreeTypeTable() {
  gFreeType = FreeTypeApi{FT_Init_FreeType,
                          FT_Done_FreeType,
                          FT_New_Library,
                          FT_Done_Library,
                          FT_Add_Module,
                          FT_Add_Default_Modules,
                          FT_Set_Default_Properties,
                          FT_Set_Char_Size,
                          FT_Done_Face,
                          FT_Done_Glyph,
                          FT_Get_Char_Index,
                          FT_Get_Kerning,
                          FT_Load_Glyph,
                          FT_Get_Glyph,
                          FT_Glyph_Copy,
                          FT_Glyph_Transform,
                          FT_Vector_Transform,
                          FT_Glyph_Get_CBox,
                          FT_Glyph_To_Bitmap,
                          FT_New_Face,
                          FT_New_Memory_Face,
                          FT_Stroker_New,
                          FT_Stroker_Set,
                          FT_Stroker_Done,
                          FT_Glyph_Stroke};
  gFreeTypeTable = &gFreeType;
}

// ---- The library's memory ----

void *ftAlloc(FT_Memory, long size) { return ZynMem_alloc(uint64_t(size < 0 ? 0 : size)); }
void ftFree(FT_Memory, void *block) { ZynMem_free(block); }
void *ftRealloc(FT_Memory, long, long size, void *block) {
  return ZynMem_realloc(block, uint64_t(size < 0 ? 0 : size));
}

void *libraryInit(void *object, int32_t) {
  LumoraFontLib *lib = static_cast<LumoraFontLib *>(object);
  *lib = LumoraFontLib{};
  FreeTypeApi *ft = lumora::detail::freeType();
  if (!ft) return nullptr;
  lib->memory = static_cast<FT_MemoryRec_ *>(ZynMem_calloc(1, sizeof(FT_MemoryRec_)));
  if (!lib->memory) return nullptr;
  lib->memory->user = lib;
  lib->memory->alloc = ftAlloc;
  lib->memory->free = ftFree;
  lib->memory->realloc = ftRealloc;
  // The library is created on the custom memory record rather than by FT_Init_FreeType, which
  // would use FreeType's own allocator. A library made this way starts without modules, so the
  // font drivers and renderers must be added next, before any face is opened.
  if (ft->newLibrary(lib->memory, &lib->library) != 0) {
    ZynMem_free(lib->memory);
    return nullptr;
  }
  ft->addDefaultModules(lib->library);
  // Comes after the modules are added, since the properties are set on modules already in the
  // library.
  ft->setDefaultProperties(lib->library);
  return lib;
}

// The library frees its blocks through the memory record, so the record goes last.
void libraryDestroy(void *object) {
  LumoraFontLib *lib = static_cast<LumoraFontLib *>(object);
  lumora::detail::freeType()->doneLibrary(lib->library);
  ZynMem_free(lib->memory);
}

// ---- Faces ----

void *fontInit(void *object, int32_t) {
  *static_cast<LumoraFont *>(object) = LumoraFont{};
  return object;
}

// The order matters: closing the face may still read the stream record or the copied bytes, and
// needs a live library. Fonts that failed halfway come through here too, hence the test for a null
// face.
void fontDestroy(void *object) {
  LumoraFont *f = static_cast<LumoraFont *>(object);
  if (f->face) lumora::detail::freeType()->doneFace(f->face);
  ZynMem_free(f->stream);
  ZynMem_free(f->copy);
  LumoraFontLib_release(f->library);
}

// FreeType reads a stream face through these: an absolute offset, then the count (0: a seek).
unsigned long streamRead(FT_Stream s, unsigned long offset, unsigned char *buffer,
                         unsigned long count) {
  ZynStream *stream = static_cast<ZynStream *>(s->descriptor.pointer);
  const bool placed = stream && ZynStream_seek(stream, offset) == 0;
  if (count == 0) return placed ? 0 : 1;
  if (!placed || count > INT32_MAX) return 0;
  return ZynStream_readFully(stream, buffer, int64_t(count)) == int(count) ? count : 0;
}

// Runs once, when the face goes (or when opening it fails).
void streamClose(FT_Stream s) {
  ZynStream_release(static_cast<ZynStream *>(s->descriptor.pointer));
  // Cleared so that newFromStream can tell whether FreeType has already closed the stream and does
  // not release it twice.
  s->descriptor.pointer = nullptr;
}

// ---- Text ----

// One character of text at p with avail bytes left (negative: up to a NUL character): its
// length, 0 at the end of the text or for an unknown encoding.
int decode(const uint8_t *p, int64_t avail, int32_t encoding, uint32_t *c) {
  // With a negative avail every length passes, so the text must then end in a NUL as wide as its
  // characters: two zero bytes for encodings 2 to 4, four for 5 to 7.
  auto has = [avail](int64_t n) { return avail < 0 || avail >= n; };
  if (!has(1)) return 0;
  switch (encoding) {
    case 0:
      *c = p[0];
      return 1;
    case 1: {
      const uint32_t b0 = p[0];
      *c = b0;
      // The number of continuation bytes, from the lead byte. Stray continuation bytes (0x80 to
      // 0xBF) and bytes from 0xF8 up give 0 and stand for themselves.
      const int more = b0 < 0xC0 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : b0 < 0xF8 ? 3 : 0;
      if (more == 0) return 1;
      // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for 1, 2 or 3 more bytes. E2 82 AC
      // has more = 2, so v goes 0x2, 0x82, 0x20AC. The loop tests each byte before going on, so a
      // terminating NUL inside a sequence stops it and nothing beyond is read.
      uint32_t v = b0 & (0x3Fu >> more);
      for (int i = 1; i <= more; i++) {
        // A missing continuation byte leaves the first byte as a character of its own.
        if (!has(i + 1) || (p[i] & 0xC0) != 0x80) return 1;
        v = v << 6 | (p[i] & 0x3Fu);
      }
      *c = v;
      return 1 + more;
    }
    // 2 and 3 are read high byte first, 4 low byte first. Each 16-bit unit is one character; an
    // odd byte at the end of a bounded text ends the walk.
    case 2:
    case 3:
    case 4:
      if (!has(2)) return 0;
      *c = encoding == 4 ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1];
      return 2;
    // The same scheme with four bytes: 5 and 6 high byte first, 7 low byte first.
    case 5:
    case 6:
    case 7:
      if (!has(4)) return 0;
      *c = encoding == 7 ? uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                         : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      return 4;
    default:
      return 0;
  }
}

// Walks the characters of a text: up to max of them, to the end, to a NUL character.
class Characters {
 public:
  Characters(const void *text, int32_t encoding, int32_t length)
      : p_(static_cast<const uint8_t *>(text)),
        encoding_(encoding),
        left_(length < 0 ? -1 : length) {}
  // Length counts bytes, not characters. decode never reports more bytes than are left, so a
  // bounded text stops at exactly 0 and left_ cannot slip to the negative value that means "until
  // NUL". A null text has no characters.
  bool next(uint32_t *c) {
    if (!p_) return false;
    const int n = decode(p_, left_, encoding_, c);
    if (n == 0 || *c == 0) return false;
    p_ += n;
    if (left_ >= 0) left_ -= n;
    return true;
  }

 private:
  const uint8_t *p_;
  int32_t encoding_;
  int64_t left_;
};

// A character whose glyph could not be loaded keeps a record with a null glyph, so records and
// characters stay in step. Whoever passes the records to layout owns the glyphs in them.
struct GlyphRecord {
  FT_UInt index;
  FT_Pos penX, penY;
  FT_Glyph glyph;
};

// The measures are in 26.6 fixed point, 64 to the pixel; count is the number of characters walked,
// including those without a glyph.
struct Extent {
  FT_Pos width = 0, ascent = 0, descent = 0;
  int32_t count = 0;
};

// Lays out up to max characters; records (when given) keep each glyph and its pen position.
Extent layout(LumoraFont *font, const void *text, int32_t encoding, int32_t length,
              GlyphRecord *records, int32_t max) {
  FreeTypeApi *ft = lumora::detail::freeType();
  FT_Face face = font->face;
  Extent e;
  FT_Pos pen = 0;
  Characters chars(text, encoding, length);
  uint32_t c;
  // max is tested first, so the walk never writes past the records array.
  while (e.count < max && chars.next(&c)) {
    GlyphRecord r = {ft->getCharIndex(face, c), 0, 0, nullptr};
    FT_Glyph glyph = nullptr;
    // FT_Load_Glyph overwrites the face's single slot each time, so getGlyph takes an independent
    // copy that survives the next character.
    if (ft->loadGlyph(face, r.index, FT_LOAD_DEFAULT) == 0 &&
        ft->getGlyph(face->glyph, &glyph) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      // Ascent and descent are the largest seen over the text. In a face without vertical metrics,
      // a bearing of 640 and a height of 832 give an ascent of 640 (10 pixels) and a descent of
      // 192 (3 pixels).
      const FT_Pos a = std::labs(slot->metrics.horiBearingY);
      const FT_Pos h = FT_HAS_VERTICAL(face) ? slot->advance.y : slot->metrics.height;
      if (a > e.ascent) e.ascent = a;
      if (std::labs(h - a) > e.descent) e.descent = std::labs(h - a);
      r.penX = pen;
      // The pen moves by the glyph's advance alone, with no kerning between pairs. A character
      // that fails to load moves it not at all.
      pen += slot->advance.x;
      if (records) {
        r.glyph = glyph;
      } else {
        ft->doneGlyph(glyph);
      }
    }
    if (records) records[e.count] = r;
    e.count++;
  }
  e.width = pen;
  return e;
}

// Uses the same walk as layout, so drawText can size its records by this count and be sure they
// suffice.
int32_t countCharacters(const void *text, int32_t encoding, int32_t length) {
  Characters chars(text, encoding, length);
  int32_t n = 0;
  uint32_t c;
  while (n < INT32_MAX && chars.next(&c)) n++;
  return n;
}

int32_t clampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// To 16.16 fixed point, rounded to nearest: 1.5 becomes 98304.
FT_Fixed toFixed(double v) { return FT_Fixed(std::lround(v * 65536.0)); }

// Half up, for 26.6 values divided by 2^shift.
int32_t roundShift(int64_t v, int shift) {
  return int32_t((v + (int64_t(1) << (shift - 1))) >> shift);
}

// Writes a rendered coverage bitmap at (x, y) of the view: 8-bit as a mask in the colour, 1-bit as
// the palette index.
void drawRendered(LumoraBitmap *bitmap, FT_Bitmap &b, int32_t x, int32_t y, const uint8_t *colour,
                  int32_t index) {
  // Blank glyphs such as a space render to an empty bitmap and end here; so does a bitmap with its
  // rows stored bottom up.
  if (b.pitch <= 0 || b.rows == 0 || b.width == 0 || !b.buffer) return;
  if (b.pixel_mode == FT_PIXEL_MODE_MONO) {
    // Set pixels are written as horizontal runs from a buffer filled with the one index, instead
    // of pixel by pixel. The buffer caps a run at 256, so a solid row of 300 goes out as 256 and
    // then 44.
    uint8_t run[256];
    memset(run, uint8_t(index), sizeof run);
    for (unsigned row = 0; row < b.rows; row++) {
      const uint8_t *bits = b.buffer + int64_t(row) * b.pitch;
      for (unsigned col = 0; col < b.width;) {
        // In FreeType's 1-bit rows the highest bit of a byte is the leftmost pixel.
        if (!(bits[col >> 3] & (0x80 >> (col & 7)))) {
          col++;
          continue;
        }
        unsigned end = col;
        while (end < b.width && end - col < sizeof run && (bits[end >> 3] & (0x80 >> (end & 7))))
          end++;
        LumoraBitmap_putIndexed(bitmap, run, x + int32_t(col), y + int32_t(row), int32_t(end - col),
                                1);
        // Continues at the end of the run, which may still be a set pixel when the run was cut at
        // the buffer size.
        col = end;
      }
    }
    return;
  }
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  // Coverage of other than 256 levels is brought to 0..255; the mask writer applies the colour's
  // alpha itself.
  const unsigned grays = b.num_grays;
  if (grays >= 2 && grays != 256) {
    for (unsigned row = 0; row < b.rows; row++) {
      uint8_t *p = b.buffer + int64_t(row) * b.pitch;
      for (unsigned col = 0; col < b.width; col++) {
        // Rescales in place, in the glyph's own bitmap: with 5 levels (0 to 4), 2 becomes 2 * 255
        // / 4 = 127. Values at or above the top level become 255, so the result cannot overflow a
        // byte.
        p[col] = uint8_t(p[col] >= grays - 1 ? 255 : p[col] * 255u / (grays - 1));
      }
    }
  }
  LumoraBitmap_putMask(bitmap, b.buffer, colour, x, y, int32_t(b.width), int32_t(b.rows), b.pitch,
                       LUMORA_MODE_GRAY, LUMORA_COMPOSE_OVER);
}

// ---- Built-in fonts ----

enum BuiltinFile { kSerif = 0, kSerifBold, kSans, kSansBold, kSansItalic, kSansBoldItalic, kMono };

// The sizes are 0 here because they are variables defined elsewhere and not constants for this
// initialiser; fillBuiltins puts them into a copy of the table.
const BuiltinFont kBuiltinFonts[lumora::detail::kBuiltinFontCount] = {
    {"RobotoSlab-Regular.otf", lumoraFontData0, int32_t(0)},
    {"RobotoSlab-Bold.otf", lumoraFontData1, 0},
    {"Roboto-Regular.ttf", lumoraFontData2, 0},
    {"Roboto-Bold.ttf", lumoraFontData3, 0},
    {"Roboto-Italic.ttf", lumoraFontData4, 0},
    {"Roboto-BoldItalic.ttf", lumoraFontData5, 0},
    {"RobotoMono_400Regular.ttf", lumoraFontData6, 0},
    {"RobotoMono_700Bold.ttf", lumoraFontData7, 0},
    {"RobotoMono_400Regular_Italic.ttf", lumoraFontData8, 0},
    {"RobotoMono_700Bold_Italic.ttf", lumoraFontData9, 0},
};

BuiltinFont gBuiltins[lumora::detail::kBuiltinFontCount];
ZynOnce gBuiltinsOnce = ZYN_ONCE_INIT;

// Runs once, through builtinFonts. The sizes must be listed in the order of the table, as they are
// matched by position.
void fillBuiltins() {
  const uint32_t sizes[] = {lumoraFontSize0, lumoraFontSize1, lumoraFontSize2, lumoraFontSize3,
                            lumoraFontSize4, lumoraFontSize5, lumoraFontSize6, lumoraFontSize7,
                            lumoraFontSize8, lumoraFontSize9};
  for (int i = 0; i < lumora::detail::kBuiltinFontCount; i++) {
    gBuiltins[i] = kBuiltinFonts[i];
    gBuiltins[i].size = int32_t(sizes[i]);
  }
}

// The index is not checked, so callers pass only values of BuiltinFile or those plus a style
// offset. Size may be null.
const uint8_t *builtin(int file, int32_t *size) {
  const BuiltinFont &f = lumora::detail::builtinFonts()[file];
  if (size) *size = f.size;
  return f.data;
}

// The words of a description, one at a time: each ends at a blank or the end, blanks after it
// are skipped.
class Words {
 public:
  explicit Words(const char *text) : p_(text) {}
  bool next(const char **word, size_t *length) {
    // Blanks before the first word are not skipped: such a text yields an empty word first, which
    // matches no name. Blanks at the end give no extra word, as the word before them has consumed
    // them.
    if (!*p_) return false;
    const char *start = p_;
    while (*p_ && *p_ != ' ' && *p_ != '\t') p_++;
    *word = start;
    *length = size_t(p_ - start);
    while (*p_ == ' ' || *p_ == '\t') p_++;
    return true;
  }
  const char *rest() const { return p_; }

 private:
  const char *p_;
};

// The lengths are compared first, so that "sans" does not match the start of "sans-serif". Case is
// ignored.
bool wordIs(const char *word, size_t length, const char *name) {
  return ZynCStr_length(name) == length && ZynCStr_equalNoCaseN(word, name, length);
}

// The family the words at the start of the description name (the file of its regular style),
// or -1; *after points behind the family's words.
int family(const char *description, const char **after) {
  // Longer names stand before their own first word. If {"times"} came first, "times new roman"
  // would match it and leave "new roman" behind, which lookup would refuse as a style. Unused
  // slots are null and end a name early.
  static const struct {
    const char *words[3];
    int file;
  } kFamilies[] = {
      {{"times", "new", "roman"}, kSerif},
      {{"courier", "new"}, kMono},
      {{"default"}, kSerif},
      {{"serif"}, kSerif},
      {{"times"}, kSerif},
      {{"sans"}, kSans},
      {{"sans-serif"}, kSans},
      {{"sansserif"}, kSans},
      {{"arial"}, kSans},
      {{"helvetica"}, kSans},
      {{"verdana"}, kSans},
      {{"tahoma"}, kSans},
      {{"fixed"}, kMono},
      {{"monospace"}, kMono},
      {{"monotype"}, kMono},
      {{"mono"}, kMono},
      {{"courier"}, kMono},
  };
  for (const auto &f : kFamilies) {
    // Each row starts again from the beginning of the description, since a failed row may have
    // consumed some words.
    Words words(description);
    bool match = true;
    for (const char *name : f.words) {
      if (!name) break;
      const char *w;
      size_t n;
      if (!words.next(&w, &n) || !wordIs(w, n, name)) {
        match = false;
        break;
      }
    }
    if (match) {
      *after = words.rest();
      return f.file;
    }
  }
  return -1;
}

}  // namespace

lumora::detail::FreeTypeApi *lumora::detail::freeType() {
  ZynThread_once(&gFreeTypeOnce, makeFreeTypeTable);
  return gFreeTypeTable;
}

const BuiltinFont *lumora::detail::builtinFonts() {
  ZynThread_once(&gBuiltinsOnce, fillBuiltins);
  return gBuiltins;
}

ZYN_CLASS_DEFINE(LumoraFontLib, "LumoraFontLib", sizeof(LumoraFontLib), libraryInit, libraryDestroy,
                 nullptr)
ZYN_CLASS_DEFINE(LumoraFont, "LumoraFont", sizeof(LumoraFont), fontInit, fontDestroy, nullptr)

extern "C" {

LumoraFontLib *LumoraFontLib_new(void) {
  return static_cast<LumoraFontLib *>(LumoraFontLib_alloc());
}

// Without LUMORA_FONT_COPY the face reads straight from the caller's bytes, which must then stay
// valid and unchanged for the life of the font. A negative face index means the first face.
LumoraFont *LumoraFont_newFromMemory(LumoraFontLib *library, const uint8_t *data, int32_t size,
                                     int32_t flags, int32_t faceIndex) {
  if (!library || !data || size <= 0) return nullptr;
  LumoraFont *f = static_cast<LumoraFont *>(LumoraFont_alloc());
  if (!f) return nullptr;
  // Taken before anything else can fail, so every later error path can simply release the font and
  // let its destructor drop the reference, the copy and the font itself.
  f->library = LumoraFontLib_retain(library);
  const uint8_t *bytes = data;
  if (flags & LUMORA_FONT_COPY) {
    f->copy = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(size)));
    if (!f->copy) {
      LumoraFont_release(f);
      return nullptr;
    }
    memcpy(f->copy, data, size_t(size));
    bytes = f->copy;
  }
  f->data = bytes;
  f->dataSize = size;
  if (lumora::detail::freeType()->newMemoryFace(library->library, bytes, size,
                                                faceIndex < 0 ? 0 : faceIndex, &f->face) != 0) {
    // Keeps the destructor from closing a face that was never opened.
    f->face = nullptr;
    LumoraFont_release(f);
    return nullptr;
  }
  return f;
}

// FreeType reads on demand while glyphs are loaded, so the stream is retained until the face
// closes. Its size must be known and positive, because it goes into the FreeType record up front.
LumoraFont *LumoraFont_newFromStream(LumoraFontLib *library, ZynStream *stream, int32_t faceIndex) {
  if (!library || !stream || !ZynStream_isReadable(stream)) return nullptr;
  const int64_t size = ZynStream_getSize(stream);
  if (size <= 0) return nullptr;
  LumoraFont *f = static_cast<LumoraFont *>(LumoraFont_alloc());
  if (!f) return nullptr;
  f->library = LumoraFontLib_retain(library);
  f->stream = static_cast<FT_StreamRec *>(ZynMem_calloc(1, sizeof(FT_StreamRec)));
  if (!f->stream) {
    LumoraFont_release(f);
    return nullptr;
  }
  f->stream->size = static_cast<unsigned long>(size);
  // The reference is taken only once the record exists to hold it; from here on streamClose is the
  // one place that drops it.
  f->stream->descriptor.pointer = ZynStream_retain(stream);
  f->stream->read = streamRead;
  f->stream->close = streamClose;
  FT_Open_Args args = {};
  args.flags = FT_OPEN_STREAM;
  args.stream = f->stream;
  if (FT_Open_Face(library->library, &args, faceIndex < 0 ? 0 : faceIndex, &f->face) != 0) {
    f->face = nullptr;
    // FreeType closes the stream when it gives up; the reference goes once either way.
    if (f->stream->descriptor.pointer) streamClose(f->stream);
    LumoraFont_release(f);
    return nullptr;
  }
  return f;
}

// Size is in 26.6 points, and at 72 dpi a point is a pixel, so 640 means 10 pixels. A size
// FreeType refuses still returns 0 but leaves width at 0, so callers that need a size must check
// width as well.
int LumoraFont_setSize(LumoraFont *font, int32_t size) {
  if (!font || !font->face) return -1;
  if (size <= 0) {
    font->width = font->height = 0;
    return 0;
  }
  // Skips the FreeType call when the size is already set, so repeated drawing at one size does not
  // rescale the face.
  if (size != font->width || size != font->height) {
    const bool set = lumora::detail::freeType()->setCharSize(font->face, size, size, 72, 72) == 0;
    font->width = font->height = set ? size : 0;
  }
  return 0;
}

// The results are in 26.6 units, and any of the pointers may be null. If the size cannot be set
// they are left untouched; an empty or null text writes zeros. The return value is 1 in either
// case.
int LumoraFont_measure(LumoraFont *font, int32_t size, const void *text, int32_t encoding,
                       int32_t length, int32_t *width, int32_t *ascent, int32_t *descent) {
  if (LumoraFont_setSize(font, size) != 0 || font->width <= 0) return 1;
  const Extent e = layout(font, text, encoding, length, nullptr, INT32_MAX);
  if (width) *width = int32_t(e.width);
  if (ascent) *ascent = int32_t(e.ascent);
  if (descent) *descent = int32_t(e.descent);
  return 1;
}

// With a positive size, kinds 0 to 4 are the scaled metrics in 26.6 units; otherwise they are in
// the font's own design units. The underline position and thickness (5 and 6) are in design units
// either way.
int LumoraFont_getMetric(LumoraFont *font, int32_t size, int32_t kind, int32_t *value) {
  if (!font || !font->face || !FT_IS_SCALABLE(font->face) || kind < 0 || kind > 6) return -1;
  FT_Face face = font->face;
  FT_Long v = 0;
  if (size > 0) {
    if (LumoraFont_setSize(font, size) != 0 || font->width <= 0) return -1;
    const FT_Size_Metrics &m = face->size->metrics;
    const FT_Long values[] = {m.ascender,
                              m.descender,
                              m.height,
                              m.max_advance,
                              m.max_advance,
                              face->underline_position,
                              face->underline_thickness};
    v = values[kind];
  } else {
    const FT_Long values[] = {
        face->ascender,           face->descender,          face->height,
        face->max_advance_width,  face->max_advance_height, face->underline_position,
        face->underline_thickness};
    v = values[kind];
  }
  if (value) *value = int32_t(v);
  return 0;
}

int LumoraFont_drawText(LumoraBitmap *bitmap, LumoraFontLib *library, LumoraFont *font,
                        int32_t size, int32_t outlineWidth, const uint8_t *fill, double angle,
                        double stretch, const uint8_t *outline, int32_t x, int32_t y,
                        int32_t horizontalAlign, int32_t verticalAlign, const void *text,
                        int32_t encoding, int32_t length) {
  if (outlineWidth < 1) outline = nullptr;
  if (!text || !font || !font->face || !bitmap) return 0;
  const int32_t count = countCharacters(text, encoding, length);
  if (count == 0) return 0;
  // Zeroed, so the cleanup at the end can walk all count records even when the size could not be
  // set and layout never ran.
  GlyphRecord *records =
      static_cast<GlyphRecord *>(ZynMem_calloc(uint64_t(count), sizeof(GlyphRecord)));
  if (!records) return -1;
  FreeTypeApi *ft = lumora::detail::freeType();
  LumoraFont_setSize(font, size);
  if (font->width > 0) {
    const Extent e = layout(font, text, encoding, length, records, count);
    // Passes: the fill first, the outline over it.
    const uint8_t *colours[2];
    bool stroked[2];
    int passes = 0;
    if (fill) colours[passes] = fill, stroked[passes++] = false;
    if (outline) colours[passes] = outline, stroked[passes++] = true;

    const bool indexed = LumoraBitmap_isIndexed(bitmap);
    // On an indexed bitmap the colours passed in only decide which passes run: both write the
    // palette entry nearest to white, without antialiasing. If no entry is found, nothing is
    // drawn.
    const int32_t index =
        indexed ? LumoraPalette_findNearest(LumoraBitmap_getPalette(bitmap), 255, 255, 255) : -1;
    if (indexed && index < 0) passes = 0;
    const FT_Render_Mode mode = indexed ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;

    // Whole-pixel shifts in FreeType's upward y. Horizontal 1 ends the text at x and 2 centres it;
    // vertical 1 puts its bottom at y, 2 its top and 3 its middle. With ascent 640 and descent
    // 192, the middle gives (-448 + 64) >> 7 = -3, so the baseline lies 3 pixels below y.
    int32_t dx = 0, dy = 0;
    if (horizontalAlign == 1) dx = -roundShift(e.width, 6);
    if (horizontalAlign == 2) dx = -roundShift(e.width, 7);
    if (verticalAlign == 1) dy = roundShift(e.descent, 6);
    if (verticalAlign == 2) dy = -roundShift(e.ascent, 6);
    if (verticalAlign == 3) dy = roundShift(e.descent - e.ascent, 7);

    FT_Matrix matrix = {0x10000, 0, 0, 0x10000};
    if (stretch > 0 && stretch != 1) matrix.xx = toFixed(stretch);
    // The angle is in radians and turns clockwise on screen: at a quarter turn a pen at (640, 0)
    // goes to (0, -640), which is downwards. A NaN or infinite angle is ignored.
    if (angle != 0 && std::isfinite(angle)) {
      FT_Matrix rotation = {toFixed(std::cos(angle)), toFixed(std::sin(angle)),
                            toFixed(-std::sin(angle)), toFixed(std::cos(angle))};
      // Leaves rotation times stretch in matrix, so the text is stretched along its own baseline
      // first and turned afterwards.
      FT_Matrix_Multiply(&rotation, &matrix);
    }
    if (dx != 0 || dy != 0) {
      FT_Vector offset = {FT_Pos(dx) * 64, FT_Pos(dy) * 64};
      // The shift goes through the same matrix as the glyphs, so alignment follows the turned and
      // stretched text. It is subtracted from y below because bitmap rows grow downwards.
      ft->vectorTransform(&offset, &matrix);
      // An origin near the ends of 32 bits stays there instead of wrapping round.
      x = clampToInt32(int64_t(x) + ((int64_t(offset.x) + 32) >> 6));
      y = clampToInt32(int64_t(y) - ((int64_t(offset.y) + 32) >> 6));
    }

    FT_Stroker stroker = nullptr;
    // Without a library or a stroker only the outline is lost; the fill pass still runs.
    if (outline && library && ft->strokerNew(library->library, &stroker) == 0) {
      // The width is the stroker's radius in 26.6 units, so 64 reaches one pixel to each side of
      // the contour.
      ft->strokerSet(stroker, outlineWidth, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    } else {
      stroker = nullptr;
    }
    const int64_t W = LumoraBitmap_getVisibleWidth(bitmap),
                  H = LumoraBitmap_getVisibleHeight(bitmap);
    for (int32_t i = 0; i < e.count && passes > 0; i++) {
      if (!records[i].glyph) continue;
      FT_Glyph placed = nullptr;
      if (ft->glyphCopy(records[i].glyph, &placed) != 0) continue;
      FT_Vector pen = {records[i].penX, records[i].penY};
      // The pen position is transformed too, so the characters advance along the turned baseline
      // rather than along the row.
      ft->vectorTransform(&pen, &matrix);
      // Fails for glyphs that are not scalable, such as embedded bitmaps; those are skipped.
      if (ft->glyphTransform(placed, &matrix, &pen) != 0) {
        ft->doneGlyph(placed);
        continue;
      }
      for (int p = 0; p < passes; p++) {
        if (stroked[p] && !stroker) continue;
        FT_Glyph g = nullptr;
        // Each pass works on its own copy, because stroking and rendering replace the glyph they
        // are given.
        if (ft->glyphCopy(placed, &g) != 0) continue;
        if (stroked[p] && ft->glyphStroke(&g, stroker, 1) != 0) {
          ft->doneGlyph(g);
          continue;
        }
        FT_BBox box;
        ft->glyphGetCBox(g, FT_GLYPH_BBOX_PIXELS, &box);
        // Glyphs wholly outside the visible area are dropped before the costly rendering. The sums
        // are done in 64 bits, since x and y may lie near the ends of the 32-bit range.
        const bool overlaps = int64_t(x) + box.xMin < W && int64_t(x) + box.xMax >= 0 &&
                              int64_t(y) - box.yMax < H && int64_t(y) >= box.yMin;
        // On success the outline glyph is freed and g becomes the bitmap glyph; on failure g is
        // unchanged. One doneGlyph below serves both.
        if (overlaps && ft->glyphToBitmap(&g, mode, nullptr, 1) == 0) {
          FT_BitmapGlyph rendered = reinterpret_cast<FT_BitmapGlyph>(g);
          uint8_t colour[4];
          if (colours[p]) {
            memcpy(colour, colours[p], 4);
          } else {
            const uint32_t fg = LumoraBitmap_getForeground(bitmap);
            memcpy(colour, &fg, 4);
          }
          // left and top give the bitmap's upper left corner relative to the origin, with top
          // counted upwards, hence the minus.
          drawRendered(bitmap, rendered->bitmap, x + rendered->left, y - rendered->top, colour,
                       index);
        }
        ft->doneGlyph(g);
      }
      ft->doneGlyph(placed);
    }
    if (stroker) ft->strokerDone(stroker);
  }
  // Goes over count, not the laid-out number, and relies on untouched records having a null glyph.
  for (int32_t i = 0; i < count; i++) {
    if (records[i].glyph) ft->doneGlyph(records[i].glyph);
  }
  ZynMem_free(records);
  return 0;
}

const uint8_t *LumoraFonts_getDefault(int32_t *size) { return builtin(kSans, size); }

// No description gives the regular serif. An unknown family, an unknown style word or a repeated
// one gives null with a size of 0. The bytes returned are the built-in ones and are not to be
// freed.
const uint8_t *LumoraFonts_lookup(const char *description, int32_t *size) {
  if (size) *size = 0;
  if (!description || !*description) return builtin(kSerif, size);
  const char *rest = nullptr;
  int file = family(description, &rest);
  if (file < 0) return nullptr;
  bool bold = false, italic = false;
  Words words(rest);
  const char *w;
  size_t n;
  while (words.next(&w, &n)) {
    // The second "bold" in "arial bold bold" fails both tests and is refused, as any unknown word
    // is.
    if (wordIs(w, n, "bold") && !bold) {
      bold = true;
    } else if (wordIs(w, n, "italic") && !italic) {
      italic = true;
    } else {
      return nullptr;
    }
  }
  if (file == kSerif) {
    file = bold ? kSerifBold : kSerif;  // Roboto Slab has no italic: italic keeps the upright
  } else {
    // "arial bold italic" gives 2 + 1 + 2 = 5, kSansBoldItalic; "courier italic" gives 6 + 2 = 8,
    // the italic mono file.
    file += (bold ? 1 : 0) + (italic ? 2 : 0);
  }
  return builtin(file, size);
}

}  // extern "C"
