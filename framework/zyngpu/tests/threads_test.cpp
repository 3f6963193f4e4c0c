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

}  // namespace
