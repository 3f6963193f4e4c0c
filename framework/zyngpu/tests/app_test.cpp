// The application: its states, the order in which it tries back ends, ids, the window registry,
// the loop pass (frame deadline, commands and events posted during a pass) and termination from
// the owner and from another thread.
#include "zyngpu/app.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "gltest.h"
#include "zyngpu/x11.h"
#include "zyngpu_internal.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"

namespace {

using gputest::StderrCapture;
using gputest::TestBackend;

std::vector<std::string> tried;
int openX11(ZynGPUApplication *app) {
  tried.push_back("x11");
  return ZynGPUApplication_getOption1(app) ? -1 : -1;
}
int openKms(ZynGPUApplication *) {
  tried.push_back("kms");
  return -1;
}
int openKmsWithKind(ZynGPUApplication *app) {
  tried.push_back("kms");
  ZynGPUApplication_setWindowSystemKind(app, ZYNGPU_WS_GBM);
  return 0;
}
int openWithoutKind(ZynGPUApplication *) {
  tried.push_back("x11");
  return 0;
}

struct Backends {
  Backends(int (*x11)(ZynGPUApplication *), int (*kms)(ZynGPUApplication *)) {
    tried.clear();
    zyngpu::detail::setBackends(x11, kms);
  }
  ~Backends() { zyngpu::detail::setBackends(ZynGPUBackendX11_open, nullptr); }
};

TEST(Application, OpenTriesTheBackEndsInOrder) {
  struct Case {
    const char *mode;
    std::vector<std::string> order;
  } cases[] = {{nullptr, {"x11", "kms"}}, {"", {"x11", "kms"}}, {"OffScreen", {"kms", "x11"}}};
  for (const Case &c : cases) {
    Backends b(openX11, openKms);
    ZynGPUApplication *app = ZynGPUApplication_new();
    EXPECT_EQ(ZynGPUApplication_open(app, c.mode), -1);
    EXPECT_EQ(tried, c.order) << (c.mode ? c.mode : "null");
    EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_NEW);
    EXPECT_EQ(ZynGPUApplication_open(app, c.mode), -1);  // it may be tried again
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
  }
  {
    // A back end that opens names its kind; open again does not run the back ends.
    Backends b(openX11, openKmsWithKind);
    ZynGPUApplication *app = ZynGPUApplication_new();
    EXPECT_EQ(ZynGPUApplication_open(app, nullptr), 0);
    EXPECT_EQ(ZynGPUApplication_getWindowSystem(app), ZYNGPU_WS_GBM);
    EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_OPENED);
    tried.clear();
    EXPECT_EQ(ZynGPUApplication_open(app, nullptr), 0);
    EXPECT_TRUE(tried.empty());
    ZynGPUApplication_terminate(app);
    EXPECT_EQ(ZynGPUApplication_open(app, nullptr), -1);  // terminated
    ZynGPUApplication_release(app);
  }
  // A back end that reports success without a kind leaves the application new.
  Backends b(openWithoutKind, nullptr);
  ZynGPUApplication *app = ZynGPUApplication_new();
  EXPECT_EQ(ZynGPUApplication_open(app, nullptr), -1);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_NEW);
  ZynGPUApplication_terminate(app);
  ZynGPUApplication_release(app);
}

TEST(Application, StatesOfTheLifeCycle) {
  Backends none(nullptr, nullptr);
  ZynGPUApplication *app = ZynGPUApplication_new();
  EXPECT_EQ(ZynGPUApplication_open(app, nullptr), -1);  // no back end here
  EXPECT_EQ(ZynGPUApplication_openAsUser(app), -1);     // no kind yet
  EXPECT_EQ(ZynGPUApplication_setWindowSystem(app, 0), 0);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_NEW);
  EXPECT_FALSE(ZynGPUApplication_hasWindowSystem(app));
  EXPECT_EQ(ZynGPUApplication_setWindowSystem(app, ZYNGPU_WS_USER), 0);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_OPENED);
  EXPECT_TRUE(ZynGPUApplication_hasWindowSystem(app));
  EXPECT_EQ(ZynGPUApplication_setWindowSystem(app, ZYNGPU_WS_USER), -1);  // only when new
  EXPECT_EQ(ZynGPUApplication_iterate(app), 0);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_RUNNING);
  EXPECT_TRUE(ZynGPUApplication_isOwnerThread(app));
  EXPECT_EQ(ZynGPUApplication_terminate(app), 0);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_TERMINATED);
  EXPECT_EQ(ZynGPUApplication_terminate(app), 0);
  {
    gputest::LogLevel all(ZYN_LOG_ALL);
    StderrCapture log;
    EXPECT_EQ(ZynGPUApplication_iterate(app), 0);
    EXPECT_FALSE(ZynGPUApplication_isAlive(app));
    EXPECT_EQ(gputest::countOf(log.text(), "not alive status=4"), 2) << log.text();
  }
  EXPECT_EQ(ZynGPUApplication_newEvent(app), nullptr);  // the queue went with termination
  ZynGPUApplication_release(app);

  ZynGPUApplication *user = ZynGPUApplication_new();
  ZynGPUApplication_setWindowSystemKind(user, ZYNGPU_WS_USER);
  EXPECT_EQ(ZynGPUApplication_getState(user), ZYNGPU_APP_NEW);
  EXPECT_EQ(ZynGPUApplication_openAsUser(user), 0);
  EXPECT_EQ(ZynGPUApplication_getState(user), ZYNGPU_APP_OPENED);
  // Run with no window: starts, finds nothing to do, terminates.
  EXPECT_EQ(ZynGPUApplication_run(user), 0);
  EXPECT_EQ(ZynGPUApplication_getState(user), ZYNGPU_APP_TERMINATED);
  ZynGPUApplication_release(user);
}

int terminations = 0;
void countTermination(ZynGPUWindow *) { ++terminations; }

TEST(Application, TerminationRunsOnceAndFinishesOnTheOwnerThread) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUWindow_setTerminateCallback(w, countTermination);
  ZynGPUApplication_iterate(b.app());  // this thread owns the loop now
  terminations = 0;
  std::thread([&] { EXPECT_EQ(ZynGPUApplication_terminate(b.app()), 0); }).join();
  // The finish waits for the owner's pass; the windows were terminated at once.
  EXPECT_EQ(ZynGPUApplication_getState(b.app()), ZYNGPU_APP_TERMINATING);
  EXPECT_EQ(ZynGPUWindow_getState(w), ZYNGPU_WINDOW_TERMINATING);
  ZynGPUApplication_terminate(b.app());  // again: nothing new
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(ZynGPUApplication_getState(b.app()), ZYNGPU_APP_TERMINATED);
  EXPECT_TRUE(ZynGPUWindow_isTerminated(w));
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(ZynGPUApplication_isRegistered(b.app(), w));
  ZynGPUWindow_release(w);
}

// Commands still queued when the owner finishes the termination, all posted while the pass that
// runs the finish had begun: a geometry request and a command that an earlier command posted,
// and the finish of a view another thread terminated meanwhile. They run once, on the owner thread,
// before the buffer goes (the request gives the window back, the view's termination completes);
// what they post then is refused. LeakSanitizer sees the window and application a dropped one kept.
struct Late {
  ZynGPUWindow *window;
  ZynGPUView *view;
  std::thread::id owner;
  int ran = 0, refused = 0, offOwner = 0;
};
void lateCount(ZynGPUApplication *app, void *data) {
  auto *late = static_cast<Late *>(data);
  if (std::this_thread::get_id() != late->owner) ++late->offOwner;
  ++late->ran;
  if (ZynGPUApplication_postCommand(app, lateCount, late) != 0) ++late->refused;
}
void postLate(ZynGPUApplication *app, void *data) {
  auto *late = static_cast<Late *>(data);
  ZynGPUWindow_requestMove(late->window, 5, 6);  // a command holding the window
  ZynGPUApplication_postCommand(app, lateCount, late);
  std::thread([late] { ZynGPUView_terminate(late->view); }).join();  // its finish is queued too
}
int viewsDestroyed = 0;
void countViewDestroyed(ZynGPUView *) { ++viewsDestroyed; }

TEST(Application, CommandsLeftAtTheFinishRunBeforeTheBufferGoes) {
  TestBackend b;
  ZynGPUView *loose = ZynGPUView_new(b.app());  // in no window: the termination walk misses it
  Late late{b.window(), loose, std::this_thread::get_id()};
  ZynGPUView_setDestroyCallback(loose, countViewDestroyed);
  viewsDestroyed = 0;
  ZynGPUApplication_iterate(b.app());  // this thread owns the loop now
  std::thread([&] {
    ZynGPUApplication_postCommand(b.app(), postLate, &late);
    ZynGPUApplication_terminate(b.app());
  }).join();
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(ZynGPUApplication_getState(b.app()), ZYNGPU_APP_TERMINATED);
  EXPECT_EQ(late.ran, 1);
  EXPECT_EQ(late.refused, 1);
  EXPECT_EQ(late.offOwner, 0);
  EXPECT_EQ(ZynGPUView_getState(loose), ZYNGPU_VIEW_TERMINATED);
  EXPECT_EQ(viewsDestroyed, 1);
  EXPECT_EQ(ZynGPUApplication_postCommand(b.app(), lateCount, &late), -1);
  ZynGPUView_release(loose);
  ZynGPUWindow_release(late.window);
}

TEST(Application, WindowsAndViewsShareOneIdSequence) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  EXPECT_EQ(ZynGPUWindow_getId(w), 1u);
  EXPECT_EQ(ZynGPUView_getId(ZynGPUWindow_getRootView(w)), 2u);
  EXPECT_EQ(ZynGPUView_getId(b.view(w)), 3u);
  ZynGPUWindow_release(w);
}

TEST(Application, TheRegistryByNativeId) {
  TestBackend b;
  ZynGPUWindow *a = ZynGPUWindow_new(b.app()), *c = ZynGPUWindow_new(b.app());
  const uint32_t id = 0x1234;
  EXPECT_EQ(ZynGPUApplication_registerWindow(b.app(), a, &id, sizeof id), 0);
  EXPECT_EQ(ZynGPUApplication_registerWindow(b.app(), a, &id, sizeof id), 0);  // same again
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &id, sizeof id), a);
  {
    gputest::LogLevel all(ZYN_LOG_ALL);
    StderrCapture log;
    EXPECT_EQ(ZynGPUApplication_registerWindow(b.app(), c, &id, sizeof id), -1);
    EXPECT_NE(log.text().find("trying to register different windows with same native id"),
              std::string::npos);
  }
  EXPECT_FALSE(ZynGPUApplication_isRegistered(b.app(), c));  // no new entry left
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &id, sizeof id), a);
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &id, 0), nullptr);
  // A second id replaces the first one's entry.
  const uint32_t other = 0x99;
  EXPECT_EQ(ZynGPUApplication_registerWindow(b.app(), a, &other, sizeof other), 0);
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &id, sizeof id), nullptr);
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &other, sizeof other), a);
  EXPECT_EQ(ZynGPUApplication_nextWindow(b.app(), nullptr), a);
  EXPECT_EQ(ZynGPUApplication_nextWindow(b.app(), a), nullptr);
  EXPECT_EQ(ZynGPUApplication_unregisterWindow(b.app(), a), 0);
  EXPECT_TRUE(ZynGPUWindow_isTerminated(a));
  EXPECT_EQ(ZynGPUApplication_findWindowByNativeId(b.app(), &other, sizeof other), nullptr);
  ZynGPUWindow_release(a);
  ZynGPUWindow_release(c);
}

uint32_t leftUs = 0;
uint64_t deadlineUs = 0, passStart = 0;
void frameHook(ZynGPUApplication *, uint32_t usLeft, uint64_t deadline) {
  leftUs = usLeft;
  deadlineUs = deadline;
}
void slowRedraw(ZynGPUView *) { ZynClock_sleepMillis(20); }

TEST(Application, TheFrameHookGetsTheTimeLeft) {
  TestBackend b;
  ZynGPUApplication_setFrameCallback(b.app(), frameHook);
  ZynGPUWindow *w = b.window();
  ZynGPUWindow_open(w);
  passStart = ZynClock_monotonicMicros();
  ZynGPUApplication_iterate(b.app());
  EXPECT_GE(deadlineUs, passStart + 16666);
  EXPECT_LE(deadlineUs, ZynClock_monotonicMicros() + 16666);
  EXPECT_LE(leftUs, 16666u);
  EXPECT_GT(leftUs, 0u);
  // A redraw that takes 20 ms leaves no time.
  ZynGPUView *v = b.view(w);
  ZynGPUView_map(v);
  ZynGPUView_setRedrawCallback(v, slowRedraw);
  ZynGPUView_setContinuousRedraw(v, 1);
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(leftUs, 0xFFFFFFFFu);
  ZynGPUWindow_release(w);
}

int ran = 0;
void second(ZynGPUApplication *, void *) { ++ran; }
void first(ZynGPUApplication *app, void *) {
  ++ran;
  ZynGPUApplication_postCommand(app, second, nullptr);
}
int delivered = 0;
int reposting(void *app, ZynGPUEvent *, void *) {
  if (++delivered == 1) ZynGPUApplication_postQuit(static_cast<ZynGPUApplication *>(app));
  return 0;
}

TEST(Application, WhatAPassPostsWaitsForTheNext) {
  TestBackend b;
  ran = delivered = 0;
  ZynGPUApplication_postCommand(b.app(), first, nullptr);
  ZynGPUApplication_addEventHandler(b.app(), reposting, nullptr);
  ZynGPUApplication_postQuit(b.app());
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(delivered, 1);
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(ZynGPUApplication_postCommand(b.app(), nullptr, nullptr), 0);  // nothing queued
}

TEST(Application, PropertiesAndHooks) {
  TestBackend b;
  int x = 0;
  EXPECT_EQ(ZynGPUApplication_setProperty(b.app(), "k", &x), 0);
  EXPECT_EQ(ZynGPUApplication_getProperty(b.app(), "k"), &x);
  EXPECT_EQ(ZynGPUApplication_setProperty(b.app(), "k", nullptr), 0);
  EXPECT_EQ(ZynGPUApplication_setProperty(b.app(), "k", nullptr), -1);  // no longer there
  EXPECT_EQ(ZynGPUApplication_setProperty(b.app(), "", &x), -1);
  EXPECT_EQ(ZynGPUApplication_setSharedContext(b.app(), nullptr), -1);
  ZynGPUContext *c = ZynGPUContext_new(b.app());
  EXPECT_EQ(ZynGPUApplication_setSharedContext(b.app(), c), 0);
  EXPECT_EQ(ZynGPUApplication_getSharedContext(b.app()), c);
  ZynGPUContext_release(c);
  EXPECT_EQ(ZynGPUApplication_setOption(b.app(), 1, 5), 0);
  EXPECT_EQ(ZynGPUApplication_getOption1(b.app()), 1);
  EXPECT_EQ(ZynGPUApplication_setOption(b.app(), 2, 1), -1);
  // Creating a view without a factory logs and gives null.
  ZynGPUApplication_setCreateViewCallback(b.app(), nullptr);
  ZynGPUWindow *w = b.window();
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  EXPECT_EQ(ZynGPUWindow_createView(w, nullptr, nullptr), nullptr);
  EXPECT_NE(log.text().find("failed to create view"), std::string::npos);
  ZynGPUWindow_release(w);
}

}  // namespace
