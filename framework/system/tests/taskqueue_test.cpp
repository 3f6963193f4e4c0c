// The timed task queue: due order of immediate and delayed entries, time-outs, removal, closing
// and the retains of the element class.
#include "zynsal/taskqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "zynsal/clock.h"
#include "zynsal/mp.h"
#include "zynsal_internal.h"

namespace {

uint64_t ms() { return ZynClock_monotonicMillis(); }

// Plain-pointer queue: the objects are just tags.
char tags[8];
void *tag(int i) { return &tags[i]; }
// A null result becomes -1, which lets the tests catch a timed-out pop with a simple range check.
int index(void *p) { return p ? static_cast<int>(static_cast<char *>(p) - tags) : -1; }

// A and C are due at once and leave in push order. D and E share a delay of 10 ms and also keep
// their push order, and B comes last at 50 ms although it was pushed second.
TEST(TaskQueue, ImmediateThenDelayedInDueOrder) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  ASSERT_NE(q, nullptr);
  uint64_t t0 = ms();
  ASSERT_NE(ZynMPTaskQueue_push(q, tag(0)), nullptr);             // A
  ASSERT_NE(ZynMPTaskQueue_pushDelayed(q, tag(1), 50), nullptr);  // B
  ASSERT_NE(ZynMPTaskQueue_push(q, tag(2)), nullptr);             // C
  ASSERT_NE(ZynMPTaskQueue_pushDelayed(q, tag(3), 10), nullptr);  // D
  ASSERT_NE(ZynMPTaskQueue_pushDelayed(q, tag(4), 10), nullptr);  // E, same delay as D
  std::string order;
  uint64_t dueD = 0, dueB = 0;
  for (int i = 0; i < 5; i++) {
    int got = index(ZynMPTaskQueue_pop(q, 2000));
    ASSERT_GE(got, 0);
    order += static_cast<char>('A' + got);
    if (got == 3) dueD = ms() - t0;
    if (got == 1) dueB = ms() - t0;
  }
  EXPECT_EQ(order, "ACDEB");
  // t0 was read before the pushes, so an entry handed out on time can never show less than its
  // delay.
  EXPECT_GE(dueD, 10u);
  EXPECT_GE(dueB, 50u);
  EXPECT_LT(dueB, 1000u);
  EXPECT_EQ(ZynMPTaskQueue_isEmpty(q), 1);
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, TimeOutsAndLongDelays) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  // An entry due in an hour keeps the queue non-empty without ever being ready, so each pop and
  // peek before the next push has to come back empty-handed.
  ZynMPTaskQueue_pushDelayed(q, tag(0), 3600000);
  uint64_t t0 = ms();
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 0), nullptr);
  EXPECT_LT(ms() - t0, 50u);
  t0 = ms();
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 100), nullptr);
  uint64_t waited = ms() - t0;
  EXPECT_GE(waited, 100u);
  EXPECT_LT(waited, 1000u);
  EXPECT_EQ(ZynMPTaskQueue_peek(q, 0), nullptr);
  // waitEmpty returns 1 when its time runs out. Entries that are not due yet still count as
  // content.
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(q, 0), 1);
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(q, 30), 1);
  EXPECT_EQ(ZynMPTaskQueue_isEmpty(q), 0);
  // A negative delay counts as due now and overtakes the hour-long entry.
  ZynMPTaskQueue_pushDelayed(q, tag(1), -5);
  // peek leaves the entry in place, so the pop after it returns the same object.
  EXPECT_EQ(ZynMPTaskQueue_peek(q, 0), tag(1));
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 0), tag(1));
  ZynMPTaskQueue_release(q);
}

// A consumer that polls with time-out 0 learns how long it may sleep.
TEST(TaskQueue, NextDueOfFirstWaitingEntry) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  // -1 means that there is nothing to wait for.
  EXPECT_EQ(ZynMPTaskQueue_nextDue(q), -1);
  ZynMPTaskQueueEntry *late = ZynMPTaskQueue_pushDelayed(q, tag(0), 5000);
  ZynMPTaskQueue_pushDelayed(q, tag(1), 200);
  int64_t due = ZynMPTaskQueue_nextDue(q);
  // The answer is in microseconds: a delay of 200 ms gives at most 200000. The lower bound leaves
  // 100 ms of slack for a slow machine.
  EXPECT_GT(due, 100000);
  EXPECT_LE(due, 200000);
  ZynMPTaskQueue_push(q, tag(2));
  // One entry that is ready brings the answer to 0, whatever the delayed ones say.
  EXPECT_EQ(ZynMPTaskQueue_nextDue(q), 0);
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 0), tag(2));
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 1000), tag(1));
  // About 200 ms of the 5000 have passed by now, leaving roughly 4800000 microseconds for the late
  // entry.
  EXPECT_EQ(ZynMPTaskQueue_nextDue(q) > 4000000, true);
  ZynMPTaskQueue_remove(q, late);
  EXPECT_EQ(ZynMPTaskQueue_nextDue(q), -1);
  ZynMPTaskQueue_pushDelayed(q, tag(3), 10);
  ZynMPTaskQueue_close(q);
  // The entry pushed with 10 ms was never popped, yet a closed queue reports nothing to wait for.
  EXPECT_EQ(ZynMPTaskQueue_nextDue(q), -1);
  EXPECT_EQ(ZynMPTaskQueue_nextDue(nullptr), -1);
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, RemoveDelayedEntries) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  ZynMPTaskQueueEntry *first = ZynMPTaskQueue_pushDelayed(q, tag(0), 20);
  ZynMPTaskQueueEntry *second = ZynMPTaskQueue_pushDelayed(q, tag(1), 40);
  ZynMPTaskQueueEntry *third = ZynMPTaskQueue_pushDelayed(q, tag(2), 60);
  EXPECT_EQ(ZynMPTaskQueue_entryObject(second), tag(1));
  EXPECT_EQ(ZynMPTaskQueue_remove(q, first), 0);  // the earliest: the next becomes earliest
  EXPECT_EQ(ZynMPTaskQueue_remove(q, third), 0);  // the last
  EXPECT_EQ(ZynMPTaskQueue_remove(q, nullptr), -1);
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 2000), tag(1));
  // The wait of 100 ms runs past the 60 ms of the third entry, so a removal that had not worked
  // would show up here.
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 100), nullptr);
  ZynMPTaskQueue_release(q);
}

// Entries are carved from blocks of a few dozen and reused once a block has drained: order,
// due times and handles must hold across block boundaries and reuse.
TEST(TaskQueue, ManyEntriesKeepOrderAndHandles) {
  // Each entry has its own address, so a lost, doubled or swapped entry is noticed at the exact
  // index.
  static int items[500];
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  ZynMPTaskQueue *other = ZynMPTaskQueue_new(nullptr);
  int next = 0, expect = 0;
  for (; next < 200; next++) ZynMPTaskQueue_push(q, &items[next]);
  // Popping 150 of the 200 leaves 50 live entries while earlier slots become free, so the later
  // pushes mix reused and new slots.
  for (; expect < 150; expect++) ASSERT_EQ(ZynMPTaskQueue_pop(q, 0), &items[expect]);
  // The delayed entries use indexes 497 to 499, which the loops never reach because they stop at
  // 400. They are pushed with the longest delay first, so their due order is the reverse of their
  // push order.
  ZynMPTaskQueueEntry *hour = ZynMPTaskQueue_pushDelayed(q, &items[499], 3600000);
  ZynMPTaskQueueEntry *late = ZynMPTaskQueue_pushDelayed(q, &items[498], 40);
  ZynMPTaskQueueEntry *soon = ZynMPTaskQueue_pushDelayed(q, &items[497], 20);
  for (; next < 400; next++) ZynMPTaskQueue_push(q, &items[next]);
  EXPECT_EQ(ZynMPTaskQueue_remove(other, soon), -1);  // not that queue's entry
  EXPECT_EQ(ZynMPTaskQueue_remove(q, hour), 0);
  EXPECT_EQ(ZynMPTaskQueue_remove(q, hour), -1);  // already gone
  for (; expect < 400; expect++) ASSERT_EQ(ZynMPTaskQueue_pop(q, 0), &items[expect]);
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 0), nullptr);  // only the delayed ones are left
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 2000), &items[497]);
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 2000), &items[498]);
  // This entry left through pop, not through remove; its handle is refused just the same.
  EXPECT_EQ(ZynMPTaskQueue_remove(q, late), -1);
  EXPECT_EQ(ZynMPTaskQueue_isEmpty(q), 1);
  ZynMPTaskQueue_release(other);
  ZynMPTaskQueue_release(q);
}

// A handle kept after its entry left names nothing: while the slot it pointed at is handed out
// again and again, removing through it is refused and the live entries stay queued.
TEST(TaskQueue, StaleHandlesAreRefusedAfterTheirSlotIsReused) {
  static int items[1000];
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  // The three ways an entry can leave the queue. Each runs against a queue holding only the stale
  // entry, so the pop is certain to take that one.
  struct {
    const char *how;
    void (*leave)(ZynMPTaskQueue *, ZynMPTaskQueueEntry *);
  } ways[] = {
      {"popped", [](ZynMPTaskQueue *q, ZynMPTaskQueueEntry *) { ZynMPTaskQueue_pop(q, 0); }},
      {"removed", [](ZynMPTaskQueue *q, ZynMPTaskQueueEntry *e) { ZynMPTaskQueue_remove(q, e); }},
      {"cleared", [](ZynMPTaskQueue *q, ZynMPTaskQueueEntry *) { ZynMPTaskQueue_clear(q); }},
  };
  for (const auto &way : ways) {
    SCOPED_TRACE(way.how);
    ZynMPTaskQueueEntry *stale = ZynMPTaskQueue_push(q, tag(0));
    way.leave(q, stale);
    // A single entry is live in each round. If the stale handle matched the reused slot, remove
    // would return 0 and the pop would find nothing. A thousand rounds give the same slot many
    // chances to come back.
    for (int i = 0; i < 1000; i++) {
      ASSERT_NE(ZynMPTaskQueue_push(q, &items[i]), nullptr);
      ASSERT_EQ(ZynMPTaskQueue_remove(q, stale), -1) << "round " << i;
      ASSERT_EQ(ZynMPTaskQueue_pop(q, 0), &items[i]);
    }
  }
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, WaitEmptyEndsWithTheLastPop) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  ZynMPTaskQueue_push(q, tag(0));
  // The consumer empties the queue after about 30 ms, while the main thread is already waiting.
  std::thread consumer([q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ZynMPTaskQueue_pop(q, 0);
  });
  uint64_t t0 = ms();
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(q, 5000), 0);
  // The bound lies far below the 5000 ms limit, so it tells a wake-up by the last pop from a wait
  // that ran its full time.
  EXPECT_LT(ms() - t0, 2000u);
  consumer.join();
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, CloseWakesBlockedConsumerAndRefusesPushes) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  std::atomic<bool> returned{false};
  // Starts as a real object, so the null checked later must have come from the pop.
  void *got = tag(0);
  std::thread consumer([&] {
    // A time-out of -1 waits without limit; only an entry or the close can end it.
    got = ZynMPTaskQueue_pop(q, -1);
    returned = true;
  });
  // Gives the consumer time to block, so that the close meets a waiting thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  uint64_t t0 = ms();
  EXPECT_EQ(ZynMPTaskQueue_close(q), 0);
  // got is a plain variable written by the consumer, so it may be read only after this join.
  consumer.join();
  EXPECT_LT(ms() - t0, 400u);  // woken, not found by the periodic re-check
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(ZynMPTaskQueue_isClosed(q), 1);
  EXPECT_EQ(ZynMPTaskQueue_push(q, tag(1)), nullptr);
  // Closing again succeeds and changes nothing.
  EXPECT_EQ(ZynMPTaskQueue_close(q), 0);
  EXPECT_EQ(ZynMPTaskQueue_isClosed(q), 1);
  // Even without a time limit this returns, because nothing is queued.
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(q, -1), 0);
  ZynMPTaskQueue_release(q);
}

// Closing and waking need the monitor: when it cannot be taken they fail and change nothing.
TEST(TaskQueue, CloseAndWakeFailWithoutTheMonitor) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  ZynMPTaskQueue_push(q, tag(0));
  // The swap hands back the real monitor, which has to be kept and put back before the queue is
  // used normally again.
  ZynMPMonitor *monitor = zynsal::detail::swapTaskQueueMonitor(q, nullptr);
  EXPECT_EQ(ZynMPTaskQueue_close(q), -1);
  EXPECT_EQ(ZynMPTaskQueue_wake(q), -1);
  zynsal::detail::swapTaskQueueMonitor(q, monitor);
  // The failed close left the queue open, and the entry pushed before it can still be popped.
  EXPECT_EQ(ZynMPTaskQueue_isClosed(q), 0);
  EXPECT_EQ(ZynMPTaskQueue_pop(q, 0), tag(0));
  EXPECT_EQ(ZynMPTaskQueue_wake(q), 0);
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, ElementClassRetainsAndReleases) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_newForTasks();
  ASSERT_NE(q, nullptr);
  ZynTask *a = ZynTask_new();
  ZynTask *b = ZynTask_new();
  ASSERT_NE(ZynMPTaskQueue_push(q, a), nullptr);
  ASSERT_NE(ZynMPTaskQueue_pushDelayed(q, b, 10000), nullptr);
  // One reference belongs to the test and one was added by the push, for immediate and delayed
  // entries alike.
  EXPECT_EQ(ZynObject_refCount(a), 2);
  EXPECT_EQ(ZynObject_refCount(b), 2);
  // Objects of another class are refused; so is changing the class of a non-empty queue.
  ZynMPTaskQueue *other = ZynMPTaskQueue_new(nullptr);
  // A queue serves here as an object of the wrong class.
  EXPECT_EQ(ZynMPTaskQueue_push(q, other), nullptr);
  EXPECT_EQ(ZynMPTaskQueue_setElementClass(q, ZynMPTaskQueue_class()), -1);
  // Setting the class the queue already has is accepted even while entries are waiting.
  EXPECT_EQ(ZynMPTaskQueue_setElementClass(q, ZynTask_class()), 0);
  void *popped = ZynMPTaskQueue_pop(q, 0);
  EXPECT_EQ(popped, a);
  EXPECT_EQ(ZynObject_refCount(a), 2);  // the queue's reference passed to us
  // Gives up the reference received from the pop; the one from ZynTask_new stays until the end of
  // the test.
  ZynTask_release(a);
  EXPECT_EQ(ZynMPTaskQueue_clear(q), 0);
  // Clearing drops the queue's reference to an entry that was not due yet, so the count falls from
  // 2 to 1.
  EXPECT_EQ(ZynObject_refCount(b), 1);
  // The queue is empty now, so its class may change, here to none.
  EXPECT_EQ(ZynMPTaskQueue_setElementClass(q, nullptr), 0);
  ZynMPTaskQueue_release(other);
  ZynTask_release(a);
  ZynTask_release(b);
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, ManyProducersAndConsumersLoseNothing) {
  ZynMPTaskQueue *q = ZynMPTaskQueue_new(nullptr);
  constexpr int kPer = 5000;
  std::atomic<int> taken{0};
  std::thread consumers[3], producers[3];
  // With no time limit, null can reach a consumer only through the close, which makes it the
  // signal to stop.
  for (auto &c : consumers)
    c = std::thread([&] {
      while (ZynMPTaskQueue_pop(q, -1) != nullptr) taken++;
    });
  for (int i = 0; i < 3; i++)
    producers[i] = std::thread([&, i] {
      // Each seventh push, starting with k = 0, is delayed by 1 ms, so both kinds of entry
      // compete: 715 delayed and 4285 immediate ones per producer.
      for (int k = 0; k < kPer; k++)
        (k % 7 == 0) ? ZynMPTaskQueue_pushDelayed(q, tag(i), 1) : ZynMPTaskQueue_push(q, tag(i));
    });
  for (auto &p : producers) p.join();
  // The order matters: first all producers finish, since a closed queue refuses pushes, then the
  // queue drains, and only then is it closed.
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(q, 10000), 0);
  ZynMPTaskQueue_close(q);
  for (auto &c : consumers) c.join();
  // The total of 15000 is read after the joins because a consumer raises the counter only after
  // its pop, when the queue may already count as empty.
  EXPECT_EQ(taken.load(), 3 * kPer);
  ZynMPTaskQueue_release(q);
}

TEST(TaskQueue, NullQueue) {
  EXPECT_EQ(ZynMPTaskQueue_push(nullptr, tag(0)), nullptr);
  EXPECT_EQ(ZynMPTaskQueue_pop(nullptr, 0), nullptr);
  // A null queue counts as empty and closed, so even an unlimited wait returns at once instead of
  // blocking.
  EXPECT_EQ(ZynMPTaskQueue_waitEmpty(nullptr, -1), 0);
  EXPECT_EQ(ZynMPTaskQueue_isClosed(nullptr), 1);
  EXPECT_EQ(ZynMPTaskQueue_isEmpty(nullptr), 1);
  EXPECT_EQ(ZynMPTaskQueue_close(nullptr), -1);
  EXPECT_EQ(ZynMPTaskQueue_entryObject(nullptr), nullptr);
}

}  // namespace
