// Process-wide pseudo-random numbers: glibc's rand and drand48 generators, seeded together once
// from the clocks, the process id and a few bytes of /dev/urandom.
#include "zynsal/random.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "zynsal/clock.h"
#include "zynsal/fd.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/sysinfo.h"

namespace {

constexpr const char *kTag = "zynsal::random";

// Seeding and startup need separate guards: startup itself calls ensureSeeded, and entering one
// guard again from inside its own routine could deadlock.
ZynOnce gSeedOnce = ZYN_ONCE_INIT;
ZynOnce gStartupOnce = ZYN_ONCE_INIT;
// Stays 1 until startup has finished its other steps, then becomes 0.
int32_t gStartupFlag = 1;

void seed() {
  uint32_t r = static_cast<uint32_t>(ZynClock_realtimeMicros());
  uint32_t m = static_cast<uint32_t>(ZynClock_monotonicMicros());
  uint32_t p = static_cast<uint32_t>(getpid());
  // Unsigned arithmetic wraps by definition, so overflow is harmless here. Multiplication binds
  // tighter than the exclusive or, so the process id term is mixed in last.
  uint32_t mixed = ((r * 2593u) ^ (m * 4259u)) * 1597u ^ (p * 7321u);
  int64_t value = static_cast<int32_t>(mixed);
  if (access("/dev/urandom", R_OK) == 0) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ZynLog_print(5, kTag, "urandom device nout found");
    } else {
      uint64_t extra = 0;
      int got = ZynFd_readFully(fd, &extra, sizeof extra);
      ZynFd_close(fd);
      // A short read or eight zero bytes count as failure, and the seed then rests on the clocks
      // and process id alone.
      if (got == static_cast<int>(sizeof extra) && extra != 0)
        value ^= static_cast<int64_t>(extra);
      else
        ZynLog_print(5, kTag, "reading from urandom device failed");
    }
  }
  // Both generators take the low 32 bits of the value: glibc's srand48 ignores the rest, and srand
  // is given them by the mask.
  srand48(static_cast<long>(value));
  srand(static_cast<unsigned>(static_cast<uint64_t>(value) & 0xffffffffu));
}

void ensureSeeded() { ZynThread_once(&gSeedOnce, seed); }

void startup() {
  ensureSeeded();
  ZynSystem_ensureInfo();
  ZynFd_startup();
  gStartupFlag = 0;
}

}  // namespace

extern "C" {

int ZynRandom_init(void) {
  ensureSeeded();
  return 0;
}

uint32_t ZynRandom_u32(void) {
  ensureSeeded();
  uint32_t high = static_cast<uint32_t>(lrand48());
  uint32_t low = static_cast<uint32_t>(lrand48());
  // Joins the low 16 bits of two draws, as lrand48 yields just 31 bits: 0x12345678 then 0x0abcdef0
  // give 0x5678def0.
  return (high << 16) | (low & 0xffffu);
}

uint32_t ZynRandom_u25(void) { return ZynRandom_u32() >> 7; }

// 24 bits: every value a float holds exactly, so the result never rounds up to 1.0.
float ZynRandom_unit(void) {
  ensureSeeded();
  // drand48 stays below 1.0, so truncation gives 0 to 16777215.
  auto bits = static_cast<uint32_t>(drand48() * 16777216.0);
  if (bits > 0xffffffu) bits = 0xffffffu;
  return static_cast<float>(bits) * (1.0f / 16777216.0f);
}

int64_t ZynRandom_fill(void *buffer, int64_t length) {
  if (buffer == nullptr) return -1;
  if (length <= 0) return 0;
  auto *out = static_cast<unsigned char *>(buffer);
  int64_t done = 0;
  while (done < length) {
    // The kernel may deliver fewer bytes than asked, so the loop continues from the last byte
    // written.
    ssize_t got = getrandom(out + done, static_cast<size_t>(length - done), 0);
    if (got > 0) {
      done += got;
      continue;
    }
    // A signal interruption is retried; other errors leave the remainder to the generator below.
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  // Without the kernel source the generator fills the rest, least significant byte first.
  while (done < length) {
    uint32_t v = ZynRandom_u32();
    for (int k = 0; k < 4 && done < length; k++)
      out[done++] = static_cast<unsigned char>(v >> (8 * k));
  }
  return length;
}

int ZynRandom_fillHex(char *buffer, int64_t length) {
  if (buffer == nullptr) return -1;
  if (length <= 0) return 0;
  static constexpr char kDigits[] = "0123456789abcdef";
  int64_t done = 0;
  while (done < length) {
    uint32_t v = ZynRandom_u32();
    // Digits come out lowest first, so 0x1234abcd becomes "dcba4321". Exactly length characters
    // are written, with no terminating NUL.
    for (int k = 0; k < 8 && done < length; k++) buffer[done++] = kDigits[(v >> (4 * k)) & 0xf];
  }
  return 0;
}

// The rand-based calls do not seed by themselves. Without earlier seeding, rand runs as if seeded
// with 1, so ZynRandom_init should come first.
int ZynRandom_rand(void) { return rand(); }

uint32_t ZynRandom_next32(void) {
  uint32_t high = static_cast<uint32_t>(rand());
  uint32_t low = static_cast<uint32_t>(rand());
  return (high << 16) | (low & 0xffffu);
}

float ZynRandom_randUnit(void) { return ZynRandom_unitFrom16(static_cast<uint32_t>(rand())); }

float ZynRandom_unitFrom16(uint32_t value) {
  // Gives 0 up to 65535/65536; 0x8000 becomes 0.5.
  return static_cast<float>(value & 0xffffu) * (1.0f / 65536.0f);
}

// The top 24 bits only: all 32 would round up to 1.0 for values near the top.
float ZynRandom_unitFrom32(uint32_t value) {
  return static_cast<float>(value >> 8) * (1.0f / 16777216.0f);
}

int32_t ZynRandom_startupFlag(void) {
  ZynThread_once(&gStartupOnce, startup);
  return gStartupFlag;
}

}  // extern "C"
