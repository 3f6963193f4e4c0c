/* The process runtime (arguments, executable path, properties, user data, permission hook), the
   process exit list that runs clean-ups last registered first, and the process-wide error word. */
#ifndef ZYNSAL_RUNTIME_H
#define ZYNSAL_RUNTIME_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynRuntime ZynRuntime;
typedef int32_t (*ZynRuntimeMainFn)(ZynRuntime *runtime, void *data);
/* Called with the old user data when it is replaced and when the runtime is destroyed. */
typedef void (*ZynRuntimeReleaseFn)(ZynRuntime *runtime, void *userData);
typedef int32_t (*ZynRuntimePermissionFn)(ZynRuntime *runtime, const char *name, int32_t mode);

/* Class "ZynRuntime"; ZynRuntime_new makes a fresh runtime that is not the singleton. */
ZYN_CLASS_DECLARE(ZynRuntime)
ZYN_CLASS_DECLARE_NEW(ZynRuntime)

/* The singleton (made on first use, released by the exit list) with its arguments replaced by
   copies of argc/argv; no reference added; null when it could not be made. */
ZynRuntime *ZynRuntime_init(int32_t argc, const char *const *argv);
/* The singleton, made on first use; no reference added. */
ZynRuntime *ZynRuntime_get(void);
/* Sets the singleton's arguments and runs fn on it (ZynRuntime_run); -1 without a singleton. */
int32_t ZynRuntime_main(ZynRuntimeMainFn fn, void *data, int32_t argc, const char *const *argv);
/* Calls fn(runtime, data) while holding a reference; fn's result, -1 for a null fn or runtime. */
int32_t ZynRuntime_run(ZynRuntime *runtime, ZynRuntimeMainFn fn, void *data);

/* Replaces the arguments by private copies; argc <= 0 drops them (0). -1 for a null argv with a
   positive argc or a failed copy (the old arguments are kept). */
int ZynRuntime_setArguments(ZynRuntime *runtime, int32_t argc, const char *const *argv);
int32_t ZynRuntime_getArgc(const ZynRuntime *runtime);
/* The vector (owned by the runtime) or null. */
char **ZynRuntime_getArgv(const ZynRuntime *runtime);
/* The argument at index, or null when out of range. */
const char *ZynRuntime_argumentAt(const ZynRuntime *runtime, int32_t index);

/* A non-empty path is copied, null or "" clears it; -1 when the copy fails (old one kept). */
int ZynRuntime_setExecutablePath(ZynRuntime *runtime, const char *path);
const char *ZynRuntime_getExecutablePath(const ZynRuntime *runtime);
int ZynRuntime_setAuxString(ZynRuntime *runtime, const char *text);
const char *ZynRuntime_getAuxString(const ZynRuntime *runtime);

/* Calls the old release function with the old data, then stores data and release; 0. */
int ZynRuntime_setUserData(ZynRuntime *runtime, void *data, ZynRuntimeReleaseFn release);
void *ZynRuntime_getUserData(const ZynRuntime *runtime);
int ZynRuntime_setPermissionHandler(ZynRuntime *runtime, ZynRuntimePermissionFn handler);
/* The handler's answer; 1 for a null runtime or when no handler is set. */
int32_t ZynRuntime_requestPermission(ZynRuntime *runtime, const char *name, int32_t mode);
/* 1 when the mode word is 2, else 0. */
int ZynRuntime_isMode2(const ZynRuntime *runtime);

/* ---- Exit list ---- */

typedef struct ZynExitEntry ZynExitEntry;
typedef void (*ZynExitFn)(void *data);

/* Puts fn(data) on the exit list, run at process exit newest first, each at most once. Returns the
   entry handle, or null for a null fn, a failure, or once the list has run. */
ZynExitEntry *ZynExit_register(ZynExitFn fn, void *data);
/* Keeps the entry's callback from running; -1 for null, a lock failure or an empty list; else 0. */
int ZynExit_cancel(ZynExitEntry *entry);

/* ---- Process-wide error word (one word for the whole process, not locked) ---- */

void ZynSys_setLastError(int32_t code);
int32_t ZynSys_getLastError(void);

ZYN_END_DECLS

#endif
