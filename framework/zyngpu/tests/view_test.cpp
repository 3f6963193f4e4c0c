// Views: layouts placing children through the back end (or directly without its slots), the
// refusals that leave the tree unchanged, common ancestors, hit tests, point conversion across
// windows, map states, focus targets and the order of termination.
#include "zyngpu/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend.h"
#include "gltest.h"
#include "zyngpu/window.h"
#include "zynsal/log.h"

namespace {

using gputest::StderrCapture;
using gputest::TestBackend;
using L = std::vector<std::string>;

// A failed comparison prints both values through the stream operator below, so a wrong child
// rectangle shows up as text such as 33,0 33x60.
struct Geometry {
  int32_t x, y, w, h;
  bool operator==(const Geometry &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

Geometry geometryOf(ZynGPUView *v) {
  return {ZynGPUView_getX(v), ZynGPUView_getY(v), ZynGPUView_getWidth(v), ZynGPUView_getHeight(v)};
}

std::ostream &operator<<(std::ostream &o, const Geometry &g) {
  return o << g.x << "," << g.y << " " << g.w << "x" << g.h;
}

// The parent fills a 100 x 60 window. A row gives its three children 100 / 3 = 33 units of width,
// and the last takes the remaining 34; a column gives 60 / 3 = 20 of height. Fill sizes the first
// child alone, and stack moves none, so the others keep the 1 x 1 they started with.
TEST(Views, LayoutsPlaceTheirChildren) {
  struct Case {
    int32_t type;
    Geometry expect[3];
    bool raises;
  } cases[] = {
      {ZYNGPU_LAYOUT_ROW, {{0, 0, 33, 60}, {33, 0, 33, 60}, {66, 0, 34, 60}}, false},
      {ZYNGPU_LAYOUT_COLUMN, {{0, 0, 100, 20}, {0, 20, 100, 20}, {0, 40, 100, 20}}, false},
      {ZYNGPU_LAYOUT_FILL, {{0, 0, 100, 60}, {0, 0, 1, 1}, {0, 0, 1, 1}}, true},
      {ZYNGPU_LAYOUT_STACK, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}, true},
  };
  for (bool slots : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.type) + (slots ? " with slots" : " without slots"));
      TestBackend b(slots);
      ZynGPUWindow *w = b.window(100, 60);
      ZynGPUView *parent = b.view(w);
      // With no layout active, the children can be given a known 1 x 1 start that adding siblings
      // does not rearrange.
      ZynGPULayout_setType(ZynGPUView_getLayout(parent), ZYNGPU_LAYOUT_NONE);
      ZynGPUView *kids[3];
      for (ZynGPUView *&k : kids) {
        k = ZynGPUView_new(b.app());
        ZynGPUView_setParent(k, parent);
        // The parent's reference keeps the child alive from here, so the pointers in kids are
        // borrowed and are good until the window is released.
        ZynGPUView_release(k);
        ZynGPUView_setGeometry(k, 0, 0, 1, 1);
      }
      // The log is emptied so that the raises counted below come from the change of layout type
      // and not from the setup.
      TestBackend::calls().clear();
      ZynGPULayout_setType(ZynGPUView_getLayout(parent), c.type);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(geometryOf(kids[i]), c.expect[i]) << "child " << i;
      int raised = 0;
      for (const std::string &call : TestBackend::calls())
        raised += call.rfind("slot raise", 0) == 0;
      // Fill and stack raise all three children, even those they do not resize. Without slots
      // there is no back end call to record, so the count stays 0.
      EXPECT_EQ(raised, slots && c.raises ? 3 : 0);
      ZynGPUWindow_release(w);
    }
  }
}

// The parent starts without an area, so applying its layout must return before any back end call
// is made; the child is placed later, once a size is reported.
TEST(Views, AnEmptyLayoutSizePlacesNothing) {
  TestBackend b;
  ZynGPUView *parent = ZynGPUView_new(b.app());  // 0 x 0
  ZynGPUView *child = ZynGPUView_new(b.app());
  ZynGPUView_setParent(child, parent);
  TestBackend::calls().clear();
  ZynGPULayout_apply(ZynGPUView_getLayout(parent));
  EXPECT_TRUE(TestBackend::calls().empty());
  ZynGPUView_setSize(parent, 50, 10);  // the report of a size places the children
  EXPECT_EQ(geometryOf(child), (Geometry{0, 0, 50, 10}));
  // A width or height below 1 is raised to 1 before the request reaches the back end, so 0 x -5
  // arrives as 1x1.
  ZynGPUView_resize(child, 0, -5);
  EXPECT_EQ(TestBackend::calls().back(),
            "slot resize #" + std::to_string(ZynGPUView_getId(child)) + " 1x1");
  ZynGPUView_terminate(parent);
  ZynGPUView_release(child);
  ZynGPUView_release(parent);
}

TEST(Views, RefusedChangesLeaveTheTreeAsItWas) {
  TestBackend b, other;
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  ZynGPUView *child = ZynGPUView_new(b.app());
  ZynGPUView_setParent(child, v);
  ZynGPUView_release(child);
  // This view belongs to the second application and has no parent, so it serves both as the
  // cross-application case and, further down, as the detached view that cannot be mapped.
  ZynGPUView *foreign = ZynGPUView_new(other.app());
  struct Case {
    ZynGPUView *view, *parent;
    const char *message;
  } cases[] = {{v, child, "trying to reparent view into its descendant"},
               {v, v, "trying to reparent view into itself"},
               {foreign, v, "trying to reparent view across applications"}};
  // The refusals are told apart by their log text, so the level has to let the messages through to
  // the captured stderr.
  gputest::LogLevel all(ZYN_LOG_ALL);
  for (const Case &c : cases) {
    StderrCapture log;
    EXPECT_EQ(ZynGPUView_reparent(c.view, c.parent), -1);
    EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
  }
  EXPECT_EQ(ZynGPUView_getParent(v, nullptr, nullptr), ZynGPUWindow_getRootView(w));
  EXPECT_EQ(ZynGPUView_getParent(child, nullptr, nullptr), v);
  // Asking for the parent a view already has counts as success, unlike the refusals above, which
  // return -1.
  EXPECT_EQ(ZynGPUView_reparent(child, v), 0);  // already there
  StderrCapture log;
  EXPECT_EQ(ZynGPUView_map(foreign), -1);
  EXPECT_NE(log.text().find("trying to map detached view"), std::string::npos);
  // A refused map leaves the state at new; the view does not stop halfway in a mapping state.
  EXPECT_EQ(ZynGPUView_getState(foreign), ZYNGPU_VIEW_NEW);
  EXPECT_EQ(ZynGPUView_map(v), 0);
  EXPECT_EQ(ZynGPUView_map(v), 0);  // mapped already
  ZynGPUView_terminate(foreign);
  ZynGPUView_release(foreign);
  ZynGPUWindow_release(w);
}

// The tree is root over a and c, with a1 and a2 under a, a11 under a1, and c1 under c. A view
// counts as its own ancestor, the order of the arguments does not matter, and a view outside the
// tree or a null one gives null.
TEST(Views, CommonAncestors) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *root = ZynGPUWindow_getRootView(w);
  ZynGPUView *a = b.view(w), *c = b.view(w);
  // Returns a borrowed pointer: the parent holds the one reference left after the release.
  auto under = [&](ZynGPUView *parent) {
    ZynGPUView *v = ZynGPUView_new(b.app());
    ZynGPUView_setParent(v, parent);
    ZynGPUView_release(v);
    return v;
  };
  ZynGPUView *a1 = under(a), *a11 = under(a1), *a2 = under(a), *c1 = under(c);
  ZynGPUView *lone = ZynGPUView_new(b.app());
  struct Case {
    ZynGPUView *x, *y, *expect;
  } cases[] = {{a1, a1, a1},    {a1, a, a},          {a, a11, a},
               {a1, a2, a},     {a11, a2, a},        {a11, c1, root},
               {c1, a11, root}, {a1, lone, nullptr}, {a, nullptr, nullptr}};
  for (const Case &k : cases)
    EXPECT_EQ(ZynGPUView_commonAncestor(k.x, k.y), k.expect)
        << ZynGPUView_getId(k.x) << " " << ZynGPUView_getId(k.y);
  ZynGPUView_release(lone);
  ZynGPUWindow_release(w);
}

TEST(Views, HitTestsTakeTheFirstChildInListOrder) {
  TestBackend b(false);
  ZynGPUView *p = ZynGPUView_new(b.app());
  ZynGPULayout_setType(ZynGPUView_getLayout(p), ZYNGPU_LAYOUT_NONE);
  ZynGPUView_setSize(p, 100, 100);
  ZynGPUView *first = ZynGPUView_new(b.app()), *second = ZynGPUView_new(b.app());
  ZynGPUView_setParent(first, p);
  ZynGPUView_setParent(second, p);
  // The first child covers 10 to 59 on both axes and the second 30 to 79, so they overlap from 30
  // to 59. The right edge, 10 + 50 = 60, is already outside.
  ZynGPUView_setGeometry(first, 10, 10, 50, 50);
  ZynGPUView_setGeometry(second, 30, 30, 50, 50);
  ZynGPUView *inner = ZynGPUView_new(b.app());
  ZynGPUView_setParent(inner, second);
  ZynGPULayout_setType(ZynGPUView_getLayout(second), ZYNGPU_LAYOUT_NONE);
  // Positions are relative to the parent, so inner starts at 30 + 40 = 70 in p and covers 70 to
  // 74. That is why the search at 72, 73 finds it and reports the offset 70, 70.
  ZynGPUView_setGeometry(inner, 40, 40, 5, 5);
  ZynGPULayout *l = ZynGPUView_getLayout(p);
  EXPECT_EQ(ZynGPULayout_childAtPoint(l, 40, 40), first);  // both hold it
  EXPECT_EQ(ZynGPULayout_childAtPoint(l, 70, 70), second);
  EXPECT_EQ(ZynGPULayout_childAtPoint(l, 60, 20), nullptr);  // right edge excluded
  EXPECT_EQ(ZynGPUView_viewAt(p, 5, 5), p);
  EXPECT_EQ(ZynGPUView_viewAt(p, 100, 5), nullptr);
  int32_t ox = 0, oy = 0;
  EXPECT_EQ(ZynGPUView_deepestViewAt(p, 72, 73, &ox, &oy), inner);
  EXPECT_EQ(ox, 70);
  EXPECT_EQ(oy, 70);
  // These give up the test's own references; the tree still holds the views until their parent is
  // terminated.
  for (ZynGPUView *v : {inner, second, first}) ZynGPUView_release(v);
  ZynGPUView_terminate(p);
  ZynGPUView_release(p);
}

TEST(Views, PointsConvertAcrossWindows) {
  TestBackend b(false);
  ZynGPUWindow *w1 = b.window(200, 200), *w2 = b.window(200, 200);
  ZynGPUWindow_requestMove(w1, 100, 50);
  ZynGPUWindow_requestMove(w2, 400, 10);
  // The conversions below count on both window moves having taken effect, so the loop runs once
  // before they are read.
  ZynGPUApplication_iterate(b.app());
  ZynGPUView *v1 = b.view(w1), *v2 = b.view(w2);
  // Without this the window's layout could place v1 itself, and the offset 5, 6 used in the sums
  // below would not hold.
  ZynGPULayout_setType(ZynGPUWindow_getLayout(w1), ZYNGPU_LAYOUT_NONE);
  ZynGPUView_setGeometry(v1, 5, 6, 10, 10);
  int32_t x = 0, y = 0;
  ZynGPUView_convertPoint(v1, 1, 2, nullptr, &x, &y);  // to the screen
  EXPECT_EQ(x, 100 + 5 + 1);
  EXPECT_EQ(y, 50 + 6 + 2);
  // The point goes through screen coordinates: 106, 58 less the second window's 400, 10 gives
  // -294, 48. Results may be negative, as points outside the target are not clipped.
  ZynGPUView_convertPoint(v1, 1, 2, v2, &x, &y);
  EXPECT_EQ(x, 106 - 400);
  EXPECT_EQ(y, 58 - 10);
  // A null source means the point is already in screen coordinates, just as a null target asks for
  // them.
  ZynGPUView_convertPoint(nullptr, 410, 15, v2, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  ZynGPUWindow_release(w1);
  ZynGPUWindow_release(w2);
}

std::vector<std::string> happened;
// Appends id:type to the shared list, which a test must clear before the steps it wants to check.
int noteType(void *owner, ZynGPUEvent *e, void *) {
  happened.push_back(std::to_string(ZynGPUView_getId(static_cast<ZynGPUView *>(owner))) + ":" +
                     std::to_string(ZynGPUEvent_getType(e)));
  return 0;
}

// With the slots in place, map and unmap stop at an in-between state until the back end reports
// completion, which the test does by hand. Without them the view changes state at once. Both ways
// must produce the same events.
TEST(Views, MapStatesWithAndWithoutTheBackEnd) {
  for (bool async : {true, false}) {
    TestBackend b(async);
    TestBackend::mapAsync = true;
    ZynGPUWindow *w = b.window();
    ZynGPUView *v = b.view(w);
    // No loop iteration runs in this test, so the handler has to be the immediate kind to see the
    // events.
    ZynGPUView_addImmediateEventHandler(v, noteType, nullptr);
    happened.clear();
    ZynGPUView_map(v);
    EXPECT_EQ(ZynGPUView_getState(v), async ? ZYNGPU_VIEW_MAPPING : ZYNGPU_VIEW_MAPPED);
    if (async) ZynGPUView_setMapped(v);
    EXPECT_EQ(ZynGPUView_getState(v), ZYNGPU_VIEW_MAPPED);
    ZynGPUView_unmap(v);
    EXPECT_EQ(ZynGPUView_getState(v), async ? ZYNGPU_VIEW_UNMAPPING : ZYNGPU_VIEW_UNMAPPED);
    if (async) ZynGPUView_setUnmapped(v);
    EXPECT_EQ(ZynGPUView_getState(v), ZYNGPU_VIEW_UNMAPPED);
    EXPECT_EQ(ZynGPUView_unmap(v), 0);
    const std::string id = std::to_string(ZynGPUView_getId(v));
    // One event of type 4 and one of type 5, in that order: the second unmap succeeded without
    // reporting anything.
    EXPECT_EQ(happened, (L{id + ":4", id + ":5"}));
    ZynGPUWindow_release(w);
  }
}

// The search goes down through views that are not focusable themselves: a and a1 are switched off,
// yet a11 below them is found. Null comes back when no view in the tree qualifies.
TEST(Views, TheFocusTargetIsTheDeepestFocusableView) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *root = ZynGPUWindow_getRootView(w);
  EXPECT_EQ(ZynGPUView_getFocusTarget(root), nullptr);  // roots are not focusable
  ZynGPUView *a = b.view(w);
  ZynGPUView_setFocusable(a, 0);
  ZynGPUView *a1 = ZynGPUView_new(b.app());
  ZynGPUView_setFocusable(a1, 0);
  ZynGPUView_setParent(a1, a);
  ZynGPUView *a11 = ZynGPUView_new(b.app());
  // Nothing switched focus on for a11, so this also relies on new views starting out focusable.
  ZynGPUView_setParent(a11, a1);  // focusable, two levels down
  EXPECT_EQ(ZynGPUView_getFocusTarget(root), a11);
  ZynGPUView_setFocusable(a11, 0);
  EXPECT_EQ(ZynGPUView_getFocusTarget(root), nullptr);
  ZynGPUView_setFocusable(a1, 2);  // toggled on
  EXPECT_EQ(ZynGPUView_getFocusTarget(root), a1);
  EXPECT_EQ(ZynGPUView_setFocused(a1, 1), 1);
  EXPECT_EQ(TestBackend::calls().back(),
            "slot focus #" + std::to_string(ZynGPUView_getId(a1)) + " 1");
  ZynGPUView_release(a11);
  ZynGPUView_release(a1);
  ZynGPUWindow_release(w);
}

std::vector<std::string> ending;
int noteEnd(void *owner, ZynGPUEvent *e, void *) {
  if (ZynGPUEvent_getType(e) == ZYNGPU_EVENT_TERMINATED)
    ending.push_back("6 #" + std::to_string(ZynGPUView_getId(static_cast<ZynGPUView *>(owner))));
  return 0;
}
// Writes to the same list as the event handler, so the order between the terminated event and the
// hook can be checked.
void noteDestroy(ZynGPUView *v) {
  ending.push_back("hook #" + std::to_string(ZynGPUView_getId(v)));
}

// Children end in list order and the parent last, and for one view the terminated event comes
// before its destroy hook. The back end's onDestroy calls follow the same order of views.
TEST(Views, TerminationReachesEveryDescendantFirst) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUWindow *w = b.window();
  ZynGPUView *a = b.view(w);
  ZynGPUView *a1 = ZynGPUView_new(b.app());
  ZynGPUView_setParent(a1, a);
  ZynGPUView *a2 = ZynGPUView_new(b.app());
  ZynGPUView_setParent(a2, a);
  for (ZynGPUView *v : {a, a1, a2}) {
    ZynGPUView_addImmediateEventHandler(v, noteEnd, nullptr);
    ZynGPUView_setDestroyCallback(v, noteDestroy);
  }
  ending.clear();
  TestBackend::calls().clear();
  ZynGPUView_terminate(a);
  const std::string ia = std::to_string(ZynGPUView_getId(a)),
                    i1 = std::to_string(ZynGPUView_getId(a1)),
                    i2 = std::to_string(ZynGPUView_getId(a2));
  EXPECT_EQ(ending,
            (L{"6 #" + i1, "hook #" + i1, "6 #" + i2, "hook #" + i2, "6 #" + ia, "hook #" + ia}));
  L destroyed;
  for (const std::string &c : TestBackend::calls())
    if (c.rfind("slot onDestroy", 0) == 0) destroyed.push_back(c);
  EXPECT_EQ(destroyed,
            (L{"slot onDestroy #" + i1, "slot onDestroy #" + i2, "slot onDestroy #" + ia}));
  for (ZynGPUView *v : {a, a1, a2}) EXPECT_TRUE(ZynGPUView_isTerminated(v));
  // Termination also cuts the links: a child no longer knows its parent, and the root has lost the
  // terminated view.
  EXPECT_EQ(ZynGPUView_getParent(a1, nullptr, nullptr), nullptr);
  EXPECT_FALSE(ZynGPUView_hasChildren(ZynGPUWindow_getRootView(w)));
  // The test kept its references to a1 and a2 from creation, which is what lets it query them
  // after the tree has dropped them.
  ZynGPUView_release(a1);
  ZynGPUView_release(a2);
  ZynGPUWindow_release(w);
}

}  // namespace
