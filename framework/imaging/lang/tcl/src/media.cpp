// The media command ::lumora::media: media objects that scan for capture devices and call a script
// when a scan ends, device lists, streams opened on video inputs, and frames fetched into images.
// A scan may end on another thread: all that happens there is queueing an event to the thread
// of the callback's interpreter, which holds a reference to its media object until it has run or
// been discarded.
#include <cstring>

#include "lumora/colormode.h"
#include "lumora/compose.h"
#include "lumora/mediatcl.h"
#include "lumora/memory.h"
#include "lumora/options.h"
#include "lumora/pixels.h"
#include "lumora/scale.h"
#include "lumoratcl_internal.h"
#include "zynmedia/frame.h"
#include "zynsal/lock.h"

using namespace lumoratcl::detail;

struct ZynMediaTcl {
  ZynMedia *media;
  // Guards thread and script against a scan ending on another thread; interp and script are
  // written only on the interpreter's thread.
  ZynMutex lock;
  Tcl_Interp *interp;
  Tcl_ThreadId thread;
  Tcl_Obj *script;
};

namespace {

constexpr const char *kRecord = "lumora::media";
constexpr const char *kMediaType = "media";
constexpr const char *kStreamType = "mediastream";

class Guard {
 public:
  explicit Guard(ZynMutex *m) : m_(m) { ZynMutex_lock(m_); }
  ~Guard() { ZynMutex_unlock(m_); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  ZynMutex *m_;
};

// Forgets the callback: its script, the interpreter and the thread. The interpreter is not
// preserved for the callback's life: the media handle lives in that interpreter's records, which
// Tcl frees only once nothing preserves the interpreter, so a preserve held until the handle goes
// would keep a deleted interpreter, its handles and its running streams forever. The handle's
// destroy drops the callback while the interpreter still exists.
void dropCallback(ZynMediaTcl *m) {
  Tcl_Obj *script = nullptr;
  {
    Guard g(&m->lock);
    script = m->script;
    m->script = nullptr;
    m->interp = nullptr;
    m->thread = nullptr;
  }
  if (script) Tcl_DecrRefCount(script);
}

void *mediaTclInit(void *object, int32_t) {
  auto *m = static_cast<ZynMediaTcl *>(object);
  *m = ZynMediaTcl{};
  m->media = ZynMedia_new();
  if (!m->media) return nullptr;
  if (ZynMutex_init(&m->lock) != 0) {
    ZynMedia_release(m->media);
    return nullptr;
  }
  return m;
}

void mediaTclDestroy(void *object) {
  auto *m = static_cast<ZynMediaTcl *>(object);
  dropCallback(m);
  ZynMedia_release(m->media);
  m->media = nullptr;
  ZynMutex_destroy(&m->lock);
}

}  // namespace

extern "C" {
ZYN_CLASS_DEFINE(ZynMediaTcl, "ZynMediaTcl", sizeof(ZynMediaTcl), mediaTclInit, mediaTclDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMediaTcl)
}

namespace {

// The event a finished scan queues; it holds one reference to its media object.
struct MediaEvent {
  Tcl_Event header;
  ZynMediaTcl *media;
};

int LumoraTcl_mediaEvent(Tcl_Event *event, int flags) {
  if (!(flags & TCL_IDLE_EVENTS)) return 0;
  ZynMediaTcl *m = reinterpret_cast<MediaEvent *>(event)->media;
  Tcl_Interp *interp = m->interp;
  if (interp && m->script && !Tcl_InterpDeleted(interp)) {
    // The callback may replace or drop itself, or delete the interpreter.
    Tcl_Preserve(interp);
    Tcl_Obj *command = Tcl_DuplicateObj(m->script);
    Tcl_IncrRefCount(command);
    if (Tcl_ListObjAppendElement(interp, command, Tcl_NewStringObj("list", -1)) == TCL_OK) {
      const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
      if (code != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\n    (command handling media event)");
        Tcl_BackgroundException(interp, code);
      }
    } else {
      Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(command);
    Tcl_Release(interp);
  }
  ZynMediaTcl_release(m);
  return 1;
}

// Tcl_DeleteEvents predicate: takes the queued events of one media object out, collecting their
// references, which are dropped once the queue is no longer locked.
struct Discard {
  ZynMediaTcl *media;
  int32_t count;
};

int discardEvent(Tcl_Event *event, void *clientData) {
  auto *d = static_cast<Discard *>(clientData);
  if (event->proc != LumoraTcl_mediaEvent ||
      reinterpret_cast<MediaEvent *>(event)->media != d->media) {
    return 0;
  }
  d->count++;
  return 1;
}

// A media handle goes: its callback goes with it, and so do the events still queued for it (to
// this thread, the only one its callback can name), so nothing runs for a media object that
// scripts no longer name.
int releaseMedia(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                 QornUtilsHandle *) {
  auto *m = static_cast<ZynMediaTcl *>(object);
  dropCallback(m);
  Discard d{m, 0};
  Tcl_DeleteEvents(discardEvent, &d);
  for (int32_t i = 0; i < d.count; i++) ZynMediaTcl_release(m);
  ZynMediaTcl_release(m);
  return 0;
}

int releaseStream(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  auto *s = static_cast<ZynMediaStream *>(object);
  ZynMediaStream_stop(s);
  ZynMediaStream_release(s);
  return 0;
}

QornUtilsHandleType *handleType(Tcl_Interp *interp, const char *name) {
  QornUtilsPackage *record = QornUtils_findPackage(interp, kRecord);
  return record ? QornUtilsPackage_getHandleType(record, name) : nullptr;
}

int createMedia(Tcl_Interp *interp, QornUtilsHandleType *type) {
  ZynMediaTcl *m = ZynMediaTcl_new();
  if (!m) return fail(interp, "initialisation for media failed");
  const char *name = QornUtilsHandleType_addHandle(type, nullptr, m);
  if (!name) {
    ZynMediaTcl_release(m);
    return fail(interp, "internal error : failed to create media instance.");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

int setEvent(Tcl_Interp *interp, ZynMediaTcl *m, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc > 4) {
    Tcl_WrongNumArgs(interp, 3, objv, "?callback?");
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  if (objc == 3) {
    if (m->script && m->interp == interp) Tcl_SetObjResult(interp, m->script);
    return TCL_OK;
  }
  Tcl_Size length = 0;
  if (Tcl_ListObjLength(interp, objv[3], &length) != TCL_OK) return TCL_ERROR;
  dropCallback(m);
  if (length == 0) return TCL_OK;
  Tcl_IncrRefCount(objv[3]);
  Guard g(&m->lock);
  m->interp = interp;
  m->thread = Tcl_GetCurrentThread();
  m->script = objv[3];
  return TCL_OK;
}

int listDevices(Tcl_Interp *interp, ZynMediaTcl *m, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-type", nullptr};
  static const char *const kTypes[] = {"videoinput", "audioinput", "audiooutput", nullptr};
  static const int32_t kTypeCodes[] = {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_DEVICE_AUDIO_INPUT,
                                       ZYN_MEDIA_DEVICE_AUDIO_OUTPUT};
  static const char *const kContent[] = {"color", "grayscale", "infrared", "depth"};
  int32_t wanted = 0;
  for (Tcl_Size i = 3; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "devices option", &index) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    int type = 0;
    if (matchOption(interp, objv[i + 1], kTypes, "devicetype", &type) != TCL_OK) return TCL_ERROR;
    wanted = kTypeCodes[type];
  }
  ZynMedia *media = m->media;
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  const int32_t count = ZynMedia_getDeviceCount(media);
  for (int32_t i = 0; i < count; i++) {
    const int32_t id = ZynMedia_getDeviceId(media, i);
    ZynMediaDevice *device = ZynMedia_getDevice(media, id);
    if (!device) continue;
    if (wanted == 0 || ZynMediaDevice_getType(device) == wanted) {
      const int32_t content = ZynMediaDevice_getContentType(device);
      const char *text = ZynMediaDevice_getId(device);
      Tcl_Obj *info[] = {
          Tcl_NewStringObj("contenttype", -1),
          Tcl_NewStringObj(content >= ZYN_MEDIA_CONTENT_COLOR && content <= ZYN_MEDIA_CONTENT_DEPTH
                               ? kContent[content - ZYN_MEDIA_CONTENT_COLOR]
                               : "",
                           -1),
          Tcl_NewStringObj("id", -1),
          Tcl_NewStringObj(text ? text : "", -1),
          Tcl_NewStringObj("groupid", -1),
          Tcl_NewStringObj(ZynMediaDevice_getGroupId(device), -1),
          Tcl_NewStringObj("label", -1),
          Tcl_NewStringObj(ZynMediaDevice_getLabel(device), -1)};
      Tcl_Obj *pair[] = {Tcl_NewIntObj(id), Tcl_NewListObj(8, info)};
      Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
    }
    ZynMediaDevice_release(device);
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int openStream(Tcl_Interp *interp, ZynMediaTcl *m, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-device", "-width", "-height", "-framerate", nullptr};
  int32_t values[4] = {0, 0, 0, 0};
  for (Tcl_Size i = 3; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "create option", &index) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    if (intOf(interp, objv[i + 1], &values[index]) != TCL_OK) return TCL_ERROR;
    if (index > 0 && values[index] < 0) values[index] = 0;
  }
  const int32_t id = values[0], width = values[1], height = values[2];
  ZynMediaDevice *device = nullptr;
  if (id < 1) {
    device = ZynMedia_findDefaultDevice(m->media, ZYN_MEDIA_DEVICE_VIDEO_INPUT);
    if (!device) return fail(interp, "no default device with video input capability found");
  } else {
    device = ZynMedia_getDevice(m->media, id);
    if (!device) return fail(interp, "invalid device Id");
    if (ZynMediaDevice_getType(device) != ZYN_MEDIA_DEVICE_VIDEO_INPUT) {
      ZynMediaDevice_release(device);
      return fail(interp, "no video input capability for requested device Id");
    }
  }
  ZynMediaStream *stream = ZynMediaDevice_openStream(device, width, height, 0, nullptr);
  ZynMediaDevice_release(device);
  if (!stream) return fail(interp, "failed to obtain stream handle for video input device");
  const char *name =
      QornUtilsHandleType_addHandle(handleType(interp, kStreamType), nullptr, stream);
  if (!name) {
    ZynMediaStream_release(stream);
    return fail(interp, "internal error : failed to register media stream instance.");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// The frame's pixels as a bitmap the scaler reads: the frame's own memory in its own colour mode,
// except for bgra, which the resampler takes only into bgra images and so goes through an rgba
// copy. Null when memory runs out.
LumoraBitmap *scalableFrame(LumoraColorMode mode, int32_t width, int32_t height, int32_t pitch,
                            uint8_t *data) {
  if (mode != LUMORA_MODE_BGRA) return LumoraBitmap_newFromBuffer(mode, width, height, pitch, data);
  LumoraBitmap *copy = LumoraBitmap_newWithMode(LUMORA_MODE_RGBA);
  if (LumoraBitmap_resize(copy, width, height) != 0 ||
      LumoraBitmap_putPixels(copy, data, 0, 0, width, height, pitch, mode,
                             LUMORA_COMPOSE_REPLACE) != 0) {
    LumoraBitmap_release(copy);
    return nullptr;
  }
  return copy;
}

// Copies the frame into the image: as it is when the image takes the frame's size, else scaled
// into the image's own size with the aspect kept.
int fetchFrame(Tcl_Interp *interp, ZynMediaStream *stream, Tcl_Size objc, Tcl_Obj *const objv[]) {
  LumoraBitmap *image = nullptr;
  if (objc > 3 && Tcl_GetString(objv[3])[0] != '\0') {
    image = LumoraTcl_getBitmapFromObj(interp, objv[3]);
    if (!image) return failf(interp, "image \"%s\" doesn't exist", Tcl_GetString(objv[3]));
  }
  ZynMediaFrame *frame = ZynMediaStream_getFrame(stream);
  if (!frame || !image) {
    ZynMediaFrame_release(frame);
    LumoraBitmap_release(image);
    Tcl_ResetResult(interp);
    return TCL_ERROR;
  }
  int code = TCL_OK;
  const LumoraColorMode mode = frameColorMode(ZynMediaFrame_getFormat(frame));
  const int32_t width = ZynMediaFrame_getWidth(frame), height = ZynMediaFrame_getHeight(frame),
                pitch = ZynMediaFrame_getPitch(frame);
  uint8_t *data = ZynMediaFrame_getData(frame);
  if (mode == 0) {
    code = fail(interp, "unsupported frame colormode");
  } else if (data) {
    LumoraBitmap_resize(image, width, height);
    if (LumoraBitmap_getVisibleWidth(image) == width &&
        LumoraBitmap_getVisibleHeight(image) == height) {
      LumoraBitmap_putPixels(image, data, 0, 0, width, height, pitch, mode, LUMORA_COMPOSE_REPLACE);
    } else if (LumoraBitmap *source = scalableFrame(mode, width, height, pitch, data)) {
      // Fitted into the image as it stands: the target is the image's size, not the frame's.
      LumoraFormatOptions *options = LumoraFormatOptions_new();
      LumoraFormatOptions_setScaleMode(options, LUMORA_SCALE_LETTERBOX);
      LumoraFormatOptions_setResizable(options, 0);
      LumoraBitmap_scale(image, source, options);
      LumoraFormatOptions_release(options);
      LumoraBitmap_release(source);
    }
    Tcl_ResetResult(interp);
  }
  ZynMediaFrame_release(frame);
  LumoraBitmap_release(image);
  return code;
}

int mediaCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"create", "release", "event",   "list",  "devices", "open",
                                         "close",  "request", "refresh", "fetch", nullptr};
  enum { kCreate, kRelease, kEvent, kList, kDevices, kOpen, kClose, kRequest, kRefresh, kFetch };
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (!type) return fail(interp, "internal error");
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (matchOption(interp, objv[1], kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
  if (index == kCreate) return createMedia(interp, type);
  if (index == kRelease) {
    for (Tcl_Size i = 2; i < objc; i++) {
      if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
        return failf(interp, "invalid media \"%s\"", Tcl_GetString(objv[i]));
      }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "option handle ?args?");
    return TCL_ERROR;
  }
  const char *name = Tcl_GetString(objv[2]);
  if (index <= kOpen) {
    ZynMediaTcl *m =
        ZynMediaTcl_retain(static_cast<ZynMediaTcl *>(QornUtilsHandleType_getHandle(type, name)));
    if (!m) return failf(interp, "media \"%s\" doesn't exist", name);
    int code = TCL_OK;
    switch (index) {
      case kEvent:
        code = setEvent(interp, m, objc, objv);
        break;
      case kList:
        // The scan holds the object until its done callback has run, wherever that runs.
        Tcl_ResetResult(interp);
        if (ZynMedia_scanDevices(m->media, LumoraTcl_mediaScanDone, ZynMediaTcl_retain(m)) != 0) {
          ZynMediaTcl_release(m);
        }
        break;
      case kDevices:
        code = listDevices(interp, m, objc, objv);
        break;
      default:
        code = openStream(interp, m, objc, objv);
        break;
    }
    ZynMediaTcl_release(m);
    return code;
  }
  if (index == kClose) {
    if (QornUtilsHandleType_deleteHandle(handleType(interp, kStreamType), name) != 0) {
      return failf(interp, "invalid media stream \"%s\"", name);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  ZynMediaStream *stream = LumoraTcl_findMediaStream(interp, name);
  if (!stream) return failf(interp, "invalid media stream \"%s\"", name);
  int code = TCL_OK;
  if (index == kRequest) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(ZynMediaStream_requestFrame(stream) == 0 ? 0 : -1));
  } else if (index == kRefresh) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(ZynMediaStream_poll(stream)));
  } else {
    code = fetchFrame(interp, stream, objc, objv);
  }
  ZynMediaStream_release(stream);
  return code;
}

void mediaCommandDeleted(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

void finiRecord(Tcl_Interp *, QornUtilsPackage *) {}

}  // namespace

extern "C" {

ZynMedia *ZynMediaTcl_getMedia(ZynMediaTcl *media) { return media ? media->media : nullptr; }

void LumoraTcl_mediaScanDone(ZynMedia *, void *userData) {
  auto *m = static_cast<ZynMediaTcl *>(userData);
  if (!m) return;
  {
    Guard g(&m->lock);
    if (m->script && m->thread) {
      auto *event = static_cast<MediaEvent *>(Tcl_Alloc(sizeof(MediaEvent)));
      std::memset(event, 0, sizeof(*event));
      event->header.proc = LumoraTcl_mediaEvent;
      event->media = ZynMediaTcl_retain(m);
      // Under the lock: the interpreter's thread drops the callback before it goes away, so the
      // thread queued to still has its notifier.
      Tcl_ThreadQueueEvent(m->thread, &event->header, TCL_QUEUE_TAIL);
      Tcl_ThreadAlert(m->thread);
    }
  }
  // The scan's own reference ("list" took it). When it is the last one the handle has gone, and
  // with it the callback: nothing of Tcl's is touched on this thread.
  ZynMediaTcl_release(m);
}

int LumoraTcl_mediaInit(Tcl_Interp *interp) {
  QornUtilsPackage *record = QornUtils_getPackage(interp, kRecord);
  QornUtilsHandleType *media = QornUtilsPackage_getHandleType(record, kMediaType);
  QornUtilsHandleType *streams = QornUtilsPackage_getHandleType(record, kStreamType);
  if (!media || !streams) return 1;
  QornUtilsHandleType_setDestroyProc(media, releaseMedia);
  QornUtilsHandleType_setDestroyProc(streams, releaseStream);
  QornUtilsPackage_setFiniProc(record, finiRecord);
  Tcl_CreateObjCommand2(interp, "::lumora::media", mediaCommand, QornUtilsHandleType_retain(media),
                        mediaCommandDeleted);
  return 0;
}

ZynMediaTcl *LumoraTcl_findMedia(Tcl_Interp *interp, const char *name) {
  if (!interp || !name) return nullptr;
  return ZynMediaTcl_retain(static_cast<ZynMediaTcl *>(
      QornUtilsHandleType_getHandle(handleType(interp, kMediaType), name)));
}

ZynMediaStream *LumoraTcl_findMediaStream(Tcl_Interp *interp, const char *name) {
  if (!interp || !name) return nullptr;
  return ZynMediaStream_retain(static_cast<ZynMediaStream *>(
      QornUtilsHandleType_getHandle(handleType(interp, kStreamType), name)));
}

}  // extern "C"
