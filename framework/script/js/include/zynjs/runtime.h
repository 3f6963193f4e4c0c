/* ZynJSRuntime: one engine runtime with the binding's allocator, its engine classes, the thread
   pool its workers run on and the time origin its tree of runtimes shares. ZynJSClass: an engine
   class registered in one runtime. */
#ifndef ZYNJS_RUNTIME_H
#define ZYNJS_RUNTIME_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* The function run on a worker thread by ZynJSRuntime_spawn. */
typedef void (*ZynJSThreadFn)(void *argument);

/* Class "ZynJSRuntime": the class family without its plain allocator, since ZynJSRuntime_alloc
   allocates through the engine's allocator here. */
ZynClass *ZynJSRuntime_registerClass(void);
ZynClass *ZynJSRuntime_class(void);
ZynJSRuntime *ZynJSRuntime_retain(ZynJSRuntime *object);
ZynJSRuntime *ZynJSRuntime_recycle(ZynJSRuntime *object);
int32_t ZynJSRuntime_release(ZynJSRuntime *object);
int ZynJSRuntime_isInstance(const void *object);
int ZynJSRuntime_isShared(const ZynJSRuntime *object);

/* A new runtime (one reference for the caller) whose time origin is now; null on failure. */
ZynJSRuntime *ZynJSRuntime_new(void);
/* A new runtime sharing the time origin of parent's tree (a fresh origin for a null parent). */
ZynJSRuntime *ZynJSRuntime_newChild(ZynJSRuntime *parent);

/* The engine runtime (borrowed), and the wrapper of an engine runtime made here (or null). */
JSRuntime *ZynJSRuntime_getJSRuntime(ZynJSRuntime *rt);
ZynJSRuntime *ZynJSRuntime_fromJSRuntime(JSRuntime *jrt);

/* Microseconds since the tree's time origin (the plain monotonic clock for null). */
uint64_t ZynJSRuntime_getElapsed(ZynJSRuntime *rt);

/* Runs fn(argument) on a new extra thread of the runtime's pool (made on first use); 0 once the
   thread runs, -1 without runtime or function or when no thread could start. */
int ZynJSRuntime_spawn(ZynJSRuntime *rt, ZynJSThreadFn fn, void *argument);

/* Memory through the engine runtime's allocator (so it counts against its limit). strdup copies
   text and terminator. Null runtime: null / nothing. */
void *ZynJSRuntime_alloc(ZynJSRuntime *rt, uint64_t size);
void *ZynJSRuntime_realloc(ZynJSRuntime *rt, void *block, uint64_t size);
void ZynJSRuntime_free(ZynJSRuntime *rt, void *block);
char *ZynJSRuntime_strdup(ZynJSRuntime *rt, const char *text);

/* Runs the cycle collector; 0, or -1 without a runtime. */
int ZynJSRuntime_runGC(ZynJSRuntime *rt);
/* The engine's stack limit in bytes (0: none). The value is recorded as given and reported back;
   what reaches the engine is capped at the calling thread's stack room less 256 KiB, so runaway
   recursion ends in the engine's "stack overflow" error, never past the thread's stack. 0 or -1;
   the getter gives 0 without a runtime. */
int ZynJSRuntime_setStackSize(ZynJSRuntime *rt, uint64_t bytes);
uint64_t ZynJSRuntime_getStackSize(ZynJSRuntime *rt);

/* Class "ZynJSClass": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. */
ZYN_CLASS_DECLARE(ZynJSClass)
/* A new engine class named name (copied) with an empty finalizer, registered in rt and kept in
   its class map; one reference for the caller. Null for an empty name or on failure. */
ZynJSClass *ZynJSClass_new(ZynJSRuntime *rt, const char *name);
/* The engine class id; 0 for null. */
JSClassID ZynJSClass_getId(ZynJSClass *cls);

ZYN_END_DECLS

#endif
