/* The V4L2 capture back end: finds capture devices among the "/dev/video*" nodes, opens one as a
   stream at the format and size that best fit 1280x720, streams through memory-mapped buffers and
   converts each captured buffer to an RGB frame. */
#ifndef ZYNMEDIA_V4L_H
#define ZYNMEDIA_V4L_H

#include "zynmedia/media.h"
#include "zynmedia/stream.h"
#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* What a probe found: the content type and the formats counted by group. */
typedef struct ZynMediaV4LSummary {
  int32_t contentType;
  int32_t formats;
  int32_t bayer;
  int32_t color;
  int32_t grey;
  int32_t compressed;
} ZynMediaV4LSummary;

typedef struct ZynMediaV4LRecord ZynMediaV4LRecord;

/* A back end whose attach callback is ZynMediaV4L_attach, or null. */
ZynMediaBackend *ZynMediaV4L_newBackend(void);
/* Installs the V4L2 scan as the media object's scan operation; 0. */
int ZynMediaV4L_attach(ZynMediaBackend *backend, ZynMedia *media, ZynMediaOps *ops);
/* Adds a device per capture node of "/dev" and ends the scan; 0. */
int ZynMediaV4L_scan(ZynMedia *media);
/* 1 for a capture device, else 0. capability (may be null) receives the driver's
   struct v4l2_capability; summary (may be null) what the format list holds. */
int ZynMediaV4L_probe(int fd, void *capability, ZynMediaV4LSummary *summary);
/* The open-stream callback of V4L2 devices: a started stream in state 2, or null. The size and
   format hints and the options are not used. */
ZynMediaStream *ZynMediaV4L_open(ZynMediaDevice *device, int32_t width, int32_t height,
                                 int32_t format, ZynHashmap *options);
/* Chooses and sets the format, maps the buffers and starts streaming; 0 or -1. */
int ZynMediaV4L_start(ZynMediaStream *stream, int fd);
/* The stream operations. */
int ZynMediaV4L_request(ZynMediaStream *stream);
ZynMediaFrame *ZynMediaV4L_grab(ZynMediaStream *stream);
int ZynMediaV4L_stop(ZynMediaStream *stream);
/* Queues buffer index again; 0 or -1. */
int ZynMediaV4L_requeue(ZynMediaV4LRecord *record, int32_t index);
/* Unmaps the buffers and closes the descriptor when the record owns it. */
void ZynMediaV4L_close(ZynMediaV4LRecord *record);
/* The device data destructor: frees the device path. */
void ZynMediaV4L_freeDeviceData(ZynMediaDevice *device, void *data);

ZYN_END_DECLS

#endif
