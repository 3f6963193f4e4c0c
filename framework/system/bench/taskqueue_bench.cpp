// The timed task queue with one producer and one consumer against a mutex, a deque and a
// condition variable doing the same hand-over.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "qorn_bench.h"
#include "zynsal/taskqueue.h"

namespace {

// Times the hand-over of kItems pointers from the benchmark thread to a consumer thread, once
// through the library's queue and once through a locked deque. Each iteration builds a fresh queue
// and thread, so their creation and the join are part of the measured time. Pushes and pops must
// match in number, or the join would never return.
constexpr int kItems = 100000;
// Only its address travels through the queues; the value is never read.
char gItem;

void queue_1p1c_ours(benchmark::State &state) {
  for (auto _ : state) {
    ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
    std::thread consumer([q] {
      for (int i = 0; i < kItems; i++) benchmark::DoNotOptimize(ZynMPTaskQueue_pop(q, -1));
    });
    for (int i = 0; i < kItems; i++) ZynMPTaskQueue_push(q, &gItem);
    // The consumer uses q until its last pop, so it must finish before the release.
    consumer.join();
    ZynMPTaskQueue_release(q);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(queue_1p1c_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void queue_1p1c_peer(benchmark::State &state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<void *> q;
    std::thread consumer([&] {
      for (int i = 0; i < kItems; i++) {
        std::unique_lock<std::mutex> hold(m);
        // The predicate covers items pushed before the wait began, whose notification nobody
        // received, as well as spurious wake-ups.
        cv.wait(hold, [&] { return !q.empty(); });
        benchmark::DoNotOptimize(q.front());
        q.pop_front();
      }
    });
    for (int i = 0; i < kItems; i++) {
      {
        std::lock_guard<std::mutex> hold(m);
        q.push_back(&gItem);
      }
      cv.notify_one();
    }
    consumer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(queue_1p1c_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
