// The X11 back end on an Xvfb of the tests' own (-noreset keeps root properties between
// connections): the monitor layout from Xft.dpi and Xrandr, windows and their modes with the test
// playing the window manager, GL views on both platforms, 2D blits and fills, raise and reparent,
// off-screen views, the event pump (keys, pointer, crossing, protocols, destruction, XInput 2),
// X errors, and the environment under Valgrind.
#include <gtest/gtest.h>
// (X and GL after gtest)
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gltest.h"
#include "stub_fakes.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/icon.h"
#include "zyngpu/input.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu/x11.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::logLine;
using gputest::StderrCapture;
namespace detail = zyngpu::detail;

// The tag of the back end's log lines, used with logLine to match a whole prefix and not just the
// message text.
constexpr const char *kTag = "zyngpu::x11_ui";

// A copy of one event's fields, taken while the handler runs, so tests can look at it long after
// dispatch. The view and window pointers are borrowed and serve for comparison.
struct Seen {
  int32_t type;
  ZynGPUView *view;
  ZynGPUWindow *window;
  int32_t code, value, extra, a, b;
};
// Everything record has heard from the applications opened by the fixture, in order of arrival.
// SetUp empties it for each test, and tests clear it again before the part they check.
std::vector<Seen> seen;

int record(void *, ZynGPUEvent *e, void *) {
  Seen s{ZynGPUEvent_getType(e),
         ZynGPUEvent_getView(e),
         ZynGPUEvent_getWindow(e),
         ZynGPUEvent_getCode(e),
         ZynGPUEvent_getValue(e),
         ZynGPUEvent_getExtra(e),
         0,
         0};
  ZynGPUEvent_getData(e, &s.a, &s.b);
  seen.push_back(s);
  return 0;
}

// Keeps the order of arrival. A null view matches events of every view.
std::vector<Seen> seenOf(int32_t type, ZynGPUView *view = nullptr) {
  std::vector<Seen> out;
  for (const Seen &s : seen)
    if (s.type == type && (!view || s.view == view)) out.push_back(s);
  return out;
}

// Passing False creates a name the server does not know yet, so the result can be compared even
// before an application has used the atom. Atoms belong to the server and hold for every
// connection to it.
Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

// An Xlib function the program itself never calls (so the binder has no forwarder for it),
// taken from the libX11 the binder loaded.
template <typename F>
F xlib(const char *name) {
  // RTLD_NOLOAD yields a handle only when the library is in the process already, so no second copy
  // is brought in. dlclose drops just the reference taken here. The result is null when the
  // library or the symbol is absent, so callers check it.
  void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  F f = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  if (lib) dlclose(lib);
  return f;
}

// The 32-bit items of a property, empty when it is missing.
std::vector<long> property(Display *d, Window w, const char *name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::vector<long> out;
  // The length counts 32-bit units, and 1 << 20 leaves ample room for the icon's 16386. A missing
  // property also returns Success but with null data, so both are checked.
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1 << 20, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    // Xlib hands out format 32 items as C longs, even where a long has 64 bits, so the data must
    // be read as long. Any other format gives an empty result.
    if (format == 32) {
      const auto *l = reinterpret_cast<const long *>(data);
      out.assign(l, l + count);
    }
    XFree(data);
  }
  return out;
}

// The pixel at (x, y) of a window as the server holds it.
unsigned long pixelAt(Display *d, Window w, int x, int y) {
  XImage *image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  // The failure value has all bits set. Even after masking to 24 bits it is white, which none of
  // the tests expects, so a failed read cannot pass for a drawn pixel.
  if (!image) return ~0ul;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return p;
}

// The process's error handler before the layer's first open: errors of displays that are not
// the layer's end here.
int foreignErrors = 0;
// Returning from here lets the process go on. Xlib's default handler would print the error and
// exit.
int countForeign(Display *, XErrorEvent *) {
  ++foreignErrors;
  return 0;
}

// Each test gets its own connection, test, beside those of the applications, so it can play
// another client or the window manager and read what the server really holds. Applications made
// with open() are collected and ended in TearDown.
class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gputest::ownXDisplay("-noreset");
    XSetErrorHandler(countForeign);
  }

  void SetUp() override {
    // The skip leaves test null, and TearDown still runs after it, which is why the connection is
    // checked there before it is closed.
    if (!gputest::xDisplay()) GTEST_SKIP() << "no X server";
    test = XOpenDisplay(nullptr);
    ASSERT_NE(test, nullptr);
    root = DefaultRootWindow(test);
    seen.clear();
  }

  void TearDown() override {
    // The applications end while the test's connection is still open, and this also covers tests
    // that stopped at a failed assertion.
    for (ZynGPUApplication *app : apps) {
      ZynGPUApplication_terminate(app);
      ZynGPUApplication_release(app);
    }
    if (test) XCloseDisplay(test);
    // These three overrides apply to the whole process, so they are lifted here for the next test,
    // whichever way this one ended.
    detail::forceX11Platform(0);
    detail::limitXrandrVersion(0, 0);
    detail::useXInput2(true);
  }

  // The returned application is borrowed, since the apps list holds the reference TearDown gives
  // back. The checks are EXPECTs because ASSERT needs a function that returns void.
  ZynGPUApplication *open() {
    ZynGPUApplication *app = ZynGPUApplication_new();
    EXPECT_EQ(ZynGPUApplication_open(app, nullptr), 0);
    EXPECT_EQ(ZynGPUApplication_getWindowSystem(app), ZYNGPU_WS_X11);
    ZynGPUApplication_addEventHandler(app, record, nullptr);
    apps.push_back(app);
    return app;
  }
  // The application's own connection, needed where a test must cause an error on it or put events
  // into its queue.
  static Display *displayOf(ZynGPUApplication *app) {
    return static_cast<Display *>(detail::x11Display(app));
  }

  // A window of the application (the application's registry holds it).
  ZynGPUWindow *window(ZynGPUApplication *app, ZynGPUConf *conf = nullptr) {
    ZynGPUWindow *w = ZynGPUApplication_createWindow(app, conf, nullptr);
    // The pointer stays usable only while the registry holds the window. A test that looks at it
    // after termination must retain it first.
    ZynGPUWindow_release(w);
    return w;
  }
  // Kind 0 passes no configuration and gives an OpenGL view. Kind 1 gives a 2D view, as the engine
  // checks in the tests below confirm.
  ZynGPUView *view(ZynGPUWindow *w, int32_t kind = 0) {
    ZynGPUConf *conf = nullptr;
    if (kind) {
      conf = ZynGPUConf_new();
      ZynGPUConf_setKind(conf, kind);
    }
    ZynGPUView *v = ZynGPUWindow_createView(w, conf, nullptr);
    ZynGPUConf_release(conf);
    ZynGPUView_release(v);  // the window's tree holds it
    return v;
  }
  // An open window with one mapped view of the kind.
  ZynGPUView *shown(ZynGPUApplication *app, int32_t kind, ZynGPUWindow **windowOut = nullptr) {
    ZynGPUWindow *w = window(app);
    ZynGPUView *v = w ? view(w, kind) : nullptr;
    if (!v) return nullptr;
    ZynGPUView_map(v);
    ZynGPUWindow_open(w);
    // Mapping and opening are complete only once the server's answers have been read, so both
    // flags are waited for. A timeout fails the test but still returns the view.
    EXPECT_TRUE(until(app, [&] { return ZynGPUView_isMapped(v) && ZynGPUWindow_isOpen(w); }));
    if (windowOut) *windowOut = w;
    return v;
  }

  // Passes of the application (and the window manager's work when it plays one) until cond.
  bool until(ZynGPUApplication *app, const std::function<bool()> &cond, int ms = 10000) {
    // The steady clock keeps the deadline unaffected by changes of the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // The window manager's part comes first: a redirected map or configure request takes effect
      // only when it is granted, and the application can hear of it only after that.
      if (wm) manage();
      ZynGPUApplication_iterate(app);
      // Sends the test's pending requests and waits until the server has handled them, so cond and
      // the next pass see their effect.
      XSync(test, False);
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return cond();
  }
  // The condition is never true and the 2 ms sleep outlasts the 1 ms limit, so each round is
  // normally one pass. It lets things settle where a test wants to show that something does not
  // happen and has no condition to wait for.
  void passes(ZynGPUApplication *app, int n = 5) {
    for (int i = 0; i < n; ++i)
      until(
          app, [] { return false; }, 1);
  }

  // ---- The test as window manager ----
  void becomeWindowManager() {
    // The server grants the redirect on the root to one client at a time. From then on, mapping or
    // configuring a top-level window without override_redirect arrives here as a request. It must
    // be in place before the application maps a window, hence the XSync.
    XSelectInput(test, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(test, False);
    wm = true;
  }
  void manage() {
    while (XPending(test)) {
      XEvent e;
      XNextEvent(test, &e);
      if (e.type == MapRequest) {
        // Granted as asked, without a frame window around it, so a top-level stays a direct child
        // of the root and its position needs no frame offset.
        XMapWindow(test, e.xmaprequest.window);
      } else if (e.type == ConfigureRequest) {
        XWindowChanges c{};
        c.x = e.xconfigurerequest.x, c.y = e.xconfigurerequest.y;
        c.width = e.xconfigurerequest.width, c.height = e.xconfigurerequest.height;
        // The mask lets position and size through and drops stacking and border changes from the
        // request.
        XConfigureWindow(
            test, e.xconfigurerequest.window,
            unsigned(e.xconfigurerequest.value_mask) & (CWX | CWY | CWWidth | CWHeight), &c);
      } else if (e.type == ClientMessage) {
        // Messages the application sends to the root are kept until a test clears them. messagesOf
        // picks them by type.
        messages.push_back(e.xclient);
      }
    }
  }
  std::vector<XClientMessageEvent> messagesOf(Atom type) const {
    std::vector<XClientMessageEvent> out;
    for (const auto &m : messages)
      if (m.message_type == type) out.push_back(m);
    return out;
  }

  Display *test = nullptr;
  Window root = 0;
  bool wm = false;
  std::vector<XClientMessageEvent> messages;
  std::vector<ZynGPUApplication *> apps;
};

// ---- Monitors ----

TEST_F(X11, XftDpiSetsTheScalesAndAScreenOfNoMillimetresReadsAs96) {
  const char resources[] = "Xft.dpi:\t144\n";
  // The size leaves out the terminating zero, which is no part of a STRING property.
  XChangeProperty(test, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(resources), int(sizeof resources - 1));
  // The application reads the property over its own connection, and the order between two
  // connections is only certain once this one has been synchronised.
  XSync(test, False);
  ZynGPUApplication *app = open();
  ZynGPUMonitorLayout *layout = ZynGPUApplication_getMonitorLayout(app);
  ASSERT_NE(layout, nullptr);
  EXPECT_NEAR(ZynGPUMonitorLayout_getScreenDpi(layout), 144.0f, 1.0f);
  // 144 / 96 = 1.5, which every monitor takes over as well.
  EXPECT_NEAR(ZynGPUMonitorLayout_getScreenScale(layout), 1.5f, 0.01f);
  ASSERT_GE(ZynGPUMonitorLayout_count(layout), 1);
  for (int32_t i = 0; i < ZynGPUMonitorLayout_count(layout); ++i)
    EXPECT_FLOAT_EQ(ZynGPUMonitor_getScale(ZynGPUMonitorLayout_monitorAt(layout, i)), 1.5f);

  // Without the resource the screen's own density counts: Xvfb reports 1280 px on 325 mm.
  XDeleteProperty(test, root, XA_RESOURCE_MANAGER);
  XSync(test, False);
  // A second application is opened because the resources are to be read afresh.
  ZynGPUApplication *plain = open();
  layout = ZynGPUApplication_getMonitorLayout(plain);
  // 32512 / 325 is about 100.04 DPI, so the expected scale is about 1.04.
  const float screenDpi = 1280 * 25.4f / 325;
  EXPECT_NEAR(ZynGPUMonitorLayout_getScreenDpi(layout), screenDpi, 0.5f);
  EXPECT_NEAR(ZynGPUMonitor_getScale(ZynGPUMonitorLayout_monitorAt(layout, 0)), screenDpi / 96,
              0.01f);

  // A screen that reports 0 mm: 96 DPI everywhere, scales 1.
  Screen *s = DefaultScreenOfDisplay(displayOf(plain));
  s->mwidth = s->mheight = 0;
  detail::x11RebuildMonitors(plain);
  layout = ZynGPUApplication_getMonitorLayout(plain);
  EXPECT_FLOAT_EQ(ZynGPUMonitorLayout_getScreenScale(layout), 1.0f);
  EXPECT_FLOAT_EQ(ZynGPUMonitorLayout_getScreenDpi(layout), 96.0f);
  for (int32_t i = 0; i < ZynGPUMonitorLayout_count(layout); ++i)
    EXPECT_FLOAT_EQ(ZynGPUMonitor_getScale(ZynGPUMonitorLayout_monitorAt(layout, i)), 1.0f);
}

TEST_F(X11, AnXftDpiThatIsNoDensityIsLeftAside) {
  // Any client may write the resources: a value no screen has must not reach the layout.
  const float screenDpi = 1280 * 25.4f / 325;
  // Infinity, a tiny positive number, a NaN and a negative number: each is a different way for a
  // number to fail as a density, and each must leave the screen's own 100.04 DPI in place.
  for (const char *value : {"inf", "1e-30", "nan", "-5"}) {
    SCOPED_TRACE(value);
    const std::string resources = std::string("Xft.dpi:\t") + value + "\n";
    XChangeProperty(test, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources.data()),
                    int(resources.size()));
    XSync(test, False);
    ZynGPUApplication *app = open();
    ZynGPUMonitorLayout *layout = ZynGPUApplication_getMonitorLayout(app);
    ASSERT_NE(layout, nullptr);
    ZynGPUMonitor *screen = ZynGPUMonitorLayout_getScreen(layout);
    EXPECT_NEAR(ZynGPUMonitorLayout_getScreenDpi(layout), screenDpi, 0.5f);
    // A width computed from an infinite density would come out as 0 mm, so the physical size is
    // checked as well as the density.
    EXPECT_GT(ZynGPUMonitor_getWidthMm(screen), 0);
    EXPECT_NEAR(ZynGPUMonitorLayout_getScreenScale(layout), screenDpi / 96, 0.01f);
  }
  // The server keeps root properties between connections, so a value left behind would reach the
  // tests that follow.
  XDeleteProperty(test, root, XA_RESOURCE_MANAGER);
  XSync(test, False);
}

// Gives the shell's wait status, which is 0 when the command succeeded.
int run(const std::string &command) { return std::system(command.c_str()); }

TEST_F(X11, RandrMonitorsAndTheScreenResourcesRoad) {
  // The geometry reads width/mm x height/mm + x + y, and "none" ties the monitor to no output. A
  // and B split the 1280 pixels of the screen into two halves.
  ASSERT_EQ(run("xrandr --setmonitor A 640/170x1024/270+0+0 none"), 0);
  ASSERT_EQ(run("xrandr --setmonitor B 640/170x1024/270+640+0 none"), 0);
  ZynGPUApplication *app = open();
  // The layout was read during open and the application makes no pass in between, so it still
  // holds both monitors. Removing them at once keeps them out of later tests even if a check below
  // fails.
  run("xrandr --delmonitor A; xrandr --delmonitor B");
  ZynGPUMonitorLayout *layout = ZynGPUApplication_getMonitorLayout(app);
  ASSERT_GE(ZynGPUMonitorLayout_count(layout), 2);
  ZynGPUMonitor *a = ZynGPUMonitorLayout_monitorAt(layout, 0);
  ZynGPUMonitor *b = ZynGPUMonitorLayout_monitorAt(layout, 1);
  EXPECT_STREQ(ZynGPUMonitor_getName(a), "A");
  EXPECT_STREQ(ZynGPUMonitor_getName(b), "B");
  EXPECT_EQ(ZynGPUMonitor_getX(b), 640);
  EXPECT_EQ(ZynGPUMonitor_getWidth(b), 640);
  EXPECT_EQ(ZynGPUMonitor_getHeight(b), 1024);
  EXPECT_EQ(ZynGPUMonitor_getWidthMm(b), 170);
  EXPECT_EQ(ZynGPUMonitor_getHeightMm(b), 270);
  EXPECT_EQ(ZynGPUMonitorLayout_getPrimary(layout), a);

  // Below Xrandr 1.5 the connected outputs with a CRTC are the monitors.
  detail::limitXrandrVersion(1, 4);
  ZynGPUApplication *old = open();
  layout = ZynGPUApplication_getMonitorLayout(old);
  ASSERT_EQ(ZynGPUMonitorLayout_count(layout), 1);
  ZynGPUMonitor *output = ZynGPUMonitorLayout_monitorAt(layout, 0);
  EXPECT_STREQ(ZynGPUMonitor_getName(output), "screen");
  EXPECT_EQ(ZynGPUMonitor_getWidth(output), 1280);
  EXPECT_EQ(ZynGPUMonitor_getHeight(output), 1024);
}

TEST_F(X11, AScreenChangeIsLogged) {
  ZynGPUApplication *app = open();
  window(app);
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  // Changes just the reported millimetres, which is enough for the server to send a screen change
  // while the pixel size stays.
  ASSERT_EQ(run("xrandr --fbmm 300x200"), 0);
  EXPECT_TRUE(until(app, [&] {
    return countOf(log.text(), logLine(ZYN_LOG_DEBUG, kTag, "Xrandr screen change")) > 0;
  }));
  // Puts back the 325 mm from which other tests compute the expected density.
  run("xrandr --fbmm 325x260");
}

// ---- Windows ----

TEST_F(X11, AWindowCarriesItsHintsAndAnEmptyIconDropsTheProperty) {
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = window(app);
  const Window x = detail::x11WindowOf(w);
  ASSERT_NE(x, 0u);
  XClassHint hint{};
  const auto getClassHint = xlib<Status (*)(Display *, Window, XClassHint *)>("XGetClassHint");
  ASSERT_NE(getClassHint, nullptr);
  ASSERT_TRUE(getClassHint(test, x, &hint));
  EXPECT_STREQ(hint.res_name, "ZynGPU");
  EXPECT_STREQ(hint.res_class, "ZynGPU");
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(property(test, x, "_NET_WM_WINDOW_TYPE"),
            std::vector<long>{long(atom(test, "_NET_WM_WINDOW_TYPE_NORMAL"))});
  const std::vector<long> icon = property(test, x, "_NET_WM_ICON");
  // The property holds the width, the height and then one ARGB value per pixel: 2 + 128 * 128 =
  // 16386 items.
  ASSERT_EQ(icon.size(), 128u * 128 + 2);
  EXPECT_EQ(icon[0], 128);
  // The corner is transparent, the centre opaque.
  EXPECT_EQ(icon[2] >> 24 & 0xFF, 0);
  // Pixel (64, 64) lies at 2 + 64 * 128 + 64 = 8258. The top byte is the alpha, and the mask
  // removes whatever a wider long holds above it.
  EXPECT_EQ(icon[2 + 64 * 128 + 64] >> 24 & 0xFF, 255);
  Atom *protocols = nullptr;
  int n = 0;
  ASSERT_TRUE(XGetWMProtocols(test, x, &protocols, &n));
  EXPECT_EQ(n, 3);
  XFree(protocols);
  // An image of width 0 has no pixels. Setting it succeeds and leaves no icon data on the window.
  ZynGPUIconImage *empty = ZynGPUIconImage_new(0, 16);
  EXPECT_EQ(ZynGPUWindow_setIcon(w, empty), 0);
  ZynGPUIconImage_free(empty);
  XSync(test, False);
  EXPECT_TRUE(property(test, x, "_NET_WM_ICON").empty());
}

TEST_F(X11, ModeChangesWhileMappedRemapAndRestoreWhatTheWindowHad) {
  // Comes before the window is opened, so that its first mapping already passes through the test.
  becomeWindowManager();
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = window(app);
  const Window x = detail::x11WindowOf(w);
  ZynGPUWindow_open(w);
  ASSERT_TRUE(until(app, [&] { return ZynGPUWindow_isOpen(w); }));
  ZynGPUWindow_setGeometry(w, 100, 50, 300, 200);
  // Waits until the window is viewable with the given place and size. The place is translated to
  // root coordinates, because the x and y of the attributes are relative to the parent.
  auto at = [&](int ex, int ey, int ew, int eh) {
    return until(app, [&] {
      int rx = 0, ry = 0;
      Window child;
      XWindowAttributes a;
      return XTranslateCoordinates(test, x, root, 0, 0, &rx, &ry, &child) &&
             XGetWindowAttributes(test, x, &a) && a.map_state == IsViewable && rx == ex &&
             ry == ey && a.width == ew && a.height == eh;
    });
  };
  ASSERT_TRUE(at(100, 50, 300, 200));
  // The focus is set now so that the remapping below has something to lose: the server takes the
  // focus from a window that is unmapped.
  EXPECT_EQ(ZynGPUWindow_focus(w), 0);
  // The window manager's frame: 5 left and right, 20 on top, 5 below.
  const long extents[] = {5, 5, 20, 5};
  XChangeProperty(test, x, atom(test, "_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(extents), 4);
  // The application has to read the property change before the mode changes, or it would not know
  // the frame yet.
  passes(app);

  ASSERT_EQ(ZynGPUWindow_setMode(w, ZYNGPU_MODE_UNDECORATED), 0);
  XWindowAttributes a;
  // The server looks at override_redirect when a window is mapped, so the mode change has to unmap
  // and map it again. The focus check below shows that the focus came back too.
  EXPECT_TRUE(until(app, [&] { return XGetWindowAttributes(test, x, &a) && a.override_redirect; }));
  EXPECT_TRUE(at(100, 50, 300, 200));  // from 1 to 2: no frame correction
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(test, &focus, &revert);
  EXPECT_EQ(focus, x);

  ASSERT_EQ(ZynGPUWindow_setMode(w, ZYNGPU_MODE_NORMAL), 0);
  // 100 - 5 = 95 and 50 - 20 = 30. The size stays at 300 x 200.
  EXPECT_TRUE(at(95, 30, 300, 200));  // back from 2: the frame's left and top taken off
  EXPECT_TRUE(XGetWindowAttributes(test, x, &a) && !a.override_redirect);
  // Each mapping asked the window manager for the frame extents.
  EXPECT_GE(messagesOf(atom(test, "_NET_REQUEST_FRAME_EXTENTS")).size(), 2u);

  // Extents beyond what a window position holds are no frame: the last sound ones stay.
  const long hostile[] = {0x80010000, 0, 0x80010000, 0};
  XChangeProperty(test, x, atom(test, "_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(hostile), 4);
  passes(app);
  ASSERT_EQ(ZynGPUWindow_setMode(w, ZYNGPU_MODE_UNDECORATED), 0);
  EXPECT_TRUE(at(95, 30, 300, 200));
  ASSERT_EQ(ZynGPUWindow_setMode(w, ZYNGPU_MODE_NORMAL), 0);
  // The earlier frame is used a second time: 95 - 5 = 90 and 30 - 20 = 10. Had the new extents
  // been taken, the window would be somewhere else.
  EXPECT_TRUE(at(90, 10, 300, 200));
}

// While a window is unmapped its state is a property the client writes itself. Once it is mapped,
// changes are asked of the window manager by client messages to the root.
TEST_F(X11, WindowStateIsWrittenUnmappedAndSentMapped) {
  becomeWindowManager();
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = window(app);
  const Window x = detail::x11WindowOf(w);
  const long fullscreen = long(atom(test, "_NET_WM_STATE_FULLSCREEN"));
  const long vert = long(atom(test, "_NET_WM_STATE_MAXIMIZED_VERT"));
  const long horz = long(atom(test, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  const long above = long(atom(test, "_NET_WM_STATE_ABOVE"));
  ZynGPUWindow_setMode(w, ZYNGPU_MODE_FULLSCREEN);
  // Can be read at once over the other connection, because the layer's connection works
  // synchronously.
  EXPECT_EQ(property(test, x, "_NET_WM_STATE"), std::vector<long>{fullscreen});
  ZynGPUWindow_setMode(w, ZYNGPU_MODE_MAXIMIZED);
  EXPECT_EQ(property(test, x, "_NET_WM_STATE"), (std::vector<long>{vert, horz}));
  ZynGPUWindow_setMode(w, ZYNGPU_MODE_NORMAL);
  EXPECT_TRUE(property(test, x, "_NET_WM_STATE").empty());

  ZynGPUWindow_open(w);
  ASSERT_TRUE(until(app, [&] { return ZynGPUWindow_isOpen(w); }));
  // The messages of the mapping are collected and then thrown away, so the count of three below
  // belongs to the mode change alone.
  passes(app);  // what the mapping itself sent
  messages.clear();
  ZynGPUWindow_setMode(w, ZYNGPU_MODE_FULLSCREEN);
  EXPECT_TRUE(until(app, [&] { return messagesOf(atom(test, "_NET_WM_STATE")).size() >= 3; }));
  const auto sent = messagesOf(atom(test, "_NET_WM_STATE"));
  ASSERT_EQ(sent.size(), 3u);
  for (const auto &m : sent) EXPECT_EQ(m.window, x);
  // The first value is the action, 1 to add and 0 to remove. Fullscreen is added, then the two
  // maximised states are removed together in one message, then above. Each names the window
  // concerned although it goes to the root.
  EXPECT_EQ(sent[0].data.l[0], 1);
  EXPECT_EQ(sent[0].data.l[1], fullscreen);
  EXPECT_EQ(sent[1].data.l[0], 0);
  EXPECT_EQ(sent[1].data.l[1], vert);
  EXPECT_EQ(sent[1].data.l[2], horz);
  EXPECT_EQ(sent[2].data.l[0], 0);
  EXPECT_EQ(sent[2].data.l[1], above);
}

// A compositing manager of the test's own: the owner of _NET_WM_CM_S0.
struct Compositor {
  // A client learns that the screen is composited from this selection having an owner, so holding
  // it is enough and nothing has to be composited. It must exist before the application opens and
  // stay until the checks are done.
  Display *d;
  Window owner;
  explicit Compositor(Display *display) : d(display) {
    XSetWindowAttributes none{};
    // The window is never mapped and serves only as the owner. The value mask is 0, so the
    // attributes are ignored.
    owner = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, 0, &none);
    XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(d, False);
  }
  ~Compositor() {
    // The selection loses its owner together with the window, so the screen counts as uncomposited
    // again afterwards.
    XDestroyWindow(d, owner);
    XSync(d, False);
  }
};

// ---- Views ----

TEST_F(X11, GLViewsOnBothPlatformsClearToTheirBackground) {
  for (const int32_t platform : {ZYNGPU_PLATFORM_GLX, ZYNGPU_PLATFORM_EGL}) {
    SCOPED_TRACE(platform == ZYNGPU_PLATFORM_GLX ? "GLX" : "EGL");
    // Set before open, so the application and its view come up on this platform. Each round has an
    // application of its own.
    detail::forceX11Platform(platform);
    ZynGPUApplication *app = open();
    ZynGPUView *v = shown(app, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ZynGPUView_getPlatform(v), platform);
    EXPECT_EQ(ZynGPUView_getEngine(v), ZYNGPU_ENGINE_OPENGL);
    // The application's first GL view supplies the context its later views share.
    EXPECT_EQ(ZynGPUApplication_getSharedContext(app), ZynGPUView_getContext(v));
    const Window x = detail::x11ViewWindowOf(v);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(test, x, &name));
    EXPECT_EQ(std::string(name), "view #" + std::to_string(ZynGPUView_getId(v)));
    XFree(name);
    // The background is given as RGBA, while the window's pixel reads as RGB in the low 24 bits,
    // so 0x00FF00FF becomes 0x00FF00. The drawing happens in a later pass, which is why the pixel
    // is polled.
    ZynGPUView_setBackground(v, 0x00FF00FF);
    ZynGPUView_postRedisplay(v);
    EXPECT_TRUE(until(app, [&] { return (pixelAt(test, x, 10, 10) & 0xFFFFFF) == 0x00FF00; }))
        << std::hex << pixelAt(test, x, 10, 10);
  }
}

TEST_F(X11, BlitsAndFillsOf2DViewsAtDepths24And32) {
  // At depth 24 the blit keeps the colour bytes and drops the alpha. At depth 32 they are
  // multiplied by it: 200, 100 and 50 times 128 / 255 give 100, 50 and 25, or 0x64, 0x32 and 0x19
  // below alpha 0x80.
  struct Case {
    bool composited;
    unsigned long blit;   // (200, 100, 50, 128) written at (0, 0)
    unsigned long blend;  // (255, 0, 0, 128) blended over black at (2, 0)
  };
  const Case cases[] = {
      {false, 0xC86432, 0x800000},
      {true, 0x80643219, 0xFF800000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.composited ? "depth 32" : "depth 24");
    std::unique_ptr<Compositor> compositor;
    // Created before the application, which then picks the depth of 32. It ends with the round,
    // after the pixels have been read.
    if (c.composited) compositor = std::make_unique<Compositor>(test);
    ZynGPUApplication *app = open();
    ZynGPUView *v = shown(app, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ZynGPUView_getEngine(v), ZYNGPU_ENGINE_2D);
    const Window x = detail::x11ViewWindowOf(v);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(test, x, &a));
    EXPECT_EQ(a.depth, c.composited ? 32 : 24);
    const uint8_t pixel[4] = {200, 100, 50, 128};
    EXPECT_EQ(ZynGPUView_writePixels(v, 1, 0, 0, 1, 1, 4, pixel), 0);
    // Mode 1 replaces and mode 2 blends. Two pixels are made opaque black first, so the
    // half-transparent red at x = 2 gives 255 * 128 / 255 = 0x80, and the fill with alpha 0 at x =
    // 3 must leave black.
    ZynGPUView_fill(v, 1, 2, 0, 2, 1, 0x000000FF);
    ZynGPUView_fill(v, 2, 2, 0, 1, 1, 0xFF000080);
    ZynGPUView_fill(v, 2, 3, 0, 1, 1, 0xFF000000);  // alpha 0: nothing
    XSync(test, False);
    // A window of depth 24 has no alpha, so its top byte is left out of the comparison.
    const unsigned long mask = c.composited ? 0xFFFFFFFF : 0xFFFFFF;
    EXPECT_EQ(pixelAt(test, x, 0, 0) & mask, c.blit) << std::hex << pixelAt(test, x, 0, 0);
    EXPECT_EQ(pixelAt(test, x, 2, 0) & mask, c.blend) << std::hex << pixelAt(test, x, 2, 0);
    EXPECT_EQ(pixelAt(test, x, 3, 0) & 0xFFFFFF, 0u);
  }
}

TEST_F(X11, BlitsAndFillsWiderThanTheProtocolCarriesDrawWhatTheWindowShows) {
  // X requests carry widths and heights in 16 bits: larger rectangles are cut to what a window
  // can show before anything is read back or put.
  ZynGPUApplication *app = open();
  ZynGPUView *v = shown(app, 1);
  ASSERT_NE(v, nullptr);
  const Window x = detail::x11ViewWindowOf(v);
  ZynGPUView_fill(v, 1, 0, 0, 640, 480, 0x000000FF);
  // 65546 is 65536 + 10, so a width cut to its low 16 bits would paint just 10 columns. The pixel
  // at x = 600 further down tells the two results apart.
  EXPECT_EQ(ZynGPUView_fill(v, 2, 0, 0, 65546, 10, 0xFF000080), 0);
  const int32_t w = 65546, h = 2;
  std::vector<uint8_t> pixels(size_t(w) * 4 * h);
  // Opaque green of 200, which shows up as 0x00C800 in the window.
  for (size_t i = 0; i < pixels.size(); i += 4)
    pixels[i] = 0, pixels[i + 1] = 200, pixels[i + 2] = 0, pixels[i + 3] = 255;
  EXPECT_EQ(ZynGPUView_writePixels(v, 1, 0, 20, w, h, w * 4, pixels.data()), 0);
  // Beyond what a position holds: nowhere on the window.
  EXPECT_EQ(ZynGPUView_fill(v, 1, 65536 + 100, 300, 10, 10, 0xFF0000FF), 0);
  XSync(test, False);
  EXPECT_EQ(pixelAt(test, x, 105, 305) & 0xFFFFFF, 0u);
  // Geometry too, of the view and of a window.
  XWindowAttributes a;
  // 70000 would wrap to 4464. It is held at 32767 instead, the largest value of a signed 16-bit
  // coordinate, and the window's x of 40000 further down is held at the same limit.
  ZynGPUView_setGeometry(v, 0, 0, 70000, 100);
  XSync(test, False);
  ASSERT_TRUE(XGetWindowAttributes(test, x, &a));
  EXPECT_EQ(a.width, 32767);
  ZynGPUWindow *other = window(app);
  const Window top = detail::x11WindowOf(other);
  ZynGPUWindow_setGeometry(other, 40000, 10, 70000, 300);
  XSync(test, False);
  ASSERT_TRUE(XGetWindowAttributes(test, top, &a));
  EXPECT_EQ(a.x, 32767);
  EXPECT_EQ(a.width, 32767);
  // Both pixels lie far to the right of the 10 columns a wrapped width would have reached: red at
  // half strength from the fill, green from the blit.
  EXPECT_EQ(pixelAt(test, x, 600, 5) & 0xFFFFFF, 0x800000u) << std::hex << pixelAt(test, x, 600, 5);
  EXPECT_EQ(pixelAt(test, x, 600, 21) & 0xFFFFFF, 0x00C800u)
      << std::hex << pixelAt(test, x, 600, 21);
}

TEST_F(X11, RaiseAndReparentMoveTheViewWindowsAndPostTheirEvents) {
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = nullptr;
  ZynGPUView *a = shown(app, 1, &w);
  // This view stays unmapped. Raising and reparenting are checked through the server's window tree
  // and the events, which do not depend on it being visible.
  ZynGPUView *b = view(w, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ZynGPUView_raise(a), 0);
  passes(app);
  // Exactly one event for one call, so neither the call nor the server's notification may post a
  // second.
  EXPECT_EQ(seenOf(ZYNGPU_EVENT_RAISED, a).size(), 1u);
  EXPECT_EQ(ZynGPUView_reparent(b, a), 0);
  passes(app);
  EXPECT_EQ(seenOf(ZYNGPU_EVENT_REPARENTED, b).size(), 1u);
  // Asks the server who the parent is, so the result does not rest on the layer's own records. The
  // list of children comes along with the answer and has to be freed.
  auto xParent = [&](ZynGPUView *v) {
    Window rootOut = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    EXPECT_TRUE(XQueryTree(test, detail::x11ViewWindowOf(v), &rootOut, &parent, &children, &n));
    if (children) XFree(children);
    return parent;
  };
  EXPECT_EQ(xParent(b), detail::x11ViewWindowOf(a));
  EXPECT_EQ(ZynGPUView_getParent(b, nullptr, nullptr), a);
  // Back under the window's root view, which has no X window: the top-level stands for it.
  EXPECT_EQ(ZynGPUView_reparent(b, ZynGPUWindow_getRootView(w)), 0);
  EXPECT_EQ(xParent(b), detail::x11WindowOf(w));
  EXPECT_EQ(ZynGPUView_getParent(b, nullptr, nullptr), ZynGPUWindow_getRootView(w));
}

TEST_F(X11, OffscreenViewsRenderIntoTheirPbuffer) {
  // The test asks GLX for the current drawable, so the view must not come up on EGL.
  detail::forceX11Platform(ZYNGPU_PLATFORM_GLX);
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = ZynGPUApplication_newOffscreenWindow(app, 64, 32);
  ZynGPUConf *conf = ZynGPUConf_new();
  ZynGPUConf_setKind(conf, 1);
  EXPECT_EQ(ZynGPUWindow_createView(w, conf, nullptr), nullptr);  // 2D needs a window
  ZynGPUConf_release(conf);
  ZynGPUView *v = ZynGPUWindow_createView(w, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  // An off-screen view has a pbuffer in place of an X window, so the X window id is 0 and the
  // pbuffer's id is not.
  EXPECT_EQ(detail::x11ViewWindowOf(v), 0u);
  ASSERT_NE(detail::x11PbufferOf(v), 0u);
  ASSERT_EQ(ZynGPUView_makeCurrent(v), 0);
  EXPECT_EQ(glXGetCurrentDrawable(), detail::x11PbufferOf(v));
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t rgba[4] = {};
  // Reads from the pbuffer while the view is current. Blue at 255 and red at 0 show that the clear
  // took place there.
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  EXPECT_EQ(rgba[2], 255);
  EXPECT_EQ(rgba[0], 0);
  // The context is given up before the view that owns it ends. View and window were created
  // directly and not through the helpers, so the test gives back both references itself.
  ZynGPUView_leaveCurrent(v);
  ZynGPUView_terminate(v);
  ZynGPUView_release(v);
  ZynGPUWindow_terminate(w);
  ZynGPUWindow_release(w);
}

// The swap-control extensions the fake GLX lists, and which entry point took the interval.
const char *swapExtensions = "";
// The recorders append one entry such as "EXT 2;" per call, so the text shows which entry point
// was used, with what interval and how often.
std::string swapCalls;
void recordEXT(Display *, GLXDrawable, int interval) {
  swapCalls += "EXT " + std::to_string(interval) + ";";
}
int recordMESA(unsigned interval) {
  swapCalls += "MESA " + std::to_string(interval) + ";";
  return 0;
}
const char *fakeExtensions(Display *, int) { return swapExtensions; }
using ProcAddress = void (*(*)(const GLubyte *))();
// The entry in use before the fake. The fake needs it to resolve every name except the two it
// replaces.
ProcAddress realProcAddress = nullptr;
// Returns the recorders for the two swap-interval functions, so the layer calls them without
// knowing the difference, whatever the real GLX offers.
void (*fakeProcAddress(const GLubyte *name))() {
  const std::string n = reinterpret_cast<const char *>(name);
  if (n == "glXSwapIntervalEXT") return reinterpret_cast<void (*)()>(recordEXT);
  if (n == "glXSwapIntervalMESA") return reinterpret_cast<void (*)()>(recordMESA);
  return realProcAddress(name);
}

TEST_F(X11, TheSwapIntervalGoesToEXTBeforeMESA) {
  detail::forceX11Platform(ZYNGPU_PLATFORM_GLX);
  ZynGPUApplication *app = open();
  ZynStub *glx = ZynStubGLX_getGlobal();
  ASSERT_NE(glx, nullptr);
  const int32_t procIndex = ZynStubGLX_indexOf("glXGetProcAddress");
  // Read before the fake goes in. Afterwards the entry would be the fake itself, and it would call
  // itself without end.
  realProcAddress = reinterpret_cast<ProcAddress>(ZynStub_getEntry(glx, procIndex));
  bindertest::Fake proc(glx, procIndex, reinterpret_cast<void *>(fakeProcAddress));
  bindertest::Fake extensions(glx, ZynStubGLX_indexOf("glXQueryExtensionsString"),
                              reinterpret_cast<void *>(fakeExtensions));
  // With both extensions listed only EXT is called, MESA serves when it is alone, and an extension
  // the layer does not use leads to no call at all.
  const struct {
    const char *extensions;
    const char *calls;
  } cases[] = {
      {"GLX_MESA_swap_control GLX_EXT_swap_control", "EXT 2;"},
      {"GLX_MESA_swap_control", "MESA 2;"},
      {"GLX_SGI_swap_control", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.extensions);
    swapExtensions = c.extensions;
    // A new view for every case, because a view that has probed already would keep to the
    // extension it found earlier.
    ZynGPUView *v = shown(app, 0);  // each view probes once (its first frame sets 1)
    ASSERT_NE(v, nullptr);
    // Drops the call with interval 1 from the view's first frame, so the interval of 2 is the only
    // one left to be recorded.
    swapCalls.clear();
    ZynGPUView_setSwapInterval(v, 2);
    ASSERT_EQ(ZynGPUView_makeCurrent(v), 0);
    ZynGPUView_leaveCurrent(v);
    EXPECT_EQ(swapCalls, c.calls);
  }
}

// ---- Events ----

XKeyEvent keyEvent(Display *d, Window w, int type, KeySym sym, unsigned state) {
  // The keycode is looked up from the symbol in the server's own key map, so the events fit
  // whatever layout the server has. Fields not set here are zero.
  XKeyEvent k{};
  k.type = type;
  k.display = d;
  k.window = w;
  k.root = DefaultRootWindow(d);
  k.keycode = XKeysymToKeycode(d, sym);
  k.state = state;
  k.same_screen = True;
  return k;
}

TEST_F(X11, KeysReachTheViewWithTheirSymbolsAndModifiers) {
  ZynGPUApplication *app = open();
  ZynGPUView *v = shown(app, 1);
  ASSERT_NE(v, nullptr);
  const Window x = detail::x11ViewWindowOf(v);
  struct Case {
    int type;
    KeySym sym;
    unsigned state;
    int32_t event, key, modifiers;
  };
  // The modifier bits add up: Control (0x2) and Mod1 (0x4) give 0x6. Shift with Tab leaves the key
  // itself unchanged and shows only in the modifiers.
  const Case cases[] = {
      {KeyPress, XK_a, 0, ZYNGPU_EVENT_KEY_DOWN, 'a', 0},
      {KeyPress, XK_Tab, ShiftMask, ZYNGPU_EVENT_KEY_DOWN, 0xF002B, 0x1},
      {KeyRelease, XK_Return, ControlMask | Mod1Mask, ZYNGPU_EVENT_KEY_UP, 0xF0028, 0x6},
  };
  for (const Case &c : cases) {
    seen.clear();
    XEvent e;
    e.xkey = keyEvent(test, x, c.type, c.sym, c.state);
    // Goes through the server like real input and reaches the application because its view window
    // selects key events.
    XSendEvent(test, x, True, KeyPressMask | KeyReleaseMask, &e);
    ASSERT_TRUE(until(app, [&] { return !seenOf(c.event, v).empty(); })) << c.sym;
    const Seen s = seenOf(c.event, v)[0];
    EXPECT_EQ(s.value, c.key);
    EXPECT_EQ(s.extra, c.modifiers);
    EXPECT_EQ(s.code, int32_t(XKeysymToKeycode(test, c.sym)));
  }
}

// When a key is held down, X reports a release and a press for each repetition. The pair must
// become one repeat event, but only if both halves are the same key.
TEST_F(X11, AReleaseAndPressOfOneKeyAndSerialAreOneRepeat) {
  ZynGPUApplication *app = open();
  ZynGPUView *v = shown(app, 1);
  ASSERT_NE(v, nullptr);
  // The events go straight into the application's own Xlib queue, which keeps release and press
  // next to each other as the merge requires.
  Display *d = displayOf(app);
  const Window x = detail::x11ViewWindowOf(v);
  const auto putBackEvent = xlib<int (*)(Display *, XEvent *)>("XPutBackEvent");
  ASSERT_NE(putBackEvent, nullptr);
  auto putBack = [&](KeySym releaseSym, KeySym pressSym) {
    XEvent release, press;
    release.xkey = keyEvent(d, x, KeyRelease, releaseSym, 0);
    press.xkey = keyEvent(d, x, KeyPress, pressSym, 0);
    // The equal serial marks the two as one pair. The second case below keeps it and changes only
    // the key, so the serial alone must not be enough.
    release.xkey.serial = press.xkey.serial = 4242;
    putBackEvent(d, &press);  // the queue's front: the release, then the press
    putBackEvent(d, &release);
  };
  putBack(XK_a, XK_a);
  passes(app);
  std::vector<int32_t> types;
  // The range from KEY_DOWN to KEY_UP includes KEY_REPEAT, so an extra down or up beside the
  // repeat would show in the list.
  for (const Seen &s : seen)
    if (s.type >= ZYNGPU_EVENT_KEY_DOWN && s.type <= ZYNGPU_EVENT_KEY_UP) types.push_back(s.type);
  EXPECT_EQ(types, std::vector<int32_t>{ZYNGPU_EVENT_KEY_REPEAT});
  seen.clear();
  putBack(XK_a, XK_b);
  passes(app);
  types.clear();
  for (const Seen &s : seen)
    if (s.type >= ZYNGPU_EVENT_KEY_DOWN && s.type <= ZYNGPU_EVENT_KEY_UP) types.push_back(s.type);
  EXPECT_EQ(types, (std::vector<int32_t>{ZYNGPU_EVENT_KEY_UP, ZYNGPU_EVENT_KEY_DOWN}));
}

// Checks the two tables directly, without a server. Printable symbols map to their own character,
// several symbols may share one key, as both Tab symbols do, and 0 means that there is no key for
// the symbol.
TEST(X11Keys, KeysymAndModifierTables) {
  const std::pair<unsigned long, int32_t> keys[] = {
      {XK_a, 'a'},
      {XK_Z, 'Z'},
      {XK_5, '5'},
      {XK_space, 0x20},
      {XK_slash, 0x2F},
      {XK_colon, 0x3A},
      {XK_at, 0x40},
      {XK_bracketleft, 0x5B},
      {XK_grave, 0x60},
      {XK_braceleft, 0x7B},
      {XK_asciitilde, 0x7E},
      {XK_questiondown, 0xBF},
      {XK_Delete, 0x7F},
      {XK_BackSpace, 0xF002A},
      {XK_Tab, 0xF002B},
      {XK_ISO_Left_Tab, 0xF002B},
      {XK_Clear, 0xF009C},
      {XK_Return, 0xF0028},
      {XK_Escape, 0xF0029},
      {XK_Home, 0xF004A},
      {XK_Left, 0xF0050},
      {XK_Next, 0xF004E},
      {XK_KP_0, 0xF0062},
      {XK_KP_1, 0xF0059},
      {XK_KP_9, 0xF0061},
      {XK_F1, 0xF003A},
      {XK_F12, 0xF0045},
      {XK_F13, 0xF0068},
      {XK_F24, 0xF0073},
      {XK_Shift_L, 0xF00E1},
      {XK_Control_R, 0xF00E4},
      {XK_Caps_Lock, 0xF0039},
      {XK_Shift_Lock, 0xF0053},
      {XK_Meta_R, 0xF00EB},
      {XK_Alt_L, 0xF00E2},
      {XK_Super_R, 0xF00E7},
      {XK_Hyper_L, 0xF00E8},
      {XK_eacute, 0},
      {XK_KP_Enter, 0},
      {XK_Menu, 0},
      {0x7F, 0},
      {0xA0, 0},
  };
  for (const auto &[sym, key] : keys) EXPECT_EQ(detail::x11KeyFor(sym), key) << std::hex << sym;
  // The last entry combines several bits: Shift gives 0x1 and Mod5 gives 0x100, while the button
  // bit is no modifier and vanishes, which leaves 0x101.
  const std::pair<unsigned, int32_t> modifiers[] = {
      {ShiftMask, 0x1}, {ControlMask, 0x2}, {Mod1Mask, 0x4},
      {Mod4Mask, 0x8},  {LockMask, 0x10},   {Mod2Mask, 0x20},
      {Mod3Mask, 0x80}, {Mod5Mask, 0x100},  {ShiftMask | Mod5Mask | Button1Mask, 0x101},
  };
  for (const auto &[state, bits] : modifiers) EXPECT_EQ(detail::x11ModifiersFor(state), bits);
}

// Button, motion and crossing events share their layout as far as the coordinates, so the button
// member fills in all three. The crossing mode lies behind that common part and is set separately.
XEvent pointerEvent(Display *d, Window w, int type, int x, int y, unsigned button = 0) {
  XEvent e{};
  e.xbutton.type = type;
  e.xbutton.display = d;
  e.xbutton.window = w;
  e.xbutton.root = DefaultRootWindow(d);
  e.xbutton.x = x, e.xbutton.y = y;
  e.xbutton.button = button;
  e.xbutton.same_screen = True;
  if (type == EnterNotify || type == LeaveNotify) {
    e.xcrossing.x = x, e.xcrossing.y = y;
    e.xcrossing.mode = NotifyNormal;
  }
  return e;
}

TEST_F(X11, ButtonsMotionAndCrossingWithAndWithoutXInput2) {
  for (const bool xi : {true, false}) {
    SCOPED_TRACE(xi ? "XInput 2" : "core events only");
    // Has to be chosen before open, because the application selects its events according to it.
    detail::useXInput2(xi);
    ZynGPUApplication *app = open();
    ZynGPUView *v = shown(app, 1);
    ASSERT_NE(v, nullptr);
    const Window x = detail::x11ViewWindowOf(v);
    // The real pointer may have caused events while the view came up. They must not count here.
    seen.clear();
    XEvent e = pointerEvent(test, x, ButtonPress, 10, 20, 1);
    XSendEvent(test, x, True, ButtonPressMask, &e);
    e = pointerEvent(test, x, MotionNotify, 11, 21);
    XSendEvent(test, x, True, PointerMotionMask, &e);
    e = pointerEvent(test, x, EnterNotify, 12, 22);
    XSendEvent(test, x, True, EnterWindowMask, &e);
    // A button press first posts a motion to its own position, so the press at (10, 20) and the
    // motion to (11, 21) give two. The checks below read them in that order.
    ASSERT_TRUE(until(app, [&] { return seenOf(ZYNGPU_EVENT_POINTER_MOTION, v).size() >= 2; }));
    passes(app);
    const auto pressed = seenOf(ZYNGPU_EVENT_BUTTON_PRESS, v);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].value, 1);
    const auto moved = seenOf(ZYNGPU_EVENT_POINTER_MOTION, v);
    EXPECT_EQ(moved[0].a, 10);
    EXPECT_EQ(moved[1].b, 21);
    // With XInput 2 the core crossing is left to its XI_Enter.
    EXPECT_EQ(seenOf(ZYNGPU_EVENT_POINTER_ENTER, v).size(), xi ? 0u : 1u);
    if (!xi) continue;
    // Built by hand and passed directly to the handler, past the server and the queue. The cookie
    // points into this frame, which is enough because the handler has read it when the call
    // returns.
    XIEnterEvent enter{};
    enter.type = GenericEvent;
    enter.evtype = XI_Enter;
    enter.event = x;
    enter.sourceid = 2;
    enter.event_x = 4.7, enter.event_y = 5.2;
    XGenericEventCookie cookie{};
    cookie.type = GenericEvent;
    cookie.evtype = XI_Enter;
    cookie.data = &enter;
    detail::x11HandleXIEvent(app, &cookie);
    passes(app);
    EXPECT_EQ(seenOf(ZYNGPU_EVENT_POINTER_ENTER, v).size(), 1u);
  }
}

TEST_F(X11, TouchesAndTouchDeviceMotionFromXInput2) {
  ZynGPUApplication *app = open();
  ZynGPUView *v = shown(app, 1);
  ASSERT_NE(v, nullptr);
  const Window x = detail::x11ViewWindowOf(v);
  // Wraps an event in a cookie as Xlib would deliver it. The data stays the caller's and needs to
  // live only for the duration of the call.
  auto deliver = [&](int evtype, void *data) {
    XGenericEventCookie cookie{};
    cookie.type = GenericEvent;
    cookie.evtype = evtype;
    cookie.data = data;
    detail::x11HandleXIEvent(app, &cookie);
  };
  // Device 99 turns out to be a touch screen.
  XITouchClassInfo touchClass{};
  // The direct touch class is what makes the layer regard device 99 as a touch screen. This must
  // arrive before the touches and the motion below.
  touchClass.type = XITouchClass;
  touchClass.mode = XIDirectTouch;
  touchClass.num_touches = 5;
  XIAnyClassInfo *classes[] = {reinterpret_cast<XIAnyClassInfo *>(&touchClass)};
  XIDeviceChangedEvent changed{};
  changed.evtype = XI_DeviceChanged;
  changed.deviceid = changed.sourceid = 99;
  changed.num_classes = 1;
  changed.classes = classes;
  deliver(XI_DeviceChanged, &changed);

  XIDeviceEvent e{};
  e.event = x;
  e.detail = 7;
  e.sourceid = 99;
  // Fractions are cut off and not rounded: 5.9 becomes 5 and 6.1 becomes 6.
  e.event_x = 5.9, e.event_y = 6.1;
  for (const int evtype : {XI_TouchBegin, XI_TouchUpdate, XI_TouchEnd}) {
    e.evtype = evtype;
    deliver(evtype, &e);
  }
  passes(app);
  for (const int32_t type :
       {ZYNGPU_EVENT_TOUCH_DOWN, ZYNGPU_EVENT_TOUCH_MOVE, ZYNGPU_EVENT_TOUCH_UP}) {
    const auto touches = seenOf(type, v);
    ASSERT_EQ(touches.size(), 1u) << type;
    EXPECT_EQ(touches[0].a, 5);
    EXPECT_EQ(touches[0].b, 6);
  }
  // Its pointer motion is left to its touches; another device's moves the pointer.
  seen.clear();
  // The same event is sent twice with only the source device changed. Motion of device 99 is
  // dropped because its touches already tell the story, and device 2, never announced as a touch
  // screen, moves the pointer.
  e.evtype = XI_Motion;
  deliver(XI_Motion, &e);
  passes(app);
  EXPECT_TRUE(seenOf(ZYNGPU_EVENT_POINTER_MOTION, v).empty());
  e.sourceid = 2;
  deliver(XI_Motion, &e);
  passes(app);
  EXPECT_EQ(seenOf(ZYNGPU_EVENT_POINTER_MOTION, v).size(), 1u);
}

TEST_F(X11, ProtocolsAndDestructionByOthers) {
  ZynGPUApplication *app = open();
  ZynGPUWindow *first = window(app), *second = window(app);
  // Held here: a terminated window leaves the application's registry.
  ZynGPUWindow_retain(first);
  ZynGPUWindow_retain(second);
  ZynGPUWindow_open(first);
  ZynGPUWindow_open(second);
  ASSERT_TRUE(
      until(app, [&] { return ZynGPUWindow_isOpen(first) && ZynGPUWindow_isOpen(second); }));
  // Sends what a window manager would send: the protocol's atom, a time and the window concerned.
  // With an empty event mask the server delivers it to the client that created the window.
  auto protocol = [&](Window w, const char *name) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(test, "WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(atom(test, name));
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = long(w);
    XSendEvent(test, w, False, NoEventMask, &e);
    XSync(test, False);
  };
  // WM_DELETE_WINDOW ends only its own window.
  protocol(detail::x11WindowOf(first), "WM_DELETE_WINDOW");
  EXPECT_TRUE(until(app, [&] { return ZynGPUWindow_isTerminated(first); }));
  // The application and its other window go on after one window was closed.
  EXPECT_FALSE(ZynGPUWindow_isTerminated(second));

  // A ping comes back on the root.
  XSelectInput(test, root, SubstructureNotifyMask);
  const Window x = detail::x11WindowOf(second);
  protocol(x, "_NET_WM_PING");
  bool answered = false;
  until(app, [&] {
    while (XPending(test)) {
      XEvent e;
      XNextEvent(test, &e);
      if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == atom(test, "_NET_WM_PING"))
        answered = e.xclient.window == root && Window(e.xclient.data.l[2]) == x;
    }
    return answered;
  });
  EXPECT_TRUE(answered);

  // Destroyed by another client: closed by the window system, not destroyed a second time.
  StderrCapture log;
  XDestroyWindow(test, x);
  EXPECT_TRUE(until(app, [&] { return ZynGPUWindow_isTerminated(second); }));
  passes(app);
  // A second destruction of the same window would raise BadWindow and appear in the log. The extra
  // passes give it time to show up.
  EXPECT_EQ(countOf(log.text(), "X11 error"), 0) << log.text();
  ZynGPUWindow_release(first);
  ZynGPUWindow_release(second);
}

TEST_F(X11, AViewsOwnMapConfigureAndDestroyLeaveItsWindowAlone) {
  // The top-level also hears of its child windows (SubstructureNotify): those events speak of
  // the view, not of the window.
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = nullptr;
  ZynGPUView *a = shown(app, 1, &w);
  ASSERT_NE(a, nullptr);
  ZynGPUView *b = view(w, 1);
  ASSERT_NE(b, nullptr);
  // Held by the test as well, so the pointer is still valid after the view has been terminated and
  // has left the tree.
  ZynGPUView_retain(b);
  ASSERT_TRUE(until(app, [&] { return ZynGPUWindow_getWidth(w) == 640; }))
      << ZynGPUWindow_getWidth(w) << "x" << ZynGPUWindow_getHeight(w);
  // Deliberately different from the window's 640 x 480. If the view's configure event were taken
  // for the window's, the window would report 100 x 50.
  ZynGPUView_setGeometry(b, 10, 20, 100, 50);
  ZynGPUView_map(b);
  ASSERT_TRUE(until(app, [&] { return ZynGPUView_isMapped(b) && ZynGPUView_getWidth(b) == 100; }));
  passes(app);
  EXPECT_EQ(ZynGPUWindow_getWidth(w), 640);
  EXPECT_EQ(ZynGPUWindow_getHeight(w), 480);
  ZynGPUView_unmap(b);
  ASSERT_TRUE(until(app, [&] { return !ZynGPUView_isMapped(b); }));
  passes(app);
  // An unmap event of the child taken for the window's own would have hidden the window.
  EXPECT_TRUE(ZynGPUWindow_isOpen(w));
  ZynGPUView_terminate(b);
  ZynGPUView_release(b);
  // More passes than usual, since the test waits for something that must not come: the view's
  // destroy event closing the whole window.
  passes(app, 20);
  EXPECT_TRUE(ZynGPUWindow_isOpen(w));
  EXPECT_FALSE(ZynGPUWindow_isTerminated(w));
  EXPECT_NE(detail::x11WindowOf(w), 0u);
  EXPECT_TRUE(ZynGPUView_isMapped(a));
}

// An application without windows must still empty its connection. Unread events would keep the
// descriptor readable, and a loop waiting on it would wake again and again.
TEST_F(X11, EventsStillArrivingAfterTheLastWindowAreRead) {
  ZynGPUApplication *app = open();
  ZynGPUWindow *w = window(app);
  ZynGPUWindow_retain(w);
  ZynGPUWindow_open(w);
  ASSERT_TRUE(until(app, [&] { return ZynGPUWindow_isOpen(w); }));
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = detail::x11WindowOf(w);
  e.xclient.message_type = atom(test, "WM_PROTOCOLS");
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(atom(test, "WM_DELETE_WINDOW"));
  XSendEvent(test, e.xclient.window, False, NoEventMask, &e);
  XSync(test, False);
  ASSERT_TRUE(until(app, [&] { return ZynGPUWindow_isTerminated(w); }));
  ZynGPUWindow_release(w);
  // A screen change reaches the root the application watches.
  ASSERT_EQ(run("xrandr --fbmm 300x200"), 0);
  run("xrandr --fbmm 325x260");
  passes(app);
  // Neither Xlib's queue nor the connection holds anything that would wake a waiting loop.
  EXPECT_EQ(ZynGPUBackendX11_hasQueuedEvents(app), 0);
  pollfd fd{ZynGPUBackendX11_connectionNumber(app), POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 0);
}

// ---- X errors ----

TEST_F(X11, XErrorsAreLoggedAndOtherDisplaysKeepTheirHandler) {
  foreignErrors = 0;
  ZynGPUApplication *app = open();
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  Display *d = displayOf(app);
  // No window has this id, 134217727 in decimal. Opcode 8 is MapWindow and error 3 is BadWindow,
  // which is what the log line must say.
  XMapWindow(d, 0x7FFFFFF);  // synchronous: the error arrives here
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "X11 error BadWindow (3) opcode=8.0 resourceid=134217727 serial="), 1)
      << text;
  EXPECT_EQ(countOf(text, logLine(ZYN_LOG_ERROR, kTag, "  ResourceX11 error code 3")), 1);
  EXPECT_EQ(foreignErrors, 0);
  // The test's own connection is not the layer's: its errors go to the handler before.
  XMapWindow(test, 0x7FFFFFF);
  // The test's connection is asynchronous, so its error arrives only when this round trip reads
  // it.
  XSync(test, False);
  EXPECT_EQ(foreignErrors, 1);
  // The count did not grow, so the error of the other display was handed on without being logged.
  EXPECT_EQ(countOf(log.text(), "X11 error Bad"), 1);
}

// The handler that was in place when a test installed its own on top. Both chaining handlers pass
// errors on to it, so it must be set by the same XSetErrorHandler call that installs them.
XErrorHandler replaced = nullptr;
int chained = 0;
int chainToReplaced(Display *d, XErrorEvent *e) {
  ++chained;
  return replaced ? replaced(d, e) : 0;
}

TEST_F(X11, AHandlerPutOverTheLayersOwnStaysOnTop) {
  // Tk's way: its handler goes over the layer's and hands it what it does not handle. A later
  // application leaves it there, and what it hands on reaches the handler before the layer's.
  open();
  replaced = XSetErrorHandler(chainToReplaced);
  chained = 0;
  foreignErrors = 0;
  // Opening another application must not put the layer's handler on top again, or the chaining one
  // would no longer be called first and the counts below would stay lower.
  ZynGPUApplication *later = open();
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  XMapWindow(test, 0x7FFFFFF);
  XSync(test, False);
  EXPECT_EQ(chained, 1);
  // The error took the whole way: the chaining handler, then the layer's, then the one from before
  // the layer.
  EXPECT_EQ(foreignErrors, 1);
  XMapWindow(displayOf(later), 0x7FFFFFF);
  EXPECT_EQ(chained, 2);
  EXPECT_EQ(countOf(log.text(), "X11 error BadWindow"), 1) << log.text();
  // An error on the layer's own display is logged and stops there, so the handler before it still
  // has just the one.
  EXPECT_EQ(foreignErrors, 1);
  // Leaves the layer's handler on top again, as the following tests expect to find it.
  XSetErrorHandler(replaced);
}

Display *errorsOf = nullptr;
int seenErrors = 0;
// Counts only errors of the display under test and passes on every error, so the layer can still
// deal with its own.
int countThenChain(Display *d, XErrorEvent *e) {
  if (d == errorsOf) ++seenErrors;
  return replaced ? replaced(d, e) : 0;
}

TEST_F(X11, AFillThatCannotReadItsRectangleLeavesTheErrorHandlerInPlace) {
  ZynGPUApplication *app = open();
  ZynGPUView *v = shown(app, 1);
  ASSERT_NE(v, nullptr);
  const Window x = detail::x11ViewWindowOf(v);
  // A handler over the layer's own (as Tk's goes), handing on what it sees.
  errorsOf = displayOf(app);
  seenErrors = 0;
  replaced = XSetErrorHandler(countThenChain);
  StderrCapture log;
  // Reaching beyond the view, the rectangle cannot be read back: the fill goes solid.
  EXPECT_EQ(ZynGPUView_fill(v, 2, 630, 470, 20, 20, 0xFF000080), 0);
  XSetErrorHandler(replaced);
  // The error went through the handler on top exactly once, so it was not swapped out for the
  // reading. The layer expected the error and did not log it.
  EXPECT_EQ(seenErrors, 1);
  EXPECT_EQ(countOf(log.text(), "X11 error"), 0) << log.text();
  XSync(test, False);
  // Inside the view the fill still appears, with the red already weighted by its alpha: 255 * 128
  // / 255 = 0x80.
  EXPECT_EQ(pixelAt(test, x, 635, 475) & 0xFFFFFF, 0x800000u);
}

TEST_F(X11, ApplicationsOnSeveralThreadsLeaveTheErrorHandlersAsTheyWere) {
  // Blended fills on some threads while others open: whatever interleaving, the handler before
  // the layer's still gets the errors of other displays.
  foreignErrors = 0;
  // Every call has an application and a connection of its own and ends both itself. It stays away
  // from the fixture's apps list, which has no lock for use by several threads.
  auto run = [](int rounds) {
    ZynGPUApplication *app = ZynGPUApplication_new();
    if (ZynGPUApplication_open(app, nullptr) == 0) {
      ZynGPUWindow *w = ZynGPUApplication_createWindow(app, nullptr, nullptr);
      ZynGPUConf *conf = ZynGPUConf_new();
      ZynGPUConf_setKind(conf, 1);
      ZynGPUView *v = ZynGPUWindow_createView(w, conf, nullptr);
      ZynGPUConf_release(conf);
      ZynGPUView_map(v);
      ZynGPUWindow_open(w);
      for (int i = 0; i < rounds; ++i) {
        ZynGPUApplication_iterate(app);
        // The same rectangle beyond the view as in the test before, so each round meets the
        // failing read and the error handling that goes with it.
        ZynGPUView_fill(v, 2, 630, 470, 20, 20, 0xFF000080);
      }
      ZynGPUView_release(v);
      ZynGPUWindow_release(w);
    }
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(run, 300);
  // While the four threads draw, this one opens and ends 40 applications, so installing the
  // handler overlaps with errors in flight.
  for (int i = 0; i < 40; ++i) run(1);
  for (auto &t : threads) t.join();
  XMapWindow(test, 0x7FFFFFF);
  XSync(test, False);
  // Exactly 1 covers both directions: no error of the applications leaked to the earlier handler,
  // and the test's own error still reached it.
  EXPECT_EQ(foreignErrors, 1);
}

// ---- Valgrind ----

TEST(X11Valgrind, SoftwareGLIsChosenUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers and Valgrind do not mix";
#else
  // The test starts its own program again under Valgrind, and this variable tells the child which
  // half to run. Without it the child would start another child.
  if (std::getenv("ZYNGPU_TEST_VALGRIND_CHILD")) {
    ZynGPUApplication *app = ZynGPUApplication_new();
    ASSERT_EQ(ZynGPUApplication_open(app, nullptr), 0);
    // The parent removed both variables from the child's environment, so these values can only
    // have been set while the application was opening.
    EXPECT_STREQ(std::getenv("GALLIUM_DRIVER"), "softpipe");
    EXPECT_STREQ(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
    return;
  }
  // Valgrind is optional on the machine, and without it there is nothing to check.
  if (std::system("command -v valgrind > /dev/null") != 0) GTEST_SKIP() << "no valgrind";
  if (!gputest::ownXDisplay("-noreset")) GTEST_SKIP() << "no X server";
  char self[4096] = {};
  // readlink writes no terminating zero. The buffer starts zeroed and one byte is held back, so
  // the path is always terminated.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The filter limits the child to this one test. Valgrind passes on the child's exit status, and
  // with --error-exitcode=0 its own findings do not change that, so only the test's checks decide.
  const std::string command =
      "env -u GALLIUM_DRIVER -u LIBGL_ALWAYS_SOFTWARE ZYNGPU_TEST_VALGRIND_CHILD=1 valgrind -q "
      "--error-exitcode=0 " +
      std::string(self) +
      " --gtest_filter=X11Valgrind.SoftwareGLIsChosenUnderValgrind > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  // A child killed by a signal has not exited normally and counts as failed, even though no exit
  // code exists to say so.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

}  // namespace
