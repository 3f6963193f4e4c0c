// The vision package's life cycle: a process-wide init under the package's own lock (it needs the
// lumora package's record and function table, and registers the extra model loaders), and a
// record per interpreter.
#include "lumora/stubs.h"
#include "lumora/vision.h"
#include "vision_internal.h"
#include "zynmind/loader.h"
#include "zynsal/log.h"

using namespace lumoravision::detail;

namespace {

constexpr const char *kTag = "lumoravision";
constexpr const char *kVersion = "0.10";

// -1 before the global init, 1 after it, 0 once it failed or the global fini ran.
QORN_UTILS_PACKAGE_LOCK(GlobalLock)
int gGlobalState = -1;

void globalFiniHandler(void *) { LumoraVision_globalFini(); }

}  // namespace

namespace lumoravision::detail {

int fail(Tcl_Interp *interp, const char *message) {
  return failObj(interp, Tcl_NewStringObj(message, -1));
}

int failObj(Tcl_Interp *interp, Tcl_Obj *message) {
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

}  // namespace lumoravision::detail

extern "C" {

int LumoraVision_globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == 0) {
    fail(interp, "package 'lumora::vision' global initialization failed");
    return 1;
  }
  // Still -1 afterwards: loading lumora first makes a later attempt succeed.
  if (!QornUtils_findPackage(interp, "lumora")) {
    fail(interp, "package 'lumora' is needed");
    return 1;
  }
  if (LumoraStubs_init(interp) != 0) {
    gGlobalState = 0;
    fail(interp, "package 'lumora' stub initialization failed");
    return 1;
  }
  ZynCNNLoader_registerTflite();
  ZynCNNLoader_registerJson();
  Tcl_CreateExitHandler(globalFiniHandler, nullptr);
  gGlobalState = 1;
  return 0;
}

void LumoraVision_globalFini(void) {
  GlobalLock lock;
  if (gGlobalState > 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "LumoraVision global fini");
    gGlobalState = 0;
  }
}

void LumoraVision_interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "LumoraVision interp fini");
  // The state goes with ::lumora::vision, which may outlive the record.
  QornUtilsPackage_setClientData(package, nullptr);
}

int LumoraVision_interpInit(Tcl_Interp *interp) {
  if (!Tcl_InitStubs(interp, "9.0", 0)) return TCL_ERROR;
  QornUtilsPackage *package = QornUtils_findPackage(interp, "lumora::vision");
  if (!package) {
    if (LumoraVision_globalInit(interp) != 0) return TCL_ERROR;
    package = QornUtils_getPackage(interp, "lumora::vision");
    if (!package) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "LumoraVision interp init");
  if (LumoraVision_createCnnCommands(interp) != 0) return TCL_ERROR;
  LumoraVisionState *state = lumoravision::detail::createVisionCommand(interp, package);
  if (!state) return TCL_ERROR;
  QornUtilsPackage_setClientData(package, state);
  Tcl_ResetResult(interp);
  if (Tcl_PkgProvideEx(interp, "lumora::vision", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, LumoraVision_interpFini);
  return TCL_OK;
}

}  // extern "C"
