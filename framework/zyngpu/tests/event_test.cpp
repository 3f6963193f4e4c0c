// Events: delivery along the view chain (key and gamepad events bubble, others stay with their
// view), immediate handlers on the owner thread only, the references a queued event holds,
// orphan events after termination, key characters, and commands.
#include "zyngpu/event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "gltest.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"

namespace {

using gputest::TestBackend;

std::vector<std::string> seen;

// Handlers named by their data; "stop" handles the event.
int record(void *owner, ZynGPUEvent *e, void *data) {
  const char *name = static_cast<const char *>(data);
  seen.push_back(std::string(name) + ":" + std::to_string(ZynGPUEvent_getType(e)));
  (void)owner;
  return std::string(name).find("stop") != std::string::npos ? 1 : 0;
}

struct Tree {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *root = ZynGPUWindow_getRootView(w);
  ZynGPUView *a = b.view(w), *a1 = nullptr, *a2 = nullptr;
  Tree() {
    a1 = ZynGPUView_new(b.app());
    ZynGPUView_setParent(a1, a);
    ZynGPUView_release(a1);
    a2 = ZynGPUView_new(b.app());
    ZynGPUView_setParent(a2, a1);
    ZynGPUView_release(a2);
    ZynGPUView_addEventHandler(root, record, const_cast<char *>("root"));
    ZynGPUView_addEventHandler(a, record, const_cast<char *>("a"));
    ZynGPUView_addEventHandler(a1, record, const_cast<char *>("a1"));
    ZynGPUView_addEventHandler(a2, record, const_cast<char *>("a2"));
    ZynGPUApplication_addEventHandler(b.app(), record, const_cast<char *>("app"));
    ZynGPUApplication_iterate(b.app());  // deliver what building the tree posted
    seen.clear();
  }
  ~Tree() { ZynGPUWindow_release(w); }
  void post(ZynGPUView *v, int32_t type) {
    ZynGPUView_postEvent(v, type);
    ZynGPUApplication_dispatchEvents(b.app());
  }
};

using L = std::vector<std::string>;

TEST(Events, KeyAndGamepadEventsBubbleOthersStay) {
  Tree t;
  t.post(t.a2, ZYNGPU_EVENT_KEY_DOWN);
  EXPECT_EQ(seen, (L{"a2:16", "a1:16", "a:16", "root:16", "app:16"}));
  seen.clear();
  t.post(t.a2, ZYNGPU_EVENT_GAMEPAD_AXIS);
  EXPECT_EQ(seen, (L{"a2:24", "a1:24", "a:24", "root:24", "app:24"}));
  seen.clear();
  t.post(t.a2, ZYNGPU_EVENT_POINTER_MOTION);
  EXPECT_EQ(seen, (L{"a2:20", "app:20"}));
  seen.clear();
  // A handler that handles the event ends the chain and keeps it from the application.
  ZynGPUView_addEventHandler(t.a1, record, const_cast<char *>("a1stop"));
  t.post(t.a2, ZYNGPU_EVENT_KEY_UP);
  EXPECT_EQ(seen, (L{"a2:18", "a1:18", "a1stop:18"}));
  seen.clear();
  ZynGPUView_removeEventHandler(t.a1, record, const_cast<char *>("a1stop"));
  // A window event goes to the window's handlers, then the application's.
  ZynGPUWindow_addEventHandler(t.w, record, const_cast<char *>("window"));
  ZynGPUWindow_postEvent(t.w, ZYNGPU_EVENT_MOVED);
  ZynGPUApplication_dispatchEvents(t.b.app());
  EXPECT_EQ(seen, (L{"window:3", "app:3"}));
}

TEST(Events, ImmediateHandlersRunOnlyOnTheOwnerThread) {
  Tree t;
  ZynGPUView_addImmediateEventHandler(t.a, record, const_cast<char *>("now"));
  ZynGPUView_postEvent(t.a, ZYNGPU_EVENT_RAISED);
  EXPECT_EQ(seen, (L{"now:7"}));  // before any queued handler
  ZynGPUApplication_dispatchEvents(t.b.app());
  EXPECT_EQ(seen, (L{"now:7", "a:7", "app:7"}));
  seen.clear();
  std::thread([&] { ZynGPUView_postEvent(t.a, ZYNGPU_EVENT_RAISED); }).join();
  EXPECT_TRUE(seen.empty());
  ZynGPUApplication_dispatchEvents(t.b.app());
  EXPECT_EQ(seen, (L{"a:7", "app:7"}));
}

TEST(Events, AQueuedEventKeepsItsTargetsAlive) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUView *v = ZynGPUView_new(b.app());
  ZynGPUView_addEventHandler(v, record, const_cast<char *>("v"));
  ZynGPUApplication_addEventHandler(b.app(), record, const_cast<char *>("app"));
  seen.clear();
  ZynGPUView_postEvent(v, ZYNGPU_EVENT_KEY_DOWN);
  ZynGPUView_terminate(v);  // posts event 6, finishes at once: handlers released
  ZynGPUView_release(v);    // the queued events still hold it
  ZynGPUApplication_dispatchEvents(b.app());
  // The terminated view's handlers are skipped; the application still sees both.
  EXPECT_EQ(seen, (L{"app:16", "app:6"}));
}

TEST(Events, EventsAfterTerminationAreOrphans) {
  ZynGPUApplication *app = ZynGPUApplication_new();
  ZynGPUApplication_setWindowSystem(app, ZYNGPU_WS_USER);
  ZynGPUEvent *early = ZynGPUApplication_newEvent(app);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(ZynGPUEvent_getSerial(early), 1u);
  ZynGPUApplication_terminate(app);
  gputest::LogLevel all(ZYN_LOG_ALL);
  gputest::StderrCapture log;
  EXPECT_EQ(ZynGPUApplication_postEvent(app, early), -1);
  EXPECT_NE(log.text().find("dispose of orphan event"), std::string::npos) << log.text();
  EXPECT_EQ(ZynGPUApplication_newEvent(app), nullptr);
  EXPECT_EQ(ZynGPUApplication_postCommand(
                app, [](ZynGPUApplication *, void *) {}, nullptr),
            -1);
  ZynGPUApplication_release(app);
}

// Handlers of one collection that change it while a pass delivers: a later event of the same
// pass meets the handlers as they are then.
std::vector<int> visits;
int addsLate(void *, ZynGPUEvent *, void *);
int late(void *, ZynGPUEvent *e, void *) {
  visits.push_back(100 + int(ZynGPUEvent_getSerial(e)));
  return 0;
}
int addsLate(void *owner, ZynGPUEvent *e, void *) {
  visits.push_back(int(ZynGPUEvent_getSerial(e)));
  auto *app = static_cast<ZynGPUApplication *>(owner);
  if (visits.size() == 1) ZynGPUApplication_addEventHandler(app, late, nullptr);
  if (visits.size() == 2) ZynGPUApplication_removeEventHandler(app, addsLate, nullptr);
  return 0;
}

TEST(Events, HandlersChangedDuringAPassApplyToItsLaterEvents) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUApplication_addEventHandler(b.app(), addsLate, nullptr);
  ZynGPUEvent *probe = ZynGPUApplication_newEvent(b.app());
  const int s = int(ZynGPUEvent_getSerial(probe));
  ZynGPUEvent_release(probe);
  visits.clear();
  for (int i = 0; i < 3; ++i) ZynGPUApplication_postQuit(b.app());
  EXPECT_EQ(ZynGPUApplication_dispatchEvents(b.app()), 3);
  // The first event adds a handler the second meets; the second removes the first handler,
  // which the third no longer meets (the second still walks the set it started with).
  EXPECT_EQ(visits, (std::vector<int>{s + 1, s + 2, 100 + s + 2, 100 + s + 3}));
  ZynGPUApplication_removeEventHandler(b.app(), late, nullptr);
}

struct Seen {
  int32_t type, code, value, x, y;
  uint32_t serial;
  void *device;
  ZynGPUView *view;
};
std::vector<Seen> fields;
int note(void *, ZynGPUEvent *e, void *) {
  Seen s{};
  s.type = ZynGPUEvent_getType(e), s.code = ZynGPUEvent_getCode(e);
  s.value = ZynGPUEvent_getValue(e), s.serial = ZynGPUEvent_getSerial(e);
  s.device = ZynGPUEvent_getDevice(e), s.view = ZynGPUEvent_getView(e);
  ZynGPUEvent_getData(e, &s.x, &s.y);
  fields.push_back(s);
  return 0;
}

// Events are made from the delivered ones kept for reuse, or new when a burst outruns them:
// either way in serial order, with their fields, holding their targets until delivered.
TEST(Events, ReusedAndNewEventsKeepOrderFieldsAndTargets) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUView *v = ZynGPUView_new(b.app());
  void *pad = ZynClassBase_new();
  ZynGPUApplication_addEventHandler(b.app(), note, nullptr);
  for (int i = 0; i < 4; ++i) ZynGPUView_postEvent(v, ZYNGPU_EVENT_RAISED);
  ZynGPUApplication_dispatchEvents(b.app());  // four events to reuse from now on
  fields.clear();
  const int32_t viewRefs = ZynObject_refCount(v), padRefs = ZynObject_refCount(pad);
  constexpr int kBurst = 600;  // more than are kept for reuse
  for (int i = 0; i < kBurst; ++i) {
    if (i % 2) {
      EXPECT_EQ(zyngpu::detail::postAppEvent(b.app(), pad, ZYNGPU_EVENT_GAMEPAD_AXIS, 3, -i), 0);
    } else {
      EXPECT_EQ(ZynGPUView_postEventData(v, ZYNGPU_EVENT_MOVED, i, -7), 0);
    }
  }
  EXPECT_EQ(ZynObject_refCount(v), viewRefs + kBurst / 2);
  EXPECT_EQ(ZynObject_refCount(pad), padRefs + kBurst / 2);
  EXPECT_EQ(ZynGPUApplication_dispatchEvents(b.app()), kBurst);
  EXPECT_EQ(ZynObject_refCount(v), viewRefs);
  EXPECT_EQ(ZynObject_refCount(pad), padRefs);
  ASSERT_EQ(fields.size(), size_t(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    const Seen &s = fields[size_t(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.serial, fields[0].serial + uint32_t(i));
    if (i % 2) {
      EXPECT_EQ(s.type, ZYNGPU_EVENT_GAMEPAD_AXIS);
      EXPECT_EQ(s.code, 3);
      EXPECT_EQ(s.value, -i);
      EXPECT_EQ(s.device, pad);
      EXPECT_EQ(s.view, nullptr);
    } else {
      EXPECT_EQ(s.type, ZYNGPU_EVENT_MOVED);
      EXPECT_EQ(s.x, i);
      EXPECT_EQ(s.y, -7);
      EXPECT_EQ(s.view, v);
      EXPECT_EQ(s.device, nullptr);
    }
  }
  // Once the application terminated, nothing is made or queued, and no reference is taken.
  ZynGPUApplication_terminate(b.app());
  EXPECT_EQ(zyngpu::detail::postAppEvent(b.app(), pad, ZYNGPU_EVENT_GAMEPAD_SYNC, 0, -1), -1);
  EXPECT_EQ(ZynObject_refCount(pad), padRefs);
  ZynGPUView_release(v);
  ZynClassBase_release(pad);
}

// A pass keeps as many delivered events as it delivered (at least 256): a burst that comes back
// is made from the last one's events; a smaller pass gives the surplus back.
TEST(Events, ABurstReusesTheLastOnesEventsAndASmallerPassGivesThemBack) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUView *v = ZynGPUView_new(b.app());
  auto post = [&](int n) {
    for (int i = 0; i < n; ++i) ZynGPUView_postEvent(v, ZYNGPU_EVENT_RAISED);
  };
  using zyngpu::detail::spareEvents;
  post(1000);
  ZynGPUApplication_dispatchEvents(b.app());
  EXPECT_EQ(spareEvents(b.app()), 1000u);
  post(1000);
  EXPECT_EQ(spareEvents(b.app()), 0u);  // every one of them reused
  EXPECT_EQ(ZynGPUApplication_dispatchEvents(b.app()), 1000);
  EXPECT_EQ(spareEvents(b.app()), 1000u);
  post(10);
  ZynGPUApplication_dispatchEvents(b.app());
  EXPECT_EQ(spareEvents(b.app()), 256u);
  ZynGPUApplication_dispatchEvents(b.app());  // nothing delivered, nothing more given back
  EXPECT_EQ(spareEvents(b.app()), 256u);
  ZynGPUApplication_terminate(b.app());
  EXPECT_EQ(spareEvents(b.app()), 0u);
  ZynGPUView_release(v);
}

TEST(Events, KeyCharactersAndAccessors) {
  struct Case {
    int32_t type, symbol, character;
  } cases[] = {
      {ZYNGPU_EVENT_KEY_DOWN, 'a', 'a'},         {ZYNGPU_EVENT_KEY_UP, 0xE9, 0xE9},
      {ZYNGPU_EVENT_KEY_DOWN, 0xF700, 0},        {ZYNGPU_EVENT_KEY_DOWN, 0xD800, 0},
      {ZYNGPU_EVENT_KEY_DOWN, 0x110000, 0},      {ZYNGPU_EVENT_KEY_DOWN, 0xFFFFD, 0},
      {ZYNGPU_EVENT_KEY_DOWN, 0xFFFFE, 0xFFFFE}, {ZYNGPU_EVENT_BUTTON_PRESS, 'a', 0},
  };
  for (const Case &c : cases) {
    ZynGPUEvent *e = ZynGPUEvent_new();
    ZynGPUEvent_setType(e, c.type);
    ZynGPUEvent_setValue(e, c.symbol);
    ZynGPUEvent_setCode(e, 38);
    EXPECT_EQ(ZynGPUEvent_getKeyChar(e), c.character) << std::hex << c.symbol;
    EXPECT_EQ(ZynGPUEvent_getScanCode(e), ZynGPUEvent_isKey(e) ? 38 : 0);
    ZynGPUEvent_release(e);
  }
  ZynGPUEvent *e = ZynGPUEvent_new();
  ZynGPUEvent_setData(e, -4, 70000);
  int32_t a = 0, b = 0;
  ZynGPUEvent_getData(e, &a, &b);
  EXPECT_EQ(a, -4);
  EXPECT_EQ(b, 70000);
  ZynGPUEvent_setType(e, ZYNGPU_EVENT_GAMEPAD_SYNC);
  EXPECT_TRUE(ZynGPUEvent_isGamepad(e));
  ZynGPUEvent_release(e);
  EXPECT_EQ(ZynGPUEvent_getType(nullptr), 0);
  ZynGPUEvent_setType(nullptr, 3);  // accepted, nothing done
}

TEST(Commands, RunInOrderOnlyWhatWasQueued) {
  ZynGPUCommandBuffer *buffer = ZynGPUCommandBuffer_new();
  static std::vector<intptr_t> order;
  order.clear();
  auto note = [](ZynGPUApplication *, void *o) { order.push_back(reinterpret_cast<intptr_t>(o)); };
  for (intptr_t i = 1; i <= 3; ++i)
    EXPECT_EQ(ZynGPUCommandBuffer_push(buffer, note, reinterpret_cast<void *>(i)), 0);
  EXPECT_EQ(ZynGPUCommandBuffer_count(buffer), 3u);
  EXPECT_EQ(ZynGPUCommandBuffer_run(nullptr, buffer), 3);
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 3}));
  ZynGPUCommand *empty = ZynGPUCommand_new(nullptr, nullptr);
  EXPECT_EQ(ZynGPUCommand_invoke(nullptr, empty), -1);
  ZynGPUCommand_release(empty);
  ZynGPUCommandBuffer_release(buffer);
}

}  // namespace
