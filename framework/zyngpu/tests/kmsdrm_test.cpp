// The KMS/DRM back end against a fake libdrm, GBM and EGL put into the binder's loaded tables:
// DRM cards are pipes the test controls (a flip event is a record written to the pipe, at once,
// late or never), the GBM surface is a ring of three buffers, and the EGL entries answer what the
// test scripted. EGL on a real GBM device, real flip timing and real outputs need hardware.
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
#include "stub_fakes.h"
#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gbm.h"
#include "zynbinder/stub_kmsdrm.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu_internal.h"

namespace {

using L = std::vector<std::string>;

// ---- A scripted card ----

struct Card {
  std::vector<drmModeConnector> connectors;
  std::vector<std::vector<drmModeModeInfo>> modes;  // per connector
  std::vector<std::vector<uint32_t>> connectorEncoders;
  std::vector<drmModeEncoder> encoders;  // fetchable ones
  std::vector<uint32_t> resourceEncoders, crtcs;
  int readFd = -1, writeFd = -1;
};

drmModeModeInfo mode(uint16_t w, uint16_t h, bool preferred = false) {
  drmModeModeInfo m{};
  m.hdisplay = w, m.vdisplay = h;
  m.type = preferred ? DRM_MODE_TYPE_PREFERRED : 0;
  return m;
}

// One connected output with its current encoder 31 driving CRTC 41.
Card simpleCard() {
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
  L gl;
};
State *s = nullptr;

gbm_bo *boAt(int i) { return reinterpret_cast<gbm_bo *>(&s->bos[i]); }
int indexOf(gbm_bo *bo) { return int(reinterpret_cast<State::Bo *>(bo) - s->bos); }
gbm_device *const kGbmDevice = reinterpret_cast<gbm_device *>(0x6b6d);
gbm_surface *const kGbmSurface = reinterpret_cast<gbm_surface *>(0x5e5e);
EGLDisplay const kDisplay = reinterpret_cast<EGLDisplay>(0xd15);
EGLSurface const kSurface = reinterpret_cast<EGLSurface>(0x5f);

int fakeOpen(const char *path, int flags) {
  auto it = s->cards.find(path);
  if (it == s->cards.end()) {
    errno = ENOENT;
    return -1;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  it->second.readFd = fds[0], it->second.writeFd = fds[1];
  s->byFd[fds[0]] = &it->second;
  s->openFlags.push_back(flags);
  return fds[0];
}
int fakeClose(int fd) {
  auto it = s->byFd.find(fd);
  if (it != s->byFd.end()) {
    ++s->cardCloses;
    ::close(it->second->writeFd);
    it->second->readFd = it->second->writeFd = -1;
    s->byFd.erase(it);
  }
  return ::close(fd);
}

Card *card(int fd) {
  auto it = s->byFd.find(fd);
  return it == s->byFd.end() ? nullptr : it->second;
}

drmModeResPtr getResources(int fd) {
  Card *c = card(fd);
  if (!c) return nullptr;
  auto *r = new drmModeRes{};
  r->count_connectors = int(c->connectors.size());
  r->connectors = new uint32_t[c->connectors.size() + 1];
  for (size_t i = 0; i < c->connectors.size(); ++i) r->connectors[i] = uint32_t(i);
  r->count_encoders = int(c->resourceEncoders.size());
  r->encoders = c->resourceEncoders.data();
  r->count_crtcs = int(c->crtcs.size());
  r->crtcs = c->crtcs.data();
  return r;
}
void freeResources(drmModeResPtr r) {
  if (!r) return;
  delete[] r->connectors;
  delete r;
}
drmModeConnectorPtr getConnector(int fd, uint32_t index) {
  Card *c = card(fd);
  if (!c || index >= c->connectors.size()) return nullptr;
  auto *con = new drmModeConnector(c->connectors[index]);
  con->count_modes = int(c->modes[index].size());
  con->modes = c->modes[index].data();
  con->count_encoders = int(c->connectorEncoders[index].size());
  con->encoders = c->connectorEncoders[index].data();
  return con;
}
void freeConnector(drmModeConnectorPtr c) { delete c; }
drmModeEncoderPtr getEncoder(int fd, uint32_t id) {
  Card *c = card(fd);
  if (!c) return nullptr;
  for (const drmModeEncoder &e : c->encoders)
    if (e.encoder_id == id) return new drmModeEncoder(e);
  return nullptr;
}
void freeEncoder(drmModeEncoderPtr e) { delete e; }
int addFB(int, uint32_t, uint32_t, uint8_t depth, uint8_t bpp, uint32_t, uint32_t, uint32_t *id) {
  if (s->failAddFB) {
    errno = ENOMEM;
    return -1;
  }
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(bpp, 32);
  *id = uint32_t(++s->addFB) + 100;
  return 0;
}
int rmFB(int, uint32_t) { return ++s->rmFB, 0; }
int setCrtc(int, uint32_t crtc, uint32_t, uint32_t, uint32_t, uint32_t *, int count,
            drmModeModeInfoPtr) {
  EXPECT_EQ(count, 1);
  s->setCrtcs.push_back(crtc);
  if (s->failSetCrtc || crtc == 0xFFFFFFFFu) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}
void sendEvent(int fd, void *data) {
  const ssize_t n = ::write(fd, &data, sizeof data);
  EXPECT_EQ(n, ssize_t(sizeof data));
}
int pageFlip(int fd, uint32_t, uint32_t, uint32_t flags, void *data) {
  EXPECT_EQ(flags, uint32_t(DRM_MODE_PAGE_FLIP_EVENT));
  if (s->failFlip) {
    errno = EBUSY;
    return -1;
  }
  const int writer = card(fd)->writeFd;
  if (s->flipEvent == State::kAtOnce) {
    sendEvent(writer, data);
  } else if (s->flipEvent == State::kLate) {
    s->writers.emplace_back([writer, data] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      sendEvent(writer, data);
    });
  }
  return 0;
}
int handleEvent(int fd, drmEventContextPtr context) {
  void *data = nullptr;
  if (::read(fd, &data, sizeof data) != ssize_t(sizeof data)) return -1;
  EXPECT_GE(context->version, 2);
  ++s->handled;
  context->page_flip_handler(fd, 0, 0, 0, data);
  return 0;
}

gbm_device *createDevice(int fd) { return card(fd) ? kGbmDevice : nullptr; }
void destroyDevice(gbm_device *) {}
gbm_surface *createSurface(gbm_device *d, uint32_t w, uint32_t h, uint32_t format, uint32_t flags) {
  s->surfaceDevice = d, s->surfaceW = w, s->surfaceH = h, s->surfaceFormat = format;
  s->surfaceFlags = flags;
  return s->failSurface ? nullptr : kGbmSurface;
}
void gbmDestroySurface(gbm_surface *) {
  for (int i = 0; i < 3; ++i) {
    if (s->bos[i].destroy) s->bos[i].destroy(boAt(i), s->bos[i].data);
    s->bos[i] = State::Bo{};
  }
}
gbm_bo *lockFront(gbm_surface *) {
  for (int tries = 0; tries < 3; ++tries) {
    const int i = s->nextBo;
    s->nextBo = (s->nextBo + 1) % 3;
    if (!s->bos[i].locked) {
      s->bos[i].locked = true;
      return boAt(i);
    }
  }
  return nullptr;
}
void releaseBuffer(gbm_surface *, gbm_bo *bo) {
  ++s->releases;
  if (!s->bos[indexOf(bo)].locked) ++s->badReleases;
  s->bos[indexOf(bo)].locked = false;
}
uint32_t boWidth(gbm_bo *) { return s->surfaceW; }
uint32_t boHeight(gbm_bo *) { return s->surfaceH; }
uint32_t boStride(gbm_bo *) { return s->surfaceW * 4; }
gbm_bo_handle boHandle(gbm_bo *bo) {
  gbm_bo_handle h{};
  h.u32 = uint32_t(indexOf(bo)) + 1;
  return h;
}
void *boUserData(gbm_bo *bo) { return s->bos[indexOf(bo)].data; }
void boSetUserData(gbm_bo *bo, void *data, void (*destroy)(gbm_bo *, void *)) {
  s->bos[indexOf(bo)].data = data, s->bos[indexOf(bo)].destroy = destroy;
}

EGLDisplay getPlatformDisplay(EGLenum platform, void *native, const EGLint *) {
  s->platform = platform, s->platformNative = native;
  return kDisplay;
}
void glClearFake(GLbitfield mask) { s->gl.push_back("clear " + std::to_string(mask)); }
void glClearColorFake(GLfloat r, GLfloat, GLfloat, GLfloat) {
  s->gl.push_back("color " + std::to_string(r).substr(0, 3));
}
using ProcFn = void *(*)(const char *);
ProcFn realProc = nullptr;
void *procAddress(const char *name) {
  if (!std::strcmp(name, "eglGetPlatformDisplayEXT"))
    return s->noPlatformDisplay ? nullptr : reinterpret_cast<void *>(getPlatformDisplay);
  return realProc ? realProc(name) : nullptr;
}
// The GL table of the fake context: only the two calls the back end makes.
void *glResolve(const char *name) {
  if (!std::strcmp(name, "glClear")) return reinterpret_cast<void *>(glClearFake);
  if (!std::strcmp(name, "glClearColor")) return reinterpret_cast<void *>(glClearColorFake);
  return nullptr;
}
EGLBoolean initialize(EGLDisplay, EGLint *major, EGLint *minor) {
  if (s->failInitialize) return EGL_FALSE;
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}
// Three configs: the first scans out with alpha, the other two as XRGB8888.
EGLBoolean chooseConfig(EGLDisplay, const EGLint *, EGLConfig *out, EGLint size, EGLint *count) {
  const EGLint n = s->onlyARGB ? 1 : 3;
  for (EGLint i = 0; out && i < n && i < size; ++i)
    out[i] = reinterpret_cast<EGLConfig>(intptr_t(i + 1));
  *count = out ? std::min(n, size) : n;
  return EGL_TRUE;
}
EGLBoolean configAttrib(EGLDisplay, EGLConfig config, EGLint attribute, EGLint *value) {
  if (attribute != EGL_NATIVE_VISUAL_ID) return EGL_FALSE;
  *value = intptr_t(config) == 1 ? EGLint(GBM_FORMAT_ARGB8888) : EGLint(GBM_FORMAT_XRGB8888);
  return EGL_TRUE;
}
EGLSurface createWindowSurface(EGLDisplay, EGLConfig config, EGLNativeWindowType native,
                               const EGLint *) {
  s->surfaceConfig = config, s->windowNative = reinterpret_cast<void *>(native);
  if (s->failSurfaceEGL) return EGL_NO_SURFACE;
  ++s->surfaces;
  return kSurface;
}
EGLBoolean bindAPI(EGLenum) { return EGL_TRUE; }
EGLenum queryAPI() { return EGL_OPENGL_ES_API; }
EGLContext createContext(EGLDisplay, EGLConfig, EGLContext, const EGLint *attributes) {
  s->contextAttributes.clear();
  for (const EGLint *a = attributes; a && *a != EGL_NONE; ++a) s->contextAttributes.push_back(*a);
  if (s->failContext) return EGL_NO_CONTEXT;
  return reinterpret_cast<EGLContext>(intptr_t(++s->contexts) + 0x100);
}
EGLBoolean destroyContext(EGLDisplay, EGLContext) { return --s->contexts, EGL_TRUE; }
EGLBoolean destroySurface(EGLDisplay, EGLSurface) { return --s->surfaces, EGL_TRUE; }
EGLBoolean makeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext context) {
  ++s->makeCurrents;
  s->current = context;
  return EGL_TRUE;
}
EGLContext currentContext() { return s->current; }
EGLDisplay currentDisplay() { return s->current ? kDisplay : EGL_NO_DISPLAY; }
EGLBoolean swapBuffers(EGLDisplay, EGLSurface) { return ++s->swaps, EGL_TRUE; }

// Puts every fake in place while it lives; skips the test without the three libraries.
class Kms : public ::testing::Test {
 protected:
  void SetUp() override {
    drm_ = ZynStubKmsdrm_getGlobal(), gbm_ = ZynStubGbm_getGlobal(), egl_ = ZynStubEGL_getGlobal();
    if (!drm_ || !gbm_ || !egl_) GTEST_SKIP() << "libdrm, GBM or EGL missing here";
    s = &state;
    sys_ = zyngpu::detail::deviceSys();
    sys_.open = fakeOpen, sys_.close = fakeClose;
    sys_.cardPrefix = "/fake/dri/card";
    savedSys_ = zyngpu::detail::setDeviceSys(&sys_);
    savedResolver_ = zyngpu::detail::setTableResolver(2, glResolve);
    realProc =
        reinterpret_cast<ProcFn>(ZynStub_getEntry(egl_, ZynStubEGL_indexOf("eglGetProcAddress")));
    auto put = [&](ZynStub *stub, int32_t index, auto fn) {
      ASSERT_GE(index, 0);
      fakes_.emplace_back(new bindertest::Fake(stub, index, reinterpret_cast<void *>(fn)));
    };
    put(drm_, ZynStubKmsdrm_indexOf("drmModeGetResources"), getResources);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeFreeResources"), freeResources);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeGetConnector"), getConnector);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeFreeConnector"), freeConnector);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeGetEncoder"), getEncoder);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeFreeEncoder"), freeEncoder);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeAddFB"), addFB);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeRmFB"), rmFB);
    put(drm_, ZynStubKmsdrm_indexOf("drmModeSetCrtc"), setCrtc);
    put(drm_, ZynStubKmsdrm_indexOf("drmModePageFlip"), pageFlip);
    put(drm_, ZynStubKmsdrm_indexOf("drmHandleEvent"), handleEvent);
    put(gbm_, ZynStubGbm_indexOf("gbm_create_device"), createDevice);
    put(gbm_, ZynStubGbm_indexOf("gbm_device_destroy"), destroyDevice);
    put(gbm_, ZynStubGbm_indexOf("gbm_surface_create"), createSurface);
    put(gbm_, ZynStubGbm_indexOf("gbm_surface_destroy"), gbmDestroySurface);
    put(gbm_, ZynStubGbm_indexOf("gbm_surface_lock_front_buffer"), lockFront);
    put(gbm_, ZynStubGbm_indexOf("gbm_surface_release_buffer"), releaseBuffer);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_get_width"), boWidth);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_get_height"), boHeight);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_get_stride"), boStride);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_get_handle"), boHandle);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_get_user_data"), boUserData);
    put(gbm_, ZynStubGbm_indexOf("gbm_bo_set_user_data"), boSetUserData);
    put(egl_, ZynStubEGL_indexOf("eglGetProcAddress"), procAddress);
    put(egl_, ZynStubEGL_indexOf("eglInitialize"), initialize);
    put(egl_, ZynStubEGL_indexOf("eglChooseConfig"), chooseConfig);
    put(egl_, ZynStubEGL_indexOf("eglGetConfigAttrib"), configAttrib);
    put(egl_, ZynStubEGL_indexOf("eglCreateWindowSurface"), createWindowSurface);
    put(egl_, ZynStubEGL_indexOf("eglBindAPI"), bindAPI);
    put(egl_, ZynStubEGL_indexOf("eglQueryAPI"), queryAPI);
    put(egl_, ZynStubEGL_indexOf("eglCreateContext"), createContext);
    put(egl_, ZynStubEGL_indexOf("eglDestroyContext"), destroyContext);
    put(egl_, ZynStubEGL_indexOf("eglDestroySurface"), destroySurface);
    put(egl_, ZynStubEGL_indexOf("eglMakeCurrent"), makeCurrent);
    put(egl_, ZynStubEGL_indexOf("eglGetCurrentContext"), currentContext);
    put(egl_, ZynStubEGL_indexOf("eglGetCurrentDisplay"), currentDisplay);
    put(egl_, ZynStubEGL_indexOf("eglSwapBuffers"), swapBuffers);
  }
  void TearDown() override {
    if (!s) return;
    for (std::thread &t : state.writers) t.join();
    if (state.current) makeCurrent(kDisplay, nullptr, nullptr, EGL_NO_CONTEXT);
    ZynStubGL_setCurrent(nullptr);
    for (auto it = fakes_.rbegin(); it != fakes_.rend(); ++it) delete *it;
    zyngpu::detail::setTableResolver(2, savedResolver_);
    zyngpu::detail::setDeviceSys(savedSys_);
    for (auto &[path, c] : state.cards)
      if (c.readFd >= 0) ::close(c.readFd), ::close(c.writeFd);
    s = nullptr;
  }
  State state;
  ZynStub *drm_ = nullptr, *gbm_ = nullptr, *egl_ = nullptr;
  zyngpu::detail::DeviceSys sys_{};
  const zyngpu::detail::DeviceSys *savedSys_ = nullptr;
  ZynStubNameResolver savedResolver_ = nullptr;
  std::vector<bindertest::Fake *> fakes_;
};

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
  EXPECT_EQ(state.cardCloses, 1) << "card0 is closed";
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
  for (int i = 0; i <= 9; ++i) state.cards["/fake/dri/card" + std::to_string(i)] = dark;
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr);
  EXPECT_EQ(state.openFlags.size(), 9u);

  // A GBM surface that cannot be made closes the device.
  state.cards.clear();
  state.cards["/fake/dri/card0"] = simpleCard();
  state.failSurface = true;
  state.cardCloses = 0;
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr);
  EXPECT_EQ(gputest::countOf(log.text(), "failed to initialize GBM"), 1);
  EXPECT_EQ(state.cardCloses, 1);
  EXPECT_EQ(ZynGPUKMS_getWidth(nullptr), 0);
}

TEST_F(Kms, ModeAndCrtcChoice) {
  struct Case {
    const char *what;
    std::vector<drmModeModeInfo> modes;
    uint16_t width;  // 0: no device
  };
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
    EXPECT_EQ(ZynGPUKMS_getWidth(d), c.width) << c.what;
    if (!c.width) {
      EXPECT_EQ(gputest::countOf(log.text(), "could not find mode"), 1);
    }
    ZynGPUKMS_destroyDevice(d);
  }

  struct Crtc {
    const char *what;
    uint32_t currentEncoder;
    std::vector<uint32_t> connectorEncoders;
    std::vector<drmModeEncoder> encoders;
    uint32_t crtc;
  };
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
    ASSERT_NE(d, nullptr) << c.what;
    state.setCrtcs.clear();
    testing::internal::CaptureStdout();
    const int rc = ZynGPUKMS_setMode(kDisplay, kSurface, d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
    EXPECT_EQ(state.setCrtcs, std::vector<uint32_t>{c.crtc}) << c.what;
    EXPECT_EQ(rc, c.crtc == 0xFFFFFFFFu ? -1 : 0) << c.what;
    ZynGPUKMS_destroyDevice(d);
  }
}

// A device on card0 with its first frame shown.
ZynGPUKMSDevice *shownDevice(State &st) {
  st.cards["/fake/dri/card0"] = simpleCard();
  ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);
  EXPECT_EQ(ZynGPUKMS_setMode(kDisplay, kSurface, d), 0);
  return d;
}

TEST_F(Kms, FlipsReuseFramebuffersAndReleaseTheBufferBefore) {
  ZynGPUKMSDevice *d = shownDevice(state);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ZynGPUKMS_pageFlip(d), 0) << i;
  EXPECT_EQ(state.addFB, 3);
  EXPECT_EQ(state.releases, 1000);
  EXPECT_EQ(state.badReleases, 0);
  int locked = 0;
  for (const State::Bo &b : state.bos) locked += b.locked;
  EXPECT_EQ(locked, 1) << "only the buffer on screen";
  ZynGPUKMS_destroyDevice(d);
  EXPECT_EQ(state.rmFB, 3);
}

TEST_F(Kms, FlipEventsLateOrNever) {
  ZynGPUKMSDevice *d = shownDevice(state);
  state.flipEvent = State::kLate;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(state.releases, 1);

  gputest::StderrCapture log;
  state.flipEvent = State::kNever;
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), -1);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(gputest::countOf(log.text(), "page flip timed out"), 1);
  EXPECT_EQ(state.releases, 1) << "the timed-out flip keeps its buffer and the one on screen";

  state.flipEvent = State::kAtOnce;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0) << "the next flip still works";
  EXPECT_EQ(state.releases, 2);
  EXPECT_EQ(state.badReleases, 0);
  ZynGPUKMS_destroyDevice(d);
}

void onSignal(int) {}

TEST_F(Kms, InterruptedWaitsAreRetried) {
  ZynGPUKMSDevice *d = shownDevice(state);
  struct sigaction action {
  }, saved{};
  action.sa_handler = onSignal;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGUSR1, &action, &saved);
  state.flipEvent = State::kLate;
  const pthread_t self = pthread_self();
  std::thread interrupter([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(self, SIGUSR1);
  });
  gputest::StderrCapture log;
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(gputest::countOf(log.text(), "select error"), 0);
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
  EXPECT_EQ(ZynGPUKMS_pageFlip(d), 0);

  ZynGPUKMS_destroyDevice(d);

  // A buffer that gets no framebuffer is not shown and goes back at once.
  state.cards.clear();
  state.cards["/fake/dri/card0"] = simpleCard();
  d = ZynGPUKMS_openDevice(nullptr);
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
  ZynGPUApplication *app = ZynGPUApplication_new();
  ZynGPUWindow *window = nullptr;
  int open = ZynGPUBackendKMSDRM_open(app);
  ~KmsApp() {
    ZynGPUWindow_release(window);
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
  }
};

TEST_F(Kms, OpenWithoutADeviceFails) {
  gputest::StderrCapture log;
  KmsApp a;
  EXPECT_EQ(a.open, -1);
  EXPECT_EQ(gputest::countOf(log.text(), "KMS/DRM initialization failed"), 1);
  EXPECT_EQ(ZynGPUApplication_getUserData(a.app), nullptr);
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
  EXPECT_EQ(state.gl, (L{"color 0.5", "clear 16384"}));

  state.gl.clear();
  EXPECT_EQ(ZynGPUView_swapBuffers(view), 0);
  EXPECT_EQ(state.handled, 1);
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.gl, (L{"clear 16384", "color 1.0"}));
  state.failFlip = true;
  EXPECT_EQ(ZynGPUView_swapBuffers(view), -1);
  ZynGPUView_release(view);
}

TEST_F(Kms, FailingViewStepsMakeNoView) {
  struct Case {
    const char *what;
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
  EXPECT_EQ(state.surfaces, 1);
  EXPECT_NE(state.current, EGL_NO_CONTEXT);
  EXPECT_TRUE(state.setCrtcs.empty());
  ZynGPUView_release(view);
}

}  // namespace
