// The renderer tree: walk order and its stop rule, one node mutex at a time, init and release
// states, sizes and scales read from the root, the frame clock, properties, and references
// through adding, taking and detaching children.
#include "zyngpu/renderer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gltest.h"
#include "zyngpu_internal.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"

namespace {

// What the hooks saw, in order: "<hook> <node name>".
std::vector<std::string> calls;
// The nodes whose mutexes drawHook probes. They must all be alive whenever a draw hook runs, so
// each test that draws with it sets the list anew.
std::vector<ZynGPURenderer *> everyNode;
// What the hooks return. Building a Tree sets both to 0; a test without a Tree has to do so
// itself.
int initResult = 0, drawResultOfB = 0;

// The user data is the node's name, put there by Tree::node; a node made otherwise must not reach
// these hooks.
const char *name(ZynGPURenderer *node) {
  return static_cast<const char *>(ZynGPURenderer_getUserData(node));
}

int drawHook(ZynGPURenderer *node) {
  calls.push_back(std::string("draw ") + name(node));
  // Only this node's own mutex is held while its step runs.
  for (ZynGPURenderer *other : everyNode) {
    ZynMutex *m = zyngpu::detail::rendererMutex(other);
    // A try-lock fails on the mutex this walk holds and succeeds on a free one, which is unlocked
    // again at once so the probe changes nothing.
    const bool free = ZynMutex_tryLock(m) == 0;
    if (free) ZynMutex_unlock(m);
    // Wrong if the node's own mutex is free or another one is held. The extra entry in calls then
    // breaks the order that the test compares.
    if (free == (other == node)) calls.push_back(std::string("LOCK STATE WRONG at ") + name(other));
  }
  return std::string(name(node)) == "B" ? drawResultOfB : 0;
}
int initHook(ZynGPURenderer *node, ZynGPURenderer *target) {
  calls.push_back(std::string("init ") + name(node) + " for " + name(target));
  return initResult;
}
int finiHook(ZynGPURenderer *node, ZynGPURenderer *) {
  calls.push_back(std::string("fini ") + name(node));
  return 0;
}
int resizeHook(ZynGPURenderer *node, int32_t w, int32_t h) {
  calls.push_back(std::string("resize ") + name(node) + " " + std::to_string(w) + "x" +
                  std::to_string(h));
  return 0;
}
// The event pointer is only turned into a number and never followed, so tests may pass any value
// as an event.
void eventHook(ZynGPURenderer *node, ZynGPUEvent *event, void *extra) {
  calls.push_back(std::string("event ") + name(node) + " " +
                  std::to_string(reinterpret_cast<intptr_t>(event)) + " " +
                  static_cast<const char *>(extra));
}

// A parent P with children A and B; A has a child A1.
struct Tree {
  ZynGPURenderer *p = node("P"), *a = node("A"), *b = node("B"), *a1 = node("A1");
  // The nodes already exist when this body runs. Adding a child takes a second reference, so A, B
  // and A1 hold two each afterwards.
  Tree() {
    calls.clear();
    initResult = drawResultOfB = 0;
    everyNode = {p, a, b, a1};
    EXPECT_EQ(ZynGPURenderer_addChild(p, a), 0);
    EXPECT_EQ(ZynGPURenderer_addChild(p, b), 0);
    EXPECT_EQ(ZynGPURenderer_addChild(a, a1), 0);
  }
  ~Tree() {
    // Drops the creator's references first; the children then live only through their parents
    // until P is released.
    for (ZynGPURenderer *n : {a, b, a1}) ZynGPURenderer_release(n);
    ZynGPURenderer_release(p);  // the children go with it
  }
  static ZynGPURenderer *node(const char *n) {
    ZynGPURenderer *r = ZynGPURenderer_new();
    // Only the pointer is stored, so the name has to outlive the node; string literals do.
    ZynGPURenderer_setUserData(r, const_cast<char *>(n));
    ZynGPURenderer_setDrawCallback(r, drawHook);
    ZynGPURenderer_setInitCallback(r, initHook);
    ZynGPURenderer_setFiniCallback(r, finiHook);
    ZynGPURenderer_setResizeCallback(r, resizeHook);
    ZynGPURenderer_setEventCallback(r, eventHook);
    return r;
  }
};

using L = std::vector<std::string>;

TEST(Renderer, ChildrenDrawBeforeTheirParentOneMutexAtATime) {
  Tree t;
  EXPECT_EQ(ZynGPURenderer_render(t.p), 0);
  // Depth first, with children before their parent. Each node is initialised just before its own
  // draw, and the target passed to each init hook is the node on which render was called.
  EXPECT_EQ(calls, (L{"init A1 for P", "draw A1", "init A for P", "draw A", "init B for P",
                      "draw B", "init P for P", "draw P"}));
  EXPECT_EQ(ZynGPURenderer_getChild(t.p, 1), t.b);
  EXPECT_EQ(ZynGPURenderer_getChild(t.p, 2), nullptr);
  EXPECT_EQ(ZynGPURenderer_getChild(t.p, -1), nullptr);
  EXPECT_EQ(ZynGPURenderer_getChildCount(t.p), 2);
  EXPECT_EQ(ZynGPURenderer_getRoot(t.a1), t.p);
  EXPECT_EQ(ZynGPURenderer_getFrameCount(t.a1), 1u);  // the root's
}

TEST(Renderer, AChildReturningOneEndsItsSiblingsWalk) {
  Tree t;
  ZynGPURenderer *c = Tree::node("C");
  ZynGPURenderer_addChild(t.p, c);
  // Added so that the mutex checks cover C as well.
  everyNode.push_back(c);
  // Initialised beforehand, so the list below holds draws only.
  ZynGPURenderer_init(t.p);
  calls.clear();
  drawResultOfB = 1;
  EXPECT_EQ(ZynGPURenderer_render(t.p), 0);  // the walk's result is the parent's step
  // B's 1 keeps its later sibling C from drawing. A was drawn earlier, and the parent still draws
  // and supplies the result.
  EXPECT_EQ(calls, (L{"draw A1", "draw A", "draw B", "draw P"}));
  ZynGPURenderer_release(c);
}

TEST(Renderer, AFailingInitMarksTheNodeInitialisedAndFailsItsDraw) {
  ZynGPURenderer *n = Tree::node("N");
  everyNode = {n};
  calls.clear();
  initResult = 5;
  // The hook's 5 comes back as -1, and the draw hook is not called in this pass.
  EXPECT_EQ(ZynGPURenderer_render(n), -1);
  initResult = 0;
  EXPECT_EQ(ZynGPURenderer_render(n), 0);  // not initialised again
  EXPECT_EQ(calls, (L{"init N for N", "draw N"}));
  // Two passes, but the one whose init failed is not counted.
  EXPECT_EQ(ZynGPURenderer_getFrameCount(n), 1u);
  // Releasing GL objects returns it to state 0: the next pass initialises again.
  EXPECT_EQ(ZynGPURenderer_fini(n), 0);
  EXPECT_EQ(ZynGPURenderer_fini(n), 0);  // nothing to release twice
  EXPECT_EQ(ZynGPURenderer_init(n), 0);
  // The second fini added no entry, because the node was already back in its uninitialised state.
  EXPECT_EQ(calls, (L{"init N for N", "draw N", "fini N", "init N for N"}));
  ZynGPURenderer_release(n);
}

TEST(Renderer, ANodeWithoutHooksCountsItsFrame) {
  ZynGPURenderer *n = ZynGPURenderer_new();
  EXPECT_EQ(ZynGPURenderer_render(n), 0);
  EXPECT_EQ(ZynGPURenderer_render(n), 0);
  EXPECT_EQ(ZynGPURenderer_getFrameCount(n), 2u);
  ZynGPURenderer_release(n);
  EXPECT_EQ(ZynGPURenderer_render(nullptr), -1);
  EXPECT_EQ(ZynGPURenderer_init(nullptr), -1);
}

TEST(Renderer, TheRootsSizeReachesEveryNodeOnce) {
  Tree t;
  ZynGPURenderer_init(t.p);
  // Set through a leaf although the size belongs to the whole tree; no resize hook is expected
  // until the next pass.
  ZynGPURenderer_setSize(t.a1, 640, 480);  // stored on the root
  calls.clear();
  ZynGPURenderer_render(t.p);
  L resizes;
  for (const std::string &c : calls)
    if (c.rfind("resize", 0) == 0) resizes.push_back(c);
  // The root is resized first, and the others follow in walk order: A1, A, B.
  EXPECT_EQ(resizes,
            (L{"resize P 640x480", "resize A1 640x480", "resize A 640x480", "resize B 640x480"}));
  EXPECT_EQ(ZynGPURenderer_getWidth(t.b), 640);
  EXPECT_EQ(ZynGPURenderer_getHeight(t.b), 480);
  calls.clear();
  ZynGPURenderer_render(t.p);
  // rfind with position 0 is a prefix test. The size did not change, so no node is resized again.
  for (const std::string &c : calls) EXPECT_NE(c.rfind("resize", 0), 0u) << c;
}

// Any result other than 0 counts as a failure; render turns this 3 into -1.
int failingResize(ZynGPURenderer *, int32_t, int32_t) { return 3; }

TEST(Renderer, AFailedResizeIsLoggedAndKeepsTheSize) {
  ZynGPURenderer *n = ZynGPURenderer_new();
  ZynGPURenderer_setResizeCallback(n, failingResize);
  ZynGPURenderer_setSize(n, 10, 10);
  gputest::LogLevel debug(ZYN_LOG_DEBUG);
  gputest::StderrCapture log;
  EXPECT_EQ(ZynGPURenderer_render(n), -1);
  EXPECT_TRUE(
      std::regex_search(log.text(), std::regex(" W zyngpu::renderer +renderer resize failed")))
      << log.text();
  // The requested 10x10 is not taken over when the hook fails, and the frame is not counted
  // either.
  EXPECT_EQ(ZynGPURenderer_getWidth(n), 0);
  EXPECT_EQ(ZynGPURenderer_getFrameCount(n), 0u);
  ZynGPURenderer_release(n);
}

TEST(Renderer, ScaleAndPointerComeFromTheRoot) {
  Tree t;
  // A scale of 0 is ignored, so x stays at 1 while y becomes 2.
  ZynGPURenderer_setScale(t.p, 0, 2.0f);
  EXPECT_EQ(ZynGPURenderer_getScaleX(t.a1), 1.0f);
  EXPECT_EQ(ZynGPURenderer_getScaleY(t.a1), 2.0f);
  // The -1 is ignored like a 0, so only x changes, for A and A1.
  ZynGPURenderer_setScale(t.a, 3.0f, -1);  // A's subtree only; read through the root still 1
  EXPECT_EQ(ZynGPURenderer_getScaleX(t.a1), 1.0f);
  ZynGPURenderer *a1 = ZynGPURenderer_takeChild(t.a, 0);  // on its own it is its own root
  // Shows the values A1 held all along: x = 3 from A and y = 2 from the root. Only the reading
  // went through the root.
  EXPECT_EQ(ZynGPURenderer_getScaleX(a1), 3.0f);
  EXPECT_EQ(ZynGPURenderer_getScaleY(a1), 2.0f);
  ZynGPURenderer_addChild(t.a, a1);
  ZynGPURenderer_release(a1);  // the reference takeChild handed over
  ZynGPURenderer_setPointer(t.p, 12, 34);
  EXPECT_EQ(ZynGPURenderer_getPointerX(t.b), 12);
  EXPECT_EQ(ZynGPURenderer_getPointerY(t.b), 34);
  EXPECT_EQ(ZynGPURenderer_getScaleX(nullptr), 1.0f);
}

TEST(Renderer, TheFrameClockStartsAtTheSecondFrame) {
  Tree t;
  // Without an earlier frame there is nothing to measure from, so the first tick gives 0.
  EXPECT_EQ(ZynGPURenderer_tick(t.p), 0u);
  ZynGPURenderer_render(t.p);
  EXPECT_EQ(ZynGPURenderer_getElapsed(t.a1), 0u);
  ZynClock_sleepMillis(3);
  const uint64_t elapsed = ZynGPURenderer_tick(t.p);
  ZynGPURenderer_render(t.p);
  // At least 3000 after a sleep of 3 ms: the clock counts microseconds.
  EXPECT_GE(elapsed, 3000u);
  EXPECT_EQ(ZynGPURenderer_getElapsed(t.a1), elapsed);
  EXPECT_EQ(ZynGPURenderer_getFrameInterval(t.p), elapsed);
  ZynClock_sleepMillis(2);
  const uint64_t later = ZynGPURenderer_tick(t.p);
  // Elapsed time is the sum of the frame intervals, so the second value is the first plus the
  // latest interval.
  EXPECT_EQ(later, elapsed + ZynGPURenderer_getFrameInterval(t.p));
}

TEST(Renderer, EventsReachEveryNode) {
  Tree t;
  char extra[] = "x";
  EXPECT_EQ(ZynGPURenderer_dispatchEvent(t.p, reinterpret_cast<ZynGPUEvent *>(intptr_t(9)), extra),
            0);
  // The same order as drawing: children first, then their parent.
  EXPECT_EQ(calls, (L{"event A1 9 x", "event A 9 x", "event B 9 x", "event P 9 x"}));
}

std::vector<std::string> properties;
void propertyHook(ZynGPURenderer *, const char *name, ZynValue *value) {
  properties.push_back(std::string(name) + "=" + std::to_string(ZynValue_getDouble(value)));
}

TEST(Renderer, PropertiesKeepTheirOwnReference) {
  ZynGPURenderer *n = ZynGPURenderer_new();
  ZynGPURenderer_setPropertyCallback(n, propertyHook);
  properties.clear();
  ZynValue *v = ZynValue_newInt(5);
  EXPECT_EQ(ZynGPURenderer_setProperty(n, "count", v), 0);
  // One reference is the test's, the other the property's. Replacing the property below drops the
  // second, so the test must still release its own.
  EXPECT_EQ(ZynObject_refCount(v), 2);
  EXPECT_EQ(ZynGPURenderer_setPropertyFloat(n, "count", 2.5f), 0);  // replaces: v given back
  EXPECT_EQ(ZynObject_refCount(v), 1);
  ZynValue_release(v);
  // Reading 2.5 as an integer drops the fraction; the stored value keeps it, as the next line
  // shows.
  EXPECT_EQ(ZynGPURenderer_getPropertyInt(n, "count"), 2);
  EXPECT_EQ(ZynGPURenderer_getPropertyDouble(n, "count"), 2.5);
  ZynGPURenderer_setPropertyInt(n, "n", -3);
  EXPECT_EQ(ZynGPURenderer_getPropertyDouble(n, "n"), -3.0);
  EXPECT_EQ(ZynGPURenderer_getPropertyInt(n, "missing"), 0);
  EXPECT_EQ(ZynGPURenderer_getProperty(n, "missing"), nullptr);
  EXPECT_EQ(properties,
            (std::vector<std::string>{"count=5.000000", "count=2.500000", "n=-3.000000"}));
  EXPECT_EQ(ZynGPURenderer_setProperty(n, "x", nullptr), -1);
  ZynGPURenderer_release(n);
}

TEST(Renderer, ReferencesThroughAddingTakingAndDetaching) {
  ZynGPURenderer *p = ZynGPURenderer_new(), *c = ZynGPURenderer_new(), *q = ZynGPURenderer_new();
  ASSERT_EQ(ZynGPURenderer_addChild(p, c), 0);
  EXPECT_EQ(ZynObject_refCount(c), 2);
  EXPECT_EQ(ZynGPURenderer_addChild(q, c), -1);  // already has a parent
  EXPECT_EQ(ZynGPURenderer_addChild(c, p), -1);  // its own ancestor: a cycle
  EXPECT_EQ(ZynGPURenderer_addChild(c, c), -1);
  ZynGPURenderer *taken = ZynGPURenderer_takeChild(p, 0);
  EXPECT_EQ(taken, c);
  // Taking a child moves the list's reference to the caller, so the count does not change and the
  // caller must release it.
  EXPECT_EQ(ZynObject_refCount(c), 2);  // the list's reference is now the caller's
  EXPECT_EQ(ZynGPURenderer_getChildCount(p), 0);
  EXPECT_EQ(ZynGPURenderer_getRoot(c), c);
  ZynGPURenderer_release(taken);
  ASSERT_EQ(ZynGPURenderer_addChild(q, c), 0);  // it can be added again
  // Unlike taking, detaching drops the list's reference itself. A second detach fails because
  // there is no parent any more.
  EXPECT_EQ(ZynGPURenderer_detach(c), 0);
  EXPECT_EQ(ZynObject_refCount(c), 1);
  EXPECT_EQ(ZynGPURenderer_detach(c), -1);
  EXPECT_EQ(ZynGPURenderer_takeChild(q, 0), nullptr);
  // A bound view is held while bound; the tree's view is the root's.
  ZynValue *view = ZynValue_new();  // any object stands in for a view
  ZynGPURenderer_addChild(p, c);
  // The cast works because the test relies only on the reference count, which goes from 1 to 2.
  ZynGPURenderer_setView(p, reinterpret_cast<ZynGPUView *>(view));
  EXPECT_EQ(ZynObject_refCount(view), 2);
  EXPECT_EQ(ZynGPURenderer_getView(c), reinterpret_cast<ZynGPUView *>(view));
  // Leaves the list's reference as the last one on c, so releasing p destroys both nodes.
  ZynGPURenderer_release(c);
  ZynGPURenderer_release(p);  // frees c too, and gives the view back
  EXPECT_EQ(ZynObject_refCount(view), 1);
  ZynValue_release(view);
  ZynGPURenderer_release(q);
}

int destroyed = 0;
void destroyHook(ZynGPURenderer *) { ++destroyed; }

TEST(Renderer, DestroyingAParentReleasesItsChildren) {
  ZynGPURenderer *p = ZynGPURenderer_new(), *c = ZynGPURenderer_new();
  ZynGPURenderer_setDestroyCallback(p, destroyHook);
  ZynGPURenderer_setDestroyCallback(c, destroyHook);
  ZynGPURenderer_addChild(p, c);
  // c now has three references: the creator's, the list's and this one. Releasing p drops the
  // list's, which is why only p is destroyed at first.
  ZynGPURenderer_retain(c);
  destroyed = 0;
  ZynGPURenderer_release(p);
  EXPECT_EQ(destroyed, 1);
  // The surviving child is its own root again, so its link to the freed parent was cleared.
  EXPECT_EQ(ZynGPURenderer_getRoot(c), c);  // no dangling parent
  ZynGPURenderer_release(c);
  ZynGPURenderer_release(c);
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
