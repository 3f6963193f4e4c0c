// Vector byte search: every kernel agrees with a plain search at every alignment and length,
// unbounded searches stop at the page that holds the match, and the no-byte conventions.
#include "zynsal/memsearch.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "zynsal/cpu.h"
#include "zynsal/cstr.h"
#include "zynsal_internal.h"

namespace {

const unsigned char *naive(const unsigned char *p, int a, int b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == (unsigned char)a || p[i] == (unsigned char)b) return p + i;
  return nullptr;
}

using Search = void *(*)(const void *, int, int, uint64_t);

void *byteFast(const void *p, int a, int, uint64_t n) { return ZynMem_findByteFast(p, a, n); }

// Runs the test body once per dispatch level this machine has (word search, SSE2, AVX2).
class MemSearchLevels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (zynsal::detail::pinSearchLevel(GetParam()) != GetParam())
      GTEST_SKIP() << "level not available";
  }
  void TearDown() override { zynsal::detail::pinSearchLevel(zynsal::detail::kSearchUnknown); }
};

}  // namespace

// Unbounded searches of every level find the first byte whatever the start's alignment.
TEST_P(MemSearchLevels, UnboundedSearchesAtEveryAlignment) {
  std::vector<char> buf(700, 'x');
  for (size_t off = 0; off < 64; ++off) {
    for (size_t len : {0, 1, 5, 15, 16, 17, 31, 32, 33, 64, 255, 256, 300, 600}) {
      char *s = buf.data() + off;
      s[len] = '\0';
      ASSERT_EQ(ZynMem_findByteUnboundedFast(s, 0), s + len) << off << " " << len;
      ASSERT_EQ(ZynMem_findEitherUnbounded(s, 'q', 0), s + len) << off << " " << len;
      ASSERT_EQ(ZynCStr_length(s), len);
      ASSERT_EQ(ZynMem_findByteFast(s, 0, len + 1), s + len);
      ASSERT_EQ(ZynMem_findPairFast(s, 'q', 0, len), nullptr);
      s[len] = 'x';
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, MemSearchLevels,
                         ::testing::Values(zynsal::detail::kSearchPlain,
                                           zynsal::detail::kSearchSSE2,
                                           zynsal::detail::kSearchAVX2));

// Heads, whole blocks, rounds of eight blocks and tails, each with and without a match, for the
// dispatcher and each kernel on its own.
TEST(MemSearch, KernelsAgreeWithAPlainSearch) {
  struct {
    const char *name;
    Search fn;
    bool available;
  } searches[] = {{"fast", ZynMem_findPairFast, true},
                  {"byte", byteFast, true},
                  {"either", ZynMem_findEither, true},
                  {"sse2", ZynMem_findPairSSE2, ZynCPU_hasSSE2() == 1},
                  {"avx2", ZynMem_findPairAVX2, ZynCPU_hasAVX2() == 1}};
  std::vector<unsigned char> buf(2048 + 64);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = (unsigned char)(0x20 + i % 61);
  for (const auto &s : searches) {
    if (!s.available) continue;
    SCOPED_TRACE(s.name);
    for (size_t off = 0; off < 64; off += 3) {
      for (size_t len : {1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 100, 255, 256, 257, 600, 2000}) {
        unsigned char *p = buf.data() + off;
        std::vector<size_t> positions = {0, len / 3, len / 2, len - 1};
        for (size_t k = 1; k < len; k *= 2) positions.push_back(k);
        for (size_t pos : positions) {
          if (pos >= len) continue;
          unsigned char saved = p[pos];
          p[pos] = 0x01;
          bool pair = s.fn != byteFast;
          for (int second : {0x01, 0x02}) {
            if (!pair && second != 0x01) continue;
            if (pair && second == 0x02 && pos + 1 < len) p[len - 1 > pos ? len - 1 : pos] = 0x02;
            const void *want = naive(p, 0x01, second, len);
            ASSERT_EQ(s.fn(p, 0x01, second, len), want)
                << "offset " << off << " length " << len << " match " << pos;
          }
          p[pos] = saved;
          for (size_t i = 0; i < buf.size(); ++i) buf[i] = (unsigned char)(0x20 + i % 61);
        }
        ASSERT_EQ(s.fn(p, 0x01, 0x02, len), nullptr) << off << " " << len;
      }
    }
  }
}

// The pair search returns the first of either byte, wherever each lies.
TEST(MemSearch, PairFindsTheEarlierOfTwoBytes) {
  std::vector<unsigned char> buf(4096, 'x');
  buf[3000] = 'A';
  buf[1234] = 'B';
  for (Search fn : {ZynMem_findPairFast, ZynMem_findPairSSE2, ZynMem_findPairAVX2}) {
    void *hit = fn(buf.data(), 'A', 'B', buf.size());
    if (hit == nullptr) continue;  // that kernel is missing here
    EXPECT_EQ(hit, buf.data() + 1234);
  }
  EXPECT_EQ(ZynMem_findPairFast(buf.data(), 'A', 'A', buf.size()), buf.data() + 3000);
  EXPECT_EQ(ZynMem_findPairFast(buf.data(), 'A' + 256, 'q', buf.size()), buf.data() + 3000);
}

TEST(MemSearch, NoByteAndEmptyConventions) {
  const char text[] = "xxAyyBzz";
  EXPECT_EQ(ZynMem_findEither(text, 300, 'A', 8), text + 2);
  EXPECT_EQ(ZynMem_findEither(text, 'B', 256, 8), text + 5);
  EXPECT_EQ(ZynMem_findEither(text, 300, 256, 8), nullptr);
  EXPECT_EQ(ZynMem_findEither(text, 'A', 'B', 0), nullptr);
  EXPECT_EQ(ZynMem_findEither(nullptr, 'A', 'B', 8), nullptr);
  EXPECT_EQ(ZynMem_findEitherUnbounded(text, 300, 'B'), text + 5);
  EXPECT_EQ(ZynMem_findEitherUnbounded(text, 300, 256), nullptr);
  EXPECT_EQ(ZynMem_findEitherUnbounded(nullptr, 'A', 'B'), nullptr);
  EXPECT_EQ(ZynMem_findByteFast(text, 256, 8), nullptr);
  EXPECT_EQ(ZynMem_findByteFast(text, -1, 8), nullptr);
  EXPECT_EQ(ZynMem_findByteFast(nullptr, 'A', 8), nullptr);
  EXPECT_EQ(ZynMem_findByteFast(text, 'A', 0), nullptr);
  EXPECT_EQ(ZynMem_findByteUnboundedFast(text, 'z'), text + 6);
  EXPECT_EQ(ZynMem_findByteUnboundedFast(text, 256), nullptr);
  EXPECT_EQ(ZynMem_findByteUnboundedFast(nullptr, 'z'), nullptr);
  EXPECT_EQ(ZynMem_findPairFast(nullptr, 'A', 'B', 8), nullptr);
  const char abca[] = "abca";
  EXPECT_EQ(ZynMem_findLastByteChecked(abca, 'a', 4), abca + 3);
  EXPECT_EQ(ZynMem_findLastByteChecked(abca, 'a', 3), abca);
  EXPECT_EQ(ZynMem_findLastByteChecked(abca, 'q', 4), nullptr);
  EXPECT_EQ(ZynMem_findLastByteChecked(abca, 256 + 'a', 4), nullptr);
  EXPECT_EQ(ZynMem_findLastByteChecked(abca, 'a', 0), nullptr);
  EXPECT_EQ(ZynMem_findLastByteChecked(nullptr, 'a', 4), nullptr);
  EXPECT_EQ(ZynMem_findPairNEON(abca, 'a', 'b', 4), nullptr);  // no NEON kernel in this build
}

// A text that ends right before an unreadable page: unbounded searches whose match is the last
// readable byte, and bounded searches up to the page end, must not touch the next page.
TEST_P(MemSearchLevels, NeverReadsIntoThePageAfterTheMatch) {
  long page = sysconf(_SC_PAGESIZE);
  void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char *>(map) + page, page, PROT_NONE), 0);
  char *end = static_cast<char *>(map) + page;
  memset(map, 'x', page);
  end[-1] = '\0';
  for (size_t back = 1; back <= 600; ++back) {
    const char *s = end - back;
    ASSERT_EQ(ZynMem_findByteUnboundedFast(s, 0), end - 1) << back;
    ASSERT_EQ(ZynMem_findEitherUnbounded(s, 0, 'q'), end - 1) << back;
    ASSERT_EQ(ZynMem_findPairFast(s, 'q', 'r', back), nullptr) << back;
    ASSERT_EQ(ZynMem_findPairAVX2(s, 'q', 'r', back), nullptr) << back;
    ASSERT_EQ(ZynMem_findPairSSE2(s, 'q', 'r', back), nullptr) << back;
  }
  munmap(map, 2 * page);
}
