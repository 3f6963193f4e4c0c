#include "kmsfake.h"

#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xf86drm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gbm.h"
#include "zynbinder/stub_gl.h"
#include "zynbinder/stub_kmsdrm.h"

namespace gputest {

// Arbitrary distinct handles that the functions here pass around but never dereference, so a test
// can recognise by value which one reached a call.
gbm_device *const kGbmDevice = reinterpret_cast<gbm_device *>(0x6b6d);
gbm_surface *const kGbmSurface = reinterpret_cast<gbm_surface *>(0x5e5e);
EGLDisplay const kDisplay = reinterpret_cast<EGLDisplay>(0xd15);
EGLSurface const kSurface = reinterpret_cast<EGLSurface>(0x5f);

namespace {

State *s = nullptr;

// A buffer handle is the address of its State::Bo, so indexOf recovers 0 to 2 by pointer
// subtraction. It holds just for handles made by boAt.
gbm_bo *boAt(int i) { return reinterpret_cast<gbm_bo *>(&s->bos[i]); }
int indexOf(gbm_bo *bo) { return int(reinterpret_cast<State::Bo *>(bo) - s->bos); }

// An unscripted path fails with ENOENT, like a device node that does not exist. That lets a test
// leave gaps in the card numbers.
int fakeOpen(const char *path, int flags) {
  auto it = s->cards.find(path);
  if (it == s->cards.end()) {
    errno = ENOENT;
    return -1;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  it->second.readFd = fds[0], it->second.writeFd = fds[1];
  // Storing the address of the map's element is fine because std::map keeps elements in place when
  // others are inserted. Erasing a card while it is open would leave this pointer dangling.
  s->byFd[fds[0]] = &it->second;
  s->openFlags.push_back(flags);
  return fds[0];
}
// Descriptors that are not cards are closed and not counted. For a card the write end goes too,
// since the caller knows just the read end.
int fakeClose(int fd) {
  auto it = s->byFd.find(fd);
  if (it != s->byFd.end()) {
    ++s->cardCloses;
    ::close(it->second->writeFd);
    // The -1 tells the FakeKms destructor that this card is already closed. Without it the
    // destructor would close numbers that may by then belong to other files.
    it->second->readFd = it->second->writeFd = -1;
    s->byFd.erase(it);
  }
  return ::close(fd);
}

Card *card(int fd) {
  auto it = s->byFd.find(fd);
  return it == s->byFd.end() ? nullptr : it->second;
}

// The connector ids handed out are indexes into Card::connectors, not the scripted connector_id:
// simpleCard lists 0 although its connector says 21. getConnector expects that index back.
drmModeResPtr getResources(int fd) {
  Card *c = card(fd);
  if (!c) return nullptr;
  auto *r = new drmModeRes{};
  r->count_connectors = int(c->connectors.size());
  r->connectors = new uint32_t[c->connectors.size() + 1];
  for (size_t i = 0; i < c->connectors.size(); ++i) r->connectors[i] = uint32_t(i);
  r->count_encoders = int(c->resourceEncoders.size());
  // The encoder and CRTC arrays are borrowed from the Card, which is why freeResources deletes
  // just the connector array and the struct.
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
  // The copy's mode and encoder pointers are redirected into the Card's vectors, so freeConnector
  // deletes the struct alone. modes and connectorEncoders need an entry for each connector, as
  // they are indexed unchecked.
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
  // Looks in encoders, not resourceEncoders. An id listed in the resources but absent here
  // therefore plays an encoder that cannot be fetched.
  for (const drmModeEncoder &e : c->encoders)
    if (e.encoder_id == id) return new drmModeEncoder(e);
  return nullptr;
}
void freeEncoder(drmModeEncoderPtr e) { delete e; }
// Ids come from the count of successful calls plus 100, so the first framebuffer is 101. A
// scripted failure leaves the count alone.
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
  // Recorded before the failure check, so refused attempts show up in setCrtcs as well.
  s->setCrtcs.push_back(crtc);
  if (s->failSetCrtc || crtc == 0xFFFFFFFFu) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}
// Sends the pointer value itself, not what it points at. A write this small to a pipe is atomic,
// so a late writer thread cannot interleave with another event.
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
  // Looked up on the calling thread, so the delayed writer captures a plain descriptor and does
  // not touch the byFd map from its own thread.
  const int writer = card(fd)->writeFd;
  if (s->flipEvent == State::kNever) {
    // No event is sent, but the pointer is kept so that a test can still inspect or deliver it.
    s->withheld.push_back(data);
  } else if (s->flipEvent == State::kAtOnce) {
    sendEvent(writer, data);
  } else if (s->flipEvent == State::kLate) {
    s->writers.emplace_back([writer, data] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      sendEvent(writer, data);
    });
  }
  return 0;
}
// The pipe is in blocking mode, so a call with no event pending waits for one. A caller that must
// not hang has to poll the descriptor first.
int handleEvent(int fd, drmEventContextPtr context) {
  void *data = nullptr;
  if (::read(fd, &data, sizeof data) != ssize_t(sizeof data)) return -1;
  // libdrm's event context carries page_flip_handler from version 2 on, so a lower version would
  // mean the field was not declared as filled in.
  EXPECT_GE(context->version, 2);
  ++s->handled;
  context->page_flip_handler(fd, 0, 0, 0, data);
  return 0;
}

gbm_device *createDevice(int fd) { return card(fd) ? kGbmDevice : nullptr; }
void destroyDevice(gbm_device *) {}
gbm_surface *createSurface(gbm_device *d, uint32_t w, uint32_t h, uint32_t format, uint32_t flags) {
  // The arguments are recorded even when creation is scripted to fail. The size also feeds
  // boWidth, boHeight and boStride later.
  s->surfaceDevice = d, s->surfaceW = w, s->surfaceH = h, s->surfaceFormat = format;
  s->surfaceFlags = flags;
  return s->failSurface ? nullptr : kGbmSurface;
}
// Runs the destroy callback of each buffer that has one, as GBM does when its buffers go away,
// then blanks the slot so that the callback cannot run twice.
void gbmDestroySurface(gbm_surface *) {
  for (int i = 0; i < 3; ++i) {
    if (s->bos[i].destroy) s->bos[i].destroy(boAt(i), s->bos[i].data);
    s->bos[i] = State::Bo{};
  }
}
// Walks the ring from nextBo and skips locked buffers. With nextBo at 2 and buffer 2 locked, it
// returns buffer 0 if free and leaves nextBo at 1. With all three locked it gives null.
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
  // Releasing a buffer that is not locked is counted rather than asserted, so the test decides
  // when to check.
  if (!s->bos[indexOf(bo)].locked) ++s->badReleases;
  s->bos[indexOf(bo)].locked = false;
}
uint32_t boWidth(gbm_bo *) { return s->surfaceW; }
uint32_t boHeight(gbm_bo *) { return s->surfaceH; }
// Four bytes per pixel without padding: a width of 1920 gives 7680.
uint32_t boStride(gbm_bo *) { return s->surfaceW * 4; }
gbm_bo_handle boHandle(gbm_bo *bo) {
  gbm_bo_handle h{};
  // One is added so that handles run from 1 to 3 and zero is not given out.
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
// The eglGetProcAddress entry that was in the table before; procAddress falls back to it for names
// it does not fake.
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
  // With onlyARGB the single config is the alpha one, leaving no XRGB8888 choice. A null out asks
  // for the total; with an array the count is capped at its size, so size 2 yields 2 of 3.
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
  // Stored as a flat list of names and values without the closing EGL_NONE, and before the failure
  // check, so a refused request can be inspected too.
  for (const EGLint *a = attributes; a && *a != EGL_NONE; ++a) s->contextAttributes.push_back(*a);
  if (s->failContext) return EGL_NO_CONTEXT;
  return reinterpret_cast<EGLContext>(intptr_t(++s->contexts) + 0x100);
}
// contexts and surfaces count live objects, so both are back at zero once each creation is matched
// by a destruction.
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

}  // namespace

FakeKms::FakeKms() {
  ZynStub *drm_ = ZynStubKmsdrm_getGlobal(), *gbm_ = ZynStubGbm_getGlobal(),
          *egl_ = ZynStubEGL_getGlobal();
  // Returns before anything is replaced, so the destructor has nothing to undo and installed()
  // stays false.
  if (!drm_ || !gbm_ || !egl_) return;
  installed_ = true;
  s = &state;
  // Starts from a copy of the present functions so that members not overridden below keep working.
  // The copy is a member because its address stays registered until the destructor restores the
  // old one.
  sys_ = zyngpu::detail::deviceSys();
  sys_.open = fakeOpen, sys_.close = fakeClose;
  sys_.cardPrefix = "/fake/dri/card";
  savedSys_ = zyngpu::detail::setDeviceSys(&sys_);
  savedResolver_ = zyngpu::detail::setTableResolver(2, glResolve);
  // Must be read before eglGetProcAddress is replaced below. Read later, it would be procAddress
  // itself, and the fallback would recurse without end.
  realProc =
      reinterpret_cast<ProcFn>(ZynStub_getEntry(egl_, ZynStubEGL_indexOf("eglGetProcAddress")));
  auto put = [&](ZynStub *stub, int32_t index, auto fn) {
    // A misspelt or unknown name stops the program here instead of leaving the real library
    // function in use.
    if (index < 0) std::abort();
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

FakeKms::~FakeKms() {
  if (!installed_) return;
  // Late writers must finish before the pipes are closed below, or they would write to a closed or
  // reused descriptor.
  for (std::thread &t : state.writers) t.join();
  if (state.current) makeCurrent(kDisplay, nullptr, nullptr, EGL_NO_CONTEXT);
  ZynStubGL_setCurrent(nullptr);
  // The entries go back in reverse order of installation, while s is still set.
  for (auto it = fakes_.rbegin(); it != fakes_.rend(); ++it) delete *it;
  zyngpu::detail::setTableResolver(2, savedResolver_);
  zyngpu::detail::setDeviceSys(savedSys_);
  for (auto &[path, c] : state.cards)
    if (c.readFd >= 0) ::close(c.readFd), ::close(c.writeFd);
  s = nullptr;
}

}  // namespace gputest
