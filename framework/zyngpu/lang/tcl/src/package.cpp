// The zyngpu package: its life cycle (a process-wide init under the package's own lock, a record
// per interpreter), the zyngpu command and application handles, and the Tcl event source that
// runs an application's passes from Tcl's event loop.
#include <cstring>

#include "zyngpu/window.h"
#include "zyngpu/x11.h"
#include "zyngputcl/zyngputcl.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu";
constexpr const char *kPackage = "zyngpu";
constexpr const char *kVersion = "0.2";
// Without pending work the loop waits for X input or this long, so an idle handle sleeps.
constexpr long kIdleMicros = 16000;

// ---- The package lock and the global-init state ----

ZynOnce gLockOnce = ZYN_ONCE_INIT;
QornUtilsGlobalLock gLock = QORN_UTILS_GLOBAL_LOCK_INIT;
// -1 before the first global init, 1 after it, 0 once the global fini ran.
int gGlobalState = -1;

struct GlobalLock {
  int taken = QornUtilsGlobalLock_enter(&gLock, &gLockOnce, ZynGpuTcl_initGlobalLock);
  ~GlobalLock() { QornUtilsGlobalLock_leave(&gLock, taken); }
  GlobalLock() = default;
  GlobalLock(const GlobalLock &) = delete;
  GlobalLock &operator=(const GlobalLock &) = delete;
};

// ---- Records ----

// The client data of the interpreter's "zyngpu" package record.
struct InterpState {
  Tcl_Interp *interp;
  int32_t unused;
};

// One application handle.
struct AppRecord {
  QornUtilsHandleType *handleType;
  ZynGPUApplication *application;
  char *handleName;
  Tcl_Command command;
  bool eventSource;
  int fd;  // the X connection watched while the event source is in, or -1
};

QornUtilsHandleType *handleTypeOf(Tcl_Interp *interp) {
  QornUtilsPackage *package = QornUtils_findPackage(interp, kPackage);
  return package ? QornUtilsPackage_getHandleType(package, kPackage) : nullptr;
}

int fail(Tcl_Interp *interp, const char *message) {
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// ---- The event source ----

void setupProc(void *data, int) {
  auto *r = static_cast<AppRecord *>(data);
  // Waiting is only safe when the next pass has nothing to do: X events that Xlib has read
  // already would not wake the notifier.
  const bool busy = ZynGPUApplication_hasPendingWork(r->application) ||
                    ZynGPUBackendX11_hasQueuedEvents(r->application);
  Tcl_Time time{0, busy ? 0 : kIdleMicros};
  Tcl_SetMaxBlockTime(&time);
}

void checkProc(void *data, int) {
  auto *r = static_cast<AppRecord *>(data);
  ZynGPUApplication_iterate(r->application);
}

// The X connection only wakes the loop; the check procedure reads it.
void fileProc(void *, int) {}

void installEventSource(AppRecord *r) {
  if (r->eventSource) return;
  Tcl_CreateEventSource(setupProc, checkProc, r);
  r->eventSource = true;
  r->fd = ZynGPUBackendX11_connectionNumber(r->application);
  if (r->fd >= 0) Tcl_CreateFileHandler(r->fd, TCL_READABLE, fileProc, r);
}

// The one teardown of a handle, whichever way it goes (the delete option, its command, or the
// interpreter): the application is terminated, then released.
int destroyHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  auto *r = static_cast<AppRecord *>(object);
  if (!r) return 0;
  if (r->eventSource) {
    Tcl_DeleteEventSource(setupProc, checkProc, r);
    if (r->fd >= 0) Tcl_DeleteFileHandler(r->fd);
  }
  ZynGPUApplication_terminate(r->application);
  ZynGPUApplication_release(r->application);
  ZynMem_free(r->handleName);
  ZynMem_free(r);
  return 0;
}

// ---- Commands ----

// Opens the application with a window and one GL view, driven by Tcl's event loop.
int handleCommand(QornUtilsHandleType *, Tcl_HashEntry *, const char *, void *object, void *,
                  Tcl_Interp *interp, Tcl_Size, Tcl_Obj *const[]) {
  auto *r = static_cast<AppRecord *>(object);
  ZynGPUApplication *app = r->application;
  if (ZynGPUApplication_open(app, "") != 0) return fail(interp, "could not open application.");
  ZynGPUWindow *window = ZynGPUApplication_createWindow(app, nullptr, r);
  ZynGPUView *view = window ? ZynGPUWindow_createView(window, nullptr, app) : nullptr;
  if (!view) {
    if (window) {
      ZynGPUWindow_terminate(window);
      ZynGPUWindow_release(window);
    }
    return fail(interp, "window creation failed.");
  }
  ZynGPUView_map(view);
  ZynGPUView_release(view);  // the window's tree holds it
  ZynGPUWindow_open(window);
  ZynGPUWindow_release(window);
  installEventSource(r);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

char *copyName(const char *name) {
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(ZynMem_alloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

int create(Tcl_Interp *interp, QornUtilsHandleType *type) {
  ZynGPUApplication *app = ZynGPUApplication_new();
  auto *r = app ? static_cast<AppRecord *>(ZynMem_calloc(1, sizeof(AppRecord))) : nullptr;
  const char *name = r ? QornUtilsHandleType_addHandle(type, nullptr, r) : nullptr;
  if (!name) {
    ZynMem_free(r);
    ZynGPUApplication_release(app);
    return fail(interp, "could not create application.");
  }
  r->handleType = type;
  r->application = app;
  r->fd = -1;
  r->handleName = copyName(name);
  r->command = QornUtilsHandleType_createCommand(type, name, handleCommand, nullptr, nullptr);
  if (!r->command || !r->handleName) {
    QornUtilsHandleType_deleteHandle(type, name);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(r->handleName, -1));
  return TCL_OK;
}

int zyngpuCommand(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"create", "delete", nullptr};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) !=
      TCL_OK)
    return TCL_ERROR;
  QornUtilsHandleType *type = handleTypeOf(interp);
  if (!type) return fail(interp, "could not create application.");
  if (index == 0) return create(interp, type);
  for (Tcl_Size i = 2; i < objc; ++i) {
    if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "can not find application \"", Tcl_GetString(objv[i]), "\"",
                       nullptr);
      return TCL_ERROR;
    }
  }
  return TCL_OK;
}

void interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynGPU interp fini");
  ZynMem_free(QornUtilsPackage_getClientData(package));
  QornUtilsPackage_setClientData(package, nullptr);
}

}  // namespace

extern "C" {

void ZynGpuTcl_initGlobalLock(void) {
  QornUtilsGlobalLock_make(&gLock, ZynGpuTcl_destroyGlobalLock);
}

void ZynGpuTcl_destroyGlobalLock(void *) { QornUtilsGlobalLock_destroy(&gLock); }

int ZynGpuTcl_globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == -1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynGPU global init");
    Tcl_CreateExitHandler(ZynGpuTcl_globalFini, nullptr);
    gGlobalState = 1;
    return 0;
  }
  if (interp) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "package '", kPackage, "' global initialization failed", nullptr);
  }
  return 1;
}

void ZynGpuTcl_globalFini(void *) {
  GlobalLock lock;
  if (gGlobalState == 1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynGPU global fini");
    gGlobalState = 0;
  }
}

ZynGPUApplication *ZynGPUTcl_getApplication(Tcl_Interp *interp, const char *name) {
  QornUtilsHandleType *type = interp && name ? handleTypeOf(interp) : nullptr;
  auto *r = type ? static_cast<AppRecord *>(QornUtilsHandleType_getHandle(type, name)) : nullptr;
  return r ? ZynGPUApplication_retain(r->application) : nullptr;
}

int ZynGPUTcl_fillApi(void *table) {
  ZynLog_print(ZYN_LOG_DEBUG, "", "Initializing ZynGPU Tcl stub...");
  if (!table) return -1;
  auto *api = static_cast<ZynGPUTclApi *>(table);
  api->version = 1;
  api->getApplication = ZynGPUTcl_getApplication;
  return 0;
}

int ZynGpuTcl_interpInit(Tcl_Interp *interp) {
  if (!Tcl_InitStubs(interp, "9.0", 0)) return TCL_ERROR;
  QornUtilsPackage *package = QornUtils_findPackage(interp, kPackage);
  if (!package) {
    if (ZynGpuTcl_globalInit(interp) != 0) return TCL_ERROR;
    package = QornUtils_getPackage(interp, kPackage);
    if (!package) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynGPU interp init");
  if (!QornUtilsPackage_getClientData(package)) {
    auto *state = static_cast<InterpState *>(ZynMem_calloc(1, sizeof(InterpState)));
    if (!state) return TCL_ERROR;
    state->interp = interp;
    QornUtilsPackage_setClientData(package, state);
  }
  QornUtilsPackage_setApiProc(package, ZynGPUTcl_fillApi);
  QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(package, kPackage),
                                     destroyHandle);
  Tcl_CreateObjCommand2(interp, "zyngpu", zyngpuCommand, nullptr, nullptr);
  if (Tcl_PkgProvideEx(interp, kPackage, kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, interpFini);
  return TCL_OK;
}

}  // extern "C"
