// The process-wide record of processor features, probed once, and the queries vector code asks
// before choosing a kernel.
#include "zynsal/cpu.h"

#include <string.h>
#include <sys/auxv.h>

#include "zynsal/lock.h"
#include "zynsal/sysinfo.h"
#include "zynsal_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zynsal::detail {

namespace {

// Collects processor features into one 64-bit mask and answers yes-or-no queries from it. The
// first query that needs the record runs the probe through a once-guard; later ones only read the
// shared record, which nothing else writes. On x86 the probe asks cpuid for vendor, brand and
// feature bits, and drops the wide-register features whose state the system does not save. Whether
// vector kernels are built in is a separate answer, fixed at compile time.
inline bool bit(uint32_t v, int n) { return (v >> n) & 1u; }

}  // namespace

// The instruction functions are parameters, so the decisions depend only on the values they
// return. The vendor text is stored in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
void probeX86(CpuRecord *rec, CpuidFn cpuid, XgetbvFn xgetbv) {
  memset(rec, 0, sizeof *rec);
  CpuRegs r = cpuid(0, 0);
  uint32_t maxLeaf = r.eax;
  memcpy(rec->vendor + 0, &r.ebx, 4);
  memcpy(rec->vendor + 4, &r.edx, 4);
  memcpy(rec->vendor + 8, &r.ecx, 4);
  rec->vendor[12] = '\0';
  bool intel = strcmp(rec->vendor, "GenuineIntel") == 0;

  CpuRegs ext = cpuid(0x80000000u, 0);
  // A reply outside this range means the brand leaves do not exist. Three leaves of 16 bytes fill
  // brand[0] to brand[47], and the terminator goes to index 48.
  if (ext.eax >= 0x80000004u && ext.eax <= 0x8000FFFFu) {
    for (uint32_t i = 0; i < 3; ++i) {
      CpuRegs b = cpuid(0x80000002u + i, 0);
      memcpy(rec->brand + 16 * i + 0, &b.eax, 4);
      memcpy(rec->brand + 16 * i + 4, &b.ebx, 4);
      memcpy(rec->brand + 16 * i + 8, &b.ecx, 4);
      memcpy(rec->brand + 16 * i + 12, &b.edx, 4);
    }
    rec->brand[48] = '\0';
  }
  // Leaf 1 does not exist then; the features stay 0 from the memset, while vendor and brand are
  // kept.
  if (maxLeaf == 0) return;

  uint64_t f = 0;
  CpuRegs l1 = cpuid(1, 0);
  // The wide registers are usable only when the OS saves their state: XMM and YMM (XCR0 bits 1
  // and 2) for AVX, AVX2 and F16C, and in addition opmask and ZMM (bits 5 to 7) for AVX-512.
  uint64_t xcr0 = bit(l1.ecx, 27) ? xgetbv() : 0;
  // xgetbv faults unless OSXSAVE is set, so xcr0 stays 0 without it. A value of 0x7 gives ymm but
  // not zmm; 0xE7 gives both.
  bool ymm = (xcr0 & 0x6) == 0x6;
  bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
  ZynCPU_addFeatureIf(&f, ZYN_CPU_SSE2, bit(l1.edx, 26));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_SSE3, bit(l1.ecx, 0));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_SSSE3, bit(l1.ecx, 9));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_POPCNT, bit(l1.ecx, 23));
  // The bit counts only with the Intel vendor text; other vendors reporting it do not get the
  // feature.
  ZynCPU_addFeatureIf(&f, ZYN_CPU_MOVBE, intel && bit(l1.ecx, 22));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_SSE41, bit(l1.ecx, 19));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_SSE42, bit(l1.ecx, 20));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_AES, bit(l1.ecx, 25));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_AVX, ymm && bit(l1.ecx, 28));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_RDRAND, bit(l1.ecx, 30));
  ZynCPU_addFeatureIf(&f, ZYN_CPU_F16C, ymm && bit(l1.ecx, 29));
  // Some processors answer a leaf above their maximum with data of another leaf, which would be
  // misread as feature bits.
  if (maxLeaf >= 7) {
    CpuRegs l7 = cpuid(7, 0);
    if (ymm && bit(l7.ebx, 5)) {
      ZynCPU_addFeature(&f, ZYN_CPU_AVX2);
      ZynCPU_addFeatureIf(&f, ZYN_CPU_AVX512F, zmm && bit(l7.ebx, 16));
      ZynCPU_addFeatureIf(&f, ZYN_CPU_AVX512PF, zmm && bit(l7.ebx, 26));
      ZynCPU_addFeatureIf(&f, ZYN_CPU_AVX512ER, zmm && bit(l7.ebx, 27));
      ZynCPU_addFeatureIf(&f, ZYN_CPU_AVX512CD, zmm && bit(l7.ebx, 28));
    }
    // Outside the AVX2 block because the SHA instructions use only XMM registers.
    ZynCPU_addFeatureIf(&f, ZYN_CPU_SHA, bit(l7.ebx, 29));
  }
  rec->features = f;
}

}  // namespace zynsal::detail

namespace {

// Processor kinds as the system information names them: 1 x86_64, 2 x86, 3 aarch64, 4 arm.
#if defined(__x86_64__)
constexpr int kKind = 1;
#elif defined(__i386__)
constexpr int kKind = 2;
#elif defined(__aarch64__)
constexpr int kKind = 3;
#elif defined(__arm__)
constexpr int kKind = 4;
#else
// With kind 0 both x86() and arm() answer 0.
constexpr int kKind = 0;
#endif

zynsal::detail::CpuRecord gRecord;
ZynOnce gOnce = ZYN_ONCE_INIT;

#if defined(__x86_64__) || defined(__i386__)
zynsal::detail::CpuRegs hostCpuid(uint32_t leaf, uint32_t subleaf) {
  zynsal::detail::CpuRegs r = {0, 0, 0, 0};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t hostXgetbv() {
  uint32_t lo, hi;
  // ECX 0 selects XCR0; the result comes back split over EDX (high) and EAX (low).
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((uint64_t)hi << 32) | lo;
}
#endif

// The x86-64 build has no Arm probe: it never handles the processor.
bool probeArm(zynsal::detail::CpuRecord *) { return false; }

void probe() {
  memset(&gRecord, 0, sizeof gRecord);
  if (probeArm(&gRecord)) return;
#if defined(__x86_64__) || defined(__i386__)
  zynsal::detail::probeX86(&gRecord, hostCpuid, hostXgetbv);
#else
  // No x86 probe: the capability words are read, but this build derives no bits from them.
  (void)getauxval(AT_HWCAP);
  (void)getauxval(AT_HWCAP2);
#endif
}

// Everything that reads gRecord must come through here, or it could see the record before the
// probe has filled it.
const zynsal::detail::CpuRecord &record() {
  ZynThread_once(&gOnce, probe);
  return gRecord;
}

// n must be below 64, as the shift is not range-checked here.
int has(unsigned n) { return (record().features >> n) & 1u ? 1 : 0; }
int x86(unsigned n) { return (kKind == 1 || kKind == 2) ? has(n) : 0; }
int arm(unsigned n) {
  if (kKind == 3) return 1;
  return kKind == 4 ? has(n) : 0;
}

}  // namespace

extern "C" {

// Tells what was compiled in, not what the processor can do: a 32-bit x86 build answers 0 even on
// a processor with SSE2.
int ZynCPU_hasSSE2Kernels(void) {
#if defined(__x86_64__)
  return 1;
#else
  return 0;
#endif
}
int ZynCPU_hasAVX2Kernels(void) { return ZynCPU_hasSSE2Kernels(); }
int ZynCPU_hasX86Kernels(void) { return ZynCPU_hasSSE2Kernels(); }
int ZynCPU_hasNEONKernels(void) { return 0; }

int ZynCPU_hasSSE2(void) { return x86(ZYN_CPU_SSE2); }
int ZynCPU_hasSSE3(void) { return x86(ZYN_CPU_SSE3); }
int ZynCPU_hasSSSE3(void) { return x86(ZYN_CPU_SSSE3); }
int ZynCPU_hasSSE41(void) { return x86(ZYN_CPU_SSE41); }
int ZynCPU_hasSSE42Bit(void) { return x86(ZYN_CPU_SSE42); }
int ZynCPU_hasSSE42(void) { return x86(ZYN_CPU_SSE41) && x86(ZYN_CPU_SSE42); }
int ZynCPU_hasAVX(void) { return x86(ZYN_CPU_AVX); }
int ZynCPU_hasAVX2(void) { return x86(ZYN_CPU_AVX2); }
int ZynCPU_hasAVX512F(void) { return x86(ZYN_CPU_AVX512F); }
int ZynCPU_hasAVX512PF(void) { return x86(ZYN_CPU_AVX512PF); }
int ZynCPU_hasAVX512ER(void) { return x86(ZYN_CPU_AVX512ER); }
int ZynCPU_hasAVX512CD(void) { return x86(ZYN_CPU_AVX512CD); }
int ZynCPU_hasSHA(void) { return x86(ZYN_CPU_SHA); }
// Reported as absent under Valgrind even when the processor has it; ZynCPU_hasHalfFloat inherits
// this on x86.
int ZynCPU_hasF16C(void) { return x86(ZYN_CPU_F16C) && !ZynSystem_isValgrind(); }
int ZynCPU_hasNEON(void) { return arm(3); }
int ZynCPU_hasArmHalfFloat(void) {
  if (kKind == 3) return 1;
  if (kKind == 4) return has(6);
  return has(18);
}
int ZynCPU_hasArmFeature2(void) { return arm(2); }
int ZynCPU_hasArmFeature18(void) { return arm(18); }
int ZynCPU_hasHalfFloat(void) {
  if (ZynCPU_hasArmHalfFloat()) return 1;
  return (kKind == 1 || kKind == 2) ? ZynCPU_hasF16C() : 0;
}

// Points into the static record, so the text stays valid for the whole process and must not be
// freed.
const char *ZynCPU_vendor(void) { return record().vendor; }
const char *ZynCPU_brand(void) { return record().brand; }

// Runs the probe early, so that later queries do not pay for it.
int ZynCPU_init(void) {
  record();
  return 0;
}

// Bits from 64 up are ignored because shifting by them is undefined. Setting bit 3 of an empty
// mask gives 0x8.
void ZynCPU_setFeature(uint64_t *mask, unsigned bit, int on) {
  if (mask == nullptr || bit >= 64) return;
  if (on)
    *mask |= 1ull << bit;
  else
    *mask &= ~(1ull << bit);
}
void ZynCPU_addFeature(uint64_t *mask, unsigned bit) { ZynCPU_setFeature(mask, bit, 1); }
// A false condition leaves the bit as it was; it does not clear it.
void ZynCPU_addFeatureIf(uint64_t *mask, unsigned bit, int condition) {
  if (condition) ZynCPU_addFeature(mask, bit);
}
int ZynCPU_testFeature(const uint64_t *mask, unsigned bit) {
  if (mask == nullptr || bit >= 64) return 0;
  return (*mask >> bit) & 1u ? 1 : 0;
}
}
