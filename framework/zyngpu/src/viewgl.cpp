// The GL side of views: nested make-current on one thread, the GL information read once per
// view, swap interval and debug bits applied at the outermost entry, redisplay requests turned
// into renders with the context current, and the 2D and clear operations.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <vector>

#include "records.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/view.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Tracks which thread holds a view's context and how deeply its entries are nested, and builds
// drawing on top of that. The outermost entry calls the back end, reads GL details until they are
// known, then applies the pending swap interval and debug bits; inner entries only count. A
// redisplay request runs at once on the owner thread or travels there as a command, raises the
// pending count, renders the view and goes on to its children. Code that touches GL sits between a
// successful enter and its matching leave. Window root views skip the back end's view hooks
// throughout.
constexpr const char *kTag = "zyngpu::view";

ZynGPUViewOps *ops(ZynGPUView *view) { return &view->application->viewOps; }
// A root view that a window owns. Most back-end view hooks are bypassed for it, so callers test
// this before reaching into ops().
bool windowRoot(const ZynGPUView *view) { return !view->parent && view->window; }
bool terminated(const ZynGPUView *view) {
  return !view || zyngpu::stateOf(view) == ZYNGPU_VIEW_TERMINATED;
}
// Both parts matter: the stored thread has a meaning only while the depth is above zero, since
// leaving resets it to 0.
bool currentHere(const ZynGPUView *view) {
  return view->currentDepth > 0 && ZynThread_equal(view->currentThread, ZynThread_self());
}

void *contextInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUContext));
  return object;
}

// The hook runs before the application is released, so it can still reach the application through
// the context.
void contextDestroy(void *object) {
  auto *c = static_cast<ZynGPUContext *>(object);
  if (c->destroyHook) c->destroyHook(c);
  ZynGPUApplication_release(c->application);
}

// Pushes the interval to the back end only when it differs from the one last applied. The caller
// must have the view current. A window root has no hook called but still records the value, so the
// comparison settles for it too.
void applySwapInterval(ZynGPUView *view) {
  if (view->swapInterval < 0 || view->swapInterval == view->appliedSwapInterval) return;
  if (!windowRoot(view) && ops(view)->setSwapInterval)
    ops(view)->setSwapInterval(view, view->swapInterval);
  view->appliedSwapInterval = view->swapInterval;
}

// Acts on the bits that changed since the last outermost entry. With 1 applied and 3 requested,
// the information is not dumped again and only GL debug output is switched on. Clearing bit 1 does
// nothing by itself, but setting it again later causes a new dump.
void applyDebug(ZynGPUView *view) {
  const uint16_t want = view->debugRequested, had = view->debugApplied;
  if (want == had) return;
  const bool gl = view->engine == ZYNGPU_ENGINE_OPENGL;
  if ((want & 1) && !(had & 1)) ZynGPUView_dumpInfo(view);
  if ((want & 2) && !(had & 2) && gl) ZynGPU_enableGLDebugOutput(1);
  if (!(want & 2) && (had & 2) && gl) ZynGPU_enableGLDebugOutput(0);
  view->debugApplied = want;
}

const char *nameOf(int32_t v, const char *const *names, int32_t count) {
  return v >= 0 && v < count ? names[v] : "Unknown";
}

// Consumes the reference that onOwner took, whether it was called directly or from the command
// queue.
void redisplayCommand(ZynGPUApplication *app, void *view) {
  ZynGPUView_processRedisplay(app, static_cast<ZynGPUView *>(view));
  ZynGPUView_release(static_cast<ZynGPUView *>(view));
}

void updateCommand(ZynGPUApplication *app, void *view) {
  ZynGPUView_processUpdate(app, static_cast<ZynGPUView *>(view));
  ZynGPUView_release(static_cast<ZynGPUView *>(view));
}

// Runs now on the owner thread, else as a command holding the view until it runs.
int onOwner(ZynGPUView *view, void (*now)(ZynGPUApplication *, void *), ZynGPUCommandFn later) {
  ZynGPUApplication *app = view->application;
  if (zyngpu::onOwnerThread(app)) {
    ZynGPUView_retain(view);
    now(app, view);
    return 0;
  }
  // The queued command owns this reference. If posting fails no command will run to drop it, so it
  // is dropped here.
  ZynGPUView_retain(view);
  if (ZynGPUApplication_postCommand(app, later, view) != 0) {
    ZynGPUView_release(view);
    return -1;
  }
  return 0;
}

// Takes a retained snapshot of the layout. Rendering a child can run hooks that change the layout,
// and the loop over the snapshot must not lose a view or its place when that happens. The caller
// hands the result to releaseAll.
std::vector<ZynGPUView *> children(ZynGPUView *view) {
  std::vector<ZynGPUView *> out;
  for (int32_t i = 0, n = ZynGPULayout_count(view->layout); i < n; ++i)
    out.push_back(ZynGPUView_retain(ZynGPULayout_childAt(view->layout, i)));
  return out;
}

void releaseAll(std::vector<ZynGPUView *> &views) {
  for (ZynGPUView *v : views) ZynGPUView_release(v);
}

// Clears a rectangle already clipped to the surface.
int clearArea(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h) {
  const uint32_t c = view->background;
  // Mode 1 is passed through unchanged by ZynGPUView_fill, whereas 0 and 2 would be chosen again
  // from the alpha.
  if (view->engine == ZYNGPU_ENGINE_2D) return ZynGPUView_fill(view, 1, x, y, w, h, c);
  if (view->engine != ZYNGPU_ENGINE_OPENGL) return -1;
  if (ZynGPUView_makeCurrent(view) != 0) return 0;
  if (ZYNGPU_GL_CALLABLE("glClear")) {
    // The background is packed with red in the top byte and alpha in the lowest, and GL gets
    // premultiplied colour. For 0xFF000080 alpha is 128/255, about 0.5, so red goes in as about
    // 0.5 instead of 1.
    const float a = float(c & 0xFF) / 255.0f;
    glClearColor(float(c >> 24) / 255.0f * a, float((c >> 16) & 0xFF) / 255.0f * a,
                 float((c >> 8) & 0xFF) / 255.0f * a, a);
    const bool whole = x == 0 && y == 0 && w == view->surfaceWidth && h == view->surfaceHeight;
    // A full clear needs no scissor. The partial path turns the test on only for its own clear,
    // then disables it and resets the box to the whole surface for whoever draws next.
    if (whole) {
      glClear(GL_COLOR_BUFFER_BIT);
    } else {
      glEnable(GL_SCISSOR_TEST);
      // With a surface 100 rows high, y 10 and h 20, the box starts at row 70 from the bottom.
      glScissor(x, view->surfaceHeight - y - h, w, h);  // GL counts rows from the bottom
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      glScissor(0, 0, view->surfaceWidth, view->surfaceHeight);
    }
  }
  ZynGPUView_leaveCurrent(view);
  return 0;
}

}  // namespace

namespace zyngpu::detail {

// Frees the view's GL objects, which needs its context current. The forced entry works at any
// nesting depth and the forced leave drops all nesting at once. If the context cannot be entered
// the fields stay as they were.
void releaseViewGL(ZynGPUView *view) {
  if (!view->renderer && !view->hasVertexArray) return;
  if (ZynGPUView_forceCurrent(view) != 0) return;
  ZynGPURenderer_fini(view->renderer);
  if (view->hasVertexArray && ZYNGPU_GL_CALLABLE("glDeleteVertexArrays"))
    glDeleteVertexArrays(1, &view->vertexArray);
  view->hasVertexArray = 0;
  view->vertexArray = 0;
  ZynGPUView_forceLeaveCurrent(view);
}

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUContext, "ZynGPUContext", sizeof(ZynGPUContext), contextInit, contextDestroy,
                 nullptr)

ZynGPUContext *ZynGPUContext_new(ZynGPUApplication *app) {
  auto *c = static_cast<ZynGPUContext *>(ZynGPUContext_alloc());
  // The context keeps its own reference to the application until contextDestroy.
  if (c) c->application = ZynGPUApplication_retain(app);
  return c;
}
ZynGPUApplication *ZynGPUContext_getApplication(ZynGPUContext *c) {
  return c ? c->application : nullptr;
}
int ZynGPUContext_setUserData(ZynGPUContext *c, void *data) {
  if (!c) return -1;
  c->userData = data;
  return 0;
}
void *ZynGPUContext_getUserData(ZynGPUContext *c) { return c ? c->userData : nullptr; }
int ZynGPUContext_setPlatform(ZynGPUContext *c, int32_t platform) {
  if (!c) return -1;
  c->platform = platform;
  return 0;
}
int32_t ZynGPUContext_getPlatform(ZynGPUContext *c) { return c ? c->platform : 0; }
int ZynGPUContext_setNative(ZynGPUContext *c, void *native) {
  if (!c) return -1;
  c->native = native;
  return 0;
}
void *ZynGPUContext_getNative(ZynGPUContext *c) { return c ? c->native : nullptr; }
int ZynGPUContext_setDestroyCallback(ZynGPUContext *c, ZynGPUContextDestroyFn fn) {
  if (!c) return -1;
  c->destroyHook = fn;
  return 0;
}
int ZynGPUContext_setCurrentCallback(ZynGPUContext *c, ZynGPUContextCurrentFn fn) {
  if (!c) return -1;
  c->currentHook = fn;
  return 0;
}
// Passes 1 to the hook for entering, while ZynGPUContext_doneCurrent passes 0 to the same hook. A
// context with no hook reports success.
int ZynGPUContext_makeCurrent(ZynGPUContext *c) {
  if (!c) return -1;
  return c->currentHook ? c->currentHook(c, 1) : 0;
}
int ZynGPUContext_doneCurrent(ZynGPUContext *c) {
  if (!c) return -1;
  return c->currentHook ? c->currentHook(c, 0) : 0;
}

int ZynGPUView_makeCurrent(ZynGPUView *view) { return ZynGPUView_enterCurrent(view, 0); }
int ZynGPUView_forceCurrent(ZynGPUView *view) { return ZynGPUView_enterCurrent(view, 1); }

// Enters the view's context on the calling thread and returns 0, or -1 if it could not. Each
// success needs one leave: two enters give depth 2, the first leave brings it to 1 and only the
// second reaches the back end. With force the depth is ignored and set back to 1, even if another
// thread was recorded as the holder.
int ZynGPUView_enterCurrent(ZynGPUView *view, int32_t force) {
  if (!view || terminated(view) || !view->application) return -1;
  if (ZynMPRMutex_lock(view->lock) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView lock failed (%p)", static_cast<void *>(view));
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to lock view to enter current");
    return -1;
  }
  int result = 0;
  if (!force && view->currentDepth > 0) {
    // A context can be current on one thread at a time, so a nested entry counts only for the
    // thread that made the outermost one. Another thread gets -1 and the depth stays untouched.
    if (ZynThread_equal(view->currentThread, ZynThread_self())) {
      view->currentDepth++;
    } else {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "view already current in another thread");
      result = -1;
    }
  } else if (ZynGPUView_initGL(view) != 0) {
    result = -1;
  } else {
    // The depth and thread are recorded only after initGL succeeded, so a failed entry leaves
    // nothing to undo. They must be set before the two calls below, which expect a current
    // context.
    ZynGPUApplication_setCurrentView(view->application, view);
    view->currentDepth = 1;
    view->currentThread = ZynThread_self();
    applySwapInterval(view);
    applyDebug(view);
  }
  zyngpu::unlockView(view);
  return result;
}

int ZynGPUView_leaveCurrent(ZynGPUView *view) { return ZynGPUView_leaveCurrentEx(view, 0); }
int ZynGPUView_forceLeaveCurrent(ZynGPUView *view) { return ZynGPUView_leaveCurrentEx(view, 1); }

// Undoes one entry, or all of them with force. It must run on the thread that entered; from
// another thread it logs, returns -1 and changes nothing.
int ZynGPUView_leaveCurrentEx(ZynGPUView *view, int32_t force) {
  if (!view || ZynMPRMutex_lock(view->lock) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView lock failed (%p)", static_cast<void *>(view));
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to lock view to leave current");
    return -1;
  }
  int result = 0;
  if (!currentHere(view)) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "leaveCurrent() called on non current view");
    result = -1;
  } else if (!force && view->currentDepth > 1) {
    view->currentDepth--;
  } else {
    if (!windowRoot(view) && ops(view)->leaveCurrent)
      result = ops(view)->leaveCurrent(view, view->currentThread);
    // If the back end refuses to let go, the depth and thread are kept, so the view still counts
    // as current and the leave can be tried again.
    if (result == 0) {
      view->currentDepth = 0;
      view->currentThread = 0;
      ZynGPUApplication_clearCurrentView(view->application);
    }
  }
  zyngpu::unlockView(view);
  return result;
}

// Runs at each outermost entry. The first part makes the back end's context current every time;
// the part below glReady is done until it has succeeded once.
int ZynGPUView_initGL(ZynGPUView *view) {
  if (!view) return -1;
  if (view->platform != 0 && !windowRoot(view) && ops(view)->makeCurrent) {
    const int result = ops(view)->makeCurrent(view, view->platform);
    if (result != 0) return result;
  }
  if (view->glReady) return 0;
  // Other engines have no GL details to read, so they are ready straight away.
  if (view->engine != ZYNGPU_ENGINE_OPENGL) {
    view->glReady = 1;
    return 0;
  }
  // Versions are held as major times 100 plus minor times 10, so 3.3 is 330. Once both values are
  // known a later pass skips this block and does not generate a second vertex array.
  if (view->glVersion < 1 || view->glApi == 0) {
    view->glApi = ZynGPU_getGLVersion(&view->glVersion);
    view->coreProfile = ZynGPU_glIsCoreProfile();
    if (ZynGPU_glUsesVertexArrays() && !view->hasVertexArray &&
        ZYNGPU_GL_CALLABLE("glGenVertexArrays")) {
      glGenVertexArrays(1, &view->vertexArray);
      // A core profile context draws nothing without a bound vertex array object, so the view
      // keeps one of its own bound.
      glBindVertexArray(view->vertexArray);
      __atomic_store_n(&view->hasVertexArray, 1, __ATOMIC_RELAXED);
    }
  }
  // Framebuffer objects are core from GL 3.0 and GLES 2.0, hence the thresholds of 300 for API 1
  // and 200 for API 2.
  const bool framebuffers =
      (view->glApi == 1 && view->glVersion > 299) || (view->glApi == 2 && view->glVersion > 199);
  if (view->surfaceAttached && framebuffers && ZYNGPU_GL_CALLABLE("glCheckFramebufferStatus"))
    glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // Read once, when there was a context to read: a view made current before its context
  // exists reads it at a later entry.
  if (view->glApi != 0) view->glReady = 1;
  return 0;
}

int32_t ZynGPUView_getCurrentDepth(ZynGPUView *view) { return view ? view->currentDepth : 0; }

int ZynGPUView_setSwapInterval(ZynGPUView *view, int32_t interval) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  // The -1 matches no valid interval, so even an unchanged value is sent to the back end again.
  // That happens now if this thread has the view current, otherwise at the next outermost entry.
  view->appliedSwapInterval = -1;
  // A negative interval is taken as 1; 0 is kept as given.
  view->swapInterval = interval < 0 ? 1 : interval;
  if (currentHere(view)) applySwapInterval(view);
  zyngpu::unlockView(view);
  return 0;
}

// Only records the request. applyDebug carries it out at the next outermost entry, when a context
// is current.
int ZynGPUView_enableDebug(ZynGPUView *view, int32_t feature) {
  if (!view || (feature != 1 && feature != 2)) return -1;
  view->debugRequested |= uint16_t(feature);
  return 0;
}

// Op 1 sets the bit, 0 clears it, 2 flips it, and another value only reads it. The result is the
// requested state, which may not have been applied yet.
int ZynGPUView_debugFlag(ZynGPUView *view, int32_t feature, int32_t op) {
  if (!view || (feature != 1 && feature != 2)) return 0;
  const uint16_t bit = uint16_t(feature);
  if (op == 1) view->debugRequested |= bit;
  if (op == 0) view->debugRequested &= uint16_t(~bit);
  if (op == 2) view->debugRequested ^= bit;
  return (view->debugRequested & bit) != 0;
}

int ZynGPUView_dumpInfo(ZynGPUView *view) {
  if (!view || !view->application) return -1;
  static const char *const kSystems[] = {"NONE",  "USER", "X11",     "XCB",   "WAYLAND",
                                         "MSWIN", "GBM",  "ANDROID", "COCOA", "JAVASCRIPT"};
  static const char *const kPlatforms[] = {"NONE", "USER", "EGL", "GLX", "WGL", "NSGL", "WEBGL"};
  static const char *const kEngines[] = {"NONE", "USER", "2D", "OPENGL", "VULKAN", "METAL"};
  ZynLog_print(ZYN_LOG_INFO, kTag, "View #%u (%p)", view->id, static_cast<void *>(view));
  ZynLog_print(ZYN_LOG_INFO, kTag, "- System: %s",
               nameOf(ZynGPUApplication_getWindowSystem(view->application), kSystems, 10));
  ZynLog_print(ZYN_LOG_INFO, kTag, "- Platform: %s", nameOf(view->platform, kPlatforms, 7));
  ZynLog_print(ZYN_LOG_INFO, kTag, "- Engine: %s", nameOf(view->engine, kEngines, 6));
  if (view->engine == ZYNGPU_ENGINE_OPENGL) {
    int32_t v = 0;
    const int32_t api = ZynGPU_getGLVersion(&v);
    // The strings come from the current context. A missing function or a null answer prints as
    // empty text, because a null pointer must not reach the %s format.
    auto text = [](GLenum name) {
      const char *s = ZYNGPU_GL_CALLABLE("glGetString")
                          ? reinterpret_cast<const char *>(glGetString(name))
                          : nullptr;
      return s ? s : "";
    };
    ZynLog_print(ZYN_LOG_INFO, kTag, "  -> API=%s Version=%d.%d GLSL=%d",
                 api == 1   ? "GL"
                 : api == 2 ? "GLES"
                            : "Unknown",
                 v / 100, v / 10 - (v / 100) * 10, ZynGPU_getGLSLVersion());
    ZynLog_print(ZYN_LOG_INFO, kTag, "  -> Version: %s", text(GL_VERSION));
    ZynLog_print(ZYN_LOG_INFO, kTag, "  -> Vendor: %s", text(GL_VENDOR));
    ZynLog_print(ZYN_LOG_INFO, kTag, "  -> Renderer: %s", text(GL_RENDERER));
  }
  return 0;
}

// Reports zeros unless the view uses OpenGL and has a surface attached, even if the values were
// read earlier. The version pointer may be null.
int32_t ZynGPUView_getGLVersion(ZynGPUView *view, int32_t *version) {
  const bool ready = view && view->engine == ZYNGPU_ENGINE_OPENGL && view->surfaceAttached;
  if (version) *version = ready ? view->glVersion : 0;
  return ready ? view->glApi : 0;
}

int ZynGPUView_isCoreProfile(ZynGPUView *view) {
  return view && view->engine == ZYNGPU_ENGINE_OPENGL && view->surfaceAttached && view->coreProfile;
}

// Binds the view's own vertex array again, for use after other code has bound a different one in
// this context.
int ZynGPUView_restoreGLState(ZynGPUView *view) {
  if (ZynGPUView_makeCurrent(view) != 0) return -1;
  if (view->engine == ZYNGPU_ENGINE_OPENGL && (view->glApi == 1 || view->glApi == 2) &&
      view->hasVertexArray && ZYNGPU_GL_CALLABLE("glBindVertexArray"))
    glBindVertexArray(view->vertexArray);
  return ZynGPUView_leaveCurrent(view);
}

int ZynGPUView_attachSurface(ZynGPUView *view) {
  if (!view) return -1;
  if (view->surfaceAttached) return 0;
  // Set before the context is entered, because initGL looks at this flag.
  view->surfaceAttached = 1;
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_SURFACE_ATTACHED, view->surfaceWidth,
                           view->surfaceHeight);
  // Entering and leaving at once has the GL details read and pending settings applied before the
  // first frame.
  if (ZynGPUView_makeCurrent(view) == 0) ZynGPUView_leaveCurrent(view);
  return ZynGPUView_postRedisplay(view);
}

// The renderer's resources are dropped while the context can still be entered. The renderer object
// itself stays with the view, as do its vertex array fields, which releaseViewGL handles.
int ZynGPUView_detachSurface(ZynGPUView *view) {
  if (!view) return -1;
  if (!view->surfaceAttached) return 0;
  if (view->renderer && ZynGPUView_makeCurrent(view) == 0) {
    ZynGPURenderer_fini(view->renderer);
    ZynGPUView_leaveCurrent(view);
  }
  view->surfaceAttached = 0;
  return ZynGPUView_postEventData(view, ZYNGPU_EVENT_SURFACE_DETACHED, view->surfaceWidth,
                                  view->surfaceHeight);
}

int ZynGPUView_setSurfaceSize(ZynGPUView *view, int32_t w, int32_t h) {
  if (!view) return -1;
  // One missing dimension makes the whole surface empty: 800 by 0 is stored as 0 by 0, which makes
  // render skip the renderer.
  if (w <= 0 || h <= 0) w = h = 0;
  view->surfaceWidth = w;
  view->surfaceHeight = h;
  if (view->renderer) ZynGPURenderer_setSize(view->renderer, w, h);
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_SURFACE_RESIZED, w, h);
  return ZynGPUView_postRedisplay(view);
}

int ZynGPUView_hasSurface(ZynGPUView *view) { return view && view->surfaceAttached; }

// On the owner thread this draws before it returns; from another thread it only queues. A result
// of 0 means the request was accepted, not that a frame was drawn.
int ZynGPUView_postRedisplay(ZynGPUView *view) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  const int result = onOwner(view, redisplayCommand, redisplayCommand);
  zyngpu::unlockView(view);
  return result;
}

int ZynGPUView_processRedisplay(ZynGPUApplication *, ZynGPUView *view) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  if (!terminated(view)) {
    // Counted before rendering because ZynGPUView_render does nothing for a view with no pending
    // request, unless it redraws continuously.
    __atomic_add_fetch(&view->pendingRedisplay, 1, __ATOMIC_RELAXED);
    if (!windowRoot(view) && ops(view)->redraw) {
      ops(view)->redraw(view);
    } else {
      ZynGPUView_render(view);
    }
    std::vector<ZynGPUView *> kids = children(view);
    // Children come after their parent. On the owner thread each call descends into that child's
    // own children before the next sibling is handled.
    for (ZynGPUView *c : kids) ZynGPUView_postRedisplay(c);
    releaseAll(kids);
  }
  zyngpu::unlockView(view);
  return 0;
}

// An unmapped view never qualifies, whatever its pending count. Its requests stay counted until it
// is mapped or they are cleared.
int ZynGPUView_needsRedraw(ZynGPUView *view) {
  return view && zyngpu::stateOf(view) == ZYNGPU_VIEW_MAPPED &&
         (view->continuous == 1 || __atomic_load_n(&view->pendingRedisplay, __ATOMIC_RELAXED) > 0);
}

// Draws one frame if one is due. Returns 0 when drawn, 1 when called from inside this view's own
// rendering, 2 when nothing was due, and -1 when the view could not be locked or made current.
int ZynGPUView_render(ZynGPUView *view) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  int result;
  // A hook that asks for a redisplay on the owner thread comes straight back here while the frame
  // is being drawn; this stops the recursion.
  if (view->rendering) {
    result = 1;
  } else if (!ZynGPUView_needsRedraw(view)) {
    result = 2;
  } else {
    view->rendering = 1;
    if (ZynGPUView_makeCurrent(view) != 0) {
      result = -1;
    } else {
      __atomic_store_n(&view->pendingRedisplay, 0, __ATOMIC_RELAXED);
      const int32_t sw = view->surfaceWidth, sh = view->surfaceHeight;
      if (view->renderer && sw > 0 && sh > 0) {
        ZynGPURenderer *r = view->renderer;
        ZynGPUWindow *window = ZynGPUView_getWindow(view);
        float sx = window ? ZynGPUWindow_getScaleX(window) : 1.0f;
        float sy = window ? ZynGPUWindow_getScaleY(window) : 1.0f;
        if (view->width > 0 && view->height > 0) {
          // Combines the window's scale with the ratio of surface to view size. At window scale 1,
          // a view 400 wide on a surface 800 wide gives 2. A view without a size keeps the
          // window's scale alone.
          sx *= float(sw) / float(view->width);
          sy *= float(sh) / float(view->height);
        }
        int32_t px = 0, py = 0;
        ZynGPUView_getPointerPixels(view, &px, &py);
        // The renderer is tied to the view only for this frame and gets size, scale and pointer
        // before its tick, so tick and render work on the same values. The redraw hook follows and
        // paints over the result.
        ZynGPURenderer_setView(r, view);
        ZynGPURenderer_setSize(r, sw, sh);
        ZynGPURenderer_setScale(r, sx, sy);
        ZynGPURenderer_setPointer(r, px, py);
        ZynGPURenderer_tick(r);
        ZynGPURenderer_render(r);
        ZynGPURenderer_clearView(r);
        if (view->redrawHook) view->redrawHook(view);
      } else if (view->redrawHook) {
        // Without a usable renderer the hook draws alone, and with no hook either an attached
        // surface is just cleared to the background.
        view->redrawHook(view);
      } else if (view->surfaceAttached) {
        ZynGPUView_clear(view);
      }
      // Must come before leaving, while the context that holds the finished frame is still
      // current.
      ZynGPUView_swapBuffers(view);
      ZynGPUView_leaveCurrent(view);
      result = 0;
    }
    view->rendering = 0;
    // Requests made while the frame was being drawn are absorbed by it, so a hook that asks for
    // another redisplay does not by itself cause endless frames. The count is also cleared when
    // the context could not be entered.
    __atomic_store_n(&view->pendingRedisplay, 0, __ATOMIC_RELAXED);
  }
  zyngpu::unlockView(view);
  return result;
}

int ZynGPUView_postUpdate(ZynGPUView *view) {
  if (!view) return -1;
  return onOwner(view, updateCommand, updateCommand);
}

int ZynGPUView_processUpdate(ZynGPUApplication *app, ZynGPUView *view) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  if (!terminated(view)) {
    if (ZynGPUView_needsRedraw(view)) {
      // The update hook goes first so that the frame shows what it changed.
      ZynGPUView_runUpdateHook(view);
      ZynGPUView_processRedisplay(app, view);
    }
    std::vector<ZynGPUView *> kids = children(view);
    for (ZynGPUView *c : kids) {
      // Checks the direct children again for a redraw still due, such as one with continuous
      // redraw on. Deeper views are reached through the child's redisplay.
      if (!ZynGPUView_needsRedraw(c)) continue;
      ZynGPUView_runUpdateHook(c);
      ZynGPUView_postRedisplay(c);
    }
    releaseAll(kids);
  }
  zyngpu::unlockView(view);
  return 0;
}

// Calls the hook with the context current and returns its result. Returns 0 without a hook, 1 when
// called from inside the hook, and -1 if the context could not be entered.
int ZynGPUView_runUpdateHook(ZynGPUView *view) {
  if (!view) return -1;
  if (view->updating) return 1;
  if (!view->updateHook) return 0;
  view->updating = 1;
  int result = -1;
  if (ZynGPUView_makeCurrent(view) == 0) {
    result = view->updateHook(view);
    ZynGPUView_leaveCurrent(view);
  }
  view->updating = 0;
  return result;
}

// A negative value leaves the setting as it is.
int ZynGPUView_setContinuousRedraw(ZynGPUView *view, int32_t on) {
  if (!view) return -1;
  if (on > 0) view->continuous = 1;
  if (on == 0) view->continuous = 0;
  return 0;
}

int ZynGPUView_hasPendingRedisplay(ZynGPUView *view) {
  return view && __atomic_load_n(&view->pendingRedisplay, __ATOMIC_RELAXED) > 0;
}

int ZynGPUView_clearPendingRedisplay(ZynGPUView *view) {
  if (!view) return -1;
  __atomic_store_n(&view->pendingRedisplay, 0, __ATOMIC_RELAXED);
  return 0;
}

int ZynGPUView_clear(ZynGPUView *view) {
  if (!view || !view->surfaceAttached) return -1;
  if (view->surfaceWidth <= 0 || view->surfaceHeight <= 0) return 0;
  return clearArea(view, 0, 0, view->surfaceWidth, view->surfaceHeight);
}

int ZynGPUView_clearRect(ZynGPUView *view, const int32_t *rect) {
  if (!view || !rect || !view->surfaceAttached) return -1;
  // The rectangle is x, y, width, height. Its far edges are summed in 64 bits so large values
  // cannot wrap. For {-10, 5, 30, 20} the edges become 0 to 20 and 5 to 25, a 20 by 20 area.
  // Nothing left inside the surface counts as success.
  int64_t x0 = rect[0], y0 = rect[1], x1 = x0 + rect[2], y1 = y0 + rect[3];
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > view->surfaceWidth) x1 = view->surfaceWidth;
  if (y1 > view->surfaceHeight) y1 = view->surfaceHeight;
  if (x1 <= x0 || y1 <= y0) return 0;
  return clearArea(view, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
}

// Fills through the back end's fill hook, or by writing rows of pixels if it has none. Only the
// left and top are clipped here; the right and bottom go to the back end as given. An empty area
// returns 0 before the window root test, so it succeeds on any view.
int ZynGPUView_fill(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
                    uint32_t rgba) {
  if (!view) return -1;
  if (w < 1 || h < 1) return 0;
  // With x -5 and w 20 the fill becomes x 0 and w 15. The sum cannot overflow since w is positive
  // and x negative.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (w < 1 || h < 1) return 0;
  if (windowRoot(view)) return -1;
  // Modes 0 and 2 are decided by the alpha: a fully opaque colour gets 1, anything else 2. Other
  // modes stay as the caller gave them.
  if (mode == 0 || mode == 2) mode = (rgba & 0xFF) == 0xFF ? 1 : 2;
  ZynGPUViewOps *o = ops(view);
  if (o->fill) return o->fill(view, mode, x, y, w, h, rgba);
  if (!o->writePixels) return -1;
  // A band of identical rows, written as often as it takes: the buffer stays near 32 KiB.
  const uint64_t rowBytes = uint64_t(w) * 4;
  // For w 100 a row is 400 bytes and 81 rows fit, 32400 bytes in all. A row of 32768 bytes or more
  // is written one at a time.
  const uint64_t rows = rowBytes >= 32768 ? 1 : 32768 / rowBytes;
  // The stride goes to the back end as a signed 32-bit value, so a longer row cannot be expressed.
  if (rowBytes > INT32_MAX) return -1;
  uint64_t bytes;
  if (__builtin_mul_overflow(rowBytes, rows, &bytes)) return -1;
  auto *band = static_cast<uint8_t *>(ZynMem_alloc(bytes));
  if (!band) return -1;
  const uint8_t pixel[4] = {uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8),
                            uint8_t(rgba)};
  for (uint64_t i = 0; i < bytes; i += 4) std::memcpy(band + i, pixel, 4);
  int result = 0;
  for (int64_t done = 0; done < h && result == 0;) {
    // The last band may be shorter: 200 rows in bands of 81 go out as 81, 81 and 38. The loop ends
    // at the first failed write and returns that error.
    const int64_t n = std::min<int64_t>(int64_t(rows), h - done);
    result =
        o->writePixels(view, mode, x, int32_t(y + done), w, int32_t(n), int32_t(rowBytes), band);
    done += n;
  }
  ZynMem_free(band);
  return result;
}

int ZynGPUView_writePixels(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w,
                           int32_t h, int32_t strideBytes, const void *pixels) {
  if (!view || !pixels) return -1;
  if (w < 1 || h < 1) return 0;
  auto *p = static_cast<const uint8_t *>(pixels);
  // Skips in 64 bits: the offsets come from callers.
  if (x < 0) p += uint64_t(-int64_t(x)) * 4, w += x, x = 0;
  // Moves to the first visible row: y -2 with a stride of 400 skips 800 bytes. The stride itself
  // stays unchanged, so each later row is still found at the right place.
  if (y < 0) p += uint64_t(-int64_t(y)) * uint64_t(strideBytes), h += y, y = 0;
  if (w < 1 || h < 1) return 0;
  if (windowRoot(view) || !ops(view)->writePixels) return -1;
  // Mode 0 is sent on as 2. Pixel alpha is not examined here, unlike the colour in
  // ZynGPUView_fill.
  return ops(view)->writePixels(view, mode == 0 ? 2 : mode, x, y, w, h, strideBytes, p);
}

int ZynGPUView_swapBuffers(ZynGPUView *view) {
  if (!view) return -1;
  return !windowRoot(view) && ops(view)->swapBuffers ? ops(view)->swapBuffers(view) : 0;
}

ZynGPURenderer *ZynGPUView_getRenderer(ZynGPUView *view) {
  if (!view) return nullptr;
  // Made on first use, so a view that never asks for a renderer is drawn by its hook or just
  // cleared. After a failed creation the next call tries again.
  if (!view->renderer) view->renderer = ZynGPURenderer_new();
  return view->renderer;
}

int ZynGPUView_getPointerPosition(ZynGPUView *view, int32_t *x, int32_t *y) {
  return ZynGPUInputManager_getPointerPosition(
      view ? ZynGPUApplication_getInputManager(view->application) : nullptr, view, x, y);
}

// Converts the position from view units to surface pixels. In a view 400 wide on a surface 800
// wide, x 150 becomes 300. The product is taken in 64 bits to avoid overflow, and either output
// may be null.
int ZynGPUView_getPointerPixels(ZynGPUView *view, int32_t *x, int32_t *y) {
  int32_t px = 0, py = 0;
  const int result = ZynGPUView_getPointerPosition(view, &px, &py);
  if (view && view->width > 0 && view->height > 0 && view->surfaceWidth != view->width)
    px = int32_t(int64_t(px) * view->surfaceWidth / view->width);
  if (view && view->width > 0 && view->height > 0 && view->surfaceHeight != view->height)
    py = int32_t(int64_t(py) * view->surfaceHeight / view->height);
  if (x) *x = px;
  if (y) *y = py;
  return result;
}

}  // extern "C"
