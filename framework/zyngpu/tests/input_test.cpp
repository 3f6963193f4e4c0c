// The input manager: hover chains, holding the pointer, motion and buttons in the right view's
// coordinates, keys to the focus view, capture, forgetting a terminated view, touch points by
// name and device events from a provider polled by the loop.
#include "zyngpu/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend.h"
#include "zyngpu/window.h"
#include "zyngpu_internal.h"

namespace {

using gputest::TestBackend;
using L = std::vector<std::string>;

// Shared record of the event handlers below. Tests compare it whole, so a leftover entry from an
// earlier dispatch would break the next comparison.
std::vector<std::string> got;

// The view is asked first, so an event that has both a view and a window is named after the view;
// "app" means it has neither.
std::string name(ZynGPUEvent *e) {
  if (ZynGPUView *v = ZynGPUEvent_getView(e)) return "v" + std::to_string(ZynGPUView_getId(v));
  if (ZynGPUWindow *w = ZynGPUEvent_getWindow(e))
    return "w" + std::to_string(ZynGPUWindow_getId(w));
  return "app";
}

// Writes one line per event: type, target, then position, value and aux where the type has them. A
// touch on view 5 reads "27 v5 10,30 v=1 aux=255". The expected strings in the tests depend on
// this exact format.
int recordAll(void *, ZynGPUEvent *e, void *) {
  int32_t x, y;
  ZynGPUEvent_getData(e, &x, &y);
  std::string s = std::to_string(ZynGPUEvent_getType(e)) + " " + name(e);
  const int32_t t = ZynGPUEvent_getType(e);
  // The >= comparisons rely on the touch types being numbered upwards from ZYNGPU_EVENT_TOUCH_DOWN
  // (27 to 30 in the expectations below).
  if (t == ZYNGPU_EVENT_POINTER_MOTION || t == ZYNGPU_EVENT_BUTTON_PRESS ||
      t == ZYNGPU_EVENT_BUTTON_RELEASE || t >= ZYNGPU_EVENT_TOUCH_DOWN)
    s += " " + std::to_string(x) + "," + std::to_string(y);
  if (t == ZYNGPU_EVENT_BUTTON_PRESS || t == ZYNGPU_EVENT_BUTTON_RELEASE || ZynGPUEvent_isKey(e) ||
      t >= ZYNGPU_EVENT_TOUCH_DOWN)
    s += " v=" + std::to_string(ZynGPUEvent_getValue(e));
  if (t >= ZYNGPU_EVENT_TOUCH_DOWN) s += " aux=" + std::to_string(ZynGPUEvent_getAux(e));
  got.push_back(s);
  return 0;
}

// A window R with children A (with A1) and B; the application records every event delivered.
struct Scene {
  // Declared first because the initialisers of the window and views after it call into it; members
  // are initialised in declaration order.
  TestBackend b;
  ZynGPUWindow *w = b.window(100, 100);
  ZynGPUView *r = ZynGPUWindow_getRootView(w);
  ZynGPUView *a = b.view(w), *b2 = b.view(w), *a1 = nullptr;
  ZynGPUInputManager *m = nullptr;
  Scene() {
    // Once released here, A1 lives on the reference its parent holds, so the scene's pointer is
    // borrowed.
    a1 = ZynGPUView_new(b.app());
    ZynGPUView_setParent(a1, a);
    ZynGPUView_release(a1);
    // A's layout is turned off before A1 is placed by hand, so that A1 keeps the rectangle the
    // tests calculate with.
    ZynGPULayout_setType(ZynGPUView_getLayout(a), ZYNGPU_LAYOUT_NONE);
    ZynGPUView_setGeometry(a1, 10, 10, 20, 20);  // A is 50 x 100 at 0, B at 50
    m = ZynGPUApplication_getInputManager(b.app());
    ZynGPUApplication_addEventHandler(b.app(), recordAll, nullptr);
    // Drops the events caused by building the scene, so each test starts with an empty record.
    flush();
  }
  ~Scene() { ZynGPUWindow_release(w); }
  std::string id(ZynGPUView *v) { return "v" + std::to_string(ZynGPUView_getId(v)); }
  // Dispatches what is queued and returns just the lines recorded by that dispatch. Anything
  // recorded earlier, for example during an iterate, is thrown away by the first clear.
  L flush() {
    got.clear();
    ZynGPUApplication_dispatchEvents(b.app());
    L out = got;
    got.clear();
    return out;
  }
};

TEST(Input, HoverLeavesAndEntersAlongTheTree) {
  Scene s;
  ZynGPUInputManager_hover(s.m, s.a, 1);
  // Type 14 is entering and 15 leaving. The literal names hold because the scene's window has id 1
  // and its root view id 2.
  EXPECT_EQ(s.flush(), (L{"14 w1", "14 v2", "14 " + s.id(s.a)}));  // the whole chain, root first
  ZynGPUInputManager_hover(s.m, s.b2, 1);
  // R is a common ancestor of A and B, so it and the window stay hovered and get no event.
  EXPECT_EQ(s.flush(), (L{"15 " + s.id(s.a), "14 " + s.id(s.b2)}));
  ZynGPUInputManager_hover(s.m, s.a, 1);
  s.flush();
  ZynGPUInputManager_hover(s.m, s.a1, 1);
  EXPECT_EQ(s.flush(), (L{"14 " + s.id(s.a1)}));
  EXPECT_TRUE(ZynGPUView_isHovered(s.a));  // an ancestor of the hovered view
  ZynGPUInputManager_hover(s.m, s.a, 0);   // leave A: its subtree goes, R is hovered
  // Leaving runs deepest first, the reverse of entering.
  EXPECT_EQ(s.flush(), (L{"15 " + s.id(s.a1), "15 " + s.id(s.a)}));
  ZynGPUView *hovered = ZynGPUInputManager_getHovered(s.m);
  EXPECT_EQ(hovered, s.r);
  // The getter hands over a reference, which the caller has to release.
  ZynGPUView_release(hovered);
  EXPECT_EQ(ZynGPUInputManager_hover(s.m, nullptr, 1), -1);
  EXPECT_EQ(s.flush(), (L{"15 v2", "15 w1"}));
}

TEST(Input, HoldingThePointer) {
  Scene s;
  // Mode 3 only asks: with a view, whether that view holds the pointer; with null, whether nobody
  // does. Mode 1 takes the pointer, and 0 or 2 from the holder gives it up.
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 3), 0);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, nullptr, 3), 1);  // nobody holds it
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 1), 1);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 3), 1);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.a, 0), 0);  // not the holder: nothing
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 3), 1);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 2), 0);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 3), 0);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, s.b2, 9), 0);
}

TEST(Input, MotionAndButtonsInTheRightCoordinates) {
  Scene s;
  // Nobody holds the pointer: the deepest view under it gets the event, relative to it.
  ZynGPUInputManager_pointerMotion(s.m, s.r, 15, 17, 0);
  // A1 starts at 10,10 inside A, which starts at R's origin, so 15,17 becomes 5,7.
  EXPECT_EQ(s.flush(), (L{"20 " + s.id(s.a1) + " 5,7"}));
  // A1 holds it now; motion over B still goes to A1, in A1's coordinates.
  ZynGPUInputManager_pointerMotion(s.m, s.r, 60, 20, 0);
  // The result may lie outside the 20 x 20 view: 60,20 less A1's origin 10,10 is 50,10.
  EXPECT_EQ(s.flush(), (L{"20 " + s.id(s.a1) + " 50,10"}));
  int32_t x = 0, y = 0;
  EXPECT_EQ(ZynGPUInputManager_getPointerPosition(s.m, s.b2, &x, &y), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  // Buttons: 17 is no button, a second press of a held one and negative reports do nothing.
  ZynGPUInputManager_pointerButton(s.m, nullptr, 17, 1);
  ZynGPUInputManager_pointerButton(s.m, nullptr, 1, 1);
  ZynGPUInputManager_pointerButton(s.m, nullptr, 1, 1);
  EXPECT_TRUE(ZynGPUInputManager_isButtonDown(s.m, 1));
  ZynGPUInputManager_pointerButton(s.m, nullptr, 1, -1);
  ZynGPUInputManager_pointerButton(s.m, s.b2, 1, 0);
  // With a null view the press goes to the holder A1; the release names B and goes there, with the
  // same pointer position converted to 10,20. The value is the button number.
  EXPECT_EQ(s.flush(), (L{"21 " + s.id(s.a1) + " 50,10 v=1", "22 " + s.id(s.b2) + " 10,20 v=1"}));
  EXPECT_FALSE(ZynGPUInputManager_isButtonDown(s.m, 1));
  // Released to the screen: screen motion is then not delivered.
  ZynGPUInputManager_grabPointer(s.m, s.a1, 0);
  ZynGPUInputManager_pointerMotion(s.m, nullptr, 5, 5, 0);
  EXPECT_TRUE(s.flush().empty());
  EXPECT_EQ(ZynGPUInputManager_getPointerPosition(s.m, nullptr, &x, &y), -1);
  // The hover flag enters the view under the pointer.
  ZynGPUInputManager_pointerMotion(s.m, s.r, 70, 70, 1);
  // The enter events come before the motion that caused them, and 70 less B's left edge 50 gives
  // 20.
  EXPECT_EQ(s.flush(), (L{"14 w1", "14 v2", "14 " + s.id(s.b2), "20 " + s.id(s.b2) + " 20,70"}));
}

TEST(Input, KeysGoToTheFocusView) {
  Scene s;
  // Nothing has the focus yet, so the key goes to the view passed in. Once A1 is focused, the tap
  // below also names B but reaches A1.
  EXPECT_EQ(ZynGPUInputManager_postKey(s.m, s.b2, ZYNGPU_EVENT_KEY_DOWN, 38, 'a', 0), 0);
  EXPECT_EQ(ZynGPUInputManager_setFocus(s.m, s.a1, 1), 1);
  EXPECT_TRUE(ZynGPUView_isFocused(s.a1));
  ZynGPUInputManager_postKeyTap(s.m, s.b2, 38, 'a', 4);
  EXPECT_EQ(ZynGPUInputManager_postKey(s.m, s.b2, 19, 0, 0, 0), -1);
  // The value is the character, 'a' being 97. A tap gives a 16 and an 18, and the refused type 19
  // leaves no event. Focus changes share the queue with keys, so the 8 stands between them in call
  // order.
  EXPECT_EQ(s.flush(), (L{"16 " + s.id(s.b2) + " v=97", "8 " + s.id(s.a1),
                          "16 " + s.id(s.a1) + " v=97", "18 " + s.id(s.a1) + " v=97"}));
  EXPECT_EQ(ZynGPUInputManager_setFocus(s.m, s.b2, 1), 1);
  EXPECT_FALSE(ZynGPUView_isFocused(s.a1));
  // The old view's loss (9) is delivered before the new view's gain (8).
  EXPECT_EQ(s.flush(), (L{"9 " + s.id(s.a1), "8 " + s.id(s.b2)}));
  EXPECT_EQ(ZynGPUInputManager_setFocus(s.m, s.a1, 0), 0);  // not focused: nothing
  EXPECT_TRUE(ZynGPUView_isFocused(s.b2));
}

TEST(Input, CaptureAndForgettingATerminatedView) {
  Scene s;
  EXPECT_EQ(ZynGPUInputManager_capture(s.m, s.a1, 1), 1);
  // Mode 5 serves as the query: it reports 1 for A1 both before and after B's attempt to end the
  // capture.
  EXPECT_EQ(ZynGPUInputManager_capture(s.m, s.a1, 5), 1);
  EXPECT_EQ(ZynGPUInputManager_capture(s.m, s.b2, 0), 0);  // another view: kept
  EXPECT_EQ(ZynGPUInputManager_capture(s.m, s.a1, 5), 1);
  // A1 now has capture, focus, hover and the pointer, so its termination has to clear four
  // separate references in the manager.
  ZynGPUInputManager_setFocus(s.m, s.a1, 1);
  ZynGPUInputManager_hover(s.m, s.a1, 1);
  ZynGPUInputManager_grabPointer(s.m, s.a1, 1);
  s.flush();
  ZynGPUApplication_iterate(s.b.app());  // owner thread: termination finishes at once
  s.flush();
  // Keeps the object valid past its termination, until the release at the end of the test.
  ZynGPUView_retain(s.a1);
  ZynGPUView_terminate(s.a1);
  for (auto *get : {ZynGPUInputManager_getFocus, ZynGPUInputManager_getCapture}) {
    ZynGPUView *v = get(s.m);
    EXPECT_EQ(v, nullptr);
    ZynGPUView_release(v);
  }
  ZynGPUView *hovered = ZynGPUInputManager_getHovered(s.m);
  // Hover falls back to the parent, unlike focus and capture, which become null.
  EXPECT_EQ(hovered, s.a);
  ZynGPUView_release(hovered);
  EXPECT_EQ(ZynGPUInputManager_grabPointer(s.m, nullptr, 3), 1);
  ZynGPUView_release(s.a1);
}

TEST(Input, TouchPointsByName) {
  Scene s;
  ZynGPUInputPointer *f = ZynGPUInputManager_getNamedPointer(s.m, "finger1", -1);
  ASSERT_NE(f, nullptr);
  // A length of 7 uses just "finger1" of the longer string, while -1 takes the whole string. An
  // existing name gives back the same pointer, not a second one.
  EXPECT_EQ(ZynGPUInputManager_getNamedPointer(s.m, "finger1xyz", 7), f);
  ZynGPUInputPointer *g = ZynGPUInputManager_getNamedPointer(s.m, "finger2", -1);
  EXPECT_EQ(ZynGPUInputManager_countPointers(s.m), 2);
  EXPECT_EQ(ZynGPUInputManager_pointerAt(s.m, 1), g);
  // Read before the touch ends, because lifting the finger removes the pointer from the manager.
  const int32_t id = ZynGPUInputPointer_getId(f);
  ZynGPUInputManager_touchDown(s.m, f, s.r, 60, 30);
  ZynGPUInputManager_touchMove(s.m, f, nullptr, 61, 32);  // screen coordinates
  ZynGPUInputPointer *active[4];
  // Counts finger2 as well, although it has not touched down yet.
  EXPECT_EQ(ZynGPUInputManager_listActivePointers(s.m, 4, active), 2);
  ZynGPUInputManager_touchUp(s.m, f, nullptr, 62, 33);
  const std::string v = " v=" + std::to_string(id);
  // R's 60,30 is 10,30 in B, whose left edge is at 50. The value is the pointer's id; aux is 255
  // while touching and 0 on lifting.
  EXPECT_EQ(s.flush(), (L{"27 " + s.id(s.b2) + " 10,30" + v + " aux=255",
                          "28 " + s.id(s.b2) + " 11,32" + v + " aux=255",
                          "29 " + s.id(s.b2) + " 12,33" + v + " aux=0"}));
  EXPECT_EQ(ZynGPUInputManager_countPointers(s.m), 1);  // removed when lifted
  EXPECT_EQ(ZynGPUInputManager_findNamedPointer(s.m, "finger1", -1), nullptr);
  ZynGPUInputManager_touchDown(s.m, g, s.r, 5, 5);
  // Cancelling removes the pointer from the manager, and its id is still needed for the expected
  // string.
  ZynGPUInputPointer_retain(g);
  ZynGPUInputManager_touchCancel(s.m, g);
  EXPECT_EQ(ZynGPUInputManager_countPointers(s.m), 0);
  // 5,5 lies in A but short of A1, which starts at 10,10. The cancel event repeats the last
  // position and keeps aux at 255.
  EXPECT_EQ(s.flush().back(), "30 " + s.id(s.a) + " 5,5 v=" +
                                  std::to_string(ZynGPUInputPointer_getId(g)) + " aux=255");
  ZynGPUInputPointer_release(g);
}

int polls = 0;
// Global because the poll callback receives the provider but not the device; it must be set before
// the loop runs.
ZynGPUInputDevice *pad = nullptr;
int pollPad(ZynGPUInputProvider *, int32_t timeout) {
  ++polls;
  EXPECT_EQ(timeout, 0);  // the loop never waits on input
  ZynGPUInputDevice_postAxis(pad, 2, -300);
  ZynGPUInputDevice_postButton(pad, 74, 1);
  return ZynGPUInputDevice_postSync(pad);
}
void *seenDevice = nullptr;
// Records type, code and value, and keeps the device pointer for an identity check without taking
// a reference.
int deviceHandler(void *, ZynGPUEvent *e, void *) {
  seenDevice = ZynGPUEvent_getDevice(e);
  got.push_back(std::to_string(ZynGPUEvent_getType(e)) + " " +
                std::to_string(ZynGPUEvent_getCode(e)) + " " +
                std::to_string(ZynGPUEvent_getValue(e)));
  return 0;
}

TEST(Input, DeviceEventsFromAProvider) {
  TestBackend b;
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(b.app());
  ZynGPUInputProvider *provider = ZynGPUInputProvider_new(m);
  ZynGPUInputProvider_setPollCallback(provider, pollPad);
  pad = ZynGPUInputDevice_new(provider);
  zyngpu::detail::setInputProvider(m, provider);
  ZynGPUApplication_addEventHandler(b.app(), deviceHandler, nullptr);
  got.clear();
  polls = 0;
  // A single iteration both polls the provider and delivers what it posted, so no flush is needed.
  ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(polls, 1);
  // Axis 2 at -300, button 74 pressed, then the sync event, in posting order.
  EXPECT_EQ(got, (L{"24 2 -300", "25 74 1", "23 0 -1"}));
  EXPECT_EQ(seenDevice, pad);
  // Detached before the releases, so the manager is not left with a provider whose callback uses
  // the released pad.
  zyngpu::detail::setInputProvider(m, nullptr);
  ZynGPUInputDevice_release(pad);
  ZynGPUInputProvider_release(provider);
}

}  // namespace
