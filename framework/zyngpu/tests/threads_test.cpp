// Four threads post commands, redisplays, geometry requests and events while the owner thread
// runs the loop: everything posted is run or delivered on the owner thread, once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"

namespace {

using gputest::TestBackend;

std::atomic<int> commandsRun{0}, eventsSeen{0}, redraws{0};
std::thread::id owner;
std::atomic<int> offOwner{0};

void command(ZynGPUApplication *, void *) {
  if (std::this_thread::get_id() != owner) ++offOwner;
  ++commandsRun;
}

int countEvent(void *, ZynGPUEvent *e, void *) {
  if (std::this_thread::get_id() != owner) ++offOwner;
  if (ZynGPUEvent_getType(e) == ZYNGPU_EVENT_RAISED) ++eventsSeen;
  return 0;
}

void redraw(ZynGPUView *) {
  if (std::this_thread::get_id() != owner) ++offOwner;
  ++redraws;
}

TEST(Threads, PostsFromFourThreadsReachTheOwner) {
  TestBackend b;
  owner = std::this_thread::get_id();
  ZynGPUApplication_iterate(b.app());  // this thread owns the loop
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  ZynGPUView_map(v);
  ZynGPUView_setRedrawCallback(v, redraw);
  ZynGPUView_addEventHandler(v, countEvent, nullptr);
  constexpr int kThreads = 4, kEach = 300;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ZynGPUApplication_postCommand(b.app(), command, nullptr);
        ZynGPUView_postEvent(v, ZYNGPU_EVENT_RAISED);
        ZynGPUView_postRedisplay(v);
        ZynGPUWindow_requestMove(w, t, i);
      }
      ++done;
    });
  while (done.load() < kThreads) ZynGPUApplication_iterate(b.app());
  for (std::thread &t : threads) t.join();
  ZynGPUApplication_iterate(b.app());
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(commandsRun.load(), kThreads * kEach);
  EXPECT_EQ(eventsSeen.load(), kThreads * kEach);
  EXPECT_GT(redraws.load(), 0);
  EXPECT_EQ(offOwner.load(), 0);
  ZynGPUWindow_release(w);
}

// Posts keep coming while another thread terminates the application and the owner finishes the
// termination: the late ones are run once or refused, so every reference a queued command holds
// (the window's, the view's, the application's through them) is given back. LeakSanitizer sees
// the ones a dropped command kept.
TEST(Threads, PostsRacingTheTerminationAreRefused) {
  TestBackend b;
  owner = std::this_thread::get_id();
  ZynGPUApplication_iterate(b.app());
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = ZynGPUView_retain(b.view(w));  // the posters' own: the tree lets it go
  ZynGPUView_map(v);
  ZynGPUView_addEventHandler(v, countEvent, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        ZynGPUApplication_postCommand(b.app(), command, nullptr);
        ZynGPUView_postEvent(v, ZYNGPU_EVENT_RAISED);
        ZynGPUView_postEvent(v, ZYNGPU_EVENT_KEY_DOWN);  // bubbles to the root
        ZynGPUWindow_postEvent(w, ZYNGPU_EVENT_RAISED);
        ZynGPUView_postRedisplay(v);
        ZynGPUWindow_requestMove(w, t, i);
        ++posted;
        if (t == 0 && i == 200) ZynGPUApplication_terminate(b.app());
      }
    });
  while (ZynGPUApplication_getState(b.app()) != ZYNGPU_APP_TERMINATED)
    ZynGPUApplication_iterate(b.app());
  const int atEnd = posted.load();
  while (posted.load() < atEnd + 400) std::this_thread::yield();
  stop = true;
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(offOwner.load(), 0);
  EXPECT_EQ(ZynGPUView_getState(v), ZYNGPU_VIEW_TERMINATED);
  ZynGPUView_release(v);
  ZynGPUWindow_release(w);
}

}  // namespace
