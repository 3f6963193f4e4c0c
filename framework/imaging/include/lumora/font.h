/* Text in bitmaps over FreeType: a font library (one FreeType instance whose memory goes through
   the system layer), faces opened from memory or from a stream, measuring, metrics, and drawing a
   run with a size, fill, outline, rotation, horizontal stretch and alignment; and the ten
   built-in font files chosen by a short description. Sizes, widths and extents are 26.6 fixed
   point (64 per pixel at 72 dots per inch). */
#ifndef LUMORA_FONT_H
#define LUMORA_FONT_H

#include "lumora/bitmap.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct LumoraFontLib LumoraFontLib;
typedef struct LumoraFont LumoraFont;

/* Text encodings of the text arguments. */
enum {
  LUMORA_TEXT_8BIT = 0,
  LUMORA_TEXT_UTF8 = 1,
  LUMORA_TEXT_UTF16BE = 2,
  LUMORA_TEXT_UTF16LE = 4,
  LUMORA_TEXT_UTF32BE = 5,
  LUMORA_TEXT_UTF32LE = 7
};

/* Metric kinds of LumoraFont_getMetric. */
enum {
  LUMORA_METRIC_ASCENDER = 0,
  LUMORA_METRIC_DESCENDER = 1,
  LUMORA_METRIC_HEIGHT = 2,
  LUMORA_METRIC_MAX_ADVANCE_WIDTH = 3,
  LUMORA_METRIC_MAX_ADVANCE_HEIGHT = 4,
  LUMORA_METRIC_UNDERLINE_POSITION = 5,
  LUMORA_METRIC_UNDERLINE_THICKNESS = 6
};

/* Flag of LumoraFont_newFromMemory: the font keeps a private copy of the data. */
#define LUMORA_FONT_COPY 1

/* Class "LumoraFontLib". A new library, or null. */
ZYN_CLASS_DECLARE(LumoraFontLib)
LumoraFontLib *LumoraFontLib_new(void);

/* Class "LumoraFont": one face, holding its library. */
ZYN_CLASS_DECLARE(LumoraFont)
/* A face of size bytes of font data (which must outlive the font unless LUMORA_FONT_COPY is
   given); a negative face index counts as 0. Null for a missing library or data, a size below 1,
   or data FreeType refuses. */
LumoraFont *LumoraFont_newFromMemory(LumoraFontLib *library, const uint8_t *data, int32_t size,
                                     int32_t flags, int32_t faceIndex);
/* A face read from a readable stream of known size, which the font holds until it goes. */
LumoraFont *LumoraFont_newFromStream(LumoraFontLib *library, ZynStream *stream, int32_t faceIndex);
/* The character size (26.6; at most once through FreeType per change); a size of 0 or less clears
   it. 0, or -1 without a face. */
int LumoraFont_setSize(LumoraFont *font, int32_t size);
/* Lays out up to length bytes of text (-1: up to a NUL character) at the size: the advance width,
   the ascent and the descent (26.6) go to the outputs (each may be null) when the size could be
   set. Always 1. */
int LumoraFont_measure(LumoraFont *font, int32_t size, const void *text, int32_t encoding,
                       int32_t length, int32_t *width, int32_t *ascent, int32_t *descent);
/* A metric of a scalable face: at the size (26.6) when size > 0, else in font units. 0, or -1. */
int LumoraFont_getMetric(LumoraFont *font, int32_t size, int32_t kind, int32_t *value);
/* Draws text at (x, y) of the bitmap's view: filled with fill (four bytes, null: no fill), then
   outlined with outline of outlineWidth (26.6; below 1 or no colour: none); turned by angle
   radians, stretched horizontally by stretch; aligned horizontally 0 left, 1 right, 2 centre and
   vertically 0 baseline, 1 bottom, 2 top, 3 centre at the point. An indexed bitmap gets the palette
   entry nearest to white. 0, or -1 when memory runs out. */
int LumoraFont_drawText(LumoraBitmap *bitmap, LumoraFontLib *library, LumoraFont *font,
                        int32_t size, int32_t outlineWidth, const uint8_t *fill, double angle,
                        double stretch, const uint8_t *outline, int32_t x, int32_t y,
                        int32_t horizontalAlign, int32_t verticalAlign, const void *text,
                        int32_t encoding, int32_t length);

/* The built-in sans regular file and its size. */
const uint8_t *LumoraFonts_getDefault(int32_t *size);
/* The built-in file a description names: a family ("serif", "times", "times new roman",
   "default"; "sans", "sans-serif", "arial", "helvetica", ...; "mono", "monospace", "courier",
   "courier new", "fixed", ...) and optionally "bold" and "italic" in either order, ASCII case
   ignored. An empty description gives serif regular. Null and size 0 for anything else. */
const uint8_t *LumoraFonts_lookup(const char *description, int32_t *size);

ZYN_END_DECLS

#endif
