// The scene application's GLX back end: a child X window of the Tk parent with a GLX visual, its
// context (shared with another widget's lists or context on request), and the make-current,
// swap, reshape and swap-interval operations on it.
#include <GL/glx.h>

#include <cstring>
#include <mutex>

#include "scene_internal.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

using scene::detail::kTag;

// A GLX context with the widgets that draw with it: -sharecontext makes two widgets hold one, and
// the last holder destroys it.
struct SharedContext {
  Display *display;
  GLXContext context;
  int32_t holders;
};

// The native record of a widget.
struct GLXRecord {
  SharedContext *context;
  GLXFBConfig config;   // null when the context came from the legacy road
  XVisualInfo *visual;  // owned (XFree)
  Colormap colormap;
  bool ownColormap;
};

GLXRecord *recordOf(Scene *r) { return r ? static_cast<GLXRecord *>(r->native) : nullptr; }

GLXContext contextOf(Scene *r) {
  GLXRecord *g = recordOf(r);
  return g && g->context ? g->context->context : nullptr;
}

void dropContext(SharedContext *shared) {
  if (!shared || --shared->holders > 0) return;
  glXDestroyContext(shared->display, shared->context);
  ZynMem_free(shared);
}

// ---- The X error trap: one thread at a time holds Xlib's single error handler ----

struct TrapData {
  int error;
};
Tcl_ThreadDataKey gTrapKey;
std::mutex gTrapMutex;

int trapHandler(Display *, XErrorEvent *event) {
  static_cast<TrapData *>(Tcl_GetThreadData(&gTrapKey, sizeof(TrapData)))->error =
      event->error_code;
  return 0;
}

// Runs call under the trap and waits for the server's answer; the X error code seen, or 0.
template <typename Call>
int trapped(Display *display, Call call) {
  auto *data = static_cast<TrapData *>(Tcl_GetThreadData(&gTrapKey, sizeof(TrapData)));
  std::lock_guard<std::mutex> hold(gTrapMutex);
  data->error = 0;
  XErrorHandler previous = XSetErrorHandler(trapHandler);
  call();
  XSync(display, False);
  XSetErrorHandler(previous);
  return data->error;
}

// The visual of another widget, looked up again by id so that each record owns its copy.
XVisualInfo *copyVisual(Display *display, const XVisualInfo *visual) {
  XVisualInfo pattern;
  std::memset(&pattern, 0, sizeof pattern);
  pattern.visualid = visual->visualid;
  int count = 0;
  return XGetVisualInfo(display, VisualIDMask, &pattern, &count);
}

Colormap newColormap(Display *display, int screen, XVisualInfo *visual, bool all) {
  return XCreateColormap(display, RootWindow(display, screen), visual->visual,
                         all ? AllocAll : AllocNone);
}

// The colormap of an RGBA visual: the Tk window's when the visuals agree, Mesa's standard map
// for 8-bit TrueColor, else a new one (owned).
Colormap rgbColormap(Display *display, int screen, XVisualInfo *visual, Tk_Window tkwin,
                     bool *owned) {
  *owned = false;
  if (Tk_Visual(tkwin) == visual->visual) return Tk_Colormap(tkwin);
  const char *server = glXQueryServerString(display, screen, GLX_VERSION);
  if (server && std::strstr(server, "Mesa") && visual->c_class == TrueColor && visual->depth == 8) {
    Atom atom = XInternAtom(display, "_HP_RGB_SMOOTH_MAP_LIST", True);
    XStandardColormap *maps = nullptr;
    int count = 0;
    if (atom != None &&
        XGetRGBColormaps(display, RootWindow(display, screen), &maps, &count, atom)) {
      Colormap found = None;
      for (int i = 0; i < count && found == None; i++) {
        if (maps[i].visualid == visual->visualid) found = maps[i].colormap;
      }
      XFree(maps);
      if (found != None) return found;
    }
  }
  *owned = true;
  return newColormap(display, screen, visual, false);
}

// Forgets a share option that names no usable widget, as if it had not been given.
void clearOption(char **option) {
  Tcl_Free(*option);
  *option = nullptr;
}

bool named(const char *option) { return option && option[0] != '\0'; }

// The context by the share options; visual and config of the record are filled on success.
SharedContext *makeContext(Scene *r, GLXRecord *g) {
  Display *display = r->display;
  const int screen = Tk_ScreenNumber(r->tkwin);
  if (named(r->shareList)) {
    Scene *other = scene::detail::findWidget(r->state, r->shareList);
    GLXRecord *og = recordOf(other);
    SharedContext *made = nullptr;
    if (og && og->context && og->visual) {
      r->sceneId = other->sceneId;
      g->visual = copyVisual(display, og->visual);
      GLXContext context = nullptr;
      const int error =
          g->visual ? trapped(display,
                              [&] {
                                context = glXCreateContext(display, g->visual, og->context->context,
                                                           r->indirect ? False : True);
                              })
                    : 1;
      if (error && context) {
        glXDestroyContext(display, context);
        context = nullptr;
      }
      if (context) {
        made = static_cast<SharedContext *>(ZynMem_alloc(sizeof(SharedContext)));
        if (made) {
          *made = {display, context, 1};
        } else {
          glXDestroyContext(display, context);
        }
      }
      Scene_release(other);
      return made;
    }
    Scene_release(other);
    clearOption(&r->shareList);
  } else if (named(r->shareContext)) {
    Scene *other = scene::detail::findWidget(r->state, r->shareContext);
    GLXRecord *og = recordOf(other);
    if (og && og->context && og->visual) {
      // The widget draws with the other's visual, so the two always match.
      g->visual = copyVisual(display, og->visual);
      SharedContext *shared = nullptr;
      if (g->visual && g->visual->visualid == og->visual->visualid) {
        shared = og->context;
        shared->holders++;
      } else {
        ZynLog_print(ZYN_LOG_DEBUG, kTag, "unable to share OpenGL context");
      }
      Scene_release(other);
      return shared;
    }
    Scene_release(other);
    clearOption(&r->shareContext);
  }
  void *visual = nullptr, *config = nullptr;
  auto context = static_cast<GLXContext>(
      ZynGPUConf_createGLXContext(r->conf, display, screen, 0, &visual, &config));
  if (!context) {
    if (visual) XFree(visual);
    return nullptr;
  }
  g->visual = static_cast<XVisualInfo *>(visual);
  g->config = static_cast<GLXFBConfig>(config);
  auto *made = static_cast<SharedContext *>(ZynMem_alloc(sizeof(SharedContext)));
  if (!made) {
    glXDestroyContext(display, context);
    return nullptr;
  }
  *made = {display, context, 1};
  return made;
}

void noContext(Scene *r, const char *why) {
  if (r->interp) {
    Tcl_SetObjResult(r->interp, Tcl_NewStringObj(why, -1));
  } else {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "%s", why);
  }
  r->hasContext = 0;
  r->badWindow = 1;
}

Window glxCreate(Scene *r) {
  auto *g = static_cast<GLXRecord *>(ZynMem_calloc(1, sizeof(GLXRecord)));
  if (!g) return 0;
  r->native = g;
  r->display = Tk_Display(r->tkwin);
  Display *display = r->display;
  // Without libGLX there is no context to make: the widget becomes a plain window and fails.
  if (!ZynStubGLX_getGlobal()) {
    noContext(r, "libGLX not available");
    return Tk_MakeWindow(r->tkwin, r->parent);
  }
  g->context = makeContext(r, g);
  if (!g->context) {
    noContext(r, "could not create rendering context");
    return Tk_MakeWindow(r->tkwin, r->parent);
  }
  r->hasContext = 1;
  XVisualInfo *visual = g->visual;
  const int screen = Tk_ScreenNumber(r->tkwin);
  bool owned = false;
  Colormap colormap;
  if (r->rgba) {
    colormap = rgbColormap(display, screen, visual, r->tkwin, &owned);
  } else if (r->privateCmap) {
    // Only visuals with writable cells can have every cell allocated.
    const int c = visual->c_class;
    colormap = newColormap(display, screen, visual,
                           c == PseudoColor || c == GrayScale || c == DirectColor);
    owned = true;
  } else if (visual->visual == DefaultVisual(display, screen)) {
    colormap = Tk_Colormap(r->tkwin);
  } else {
    colormap = newColormap(display, screen, visual, false);
    owned = true;
  }
  g->colormap = colormap;
  g->ownColormap = owned;
  Tk_SetWindowVisual(r->tkwin, visual->visual, visual->depth, colormap);
  XSetWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.colormap = colormap;
  attributes.event_mask = 0xE1807F;
  const Window window = XCreateWindow(
      display, r->parent, Tk_X(r->tkwin), Tk_Y(r->tkwin),
      unsigned(Tk_Width(r->tkwin) > 0 ? Tk_Width(r->tkwin) : 1),
      unsigned(Tk_Height(r->tkwin) > 0 ? Tk_Height(r->tkwin) : 1), 0, visual->depth, InputOutput,
      visual->visual, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
  if (window == 0) {
    r->badWindow = 1;
    r->hasContext = 0;
    return Tk_MakeWindow(r->tkwin, r->parent);
  }
  Window self = window;
  XSetWMColormapWindows(display, window, &self, 1);
  XMapWindow(display, window);
  int value = 0;
  if (glXGetConfig(display, visual, GLX_DOUBLEBUFFER, &value) == 0) r->doubleBuffered = value > 0;
  return window;
}

int glxDestroy(Scene *r) {
  GLXRecord *g = recordOf(r);
  if (!g) return 0;
  r->native = nullptr;
  dropContext(g->context);
  if (g->ownColormap && r->display) XFreeColormap(r->display, g->colormap);
  if (g->visual) XFree(g->visual);
  ZynMem_free(g);
  return 0;
}

// What this back end last made current on the thread, and the binder's count of make-currents
// there just after (see ZynGPU_getBindCount): while that count holds, the binding holds, and a
// nested entry needs no questions to the GLX library, whose current-context queries each make
// a system call.
struct Bound {
  GLXContext context;
  GLXDrawable drawable;
  uint64_t binds;
};
thread_local Bound bound{};

void remember(GLXContext context, GLXDrawable drawable) {
  bound = Bound{context, drawable, ZynGPU_getBindCount()};
}

int glxMakeCurrent(Scene *r) {
  if (!r) {
    Display *current = glXGetCurrentDisplay();
    return current && glXMakeCurrent(current, None, nullptr) ? 0 : 1;
  }
  GLXContext context = contextOf(r);
  if (!r->display || !context) return 1;
  if (r->pbuffer) {
    // A drawable-less make-current may be refused with an X error; it must not reach Tk's handler.
    Bool done = False;
    const int error =
        trapped(r->display, [&] { done = glXMakeCurrent(r->display, None, context); });
    if (!done || error) return 1;
    remember(context, None);
    return 0;
  }
  // The native window is the drawable; a widget whose window went has none left.
  if (r->window == 0 || !r->tkwin) return 1;
  if (!glXMakeCurrent(r->display, r->window, context)) return 1;
  remember(context, r->window);
  return 0;
}

int glxLeaveCurrent(Scene *r) {
  GLXContext context = contextOf(r);
  if (!r || !r->display || !r->native) return 1;
  if (context && context == glXGetCurrentContext()) {
    return glXMakeCurrent(r->display, None, nullptr) ? 0 : 1;
  }
  return 1;
}

int glxHasContext(Scene *r) { return contextOf(r) != nullptr; }

int glxSwapBuffers(Scene *r) {
  // A widget that went during its own redraw has neither window nor context left.
  if (!r->native || !r->tkwin || r->window == 0) return 0;
  // A -pbuffer widget's context is current without a drawable: swapping the window it was never
  // bound to is an X error (BadMatch), which ends the process.
  if (r->pbuffer) {
    if (glXGetCurrentContext() == contextOf(r)) glFlush();
    return 0;
  }
  // A double-buffered visual shows nothing until swapped, whatever -double asked for.
  if (r->doubleBuffer || r->doubleBuffered > 0) {
    glXSwapBuffers(r->display, r->window);
  } else if (glXGetCurrentContext() == contextOf(r)) {
    glFlush();
  }
  return 0;
}

int glxReshape(Scene *r) {
  ZynGPUView_setSize(r->view, r->width, r->height);
  ZynGPUView_setSurfaceSize(r->view, r->width, r->height);
  return 0;
}

// The swap function, chosen once per process by the first caller.
enum SwapKind { kSwapNone, kSwapEXT, kSwapSGI, kSwapMESA };
std::once_flag gSwapOnce;
SwapKind gSwapKind = kSwapNone;
void *gSwapFunction = nullptr;
int32_t gSwapChoices = 0;

void chooseSwapFunction(Display *display, int screen) {
  gSwapChoices++;
  const char *extensions = glXQueryExtensionsString(display, screen);
  if (!extensions || !extensions[0]) return;
  struct Candidate {
    const char *extension, *function;
    SwapKind kind;
  };
  constexpr Candidate kCandidates[] = {
      {"GLX_EXT_swap_control", "glXSwapIntervalEXT", kSwapEXT},
      {"GLX_SGI_swap_control", "glXSwapIntervalSGI", kSwapSGI},
      {"GLX_MESA_swap_control", "glXSwapIntervalMESA", kSwapMESA},
  };
  for (const Candidate &c : kCandidates) {
    if (!ZynGPU_hasExtension(extensions, c.extension)) continue;
    if (void *f = ZynGPU_getProcAddress(c.function)) {
      gSwapFunction = f;
      gSwapKind = c.kind;
      return;
    }
  }
}

int glxSetSwapInterval(Scene *r) {
  if (!recordOf(r) || !contextOf(r)) return -1;
  std::call_once(gSwapOnce, chooseSwapFunction, r->display, Tk_ScreenNumber(r->tkwin));
  switch (gSwapKind) {
    case kSwapEXT:
      reinterpret_cast<void (*)(Display *, GLXDrawable, int)>(gSwapFunction)(r->display, r->window,
                                                                             r->swapInterval);
      return 0;
    case kSwapSGI:
    case kSwapMESA:
      return reinterpret_cast<int (*)(int)>(gSwapFunction)(r->swapInterval) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace

namespace scene::detail {

int fillGLXBackend(SceneBackend *table) {
  std::memset(table, 0, sizeof *table);
  table->create = glxCreate;
  table->destroy = glxDestroy;
  table->makeCurrent = glxMakeCurrent;
  table->leaveCurrent = glxLeaveCurrent;
  table->hasContext = glxHasContext;
  table->swapBuffers = glxSwapBuffers;
  table->setSwapInterval = glxSetSwapInterval;
  table->reshape = glxReshape;
  return 0;
}

int32_t swapChoiceCount() { return gSwapChoices; }

int rebindNative(Scene *r) {
  GLXContext context = contextOf(r);
  if (!context) return -1;
  const GLXDrawable drawable = r->pbuffer ? None : GLXDrawable(r->window);
  // Two widgets may hold one context: the drawable tells them apart.
  if (bound.binds == ZynGPU_getBindCount() && bound.context == context &&
      bound.drawable == drawable)
    return 0;
  if (glXGetCurrentContext() == context && (r->pbuffer || glXGetCurrentDrawable() == drawable)) {
    remember(context, drawable);
    return 0;
  }
  return glxMakeCurrent(r) == 0 ? 0 : -1;
}

}  // namespace scene::detail
