// Pieces of the system-information set-up that tests drive with their own inputs.
#pragma once

#include <cstdint>

namespace zynsal::sysinfo {

// The CPU mask of a sysfs list file ("0-3,8\n" gives 0x10F); 0 when it cannot be read.
uint64_t readCpuMask(const char *path);
// The processor count from a sysconf answer, falling back to the two mask files; at least 1.
int32_t countProcessors(long online, const char *presentPath, const char *possiblePath);
// The seven CPU counters for n processors.
void fillCpuCounters(int32_t n, int32_t counters[7]);
// The first three numbers of a release text (0 where missing).
void parseRelease(const char *release, int32_t out[3]);

}  // namespace zynsal::sysinfo
