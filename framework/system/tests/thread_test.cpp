// Thread objects: one start, the current-thread slot, naming, stack sizes and who holds the
// object while its function runs.
#include "zynsal/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "zynsal/runtime.h"

namespace {

struct Probe {
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  ZynMPThread *seen = nullptr;
  int nameRc = -2;
  char name[32] = {};
  size_t stack = 0;
  int refsInside = 0;
  int exitFirst = -2;
  int exitSecond = -2;
};

void waitFor(const std::atomic<bool> &flag) {
  for (int i = 0; i < 5000 && !flag.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(flag.load());
}

intptr_t probeRun(ZynMPThread *self, void *data) {
  auto *p = static_cast<Probe *>(data);
  p->runs++;
  p->seen = ZynMPThread_current();
  EXPECT_EQ(self, p->seen);
  p->nameRc = ZynMPThread_setCurrentName("zyn-probe");
  prctl(PR_GET_NAME, p->name, 0, 0, 0);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stack);
    pthread_attr_destroy(&attr);
  }
  // Give the creator time to drop its reference: the thread's own must keep the object.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p->refsInside = ZynObject_refCount(self);
  p->done = true;
  return 7;
}

TEST(Thread, StartsOnceAndIsCurrentInsideOnly) {
  Probe p;
  ZynMPThread *t = ZynMPThread_new();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ZynMPThread_setRunFunction(t, probeRun, &p), 0);
  EXPECT_EQ(ZynMPThread_setValue(t, 42), 0);
  EXPECT_EQ(ZynMPThread_start(t), 0);
  EXPECT_EQ(ZynMPThread_start(t), -1);
  // Refused after the start, and the stored function stays.
  EXPECT_EQ(ZynMPThread_setRunFunction(t, nullptr, nullptr), -1);
  EXPECT_EQ(ZynMPThread_setValue(t, 1), -1);
  EXPECT_EQ(ZynMPThread_getValue(t), 42);
  ZynMPThread_release(t);  // the running thread keeps its own reference
  waitFor(p.done);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(p.runs.load(), 1);
  EXPECT_EQ(p.seen, t);
  EXPECT_EQ(p.refsInside, 1);
  EXPECT_EQ(p.nameRc, 0);
  EXPECT_STREQ(p.name, "zyn-probe");
  EXPECT_EQ(ZynMPThread_current(), nullptr);
  EXPECT_EQ(ZynMPThread_setCurrentName("main"), -1);
  EXPECT_EQ(ZynMPThread_exitCurrent(), -1);
}

TEST(Thread, StackSizeHasAFloor) {
  struct Case {
    uint64_t asked;
    size_t atLeast;
    size_t below;
  } cases[] = {{1000, 0x8000, 0x8000 + 0x4000}, {1 << 20, 1 << 20, (1 << 20) + 0x4000}};
  for (const Case &c : cases) {
    Probe p;
    ZynMPThread *t = ZynMPThread_new();
    ASSERT_EQ(ZynMPThread_setStackSize(t, c.asked), 0);
    ZynMPThread_setRunFunction(t, probeRun, &p);
    ASSERT_EQ(ZynMPThread_start(t), 0);
    waitFor(p.done);
    EXPECT_GE(p.stack, c.atLeast) << c.asked;
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer raises small stacks to a floor of its own
    EXPECT_LT(p.stack, c.below) << c.asked;
#endif
    ZynMPThread_release(t);
  }
}

intptr_t exitEarly(ZynMPThread *, void *data) {
  auto *p = static_cast<Probe *>(data);
  p->exitFirst = ZynMPThread_exitCurrent();
  p->seen = ZynMPThread_current();
  p->exitSecond = ZynMPThread_exitCurrent();
  p->done = true;
  return 0;
}

TEST(Thread, ExitCurrentLetsGoOnce) {
  Probe p;
  p.seen = reinterpret_cast<ZynMPThread *>(1);
  ZynMPThread *t = ZynMPThread_spawn(exitEarly, &p);
  ASSERT_NE(t, nullptr);
  waitFor(p.done);
  EXPECT_EQ(p.exitFirst, 0);
  EXPECT_EQ(p.seen, nullptr);
  EXPECT_EQ(p.exitSecond, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ZynObject_refCount(t), 1);  // only the creator's reference is left
  ZynMPThread_release(t);
}

TEST(Thread, NullObjects) {
  EXPECT_EQ(ZynMPThread_start(nullptr), -1);
  EXPECT_EQ(ZynMPThread_setRunFunction(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZynMPThread_setStackSize(nullptr, 1), -1);
  EXPECT_EQ(ZynMPThread_getValue(nullptr), 0);
  EXPECT_EQ(ZynMPThread_setCurrentName(nullptr), -1);
}

std::atomic<bool> gLateThreadRan{false};

intptr_t noteLateThread(ZynMPThread *self, void *) {
  gLateThreadRan = ZynMPThread_current() == self;
  return 0;
}

// Runs from the exit list after the entries registered later (the thread slot's, once): a thread
// made now must still start, find itself and end its body, as a pool worker ending while the
// process exits does.
void startThreadWhileExiting(void *) {
  ZynMPThread *t = ZynMPThread_spawn(noteLateThread, nullptr);
  if (t == nullptr) _exit(3);
  for (int i = 0; i < 2000 && !gLateThreadRan; i++) usleep(1000);
  if (!gLateThreadRan) _exit(4);
  ZynMPThread_release(t);
}

TEST(Thread, TheCurrentThreadSlotOutlivesTheExitList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZynExit_register(startThreadWhileExiting, nullptr);
        ZynMPThread_release(ZynMPThread_new());  // makes the slot
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
