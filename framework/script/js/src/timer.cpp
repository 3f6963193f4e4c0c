// The "timer" extension: setTimeout, setInterval and their clears over the system layer's timed
// task queue, and the performance clock.
#include <limits.h>

#include "zynjs_internal.h"
#include "zynsal/clock.h"
#include "zynsal/taskqueue.h"

namespace {

struct TimerState {
  int64_t nextId;
  uint64_t polls;         // polls begun; timers queued during one wait for the next
  ZynHashmap *ids;        // 8-byte id -> ZynJSTimer (not retained)
  ZynMPTaskQueue *queue;  // holds the only reference to each waiting timer
};

}  // namespace

struct ZynJSTimer {
  int64_t id;
  int32_t delay;
  int32_t repeat;  // 0 once, -1 forever, n more times
  TimerState *state;
  ZynMPTaskQueueEntry *queued;
  ZynHashmapEntry *idEntry;
  ZynJSContext *context;
  JSValue fn;
  uint64_t due;          // monotonic microseconds when it was queued to come due
  uint64_t queuedIn;     // the poll count when it was queued
  ZynJSTimer *deferred;  // chain of a poll's timers that came due only while it ran
};

namespace {

using zynjs::detail::millisFromMicros;

void *timerInit(void *object, int32_t) {
  auto *t = static_cast<ZynJSTimer *>(object);
  *t = ZynJSTimer{};
  t->fn = JS_UNDEFINED;
  return t;
}

void timerDestroy(void *object) {
  auto *t = static_cast<ZynJSTimer *>(object);
  if (t->state != nullptr && t->state->ids != nullptr && t->idEntry != nullptr)
    ZynHashmap_removeEntry(t->state->ids, t->idEntry);
  t->idEntry = nullptr;
  t->state = nullptr;
  if (t->context != nullptr) JS_FreeValue(t->context->ctx, t->fn);
  t->fn = JS_UNDEFINED;
  ZynJSContext_release(t->context);
  t->context = nullptr;
}

}  // namespace

ZYN_CLASS_DEFINE(ZynJSTimer, "ZynJSTimer", sizeof(ZynJSTimer), timerInit, timerDestroy, nullptr)

namespace {

TimerState *stateOf(ZynJSContext *ctx) {
  ZynJSExtension *e = ZynJSContext_findExtension(ctx, "timer");
  return e ? static_cast<TimerState *>(ZynJSExtension_getData(e)) : nullptr;
}

ZynMPTaskQueueEntry *queueTimer(TimerState *state, ZynJSTimer *t) {
  t->due = ZynClock_monotonicMicros() + static_cast<uint64_t>(t->delay) * 1000u;
  t->queuedIn = state->polls;
  t->queued = ZynMPTaskQueue_pushDelayed(state->queue, t, t->delay);
  return t->queued;
}

// setTimeout (magic 0) and setInterval (magic 1).
JSValue schedule(JSContext *jc, JSValueConst, int argc, JSValueConst *argv, int repeating) {
  if (argc < 2) return JS_ThrowSyntaxError(jc, "wrong number of arguments");
  if (!JS_IsFunction(jc, argv[0])) return JS_ThrowTypeError(jc, "not a function");
  int64_t delay = 0;
  if (JS_ToInt64(jc, &delay, argv[1]) < 0) return JS_EXCEPTION;
  // The queue counts 32-bit milliseconds: a longer delay waits as long as it can, never wraps.
  if (delay < 0) delay = 0;
  if (delay > INT32_MAX) delay = INT32_MAX;
  ZynJSContext *ctx = ZynJSContext_fromJSContext(jc);
  TimerState *state = stateOf(ctx);
  if (state == nullptr) return JS_ThrowInternalError(jc, "invalid timer state");
  auto *t = static_cast<ZynJSTimer *>(ZynJSTimer_alloc());
  if (t == nullptr || ZynJSContext_retain(ctx) == nullptr) {
    ZynJSTimer_release(t);
    return JS_ThrowInternalError(jc, "timer registration failed");
  }
  t->context = ctx;
  t->state = state;
  t->fn = JS_DupValue(jc, argv[0]);
  t->delay = static_cast<int32_t>(delay);
  t->repeat = repeating ? -1 : 0;
  int64_t id = state->nextId;
  if (queueTimer(state, t) == nullptr) {
    ZynJSTimer_release(t);
    return JS_ThrowInternalError(jc, "timer registration failed");
  }
  state->nextId++;
  t->id = id;
  int32_t created = 0;
  t->idEntry = ZynHashmap_insert(state->ids, &t->id, sizeof t->id, &created);
  if (t->idEntry == nullptr || ZynHashmapEntry_setValue(state->ids, t->idEntry, t, 0) != 0) {
    if (t->idEntry != nullptr) ZynHashmap_removeEntry(state->ids, t->idEntry);
    t->idEntry = nullptr;
    ZynMPTaskQueue_remove(state->queue, t->queued);
    ZynJSTimer_release(t);
    return JS_ThrowInternalError(jc, "timer registration failed");
  }
  ZynJSTimer_release(t);  // the queue holds it now
  return JS_NewInt64(jc, id);
}

JSValue clearTimer(JSContext *jc, JSValueConst, int argc, JSValueConst *argv) {
  if (argc != 1) return JS_ThrowSyntaxError(jc, "wrong number of arguments");
  int64_t id = 0;
  if (JS_ToInt64(jc, &id, argv[0]) < 0) return JS_EXCEPTION;
  TimerState *state = stateOf(ZynJSContext_fromJSContext(jc));
  if (state == nullptr) return JS_UNDEFINED;
  ZynHashmapEntry *entry = ZynHashmap_find(state->ids, &id, sizeof id);
  if (entry == nullptr) return JS_UNDEFINED;
  auto *t = static_cast<ZynJSTimer *>(ZynHashmapEntry_getValue(entry, nullptr));
  t->repeat = 0;
  ZynMPTaskQueueEntry *queued = t->queued;
  t->queued = nullptr;
  t->idEntry = nullptr;
  ZynHashmap_removeEntry(state->ids, entry);
  // A waiting timer goes with its queue entry; one that is firing ends after its callback.
  if (queued != nullptr) ZynMPTaskQueue_remove(state->queue, queued);
  return JS_UNDEFINED;
}

int timerPoll(ZynJSExtension *extension, void *) {
  auto *state = static_cast<TimerState *>(ZynJSExtension_getData(extension));
  ZynJSContext *ctx = ZynJSExtension_getContext(extension);
  if (state == nullptr || ctx == nullptr) return -1;
  // Only timers due when the poll began fire: a 0 ms interval, or a 0 ms timeout set by a
  // callback, waits for the next step instead of holding this one.
  uint64_t began = ZynClock_monotonicMicros();
  uint64_t poll = ++state->polls;
  // Deferred timers go back in the order they came out, so equal due times keep creation order.
  ZynJSTimer *deferred = nullptr, **deferredTail = &deferred;
  int fired = 0;
  while (auto *t = static_cast<ZynJSTimer *>(ZynMPTaskQueue_pop(state->queue, 0))) {
    t->queued = nullptr;
    if (t->queuedIn == poll || t->due > began) {
      t->deferred = nullptr;
      *deferredTail = t;
      deferredTail = &t->deferred;
      continue;
    }
    fired++;
    if (!JS_IsUndefined(t->fn)) {
      JSValue fn = JS_DupValue(ctx->ctx, t->fn);
      JSValue r = JS_Call(ctx->ctx, fn, JS_UNDEFINED, 0, nullptr);
      JS_FreeValue(ctx->ctx, fn);
      if (JS_IsException(r)) ZynJSContext_printException(ctx);
      JS_FreeValue(ctx->ctx, r);
    }
    if (t->repeat != 0 && t->state != nullptr) {
      if (t->repeat > 0) t->repeat--;
      queueTimer(state, t);
    }
    ZynJSTimer_release(t);
  }
  while (deferred != nullptr) {
    ZynJSTimer *t = deferred;
    deferred = t->deferred;
    t->deferred = nullptr;
    t->queued = ZynMPTaskQueue_pushDelayed(state->queue, t, 0);
    ZynJSTimer_release(t);
  }
  if (fired > 0) return fired;
  return ZynMPTaskQueue_isEmpty(state->queue) ? -1 : 0;
}

int64_t timerDue(ZynJSExtension *extension, void *) {
  auto *state = static_cast<TimerState *>(ZynJSExtension_getData(extension));
  return state ? ZynMPTaskQueue_nextDue(state->queue) : -1;
}

void timerFinalize(ZynJSExtension *extension, void *) {
  auto *state = static_cast<TimerState *>(ZynJSExtension_getData(extension));
  if (state == nullptr) return;
  // Waiting timers are released with the queue; none may reach back into the state.
  for (ZynHashmapEntry *e = ZynHashmap_first(state->ids); e != nullptr;
       e = ZynHashmap_next(state->ids, e)) {
    auto *t = static_cast<ZynJSTimer *>(ZynHashmapEntry_getValue(e, nullptr));
    t->state = nullptr;
    t->idEntry = nullptr;
  }
  ZynHashmap_release(state->ids);
  state->ids = nullptr;
  ZynMPTaskQueue_close(state->queue);
  ZynMPTaskQueue_release(state->queue);
  state->queue = nullptr;
  ZynJSContext_free(ZynJSExtension_getContext(extension), state);
  ZynJSExtension_setData(extension, nullptr);
}

JSValue performanceNow(JSContext *jc, JSValueConst, int, JSValueConst *) {
  return millisFromMicros(jc, ZynJSContext_getElapsed(ZynJSContext_fromJSContext(jc)));
}

int createTimerExtension(ZynJSContext *ctx) {
  auto *state = static_cast<TimerState *>(ZynJSContext_alloc(ctx, sizeof(TimerState)));
  if (state == nullptr) return -1;
  *state = TimerState{1, 0, ZynHashmap_new(), ZynMPTaskQueue_new(ZynJSTimer_class())};
  ZynJSExtension *e = nullptr;
  if (state->ids == nullptr || state->queue == nullptr ||
      (e = ZynJSContext_createExtension(ctx, "timer")) == nullptr) {
    ZynHashmap_release(state->ids);
    ZynMPTaskQueue_release(state->queue);
    ZynJSContext_free(ctx, state);
    return -1;
  }
  ZynJSExtension_setData(e, state);
  ZynJSExtension_setFinalizer(e, timerFinalize, nullptr);
  ZynJSExtension_setPoll(e, timerPoll, nullptr);
  ZynJSExtension_setDue(e, timerDue, nullptr);
  return 0;
}

}  // namespace

int ZynJSContext_addTimerExtension(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  if (ZynJSContext_findExtension(ctx, "timer") == nullptr && createTimerExtension(ctx) != 0)
    return -1;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  JSValue performance = JS_GetPropertyStr(jc, global, "performance");
  int rc = 0;
  if (JS_IsUndefined(performance)) {
    performance = JS_NewObject(jc);
    rc = JS_SetPropertyStr(jc, global, "performance", JS_DupValue(jc, performance));
  }
  if (rc >= 0 && JS_IsObject(performance)) {
    rc =
        JS_SetPropertyStr(jc, performance, "timeOrigin", millisFromMicros(jc, ctx->creationOffset));
    if (rc >= 0)
      rc = JS_SetPropertyStr(jc, performance, "now", JS_NewCFunction(jc, performanceNow, "now", 0));
  }
  JS_FreeValue(jc, performance);
  struct {
    const char *name;
    JSValue fn;
  } globals[] = {
      {"setTimeout",
       JS_NewCFunctionMagic(jc, schedule, "setTimeout", 2, JS_CFUNC_generic_magic, 0)},
      {"clearTimeout", JS_NewCFunction(jc, clearTimer, "clearTimeout", 1)},
      {"setInterval",
       JS_NewCFunctionMagic(jc, schedule, "setInterval", 2, JS_CFUNC_generic_magic, 1)},
      {"clearInterval", JS_NewCFunction(jc, clearTimer, "clearInterval", 1)},
  };
  for (auto &g : globals) {
    if (rc >= 0)
      rc = JS_SetPropertyStr(jc, global, g.name, g.fn);
    else
      JS_FreeValue(jc, g.fn);
  }
  JS_FreeValue(jc, global);
  if (rc < 0) ZynJSContext_clearException(ctx);
  return rc < 0 ? -1 : 0;
}
