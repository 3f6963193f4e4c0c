// Process clocks and sleeping: every clock reading of the native code comes from here, so the
// units and the fallback to the wall clock are the same everywhere.
#include "zynsal/clock.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

namespace {

// Turns a small clock number into a system clock, reads it in nanoseconds and divides down for the
// coarser units, dropping fractions: 1999 ns is 1 microsecond. Numbers outside 0 to 3 select the
// monotonic clock. Sleeping goes the other way, from milliseconds to microseconds to a nanosleep
// request.
clockid_t systemClock(int id) {
  switch (id) {
    case 0:
      return CLOCK_REALTIME;
    case 1:
      return CLOCK_MONOTONIC;
    case 2:
      return CLOCK_PROCESS_CPUTIME_ID;
    case 3:
      return CLOCK_THREAD_CPUTIME_ID;
    default:
      return CLOCK_MONOTONIC;  // negative ids too: they would name other processes' clocks
  }
}

}  // namespace

extern "C" {

uint64_t ZynClock_nanos(int clockId) {
  struct timespec ts;
  if (clock_gettime(systemClock(clockId), &ts) == 0) {
    uint64_t v = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
    // A reading of exactly 0 is treated like a failure and falls through to the wall clock.
    if (v != 0) return v;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint64_t)tv.tv_sec * 1000000000ull + (uint64_t)tv.tv_usec * 1000ull;
}

uint64_t ZynClock_resolution(int clockId) {
  struct timespec ts;
  // 0 means the query failed; there is no fallback here.
  if (clock_getres(systemClock(clockId), &ts) != 0) return 0;
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t ZynClock_realtimeMicros(void) { return ZynClock_nanos(0) / 1000u; }
uint64_t ZynClock_realtimeMillis(void) { return ZynClock_nanos(0) / 1000000u; }
uint64_t ZynClock_realtimeSeconds(void) { return ZynClock_nanos(0) / 1000000000u; }
uint64_t ZynClock_monotonicNanos(void) { return ZynClock_nanos(1); }
uint64_t ZynClock_monotonicMicros(void) { return ZynClock_nanos(1) / 1000u; }
uint64_t ZynClock_monotonicMillis(void) { return ZynClock_nanos(1) / 1000000u; }

int ZynClock_sleepMicros(uint64_t micros) {
  if (micros == 0) return 0;
  struct timespec req;
  req.tv_sec = (time_t)(micros / 1000000u);
  // 2500000 us becomes 2 s and 500000000 ns, since nanosleep rejects a tv_nsec of a full second.
  req.tv_nsec = (long)(micros % 1000000u) * 1000;
  for (;;) {
    struct timespec rem = {0, 0};
    errno = 0;
    if (nanosleep(&req, &rem) == 0) return 0;
    if (errno != EINTR || (rem.tv_sec <= 0 && rem.tv_nsec <= 0)) return -1;
    // After a signal only the unslept remainder is waited for, not the full duration again.
    req = rem;
  }
}

int ZynClock_sleepMillis(uint64_t millis) {
  if (millis == 0) return 0;
  // Without this check the product could wrap into a far shorter sleep.
  if (millis > UINT64_MAX / 1000u) return -1;
  return ZynClock_sleepMicros(millis * 1000u);
}
}
