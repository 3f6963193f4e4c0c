// The system layer's allocator wrappers and its number and memory primitives: alignment, the
// word-at-a-time byte search with the driver the vector kernels plug into, comparisons, copies,
// float special values and bit counts.
#include "zynsal/mem.h"

#include <malloc.h>

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Zero also counts as a power of two here, which sends a zero alignment to the mask in remainderOf
// and away from a division by zero.
inline bool isPowerOfTwo(uint64_t v) { return (v & (v - 1)) == 0; }

// The mask replaces a division for powers of two: 21 with alignment 8 is 21 & 7 = 5. Other
// alignments divide: 20 with 12 leaves 8.
inline uint64_t remainderOf(uint64_t value, uint64_t alignment) {
  return isPowerOfTwo(alignment) ? (value & (alignment - 1)) : value % alignment;
}

// The edge search: byte by byte; also the whole search for short regions.
const void *edgeFindPair(const void *start, int first, int second, uint64_t length) {
  // Stops at the first match and reads nothing behind it, so it also suits unbounded searches.
  // Only the low eight bits of first and second count.
  const unsigned char *p = static_cast<const unsigned char *>(start);
  const unsigned char a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
  for (uint64_t i = 0; i < length; ++i)
    if (p[i] == a || p[i] == b) return p + i;
  return nullptr;
}

// One 0x01 or 0x80 in every byte. Multiplying the ones by a byte value copies that value into each
// byte of the word.
constexpr uint64_t kOnes64 = 0x0101010101010101ull;
constexpr uint64_t kHigh64 = 0x8080808080808080ull;
constexpr uint32_t kOnes32 = 0x01010101u;
constexpr uint32_t kHigh32 = 0x80808080u;

// The XOR turns a matching byte into zero, and subtracting one from a zero byte sets its high bit.
// The borrow can also flag a 0x01 byte just above it: x = 0x0100 flags both bytes. The result
// therefore tells reliably only whether the word has a match, not where.
template <class W>
inline bool hasByte(W word, W replicated, W ones, W high) {
  W x = word ^ replicated;
  return ((x - ones) & ~x & high) != 0;
}

// Rescans the word in address order, so the lowest match is found whatever the processor's byte
// order.
inline const unsigned char *firstInWord(const unsigned char *p, int n, unsigned char a,
                                        unsigned char b) {
  for (int i = 0; i < n; ++i)
    if (p[i] == a || p[i] == b) return p + i;
  return nullptr;  // not reached: the word test said a byte is there
}

// The word kernel reads whole aligned words: an unbounded search may read the rest of the word
// that holds its match (never crossing into the next word, hence never into another page). The
// address and thread sanitizers cannot know that the bytes behind a terminator are only looked at.
__attribute__((no_sanitize("address", "thread"))) const void *wordKernel(const void *start,
                                                                         int first, int second,
                                                                         uint64_t blocks) {
  // Start must be 8-byte aligned and blocks counts 8-byte units; both come from ZynMem_scan.
  const unsigned char a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
  const unsigned char *p = static_cast<const unsigned char *>(start);
  // Up to 16 bytes are searched as 4-byte words, two per block, so two blocks make four rounds.
  if (blocks <= 2) {
    const uint32_t ra = kOnes32 * a, rb = kOnes32 * b;
    for (uint64_t i = 0; i < blocks * 2; ++i, p += 4) {
      uint32_t w;
      std::memcpy(&w, p, sizeof w);
      if (hasByte(w, ra, kOnes32, kHigh32) || (a != b && hasByte(w, rb, kOnes32, kHigh32)))
        return firstInWord(p, 4, a, b);
    }
    return nullptr;
  }
  const uint64_t ra = kOnes64 * a, rb = kOnes64 * b;
  // A search for one byte needs a single test per word, so it has its own loop.
  if (a == b) {
    for (uint64_t i = 0; i < blocks; ++i, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (hasByte(w, ra, kOnes64, kHigh64)) return firstInWord(p, 8, a, b);
    }
    return nullptr;
  }
  for (uint64_t i = 0; i < blocks; ++i, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (hasByte(w, ra, kOnes64, kHigh64) || hasByte(w, rb, kOnes64, kHigh64))
      return firstInWord(p, 8, a, b);
  }
  return nullptr;
}

void *pairSearch(const void *start, int first, int second, uint64_t length) {
  if (start == nullptr) return nullptr;
  // Fewer than 8 bytes cannot fill a word, so the driver would have no block to hand to the
  // kernel.
  if (length < 8) return const_cast<void *>(edgeFindPair(start, first, second, length));
  return ZynMem_scan(start, first, second, length, wordKernel, 8, 8, edgeFindPair);
}

}  // namespace

extern "C" {

// Returns null for size 0 and for sizes above PTRDIFF_MAX, beyond which the distance between two
// pointers into the block could not be represented.
void *ZynMem_alloc(uint64_t size) {
  if (size == 0 || size > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  return std::malloc(size);
}

// Null has two meanings: after size 0 the block has been freed, while after a size too large or a
// failed allocation the caller still owns it.
void *ZynMem_realloc(void *block, uint64_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  if (size > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  if (block == nullptr) return std::malloc(size);
  uint64_t usable = malloc_usable_size(block);
  if (usable == 0 || usable < size) return std::realloc(block, size);
  // Slack is measured from the usable size, not the size first asked for. With 1000 usable bytes,
  // size 875 leaves 125, exactly an eighth, and the block stays; 874 goes to realloc. The 15-byte
  // limit matters for blocks under 128 bytes, whose eighth is smaller.
  uint64_t slack = usable - size;
  // Shrinking by little keeps the block (no copy); shrinking a lot gives memory back.
  if (slack <= 15 || slack <= usable / 8) return block;
  return std::realloc(block, size);
}

void ZynMem_free(void *block) { std::free(block); }

// May be more than was asked for, as the allocator rounds sizes up.
uint64_t ZynMem_usableSize(const void *block) {
  return block == nullptr ? 0 : malloc_usable_size(const_cast<void *>(block));
}

void *ZynMem_calloc(uint64_t count, uint64_t size) {
  if (count == 0 || size == 0) return nullptr;
  uint64_t total;
  // Without the overflow test, a count of 2^33 and a size of 2^31 would multiply to 0 in 64 bits
  // and look like a tiny request.
  if (__builtin_mul_overflow(count, size, &total) || total > static_cast<uint64_t>(PTRDIFF_MAX))
    return nullptr;
  return std::calloc(1, total);
}

// Bytes to add to reach the next multiple, always less than the alignment: 21 with 8 gives 3, and
// 20 with 12 gives 4. Zero and exact multiples need none.
uint64_t ZynMem_paddingTo(uint64_t value, uint64_t alignment) {
  if (value == 0 || alignment < 2) return 0;
  uint64_t r = remainderOf(value, alignment);
  return r == 0 ? 0 : alignment - r;
}

void *ZynMem_alignPointer(const void *pointer, uint64_t alignment) {
  if (pointer == nullptr || alignment <= 1) return const_cast<void *>(pointer);
  uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  uint64_t pad = ZynMem_paddingTo(p, alignment);
  // Close to the top of the address space the sum would wrap to a low address, so null is returned
  // instead.
  if (pad > UINTPTR_MAX - p) return nullptr;
  return reinterpret_cast<void *>(p + pad);
}

int ZynMem_isAligned(uint64_t value, uint64_t alignment) {
  if (value == 0 || alignment < 2) return 1;
  return remainderOf(value, alignment) == 0 ? 1 : 0;
}

// Aligns the pointer inside a buffer of available bytes and returns null unless needed bytes still
// fit behind the padding. At 0x1003 with alignment 16 the padding is 13, so of 40 available bytes
// 27 remain: needed 27 succeeds and 28 fails.
void *ZynMem_alignWithin(const void *pointer, uint64_t available, uint64_t alignment,
                         uint64_t needed) {
  uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  uint64_t d = (pointer == nullptr || alignment <= 1) ? 0 : ZynMem_paddingTo(p, alignment);
  // Comparing d first keeps the subtraction from wrapping, and no sum is formed that a huge needed
  // could overflow.
  if (d > available || available - d < needed) return nullptr;
  return reinterpret_cast<void *>(p + d);
}

// Splits the range into an unaligned head, whole blocks for the kernel and a tail. From 0x1003
// with length 50 and 16-byte blocks and alignment, the head is 13, two blocks cover 32 and the
// tail is 5. The edge search does head and tail, or the entire range when there is no kernel or no
// full block, so it must accept any length.
void *ZynMem_scan(const void *start, int first, int second, uint64_t length,
                  ZynMemBlockKernel kernel, uint64_t alignment, uint64_t blockSize,
                  ZynMemEdgeSearch edge) {
  if (start == nullptr || edge == nullptr) return nullptr;
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  // An unbounded search (all ones) ends at the end of memory and relies on finding its byte.
  if (length > UINTPTR_MAX - s) length = UINTPTR_MAX - s;
  if (length == 0) return nullptr;
  if (kernel != nullptr && blockSize > 1) {
    uint64_t head = ZynMem_paddingTo(s, alignment);
    // The head is compared with the length first, since length - head would wrap for a range that
    // ends before the aligned address.
    if (head <= length && (length - head) / blockSize >= 1) {
      uint64_t blocks = (length - head) / blockSize;
      uint64_t tail = (length - head) % blockSize;
      const char *body = static_cast<const char *>(start) + head;
      // Head, blocks and tail run in address order and each only if the one before found nothing,
      // so the result is the lowest match. An unbounded search also depends on this to stop near
      // its byte.
      const void *hit = head != 0 ? edge(start, first, second, head) : nullptr;
      if (hit == nullptr) hit = kernel(body, first, second, blocks);
      if (hit == nullptr && tail != 0) hit = edge(body + blocks * blockSize, first, second, tail);
      return const_cast<void *>(hit);
    }
  }
  return const_cast<void *>(edge(start, first, second, length));
}

// For callers that bring only a block kernel; the byte-by-byte search above covers the edges.
void *ZynMem_scanWith(const void *start, int first, int second, uint64_t length,
                      ZynMemBlockKernel kernel, uint64_t alignment, uint64_t blockSize) {
  return ZynMem_scan(start, first, second, length, kernel, alignment, blockSize, edgeFindPair);
}

void *ZynMem_findPair(const void *start, int first, int second, uint64_t length) {
  return pairSearch(start, first, second, length);
}

void *ZynMem_findByte(const void *start, int byte, uint64_t length) {
  return pairSearch(start, byte, byte, length);
}

// The byte must occur at or after start, because no real length stops the search. The same holds
// for the pair version below.
void *ZynMem_findByteUnbounded(const void *start, int byte) {
  return pairSearch(start, byte, byte, UINT64_MAX);
}

void *ZynMem_findPairUnbounded(const void *start, int first, int second) {
  return pairSearch(start, first, second, UINT64_MAX);
}

void *ZynMem_findLastByte(const void *start, int byte, uint64_t length) {
  if (start == nullptr) return nullptr;
  const unsigned char *p = static_cast<const unsigned char *>(start);
  const unsigned char b = static_cast<unsigned char>(byte);
  // Testing before the decrement lets the unsigned index count down to 0 and stop: length 3 visits
  // 2, 1, 0, and length 0 visits nothing.
  for (uint64_t i = length; i-- > 0;)
    if (p[i] == b) return const_cast<unsigned char *>(p + i);
  return nullptr;
}

// The order of the tests decides the null cases: two nulls are equal at any length, while a null
// and a real pointer are equal only at length 0.
int ZynMem_equal(const void *a, const void *b, uint64_t length) {
  if (length == 0 || a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::memcmp(a, b, length) == 0 ? 1 : 0;
}

// Returns the index of the first difference, or length when there is none. The same pointer twice,
// null included, gives the full length.
uint64_t ZynMem_commonPrefix(const void *a, const void *b, uint64_t length) {
  if (a == b) return length;
  if (a == nullptr || b == nullptr) return 0;
  const unsigned char *x = static_cast<const unsigned char *>(a);
  const unsigned char *y = static_cast<const unsigned char *>(b);
  uint64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    // The XOR leaves bits only in differing bytes, and the lowest set bit belongs to the first of
    // them in memory. If that is byte 3, the bit lies in 24 to 31 and the shift by 3 gives 3.
    if (u != v) return i + static_cast<uint64_t>(__builtin_ctzll(u ^ v) >> 3);  // little-endian
  }
  for (; i < length; ++i)
    if (x[i] != y[i]) return i;
  return length;
}

// The ranges must not overlap, as memcpy does not allow it; ZynMem_move is for those that may.
void *ZynMem_copy(void *destination, const void *source, uint64_t length) {
  if (destination != nullptr && source != nullptr && length != 0)
    std::memcpy(destination, source, length);
  return destination;
}

// Returns the address just behind the copied bytes, so pieces can be appended one after another. A
// null source leaves the destination where it was.
void *ZynMem_copyEnd(void *destination, const void *source, uint64_t length) {
  if (destination == nullptr || source == nullptr) return destination;
  if (length != 0) std::memcpy(destination, source, length);
  return static_cast<char *>(destination) + length;
}

void *ZynMem_move(void *destination, const void *source, uint64_t length) {
  if (destination != nullptr && source != nullptr && length != 0)
    std::memmove(destination, source, length);
  return destination;
}

void *ZynMem_set(void *destination, int byte, uint64_t length) {
  if (destination != nullptr && length != 0) std::memset(destination, byte & 0xFF, length);
  return destination;
}

void *ZynMem_zero(void *destination, uint64_t length) {
  if (destination != nullptr && length != 0) std::memset(destination, 0, length);
  return destination;
}

void ZynMem_wipe(void *destination, uint64_t length) {
  if (destination == nullptr || length == 0) return;
  std::memset(destination, 0, length);
  // Keeps the stores: the memory is about to be freed, which would let them be dropped.
  __asm__ __volatile__("" : : "r"(destination) : "memory");
}

// All exponent bits and the top fraction bit are set, which makes a quiet NaN. With an empty
// fraction, as in ZynNum_infFloat, the same exponent means infinity.
float ZynNum_nanFloat(void) { return std::bit_cast<float>(0x7FC00000u); }

float ZynNum_infFloat(void) { return std::bit_cast<float>(0x7F800000u); }

// NaN is the only value that differs from itself. A build with -ffast-math may assume there are no
// NaNs and fold this test to 0.
int ZynNum_isNanFloat(float value) { return value != value ? 1 : 0; }

int ZynNum_isInfFloat(float value) {
  // The constant is the largest finite float, so only an infinity exceeds it. NaN fails every
  // ordered comparison and gives 0.
  return (value < 0 ? -value : value) > 3.40282346638528859811704183484516925e+38f ? 1 : 0;
}

double ZynNum_nan(void) { return std::bit_cast<double>(0x7FF8000000000000ull); }

double ZynNum_inf(void) { return std::bit_cast<double>(0x7FF0000000000000ull); }

int ZynNum_isNan(double value) { return value != value ? 1 : 0; }

int ZynNum_isInf(double value) {
  return (value < 0 ? -value : value) > 1.7976931348623157e308 ? 1 : 0;
}

// The compiler's clz and ctz builtins are undefined for zero, so these four functions answer zero
// with the full width.
int ZynBits_clz32(uint32_t value) { return value == 0 ? 32 : __builtin_clz(value); }
int ZynBits_clz64(uint64_t value) { return value == 0 ? 64 : __builtin_clzll(value); }
int ZynBits_ctz32(uint32_t value) { return value == 0 ? 32 : __builtin_ctz(value); }
int ZynBits_ctz64(uint64_t value) { return value == 0 ? 64 : __builtin_ctzll(value); }
// Counts positions from 1 and gives 0 when no bit is set: the value 8 gives 4, where ZynBits_ctz32
// gives 3.
int ZynBits_ffs32(uint32_t value) { return __builtin_ffs(static_cast<int>(value)); }
int ZynBits_ffs64(uint64_t value) { return __builtin_ffsll(static_cast<long long>(value)); }
int ZynBits_popcount32(uint32_t value) { return __builtin_popcount(value); }
int ZynBits_popcount64(uint64_t value) { return __builtin_popcountll(value); }
}
