/* Distance-field text of the GPU layer's glyph plug-in: glyphs of a built-in font encoded as arc
   lists in a texture atlas, laid out into a vertex buffer and drawn on the current GL 2.0+ or GL
   ES 2.0+ context, fitted into the viewport and turning slowly. Every call needs the context the
   text was created on current on the calling thread. */
#ifndef ZYNGPU_GLYPH_H
#define ZYNGPU_GLYPH_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUGlyphText ZynGPUGlyphText;

/* A new glyph text holding "hello" at size 20, or null (the reason in the log). */
ZynGPUGlyphText *ZynGPUGlyphText_new(void);
/* Drops the reference; the last one releases the GL names, the glyphs and the face. */
void ZynGPUGlyphText_delete(ZynGPUGlyphText *text);
/* With utf8: the text is added at that size below what is there and the last pen coordinate is
   returned (the cursor x after the last glyph, or the cursor y after a final line feed). With
   null: the buffer is emptied and the cursor goes to (0, 0); 0. A null text gives 0. */
double ZynGPUGlyphText_setText(ZynGPUGlyphText *text, const char *utf8, double size);
/* Makes the text's program current; 0, or -1 for a null text. */
int ZynGPUGlyphText_useProgram(ZynGPUGlyphText *text);
/* Draws the buffer into the current viewport; 0, or -1 for a null text. */
int ZynGPUGlyphText_render(ZynGPUGlyphText *text);

ZYN_END_DECLS

#endif
