// The processor probe over an exchangeable cpuid, so the decisions it makes (vendor-only bits,
// AVX-512 only with AVX2, wide registers only when the OS saves them) can be checked on any host.
#pragma once

#include <stdint.h>

namespace zyncpu {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

struct Record {
  uint64_t features;
  char vendor[16];
  char brand[64];
};

// cpuid of (leaf, sub-leaf); xgetbv of register 0, only asked when cpuid reports OSXSAVE.
using CpuidFn = Regs (*)(uint32_t leaf, uint32_t subleaf);
using XgetbvFn = uint64_t (*)();

// Clears rec and fills it from the given instructions.
void probeX86(Record *rec, CpuidFn cpuid, XgetbvFn xgetbv);

}  // namespace zyncpu
