// Row resampling with box weights in 1/1024 source pixels. Each destination pixel sums the source
// pixels it covers, weighted by their overlap; transparent pixels add coverage but no colour. The
// divisions by the weight total go through a reciprocal computed once per distinct total.
#include "lumora/resample.h"

#include <cstring>

#include "lumora/colorspace.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Shrinks or stretches one pixel row to another width and, for some mode pairs, converts its
// colour mode on the way. LumoraColorSpace_resampleRow picks the route: equal widths go to the
// plain pixel converter, supported mode pairs to resampleCore with a reader for the source layout,
// and other equal modes to resampleSameMode, which averages byte by byte. Both loops walk the row
// by edges, each destination pixel's right edge becoming the next one's left. Edges are computed
// on the spot or read from a LumoraRowPositions table built beforehand for the same pair of
// widths.
struct LumoraRowPositions {
  int32_t w;
  int32_t n;
  // Right edge of each destination pixel in 1/1024 source pixels, n of them. Owned by the struct,
  // and not allocated when either width is zero or negative.
  int32_t *entries;
};

using lumora::detail::Divider;
using lumora::detail::fromLinear;
using lumora::detail::toLinear;

namespace {

// Source pixel readers: colours and alpha as stored (premultiplied sources stay premultiplied).
// lanes: 0 when the pixel's four bytes are r, g, b, a; 1 when a, r, g, b; -1 otherwise.
struct ReadRGBA {
  static constexpr int bpp = 4;
  static constexpr int lanes = 0;
  static void read(const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b, uint32_t &a) {
    r = p[0], g = p[1], b = p[2], a = p[3];
  }
};
struct ReadARGB {
  static constexpr int bpp = 4;
  static constexpr int lanes = 1;
  static void read(const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b, uint32_t &a) {
    a = p[0], r = p[1], g = p[2], b = p[3];
  }
};
struct ReadRGB {
  static constexpr int bpp = 3;
  static constexpr int lanes = -1;
  static void read(const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b, uint32_t &a) {
    r = p[0], g = p[1], b = p[2], a = 255;
  }
};
// The fourth byte scales the other three, so 255 keeps them and 0 gives black: 200 with 128
// becomes 25600 / 255 = 100.
struct ReadCMYK {
  static constexpr int bpp = 4;
  static constexpr int lanes = -1;
  static void read(const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b, uint32_t &a) {
    r = p[0] * uint32_t(p[3]) / 255, g = p[1] * uint32_t(p[3]) / 255;
    b = p[2] * uint32_t(p[3]) / 255, a = 255;
  }
};

// Modes 9 and 10 share the byte orders of 1 and 3 but hold colours already multiplied by alpha.
// Everything else, including mode 11 without alpha, counts as straight.
bool premultiplied(int32_t mode) { return mode == 9 || mode == 10; }

// Writes one averaged pixel, moving between straight and premultiplied alpha as the two modes
// differ.
inline void writePixel(uint8_t *d, int32_t mode, bool sourcePremultiplied, uint32_t r, uint32_t g,
                       uint32_t b, uint32_t a) {
  const bool destinationPremultiplied = premultiplied(mode);
  if (destinationPremultiplied && !sourcePremultiplied) {
    // The division truncates: 200 at alpha 128 is stored as 100.
    r = r * a / 255, g = g * a / 255, b = b * a / 255;
  } else if (sourcePremultiplied && !destinationPremultiplied) {
    // Alpha 0 has no colour to recover and would divide by zero below.
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
      // A premultiplied colour can exceed its alpha: 130 at alpha 128 gives 258, which would wrap
      // to 2 in a byte without this clamp.
      r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
    }
  }
  switch (mode) {
    case 1:
    case 9:
      d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b), d[3] = uint8_t(a);
      break;
    case 3:
    case 10:
      d[0] = uint8_t(a), d[1] = uint8_t(r), d[2] = uint8_t(g), d[3] = uint8_t(b);
      break;
    default:  // 11
      d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b);
      break;
  }
}

// Sums of weight x channel over the source pixels first .. last covering [left, right) in 1/1024
// pixels; pixels of alpha 0 add nothing (their weight still counts in the total). Lanes r, g, b, a.
template <class Src, bool Linear>
inline void accumulate(const uint8_t *src, int64_t first, int64_t last, int64_t left, int64_t right,
                       uint64_t sums[4]) {
#if defined(__SSE2__)
  // Straight four-byte pixels as stored: one pixel's weight is at most 1024 and a byte at most
  // 255, so each product fits a 16-bit multiply-add and the 32-bit sums hold 16384 whole pixels.
  if (!Linear && Src::lanes >= 0 && right - left < (int64_t(1) << 24)) {
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int64_t k = first; k <= last; k++) {
      // Only the two end pixels are cut by the edges. With w = 3 and n = 2 the first output pixel
      // covers 0 to 1536, so source pixel 0 weighs 1024 and pixel 1 weighs 512.
      const int64_t from = k == first ? left : k << 10;
      const int64_t to = k == last ? right : (k + 1) << 10;
      // Four bytes straight into four 32-bit lanes, alpha last.
      const uint8_t *p = src + k * 4;
      uint32_t word;
      // Copying through memcpy avoids an aligned 32-bit read, which a row pointer need not allow.
      memcpy(&word, p, 4);
      __m128i v =
          _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(word)), zero), zero);
      // Rotates a, r, g, b into r, g, b, a, the lane order that sums promises its caller.
      if (Src::lanes == 1) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 3, 2, 1));
      const int32_t weight = p[Src::lanes == 1 ? 0 : 3] ? int32_t(to - from) : 0;
      // The upper 16 bits of each lane and of the weight are zero, so the pairwise multiply-add
      // yields exactly value x weight.
      acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_set1_epi32(weight)));
    }
    // Read back as unsigned: just under 2^24 units of weight times 255 passes the signed 32-bit
    // limit but stays below 2^32.
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    for (int c = 0; c < 4; c++) sums[c] = lanes[c];
    return;
  }
#endif
  uint64_t sr = 0, sg = 0, sb = 0, sa = 0;
  for (int64_t k = first; k <= last; k++) {
    const int64_t from = k == first ? left : k << 10;
    const int64_t to = k == last ? right : (k + 1) << 10;
    const uint64_t weight = uint64_t(to - from);
    uint32_t r, g, b, a;
    Src::read(src + k * Src::bpp, r, g, b, a);
    sa += weight * a;
    if (a != 0) {
      if (Linear) {
        sr += weight * toLinear(r), sg += weight * toLinear(g), sb += weight * toLinear(b);
      } else {
        sr += weight * r, sg += weight * g, sb += weight * b;
      }
    }
  }
  sums[0] = sr, sums[1] = sg, sums[2] = sb, sums[3] = sa;
}

// Right edge of destination pixel i. For w = 3 and n = 2 the edges are 1536 and 3072, and the last
// one always lands on w * 1024, so the row is covered completely.
inline int64_t edge(const int32_t *table, int64_t i, int64_t w, int64_t n) {
  return table ? table[i] : (i + 1) * w * 1024 / n;
}

template <class Src, bool Linear>
void resampleCore(uint8_t *dst, int32_t n, int32_t dm, const uint8_t *src, int32_t w, bool srcPre,
                  const int32_t *table) {
  const int32_t dbpp = LumoraColorMode_bytesPerPixel(dm);
  // Kept across the loop because rounded edges give totals that differ by at most one: w = 5, n =
  // 3 has edges 1706, 3413 and 5120, so totals 1706, 1707 and 1707.
  Divider div;
  int64_t left = 0;
  for (int32_t i = 0; i < n; i++, dst += dbpp) {
    const int64_t right = edge(table, i, w, n);
    // The edge is exclusive, hence right - 1: an edge at 2048 ends in pixel 1, not 2. When many
    // outputs share one source pixel two edges can coincide, and last then falls back to first.
    int64_t first = left >> 10, last = right > left ? (right - 1) >> 10 : first;
    // Both indexes are held to the final source pixel so that no read passes the end of the row.
    if (first > w - 1) first = w - 1;
    if (last > w - 1) last = w - 1;
    uint32_t r, g, b, a;
    // Stretching mostly ends up here and repeats pixels without blending: w = 2, n = 4 reads
    // source pixels 0, 0, 1, 1.
    if (first >= last) {
      // The output pixel lies inside one source pixel: that pixel, unweighted.
      Src::read(src + first * Src::bpp, r, g, b, a);
      // Matches the averaging branch, where transparent pixels contribute no colour.
      if (a == 0) {
        r = g = b = 0;
      } else if (Linear) {
        r = fromLinear(toLinear(r)), g = fromLinear(toLinear(g)), b = fromLinear(toLinear(b));
      }
    } else {
      // Never zero here, since last > first requires right > left.
      uint64_t total = uint64_t(right - left);
      uint64_t sums[4];
      accumulate<Src, Linear>(src, first, last, left, right, sums);
      div.set(total);
      a = uint32_t(div(sums[3]));
      if (Linear) {
        // Colours return from linear light before writePixel applies or removes alpha. Alpha
        // itself is averaged as stored.
        r = fromLinear(uint32_t(div(sums[0]))), g = fromLinear(uint32_t(div(sums[1])));
        b = fromLinear(uint32_t(div(sums[2])));
      } else {
        r = uint32_t(div(sums[0])), g = uint32_t(div(sums[1])), b = uint32_t(div(sums[2]));
      }
    }
    writePixel(dst, dm, srcPre, r, g, b, a);
    left = right;
  }
}

// Turns the run-time flag into a template argument, so the inner loops carry no test for it.
template <class Src>
void resampleLinearOrNot(uint8_t *dst, int32_t n, int32_t dm, const uint8_t *src, int32_t w,
                         bool srcPre, const int32_t *table, bool linear) {
  if (linear) {
    resampleCore<Src, true>(dst, n, dm, src, w, srcPre, table);
  } else {
    resampleCore<Src, false>(dst, n, dm, src, w, srcPre, table);
  }
}

// resampleSameMode averages each byte on its own, so modes without a whole byte count, modes 15 to
// 20 and indexed pixels are refused.
bool sameModeResamplable(int32_t mode) {
  return LumoraColorMode_bytesPerPixel(mode) > 0 && !(mode >= 15 && mode <= 20) &&
         mode != LUMORA_MODE_INDEXED;
}

// Equal modes outside the supported set: every byte averaged by its position; an alpha byte (if
// the layout has one) weights nothing and is averaged plainly, the others go through linear light
// when asked.
int resampleSameMode(uint8_t *dst, int32_t n, int32_t mode, const uint8_t *src, int32_t w,
                     const int32_t *table, bool linear) {
  const int32_t bpp = LumoraColorMode_bytesPerPixel(mode);
  if (!sameModeResamplable(mode)) return -1;
  // -1 matches no byte position, so in the remaining modes every byte counts as colour.
  const int alphaAt = mode == 2 ? 3 : mode == 4 ? 0 : mode == LUMORA_MODE_GRAY_ALPHA ? 1 : -1;
  int64_t left = 0;
  for (int32_t i = 0; i < n; i++, dst += bpp) {
    const int64_t right = edge(table, i, w, n);
    int64_t first = left >> 10, last = right > left ? (right - 1) >> 10 : first;
    if (first > w - 1) first = w - 1;
    if (last > w - 1) last = w - 1;
    for (int c = 0; c < bpp; c++) {
      const bool colour = linear && c != alphaAt;
      uint32_t m;
      if (first >= last) {
        m = colour ? toLinear(src[first * bpp + c]) : src[first * bpp + c];
      } else {
        uint64_t sum = 0, total = 0;
        for (int64_t k = first; k <= last; k++) {
          const int64_t from = k == first ? left : k << 10;
          const int64_t to = k == last ? right : (k + 1) << 10;
          const uint32_t v = src[k * bpp + c];
          // With w = 3 and n = 2, bytes 100 and 200 give (100 * 1024 + 200 * 512) / 1536 = 133 for
          // the first output.
          sum += uint64_t(to - from) * (colour ? toLinear(v) : v);
          total += uint64_t(to - from);
        }
        m = uint32_t(sum / total);
      }
      dst[c] = colour ? fromLinear(m) : uint8_t(m);
    }
    left = right;
  }
  return 0;
}

bool supportedDestination(int32_t m) { return m == 1 || m == 3 || m == 9 || m == 10 || m == 11; }
// Mode 27 can be read but not written by resampleCore, so a row from 27 to 27 takes the byte-wise
// route when the widths differ.
bool supportedSource(int32_t m) { return supportedDestination(m) || m == 27; }

}  // namespace

// Mirrors the routing in LumoraColorSpace_resampleRow for differing widths, and must change with
// it. Equal widths are not covered, as those rows go to the pixel converter.
bool lumora::detail::resamplingSupported(int32_t destinationMode, int32_t sourceMode) {
  if (supportedDestination(destinationMode) && supportedSource(sourceMode)) return true;
  return destinationMode == sourceMode && sameModeResamplable(destinationMode);
}

extern "C" {

LumoraRowPositions *LumoraRowPositions_new(int32_t n, int32_t w) {
  LumoraRowPositions *t =
      static_cast<LumoraRowPositions *>(ZynMem_calloc(1, sizeof(LumoraRowPositions)));
  if (!t) return nullptr;
  t->w = w;
  t->n = n;
  // Widths of zero or less still yield a table object, only without entries; resampleRow then
  // computes its own edges.
  if (w > 0 && n > 0) {
    t->entries = static_cast<int32_t *>(ZynMem_alloc(uint64_t(n) * sizeof(int32_t)));
    if (!t->entries) {
      ZynMem_free(t);
      return nullptr;
    }
    for (int64_t i = 0; i < n; i++) {
      const int64_t e = (i + 1) * int64_t(w) * 1024 / n;
      // Saturates from w = 2097152 on, where w * 1024 reaches 2^31. resampleRow ignores tables for
      // such widths, so clamped edges are not used there.
      t->entries[i] = e > INT32_MAX ? INT32_MAX : int32_t(e);
    }
  }
  return t;
}

void LumoraRowPositions_free(LumoraRowPositions *table) {
  if (!table) return;
  ZynMem_free(table->entries);
  ZynMem_free(table);
}

// The returned pointer still belongs to the table and dies with it. The count is 0 whenever there
// are no entries.
const int32_t *LumoraRowPositions_entries(const LumoraRowPositions *table, int32_t *count) {
  if (count) *count = table && table->entries ? table->n : 0;
  return table ? table->entries : nullptr;
}

int LumoraColorSpace_resampleRow(uint8_t *destination, int32_t n, LumoraColorMode destinationMode,
                                 const uint8_t *source, int32_t w, LumoraColorMode sourceMode,
                                 const LumoraRowPositions *positions, int32_t linear) {
  // An empty destination succeeds before the pointers are checked, so they may be null in that
  // case.
  if (n <= 0) return 0;
  if (w < 1 || !destination || !source) return -1;
  // Nothing to average, so positions and linear play no part and the converter's result is
  // returned as is.
  if (n == w) {
    return LumoraColorSpace_convertPixels(destination, destinationMode, source, sourceMode, n,
                                          nullptr);
  }
  // A table is read only when it fits and its entries stay within 32 bits.
  const int32_t *table = positions && positions->entries && positions->n == n &&
                                 positions->w == w && int64_t(w) * 1024 <= INT32_MAX
                             ? positions->entries
                             : nullptr;
  const bool lin = linear != 0;
  if (!supportedDestination(destinationMode) || !supportedSource(sourceMode)) {
    // Differing modes outside the supported pairs fail before anything is written.
    if (destinationMode != sourceMode) return -1;
    return resampleSameMode(destination, n, destinationMode, source, w, table, lin);
  }
  const bool pre = premultiplied(sourceMode);
  switch (sourceMode) {
    case 1:
    case 9:
      resampleLinearOrNot<ReadRGBA>(destination, n, destinationMode, source, w, pre, table, lin);
      break;
    case 3:
    case 10:
      resampleLinearOrNot<ReadARGB>(destination, n, destinationMode, source, w, pre, table, lin);
      break;
    case 11:
      resampleLinearOrNot<ReadRGB>(destination, n, destinationMode, source, w, pre, table, lin);
      break;
    // Only mode 27 gets here, because supportedSource has already turned away the rest.
    default:
      resampleLinearOrNot<ReadCMYK>(destination, n, destinationMode, source, w, pre, table, lin);
      break;
  }
  return 0;
}

int LumoraColorSpace_resampleRowWithTable(const LumoraRowPositions *table, uint8_t *destination,
                                          int32_t n, LumoraColorMode destinationMode,
                                          const uint8_t *source, int32_t w,
                                          LumoraColorMode sourceMode, int32_t linear) {
  // A table built for other widths is dropped rather than reported, and the edges are computed
  // instead.
  const LumoraRowPositions *use = table && table->n == n && table->w == w ? table : nullptr;
  return LumoraColorSpace_resampleRow(destination, n, destinationMode, source, w, sourceMode, use,
                                      linear);
}

// Resamples in linear light with computed edges.
int LumoraColorSpace_convertRow(uint8_t *destination, int32_t n, LumoraColorMode destinationMode,
                                const uint8_t *source, int32_t w, LumoraColorMode sourceMode) {
  return LumoraColorSpace_resampleRow(destination, n, destinationMode, source, w, sourceMode,
                                      nullptr, 1);
}

}  // extern "C"
