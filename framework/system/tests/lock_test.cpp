// Once, mutexes, monitors with monotonic time-outs, recursive mutexes, thread-local slots and the
// per-thread status word.
#include "zynsal/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support.h"
#include "zynsal_internal.h"

namespace {
// Atomic because the threads read it while the body may still be running in another of them.
std::atomic<int> gOnceRuns{0};
void onceBody() {
  // The pause comes before the increment, so a caller let through too early would read 0 and be
  // missing from the count in the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // late callers must wait
  gOnceRuns++;
}
}  // namespace

TEST(Once, RunsExactlyOnceAndLateCallersWait) {
  static ZynOnce once = ZYN_ONCE_INIT;
  // A null control block is refused before the body runs, which the count of 0 on the next line
  // confirms.
  EXPECT_EQ(ZynThread_once(nullptr, onceBody), -1);
  EXPECT_EQ(gOnceRuns, 0);
  std::vector<std::thread> ts;
  std::atomic<int> sawRun{0};
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&] {
      EXPECT_EQ(ZynThread_once(&once, onceBody), 0);
      // Checked right after the call returns: each of the eight threads must already see the
      // finished run, whichever of them executed it.
      if (gOnceRuns == 1) sawRun++;
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(gOnceRuns, 1);
  EXPECT_EQ(sawRun, 8);
}

TEST(ThreadId, SelfEqualAndCurrent) {
  ZynThreadId me = ZynThread_self();
  EXPECT_EQ(ZynThread_equal(me, ZynThread_self()), 1);
  EXPECT_EQ(ZynThread_isCurrent(me), 1);
  // The id 0 is accepted as standing for the calling thread.
  EXPECT_EQ(ZynThread_isCurrent(0), 1);
  ZynThreadId other = 0;
  std::thread([&] { other = ZynThread_self(); }).join();
  // Ids can be reused after a thread ends, but this thread is still alive, so the other one cannot
  // have shared its id.
  EXPECT_EQ(ZynThread_equal(me, other), 0);
  EXPECT_EQ(ZynThread_isCurrent(other), 0);
}

TEST(Mutex, CallerStorageAndCreated) {
  ZynMutex m;
  ASSERT_EQ(ZynMutex_init(&m), 0);
  ASSERT_EQ(ZynMutex_lock(&m), 0);
  int tried = 0;
  // The attempt has to come from a second thread to meet a mutex held by someone else. Joining at
  // once makes the plain int readable here without a further lock.
  std::thread([&] { tried = ZynMutex_tryLock(&m); }).join();
  EXPECT_EQ(tried, -1);
  EXPECT_EQ(ZynMutex_unlock(&m), 0);
  EXPECT_EQ(ZynMutex_tryLock(&m), 0);
  EXPECT_EQ(ZynMutex_unlock(&m), 0);
  // The mutex is unlocked by now, as it must be: destroying a locked POSIX mutex is undefined.
  EXPECT_EQ(ZynMutex_destroy(&m), 0);

  // The created form brings its own storage, so it is paired with free where the caller's storage
  // above is paired with destroy.
  ZynMutex *c = ZynMutex_create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ZynMutex_lock(c), 0);
  EXPECT_EQ(ZynMutex_unlock(c), 0);
  EXPECT_EQ(ZynMutex_free(c), 0);
  EXPECT_EQ(ZynMutex_free(nullptr), 0);
}

// Null yields the failure value that fits each return type: -1 from calls that return a status, 0
// from those that return a depth, a count or a yes/no, and a null pointer from getters and retain.
TEST(Lock, NullStorageAndObjectsFail) {
  EXPECT_EQ(ZynMutex_init(nullptr), -1);
  EXPECT_EQ(ZynMutex_lock(nullptr), -1);
  EXPECT_EQ(ZynMutex_tryLock(nullptr), -1);
  EXPECT_EQ(ZynMutex_unlock(nullptr), -1);
  EXPECT_EQ(ZynMutex_destroy(nullptr), -1);
  EXPECT_EQ(ZynCond_initMonotonic(nullptr), -1);
  EXPECT_EQ(ZynCond_timedWait(nullptr, nullptr, 0), -1);
  EXPECT_EQ(ZynCond_wait(nullptr, nullptr), -1);
  EXPECT_EQ(ZynThreadKey_create(nullptr), -1);
  EXPECT_EQ(ZynThreadKey_get(nullptr), nullptr);
  EXPECT_EQ(ZynThreadKey_set(nullptr, nullptr), -1);
  EXPECT_EQ(ZynMPMutex_lock(nullptr), -1);
  EXPECT_EQ(ZynMPMutex_unlock(nullptr), -1);
  EXPECT_EQ(ZynMPMonitor_lock(nullptr), -1);
  EXPECT_EQ(ZynMPMonitor_wait(nullptr, 10), -1);
  EXPECT_EQ(ZynMPMonitor_waitForever(nullptr), -1);
  EXPECT_EQ(ZynMPMonitor_signal(nullptr), -1);
  EXPECT_EQ(ZynMPMonitor_broadcast(nullptr), -1);
  // Acquire returns the depth reached, at least 1 on success, so 0 is its failure value; lock on
  // the same object returns a status and therefore -1.
  EXPECT_EQ(ZynMPRMutex_acquire(nullptr), 0);
  EXPECT_EQ(ZynMPRMutex_lock(nullptr), -1);
  // Unlock returns the depth held before the call, so 0 means nothing was unlocked. The status
  // form in the next line reports the same refusal as -1.
  EXPECT_EQ(ZynMPRMutex_unlock(nullptr), 0);
  EXPECT_EQ(ZynMPRMutex_unlockStatus(nullptr), -1);
  EXPECT_EQ(ZynMPRMutex_unlockAll(nullptr), -1);
  EXPECT_EQ(ZynMPRMutex_depth(nullptr), 0);
  EXPECT_EQ(ZynMPRMutex_isLocked(nullptr), 0);
  EXPECT_EQ(ZynMPRMutex_isLockedByCurrent(nullptr), 0);
  EXPECT_EQ(ZynMPTls_set(nullptr, nullptr), -1);
  EXPECT_EQ(ZynMPTls_get(nullptr), nullptr);
  EXPECT_EQ(ZynMPMutex_release(nullptr), 0);
  EXPECT_EQ(ZynMPMonitor_retain(nullptr), nullptr);
}

TEST(MPMutex, ObjectFamily) {
  ZynMPMutex *m = ZynMPMutex_new();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ZynMPMutex_isInstance(m), 1);
  EXPECT_EQ(ZynMPMonitor_isInstance(m), 0);
  EXPECT_EQ(ZynMPMutex_lock(m), 0);
  int tried = 0;
  std::thread([&] { tried = ZynMPMutex_tryLock(m); }).join();
  EXPECT_EQ(tried, -1);
  EXPECT_EQ(ZynMPMutex_unlock(m), 0);
  EXPECT_EQ(ZynMPMutex_retain(m), m);
  EXPECT_EQ(ZynMPMutex_isShared(m), 1);
  // Release returns the references that remain: 1 here, because of the retain above, and 0 for the
  // last one at the end of the test.
  EXPECT_EQ(ZynMPMutex_release(m), 1);
  // The typed retain refuses an object of another class.
  ZynMPTls *tls = ZynMPTls_new();
  EXPECT_EQ(ZynMPMutex_retain(reinterpret_cast<ZynMPMutex *>(tls)), nullptr);
  // A result of 0 also proves that the refused retain added no reference to the slot.
  EXPECT_EQ(ZynMPTls_release(tls), 0);
  EXPECT_EQ(ZynMPMutex_release(m), 0);
}

TEST(Monitor, ZeroTimeoutFailsAtOnceAndSignalWakes) {
  ZynMPMonitor *mon = ZynMPMonitor_new();
  ASSERT_NE(mon, nullptr);
  // The lock stays held through the whole test except inside the waits. A signalling thread can
  // therefore set the flag only while this one is waiting, and no wake-up is lost between the
  // check and the wait.
  ASSERT_EQ(ZynMPMonitor_lock(mon), 0);
  EXPECT_EQ(ZynMPMonitor_wait(mon, 0), -1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynMPMonitor_wait(mon, 30), -1);
  // One millisecond of slack is left below the 30 asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));

  // A wait without limit returns when signalled; the flag guards against spurious wake-ups.
  bool ready = false;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZynMPMonitor_lock(mon);
    ready = true;
    ZynMPMonitor_signal(mon);
    ZynMPMonitor_unlock(mon);
  });
  while (!ready) EXPECT_EQ(ZynMPMonitor_wait(mon, UINT32_MAX), 0);
  // The wait returned with the lock held again, so the flag can be cleared here before the second
  // thread starts.
  ready = false;
  std::thread broadcaster([&] {
    ZynMPMonitor_lock(mon);
    ready = true;
    ZynMPMonitor_broadcast(mon);
    ZynMPMonitor_unlock(mon);
  });
  while (!ready) EXPECT_EQ(ZynMPMonitor_waitForever(mon), 0);
  EXPECT_EQ(ZynMPMonitor_unlock(mon), 0);
  // Both threads are joined before the last reference goes, so neither can still be using the
  // monitor when it is released.
  signaller.join();
  broadcaster.join();
  EXPECT_EQ(ZynMPMonitor_release(mon), 0);
}

// The nanoseconds of a deadline must stay below 1,000,000,000, or a timed wait rejects it. Adding
// 1500 ms to 10.6 s gives 11 s and 1,100,000,000 ns, which has to become 12 s and 100,000,000 ns.
// The last case is the longest finite time-out, since UINT32_MAX itself waits without limit:
// 4294967294 ms is 4294967 s and 294 ms.
TEST(Cond, DeadlineCarriesWholeSeconds) {
  struct Case {
    time_t sec;
    long nsec;
    uint32_t ms;
    time_t wantSec;
    long wantNsec;
  } cases[] = {
      {10, 600000000L, 1500, 12, 100000000L},  // 0.6 s + 1.5 s crosses two seconds
      {10, 0, 0, 10, 0},
      {10, 999999999L, 1, 11, 999999L},
      {0, 500000000L, 500, 1, 0},
      {5, 0, UINT32_MAX - 1, 5 + 4294967, 294000000L},
  };
  for (const Case &c : cases) {
    struct timespec d = zynsal::detail::deadlineAfter({c.sec, c.nsec}, c.ms);
    EXPECT_EQ(d.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.wantNsec) << c.ms;
  }
}

TEST(Cond, TimedWaitOverCallerStorage) {
  ZynMutex m;
  ZynCond c;
  ASSERT_EQ(ZynMutex_init(&m), 0);
  ASSERT_EQ(ZynCond_initMonotonic(&c), 0);
  // Taken before the thread starts, so that thread blocks until the wait gives the mutex up and
  // its signal cannot come too early.
  ZynMutex_lock(&m);
  // 1500 ms carries into the seconds; the wait is cut short by a signal.
  std::thread t([&] {
    ZynMutex_lock(&m);
    ZynCond_signal(&c);
    ZynMutex_unlock(&m);
  });
  // 0 means woken by the signal; running out of time would have failed.
  EXPECT_EQ(ZynCond_timedWait(&c, &m, 1500), 0);
  ZynMutex_unlock(&m);
  t.join();
  // A broadcast with nobody waiting still succeeds. The condition is destroyed after the join,
  // when no other thread can touch it.
  EXPECT_EQ(ZynCond_broadcast(&c), 0);
  EXPECT_EQ(ZynCond_destroy(&c), 0);
  EXPECT_EQ(ZynMutex_destroy(&m), 0);
}

TEST(RMutex, DepthsAndOrderOfRelease) {
  ZynMPRMutex *m = ZynMPRMutex_new();
  ASSERT_NE(m, nullptr);
  // Acquire returns the new depth, while unlock further down returns the depth before it: the
  // three calls up give 1, 2, 3 and the three down give 3, 2, 1.
  EXPECT_EQ(ZynMPRMutex_acquire(m), 1);
  EXPECT_EQ(ZynMPRMutex_acquire(m), 2);
  EXPECT_EQ(ZynMPRMutex_tryAcquire(m), 3);
  EXPECT_EQ(ZynMPRMutex_depth(m), 3);
  EXPECT_EQ(ZynMPRMutex_ownDepth(m), 3);
  EXPECT_EQ(ZynMPRMutex_isLockedByCurrent(m), 1);

  // Probes the mutex from a fresh thread, because an attempt by the owner would just nest and
  // succeed. If the probe gets the lock it gives it back at once, so the state is unchanged for
  // the checks that follow.
  auto otherTry = [m] {
    int r = 0, own = -1, byCurrent = -1;
    std::thread([&] {
      r = ZynMPRMutex_tryLock(m);
      if (r == 0) ZynMPRMutex_unlock(m);
      own = ZynMPRMutex_ownDepth(m);
      byCurrent = ZynMPRMutex_isLockedByCurrent(m);
    }).join();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(byCurrent, 0);
    return r;
  };
  EXPECT_EQ(ZynMPRMutex_unlock(m), 3);
  // Two levels are still held here and one at the next probe; the mutex opens to others when the
  // last level is gone.
  EXPECT_EQ(otherTry(), -1);
  EXPECT_EQ(ZynMPRMutex_unlock(m), 2);
  EXPECT_EQ(otherTry(), -1);
  EXPECT_EQ(ZynMPRMutex_isLocked(m), 1);
  EXPECT_EQ(ZynMPRMutex_unlock(m), 1);
  EXPECT_EQ(ZynMPRMutex_isLocked(m), 0);
  EXPECT_EQ(otherTry(), 0);
  EXPECT_EQ(ZynMPRMutex_release(m), 0);
}

TEST(RMutex, UnlockStatusAndUnlockAll) {
  ZynMPRMutex *m = ZynMPRMutex_new();
  EXPECT_EQ(ZynMPRMutex_lock(m), 0);
  EXPECT_EQ(ZynMPRMutex_lock(m), 0);
  // 2 reports a successful unlock that leaves the mutex held; 0 on the next call means it is now
  // free.
  EXPECT_EQ(ZynMPRMutex_unlockStatus(m), 2);
  EXPECT_EQ(ZynMPRMutex_unlockStatus(m), 0);
  for (int i = 0; i < 5; i++) ZynMPRMutex_acquire(m);
  EXPECT_EQ(ZynMPRMutex_depth(m), 5);
  EXPECT_EQ(ZynMPRMutex_unlockAll(m), 0);
  EXPECT_EQ(ZynMPRMutex_depth(m), 0);
  int32_t otherDepth = 0;
  std::thread([&] {
    // A blocking acquire from another thread shows that all five levels were really given up; one
    // left over would hang the test here.
    otherDepth = ZynMPRMutex_acquire(m);
    ZynMPRMutex_unlock(m);
  }).join();
  EXPECT_EQ(otherDepth, 1);
  ZynMPRMutex_release(m);
}

// Misuse is refused, logged, and leaves the owner's state alone.
TEST(RMutex, MisuseIsLoggedAndChangesNothing) {
  // A child process is used so that its standard error can be searched for the logged messages.
  // The number it returns tells which step went wrong.
  auto r = zyntest::runInChild([] {
    ZynMPRMutex *m = ZynMPRMutex_new();
    if (ZynMPRMutex_unlock(m) != 0) return 1;  // free mutex
    if (ZynMPRMutex_unlockStatus(m) != -1) return 2;
    ZynMPRMutex_acquire(m);
    ZynMPRMutex_acquire(m);
    int32_t fromOther = -1;
    int allFromOther = 0;
    std::thread([&] {
      fromOther = ZynMPRMutex_unlock(m);
      allFromOther = ZynMPRMutex_unlockAll(m);
    }).join();
    if (fromOther != 0 || allFromOther != -1) return 3;
    // After two refused unlocks by the other thread, the owner still holds both levels.
    if (ZynMPRMutex_depth(m) != 2 || ZynMPRMutex_ownDepth(m) != 2) return 4;
    ZynMPRMutex_unlockAll(m);
    ZynMPRMutex_release(m);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("requested to unlock non locked recursive mutex"), std::string::npos);
  EXPECT_NE(r.err.find("trying to unlock recursive mutex from non owning thread"),
            std::string::npos);
  EXPECT_NE(r.err.find("zynsal::rmutex"), std::string::npos);
}

TEST(RMutex, ExcludesOtherThreads) {
  ZynMPRMutex *m = ZynMPRMutex_new();
  // Deliberately not atomic: without mutual exclusion, increments would be lost and the total
  // would fall short of 4 * 2000 = 8000.
  int64_t shared = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        // Locking twice makes the increment happen at depth 2, so nesting is exercised under
        // contention as well.
        ZynMPRMutex_lock(m);
        ZynMPRMutex_lock(m);
        shared++;
        ZynMPRMutex_unlock(m);
        ZynMPRMutex_unlock(m);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(shared, 8000);
  ZynMPRMutex_release(m);
}

TEST(Tls, ValuesArePerThread) {
  ZynMPTls *tls = ZynMPTls_new();
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(ZynMPTls_get(tls), nullptr);
  int mine = 1, theirs = 2;
  EXPECT_EQ(ZynMPTls_set(tls, &mine), 0);
  // Both start with values the checks would reject, so the results must come from the thread's own
  // calls.
  void *seenBefore = &mine, *seenAfter = nullptr;
  std::thread([&] {
    seenBefore = ZynMPTls_get(tls);
    ZynMPTls_set(tls, &theirs);
    seenAfter = ZynMPTls_get(tls);
  }).join();
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  // The other thread stored its own pointer in the same slot, and this thread's value is
  // untouched.
  EXPECT_EQ(ZynMPTls_get(tls), &mine);
  EXPECT_EQ(ZynMPTls_release(tls), 0);

  ZynThreadKey key;
  ASSERT_EQ(ZynThreadKey_create(&key), 0);
  EXPECT_EQ(ZynThreadKey_set(&key, &mine), 0);
  EXPECT_EQ(ZynThreadKey_get(&key), &mine);
  EXPECT_EQ(ZynThreadKey_delete(&key), 0);
}

TEST(ErrorWord, IsPerThreadAndStartsAtZero) {
  ZynError_set(17);
  EXPECT_EQ(ZynError_get(), 17);
  // The address of the word is stable within a thread.
  EXPECT_EQ(ZynError_slot(), ZynError_slot());
  int32_t fresh = -1, afterSet = -1;
  std::thread([&] {
    fresh = ZynError_get();
    ZynError_set(99);
    afterSet = ZynError_get();
  }).join();
  // A new thread starts from 0; it does not inherit the 17 set by the thread that created it.
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(afterSet, 99);
  EXPECT_EQ(ZynError_get(), 17);
}
