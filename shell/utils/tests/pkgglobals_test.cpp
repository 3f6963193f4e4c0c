// The process-wide lock scheme of the package global inits (made once, one exit-list entry, the
// failure road), the zyngpu package's lock over it, and the clean-up of the audio package's
// per-interpreter record, with a stand-in for the audio package's audio_close.
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "qorn/utils.h"
#include "qorn/zyndio_record.h"
#include "qorn/zyngpu_lock.h"
#include "qornutils_internal.h"
#include "support.h"

// The audio package's close, counted.
std::atomic<int> gClosed{0};
struct ZynDioOutput {
  int id;
};
extern "C" int audio_close(ZynDioOutput *output) {
  if (output != nullptr) gClosed++;
  return 0;
}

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

class AudioRecord : public testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    QornUtils_getContext(interp_);  // sets up Tcl's stub table, as the package's init does
    gClosed = 0;
  }
  void TearDown() override {
    if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
  }
  // The record the audio package's init makes, with n outputs open.
  ZynDioRecord *attach(int n) {
    auto *r = static_cast<ZynDioRecord *>(Tcl_Alloc(sizeof(ZynDioRecord)));
    r->interp = interp_;
    r->handles = static_cast<Tcl_HashTable *>(Tcl_Alloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(r->handles, TCL_STRING_KEYS);
    r->count = n;
    for (int i = 0; i < n; ++i) {
      int isNew = 0;
      Tcl_HashEntry *e =
          Tcl_CreateHashEntry(r->handles, ("audio" + std::to_string(i)).c_str(), &isNew);
      Tcl_SetHashValue(e, &outputs_[i]);
    }
    Tcl_SetAssocData(interp_, "zyndio", ZynDio_deleteProc, r);
    return r;
  }
  Tcl_Interp *interp_ = nullptr;
  ZynDioOutput outputs_[2] = {{1}, {2}};
};

TEST_F(AudioRecord, DeletingTheInterpreterClosesEachOpenOutput) {
  attach(2);
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
  EXPECT_EQ(gClosed.load(), 2);
}

TEST_F(AudioRecord, AnInterpreterWithNoOutputsFreesTheEmptyTable) {
  attach(0);
  Tcl_DeleteAssocData(interp_, "zyndio");
  EXPECT_EQ(gClosed.load(), 0);
}

TEST_F(AudioRecord, TheExitProcedureThenTheInterpretersDeletionFreeOnce) {
  // In a child, so Tcl's own exit handlers run at the end: the handler the exit procedure
  // removed must not run again over the freed record.
  zyntest::ChildResult r = zyntest::runInChild([this] {
    ZynDioRecord *rec = attach(2);
    Tcl_CreateExitHandler(ZynDio_exitProc, rec);
    ZynDio_exitProc(rec);
    CHECK(gClosed.load() == 2);
    CHECK(Tcl_GetAssocData(interp_, "zyndio", nullptr) == nullptr);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    Tcl_Finalize();
    CHECK(gClosed.load() == 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
