// CRC-32 of entry data, checked on every full read: carry-less multiply folding where the CPU
// has it (512-bit lanes where available, else 128-bit), zlib's crc32 for the rest.
#include <immintrin.h>
#include <zlib.h>

#include "qvfs_internal.h"

namespace {

// Folding constants of the reflected CRC-32 polynomial, bit-reversed x^(d+32) and x^(d-32)
// mod P (shifted left once) for the fold distances d of 8 x 128 bits and of 128 bits.
constexpr uint64_t kFold8Lo = 0x1e88ef372ull, kFold8Hi = 0x14a7fe880ull;
constexpr uint64_t kFold1Lo = 0x1751997d0ull, kFold1Hi = 0x0ccaa009eull;
constexpr uint64_t kFold16Lo = 0x11542778aull, kFold16Hi = 0x1322d1430ull;  // 16 x 128 bits
constexpr uint64_t kFold4Lo = 0x154442bd4ull, kFold4Hi = 0x1c6e41596ull;    // 4 x 128 bits
constexpr size_t kLanes = 8;
constexpr size_t kBlock = kLanes * 16;
constexpr size_t kWideBlock = 4 * 64;  // four 512-bit accumulators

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

// The same folding over four 512-bit accumulators of four 128-bit lanes each: a quarter of the
// instructions per byte, which keeps the check well ahead of the copy it rides along with.
// n is a multiple of kWideBlock, at least one block.
#define QVFS_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// a * k folded and xored with b in one ternary-logic step.
QVFS_WIDE inline __m512i foldWide(__m512i a, __m512i k, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                   _mm512_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

template <bool Copy>
QVFS_WIDE inline __m512i loadWide(unsigned char *dst, const unsigned char *p, size_t at) {
  __m512i v = _mm512_loadu_si512(p + at);
  if (Copy) _mm512_storeu_si512(dst + at, v);
  return v;
}

template <bool Copy>
QVFS_WIDE uint32_t foldCrcWide(uint32_t crc, unsigned char *dst, const unsigned char *p, size_t n) {
  const __m512i k16 = _mm512_set4_epi64(int64_t(kFold16Hi), int64_t(kFold16Lo), int64_t(kFold16Hi),
                                        int64_t(kFold16Lo));
  const __m512i k4 =
      _mm512_set4_epi64(int64_t(kFold4Hi), int64_t(kFold4Lo), int64_t(kFold4Hi), int64_t(kFold4Lo));
  __m512i x0 = _mm512_xor_si512(loadWide<Copy>(dst, p, 0),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(~crc))));
  __m512i x1 = loadWide<Copy>(dst, p, 64), x2 = loadWide<Copy>(dst, p, 128);
  __m512i x3 = loadWide<Copy>(dst, p, 192);
  for (size_t at = kWideBlock; at + kWideBlock <= n; at += kWideBlock) {
    x0 = foldWide(x0, k16, loadWide<Copy>(dst, p, at));
    x1 = foldWide(x1, k16, loadWide<Copy>(dst, p, at + 64));
    x2 = foldWide(x2, k16, loadWide<Copy>(dst, p, at + 128));
    x3 = foldWide(x3, k16, loadWide<Copy>(dst, p, at + 192));
  }
  __m512i r = foldWide(foldWide(foldWide(x0, k4, x1), k4, x2), k4, x3);
  // Four lanes left, in data order; fold them down to one at 128-bit distance.
  const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, r);
  __m128i t = lanes[0];
  for (int i = 1; i < 4; ++i) t = _mm_xor_si128(fold(t, k1), lanes[i]);
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), t);
  return uint32_t(::crc32(0xffffffffu, rest, 16));
}

bool hasWideClmul() {
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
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
  if (n >= 2 * kWideBlock && hasWideClmul()) {
    size_t bulk = n & ~(kWideBlock - 1);
    crc = foldCrcWide<false>(crc, nullptr, p, bulk);
    p += bulk;
    n -= bulk;
  }
  if (n >= 2 * kBlock && hasClmul()) {
    size_t bulk = n & ~(kBlock - 1);
    crc = foldCrc<false>(crc, nullptr, p, bulk);
    p += bulk;
    n -= bulk;
  }
  return tableCrc(crc, p, n);
}

uint32_t copyCrc32(uint32_t crc, unsigned char *dst, const unsigned char *src, size_t n) {
  if (n >= 2 * kWideBlock && hasWideClmul()) {
    size_t bulk = n & ~(kWideBlock - 1);
    crc = foldCrcWide<true>(crc, dst, src, bulk);
    dst += bulk;
    src += bulk;
    n -= bulk;
  }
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
