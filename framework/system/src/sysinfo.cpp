// System information: processor counts, OS and platform names, memory, the build's architecture,
// the Valgrind check and the number parsers that read version texts and sysfs lists. The record
// is filled once and read without locks; its texts are kept for the life of the process, since
// detached threads may still read them while the process exits.
#include "zynsal/sysinfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include "zynsal/cstr.h"
#include "zynsal/fd.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"
#include "zynsal/memsearch.h"
#include "zynsal_internal.h"

namespace {

// Gathers facts about the host once and hands them out through plain C getters. The first getter
// to need the record runs initInfo through gInfoOnce, which fills gInfo from sysconf, uname and
// the Valgrind request; later getters only read it, so nothing may write gInfo after that. Memory
// figures and the Valgrind marking requests bypass the record and are made afresh on each call,
// while the architecture is fixed at compile time. The number parsers at the end keep no state and
// also serve the set-up, for release texts and CPU lists.
struct SystemInfo {
  char *platformName;
  char *platformVersion;
  char *osName;
  char *osRelease;
  int32_t osVersion[3];
  int32_t platformVersionNumbers[3];
  uint8_t valgrind;
  uint8_t traits[3];
  int32_t cpuCounters[7];
};

SystemInfo gInfo;
ZynOnce gInfoOnce = ZYN_ONCE_INIT;

void initInfo() {
  // Starts from all zeros, so a field that no later step fills reads as 0 or as a null text.
  gInfo = SystemInfo{};
  int32_t n = zynsal::detail::countProcessors(sysconf(_SC_NPROCESSORS_ONLN),
                                              "/sys/devices/system/cpu/present",
                                              "/sys/devices/system/cpu/possible");
  zynsal::detail::fillCpuCounters(n, gInfo.cpuCounters);
  // The macro yields how many Valgrinds are nested, so it is reduced to 0 or 1 to fit the flag.
  gInfo.valgrind = RUNNING_ON_VALGRIND ? 1 : 0;
  struct utsname names;
  if (uname(&names) == 0) {
    gInfo.osName = ZynCStr_dup(names.sysname);
    gInfo.osRelease = ZynCStr_dup(names.release);
    zynsal::detail::parseRelease(names.release, gInfo.osVersion);
  }
}

// Lets the getters return an empty string instead of null for a text that was not obtained. The
// result belongs to the record or is a literal, so callers must not free it.
const char *text(const char *value) { return value ? value : ""; }

}  // namespace

namespace zynsal::detail {

// Adds one comma-separated item at a time: "0,2-3\n" sets bit 0, then bits 2 and 3, giving 0xD.
// Malformed text ends the scan but keeps the bits found so far.
uint64_t readCpuMask(const char *path) {
  uint64_t mask = 0;
  int fd = ZynFd_open(path, ZYN_FD_READ);
  if (fd < 0) return 0;
  // One read of at most 64 bytes is used and gets no terminator, so each parse below is bounded by
  // segEnd.
  char data[64];
  int got = ZynFd_read(fd, data, sizeof data);
  ZynFd_close(fd);
  if (got <= 0) return 0;
  const char *p = data;
  const char *end = data + got;
  while (p < end && *p != '\n') {
    const char *comma = static_cast<const char *>(ZynMem_findByteFast(p, ',', end - p));
    const char *segEnd = comma ? comma : end;
    uint32_t a = 0;
    const char *q = ZynText_parseDecimal(p, segEnd, &a);
    if (!q) break;
    uint32_t b = a;
    if (q < segEnd && *q == '-') {
      if (!ZynText_parseDecimal(q + 1, segEnd, &b)) break;
    }
    // A reversed range such as 3-1 adds nothing. The cap at 31 also stops the loop early when the
    // upper bound is huge.
    if (b >= a) {
      // Only the first 32 processors have a place in the mask.
      for (uint32_t i = a; i <= b && i <= 31; ++i) mask |= uint64_t{1} << i;
    }
    if (!comma) break;
    p = comma + 1;
  }
  return mask;
}

// A positive sysconf answer wins, clamped to int32_t. Otherwise the CPUs found in both masks are
// counted: 0xF and 0x3 share two bits, giving 2. An unreadable file makes its mask 0 and so the
// result 1.
int32_t countProcessors(long online, const char *presentPath, const char *possiblePath) {
  if (online > 0) return online > INT32_MAX ? INT32_MAX : static_cast<int32_t>(online);
  int32_t n = ZynBits_popcount64(readCpuMask(presentPath) & readCpuMask(possiblePath));
  return n > 0 ? n : 1;
}

void fillCpuCounters(int32_t n, int32_t counters[7]) {
  // For n = 8 the slots become 1, 1, 8, 8, 1, 8, 8; the order matters because ZynSystem_cpuCounter
  // indexes them by kind.
  const int32_t values[7] = {1, 1, n, n, 1, n, n};
  for (int i = 0; i < 7; ++i) counters[i] = values[i];
}

// "6.8.0-41" gives 6, 8, 0, since the dash ends the list. A lone "6" gives 6, 0, 0.
void parseRelease(const char *release, int32_t out[3]) {
  uint32_t numbers[3] = {0, 0, 0};
  int32_t count = ZynText_parseNumbers(release, nullptr, numbers, 3);
  out[0] = out[1] = out[2] = 0;
  if (count >= 1) out[0] = static_cast<int32_t>(numbers[0]);
  if (count > 1) {
    out[1] = static_cast<int32_t>(numbers[1]);
    out[2] = static_cast<int32_t>(numbers[2]);
  }
}

}  // namespace zynsal::detail

extern "C" {

// Every getter calls this before touching gInfo. It returns 0 even when uname failed; the OS
// fields are then simply empty.
int ZynSystem_ensureInfo(void) {
  ZynThread_once(&gInfoOnce, initInfo);
  return 0;
}

int32_t ZynSystem_cpuCounter(int32_t kind) {
  ZynSystem_ensureInfo();
  return kind >= 0 && kind <= 6 ? gInfo.cpuCounters[kind] : 0;
}

int32_t ZynSystem_cpuAvailable(void) { return ZynSystem_cpuCounter(3); }
int32_t ZynSystem_cpuCount(void) { return ZynSystem_cpuCounter(3); }

const char *ZynSystem_osName(void) {
  ZynSystem_ensureInfo();
  return text(gInfo.osName);
}

// Each output pointer may be null. The returned text is the whole release string, including any
// suffix the three numbers leave out.
const char *ZynSystem_osVersion(int32_t *major, int32_t *minor, int32_t *patch) {
  ZynSystem_ensureInfo();
  if (major) *major = gInfo.osVersion[0];
  if (minor) *minor = gInfo.osVersion[1];
  if (patch) *patch = gInfo.osVersion[2];
  return text(gInfo.osRelease);
}

const char *ZynSystem_osRelease(void) {
  ZynSystem_ensureInfo();
  return text(gInfo.osRelease);
}

const char *ZynSystem_platformName(void) {
  ZynSystem_ensureInfo();
  return text(gInfo.platformName);
}

const char *ZynSystem_platformVersion(int32_t *major, int32_t *minor, int32_t *patch) {
  ZynSystem_ensureInfo();
  if (major) *major = gInfo.platformVersionNumbers[0];
  if (minor) *minor = gInfo.platformVersionNumbers[1];
  if (patch) *patch = gInfo.platformVersionNumbers[2];
  return text(gInfo.platformVersion);
}

const char *ZynSystem_platformVersionText(void) {
  ZynSystem_ensureInfo();
  return text(gInfo.platformVersion);
}

int ZynSystem_platformTraitA(void) {
  ZynSystem_ensureInfo();
  return gInfo.traits[0];
}

int ZynSystem_platformTraitB(void) {
  ZynSystem_ensureInfo();
  return gInfo.traits[1];
}

int ZynSystem_platformTraitC(void) {
  ZynSystem_ensureInfo();
  return gInfo.traits[2];
}

int ZynSystem_isValgrind(void) {
  ZynSystem_ensureInfo();
  return gInfo.valgrind;
}

int32_t ZynSystem_architecture(void) {
#if defined(__x86_64__)
  return ZYN_ARCH_X86_64;
#elif defined(__i386__)
  return ZYN_ARCH_X86;
#elif defined(__aarch64__)
  return ZYN_ARCH_AARCH64;
#elif defined(__arm__)
  return ZYN_ARCH_ARM;
#else
  return ZYN_ARCH_GENERIC;
#endif
}

const char *ZynSystem_architectureName(int32_t id) {
  static constexpr const char *kNames[] = {"generic", "x86_64", "x86",    "aarch64", "arm",
                                           "mips64",  "mips",   "wasm64", "wasm32"};
  // The bound must match the length of kNames; ids outside 0 to 8 read as "generic".
  return id >= 0 && id < 9 ? kNames[id] : "generic";
}

int32_t ZynSystem_memoryInfo(int32_t count, const int32_t *kinds, uint64_t *results) {
  if (count <= 0 || !kinds || !results) return 0;
  // These start at 0, so a figure that cannot be obtained is reported as 0 while the call still
  // returns count.
  uint64_t total = 0, available = 0, freeMem = 0, swapTotal = 0, swapFree = 0;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) total = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
    long avail = sysconf(_SC_AVPHYS_PAGES);
    if (avail > 0) available = static_cast<uint64_t>(avail) * static_cast<uint64_t>(page);
  }
  struct sysinfo si;
  // When this succeeds it replaces the sysconf figures, which otherwise remain as the fallback
  // without free or swap values.
  if (sysinfo(&si) == 0) {
    // The kernel counts in units of mem_unit bytes. Holding it in 64 bits makes the products below
    // 64-bit even where long is 32 bits.
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    total = si.totalram * unit;
    freeMem = si.freeram * unit;
    available = (static_cast<uint64_t>(si.freeram) + si.bufferram) * unit;
    swapTotal = si.totalswap * unit;
    swapFree = si.freeswap * unit;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint64_t value = 0;
    switch (kinds[i]) {
      case ZYN_MEM_TOTAL:
        value = total + swapTotal;
        break;
      case ZYN_MEM_AVAILABLE:
        value = available + swapFree;
        break;
      case ZYN_MEM_PHYS_TOTAL:
        value = total;
        break;
      case ZYN_MEM_PHYS_AVAILABLE:
        value = available;
        break;
      case ZYN_MEM_PHYS_FREE:
        value = freeMem;
        break;
      case ZYN_MEM_SWAP_TOTAL:
        value = swapTotal;
        break;
      case ZYN_MEM_SWAP_FREE:
        value = swapFree;
        break;
      // An unknown kind stores 0 and does not stop the rest.
      default:
        break;
    }
    results[i] = value;
  }
  return count;
}

uint64_t ZynSystem_memory(int32_t kind) {
  uint64_t value = 0;
  return ZynSystem_memoryInfo(1, &kind, &value) == 1 ? value : 0;
}

uint64_t ZynSystem_memoryTotal(void) { return ZynSystem_memory(ZYN_MEM_TOTAL); }
uint64_t ZynSystem_memoryAvailable(void) { return ZynSystem_memory(ZYN_MEM_AVAILABLE); }

uint64_t ZynSystem_valgrindMarkDefined(const void *address, uint64_t length) {
  // Marks the whole range both addressable and defined for Memcheck; outside Valgrind the request
  // does nothing and yields 0.
  return static_cast<uint64_t>(VALGRIND_MAKE_MEM_DEFINED(address, length));
}

uint64_t ZynSystem_valgrindMakeDefined(const void *address, uint64_t length) {
  // Unlike the request above, this leaves unaddressable bytes as they are, so Memcheck still
  // reports accesses to them.
  return static_cast<uint64_t>(VALGRIND_MAKE_MEM_DEFINED_IF_ADDRESSABLE(address, length));
}

// Returns the position after the last digit, or null without touching value when there is none. A
// null end means the text must stop itself with a non-digit such as its terminator. There is no
// prefix handling: "0x1f" in base 16 yields 0 and stops at the x.
const char *ZynText_parseUInt(const char *text, const char *end, int32_t base, uint32_t *value) {
  if (!text || base < 2 || base > 36 || (end && end <= text)) return nullptr;
  uint32_t acc = 0;
  const char *p = text;
  while (!end || p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base > 10 && c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else if (base > 10 && c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Catches digits too large for the base: "19" in base 8 yields 1 and stops at the 9.
    if (digit >= base) break;
    acc = acc * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);  // wraps by design
    ++p;
  }
  if (p == text) return nullptr;
  if (value) *value = acc;
  return p;
}

const char *ZynText_parseDecimal(const char *text, const char *end, uint32_t *value) {
  return ZynText_parseUInt(text, end, 10, value);
}

const char *ZynText_parseHex(const char *text, const char *end, uint32_t *value) {
  return ZynText_parseUInt(text, end, 16, value);
}

int32_t ZynText_parseNumbers(const char *text, const char *end, uint32_t *values, int32_t count) {
  int32_t parsed = 0;
  const char *p = text;
  while (parsed < count) {
    uint32_t v = 0;
    const char *q = ZynText_parseDecimal(p, end, &v);
    if (!q) break;
    if (values) values[parsed] = v;
    ++parsed;
    p = q;
    // The end test comes first so that *p is not read past the range.
    if ((end && p >= end) || *p != '.') break;
    // After a trailing dot, as in "5.", the next parse finds no digit and the loop ends with one
    // number.
    ++p;
  }
  // Slots not parsed are cleared, so callers can read all count values whatever the return value.
  if (values)
    for (int32_t i = parsed; i < count; ++i) values[i] = 0;
  return parsed;
}
}
