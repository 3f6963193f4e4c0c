// X11 views: child windows of a window's X window carrying a GLX drawable, an EGL window surface
// or a graphics context for 2D blits and fills; off-screen GLX views render into a pbuffer. The
// choice between GLX and EGL, view creation and the view operations.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "x11.h"
#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/context.h"
#include "zyngpu/gltables.h"
#include "zynsal/cstr.h"
#include "zynsal/format.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace zyngpu::x11 {

namespace {

constexpr const char *kGLXTag = "zyngpu::glx";

// ---- The GL platform ----

int32_t rateGLX(DisplayRecord *d) {
  int major = 0, minor = 0;
  // The library is checked first, as no GLX call may be made without it. A result of 0 means
  // unusable, 50 software rendering and 100 the normal case.
  if (!ZynStubGLX_getGlobal() || !glXQueryVersion(d->display, &major, &minor) || major < 1)
    return 0;
  const char *extensions = glXQueryServerString(d->display, d->screenNumber, GLX_EXTENSIONS);
  ZynLog_print(ZYN_LOG_DEBUG, kGLXTag, "GLX extensions: %s", extensions ? extensions : "");
  if (ZynGPU_hasExtension(extensions, "GLX_MESA_query_renderer")) {
    auto integer = reinterpret_cast<PFNGLXQUERYRENDERERINTEGERMESAPROC>(
        glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXQueryRendererIntegerMESA")));
    auto string =
        glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXQueryRendererStringMESA"));
    // Starts at 1, so a renderer query that fails leaves GLX at its full score; only a clear
    // answer of 0 lowers it.
    unsigned int accelerated = 1;
    if (integer && string &&
        integer(d->display, d->screenNumber, 0, GLX_RENDERER_ACCELERATED_MESA, &accelerated) &&
        accelerated == 0)
      return 50;
  }
  return 100;
}

void probeEGL(DisplayRecord *d) {
  if (!ZynStubEGL_getGlobal()) {
    // A score of 0 records the failure, and choosePlatform then does not probe again.
    d->eglScore = 0;
    return;
  }
  EGLDisplay display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(d->display));
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE) {
    d->eglScore = 0;
    return;
  }
  // Stored only after initialisation succeeded, so a display in the record can be used by everyone
  // without a further check.
  d->eglDisplay = display;
  d->eglMajor = major, d->eglMinor = minor;
  d->eglScore = 100;
  const char *vendor = eglQueryString(display, EGL_VENDOR);
  const char *driver = nullptr;
  if (ZynGPU_hasEGLExtension(display, "EGL_MESA_query_driver")) {
    using NameFn = const char *(*)(EGLDisplay);
    using ConfigFn = char *(*)(EGLDisplay);
    // The driver name belongs to EGL and is not freed, whereas the driver configuration below is
    // allocated for the caller, and is released unread.
    if (auto name = reinterpret_cast<NameFn>(eglGetProcAddress("eglGetDisplayDriverName")))
      driver = name(display);
    if (auto config = reinterpret_cast<ConfigFn>(eglGetProcAddress("eglGetDisplayDriverConfig")))
      std::free(config(display));
  }
  // The extra 10 lifts EGL to 110, above the 100 of an accelerated GLX, which otherwise wins a
  // tie. The vendor string is consulted only when no driver name could be had.
  if (driver && ZynCStr_equalNoCaseN(driver, "vc4", 3))
    d->eglScore += 10;
  else if (!driver && vendor && ZynCStr_equalNoCaseN(vendor, "ARM", 3))
    d->eglScore += 10;
}

// 3 GLX or 2 EGL for a new GL view.
int32_t choosePlatform(DisplayRecord *d) {
  // A negative score means not rated yet, so GLX is rated once per display. EGL is probed only
  // until it has either a display or a score of 0.
  if (d->glxScore < 0) d->glxScore = rateGLX(d);
  if (d->eglScore != 0 && !d->eglDisplay) probeEGL(d);
  // A forced platform has no fallback: if it is unusable the result is 0, and createView gives up.
  if (forcedPlatform == ZYNGPU_PLATFORM_EGL) return d->eglDisplay ? ZYNGPU_PLATFORM_EGL : 0;
  if (forcedPlatform == ZYNGPU_PLATFORM_GLX) return d->glxScore > 0 ? ZYNGPU_PLATFORM_GLX : 0;
  // EGL must score strictly higher. With 100 each GLX is taken; with GLX at 50 and EGL at 100, or
  // 100 against 110, it is EGL.
  if (d->eglDisplay && d->glxScore < d->eglScore) return ZYNGPU_PLATFORM_EGL;
  return ZYNGPU_PLATFORM_GLX;
}

int bitsSet(unsigned long v) { return __builtin_popcountl(v); }

// The first matching config whose visual has alpha, else the first; its visual into *visualOut.
EGLConfig chooseEGLConfig(DisplayRecord *d, ZynGPUConf *conf, bool offscreen,
                          XVisualInfo **visualOut) {
  EGLDisplay display = d->eglDisplay;
  EGLint total = 0;
  eglGetConfigs(display, nullptr, 0, &total);
  // The first call only counted the configs. At least one slot is kept, so the array handed on is
  // not empty even when the count is zero.
  std::vector<void *> configs(size_t(std::max<EGLint>(total, 1)));
  const int32_t found =
      ZynGPUConf_chooseEGLConfig(display, offscreen ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT, conf,
                                 configs.data(), int32_t(configs.size()));
  if (found <= 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to choose EGL config");
    return nullptr;
  }
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Found %d matching EGL configs among %d", found, total);
  EGLConfig chosen = nullptr;
  XVisualInfo *chosenVisual = nullptr;
  int chosenAlpha = 0;
  // Bounded by the array as well as by the number found, since the latter need not be limited to
  // what was stored.
  for (int32_t i = 0; i < found && i < int32_t(configs.size()); ++i) {
    EGLConfig config = configs[size_t(i)];
    EGLint id = 0, visualId = 0;
    XVisualInfo *visual = nullptr;
    XRenderPictFormat *format = nullptr;
    if (eglGetConfigAttrib(display, config, EGL_CONFIG_ID, &id) &&
        eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visualId)) {
      // The config only names its visual by id; the lookup returns an allocated XVisualInfo, which
      // must end up either freed or handed to the caller.
      XVisualInfo want{};
      want.visualid = VisualID(visualId);
      int n = 0;
      visual = XGetVisualInfo(d->display, VisualIDMask, &want, &n);
      // A core visual describes just red, green and blue, so the alpha bits have to come from its
      // Render format.
      if (visual) format = XRenderFindVisualFormat(d->display, visual->visual);
    }
    int alpha = 0;
    if (visual && format) {
      alpha = bitsSet(format->direct.alphaMask);
      ZynLog_print(ZYN_LOG_DEBUG, kTag,
                   "EGL/X11 depth=%d visualformatid=%lu RGBAmask=(%x,%x,%x,%x) (alpha %d bits)",
                   visual->depth, format->id, format->direct.redMask, format->direct.greenMask,
                   format->direct.blueMask, format->direct.alphaMask, alpha);
    }
    // The first config is taken whatever it offers and replaced only while the chosen one lacks
    // alpha. With alpha widths 0, 0, 8, 8 the third is the result.
    if (!chosen || (chosenAlpha == 0 && alpha > 0)) {
      if (chosenVisual) XFree(chosenVisual);
      chosen = config, chosenVisual = visual, chosenAlpha = alpha;
      // The chosen config now owns this visual; clearing the pointer keeps the line below from
      // freeing it.
      visual = nullptr;
    }
    if (visual) XFree(visual);
  }
  *visualOut = chosenVisual;
  // The visual may be null even when a config was chosen, and createView then inherits the
  // parent's. Otherwise the caller frees it.
  return chosen;
}

// ---- Records ----

void freeRecord(DisplayRecord *d, ZynGPUView *view, ViewRecord *r) {
  // Accepts a record at any stage of creation, as fields that are zero are skipped. Without a
  // display only client memory is released, since the server objects can no longer be addressed.
  if (d) {
    if (r->xwindow) {
      // The map entry goes before the window does, so events still queued for the window no longer
      // find the view.
      const NativeKey key = keyOf(d->display, r->xwindow);
      if (ZynHashmap_lock(d->views) == 0) {
        if (ZynHashmapEntry *e = ZynHashmap_find(d->views, &key, sizeof key))
          ZynHashmap_removeEntry(d->views, e);
        ZynHashmap_unlock(d->views);
      }
    }
    // Order matters: the EGL surface is built on the window and the window uses the colormap, so
    // each is released before what it depends on.
    if (r->eglSurface) eglDestroySurface(r->eglDisplay, r->eglSurface);
    if (r->pbuffer) glXDestroyPbuffer(d->display, r->pbuffer);
    if (r->gc) XFreeGC(d->display, r->gc);
    if (r->xwindow) XDestroyWindow(d->display, r->xwindow);
    if (r->colormap) XFreeColormap(d->display, r->colormap);
  }
  if (r->visualInfo) XFree(r->visualInfo);
  ZynMem_free(r);
  // With the user data cleared, a second destroyOp finds no record and returns. A failed creation
  // passes a null view, as none exists yet.
  if (view) ZynGPUView_setUserData(view, nullptr);
}

struct ViewTarget {
  DisplayRecord *d;
  ViewRecord *r;
  // True only with both a display and a record. It says nothing about an X window, which an
  // off-screen view lacks, so operations that need one test xwindow as well.
  explicit operator bool() const { return d && r; }
};

ViewTarget targetOf(ZynGPUView *view) {
  return ViewTarget{displayOf(ZynGPUView_getApplication(view)), viewRecordOf(view)};
}

// ---- View operations ----

int leaveCurrentOp(ZynGPUView *view, ZynThreadId);

void destroyOp(ZynGPUView *view) {
  auto *r = static_cast<ViewRecord *>(ZynGPUView_getUserData(view));
  if (!r) return;
  // The context has to be let go while its surface still exists, and this call needs the record
  // that the next line frees.
  leaveCurrentOp(view, ZynThread_self());
  freeRecord(displayOf(ZynGPUView_getApplication(view)), view, r);
}

int resizeOp(ZynGPUView *view, int32_t w, int32_t h) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  // X carries sizes in 16 bits, hence protocolSize. The view's own bounds are not touched here;
  // they follow when the ConfigureNotify reaches viewEvent.
  XResizeWindow(t.d->display, t.r->xwindow, unsigned(protocolSize(w)), unsigned(protocolSize(h)));
  return 0;
}

int moveOp(ZynGPUView *view, int32_t x, int32_t y) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  XMoveWindow(t.d->display, t.r->xwindow, protocolPosition(x), protocolPosition(y));
  return 0;
}

int geometryOp(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  // One request for both, so the window is not shown moved but still at its old size.
  XMoveResizeWindow(t.d->display, t.r->xwindow, protocolPosition(x), protocolPosition(y),
                    unsigned(protocolSize(w)), unsigned(protocolSize(h)));
  return 0;
}

void renderCommand(ZynGPUApplication *, void *object) {
  auto *view = static_cast<ZynGPUView *>(object);
  ZynGPUView_render(view);
  // Gives back the reference that redrawOp took when it posted the command.
  ZynGPUView_release(view);
}

void redrawOp(ZynGPUView *view) {
  ZynGPUApplication *app = ZynGPUView_getApplication(view);
  if (ZynGPUApplication_isOwnerThread(app)) {
    ZynGPUView_render(view);
    return;
  }
  // Retained before posting, because the command may run on the owner thread before postCommand
  // returns. If posting fails renderCommand will not run, so the reference is dropped here.
  ZynGPUView_retain(view);
  if (ZynGPUApplication_postCommand(app, renderCommand, view) != 0) ZynGPUView_release(view);
}

// A rectangle is cut to the largest window (the rest is never shown), and one starting beyond
// what a position holds shows nothing. False when nothing is left.
bool clipToProtocol(int32_t x, int32_t y, int32_t *w, int32_t *h) {
  // Such a start is refused rather than clamped, as clamping would draw at the wrong place. Sizes
  // are only cut, which loses just the far edge.
  if (x < -kLargestSize || y < -kLargestSize || x > kLargestSize || y > kLargestSize) return false;
  *w = std::min(*w, kLargestSize);
  *h = std::min(*h, kLargestSize);
  return *w > 0 && *h > 0;
}

int writePixelsOp(ZynGPUView *view, int32_t, int32_t x, int32_t y, int32_t w, int32_t h,
                  int32_t strideBytes, const void *pixels) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  // Having nothing to draw, or nothing to draw with, counts as success; -1 is kept for a view
  // without a record.
  if (!t.r->gc || !t.r->xwindow || !pixels || !clipToProtocol(x, y, &w, &h)) return 0;
  const uint64_t rowBytes = uint64_t(w) * 4;
  // A negative stride turns into a huge unsigned number and passes the first test, so its sign is
  // tested separately. Widening to 64 bits keeps the products below from overflowing.
  if (uint64_t(int64_t(strideBytes)) < rowBytes || strideBytes <= 0) return 0;
  auto *buffer = static_cast<uint8_t *>(ZynMem_alloc(rowBytes * uint64_t(h)));
  if (!buffer) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to allocate blit buffer");
    return 0;
  }
  // A window of depth 32 is composited with its colours already multiplied by alpha; at other
  // depths alpha has no meaning and is dropped.
  const bool premultiply = t.r->depth == 32;
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t *s = static_cast<const uint8_t *>(pixels) + uint64_t(row) * uint64_t(strideBytes);
    uint8_t *o = buffer + uint64_t(row) * rowBytes;
    for (int32_t i = 0; i < w; ++i, s += 4, o += 4) {
      const unsigned a = s[3];
      // Red and blue change places. At depth 32 the source bytes 200, 100, 50, 128 become 25, 50,
      // 100, 128.
      if (premultiply && a != 255) {
        o[0] = uint8_t(s[2] * a / 255), o[1] = uint8_t(s[1] * a / 255);
        o[2] = uint8_t(s[0] * a / 255), o[3] = uint8_t(a);
      } else {
        // Full alpha needs no multiplication, so depth 32 pixels with alpha 255 also come this
        // way; at lower depths the fourth byte is simply filled.
        o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = 255;
      }
    }
  }
  XImage *image =
      XCreateImage(t.d->display, t.r->visual, unsigned(t.r->depth), ZPixmap, 0,
                   reinterpret_cast<char *>(buffer), unsigned(w), unsigned(h), 32, int(rowBytes));
  if (!image) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "XCreateImage failed");
  } else {
    XPutImage(t.d->display, t.r->xwindow, t.r->gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
    // XDestroyImage would release the pixels with the C library's free, but they came from
    // ZynMem_alloc; detaching them leaves that to ZynMem_free below.
    image->data = nullptr;
    XDestroyImage(image);
  }
  ZynMem_free(buffer);
  return 0;
}

// The position of a mask's lowest bit, 16 for 0xFF0000. Counting the trailing zeros of 0 is
// undefined, hence the test.
int shiftOf(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }

// Blends the colour over what the window shows; false when the image cannot be read in a
// layout this knows (the caller then fills solidly).
bool blendFill(ViewTarget t, int32_t x, int32_t y, int32_t w, int32_t h, unsigned r, unsigned g,
               unsigned b, unsigned alpha) {
  XImage *image = nullptr;
  {
    // A rectangle reaching beyond the window, or off the screen, cannot be read.
    QuietXErrors quiet;
    // XGetImage waits for the server's reply, so an error it causes arrives while quiet is still
    // in scope.
    image =
        XGetImage(t.d->display, t.r->xwindow, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  }
  if (!image) return false;
  const bool rgb =
      image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  const bool bgr =
      image->red_mask == 0xFF && image->green_mask == 0xFF00 && image->blue_mask == 0xFF0000;
  // The loop reads each pixel as one 32-bit number with eight bits per channel; any other layout
  // would mix up the channels, so it is refused.
  if ((image->depth != 24 && image->depth != 32) || image->bits_per_pixel != 32 ||
      image->byte_order != LSBFirst || !(rgb || bgr)) {
    XDestroyImage(image);
    return false;
  }
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask),
            bs = shiftOf(image->blue_mask);
  // The colour comes in already multiplied by alpha, so only the old pixel is scaled. With alpha
  // 128, a channel of 100 over 50 gives 100 + 50 * 127 / 255 = 124.
  const unsigned keep = 255 - alpha;
  const bool withAlpha = image->depth == 32;
  for (int32_t row = 0; row < h; ++row) {
    auto *p = reinterpret_cast<uint32_t *>(image->data + int64_t(row) * image->bytes_per_line);
    for (int32_t i = 0; i < w; ++i) {
      const uint32_t d = p[i];
      auto mix = [&](unsigned c, int shift) {
        // The clamp keeps each sum within its own byte, so it cannot carry into the neighbouring
        // channel.
        return std::min(255u, c + ((d >> shift) & 0xFF) * keep / 255) << shift;
      };
      uint32_t out = mix(r, rs) | mix(g, gs) | mix(b, bs);
      if (withAlpha) out |= std::min(255u, alpha + (d >> 24) * keep / 255) << 24;
      p[i] = out;
    }
  }
  XPutImage(t.d->display, t.r->xwindow, t.r->gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
  // Here the image owns its pixels, allocated by XGetImage, so they go with it, unlike in
  // writePixelsOp.
  XDestroyImage(image);
  return true;
}

int fillOp(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
           uint32_t rgba) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  if (!t.r->gc || !t.r->xwindow || !clipToProtocol(x, y, &w, &h)) return 0;
  // The colour is packed with red on top and alpha lowest: 0xFF000080 is red 255 with alpha 128.
  unsigned r = rgba >> 24, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
  const unsigned alpha = rgba & 0xFF;
  // Must run at most once per fill. Depth 32 does it right away for any mode; shallower windows do
  // it only when about to blend.
  auto premultiply = [&] { r = r * alpha / 255, g = g * alpha / 255, b = b * alpha / 255; };
  if (t.r->depth >= 32 && alpha != 255) premultiply();
  // Blending a fully transparent colour would change nothing. Other modes replace the pixels, so
  // for them alpha 0 still has an effect.
  if (mode == 2 && alpha == 0) return 0;
  if (mode == 2 && alpha < 255 && t.r->depth >= 24) {
    if (t.r->depth < 32) premultiply();
    // When the window cannot be read, control falls through to a solid fill with the multiplied
    // colour.
    if (blendFill(t, x, y, w, h, r, g, b, alpha)) return 0;
  }
  XColor colour{};
  // X colours have 16 bits per channel; 257 spreads a byte over the full range, so 255 becomes
  // 65535 and 128 becomes 32896.
  colour.red = uint16_t(r * 257), colour.green = uint16_t(g * 257), colour.blue = uint16_t(b * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(t.d->display, DefaultColormapOfScreen(t.d->screen), &colour);
  // The allocated pixel comes from the default colormap and carries no wanted alpha, so at depth
  // 32 its top byte is replaced.
  const unsigned long foreground =
      t.r->depth < 32 ? colour.pixel : (colour.pixel & 0xFFFFFF) | (unsigned long)alpha << 24;
  XSetForeground(t.d->display, t.r->gc, foreground);
  XFillRectangle(t.d->display, t.r->xwindow, t.r->gc, x, y, unsigned(w), unsigned(h));
  return 0;
}

int mapOp(ZynGPUView *view) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  // Only a request: the view counts as mapped once the MapNotify comes back and viewMapped has
  // run.
  XMapWindow(t.d->display, t.r->xwindow);
  return 0;
}

int unmapOp(ZynGPUView *view) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  XUnmapWindow(t.d->display, t.r->xwindow);
  return 0;
}

int raiseOp(ZynGPUView *view) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  XRaiseWindow(t.d->display, t.r->xwindow);
  // No X event handled here reports a raise, so the view is told directly, unless it is already
  // terminated.
  if (!ZynGPUView_isTerminated(view)) ZynGPUView_postRaised(view);
  return 0;
}

int reparentOp(ZynGPUView *view, ZynGPUView *parent) {
  ViewTarget t = targetOf(view);
  if (!t || !t.r->xwindow) return -1;
  Window into = 0;
  // A window's root view has no X window of its own: its window's stands for it.
  if (ZynGPUWindow *window = ZynGPUView_getRootWindow(parent)) {
    if (WindowRecord *w = windowRecordOf(window)) into = w->xwindow;
  } else if (ViewRecord *p = viewRecordOf(parent)) {
    into = p->xwindow;
  }
  // Zero covers a parent without a record and one whose window is gone; nothing has been changed
  // by then.
  if (!into) return -1;
  // The view keeps its coordinates, now counted from the new parent. The tree is updated after the
  // request, and the notice comes last so that listeners see the new parent.
  XReparentWindow(t.d->display, t.r->xwindow, into, ZynGPUView_getX(view), ZynGPUView_getY(view));
  ZynGPUView_setParent(view, parent);
  ZynGPUView_postReparented(view);
  return 0;
}

int makeCurrentOp(ZynGPUView *view, int32_t platform) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  ZynGPUContext *context = ZynGPUView_getContext(view);
  if (platform == ZYNGPU_PLATFORM_EGL) {
    auto *c = static_cast<EGLContext>(ZynGPUContext_getEGLContext(context));
    // The same surface serves for drawing and reading.
    if (eglMakeCurrent(t.r->eglDisplay, t.r->eglSurface, t.r->eglSurface, c) == EGL_TRUE) return 0;
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to make EGL context current");
    return -1;
  }
  if (platform == ZYNGPU_PLATFORM_GLX) {
    auto *c = static_cast<GLXContext>(ZynGPUContext_getGLXContext(context));
    // An off-screen view draws into its pbuffer.
    const Bool made = t.r->pbuffer
                          ? glXMakeContextCurrent(t.d->display, t.r->pbuffer, t.r->pbuffer, c)
                          : glXMakeCurrent(t.d->display, t.r->xwindow, c);
    if (made) return 0;
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to make GLX context current");
    return -1;
  }
  // A 2D view has no context, so there is nothing to bind and that is a success.
  return 0;
}

int leaveCurrentOp(ZynGPUView *view, ZynThreadId) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  ZynGPUContext *context = ZynGPUView_getContext(view);
  const int32_t platform = ZynGPUView_getPlatform(view);
  if (platform == ZYNGPU_PLATFORM_EGL && context && ZynStubEGL_getGlobal()) {
    // Only this view's own context is released; if the calling thread has another one current, it
    // is left alone. The thread argument is not used, as GL can release a context only on the
    // thread that holds it.
    if (eglGetCurrentContext() != ZynGPUContext_getEGLContext(context)) return 0;
    return eglMakeCurrent(t.r->eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ==
                   EGL_TRUE
               ? 0
               : -1;
  }
  if (platform == ZYNGPU_PLATFORM_GLX && context && ZynStubGLX_getGlobal()) {
    if (glXGetCurrentContext() != ZynGPUContext_getGLXContext(context)) return 0;
    return glXMakeCurrent(t.d->display, None, nullptr) ? 0 : -1;
  }
  return 0;
}

int swapOp(ZynGPUView *view) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  // 2D drawing goes straight to the window, so there are no buffers to swap.
  if (!ZynGPUView_isOpenGL(view)) return 0;
  switch (ZynGPUView_getPlatform(view)) {
    case ZYNGPU_PLATFORM_EGL:
      return eglSwapBuffers(t.r->eglDisplay, t.r->eglSurface) == EGL_TRUE ? 0 : -1;
    case ZYNGPU_PLATFORM_GLX:
      // A pbuffer has nothing to swap to.
      if (t.r->xwindow) glXSwapBuffers(t.d->display, t.r->xwindow);
      return 0;
    default:
      ZynLog_print(ZYN_LOG_WARNING, kTag, "invalid GL platform for view %p",
                   static_cast<void *>(view));
      return -1;
  }
}

int swapInterval(ZynGPUView *view, int32_t interval) {
  ViewTarget t = targetOf(view);
  if (!t) return -1;
  const int32_t platform = ZynGPUView_getPlatform(view);
  if (platform == ZYNGPU_PLATFORM_EGL) {
    // eglSwapInterval acts on the surface current on the calling thread and takes no surface
    // argument, so the view has to be made current first.
    if (makeCurrentOp(view, platform) != 0) return -1;
    return eglSwapInterval(t.r->eglDisplay, interval) == EGL_TRUE ? 0 : -1;
  }
  if (platform != ZYNGPU_PLATFORM_GLX) return 0;
  if (makeCurrentOp(view, platform) != 0) return -1;
  ViewRecord *r = t.r;
  // Negative means not looked up yet, 0 no support and 1 at least one function found. The lookup
  // is done once per view.
  if (r->swapControl < 0) {
    r->swapControl = 0;
    const char *extensions = t.d->screenNumber >= 0
                                 ? glXQueryExtensionsString(t.d->display, t.d->screenNumber)
                                 : nullptr;
    // The extension list decides, because glXGetProcAddress can return a pointer even for a
    // function the driver does not support.
    if (ZynGPU_hasExtension(extensions, "GLX_EXT_swap_control"))
      r->swapIntervalEXT = reinterpret_cast<void (*)(Display *, GLXDrawable, int)>(
          glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXSwapIntervalEXT")));
    if (ZynGPU_hasExtension(extensions, "GLX_MESA_swap_control"))
      r->swapIntervalMESA = reinterpret_cast<int (*)(unsigned int)>(
          glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXSwapIntervalMESA")));
    if (r->swapIntervalEXT || r->swapIntervalMESA) r->swapControl = 1;
  }
  if (r->swapControl == 0) return -1;
  // Preferred because it names its drawable, which may be the window or the pbuffer; the other one
  // acts on whatever is current.
  if (r->swapIntervalEXT) {
    r->swapIntervalEXT(t.d->display, r->xwindow ? r->xwindow : r->pbuffer, interval);
    return 0;
  }
  // Reached only when swapControl is 1 without the first function, so this pointer is set. It
  // reports failure with a non-zero value.
  return r->swapIntervalMESA(unsigned(interval)) != 0 ? -1 : 0;
}

// Adapts to the operation's void signature; the result is dropped.
void swapIntervalOp(ZynGPUView *view, int32_t interval) { swapInterval(view, interval); }

// ---- Creation ----

struct Made {
  // Held by createView until the view takes it over. The two configs below are plain handles that
  // are not released.
  ZynGPUContext *context = nullptr;
  GLXFBConfig fbconfig = nullptr;
  EGLConfig eglConfig = nullptr;
};

void selectViewEvents(DisplayRecord *d, Window window) {
  // Without XInput 2 the view depends on the core events chosen when its window was created.
  if (d->xiOpcode <= 0) return;
  // One bit per event type: the highest used, XI_TouchEnd, is 20 and so falls in the third byte.
  // XISetMask checks no bounds, so a higher type would need a larger array.
  unsigned char bits[3] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XISetMask(bits, XI_Motion);
  XISetMask(bits, XI_Enter);
  XISetMask(bits, XI_Leave);
  // Touch events came with version 2.2, and an older server does not know these bits.
  if (d->xiMajor > 2 || (d->xiMajor == 2 && d->xiMinor >= 2)) {
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
  }
  // Master devices pass on what their physical devices send, so selecting only them delivers each
  // event once.
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  XISelectEvents(d->display, window, &mask, 1);
  // Sent at once rather than with the next flush, so that input is not missed meanwhile.
  XFlush(d->display);
}

}  // namespace

void installViewOps(ZynGPUViewOps *ops) {
  ZynGPUViewOps_setOnDestroy(ops, destroyOp);
  ZynGPUViewOps_setOnResize(ops, resizeOp);
  ZynGPUViewOps_setOnMove(ops, moveOp);
  ZynGPUViewOps_setOnSetGeometry(ops, geometryOp);
  ZynGPUViewOps_setOnRedraw(ops, redrawOp);
  ZynGPUViewOps_setOnWritePixels(ops, writePixelsOp);
  ZynGPUViewOps_setOnFill(ops, fillOp);
  ZynGPUViewOps_setOnMap(ops, mapOp);
  ZynGPUViewOps_setOnUnmap(ops, unmapOp);
  ZynGPUViewOps_setOnRaise(ops, raiseOp);
  ZynGPUViewOps_setOnReparent(ops, reparentOp);
  // createView has already made the context, so the slot for creating it only needs to make it
  // current.
  ZynGPUViewOps_setOnCreateContext(ops, makeCurrentOp);
  ZynGPUViewOps_setOnLeaveCurrent(ops, leaveCurrentOp);
  ZynGPUViewOps_setOnSwapBuffers(ops, swapOp);
  ZynGPUViewOps_setOnSwapInterval(ops, swapIntervalOp);
}

ZynGPUView *createView(ZynGPUApplication *app, ZynGPUWindow *window, ZynGPUConf *conf, void *) {
  DisplayRecord *d = displayOf(app);
  if (!d || !window) return nullptr;
  const bool offscreen = ZynGPUWindow_isOffscreen(window);
  const bool is2D = ZynGPUConf_getKind(conf) == 1;
  // A 2D view needs an X window to draw into.
  if (is2D && offscreen) return nullptr;
  WindowRecord *parent = offscreen ? nullptr : windowRecordOf(window);
  if (!offscreen && (!parent || !parent->xwindow)) return nullptr;
  // Zeroed memory marks every resource as not made, which lets freeRecord clean up after a failure
  // at any later step.
  auto *r = static_cast<ViewRecord *>(ZynMem_calloc(1, sizeof(ViewRecord)));
  if (!r) return nullptr;
  r->swapControl = -1;
  Display *display = d->display;
  int32_t platform = 0;
  Made made;
  // Used for each failure up to the creation of the view. No view owns the record or context until
  // then, so both are released here.
  auto fail = [&] {
    ZynGPUContext_release(made.context);
    freeRecord(d, nullptr, r);
    return nullptr;
  };

  if (!is2D) {
    platform = choosePlatform(d);
    if (platform == ZYNGPU_PLATFORM_GLX) {
      void *visual = nullptr, *fbconfig = nullptr;
      void *context = ZynGPUConf_createGLXContext(conf, display, d->screenNumber, offscreen,
                                                  &visual, &fbconfig);
      // Stored before the context is tested, so that the failure path frees the visual too.
      r->visualInfo = static_cast<XVisualInfo *>(visual);
      made.fbconfig = static_cast<GLXFBConfig>(fbconfig);
      if (!context) return fail();
      made.context = ZynGPUContext_wrapGLX(app, display, context);
      if (!made.context) {
        // A context that could not be wrapped has no owner yet, so it is destroyed by hand; once
        // wrapped, fail releases it through the wrapper.
        glXDestroyContext(display, static_cast<GLXContext>(context));
        return fail();
      }
    } else if (platform == ZYNGPU_PLATFORM_EGL && !offscreen) {
      // For EGL only the config is chosen now, because the window must be created with its visual
      // before a surface can be made on it.
      made.eglConfig = chooseEGLConfig(d, conf, offscreen, &r->visualInfo);
      if (!made.eglConfig) return fail();
    } else {
      return fail();  // no GL platform, or EGL for an off-screen window
    }
  }

  if (offscreen) {
    // A pbuffer gets its size at creation, so the window must already have one.
    const int32_t w = ZynGPUWindow_getWidth(window), h = ZynGPUWindow_getHeight(window);
    if (w < 1 || h < 1) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "can't create GLX PBuffer of null dimension");
      return fail();
    }
    const int size[] = {GLX_PBUFFER_WIDTH, w, GLX_PBUFFER_HEIGHT, h, None};
    r->pbuffer = made.fbconfig ? glXCreatePbuffer(display, made.fbconfig, size) : 0;
    if (!r->pbuffer) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to create GLX PBuffer");
      return fail();
    }
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "created GLX PBuffer of size %dx%d", w, h);
  } else {
    Visual *visual = r->visualInfo ? r->visualInfo->visual : nullptr;
    XSetWindowAttributes attributes{};
    // A window whose depth differs from its parent's is refused with BadMatch unless it has a
    // border pixel of its own; the zero from the initialiser is enough.
    unsigned long mask = CWBorderPixel | CWEventMask;
    // StructureNotify gives the view its own copies of its mapping and size events, the ones
    // coreEvent accepts.
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask | PointerMotionMask |
                            StructureNotifyMask | FocusChangeMask;
    if (parent->composited) {
      // With no background the server does not paint over the window before new content is drawn.
      attributes.background_pixmap = None;
      mask |= CWBackPixmap;
    }
    if (visual) {
      // A visual other than the parent's needs a matching colormap, or window creation fails.
      r->colormap = XCreateColormap(display, parent->xwindow, visual, AllocNone);
      attributes.colormap = r->colormap;
      mask |= CWColormap;
    }
    // X refuses a size of zero, so the window starts as 1x1 and gets its real geometry through the
    // view operations. A depth of 0 takes the parent's.
    r->xwindow = XCreateWindow(display, parent->xwindow, 0, 0, 1, 1, 0,
                               r->visualInfo ? r->visualInfo->depth : 0, InputOutput,
                               visual ? visual : CopyFromParent, mask, &attributes);
    if (!r->xwindow) return fail();
    if (visual) {
      r->visual = visual, r->depth = r->visualInfo->depth;
    } else {
      XWindowAttributes a;
      // The visual and depth were inherited, and writePixelsOp and fillOp need the actual values.
      if (XGetWindowAttributes(display, r->xwindow, &a)) r->visual = a.visual, r->depth = a.depth;
    }
    if (made.eglConfig) {
      EGLDisplay egl = d->eglDisplay;
      int32_t major = 0, minor = 0;
      if (ZynGPUConf_getAPIVersion(conf, nullptr, nullptr) == 1)
        ZynGPUConf_getGLVersion(conf, &major, &minor);
      else
        ZynGPUConf_getGLESVersion(conf, &major, &minor);
      // The context is an OpenGL ES one of at least version 2.0: a request for 1.4 becomes 2.0,
      // while 3.1 is kept.
      if (!conf || major < 2) major = 2, minor = 0;
      // The bound API is a setting of the calling thread and decides what kind of context
      // eglCreateContext makes.
      eglBindAPI(EGL_OPENGL_ES_API);
      const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION,
                                   minor, EGL_NONE};
      EGLContext context = eglCreateContext(egl, made.eglConfig, EGL_NO_CONTEXT, attributes);
      if (context == EGL_NO_CONTEXT) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to create EGL context (error %d)", eglGetError());
        return fail();
      }
      made.context = ZynGPUContext_wrapEGL(app, egl, context, made.eglConfig);
      if (!made.context) {
        eglDestroyContext(egl, context);
        return fail();
      }
      // Set before the surface, so that freeRecord has the display it needs to destroy it.
      r->eglDisplay = egl;
      r->eglSurface = eglCreateWindowSurface(egl, made.eglConfig, r->xwindow, nullptr);
      if (r->eglSurface == EGL_NO_SURFACE) {
        r->eglSurface = nullptr;
        ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to create EGL surface (error %d)", eglGetError());
        return fail();
      }
    }
    if (is2D) {
      XGCValues values{};
      // The addition fills the top byte, which makes these colours opaque in a window of depth 32.
      values.foreground = d->lightGrey.pixel + 0xFF000000ul;
      values.background = d->darkGrey.pixel + 0xFF000000ul;
      values.graphics_exposures = False;
      r->gc = XCreateGC(display, r->xwindow, GCForeground | GCBackground | GCGraphicsExposures,
                        &values);
    }
  }

  // The last step that can fail. From here on the view owns the record, and destroyOp frees it.
  ZynGPUView *view = ZynGPUView_new(app);
  if (!view) return fail();
  ZynGPUView_setUserData(view, r);
  if (r->xwindow) {
    // The key includes the display, since a window id means something only together with its
    // server. The entry holds the view itself, so events can be led back to it.
    const NativeKey key = keyOf(display, r->xwindow);
    if (ZynHashmap_lock(d->views) == 0) {
      int32_t created = 0;
      if (ZynHashmapEntry *e = ZynHashmap_insert(d->views, &key, sizeof key, &created))
        ZynHashmapEntry_setValue(d->views, e, view, 0);
      ZynHashmap_unlock(d->views);
    }
    // Done after the view is in the map, so an event it causes finds its target.
    selectViewEvents(d, r->xwindow);
  }
  if (is2D) {
    ZynGPUView_setEngine(view, ZYNGPU_ENGINE_2D);
  } else {
    ZynGPUView_setEngine(view, ZYNGPU_ENGINE_OPENGL);
    ZynGPUView_setPlatform(view, platform);
  }
  if (made.context) {
    ZynGPUView_setContext(view, made.context);
    ZynGPUApplication_setSharedContext(app, made.context);
    // The view now has the context, so the reference held during creation is dropped.
    ZynGPUContext_release(made.context);
  }
  if (r->xwindow) {
    // The longest name, with a ten-digit id, takes 17 bytes including the terminator.
    char name[32];
    ZynFormat_snprintf(name, sizeof name, "view #%u", ZynGPUView_getId(view));
    XStoreName(display, r->xwindow, name);
  }
  return view;
}

// Runs for both MapNotify and ReparentNotify, so it may be called again for a view that is already
// mapped.
void viewMapped(DisplayRecord *d, ZynGPUView *view) {
  ViewRecord *r = viewRecordOf(view);
  if (!r || !r->xwindow) return;
  ZynGPUView_attachSurface(view);
  XWindowAttributes a;
  // Neither of those events carries a size, so it is read from the server. If that fails, the
  // previous bounds stay.
  if (XGetWindowAttributes(d->display, r->xwindow, &a)) {
    ZynGPUView_setBounds(view, a.x, a.y, a.width, a.height);
    ZynGPUView_setSurfaceSize(view, a.width, a.height);
  }
  // Comes last, so that the view already has its surface and size when it is marked as mapped.
  ZynGPUView_setMapped(view);
}

}  // namespace zyngpu::x11
