/* Frame processors: consumers attached to a stream that take each new frame on a worker of their
   own while they are ready, so a slow consumer misses frames instead of holding up capture. Also
   the producer record of back ends that write frames into memory. */
#ifndef ZYNMEDIA_PROCESSOR_H
#define ZYNMEDIA_PROCESSOR_H

#include "zynmedia/frame.h"
#include "zynmedia/stream.h"
#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/value.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* Processor states. */
#define ZYN_MEDIA_PROCESSOR_NEW 0
#define ZYN_MEDIA_PROCESSOR_STARTING 1
#define ZYN_MEDIA_PROCESSOR_READY 2
#define ZYN_MEDIA_PROCESSOR_PROCESSING 3
#define ZYN_MEDIA_PROCESSOR_CLOSED 5
#define ZYN_MEDIA_PROCESSOR_FAILED 6

/* start(processor, userData) and process(processor, userData, frame): 0 on success; a failure
   fails the processor for good. */
typedef int (*ZynMediaProcessorStartFn)(ZynMediaProcessor *processor, void *userData);
typedef int (*ZynMediaProcessorProcessFn)(ZynMediaProcessor *processor, void *userData,
                                          ZynMediaFrame *frame);
/* The third slot's shape; the library only stores it. */
typedef int (*ZynMediaProcessorSpareFn)(ZynMediaProcessor *processor, void *userData);

ZYN_CLASS_DECLARE(ZynMediaProcessor)
/* A processor in state 0 for the stream (held), or null. */
ZynMediaProcessor *ZynMediaProcessor_new(ZynMediaStream *stream);
int ZynMediaProcessor_setStartCallback(ZynMediaProcessor *processor, ZynMediaProcessorStartFn fn,
                                       void *userData);
int ZynMediaProcessor_setProcessCallback(ZynMediaProcessor *processor,
                                         ZynMediaProcessorProcessFn fn, void *userData);
int ZynMediaProcessor_setSpareCallback(ZynMediaProcessor *processor, ZynMediaProcessorSpareFn fn,
                                       void *userData);
int ZynMediaProcessor_setUserData(ZynMediaProcessor *processor, void *userData);
void *ZynMediaProcessor_getUserData(ZynMediaProcessor *processor);
/* One object of any class (held); the getter adds a reference for the caller. */
int ZynMediaProcessor_setObject(ZynMediaProcessor *processor, void *object);
void *ZynMediaProcessor_getObject(ZynMediaProcessor *processor);
/* Text-keyed objects of any class (held); the getter adds a reference for the caller. The value
   getter gives the object only when it is a ZynValue. */
int ZynMediaProcessor_setProperty(ZynMediaProcessor *processor, const char *key, void *object);
int ZynMediaProcessor_setPropertyAlias(ZynMediaProcessor *processor, const char *key, void *object);
void *ZynMediaProcessor_getProperty(ZynMediaProcessor *processor, const char *key);
ZynValue *ZynMediaProcessor_getPropertyValue(ZynMediaProcessor *processor, const char *key);
/* A tensor set for the callbacks' use (held; the getter adds a reference). */
int ZynMediaProcessor_setTensors(ZynMediaProcessor *processor, ZynTensorSet *tensors);
ZynTensorSet *ZynMediaProcessor_getTensors(ZynMediaProcessor *processor);
/* The stream and the frame being processed, each with a reference for the caller, or null. */
ZynMediaStream *ZynMediaProcessor_getStream(ZynMediaProcessor *processor);
ZynMediaFrame *ZynMediaProcessor_getFrame(ZynMediaProcessor *processor);
/* Records the calling thread; 0 or -1. */
int ZynMediaProcessor_setThread(ZynMediaProcessor *processor);
int32_t ZynMediaProcessor_getState(ZynMediaProcessor *processor);
/* Starts a new processor on its worker (synchronously when no worker starts); 0 while starting,
   ready or processing, -1 once closed or failed. */
int ZynMediaProcessor_start(ZynMediaProcessor *processor);
/* 1 when ready for a frame. */
int ZynMediaProcessor_isReady(ZynMediaProcessor *processor);
int ZynMediaProcessor_isReadyAlias(ZynMediaProcessor *processor);
/* Hands a ready processor a frame (held until processed); 0 also when it is busy (the frame is
   then not taken), -1 in other states. */
int ZynMediaProcessor_submit(ZynMediaProcessor *processor, ZynMediaFrame *frame);
/* Closes the processor, waiting at most 200 ms for its worker, and drops what it holds; 0. */
int ZynMediaProcessor_close(ZynMediaProcessor *processor);

/* ---- Frame producer record: the back-end data of a stream whose back end writes frames ---- */

/* Makes a producer record (waiting for a frame) the stream's back-end data; it is freed with the
   stream. 0, or -1 when the stream has back-end data already. */
int ZynMediaProducer_attach(ZynMediaStream *stream);
/* While waiting for a frame: an RGBA buffer of width x height x 4 bytes to write, or null. */
uint8_t *ZynMediaProducer_getBuffer(ZynMediaStream *stream, int32_t width, int32_t height);
/* The frame being written is complete; 0, -1 without a producer record. */
int ZynMediaProducer_commit(ZynMediaStream *stream);
/* An opening stream becomes open (result > 0) or failed. */
void ZynMediaProducer_opened(ZynMediaStream *stream, int32_t result);

ZYN_END_DECLS

#endif
