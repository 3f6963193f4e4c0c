// Float <-> half conversion of arrays. The F16C kernels carry their own target attributes, so the
// library builds for the baseline processor and runs them only where the probe allows. The
// portable path is table driven and gives the F16C path's bits for every input; blocks of eight
// ordinary values (normal halves, zeros, infinities) take a baseline SSE2 lane computing the same
// bits, and a block holding anything else goes through the tables.
#include "zyntensor/half.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "zynsal/cpu.h"

namespace {

// ---- Float to half ----
// Indexed by the float's sign and exponent (bits >> 23). The significand always carries its
// implicit bit: entries whose shift is 25 ignore it, and the others need it. A result is
// base + the significand shifted right, rounded to nearest even; a carry out of the mantissa
// moves into the exponent, up to infinity.
struct ToHalfTables {
  std::array<uint16_t, 512> base{};
  std::array<uint8_t, 512> shift{};
};

constexpr ToHalfTables makeToHalfTables() {
  ToHalfTables t;
  for (int i = 0; i < 256; ++i) {
    const int e = i - 127;
    uint16_t base;
    uint8_t shift;
    if (i == 0 || e < -25) {  // zero, float subnormals and what rounds to zero
      base = 0;
      shift = 25;
    } else if (e < -14) {  // half subnormals; e = -25 rounds up to the smallest one
      base = 0;
      shift = (uint8_t)(-e - 1);
    } else if (e <= 15) {  // normal halves: the implicit bit adds the last 0x400
      base = (uint16_t)((e + 14) << 10);
      shift = 13;
    } else {  // overflow, infinity and NaN (mended below)
      base = 0x7C00;
      shift = 25;
    }
    t.base[i] = base;
    t.base[i + 256] = (uint16_t)(base | 0x8000);
    t.shift[i] = t.shift[i + 256] = shift;
  }
  return t;
}

constexpr ToHalfTables kToHalf = makeToHalfTables();

inline uint16_t toHalf(uint32_t bits) {
  const uint32_t index = bits >> 23;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  const uint32_t significand = mantissa | 0x800000u;
  const uint32_t shift = kToHalf.shift[index];
  // Adding half a unit less one, plus the unit's own low bit, rounds ties to even.
  const uint32_t odd = (significand >> shift) & 1u;
  uint32_t h = kToHalf.base[index] + ((significand + (1u << (shift - 1)) - 1u + odd) >> shift);
  // A NaN stays a quiet NaN with its top mantissa bits, as the F16C instruction keeps it.
  const uint32_t nan = (bits & 0x7FFFFFFFu) > 0x7F800000u;
  h |= (0u - nan) & (0x0200u | (mantissa >> 13));
  return (uint16_t)h;
}

// ---- Half to float ----
// mantissa[offset[h >> 10] + (h & 0x3FF)] + exponent[h >> 10] is exact for every half.
struct ToFloatTables {
  std::array<uint32_t, 2048> mantissa{};
  std::array<uint32_t, 64> exponent{};
  std::array<uint16_t, 64> offset{};
};

constexpr ToFloatTables makeToFloatTables() {
  ToFloatTables t;
  t.mantissa[0] = 0;
  for (uint32_t i = 1; i < 1024; ++i) {  // subnormal halves, normalised
    uint32_t m = i << 13, e = 0;
    while (!(m & 0x00800000u)) {
      e -= 0x00800000u;
      m <<= 1;
    }
    m &= ~0x00800000u;
    e += 0x38800000u;
    t.mantissa[i] = m | e;
  }
  for (uint32_t i = 1024; i < 2048; ++i) t.mantissa[i] = 0x38000000u + ((i - 1024) << 13);
  t.exponent[0] = 0;
  for (uint32_t i = 1; i < 31; ++i) t.exponent[i] = i << 23;
  t.exponent[31] = 0x47800000u;
  t.exponent[32] = 0x80000000u;
  for (uint32_t i = 33; i < 63; ++i) t.exponent[i] = 0x80000000u + ((i - 32) << 23);
  t.exponent[63] = 0xC7800000u;
  for (uint32_t i = 0; i < 64; ++i) t.offset[i] = (i == 0 || i == 32) ? 0 : 1024;
  return t;
}

constexpr ToFloatTables kToFloat = makeToFloatTables();

// The instruction quiets a signalling NaN as it widens it; so does the scalar path, so that both
// give the same bits for every half.
inline uint32_t toFloatBits(uint32_t h) {
  const uint32_t bits =
      kToFloat.mantissa[kToFloat.offset[h >> 10] + (h & 0x3FFu)] + kToFloat.exponent[h >> 10];
  const uint32_t nan = (h & 0x7FFFu) > 0x7C00u;
  return bits | ((0u - nan) & 0x00400000u);
}

bool hasF16CPath() { return ZynCPU_hasAVX() && ZynCPU_hasF16C(); }

void toHalvesByTable(uint16_t *halves, const float *floats, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, floats + i, 4);
    halves[i] = toHalf(bits);
  }
}

void toFloatsByTable(float *floats, const uint16_t *halves, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits = toFloatBits(halves[i]);
    std::memcpy(floats + i, &bits, 4);
  }
}

#if defined(__SSE2__)

inline __m128i splat(uint32_t v) { return _mm_set1_epi32((int32_t)v); }

// Four floats to halves in 32-bit lanes, for every float except those that become half
// subnormals and NaNs, which raise their lanes in *rare. All compares are signed, which is
// exact here: the magnitudes and the lane results stay below 2^31.
inline __m128i ordinaryHalves(__m128i bits, __m128i *rare) {
  const __m128i a = _mm_and_si128(bits, splat(0x7FFFFFFFu));
  const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), splat(0x8000u));
  // Rebias the exponent and round at bit 13 to nearest even; a carry moves into the exponent.
  const __m128i odd = _mm_and_si128(_mm_srli_epi32(a, 13), splat(1));
  __m128i h = _mm_add_epi32(_mm_add_epi32(a, splat(0xFFFu - 0x38000000u)), odd);
  h = _mm_srli_epi32(h, 13);
  const __m128i overflow = _mm_cmpgt_epi32(h, splat(0x7C00u));
  h = _mm_or_si128(_mm_andnot_si128(overflow, h), _mm_and_si128(overflow, splat(0x7C00u)));
  // At most 2^-25 (the tie goes to even): zero.
  const __m128i tiny = _mm_cmpgt_epi32(splat(0x33000001u), a);
  h = _mm_andnot_si128(tiny, h);
  const __m128i subnormal = _mm_andnot_si128(tiny, _mm_cmpgt_epi32(splat(0x38800000u), a));
  const __m128i nan = _mm_cmpgt_epi32(a, splat(0x7F800000u));
  *rare = _mm_or_si128(*rare, _mm_or_si128(subnormal, nan));
  // Sign-extend the 16-bit results so that the signed pack keeps their bits.
  h = _mm_or_si128(h, sign);
  return _mm_srai_epi32(_mm_slli_epi32(h, 16), 16);
}

#endif

}  // namespace

int32_t ZynHalf_fromFloats(uint16_t *halves, const float *floats, int32_t count) {
  if (count <= 0) return 0;
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    __m128i rare = _mm_setzero_si128();
    const __m128i lo =
        ordinaryHalves(_mm_loadu_si128(reinterpret_cast<const __m128i *>(floats + i)), &rare);
    const __m128i hi =
        ordinaryHalves(_mm_loadu_si128(reinterpret_cast<const __m128i *>(floats + i + 4)), &rare);
    if (_mm_movemask_epi8(rare)) {
      toHalvesByTable(halves + i, floats + i, 8);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(halves + i), _mm_packs_epi32(lo, hi));
    }
  }
#endif
  toHalvesByTable(halves + i, floats + i, count - i);
  return count;
}

int32_t ZynHalf_toFloats(float *floats, const uint16_t *halves, int32_t count) {
  if (count <= 0) return 0;
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(halves + i));
    // Subnormal halves, tested on all eight at once: 0 < magnitude < 0x0400.
    __m128i em = _mm_and_si128(h, _mm_set1_epi16(0x7FFF));
    const __m128i rare =
        _mm_and_si128(_mm_cmpgt_epi16(em, zero), _mm_cmpgt_epi16(_mm_set1_epi16(0x0400), em));
    if (_mm_movemask_epi8(rare)) {
      toFloatsByTable(floats + i, halves + i, 8);
      continue;
    }
    // Both halves of each float are made in 16-bit lanes: the upper one is the sign, the
    // rebiased exponent and the top seven mantissa bits, the lower one the last three mantissa
    // bits. NaNs widen quiet, as the instruction widens them.
    em = _mm_or_si128(
        em, _mm_and_si128(_mm_cmpgt_epi16(em, _mm_set1_epi16(0x7C00)), _mm_set1_epi16(0x0200)));
    const __m128i special = _mm_cmpgt_epi16(em, _mm_set1_epi16(0x7BFF));  // infinity and NaN
    __m128i bias =
        _mm_add_epi16(_mm_set1_epi16(0x3800), _mm_and_si128(special, _mm_set1_epi16(0x3800)));
    bias = _mm_andnot_si128(_mm_cmpeq_epi16(em, zero), bias);
    __m128i upper = _mm_add_epi16(_mm_srli_epi16(em, 3), bias);
    upper = _mm_or_si128(upper, _mm_and_si128(h, _mm_set1_epi16((int16_t)0x8000)));
    const __m128i lower = _mm_slli_epi16(em, 13);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(floats + i), _mm_unpacklo_epi16(lower, upper));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(floats + i + 4), _mm_unpackhi_epi16(lower, upper));
  }
#endif
  toFloatsByTable(floats + i, halves + i, count - i);
  return count;
}

__attribute__((target("avx,f16c"))) int32_t ZynFloat16_fromFloat32F16C(uint16_t *halves,
                                                                       const float *floats,
                                                                       int32_t count) {
  if (count <= 0) return 0;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(floats + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves + i), h);
  }
  if (count - i >= 4) {
    __m128i h = _mm_cvtps_ph(_mm_loadu_ps(floats + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(halves + i), h);
    i += 4;
  }
  if (i < count) {
    float in[4] = {0, 0, 0, 0};
    uint16_t out[8];
    std::memcpy(in, floats + i, (size_t)(count - i) * 4);
    __m128i h = _mm_cvtps_ph(_mm_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), h);
    std::memcpy(halves + i, out, (size_t)(count - i) * 2);
  }
  return count;
}

__attribute__((target("avx,f16c"))) int32_t ZynFloat16_toFloat32F16C(float *floats,
                                                                     const uint16_t *halves,
                                                                     int32_t count) {
  if (count <= 0) return 0;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(halves + i));
    _mm256_storeu_ps(floats + i, _mm256_cvtph_ps(h));
  }
  if (count - i >= 4) {
    __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(halves + i));
    _mm_storeu_ps(floats + i, _mm_cvtph_ps(h));
    i += 4;
  }
  if (i < count) {
    uint16_t in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float out[4];
    std::memcpy(in, halves + i, (size_t)(count - i) * 2);
    _mm_storeu_ps(out, _mm_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
    std::memcpy(floats + i, out, (size_t)(count - i) * 4);
  }
  return count;
}

int32_t ZynFloat16_fromFloat32Simd(uint16_t *halves, const float *floats, int32_t count) {
  if (count <= 0 || !hasF16CPath()) return 0;
  return ZynFloat16_fromFloat32F16C(halves, floats, count);
}

int32_t ZynFloat16_toFloat32Simd(float *floats, const uint16_t *halves, int32_t count) {
  if (count <= 0 || !hasF16CPath()) return 0;
  return ZynFloat16_toFloat32F16C(floats, halves, count);
}

int32_t ZynFloat16_fromFloat32(uint16_t *halves, const float *floats, int32_t count) {
  if (count <= 0) return 0;
  if (hasF16CPath()) return ZynFloat16_fromFloat32F16C(halves, floats, count);
  return ZynHalf_fromFloats(halves, floats, count);
}

int32_t ZynFloat16_toFloat32(float *floats, const uint16_t *halves, int32_t count) {
  if (count <= 0) return 0;
  if (hasF16CPath()) return ZynFloat16_toFloat32F16C(floats, halves, count);
  return ZynHalf_toFloats(floats, halves, count);
}
