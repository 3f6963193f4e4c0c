// Workers: the Worker class of the parent side, the worker thread with its own runtime and
// context, and the two event handlers that deliver one message per step and direction.
//
// Lifetimes across the two threads: the Worker object, each handler and the thread each hold a
// reference to the worker record, and the record holds both ports for its whole life. The record
// never holds the parent context (that would keep it alive from the worker thread, and could
// release it there): only code running in the parent context touches it, or the parent's values
// onmessage and onerror. The worker context is made, stepped and released by the thread alone.
#include <atomic>
#include <new>

#include "zynjs_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

struct ZynJSWorker {
  ZynMutex mutex;
  ZynJSMessageChannel *channel;      // under the mutex; released by the stop
  ZynJSMessagePort *port1;           // main -> worker, held for the record's life
  ZynJSMessagePort *port2;           // worker -> main
  ZynJSContext *parent;              // borrowed, see above
  ZynJSEventHandler *parentHandler;  // parent thread only
  JSValue onmessage;                 // parent thread only
  JSValue onerror;
  ZynJSContext *workerContext;       // under the mutex; retained
  ZynJSEventHandler *workerHandler;  // worker thread only
  char *url;                         // under the mutex; freed by the stop
  uint64_t timeOrigin;               // the parent tree's, for the worker's runtime
  std::atomic<int32_t> stopCount;
};

namespace {

constexpr const char *kTag = "zynjs::worker";

std::atomic<int32_t> gThreads{0};

JSClassID gWorkerClassId;
ZynOnce gWorkerClassOnce = ZYN_ONCE_INIT;
void newWorkerClassId() { JS_NewClassID(&gWorkerClassId); }

void *workerInit(void *object, int32_t) {
  auto *w = new (object) ZynJSWorker{};
  w->onmessage = w->onerror = JS_NULL;
  return ZynMutex_init(&w->mutex) == 0 ? w : nullptr;
}

void workerDestroy(void *object) {
  auto *w = static_cast<ZynJSWorker *>(object);
  ZynJSWorker_stop(w);
  ZynJSMessagePort_release(w->port1);
  ZynJSMessagePort_release(w->port2);
  ZynJSContext_release(w->workerContext);
  w->port1 = w->port2 = nullptr;
  w->workerContext = nullptr;
  ZynMutex_destroy(&w->mutex);
}

bool stopped(ZynJSWorker *w) { return w->stopCount.load() != 0; }

// The parent's values go on the parent's thread only: at terminate, when its handler sees the
// stop, and in the object's finalizer.
void dropParentValues(ZynJSWorker *w, JSRuntime *rt) {
  JSValue message = w->onmessage, error = w->onerror;
  w->onmessage = w->onerror = JS_UNDEFINED;
  JS_FreeValueRT(rt, message);
  JS_FreeValueRT(rt, error);
}

// Each handler lets go of its reference when it goes; the parent's goes with the parent context's
// table, after which the record no longer names that context.
void releaseParentHandler(void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  w->parentHandler = nullptr;
  w->parent = nullptr;
  ZynJSWorker_release(w);
}

void releaseWorkerHandler(void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  w->workerHandler = nullptr;
  ZynJSWorker_release(w);
}

// Delivers one message of port to fn (when callable) as an event; 1, or 0 when none waits.
int deliver(ZynJSContext *ctx, ZynJSMessagePort *port, JSValueConst fn) {
  JSValue event = ZynJSMessagePort_receive(port, ctx);
  if (JS_IsNull(event) || JS_IsException(event)) return 0;
  JSContext *jc = ctx->ctx;
  if (JS_IsFunction(jc, fn)) {
    JSValue f = JS_DupValue(jc, fn);
    JSValue r = JS_Call(jc, f, JS_UNDEFINED, 1, &event);
    JS_FreeValue(jc, f);
    if (JS_IsException(r)) ZynJSContext_printException(ctx);
    JS_FreeValue(jc, r);
  }
  JS_FreeValue(jc, event);
  return 1;
}

// A worker that is itself stopped (its own inbound port closed) stops the workers it started:
// nothing could reach them any more, and their handlers would keep its thread alive.
bool parentStopped(ZynJSContext *ctx) {
  return ctx->wakePort != nullptr && zynjs::detail::portClosed(ctx->wakePort);
}

int pollParent(ZynJSContext *ctx, void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  if (w == nullptr || ctx == nullptr || ctx->ctx == nullptr) return -1;
  if (!stopped(w) && parentStopped(ctx)) ZynJSWorker_stop(w);
  if (stopped(w)) {
    dropParentValues(w, JS_GetRuntime(ctx->ctx));
    return -1;
  }
  return deliver(ctx, w->port2, w->onmessage);
}

int pollWorker(ZynJSContext *ctx, void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  if (w == nullptr || ctx == nullptr || ctx->ctx == nullptr) return -1;
  if (stopped(w)) return -1;
  JSValue global = JS_GetGlobalObject(ctx->ctx);
  JSValue fn = JS_GetPropertyStr(ctx->ctx, global, "onmessage");
  JS_FreeValue(ctx->ctx, global);
  if (JS_IsException(fn)) {
    ZynJSContext_printException(ctx);
    fn = JS_UNDEFINED;
  }
  int r = deliver(ctx, w->port1, fn);
  JS_FreeValue(ctx->ctx, fn);
  return r;
}

int64_t parentDue(ZynJSContext *ctx, void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  return stopped(w) || ZynJSMessagePort_hasMessage(w->port2) || parentStopped(ctx) ? 0 : -1;
}

int64_t workerDue(ZynJSContext *, void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  return stopped(w) || ZynJSMessagePort_hasMessage(w->port1) ? 0 : -1;
}

// A handler holding a reference to the worker for as long as it is registered.
ZynJSEventHandler *addHandler(ZynJSContext *ctx, ZynJSWorker *w, ZynJSEventHandlerFn fn,
                              ZynJSEventHandlerDue due, ZynJSEventHandlerRelease release) {
  if (ZynJSWorker_retain(w) == nullptr) return nullptr;
  ZynJSEventHandler *h = ZynJSContext_addEventHandler(ctx, fn, w);
  if (h == nullptr) {
    ZynJSWorker_release(w);
    return nullptr;
  }
  ZynJSEventHandler_setRelease(h, release);
  ZynJSEventHandler_setDue(h, due);
  return h;
}

ZynJSWorker *workerOf(JSValueConst self) {
  return static_cast<ZynJSWorker *>(JS_GetOpaque(self, gWorkerClassId));
}

// ---- The worker thread ----

JSValue postToParent(JSContext *jc, JSValueConst, int argc, JSValueConst *argv);
JSValue workerClose(JSContext *jc, JSValueConst, int, JSValueConst *);
int addWorkerClass(ZynJSContext *ctx);

char *takeUrl(ZynJSWorker *w) {
  ZynMutex_lock(&w->mutex);
  char *url = w->url ? ZynCStr_dup(w->url) : nullptr;
  ZynMutex_unlock(&w->mutex);
  return url;
}

void setupWorkerContext(ZynJSWorker *w, ZynJSContext *ctx) {
  // The thread sleeps on port 1: the workers this one starts alert it through their ports.
  ctx->wakePort = ZynJSMessagePort_retain(w->port1);
  ZynJSContext_addSystemExtension(ctx);
  addWorkerClass(ctx);
  ZynJSContext_setWorker(ctx, w);
  JS_SetCanBlock(ZynJSRuntime_getJSRuntime(ctx->runtime), 1);
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  if (JS_IsObject(global)) {
    zynjs::detail::setGlobalFunction(jc, global, "close", workerClose, 0);
    zynjs::detail::setGlobalFunction(jc, global, "postMessage", postToParent, 1);
  } else {
    ZynLog_print(5, kTag, "no global object in worker context");
  }
  JS_FreeValue(jc, global);
  ZynMutex_lock(&w->mutex);
  w->workerContext = ZynJSContext_retain(ctx);
  ZynMutex_unlock(&w->mutex);
  w->workerHandler = addHandler(ctx, w, pollWorker, workerDue, releaseWorkerHandler);
}

// Steps until the context is idle; between steps that leave nothing due it sleeps on its port
// until a message, the stop or the next timer.
void runWorker(ZynJSWorker *w, ZynJSContext *ctx) {
  while (ZynJSContext_step(ctx) != -1) {
    int64_t due = ZynJSContext_getNextDue(ctx);
    if (due == 0) continue;
    int32_t ms = due < 0                   ? -1
                 : due / 1000 >= INT32_MAX ? INT32_MAX
                                           : static_cast<int32_t>(due / 1000) + 1;
    ZynJSMessagePort_wait(w->port1, ms);
  }
}

void threadMain(void *argument) {
  auto *w = static_cast<ZynJSWorker *>(argument);
  if (w == nullptr) {
    ZynLog_print(5, kTag, "invalid worker state");
    gThreads.fetch_sub(1);
    return;
  }
  char *url = takeUrl(w);
  ZynJSRuntime *rt = ZynJSRuntime_new();
  if (rt != nullptr) rt->timeOrigin = w->timeOrigin;
  ZynJSContext *ctx = ZynJSContext_new(rt, url);
  ZynJSRuntime_release(rt);
  if (ctx != nullptr) {
    setupWorkerContext(w, ctx);
    if (url != nullptr && url[0] != 0)
      ZynJSValue_release(ZynJSContext_evalFile(ctx, url, ZYNJS_EVAL_MODULE));
    runWorker(w, ctx);
    // The record and the worker context refer to each other: both links go here, on the
    // thread, so the context is released where it ran.
    ZynJSContext_clearHandlers(ctx);
    ZynJSContext_setWorker(ctx, nullptr);
    ZynMutex_lock(&w->mutex);
    ZynJSContext *held = w->workerContext;
    w->workerContext = nullptr;
    ZynMutex_unlock(&w->mutex);
    ZynJSContext_release(held);
    ZynJSContext_release(ctx);
  }
  ZynMem_free(url);
  ZynJSWorker_stop(w);
  ZynLog_print(3, kTag, "Worker thread done");
  ZynJSWorker_release(w);
  gThreads.fetch_sub(1);
}

// ---- JavaScript functions ----

JSValue postToParent(JSContext *jc, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 1 || argc > 2) return JS_ThrowSyntaxError(jc, "wrong number of arguments");
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  ZynJSWorker *w = ctx ? ZynJSContext_getWorker(ctx) : nullptr;
  if (w == nullptr || stopped(w)) {
    ZynJSWorker_release(w);
    return JS_ThrowInternalError(jc, "worker not alive");
  }
  ZynLog_print(3, "", "postMessage (worker -> main)");
  int rc = ZynJSMessagePort_post(w->port2, ctx, argv[0]);
  ZynJSWorker_release(w);
  if (rc == 0) return JS_UNDEFINED;
  // A value that cannot be serialised reports why; a closed port does not.
  return JS_HasException(jc) ? JS_EXCEPTION : JS_ThrowInternalError(jc, "failed to queue message");
}

JSValue workerClose(JSContext *jc, JSValueConst, int, JSValueConst *) {
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  ZynJSWorker *w = ctx ? ZynJSContext_getWorker(ctx) : nullptr;
  if (w == nullptr) return JS_UNDEFINED;
  if (w->workerHandler != nullptr) ZynJSContext_removeEventHandler(ctx, w->workerHandler);
  ZynJSWorker_stop(w);
  ZynJSContext_setWorker(ctx, nullptr);
  ZynLog_print(3, kTag, "CLOSE");
  ZynJSWorker_release(w);
  return JS_UNDEFINED;
}

JSValue workerPostMessage(JSContext *jc, JSValueConst self, int argc, JSValueConst *argv) {
  if (argc < 1 || argc > 2) return JS_ThrowSyntaxError(jc, "wrong number of arguments");
  ZynJSWorker *w = workerOf(self);
  if (w == nullptr) return JS_ThrowInternalError(jc, "invalid worker state");
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  if (ctx == nullptr) return JS_ThrowInternalError(jc, "invalid context state");
  if (stopped(w)) return JS_ThrowInternalError(jc, "worker not alive");
  if (ZynJSMessagePort_post(w->port1, ctx, argv[0]) == 0) return JS_UNDEFINED;
  return JS_HasException(jc) ? JS_EXCEPTION : JS_ThrowInternalError(jc, "worker not alive");
}

// onmessage (magic 0) and onerror (magic 1).
JSValue getHandler(JSContext *jc, JSValueConst self, int magic) {
  ZynJSWorker *w = workerOf(self);
  if (w == nullptr) return JS_ThrowInternalError(jc, "invalid worker state");
  return JS_DupValue(jc, magic ? w->onerror : w->onmessage);
}

JSValue setHandler(JSContext *jc, JSValueConst self, JSValueConst value, int magic) {
  ZynJSWorker *w = workerOf(self);
  if (w == nullptr) return JS_ThrowInternalError(jc, "invalid worker state");
  if (!JS_IsNull(value) && !JS_IsFunction(jc, value))
    return JS_ThrowTypeError(jc, "not a function");
  JSValue &slot = magic ? w->onerror : w->onmessage;
  JSValue old = slot;
  slot = JS_DupValue(jc, value);
  JS_FreeValue(jc, old);
  return JS_UNDEFINED;
}

JSValue workerTerminate(JSContext *jc, JSValueConst self, int, JSValueConst *) {
  ZynJSWorker *w = workerOf(self);
  if (w == nullptr) return JS_ThrowInternalError(jc, "invalid worker state");
  // While its handler is registered, the parent context exists: the handler is in its table.
  if (w->parentHandler != nullptr) ZynJSContext_removeEventHandler(w->parent, w->parentHandler);
  ZynJSWorker_stop(w);
  dropParentValues(w, JS_GetRuntime(jc));
  return JS_UNDEFINED;
}

void workerFinalize(JSRuntime *rt, JSValue value) {
  ZynJSWorker *w = workerOf(value);
  if (w == nullptr) return;
  ZynJSWorker_stop(w);
  dropParentValues(w, rt);
  ZynJSWorker_release(w);
}

void workerMark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark) {
  ZynJSWorker *w = workerOf(value);
  if (w == nullptr) return;
  JS_MarkValue(rt, w->onmessage, mark);
  JS_MarkValue(rt, w->onerror, mark);
}

JSValue workerConstruct(JSContext *jc, JSValueConst newTarget, int argc, JSValueConst *argv) {
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  if (ctx == nullptr) return JS_ThrowInternalError(jc, "invalid context state");
  if (argc < 1 || argc > 2) return JS_ThrowSyntaxError(jc, "wrong number of arguments");
  const char *url = JS_ToCString(jc, argv[0]);
  if (url == nullptr) {
    JS_FreeValue(jc, JS_GetException(jc));
    return JS_ThrowTypeError(jc, "invalid url");
  }
  ZynJSWorker *w = ZynJSWorker_new(ctx, url);
  JS_FreeCString(jc, url);
  if (w == nullptr) return JS_ThrowInternalError(jc, "worker initialization failed");
  w->parentHandler = addHandler(ctx, w, pollParent, parentDue, releaseParentHandler);
  if (w->parentHandler == nullptr) {
    ZynJSWorker_release(w);
    return JS_ThrowInternalError(jc, "worker initialization failed");
  }
  JSValue proto = JS_GetPropertyStr(jc, newTarget, "prototype");
  JSValue obj = JS_IsException(proto) ? proto : JS_NewObjectProtoClass(jc, proto, gWorkerClassId);
  JS_FreeValue(jc, proto);
  if (JS_IsException(obj)) {
    ZynJSContext_removeEventHandler(ctx, w->parentHandler);
    ZynJSWorker_stop(w);
    ZynJSWorker_release(w);
    return obj;
  }
  JS_SetOpaque(obj, w);   // the object owns the record's first reference
  ZynJSWorker_retain(w);  // the thread's
  gThreads.fetch_add(1);
  if (ZynJSRuntime_spawn(ctx->runtime, threadMain, w) != 0) {
    gThreads.fetch_sub(1);
    ZynJSWorker_release(w);
    if (w->parentHandler != nullptr) ZynJSContext_removeEventHandler(ctx, w->parentHandler);
    JS_FreeValue(jc, obj);
    return JS_ThrowInternalError(jc, "thread initialization failed");
  }
  return obj;
}

JSCFunctionListEntry magicAccessor(const char *name, int16_t magic) {
  JSCFunctionListEntry e{};
  e.name = name;
  e.prop_flags = JS_PROP_CONFIGURABLE;
  e.def_type = JS_DEF_CGETSET_MAGIC;
  e.magic = magic;
  e.u.getset.get.getter_magic = getHandler;
  e.u.getset.set.setter_magic = setHandler;
  return e;
}

// The Worker constructor of a context, its class registered in the context's runtime.
JSValue newWorkerConstructor(ZynJSContext *ctx) {
  ZynThread_once(&gWorkerClassOnce, newWorkerClassId);
  JSContext *jc = ctx->ctx;
  JSRuntime *rt = JS_GetRuntime(jc);
  if (!JS_IsRegisteredClass(rt, gWorkerClassId)) {
    JSClassDef def{};
    def.class_name = "Worker";
    def.finalizer = workerFinalize;
    def.gc_mark = workerMark;
    if (JS_NewClass(rt, gWorkerClassId, &def) != 0) return JS_EXCEPTION;
  }
  JSValue proto = JS_NewObject(jc);
  if (JS_IsException(proto)) return proto;
  // The engine keeps pointers into the list for members it makes on first use: a static table.
  static const JSCFunctionListEntry members[] = {
      zynjs::detail::functionEntry("postMessage", 1, workerPostMessage),
      magicAccessor("onmessage", 0), magicAccessor("onerror", 1),
      zynjs::detail::functionEntry("terminate", 0, workerTerminate)};
  JS_SetPropertyFunctionList(jc, proto, members, 4);
  JSValue ctor = JS_NewCFunction2(jc, workerConstruct, "Worker", 1, JS_CFUNC_constructor, 0);
  if (JS_IsException(ctor)) {
    JS_FreeValue(jc, proto);
    return ctor;
  }
  JS_SetConstructor(jc, ctor, proto);
  JS_SetClassProto(jc, gWorkerClassId, proto);
  return ctor;
}

int addWorkerClass(ZynJSContext *ctx) {
  JSValue ctor = newWorkerConstructor(ctx);
  if (JS_IsException(ctor)) {
    ZynJSContext_clearException(ctx);
    return -1;
  }
  JSValue global = JS_GetGlobalObject(ctx->ctx);
  int rc = JS_DefinePropertyValueStr(ctx->ctx, global, "Worker", ctor,
                                     JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_FreeValue(ctx->ctx, global);
  if (rc < 0) ZynJSContext_clearException(ctx);
  return rc < 0 ? -1 : 0;
}

int initWorkerModule(JSContext *jc, JSModuleDef *module) {
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  if (ctx == nullptr) return -1;
  JSValue ctor = newWorkerConstructor(ctx);
  if (JS_IsException(ctor)) return -1;
  return JS_SetModuleExport(jc, module, "Worker", ctor);
}

}  // namespace

int32_t zynjs::detail::workerThreads() { return gThreads.load(); }

ZYN_CLASS_DEFINE(ZynJSWorker, "ZynJSWorker", sizeof(ZynJSWorker), workerInit, workerDestroy,
                 nullptr)

int ZynJSContext_addWorkerExtension(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  return addWorkerClass(ctx);
}

JSModuleDef *ZynJSContext_newModule(ZynJSContext *ctx, const char *name) {
  if (ctx == nullptr || ctx->ctx == nullptr || name == nullptr) return nullptr;
  JSModuleDef *module = JS_NewCModule(ctx->ctx, name, initWorkerModule);
  if (module != nullptr && JS_AddModuleExport(ctx->ctx, module, "Worker") != 0) return nullptr;
  return module;
}

ZynJSWorker *ZynJSWorker_new(ZynJSContext *parent, const char *url) {
  if (parent == nullptr || parent->ctx == nullptr) return nullptr;
  auto *w = static_cast<ZynJSWorker *>(ZynJSWorker_alloc());
  if (w == nullptr) return nullptr;
  w->parent = parent;
  w->timeOrigin = parent->runtime->timeOrigin;
  w->channel = ZynJSMessageChannel_new(parent);
  w->url = ZynCStr_dup(url ? url : "");
  w->port1 = ZynJSMessagePort_retain(ZynJSMessageChannel_getPort1(w->channel));
  w->port2 = ZynJSMessagePort_retain(ZynJSMessageChannel_getPort2(w->channel));
  if (w->channel == nullptr || w->url == nullptr || w->port1 == nullptr || w->port2 == nullptr) {
    ZynJSWorker_release(w);
    return nullptr;
  }
  // The worker thread waits on port 1 itself; port 2 wakes whoever steps the parent.
  ZynJSMessagePort_setWakeup(w->port1, nullptr, nullptr);
  zynjs::detail::setAlertPort(w->port1, nullptr);
  return w;
}

int ZynJSWorker_stop(ZynJSWorker *worker) {
  if (worker == nullptr) return -1;
  if (worker->stopCount.fetch_add(1) != 0) {
    worker->stopCount.fetch_sub(1);
    return 0;
  }
  ZynMutex_lock(&worker->mutex);
  ZynJSMessageChannel *channel = worker->channel;
  char *url = worker->url;
  worker->channel = nullptr;
  worker->url = nullptr;
  ZynMutex_unlock(&worker->mutex);
  ZynMem_free(url);
  // Closing the ports wakes the worker thread; the parent learns of it at its next step.
  ZynJSMessageChannel_release(channel);
  return 0;
}

int ZynJSWorker_isAlive(ZynJSWorker *worker) {
  return worker != nullptr && !stopped(worker) ? 1 : 0;
}
