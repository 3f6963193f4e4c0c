// Processor features: the probe's decisions over made-up cpuid answers, agreement with the
// compiler's own view of this machine, and the mask operations.
#include "zynsal/cpu.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "zynsal/sysinfo.h"
#include "zynsal_internal.h"

namespace {

// The answers a made-up processor gives.
struct Fake {
  const char *vendor;  // 12 characters
  // The cases fill these fields by position, so their order is part of every table row below:
  // highest basic leaf, highest extended leaf, then the raw registers of leaf 1 and leaf 7.
  uint32_t maxLeaf, maxExt;
  uint32_t l1ecx, l1edx, l7ebx;
  uint64_t xcr0;
  const char *brand;  // 48 characters or null
} gFake;

// Answers from gFake, which must be set before each probe. A leaf without an answer gives four
// zeros, and the subleaf is ignored.
zynsal::detail::CpuRegs fakeCpuid(uint32_t leaf, uint32_t) {
  zynsal::detail::CpuRegs r = {0, 0, 0, 0};
  if (leaf == 0) {
    r.eax = gFake.maxLeaf;
    // cpuid spreads the vendor text over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel"
    // for GenuineIntel.
    memcpy(&r.ebx, gFake.vendor, 4);
    memcpy(&r.edx, gFake.vendor + 4, 4);
    memcpy(&r.ecx, gFake.vendor + 8, 4);
  } else if (leaf == 1) {
    r.ecx = gFake.l1ecx, r.edx = gFake.l1edx;
  } else if (leaf == 7) {
    r.ebx = gFake.l7ebx;
  } else if (leaf == 0x80000000u) {
    r.eax = gFake.maxExt;
  } else if (leaf >= 0x80000002u && leaf <= 0x80000004u && gFake.brand) {
    // Each of the three leaves carries 16 characters over all four registers; leaf 0x80000003
    // gives characters 16 to 31. The copy fills the whole struct at once and so relies on four
    // adjacent 32-bit fields.
    memcpy(&r, gFake.brand + 16 * (leaf - 0x80000002u), 16);
  }
  return r;
}

uint64_t fakeXgetbv() { return gFake.xcr0; }

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28, kF16c = 1u << 29, kMovbe = 1u << 22;
// kSse2 is a bit of leaf 1 EDX, while the other leaf 1 constants belong to ECX.
constexpr uint32_t kSse41 = 1u << 19, kSse42 = 1u << 20, kSse2 = 1u << 26;
// These are bits of leaf 7 EBX. kAvx512cd has the same value as kAvx, and kSha the same as kF16c,
// so a constant put in the wrong column of a case silently means another feature.
constexpr uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512cd = 1u << 28, kSha = 1u << 29;

uint64_t bits(std::initializer_list<int> list) {
  uint64_t m = 0;
  for (int b : list) m |= 1ull << b;
  return m;
}

}  // namespace

// Each case gives register answers and the exact mask expected, so an extra feature fails as much
// as a missing one. The XCR0 values differ in the state the OS saves: 0x3 lacks the YMM bit, 0x7
// has it, and 0xE7 adds the three bits that AVX-512 needs.
TEST(CpuProbe, FeatureDecisions) {
  struct Case {
    const char *name;
    Fake fake;
    uint64_t want;
  } cases[] = {
      {"AVX-512 F without AVX2 is not reported",
       {"GenuineIntel", 7, 0, kOsxsave | kAvx, kSse2, kAvx512f, 0xE7, nullptr},
       bits({ZYN_CPU_SSE2, ZYN_CPU_AVX})},
      {"AVX-512 needs the OS to save ZMM state",
       {"GenuineIntel", 7, 0, kOsxsave | kAvx, 0, kAvx2 | kAvx512f | kAvx512cd, 0x7, nullptr},
       bits({ZYN_CPU_AVX, ZYN_CPU_AVX2})},
      {"AVX-512 with AVX2 and ZMM state",
       {"GenuineIntel", 7, 0, kOsxsave | kAvx, 0, kAvx2 | kAvx512f | kAvx512cd, 0xE7, nullptr},
       bits({ZYN_CPU_AVX, ZYN_CPU_AVX2, ZYN_CPU_AVX512F, ZYN_CPU_AVX512CD})},
      {"no OS support: AVX, AVX2 and F16C stay off",
       {"GenuineIntel", 7, 0, kAvx | kF16c | kSse41, kSse2, kAvx2 | kSha, 0, nullptr},
       bits({ZYN_CPU_SSE2, ZYN_CPU_SSE41, ZYN_CPU_SHA})},
      {"OSXSAVE but YMM state off",
       {"GenuineIntel", 7, 0, kOsxsave | kAvx | kF16c, 0, kAvx2, 0x3, nullptr},
       0},
      {"MOVBE only on Intel",
       {"AuthenticAMD", 7, 0, kMovbe | kSse42, 0, 0, 0, nullptr},
       bits({ZYN_CPU_SSE42})},
      {"MOVBE on Intel", {"GenuineIntel", 1, 0, kMovbe, 0, 0, 0, nullptr}, bits({ZYN_CPU_MOVBE})},
      {"leaf 7 not asked below it", {"GenuineIntel", 6, 0, 0, 0, kSha | kAvx2, 0x7, nullptr}, 0},
      {"highest leaf 0: strings only",
       {"GenuineIntel", 0, 0, kAvx | kOsxsave, kSse2, kAvx2, 0x7, nullptr},
       0},
      {"bit 0 never set",
       {"GenuineIntel", 7, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull, nullptr},
       bits({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
  };
  for (const auto &c : cases) {
    gFake = c.fake;
    zynsal::detail::CpuRecord rec;
    // Filling the record with junk shows whether the probe sets everything itself: a mask that was
    // only OR-ed into, or a string left without a terminator, would carry 0xAA bytes into the
    // checks.
    memset(&rec, 0xAA, sizeof rec);
    zynsal::detail::probeX86(&rec, fakeCpuid, fakeXgetbv);
    EXPECT_EQ(rec.features, c.want) << c.name;
    EXPECT_STREQ(rec.vendor, c.fake.vendor) << c.name;
    EXPECT_STREQ(rec.brand, "") << c.name;
  }
}

TEST(CpuProbe, BrandStringNeedsTheExtendedLeaves) {
  const char *brand = "  Made-up CPU @ 1.00GHz                         ";  // 48 characters
  gFake = {"GenuineIntel", 1, 0x80000008u, 0, 0, 0, 0, brand};
  zynsal::detail::CpuRecord rec;
  zynsal::detail::probeX86(&rec, fakeCpuid, fakeXgetbv);
  // The spaces at both ends are kept; the text is not trimmed.
  EXPECT_EQ(std::string(rec.brand), std::string(brand));
  // The text needs leaves up to 0x80000004. With one missing, the result is empty and not the
  // first 32 characters. The record still holds the brand from the first probe, so this also
  // checks that the old text is cleared.
  gFake.maxExt = 0x80000003u;
  zynsal::detail::probeX86(&rec, fakeCpuid, fakeXgetbv);
  EXPECT_STREQ(rec.brand, "");
}

// What the compiler's run-time checks say about this machine (they also ask the OS for the
// register state) must be what the queries answer.
TEST(CpuQueries, AgreeWithTheCompilerOnThisMachine) {
  __builtin_cpu_init();
  // __builtin_cpu_supports promises only a nonzero value for yes, so it is reduced to 1 before the
  // comparison.
  EXPECT_EQ(ZynCPU_hasSSE2(), __builtin_cpu_supports("sse2") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasSSE3(), __builtin_cpu_supports("sse3") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasSSSE3(), __builtin_cpu_supports("ssse3") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasSSE41(), __builtin_cpu_supports("sse4.1") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasSSE42Bit(), __builtin_cpu_supports("sse4.2") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasAVX(), __builtin_cpu_supports("avx") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasAVX2(), __builtin_cpu_supports("avx2") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasAVX512F(), __builtin_cpu_supports("avx512f") ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasSSE42(), ZynCPU_hasSSE41() && ZynCPU_hasSSE42Bit());
  // Under Valgrind F16C is never reported, whatever the processor has.
  EXPECT_EQ(ZynCPU_hasF16C(), __builtin_cpu_supports("f16c") && !ZynSystem_isValgrind() ? 1 : 0);
  EXPECT_EQ(ZynCPU_hasNEON(), 0);
  EXPECT_EQ(ZynCPU_hasArmHalfFloat(), 0);
  EXPECT_EQ(ZynCPU_hasHalfFloat(), ZynCPU_hasF16C());
  // All three must answer 1 on any processor, so these queries do not follow the feature bits
  // checked above.
  EXPECT_EQ(ZynCPU_hasSSE2Kernels() + ZynCPU_hasAVX2Kernels() + ZynCPU_hasX86Kernels(), 3);
  EXPECT_EQ(ZynCPU_hasNEONKernels(), 0);
  EXPECT_EQ(std::string(ZynCPU_vendor()) == "GenuineIntel", __builtin_cpu_is("intel"));
  EXPECT_EQ(ZynCPU_vendor(), ZynCPU_vendor());  // one record, never reallocated
  EXPECT_LT(strlen(ZynCPU_brand()), 64u);
  EXPECT_EQ(ZynCPU_init(), 0);
}

TEST(CpuMask, OperationsIgnoreNullAndOutOfRangeBits) {
  uint64_t m = 0;
  ZynCPU_setFeature(&m, 5, 0);
  EXPECT_EQ(m, 0u);
  ZynCPU_setFeature(&m, 5, 1);
  EXPECT_EQ(m, 1ull << 5);
  ZynCPU_addFeature(&m, 63);
  ZynCPU_addFeatureIf(&m, 2, 0);
  // Any nonzero condition counts as true, not just 1.
  ZynCPU_addFeatureIf(&m, 3, 7);
  EXPECT_EQ(m, (1ull << 5) | (1ull << 63) | (1ull << 3));
  ZynCPU_setFeature(&m, 5, 0);
  EXPECT_EQ(m, (1ull << 63) | (1ull << 3));
  uint64_t before = m;
  // On x86 a 64-bit shift takes its count modulo 64, so unchecked calls would set bit 0 for 64 and
  // bit 8 for 200. Both are clear in m, so a wrapped shift would show.
  ZynCPU_setFeature(&m, 64, 1);
  ZynCPU_addFeature(&m, 64);
  ZynCPU_addFeatureIf(&m, 200, 1);
  EXPECT_EQ(m, before);
  EXPECT_EQ(ZynCPU_testFeature(&m, 63), 1);
  EXPECT_EQ(ZynCPU_testFeature(&m, 4), 0);
  EXPECT_EQ(ZynCPU_testFeature(&m, 64), 0);
  EXPECT_EQ(ZynCPU_testFeature(nullptr, 3), 0);
  // Nothing to compare here: the calls pass by returning without touching the null mask.
  ZynCPU_setFeature(nullptr, 1, 1);
  ZynCPU_addFeature(nullptr, 1);
}
