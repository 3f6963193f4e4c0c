// The process-wide lock scheme of the package global inits (made once, one exit-list entry, the
// failure road) and the zyngpu package's lock over it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "qorn/utils.h"
#include "qorn/zyngpu_lock.h"
#include "qornutils_internal.h"
#include "support.h"

namespace {

// Storage of one package's lock, as a package keeps it.
ZynOnce gOnce = ZYN_ONCE_INIT;
QornUtilsGlobalLock gLock = QORN_UTILS_GLOBAL_LOCK_INIT;
std::atomic<int> gMade{0};
void destroyLock(void *) {
  std::fputs("destroyed\n", stdout);
  std::fflush(stdout);
  QornUtilsGlobalLock_destroy(&gLock);
}
void makeLock() {
  gMade++;
  QornUtilsGlobalLock_make(&gLock, destroyLock);
}

// Two threads entering at once; the count of each one's guarded work must not interleave.
int raceTwoThreads(int (*enter)(), void (*leave)(int)) {
  int inside = 0, overlaps = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      int taken = enter();
      if (++inside != 1) ++overlaps;
      --inside;
      leave(taken);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  return overlaps;
}

TEST(GlobalLock, TwoThreadsMakeItOnceWithOneExitEntry) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    int overlaps =
        raceTwoThreads([] { return QornUtilsGlobalLock_enter(&gLock, &gOnce, makeLock); },
                       [](int taken) { QornUtilsGlobalLock_leave(&gLock, taken); });
    CHECK(overlaps == 0);
    CHECK(gMade.load() == 1);
    CHECK(gLock.state == 1);
    return 0;  // the exit list runs as the child exits
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "destroyed\n");
}

TEST(GlobalLock, WithoutAMutexTheUsersRunUnlockedAndNothingIsTriedAgain) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    qornutils::detail::setMutexInit([](ZynMutex *) { return -1; });
    CHECK(QornUtilsGlobalLock_enter(&gLock, &gOnce, makeLock) == 0);
    CHECK(gLock.state == 0);
    qornutils::detail::setMutexInit(nullptr);
    CHECK(QornUtilsGlobalLock_enter(&gLock, &gOnce, makeLock) == 0);
    CHECK(gMade.load() == 1);
    // Destroying in state 0 destroys nothing and leaves -1.
    QornUtilsGlobalLock_destroy(&gLock);
    CHECK(gLock.state == -1);
    QornUtilsGlobalLock_destroy(&gLock);
    CHECK(gLock.state == -1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");  // nothing went on the exit list
}

TEST(GlobalLock, TheZyngpuLockIsMadeOnceAndOutlivedByNothing) {
  EXPECT_EQ(ZynGpuTcl_globalLockState(), -1);
  EXPECT_EQ(raceTwoThreads(ZynGpuTcl_lockGlobal, ZynGpuTcl_unlockGlobal), 0);
  EXPECT_EQ(ZynGpuTcl_globalLockState(), 1);
  // What the exit list does; afterwards the users go on without the lock.
  ZynGpuTcl_destroyGlobalLock(nullptr);
  EXPECT_EQ(ZynGpuTcl_globalLockState(), -1);
  EXPECT_EQ(ZynGpuTcl_lockGlobal(), 0);
  ZynGpuTcl_unlockGlobal(0);
}

}  // namespace
