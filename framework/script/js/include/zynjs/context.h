/* ZynJSContext: one engine context with its console, its extensions and event handlers, its
   optional worker, and the evaluation, call and event-loop entry points of the binding. */
#ifndef ZYNJS_CONTEXT_H
#define ZYNJS_CONTEXT_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* Evaluation flags of ZynJSContext_evalSource (the engine's own values). */
#define ZYNJS_EVAL_GLOBAL 0
#define ZYNJS_EVAL_MODULE 1
#define ZYNJS_EVAL_COMPILE_ONLY 32

/* Class "ZynJSContext": the class family without its plain allocator, since ZynJSContext_alloc
   allocates through the engine's allocator here. */
ZynClass *ZynJSContext_registerClass(void);
ZynClass *ZynJSContext_class(void);
ZynJSContext *ZynJSContext_retain(ZynJSContext *object);
ZynJSContext *ZynJSContext_recycle(ZynJSContext *object);
int32_t ZynJSContext_release(ZynJSContext *object);
int ZynJSContext_isInstance(const void *object);
int ZynJSContext_isShared(const ZynJSContext *object);

/* A new context in rt (retained), named by a copy of name (may be null), with console, print
   and __loadScript installed; one reference for the caller, or null. */
ZynJSContext *ZynJSContext_new(ZynJSRuntime *rt, const char *name);

/* The engine context (borrowed), and the wrapper of an engine context made here (or null). */
JSContext *ZynJSContext_getJSContext(ZynJSContext *ctx);
ZynJSContext *ZynJSContext_fromJSContext(JSContext *jctx);
/* The runtime (borrowed) and the name (borrowed, may be null). */
ZynJSRuntime *ZynJSContext_getRuntime(ZynJSContext *ctx);
const char *ZynJSContext_getName(ZynJSContext *ctx);

/* The runtime allocator of the context's runtime. */
void *ZynJSContext_alloc(ZynJSContext *ctx, uint64_t size);
void *ZynJSContext_realloc(ZynJSContext *ctx, void *block, uint64_t size);
void ZynJSContext_free(ZynJSContext *ctx, void *block);
char *ZynJSContext_strdup(ZynJSContext *ctx, const char *text);

/* Microseconds from the tree's time origin to the context's creation; microseconds and whole
   milliseconds since the creation (0 when the clock reads earlier). */
uint64_t ZynJSContext_getTimeOrigin(ZynJSContext *ctx);
uint64_t ZynJSContext_getElapsed(ZynJSContext *ctx);
uint64_t ZynJSContext_getElapsedMs(ZynJSContext *ctx);

/* Formatted output through the shared terminal, ended by its line terminator; the byte count or
   a negative value. */
int ZynJSContext_printf(ZynJSContext *ctx, const char *format, ...) ZYN_PRINTF(2, 3);

/* The worker the context runs in: set retains the new one and releases the old (0 or -1); get
   returns a new reference or null. */
int ZynJSContext_setWorker(ZynJSContext *ctx, ZynJSWorker *worker);
ZynJSWorker *ZynJSContext_getWorker(ZynJSContext *ctx);

/* How another thread wakes the thread that steps this context when it leaves work for it (a
   message from a worker): called on the posting thread with data. Ports made for the context
   take it over. 0, or -1 for null. */
typedef void (*ZynJSWakeFn)(void *data);
int ZynJSContext_setWakeup(ZynJSContext *ctx, ZynJSWakeFn fn, void *data);

/* Enables "timer", then sets the global scriptPath (when path is not empty) and scriptArgs (an
   array of the argc texts); 0 or -1. */
int ZynJSContext_setScriptArgs(ZynJSContext *ctx, const char *path, int argc,
                               const char *const *argv);

/* JS_Eval of text (length < 0: NUL-terminated) named file (null: "<input>") with the flags
   above; the engine value as it is (the caller owns it). JS_EXCEPTION without an engine
   context. */
JSValue ZynJSContext_evalSource(ZynJSContext *ctx, const char *text, int64_t length,
                                const char *file, int flags);
/* evalSource as a global script or (module non-zero) a module; an exception is printed first.
   The result wrapped (an exception marker too); null without an engine context. */
ZynJSValue *ZynJSContext_eval(ZynJSContext *ctx, const char *text, int64_t length, const char *file,
                              int module);
/* The same evaluation with the result dropped; 0, or -1 when it threw (printing nothing and
   leaving the exception pending). */
int ZynJSContext_evalScript(ZynJSContext *ctx, const char *text, int64_t length, const char *file,
                            int module);
/* Compiles without running; the compiled function or module wrapped, or null. */
ZynJSValue *ZynJSContext_compile(ZynJSContext *ctx, const char *text, int64_t length,
                                 const char *file, int module);
/* Runs a compiled value of this context (a module gets import.meta first); the result wrapped,
   null for values of another context or callable values. */
ZynJSValue *ZynJSContext_run(ZynJSContext *ctx, ZynJSValue *compiled);
/* Reads the file at path whole and evaluates it with flags; an exception of the script is
   printed. An empty path ("invalid empty file name") or an unreadable file ("could not load
   '<path>'") leaves a ReferenceError pending, unprinted. The result wrapped, or null. */
ZynJSValue *ZynJSContext_evalFile(ZynJSContext *ctx, const char *path, int flags);
/* Loads serialised byte code; with loadOnly a module is only registered (import.meta.main
   false), else it is resolved and run. 0, or -1 (an exception is printed). */
int ZynJSContext_evalBinary(ZynJSContext *ctx, const uint8_t *bytes, uint64_t length, int loadOnly);

/* The global of that name wrapped (an exception is printed), or null for an empty name. */
ZynJSValue *ZynJSContext_getGlobal(ZynJSContext *ctx, const char *name);
/* The global object of that name, made first when absent (of the engine class classId when it is
   not 0); wrapped when it is an object (the wrapper becomes its opaque pointer), else null. */
ZynJSValue *ZynJSContext_getGlobalObject(ZynJSContext *ctx, const char *name, JSClassID classId);
/* Calls fn with the global object as this and argc argument wrappers (all present); the result
   wrapped unprinted (an exception stays pending, the wrapper holds the marker); null when fn is
   not callable or an argument is missing. */
ZynJSValue *ZynJSContext_call(ZynJSContext *ctx, ZynJSValue *fn, int argc, ZynJSValue *const *argv);

/* Takes the pending exception and prints it: "Throw: " and its text, or an Error's text alone and
   then its stack. 0, or -1 without a context. */
int ZynJSContext_printException(ZynJSContext *ctx);
/* Takes and drops the pending exception; 0 or -1. */
int ZynJSContext_clearException(ZynJSContext *ctx);

/* import.meta of a module: url "builtin:<module name>" and main; 0, or -1 for a nameless
   module. */
int ZynJSContext_setBuiltinMeta(ZynJSContext *ctx, JSModuleDef *module, int main);

/* One turn of the event loop: the runtime's pending jobs, the event handlers, the extension
   polls. -1 when nothing was done, else a count of the work done. */
int ZynJSContext_step(ZynJSContext *ctx);
/* Steps until a step reports -1, then clears the handler and extension tables; 0 or -1. */
int ZynJSContext_runUntilIdle(ZynJSContext *ctx);
/* Releases the event-handler and extension tables (and with them the references they hold to
   the context); 0 or -1. */
int ZynJSContext_clearHandlers(ZynJSContext *ctx);
/* Microseconds until the context has work: 0 when a job is pending, a timer ("timer" or the os
   module of its runtime) is due or a descriptor is watched; else until the next timer, or -1
   when none waits. A thread that steps the context may sleep that long between steps. */
int64_t ZynJSContext_getNextDue(ZynJSContext *ctx);

ZYN_END_DECLS

#endif
