// What every context starts with besides the engine's built-ins: console.log and its siblings,
// print, and __loadScript.
#include <stdio.h>

#include <initializer_list>

#include "zynjs_internal.h"

// Gives scripts their text output and a way to run another script file. The console functions and
// print share one native printer, which converts and writes its arguments one after another to
// standard output, so warn and error go there too. __loadScript finds the context wrapper from the
// engine context and hands the path to the same file evaluation that native callers use. The two
// add functions hang these natives on the global object and need the engine context to exist
// first.
JSValue ZynJS_consolePrint(JSContext *jc, JSValueConst, int argc, JSValueConst *argv) {
  for (int i = 0; i < argc; i++) {
    size_t length = 0;
    const char *text = JS_ToCStringLen2(jc, &length, argv[i], 0);
    // A conversion that throws ends the call with the earlier texts already written and no
    // newline: print(1, Symbol()) has put out "1" by then.
    if (text == nullptr) return JS_EXCEPTION;
    if (i > 0) fputc(' ', stdout);
    fwrite(text, 1, length, stdout);
    JS_FreeCString(jc, text);
  }
  fputc('\n', stdout);
  // Exceptions reach the terminal unbuffered: flushing keeps the two in the order they happened.
  fflush(stdout);
  return JS_UNDEFINED;
}

JSValue ZynJS_loadScript(JSContext *jc, JSValueConst, int argc, JSValueConst *argv) {
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  if (ctx == nullptr) return JS_UNDEFINED;
  const char *path = JS_ToCString(jc, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (path == nullptr) {
    // The conversion's own exception is dropped so that the ReferenceError is what the script
    // sees.
    JS_FreeValue(jc, JS_GetException(jc));
    return JS_ThrowReferenceError(jc, "could not load null");
  }
  JSValue v = zynjs::detail::evalFileValue(ctx, path, ZYNJS_EVAL_GLOBAL, nullptr);
  JS_FreeCString(jc, path);
  return v;
}

namespace zynjs::detail {

int setGlobalFunction(JSContext *jc, JSValueConst target, const char *name, JSCFunction *fn,
                      int length) {
  return JS_SetPropertyStr(jc, target, name, JS_NewCFunction(jc, fn, name, length)) < 0 ? -1 : 0;
}

}  // namespace zynjs::detail

int ZynJSContext_addConsole(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  JSValue console = JS_GetPropertyStr(jc, global, "console");
  int rc = 0;
  // A console object that is already there is kept and gains the four functions. The property
  // takes over the duplicated reference, and the local one is freed at the end.
  if (JS_IsUndefined(console)) {
    console = JS_NewObject(jc);
    rc = JS_SetPropertyStr(jc, global, "console", JS_DupValue(jc, console));
  }
  using zynjs::detail::setGlobalFunction;
  if (rc >= 0 && JS_IsObject(console)) {
    for (const char *name : {"log", "info", "warn", "error"})
      if (rc >= 0) rc = setGlobalFunction(jc, console, name, ZynJS_consolePrint, 1);
  }
  if (rc >= 0) rc = setGlobalFunction(jc, global, "print", ZynJS_consolePrint, 1);
  JS_FreeValue(jc, console);
  JS_FreeValue(jc, global);
  if (rc < 0) ZynJSContext_clearException(ctx);
  return rc < 0 ? -1 : 0;
}

int ZynJSContext_addLoadScript(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSValue global = JS_GetGlobalObject(ctx->ctx);
  int rc = zynjs::detail::setGlobalFunction(ctx->ctx, global, "__loadScript", ZynJS_loadScript, 1);
  JS_FreeValue(ctx->ctx, global);
  return rc;
}
