/* Workers: a Worker object runs a module file in a runtime of its own on a pool thread; the two
   sides exchange serialised messages through the two ports of a message channel (port 1 carries
   main to worker, port 2 worker to main), delivered one per step and direction. */
#ifndef ZYNJS_WORKER_H
#define ZYNJS_WORKER_H

#include "zynjs/context.h"
#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* Classes "ZynJSWorker", "ZynJSMessage", "ZynJSMessagePort" and "ZynJSMessageChannel". */
ZYN_CLASS_DECLARE(ZynJSWorker)
ZYN_CLASS_DECLARE(ZynJSMessage)
ZYN_CLASS_DECLARE(ZynJSMessagePort)
ZYN_CLASS_DECLARE(ZynJSMessageChannel)

/* Defines the Worker class and global in the context; 0, or -1 without an engine context. */
int ZynJSContext_addWorkerExtension(ZynJSContext *ctx);
/* A native module of that name whose initialisation defines the Worker class (and exports the
   constructor as "Worker"); null on failure. */
JSModuleDef *ZynJSContext_newModule(ZynJSContext *ctx, const char *name);

/* A worker record for a Worker of the parent context: a new channel and a copy of the url; one
   reference for the caller, or null. */
ZynJSWorker *ZynJSWorker_new(ZynJSContext *parent, const char *url);
/* Stops the worker once (its channel is closed and released, its thread ends when idle); 0, or
   -1 for null. */
int ZynJSWorker_stop(ZynJSWorker *worker);
/* 1 while the worker is not stopped. */
int ZynJSWorker_isAlive(ZynJSWorker *worker);

/* value serialised in ctx (SharedArrayBuffers and shared sub-objects kept); the buffers are the
   system allocator's, so any thread may release the message. Null on failure (an exception may
   be pending). */
ZynJSMessage *ZynJSMessage_new(ZynJSContext *ctx, JSValueConst value);
/* A copy of the value in the receiving context; undefined for an empty message. */
JSValue ZynJSMessage_read(ZynJSMessage *message, ZynJSContext *ctx);
/* Makes the message independent of any runtime's allocator; 0, or -1 for null. */
int ZynJSMessage_adopt(ZynJSMessage *message, ZynJSContext *ctx);

/* A port made for the context (it takes over the context's wake function); null on failure. */
ZynJSMessagePort *ZynJSMessagePort_new(ZynJSContext *ctx);
/* Refuses further posts, drops waiting messages and wakes waiters; 0, or -1 when closed. */
int ZynJSMessagePort_close(ZynJSMessagePort *port);
/* Serialises value in the sending context and queues it; 0, or -1 when the port is missing or
   closed or the value cannot be serialised. */
int ZynJSMessagePort_post(ZynJSMessagePort *port, ZynJSContext *sender, JSValueConst value);
/* The next message as an event object {data} in the receiving context; JS_NULL when none, the
   exception marker (printed) when it cannot be read. */
JSValue ZynJSMessagePort_receive(ZynJSMessagePort *port, ZynJSContext *receiver);
/* 1 when a message waits. */
int ZynJSMessagePort_hasMessage(ZynJSMessagePort *port);
/* Waits until a message waits, the port closes or timeoutMs pass (negative: no limit); on a
   closed port it only sleeps out a non-negative time-out. 0 or -1. */
int ZynJSMessagePort_wait(ZynJSMessagePort *port, int32_t timeoutMs);
/* The function called after every post (null: none); 0, or -1 for null. */
int ZynJSMessagePort_setWakeup(ZynJSMessagePort *port, ZynJSWakeFn fn, void *data);

/* Two ports made for the context; destruction closes and releases them. */
ZynJSMessageChannel *ZynJSMessageChannel_new(ZynJSContext *ctx);
/* Borrowed ports; getPort takes 1 or 2 (null otherwise). */
ZynJSMessagePort *ZynJSMessageChannel_getPort1(ZynJSMessageChannel *channel);
ZynJSMessagePort *ZynJSMessageChannel_getPort2(ZynJSMessageChannel *channel);
ZynJSMessagePort *ZynJSMessageChannel_getPort(ZynJSMessageChannel *channel, int which);

ZYN_END_DECLS

#endif
