// CRC-32 of entry data, checked on every full read: carry-less multiply folding where the CPU
// has it (several times zlib's table speed), zlib's crc32 for the rest.
#include <immintrin.h>
#include <zlib.h>

#include "internal.h"

namespace {

// Folding constants of the reflected CRC-32 polynomial: x^(n) mod P for the fold distances of
// 4 x 128 bits (first pair) and 128 bits (second pair).
constexpr uint64_t kFold4Lo = 0x154442bd4ull, kFold4Hi = 0x1c6e41596ull;
constexpr uint64_t kFold1Lo = 0x1751997d0ull, kFold1Hi = 0x0ccaa009eull;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds n bytes (a multiple of 64, at least 64) into one 128-bit value congruent to them, with
// the running CRC mixed into the first block; the caller finishes through the table CRC.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldCrc(uint32_t crc, const unsigned char *p,
                                                         size_t n) {
  const __m128i k4 = _mm_set_epi64x(int64_t(kFold4Hi), int64_t(kFold4Lo));
  const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
  auto load = [](const unsigned char *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
  };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, k4), load(p));
    x1 = _mm_xor_si128(fold(x1, k4), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k4), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k4), load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k1), x1);
  x = _mm_xor_si128(fold(x, k1), x2);
  x = _mm_xor_si128(fold(x, k1), x3);
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
  // The folded value stands for all the data with a zero starting state.
  return uint32_t(::crc32(0xffffffffu, rest, 16));
}

bool hasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

}  // namespace

namespace qvfs {

uint32_t crc32(uint32_t crc, const unsigned char *p, size_t n) {
  if (n >= 256 && hasClmul()) {
    size_t bulk = n & ~size_t(63);
    crc = foldCrc(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
  while (n > 0) {
    uInt piece = n > 0x40000000u ? 0x40000000u : uInt(n);
    crc = uint32_t(::crc32(crc, p, piece));
    p += piece;
    n -= piece;
  }
  return crc;
}

}  // namespace qvfs
