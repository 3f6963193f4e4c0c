// The allocator wrappers: the null and overflow cases every caller relies on.
#include <gtest/gtest.h>

#include "zynsal/mem.h"

TEST(MemAlloc, ZeroSizesAndOverflowGiveNull) {
  EXPECT_EQ(ZynMem_alloc(0), nullptr);
  EXPECT_EQ(ZynMem_calloc(0, 8), nullptr);
  EXPECT_EQ(ZynMem_calloc(8, 0), nullptr);
  EXPECT_EQ(ZynMem_calloc(UINT64_MAX / 2, 3), nullptr);
  void *p = ZynMem_alloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ZynMem_realloc(p, 0), nullptr);  // frees
  ZynMem_free(nullptr);
}
