// The Tk start-up glue: the qorn::tk package and its start-up command, Tk's packages with Tk's
// script library taken from the built-in archive, the once-per-process X11 set-up, the named
// fonts' sizes, and the Tk console with the wrapper that hands hide, show and title to Qorn's own
// console script. X11 and Xft are bound at run time: Tk starts only after both were found.
#include "qorn/tkglue.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <tk.h>

#include "qorn/app.h"
#include "qorn/commands.h"
#include "qorn/packages.h"
#include "tk_scripts.h"
#include "zynbinder/stub_fontconfig.h"
#include "zynbinder/stub_x11.h"
#include "zynbinder/stub_xft.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"

namespace {

const char *const kQornTkVersion = "2.0";

// Xft 2.0.0 itself (20000) lacks what Tk's font engine calls.
constexpr int kOldestXft = 20000;

ZynOnce gX11Once = ZYN_ONCE_INIT;

void setUpX11() {
  XInitThreads();
  XrmInitialize();
  // With "" Xlib takes the modifiers from XMODIFIERS; the others are the fall-backs in turn.
  if (XSetLocaleModifiers("") == nullptr && XSetLocaleModifiers("@im=local") == nullptr &&
      XSetLocaleModifiers("@im=") == nullptr) {
    XSetLocaleModifiers("@im=none");
  }
}

const char *errorInfo(Tcl_Interp *interp) {
  const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  return info != nullptr ? info : Tcl_GetStringResult(interp);
}

// TCL_ERROR with the message when a library Tk needs is missing.
int checkLibraries(Tcl_Interp *interp) {
  const char *missing = QornTk_missingLibrary();
  if (missing == nullptr) return TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(missing, -1));
  return TCL_ERROR;
}

// ::qorn::qorntk permission ?arg ...?: an empty answer, whatever is asked (nothing is refused).
int qorntkCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"permission", nullptr};
  int index;
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
    return TCL_ERROR;
  }
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) !=
      TCL_OK)
    return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int qorntkInitCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"preinit", "postinit", "init", nullptr};
  enum { PREINIT, POSTINIT, INIT };
  Tcl_ResetResult(interp);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) !=
      TCL_OK)
    return TCL_ERROR;
  switch (index) {
    case PREINIT:
      return QornTk_evalTkInit(interp);
    case POSTINIT:
      Tcl_CreateObjCommand(interp, "::qorn::qorntk", qorntkCommand, nullptr, nullptr);
      return TCL_OK;
    default:
      QornTk_initX11();
      return TCL_OK;
  }
}

void provideQornTk(Tcl_Interp *interp) {
  Tcl_CreateObjCommand(interp, "::qorn::qorntkInit", qorntkInitCommand, nullptr, nullptr);
  Tcl_PkgProvideEx(interp, "qorn::tk", kQornTkVersion, nullptr);
}

// What both inits of Tk share: the libraries, the X11 set-up, the pre-Tk script, Tk itself and
// the font sizes, each failure returned as it stands.
int startTk(Tcl_Interp *interp, int (*init)(Tcl_Interp *)) {
  if (checkLibraries(interp) != TCL_OK) return TCL_ERROR;
  QornTk_initX11();
  if (Tcl_EvalEx(interp, qorn::kPreTkScript, -1, 0) != TCL_OK) return TCL_ERROR;
  if (init(interp) != TCL_OK) return TCL_ERROR;
  return Tcl_EvalEx(interp, qorn::kTkFontScript, -1, 0);
}

// ---- The console wrapper ----------------------------------------------------------------------

// Tk's own console command, as it was before the wrapper took its place.
struct SavedConsole {
  Tcl_CmdInfo info;
};

int callTkConsole(SavedConsole *saved, Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *script) {
  Tcl_Obj *words[3] = {name, Tcl_NewStringObj("eval", 4), script};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  int code;
  if (saved->info.isNativeObjectProc == 2 && saved->info.objProc2 != nullptr) {
    code = saved->info.objProc2(saved->info.objClientData2, interp, 3, words);
  } else {
    code = saved->info.objProc(saved->info.objClientData, interp, 3, words);
  }
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  return code;
}

int consoleCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"eval", "hide", "show", "title", nullptr};
  enum { EVAL, HIDE, SHOW, TITLE };
  auto *saved = static_cast<SavedConsole *>(clientData);
  if (saved == nullptr) return TCL_ERROR;
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) !=
      TCL_OK)
    return TCL_ERROR;
  Tcl_Obj *script;
  switch (index) {
    case EVAL:
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "script");
        return TCL_ERROR;
      }
      script = objv[2];
      break;
    case HIDE:
    case SHOW:
      if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
      }
      script = Tcl_NewStringObj(
          index == HIDE ? "::qorn::console::console hide" : "::qorn::console::console show", -1);
      break;
    default:
      if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?title?");
        return TCL_ERROR;
      }
      script = Tcl_NewStringObj("::qorn::console::console title", -1);
      if (objc == 3) Tcl_ListObjAppendElement(nullptr, script, objv[2]);
      break;
  }
  return callTkConsole(saved, interp, objv[0], script);
}

void deleteConsoleWrapper(void *clientData) {
  auto *saved = static_cast<SavedConsole *>(clientData);
  if (saved->info.deleteProc != nullptr) saved->info.deleteProc(saved->info.deleteData);
  Tcl_Free(saved);
}

}  // namespace

extern "C" {

const char *QornTk_missingLibrary(void) {
  if (ZynStubX11_getGlobal() == nullptr) return "libX11 not available";
  if (ZynStubFontconfig_getGlobal() == nullptr) return "libfontconfig not available";
  if (!XftInit("") || XftGetVersion() <= kOldestXft) return "libXft not available";
  return nullptr;
}

void QornTk_initX11(void) {
  // Every X11 call would end the process without the library; Tk's inits have checked it.
  if (ZynStubX11_getGlobal() != nullptr) ZynThread_once(&gX11Once, setUpX11);
}

int QornTk_evalTkInit(Tcl_Interp *interp) {
  if (Tcl_EvalEx(interp, qorn::kTkInitScript, -1, TCL_EVAL_GLOBAL) == TCL_OK) return TCL_OK;
  ZynLog_print(4, "", "pre-init script for main interpreter failed: %s", errorInfo(interp));
  return TCL_ERROR;
}

int QornTk_packageInit(Tcl_Interp *interp) {
  provideQornTk(interp);
  return TCL_OK;
}

int QornTk_tkInit(Tcl_Interp *interp) {
  provideQornTk(interp);
  if (startTk(interp, Tk_Init) != TCL_OK) return TCL_ERROR;
  return QornSnapshot_packageInit(interp);
}

int QornTk_tkSafeInit(Tcl_Interp *interp) { return startTk(interp, Tk_SafeInit); }

int QornTk_registerPackages(Tcl_Interp *interp) {
  QornApp_addStaticPackage(interp, "qorn::tk", kQornTkVersion, QornTk_packageInit,
                           QornTk_packageInit);
  QornApp_addStaticPackage(interp, "Tk", TK_PATCH_LEVEL, QornTk_tkInit, QornTk_tkSafeInit);
  QornApp_addStaticPackage(interp, "tk", TK_PATCH_LEVEL, QornTk_tkInit, QornTk_tkSafeInit);
  provideQornTk(interp);
  QornTk_evalTkInit(interp);
  return 0;
}

int QornConsole_wrap(Tcl_Interp *interp) {
  Tcl_Obj *name = Tcl_NewStringObj("::console", -1);
  Tcl_IncrRefCount(name);
  Tcl_Command token = Tcl_GetCommandFromObj(interp, name);
  Tcl_DecrRefCount(name);
  if (token == nullptr) return 1;
  auto *saved = static_cast<SavedConsole *>(Tcl_Alloc(sizeof(SavedConsole)));
  if (!Tcl_GetCommandInfoFromToken(token, &saved->info)) {
    Tcl_Free(saved);
    return 1;
  }
  Tcl_CmdInfo wrapper = saved->info;
  wrapper.isNativeObjectProc = 1;
  wrapper.objProc = consoleCommand;
  wrapper.objClientData = saved;
  wrapper.objProc2 = nullptr;
  wrapper.objClientData2 = nullptr;
  wrapper.deleteProc = deleteConsoleWrapper;
  wrapper.deleteData = saved;
  Tcl_SetCommandInfoFromToken(token, &wrapper);
  return 0;
}

int QornTk_createConsole(Tcl_Interp *interp, int show) {
  // The console starts a Tk of its own, in its own interpreter.
  if (checkLibraries(interp) != TCL_OK) {
    ZynLog_print(4, "", "Tk_CreateConsoleWindow failed: %s", Tcl_GetStringResult(interp));
    return TCL_ERROR;
  }
  QornTk_initX11();
  // Tk's console channels take the place of the process's standard channels, which are held here
  // for the life of the process: descriptors 0 to 2 stay open under the console (the log writes to
  // 2), and the channels come back when the console does not come up.
  static const int kinds[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
  Tcl_Channel own[3];
  for (int i = 0; i < 3; i++) {
    own[i] = Tcl_GetStdChannel(kinds[i]);
    if (own[i] != nullptr) Tcl_RegisterChannel(nullptr, own[i]);
  }
  Tk_InitConsoleChannels(interp);
  for (int kind : kinds) {
    if (Tcl_Channel chan = Tcl_GetStdChannel(kind)) Tcl_RegisterChannel(interp, chan);
  }
  if (Tk_CreateConsoleWindow(interp) != TCL_OK) {
    ZynLog_print(4, "", "Tk_CreateConsoleWindow failed: %s", errorInfo(interp));
    for (int i = 0; i < 3; i++) {
      Tcl_Channel console = Tcl_GetStdChannel(kinds[i]);
      if (console == own[i]) continue;
      Tcl_SetStdChannel(own[i], kinds[i]);
      if (console != nullptr) Tcl_UnregisterChannel(interp, console);
      if (own[i] != nullptr && !Tcl_IsChannelRegistered(interp, own[i]))
        Tcl_RegisterChannel(interp, own[i]);
    }
    return TCL_ERROR;
  }
  QornConsole_wrap(interp);
  if (Tcl_EvalEx(interp, show ? "console show" : "console hide", -1,
                 TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK &&
      show) {
    Tcl_AddErrorInfo(interp, "");
    QornApp_printMessage(errorInfo(interp), "Qorn console");
  }
  return TCL_OK;
}

}  // extern "C"
