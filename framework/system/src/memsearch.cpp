// Vector byte search: 16-byte (SSE2) and 32-byte (AVX2) block kernels behind one call that picks,
// per call, the widest kernel the processor and the build have and the length pays for.
#include "zynsal/memsearch.h"

#include <stdint.h>

#include <atomic>

#include "zynsal/cpu.h"
#include "zynsal/mem.h"
#include "zynsal_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Ranges an edge search cannot do with one aligned load go to the generic pair search.
const void *plainFindPair(const void *start, int first, int second, uint64_t length) {
  return ZynMem_findPair(start, first, second, length);
}

#if defined(__x86_64__)

// The kernels read whole aligned blocks, in rounds of eight. An unbounded search reads past the
// end of its text, so single blocks run until the round size is aligned: a round then never
// crosses into a page the match is not on. The address and thread sanitizers cannot know that
// (the bytes behind a terminator may belong to a block another thread uses), hence the exemption.
#define ZYN_KERNEL_ATTRS __attribute__((no_sanitize("address", "thread")))

inline bool roundAligned(const void *p, uintptr_t roundBytes) {
  return ((uintptr_t)p & (roundBytes - 1)) == 0;
}

template <bool kSame>
ZYN_KERNEL_ATTRS inline __m128i eq16(__m128i v, __m128i va, __m128i vb) {
  __m128i m = _mm_cmpeq_epi8(v, va);
  if (!kSame) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, vb));
  return m;
}

template <bool kSame>
ZYN_KERNEL_ATTRS const void *kernelSSE2(const void *start, int first, int second, uint64_t blocks) {
  const __m128i *p = static_cast<const __m128i *>(start);
  const __m128i va = _mm_set1_epi8((char)first), vb = _mm_set1_epi8((char)second);
  while (blocks > 0 && !roundAligned(p, 128)) {
    if (int m = _mm_movemask_epi8(eq16<kSame>(_mm_load_si128(p), va, vb)))
      return (const char *)p + __builtin_ctz(m);
    ++p;
    --blocks;
  }
  while (blocks >= 8) {
    __m128i m0 = eq16<kSame>(_mm_load_si128(p + 0), va, vb);
    __m128i m1 = eq16<kSame>(_mm_load_si128(p + 1), va, vb);
    __m128i m2 = eq16<kSame>(_mm_load_si128(p + 2), va, vb);
    __m128i m3 = eq16<kSame>(_mm_load_si128(p + 3), va, vb);
    __m128i m4 = eq16<kSame>(_mm_load_si128(p + 4), va, vb);
    __m128i m5 = eq16<kSame>(_mm_load_si128(p + 5), va, vb);
    __m128i m6 = eq16<kSame>(_mm_load_si128(p + 6), va, vb);
    __m128i m7 = eq16<kSame>(_mm_load_si128(p + 7), va, vb);
    __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)),
                               _mm_or_si128(_mm_or_si128(m4, m5), _mm_or_si128(m6, m7)));
    if (_mm_movemask_epi8(any) == 0) {
      blocks -= 8, p += 8;
      continue;
    }
    // Four 16-bit masks make one 64-bit mask: its lowest set bit is the first match by address.
    uint64_t lo = (uint64_t)(uint32_t)_mm_movemask_epi8(m0) |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m1) << 16 |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m2) << 32 |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m3) << 48;
    if (lo) return (const char *)p + __builtin_ctzll(lo);
    uint64_t hi = (uint64_t)(uint32_t)_mm_movemask_epi8(m4) |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m5) << 16 |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m6) << 32 |
                  (uint64_t)(uint32_t)_mm_movemask_epi8(m7) << 48;
    return (const char *)(p + 4) + __builtin_ctzll(hi);
  }
  for (; blocks > 0; --blocks, ++p)
    if (int m = _mm_movemask_epi8(eq16<kSame>(_mm_load_si128(p), va, vb)))
      return (const char *)p + __builtin_ctz(m);
  return nullptr;
}

// Edge search for a range inside one aligned 16-byte block: one aligned load, the bytes outside
// the range masked off. Longer ranges go to the generic pair search.
template <bool kSame>
ZYN_KERNEL_ATTRS const void *edgeSSE2(const void *start, int first, int second, uint64_t length) {
  uintptr_t s = (uintptr_t)start, base = s & ~(uintptr_t)15;
  uint64_t from = s - base;
  if (from + length > 16) return plainFindPair(start, first, second, length);
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(base));
  uint32_t m = (uint32_t)_mm_movemask_epi8(
      eq16<kSame>(v, _mm_set1_epi8((char)first), _mm_set1_epi8((char)second)));
  m &= (0xFFFFu << from) & (0xFFFFu >> (16 - from - length));
  return m ? (const char *)base + __builtin_ctz(m) : nullptr;
}

const void *scanSSE2(const void *start, int first, int second, uint64_t length) {
  if ((first & 0xFF) == (second & 0xFF))
    return ZynMem_scan(start, first, second, length, kernelSSE2<true>, 16, 16, edgeSSE2<true>);
  return ZynMem_scan(start, first, second, length, kernelSSE2<false>, 16, 16, edgeSSE2<false>);
}

#define ZYN_AVX2_ATTRS __attribute__((no_sanitize("address", "thread"), target("avx2")))

template <bool kSame>
ZYN_AVX2_ATTRS inline __m256i eq32(__m256i v, __m256i va, __m256i vb) {
  __m256i m = _mm256_cmpeq_epi8(v, va);
  if (!kSame) m = _mm256_or_si256(m, _mm256_cmpeq_epi8(v, vb));
  return m;
}

template <bool kSame>
ZYN_AVX2_ATTRS const void *kernelAVX2(const void *start, int first, int second, uint64_t blocks) {
  const __m256i *p = static_cast<const __m256i *>(start);
  const __m256i va = _mm256_set1_epi8((char)first), vb = _mm256_set1_epi8((char)second);
  while (blocks > 0 && !roundAligned(p, 256)) {
    uint32_t m = (uint32_t)_mm256_movemask_epi8(eq32<kSame>(_mm256_load_si256(p), va, vb));
    if (m) return (const char *)p + __builtin_ctz(m);
    ++p;
    --blocks;
  }
  while (blocks >= 8) {
    __m256i m0 = eq32<kSame>(_mm256_load_si256(p + 0), va, vb);
    __m256i m1 = eq32<kSame>(_mm256_load_si256(p + 1), va, vb);
    __m256i m2 = eq32<kSame>(_mm256_load_si256(p + 2), va, vb);
    __m256i m3 = eq32<kSame>(_mm256_load_si256(p + 3), va, vb);
    __m256i m4 = eq32<kSame>(_mm256_load_si256(p + 4), va, vb);
    __m256i m5 = eq32<kSame>(_mm256_load_si256(p + 5), va, vb);
    __m256i m6 = eq32<kSame>(_mm256_load_si256(p + 6), va, vb);
    __m256i m7 = eq32<kSame>(_mm256_load_si256(p + 7), va, vb);
    __m256i lo = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
    __m256i hi = _mm256_or_si256(_mm256_or_si256(m4, m5), _mm256_or_si256(m6, m7));
    if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) {
      blocks -= 8, p += 8;
      continue;
    }
    // Two 64-bit masks of four blocks each: the lowest set bit is the first match by address.
    uint64_t a = (uint32_t)_mm256_movemask_epi8(m0) | (uint64_t)(uint32_t)_mm256_movemask_epi8(m1)
                                                          << 32;
    if (a) return (const char *)p + __builtin_ctzll(a);
    a = (uint32_t)_mm256_movemask_epi8(m2) | (uint64_t)(uint32_t)_mm256_movemask_epi8(m3) << 32;
    if (a) return (const char *)(p + 2) + __builtin_ctzll(a);
    a = (uint32_t)_mm256_movemask_epi8(m4) | (uint64_t)(uint32_t)_mm256_movemask_epi8(m5) << 32;
    if (a) return (const char *)(p + 4) + __builtin_ctzll(a);
    a = (uint32_t)_mm256_movemask_epi8(m6) | (uint64_t)(uint32_t)_mm256_movemask_epi8(m7) << 32;
    return (const char *)(p + 6) + __builtin_ctzll(a);
  }
  for (; blocks > 0; --blocks, ++p) {
    uint32_t m = (uint32_t)_mm256_movemask_epi8(eq32<kSame>(_mm256_load_si256(p), va, vb));
    if (m) return (const char *)p + __builtin_ctz(m);
  }
  return nullptr;
}

template <bool kSame>
ZYN_AVX2_ATTRS const void *edgeAVX2(const void *start, int first, int second, uint64_t length) {
  uintptr_t s = (uintptr_t)start, base = s & ~(uintptr_t)31;
  uint64_t from = s - base;
  if (from + length > 32) return plainFindPair(start, first, second, length);
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(base));
  uint32_t m = (uint32_t)_mm256_movemask_epi8(
      eq32<kSame>(v, _mm256_set1_epi8((char)first), _mm256_set1_epi8((char)second)));
  m &= (uint32_t)((0xFFFFFFFFull << from) & (0xFFFFFFFFull >> (32 - from - length)));
  return m ? (const char *)base + __builtin_ctz(m) : nullptr;
}

// Unbounded searches are mostly short (string lengths, the next separator): the aligned block
// holding the start is searched here, without the driver's set-up, before the rest goes to it.
template <bool kSame>
ZYN_AVX2_ATTRS const void *unboundedAVX2(const void *start, int first, int second) {
  uintptr_t s = (uintptr_t)start, base = s & ~(uintptr_t)31;
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(base));
  uint32_t m = (uint32_t)_mm256_movemask_epi8(
                   eq32<kSame>(v, _mm256_set1_epi8((char)first), _mm256_set1_epi8((char)second))) >>
               (s - base);
  if (m) return static_cast<const char *>(start) + __builtin_ctz(m);
  return ZynMem_scan(reinterpret_cast<const char *>(base) + 32, first, second, UINT64_MAX,
                     kernelAVX2<kSame>, 32, 32, edgeAVX2<kSame>);
}

template <bool kSame>
ZYN_KERNEL_ATTRS const void *unboundedSSE2(const void *start, int first, int second) {
  uintptr_t s = (uintptr_t)start, base = s & ~(uintptr_t)15;
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(base));
  uint32_t m = (uint32_t)_mm_movemask_epi8(
                   eq16<kSame>(v, _mm_set1_epi8((char)first), _mm_set1_epi8((char)second))) >>
               (s - base);
  if (m) return static_cast<const char *>(start) + __builtin_ctz(m);
  return ZynMem_scan(reinterpret_cast<const char *>(base) + 16, first, second, UINT64_MAX,
                     kernelSSE2<kSame>, 16, 16, edgeSSE2<kSame>);
}

const void *scanAVX2(const void *start, int first, int second, uint64_t length) {
  if ((first & 0xFF) == (second & 0xFF))
    return ZynMem_scan(start, first, second, length, kernelAVX2<true>, 32, 32, edgeAVX2<true>);
  return ZynMem_scan(start, first, second, length, kernelAVX2<false>, 32, 32, edgeAVX2<false>);
}

#endif

// The processor record never changes once probed, so the choice is made once and then read
// without the once-guard on every call.
using zynsal::detail::kSearchAVX2;
using zynsal::detail::kSearchPlain;
using zynsal::detail::kSearchSSE2;
using zynsal::detail::kSearchUnknown;
std::atomic<int> gLevel{kSearchUnknown};

int bestLevel() {
  if (ZynCPU_hasAVX2Kernels() && ZynCPU_hasAVX2()) return kSearchAVX2;
  if (ZynCPU_hasSSE2Kernels() && ZynCPU_hasSSE2()) return kSearchSSE2;
  return kSearchPlain;
}

int level() {
  int l = gLevel.load(std::memory_order_relaxed);
  if (l != kSearchUnknown) return l;
  l = bestLevel();
  gLevel.store(l, std::memory_order_relaxed);
  return l;
}

// What the processor and the build have, whatever level the dispatcher is pinned to.
int hostLevel() {
  static const int host = bestLevel();
  return host;
}
bool useAVX2() { return hostLevel() == kSearchAVX2; }
bool useSSE2() { return hostLevel() >= kSearchSSE2; }

// The choice of kernel; bounded searches skip a kernel whose set-up the length does not pay for.
void *search(const void *start, int first, int second, uint64_t length, bool bounded) {
  const void *hit;
#if defined(__x86_64__)
  int l = level();
  bool same = (first & 0xFF) == (second & 0xFF);
  if (!bounded && l == kSearchAVX2)
    hit = same ? unboundedAVX2<true>(start, first, second)
               : unboundedAVX2<false>(start, first, second);
  else if (!bounded && l == kSearchSSE2)
    hit = same ? unboundedSSE2<true>(start, first, second)
               : unboundedSSE2<false>(start, first, second);
  else if (length >= 32 && l == kSearchAVX2)
    hit = scanAVX2(start, first, second, length);
  else if (length >= 16 && l >= kSearchSSE2)
    hit = scanSSE2(start, first, second, length);
  else
#endif
    hit = ZynMem_findPair(start, first, second, length);
  return const_cast<void *>(hit);
}

}  // namespace

int zynsal::detail::pinSearchLevel(int wanted) {
  int best = hostLevel();
  int l = (wanted == kSearchUnknown || wanted > best) ? best : wanted;
  gLevel.store(l, std::memory_order_relaxed);
  return l;
}

extern "C" {

void *ZynMem_findPairFast(const void *start, int first, int second, uint64_t length) {
  if (start == nullptr || length == 0) return nullptr;
  return search(start, first, second, length, true);
}

void *ZynMem_findByteFast(const void *start, int byte, uint64_t length) {
  if (start == nullptr || length == 0 || (unsigned)byte >= 256) return nullptr;
  return search(start, byte, byte, length, true);
}

void *ZynMem_findByteUnboundedFast(const void *start, int byte) {
  if (start == nullptr || (unsigned)byte >= 256) return nullptr;
  return search(start, byte, byte, UINT64_MAX, false);
}

void *ZynMem_findEither(const void *start, int first, int second, uint64_t length) {
  bool hasFirst = (unsigned)first < 256, hasSecond = (unsigned)second < 256;
  if (start == nullptr || length == 0 || (!hasFirst && !hasSecond)) return nullptr;
  if (!hasFirst) first = second;
  if (!hasSecond) second = first;
  return search(start, first, second, length, true);
}

void *ZynMem_findEitherUnbounded(const void *start, int first, int second) {
  bool hasFirst = (unsigned)first < 256, hasSecond = (unsigned)second < 256;
  if (start == nullptr || (!hasFirst && !hasSecond)) return nullptr;
  if (!hasFirst) first = second;
  if (!hasSecond) second = first;
  return search(start, first, second, UINT64_MAX, false);
}

void *ZynMem_findLastByteChecked(const void *start, int byte, uint64_t length) {
  if (start == nullptr || length == 0 || (unsigned)byte >= 256) return nullptr;
  return ZynMem_findLastByte(start, byte, length);
}

void *ZynMem_findPairAVX2(const void *start, int first, int second, uint64_t length) {
#if defined(__x86_64__)
  if (start == nullptr || length == 0 || !useAVX2()) return nullptr;
  return const_cast<void *>(scanAVX2(start, first, second, length));
#else
  (void)start, (void)first, (void)second, (void)length;
  return nullptr;
#endif
}

void *ZynMem_findPairSSE2(const void *start, int first, int second, uint64_t length) {
#if defined(__x86_64__)
  if (start == nullptr || length == 0 || !useSSE2()) return nullptr;
  return const_cast<void *>(scanSSE2(start, first, second, length));
#else
  (void)start, (void)first, (void)second, (void)length;
  return nullptr;
#endif
}

void *ZynMem_findPairNEON(const void *start, int first, int second, uint64_t length) {
  // This build has no NEON kernel (its build flag is 0), so it is never chosen.
  (void)start, (void)first, (void)second, (void)length;
  return nullptr;
}
}
