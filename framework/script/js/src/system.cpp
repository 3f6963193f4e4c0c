// The "system" extension: the std and os modules of a context, the per-runtime state behind them,
// and the poll through which every step serves os handlers and timers.
#include <errno.h>

#include "zynjs_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/mem.h"

namespace {

using namespace zynjs::detail;

// An extension rather than an event handler: it stays while the context lives, so os handlers and
// timers set up after a quiet step still run, and reports -1 when there is nothing to do.
int systemPoll(ZynJSExtension *extension, void *) {
  return ZynJS_pollSystem(ZynJSExtension_getContext(extension), nullptr);
}

int64_t systemDue(ZynJSExtension *extension, void *) {
  // The due time is looked up by runtime, so contexts that share a runtime report the same one.
  return systemNextDue(ZynJSContext_getRuntime(ZynJSExtension_getContext(extension)));
}

}  // namespace

namespace zynjs::detail {

// Creates the state on first use, so callers need no set-up order. Null means no runtime or no
// memory, and a later call tries the allocation again.
SystemState *systemState(ZynJSRuntime *rt) {
  if (rt == nullptr) return nullptr;
  if (rt->system == nullptr) {
    rt->system = static_cast<SystemState *>(ZynMem_calloc(1, sizeof(SystemState)));
    // Zeroed bytes alone would not apply member defaults, so a fresh value is assigned.
    if (rt->system != nullptr) *rt->system = SystemState{};
  }
  return rt->system;
}

// The pointer leads into the runtime's state, so nested evalScript calls count together even
// across its contexts.
int *evalDepth(ZynJSRuntime *rt) {
  SystemState *state = systemState(rt);
  return state ? &state->evalDepth : nullptr;
}

}  // namespace zynjs::detail

int ZynJSContext_addSystemExtension(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  // Makes repeated calls harmless. The extension is created last, so finding it means the modules
  // were defined as well.
  if (ZynJSContext_findExtension(ctx, "system") != nullptr) return 0;
  if (systemState(ctx->runtime) == nullptr || defineStdModule(ctx->ctx) != 0 ||
      defineOsModule(ctx->ctx) != 0) {
    // C callers learn of the failure from -1 alone, so no exception is left to surface in a later
    // script call.
    ZynJSContext_clearException(ctx);
    return -1;
  }
  ZynJSExtension *e = ZynJSContext_createExtension(ctx, "system");
  if (e == nullptr) return -1;
  ZynJSExtension_setPoll(e, systemPoll, nullptr);
  ZynJSExtension_setDue(e, systemDue, nullptr);
  return 0;
}

int ZynJS_pollSystem(ZynJSContext *ctx, void *) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  // Reduces the result to two values: 0 while there is something to serve, -1 otherwise.
  return osPoll(ctx) >= 0 ? 0 : -1;
}

// Module loader for the engine: returns the compiled module, or null with an exception pending.
JSModuleDef *ZynJS_loadModule(JSContext *jc, const char *name, void *) {
  size_t length = ZynCStr_length(name);
  // The length test keeps the pointer from going before the start of a short name. For "a.so" the
  // comparison begins at offset 1.
  if (length >= 3 && ZynCStr_equal(name + length - 3, ".so")) {
    JS_ThrowReferenceError(jc, "shared library modules are not supported yet");
    return nullptr;
  }
  size_t size = 0;
  char *text = readScriptFile(jc, name, &size);
  if (text == nullptr) {
    JS_ThrowReferenceError(jc, "could not load module filename '%s'", name);
    return nullptr;
  }
  // Compiles without running, so the import metadata can be set before any of the module's code
  // executes.
  JSValue compiled = JS_Eval(jc, text, size, name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  js_free(jc, text);
  if (JS_IsException(compiled)) return nullptr;
  auto *module = static_cast<JSModuleDef *>(JS_VALUE_GET_PTR(compiled));
  if (setFileMeta(jc, module, false) != 0) {
    JS_FreeValue(jc, compiled);
    return nullptr;
  }
  // The context's module list keeps the module alive, so this drops only the extra reference and
  // the returned pointer stays valid.
  JS_FreeValue(jc, compiled);
  return module;
}

int ZynJS_addStdHelpers(ZynJSContext *ctx, int argc, const char *const *argv) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  JSValue console = JS_NewObject(jc);
  int rc = setGlobalFunction(jc, console, "log", ZynJS_consolePrint, 1);
  // Setting a property takes over the value even when it fails. The object is therefore freed by
  // hand only in the other branch, where an earlier failure kept it from being handed over.
  if (rc == 0 && JS_SetPropertyStr(jc, global, "console", console) < 0)
    rc = -1;
  else if (rc != 0)
    JS_FreeValue(jc, console);
  if (rc == 0) rc = setGlobalFunction(jc, global, "print", ZynJS_consolePrint, 1);
  JSValue args = JS_NewArray(jc);
  // Stops at the first failure. A null argv or entry becomes an empty string, so scriptArgs keeps
  // argc elements and the positions still match.
  for (int i = 0; rc == 0 && i < argc; i++)
    if (JS_SetPropertyUint32(jc, args, static_cast<uint32_t>(i),
                             JS_NewString(jc, argv && argv[i] ? argv[i] : "")) < 0)
      rc = -1;
  if (rc == 0 && JS_SetPropertyStr(jc, global, "scriptArgs", args) < 0)
    rc = -1;
  else if (rc != 0)
    JS_FreeValue(jc, args);
  if (rc == 0) rc = setGlobalFunction(jc, global, "__loadScript", stdLoadScript, 1);
  JS_FreeValue(jc, global);
  ZynJS_freeSystemLists(ctx->runtime);
  if (rc != 0) ZynJSContext_clearException(ctx);
  return rc;
}
