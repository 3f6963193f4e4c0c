// 10-bit Bayer mosaics to RGB at half size: one pixel per 2x2 cell, red and blue taken as they
// are and the two greens averaged and weighted by seven eighths.
#include <cstdint>
#include <cstring>

#include "zynmedia/convert.h"
#include "zynsal/cpu.h"
#include "zynsal/log.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr const char *kTag = "zynmedia::demosaic";

// Where red, the two greens and blue sit in a cell: 0 top left, 1 top right, 2 bottom left,
// 3 bottom right.
template <int kR, int kG1, int kG2, int kB>
struct Cell {
  static constexpr int r = kR, g1 = kG1, g2 = kG2, b = kB;
};
using RGGB = Cell<0, 1, 2, 3>;
using GBRG = Cell<2, 0, 3, 1>;
using GRBG = Cell<1, 0, 3, 2>;
using BGGR = Cell<3, 1, 2, 0>;

// 255 above 1023, else the top 8 of the 10 bits.
inline uint8_t to8(uint32_t v) { return uint8_t((v > 1023 ? 1023 : v) >> 2); }

// Checks the arguments; the samples per row, or 0 when the call must fail.
int64_t checkArguments(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                       int32_t stride, const uint8_t *out, int32_t layout) {
  if (out == nullptr) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "null output buffer for demosaic");
    return 0;
  }
  if (width < 1 || height < 1 || (width & 1) || (height & 1) || data == nullptr ||
      (reinterpret_cast<uintptr_t>(data) & 1)) {
    return 0;
  }
  if (stride != 0 && ((stride & 1) || int64_t(stride) < 2 * int64_t(width))) return 0;
  int64_t perRow = stride != 0 ? stride / 2 : width;
  if (size < int64_t(height) * perRow * 2) return 0;
  if (layout != ZYN_MEDIA_LAYOUT_RGB && layout != ZYN_MEDIA_LAYOUT_RGBA) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "unsupported pixel format");
    return 0;
  }
  return perRow;
}

// One output pixel from the cell of samples at top and bottom (x counted in samples).
template <class C, int kBytes>
inline void cellPixel(const uint8_t *top, const uint8_t *bottom, int32_t x, uint8_t *out) {
  uint16_t s[4];
  std::memcpy(&s[0], top + 2 * x, 4);
  std::memcpy(&s[2], bottom + 2 * x, 4);
  uint32_t g = (uint32_t(s[C::g1]) + s[C::g2]) >> 1;
  out[0] = to8(s[C::r]);
  out[1] = to8(g - (g >> 3));
  out[2] = to8(s[C::b]);
  if constexpr (kBytes == 4) out[3] = 255;
}

#if defined(__SSE2__)
// Packs four RGBX pixels of each register into 24 RGB bytes; SSSE3 has the byte shuffle for it.
__attribute__((target("ssse3"))) inline void storeRgbShuffled(uint8_t *out, __m128i a, __m128i b) {
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  a = _mm_shuffle_epi8(a, pick);
  b = _mm_shuffle_epi8(b, pick);
  __m128i first = _mm_or_si128(a, _mm_slli_si128(b, 12));
  std::memcpy(out, &first, 16);
  __m128i rest = _mm_srli_si128(b, 4);
  std::memcpy(out + 16, &rest, 8);
}

// Without it: four-byte stores three bytes apart (the last pixel's fourth byte would leave the
// chunk).
inline void storeRgbPlain(uint8_t *out, __m128i a, __m128i b) {
  uint8_t four[32];
  std::memcpy(four, &a, 16);
  std::memcpy(four + 16, &b, 16);
  for (int i = 0; i < 7; i++) std::memcpy(out + 3 * i, four + 4 * i, 4);
  std::memcpy(out + 21, four + 28, 3);
}

// Eight cells at a time: each 32-bit lane of a row load holds one cell's two samples of that row.
template <class C, int kBytes, bool kShuffle>
int32_t cellsSse2(const uint8_t *top, const uint8_t *bottom, int32_t width, uint8_t *out) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i limit = _mm_set1_epi16(1023);
  const __m128i alpha = _mm_set1_epi16(kBytes == 4 ? int16_t(0xFF00) : 0);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i v[4][2];  // [position in the cell][half]
    for (int h = 0; h < 2; h++) {
      __m128i t, b;
      std::memcpy(&t, top + 2 * x + 16 * h, 16);
      std::memcpy(&b, bottom + 2 * x + 16 * h, 16);
      v[0][h] = _mm_and_si128(t, low);
      v[1][h] = _mm_srli_epi32(t, 16);
      v[2][h] = _mm_and_si128(b, low);
      v[3][h] = _mm_srli_epi32(b, 16);
    }
    __m128i g[2];
    for (int h = 0; h < 2; h++) {
      __m128i sum = _mm_srli_epi32(_mm_add_epi32(v[C::g1][h], v[C::g2][h]), 1);
      g[h] = _mm_sub_epi32(sum, _mm_srli_epi32(sum, 3));
    }
    // Signed saturation to 16 bits keeps every value above 1023 above it.
    __m128i r8 = _mm_srli_epi16(_mm_min_epi16(_mm_packs_epi32(v[C::r][0], v[C::r][1]), limit), 2);
    __m128i g8 = _mm_srli_epi16(_mm_min_epi16(_mm_packs_epi32(g[0], g[1]), limit), 2);
    __m128i b8 = _mm_srli_epi16(_mm_min_epi16(_mm_packs_epi32(v[C::b][0], v[C::b][1]), limit), 2);
    __m128i rg = _mm_or_si128(r8, _mm_slli_epi16(g8, 8));
    __m128i bx = _mm_or_si128(b8, alpha);
    __m128i lo = _mm_unpacklo_epi16(rg, bx), hi = _mm_unpackhi_epi16(rg, bx);
    if constexpr (kBytes == 4) {
      std::memcpy(out, &lo, 16);
      std::memcpy(out + 16, &hi, 16);
      out += 32;
    } else {
      if constexpr (kShuffle) {
        storeRgbShuffled(out, lo, hi);
      } else {
        storeRgbPlain(out, lo, hi);
      }
      out += 24;
    }
  }
  return x;
}
#endif

template <class C, int kBytes>
void demosaicRows(int32_t width, int32_t height, const uint8_t *data, int64_t perRow,
                  uint8_t *out) {
  int64_t rowBytes = perRow * 2;
  bool vector = false, shuffle = false;
#if defined(__SSE2__)
  vector = ZynCPU_hasSSE2() != 0;
  shuffle = ZynCPU_hasSSSE3() != 0;
#endif
  for (int32_t y = 0; y + 1 < height; y += 2) {
    const uint8_t *top = data + y * rowBytes;
    const uint8_t *bottom = top + rowBytes;
    int32_t x = 0;
#if defined(__SSE2__)
    if (vector) {
      x = shuffle ? cellsSse2<C, kBytes, true>(top, bottom, width, out)
                  : cellsSse2<C, kBytes, false>(top, bottom, width, out);
      out += int64_t(x / 2) * kBytes;
    }
#endif
    for (; x + 1 < width; x += 2, out += kBytes) cellPixel<C, kBytes>(top, bottom, x, out);
  }
  (void)vector;
  (void)shuffle;
}

template <class C>
int demosaic(int32_t width, int32_t height, const uint8_t *data, int64_t size, int32_t stride,
             uint8_t *out, int32_t layout) {
  int64_t perRow = checkArguments(width, height, data, size, stride, out, layout);
  if (perRow == 0) return -1;
  if (layout == ZYN_MEDIA_LAYOUT_RGB) {
    demosaicRows<C, 3>(width, height, data, perRow, out);
  } else {
    demosaicRows<C, 4>(width, height, data, perRow, out);
  }
  return 0;
}

// The packed 10-bit mosaics have no converter.
int packed(int32_t width, int32_t height, const uint8_t *data, int64_t size, int32_t stride,
           uint8_t *out, int32_t layout) {
  checkArguments(width, height, data, size, stride, out, layout);
  return -1;
}

}  // namespace

extern "C" {

int ZynMediaDemosaic_rggb10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout) {
  return demosaic<RGGB>(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_gbrg10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout) {
  return demosaic<GBRG>(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_grbg10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout) {
  return demosaic<GRBG>(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_bggr10(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                            int32_t stride, uint8_t *out, int32_t layout) {
  return demosaic<BGGR>(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_rggb10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout) {
  return packed(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_gbrg10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout) {
  return packed(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_grbg10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout) {
  return packed(width, height, data, size, stride, out, layout);
}

int ZynMediaDemosaic_bggr10p(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                             int32_t stride, uint8_t *out, int32_t layout) {
  return packed(width, height, data, size, stride, out, layout);
}

}  // extern "C"
