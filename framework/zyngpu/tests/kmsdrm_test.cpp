// The KMS/DRM back end against a fake libdrm, GBM and EGL (tests/support/kmsfake.h). EGL on a
// real GBM device, real flip timing and real outputs need hardware.
#include "zyngpu/kmsdrm.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <gbm.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gltest.h"
#include "kmsfake.h"
#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gbm.h"
#include "zynbinder/stub_kmsdrm.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu_internal.h"

namespace {

using L = std::vector<std::string>;

using gputest::Card;
using gputest::kDisplay;
using gputest::kGbmDevice;
using gputest::kGbmSurface;
using gputest::kSurface;
using gputest::mode;
using gputest::simpleCard;
using gputest::State;

// Each test gets its own fixture and so a fresh fake: cards, counters and failure switches start
// over. Within one test the counters add up until the test resets them, so an expected count
// covers everything done before it.
class Kms : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reaches a fake that could
    // not be installed.
    if (!fake.installed()) GTEST_SKIP() << "libdrm, GBM or EGL missing here";
  }
  gputest::FakeKms fake;
  // Bound to a member of fake, so it has to stay declared after it: members are initialised in
  // declaration order.
  State &state = fake.state;
};

// A missing card ends the search, while a card that opens but has no connected output is closed
// and the next number is tried. The two halves differ only in whether card0 exists.
TEST_F(Kms, DeviceSearchStopsAtTheFirstMissingCard) {
  state.cards["/fake/dri/card1"] = simpleCard();
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr) << "card0 missing: card1 is not tried";

  Card dark = simpleCard();
  dark.connectors[0].connection = DRM_MODE_DISCONNECTED;
  state.cards["/fake/dri/card0"] = dark;
  gputest::LogLevel level(2);
  gputest::StderrCapture log;
  ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gputest::countOf(log.text(), "no connected connector!"), 1);
  // The count is one because the device still holds card1 open; destroying it below brings the
  // count to two.
  EXPECT_EQ(state.cardCloses, 1) << "card0 is closed";
  // One entry for each card that opened, card0 and then card1. The first search, which met no
  // card0, added none.
  EXPECT_EQ(state.openFlags, (std::vector<int>{O_RDWR | O_CLOEXEC, O_RDWR | O_CLOEXEC}));
  EXPECT_EQ(ZynGPUKMS_getWidth(d), 1920);
  EXPECT_EQ(ZynGPUKMS_getHeight(d), 1080);
  EXPECT_EQ(state.surfaceDevice, kGbmDevice);
  EXPECT_EQ(state.surfaceFormat, uint32_t(GBM_FORMAT_XRGB8888));
  EXPECT_EQ(state.surfaceFlags, uint32_t(GBM_BO_USE_SCANOUT | GBM_BO_USE_RENDERING));
  ZynGPUKMS_destroyDevice(d);
  EXPECT_EQ(state.cardCloses, 2);

  // Nine cards without an output: card8 is the last one tried.
  state.cards.clear();
  state.openFlags.clear();
  // Ten cards exist, card0 to card9, so nine opens show the search's own limit and not the end of
  // the cards.
  for (int i = 0; i <= 9; ++i) state.cards["/fake/dri/card" + std::to_string(i)] = dark;
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr);
  EXPECT_EQ(state.openFlags.size(), 9u);

  // A GBM surface that cannot be made closes the device.
  state.cards.clear();
  state.cards["/fake/dri/card0"] = simpleCard();
  state.failSurface = true;
  // Started again from zero, so that the one close expected below belongs to the failed GBM
  // surface alone.
  state.cardCloses = 0;
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr);
  EXPECT_EQ(gputest::countOf(log.text(), "failed to initialize GBM"), 1);
  EXPECT_EQ(state.cardCloses, 1);
  EXPECT_EQ(ZynGPUKMS_getWidth(nullptr), 0);
}

// The first table picks a mode when the device is opened, the second picks a CRTC when the mode is
// set. A missing mode therefore means no device, while a missing CRTC shows only as a failing
// setMode.
TEST_F(Kms, ModeAndCrtcChoice) {
  struct Case {
    const char *what;
    std::vector<drmModeModeInfo> modes;
    uint16_t width;  // 0: no device
  };
  // Order counts. With 1920x1080 preferred first, a later 3840x2160 still wins; with 3840x2160
  // first, the later preferred 1920x1080 wins. Without a preference 1024x768 beats both the
  // smaller mode before it and the one after it.
  const Case modes[] = {
      {"a later larger mode", {mode(1920, 1080, true), mode(3840, 2160)}, 3840},
      {"a later preferred mode", {mode(3840, 2160), mode(1920, 1080, true)}, 1920},
      {"the largest without preference", {mode(800, 600), mode(1024, 768), mode(640, 480)}, 1024},
      {"no mode", {}, 0},
  };
  gputest::LogLevel level(2);
  for (const Case &c : modes) {
    state.cards.clear();
    Card card = simpleCard();
    card.modes = {c.modes};
    state.cards["/fake/dri/card0"] = card;
    gputest::StderrCapture log;
    ZynGPUKMSDevice *d = ZynGPUKMS_openDevice("/fake/dri/card0");
    // In the case without modes d is null and its width reads as 0, so one comparison serves every
    // case. The destroy call below gets that null as well.
    EXPECT_EQ(ZynGPUKMS_getWidth(d), c.width) << c.what;
    if (!c.width) {
      EXPECT_EQ(gputest::countOf(log.text(), "could not find mode"), 1);
    }
    ZynGPUKMS_destroyDevice(d);
  }

  // One connector's encoder setup and the CRTC that must follow from it; 0xFFFFFFFF stands for
  // none found.
  struct Crtc {
    const char *what;
    uint32_t currentEncoder;
    std::vector<uint32_t> connectorEncoders;
    std::vector<drmModeEncoder> encoders;
    uint32_t crtc;
  };
  // The encoder fields are id, type, current CRTC, possible CRTCs and possible clones. The
  // possible CRTCs are a bit mask over positions in the card's CRTC list {41, 42, 43}, not over
  // ids: 0b110 has bit 1 as its lowest, which gives 42, and 0b100 gives 43. In the first case
  // encoder 31 already drives 41, which wins over the 42 that encoder 32 would offer.
  const Crtc crtcs[] = {
      {"the current encoder's", 31, {32}, {{31, 0, 41, 0, 0}, {32, 0, 42, 2, 0}}, 41},
      {"the first possible", 0, {32}, {{32, 0, 0, 0b110, 0}}, 42},
      {"an encoder that cannot be fetched is skipped", 0, {33, 32}, {{32, 0, 0, 0b100, 0}}, 43},
      {"no possible CRTC", 0, {32}, {{32, 0, 0, 0, 0}}, 0xFFFFFFFFu},
      {"no encoder at all", 0, {}, {}, 0xFFFFFFFFu},
  };
  for (const Crtc &c : crtcs) {
    state.cards.clear();
    Card card = simpleCard();
    card.connectors[0].encoder_id = c.currentEncoder;
    card.connectorEncoders = {c.connectorEncoders};
    card.encoders = c.encoders;
    card.resourceEncoders = {31, 32};
    card.crtcs = {41, 42, 43};
    state.cards["/fake/dri/card0"] = card;
    ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);
    // Opening succeeds even in the cases that have no usable CRTC.
    ASSERT_NE(d, nullptr) << c.what;
    state.setCrtcs.clear();
    testing::internal::CaptureStdout();
    const int rc = ZynGPUKMS_setMode(kDisplay, kSurface, d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
    // The call to set the CRTC is made in the failing cases too, with 0xFFFFFFFF as its id, and
    // setMode then returns -1.
    EXPECT_EQ(state.setCrtcs, std::vector<uint32_t>{c.crtc}) << c.what;
    EXPECT_EQ(rc, c.crtc == 0xFFFFFFFFu ? -1 : 0) << c.what;
    ZynGPUKMS_destroyDevice(d);
  }
}

// A device on card0 with its first frame shown.
ZynGPUKMSDevice *shownDevice(State &st) {
  st.cards["/fake/dri/card0"] = simpleCard();
  ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The mode
  // set leaves one buffer locked on screen, so the first flip after it already has a buffer to
  // give back.
  EXPECT_EQ(ZynGPUKMS_setMode(kDisplay, kSurface, d), 0);
  return d;
}

TEST_F(Kms, FlipsReuseFramebuffersAndReleaseTheBufferBefore) {
  ZynGPUKMSDevice *d = shownDevice(state);
  // With the mode set before them these are 1001 frames. Three framebuffers serve them all, so a
  // framebuffer stays with its buffer and is reused, not made anew for each flip.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ZynGPUKMS_pageFlip(d), 0) << i;
  EXPECT_EQ(state.addFB, 3);
  // Each flip gives back the buffer that was on screen before it. 1001 locked and 1000 released
  // leaves the single locked buffer counted below.
  EXPECT_EQ(state.releases, 1000);
  EXPECT_EQ(state.badReleases, 0);
  int locked = 0;
  for (const State::Bo &b : state.bos) locked += b.locked;
  EXPECT_EQ(locked, 1) << "only the buffer on screen";
  ZynGPUKMS_destroyDevice(d);
  EXPECT_EQ(state.rmFB, 3);
}

// Follows which buffers stay locked when flip events come late, never, or after the wait has given
// up. Each step builds on the counts the previous one left.
TEST_F(Kms, FlipEventsLateOrNever) {
  ZynGPUKMSDevice *d = shownDevice(state);
  state.flipEvent = State::kLate;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);
  // The flip returns only once its event has arrived, so the delay of the late event is a lower
  // bound for the call.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(state.releases, 1);

  gputest::StderrCapture log;
  state.flipEvent = State::kNever;
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // A range, since a loaded machine may wake later than the deadline; the lower bound shows that
  // the wait does not give up early.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(gputest::countOf(log.text(), "page flip timed out"), 1);
  EXPECT_EQ(state.releases, 1) << "the timed-out flip keeps its buffer and the one on screen";

  state.flipEvent = State::kAtOnce;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0) << "the next flip still works";
  // This flip's event releases only the buffer that was on screen. The timed-out one stays locked,
  // because without its event nothing tells whether the display still uses it.
  EXPECT_EQ(state.releases, 2);

  // The timed-out flip's event comes after all: that buffer was shown and goes back too.
  state.flipEvent = State::kNever;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  ASSERT_EQ(state.withheld.size(), 2u);
  // Two events are withheld by now, one for each timed-out flip. The last one belongs to the flip
  // just made; the first is never delivered in this test.
  void *late = state.withheld.back();
  // Writing the event's pointer to the card's write end is how the fake delivers it: the
  // descriptor becomes readable at the next wait.
  ASSERT_EQ(::write(state.cards["/fake/dri/card0"].writeFd, &late, sizeof late),
            ssize_t(sizeof late));
  state.flipEvent = State::kAtOnce;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);
  // Two more than before. The late event puts the second timed-out buffer on screen and releases
  // the one shown until then; the new flip's own event then releases that second buffer.
  EXPECT_EQ(state.releases, 4);
  EXPECT_EQ(state.badReleases, 0);
  int locked = 0;
  for (const State::Bo &b : state.bos) locked += b.locked;
  EXPECT_EQ(locked, 2) << "the one on screen and the first flip that never completed";
  ZynGPUKMS_destroyDevice(d);
}

// A descriptor that hangs up reports ready with nothing to read: the wait ends at once with an
// error instead of spinning on it until the deadline.
TEST_F(Kms, HungUpDeviceEndsTheWait) {
  ZynGPUKMSDevice *d = shownDevice(state);
  Card &card = state.cards["/fake/dri/card0"];
  ::close(card.writeFd);
  // The number may be handed out again for another file once it is closed, so the card must not
  // keep it.
  card.writeFd = -1;
  state.flipEvent = State::kNever;
  gputest::StderrCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  // Well under the 900 ms that a real timeout takes at the least, so the wait cannot have run to
  // its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(gputest::countOf(log.text(), "lost the DRM device while waiting for a page flip"), 1);
  // The hang-up has a message of its own; neither the event reader's error nor the timeout is
  // logged on top of it.
  EXPECT_EQ(gputest::countOf(log.text(), "drmHandleEvent failed"), 0);
  EXPECT_EQ(gputest::countOf(log.text(), "page flip timed out"), 0);
  EXPECT_EQ(state.releases, 0) << "the pending flip keeps its buffer, the screen keeps its own";
  ZynGPUKMS_destroyDevice(d);
  EXPECT_EQ(state.badReleases, 0);
}

// Does nothing but has to exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the wait.
void onSignal(int) {}

TEST_F(Kms, InterruptedWaitsAreRetried) {
  ZynGPUKMSDevice *d = shownDevice(state);
  struct sigaction action {
  }, saved{};
  action.sa_handler = onSignal;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGUSR1, &action, &saved);
  state.flipEvent = State::kLate;
  // The signal is aimed at this thread, the one that waits in the flip. Sent to the whole process
  // it could land on the interrupter instead and interrupt nothing.
  const pthread_t self = pthread_self();
  std::thread interrupter([self] {
    // Falls inside the wait, as a late event takes at least 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(self, SIGUSR1);
  });
  gputest::StderrCapture log;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);
  // Joined before the old handler returns; a signal sent after that could meet the default action
  // and end the process.
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(gputest::countOf(log.text(), "select error"), 0);
  // The flip completed as usual after the interruption and gave back the previous buffer.
  EXPECT_EQ(state.releases, 1);
  ZynGPUKMS_destroyDevice(d);
}

TEST_F(Kms, RefusedFlipReleasesItsBuffer) {
  ZynGPUKMSDevice *d = shownDevice(state);
  gputest::StderrCapture log;
  state.failFlip = true;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  EXPECT_EQ(gputest::countOf(log.text(), "failed to queue page flip: Device or resource busy"), 1);
  EXPECT_EQ(state.releases, 1) << "the buffer locked for the flip went back";
  state.failFlip = false;
  // The refusal did not disturb the buffer on screen, so the next flip works from the same state.
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);

  ZynGPUKMS_destroyDevice(d);

  // A buffer that gets no framebuffer is not shown and goes back at once.
  state.cards.clear();
  state.cards["/fake/dri/card0"] = simpleCard();
  d = ZynGPUKMS_openDevice(nullptr);
  // Holds for both calls below, so the mode set and the flip each lock a buffer, fail to get a
  // framebuffer for it and release it: two messages and two releases.
  state.failAddFB = 1;
  state.releases = 0;
  EXPECT_EQ(ZynGPUKMS_setMode(kDisplay, kSurface, d), -1);
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  EXPECT_EQ(gputest::countOf(log.text(), "failed to create fb: Cannot allocate memory"), 2);
  EXPECT_EQ(state.releases, 2);
  EXPECT_EQ(state.badReleases, 0);
  ZynGPUKMS_destroyDevice(d);
}

// An application on the fake card, its window, and the views the test makes.
struct KmsApp {
  // Declared before open, whose initialiser needs it. The back end is therefore opened while the
  // struct is being built, and a test that looks at its log must start the capture first.
  ZynGPUApplication *app = ZynGPUApplication_new();
  ZynGPUWindow *window = nullptr;
  int open = ZynGPUBackendKMSDRM_open(app);
  // The window goes before its application. It is still null when the back end did not open or the
  // test made no window.
  ~KmsApp() {
    ZynGPUWindow_release(window);
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
  }
};

TEST_F(Kms, OpenWithoutADeviceFails) {
  {
    // No card at all: the next back end is tried without an error on the way.
    gputest::StderrCapture log;
    KmsApp a;
    EXPECT_EQ(a.open, -1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(ZynGPUApplication_getUserData(a.app), nullptr);
  }
  // A card is present but has no output, which is reported as an error, unlike the silent case
  // above.
  Card dark = simpleCard();
  dark.connectors[0].connection = DRM_MODE_DISCONNECTED;
  state.cards["/fake/dri/card0"] = dark;
  gputest::StderrCapture log;
  KmsApp a;
  EXPECT_EQ(a.open, -1);
  EXPECT_EQ(gputest::countOf(log.text(), "E zyngpu::kmsdrm_ui"), 1);
  EXPECT_EQ(gputest::countOf(log.text(), "KMS/DRM initialization failed"), 1);
  EXPECT_EQ(ZynGPUBackendKMSDRM_open(nullptr), -1);
}

TEST_F(Kms, ViewsRenderThroughGbmAndFlip) {
  state.cards["/fake/dri/card0"] = simpleCard();
  KmsApp a;
  ASSERT_EQ(a.open, 0);
  EXPECT_EQ(ZynGPUApplication_getWindowSystem(a.app), ZYNGPU_WS_GBM);
  EXPECT_EQ(ZynGPUApplication_getOption1(a.app), 1);
  a.window = ZynGPUApplication_createWindow(a.app, nullptr, nullptr);
  ASSERT_NE(a.window, nullptr);
  EXPECT_EQ(ZynGPUWindow_getWidth(a.window), 1920);
  EXPECT_EQ(ZynGPUWindow_getHeight(a.window), 1080);

  ZynGPUView *view = ZynGPUWindow_createView(a.window, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(state.platform, EGLenum(EGL_PLATFORM_GBM_KHR));
  EXPECT_EQ(state.platformNative, kGbmDevice);
  EXPECT_EQ(intptr_t(state.surfaceConfig), 2) << "the first config that scans out as XRGB8888";
  EXPECT_EQ(state.windowNative, kGbmSurface);
  EXPECT_EQ(state.contextAttributes, (std::vector<EGLint>{EGL_CONTEXT_CLIENT_VERSION, 2}));
  EXPECT_EQ(state.setCrtcs, std::vector<uint32_t>{41}) << "the first on-screen view sets the mode";
  // Making the view draws a first frame for the mode set to show. 16384 is GL_COLOR_BUFFER_BIT,
  // and 0.5 is the colour state left for the first swap.
  EXPECT_EQ(state.gl, (L{"color 0.5", "clear 16384"}));

  state.gl.clear();
  EXPECT_EQ(ZynGPUView_swapBuffers(view), 0);
  // The swap waits for its flip event and handles it before it returns, so the mode set's buffer
  // is already released here.
  EXPECT_EQ(state.handled, 1);
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.gl, (L{"clear 16384", "color 1.0"}));
  // A refused flip must reach the caller as the result of the swap.
  state.failFlip = true;
  EXPECT_EQ(ZynGPUView_swapBuffers(view), -1);
  ZynGPUView_release(view);
}

// Switches on one failure at a time. Whatever the failing step had already made must be gone
// again, and the mode must not have been set.
TEST_F(Kms, FailingViewStepsMakeNoView) {
  struct Case {
    const char *what;
    // A pointer to a member of State, so the table can name the switch that the loop turns on and
    // off.
    bool State::*flag;
    L messages;
  };
  const Case cases[] = {
      {"no platform display", &State::noPlatformDisplay, {"failed to get EGLDisplay from KMS/DRM"}},
      {"initialize", &State::failInitialize, {"eglInitialize() on KMS/DRM failed"}},
      {"no XRGB8888 config", &State::onlyARGB, {"no valid EGL configuration found"}},
      {"surface",
       &State::failSurfaceEGL,
       {"failed to create EGL surface from GBM one", "failed to create surface"}},
      {"context", &State::failContext, {"failed to create context"}},
  };
  for (const Case &c : cases) {
    state.cards.clear();
    state.cards["/fake/dri/card0"] = simpleCard();
    state.*c.flag = true;
    {
      KmsApp a;
      // The back end opens with every one of these switches on; the failure comes only when the
      // view is made.
      ASSERT_EQ(a.open, 0);
      a.window = ZynGPUApplication_createWindow(a.app, nullptr, nullptr);
      gputest::StderrCapture log;
      EXPECT_EQ(ZynGPUWindow_createView(a.window, nullptr, nullptr), nullptr) << c.what;
      for (const std::string &m : c.messages)
        EXPECT_EQ(gputest::countOf(log.text(), m), 1) << c.what << ": " << m;
      EXPECT_EQ(state.surfaces, 0) << c.what;
      EXPECT_EQ(state.contexts, 0) << c.what;
      EXPECT_TRUE(state.setCrtcs.empty()) << c.what;
    }
    // Turned off after the application is gone, so that the next case fails at its own step only.
    state.*c.flag = false;
  }
}

TEST_F(Kms, OffscreenViewGetsAContextButNoModeSet) {
  state.cards["/fake/dri/card0"] = simpleCard();
  KmsApp a;
  ASSERT_EQ(a.open, 0);
  a.window = ZynGPUApplication_newOffscreenWindow(a.app, 64, 64);
  ZynGPUView *view = ZynGPUWindow_createView(a.window, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(state.contexts, 1);
  // An offscreen view has an EGL surface too; what it leaves out is setting the mode, so the
  // screen is not touched.
  EXPECT_EQ(state.surfaces, 1);
  EXPECT_NE(state.current, EGL_NO_CONTEXT);
  EXPECT_TRUE(state.setCrtcs.empty());
  ZynGPUView_release(view);
}

}  // namespace
