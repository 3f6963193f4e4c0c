// Key events posted to a view three levels deep and delivered up to an application handler,
// against a plain queue of heap events with std::function handlers up a parent chain; and the
// cost of one loop pass with no window and with 50 idle ones.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "backend.h"
#include "qorn_bench.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"

namespace {

constexpr int kEvents = 100000;

int count(void *, ZynGPUEvent *, void *data) {
  ++*static_cast<long *>(data);
  return 0;
}

void key_events_ours(benchmark::State &state) {
  gputest::TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  for (int level = 0; level < 2; ++level) {
    ZynGPUView *child = ZynGPUView_new(b.app());
    ZynGPUView_setParent(child, v);
    ZynGPUView_release(child);
    v = child;
  }
  ZynGPUApplication_dispatchEvents(b.app());
  long handled = 0;
  ZynGPUApplication_addEventHandler(b.app(), count, &handled);
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) ZynGPUView_postEvent(v, ZYNGPU_EVENT_KEY_DOWN);
    ZynGPUApplication_dispatchEvents(b.app());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  if (handled != long(state.iterations()) * kEvents) state.SkipWithError("events lost");
  ZynGPUWindow_release(w);
}
BENCHMARK(key_events_ours)->Unit(benchmark::kMillisecond);

struct Event {
  int type;
  struct Node *target;
};
struct Node {
  Node *parent = nullptr;
  std::vector<std::function<int(Event &)>> handlers;
};

void key_events_peer(benchmark::State &state) {
  std::mutex lock;
  std::deque<Event *> queue;
  Node app, root, a, b, c;
  root.parent = nullptr, a.parent = &root, b.parent = &a, c.parent = &b;
  long handled = 0;
  app.handlers.push_back([&](Event &) { return ++handled, 0; });
  auto deliver = [&](Event &e) {
    int result = 0;
    for (Node *n = e.target; n && result != 1; n = n->parent)
      for (auto &h : n->handlers)
        if ((result = h(e)) == 1) break;
    if (result != 1)
      for (auto &h : app.handlers) h(e);
  };
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      auto *e = new Event{16, &c};
      std::lock_guard<std::mutex> hold(lock);
      queue.push_back(e);
    }
    for (;;) {
      Event *e;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (queue.empty()) break;
        e = queue.front();
        queue.pop_front();
      }
      deliver(*e);
      delete e;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  benchmark::DoNotOptimize(handled);
}
BENCHMARK(key_events_peer)->Unit(benchmark::kMillisecond);

// One pass of the loop with the given number of open, idle windows.
void idle_pass(benchmark::State &state) {
  gputest::TestBackend b;
  std::vector<ZynGPUWindow *> windows;
  for (int i = 0; i < state.range(0); ++i) {
    windows.push_back(b.window());
    ZynGPUWindow_open(windows.back());
  }
  ZynGPUApplication_iterate(b.app());
  for (auto _ : state) ZynGPUApplication_iterate(b.app());
  for (ZynGPUWindow *w : windows) ZynGPUWindow_release(w);
}
BENCHMARK(idle_pass)->Arg(0)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
