// Windows and monitors: requests merged into one command, placement on monitors (ties, no
// overlap, inclusive edges), DPI, modes, initial geometry, open and hide with and without the
// back end's hooks, and the monitor layout's log lines.
#include "zyngpu/window.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "backend.h"
#include "gltest.h"
#include "zynsal/log.h"

namespace {

using gputest::StderrCapture;
using gputest::TestBackend;
using L = std::vector<std::string>;

// Filled by noteEvent as "type a,b" strings, so a test can compare kind, payload and order in one
// expectation. It is a global because the handler is a plain function, and a test clears it before
// the part it checks.
std::vector<std::string> events;
int noteEvent(void *, ZynGPUEvent *e, void *) {
  int32_t a, b;
  ZynGPUEvent_getData(e, &a, &b);
  events.push_back(std::to_string(ZynGPUEvent_getType(e)) + " " + std::to_string(a) + "," +
                   std::to_string(b));
  return 0;
}

// Two requests made before a command pass must fold into one command, yet each change still posts
// its own event. The test also pins down how zero and negative sizes are treated.
TEST(Windows, RequestsBeforeAPassMergeIntoOneCommand) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUWindow *w = ZynGPUWindow_new(b.app());
  ZynGPUApplication_runCommands(b.app());
  ZynGPUWindow_addEventHandler(w, noteEvent, nullptr);
  // Dispatching and then clearing drops whatever creating the window queued, so the comparison
  // below sees the two requests alone.
  ZynGPUApplication_dispatchEvents(b.app());
  events.clear();
  EXPECT_EQ(ZynGPUWindow_requestResize(w, 0, 300), 0);
  EXPECT_EQ(ZynGPUWindow_requestMove(w, 10, 20), 0);
  EXPECT_EQ(ZynGPUApplication_runCommands(b.app()), 1);
  EXPECT_EQ(ZynGPUWindow_getX(w), 10);
  EXPECT_EQ(ZynGPUWindow_getY(w), 20);
  // A zero in one dimension empties the window: the request for 0 x 300 is stored as 0 x 0, and
  // the 300 is not kept. The root view does not follow down to zero but stops at 1 x 1.
  EXPECT_EQ(ZynGPUWindow_getWidth(w), 0);
  EXPECT_EQ(ZynGPUWindow_getHeight(w), 0);
  ZynGPUView *root = ZynGPUWindow_getRootView(w);
  EXPECT_EQ(ZynGPUView_getWidth(root), 1);
  EXPECT_EQ(ZynGPUView_getHeight(root), 1);
  ZynGPUApplication_dispatchEvents(b.app());
  // Type 3 carries the position and type 2 the size. The move comes first although the resize was
  // requested first, so the order belongs to the merged command and not to the calls.
  EXPECT_EQ(events, (L{"3 10,20", "2 0,0"}));
  // Without hooks the direct operations become requests too.
  EXPECT_EQ(ZynGPUWindow_resize(w, -3, 5), 0);
  ZynGPUApplication_runCommands(b.app());
  // A negative width becomes 1 and the height of 5 is kept, unlike the zero above, which took the
  // other dimension with it.
  EXPECT_EQ(ZynGPUWindow_getWidth(w), 1);
  EXPECT_EQ(ZynGPUWindow_getHeight(w), 5);
  ZynGPUWindow_terminate(w);
  ZynGPUWindow_release(w);
}

// Adds a monitor at y = 0 with height 100. The caller's reference is dropped here, so the returned
// pointer is borrowed and lives as long as the layout holds the monitor.
ZynGPUMonitor *monitor(ZynGPUMonitorLayout *l, int32_t x, int32_t w, float scale) {
  ZynGPUMonitor *m = ZynGPUMonitor_new();
  ZynGPUMonitor_setPosition(m, x, 0);
  ZynGPUMonitor_setSize(m, w, 100);
  ZynGPUMonitor_setScale(m, scale);
  ZynGPUMonitorLayout_addMonitor(l, m);
  ZynGPUMonitor_release(m);
  return m;
}

TEST(Windows, PlacementOnMonitors) {
  TestBackend b;
  ZynGPUMonitorLayout *layout = ZynGPUMonitorLayout_new();
  // The screen record gets scale 3 and the monitors below get 1 and 2, so the scale a window ends
  // up with tells which of the three was chosen.
  ZynGPUMonitorLayout_setScreenScale(layout, 3.0f);
  ZynGPUApplication_setMonitorLayout(b.app(), layout);
  ZynGPUWindow *w = ZynGPUWindow_new(b.app());
  // Moves the window through a request and a command pass, then returns its horizontal scale.
  // Without the pass the scale would still be that of the previous place.
  auto place = [&](int32_t x, int32_t width) {
    ZynGPUWindow_requestGeometry(w, x, 0, width, 10);
    ZynGPUApplication_runCommands(b.app());
    return ZynGPUWindow_getScaleX(w);
  };
  EXPECT_EQ(place(0, 10), 3.0f);  // no monitors: the screen record
  ZynGPUMonitor *left = monitor(layout, 0, 99, 1.0f);
  monitor(layout, 100, 100, 2.0f);
  // Nobody named a primary monitor, so the first one added holds that role.
  EXPECT_EQ(ZynGPUMonitorLayout_getPrimary(layout), left);
  // Edges count on both sides: columns 0..99 are on the first monitor, 100..200 on the second;
  // a window over 50..149 lies exactly half on each and takes the second.
  EXPECT_FLOAT_EQ(ZynGPUMonitor_overlap(left, 50, 0, 149, 9), 0.5f);
  EXPECT_EQ(place(50, 99), 2.0f);
  EXPECT_EQ(place(10, 20), 1.0f);   // wholly on the first
  EXPECT_EQ(place(500, 20), 2.0f);  // on none: the last monitor
  // The window covers columns 60..160, 101 in all: 40 fall on the first monitor and 61 on the
  // second.
  EXPECT_EQ(place(60, 100), 2.0f);  // more on the second
  EXPECT_EQ(ZynGPUWindow_placeOnMonitor(w), ZynGPUMonitorLayout_monitorAt(layout, 1));
  ZynGPUWindow_terminate(w);
  ZynGPUWindow_release(w);
  ZynGPUMonitorLayout_release(layout);
}

TEST(Windows, MonitorDpi) {
  ZynGPUMonitor *m = ZynGPUMonitor_new();
  ZynGPUMonitor_setSize(m, 1920, 1080);
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpi(m), 96.0f);  // no physical size
  // With only a width in millimetres the horizontal density is 1920 * 25.4 / 508 = 96, and the
  // missing height falls back to 96 as well.
  ZynGPUMonitor_setPhysicalSize(m, 508, 0);
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpiX(m), 96.0f);
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpi(m), 96.0f);
  ZynGPUMonitor_setPhysicalSize(m, 254, 127);
  // Half the width doubles the density: 1920 * 25.4 / 254 = 192. The vertical one is 1080 * 25.4 /
  // 127 = 216, and the combined value equals this larger one, not the mean of 204.
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpiX(m), 192.0f);
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpiY(m), 1080 * 25.4f / 127);
  EXPECT_FLOAT_EQ(ZynGPUMonitor_getDpi(m), 216.0f);
  EXPECT_FLOAT_EQ(ZynGPU_dpiFromSize(100, 0), 96.0f);
  // A negative scale is replaced by 1, and a null monitor reads as density 1, so callers get a
  // usable factor in both cases.
  ZynGPUMonitor_setScale(m, -1);
  EXPECT_EQ(ZynGPUMonitor_getScale(m), 1.0f);
  EXPECT_EQ(ZynGPUMonitor_getDensity(nullptr), 1.0f);
  ZynGPUMonitor_release(m);
}

TEST(Windows, TheMonitorLogLines) {
  ZynGPUMonitorLayout *l = ZynGPUMonitorLayout_new();
  ZynGPUMonitorLayout_setScreenSize(l, 2000, 1000);
  ZynGPUMonitorLayout_setScreenPhysicalSize(l, 500, 250);
  ZynGPUMonitor *m = ZynGPUMonitor_new();
  ZynGPUMonitor_setName(m, "DP-1");
  ZynGPUMonitor_setPosition(m, 0, 0);
  ZynGPUMonitor_setSize(m, 1920, 1080);
  ZynGPUMonitor_setPhysicalSize(m, 508, 286);
  ZynGPUMonitor_setScale(m, 1.5f);
  ZynGPUMonitorLayout_addMonitor(l, m);
  ZynGPUMonitor_release(m);
  // This monitor gets neither size, millimetres nor name, so its log line shows the defaults, and
  // its negative y checks the sign within the padded column.
  ZynGPUMonitor *second = ZynGPUMonitor_new();
  ZynGPUMonitor_setPosition(second, 1920, -5);
  ZynGPUMonitorLayout_addMonitor(l, second);
  ZynGPUMonitor_release(second);
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  ZynGPUMonitorLayout_log(l);
  const std::string text = log.text();
  // The first line's density is 2000 * 25.4 / 500 = 101.60. Monitor 1 has 96.00 across and about
  // 95.92 down, and the larger is printed. The star stands at the first monitor added, which is
  // the primary.
  const char *lines[] = {
      "Monitor layout 2000 x 1000 px |  500 x  250 mm | 101.60 DPI scale=1.00 density=1.00",
      "  monitor #1/2 * @(   0 ,    0) | 1920 x 1080 px |  508 x  286 mm |  96.00 DPI -> "
      "scale= 1.50 density= 1.00 'DP-1'",
      "  monitor #2/2   @(1920 ,   -5) |    0 x    0 px |    0 x    0 mm |  96.00 DPI -> "
      "scale= 1.00 density= 1.00 ''"};
  EXPECT_EQ(gputest::countOf(text, " I zyngpu::monitor"), 3) << text;  // level 3
  for (const char *line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  ZynGPUMonitorLayout_release(l);
}

int modeResult = 0;
// The result is modeResult only when apply is 1. A call with another value returns -9, which no
// expectation below accepts.
int onMode(ZynGPUWindow *, int32_t, int32_t apply) { return apply == 1 ? modeResult : -9; }

TEST(Windows, Modes) {
  TestBackend b;
  ZynGPUWindow *w = ZynGPUWindow_new(b.app());
  EXPECT_EQ(ZynGPUWindow_getMode(w), ZYNGPU_MODE_NORMAL);
  EXPECT_EQ(ZynGPUWindow_setMode(w, ZYNGPU_MODE_FULLSCREEN), 0);  // no hook: stored
  EXPECT_EQ(ZynGPUWindow_getMode(w), ZYNGPU_MODE_FULLSCREEN);
  ZynGPUWindow_setModeCallback(w, onMode);
  modeResult = 7;
  EXPECT_EQ(ZynGPUWindow_setMode(w, 0), 7);  // 0 means normal; the hook refuses
  // A non-zero result of the hook comes back to the caller and leaves the stored mode as it was.
  EXPECT_EQ(ZynGPUWindow_getMode(w), ZYNGPU_MODE_FULLSCREEN);
  modeResult = 0;
  EXPECT_EQ(ZynGPUWindow_setMode(w, 0), 0);
  EXPECT_EQ(ZynGPUWindow_getMode(w), ZYNGPU_MODE_NORMAL);
  EXPECT_EQ(ZynGPUWindow_setMode(w, 1), 0);  // unchanged: no hook call needed
  ZynGPUWindow_terminate(w);
  ZynGPUWindow_release(w);
}

std::vector<std::string> hooks;
// push_back returns nothing, so the comma operator supplies the 0 that reports success.
int onShow(ZynGPUWindow *) { return hooks.push_back("show"), 0; }
int onHide(ZynGPUWindow *) { return hooks.push_back("hide"), 0; }
void onDestroy(ZynGPUWindow *) { hooks.push_back("destroy"); }
void onRelease(ZynGPUWindow *) { hooks.push_back("release"); }
int onGeometry(ZynGPUWindow *, int32_t x, int32_t y, int32_t w, int32_t h) {
  hooks.push_back("geometry " + std::to_string(x) + "," + std::to_string(y) + " " +
                  std::to_string(w) + "x" + std::to_string(h));
  return 0;
}

// Runs the same open and hide sequence twice. Without hooks the window changes state at once. With
// them it waits in OPENING or HIDING until setOpened or setHidden confirms, which the test calls
// in the back end's place.
TEST(Windows, OpenAndHideWithAndWithoutHooks) {
  for (bool withHooks : {false, true}) {
    SCOPED_TRACE(withHooks ? "hooks" : "no hooks");
    TestBackend b;
    ZynGPUApplication_iterate(b.app());
    ZynGPUWindow *w = ZynGPUWindow_new(b.app());
    ZynGPUApplication_registerWindow(b.app(), w, nullptr, 0);
    if (withHooks) {
      ZynGPUWindow_setShowCallback(w, onShow);
      ZynGPUWindow_setHideCallback(w, onHide);
      ZynGPUWindow_setGeometryCallback(w, onGeometry);
      ZynGPUWindow_setDestroyCallback(w, onDestroy);
      ZynGPUWindow_setReleaseCallback(w, onRelease);
    }
    const int32_t initial[4] = {5, 6, 70, 80};
    ZynGPUWindow_setInitialGeometry(w, initial);
    hooks.clear();
    EXPECT_EQ(ZynGPUWindow_open(w), 0);
    EXPECT_EQ(ZynGPUWindow_getState(w), withHooks ? ZYNGPU_WINDOW_OPENING : ZYNGPU_WINDOW_OPEN);
    if (withHooks) ZynGPUWindow_setOpened(w);
    EXPECT_EQ(ZynGPUWindow_getState(w), ZYNGPU_WINDOW_OPEN);
    EXPECT_TRUE(ZynGPUView_isMapped(ZynGPUWindow_getRootView(w)));
    EXPECT_EQ(ZynGPUWindow_getInitialGeometry(w, nullptr), 0);  // applied and cleared
    if (!withHooks) {
      ZynGPUApplication_runCommands(b.app());  // the initial geometry went as a request
      EXPECT_EQ(ZynGPUWindow_getWidth(w), 70);
    }
    // Opening an open window succeeds without doing anything: the hook list at the end holds
    // "show" just once.
    EXPECT_EQ(ZynGPUWindow_open(w), 0);  // open already
    EXPECT_EQ(ZynGPUWindow_hide(w), 0);
    EXPECT_EQ(ZynGPUWindow_getState(w), withHooks ? ZYNGPU_WINDOW_HIDING : ZYNGPU_WINDOW_HIDDEN);
    if (withHooks) ZynGPUWindow_setHidden(w);
    EXPECT_EQ(ZynGPUWindow_getState(w), ZYNGPU_WINDOW_HIDDEN);
    EXPECT_FALSE(ZynGPUView_isMapped(ZynGPUWindow_getRootView(w)));
    ZynGPUWindow_terminate(w);
    if (withHooks) {
      // The window was already hidden, so termination adds no second "hide". It destroys first and
      // releases after that.
      EXPECT_EQ(hooks, (L{"show", "geometry 5,6 70x80", "hide", "destroy", "release"}));
    }
    ZynGPUWindow_release(w);
  }
}

TEST(Windows, OffscreenWindowsAndTheSystemsOwnDestruction) {
  TestBackend b;
  ZynGPUApplication_iterate(b.app());
  ZynGPUWindow *off = ZynGPUApplication_newOffscreenWindow(b.app(), 64, 32);
  EXPECT_TRUE(ZynGPUWindow_isOffscreen(off));
  EXPECT_EQ(ZynGPUWindow_getWidth(off), 64);
  EXPECT_EQ(ZynGPUView_getHeight(ZynGPUWindow_getRootView(off)), 32);
  // An off-screen window takes its size when it is created, without a command pass, and has
  // nothing to show, so opening it is refused.
  EXPECT_EQ(ZynGPUWindow_open(off), -1);
  ZynGPUWindow_terminate(off);
  ZynGPUWindow_release(off);
  // The window system destroyed it: termination does not destroy it again.
  ZynGPUWindow *w = b.window();
  ZynGPUWindow_setDestroyCallback(w, onDestroy);
  ZynGPUWindow_setReleaseCallback(w, onRelease);
  hooks.clear();
  ZynGPUWindow_closedBySystem(w);
  EXPECT_TRUE(ZynGPUWindow_isTerminated(w));
  EXPECT_EQ(hooks, (L{"release"}));
  ZynGPUWindow_release(w);
}

}  // namespace
