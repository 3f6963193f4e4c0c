// Composition modes on straight rgba bytes, for rows and for one-colour fills. The mode is chosen
// once per row or rectangle and each mode runs its own loop; the divisions by small sums go
// through a table of exact reciprocals.
#include "lumora/compose.h"

#include <cstring>

#include "lumora/color.h"
#include "lumora/colorspace.h"
#include "lumora/pixels.h"
#include "lumora_internal.h"
#include "zynsal/log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using lumora::detail::fromLinear;
using lumora::detail::toLinear;

namespace {

constexpr const char *kTag = "lumora::compose";

// floor(x / d) for 1 <= d <= 510 and x < 256 d: (x * r[d]) >> 26 with r[d] = ceil(2^26 / d).
struct Reciprocals {
  uint32_t r[511];
  Reciprocals() {
    // Entry 0 just keeps index and divisor equal; the callers below divide by sums that are at
    // least 1.
    r[0] = 0;
    // Rounding up makes r[d] * d exceed 2^26 by less than d, so the floor stays exact while x * d
    // is below 2^26. The largest case, 256 * 510 * 510 = 66585600, is still under 67108864.
    for (uint32_t d = 1; d < 511; d++) r[d] = uint32_t(((uint64_t(1) << 26) + d - 1) / d);
  }
};
const Reciprocals kRecip;

// The product needs 64 bits: x = 255 with d = 1 already comes near 2^34. For example 700 / 3
// becomes (700 * 22369622) >> 26 = 233.
inline uint32_t divSmall(uint32_t x, uint32_t d) {
  return uint32_t((uint64_t(x) * kRecip.r[d]) >> 26);
}

inline uint8_t sat(uint32_t v) { return uint8_t(v > 255 ? 255 : v); }

// Luminance in linear light returned as a stored byte.
inline uint32_t luminance(const uint8_t *p) {
  // The weights add up to 1024, so the shift by 10 yields a weighted mean and a grey pixel keeps
  // its linear value.
  return fromLinear((218 * toLinear(p[0]) + 732 * toLinear(p[1]) + 74 * toLinear(p[2])) >> 10);
}

// "Over" with opacity A of the source and the colours mixed as stored or in linear light.
template <bool Linear>
inline void over(uint8_t *d, const uint8_t *s, uint32_t A) {
  // Leaving here keeps the destination's colour and alpha, and guarantees t >= 1 below even when
  // both alphas are 0.
  if (A == 0) return;
  if (A == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    return;
  }
  // c is the share left to the destination. It is at most 255 - A, so t fits a byte. With A = 128
  // on an opaque pixel, c = 127 and t = 255; a source value of 200 on 100 gives (25600 + 12700) /
  // 255 = 150.
  const uint32_t c = (255 - A) * d[3] / 255, t = c + A;
  for (int k = 0; k < 3; k++) {
    if (Linear) {
      d[k] = fromLinear((c * toLinear(d[k]) + A * toLinear(s[k])) / t);
    } else {
      // The numerator is at most 255 * t, which meets divSmall's bound of 256 * d.
      d[k] = sat(divSmall(s[k] * A + c * d[k], t));
    }
  }
  d[3] = uint8_t(t);
}

// The mixing of over with the roles exchanged: the destination lies on top with its own alpha as
// A, and the source fills what it leaves open. An opaque destination stays as it is; a fully
// transparent one takes the source pixel including its alpha.
template <bool Linear>
inline void under(uint8_t *d, const uint8_t *s) {
  const uint32_t A = d[3];
  if (A == 255) return;
  if (A == 0) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
    return;
  }
  const uint32_t c = (255 - A) * s[3] / 255, t = c + A;
  for (int k = 0; k < 3; k++) {
    if (Linear) {
      d[k] = fromLinear((c * toLinear(s[k]) + A * toLinear(d[k])) / t);
    } else {
      d[k] = sat(divSmall(d[k] * A + c * s[k], t));
    }
  }
  d[3] = uint8_t(t);
}

// One pixel under a mode; false for an unknown mode.
inline bool combine(uint8_t *d, const uint8_t *s, int32_t mode) {
  // The case numbers must agree with the range in knownMode: a new case outside that range would
  // be refused by the row and fill functions before it got here.
  switch (mode) {
    case 1:
      memcpy(d, s, 4);
      return true;
    case 2:
      over<false>(d, s, s[3]);
      return true;
    case 3:
      over<true>(d, s, s[3]);
      return true;
    case 4:
      under<false>(d, s);
      return true;
    case 5:
      under<true>(d, s);
      return true;
    case 6:
    case 8:  // "add" saturates its alpha too
      for (int k = 0; k < 4; k++) d[k] = sat(uint32_t(d[k]) + s[k]);
      return true;
    case 7:
    case 9:  // "subtract" saturates its alpha too
      for (int k = 0; k < 4; k++) d[k] = uint8_t(d[k] > s[k] ? d[k] - s[k] : 0);
      return true;
    case 10:
      // The absolute difference covers alpha too, so equal pixels give four zeros.
      for (int k = 0; k < 4; k++) d[k] = uint8_t(d[k] > s[k] ? d[k] - s[k] : s[k] - d[k]);
      return true;
    case 11: {
      const uint32_t A = s[3];
      if (A == 0) return true;
      // The colours mix as in over, but t serves as the divisor alone: the destination keeps its
      // alpha.
      const uint32_t g = (255 - A) * d[3] / 255, t = A + g;
      for (int k = 0; k < 3; k++) d[k] = sat(divSmall(s[k] * A + d[k] * g, t));
      return true;
    }
    case 12:
      // Alpha has to be computed from both pixels before anything else overwrites d; the colour is
      // then the source's, unweighted.
      d[3] = uint8_t((uint32_t(s[3]) * d[3] + 128) >> 8);
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      return true;
    case 13:
      for (int k = 0; k < 4; k++) d[k] = uint8_t((uint32_t(s[k]) + d[k]) >> 1);
      return true;
    case 14:
      for (int k = 0; k < 4; k++) d[k] = uint8_t((uint32_t(s[k]) * d[k] + 128) >> 8);
      return true;
    case 15:
      // The opacity comes from the source's brightness, and its stored alpha plays no part: black
      // leaves the destination alone and white replaces it.
      over<false>(d, s, luminance(s));
      return true;
    case 16: {
      // The reverse of mode 15: the opacity is 255 - K, so white changes nothing and black is
      // copied as opaque.
      const uint32_t K = luminance(s);
      if (K == 255) return true;
      if (K == 0) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        return true;
      }
      // K is 1 to 254 here, which keeps t between 1 and 255: the division is defined and t fits
      // the alpha byte.
      const uint32_t r = d[3] * K / 255, t = r + 255 - K;
      for (int k = 0; k < 3; k++) {
        d[k] = fromLinear((toLinear(s[k]) * (255 - K) + r * toLinear(d[k])) / t);
      }
      d[3] = uint8_t(t);
      return true;
    }
    case 17: {
      // The destination's weighted brightness must be taken before the loop, which overwrites the
      // channels it is made of. It then scales the source colour, and the destination's alpha
      // stays.
      const uint32_t q = (218 * uint32_t(d[0]) + 732 * uint32_t(d[1]) + 74 * uint32_t(d[2])) >> 10;
      for (int k = 0; k < 3; k++) d[k] = uint8_t((s[k] * q) >> 8);
      return true;
    }
    default:
      return false;
  }
}

// Callers test this once before touching pixels, which is why their loops can ignore the result of
// combine.
bool knownMode(int32_t mode) { return mode >= 1 && mode <= 17; }

int unknownMode(int32_t mode) {
  ZynLog_print(ZYN_LOG_ERROR, kTag, "unsupported composition mode %d", mode);
  return -1;
}

// Rows of equal counts, the mode's loop chosen once.
template <int Mode>
void composeRun(uint8_t *d, const uint8_t *s, int32_t n) {
  // Mode is a compile-time constant, so once combine is inlined its switch can be resolved outside
  // the loop.
  for (int32_t i = 0; i < n; i++) combine(d + 4 * i, s + 4 * i, Mode);
}

#if defined(__SSE2__)
// "Over" in stored values, four pixels at a time (one pixel per 32-bit lane). The quotients are
// taken in single precision: every numerator and divisor is an exact float below 2^17, and a
// quotient just below an integer lies at least 1/510 away from it, far more than the rounding, so
// truncation gives the integer quotient exactly.
int32_t overSSE2(uint8_t *d, const uint8_t *s, int32_t n) {
  // Returns how many pixels were done, a multiple of 4; the caller has to finish the remaining 0
  // to 3.
  const __m128i low = _mm_set1_epi32(0xff);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * i));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 4 * i));
    // The lanes load little-endian, so the fourth byte, alpha, sits in the top eight bits.
    const __m128i a = _mm_srli_epi32(sv, 24), da = _mm_srli_epi32(dv, 24);
    // c = (255 - A) x d.a / 255, exactly: (x + 1 + (x >> 8)) >> 8 for x <= 65025.
    const __m128i x = _mm_madd_epi16(_mm_sub_epi32(low, a), da);
    // The 16-bit multiply-add gives the full product because the upper half of each lane is 0. At
    // the top end, x = 65025 gives (65025 + 1 + 254) >> 8 = 255.
    const __m128i c =
        _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_set1_epi32(1)), _mm_srli_epi32(x, 8)), 8);
    const __m128 fa = _mm_cvtepi32_ps(a), fc = _mm_cvtepi32_ps(c);
    const __m128i t = _mm_add_epi32(c, a);
    const __m128 ft = _mm_cvtepi32_ps(t);
    // No separate branch for opaque sources is needed: a = 255 makes c = 0 and t = 255, and s *
    // 255 / 255 is s again, as in over.
    __m128i out = _mm_slli_epi32(t, 24);
    for (int k = 0; k < 3; k++) {
      const __m128 sk = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(sv, 8 * k), low));
      const __m128 dk = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(dv, 8 * k), low));
      const __m128 num = _mm_add_ps(_mm_mul_ps(sk, fa), _mm_mul_ps(dk, fc));
      // Truncation, not the current rounding mode, is what matches the scalar integer division, so
      // both paths agree pixel for pixel.
      const __m128i q = _mm_cvttps_epi32(_mm_div_ps(num, ft));
      out = _mm_or_si128(out, _mm_slli_epi32(_mm_and_si128(q, low), 8 * k));
    }
    // A transparent source leaves the pixel alone (also where both alphas are 0: no quotient).
    const __m128i keep = _mm_cmpeq_epi32(a, _mm_setzero_si128());
    out = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, out));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), out);
  }
  return i;
}
#endif

void composeEqual(uint8_t *d, const uint8_t *s, int32_t n, int32_t mode) {
  switch (mode) {
    case 2:
#if defined(__SSE2__)
    {
      // The pointers and the count move past the finished pixels so that the scalar loop handles
      // just the tail, or the whole row where SSE2 is absent.
      const int32_t done = overSSE2(d, s, n);
      d += 4 * done, s += 4 * done, n -= done;
    }
#endif
      composeRun<2>(d, s, n);
      break;
    case 3:
      composeRun<3>(d, s, n);
      break;
    default:
      for (int32_t i = 0; i < n; i++) combine(d + 4 * i, s + 4 * i, mode);
      break;
  }
}

// n copies of a 4-byte pixel.
void fill32(uint8_t *d, uint32_t word, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(int32_t(word));
  // Eight pixels make 32 bytes per step; the unaligned stores allow a row to begin at any pixel,
  // and up to seven pixels are left to the loop below.
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i + 16), v);
  }
#endif
  for (; i < n; i++) memcpy(d + 4 * i, &word, 4);
}

uint8_t *lockedRect(LumoraBitmap *b, int32_t &x, int32_t &y, int32_t &w, int32_t &h) {
  // The rectangle is clipped in place through the references, yet the returned pointer is the
  // start of the buffer, not of the rectangle. The caller must hold the lock and test for an empty
  // result before using either.
  const int32_t vw = LumoraBitmap_getVisibleWidth(b), vh = LumoraBitmap_getVisibleHeight(b);
  LumoraIntRect r = {x, y, w, h}, visible = {0, 0, vw, vh};
  LumoraIntRect_intersect(&r, &r, &visible);
  x = r.x, y = r.y, w = r.width, h = r.height;
  return LumoraBitmap_getBuffer(b);
}

}  // namespace

bool lumora::detail::composePixel(uint8_t *d, const uint8_t *s, int32_t mode) {
  // Gives other sources the single-pixel switch; on false the destination pixel is unchanged.
  return combine(d, s, mode);
}

extern "C" {

int LumoraCompose_rows(uint8_t *destination, LumoraColorMode destinationMode,
                       int32_t destinationCount, const uint8_t *source, LumoraColorMode sourceMode,
                       int32_t sourceCount, LumoraComposeMode mode) {
  // An empty source is success, tested before the pointers so that null is accepted along with it.
  if (sourceCount < 1) return 0;
  if (!destination || !source || destinationCount <= 0) return -1;
  if (destinationMode != LUMORA_MODE_RGBA && destinationMode != LUMORA_MODE_RGBA_PREMUL) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "compositing supported in RGBA buffer only");
    return -1;
  }
  if (sourceMode != LUMORA_MODE_RGBA) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "compositing supported for RGBA overlay only");
    return -1;
  }
  // Refused before the unpacking below, so a bad mode leaves a premultiplied row unconverted.
  if (!knownMode(mode)) return unknownMode(mode);
  // The arithmetic is that of straight alpha: a premultiplied row is brought to it and back.
  const bool premultiplied = destinationMode == LUMORA_MODE_RGBA_PREMUL;
  if (premultiplied) {
    LumoraColorSpace_unpackToRGBA(destination, destination, LUMORA_MODE_RGBA_PREMUL,
                                  destinationCount);
  }
  if (destinationCount == sourceCount) {
    composeEqual(destination, source, destinationCount, mode);
  } else {
    for (int32_t i = 0; i < destinationCount; i++) {
      // Spreads the source over the row with both ends meeting: 5 source pixels on 3 take indices
      // 0, 2 and 4, and 2 on 4 take 0, 0, 0 and 1. A single destination pixel would divide by 0,
      // hence the special case.
      const int64_t k =
          destinationCount == 1 ? 0 : int64_t(i) * (sourceCount - 1) / (destinationCount - 1);
      combine(destination + 4 * i, source + 4 * k, mode);
    }
  }
  if (premultiplied) {
    LumoraColorSpace_packFromRGBA(destination, LUMORA_MODE_RGBA_PREMUL, destination,
                                  destinationCount);
  }
  return 0;
}

int LumoraBitmap_composeFillMasked(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height, uint32_t colour, LumoraComposeMode mode,
                                   LumoraBitmap *mask, int32_t maskX, int32_t maskY) {
  if (!bitmap) return -1;
  if (width < 0 || height < 0) return 0;
  // Mode 0 stands for the bitmap's own mode and must be resolved before the checks that follow.
  if (mode == 0) mode = LumoraBitmap_getComposeMode(bitmap);
  const int32_t bitmapMode = LumoraBitmap_getColorMode(bitmap);
  if (bitmapMode != LUMORA_MODE_RGBA && mode != 1) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "Failed compose (bitmap must be RGBA but is %d)", bitmapMode);
    return -1;
  }
  // Checked once, before any pixel changes.
  if (!knownMode(mode)) return unknownMode(mode);
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  // From here x, y, width and height describe the clipped rectangle.
  uint8_t *buf = lockedRect(bitmap, x, y, width, height);
  // Emptiness comes before the null test, so a fill entirely outside the bitmap succeeds even
  // without a buffer.
  if (width <= 0 || height <= 0) {
    LumoraBitmap_unlock(bitmap);
    return 0;
  }
  if (!buf) {
    LumoraBitmap_unlock(bitmap);
    return -1;
  }
  const int32_t pitch = LumoraBitmap_getPitch(bitmap);
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(bitmap);
  uint8_t rgba[4];
  LumoraColor_unpackARGB(colour, rgba);
  uint8_t *origin = buf + int64_t(y) * pitch + int64_t(x) * bpp;
  int result = 0;

  const uint8_t *maskBuf = nullptr;
  int32_t mw = 0, mh = 0, mpitch = 0;
  if (mask) {
    if (LumoraBitmap_lock(mask) != 0) {
      LumoraBitmap_unlock(bitmap);
      return -1;
    }
    mw = LumoraBitmap_getVisibleWidth(mask), mh = LumoraBitmap_getVisibleHeight(mask);
    maskBuf = LumoraBitmap_getBuffer(mask);
    mpitch = LumoraBitmap_getPitch(mask);
    if (mw <= 0 || mh <= 0 || LumoraBitmap_getBytesPerPixel(mask) != 1 || !maskBuf) {
      // A mask that does not qualify masks nothing.
      maskBuf = nullptr;
      // Clearing mask after this early unlock sends control to the unmasked branches, so the mask
      // is not unlocked twice.
      LumoraBitmap_unlock(mask);
      mask = nullptr;
    }
  }

  if (maskBuf) {
    uint8_t pixel[4];
    memcpy(pixel, rgba, 4);
    if (bpp == 4 && mode == 1)
      LumoraColorSpace_convertPixels(pixel, bitmapMode, rgba, 1, 1, nullptr);
    if (bpp == 4) {
      for (int32_t row = 0; row < height; row++) {
        uint8_t *d = origin + int64_t(row) * pitch;
        // The mask tiles the plane from (maskX, maskY). C++ remainders take the sign of the
        // dividend, so negative ones are lifted: row 2 with maskY = 5 and mh = 4 gives -3, then 1.
        int64_t my = (int64_t(y) + row - maskY) % mh;
        if (my < 0) my += mh;
        const uint8_t *m = maskBuf + my * mpitch;
        int64_t mx = (int64_t(x) - maskX) % mw;
        if (mx < 0) mx += mw;
        for (int32_t i = 0; i < width; i++, d += 4) {
          // The mask is a switch, not an opacity: any nonzero byte lets the full colour through.
          if (m[mx]) {
            if (mode == 1) {
              memcpy(d, pixel, 4);
            } else {
              combine(d, rgba, mode);
            }
          }
          if (++mx == mw) mx = 0;
        }
      }
    }
    LumoraBitmap_unlock(mask);
  } else if (mode == 1) {
    uint8_t pixel[4];
    if (LumoraColorSpace_convertPixels(pixel, bitmapMode, rgba, LUMORA_MODE_RGBA, 1, nullptr) !=
        0) {
      result = -1;
    } else {
      if (bpp == 4) {
        uint32_t word;
        memcpy(&word, pixel, 4);
        for (int32_t row = 0; row < height; row++)
          fill32(origin + int64_t(row) * pitch, word, width);
      } else {
        // One row is built pixel by pixel and then serves as the pattern copied to the rows below.
        for (int32_t i = 0; i < width; i++) memcpy(origin + i * bpp, pixel, size_t(bpp));
        const size_t rowBytes = size_t(width) * size_t(bpp);
        for (int32_t row = 1; row < height; row++) {
          memcpy(origin + int64_t(row) * pitch, origin, rowBytes);
        }
      }
    }
  } else if (bpp == 4) {
    for (int32_t row = 0; row < height; row++) {
      uint8_t *d = origin + int64_t(row) * pitch;
      for (int32_t i = 0; i < width; i++) combine(d + 4 * i, rgba, mode);
    }
  } else {
    // Recorded instead of returned, so that the unlock below is still reached.
    result = -1;
  }
  LumoraBitmap_unlock(bitmap);
  return result;
}

int LumoraBitmap_composeFill(LumoraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint32_t colour, LumoraComposeMode mode) {
  return LumoraBitmap_composeFillMasked(bitmap, x, y, width, height, colour, mode, nullptr, 0, 0);
}

int LumoraBitmap_composeFillAll(LumoraBitmap *bitmap, uint32_t colour, LumoraComposeMode mode) {
  return LumoraBitmap_composeFillMasked(bitmap, 0, 0, LumoraBitmap_getVisibleWidth(bitmap),
                                        LumoraBitmap_getVisibleHeight(bitmap), colour, mode,
                                        nullptr, 0, 0);
}

int LumoraBitmap_composeBitmap(LumoraBitmap *destination, LumoraBitmap *source, int32_t x,
                               int32_t y, LumoraComposeMode mode) {
  if (LumoraBitmap_lock(source) != 0) return -1;
  // The source stays locked while its buffer pointer is in use; the result is held back until
  // after the unlock.
  const int rc = LumoraBitmap_putPixels(
      destination, LumoraBitmap_getBuffer(source), x, y, LumoraBitmap_getVisibleWidth(source),
      LumoraBitmap_getVisibleHeight(source), LumoraBitmap_getPitch(source),
      LumoraBitmap_getColorMode(source), mode);
  LumoraBitmap_unlock(source);
  return rc;
}

}  // extern "C"
