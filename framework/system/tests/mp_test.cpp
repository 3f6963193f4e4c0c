// The worker pool: inline running without workers, the size rule, waiting for idleness, closing,
// shutdown, extra workers and tasks' own hooks.
#include "zynsal/mp.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zynsal/thread.h"
#include "zynsal_internal.h"

namespace {

// Most cases build a pool, settle its size, hand it tasks made of a function and a data pointer,
// and read the outcome through locals the tasks wrote to. The size must be requested before
// anything starts the pool, and the pool must be idle or shut down before those locals go out of
// scope. The fake processor count, the task-taken hook and the global race pointer outlive a
// single pool, so the tests that set them also clear them.
void countUp(void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }

TEST(MP, WorkerCountRule) {
  // The expected values fit 1.2 times the processor count, rounded down: 8 gives 9.6 and so 9,
  // while 4 gives 4.8 and stays 4. Negative counts give 0, and 300 gives the same 307 as 256, so
  // the growth is capped.
  struct {
    int32_t processors, workers;
  } cases[] = {{-1, 0}, {0, 0},   {1, 1},   {2, 2},     {3, 3},    {4, 4},
               {8, 9},  {16, 19}, {64, 76}, {256, 307}, {300, 307}};
  for (auto c : cases)
    EXPECT_EQ(zynsal::detail::wantedWorkers(c.processors), c.workers) << c.processors;
}

// Kept outside the function so that a test can change the count while the source stays installed.
std::atomic<int32_t> gFakeProcessors{8};
int32_t fakeProcessors() { return gFakeProcessors.load(); }

TEST(MP, SizeComesFromTheProcessorCount) {
  zynsal::detail::setProcessorCountSource(fakeProcessors);
  struct {
    int32_t processors, workers;
  } cases[] = {{8, 9}, {2, 2}, {0, 0}};
  for (auto c : cases) {
    gFakeProcessors = c.processors;
    // Each count needs a new pool, because a pool keeps the size it started with. No size is
    // requested, so the installed source has to decide.
    ZynMP *pool = ZynMP_new();
    EXPECT_EQ(ZynMP_getSize(pool), c.workers) << c.processors;
    EXPECT_EQ(ZynMP_shutdown(pool, -1), 0);
    ZynMP_release(pool);
  }
  // Without this, later tests in the same process would still be sized by the fake count.
  zynsal::detail::setProcessorCountSource(nullptr);
}

TEST(MP, SizeZeroRunsInline) {
  ZynMP *pool = ZynMP_new();
  EXPECT_EQ(ZynMP_setSize(pool, 0), 0);
  pthread_t caller = pthread_self();
  struct Seen {
    pthread_t caller;
    bool same = false;
  } seen{caller};
  // The task has already run when the submission returns, so its result can be read without
  // waiting for idleness.
  EXPECT_EQ(ZynMP_submit(
                pool,
                [](void *d) {
                  auto *s = static_cast<Seen *>(d);
                  s->same = pthread_equal(s->caller, pthread_self());
                },
                &seen),
            0);
  EXPECT_TRUE(seen.same);
  EXPECT_EQ(ZynMP_getSize(pool), 0);
  ZynMP_release(pool);
  // A null pool runs inline too.
  std::atomic<int> n{0};
  EXPECT_EQ(ZynMP_submit(nullptr, countUp, &n), 0);
  EXPECT_EQ(n.load(), 1);
}

TEST(MP, SetSizeKeepsTheFirstRequest) {
  ZynMP *pool = ZynMP_new();
  EXPECT_EQ(ZynMP_setSize(pool, 3), 3);
  // The return value is the size in force, not the one asked for: 5 is requested and 3 comes back.
  EXPECT_EQ(ZynMP_setSize(pool, 5), 3);
  EXPECT_EQ(ZynMP_getSize(pool), 3);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
  // Once started, a first request changes nothing.
  zynsal::detail::setProcessorCountSource(fakeProcessors);
  gFakeProcessors = 2;
  pool = ZynMP_new();
  // Asking for the size is enough to settle it at the fake count of 2, so the request for 6 that
  // follows comes too late.
  EXPECT_EQ(ZynMP_getSize(pool), 2);
  ZynMP_setSize(pool, 6);
  EXPECT_EQ(ZynMP_getSize(pool), 2);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
  // A negative count requests nothing: a later request, or else the processor count, decides.
  pool = ZynMP_new();
  EXPECT_LT(ZynMP_setSize(pool, -1), 0);
  EXPECT_EQ(ZynMP_setSize(pool, 3), 3);
  EXPECT_EQ(ZynMP_getSize(pool), 3);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
  pool = ZynMP_new();
  ZynMP_setSize(pool, -5);
  // The fake source is still installed with a count of 2, which is where this size comes from.
  EXPECT_EQ(ZynMP_getSize(pool), 2);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
  zynsal::detail::setProcessorCountSource(nullptr);
}

// A pool closed while a worker holds a task it has just taken: an idle wait that starts then
// must not return before that task has finished (it is either run to the end or never run).
struct ClosingRace {
  ZynMP *pool = nullptr;
  std::atomic<bool> waitReturned{false};
  std::atomic<bool> returnedBeforeTheTaskEnded{false};
  std::atomic<bool> taskEnded{false};
  // Also serves as the mark that the hook has done its work: once it is joinable, later calls of
  // the hook return at once.
  std::thread waiter;
};
// The hook receives only the pool, so it finds the state of the running test here.
ClosingRace *gRace = nullptr;

void closeWhileTaken(ZynMP *pool) {
  ClosingRace *r = gRace;
  if (r == nullptr || pool != r->pool || r->waiter.joinable()) return;
  ZynMP_close(pool);
  // The wait needs its own thread. Made from the hook itself, it would block the very worker that
  // holds the task, and neither could go on.
  r->waiter = std::thread([r] {
    ZynMP_waitIdle(r->pool);
    // Recorded before waitReturned is set, so a test that sees waitReturned also sees the final
    // verdict.
    r->returnedBeforeTheTaskEnded = !r->taskEnded.load();
    r->waitReturned = true;
  });
  // Room for a wrong early return to happen before the task runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(MP, WaitIdleOnAClosingPoolWaitsForTheTakenTask) {
  ClosingRace race;
  race.pool = ZynMP_new();
  ZynMP_setSize(race.pool, 1);
  ASSERT_EQ(ZynMP_getSize(race.pool), 1);
  // Set before the hook is installed and cleared after it is removed, so an installed hook finds
  // the race it belongs to.
  gRace = &race;
  zynsal::detail::setTaskTakenHook(closeWhileTaken);
  ASSERT_EQ(ZynMP_submit(
                race.pool, [](void *d) { static_cast<ClosingRace *>(d)->taskEnded = true; }, &race),
            0);
  // Polling ends after 5000 sleeps of at least 1 ms, so a wait that never returns is reported by
  // the next expectation before anything joins the thread.
  for (int i = 0; i < 5000 && !race.waitReturned; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(race.waitReturned.load());
  EXPECT_FALSE(race.returnedBeforeTheTaskEnded.load());
  EXPECT_TRUE(race.taskEnded.load());
  EXPECT_EQ(ZynMP_shutdown(race.pool, -1), 0);
  zynsal::detail::setTaskTakenHook(nullptr);
  gRace = nullptr;
  if (race.waiter.joinable()) race.waiter.join();
  ZynMP_release(race.pool);
}

// Repeated enough to catch a task counted neither as queued nor as running.
TEST(MP, WaitIdleSeesEveryTaskFinished) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 6);
  for (int round = 0; round < 300; round++) {
    std::atomic<int> n{0};
    // Runs from 1 to 97 and starts over (round 96 gives 97, round 97 gives 1), covering rounds
    // with fewer tasks than the six workers and rounds with many more.
    int count = 1 + round % 97;
    for (int i = 0; i < count; i++) ASSERT_EQ(ZynMP_submit(pool, countUp, &n), 0);
    // The counter lives only for this round, so each task must be done with it before the loop
    // body ends.
    ASSERT_EQ(ZynMP_waitIdle(pool), 0);
    ASSERT_EQ(n.load(), count) << "round " << round;
    ASSERT_EQ(ZynMP_busyCount(pool), 0);
  }
  // Tasks slow enough that workers are busy while the waiter arrives.
  std::atomic<int> slow{0};
  for (int i = 0; i < 12; i++)
    ZynMP_submit(
        pool,
        [](void *d) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          countUp(d);
        },
        &slow);
  ZynMP_waitIdle(pool);
  EXPECT_EQ(slow.load(), 12);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
}

TEST(MP, SubmitAfterCloseFails) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 2);
  EXPECT_EQ(ZynMP_getSize(pool), 2);
  EXPECT_EQ(ZynMP_close(pool), 0);
  std::atomic<int> n{0};
  EXPECT_EQ(ZynMP_submit(pool, countUp, &n), -1);
  ZynTask *task = ZynTask_new();
  ZynTask_setFunction(task, countUp, &n);
  EXPECT_EQ(ZynMP_submitTask(pool, task), -1);
  // A refused task is not kept by the pool: the caller's reference is the only one, and the caller
  // must release it.
  EXPECT_EQ(ZynObject_refCount(task), 1);
  ZynTask_release(task);
  EXPECT_EQ(ZynMP_waitIdle(pool), 0);
  EXPECT_EQ(ZynMP_shutdown(pool, -1), 0);
  EXPECT_EQ(n.load(), 0);
  ZynMP_release(pool);
  EXPECT_EQ(ZynMP_close(nullptr), -1);
  EXPECT_EQ(ZynMP_shutdown(nullptr, 0), -1);
}

// Holds a function in place: entered tells the test that it is running, and open lets it return.
// It must be opened before a wait without limit.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
};

intptr_t gatedWorker(ZynMPWorker *, void *data) {
  auto *g = static_cast<Gate *>(data);
  g->entered++;
  while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 5;
}

TEST(MP, ShutdownWaitsForExtraWorkers) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 2);
  Gate gate;
  ZynMPWorker *a = ZynMP_startWorker(pool, gatedWorker, &gate);
  ZynMPWorker *b = ZynMP_startWorker(pool, gatedWorker, &gate);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZynMPWorker_getId(a), 1);
  EXPECT_EQ(ZynMPWorker_getId(b), 2);
  EXPECT_EQ(ZynMP_getSize(pool), 2);  // extra workers do not count
  ZynMP *owner = ZynMPWorker_getPool(a);
  EXPECT_EQ(owner, pool);
  // ZynMPWorker_getPool hands out a reference of its own, which is given back here.
  ZynMP_release(owner);

  // A time-out of 0 only asks: the result 1 means that workers are still running, as both are held
  // at the gate.
  EXPECT_EQ(ZynMP_shutdown(pool, 0), 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynMP_shutdown(pool, 50), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  gate.open = true;
  EXPECT_EQ(ZynMP_shutdown(pool, -1), 0);
  EXPECT_EQ(ZynMPWorker_getPool(a), nullptr);
  // The gate is open by now, so the function returns its 5 without looping.
  EXPECT_EQ(ZynMPWorker_callFunction(a), 5);
  ZynMPWorker_release(a);
  ZynMPWorker_release(b);
  ZynMP_release(pool);
}

TEST(MP, ShutdownWithTimeOutAfterQuickWork) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 3);
  std::atomic<int> n{0};
  for (int i = 0; i < 50; i++) ZynMP_submit(pool, countUp, &n);
  ZynMP_waitIdle(pool);
  EXPECT_EQ(ZynMP_shutdown(pool, 5000), 0);
  EXPECT_EQ(n.load(), 50);
  ZynMP_release(pool);
}

TEST(MP, TaskHooksAndValues) {
  // Each callback writes its own number into the next place, so the array shows the order of the
  // calls and n their count.
  struct Log {
    int order[3] = {0, 0, 0};
    int n = 0;
  } log;
  ZynTask *task = ZynTask_new();
  ZynTask_setPreFunction(
      task,
      [](ZynTask *, void *d) { static_cast<Log *>(d)->order[static_cast<Log *>(d)->n++] = 1; },
      &log);
  ZynTask_setFunction(
      task, [](void *d) { static_cast<Log *>(d)->order[static_cast<Log *>(d)->n++] = 2; }, &log);
  ZynTask_setDestroyFunction(
      task,
      [](ZynTask *, void *d) { static_cast<Log *>(d)->order[static_cast<Log *>(d)->n++] = 3; },
      &log);
  EXPECT_EQ(ZynTask_setIntValue(task, 17), 0);
  EXPECT_EQ(ZynTask_getIntValue(task), 17);
  EXPECT_EQ(ZynTask_setPointerValue(task, &log), 0);
  EXPECT_EQ(ZynTask_getPointerValue(task), &log);
  ZynTask *held = ZynTask_new();
  EXPECT_EQ(ZynTask_setObjectValue(task, held), 0);
  // One reference is the test's and one the task's. The getter below adds a third, which is
  // released right after the comparison.
  EXPECT_EQ(ZynObject_refCount(held), 2);
  void *back = ZynTask_getObjectValue(task);
  EXPECT_EQ(back, held);
  ZynTask_release(static_cast<ZynTask *>(back));

  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 1);
  EXPECT_EQ(ZynMP_submitTask(pool, task), 0);
  ZynMP_waitIdle(pool);
  // Gives up the test's reference. The log is read only after the shutdown, when the pool has let
  // go of the task too.
  ZynTask_release(task);
  ZynMP_shutdown(pool, -1);
  ZynMP_release(pool);
  EXPECT_EQ(log.n, 3);
  EXPECT_EQ(log.order[0], 1);
  EXPECT_EQ(log.order[1], 2);
  EXPECT_EQ(log.order[2], 3);
  EXPECT_EQ(ZynObject_refCount(held), 1);  // released with the task
  ZynTask_release(held);
  EXPECT_EQ(ZynMP_submitTask(pool == nullptr ? nullptr : nullptr, nullptr), 0);
  EXPECT_EQ(ZynTask_run(nullptr), -1);
}

TEST(MP, ClosingDiscardsQueuedTasks) {
  ZynMP *pool = ZynMP_new();
  ZynMP_setSize(pool, 1);
  Gate gate;
  ZynMP_submit(
      pool,
      [](void *d) {
        auto *g = static_cast<Gate *>(d);
        // Proves that the task is running and no longer queued. The test waits for this, since
        // closing earlier could discard this task as well.
        g->entered++;
        while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &gate);
  while (gate.entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> n{0};
  for (int i = 0; i < 10; i++) ZynMP_submit(pool, countUp, &n);
  // Only the running task counts as busy, not the ten queued behind it.
  EXPECT_EQ(ZynMP_busyCount(pool), 1);
  ZynMP_close(pool);
  // Opened only after closing; otherwise the single worker could finish early and start on the
  // queued tasks.
  gate.open = true;
  EXPECT_EQ(ZynMP_waitIdle(pool), 0);
  EXPECT_EQ(ZynMP_shutdown(pool, -1), 0);
  EXPECT_EQ(n.load(), 0);
  ZynMP_release(pool);
}

}  // namespace
