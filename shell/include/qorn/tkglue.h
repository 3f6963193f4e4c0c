/* The Tk start-up glue: the packages of the Tk side (qorn::tk, Tk and tk), Tk's start-up with its
   script library from the built-in archive, the once-per-process X11 set-up, and the Tk console
   with the wrapper that hands its hide, show and title to Qorn's console script. */
#ifndef QORN_TKGLUE_H
#define QORN_TKGLUE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers qorn::tk, Tk and tk as static packages, creates ::qorn::qorntkInit and provides
   qorn::tk in the interpreter, and defines tkInit there (a failure is only logged). Returns 0. */
int QornTk_registerPackages(Tcl_Interp *interp);
/* Init and safe init of qorn::tk: creates ::qorn::qorntkInit and provides qorn::tk; TCL_OK. */
int QornTk_packageInit(Tcl_Interp *interp);
/* Init of Tk in a trusted interpreter: checks that libX11 and a usable libXft can be loaded, runs
   the X11 set-up, the pre-Tk script, Tk_Init, the font sizes and the snapshot package. */
int QornTk_tkInit(Tcl_Interp *interp);
/* The same for a safe interpreter, without commands of its own or the snapshot package. */
int QornTk_tkSafeInit(Tcl_Interp *interp);
/* Defines tkInit in the interpreter; TCL_ERROR (after a log line) when that fails. */
int QornTk_evalTkInit(Tcl_Interp *interp);
/* The X11 set-up (threads, resource manager, input-method modifiers), once per process; nothing
   when libX11 cannot be loaded. */
void QornTk_initX11(void);
/* Null when Tk can start as far as its libraries go, else the message that says which library is
   missing ("libX11 not available", "libXft not available" ...). */
const char *QornTk_missingLibrary(void);

/* Creates the Tk console of the interpreter, wraps its command and shows or hides it. TCL_ERROR
   (after a log line) when it cannot be created; the standard channels are then the ones the
   process had. */
int QornTk_createConsole(Tcl_Interp *interp, int show);
/* Replaces ::console by the wrapper that sends hide, show and title to ::qorn::console::console
   in the console's interpreter; 0 when done, 1 when there is no ::console. */
int QornConsole_wrap(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
