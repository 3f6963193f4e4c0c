// The FNV-1a digest against published values, and the stepwise form against the one-shot form.
#include "zyndigest/fnv1a.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Fnv1a, KnownDigests) {
  struct Case {
    const char *text;
    uint32_t digest;
  } cases[] = {
      {"", 0x811c9dc5u},
      {"a", 0xe40c292cu},
      {"foobar", 0xbf9cf968u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZynDigestFnv1a_hash(c.text, std::strlen(c.text)), c.digest) << c.text;
  }
  EXPECT_EQ(ZynDigestFnv1a_hash(nullptr, 5), 0x811c9dc5u);
}

TEST(Fnv1a, StepsMatchOneShotAndFinalRepeats) {
  const char *text = "the quick brown fox";
  unsigned char memory[6];
  // An odd address shows the context needs no alignment.
  void *ctx = ZynDigestFnv1a_init(memory + 1, 4);
  ASSERT_EQ(ctx, memory + 1);
  ZynDigestFnv1a_update(ctx, text, 4);
  ZynDigestFnv1a_update(ctx, text + 4, std::strlen(text) - 4);
  EXPECT_EQ(ZynDigestFnv1a_final(ctx), ZynDigestFnv1a_hash(text, std::strlen(text)));
  EXPECT_EQ(ZynDigestFnv1a_final(ctx), ZynDigestFnv1a_hash(text, std::strlen(text)));
  ZynDigestFnv1a_reset(ctx);
  EXPECT_EQ(ZynDigestFnv1a_final(ctx), 0x811c9dc5u);
}

TEST(Fnv1a, RefusesShortMemory) {
  unsigned char memory[4];
  EXPECT_EQ(ZynDigestFnv1a_init(memory, 3), nullptr);
  EXPECT_EQ(ZynDigestFnv1a_init(nullptr, 4), nullptr);
  EXPECT_EQ(ZynDigestFnv1a_final(nullptr), 0x811c9dc5u);
}
