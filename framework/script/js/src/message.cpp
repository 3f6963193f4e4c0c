// Messages between runtimes and the ports and channels that carry them. A message's buffers come
// from the system allocator, so it may be released on any thread; a port's queue is locked.
#include <initializer_list>

#include "zynjs_internal.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"
#include "zynsal/queue.h"

namespace {

constexpr int kMessageFlags = JS_WRITE_OBJ_SAB | JS_WRITE_OBJ_REFERENCE;

}  // namespace

struct ZynJSMessage {
  uint8_t *data;
  size_t length;
  uint8_t **sabs;  // SharedArrayBuffer blocks, one reference each
  size_t sabCount;
};

struct ZynJSMessagePort {
  ZynMutex mutex;
  ZynCond cond;
  ZynQueue *queue;
  bool closed;
  bool alerted;  // another port of the waiter's context has news: the next wait returns at once
  ZynJSWakeFn wake;
  void *wakeData;
  ZynJSMessagePort *alert;  // retained: the port its receiver sleeps on, when that is another one
};

struct ZynJSMessageChannel {
  ZynJSMessagePort *port1;
  ZynJSMessagePort *port2;
};

namespace {

void *messageInit(void *object, int32_t) {
  *static_cast<ZynJSMessage *>(object) = ZynJSMessage{};
  return object;
}

void messageDestroy(void *object) {
  auto *m = static_cast<ZynJSMessage *>(object);
  for (size_t i = 0; i < m->sabCount; i++) ZynBlock_release(m->sabs[i]);
  ZynMem_free(m->sabs);
  ZynMem_free(m->data);
  *m = ZynJSMessage{};
}

void *portInit(void *object, int32_t) {
  auto *p = static_cast<ZynJSMessagePort *>(object);
  *p = ZynJSMessagePort{};
  if (ZynMutex_init(&p->mutex) != 0) return nullptr;
  if (ZynCond_initMonotonic(&p->cond) != 0) {
    ZynMutex_destroy(&p->mutex);
    return nullptr;
  }
  p->queue = ZynQueue_new();
  if (p->queue == nullptr || ZynQueue_setElementClass(p->queue, ZynJSMessage_class()) != 0 ||
      ZynQueue_makeBlocking(p->queue) != 0) {
    ZynQueue_release(p->queue);
    ZynCond_destroy(&p->cond);
    ZynMutex_destroy(&p->mutex);
    return nullptr;
  }
  return p;
}

void portDestroy(void *object) {
  auto *p = static_cast<ZynJSMessagePort *>(object);
  ZynJSMessagePort_release(p->alert);
  p->alert = nullptr;
  ZynQueue_release(p->queue);
  p->queue = nullptr;
  ZynCond_destroy(&p->cond);
  ZynMutex_destroy(&p->mutex);
}

void *channelInit(void *object, int32_t) {
  *static_cast<ZynJSMessageChannel *>(object) = ZynJSMessageChannel{};
  return object;
}

void channelDestroy(void *object) {
  auto *c = static_cast<ZynJSMessageChannel *>(object);
  for (ZynJSMessagePort *port : {c->port1, c->port2}) {
    ZynJSMessagePort_close(port);
    ZynJSMessagePort_release(port);
  }
  *c = ZynJSMessageChannel{};
}

// Ends the current or next wait of the port's waiter.
void alertWaiter(ZynJSMessagePort *port) {
  if (port == nullptr) return;
  ZynMutex_lock(&port->mutex);
  port->alerted = true;
  ZynCond_broadcast(&port->cond);
  ZynMutex_unlock(&port->mutex);
}

}  // namespace

ZYN_CLASS_DEFINE(ZynJSMessage, "ZynJSMessage", sizeof(ZynJSMessage), messageInit, messageDestroy,
                 nullptr)
ZYN_CLASS_DEFINE(ZynJSMessagePort, "ZynJSMessagePort", sizeof(ZynJSMessagePort), portInit,
                 portDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynJSMessageChannel, "ZynJSMessageChannel", sizeof(ZynJSMessageChannel),
                 channelInit, channelDestroy, nullptr)

ZynJSMessage *ZynJSMessage_new(ZynJSContext *ctx, JSValueConst value) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  JSContext *jc = ctx->ctx;
  size_t length = 0, sabCount = 0;
  uint8_t **sabs = nullptr;
  uint8_t *bytes = JS_WriteObject2(jc, &length, value, kMessageFlags, &sabs, &sabCount);
  if (bytes == nullptr) return nullptr;
  auto *m = static_cast<ZynJSMessage *>(ZynJSMessage_alloc());
  bool ok = m != nullptr;
  // Copied out of the writing runtime at once: the receiver frees the message on its own thread.
  if (ok && length > 0) ok = (m->data = static_cast<uint8_t *>(ZynMem_alloc(length))) != nullptr;
  if (ok && sabCount > 0)
    ok = (m->sabs = static_cast<uint8_t **>(ZynMem_calloc(sabCount, sizeof *sabs))) != nullptr;
  if (ok) {
    ZynMem_copy(m->data, bytes, length);
    m->length = length;
    for (size_t i = 0; i < sabCount; i++)
      if (ZynBlock_retain(sabs[i]) != nullptr) m->sabs[m->sabCount++] = sabs[i];
  }
  js_free(jc, bytes);
  js_free(jc, sabs);
  if (!ok) {
    ZynJSMessage_release(m);
    JS_ThrowOutOfMemory(jc);
    return nullptr;
  }
  return m;
}

JSValue ZynJSMessage_read(ZynJSMessage *message, ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return JS_EXCEPTION;
  if (message == nullptr || message->length == 0) return JS_UNDEFINED;
  return JS_ReadObject(ctx->ctx, message->data, message->length,
                       JS_READ_OBJ_SAB | JS_READ_OBJ_REFERENCE);
}

int ZynJSMessage_adopt(ZynJSMessage *message, ZynJSContext *) {
  // Nothing to move: the buffers already belong to the system allocator.
  return message != nullptr ? 0 : -1;
}

ZynJSMessagePort *ZynJSMessagePort_new(ZynJSContext *ctx) {
  auto *p = static_cast<ZynJSMessagePort *>(ZynJSMessagePort_alloc());
  if (p != nullptr && ctx != nullptr) {
    p->wake = ctx->wake;
    p->wakeData = ctx->wakeData;
    p->alert = ZynJSMessagePort_retain(ctx->wakePort);
  }
  return p;
}

bool zynjs::detail::portClosed(ZynJSMessagePort *port) {
  if (port == nullptr) return false;
  ZynMutex_lock(&port->mutex);
  bool closed = port->closed;
  ZynMutex_unlock(&port->mutex);
  return closed;
}

void zynjs::detail::setAlertPort(ZynJSMessagePort *port, ZynJSMessagePort *alert) {
  if (port == nullptr) return;
  ZynJSMessagePort *old = port->alert;
  port->alert = ZynJSMessagePort_retain(alert);
  ZynJSMessagePort_release(old);
}

int ZynJSMessagePort_close(ZynJSMessagePort *port) {
  if (port == nullptr) return -1;
  ZynMutex_lock(&port->mutex);
  bool was = port->closed;
  port->closed = true;
  if (!was) ZynQueue_clear(port->queue);
  port->alerted = true;
  ZynJSWakeFn wake = port->wake;
  void *wakeData = port->wakeData;
  ZynCond_broadcast(&port->cond);
  ZynMutex_unlock(&port->mutex);
  // The receiver's next step sees the close (a worker's stop) and lets go of the port.
  if (!was) {
    if (wake != nullptr) wake(wakeData);
    alertWaiter(port->alert);
  }
  return was ? -1 : 0;
}

int ZynJSMessagePort_post(ZynJSMessagePort *port, ZynJSContext *sender, JSValueConst value) {
  if (port == nullptr) return -1;
  ZynJSMessage *m = ZynJSMessage_new(sender, value);
  if (m == nullptr) return -1;
  ZynMutex_lock(&port->mutex);
  bool queued = !port->closed && ZynQueue_push(port->queue, m) != nullptr;
  ZynJSWakeFn wake = port->wake;
  void *wakeData = port->wakeData;
  if (queued) ZynCond_broadcast(&port->cond);
  ZynMutex_unlock(&port->mutex);
  ZynJSMessage_release(m);
  if (queued) {
    if (wake != nullptr) wake(wakeData);
    alertWaiter(port->alert);
  }
  return queued ? 0 : -1;
}

JSValue ZynJSMessagePort_receive(ZynJSMessagePort *port, ZynJSContext *receiver) {
  if (port == nullptr || receiver == nullptr || receiver->ctx == nullptr) return JS_NULL;
  ZynMutex_lock(&port->mutex);
  auto *m = static_cast<ZynJSMessage *>(ZynQueue_pop(port->queue));
  ZynMutex_unlock(&port->mutex);
  if (m == nullptr) return JS_NULL;
  JSContext *jc = receiver->ctx;
  JSValue value = ZynJSMessage_read(m, receiver);
  ZynJSMessage_release(m);
  if (JS_IsException(value)) {
    ZynJSContext_printException(receiver);
    return JS_EXCEPTION;
  }
  JSValue event = JS_NewObject(jc);
  if (JS_IsException(event) ||
      JS_DefinePropertyValueStr(jc, event, "data", value, JS_PROP_C_W_E) < 0) {
    JS_FreeValue(jc, event);
    ZynJSContext_printException(receiver);
    return JS_EXCEPTION;
  }
  return event;
}

int ZynJSMessagePort_hasMessage(ZynJSMessagePort *port) {
  if (port == nullptr) return 0;
  ZynMutex_lock(&port->mutex);
  int waiting = ZynQueue_isEmpty(port->queue) ? 0 : 1;
  ZynMutex_unlock(&port->mutex);
  return waiting;
}

int ZynJSMessagePort_wait(ZynJSMessagePort *port, int32_t timeoutMs) {
  if (port == nullptr) return -1;
  ZynMutex_lock(&port->mutex);
  // One wait: a post, the close, an alert from another port of the waiter's context or the
  // time-out ends it; the caller's next step looks again. An alert that came since the last
  // wait ends this one at once, so none is lost between a step and the wait after it. On a
  // closed port only a time-out is waited for: its waiter is winding down.
  if (!port->alerted) {
    if (!port->closed && ZynQueue_isEmpty(port->queue)) {
      ZynCond_timedWait(&port->cond, &port->mutex,
                        timeoutMs < 0 ? UINT32_MAX : static_cast<uint32_t>(timeoutMs));
    } else if (port->closed && timeoutMs >= 0) {
      ZynCond_timedWait(&port->cond, &port->mutex, static_cast<uint32_t>(timeoutMs));
    }
  }
  port->alerted = false;
  ZynMutex_unlock(&port->mutex);
  return 0;
}

int ZynJSMessagePort_setWakeup(ZynJSMessagePort *port, ZynJSWakeFn fn, void *data) {
  if (port == nullptr) return -1;
  ZynMutex_lock(&port->mutex);
  port->wake = fn;
  port->wakeData = data;
  ZynMutex_unlock(&port->mutex);
  return 0;
}

ZynJSMessageChannel *ZynJSMessageChannel_new(ZynJSContext *ctx) {
  auto *c = static_cast<ZynJSMessageChannel *>(ZynJSMessageChannel_alloc());
  if (c == nullptr) return nullptr;
  c->port1 = ZynJSMessagePort_new(ctx);
  c->port2 = ZynJSMessagePort_new(ctx);
  if (c->port1 == nullptr || c->port2 == nullptr) {
    ZynJSMessageChannel_release(c);
    return nullptr;
  }
  return c;
}

ZynJSMessagePort *ZynJSMessageChannel_getPort1(ZynJSMessageChannel *channel) {
  return channel ? channel->port1 : nullptr;
}

ZynJSMessagePort *ZynJSMessageChannel_getPort2(ZynJSMessageChannel *channel) {
  return channel ? channel->port2 : nullptr;
}

ZynJSMessagePort *ZynJSMessageChannel_getPort(ZynJSMessageChannel *channel, int which) {
  return which == 1   ? ZynJSMessageChannel_getPort1(channel)
         : which == 2 ? ZynJSMessageChannel_getPort2(channel)
                      : nullptr;
}
