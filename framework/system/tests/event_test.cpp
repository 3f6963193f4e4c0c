// The event dispatcher over real descriptors and directories: pipes, hang-ups, errors, removal,
// and the directory watch's create, rename, move and delete reports.
#include "zynsal/event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "zynsal_internal.h"

namespace {

// What the callbacks record. A log must outlive its handler and the dispatcher, since the remove
// callback may write to it as late as their release.
struct FdLog {
  std::vector<int32_t> events;
  int removes = 0;
  bool removeOnHangup = false;
};

int32_t recordFd(ZynEventHandlerPosixFD *h, void *data, int fd, int32_t events) {
  auto *log = static_cast<FdLog *>(data);
  log->events.push_back(events);
  // Has to come before the removal below, after which the handler reports -1 as its descriptor.
  EXPECT_EQ(fd, ZynEventHandlerPosixFD_getFd(h));
  if ((events & ZYN_EVENT_HANGUP) && log->removeOnHangup) ZynEventHandlerPosixFD_remove(h);
  if (events & 1) {
    // Takes the waiting byte out of the pipe so that a later dispatch does not find it again.
    char buf[64];
    (void)!read(fd, buf, sizeof buf);
  }
  return 0;
}

void countRemove(ZynEventHandlerPosixFD *, void *data) { static_cast<FdLog *>(data)->removes++; }

long long elapsedMs(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

// F_GETFD fails on a closed number. The answer is useful only as long as nothing else has been
// opened, since the system hands out the lowest free number again.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Event, PipeReadableThenHangup) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  ZynEventHandlerPosixFD *h = ZynEventHandlerPosixFD_new(d, p[0], ZYN_EVENT_READABLE);
  ASSERT_NE(h, nullptr);
  // A descriptor can have one handler at a time in a dispatcher; a second registration is refused,
  // as is a negative descriptor.
  EXPECT_EQ(ZynEventHandlerPosixFD_new(d, p[0], ZYN_EVENT_READABLE), nullptr);
  EXPECT_EQ(ZynEventHandlerPosixFD_new(d, -1, ZYN_EVENT_READABLE), nullptr);
  FdLog log;
  ZynEventHandlerPosixFD_setCallback(h, recordFd, &log);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynEventDispatcher_dispatch(d, 0), 0);
  EXPECT_LT(elapsedMs(t0), 50);
  t0 = std::chrono::steady_clock::now();
  ZynEventDispatcher_dispatch(d, 100);
  // 90 instead of 100 leaves some room for rounding in the wait.
  EXPECT_GE(elapsedMs(t0), 90);
  EXPECT_TRUE(log.events.empty());

  ASSERT_EQ(write(p[1], "x", 1), 1);
  // The second is an upper limit only: the waiting byte ends the dispatch early.
  ZynEventDispatcher_dispatch(d, 1000);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], 1);

  // Closing the only write end is what makes the system report a hang-up on the read end.
  close(p[1]);
  log.removeOnHangup = true;
  ZynEventDispatcher_dispatch(d, 1000);
  ASSERT_EQ(log.events.size(), 2u);
  // Hang-up may come alone (4) or together with readable (4 + 1 = 5); both are accepted.
  EXPECT_TRUE(log.events[1] == 4 || log.events[1] == 5) << log.events[1];
  // Removal closed the descriptor, so the test must not close p[0] itself. The handler object
  // stays usable until its release.
  EXPECT_EQ(ZynEventHandlerPosixFD_getFd(h), -1);
  EXPECT_FALSE(isOpen(p[0]));
  ZynEventHandlerPosixFD_release(h);
  ZynEventDispatcher_release(d);
}

// A write end whose reader has gone reports only an error; handed over as a hang-up the handler
// can drop it, and the next dispatch sleeps instead of waking for it again.
TEST(Event, ErrorAloneIsAHangupAndDoesNotSpin) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  // The handler asks only for readable, yet the failure of the write end must still reach it:
  // epoll reports errors whether asked for or not.
  ZynEventHandlerPosixFD *h = ZynEventHandlerPosixFD_new(d, p[1], ZYN_EVENT_READABLE);
  FdLog log;
  log.removeOnHangup = true;
  ZynEventHandlerPosixFD_setCallback(h, recordFd, &log);
  ZynEventDispatcher_dispatch(d, 1000);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], ZYN_EVENT_HANGUP);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) ZynEventDispatcher_dispatch(d, 40);
  // Three waits of 40 ms make 120, with 10 ms of slack. Had the dead descriptor stayed registered,
  // the dispatches would return at once and the log would grow.
  EXPECT_GE(elapsedMs(t0), 110);
  EXPECT_EQ(log.events.size(), 1u);
  ZynEventHandlerPosixFD_release(h);
  ZynEventDispatcher_release(d);
}

TEST(Event, DetachKeepsTheDescriptorAndReleaseRunsRemoveCallbacks) {
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  FdLog la, lb;
  ZynEventHandlerPosixFD *ha = ZynEventHandlerPosixFD_new(d, a[0], ZYN_EVENT_READABLE);
  ZynEventHandlerPosixFD *hb = ZynEventHandlerPosixFD_new(d, b[0], ZYN_EVENT_READABLE);
  ZynEventHandlerPosixFD_setCallback(ha, recordFd, &la);
  ZynEventHandlerPosixFD_setCallback(hb, recordFd, &lb);
  ZynEventHandlerPosixFD_setRemoveCallback(ha, countRemove, &la);
  ZynEventHandlerPosixFD_setRemoveCallback(hb, countRemove, &lb);
  // Set on hb only. On release of the dispatcher this closes b[0], while a[0], registered again
  // without the option, stays open. An explicit remove closes even without it, as the first pipe
  // test shows.
  EXPECT_EQ(ZynEventHandlerPosixFD_setCloseOnRemove(hb, 1), 0);
  EXPECT_EQ(ZynEventHandlerPosixFD_closesOnRemove(hb), 1);

  EXPECT_EQ(ZynEventHandlerPosixFD_detach(ha), 0);
  EXPECT_TRUE(isOpen(a[0]));
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ZynEventDispatcher_dispatch(d, 20);
  EXPECT_TRUE(la.events.empty());
  // Detached, the descriptor can be registered again.
  ZynEventHandlerPosixFD *again = ZynEventHandlerPosixFD_new(d, a[0], ZYN_EVENT_READABLE);
  EXPECT_NE(again, nullptr);

  ZynEventHandlerPosixFD_release(ha);
  ZynEventHandlerPosixFD_release(hb);
  ZynEventHandlerPosixFD_release(again);
  ZynEventDispatcher_release(d);
  // Checked only after everything is released: detach and release together run the callback once,
  // not once each.
  EXPECT_EQ(la.removes, 1);
  EXPECT_EQ(lb.removes, 1);
  EXPECT_TRUE(isOpen(a[0]));
  EXPECT_FALSE(isOpen(b[0]));  // closed on removal
  close(a[0]);
  close(a[1]);
  close(b[1]);
}

// Without epoll the provider polls with select and reports each handler's own kind.
TEST(Event, SelectFormWithoutEpoll) {
  // The switch is on while the dispatcher and its handlers are created and goes off before the
  // first dispatch, so the polling form must already be settled by then and later tests get the
  // usual one.
  zynsal::detail::setForceSelect(true);
  int p[2], q[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(q), 0);
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  ZynEventHandlerPosixFD *r = ZynEventHandlerPosixFD_new(d, p[0], ZYN_EVENT_READABLE);
  ZynEventHandlerPosixFD *w = ZynEventHandlerPosixFD_new(d, q[1], ZYN_EVENT_WRITABLE);
  zynsal::detail::setForceSelect(false);
  FdLog lr, lw;
  ZynEventHandlerPosixFD_setCallback(r, recordFd, &lr);
  ZynEventHandlerPosixFD_setCallback(w, recordFd, &lw);
  ZynEventDispatcher_dispatch(d, 50);
  EXPECT_TRUE(lr.events.empty());
  ASSERT_EQ(lw.events.size(), 1u);  // an empty pipe is writable at once
  EXPECT_EQ(lw.events[0], ZYN_EVENT_WRITABLE);
  // An empty pipe is always writable, so leaving w registered would end every later wait at once
  // and spoil the timing check below.
  ZynEventHandlerPosixFD_detach(w);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  ZynEventDispatcher_dispatch(d, 1000);
  ASSERT_EQ(lr.events.size(), 1u);
  EXPECT_EQ(lr.events[0], ZYN_EVENT_READABLE);
  EXPECT_EQ(lw.events.size(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  ZynEventDispatcher_dispatch(d, 60);  // nothing ready: select waits out the time-out
  EXPECT_GE(elapsedMs(t0), 50);
  ZynEventHandlerPosixFD_release(r);
  ZynEventHandlerPosixFD_release(w);
  ZynEventDispatcher_release(d);
  // No descriptor was closed for the test: w was detached and r did not ask for closing on
  // removal.
  for (int fd : {p[0], p[1], q[0], q[1]}) close(fd);
}

TEST(Event, ProvidersAndTriggers) {
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  static const char key = 0;
  ZynEventProvider *p = ZynEventProvider_new(d);
  int polled = 0;
  ZynEventProvider_setPollFunction(
      p,
      [](ZynEventProvider *, void *data, int32_t) -> int32_t {
        return ++*static_cast<int *>(data);
      },
      &polled);
  EXPECT_EQ(ZynEventProvider_isRegistered(p, &key), 0);
  EXPECT_EQ(ZynEventDispatcher_addProvider(d, &key, p), 0);
  EXPECT_EQ(ZynEventProvider_isRegistered(p, &key), 1);
  ZynEventDispatcher_dispatch(d, 0);
  EXPECT_EQ(polled, 1);
  // The lookup hands out a reference of its own, which the release below gives back; p keeps the
  // one from its creation.
  ZynEventProvider *back = ZynEventDispatcher_getProvider(d, &key);
  EXPECT_EQ(back, p);
  ZynEventProvider_release(back);

  ZynEventHandler *h = ZynEventHandler_new(p);
  EXPECT_EQ(ZynEventHandler_trigger(h), -1);
  int data = 5;
  ZynEventHandler_setTrigger(
      h, [](ZynEventHandler *, void *x) -> int32_t { return x ? *static_cast<int *>(x) : 0; },
      &data);
  // The function returns 0 for a null pointer, so this result shows that the plain trigger passes
  // no data. Only triggerWithData hands over &data and gets 5.
  EXPECT_EQ(ZynEventHandler_trigger(h), 0);
  EXPECT_EQ(ZynEventHandler_triggerWithData(h), 5);
  EXPECT_EQ(ZynEventProvider_addHandler(p, h), 0);
  EXPECT_EQ(ZynEventProvider_addHandler(p, h), -1);
  ZynEventDispatcher *viaHandler = ZynEventHandler_getDispatcher(h);
  EXPECT_EQ(viaHandler, d);
  // This reference must go before the last release of d, or the dispatcher would live on and the
  // weak pointer check below would fail.
  ZynEventDispatcher_release(viaHandler);

  EXPECT_EQ(ZynEventDispatcher_removeProvider(d, &key), 0);
  EXPECT_EQ(ZynEventDispatcher_removeProvider(d, &key), -1);
  ZynEventDispatcher_release(d);
  EXPECT_EQ(ZynEventProvider_getDispatcher(p), nullptr);  // weak: gone with the dispatcher
  ZynEventHandler_release(h);
  ZynEventProvider_release(p);
}

// The names are copied, with null stored as "", so they can be checked after the dispatch has
// returned.
struct FsEvent {
  int32_t event;
  std::string name, newName;
};

int32_t recordFs(ZynEventHandlerFSWatch *, void *data, int32_t event, const char *name,
                 const char *newName) {
  static_cast<std::vector<FsEvent> *>(data)->push_back(
      {event, name ? name : "", newName ? newName : ""});
  return 0;
}

TEST(Event, DirectoryWatchReportsEntries) {
  std::string dir = zyntest::tempPath("watched");
  std::string other = zyntest::tempPath("elsewhere");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  ZynEventDispatcher *d = ZynEventDispatcher_new();
  ZynEventHandlerFSWatch *w = ZynEventHandlerFSWatch_new(d, dir.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ZynEventHandlerFSWatch_new(d, dir.c_str()), nullptr);  // already watched
  EXPECT_EQ(ZynEventHandlerFSWatch_new(d, ""), nullptr);
  EXPECT_EQ(ZynEventHandlerFSWatch_new(d, "/no/such/dir"), nullptr);
  std::vector<FsEvent> seen;
  ZynEventHandlerFSWatch_setCallback(w, recordFs, &seen);

  // Clears the log, acts, then dispatches up to ten times 100 ms until something is reported. It
  // stops after the first dispatch that brings a report, so a slow machine only costs time and a
  // missing report ends in an empty log after about a second.
  auto step = [&](const std::function<void()> &act) {
    seen.clear();
    act();
    for (int i = 0; i < 10 && seen.empty(); i++) ZynEventDispatcher_dispatch(d, 100);
  };
  std::string a = dir + "/a", b = dir + "/b", moved = other + "/b", back = other + "/c";
  step([&] { fclose(fopen(a.c_str(), "w")); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, ZYN_FSWATCH_CREATED);
  EXPECT_EQ(seen[0].name, "a");

  // A rename inside the directory must arrive as one report with both names, not as one entry
  // going and another coming.
  step([&] { ASSERT_EQ(rename(a.c_str(), b.c_str()), 0); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, ZYN_FSWATCH_RENAMED);
  EXPECT_EQ(seen[0].name, "a");
  EXPECT_EQ(seen[0].newName, "b");

  step([&] { ASSERT_EQ(rename(b.c_str(), moved.c_str()), 0); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, ZYN_FSWATCH_MOVED_OUT);
  EXPECT_EQ(seen[0].name, "b");

  // Created outside the step and in the unwatched directory, so only the move that follows can
  // cause a report.
  fclose(fopen(back.c_str(), "w"));
  step([&] { ASSERT_EQ(rename(back.c_str(), (dir + "/c").c_str()), 0); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, ZYN_FSWATCH_MOVED_IN);
  EXPECT_EQ(seen[0].name, "c");

  step([&] { ASSERT_EQ(unlink((dir + "/c").c_str()), 0); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, ZYN_FSWATCH_DELETED);
  EXPECT_EQ(seen[0].name, "c");

  // The directory is empty by now, as rmdir requires. Other reports may come first, so only the
  // last one is checked.
  step([&] { ASSERT_EQ(rmdir(dir.c_str()), 0); });
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen.back().event, ZYN_FSWATCH_SELF_DELETED);
  EXPECT_EQ(seen.back().name, "");

  int removed = 0;
  // Set after the directory is gone: the callback must still run, exactly once, by the time the
  // watch and dispatcher are released.
  ZynEventHandlerFSWatch_setRemoveCallback(
      w, [](ZynEventHandlerFSWatch *, void *n) { ++*static_cast<int *>(n); }, &removed);
  ZynEventHandlerFSWatch_release(w);
  ZynEventDispatcher_release(d);
  EXPECT_EQ(removed, 1);
  unlink(moved.c_str());
  rmdir(other.c_str());
}

}  // namespace
