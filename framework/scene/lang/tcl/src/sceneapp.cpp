// The scene application: a GPU-layer application of window-system kind USER whose hooks and view
// operations forward to a table of native back-end operations (GLX), the widget record's class,
// and how the widget's options become a context request.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "scene_internal.h"
#include "zyngpu/matrix.h"
#include "zyngpu/window.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Builds a GPU-layer application whose windows and views are driven by a table of native
// operations instead of a built-in window system. The sceneapp function allocates the table,
// installs the hooks and opens the application; from then on the layer calls the view functions,
// which look up the widget record and the table through Target and forward to one slot. Creating a
// view also creates the native window and ties record, view and context together. The table hangs
// off the application's user data, so nothing here works before that is set or after the terminate
// hook has cleared it. The record's class and the translation of its options into a context
// request are here too.
constexpr const char *kAppTag = "scene::app";

// The application's user data, freed by its terminate hook.
struct AppData {
  // Nothing in the functions here reads or writes this slot; the zeroed allocation leaves it null.
  void *reserved;
  SceneBackend *table;
};

// Zeroes the record first, so every pointer, token and GL name starts as "none" and the teardown
// code can test it. Only fields whose start value is not zero are set after that.
void *sceneInit(void *object, int32_t) {
  auto *r = static_cast<Scene *>(object);
  std::memset(r, 0, sizeof *r);
  r->conf = ZynGPUConf_new();
  if (!r->conf) return nullptr;
  // The order is that of depthRange: left, right, bottom, top, near, far. Near is 0.01 and not 0
  // because a perspective projection needs a near plane in front of the eye.
  const double range[6] = {-1, 1, -1, 1, 0.01, 10};
  std::memcpy(r->depthRange, range, sizeof range);
  ZynGPU_matrixIdentity(r->cameraMatrix);
  ZynGPU_fixedMatrixIdentity(r->cameraMatrixFixed);
  for (float *m : r->matrices) ZynGPU_matrixIdentity(m);
  // The option table's defaults; Tk_InitOptions writes them again.
  r->width = r->height = 400;
  r->rgba = r->doubleBuffer = 1;
  r->redSize = r->greenSize = r->blueSize = r->depthSize = r->alphaSize = r->stencilSize = 1;
  r->accumRedSize = r->accumGreenSize = r->accumBlueSize = r->accumAlphaSize = 1;
  r->swapInterval = r->time = 1;
  // Zero would read as a known single-buffered visual, so "not read yet" needs its own value.
  r->doubleBuffered = -1;
  // The maps themselves are made on first use, but their release functions must be in place before
  // any record is added.
  r->programs.release = scene::detail::releaseProgram;
  r->textures.release = scene::detail::releaseTexture;
  return r;
}

// Runs when the last reference goes. After an ordinary end commandDeleted has already cleared the
// command, the state and the window, so mostly memory is left to free; a record that still holds
// them gives them up here.
void sceneDestroy(void *object) {
  auto *r = static_cast<Scene *>(object);
  if (r->interp) {
    // Every command whose token is still held is alive: deleting a command clears its token.
    for (Tcl_Command *token : {&r->context2dCommand, &r->command}) {
      if (*token) {
        // The field is cleared before the deletion, so code reached from the delete callback finds
        // no token and cannot delete the same command again.
        Tcl_Command t = *token;
        *token = nullptr;
        Tcl_DeleteCommandFromToken(r->interp, t);
      }
    }
  }
  // commandDeleted calls the same slot and then clears the state, so a widget that ended that way
  // does not reach the back end a second time.
  if (r->native && r->state && r->state->app) {
    if (SceneBackend *table = scene::detail::backendOf(r->state->app); table && table->destroy) {
      table->destroy(r);
    }
  }
  // The context is no longer current: the records' GL objects went with the widget's GL resources.
  scene::detail::releaseObjects(r->elements, false);
  scene::detail::releaseObjects(r->textures, false);
  scene::detail::releaseObjects(r->programs, false);
  ZynGPUConf_release(r->conf);
  ZynGPUView_release(r->view);
  r->conf = nullptr;
  r->view = nullptr;
}

// ---- View operations: each finds the record and the table, or gives -1 ----

struct Target {
  // Either pointer may stay null, for a view without a record or an application whose user data is
  // gone; ok() must hold before one is used.
  Scene *record = nullptr;
  SceneBackend *table = nullptr;
  explicit Target(ZynGPUView *view)
      : record(static_cast<Scene *>(ZynGPUView_getUserData(view))),
        table(scene::detail::backendOf(ZynGPUView_getApplication(view))) {}
  bool ok() const { return record && table; }
  // An int slot: -1 when missing or when its result is not 0.
  int call(SceneOpFn fn) const { return ok() && fn && fn(record) == 0 ? 0 : -1; }
};

void viewDestroyed(ZynGPUView *) {}

// The slot is picked under a null test because the table is dereferenced before call() can check
// it. A back-end result of 1, say, reaches the layer as -1.
int viewSwap(ZynGPUView *view) {
  const Target t(view);
  return t.call(t.table ? t.table->swapBuffers : nullptr);
}

// Registered as the create-context operation: making the native context current is all the layer
// needs from it.
int viewMakeCurrent(ZynGPUView *view, int32_t) {
  const Target t(view);
  return t.call(t.table ? t.table->makeCurrent : nullptr);
}

int viewLeaveCurrent(ZynGPUView *view, ZynThreadId) {
  const Target t(view);
  return t.call(t.table ? t.table->leaveCurrent : nullptr);
}

int viewReshape(ZynGPUView *view) {
  const Target t(view);
  return t.call(t.table ? t.table->reshape : nullptr);
}

int viewMap(ZynGPUView *view) {
  const Target t(view);
  // Unlike the operations that go through call(), an empty map slot is no failure here. The view
  // is marked as mapped only after the back end succeeded, so its flag never runs ahead of the
  // native window.
  if (!t.ok()) return -1;
  if (t.table->map && t.table->map(t.record) != 0) return -1;
  return ZynGPUView_setMapped(view);
}

int viewUnmap(ZynGPUView *view) {
  const Target t(view);
  if (!t.ok()) return -1;
  // Same order as in viewMap: a failed native unmap leaves the view marked as it was.
  if (t.table->unmap && t.table->unmap(t.record) != 0) return -1;
  return ZynGPUView_setUnmapped(view);
}

// The interval the view stores is the record's -swapinterval; the back end applies that.
void viewSwapInterval(ZynGPUView *view, int32_t) {
  const Target t(view);
  if (t.ok() && t.table->setSwapInterval) t.table->setSwapInterval(t.record);
}

// ---- Application hooks ----

int appTerminate(ZynGPUApplication *app) {
  auto *data = static_cast<AppData *>(ZynGPUApplication_getUserData(app));
  // Cleared before the memory goes, so backendOf gives null from here on and a second terminate
  // finds nothing to free.
  ZynGPUApplication_setUserData(app, nullptr);
  if (data) {
    ZynMem_free(data->table);
    ZynMem_free(data);
  }
  return 0;
}

ZynGPUWindow *appCreateWindow(ZynGPUApplication *app, ZynGPUConf *, void *owner) {
  // Null user data means that the application has been terminated, and no window may be made for
  // it any more.
  if (!ZynGPUApplication_getUserData(app)) return nullptr;
  ZynGPUWindow *window = ZynGPUWindow_new(app);
  ZynGPUWindow_setUserData(window, owner);
  return window;
}

ZynGPUView *appCreateView(ZynGPUApplication *app, ZynGPUWindow *, ZynGPUConf *conf, void *owner) {
  SceneBackend *table = scene::detail::backendOf(app);
  auto *record = static_cast<Scene *>(owner);
  if (!conf || !table || !record) return nullptr;
  // createAlt wins when both slots are filled. It must store the window id in the record itself,
  // because makeWindow hands record->window to Tk; with create the id is stored here.
  if (table->createAlt) {
    if (table->createAlt(record) != 0) return nullptr;
  } else {
    const Window id = table->create ? table->create(record) : 0;
    if (id == 0) return nullptr;
    record->window = id;
  }
  ZynGPUView *view = ZynGPUView_new(app);
  if (!view) return nullptr;
  // The record keeps the reference that ZynGPUView_new gave; sceneDestroy releases it.
  record->view = view;
  if (ZynGPUContext *context = ZynGPUContext_new(app)) {
    ZynGPUContext_setDestroyCallback(context, [](ZynGPUContext *) {});
    ZynGPUView_setContext(view, context);
    // Drops the local reference once the view has been given the context.
    ZynGPUContext_release(context);
  }
  ZynGPUView_setPlatform(view, ZYNGPU_PLATFORM_USER);
  // This is the pointer Target reads. onRedraw uses the view's owner data instead, which
  // makeWindow sets separately.
  ZynGPUView_setUserData(view, record);
  ZynGPUView_setEngine(view, record->is2D ? ZYNGPU_ENGINE_2D : ZYNGPU_ENGINE_OPENGL);
  return view;
}

void appFrame(ZynGPUApplication *, uint32_t, uint64_t) {}

void releaseApp(ZynGPUApplication *app) {
  // Terminating first lets appTerminate free the table and the data while the application object
  // still exists.
  ZynGPUApplication_terminate(app);
  ZynGPUApplication_release(app);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(Scene, "Scene", sizeof(Scene), sceneInit, sceneDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(Scene)

ZynGPUApplication *sceneapp(Tcl_Interp *) {
  auto *data = static_cast<AppData *>(ZynMem_calloc(1, sizeof(AppData)));
  if (!data) return nullptr;
  ZynGPUApplication *app = ZynGPUApplication_new();
  if (!app) {
    // The terminate hook is not installed yet, so the data is freed by hand; every later failure
    // goes through releaseApp.
    ZynMem_free(data);
    return nullptr;
  }
  ZynGPUApplication_setUserData(app, data);
  ZynGPUApplication_setTerminateCallback(app, appTerminate);
  ZynGPUApplication_setCreateWindowCallback(app, appCreateWindow);
  ZynGPUApplication_setCreateViewCallback(app, appCreateView);
  ZynGPUViewOps *ops = ZynGPUApplication_getViewOps(app);
  ZynGPUViewOps_setOnDestroy(ops, viewDestroyed);
  ZynGPUViewOps_setOnSwapBuffers(ops, viewSwap);
  ZynGPUViewOps_setOnCreateContext(ops, viewMakeCurrent);
  ZynGPUViewOps_setOnLeaveCurrent(ops, viewLeaveCurrent);
  ZynGPUViewOps_setOnReshape(ops, viewReshape);
  ZynGPUViewOps_setOnMap(ops, viewMap);
  ZynGPUViewOps_setOnUnmap(ops, viewUnmap);
  ZynGPUViewOps_setOnSwapInterval(ops, viewSwapInterval);
  ZynGPUApplication_setFrameCallback(app, appFrame);
  // Zeroed, so a slot that the back end does not fill stays null, which the callers test for.
  data->table = static_cast<SceneBackend *>(ZynMem_calloc(1, sizeof(SceneBackend)));
  if (!data->table || scene::detail::fillGLXBackend(data->table) != 0) {
    releaseApp(app);
    return nullptr;
  }
  ZynLog_print(ZYN_LOG_DEBUG, kAppTag, "sceneapp initialized with GLX");
  // The window system is chosen before the application is opened.
  if (ZynGPUApplication_setWindowSystem(app, ZYNGPU_WS_USER) != 0 ||
      ZynGPUApplication_open(app, nullptr) != 0) {
    releaseApp(app);
    return nullptr;
  }
  return app;
}
}

namespace scene::detail {

SceneBackend *backendOf(ZynGPUApplication *app) {
  auto *data = static_cast<AppData *>(ZynGPUApplication_getUserData(app));
  return data ? data->table : nullptr;
}

// makeWindow calls this just before it asks for the window, so the request carries the options as
// configured at that moment.
void toConf(Scene *r) {
  ZynGPUConf *conf = r->conf;
  ZynGPUConf_setKind(conf, r->is2D ? 1 : 2);
  if (r->version >= 1) {
    // The cast fits in 32 bits because configure refuses versions of 2147483648 and more.
    const int32_t major = int32_t(r->version);
    // Rounded, not truncated: 4.1 - 4 is slightly below 0.1 in binary, so times 10 it would
    // truncate to minor 0, while rounding gives 1.
    const int32_t minor = int32_t(std::lround((r->version - major) * 10));
    // The request's version counts only for a named API; without one -version asked for
    // nothing.
    if (major > 0 && minor >= 0) {
      ZynGPUConf_setAPI(conf, 1);
      ZynGPUConf_setGLVersion(conf, major, minor);
    }
  }
  if (r->rgba) {
    ZynGPUConf_setColorSize(conf, r->redSize, r->greenSize, r->blueSize,
                            r->alpha ? r->alphaSize : -1);
  } else {
    // Without -rgba the four channel sizes are all passed as -1, whatever the size options say.
    ZynGPUConf_setColorSize(conf, -1, -1, -1, -1);
  }
  if (r->depth) ZynGPUConf_setDepthSize(conf, r->depthSize);
  if (r->stencil) ZynGPUConf_setStencilSize(conf, r->stencilSize);
  // A single-buffered widget asks for a single buffer: the request's default is double.
  ZynGPUConf_setBackBuffer(conf, r->doubleBuffer ? 1 : 0);
  if (r->accum) {
    ZynGPUConf_setAccumSize(conf, r->accumRedSize, r->accumGreenSize, r->accumBlueSize,
                            r->alpha ? r->accumAlphaSize : -1);
  }
}

Scene *findWidget(SceneTkState *state, const char *path) {
  // Every Tk path name starts with a dot, so other text is turned away without walking the list.
  if (!state || !state->widgets || !path || path[0] != '.') return nullptr;
  for (ZynListNode *n = ZynList_first(state->widgets); n; n = ZynList_next(state->widgets, n)) {
    auto *r = static_cast<Scene *>(ZynListNode_object(n));
    // A widget whose window is gone has no path name and is skipped. The caller owns the returned
    // reference and must release it.
    if (r->tkwin && std::strcmp(Tk_PathName(r->tkwin), path) == 0) return Scene_retain(r);
  }
  return nullptr;
}

}  // namespace scene::detail
