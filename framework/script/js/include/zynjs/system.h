/* The "system" extension: the native modules "std" (standard I/O, environment, scripts,
   formatted output) and "os" (descriptors, files and directories, signals, descriptor handlers
   and timers). Handler and timer lists belong to one runtime. */
#ifndef ZYNJS_SYSTEM_H
#define ZYNJS_SYSTEM_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* Defines "std" and "os" in the context (once) and the extension whose poll runs the os module's
   poll on every step; 0, or -1 without an engine context. */
int ZynJSContext_addSystemExtension(ZynJSContext *ctx);
/* The os module's poll for the stepping context: 0 when it did work or waits for a timer or
   descriptor, -1 when its runtime has nothing to do (or has not initialised "os"). */
int ZynJS_pollSystem(ZynJSContext *ctx, void *argument);

/* A module loader for JS_SetModuleLoaderFunc: refuses ".so" names, loads other names as module
   files (import.meta url "file://" and the real path, or the name when it holds ':'; main
   false). */
JSModuleDef *ZynJS_loadModule(JSContext *jctx, const char *name, void *opaque);
/* Installs console.log and print, scriptArgs (argc texts) and a __loadScript that is
   std.loadScript on the global object, and empties the os lists of the runtime; 0 or -1. */
int ZynJS_addStdHelpers(ZynJSContext *ctx, int argc, const char *const *argv);
/* Frees every descriptor, signal and timer record of the runtime's os lists. */
void ZynJS_freeSystemLists(ZynJSRuntime *rt);

ZYN_END_DECLS

#endif
