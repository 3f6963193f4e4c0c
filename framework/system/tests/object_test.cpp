// The object model: class ids, reference counts, destruction exactly once, recycling, the checked
// retain, weak references across threads, blocks and the null-object contract.
#include "zynsal/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support.h"
#include "zynsal/lock.h"

namespace {

// Registers classes with init, destroy and recycle callbacks, makes objects of them and follows
// each reference count down to zero, where the destroy callback has to run once. The counter class
// is shared by many tests and tallies its destructions in a global, which a test sets to zero
// before relying on it. Weak references are resolved before, during and after destruction, partly
// from competing threads. Once a release returns 0 the object is gone, so tests then look only at
// tallies, saved values or the weak reference.
struct Counter {
  int32_t value;
  int32_t payload[3];
};

// Atomic because the last release, and with it the destroy callback, can happen on any thread.
std::atomic<int> gDestroyed{0};
std::atomic<int> gInits{0};

// Creation passes flag 1 and recycling passes 0. The 42 stored here lets tests tell a fresh object
// from a recycled one, whose value is 0. Returning the object accepts it; a null return would make
// the creation fail.
void *counterInit(void *obj, int32_t flag) {
  EXPECT_EQ(flag, 1);
  gInits++;
  static_cast<Counter *>(obj)->value = 42;
  return obj;
}
void counterDestroy(void *) { gDestroyed++; }
void *counterRecycle(void *obj, int32_t flag) {
  EXPECT_EQ(flag, 0);
  static_cast<Counter *>(obj)->value = 0;
  return obj;
}

// The static local registers the class once, even if threads race here. This matters because
// registering the same name again yields a different class, and the tests compare descriptors by
// pointer.
ZynClass *counterClass() {
  static ZynClass *cls = ZynClass_register("TestCounter", sizeof(Counter), counterInit,
                                           counterDestroy, counterRecycle);
  return cls;
}

// Serves as the wrong class in checks and, having no recycle callback, as a class whose objects
// cannot be recycled.
ZynClass *otherClass() {
  static ZynClass *cls = ZynClass_register("TestOther", 8, nullptr, nullptr, nullptr);
  return cls;
}

}  // namespace

// A family no other test touches, so its first use happens inside the test below.
struct FirstUse {
  int32_t value;
};
// These macros supply the FirstUse_new, FirstUse_isInstance and FirstUse_release that the last
// test calls.
ZYN_CLASS_DECLARE(FirstUse)
ZYN_CLASS_DEFINE(FirstUse, "TestFirstUse", sizeof(FirstUse), nullptr, nullptr, nullptr)
ZYN_CLASS_DEFINE_NEW(FirstUse)

TEST(ObjectClass, IdsAreDenseInRegistrationOrderAcrossChunks) {
  // A fresh process, so the ids are those a module sees first.
  auto r = zyntest::runInChild([] {
    ZynClass *a = ZynClass_register("A", 0, nullptr, nullptr, nullptr);
    ZynClass *again = ZynClass_register("A", 0, nullptr, nullptr, nullptr);
    // The base class and the weak reference class already hold ids 1 and 2, so the first
    // registered class gets 3. Each check returns its own code, which becomes the child's status
    // and tells which one failed.
    if (ZynClass_id(ZynClassBase_class()) != 1 || ZynClass_id(ZynWeakRef_class()) != 2) return 1;
    if (ZynClass_id(a) != 3 || ZynClass_id(again) != 4 || a == again) return 2;
    std::vector<ZynClass *> more;
    // The 70 classes take ids 5 to 74, which makes 75 the first id without a class in the checks
    // below.
    for (int i = 0; i < 70; i++)
      more.push_back(ZynClass_register("X", 4, nullptr, nullptr, nullptr));
    for (size_t i = 0; i < more.size(); i++) {
      if (ZynClass_id(more[i]) != 5 + i) return 3;
      if (ZynClass_byId(static_cast<int32_t>(5 + i)) != more[i]) return 4;
    }
    if (ZynClass_byId(0) != nullptr || ZynClass_byId(-3) != nullptr) return 5;
    if (ZynClass_byId(75) != nullptr || ZynClass_byId(74) != more.back()) return 6;
    if (ZynClass_byId(1) != ZynClassBase_class()) return 7;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ObjectClass, NameCopiedAndBadSizesRefused) {
  char name[] = "Mutable";
  ZynClass *cls = ZynClass_register(name, 4, nullptr, nullptr, nullptr);
  // Changing the buffer after registration shows whether the class kept its own copy of the name.
  name[0] = 'X';
  EXPECT_STREQ(ZynClass_name(cls), "Mutable");
  EXPECT_EQ(ZynClass_name(ZynClass_register("", 0, nullptr, nullptr, nullptr)), nullptr);
  EXPECT_EQ(ZynClass_register("Neg", -1, nullptr, nullptr, nullptr), nullptr);
  // Adding the class's 4 bytes to this size wraps around to 3, so an unchecked sum would give a
  // tiny block.
  EXPECT_EQ(ZynObject_new(cls, UINT64_MAX), nullptr);
  // Here the class's 4 bytes alone do not wrap: the sum stays 16 below the maximum. The refusal
  // must hold for this size too.
  EXPECT_EQ(ZynObject_new(cls, UINT64_MAX - 20), nullptr);
}

TEST(ObjectClass, RetainAndReleaseOfDescriptors) {
  ZynClass *cls = ZynClass_register("Held", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(ZynClass_retain(cls), cls);
  EXPECT_EQ(ZynClass_release(cls), 1);  // the database's reference remains
  EXPECT_EQ(ZynClass_byId(ZynClass_id(cls)), cls);
}

TEST(Object, NewRunsInitAndCountsReferences) {
  gDestroyed = 0;
  auto *c = static_cast<Counter *>(ZynObject_new(counterClass(), 0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 42);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
  EXPECT_EQ(ZynObject_refCount(c), 1);
  EXPECT_EQ(ZynObject_class(c), counterClass());
  EXPECT_EQ(ZynObject_classId(c), ZynClass_id(counterClass()));
  EXPECT_EQ(ZynObject_retain(c, counterClass()), c);
  EXPECT_EQ(ZynObject_retainAny(c), c);
  EXPECT_EQ(ZynObject_isShared(c, nullptr), 1);
  // Release returns the references that remain. One from creation and two retains make 3, so this
  // gives 2.
  EXPECT_EQ(ZynObject_release(c, counterClass()), 2);
  EXPECT_EQ(ZynObject_release(c, counterClass()), 1);
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(ZynObject_isShared(c, nullptr), 0);
  EXPECT_EQ(ZynObject_release(c, counterClass()), 0);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(Object, NullClassMakesABaseObjectWithExtraBytes) {
  auto *p = static_cast<unsigned char *>(ZynObject_new(nullptr, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ZynObject_classId(p), 1u);
  EXPECT_EQ(ZynClassBase_isInstance(p), 1);
  for (int i = 0; i < 100; i++) p[i] = static_cast<unsigned char>(i);  // room for all of them
  EXPECT_EQ(ZynObject_releaseAny(p), 0);
}

TEST(Object, FailedInitReturnsNullAndRunsNoDestroy) {
  // Static because a lambda passed as a plain callback cannot capture a local.
  static int destroyed = 0;
  ZynClass *cls = ZynClass_register(
      "Refuses", 16, [](void *, int32_t) -> void * { return nullptr; }, [](void *) { destroyed++; },
      nullptr);
  EXPECT_EQ(ZynObject_new(cls, 0), nullptr);  // the sanitizer's leak check sees the block freed
  // An object whose init refused was never complete, so its destroy callback has nothing to undo.
  EXPECT_EQ(destroyed, 0);
}

// The destroy callback retains and releases its object: the second zero crossing must not
// destroy it again.
TEST(Object, DestroyRunsOnceEvenWhenTheCallbackRetainsAndReleases) {
  static int destroyed = 0;
  static int32_t innerRelease = -1;
  ZynClass *cls = ZynClass_register(
      "Reentrant", 8, nullptr,
      [](void *obj) {
        destroyed++;
        // The count has already reached zero here. This raises it to 1 and the next release brings
        // it back to 0, which is the second crossing.
        ZynObject_retainAny(obj);
        innerRelease = ZynObject_releaseAny(obj);
      },
      nullptr);
  void *o = ZynObject_new(cls, 0);
  ZynObject_retainAny(o);
  ZynObject_retainAny(o);
  EXPECT_EQ(ZynObject_release(o, cls), 2);
  EXPECT_EQ(ZynObject_release(o, cls), 1);
  EXPECT_EQ(ZynObject_release(o, cls), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(innerRelease, 0);
}

TEST(Object, ReleaseUsesTheObjectsOwnDestroy) {
  gDestroyed = 0;
  void *c = ZynObject_new(counterClass(), 0);
  // The class passed in does not match, yet the object still goes and the counter's callback runs:
  // the object's own class decides what is destroyed.
  EXPECT_EQ(ZynObject_release(c, otherClass()), 0);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(Object, RecycleOnlyWhenUnshared) {
  auto *c = static_cast<Counter *>(ZynObject_new(counterClass(), 0));
  ZynObject_retainAny(c);
  // With two references a recycle would change the object under the other holder, so it is refused
  // with null and the caller keeps its reference.
  EXPECT_EQ(ZynObject_recycle(c, counterClass()), nullptr);
  EXPECT_EQ(c->value, 42);  // untouched
  ZynObject_releaseAny(c);
  // Recycling works in place: the same pointer comes back with one reference, and the value
  // becomes 0 rather than 42 because recycle runs instead of init.
  EXPECT_EQ(ZynObject_recycle(c, counterClass()), c);
  EXPECT_EQ(c->value, 0);
  EXPECT_EQ(ZynObject_refCount(c), 1);
  c->value = 5;
  EXPECT_EQ(ZynObject_recycleAny(c), c);
  EXPECT_EQ(c->value, 0);
  void *noRecycle = ZynObject_new(otherClass(), 0);
  // Being unshared is not enough; without a recycle callback the answer is null, and the object
  // must still be released.
  EXPECT_EQ(ZynObject_recycle(noRecycle, nullptr), nullptr);
  ZynObject_releaseAny(noRecycle);
  ZynObject_releaseAny(c);
}

TEST(Object, InstanceTestsAndCheckedRetain) {
  void *c = ZynObject_new(counterClass(), 0);
  void *base = ZynClassBase_new();
  // The test is for the exact class: the last row shows that a counter is not an instance of the
  // base class, although the checked retain below accepts that class.
  struct Case {
    const void *obj;
    ZynClass *cls;
    int instance;
  } cases[] = {
      {c, counterClass(), 1},
      {c, otherClass(), 0},
      {c, nullptr, 0},
      {nullptr, counterClass(), 0},
      {base, ZynClassBase_class(), 1},
      {c, ZynClassBase_class(), 0},
  };
  for (const Case &k : cases) EXPECT_EQ(ZynObject_isInstance(k.obj, k.cls), k.instance);

  // The checked retain refuses another class but accepts null and the base class.
  EXPECT_EQ(ZynObject_retain(c, otherClass()), nullptr);
  // A refused retain must leave the count alone, or the releases at the end would not free the
  // object.
  EXPECT_EQ(ZynObject_refCount(c), 1);
  EXPECT_EQ(ZynObject_retain(c, nullptr), c);
  EXPECT_EQ(ZynObject_retain(c, ZynClassBase_class()), c);
  EXPECT_EQ(ZynObject_refCount(c), 3);
  EXPECT_EQ(ZynObject_release(c, nullptr), 2);
  EXPECT_EQ(ZynObject_release(c, nullptr), 1);
  ZynObject_releaseAny(c);
  ZynObject_releaseAny(base);
}

TEST(Object, AssignRetainsNewAndReleasesOld) {
  gDestroyed = 0;
  void *a = ZynObject_new(counterClass(), 0);
  void *b = ZynObject_new(counterClass(), 0);
  void *slot = nullptr;
  EXPECT_EQ(ZynObject_assign(&slot, a), 0);
  EXPECT_EQ(ZynObject_refCount(a), 2);
  EXPECT_EQ(ZynObject_assign(&slot, b), 0);
  EXPECT_EQ(ZynObject_refCount(a), 1);
  // The old and the new object are the same here. Releasing before retaining could destroy an
  // object held only by the slot.
  EXPECT_EQ(ZynObject_assign(&slot, slot), 0);  // self-assignment keeps it alive
  EXPECT_EQ(ZynObject_refCount(b), 2);
  EXPECT_EQ(ZynObject_assign(&slot, nullptr), 0);
  // Without a slot nothing may be retained; an extra reference to the first object would keep the
  // final tally at 1 instead of 2.
  EXPECT_EQ(ZynObject_assign(nullptr, a), -1);
  ZynObject_releaseAny(a);
  ZynObject_releaseAny(b);
  EXPECT_EQ(gDestroyed, 2);
}

TEST(Object, LockClassIsSharedByTheObjectsOfAClass) {
  void *a = ZynObject_new(counterClass(), 0);
  void *b = ZynObject_new(counterClass(), 0);
  ASSERT_EQ(ZynObject_lockClass(a), 0);
  std::atomic<bool> got{false};
  std::thread t([&] {
    // Locks through the other object, yet has to wait, because the lock belongs to the class.
    ZynObject_lockClass(b);
    got = true;
    ZynObject_unlockClass(b);
  });
  // Gives the thread time to reach the lock. A slow start cannot fail the check, since the flag
  // stays false either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  // Must come before the join, as the thread cannot finish while the class is locked.
  EXPECT_EQ(ZynObject_unlockClass(a), 0);
  t.join();
  EXPECT_TRUE(got);
  ZynObject_releaseAny(a);
  ZynObject_releaseAny(b);
}

TEST(Object, NullArgumentsGiveNeutralResults) {
  EXPECT_EQ(ZynObject_retain(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynObject_retainAny(nullptr), nullptr);
  EXPECT_EQ(ZynObject_release(nullptr, counterClass()), 0);
  EXPECT_EQ(ZynObject_releaseAny(nullptr), 0);
  EXPECT_EQ(ZynObject_recycle(nullptr, counterClass()), nullptr);
  EXPECT_EQ(ZynObject_isShared(nullptr, nullptr), 0);
  EXPECT_EQ(ZynObject_class(nullptr), nullptr);
  EXPECT_EQ(ZynObject_classId(nullptr), 0u);
  EXPECT_EQ(ZynObject_refCount(nullptr), 0);
  EXPECT_EQ(ZynObject_lockClass(nullptr), -1);
  EXPECT_EQ(ZynObject_unlockClass(nullptr), -1);
  EXPECT_EQ(ZynObject_weakRef(nullptr), nullptr);
  EXPECT_EQ(ZynObject_dropWeakRef(nullptr), 0);
  EXPECT_EQ(ZynWeakRef_get(nullptr), nullptr);
  EXPECT_EQ(ZynWeakRef_clear(nullptr), -1);
  EXPECT_EQ(ZynWeakRef_release(nullptr), 0);
  EXPECT_EQ(ZynClass_retain(nullptr), nullptr);
  EXPECT_EQ(ZynClass_release(nullptr), 0);
  EXPECT_EQ(ZynClass_id(nullptr), 0u);
  EXPECT_EQ(ZynBlock_retain(nullptr), nullptr);
  EXPECT_EQ(ZynBlock_release(nullptr), 0);
  EXPECT_EQ(ZynAtomic_add(nullptr, 3), 0);
  EXPECT_EQ(ZynAtomic_load(nullptr), 0);
  // Initialising returns the value passed in, even when there is no counter to store it.
  EXPECT_EQ(ZynAtomic_init(nullptr, 7), 7);
}

TEST(Object, AtomicCounters) {
  ZynAtomic a;
  EXPECT_EQ(ZynAtomic_init(&a, 5), 5);
  EXPECT_EQ(ZynAtomic_add(&a, 0), 5);
  EXPECT_EQ(ZynAtomic_add(&a, 3), 8);
  // These calls return the new value, not the old one, and the counter may go negative: 8 minus 10
  // gives -2.
  EXPECT_EQ(ZynAtomic_sub(&a, 10), -2);
  EXPECT_EQ(ZynAtomic_increment(&a), -1);
  EXPECT_EQ(ZynAtomic_decrement(&a), -2);
  EXPECT_EQ(ZynAtomic_load(&a), -2);
  std::vector<std::thread> ts;
  ZynAtomic_init(&a, 0);
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; i++) ZynAtomic_increment(&a);
    });
  for (auto &t : ts) t.join();
  // Four threads with 10000 increments each; a lost update would leave less than 40000.
  EXPECT_EQ(ZynAtomic_load(&a), 40000);
}

TEST(Block, SizedBlocksOfAtLeastOneByte) {
  auto *b = static_cast<char *>(ZynBlock_new(0));
  ASSERT_NE(b, nullptr);
  b[0] = 'x';  // the one byte is ours
  EXPECT_EQ(ZynBlock_retain(b), b);
  EXPECT_EQ(ZynBlock_release(b), 1);
  EXPECT_EQ(ZynBlock_release(b), 0);
  // No room is left for any bookkeeping beside such a size, so the request is refused.
  EXPECT_EQ(ZynBlock_new(UINT64_MAX), nullptr);
}

TEST(WeakRef, ClearedWhenTheTargetGoes) {
  void *c = ZynObject_new(counterClass(), 0);
  ZynWeakRef *w = ZynObject_weakRef(c);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ZynObject_weakRef(c), w);  // one weak reference per object
  // Each request returned a reference of its own, so the second one is given back and the first
  // keeps the weak reference usable below.
  ZynWeakRef_release(w);
  void *plain = ZynObject_new(nullptr, 0);
  EXPECT_EQ(ZynObject_weakRefIfAny(plain, 0), nullptr);  // none asked for, none made
  ZynObject_releaseAny(plain);
  // Resolving returns a strong reference, which raises the count to 2 and is why two releases
  // follow.
  EXPECT_EQ(ZynWeakRef_get(w), c);
  EXPECT_EQ(ZynObject_refCount(c), 2);
  ZynObject_releaseAny(c);
  ZynObject_releaseAny(c);
  EXPECT_EQ(ZynWeakRef_get(w), nullptr);
  EXPECT_EQ(ZynWeakRef_isInstance(w), 1);
  // The object's own hold on the weak reference ended with the object, so this is the last one.
  EXPECT_EQ(ZynWeakRef_release(w), 0);
}

TEST(WeakRef, DropClearsItForEveryHolderWhileTheObjectLives) {
  void *c = ZynObject_new(counterClass(), 0);
  ZynWeakRef *w = ZynObject_weakRef(c);
  EXPECT_EQ(ZynObject_dropWeakRef(c), 2);  // the header's and ours remain
  EXPECT_EQ(ZynWeakRef_get(w), nullptr);
  EXPECT_EQ(ZynObject_refCount(c), 1);
  ZynObject_releaseAny(c);
  EXPECT_EQ(ZynWeakRef_release(w), 0);
}

// During destruction only the destroying thread may resolve the weak reference.
TEST(WeakRef, DyingObjectIsHandedOnlyToItsDestroyingThread) {
  static ZynWeakRef *w = nullptr;
  static void *seenBySelf = nullptr;
  // Starts as a non-null marker, so a null afterwards proves that the other thread ran and was
  // refused.
  static void *seenByOther = reinterpret_cast<void *>(1);
  ZynClass *cls = ZynClass_register(
      "Dying", 8, nullptr,
      [](void *obj) {
        seenBySelf = ZynWeakRef_get(w);
        // Joined inside the callback, so the lookup happens while the object is still dying. A
        // lookup that waited for the destruction to end would never return.
        std::thread([] { seenByOther = ZynWeakRef_get(w); }).join();
        if (seenBySelf == obj) ZynObject_releaseAny(obj);  // drops the lookup's reference again
      },
      nullptr);
  void *o = ZynObject_new(cls, 0);
  w = ZynObject_weakRef(o);
  EXPECT_EQ(ZynObject_releaseAny(o), 0);
  EXPECT_EQ(seenBySelf, o);
  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(ZynWeakRef_get(w), nullptr);
  ZynWeakRef_release(w);
}

TEST(WeakRef, ConcurrentRequestsGetTheSameWeakReference) {
  for (int round = 0; round < 200; round++) {
    void *c = ZynObject_new(counterClass(), 0);
    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    ZynWeakRef *got[2] = {nullptr, nullptr};
    std::thread a([&] { got[0] = ZynObject_weakRef(c); });
    std::thread b([&] { got[1] = ZynObject_weakRef(c); });
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    ASSERT_EQ(got[0], got[1]);
    ZynWeakRef_release(got[0]);
    ZynWeakRef_release(got[1]);
    ZynObject_releaseAny(c);
  }
}

// One thread drops the last strong reference while another keeps resolving the weak reference:
// every resolution either gets a live object (which it may use and release) or null, and the
// object is destroyed exactly once.
TEST(WeakRef, ResolvingRacesWithTheLastRelease) {
  struct Tracked {
    std::atomic<int> alive;
  };
  static std::atomic<int> destroyed{0};
  ZynClass *cls = ZynClass_register(
      "Tracked", sizeof(Tracked),
      [](void *o, int32_t) -> void * {
        // The block holds no atomic yet; placement new starts its lifetime before any thread reads
        // it.
        new (&static_cast<Tracked *>(o)->alive) std::atomic<int>(1);
        return o;
      },
      [](void *o) {
        // A resolver that was handed an object already destroyed could see this 0 instead of 1.
        static_cast<Tracked *>(o)->alive = 0;
        destroyed++;
      },
      nullptr);
  destroyed = 0;
  const int rounds = 500;
  for (int round = 0; round < rounds; round++) {
    auto *t = static_cast<Tracked *>(ZynObject_new(cls, 0));
    ZynWeakRef *w = ZynObject_weakRef(t);
    std::atomic<bool> go{false};
    std::thread resolver([&] {
      // Spins until the flag is set, so that the lookups and the last release start close
      // together.
      while (!go) {
      }
      for (int i = 0; i < 50; i++) {
        auto *got = static_cast<Tracked *>(ZynWeakRef_get(w));
        // Null is final, because a target that is gone does not come back.
        if (got == nullptr) break;
        EXPECT_EQ(got->alive.load(), 1);
        ZynObject_releaseAny(got);
      }
    });
    go = true;
    // If the resolver holds a reference at this moment, its own release becomes the last one and
    // the destruction runs on that thread.
    ZynObject_releaseAny(t);
    resolver.join();
    EXPECT_EQ(ZynWeakRef_get(w), nullptr);
    ZynWeakRef_release(w);
  }
  EXPECT_EQ(destroyed, rounds);
}

TEST(Object, SharedCountsFromManyThreads) {
  gDestroyed = 0;
  void *c = ZynObject_new(counterClass(), 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([c] {
      for (int i = 0; i < 20000; i++) {
        // The test's own reference keeps the count at 1 or more, so no release in this loop can
        // destroy the object.
        ZynObject_retainAny(c);
        ZynObject_releaseAny(c);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(ZynObject_refCount(c), 1);
  EXPECT_EQ(gDestroyed, 0);
  ZynObject_releaseAny(c);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(Object, AFamilyIsAskedForItsClassWhileAnotherThreadRegistersIt) {
  // The family's members read the class slot the first user writes: a data race unless the slot
  // is published (ThreadSanitizer reports it).
  std::atomic<bool> go{false}, made{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; t++)
    askers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      while (!made.load()) {
        // A null object needs no instance, so the askers can call the family's members before the
        // first object exists.
        EXPECT_EQ(FirstUse_isInstance(nullptr), 0);
        EXPECT_EQ(FirstUse_release(nullptr), 0);
      }
    });
  go = true;
  // The first use of the family registers its class while the askers are reading the class slot.
  FirstUse *f = FirstUse_new();
  made = true;
  for (auto &t : askers) t.join();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(FirstUse_isInstance(f));
  EXPECT_EQ(FirstUse_release(f), 0);
}
