// Pixel writes, copies, boxes, segments and the PSNR comparison. Every write pushes a view for its
// rectangle, so clipping by the bitmap and by enclosing views is the view stack's work; the source
// is then moved past the columns and rows that were cut, so each pixel lands at its own place.
#include "lumora/pixels.h"

#include <cmath>
#include <cstring>

#include "lumora/color.h"
#include "lumora/colorspace.h"
#include "lumora/palette.h"
#include "lumora/resample.h"
#include "lumora_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using lumora::detail::topView;
using lumora::detail::visibleRect;

namespace {

// Writes pixel rows, masks, video frames, boxes and lines into bitmaps, copies between them and
// compares two of them. Pixel and mask writes meet in LumoraBitmap_writePixels, which clips
// through a temporary view and then converts or blends row by row. Copies first clip against the
// source, grow the destination if needed and then use the same writer, except for moves inside one
// bitmap. Points, lines, fills and blanks are all boxes that go through LumoraBitmap_drawBox. A
// compose mode of 0 stands for the bitmap's own mode, and each lock taken is released before
// returning.
constexpr const char *kTag = "lumora::bitmap";

// A colour given as four bytes, or the bitmap's foreground.
void colourOrForeground(const LumoraBitmap *b, const uint8_t *colour, uint8_t out[4]) {
  if (colour) {
    memcpy(out, colour, 4);
  } else {
    // The packed value is copied byte for byte, so out has the same memory order as a colour
    // passed in.
    const uint32_t fg = LumoraBitmap_getForeground(b);
    memcpy(out, &fg, 4);
  }
}

// Holds a lock and a pushed view for the length of a write.
class ViewLock {
 public:
  // The view is pushed before the lock is tried, and each result is remembered so the destructor
  // undoes only what succeeded. Callers must check ok before touching the buffer.
  ViewLock(LumoraBitmap *b, int32_t x, int32_t y, int32_t w, int32_t h) : b_(b) {
    pushed_ = LumoraBitmap_pushView(b, x, y, w, h) == 0;
    locked_ = pushed_ && LumoraBitmap_lock(b) == 0;
  }
  // Undone in reverse order: the lock is given up while the view it was taken under is still on
  // the stack.
  ~ViewLock() {
    if (locked_) LumoraBitmap_unlock(b_);
    if (pushed_) LumoraBitmap_popView(b_);
  }
  bool ok() const { return locked_; }

 private:
  LumoraBitmap *b_;
  bool pushed_ = false, locked_ = false;
};

// The YUV to rgb step of a half-size frame.
void putYUVRow(uint8_t *d, int32_t mode, int32_t n, const uint8_t *y0, const uint8_t *y1,
               const uint8_t *chroma, bool average, const int16_t *t) {
  const int32_t bpp = mode == LUMORA_MODE_RGBA ? 4 : 3;
  for (int32_t i = 0; i < n; i++, d += bpp) {
    // Each output pixel stands for a block of two by two luma samples; without averaging, the top
    // left sample speaks for the block.
    int32_t luma = y0[2 * i];
    // Adding 2 before the shift rounds to the nearest: 10, 11, 11 and 11 sum to 43, and 45 >> 2
    // gives 11 instead of 10.
    if (average) luma = (y0[2 * i] + y0[2 * i + 1] + y1[2 * i] + y1[2 * i + 1] + 2) >> 2;
    // Chroma is interleaved as u then v, one pair for each output pixel.
    const int32_t u = chroma[2 * i], v = chroma[2 * i + 1];
    auto c = [](int32_t x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
    // The table is read as four runs of 256 offsets: v for red, u and v for green, then u for
    // blue. Sums can leave the byte range, so each channel is clamped.
    d[0] = c(luma + t[v]);
    d[1] = c(luma + t[256 + u] + t[512 + v]);
    d[2] = c(luma + t[768 + u]);
    if (bpp == 4) d[3] = 255;
  }
}

}  // namespace

extern "C" {

int LumoraBitmap_writePixels(LumoraBitmap *bitmap, const uint8_t *source, const uint8_t *colour,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t sourcePitch, LumoraColorMode sourceMode,
                             LumoraComposeMode composeMode, int32_t isMask) {
  if (!bitmap) return -1;
  if (width < 1 || height < 1) return 0;
  // A source mode of 0 means the rows are already in the bitmap's own mode.
  const int32_t mode = sourceMode ? sourceMode : LumoraBitmap_getColorMode(bitmap);
  // Only a gray mask carries coverage. With any other mode the whole rectangle gets the plain
  // colour and source may be null.
  const bool solidRun = isMask && mode != LUMORA_MODE_GRAY;
  if (!source && !solidRun) return -1;
  // Where the rectangle starts in the bitmap's own coordinates, before any cut.
  const LumoraIntRect *top = topView(bitmap);
  // Must be worked out before the view is pushed, since that changes the top view. 64-bit sums
  // keep a far-off x or y from wrapping.
  const int64_t wantX = int64_t(top ? top->x : 0) + x, wantY = int64_t(top ? top->y : 0) + y;
  ViewLock view(bitmap, x, y, width, height);
  if (!view.ok()) return -1;
  const LumoraIntRect v = visibleRect(bitmap);
  if (v.width <= 0 || v.height <= 0) return 0;
  uint8_t *d = LumoraBitmap_getBuffer(bitmap);
  if (!d) return -1;
  // How many columns and rows the clipping removed at the left and top. With x at -5 and a width
  // of 20 in a view starting at 0, skipX is 5 and at most 15 columns remain.
  const int64_t skipX = v.x > wantX ? v.x - wantX : 0, skipY = v.y > wantY ? v.y - wantY : 0;
  const int32_t n = int32_t(width - skipX < v.width ? width - skipX : v.width);
  const int32_t rows = int32_t(height - skipY < v.height ? height - skipY : v.height);
  if (n <= 0 || rows <= 0) return 0;
  const uint8_t *s = source;
  // Moves the source past the same cut, so its remaining pixels keep their places instead of
  // sliding to the visible edge.
  if (s) s += skipY * sourcePitch + skipX * LumoraColorMode_bytesPerPixel(mode);
  const int32_t op = composeMode ? composeMode : LumoraBitmap_getComposeMode(bitmap);
  const int32_t bitmapMode = LumoraBitmap_getColorMode(bitmap);
  const int32_t pitch = LumoraBitmap_getPitch(bitmap);

  uint8_t *tint = nullptr;
  // A mask without a colour paints opaque black, not the bitmap's foreground.
  uint8_t tintColour[4] = {0, 0, 0, 255};
  if (colour) memcpy(tintColour, colour, 4);
  if (isMask) {
    tint = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(n) * 4));
    if (!tint) return -1;
    // The colour is laid out once for the whole width; for gray masks the rows below change only
    // its alpha byte.
    for (int32_t i = 0; i < n; i++) memcpy(tint + 4 * i, tintColour, 4);
  }
  for (int32_t row = 0; row < rows; row++) {
    const uint8_t *rowSource = s;
    int32_t rowMode = mode;
    if (isMask) {
      if (!solidRun) {
        const uint32_t alpha = tintColour[3];
        // Coverage scales the colour's own alpha: 128 of 255 with an alpha of 128 gives 64, and
        // full coverage keeps the alpha unchanged.
        for (int32_t i = 0; i < n; i++) tint[4 * i + 3] = uint8_t(s[i] * alpha / 255);
      }
      rowSource = tint;
      rowMode = LUMORA_MODE_RGBA;
    }
    // Replacing converts the row straight over the old pixels. For a mask this means the scaled
    // alpha is stored and not blended.
    if (op == LUMORA_COMPOSE_REPLACE) {
      LumoraColorSpace_convertRow(d, n, bitmapMode, rowSource, n, rowMode);
    } else {
      LumoraCompose_rows(d, bitmapMode, n, rowSource, rowMode, n, op);
    }
    d += pitch;
    if (s) s += sourcePitch;
  }
  ZynMem_free(tint);
  return 0;
}

int LumoraBitmap_putPixels(LumoraBitmap *bitmap, const uint8_t *source, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t sourcePitch,
                           LumoraColorMode sourceMode, LumoraComposeMode composeMode) {
  if (!bitmap || width < 1 || height < 1) return 0;
  return LumoraBitmap_writePixels(bitmap, source, nullptr, x, y, width, height, sourcePitch,
                                  sourceMode, composeMode, 0);
}

int LumoraBitmap_putRows(LumoraBitmap *bitmap, const uint8_t *source, int32_t width, int32_t height,
                         int32_t sourcePitch, LumoraColorMode sourceMode) {
  return LumoraBitmap_putPixels(bitmap, source, 0, 0, width, height, sourcePitch, sourceMode,
                                LUMORA_COMPOSE_REPLACE);
}

int LumoraBitmap_putMask(LumoraBitmap *bitmap, const uint8_t *mask, const uint8_t *colour,
                         int32_t x, int32_t y, int32_t width, int32_t height, int32_t maskPitch,
                         LumoraColorMode maskMode, LumoraComposeMode composeMode) {
  // A missing bitmap or an empty size counts as nothing to do and returns 0, before
  // LumoraBitmap_writePixels could report an error.
  if (!bitmap || width < 1 || height < 1) return 0;
  return LumoraBitmap_writePixels(bitmap, mask, colour, x, y, width, height, maskPitch, maskMode,
                                  composeMode, 1);
}

int LumoraBitmap_putYUV(LumoraBitmap *bitmap, const uint8_t *frame, int32_t width, int32_t height,
                        int32_t scaleMode) {
  if (!bitmap) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "attempting to write into uninitialized bitmap");
    return -1;
  }
  const int32_t mode = LumoraBitmap_getColorMode(bitmap);
  if (mode != LUMORA_MODE_RGBA && mode != LUMORA_MODE_RGB) {
    ZynLog_print(ZYN_LOG_ERROR, "lumora::color", "unsupported pixel format");
    return -1;
  }
  // 129 takes one luma sample per block and 130 averages four; other values are refused.
  if (!frame || (scaleMode != 129 && scaleMode != 130)) return -1;
  if (width < 2 || height < 2) return 0;
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  uint8_t *d = LumoraBitmap_getBuffer(bitmap);
  int rc = -1;
  if (d) {
    const int32_t pitch = LumoraBitmap_getPitch(bitmap);
    const int32_t outW = width / 2, outH = height / 2;
    // No view is pushed here, so the output size is held to the visible size by hand.
    const int32_t n =
        outW < LumoraBitmap_getVisibleWidth(bitmap) ? outW : LumoraBitmap_getVisibleWidth(bitmap);
    const int32_t rows =
        outH < LumoraBitmap_getVisibleHeight(bitmap) ? outH : LumoraBitmap_getVisibleHeight(bitmap);
    // A chroma row covers an odd last column too: a width of 5 has three pairs, or 6 bytes,
    // although only two pixels are written.
    const uint64_t chromaRow = uint64_t((width + 1) / 2) * 2;
    // The chroma plane follows directly after width times height luma bytes, with no padding
    // between luma rows.
    const uint8_t *chroma = frame + uint64_t(width) * uint64_t(height);
    const int16_t *t = LumoraColorSpace_defaultYUVTables();
    for (int32_t j = 0; j < rows; j++) {
      const uint8_t *y0 = frame + uint64_t(2 * j) * uint64_t(width);
      putYUVRow(d + int64_t(j) * pitch, mode, n, y0, y0 + width, chroma + chromaRow * uint64_t(j),
                scaleMode == 130, t);
    }
    rc = 0;
  }
  LumoraBitmap_unlock(bitmap);
  return rc;
}

int LumoraBitmap_copyRegion(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                            int32_t sx, int32_t sy, int32_t width, int32_t height,
                            LumoraComposeMode composeMode, const uint8_t *colour) {
  if (!destination || !source) return -1;
  if (width < 1 || height < 1) return 0;
  if (composeMode == 0) composeMode = LumoraBitmap_getComposeMode(destination);
  const int32_t sw = LumoraBitmap_getVisibleWidth(source),
                sh = LumoraBitmap_getVisibleHeight(source);
  if (sx >= sw || sy >= sh) return 0;
  int64_t w = width, h = height, x0 = dx, y0 = dy, x1 = sx, y1 = sy;
  // A negative source start drops those columns and shifts the destination by the same amount: sx
  // -3, dx 10 and width 20 become 0, 13 and 17.
  if (x1 < 0) w += x1, x0 -= x1, x1 = 0;
  if (y1 < 0) h += y1, y0 -= y1, y1 = 0;
  if (w > sw - x1) w = sw - x1;
  if (h > sh - y1) h = sh - y1;
  if (w < 1 || h < 1) return 0;
  // The same cut for a negative destination, moving the source instead. It comes after the source
  // limits and can only shrink the copy by what it moves the start, so the copy stays inside the
  // source.
  if (x0 < 0) w += x0, x1 -= x0, x0 = 0;
  if (y0 < 0) h += y0, y1 -= y0, y0 = 0;
  // Keeps the far edges within 32 bits, which the size casts below depend on.
  if (w < 1 || h < 1 || x0 > INT32_MAX - w || y0 > INT32_MAX - h) return 0;
  const int32_t dw = LumoraBitmap_getVisibleWidth(destination);
  const int32_t dh = LumoraBitmap_getVisibleHeight(destination);
  if (dw < x0 + w || dh < y0 + h) {
    // Grow to hold the copy; an axis that is already large enough keeps its size.
    const int32_t fw = LumoraBitmap_getWidth(destination), fh = LumoraBitmap_getHeight(destination);
    const int32_t nw = int32_t(x0 + w > fw ? x0 + w : fw), nh = int32_t(y0 + h > fh ? y0 + h : fh);
    // If only a view makes the destination look small, the full size already suffices and there is
    // no resize; the writer clips to the view.
    if ((nw != fw || nh != fh) && LumoraBitmap_resize(destination, nw, nh) != 0) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "resize of bitmap from %dx%d to %dx%d failed", dw, dh,
                   int32_t(x0 + w), int32_t(y0 + h));
      return -1;
    }
  }
  // Lock, pitch and buffer are taken after the possible resize, because source and destination can
  // be the same bitmap.
  if (LumoraBitmap_lock(source) != 0) return -1;
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(source);
  const int32_t pitch = LumoraBitmap_getPitch(source);
  const uint8_t *view = LumoraBitmap_getBuffer(source);
  int rc;
  if (!view) {
    rc = -1;
  } else if (destination == source) {
    // Moves inside one bitmap: the rows go in the order that reads each before it is written.
    const int32_t vw = LumoraBitmap_getVisibleWidth(source),
                  vh = LumoraBitmap_getVisibleHeight(source);
    // The destination side is cut to the visible area by hand, since this branch does not go
    // through LumoraBitmap_writePixels. The compose mode and colour play no part in such a move.
    if (w > vw - x0) w = vw - x0;
    if (h > vh - y0) h = vh - y0;
    rc = 0;
    if (w > 0 && h > 0 && (x0 != x1 || y0 != y1)) {
      const int32_t mode = LumoraBitmap_getColorMode(source);
      uint8_t *base = LumoraBitmap_getBuffer(source);
      for (int64_t i = 0; i < h; i++) {
        // Moving down goes from the last row up: three rows from 0 to 1 are handled as 2, 1, 0, so
        // no row is overwritten before it is read.
        const int64_t row = y0 > y1 ? h - 1 - i : i;
        LumoraColorSpace_convertPixels(base + (y0 + row) * pitch + x0 * bpp, mode,
                                       base + (y1 + row) * pitch + x1 * bpp, mode, int32_t(w),
                                       nullptr);
      }
    }
  } else {
    const uint8_t *from = view + y1 * pitch + x1 * bpp;
    const int32_t mode = LumoraBitmap_getColorMode(source);
    // The colour matters only for a gray source, which then acts as a coverage mask; other sources
    // are copied with their own colours.
    if (colour && mode == LUMORA_MODE_GRAY) {
      rc = LumoraBitmap_writePixels(destination, from, colour, int32_t(x0), int32_t(y0), int32_t(w),
                                    int32_t(h), pitch, LUMORA_MODE_GRAY, composeMode, 1);
    } else {
      rc = LumoraBitmap_writePixels(destination, from, nullptr, int32_t(x0), int32_t(y0),
                                    int32_t(w), int32_t(h), pitch, mode, composeMode, 0);
    }
  }
  LumoraBitmap_unlock(source);
  return rc;
}

int LumoraBitmap_copy(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                      int32_t sx, int32_t sy, int32_t width, int32_t height,
                      LumoraComposeMode composeMode) {
  return LumoraBitmap_copyRegion(destination, dx, dy, source, sx, sy, width, height, composeMode,
                                 nullptr);
}

int LumoraBitmap_copyMasked(LumoraBitmap *destination, int32_t dx, int32_t dy, LumoraBitmap *source,
                            int32_t sx, int32_t sy, int32_t width, int32_t height,
                            LumoraComposeMode composeMode, const uint8_t *colour) {
  return LumoraBitmap_copyRegion(destination, dx, dy, source, sx, sy, width, height, composeMode,
                                 colour);
}

int LumoraBitmap_drawBox(LumoraBitmap *bitmap, const uint8_t *colour, LumoraComposeMode composeMode,
                         LumoraBitmap *mask, int32_t maskX, int32_t maskY, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
  if (!bitmap) return -1;
  uint8_t c[4];
  colourOrForeground(bitmap, colour, c);
  if (composeMode == 0) composeMode = LumoraBitmap_getComposeMode(bitmap);
  int64_t bx = x, by = y, bw = width, bh = height;
  // A negative size extends the box to the other side: x 10 with width -4 covers 6 to 9.
  if (bw < 0) bx += bw, bw = -bw;
  if (bh < 0) by += bh, bh = -bh;
  // Flipping can push the start below the 32-bit range, so the part beyond it is cut from the size
  // and the casts in the final call stay exact.
  if (bx < INT32_MIN) bw -= INT32_MIN - bx, bx = INT32_MIN;
  if (by < INT32_MIN) bh -= INT32_MIN - by, by = INT32_MIN;
  if (bw > INT32_MAX) bw = INT32_MAX;
  if (bh > INT32_MAX) bh = INT32_MAX;
  if (LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_INDEXED) {
    // No write path exists for palette indices yet: say so and fail, whether or not a palette
    // entry would match.
    if (LumoraPalette_findNearest(LumoraBitmap_getPalette(bitmap), c[0], c[1], c[2]) >= 0) {
      ZynLog_print(ZYN_LOG_WARNING, "", "LumoraBitmap_drawBox() in indexed bitmap not supported");
    }
    return -1;
  }
  // Plain over is swapped for its linear variant for every box, and so for the lines and fills
  // built on it.
  if (composeMode == LUMORA_COMPOSE_OVER) composeMode = LUMORA_COMPOSE_OVER_LINEAR;
  return LumoraBitmap_composeFillMasked(bitmap, int32_t(bx), int32_t(by), int32_t(bw), int32_t(bh),
                                        LumoraColor_packARGB(c[0], c[1], c[2], c[3]), composeMode,
                                        mask, maskX, maskY);
}

int LumoraBitmap_drawBoxAt(LumoraBitmap *bitmap, const uint8_t *colour,
                           LumoraComposeMode composeMode, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
  return LumoraBitmap_drawBox(bitmap, colour, composeMode, nullptr, 0, 0, x, y, width, height);
}

// Uses the bitmap's own compose mode, so a translucent colour may blend with the old contents; a
// null colour means the foreground.
int LumoraBitmap_fill(LumoraBitmap *bitmap, const uint8_t *colour) {
  return LumoraBitmap_drawBoxAt(bitmap, colour, 0, 0, 0, LumoraBitmap_getVisibleWidth(bitmap),
                                LumoraBitmap_getVisibleHeight(bitmap));
}

int LumoraBitmap_blank(LumoraBitmap *bitmap) {
  static const uint8_t kBlank[4] = {0xc0, 0xc0, 0xc0, 0x00};
  // Replace is needed because the alpha is 0: blending such a colour over would leave the old
  // pixels showing.
  return LumoraBitmap_drawBoxAt(bitmap, kBlank, LUMORA_COMPOSE_REPLACE, 0, 0,
                                LumoraBitmap_getVisibleWidth(bitmap),
                                LumoraBitmap_getVisibleHeight(bitmap));
}

int LumoraBitmap_drawPoint(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y) {
  return LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, 1, 1);
}

// A negative length runs to the left and leaves out x itself, as LumoraBitmap_drawBox flips it.
int LumoraBitmap_drawHLine(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y,
                           int32_t length) {
  return LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, length, 1);
}

int LumoraBitmap_drawVLine(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x, int32_t y,
                           int32_t length) {
  return LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, 1, length);
}

int LumoraBitmap_drawSegmentBars(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x0,
                                 int32_t y0, int32_t x1, int32_t y1, int32_t bars) {
  if (x0 == x1 || y0 == y1) {
    // Straight segments cover both ends whichever way they are drawn.
    const int64_t left = x0 < x1 ? x0 : x1, top = y0 < y1 ? y0 : y1;
    // The extra 1 takes in the end point, so equal ends still give one pixel. Straight segments
    // ignore bars.
    const int64_t w = int64_t(x0 < x1 ? x1 : x0) - left + 1,
                  h = int64_t(y0 < y1 ? y1 : y0) - top + 1;
    LumoraBitmap_drawBoxAt(bitmap, colour, 0, int32_t(left), int32_t(top),
                           int32_t(w > INT32_MAX ? INT32_MAX : w),
                           int32_t(h > INT32_MAX ? INT32_MAX : h));
    return 0;
  }
  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // One step for each pixel along the longer axis, so the line has no gaps. The loop stops before
  // the end point, which a following segment starting there would paint.
  const int64_t n = ax > ay ? ax : ay;
  for (int64_t i = 0; i < n; i++) {
    // From 0, 0 to 4, 2 there are four steps, and y runs 0, 0, 1, 1.
    const int32_t x = int32_t(x0 + i * dx / n), y = int32_t(y0 + i * dy / n);
    if (!bars) {
      LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, 1, 1);
    } else if (ax >= ay) {
      // Bars reach from the line towards the end point's row, or its column for steep lines. If
      // the line lies beyond it the size is negative and the box is flipped.
      LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, 1, int32_t(int64_t(y1) - y));
    } else {
      LumoraBitmap_drawBoxAt(bitmap, colour, 0, x, y, int32_t(int64_t(x1) - x), 1);
    }
  }
  return 0;
}

int LumoraBitmap_drawSegment(LumoraBitmap *bitmap, const uint8_t *colour, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1) {
  return LumoraBitmap_drawSegmentBars(bitmap, colour, x0, y0, x1, y1, 0);
}

// Gives decibels from the mean squared difference, capped at 100, or -1 when the visible sizes
// differ or a bitmap cannot be read.
double LumoraBitmap_psnr(LumoraBitmap *a, LumoraBitmap *b) {
  if (!a || !b) return -1.0;
  const int32_t w = LumoraBitmap_getVisibleWidth(a), h = LumoraBitmap_getVisibleHeight(a);
  if (w != LumoraBitmap_getVisibleWidth(b) || h != LumoraBitmap_getVisibleHeight(b)) return -1.0;
  if (a == b) return 100.0;
  if (LumoraBitmap_lock(a) != 0) return -1.0;
  if (LumoraBitmap_lock(b) != 0) {
    // The first lock has to be given back when the second fails.
    LumoraBitmap_unlock(a);
    return -1.0;
  }
  const uint8_t *pa = LumoraBitmap_getBuffer(a), *pb = LumoraBitmap_getBuffer(b);
  double result = -1.0;
  if (pa && pb) {
    const int32_t ba = LumoraBitmap_getBytesPerPixel(a), bb = LumoraBitmap_getBytesPerPixel(b);
    const int32_t qa = LumoraBitmap_getPitch(a), qb = LumoraBitmap_getPitch(b);
    // Bytes are compared by position and only as many as both formats have, so the two bitmaps
    // should share a channel order.
    const int32_t n = ba < bb ? ba : bb;
    uint64_t sum = 0;
    for (int32_t y = 0; y < h; y++) {
      const uint8_t *ra = pa + int64_t(y) * qa, *rb = pb + int64_t(y) * qb;
      for (int32_t x = 0; x < w; x++) {
        const uint8_t *p = ra + x * ba, *q = rb + x * bb;
        uint64_t s = 0;
        for (int32_t k = 0; k < n; k++) {
          const int32_t d = int32_t(p[k]) - int32_t(q[k]);
          s += uint64_t(d * d);
        }
        // Differences count by the larger alpha of the two, so pixels fully transparent in both
        // add nothing. A squared difference of 100 with an alpha of 128 counts as 50.
        if (n >= 4) s = s * (p[3] > q[3] ? p[3] : q[3]) / 255;
        sum += s;
      }
    }
    const double divisor = double(w) * double(h) * double(n);
    // An empty area gives an error of 0 and so the top score.
    const double mse = divisor > 0 ? double(sum) / divisor : 0.0;
    // The factor turns a natural logarithm into ten times the decimal one, and 65025 is 255
    // squared. An error of 1 gives about 48.13, and 65025 gives 0. The small threshold also avoids
    // dividing by 0.
    result = mse <= 1e-10 ? 100.0 : std::fmin(100.0, 4.3429448190325175 * std::log(65025.0 / mse));
  }
  LumoraBitmap_unlock(b);
  LumoraBitmap_unlock(a);
  return result;
}

}  // extern "C"
