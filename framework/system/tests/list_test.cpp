// ZynList: placement of insertions, element-class references, removal and walking, and the
// blocking list shared between threads.
#include "zynsal/list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "containers_support.h"
#include "zynsal/mem.h"

namespace {

// Checks the list on one thread first and then shared between threads, mostly by comparing its
// contents with a literal sequence. Elements are either small integers in pointer form, made by
// tag and read back by contents, or counted objects once an element class is set. The threads
// started here touch elements only after the list has been made blocking, and they are joined
// before ListPtr releases it.
struct ListDeleter {
  void operator()(ZynList *l) const { ZynList_release(l); }
};
using ListPtr = std::unique_ptr<ZynList, ListDeleter>;

// Reads each object as a number and never follows it, so it suits lists filled through tag.
std::vector<intptr_t> contents(ZynList *l) {
  std::vector<intptr_t> out;
  for (ZynListNode *n = ZynList_first(l); n; n = ZynList_next(l, n)) {
    out.push_back(reinterpret_cast<intptr_t>(ZynListNode_object(n)));
  }
  return out;
}

// The result is not an address: it must not be dereferenced, nor given to a list with an element
// class, which expects real objects.
void *tag(intptr_t i) { return reinterpret_cast<void *>(i); }

}  // namespace

TEST(List, InsertionsLandWhereAsked) {
  ListPtr l(ZynList_new());
  ZynListNode *two = ZynList_append(l.get(), tag(2));
  ZynList_insertAfter(l.get(), tag(1), nullptr);   // front
  ZynList_insertBefore(l.get(), tag(9), nullptr);  // end
  // The order so far is 1, 2, 9, so placing 3 after the node of 2 gives 1, 2, 3, 9. The next two
  // calls put 0 and then -1 ahead of that.
  ZynList_insertAfter(l.get(), tag(3), two);
  ZynList_insertBefore(l.get(), tag(0), ZynList_first(l.get()));
  ZynList_prepend(l.get(), tag(-1));
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{-1, 0, 1, 2, 3, 9}));
  EXPECT_EQ(ZynList_count(l.get()), 6u);
  EXPECT_EQ(ZynListNode_object(ZynList_nodeAt(l.get(), 0)), tag(-1));
  EXPECT_EQ(ZynListNode_object(ZynList_nodeAt(l.get(), 4)), tag(3));  // walked from the back
  // Six nodes have the indexes 0 to 5, so 6 is the first one out of range.
  EXPECT_EQ(ZynList_nodeAt(l.get(), 6), nullptr);
  EXPECT_EQ(ZynList_lastObject(l.get()), tag(9));
}

TEST(List, NodeMovesRelinkWithoutLosingNodes) {
  ListPtr l(ZynList_new());
  ZynListNode *a = ZynList_append(l.get(), tag(1));
  ZynListNode *b = ZynList_append(l.get(), tag(2));
  ZynListNode *c = ZynList_append(l.get(), tag(3));
  EXPECT_EQ(ZynList_moveToFront(l.get(), c), c);
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{3, 1, 2}));
  // c is at the front and b at the end, so this carries c across the whole list and both end links
  // change.
  EXPECT_EQ(ZynList_moveAfter(l.get(), c, b), c);
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(ZynList_moveBefore(l.get(), a, a), nullptr);  // own anchor refused
  // Unlinking takes the node out without freeing it or losing its object, so linkLast can put the
  // very same node back.
  ZynListNode *u = ZynList_unlinkFirst(l.get());
  EXPECT_EQ(u, a);
  EXPECT_EQ(ZynList_count(l.get()), 2u);
  ZynList_linkLast(l.get(), u);
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{2, 3, 1}));
  // An unlinked node belongs to the caller, who frees it with ZynMem_free.
  ZynMem_free(ZynList_unlinkNode(l.get(), b));
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{3, 1}));
}

TEST(List, ElementClassRetainsAndReleases) {
  ListPtr l(ZynList_new());
  ASSERT_EQ(ZynList_setElementClass(l.get(), zyntest::thingClass()), 0);
  // Repeating the class already set is accepted, while a different one is refused even though the
  // list is still empty.
  EXPECT_EQ(ZynList_setElementClass(l.get(), zyntest::thingClass()), 0);
  EXPECT_EQ(ZynList_setElementClass(l.get(), zyntest::otherClass()), -1);

  void *thing = zyntest::newThing();
  ZynList_append(l.get(), thing);
  // Each node holds its own reference, also for the same object: 1 of the test plus 2 of the list
  // makes 3.
  ZynList_append(l.get(), thing);
  EXPECT_EQ(ZynObject_refCount(thing), 3);
  // An object of another class is refused, not retained.
  void *other = ZynObject_new(zyntest::otherClass(), 0);
  EXPECT_EQ(ZynList_append(l.get(), other), nullptr);
  EXPECT_EQ(ZynObject_refCount(other), 1);
  ZynObject_releaseAny(other);

  void *taken = ZynList_takeFirst(l.get());  // the list's reference passes to us
  EXPECT_EQ(ZynObject_refCount(thing), 3);
  ZynObject_releaseAny(taken);
  // One copy is left in the list. Releasing taken brought the count from 3 to 2, and this removal
  // brings it to 1, the test's own.
  EXPECT_EQ(ZynList_removeObject(l.get(), thing), 1u);
  EXPECT_EQ(ZynObject_refCount(thing), 1);
  ZynObject_releaseAny(thing);

  ListPtr full(ZynList_new());
  ZynList_append(full.get(), tag(1));
  EXPECT_EQ(ZynList_setElementClass(full.get(), zyntest::thingClass()), -1);
}

TEST(List, ReleaseDropsEveryElementAndRunsCallbacks) {
  // The counter is shared by all tests in the process, so only the difference from here on says
  // anything.
  int before = zyntest::destroyedThings();
  int callbacks = 0;
  {
    ListPtr l(ZynList_new());
    ZynList_setElementClass(l.get(), zyntest::thingClass());
    ZynList_setRemoveCallback(
        l.get(), [](ZynList *, void *, void *data) { ++*static_cast<int *>(data); }, &callbacks);
    for (int i = 0; i < 3; ++i) {
      void *t = zyntest::newThing();
      ZynList_append(l.get(), t);
      // The test gives up its reference at once, which leaves the list as sole owner; the object
      // then lives exactly until the list drops it.
      ZynObject_releaseAny(t);
    }
    EXPECT_EQ(zyntest::destroyedThings(), before);
  }
  EXPECT_EQ(zyntest::destroyedThings(), before + 3);
  EXPECT_EQ(callbacks, 3);
}

TEST(List, RemoveObjectTakesEveryCopy) {
  ListPtr l(ZynList_new());
  ZynList_append(l.get(), tag(1));
  ZynList_append(l.get(), tag(2));
  ZynList_append(l.get(), tag(1));
  EXPECT_EQ(ZynList_removeObject(l.get(), tag(1)), 2u);
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{2}));
  EXPECT_EQ(ZynList_removeFirst(l.get()), 0);
  // The previous call took the last element. On an empty list removal reports -1 and taking gives
  // null.
  EXPECT_EQ(ZynList_removeFirst(l.get()), -1);
  EXPECT_EQ(ZynList_takeLast(l.get()), nullptr);
}

TEST(List, ForEachSurvivesRemovalsInTheCallback) {
  ListPtr l(ZynList_new());
  for (intptr_t i = 1; i <= 6; ++i) ZynList_append(l.get(), tag(i));
  struct Seen {
    std::vector<intptr_t> visited;
  } seen;
  // Removes the node it is given and, for odd objects, the following node too.
  uint64_t counted = ZynList_forEach(
      l.get(),
      [](ZynList *list, ZynListNode *node, void *data) -> int32_t {
        auto *s = static_cast<Seen *>(data);
        intptr_t v = reinterpret_cast<intptr_t>(ZynListNode_object(node));
        s->visited.push_back(v);
        // Has to be fetched before the removal, as node is no longer part of the list afterwards.
        ZynListNode *next = ZynList_next(list, node);
        ZynList_removeNode(list, node);
        // At 1 both 1 and 2 go, so the node that followed when the callback began no longer exists
        // when the walk moves on. It has to continue at 3, which gives the visits 1, 3, 5.
        if ((v & 1) && next) ZynList_removeNode(list, next);
        return 0;
      },
      &seen);
  EXPECT_EQ(seen.visited, (std::vector<intptr_t>{1, 3, 5}));
  EXPECT_EQ(counted, 3u);
  EXPECT_TRUE(ZynList_isEmpty(l.get()));

  for (intptr_t i = 1; i <= 4; ++i) ZynList_append(l.get(), tag(i));
  uint64_t stopped = ZynList_forEach(
      l.get(),
      [](ZynList *, ZynListNode *node, void *) -> int32_t {
        intptr_t v = reinterpret_cast<intptr_t>(ZynListNode_object(node));
        // 0 counts the node and goes on, 1 ends the walk, and another value such as 5 goes on
        // without counting. Node 4 is not reached.
        return v == 3 ? 1 : (v == 2 ? 5 : 0);
      },
      nullptr);
  EXPECT_EQ(stopped, 1u);  // 1 counted, 2 skipped, 3 stopped
}

TEST(List, ToArraySortsACopy) {
  ListPtr l(ZynList_new());
  for (intptr_t v : {5, 1, 4, 2, 3}) ZynList_append(l.get(), tag(v));
  void **array = ZynList_toArray(l.get(), [](const void *a, const void *b, void *) -> int32_t {
    // The arguments point at array slots, as with qsort, so one dereference yields the element.
    // Comparing instead of subtracting cannot overflow.
    intptr_t x = *static_cast<const intptr_t *>(a), y = *static_cast<const intptr_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  ASSERT_NE(array, nullptr);
  for (intptr_t i = 0; i < 5; ++i) EXPECT_EQ(array[i], tag(i + 1));
  // The array is the caller's to free; the list itself keeps its nodes and their order.
  ZynMem_free(array);
  EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{5, 1, 4, 2, 3}));
  ListPtr empty(ZynList_new());
  // Null is also the answer for an empty list, so it does not by itself mean failure.
  EXPECT_EQ(ZynList_toArray(empty.get(), nullptr), nullptr);
}

TEST(BlockingList, TimedWaitTimesOut) {
  ListPtr l(ZynList_new());
  EXPECT_EQ(ZynList_waitNotEmpty(l.get(), 10), -1);  // no monitor
  ASSERT_EQ(ZynList_makeBlocking(l.get()), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynList_waitNotEmpty(l.get(), 100), -1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // The cast cuts to whole milliseconds, so 99.9 would read as 99; the bound leaves 5 ms of room
  // below the 100 asked for.
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(ZynList_waitEmpty(l.get(), 0), 0);
}

TEST(BlockingList, PushFromAnotherThreadWakesWaiters) {
  ListPtr l(ZynList_new());
  ZynList_makeBlocking(l.get());
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Waits without limit, so a lost wake-up shows as a join below that never returns.
      if (ZynList_waitNotEmpty(l.get(), -1) == 0) woke.fetch_add(1);
    });
  }
  // Gives the waiters time to block. One that arrives late finds the list already filled and
  // succeeds too, so the result does not depend on this delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ZynList_append(l.get(), tag(1));
  for (auto &t : waiters) t.join();
  EXPECT_EQ(woke.load(), 3);  // each woken waiter passes the wake-up on

  std::thread consumer([&] { ZynList_takeFirst(l.get()); });
  // The consumer may take the element before or after this wait begins, and both cases give 0. The
  // limit turns a missed wake-up into a failure instead of a hang.
  EXPECT_EQ(ZynList_waitEmpty(l.get(), 5000), 0);
  consumer.join();
}

// Threads that make one list blocking at the same moment end up sharing one monitor (no second
// monitor leaks, no operation locks a monitor the list then drops), so nothing they add is lost.
TEST(BlockingList, MadeBlockingByManyThreadsAtOnce) {
  constexpr int kThreads = 6, kEach = 200;
  for (int round = 0; round < 50; ++round) {
    ListPtr l(ZynList_new());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        // Spins until all six threads have arrived, so that their calls to make the list blocking
        // fall as close together as possible.
        while (ready.load() < kThreads) {
        }
        EXPECT_EQ(ZynList_makeBlocking(l.get()), 0);
        for (intptr_t i = 0; i < kEach; ++i) ZynList_append(l.get(), tag(i));
      });
    }
    for (auto &t : threads) t.join();
    // 6 threads times 200 appends is 1200; a smaller count means two appends ran without excluding
    // each other.
    ASSERT_EQ(ZynList_count(l.get()), static_cast<uint64_t>(kThreads * kEach)) << round;
  }
}

TEST(BlockingList, WalkWhileAnotherThreadRemoves) {
  ListPtr l(ZynList_new());
  ZynList_makeBlocking(l.get());
  for (intptr_t i = 0; i < 5000; ++i) ZynList_append(l.get(), tag(i));
  std::thread remover([&] {
    // Removes from both ends and the middle, so the walker's next node goes away under it.
    while (!ZynList_isEmpty(l.get())) {
      ZynList_removeFirst(l.get());
      // Count and lookup are separate calls, which works because this thread is the only one that
      // removes nodes. If removeFirst took the last element, the index is 0, the lookup gives null
      // and removeNode is handed that null.
      ZynList_removeNode(l.get(), ZynList_nodeAt(l.get(), ZynList_count(l.get()) / 2));
      ZynList_removeLast(l.get());
      std::this_thread::yield();
    }
  });
  uint64_t visited = 0;
  while (!ZynList_isEmpty(l.get())) {
    // A single walk may cover only part of the list while nodes vanish, so walks are repeated and
    // summed until the list is empty.
    visited += ZynList_forEach(
        l.get(),
        [](ZynList *, ZynListNode *node, void *) -> int32_t {
          // The node is read after the lock was dropped: it must still be memory we may read.
          volatile void *o = ZynListNode_object(node);
          (void)o;
          std::this_thread::yield();
          return 0;
        },
        nullptr);
  }
  remover.join();
  // How many nodes are visited depends on how the two threads interleave, so no exact number can
  // be expected.
  EXPECT_GT(visited, 0u);
}
