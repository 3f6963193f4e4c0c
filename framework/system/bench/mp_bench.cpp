// The worker pool against a minimal std::thread pool with one mutex, one condition variable and a
// deque, both with the same number of workers: 100k empty tasks submitted, then waited for.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/mp.h"

namespace {

// Times bursts of empty tasks through two thread pools, so the cost is queueing, waking and
// completion tracking rather than work. Both pools take their thread count from one cached value,
// are created before the timed loop and are reused by its iterations; each iteration submits the
// whole burst and then waits until it has finished.
constexpr int kTasks = 100000;

int32_t workerCount() {
  // The static initializer runs once, so the temporary pool that supplies the default size is
  // created and shut down a single time.
  static int32_t n = [] {
    ZynMP *probe = ZynMP_new();
    int32_t size = ZynMP_getSize(probe);
    ZynMP_shutdownAndWait(probe);
    ZynMP_release(probe);
    return size;
  }();
  return n;
}

void emptyTask(void *) {}

void pool_100k_tasks_ours(benchmark::State &state) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, workerCount());
  ZynMP_getSize(pool);
  for (auto _ : state) {
    for (int i = 0; i < kTasks; i++) ZynMP_submit(pool, emptyTask, nullptr);
    ZynMP_waitIdle(pool);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  ZynMP_shutdownAndWait(pool);
  ZynMP_release(pool);
}
// Wall time is used because much of the work happens on worker threads, which the CPU time of the
// submitting thread would miss.
BENCHMARK(pool_100k_tasks_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

class PlainPool {
 public:
  explicit PlainPool(int n) {
    for (int i = 0; i < n; i++) threads_.emplace_back([this] { loop(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> hold(m_);
      // Setting the flag under the mutex prevents a worker from testing the condition, missing the
      // notification and then sleeping through the join.
      stop_ = true;
    }
    cv_.notify_all();
    for (auto &t : threads_) t.join();
  }
  void submit(void (*fn)(void *), void *data) {
    {
      std::lock_guard<std::mutex> hold(m_);
      q_.emplace_back(fn, data);
      pending_++;
    }
    cv_.notify_one();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> hold(m_);
    // The count covers queued and running tasks; an empty queue alone would not show that the last
    // task had finished.
    idle_.wait(hold, [this] { return pending_ == 0; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      cv_.wait(hold, [this] { return stop_ || !q_.empty(); });
      // A stopping worker leaves only once the queue is empty, so tasks already submitted still
      // run.
      if (q_.empty()) return;
      auto job = q_.front();
      q_.pop_front();
      // The task runs unlocked so that other workers and the submitter can proceed.
      hold.unlock();
      job.first(job.second);
      hold.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<std::pair<void (*)(void *), void *>> q_;
  std::vector<std::thread> threads_;
  long pending_ = 0;
  bool stop_ = false;
};

void pool_100k_tasks_peer(benchmark::State &state) {
  PlainPool pool(workerCount());
  for (auto _ : state) {
    for (int i = 0; i < kTasks; i++) pool.submit(emptyTask, nullptr);
    pool.waitIdle();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(pool_100k_tasks_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
