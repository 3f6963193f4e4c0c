// Pixel transfer by channel layout. Layouts that are plainly one colour mode go straight through
// the row converter; everything else is gathered channel by channel into a row of the bitmap's own
// layout, combined with what is there (read back only when the mode needs it) and written back.
// The storage's own row and block callbacks are used where the bitmap has them.
#include "lumora/transfer.h"

#include <cstring>

#include "lumora/colorspace.h"
#include "lumora/palette.h"
#include "lumora/pixels.h"
#include "lumora/resample.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"

using lumora::detail::ChannelMap;
using lumora::detail::channelMap;
using lumora::detail::visibleRect;

namespace {

// Read with step 0 and pitch 0, this one byte serves as the alpha of a whole rectangle. Its
// address is passed on, so it has to outlive the call.
const uint8_t kOpaque = 255;

// Where the four source channels go in a pixel of the bitmap, and which byte is its alpha.
struct Placement {
  int8_t at[4];  // byte of r, g, b, a; -1: not stored
  int8_t alpha;  // the alpha byte, -1: opaque
  int8_t pad;    // a padding byte set to 255 by replacing writes, -1: none
  int8_t bpp;
};

// Turns a colour mode into byte positions for both the write loop and the channel reader. A bpp of
// 0 or less in the result means the mode can't be handled, and both callers return -1 for it.
Placement placementOf(int32_t mode) {
  const ChannelMap m = channelMap(mode);
  if (m.bpp > 0) {
    Placement p = {{m.r, m.g, m.b, m.a}, m.a, -1, m.bpp};
    // The four byte positions 0 to 3 add up to 6, so subtracting the three used ones leaves the
    // free one: colours at 0, 1, 2 give 3, colours at 1, 2, 3 give 0.
    if (m.bpp == 4 && m.a < 0) p.pad = int8_t(6 - m.r - m.g - m.b);
    return p;
  }
  // Grey keeps only the r channel. The g and b pointers of a layout are still required by the
  // writer, but their values are not stored.
  if (mode == LUMORA_MODE_GRAY) return {{0, -1, -1, -1}, -1, -1, 1};
  if (mode == LUMORA_MODE_GRAY_ALPHA) return {{0, -1, -1, 1}, 1, -1, 2};
  const int8_t bpp = int8_t(LumoraColorMode_bytesPerPixel(mode));
  Placement p = {{-1, -1, -1, -1}, -1, -1, bpp};
  // Remaining modes store their bytes in channel order. alpha stays -1 even when a fourth byte
  // exists, which is how the write loop knows to treat that byte as a colour.
  for (int k = 0; k < 4 && k < bpp; k++) p.at[k] = int8_t(k);
  return p;
}

// Combines one stored byte d with one source byte s. n is the source alpha, o the stored alpha and
// p the blended alpha from blendAlpha, which is 0 for modes that do not blend.
inline uint8_t combineColour(int32_t mode, uint32_t d, uint32_t s, uint32_t n, uint32_t o,
                             uint32_t p) {
  switch (mode) {
    case 1:
      return uint8_t(s);
    case 2:
    case 11:
      if (n == 0) return uint8_t(d);
      // An opaque source simply replaces. The p == 0 test keeps the division below from dividing
      // by zero, and it is also the path of the fourth colour byte, for which the caller passes p
      // as 0.
      if (n == 255 || p == 0) return uint8_t(s);
      // Each colour is weighted by its share of the result alpha, then divided by that alpha. With
      // d = 100, s = 200, n = 128 and o = 255, p is 255 and the result is 9766627 / 65025 = 150.
      return uint8_t((d * o * (255 - n) + s * n * 255 + 127) / (p * 255));
    // The stored pixel lies on top here, so the source counts only as far as o leaves room. With o
    // = 255 the source term vanishes and d comes back unchanged.
    case 4:
      if (p == 0) return uint8_t(d);
      return uint8_t((s * n * (255 - o) + d * o * 255 + 127) / (p * 255));
    // Modes 6 and 7 clamp, while 8 and 9 wrap modulo 256. For 200 + 100, mode 6 gives 255 and mode
    // 8 gives 44; for 50 - 60, mode 7 gives 0 and mode 9 gives 246.
    case 6:
      return uint8_t(d + s > 255 ? 255 : d + s);
    case 8:
      return uint8_t(d + s);
    case 7:
      return uint8_t(d > s ? d - s : 0);
    case 9:
      return uint8_t(d - s);
    case 10:
      return uint8_t(d > s ? d - s : s - d);
    case 12:
      return uint8_t(n == 0 ? d : s);
    case 13:
      return uint8_t((d + s) >> 1);
    // An unknown mode leaves the stored byte as it is, and combineAlpha does the same, so such a
    // call rewrites the pixels it read.
    default:
      return uint8_t(d);
  }
}

// The blended alpha P of modes 2, 11 and 4 (the others compute theirs below).
inline uint32_t blendAlpha(int32_t mode, uint32_t n, uint32_t o) {
  // Both forms expand to 255n + 255o - no, and the 127 rounds the division to nearest. For n = o =
  // 128 that is 49023 / 255 = 192.
  if (mode == 4) return ((255 - o) * n + o * 255 + 127) / 255;
  return ((255 - n) * o + n * 255 + 127) / 255;
}

// Modes not listed keep the stored alpha. Mode 11 is among them: it blends colours exactly like
// mode 2 but leaves the alpha of the bitmap alone.
inline uint8_t combineAlpha(int32_t mode, uint32_t n, uint32_t o, uint32_t p) {
  switch (mode) {
    case 1:
      return uint8_t(n);
    case 2:
      return uint8_t(n == 0 ? o : p);
    case 4:
      return uint8_t(p);
    case 12:
      // The source alpha acts as a mask that scales the stored alpha, rounding down: o = 200 and n
      // = 128 give 25600 / 255 = 100. A source alpha of 0 leaves the pixel untouched rather than
      // clearing it.
      return uint8_t(n == 0 ? o : o * n / 255);
    default:
      return uint8_t(o);
  }
}

// A layout that is plainly rows of one colour mode (its channels interleaved in one pixel,
// constant alpha 255 allowed): the mode and the first byte, or 0.
int32_t plainMode(const LumoraPixelLayout *l, const uint8_t **base, int32_t *pitch) {
  // The alpha byte is read here, so the pointer must not be null; the caller checks that first. A
  // constant alpha other than 255 is not plain, since no mode in the table below can express it.
  const bool constAlpha = l->aStep == 0 && l->aPitch == 0 && *l->a == 255;
  const int32_t step = l->rStep;
  if (l->gStep != step || l->bStep != step || l->gPitch != l->rPitch || l->bPitch != l->rPitch) {
    return 0;
  }
  if (!constAlpha && (l->aStep != step || l->aPitch != l->rPitch)) return 0;
  // Channels may lie in separate planes, so they are compared as addresses, not as pointers.
  const uintptr_t pr = uintptr_t(l->r), pg = uintptr_t(l->g), pb = uintptr_t(l->b),
                  pa = uintptr_t(l->a);
  // The lowest channel address is taken as the start of the pixel. A constant alpha is left out of
  // the search because it lives in unrelated memory and would spoil the offsets.
  uintptr_t lo = pr < pg ? pr : pg;
  if (pb < lo) lo = pb;
  if (!constAlpha && pa < lo) lo = pa;
  const uintptr_t r = pr - lo, g = pg - lo, b = pb - lo;
  const intptr_t a = constAlpha ? -1 : intptr_t(pa - lo);
  // Offsets above 3 mean the channels do not share one pixel of up to four bytes, as with separate
  // planes. Such layouts are left to the channel loop.
  if (r > 3 || g > 3 || b > 3 || a > 3) return 0;
  *base = lo == pr ? l->r : lo == pg ? l->g : lo == pb ? l->b : l->a;
  *pitch = l->rPitch;
  if (step == 1 && r == 0 && g == 0 && b == 0 && constAlpha) return LUMORA_MODE_GRAY;
  if (step == 3 && constAlpha) {
    if (r == 0 && g == 1 && b == 2) return LUMORA_MODE_RGB;
    if (r == 2 && g == 1 && b == 0) return LUMORA_MODE_BGR;
  }
  if (step == 4) {
    struct Row {
      int8_t r, g, b, a;
      int32_t mode;
    };
    static const Row rows[] = {{0, 1, 2, 3, 1},  {2, 1, 0, 3, 2},  {1, 2, 3, 0, 3},
                               {3, 2, 1, 0, 4},  {0, 1, 2, -1, 5}, {2, 1, 0, -1, 6},
                               {1, 2, 3, -1, 7}, {3, 2, 1, -1, 8}};
    // A constant alpha has a = -1 and so matches only rows without an alpha position. Blue at the
    // lowest address, then green and red, with constant alpha gives offsets 2, 1, 0, -1 and mode
    // 6.
    for (const Row &m : rows) {
      if (uintptr_t(m.r) == r && uintptr_t(m.g) == g && uintptr_t(m.b) == b && m.a == a) {
        return m.mode;
      }
    }
  }
  // base and pitch may already have been set when nothing matches, so the caller must test the
  // returned mode before using them.
  return 0;
}

// Index layouts: index bytes copied into an indexed bitmap.
int putIndexRows(LumoraBitmap *b, const LumoraPixelLayout *l, int64_t sx, int64_t sy, int32_t x,
                 int32_t y, int32_t w, int32_t h) {
  // The source step can be larger than 1, so each row is gathered into a tight buffer first. One
  // row is enough because it is written out before the next is read.
  uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(w)));
  if (!row) return -1;
  int rc = 0;
  for (int32_t j = 0; j < h && rc == 0; j++) {
    const uint8_t *src = l->r + (sy + j) * l->rPitch + sx * l->rStep;
    for (int32_t i = 0; i < w; i++) row[i] = src[int64_t(i) * l->rStep];
    // The storage callback is tried first. A missing callback and a failing one look alike here,
    // and both lead to the general putPixels call.
    rc = lumora::detail::storagePutRows(b, row, w, x, y + j, w, 1) == 0
             ? 0
             : LumoraBitmap_putPixels(b, row, x, y + j, w, 1, w, LUMORA_MODE_INDEXED, 1);
  }
  ZynMem_free(row);
  return rc;
}

bool hasPutRows(const LumoraBitmap *b) { return b->ops && b->ops->putRows; }
bool hasGetRows(const LumoraBitmap *b) { return b->ops && b->ops->getRows; }

// The rectangle cut to the visible area; false when nothing remains. sx, sy: the source columns
// and rows skipped.
bool clipToView(const LumoraBitmap *b, int64_t &x, int64_t &y, int64_t &w, int64_t &h, int64_t &sx,
                int64_t &sy) {
  const LumoraIntRect v = visibleRect(b);
  sx = sy = 0;
  // sx has to be taken before x is reset. With x = -5 and w = 20 the result is sx = 5, w = 15, x =
  // 0: five source columns are skipped and the rest starts at the left edge.
  if (x < 0) sx = -x, w += x, x = 0;
  if (y < 0) sy = -y, h += y, y = 0;
  // Tested after the shift above, so a rectangle wholly to the left or above is caught by w or h
  // having dropped to 0 or less. It also ensures that the subtractions below give positive sizes.
  if (x >= v.width || y >= v.height || w <= 0 || h <= 0) return false;
  if (w > v.width - x) w = v.width - x;
  if (h > v.height - y) h = v.height - y;
  return true;
}

}  // namespace

// Callers pass coordinates relative to the visible area, and the callback gets them with the
// origin of that area added. The -1 for a bitmap without the callback is what sends callers to
// their fallback.
int lumora::detail::storagePutRows(LumoraBitmap *b, const uint8_t *pixels, int32_t rowBytes,
                                   int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!b || !hasPutRows(b)) return -1;
  const LumoraIntRect v = visibleRect(b);
  return b->ops->putRows(b, pixels, rowBytes, x + v.x, y + v.y, width, height);
}

// The reading counterpart, with the same shift of origin and the same -1 when the callback is
// absent.
int lumora::detail::storageGetRows(LumoraBitmap *b, uint8_t *out, int32_t rowBytes, int32_t x,
                                   int32_t y, int32_t width, int32_t height) {
  if (!b || !hasGetRows(b)) return -1;
  const LumoraIntRect v = visibleRect(b);
  return b->ops->getRows(b, out, rowBytes, x + v.x, y + v.y, width, height);
}

using lumora::detail::storageGetRows;
using lumora::detail::storagePutRows;

extern "C" {

// The cases run from special to general: index bytes, one constant colour, rows of a plain mode,
// then the channel loop. The plain case may fall through to the loop, the two before it return. An
// empty rectangle, or one entirely outside the visible area, returns 0 before the channel pointers
// are looked at.
int LumoraBitmap_putLayoutCore(LumoraBitmap *bitmap, const LumoraPixelLayout *layout, int32_t x,
                               int32_t y, LumoraComposeMode mode) {
  if (!bitmap || !layout) return -1;
  int64_t px = x, py = y, w = layout->width, h = layout->height, sx, sy;
  if (w <= 0 || h <= 0) return 0;
  if (!clipToView(bitmap, px, py, w, h, sx, sy)) return 0;
  // Clipping has brought the values into the visible area, so they fit 32 bits. sx and sy stay
  // 64-bit because they multiply steps and pitches later on.
  const int32_t bx = int32_t(px), by = int32_t(py), bw = int32_t(w), bh = int32_t(h);
  const bool indexed = LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_INDEXED;
  // A palette marks the layout as index bytes, which only r carries. Indices go only into indexed
  // bitmaps and colours only into the others; a mixture returns -1.
  if (layout->palette) {
    if (!indexed || !layout->r) return -1;
    return putIndexRows(bitmap, layout, sx, sy, bx, by, bw, bh);
  }
  if (indexed) return -1;
  // Mode 0 stands for the bitmap's own compose mode. It has to be resolved before the cases below,
  // which compare against specific modes.
  if (mode == 0) mode = LumoraBitmap_getComposeMode(bitmap);
  const LumoraPixelLayout *l = layout;
  if (!l->r || !l->g || !l->b || !l->a) return -1;
  const int32_t bitmapMode = LumoraBitmap_getColorMode(bitmap);
  const bool rgbaShape = l->g == l->r + 1 && l->b == l->r + 2 && l->a == l->r + 3;

  // One colour over the rectangle.
  if (rgbaShape && l->rStep == 0 && l->gStep == 0 && l->bStep == 0 && l->aStep == 0 &&
      l->rPitch == 0 && l->gPitch == 0 && l->bPitch == 0 && l->aPitch == 0 &&
      bitmapMode == LUMORA_MODE_RGBA && (mode == 1 || (mode == 2 && *l->a == 255))) {
    // The block callback takes the colour and rectangle in one call. It is reached directly, not
    // through storagePutRows, so the origin of the visible area is added here.
    if (bitmap->ops && bitmap->ops->putBlock) {
      const LumoraIntRect v = visibleRect(bitmap);
      return bitmap->ops->putBlock(bitmap, l->r, bx + v.x, by + v.y, bw, bh) == 0 ? 0 : -1;
    }
    uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(bw) * 4));
    if (!row) return -1;
    for (int32_t i = 0; i < bw; i++) memcpy(row + 4 * i, l->r, 4);
    int rc = 0;
    if (hasPutRows(bitmap)) {
      for (int32_t j = 0; j < bh && rc == 0; j++)
        rc = storagePutRows(bitmap, row, bw * 4, bx, by + j, bw, 1);
    } else {
      // The buffer holds a single row, hence the pitch of 0 for a rectangle of bh rows.
      rc = LumoraBitmap_putPixels(bitmap, row, bx, by, bw, bh, 0, LUMORA_MODE_RGBA, 1);
    }
    ZynMem_free(row);
    return rc == 0 ? 0 : -1;
  }

  // Replacing with rows of a plain colour mode: the row converter does it in one pass.
  const uint8_t *base;
  int32_t pitch;
  // Only replacing qualifies, because the other modes need the stored pixels. base and pitch are
  // used only when the result is not 0.
  const int32_t sourceMode = mode == 1 ? plainMode(l, &base, &pitch) : 0;
  if (sourceMode) {
    const uint8_t *first = base + sy * pitch + sx * l->rStep;
    // Source and bitmap have the same byte order, so the caller's memory goes to the storage
    // without a copy, with the caller's own pitch.
    if (rgbaShape && sourceMode == LUMORA_MODE_RGBA && bitmapMode == LUMORA_MODE_RGBA &&
        hasPutRows(bitmap)) {
      return storagePutRows(bitmap, first, pitch, bx, by, bw, bh) == 0 ? 0 : -1;
    }
    // Other combinations fall through to the channel loop. For example, a source with alpha going
    // into bitmap mode 11 or 12 is not handed to putPixels here.
    const bool alphaAware = bitmapMode >= 1 && bitmapMode <= 4;
    const bool opaqueSource = !LumoraColorMode_hasAlpha(sourceMode);
    if (!hasPutRows(bitmap) &&
        (alphaAware || (opaqueSource && (bitmapMode == 11 || bitmapMode == 12)))) {
      return LumoraBitmap_putPixels(bitmap, first, bx, by, bw, bh, pitch, sourceMode, 1);
    }
  }

  // Channel by channel into rows of the bitmap's own layout.
  const Placement at = placementOf(bitmapMode);
  if (at.bpp <= 0) return -1;
  const uint64_t rowBytes = uint64_t(bw) * uint64_t(at.bpp);
  uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(rowBytes));
  if (!row) return -1;
  const uint8_t *channels[4] = {l->r, l->g, l->b, l->a};
  const int32_t steps[4] = {l->rStep, l->gStep, l->bStep, l->aStep};
  const int32_t pitches[4] = {l->rPitch, l->gPitch, l->bPitch, l->aPitch};
  int rc = 0;
  for (int32_t j = 0; j < bh && rc == 0; j++) {
    // Combining needs the pixels already there. Replacing skips the read, so the buffer is
    // uninitialised in that case and the code below avoids reading from it in mode 1.
    if (mode != 1) {
      if (storageGetRows(bitmap, row, int32_t(rowBytes), bx, by + j, bw, 1) != 0 &&
          LumoraBitmap_getPixels(bitmap, row, bitmapMode, bx, by + j, bw, 1) != 0) {
        rc = -1;
        break;
      }
    }
    const uint8_t *src[4];
    // Each channel has its own step and pitch, so its row start is computed separately. The
    // skipped rows and columns enter here, and a constant channel with step and pitch 0 stays on
    // its one byte.
    for (int k = 0; k < 4; k++) src[k] = channels[k] + (sy + j) * pitches[k] + sx * steps[k];
    for (int32_t i = 0; i < bw; i++) {
      uint8_t *d = row + int64_t(i) * at.bpp;
      const uint32_t n = src[3][int64_t(i) * steps[3]];
      // A bitmap without alpha counts as opaque. The stored alpha is fetched before the pixel is
      // written, so the colours and the new alpha both use the old value.
      const uint32_t o = at.alpha >= 0 && mode != 1 ? d[at.alpha] : 255;
      const uint32_t p = mode == 2 || mode == 11 || mode == 4 ? blendAlpha(mode, n, o) : 0;
      for (int k = 0; k < 3; k++) {
        if (at.at[k] < 0) continue;
        const uint32_t s = src[k][int64_t(i) * steps[k]];
        // The 0 passed for mode 1 replaces a read of the unfilled buffer; combineColour does not
        // use d in that mode.
        d[at.at[k]] = combineColour(mode, mode == 1 ? 0 : d[at.at[k]], s, n, o, p);
      }
      if (at.alpha >= 0) {
        d[at.alpha] = combineAlpha(mode, n, o, p);
      } else if (at.at[3] >= 0) {
        // A fourth byte that is no alpha (cmyk samples) takes the channel like a colour.
        d[at.at[3]] = combineColour(mode, mode == 1 ? 0 : d[at.at[3]], n, n, 255, 0);
      }
      if (at.pad >= 0 && mode == 1) d[at.pad] = 255;
    }
    // A failure here ends the loop through rc, but rows written earlier stay in the bitmap, so an
    // error can leave the rectangle partly changed.
    if (storagePutRows(bitmap, row, int32_t(rowBytes), bx, by + j, bw, 1) != 0 &&
        LumoraBitmap_putPixels(bitmap, row, bx, by + j, bw, 1, int32_t(rowBytes), bitmapMode, 1) !=
            0) {
      rc = -1;
    }
  }
  ZynMem_free(row);
  return rc;
}

int LumoraBitmap_putLayout(LumoraBitmap *bitmap, const LumoraPixelLayout *layout, int32_t x,
                           int32_t y, LumoraComposeMode mode) {
  return LumoraBitmap_putLayoutCore(bitmap, layout, x, y, mode);
}

int LumoraBitmap_putChannels(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                             int32_t aStep, int32_t rPitch, int32_t gPitch, int32_t bPitch,
                             int32_t aPitch, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                             const uint8_t *a, LumoraComposeMode mode) {
  // The layout starts zeroed, and an absent channel keeps step and pitch 0 whatever the caller
  // passed.
  LumoraPixelLayout l = {};
  l.width = width, l.height = height;
  l.r = r, l.g = g, l.b = b, l.a = a;
  if (r) l.rStep = rStep, l.rPitch = rPitch;
  if (g) l.gStep = gStep, l.gPitch = gPitch;
  if (b) l.bStep = bStep, l.bPitch = bPitch;
  if (a) l.aStep = aStep, l.aPitch = aPitch;
  // Passing r alone to an indexed bitmap means index bytes, and setting the palette is what tells
  // the core so. In other cases an absent channel makes the core return -1 if anything is visible.
  if (LumoraBitmap_isIndexed(bitmap) && r && !g && !b && !a)
    l.palette = LumoraBitmap_getPalette(bitmap);
  return LumoraBitmap_putLayoutCore(bitmap, &l, x, y, mode);
}

int LumoraBitmap_putChannelsPacked(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                                   int32_t aStep, const uint8_t *r, const uint8_t *g,
                                   const uint8_t *b, const uint8_t *a, LumoraComposeMode mode) {
  // Rows follow each other without gaps, so a width of 10 and a step of 4 give a pitch of 40. A
  // step of 0 gives a pitch of 0, which keeps a constant channel constant.
  auto pitch = [width](int32_t step) { return int32_t(int64_t(width) * step); };
  return LumoraBitmap_putChannels(bitmap, x, y, width, height, rStep, gStep, bStep, aStep,
                                  pitch(rStep), pitch(gStep), pitch(bStep), pitch(aStep), r, g, b,
                                  a, mode);
}

// The interleaved wrappers: bytes per pixel, the positions of r, g, b and a (-1: constant 255).
static int putInterleaved(LumoraBitmap *bitmap, const uint8_t *p, int32_t x, int32_t y, int32_t w,
                          int32_t h, int32_t bpp, int r, int g, int b, int a,
                          LumoraComposeMode mode) {
  // The test must come before the offsets are added: a null base plus an offset would no longer
  // compare as null further down.
  if (!p) return -1;
  return LumoraBitmap_putChannelsPacked(bitmap, x, y, w, h, bpp, bpp, bpp, a < 0 ? 0 : bpp, p + r,
                                        p + g, p + b, a < 0 ? &kOpaque : p + a, mode);
}

int LumoraBitmap_putRGB(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                        int32_t width, int32_t height) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 3, 0, 1, 2, -1, 1);
}
int LumoraBitmap_putRGBA(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 4, 0, 1, 2, 3, mode);
}
// The fourth byte is stepped over but not taken as alpha; the constant 255 stands in for it. With
// no source alpha to blend by, the mode is fixed to replace.
int LumoraBitmap_putRGBX(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 4, 0, 1, 2, -1, 1);
}
int LumoraBitmap_putBGRX(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 4, 2, 1, 0, -1, 1);
}
int LumoraBitmap_putBGR(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                        int32_t width, int32_t height) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 3, 2, 1, 0, -1, 1);
}
int LumoraBitmap_putBGRA(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 4, 2, 1, 0, 3, mode);
}
// Red is the last byte of the pixel and alpha the first, hence the positions 3, 2, 1, 0.
int LumoraBitmap_putABGR(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height, LumoraComposeMode mode) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 4, 3, 2, 1, 0, mode);
}
// The three colour channels point at the same byte, a shape plainMode recognises as one-byte grey.
int LumoraBitmap_putGray(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
  return putInterleaved(bitmap, pixels, x, y, width, height, 1, 0, 0, 0, -1, 1);
}

int LumoraBitmap_putIndexed(LumoraBitmap *bitmap, const uint8_t *pixels, int32_t x, int32_t y,
                            int32_t width, int32_t height) {
  if (!LumoraBitmap_isIndexed(bitmap) || !pixels) return -1;
  // Leaving g, b and a null is what makes putChannels treat the bytes as indices.
  return LumoraBitmap_putChannelsPacked(bitmap, x, y, width, height, 1, 0, 0, 0, pixels, nullptr,
                                        nullptr, nullptr, 1);
}

int LumoraBitmap_putBGR565BE(LumoraBitmap *bitmap, const uint8_t *words, int32_t x, int32_t y,
                             int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  if (!words) return -1;
  // About 256 KB of converted pixels are held at a time. A width of 640 gives 262144 / 1920 = 136
  // rows; from a width of 87382 the division gives 0, so one row is forced.
  int64_t chunk = 262144 / (int64_t(width) * 3);
  if (chunk < 1) chunk = 1;
  if (chunk > height) chunk = height;
  uint8_t *rgb = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(chunk) * uint64_t(width) * 3));
  if (!rgb) return -1;
  int rc = 0;
  for (int64_t row = 0; row < height && rc == 0; row += chunk) {
    // The last chunk may be shorter: 300 rows in chunks of 136 are written as 136, 136 and 28.
    const int64_t n = height - row < chunk ? height - row : chunk;
    for (int64_t j = 0; j < n; j++) {
      const uint8_t *s = words + (row + j) * int64_t(width) * 2;
      uint8_t *d = rgb + j * int64_t(width) * 3;
      for (int32_t i = 0; i < width; i++) {
        // The high byte comes first in memory, so the word is assembled by hand and does not
        // depend on the byte order of the machine.
        const uint32_t word = uint32_t(s[2 * i]) << 8 | s[2 * i + 1];
        // Red sits in the low five bits and blue in the top five. Multiplying before dividing
        // stretches each field to the full byte: 31 becomes 255, 16 becomes 4080 / 31 = 131, and a
        // green of 32 becomes 8160 / 63 = 129.
        d[3 * i] = uint8_t((word & 31) * 255 / 31);
        d[3 * i + 1] = uint8_t(((word >> 5) & 63) * 255 / 63);
        d[3 * i + 2] = uint8_t((word >> 11) * 255 / 31);
      }
    }
    const int32_t pitch = width * 3;
    rc = LumoraBitmap_putChannels(bitmap, x, int32_t(y + row), width, int32_t(n), 3, 3, 3, 0, pitch,
                                  pitch, pitch, 0, rgb, rgb + 1, rgb + 2, &kOpaque, 1);
  }
  ZynMem_free(rgb);
  return rc;
}

// Reads a rectangle from the locked buffer, converting each row to the requested mode. Pixels
// outside the visible area are not written, so out keeps whatever the caller had there, and a
// rectangle with nothing visible returns 0.
int LumoraBitmap_getPixels(LumoraBitmap *bitmap, uint8_t *out, LumoraColorMode mode, int32_t x,
                           int32_t y, int32_t width, int32_t rows) {
  if (!bitmap || !out) return -1;
  if (width <= 0 || rows <= 0) return 0;
  const int32_t obpp = LumoraColorMode_bytesPerPixel(mode);
  if (obpp <= 0) return -1;
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  const uint8_t *buf = LumoraBitmap_getBuffer(bitmap);
  int rc = buf ? 0 : -1;
  int64_t px = x, py = y, w = width, h = rows, sx, sy;
  if (buf && clipToView(bitmap, px, py, w, h, sx, sy)) {
    const int32_t pitch = LumoraBitmap_getPitch(bitmap),
                  bpp = LumoraBitmap_getBytesPerPixel(bitmap);
    const int32_t own = LumoraBitmap_getColorMode(bitmap);
    // The output pitch comes from the requested width, not the clipped one. Otherwise a rectangle
    // hanging over an edge would have its rows packed together instead of staying in place.
    const int64_t outRow = int64_t(width) * obpp;
    for (int64_t j = 0; j < h && rc == 0; j++) {
      // The buffer is addressed in visible coordinates without adding the origin of the visible
      // area, unlike the storage callbacks.
      rc = LumoraColorSpace_convertRow(out + (sy + j) * outRow + sx * obpp, int32_t(w), mode,
                                       buf + (py + j) * pitch + px * bpp, int32_t(w), own);
    }
  }
  LumoraBitmap_unlock(bitmap);
  return rc == 0 ? 0 : -1;
}

int LumoraBitmap_getRGB(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                        int32_t rows) {
  return LumoraBitmap_getPixels(bitmap, out, LUMORA_MODE_RGB, x, y, width, rows);
}
int LumoraBitmap_getRGBA(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows) {
  return LumoraBitmap_getPixels(bitmap, out, LUMORA_MODE_RGBA, x, y, width, rows);
}
int LumoraBitmap_getBGR(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                        int32_t rows) {
  return LumoraBitmap_getPixels(bitmap, out, LUMORA_MODE_BGR, x, y, width, rows);
}
int LumoraBitmap_getBGRA(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows) {
  return LumoraBitmap_getPixels(bitmap, out, LUMORA_MODE_BGRA, x, y, width, rows);
}
int LumoraBitmap_getABGR(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                         int32_t rows) {
  return LumoraBitmap_getPixels(bitmap, out, LUMORA_MODE_ABGR, x, y, width, rows);
}

// Splits pixels into up to four separate outputs, each with its own step and a pitch of width
// times that step. Null outputs are skipped, and positions outside the visible area are not
// written.
int LumoraBitmap_getChannels(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t rStep, int32_t gStep, int32_t bStep,
                             int32_t aStep, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a) {
  if (!bitmap) return -1;
  int64_t px = x, py = y, w = width, h = height, sx, sy;
  if (w <= 0 || h <= 0 || !clipToView(bitmap, px, py, w, h, sx, sy)) return 0;
  const int32_t own = LumoraBitmap_getColorMode(bitmap);
  const Placement at = placementOf(own);
  if (at.bpp <= 0) return -1;
  const uint64_t rowBytes = uint64_t(w) * uint64_t(at.bpp);
  uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(rowBytes));
  if (!row) return -1;
  const LumoraPalette *palette =
      own == LUMORA_MODE_INDEXED ? LumoraBitmap_getPalette(bitmap) : nullptr;
  // Asking an indexed bitmap for r alone returns the index bytes themselves. As soon as another
  // channel is requested, r carries the red of the palette entry instead.
  const bool rawIndices = own == LUMORA_MODE_INDEXED && r && !g && !b && !a;
  uint8_t *outs[4] = {r, g, b, a};
  const int32_t steps[4] = {rStep, gStep, bStep, aStep};
  int rc = 0;
  for (int64_t j = 0; j < h && rc == 0; j++) {
    // The row is fetched in the bitmap's own layout on both routes, so the positions from
    // placementOf hold for either.
    if (storageGetRows(bitmap, row, int32_t(rowBytes), int32_t(px), int32_t(py + j), int32_t(w),
                       1) != 0 &&
        LumoraBitmap_getPixels(bitmap, row, own, int32_t(px), int32_t(py + j), int32_t(w), 1) !=
            0) {
      rc = -1;
      break;
    }
    for (int64_t i = 0; i < w; i++) {
      const uint8_t *s = row + i * at.bpp;
      uint8_t v[4];
      if (rawIndices) {
        v[0] = s[0];
      } else if (own == LUMORA_MODE_INDEXED) {
        int32_t cr = 0, cg = 0, cb = 0;
        LumoraPalette_getEntry(palette, s[0], &cr, &cg, &cb);
        v[0] = uint8_t(cr), v[1] = uint8_t(cg), v[2] = uint8_t(cb);
        // The palette gives no alpha value per entry here; it is 0 for the transparent index and
        // 255 for the others.
        v[3] = s[0] == LumoraPalette_getTransparent(palette) ? 0 : 255;
      } else if (own == LUMORA_MODE_GRAY || own == LUMORA_MODE_GRAY_ALPHA) {
        v[0] = v[1] = v[2] = s[0];
        v[3] = at.alpha >= 0 ? s[at.alpha] : 255;
      } else {
        // A channel the mode does not store reads as 255, which makes pixels without alpha opaque.
        for (int k = 0; k < 4; k++) v[k] = at.at[k] >= 0 ? s[at.at[k]] : 255;
      }
      for (int k = 0; k < 4; k++) {
        // The full requested width sets the row distance. With width 10 and step 4, row 2 and
        // column 3 land at 80 + 12 = 92.
        if (outs[k]) outs[k][(sy + j) * int64_t(width) * steps[k] + (sx + i) * steps[k]] = v[k];
        // With raw indices only v[0] has been filled, so the loop must stop after the first
        // channel.
        if (rawIndices) break;
      }
    }
  }
  ZynMem_free(row);
  return rc;
}

int LumoraBitmap_getIndexed(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  if (!LumoraBitmap_isIndexed(bitmap) || !out) return -1;
  return LumoraBitmap_getChannels(bitmap, x, y, width, height, 1, 0, 0, 0, out, nullptr, nullptr,
                                  nullptr);
}

// Writes four bytes in r, g, b, a order for each x, y pair in offsets, taken relative to x and y.
// In the buffer path a point outside the visible area gives four zeros and is not an error.
int LumoraBitmap_samplePoints(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y,
                              const int32_t *offsets, int32_t count) {
  if (!bitmap || !out || (!offsets && count > 0)) return -1;
  if (count <= 0) return 0;
  if (LumoraBitmap_getBytesPerPixel(bitmap) == 4 && bitmap->ops && bitmap->ops->getRowsLayout) {
    const LumoraIntRect v = visibleRect(bitmap);
    int32_t outside = 0;
    // The callback receives the whole list at once and reports through outside, which is not
    // passed on to the caller.
    return bitmap->ops->getRowsLayout(bitmap, out, x + v.x, y + v.y, offsets, count, &outside) == 0
               ? 0
               : -1;
  }
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  const uint8_t *buf = LumoraBitmap_getBuffer(bitmap);
  const int32_t vw = LumoraBitmap_getVisibleWidth(bitmap),
                vh = LumoraBitmap_getVisibleHeight(bitmap);
  const int32_t pitch = LumoraBitmap_getPitch(bitmap), bpp = LumoraBitmap_getBytesPerPixel(bitmap);
  const int32_t own = LumoraBitmap_getColorMode(bitmap);
  const LumoraPalette *palette = LumoraBitmap_getPalette(bitmap);
  for (int32_t i = 0; i < count; i++) {
    uint8_t *o = out + 4 * int64_t(i);
    // The sum is formed in 64 bits, so a large offset can't wrap around and land inside the
    // bitmap.
    const int64_t qx = int64_t(x) + offsets[2 * i], qy = int64_t(y) + offsets[2 * i + 1];
    // Clearing first covers the cases that write nothing: a point outside, no buffer, a failed
    // palette lookup or a mode with no conversion to RGBA.
    memset(o, 0, 4);
    if (!buf || qx < 0 || qy < 0 || qx >= vw || qy >= vh) continue;
    const uint8_t *p = buf + qy * pitch + qx * bpp;
    if (own == LUMORA_MODE_INDEXED) {
      int32_t cr = 0, cg = 0, cb = 0;
      if (LumoraPalette_getEntry(palette, p[0], &cr, &cg, &cb) >= 0) {
        o[0] = uint8_t(cr), o[1] = uint8_t(cg), o[2] = uint8_t(cb);
        o[3] = p[0] == LumoraPalette_getTransparent(palette) ? 0 : 255;
      }
    } else if (lumora::detail::conversionSupported(LUMORA_MODE_RGBA, own)) {
      LumoraColorSpace_convertPixels(o, LUMORA_MODE_RGBA, p, own, 1, nullptr);
    }
  }
  LumoraBitmap_unlock(bitmap);
  return 0;
}

int LumoraBitmap_sampleMesh(LumoraBitmap *bitmap, uint8_t *out, int32_t x, int32_t y,
                            const int32_t *points, int32_t width, int32_t height,
                            int32_t subdivisionsX, int32_t subdivisionsY) {
  if (width <= 0 || height <= 0) return 0;
  if (!bitmap || !out || !points) return -1;
  // The count of interior samples per axis is c - 1. A negative value means one sample, 3 gives c
  // = 4 and three samples, and 0 gives none, which leaves the output pixels at zero.
  const int64_t c = subdivisionsX < 0 ? 2 : int64_t(subdivisionsX) + 1;
  const int64_t m = subdivisionsY < 0 ? 2 : int64_t(subdivisionsY) + 1;
  const int64_t samples = (c - 1) * (m - 1);
  // The cap of 1048576 samples per cell bounds both buffers and lets the count be passed as a
  // 32-bit value.
  if (samples > (int64_t(1) << 20)) return -1;
  int32_t *offsets =
      samples > 0 ? static_cast<int32_t *>(ZynMem_alloc(uint64_t(samples) * 2 * sizeof(int32_t)))
                  : nullptr;
  uint8_t *pixels =
      samples > 0 ? static_cast<uint8_t *>(ZynMem_alloc(uint64_t(samples) * 4)) : nullptr;
  if (samples > 0 && (!offsets || !pixels)) {
    // One of the two allocations may have succeeded, so both are released.
    ZynMem_free(offsets);
    ZynMem_free(pixels);
    return -1;
  }
  int rc = 0;
  for (int32_t i = 0; i < height && rc == 0; i++) {
    // A row of width cells has width + 1 points, each an x, y pair, so consecutive rows lie (width
    // + 1) * 2 integers apart.
    const int32_t *rowPoints = points + int64_t(i) * (int64_t(width) + 1) * 2;
    for (int32_t j = 0; j < width; j++) {
      uint8_t *o = out + (int64_t(i) * width + j) * 4;
      memset(o, 0, 4);
      if (samples <= 0) continue;
      const int64_t x0 = rowPoints[2 * j], y0 = rowPoints[2 * j + 1];
      const int64_t x1 = rowPoints[2 * j + 2], y1 = rowPoints[2 * j + 3];
      int64_t n = 0;
      for (int64_t k = 1; k < c; k++) {
        for (int64_t l = 1; l < m; l++, n++) {
          // k runs from 1 to c - 1, so the end points themselves are not sampled. With c = 4, x0 =
          // 0 and x1 = 8 the positions are 2, 4 and 6.
          offsets[2 * n] = int32_t(x0 + (x1 - x0) * k / c);
          offsets[2 * n + 1] = int32_t(y0 + (y1 - y0) * l / m);
        }
      }
      if (LumoraBitmap_samplePoints(bitmap, pixels, x, y, offsets, int32_t(samples)) != 0) {
        rc = -1;
        break;
      }
      uint64_t sums[4] = {0, 0, 0, 0};
      for (int64_t s = 0; s < samples; s++) {
        for (int k = 0; k < 4; k++) sums[k] += pixels[4 * s + k];
      }
      // The divisor is the full sample count, so zeros from points outside pull the average down:
      // three samples of 200 and one outside give 600 / 4 = 150. Colour and alpha are averaged
      // independently.
      for (int k = 0; k < 4; k++) o[k] = uint8_t(sums[k] / uint64_t(samples));
    }
  }
  ZynMem_free(offsets);
  ZynMem_free(pixels);
  return rc;
}

int LumoraBitmap_isGray(const LumoraBitmap *bitmap) {
  return bitmap && LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_GRAY ? 1 : 0;
}
int LumoraBitmap_isGrayAlpha(const LumoraBitmap *bitmap) {
  return bitmap && LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_GRAY_ALPHA ? 1 : 0;
}
// Null gives 0, which lets putChannels ask before the core has checked the bitmap.
int LumoraBitmap_isIndexed(const LumoraBitmap *bitmap) {
  return bitmap && LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_INDEXED ? 1 : 0;
}

// The caller gets its own copy of the four default tables of 256 entries, so changing it does not
// affect the defaults. It is null when the allocation fails and is given back through
// LumoraYUV_freeTable.
int16_t *LumoraYUV_newTable(void) {
  int16_t *t = static_cast<int16_t *>(ZynMem_alloc(4 * 256 * sizeof(int16_t)));
  if (t) memcpy(t, LumoraColorSpace_defaultYUVTables(), 4 * 256 * sizeof(int16_t));
  return t;
}

void LumoraYUV_freeTable(int16_t *table) { ZynMem_free(table); }

}  // extern "C"
