// CRC-32 of entry data, checked on every full read: carry-less multiply folding where the CPU
// has it (several times zlib's table speed), zlib's crc32 for the rest.
#include <immintrin.h>
#include <zlib.h>

#include "internal.h"

namespace {

// Folding constants of the reflected CRC-32 polynomial, bit-reversed x^(d+32) and x^(d-32)
// mod P (shifted left once) for the fold distances d of 8 x 128 bits and of 128 bits.
constexpr uint64_t kFold8Lo = 0x1e88ef372ull, kFold8Hi = 0x14a7fe880ull;
constexpr uint64_t kFold1Lo = 0x1751997d0ull, kFold1Hi = 0x0ccaa009eull;
constexpr size_t kLanes = 8;
constexpr size_t kBlock = kLanes * 16;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds n bytes (a multiple of kBlock, at least one block) into a 128-bit value congruent to
// them, the running CRC mixed into the first block, and finishes through the table CRC. Eight
// independent lanes hide the multiply's latency. With Copy, the bytes are also stored to dst.
template <bool Copy>
__attribute__((target("pclmul,sse4.1"))) uint32_t foldCrc(uint32_t crc, unsigned char *dst,
                                                          const unsigned char *p, size_t n) {
  const __m128i k8 = _mm_set_epi64x(int64_t(kFold8Hi), int64_t(kFold8Lo));
  const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
  auto load = [&](size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), v);
    return v;
  };
  // Eight named lanes keep the registers out of memory; an array here spills to the stack.
  __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(int(~crc)));
  __m128i x1 = load(16), x2 = load(32), x3 = load(48);
  __m128i x4 = load(64), x5 = load(80), x6 = load(96), x7 = load(112);
  for (size_t at = kBlock; at + kBlock <= n; at += kBlock) {
    x0 = _mm_xor_si128(fold(x0, k8), load(at));
    x1 = _mm_xor_si128(fold(x1, k8), load(at + 16));
    x2 = _mm_xor_si128(fold(x2, k8), load(at + 32));
    x3 = _mm_xor_si128(fold(x3, k8), load(at + 48));
    x4 = _mm_xor_si128(fold(x4, k8), load(at + 64));
    x5 = _mm_xor_si128(fold(x5, k8), load(at + 80));
    x6 = _mm_xor_si128(fold(x6, k8), load(at + 96));
    x7 = _mm_xor_si128(fold(x7, k8), load(at + 112));
  }
  __m128i r = x0;
  for (__m128i next : {x1, x2, x3, x4, x5, x6, x7}) r = _mm_xor_si128(fold(r, k1), next);
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), r);
  // The folded value stands for all the data with a zero starting state.
  return uint32_t(::crc32(0xffffffffu, rest, 16));
}

bool hasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

uint32_t tableCrc(uint32_t crc, const unsigned char *p, size_t n) {
  while (n > 0) {
    uInt piece = n > 0x40000000u ? 0x40000000u : uInt(n);
    crc = uint32_t(::crc32(crc, p, piece));
    p += piece;
    n -= piece;
  }
  return crc;
}

}  // namespace

namespace qvfs {

uint32_t crc32(uint32_t crc, const unsigned char *p, size_t n) {
  if (n >= 2 * kBlock && hasClmul()) {
    size_t bulk = n & ~(kBlock - 1);
    crc = foldCrc<false>(crc, nullptr, p, bulk);
    p += bulk;
    n -= bulk;
  }
  return tableCrc(crc, p, n);
}

uint32_t copyCrc32(uint32_t crc, unsigned char *dst, const unsigned char *src, size_t n) {
  if (n >= 2 * kBlock && hasClmul()) {
    size_t bulk = n & ~(kBlock - 1);
    crc = foldCrc<true>(crc, dst, src, bulk);
    dst += bulk;
    src += bulk;
    n -= bulk;
  }
  std::memcpy(dst, src, n);
  return tableCrc(crc, src, n);
}

}  // namespace qvfs
