/* The qorn executable's driver: process-wide start-up state, the main driver that turns the
   process runtime into a running interpreter, and the application-init callback. */
#ifndef QORN_APP_H
#define QORN_APP_H

#include <tcl.h>

#include "zynsal/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the shell: normalises the arguments, scans -applet and -qornid, creates the main
   interpreter with its context and enters the main loop, which ends the process. Returns 1 only
   when it returns at all. The runtime may be null (a fresh one is made). */
int QornApp_run(ZynRuntime *runtime, Tcl_AppInitProc *appInit, int32_t consoleMode);

/* The application-init callback handed to the main loop. */
int QornApp_init(Tcl_Interp *interp);

/* Registers the application exit handler once per process; returns 0. */
int QornApp_initExitOnce(void);

/* Stores a private copy of the id (null or empty clears it); returns 0. */
int QornApp_setAppId(const char *id);
/* A new copy of the stored id (free it with Tcl_Free), or null when unset. */
char *QornApp_getAppId(void);

/* 1 when standard input counts as interactive (a terminal, a pipe, a file ...), 2 for a character
   device without blocks such as /dev/null, or when it cannot be examined. */
int QornApp_stdinKind(void);

/* Logs a warning with an empty tag: "title: text", or just the text without a title. */
void QornApp_printMessage(const char *text, const char *title);

/* Start-up state read by the application init and the qorn package. */
int32_t QornApp_getConsoleMode(void);
int32_t QornApp_getAppletFlag(void);
/* The argument after the last leading -qornid (points into the runtime's arguments), or null. */
const char *QornApp_getPendingAppId(void);
void QornApp_clearPendingAppId(void);

/* Start-up mode: 0 plain script or none, 2 ZIP script mounted at main, 3 the executable's own
   archive mounted at main. */
int32_t QornApp_getStartupMode(void);

/* Index in argv of the argument that names the start-up script (the first argument after the
   program name and, without -applet, after the leading -qornid pairs, when it is not empty and
   does not begin with "-"), or -1. */
int QornApp_scriptArgument(int argc, char *const *argv);
/* 1 when the command line names a start-up script that the application init never reached. */
int QornApp_namesUnchosenScript(void);
/* Called by the application init once it has chosen the start-up script. */
void QornApp_markScriptChosen(void);

/* Sets the password with which the executable opens an encrypted archive of its own (a build
   setting of the executable; the text must live as long as the process). Null or empty: none. */
void QornApp_setArchivePassword(const char *password);

/* A new path value <VFS root>/main with one reference for the caller. */
Tcl_Obj *QornApp_mainMountPoint(void);

/* The shell's process-exit hook; it has no work and returns 0. */
int QornApp_exitHook(void);

#ifdef __cplusplus
}
#endif

#endif
