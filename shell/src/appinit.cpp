// The application-init callback: turns a bare interpreter into the shell. It registers the static
// packages, mounts the built-in core archive under the VFS root, boots Tcl from it, chooses the
// start-up script and evaluates it itself.
#include <unistd.h>

#include <cstring>

#include "boot_scripts.h"
#include "qorn/app.h"
#include "qorn/context.h"
#include "qorn/packages.h"
#include "qorn/qorn.h"
#include "qorn/tkglue.h"
#include "qvfs/qvfs.h"
#include "tcl_private.h"
#include "zynsal/log.h"
#include "zynsal/sysinfo.h"

namespace {

// The password with which the executable opens its own encrypted archive: a build setting of
// the executable, handed over by its entry (QornApp_setArchivePassword).
const char *gArchivePassword = "";

int32_t gStartupMode = 0;

// <VFS root>/<name> with one reference for the caller.
Tcl_Obj *belowVfsRoot(const char *name) { return Qvfs_joinPath(Qorn_getVfsRoot(), 1, &name); }

bool mountAtMain(Tcl_Interp *interp, Tcl_Obj *file, const char *password) {
  Tcl_Obj *main = QornApp_mainMountPoint();
  int length = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
  QvfsArchive *archive = Qvfs_mountFile(
      interp, file, main, reinterpret_cast<const unsigned char *>(password), length, 0);
  Tcl_DecrRefCount(main);
  Tcl_ResetResult(interp);
  return archive != nullptr;
}

bool readable(Tcl_Obj *path) { return Tcl_FSAccess(path, R_OK) == 0; }

// Scripts start as in plain Tcl, where neither errorInfo nor errorCode exists yet.
void clearErrorState(Tcl_Interp *interp) {
  Tcl_UnsetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  Tcl_UnsetVar2(interp, "errorCode", nullptr, TCL_GLOBAL_ONLY);
}

// The first argument, after the leading -qornid pairs unless the applet launcher runs, names the
// start-up script when it does not begin with "-"; it then leaves argv and becomes argv0.
void takeScriptFromArgv(Tcl_Interp *interp, int *guiFlag) {
  Tcl_Obj *argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Size count;
  Tcl_Obj **elems;
  if (argv == nullptr || Tcl_ListObjGetElements(nullptr, argv, &count, &elems) != TCL_OK) return;
  Tcl_Size i = 0;
  if (!QornApp_getAppletFlag()) {
    while (i + 1 < count && std::strcmp(Tcl_GetString(elems[i]), "-qornid") == 0) i += 2;
  }
  if (i >= count) return;
  const char *first = Tcl_GetString(elems[i]);
  if (first[0] == '\0') return;
  if (first[0] == '-') {
    *guiFlag = std::strcmp(first, "-gui") == 0;
    return;
  }
  Tcl_Obj *script = elems[i];
  Tcl_IncrRefCount(script);
  Tcl_SetStartupScript(script, nullptr);
  Tcl_SetVar2Ex(interp, "argv0", nullptr, script, TCL_GLOBAL_ONLY);
  if (Tcl_IsShared(argv)) argv = Tcl_DuplicateObj(argv);
  Tcl_ListObjReplace(nullptr, argv, i, 1, 0, nullptr);
  Tcl_SetVar2Ex(interp, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
  Tcl_Obj *argc = Tcl_GetVar2Ex(interp, "argc", nullptr, TCL_GLOBAL_ONLY);
  Tcl_WideInt n = count;
  if (argc != nullptr) Tcl_GetWideIntFromObj(nullptr, argc, &n);
  Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewWideIntObj(n - 1), TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(script);
}

void chooseStartupScript(Tcl_Interp *interp, int *guiFlag) {
  Tcl_Obj *exe = Tcl_NewStringObj(Tcl_GetNameOfExecutable(), -1);
  Tcl_IncrRefCount(exe);
  bool ownArchive = mountAtMain(interp, exe, nullptr) ||
                    (gArchivePassword[0] != '\0' && mountAtMain(interp, exe, gArchivePassword));
  Tcl_DecrRefCount(exe);
  int32_t mode = 0;
  bool lookForMain = false;
  if (ownArchive) {
    mode = 3;
    *guiFlag = 0;
    lookForMain = true;
  } else {
    takeScriptFromArgv(interp, guiFlag);
    if (Tcl_Obj *script = Tcl_GetStartupScript(nullptr)) {
      Tcl_IncrRefCount(script);
      if (mountAtMain(interp, script, nullptr)) {
        mode = 2;
        lookForMain = true;
      }
      Tcl_DecrRefCount(script);
    }
  }
  if (lookForMain) {
    Tcl_Obj *main = QornApp_mainMountPoint();
    const char *tail = "main.tcl";
    Tcl_Obj *mainTcl = Qvfs_joinPath(main, 1, &tail);
    if (readable(mainTcl)) {
      Tcl_SetStartupScript(mainTcl, nullptr);
    } else {
      Tcl_SetStartupScript(nullptr, nullptr);
      mode = 0;
    }
    Tcl_DecrRefCount(mainTcl);
    Tcl_DecrRefCount(main);
  }
  gStartupMode = mode;
  QornApp_markScriptChosen();
}

// Falls back to a main.tcl of the script library when nothing else was chosen.
void chooseLibraryMain(Tcl_Interp *interp) {
  static const char *const candidates[] = {"file join $::qorn::qorn(library) main.tcl",
                                           "file join [file dirname $::tcl_library] main.tcl"};
  for (const char *c : candidates) {
    if (Tcl_EvalEx(interp, c, -1, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK) continue;
    Tcl_Obj *path = Tcl_GetObjResult(interp);
    Tcl_Size n;
    Tcl_GetStringFromObj(path, &n);
    if (n > 0 && readable(path)) {
      Tcl_SetStartupScript(path, nullptr);
      break;
    }
  }
  Tcl_ResetResult(interp);
}

// Whether the Tk console is made: 0 none, 1 shown, -1 hidden. A console mode handed to the
// driver decides; by default a standard input that cannot be typed at (such as /dev/null) without
// a script brings it up, and so does -gui, shown only when there is no script to run.
int consoleWanted(int stdinKind, int guiFlag, bool haveScript) {
  int32_t mode = QornApp_getConsoleMode();
  if (mode > 0) return -1;
  if (mode == 0) return 0;
  if (stdinKind == 2 && !haveScript) return 1;
  if (guiFlag) return haveScript ? -1 : 1;
  return 0;
}

}  // namespace

extern "C" {

int32_t QornApp_getStartupMode(void) { return gStartupMode; }

void QornApp_setArchivePassword(const char *password) {
  gArchivePassword = password != nullptr ? password : "";
}

Tcl_Obj *QornApp_mainMountPoint(void) { return belowVfsRoot("main"); }

int QornApp_init(Tcl_Interp *interp) {
  Tcl_SetStartupScript(nullptr, nullptr);
  if (Tcl_PkgRequireEx(interp, "Tcl", "9.0", 0, nullptr) == nullptr) return TCL_ERROR;
  QornApp_initExitOnce();
  int stdinKind = QornApp_stdinKind();
  Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/.qornrc", TCL_GLOBAL_ONLY);
  if (ZynSystem_isValgrind()) Tcl_PutEnv("TCL_FINALIZE_ON_EXIT=1");

  QornApp_registerCorePackages(interp);
  if (Qorn_packageInit(interp) != 0) return TCL_ERROR;
  Qvfs_setVfsRootSource(Qorn_getVfsRoot);
  QornTk_registerPackages(interp);

  Tcl_Obj *core = belowVfsRoot("core");
  Tcl_Obj *coreType = Tcl_NewStringObj("core", 4);
  Tcl_IncrRefCount(coreType);
  int mounted = Qvfs_mountVfsType(interp, coreType, core);
  Tcl_DecrRefCount(coreType);
  Tcl_DecrRefCount(core);
  if (mounted != 0) {
    ZynLog_print(4, "", "failed to mount Qorn VFS");
    return TCL_ERROR;
  }
  QornApp_registerTkPackages(interp);
  QornApp_registerExtensionPackages(interp);

  Tcl_SetPreInitScript(qorn::kPreInitScript);
  if (Tcl_EvalEx(interp, qorn::kBootScript, -1, 0) != TCL_OK) return TCL_ERROR;
  if (Tcl_Init(interp) != TCL_OK) {
    const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    ZynLog_print(4, "", "Tcl_Init Failed : %s", info != nullptr ? info : "");
    return TCL_ERROR;
  }

  TclpSetInitialEncodings();
  if (const char *pending = QornApp_getPendingAppId()) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, pending, -1, &ds);
    QornApp_clearPendingAppId();
    QornApp_setAppId(Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
  }

  if (Tcl_EvalEx(interp, "file join [file dirname $tcl_library] init.tcl", -1,
                 TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) == TCL_OK) {
    Tcl_Obj *extra = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(extra);
    if (readable(extra)) Tcl_FSEvalFile(interp, extra);
    Tcl_DecrRefCount(extra);
  }

  if (QornApp_getAppletFlag()) {
    Tcl_SetStartupScript(Qorn_libraryPath("applets/applets.tcl"), nullptr);
  }
  int guiFlag = 0;
  chooseStartupScript(interp, &guiFlag);
  if (Tcl_GetStartupScript(nullptr) == nullptr) chooseLibraryMain(interp);
  bool haveScript = Tcl_GetStartupScript(nullptr) != nullptr;
  Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr, Tcl_NewWideIntObj(haveScript ? 0 : 1),
                TCL_GLOBAL_ONLY);
  if (int console = consoleWanted(stdinKind, guiFlag, haveScript)) {
    if (QornTk_createConsole(interp, console > 0) != TCL_OK) return TCL_ERROR;
  }

  clearErrorState(interp);
  Tcl_ResetResult(interp);
  const char *encoding = nullptr;
  Tcl_Obj *script = Tcl_GetStartupScript(&encoding);
  Tcl_Size length = 0;
  if (script == nullptr || (Tcl_GetStringFromObj(script, &length), length == 0)) return TCL_OK;
  Tcl_IncrRefCount(script);

  QornContext *ctx = QornContext_get(interp);
  QornContext_setRunMode(ctx, QORN_RUN_STARTUP_SCRIPT);
  Tcl_ResetResult(interp);
  int code = Tcl_FSEvalFileEx(interp, script, encoding);
  QornContext_setRunMode(ctx, QORN_RUN_IDLE);
  QornContext_release(ctx);
  Tcl_DecrRefCount(script);

  if (code != TCL_OK) {
    if (Tcl_InterpDeleted(interp)) Tcl_Exit(1);
    Tcl_AddErrorInfo(interp, "");
    const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    QornApp_printMessage(info != nullptr ? info : Tcl_GetStringResult(interp), nullptr);
    Tcl_DeleteInterp(interp);
    Tcl_Exit(1);
  }
  if (Tcl_InterpDeleted(interp)) Tcl_Exit(0);
  Tcl_SetStartupScript(Qorn_libraryPath("blank.tcl"), nullptr);
  // The script has run: what it caught stays readable to its event handlers (errorCode as it
  // left it, errorInfo empty), unlike the start, where neither exists yet.
  Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
  Tcl_ResetResult(interp);
  return TCL_OK;
}
}
