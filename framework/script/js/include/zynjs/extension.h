/* What a context can do beyond the engine's built-ins: named extensions (with data, a finalizer,
   a poll run by every step and a due time), event handlers run by every step, and the built-in
   extensions "timer" (timers and the performance clock), "DOM" (window and document), "worker",
   "system" and "web", plus the console and __loadScript every context gets. */
#ifndef ZYNJS_EXTENSION_H
#define ZYNJS_EXTENSION_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

typedef void (*ZynJSExtensionFinalizer)(ZynJSExtension *extension, void *argument);
/* A poll reports work done (> 0), nothing done but something waiting (0) or nothing to do (< 0). */
typedef int (*ZynJSExtensionPoll)(ZynJSExtension *extension, void *argument);
/* Microseconds until the extension has work (0: now), or -1 when it waits for nothing timed. */
typedef int64_t (*ZynJSExtensionDue)(ZynJSExtension *extension, void *argument);
/* A handler reports removal (< 0), nothing done (0) or work done (> 0). */
typedef int (*ZynJSEventHandlerFn)(ZynJSContext *ctx, void *argument);
/* Microseconds until the handler has work (0: now), or -1 when it waits for nothing timed. */
typedef int64_t (*ZynJSEventHandlerDue)(ZynJSContext *ctx, void *argument);
/* Lets go of what a handler's argument holds, when the handler goes. */
typedef void (*ZynJSEventHandlerRelease)(void *argument);

/* Classes "ZynJSExtension", "ZynJSEventHandler" and "ZynJSTimer". */
ZYN_CLASS_DECLARE(ZynJSExtension)
ZYN_CLASS_DECLARE(ZynJSEventHandler)
ZYN_CLASS_DECLARE(ZynJSTimer)

/* A new extension under name in the context's table (which owns it; the pointer is borrowed);
   null for an empty or present name or on failure. */
ZynJSExtension *ZynJSContext_createExtension(ZynJSContext *ctx, const char *name);
ZynJSExtension *ZynJSContext_findExtension(ZynJSContext *ctx, const char *name);
/* Removes it (its finalizer runs when its last reference goes); 0, or -1 when absent. */
int ZynJSContext_removeExtension(ZynJSContext *ctx, const char *name);

ZynJSContext *ZynJSExtension_getContext(ZynJSExtension *extension);
int ZynJSExtension_setData(ZynJSExtension *extension, void *data);
void *ZynJSExtension_getData(ZynJSExtension *extension);
int ZynJSExtension_setFinalizer(ZynJSExtension *extension, ZynJSExtensionFinalizer fn,
                                void *argument);
int ZynJSExtension_setPoll(ZynJSExtension *extension, ZynJSExtensionPoll fn, void *argument);
int ZynJSExtension_setDue(ZynJSExtension *extension, ZynJSExtensionDue fn, void *argument);

/* Each extension's poll in insertion order; the number of polls that reported >= 0, or -1 when
   none did. */
int ZynJSContext_pollExtensions(ZynJSContext *ctx);

/* A new handler (owned by the context's table; borrowed), or null. */
ZynJSEventHandler *ZynJSContext_addEventHandler(ZynJSContext *ctx, ZynJSEventHandlerFn fn,
                                                void *argument);
int ZynJSContext_removeEventHandler(ZynJSContext *ctx, ZynJSEventHandler *handler);
/* The handler's due function (what ZynJSContext_getNextDue asks it) and the function that
   releases its argument when it goes; 0, or -1 for null. */
int ZynJSEventHandler_setDue(ZynJSEventHandler *handler, ZynJSEventHandlerDue fn);
int ZynJSEventHandler_setRelease(ZynJSEventHandler *handler, ZynJSEventHandlerRelease fn);
/* Each handler once, in insertion order; the number that reported work, or -1 when none
   reported >= 0. */
int ZynJSContext_runEventHandlers(ZynJSContext *ctx);

/* Enables a named extension: "worker", "system", "timer", "DOM" or "web" (worker, timer, DOM),
   any letter case. 0, or -1 for an unknown name, without an engine context or on failure. */
int ZynJSContext_addExtension(ZynJSContext *ctx, const char *name);
int ZynJSContext_addTimerExtension(ZynJSContext *ctx);
int ZynJSContext_addDOMExtension(ZynJSContext *ctx);

/* Installed by ZynJSContext_new: console.log/info/warn/error and print; __loadScript. */
int ZynJSContext_addConsole(ZynJSContext *ctx);
int ZynJSContext_addLoadScript(ZynJSContext *ctx);

/* The natives behind them: texts separated by blanks and a newline on standard output; a file
   evaluated as a global script in the calling context. */
JSValue ZynJS_consolePrint(JSContext *jctx, JSValueConst self, int argc, JSValueConst *argv);
JSValue ZynJS_loadScript(JSContext *jctx, JSValueConst self, int argc, JSValueConst *argv);

ZYN_END_DECLS

#endif
