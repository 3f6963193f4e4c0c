// A fake libdrm, GBM and EGL put into the binder's loaded tables while a FakeKms lives: DRM
// cards are pipes the test controls (a flip event is a record written to the pipe, at once, late
// or never), the GBM surface is a ring of three buffers, and the EGL entries answer what the test
// scripted. The DRM card paths are "/fake/dri/cardN".
#pragma once

#include <EGL/egl.h>
#include <gbm.h>
#include <xf86drmMode.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "stub_fakes.h"
#include "zyngpu_internal.h"

namespace gputest {

// A scripted card.
struct Card {
  std::vector<drmModeConnector> connectors;
  std::vector<std::vector<drmModeModeInfo>> modes;  // per connector
  std::vector<std::vector<uint32_t>> connectorEncoders;
  std::vector<drmModeEncoder> encoders;  // fetchable ones
  std::vector<uint32_t> resourceEncoders, crtcs;
  int readFd = -1, writeFd = -1;
};

inline drmModeModeInfo mode(uint16_t w, uint16_t h, bool preferred = false) {
  drmModeModeInfo m{};
  m.hdisplay = w, m.vdisplay = h;
  m.type = preferred ? DRM_MODE_TYPE_PREFERRED : 0;
  return m;
}

// One connected output with its current encoder 31 driving CRTC 41.
inline Card simpleCard() {
  Card c;
  drmModeConnector con{};
  con.connector_id = 21, con.encoder_id = 31, con.connection = DRM_MODE_CONNECTED;
  c.connectors = {con};
  c.modes = {{mode(1920, 1080, true)}};
  c.connectorEncoders = {{31}};
  drmModeEncoder e{};
  e.encoder_id = 31, e.crtc_id = 41, e.possible_crtcs = 1;
  c.encoders = {e};
  c.resourceEncoders = {31};
  c.crtcs = {41};
  return c;
}

struct State {
  std::map<std::string, Card> cards;  // by path
  std::map<int, Card *> byFd;
  std::vector<int> openFlags;
  int cardCloses = 0;
  std::map<void *, drmModeRes> resources;
  int addFB = 0, rmFB = 0, failAddFB = 0;
  std::vector<uint32_t> setCrtcs;
  bool failSetCrtc = false, failFlip = false;
  enum { kAtOnce, kLate, kNever } flipEvent = kAtOnce;
  std::vector<std::thread> writers;
  std::vector<void *> withheld;  // the events of flips answered never
  int handled = 0;
  // GBM
  bool failSurface = false;
  void *surfaceDevice = nullptr;
  uint32_t surfaceW = 0, surfaceH = 0, surfaceFormat = 0, surfaceFlags = 0;
  struct Bo {
    bool locked = false;
    void *data = nullptr;
    void (*destroy)(gbm_bo *, void *) = nullptr;
  } bos[3];
  int nextBo = 0, releases = 0, badReleases = 0;
  // EGL
  bool noPlatformDisplay = false, failInitialize = false, failSurfaceEGL = false,
       failContext = false, onlyARGB = false;
  EGLenum platform = 0;
  void *platformNative = nullptr, *windowNative = nullptr;
  EGLConfig surfaceConfig = nullptr;
  std::vector<EGLint> contextAttributes;
  EGLContext current = EGL_NO_CONTEXT;
  int swaps = 0, makeCurrents = 0, contexts = 0, surfaces = 0;
  std::vector<std::string> gl;  // the GL calls made
};

extern gbm_device *const kGbmDevice;
extern gbm_surface *const kGbmSurface;
extern EGLDisplay const kDisplay;
extern EGLSurface const kSurface;

class FakeKms {
 public:
  FakeKms();
  ~FakeKms();
  FakeKms(const FakeKms &) = delete;
  FakeKms &operator=(const FakeKms &) = delete;
  // False when libdrm, GBM or EGL is missing here (nothing is faked then).
  bool installed() const { return installed_; }
  State state;

 private:
  bool installed_ = false;
  zyngpu::detail::DeviceSys sys_{};
  const zyngpu::detail::DeviceSys *savedSys_ = nullptr;
  ZynStubNameResolver savedResolver_ = nullptr;
  std::vector<bindertest::Fake *> fakes_;
};

}  // namespace gputest
