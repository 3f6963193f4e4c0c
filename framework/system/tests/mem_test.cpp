// The allocator wrappers and the number and memory primitives: null and overflow cases, the
// resizing rule, alignment arithmetic, the byte searches against a plain loop, comparisons,
// float tests and bit counts.
#include "zynsal/mem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Huge requests must come back as null from the sanitizer's allocator too, as they do from
// glibc's, instead of ending the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Every check here is on a request that must not yield a block: a size of zero, a size no
// allocator can serve, or a product that doesn't fit in 64 bits. The last call has no result to
// compare; freeing null passes if it returns at all.
TEST(MemAlloc, ZeroSizesAndOverflowGiveNull) {
  EXPECT_EQ(ZynMem_alloc(0), nullptr);
  EXPECT_EQ(ZynMem_alloc(UINT64_MAX), nullptr);
  EXPECT_EQ(ZynMem_alloc(UINT64_MAX / 2 + 1), nullptr);
  EXPECT_EQ(ZynMem_calloc(0, 8), nullptr);
  EXPECT_EQ(ZynMem_calloc(8, 0), nullptr);
  // The true product is about 3 * 2^63. In 64 bits it would wrap to 2^63 - 3, which is still huge,
  // so this case alone could pass without an overflow test.
  EXPECT_EQ(ZynMem_calloc(UINT64_MAX / 2, 3), nullptr);
  // Here the product is exactly 2^64 and would wrap to 0.
  EXPECT_EQ(ZynMem_calloc((uint64_t)1 << 32, (uint64_t)1 << 32), nullptr);
  EXPECT_EQ(ZynMem_usableSize(nullptr), 0u);
  ZynMem_free(nullptr);
}

TEST(MemAlloc, CallocZeroesAndAllocHoldsTheSize) {
  unsigned char *p = static_cast<unsigned char *>(ZynMem_calloc(100, 3));
  ASSERT_NE(p, nullptr);
  // At least rather than exactly: an allocator may round 100 * 3 = 300 bytes up to its own block
  // size.
  EXPECT_GE(ZynMem_usableSize(p), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
  ZynMem_free(p);
  void *q = ZynMem_alloc(1);
  ASSERT_NE(q, nullptr);
  EXPECT_GE(ZynMem_usableSize(q), 1u);
  ZynMem_free(q);
}

TEST(MemRealloc, NullZeroAndGrowth) {
  char *p = static_cast<char *>(ZynMem_realloc(nullptr, 10));  // null block allocates
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  p = static_cast<char *>(ZynMem_realloc(p, 5000));  // growth keeps the contents
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), "0123456789");
  EXPECT_EQ(ZynMem_realloc(p, 0), nullptr);  // frees (the sanitizer build sees a leak if not)
  EXPECT_EQ(ZynMem_realloc(nullptr, 0), nullptr);
}

TEST(MemRealloc, FailureKeepsTheOldBlock) {
  char *p = static_cast<char *>(ZynMem_alloc(16));
  ASSERT_NE(p, nullptr);
  // Five bytes take in the terminator, which EXPECT_STREQ needs when it reads the block after the
  // failed calls.
  std::memcpy(p, "keep", 5);
  // The result is not assigned to p. After a failed resize the old block still belongs to the
  // caller, and overwriting p with null would lose the only pointer to it.
  EXPECT_EQ(ZynMem_realloc(p, UINT64_MAX), nullptr);
  // 2^62 is small enough to be a legal object size, so unlike UINT64_MAX it can't be refused
  // merely for being out of range, yet no machine can supply it.
  EXPECT_EQ(ZynMem_realloc(p, (uint64_t)1 << 62), nullptr);
  EXPECT_STREQ(p, "keep");
  ZynMem_free(p);
}

TEST(MemRealloc, SmallShrinkKeepsTheBlockLargeShrinkGivesBack) {
  void *p = ZynMem_alloc(200);
  ASSERT_NE(p, nullptr);
  // The slack is measured from what the allocator really gave, not from the 200 asked for. With
  // 200 usable bytes, the requests below are 185 (15 spare), 175 (25 spare, an eighth) and 200.
  // Each must return p, so the block and its usable size stay the same from one check to the next.
  uint64_t usable = ZynMem_usableSize(p);
  // Slack of at most 15 bytes, and of at most an eighth: the same block, no copy.
  EXPECT_EQ(ZynMem_realloc(p, usable - 15), p);
  EXPECT_EQ(ZynMem_realloc(p, usable - usable / 8), p);
  EXPECT_EQ(ZynMem_realloc(p, usable), p);
  // Shrinking to a small fraction reallocates: the allocator's block gets smaller.
  void *q = ZynMem_realloc(p, 8);
  // From here on p must not be used: the block belongs to q, whether or not it moved, and only q
  // is freed.
  ASSERT_NE(q, nullptr);
  EXPECT_LT(ZynMem_usableSize(q), usable);
  ZynMem_free(q);
}

struct PaddingCase {
  // The padding is what must be added to value to reach the next multiple of alignment, and is 0
  // when value is one already: 13 with 8 needs 3 to reach 16.
  uint64_t value, alignment, padding;
  int aligned;
};

TEST(MemAlign, PaddingAndIsAligned) {
  // Alignments 0 and 1 both count as aligned with no padding. In the last two rows value plus
  // padding passes 2^64, so the padding has to come from the remainder: UINT64_MAX - 2 leaves 3
  // when divided by 10, which gives 7.
  const PaddingCase cases[] = {
      {13, 8, 3, 0},         {16, 8, 0, 1},
      {10, 3, 2, 0},         {9, 3, 0, 1},
      {0, 7, 0, 1},          {12, 8, 4, 0},
      {5, 1, 0, 1},          {5, 0, 0, 1},
      {UINT64_MAX, 2, 1, 0}, {UINT64_MAX - 2, 10, 7, 0},
  };
  for (const PaddingCase &c : cases) {
    EXPECT_EQ(ZynMem_paddingTo(c.value, c.alignment), c.padding) << c.value << "/" << c.alignment;
    EXPECT_EQ(ZynMem_isAligned(c.value, c.alignment), c.aligned) << c.value << "/" << c.alignment;
  }
}

TEST(MemAlign, AlignPointer) {
  // Builds pointers from plain numbers. They are only compared, so the addresses need not be
  // mapped.
  auto at = [](uintptr_t v) { return reinterpret_cast<void *>(v); };
  EXPECT_EQ(ZynMem_alignPointer(at(0x1001), 16), at(0x1010));
  EXPECT_EQ(ZynMem_alignPointer(at(0x1000), 16), at(0x1000));
  // 0x1001 is 4097, and the next multiple of 24 is 171 * 24 = 4104, or 0x1008. Masking with
  // alignment - 1 works only for powers of two and would give a wrong address here.
  EXPECT_EQ(ZynMem_alignPointer(at(0x1001), 24), at(0x1008));  // not a power of two
  EXPECT_EQ(ZynMem_alignPointer(at(0x1001), 1), at(0x1001));
  EXPECT_EQ(ZynMem_alignPointer(nullptr, 16), nullptr);
  // This address ends in 0xB, so it needs 5 more bytes to reach a multiple of 16, which is 2^64
  // itself.
  EXPECT_EQ(ZynMem_alignPointer(at(UINTPTR_MAX - 4), 16), nullptr);  // would wrap around
}

TEST(MemAlign, AlignWithin) {
  char storage[64] = {};
  // A char array has no promised alignment, so the test first finds an 8-byte boundary inside it.
  // That makes p, 3 bytes further on, need exactly 5 bytes of padding wherever storage lies.
  char *base = static_cast<char *>(ZynMem_alignPointer(storage, 8));
  char *p = base + 3;
  // The arguments after the pointer are the space left, the alignment and the size wanted. 10
  // bytes of space less 5 of padding leave 5, so a size of 5 just fits and 6 does not.
  EXPECT_EQ(ZynMem_alignWithin(p, 10, 8, 5), p + 5);
  EXPECT_EQ(ZynMem_alignWithin(p, 10, 8, 6), nullptr);
  // The padding of 5 already exceeds the space of 4, so even a size of 0 fails. Subtracting
  // without checking first would wrap to a huge unsigned remainder and seem to fit.
  EXPECT_EQ(ZynMem_alignWithin(p, 4, 8, 0), nullptr);
  EXPECT_EQ(ZynMem_alignWithin(p, 4, 8, 4), nullptr);
  EXPECT_EQ(ZynMem_alignWithin(base, 4, 8, 4), base);
  EXPECT_EQ(ZynMem_alignWithin(base, 3, 8, 4), nullptr);
  EXPECT_EQ(ZynMem_alignWithin(p, 4, 1, 4), p);
  EXPECT_EQ(ZynMem_alignWithin(nullptr, 4, 8, 4), nullptr);
  EXPECT_EQ(ZynMem_alignWithin(nullptr, 4, 8, 5), nullptr);
}

// The reference for the bounded searches: the lowest address holding either byte, with both values
// cut to their low 8 bits.
const unsigned char *naivePair(const unsigned char *p, int a, int b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] == (unsigned char)a || p[i] == (unsigned char)b) return p + i;
  return nullptr;
}

TEST(MemSearch, FindPairExamples) {
  std::vector<unsigned char> buf(100, 'x');
  buf[40] = 'b';
  buf[70] = 'a';
  // The position decides, not the argument order: 'b' at 40 comes before 'a' at 70. The search
  // limited to 40 bytes below stops just short of it.
  EXPECT_EQ(ZynMem_findPair(buf.data(), 'a', 'b', 100), buf.data() + 40);
  EXPECT_EQ(ZynMem_findPair(buf.data(), 'q', 'r', 100), nullptr);
  EXPECT_EQ(ZynMem_findPair(buf.data(), 'a', 'b', 40), nullptr);
  EXPECT_EQ(ZynMem_findByte(buf.data(), 'a', 100), buf.data() + 70);
  EXPECT_EQ(ZynMem_findByte(buf.data(), 'a' + 256, 100), buf.data() + 70);  // low 8 bits
  EXPECT_EQ(ZynMem_findByte(buf.data(), 'a', 0), nullptr);
  EXPECT_EQ(ZynMem_findByte(nullptr, 'a', 100), nullptr);
  const char seven[] = "abcdefg";
  EXPECT_EQ(ZynMem_findPair(seven, 'g', 'f', 7), seven + 5);
}

// Every start offset within a word, every length up to a few words and every hit position
// (including just past the end, which a bounded search must not see) against the plain loop.
TEST(MemSearch, BoundedSearchesMatchAPlainLoop) {
  // The alignment makes offset the true distance of the start from a 16-byte boundary. The highest
  // index written is 15 + 48 = 63, well inside the buffer.
  alignas(64) unsigned char buf[128];
  for (uint64_t offset = 0; offset < 16; ++offset) {
    for (uint64_t length = 0; length <= 48; ++length) {
      // A hit of -1 leaves the range without a match, and a hit equal to length puts the byte just
      // past the end.
      for (int64_t hit = -1; hit <= (int64_t)length; ++hit) {
        std::memset(buf, 0x80, sizeof buf);  // high bytes exercise the word test's borrow
        unsigned char *start = buf + offset;
        if (hit >= 0) start[hit] = 0x7F;
        // The condition amounts to hit + 1 <= length, so the zero may also land just past the end:
        // with length 8 and hit 7 it goes to start[8], where neither pair search may find it.
        if (hit >= 0 && hit + 2 <= (int64_t)length + 1) start[hit + 1] = 0x00;
        EXPECT_EQ(ZynMem_findByte(start, 0x7F, length), naivePair(start, 0x7F, 0x7F, length))
            << offset << " " << length << " " << hit;
        EXPECT_EQ(ZynMem_findPair(start, 0x00, 0x7F, length), naivePair(start, 0, 0x7F, length))
            << offset << " " << length << " " << hit;
        // The same pair in the other order must give the same result, so the reference call is
        // unchanged.
        EXPECT_EQ(ZynMem_findPair(start, 0x7F, 0x00, length), naivePair(start, 0, 0x7F, length))
            << offset << " " << length << " " << hit;
      }
    }
  }
}

TEST(MemSearch, UnboundedSearchesFindTheFirstOccurrence) {
  alignas(64) char buf[96];
  for (int offset = 0; offset < 16; ++offset) {
    for (int hit = 0; hit < 64; ++hit) {
      std::memset(buf, 'x', sizeof buf);
      buf[offset + hit] = 'a';
      // An unbounded search stops only at a match, so both bytes must lie inside the buffer: the
      // furthest 'b' is at 15 + 63 + 3 = 81 of 96. Being 3 bytes later, it must also lose to 'a'
      // in the pair search, although it is named first there.
      buf[offset + hit + 3] = 'b';
      EXPECT_EQ(ZynMem_findByteUnbounded(buf + offset, 'a'), buf + offset + hit);
      EXPECT_EQ(ZynMem_findPairUnbounded(buf + offset, 'b', 'a'), buf + offset + hit);
      EXPECT_EQ(ZynMem_findByteUnbounded(buf + offset, 'b'), buf + offset + hit + 3);
    }
  }
  EXPECT_EQ(ZynMem_findByteUnbounded(nullptr, 'a'), nullptr);
  EXPECT_EQ(ZynMem_findPairUnbounded(nullptr, 'a', 'b'), nullptr);
}

TEST(MemSearch, UnboundedSearchOfAHeapStringStaysInItsWords) {
  // A terminator in the last bytes of an odd-sized heap block: the search must stop there.
  for (uint64_t size = 1; size < 40; ++size) {
    char *s = static_cast<char *>(ZynMem_alloc(size));
    std::memset(s, 'y', size);
    // The fill leaves this as the only zero in the block, and sizes 1 to 39 put it at every
    // position within an 8-byte word.
    s[size - 1] = '\0';
    EXPECT_EQ(ZynMem_findByteUnbounded(s, 0), s + size - 1) << size;
    ZynMem_free(s);
  }
}

TEST(MemSearch, FindLastByte) {
  const char text[] = "abca";
  EXPECT_EQ(ZynMem_findLastByte(text, 'a', 4), text + 3);
  EXPECT_EQ(ZynMem_findLastByte(text, 'a', 3), text);
  EXPECT_EQ(ZynMem_findLastByte(text, 'z', 4), nullptr);
  EXPECT_EQ(ZynMem_findLastByte(text, 'a', 0), nullptr);
  EXPECT_EQ(ZynMem_findLastByte(nullptr, 'a', 4), nullptr);
}

// Records the calls the driver makes, so that the head / blocks / tail split is visible.
struct Call {
  char who;
  // The offset is in bytes from scanBase. The count is in blocks for a 'k' call and in bytes for
  // an 'e' call.
  uint64_t offset, count;
};
// The callbacks are plain functions with no argument for context, so they report through these two
// variables. Set scanBase before a scan and clear calls between scans, or the entries of one case
// run into the next.
std::vector<Call> calls;
const unsigned char *scanBase;

const void *recordingKernel(const void *start, int, int, uint64_t blocks) {
  calls.push_back({'k', (uint64_t)((const unsigned char *)start - scanBase), blocks});
  // Null means no match, so the driver goes on to the remaining parts; a hit here would end the
  // scan early.
  return nullptr;
}

const void *recordingEdge(const void *start, int, int, uint64_t length) {
  calls.push_back({'e', (uint64_t)((const unsigned char *)start - scanBase), length});
  return nullptr;
}

TEST(MemScan, DriverSplitsHeadBlocksAndTail) {
  // With the buffer aligned, a case's offset is also its distance from a block boundary. For
  // offset 3 and length 50, the head takes 13 bytes up to 16, the remaining 37 hold two blocks of
  // 16, and 5 bytes are left at 48. For length 20 only 7 bytes would follow the head, so a single
  // edge call takes all 20.
  alignas(64) unsigned char buf[256] = {};
  scanBase = buf;
  struct Case {
    uint64_t offset, length, blockSize;
    std::vector<std::vector<uint64_t>> expected;  // who ('k' or 'e'), offset, count
  } cases[] = {
      {3, 50, 16, {{'e', 3, 13}, {'k', 16, 2}, {'e', 48, 5}}},
      {0, 64, 16, {{'k', 0, 4}}},   // no head, no tail: no empty calls
      {3, 20, 16, {{'e', 3, 20}}},  // no whole block after the head
      {0, 15, 16, {{'e', 0, 15}}},
      {5, 29, 16, {{'e', 5, 11}, {'k', 16, 1}, {'e', 32, 2}}},
      {0, 0, 16, {}},
  };
  for (const Case &c : cases) {
    calls.clear();
    EXPECT_EQ(ZynMem_scan(buf + c.offset, 1, 2, c.length, recordingKernel, c.blockSize, c.blockSize,
                          recordingEdge),
              nullptr);
    // An assertion that stops the test, because the loop below indexes both lists with the same i.
    ASSERT_EQ(calls.size(), c.expected.size()) << c.offset << "+" << c.length;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ((uint64_t)calls[i].who, c.expected[i][0]);
      EXPECT_EQ(calls[i].offset, c.expected[i][1]);
      EXPECT_EQ(calls[i].count, c.expected[i][2]);
    }
  }
  calls.clear();
  ZynMem_scan(buf + 3, 1, 2, 50, nullptr, 16, 16, recordingEdge);  // no kernel: one edge call
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].count, 50u);
  calls.clear();
  ZynMem_scan(buf + 3, 1, 2, 50, recordingKernel, 16, 1, recordingEdge);  // block size 1
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(ZynMem_scan(buf, 1, 2, 10, recordingKernel, 16, 16, nullptr), nullptr);
  EXPECT_EQ(ZynMem_scan(nullptr, 1, 2, 10, recordingKernel, 16, 16, recordingEdge), nullptr);
}

TEST(MemScan, FirstHitWinsAndUnboundedLengthIsClipped) {
  alignas(64) unsigned char buf[128];
  std::memset(buf, 'x', sizeof buf);
  buf[9] = 'a';   // in the head of a search from buf + 1
  buf[40] = 'b';  // in a block
  // The byte-wise edge search with a kernel that finds what the word kernel would.
  auto kernel = [](const void *start, int a, int b, uint64_t blocks) -> const void * {
    const unsigned char *p = static_cast<const unsigned char *>(start);
    for (uint64_t i = 0; i < blocks * 16; ++i)
      if (p[i] == (unsigned char)a || p[i] == (unsigned char)b) return p + i;
    return nullptr;
  };
  // The head runs from buf + 1 to buf + 15, so 'a' at 9 is found before the blocks, where 'b'
  // lies. Starting at buf + 10 skips it, and the block from 32 to 47 yields 'b'.
  EXPECT_EQ(ZynMem_scanWith(buf + 1, 'b', 'a', 100, kernel, 16, 16), buf + 9);
  EXPECT_EQ(ZynMem_scanWith(buf + 10, 'b', 'a', 100, kernel, 16, 16), buf + 40);
  buf[70] = 'c';  // in the tail
  // The 72 bytes end before buf + 73: 15 in the head, three blocks up to 64, then a tail of 9 that
  // holds index 70.
  EXPECT_EQ(ZynMem_scanWith(buf + 1, 'c', 'c', 72, kernel, 16, 16), buf + 70);
  // Without a real limit, index 70 falls in a whole block instead of the tail. The match must
  // exist, since nothing else would stop the kernel inside the buffer.
  EXPECT_EQ(ZynMem_scanWith(buf + 1, 'c', 'c', UINT64_MAX, kernel, 16, 16), buf + 70);
  // A length that would run past the end of the address space is clipped, not wrapped.
  calls.clear();
  // This address is never read: with no kernel the whole range goes to the recording callback,
  // which only notes numbers. The count comes out as 99 because start + 99 is UINTPTR_MAX, the
  // highest end that doesn't wrap.
  scanBase = reinterpret_cast<const unsigned char *>(UINTPTR_MAX - 99);
  ZynMem_scan(scanBase, 1, 2, UINT64_MAX, nullptr, 16, 16, recordingEdge);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].count, 99u);
}

TEST(MemCompare, OrderEqualityAndPrefix) {
  // As signed chars these would be -128 and 127 and would sort the other way round.
  const unsigned char hi[] = {0x80}, lo[] = {0x7F};
  EXPECT_EQ(ZynMem_compare(hi, lo, 1), 1);  // unsigned bytes
  EXPECT_EQ(ZynMem_compare(lo, hi, 1), -1);
  EXPECT_EQ(ZynMem_compare("abc", "abd", 3), -1);
  EXPECT_EQ(ZynMem_compare("abc", "abd", 2), 0);
  EXPECT_EQ(ZynMem_compare("zzz", "abd", 3), 1);
  EXPECT_EQ(ZynMem_compare("a", "b", 0), 0);
  EXPECT_EQ(ZynMem_compare(hi, hi, 1), 0);
  EXPECT_EQ(ZynMem_compare(nullptr, lo, 1), -1);  // null sorts first
  EXPECT_EQ(ZynMem_compare(lo, nullptr, 1), 1);
  EXPECT_EQ(ZynMem_compare(nullptr, nullptr, 1), 0);

  EXPECT_EQ(ZynMem_equal("abc", "abc", 3), 1);
  EXPECT_EQ(ZynMem_equal("abc", "abd", 3), 0);
  EXPECT_EQ(ZynMem_equal("abc", "xyz", 0), 1);
  EXPECT_EQ(ZynMem_equal(nullptr, "abc", 3), 0);
  EXPECT_EQ(ZynMem_equal(nullptr, nullptr, 3), 1);

  EXPECT_EQ(ZynMem_commonPrefix("abcd", "abxd", 4), 2u);
  EXPECT_EQ(ZynMem_commonPrefix("abcd", "abcd", 4), 4u);
  EXPECT_EQ(ZynMem_commonPrefix(nullptr, "abcd", 4), 0u);
  // Every length through the short and the long paths, every position of the difference, both
  // directions, with bytes on both sides of 0x80.
  for (size_t length = 1; length <= 40; ++length) {
    std::vector<unsigned char> a(length, 0x7F);
    for (size_t at = 0; at < length; ++at) {
      std::vector<unsigned char> b = a;
      b[at] = 0x80;
      // Comparing little-endian words as plain integers would let this later byte win, as it is
      // the more significant one, and 0x00 against 0x7F gives the opposite order to 0x80 against
      // 0x7F.
      if (at + 1 < length) b[at + 1] = 0x00;  // a later byte must not decide
      EXPECT_EQ(ZynMem_compare(a.data(), b.data(), length), -1) << length << "@" << at;
      EXPECT_EQ(ZynMem_compare(b.data(), a.data(), length), 1) << length << "@" << at;
      // Stopping at the differing byte leaves only equal bytes, and none at all when at is 0.
      EXPECT_EQ(ZynMem_compare(a.data(), b.data(), at), 0) << length << "@" << at;
      EXPECT_EQ(ZynMem_commonPrefix(a.data(), b.data(), length), at);
      EXPECT_EQ(ZynMem_commonPrefix(a.data(), b.data(), at), at);
    }
    // A copy at another address, so equality has to come from the contents and not from equal
    // pointers.
    std::vector<unsigned char> same = a;
    EXPECT_EQ(ZynMem_compare(a.data(), same.data(), length), 0);
  }
}

TEST(MemCopy, CopiesMovesAndFills) {
  char buf[16] = "0123456789";
  char out[16] = {};
  EXPECT_EQ(ZynMem_copy(out, buf, 4), out);
  // Only four characters were copied; the string ends there because out started as all zeros.
  EXPECT_EQ(std::string(out), "0123");
  EXPECT_EQ(ZynMem_copyEnd(out, "ab", 2), out + 2);
  EXPECT_EQ(std::string(out), "ab23");
  // The ranges share bytes 2 to 7. A simple forward copy would overwrite source bytes before
  // reading them and repeat "01" all along.
  EXPECT_EQ(ZynMem_move(buf + 2, buf, 8), buf + 2);  // overlapping
  EXPECT_EQ(std::string(buf), "0101234567");
  EXPECT_EQ(ZynMem_set(buf, 'z' + 256, 3), buf);
  EXPECT_EQ(std::string(buf, 4), "zzz1");
  EXPECT_EQ(ZynMem_zero(buf, 2), buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 'z');
  ZynMem_wipe(buf, sizeof buf);
  for (char c : buf) EXPECT_EQ(c, 0);
  // Null pointers do nothing.
  EXPECT_EQ(ZynMem_copy(nullptr, buf, 4), nullptr);
  EXPECT_EQ(ZynMem_copy(out, nullptr, 4), out);
  // Nothing was copied, so the end is the start itself and not out + 4.
  EXPECT_EQ(ZynMem_copyEnd(out, nullptr, 4), out);
  EXPECT_EQ(ZynMem_move(nullptr, buf, 4), nullptr);
  EXPECT_EQ(ZynMem_set(nullptr, 0, 4), nullptr);
  EXPECT_EQ(ZynMem_zero(nullptr, 4), nullptr);
  ZynMem_wipe(nullptr, 4);
}

// Copies out the raw bits, because a NaN never equals anything, itself included, and so can't be
// checked by value. memcpy avoids reading the float through a pointer of another type; the
// overload below does the same for doubles.
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(MemNumbers, SpecialValuesAndTests) {
  // All exponent bits set with a nonzero fraction is a NaN, here the quiet one with a clear sign
  // bit; with a zero fraction it is infinity.
  EXPECT_EQ(bitsOf(ZynNum_nanFloat()), 0x7FC00000u);
  EXPECT_EQ(bitsOf(ZynNum_infFloat()), 0x7F800000u);
  EXPECT_EQ(bitsOf(ZynNum_nan()), 0x7FF8000000000000ull);
  EXPECT_EQ(bitsOf(ZynNum_inf()), 0x7FF0000000000000ull);

  // The largest finite value has the bit pattern just below infinity, 0x7F7FFFFF, so a range test
  // that is off by one shows up here.
  const float fmax = std::numeric_limits<float>::max();
  EXPECT_EQ(ZynNum_isNanFloat(ZynNum_nanFloat()), 1);
  EXPECT_EQ(ZynNum_isNanFloat(fmax), 0);
  EXPECT_EQ(ZynNum_isInfFloat(ZynNum_infFloat()), 1);
  EXPECT_EQ(ZynNum_isInfFloat(-ZynNum_infFloat()), 1);
  EXPECT_EQ(ZynNum_isInfFloat(fmax), 0);
  EXPECT_EQ(ZynNum_isInfFloat(ZynNum_nanFloat()), 0);

  const double dmax = std::numeric_limits<double>::max();
  EXPECT_EQ(ZynNum_isNan(ZynNum_nan()), 1);
  // Negation flips only the sign bit, which neither test may take into account.
  EXPECT_EQ(ZynNum_isNan(-ZynNum_nan()), 1);
  EXPECT_EQ(ZynNum_isNan(0.0), 0);
  EXPECT_EQ(ZynNum_isInf(ZynNum_inf()), 1);
  EXPECT_EQ(ZynNum_isInf(-ZynNum_inf()), 1);
  EXPECT_EQ(ZynNum_isInf(dmax), 0);
  EXPECT_EQ(ZynNum_isInf(ZynNum_nan()), 0);
}

TEST(MemBits, CountsTable) {
  // ffs counts positions from 1 and keeps 0 for no bit set, while ctz counts from 0: for 8 they
  // give 4 and 3.
  EXPECT_EQ(ZynBits_ffs32(0), 0);
  EXPECT_EQ(ZynBits_ffs32(8), 4);
  EXPECT_EQ(ZynBits_ffs32(0x80000000u), 32);
  EXPECT_EQ(ZynBits_ffs64(0), 0);
  EXPECT_EQ(ZynBits_ffs64((uint64_t)1 << 63), 64);
  EXPECT_EQ(ZynBits_popcount64(UINT64_MAX), 64);
  EXPECT_EQ(ZynBits_popcount32(0xF0F0u), 8);
  EXPECT_EQ(ZynBits_popcount32(0), 0);
  EXPECT_EQ(ZynBits_clz32(1), 31);
  EXPECT_EQ(ZynBits_clz32(0x80000000u), 0);
  EXPECT_EQ(ZynBits_clz64(1), 63);
  // Bit 40 is the highest one set, so 63 - 40 = 23 zeros stand above it.
  EXPECT_EQ(ZynBits_clz64((uint64_t)1 << 40), 23);
  EXPECT_EQ(ZynBits_ctz32(8), 3);
  EXPECT_EQ(ZynBits_ctz64((uint64_t)1 << 40), 40);
}

}  // namespace
