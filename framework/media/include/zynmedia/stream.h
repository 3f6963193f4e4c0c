/* Capture streams: the state machine between a caller that requests and polls frames and the back
   end that opens, grabs and stops, with the hand-over of the current frame. Every operation holds
   the stream's recursive mutex, so a back end may call the stream from inside its operations. */
#ifndef ZYNMEDIA_STREAM_H
#define ZYNMEDIA_STREAM_H

#include "zynmedia/frame.h"
#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

typedef struct ZynMediaStream ZynMediaStream;
typedef struct ZynMediaDevice ZynMediaDevice;
typedef struct ZynMediaProcessor ZynMediaProcessor;

/* Stream states. */
#define ZYN_MEDIA_STREAM_NEW 0
#define ZYN_MEDIA_STREAM_OPENING 1
#define ZYN_MEDIA_STREAM_OPEN 2
#define ZYN_MEDIA_STREAM_REQUESTED 3
#define ZYN_MEDIA_STREAM_FAILED 4
#define ZYN_MEDIA_STREAM_STOPPED 5

/* A back end's stream operations; the int ones return 0 on success. */
typedef struct ZynMediaStreamOps {
  void (*destroy)(ZynMediaStream *stream); /* the stream is being destroyed */
  int (*open)(ZynMediaStream *stream);     /* at the first request of a new stream */
  int (*stop)(ZynMediaStream *stream);     /* stop capturing, free the back end's resources */
  int (*request)(ZynMediaStream *stream);  /* the caller wants a frame */
  ZynMediaFrame *(*grab)(ZynMediaStream *stream); /* a filled frame (one reference) or null */
} ZynMediaStreamOps;

/* Called as callback(stream, userData) when the stream is destroyed. */
typedef void (*ZynMediaStreamDestroyFn)(ZynMediaStream *stream, void *userData);

ZYN_CLASS_DECLARE(ZynMediaStream)
/* A stream in state 0 holding the device, or null for a null device. */
ZynMediaStream *ZynMediaStream_new(ZynMediaDevice *device);
/* The device (borrowed). */
ZynMediaDevice *ZynMediaStream_getDevice(ZynMediaStream *stream);
/* Asks for the next frame; 0 or -1 (requests on failed or stopped streams are refused). */
int ZynMediaStream_requestFrame(ZynMediaStream *stream);
/* 1 when a new frame became current (the caller then requests again), else 0. */
int ZynMediaStream_poll(ZynMediaStream *stream);
/* The current frame with a reference for the caller, or null. */
ZynMediaFrame *ZynMediaStream_getFrame(ZynMediaStream *stream);
/* Stops the stream; 0, or the back end's failure value. */
int ZynMediaStream_stop(ZynMediaStream *stream);

/* For back ends: a frame to fill, with a reference for the caller and the next id: the current
   frame itself while the stream holds its only reference, else a new one. */
ZynMediaFrame *ZynMediaStream_newFrame(ZynMediaStream *stream);
/* For back ends: sets the state; returns the state that results (4 for null). */
int32_t ZynMediaStream_setState(ZynMediaStream *stream, int32_t state);
int32_t ZynMediaStream_getState(ZynMediaStream *stream);
/* The operations record for the back end to fill (borrowed from the stream). */
ZynMediaStreamOps *ZynMediaStream_getOps(ZynMediaStream *stream);
int ZynMediaStream_setBackendData(ZynMediaStream *stream, void *data);
void *ZynMediaStream_getBackendData(ZynMediaStream *stream);

/* The caller's own: a pointer, text-keyed values (held; the getter adds a reference for the
   caller), one object of any class (held; the getter adds a reference) and a destroy notice. */
int ZynMediaStream_setUserData(ZynMediaStream *stream, void *userData);
void *ZynMediaStream_getUserData(ZynMediaStream *stream);
int ZynMediaStream_setProperty(ZynMediaStream *stream, const char *key, ZynValue *value);
ZynValue *ZynMediaStream_getProperty(ZynMediaStream *stream, const char *key);
int ZynMediaStream_setObject(ZynMediaStream *stream, void *object);
void *ZynMediaStream_getObject(ZynMediaStream *stream);
int ZynMediaStream_setDestroyCallback(ZynMediaStream *stream, ZynMediaStreamDestroyFn callback,
                                      void *userData);

/* Attaches a processor made for this stream (held by the stream); 0 or -1. Every successful poll
   starts new processors and hands the frame to ready ones. */
int ZynMediaStream_addProcessor(ZynMediaStream *stream, ZynMediaProcessor *processor);
/* Closes every attached processor, in any state of the stream (processors hold their stream, so
   a stream stopped or failed before its processors were closed could never go); 0, -1 for null. */
int ZynMediaStream_stopProcessors(ZynMediaStream *stream);

ZYN_END_DECLS

#endif
