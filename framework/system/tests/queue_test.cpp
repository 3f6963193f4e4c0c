// ZynQueue: order, callbacks on removal but not on pop, and the blocking queue between threads.
#include "zynsal/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "containers_support.h"

namespace {
// Checks a queue first on one thread and then between threads. Elements are either small integers
// disguised as pointers or reference-counted things, whose counts show who owns them after a pop,
// a removal or a clear. The smart pointer releases the queue when a test ends, so threads that use
// it must be joined before that.
struct QueueDeleter {
  void operator()(ZynQueue *q) const { ZynQueue_release(q); }
};
using QueuePtr = std::unique_ptr<ZynQueue, QueueDeleter>;
// Callers start at 1: tag 0 would be a null pointer, which is also what popping an empty queue
// returns.
void *tag(intptr_t i) { return reinterpret_cast<void *>(i); }
}  // namespace

TEST(Queue, PopsInPushOrder) {
  QueuePtr q(ZynQueue_new());
  EXPECT_EQ(ZynQueue_pop(q.get()), nullptr);
  for (intptr_t i = 1; i <= 3; ++i) ZynQueue_push(q.get(), tag(i));
  EXPECT_EQ(ZynQueue_peek(q.get()), tag(1));
  EXPECT_EQ(ZynQueue_count(q.get()), 3u);
  for (intptr_t i = 1; i <= 3; ++i) EXPECT_EQ(ZynQueue_pop(q.get()), tag(i));
  EXPECT_TRUE(ZynQueue_isEmpty(q.get()));
}

TEST(Queue, RemoveCallbackRunsForRemovalsNotPops) {
  QueuePtr q(ZynQueue_new());
  // With an element class set, each push retains its element, so the count is 2 while the thing is
  // queued.
  ZynQueue_setElementClass(q.get(), zyntest::thingClass());
  struct Seen {
    ZynQueue *queue;
    int calls;
  } seen{q.get(), 0};
  ZynQueue_setRemoveCallback(
      q.get(),
      [](ZynQueue *queue, void *, void *data) {
        auto *s = static_cast<Seen *>(data);
        EXPECT_EQ(queue, s->queue);
        ++s->calls;
      },
      &seen);
  void *a = zyntest::newThing(), *b = zyntest::newThing(), *c = zyntest::newThing();
  ZynQueue_push(q.get(), a);
  ZynQueue_push(q.get(), b);
  ZynQueue_push(q.get(), c);
  void *popped = ZynQueue_pop(q.get());
  EXPECT_EQ(popped, a);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(ZynObject_refCount(a), 2);  // the queue's reference is now ours
  ZynObject_releaseAny(popped);
  ZynQueue_removeNode(q.get(), ZynQueue_first(q.get()));
  ZynQueue_clear(q.get());
  // One call comes from removing the node of b and one from clearing out c; a was popped and adds
  // none.
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(ZynObject_refCount(b), 1);
  EXPECT_EQ(ZynObject_refCount(c), 1);
  for (void *o : {a, b, c}) ZynObject_releaseAny(o);
}

TEST(BlockingQueue, WaitTimesOutOrWakesOnPush) {
  QueuePtr q(ZynQueue_new());
  ASSERT_EQ(ZynQueue_makeBlocking(q.get()), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynQueue_waitNotEmpty(q.get(), 50), -1);
  // Leaves 5 ms of tolerance below the requested 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZynQueue_push(q.get(), tag(7));
  });
  EXPECT_EQ(ZynQueue_waitNotEmpty(q.get(), 5000), 0);
  EXPECT_EQ(ZynQueue_pop(q.get()), tag(7));
  producer.join();
}

TEST(BlockingQueue, ManyProducersAndConsumersLoseNothing) {
  QueuePtr q(ZynQueue_new());
  ZynQueue_makeBlocking(q.get());
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&] {
      for (intptr_t i = 1; i <= kPerProducer; ++i) ZynQueue_push(q.get(), tag(i));
    });
  }
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      while (taken.load() < 3 * kPerProducer) {
        // The short time-out lets a consumer look at the tally again. Without it, one that is
        // still waiting when the others take the last element would never leave.
        if (ZynQueue_waitNotEmpty(q.get(), 20) != 0) continue;
        void *o = ZynQueue_pop(q.get());  // another consumer may have been first
        if (!o) continue;
        sum.fetch_add(reinterpret_cast<intptr_t>(o));
        taken.fetch_add(1);
      }
    });
  }
  for (auto &t : threads) t.join();
  // Each producer adds 1 to 2000, which is 2001000, so the three together give 6003000. A lost or
  // doubled element would change the sum.
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}
