// The context wrapper: creation with its console, evaluation of text, files and byte code,
// calls, exception printing, import.meta and one turn of the event loop.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zynjs_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/cstr.h"
#include "zynsal/mem.h"
#include "zynsal/stream.h"
#include "zynsal/term.h"

using zynjs::detail::adopt;

namespace {

// Wraps one engine context and gives native callers evaluation, calls and an event loop on it.
// Creation retains the runtime, joins the runtime's list of contexts and stores the wrapper as the
// engine context's opaque pointer, which is how native functions get back to it. Text, files and
// compiled values are evaluated through shared helpers, which turn the promise of a settled module
// into its result or a pending exception. A step runs the engine's jobs first, then the event
// handlers, then the extension polls, and running until idle repeats it until a step has nothing
// to do or wait for.
void *contextInit(void *object, int32_t) {
  auto *c = static_cast<ZynJSContext *>(object);
  *c = ZynJSContext{};
  return c;
}

// Takes the wrapper down in dependency order: handlers and extensions go while the engine context
// still works, and the runtime reference goes last because the context lives in that runtime. It
// also serves a half-built wrapper from ZynJSContext_new, so the engine context and the runtime
// may still be null here.
void contextDestroy(void *object) {
  auto *c = static_cast<ZynJSContext *>(object);
  ZynJSContext_clearHandlers(c);
  ZynObject_assign(reinterpret_cast<void **>(&c->worker), nullptr);
  ZynJSMessagePort_release(c->wakePort);
  c->wakePort = nullptr;
  if (c->ctx != nullptr) {
    // The name came from js_strdup, so it has to be freed while the engine context whose allocator
    // made it still exists.
    js_free(c->ctx, c->name);
    c->name = nullptr;
    // Objects can outlive this call and keep the engine context referenced. With the opaque
    // pointer cleared, ZynJSContext_fromJSContext gives them null instead of the dying wrapper.
    JS_SetContextOpaque(c->ctx, nullptr);
    JS_FreeContext(c->ctx);
    c->ctx = nullptr;
  }
  if (c->runtime != nullptr) c->runtime->contexts.unlink(c);
  ZynJSRuntime_release(c->runtime);
  c->runtime = nullptr;
}

// The engine wants the text NUL-terminated at its length; a counted text may not be.
JSValue evalCounted(JSContext *ctx, const char *text, size_t length, const char *file, int flags) {
  auto *copy = static_cast<char *>(ZynMem_alloc(length + 1));
  if (copy == nullptr) return JS_ThrowOutOfMemory(ctx);
  ZynMem_copy(copy, text, length);
  copy[length] = 0;
  JSValue v = JS_Eval(ctx, copy, length, file, flags);
  ZynMem_free(copy);
  return v;
}

// The common path for source text. A negative length means the text ends at its NUL, otherwise
// exactly length bytes count and are copied to get a terminator. A null text is evaluated as
// empty. Without an engine context the exception marker comes back with nothing pending.
JSValue evalWith(ZynJSContext *ctx, const char *text, int64_t length, const char *file, int flags) {
  if (ctx == nullptr || ctx->ctx == nullptr) return JS_EXCEPTION;
  if (text == nullptr) text = "";
  if (file == nullptr) file = "<input>";
  JSValue v = length < 0 ? JS_Eval(ctx->ctx, text, ZynCStr_length(text), file, flags)
                         : evalCounted(ctx->ctx, text, static_cast<size_t>(length), file, flags);
  // Compiling alone yields a module definition and no promise, so there is nothing to settle in
  // that case.
  if ((flags & ZYNJS_EVAL_MODULE) && !(flags & ZYNJS_EVAL_COMPILE_ONLY))
    v = zynjs::detail::settleModule(ctx->ctx, v);
  return v;
}

// Reads a whole file through a descriptor stream; null (errno kept) when it cannot be read.
ZynBuffer *readWholeFile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  ZynStream *stream = nullptr;
  ZynBuffer *buffer = nullptr;
  // A directory can be opened for reading too, so it is refused here by its mode before a stream
  // is made.
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && (stream = ZynStream_newFd(fd, 0)) &&
      (buffer = ZynBuffer_new())) {
    int64_t n = ZynStream_readAll(buffer, stream);
    // A buffer that does not hold exactly the number of bytes reported as read is thrown away, so
    // a partly read script is not evaluated.
    if (n < 0 || ZynBuffer_length(buffer) != static_cast<uint64_t>(n)) {
      ZynBuffer_release(buffer);
      buffer = nullptr;
    }
  }
  ZynStream_release(stream);
  close(fd);
  return buffer;
}

// The text of a script file, or null with a ReferenceError pending (nothing printed).
ZynBuffer *loadFile(JSContext *ctx, const char *path) {
  // An empty name gets its own message, and the file system is not asked.
  if (path == nullptr || path[0] == 0) {
    JS_ThrowReferenceError(ctx, "invalid empty file name");
    return nullptr;
  }
  ZynBuffer *buffer = readWholeFile(path);
  if (buffer == nullptr) JS_ThrowReferenceError(ctx, "could not load '%s'", path);
  return buffer;
}

void printText(ZynJSContext *ctx, const char *prefix, const char *text, size_t length) {
  // A stack text ends with a line break of its own; the terminal adds one.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
  // The precision limits the output to the trimmed length, since the text itself still has its
  // line breaks: for "at f\n" it is 4.
  ZynJSContext_printf(ctx, "%s%.*s", prefix, static_cast<int>(length), text);
}

// The wrapper of the engine context a failed job ran in, when it still exists.
ZynJSContext *ownerOf(ZynJSContext *stepping, JSContext *jctx) {
  for (ZynJSContext *c = stepping->runtime->contexts.head; c != nullptr; c = c->next)
    if (c->ctx == jctx) return c;
  // Printing through the stepping context still works when the job's context has no wrapper in the
  // list, because the pending exception is held by the runtime they share.
  return stepping;
}

}  // namespace

ZYNJS_CLASS_DEFINE(ZynJSContext, "ZynJSContext", contextInit, contextDestroy)

namespace zynjs::detail {

// Defines import.meta.url and import.meta.main for a module whose name is a file path or already a
// URL. It has to run before the module is evaluated, since the module's code may read them.
// Returns 0, or -1 when the name or the meta object cannot be had or a property cannot be defined.
int setFileMeta(JSContext *ctx, JSModuleDef *module, bool main) {
  JSAtom atom = JS_GetModuleName(ctx, module);
  const char *name = JS_AtomToCString(ctx, atom);
  JS_FreeAtom(ctx, atom);
  if (name == nullptr) return -1;
  JSValue meta = JS_GetImportMeta(ctx, module);
  if (JS_IsException(meta)) {
    JS_FreeCString(ctx, name);
    return -1;
  }
  int rc = 0;
  char resolved[PATH_MAX];
  const char *url = nullptr;
  if (ZynCStr_findChar(name, ':') != nullptr)
    url = name;
  else if (realpath(name, resolved) != nullptr)
    url = resolved;
  if (url != nullptr) {
    ZynBuffer *text = ZynBuffer_new();
    if (url == resolved) ZynBuffer_appendString(text, "file://", -1);
    ZynBuffer_appendString(text, url, -1);
    int32_t n = 0;
    char *data = ZynBuffer_getData(text, &n);
    rc = data ? JS_DefinePropertyValueStr(ctx, meta, "url", JS_NewStringLen(ctx, data, n),
                                          JS_PROP_C_W_E)
              : -1;
    ZynBuffer_release(text);
  }
  if (rc >= 0)
    rc = JS_DefinePropertyValueStr(ctx, meta, "main", JS_NewBool(ctx, main), JS_PROP_C_W_E);
  JS_FreeValue(ctx, meta);
  JS_FreeCString(ctx, name);
  return rc < 0 ? -1 : 0;
}

// Takes over the reference to result and returns one for the caller. Evaluating a module gives a
// promise: a fulfilled one is replaced by its value, and a rejected one is thrown again so that
// callers can test for an exception as they do with scripts. Exceptions, plain values, objects
// that are not promises and promises still pending come back unchanged.
JSValue settleModule(JSContext *ctx, JSValue result) {
  if (JS_IsException(result) || !JS_IsObject(result)) return result;
  int state = JS_PromiseState(ctx, result);
  if (state != JS_PROMISE_REJECTED && state != JS_PROMISE_FULFILLED) return result;
  // The result is fetched as a reference of its own before the promise that holds it is freed.
  JSValue settled = JS_PromiseResult(ctx, result);
  JS_FreeValue(ctx, result);
  return state == JS_PROMISE_FULFILLED ? settled : JS_Throw(ctx, settled);
}

// Loads and evaluates a file, with the path as the script's file name. Through ran the caller can
// tell two failures apart: false means the file was not loaded, true means evaluation was started
// and the exception is the script's own.
JSValue evalFileValue(ZynJSContext *ctx, const char *path, int flags, bool *ran) {
  if (ran != nullptr) *ran = false;
  if (ctx == nullptr || ctx->ctx == nullptr) return JS_EXCEPTION;
  ZynBuffer *buffer = loadFile(ctx->ctx, path);
  if (buffer == nullptr) return JS_EXCEPTION;
  if (ran != nullptr) *ran = true;
  int32_t length = 0;
  char *text = ZynBuffer_getData(buffer, &length);
  JSValue v = evalWith(ctx, text ? text : "", -1, path, flags);
  ZynBuffer_release(buffer);
  return v;
}

}  // namespace zynjs::detail

// Builds the wrapper in stages, so that releasing it after a failure undoes just what was done.
// The caller gets one reference. The name is optional and is copied.
ZynJSContext *ZynJSContext_new(ZynJSRuntime *rt, const char *name) {
  if (rt == nullptr || rt->rt == nullptr) return nullptr;
  ZynJSContext *c = ZynJSContext_newObject_();
  if (c == nullptr) return nullptr;
  c->ctx = JS_NewContext(rt->rt);
  // The wrapper's runtime field is still null here, so the release below does not give back a
  // runtime reference that was not taken. The engine context is freed by hand for the same reason:
  // the destructor must not see it.
  if (c->ctx == nullptr || ZynJSRuntime_retain(rt) == nullptr) {
    if (c->ctx != nullptr) JS_FreeContext(c->ctx);
    c->ctx = nullptr;
    ZynJSContext_release(c);
    return nullptr;
  }
  // The opaque pointer, the runtime and the list entry are in place before the console and
  // __loadScript are installed, because those find the wrapper through the engine context.
  JS_SetContextOpaque(c->ctx, c);
  c->runtime = rt;
  rt->contexts.append(c);
  // The offset is in microseconds on the clock of the runtime tree, and ZynJSContext_getElapsed
  // subtracts it.
  c->creationOffset = ZynJSRuntime_getElapsed(rt);
  if ((name != nullptr && (c->name = js_strdup(c->ctx, name)) == nullptr) ||
      ZynJSContext_addConsole(c) != 0 || ZynJSContext_addLoadScript(c) != 0) {
    ZynJSContext_release(c);
    return nullptr;
  }
  return c;
}

JSContext *ZynJSContext_getJSContext(ZynJSContext *ctx) { return ctx ? ctx->ctx : nullptr; }

ZynJSContext *ZynJSContext_fromJSContext(JSContext *jctx) {
  return jctx ? static_cast<ZynJSContext *>(JS_GetContextOpaque(jctx)) : nullptr;
}

ZynJSRuntime *ZynJSContext_getRuntime(ZynJSContext *ctx) { return ctx ? ctx->runtime : nullptr; }

const char *ZynJSContext_getName(ZynJSContext *ctx) { return ctx ? ctx->name : nullptr; }

void *ZynJSContext_alloc(ZynJSContext *ctx, uint64_t size) {
  return ctx ? ZynJSRuntime_alloc(ctx->runtime, size) : nullptr;
}

void *ZynJSContext_realloc(ZynJSContext *ctx, void *block, uint64_t size) {
  return ctx ? ZynJSRuntime_realloc(ctx->runtime, block, size) : nullptr;
}

void ZynJSContext_free(ZynJSContext *ctx, void *block) {
  if (ctx != nullptr) ZynJSRuntime_free(ctx->runtime, block);
}

char *ZynJSContext_strdup(ZynJSContext *ctx, const char *text) {
  return ctx ? ZynJSRuntime_strdup(ctx->runtime, text) : nullptr;
}

uint64_t ZynJSContext_getTimeOrigin(ZynJSContext *ctx) { return ctx ? ctx->creationOffset : 0; }

// Microseconds since this context was made. With an offset of 2000000 and a tree clock of 5000000
// it gives 3000000; a clock that is not past the offset gives 0, so the unsigned subtraction
// cannot wrap.
uint64_t ZynJSContext_getElapsed(ZynJSContext *ctx) {
  if (ctx == nullptr) return 0;
  uint64_t now = ZynJSRuntime_getElapsed(ctx->runtime);
  return now > ctx->creationOffset ? now - ctx->creationOffset : 0;
}

// Whole milliseconds, rounded down: 1999 microseconds give 1.
uint64_t ZynJSContext_getElapsedMs(ZynJSContext *ctx) {
  return ZynJSContext_getElapsed(ctx) / 1000;
}

int ZynJSContext_printf(ZynJSContext *ctx, const char *format, ...) {
  if (ctx == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int n = ZynTerm_vprintf(ZynTerm_shared(), format, args);
  va_end(args);
  return n;
}

int ZynJSContext_setWorker(ZynJSContext *ctx, ZynJSWorker *worker) {
  if (ctx == nullptr) return -1;
  return ZynObject_assign(reinterpret_cast<void **>(&ctx->worker), worker);
}

// Returns the worker with a reference added for the caller, who has to release it. Null when the
// context has none.
ZynJSWorker *ZynJSContext_getWorker(ZynJSContext *ctx) {
  return ctx && ctx->worker ? static_cast<ZynJSWorker *>(ZynObject_retainAny(ctx->worker))
                            : nullptr;
}

int ZynJSContext_setWakeup(ZynJSContext *ctx, ZynJSWakeFn fn, void *data) {
  if (ctx == nullptr) return -1;
  ctx->wake = fn;
  ctx->wakeData = data;
  return 0;
}

// Sets the globals scriptPath and scriptArgs, and enables the timer extension first. An empty or
// null path leaves scriptPath unset, and a null argv or a null entry becomes an empty string, so
// scriptArgs keeps argc elements.
int ZynJSContext_setScriptArgs(ZynJSContext *ctx, const char *path, int argc,
                               const char *const *argv) {
  if (ZynJSContext_addTimerExtension(ctx) != 0) return -1;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  int rc = 0;
  if (path != nullptr && path[0] != 0)
    rc = JS_SetPropertyStr(jc, global, "scriptPath", JS_NewString(jc, path));
  JSValue args = JS_NewArray(jc);
  for (int i = 0; rc >= 0 && i < argc && !JS_IsException(args); i++)
    rc = JS_SetPropertyUint32(jc, args, static_cast<uint32_t>(i),
                              JS_NewString(jc, argv && argv[i] ? argv[i] : ""));
  // Setting the property takes over the array even when it fails, so the array is freed by hand
  // just on the path that skips the call.
  if (rc >= 0)
    rc = JS_SetPropertyStr(jc, global, "scriptArgs", args);
  else
    JS_FreeValue(jc, args);
  JS_FreeValue(jc, global);
  if (rc < 0) ZynJSContext_clearException(ctx);
  return rc < 0 ? -1 : 0;
}

JSValue ZynJSContext_evalSource(ZynJSContext *ctx, const char *text, int64_t length,
                                const char *file, int flags) {
  return evalWith(ctx, text, length, file, flags);
}

// Evaluates and prints an exception at once, so none is left pending for the caller.
ZynJSValue *ZynJSContext_eval(ZynJSContext *ctx, const char *text, int64_t length, const char *file,
                              int module) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  JSValue v = evalWith(ctx, text, length, file, module ? ZYNJS_EVAL_MODULE : ZYNJS_EVAL_GLOBAL);
  if (JS_IsException(v)) ZynJSContext_printException(ctx);
  return adopt(ctx, v);
}

// Reports success as 0 or -1 and discards the value. Unlike ZynJSContext_eval it leaves the
// exception pending, for the caller to print or clear.
int ZynJSContext_evalScript(ZynJSContext *ctx, const char *text, int64_t length, const char *file,
                            int module) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSValue v = evalWith(ctx, text, length, file, module ? ZYNJS_EVAL_MODULE : ZYNJS_EVAL_GLOBAL);
  bool threw = JS_IsException(v);
  JS_FreeValue(ctx->ctx, v);
  return threw ? -1 : 0;
}

ZynJSValue *ZynJSContext_compile(ZynJSContext *ctx, const char *text, int64_t length,
                                 const char *file, int module) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  int flags = ZYNJS_EVAL_COMPILE_ONLY | (module ? ZYNJS_EVAL_MODULE : ZYNJS_EVAL_GLOBAL);
  return adopt(ctx, evalWith(ctx, text, length, file, flags));
}

// Evaluates what ZynJSContext_compile produced. The value must come from this same context, and a
// callable function is refused, as it belongs to ZynJSContext_call. An exception is left pending
// and not printed.
ZynJSValue *ZynJSContext_run(ZynJSContext *ctx, ZynJSValue *compiled) {
  if (ctx == nullptr || ctx->ctx == nullptr || compiled == nullptr || compiled->context != ctx ||
      JS_IsFunction(ctx->ctx, compiled->value))
    return nullptr;
  bool module = JS_VALUE_GET_TAG(compiled->value) == JS_TAG_MODULE;
  if (module)
    zynjs::detail::setFileMeta(ctx->ctx,
                               static_cast<JSModuleDef *>(JS_VALUE_GET_PTR(compiled->value)), true);
  // JS_EvalFunction consumes the reference it is given, so it gets a duplicate and the caller's
  // wrapper keeps its own.
  JSValue v = JS_EvalFunction(ctx->ctx, JS_DupValue(ctx->ctx, compiled->value));
  if (module) v = zynjs::detail::settleModule(ctx->ctx, v);
  return adopt(ctx, v);
}

ZynJSValue *ZynJSContext_evalFile(ZynJSContext *ctx, const char *path, int flags) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  bool ran = false;
  JSValue v = zynjs::detail::evalFileValue(ctx, path, flags, &ran);
  // Only the script's own exception is printed; a file that cannot be read stays pending.
  if (ran && JS_IsException(v)) ZynJSContext_printException(ctx);
  return adopt(ctx, v);
}

// Runs serialised byte code, or just loads it. With loadOnly nothing is evaluated: a module gets
// its import.meta with main false, and other code is read and released. Exceptions are printed
// here. Returns 0 or -1.
int ZynJSContext_evalBinary(ZynJSContext *ctx, const uint8_t *bytes, uint64_t length,
                            int loadOnly) {
  if (ctx == nullptr || ctx->ctx == nullptr || bytes == nullptr || length == 0) return -1;
  JSContext *jc = ctx->ctx;
  JSValue object = JS_ReadObject(jc, bytes, static_cast<size_t>(length), JS_READ_OBJ_BYTECODE);
  if (JS_IsException(object)) {
    ZynJSContext_printException(ctx);
    return -1;
  }
  bool module = JS_VALUE_GET_TAG(object) == JS_TAG_MODULE;
  auto *def = module ? static_cast<JSModuleDef *>(JS_VALUE_GET_PTR(object)) : nullptr;
  if (loadOnly) {
    if (module) ZynJSContext_setBuiltinMeta(ctx, def, 0);
    JS_FreeValue(jc, object);
    return 0;
  }
  if (module) {
    // A module read from byte code still has its imports unlinked, so they are resolved before it
    // is evaluated.
    if (JS_ResolveModule(jc, object) < 0) {
      JS_FreeValue(jc, object);
      ZynJSContext_printException(ctx);
      return -1;
    }
    ZynJSContext_setBuiltinMeta(ctx, def, 1);
  }
  // The evaluation consumes object, so there is no free for it after this point.
  JSValue result = JS_EvalFunction(jc, object);
  if (module) result = zynjs::detail::settleModule(jc, result);
  // A module still waiting in a top-level await comes back as a pending promise, which is no
  // exception and so counts as success.
  if (JS_IsException(result)) {
    ZynJSContext_printException(ctx);
    return -1;
  }
  JS_FreeValue(jc, result);
  return 0;
}

// The counterpart of setFileMeta for modules that do not come from a file: the url is "builtin:"
// and the module name, so "tools" gives "builtin:tools", and no path is looked up. A module with
// an empty name is refused.
int ZynJSContext_setBuiltinMeta(ZynJSContext *ctx, JSModuleDef *module, int main) {
  if (ctx == nullptr || ctx->ctx == nullptr || module == nullptr) return -1;
  JSContext *jc = ctx->ctx;
  JSAtom atom = JS_GetModuleName(jc, module);
  const char *name = JS_AtomToCString(jc, atom);
  JS_FreeAtom(jc, atom);
  if (name == nullptr || name[0] == 0) {
    JS_FreeCString(jc, name);
    return -1;
  }
  JSValue meta = JS_GetImportMeta(jc, module);
  int rc = -1;
  if (!JS_IsException(meta)) {
    ZynBuffer *url = ZynBuffer_new();
    ZynBuffer_appendString(url, "builtin:", -1);
    ZynBuffer_appendString(url, name, -1);
    int32_t n = 0;
    char *text = ZynBuffer_getData(url, &n);
    rc = text ? JS_DefinePropertyValueStr(jc, meta, "url", JS_NewStringLen(jc, text, n),
                                          JS_PROP_C_W_E)
              : -1;
    if (rc >= 0)
      rc = JS_DefinePropertyValueStr(jc, meta, "main", JS_NewBool(jc, main), JS_PROP_C_W_E);
    ZynBuffer_release(url);
  }
  JS_FreeValue(jc, meta);
  JS_FreeCString(jc, name);
  return rc < 0 ? -1 : 0;
}

// A global that does not exist gives a wrapper holding undefined, not null. An exception thrown by
// a getter is printed.
ZynJSValue *ZynJSContext_getGlobal(ZynJSContext *ctx, const char *name) {
  if (ctx == nullptr || ctx->ctx == nullptr || name == nullptr || name[0] == 0) return nullptr;
  JSValue global = JS_GetGlobalObject(ctx->ctx);
  JSValue v = JS_GetPropertyStr(ctx->ctx, global, name);
  JS_FreeValue(ctx->ctx, global);
  if (JS_IsException(v)) ZynJSContext_printException(ctx);
  return adopt(ctx, v);
}

// Finds a global object by name and creates it when the name is absent, as a plain object for
// class id 0 or else of the given class. An existing global that is not an object is left alone
// and gives null.
ZynJSValue *ZynJSContext_getGlobalObject(ZynJSContext *ctx, const char *name, JSClassID classId) {
  if (ctx == nullptr || ctx->ctx == nullptr || name == nullptr || name[0] == 0) return nullptr;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  JSAtom atom = JS_NewAtom(jc, name);
  // A comparison with 0 matters: a failed lookup gives a negative result and must not lead to a
  // new object.
  if (JS_HasProperty(jc, global, atom) == 0) {
    JSValue made =
        classId != 0 ? JS_NewObjectClass(jc, static_cast<int>(classId)) : JS_NewObject(jc);
    if (!JS_IsException(made)) JS_SetProperty(jc, global, atom, made);
  }
  JSValue v = JS_GetProperty(jc, global, atom);
  JS_FreeAtom(jc, atom);
  JS_FreeValue(jc, global);
  if (!JS_IsObject(v)) {
    JS_FreeValue(jc, v);
    ZynJSContext_clearException(ctx);
    return nullptr;
  }
  ZynJSValue *wrapped = adopt(ctx, v);
  // Native code that is handed the object can reach the wrapper through the opaque pointer. A
  // later call for the same name replaces it with the newer wrapper.
  if (wrapped != nullptr) JS_SetOpaque(wrapped->value, wrapped);
  return wrapped;
}

// Calls fn with the global object as this. A null entry in argv makes the whole call fail before
// the function runs. An exception thrown by the function stays pending.
ZynJSValue *ZynJSContext_call(ZynJSContext *ctx, ZynJSValue *fn, int argc,
                              ZynJSValue *const *argv) {
  if (ctx == nullptr || ctx->ctx == nullptr || fn == nullptr || argc < 0 ||
      (argc > 0 && argv == nullptr) || !JS_IsFunction(ctx->ctx, fn->value))
    return nullptr;
  // Up to 8 arguments fit on the stack; a ninth moves them to an allocated array.
  JSValue small[8];
  JSValue *args = small;
  if (argc > 8) {
    args = static_cast<JSValue *>(ZynMem_calloc(static_cast<uint64_t>(argc), sizeof(JSValue)));
    if (args == nullptr) return nullptr;
  }
  for (int i = 0; i < argc; i++) {
    if (argv[i] == nullptr) {
      if (args != small) ZynMem_free(args);
      return nullptr;
    }
    // The values are borrowed from their wrappers, and JS_Call does not consume them, so
    // afterwards just the array is freed.
    args[i] = argv[i]->value;
  }
  JSValue global = JS_GetGlobalObject(ctx->ctx);
  JSValue result = JS_Call(ctx->ctx, fn->value, global, argc, args);
  JS_FreeValue(ctx->ctx, global);
  if (args != small) ZynMem_free(args);
  return adopt(ctx, result);
}

// Takes the pending exception, which also clears it, and prints its text. Errors are followed by
// their stack when they have one, and other thrown values get a prefix: throw 5 prints "Throw: 5".
// Returns 0 also when nothing was pending.
int ZynJSContext_printException(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSContext *jc = ctx->ctx;
  if (!JS_HasException(jc)) return 0;
  JSValue exception = JS_GetException(jc);
  bool isError = JS_IsError(jc, exception);
  size_t length = 0;
  const char *text = JS_ToCStringLen2(jc, &length, exception, 0);
  if (text != nullptr) {
    printText(ctx, isError ? "" : "Throw: ", text, length);
    JS_FreeCString(jc, text);
  } else {
    // Converting the exception can run script code and throw again. That second exception is
    // dropped so that none is left pending.
    JS_FreeValue(jc, JS_GetException(jc));
  }
  if (isError) {
    JSValue stack = JS_GetPropertyStr(jc, exception, "stack");
    if (JS_IsException(stack)) {
      JS_FreeValue(jc, JS_GetException(jc));
    } else if (!JS_IsUndefined(stack)) {
      const char *s = JS_ToCStringLen2(jc, &length, stack, 0);
      if (s != nullptr) {
        printText(ctx, "", s, length);
        JS_FreeCString(jc, s);
      } else {
        JS_FreeValue(jc, JS_GetException(jc));
      }
    }
    JS_FreeValue(jc, stack);
  }
  JS_FreeValue(jc, exception);
  return 0;
}

int ZynJSContext_clearException(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JS_FreeValue(ctx->ctx, JS_GetException(ctx->ctx));
  return 0;
}

// One turn of the event loop. The result adds up jobs, handlers that worked and polls that did not
// report idle; -1 means that none of the three had anything. With 3 jobs, handlers at -1 and 2
// polls it is 5, and with no jobs, handlers at 0 and polls at -1 it is 0.
int ZynJSContext_step(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  JSRuntime *rt = JS_GetRuntime(ctx->ctx);
  int jobs = 0;
  for (;;) {
    JSContext *jobContext = nullptr;
    int r = JS_ExecutePendingJob(rt, &jobContext);
    // Jobs queued by a job are run in the same loop. A job that throws ends the loop, and the jobs
    // behind it wait for the next step.
    if (r > 0) {
      jobs++;
      continue;
    }
    // Exceptions belong to the runtime: any of its contexts can take and print it.
    if (r < 0) ZynJSContext_printException(ownerOf(ctx, jobContext));
    break;
  }
  int result = jobs > 0 ? jobs : -1;
  int h = ZynJSContext_runEventHandlers(ctx);
  // The -1 that stands for idle is replaced by 0 before adding, otherwise it would lower the sum
  // by one.
  if (h >= 0) result = (result > 0 ? result : 0) + h;
  int p = ZynJSContext_pollExtensions(ctx);
  if (p >= 0) result = (result > 0 ? result : 0) + p;
  return result;
}

int ZynJSContext_runUntilIdle(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  // A result of 0 keeps the loop going, since it means that something is still waiting, such as a
  // timer. Nothing in this loop sleeps.
  while (ZynJSContext_step(ctx) != -1) {
  }
  return ZynJSContext_clearHandlers(ctx);
}

// Drops the handlers and the extensions together. A second call finds both tables already null, as
// happens when a context is destroyed after ZynJSContext_runUntilIdle.
int ZynJSContext_clearHandlers(ZynJSContext *ctx) {
  if (ctx == nullptr) return -1;
  // Detached first: finalizers that run while the tables go may look the context over.
  ZynHashmap *handlers = ctx->handlers;
  ZynHashmap *extensions = ctx->extensions;
  ctx->handlers = nullptr;
  ctx->extensions = nullptr;
  ZynHashmap_release(handlers);
  ZynHashmap_release(extensions);
  return 0;
}
