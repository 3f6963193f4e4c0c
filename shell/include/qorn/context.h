/* QornContext, the shell's per-interpreter application context (association "__qorncontext"),
   and the shell's main loop with its prompt printer and standard-input handler. */
#ifndef QORN_CONTEXT_H
#define QORN_CONTEXT_H

#include <tcl.h>

#include "zynsal/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QornContext QornContext;

/* Run modes the exit paths look at. */
enum { QORN_RUN_IDLE = 0, QORN_RUN_STARTUP_SCRIPT = 3, QORN_RUN_EXITING = 4, QORN_RUN_EXITED = 5 };

/* The interpreter's context with a new reference, created and attached when missing; null on
   failure. */
QornContext *QornContext_get(Tcl_Interp *interp);
/* The attached context with a new reference, or null. */
QornContext *QornContext_find(Tcl_Interp *interp);
/* Drops one reference. */
void QornContext_release(QornContext *ctx);
/* The runtime with a new reference, or null. */
ZynRuntime *QornContext_getRuntime(QornContext *ctx);
/* Retains and stores the runtime, releasing the previous one: 0, or 1 on a null context or a
   runtime that cannot be retained. */
int QornContext_attachRuntime(QornContext *ctx, ZynRuntime *runtime);
/* Makes the context (retained) the calling thread's current one; null clears. 0, or 1. */
int QornContext_setCurrent(QornContext *ctx);
/* The calling thread's current context with a new reference, or null. */
QornContext *QornContext_getCurrent(void);

int32_t QornContext_getRunMode(QornContext *ctx);
void QornContext_setRunMode(QornContext *ctx, int32_t mode);
Tcl_Interp *QornContext_getInterp(QornContext *ctx);

/* The shell's main loop: 1 when the context cannot be registered; otherwise the process ends in
   Tcl_Exit. */
int QornShell_mainLoop(Tcl_AppInitProc *appInit, Tcl_Interp *interp);
/* Prints the prompt the context's prompt state selects. */
void QornShell_prompt(Tcl_Interp *interp, QornContext *ctx);
/* Channel handler on standard input while an event loop (Tk's) runs. */
void QornShell_stdinHandler(void *clientData, int mask);

#ifdef __cplusplus
}
#endif

#endif
