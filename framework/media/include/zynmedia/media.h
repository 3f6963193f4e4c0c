/* Capture back ends, the media object that runs a device scan and keeps the devices it found, and
   the devices themselves. A back end accepts a media object by filling its operations record; the
   process-wide back-end list tries registered back ends before the built-in V4L2 one. */
#ifndef ZYNMEDIA_MEDIA_H
#define ZYNMEDIA_MEDIA_H

#include "zynmedia/stream.h"
#include "zynsal/base.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynMedia ZynMedia;
typedef struct ZynMediaBackend ZynMediaBackend;
typedef struct ZynMediaDevice ZynMediaDevice;

/* Device types and content types. */
#define ZYN_MEDIA_DEVICE_AUDIO_INPUT 1
#define ZYN_MEDIA_DEVICE_AUDIO_OUTPUT 2
#define ZYN_MEDIA_DEVICE_VIDEO_INPUT 3
#define ZYN_MEDIA_CONTENT_UNKNOWN 1
#define ZYN_MEDIA_CONTENT_COLOR 2
#define ZYN_MEDIA_CONTENT_GRAYSCALE 3
#define ZYN_MEDIA_CONTENT_INFRARED 4
#define ZYN_MEDIA_CONTENT_DEPTH 5

/* Media object states. */
#define ZYN_MEDIA_NEW 0
#define ZYN_MEDIA_OPEN 1
#define ZYN_MEDIA_CLOSED 2
#define ZYN_MEDIA_FAILED 3

/* The operations a back end offers a media object; each returns 0 on success. */
typedef struct ZynMediaOps {
  int (*scan)(ZynMedia *media);  /* runs the device scan; ends it with ZynMedia_scanDone */
  int (*open)(ZynMedia *media);  /* optional: opens the back end for this media object */
  int (*close)(ZynMedia *media); /* optional: called when an open media object is destroyed */
  void *data;                    /* the back end's own */
} ZynMediaOps;

/* Completion record for scans that end on another thread: the caller initialises the mutex and
   condition, and waits on them for the done flag. */
typedef struct ZynMediaWaiter {
  ZynMutex mutex;
  ZynCond cond;
  int32_t done;
} ZynMediaWaiter;

/* attach(back end, media, operations of the media object): 0 when the back end accepts the media
   object, after filling the operations it offers. */
typedef int (*ZynMediaAttachFn)(ZynMediaBackend *backend, ZynMedia *media, ZynMediaOps *ops);
/* Called as done(media, userData) when a scan ends. */
typedef void (*ZynMediaScanDoneFn)(ZynMedia *media, void *userData);
/* Frees a device's back-end data. */
typedef void (*ZynMediaDeviceDataFn)(ZynMediaDevice *device, void *data);
/* Opens a stream on a device: (device, width, height, format, options) -> a new stream or null. */
typedef ZynMediaStream *(*ZynMediaOpenStreamFn)(ZynMediaDevice *device, int32_t width,
                                                int32_t height, int32_t format,
                                                ZynHashmap *options);

/* ---- Back ends ---- */

ZYN_CLASS_DECLARE(ZynMediaBackend)
/* A back end with no callbacks, or null. */
ZYN_CLASS_DECLARE_NEW(ZynMediaBackend)
int ZynMediaBackend_setAttachCallback(ZynMediaBackend *backend, ZynMediaAttachFn attach);
ZynMediaAttachFn ZynMediaBackend_getAttachCallback(const ZynMediaBackend *backend);
/* Puts the back end (retained) at the head of the process-wide list, so that it is tried before
   those registered earlier and before V4L2; 0 or -1. */
int ZynMedia_registerBackend(ZynMediaBackend *backend);

/* ---- Media object ---- */

ZYN_CLASS_DECLARE(ZynMedia)
/* A media object in state 0 that will pick its back end at its first scan, or null. */
ZYN_CLASS_DECLARE_NEW(ZynMedia)
/* A media object bound to the back end (retained) whose attach callback accepted it; null when
   the back end has no attach callback or refuses. */
ZynMedia *ZynMedia_newWithBackend(ZynMediaBackend *backend);
/* Starts a device scan that ends with done(media, userData), possibly on another thread; the
   devices of an earlier scan are forgotten (ids keep counting). -1 when no back end accepts the
   media object, it is closed or failed, or a scan is in progress; else 0. */
int ZynMedia_scanDevices(ZynMedia *media, ZynMediaScanDoneFn done, void *userData);
int32_t ZynMedia_getState(ZynMedia *media);
int32_t ZynMedia_getDeviceCount(ZynMedia *media);
/* The id of the index-th device in scan order; -1 when out of range. */
int32_t ZynMedia_getDeviceId(ZynMedia *media, int32_t index);
/* The device of that id with a reference for the caller, or null. */
ZynMediaDevice *ZynMedia_getDevice(ZynMedia *media, int32_t id);
/* The best device of the type (0: any) with a reference for the caller, or null: video inputs by
   content type (color, unknown, grayscale, infrared, depth; other content types never), other
   devices last; the first found wins among equals. */
ZynMediaDevice *ZynMedia_findDefaultDevice(ZynMedia *media, int32_t type);
/* For back ends: stores the device (retained) under the next id and returns the id, or -1 (the
   id is used up even then). */
int32_t ZynMedia_addDevice(ZynMedia *media, ZynMediaDevice *device);
/* Forgets every device; 0. */
int ZynMedia_clearDevices(ZynMedia *media);
/* The bound back end (borrowed), or null. */
ZynMediaBackend *ZynMedia_getBackend(ZynMedia *media);
/* The operations record the attach callback filled (borrowed from the media object). */
ZynMediaOps *ZynMedia_getBackendOps(ZynMedia *media);
int ZynMedia_setWaiter(ZynMedia *media, ZynMediaWaiter *waiter);
ZynMediaWaiter *ZynMedia_getWaiter(ZynMedia *media);
/* For back ends: ends the scan in progress, calling its done callback; -1 when none runs. */
int ZynMedia_scanDone(ZynMedia *media);
/* With flag 0 ZynMedia_scanDone; otherwise sets the waiter's done flag and wakes its waiters (0,
   also when there is no waiter). */
int ZynMedia_signalScanDone(ZynMedia *media, int32_t flag);

/* ---- Devices ---- */

ZYN_CLASS_DECLARE(ZynMediaDevice)
/* A device found by the media object; content type 1 for a video input, else 0. Null for a null
   media object. */
ZynMediaDevice *ZynMediaDevice_new(ZynMedia *media, int32_t type);
/* The media object that found the device, with a reference for the caller; null once it is gone
   (the device does not keep it alive: the media object holds its devices). */
ZynMedia *ZynMediaDevice_getOwner(ZynMediaDevice *device);
int32_t ZynMediaDevice_getType(const ZynMediaDevice *device);
int32_t ZynMediaDevice_getContentType(const ZynMediaDevice *device);
int ZynMediaDevice_setContentType(ZynMediaDevice *device, int32_t contentType);
/* Texts: the setters copy (text, length): a negative length runs to the first NUL, at most 255
   bytes; null text clears the field; -1 when memory runs out. The id getter gives null when unset,
   the others "". Borrowed from the device. */
const char *ZynMediaDevice_getId(const ZynMediaDevice *device);
int ZynMediaDevice_setId(ZynMediaDevice *device, const char *text, int32_t length);
const char *ZynMediaDevice_getGroupId(const ZynMediaDevice *device);
int ZynMediaDevice_setGroupId(ZynMediaDevice *device, const char *text, int32_t length);
const char *ZynMediaDevice_getLabel(const ZynMediaDevice *device);
int ZynMediaDevice_setLabel(ZynMediaDevice *device, const char *text, int32_t length);
/* The back end's data and the function that frees it when the device is destroyed. */
int ZynMediaDevice_setBackendData(ZynMediaDevice *device, void *data,
                                  ZynMediaDeviceDataFn destructor);
void *ZynMediaDevice_getBackendData(const ZynMediaDevice *device);
int ZynMediaDevice_setOpenStreamCallback(ZynMediaDevice *device, ZynMediaOpenStreamFn open);
/* A new stream from the device's open-stream callback, or null when it has none. */
ZynMediaStream *ZynMediaDevice_openStream(ZynMediaDevice *device, int32_t width, int32_t height,
                                          int32_t format, ZynHashmap *options);

ZYN_END_DECLS

#endif
