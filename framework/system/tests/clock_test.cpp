// Clocks and sleeping: which system clock each id reads, the unit forms, and sleeps that survive
// signals.
#include "zynsal/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

namespace {

// Joins seconds and nanoseconds into one count that compares directly with ZynClock_nanos: 2 s and
// 5 ns give 2000000005. The casts come before the multiplication, so the product is formed in 64
// bits.
uint64_t systemNanos(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

}  // namespace

TEST(Clock, IdsSelectTheSystemClocks) {
  // Ids 1 and 4 and above (also negative ones) read the monotonic clock.
  for (int id : {1, 4, 7, 1000, -3}) {
    // The monotonic clock does not run backwards, so a reading taken from it must lie between the
    // two direct ones. A wall clock value would land far above `after`.
    uint64_t before = systemNanos(CLOCK_MONOTONIC);
    uint64_t v = ZynClock_nanos(id);
    uint64_t after = systemNanos(CLOCK_MONOTONIC);
    EXPECT_LE(before, v) << id;
    EXPECT_LE(v, after) << id;
  }
  uint64_t before = systemNanos(CLOCK_REALTIME);
  uint64_t v = ZynClock_nanos(0);
  EXPECT_LE(before, v);
  EXPECT_LE(v, systemNanos(CLOCK_REALTIME));
  // The CPU clocks are far below the wall clock.
  EXPECT_LT(ZynClock_nanos(2), before / 2);
  EXPECT_LT(ZynClock_nanos(3), before / 2);
  EXPECT_GT(ZynClock_resolution(1), 0u);
  EXPECT_EQ(ZynClock_resolution(9), ZynClock_resolution(1));
}

TEST(Clock, UnitFormsTruncateTheNanoseconds) {
  // The readings n0 and n1 bracket the three calls, and dividing both by the unit gives the range
  // allowed. If both were 1999 ns, only 1 microsecond would pass; a form that rounded up to 2
  // would fail.
  uint64_t n0 = ZynClock_nanos(0);
  uint64_t us = ZynClock_realtimeMicros(), ms = ZynClock_realtimeMillis(),
           s = ZynClock_realtimeSeconds();
  uint64_t n1 = ZynClock_nanos(0);
  EXPECT_TRUE(n0 / 1000 <= us && us <= n1 / 1000);
  EXPECT_TRUE(n0 / 1000000 <= ms && ms <= n1 / 1000000);
  EXPECT_TRUE(n0 / 1000000000 <= s && s <= n1 / 1000000000);
  n0 = ZynClock_nanos(1);
  uint64_t mn = ZynClock_monotonicNanos(), mus = ZynClock_monotonicMicros(),
           mms = ZynClock_monotonicMillis();
  n1 = ZynClock_nanos(1);
  EXPECT_TRUE(n0 <= mn && mn <= n1);
  EXPECT_TRUE(n0 / 1000 <= mus && mus <= n1 / 1000);
  EXPECT_TRUE(n0 / 1000000 <= mms && mms <= n1 / 1000000);
}

TEST(ClockSleep, ZeroOverflowAndDuration) {
  uint64_t t0 = ZynClock_monotonicNanos();
  EXPECT_EQ(ZynClock_sleepMicros(0), 0);
  EXPECT_EQ(ZynClock_sleepMillis(0), 0);
  // 2^61 * 1000 is exactly 125 * 2^64, so an unchecked product would wrap to 0 and look like a
  // successful empty sleep. The call has to refuse before multiplying.
  EXPECT_EQ(ZynClock_sleepMillis(1ull << 61), -1);  // microseconds would overflow
  EXPECT_EQ(ZynClock_sleepMillis(UINT64_MAX), -1);
  // Covers all four calls above: neither a zero sleep nor a refused one may wait.
  EXPECT_LT(ZynClock_monotonicNanos() - t0, 100000000u);
  t0 = ZynClock_monotonicNanos();
  EXPECT_EQ(ZynClock_sleepMicros(20000), 0);
  EXPECT_GE(ZynClock_monotonicNanos() - t0, 20000000u);
}

namespace {
volatile sig_atomic_t gAlarms = 0;
void onAlarm(int) { gAlarms = gAlarms + 1; }
}  // namespace

TEST(ClockSleep, SignalDoesNotShortenTheSleep) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = onAlarm;
  sigemptyset(&sa.sa_mask);
  // The handler has to be in place before the timer is armed, because the default action of
  // SIGALRM ends the process.
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct itimerval it = {{0, 0}, {0, 20000}};  // one alarm after 20 ms
  gAlarms = 0;
  uint64_t t0 = ZynClock_monotonicNanos();
  ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
  EXPECT_EQ(ZynClock_sleepMillis(80), 0);
  // A sleep that gave up at the signal would return after about 20 ms. The alarm count below shows
  // that the interruption really took place.
  EXPECT_GE(ZynClock_monotonicNanos() - t0, 80000000u);
  EXPECT_EQ(gAlarms, 1);
  sigaction(SIGALRM, &old, nullptr);
}
