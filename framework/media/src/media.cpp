// Back ends, the process-wide back-end list, media objects with their device scan, and devices.
#include "zynmedia/media.h"

#include "zynmedia/v4l.h"
#include "zynmedia_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/list.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"
#include "zynsal/runtime.h"

// Connects back ends to media objects and keeps the devices they report. The first
// ZynMedia_scanDevices on a new object opens it, with the back end it was created with or else
// with the first one in the process-wide list that accepts. The scan then drops the old devices
// and calls the back end's scan operation, which adds devices through ZynMedia_addDevice and ends
// with ZynMedia_scanDone, and that runs the caller's callback. The media object's mutex guards its
// state and is released before back-end operations and callbacks run, so these may call back into
// the object.
struct ZynMediaBackend {
  ZynMediaAttachFn attach;
  void *spare;
};

struct ZynMedia {
  ZynMutex mutex;  // guards everything below but the scan callbacks' own calls
  // Starts as new, becomes open or failed on the first scan, and is set to closed only during
  // destruction.
  int32_t state;
  ZynHashmap *devices;  // int id -> ZynMediaDevice, insertion-ordered
  // Not reset by a new scan or by clearing, so an id from an earlier scan does not come to mean
  // another device.
  int32_t nextId;
  // A counted reference, released on destruction or when another back end is tried.
  ZynMediaBackend *backend;
  ZynMediaOps ops;
  // Borrowed: it is neither retained nor freed here, so its owner must unset it before it goes
  // away.
  ZynMediaWaiter *waiter;
  // Set from the start of a scan until scanDone; while it is set, a second scan is refused.
  int32_t scanning;
  ZynMediaScanDoneFn done;
  void *doneData;
};

struct ZynMediaDevice {
  // The media object holds its devices, so a device only points back at it weakly: a strong link
  // would keep both alive for ever.
  ZynWeakRef *owner;
  int32_t type;
  int32_t contentType;
  // This and the next two are the device's own copies, null until set.
  char *id;
  char *groupId;
  char *label;
  ZynMediaDeviceDataFn destroyData;
  ZynMediaOpenStreamFn openStream;
  void *data;
};

namespace {

// ---- Back ends and their list ----

void *backendInit(void *object, int32_t) {
  *static_cast<ZynMediaBackend *>(object) = ZynMediaBackend{};
  return object;
}

void backendDestroy(void *) {}

// Read through backendList(), which builds it on first use. Null means there are no back ends, and
// callers must allow for that.
ZynList *gBackends = nullptr;
ZynOnce gBackendsOnce = ZYN_ONCE_INIT;

void releaseBackends(void *) {
  ZynList *list = gBackends;
  gBackends = nullptr;
  ZynList_release(list);
}

void buildBackends() {
  ZynList *list = ZynList_new();
  if (list == nullptr) return;
  // The list's own lock lets a back end be registered while another thread walks it.
  if (ZynList_setElementClass(list, ZynMediaBackend_class()) != 0 ||
      ZynList_makeBlocking(list) != 0) {
    ZynList_release(list);
    return;
  }
  // The V4L back end goes in first and later registrations are prepended, so those are tried
  // before it. The creation reference is dropped once the list has the entry.
  if (ZynMediaBackend *v4l = ZynMediaV4L_newBackend()) {
    ZynList_prepend(list, v4l);
    ZynMediaBackend_release(v4l);
  }
  gBackends = list;
  ZynExit_register(releaseBackends, nullptr);
}

// ---- Media objects ----

void *mediaInit(void *object, int32_t) {
  auto *m = static_cast<ZynMedia *>(object);
  *m = ZynMedia{};
  if (ZynMutex_init(&m->mutex) != 0) return nullptr;
  m->state = ZYN_MEDIA_NEW;
  m->nextId = 1;
  return m;
}

void mediaDestroy(void *object) {
  auto *m = static_cast<ZynMedia *>(object);
  // Close runs first, while the devices and the back end are still in place for it to use. The
  // devices go before the back end, so their data destructors run while this object still holds
  // it, and the mutex goes last.
  if (m->state == ZYN_MEDIA_OPEN && m->ops.close) m->ops.close(m);
  m->state = ZYN_MEDIA_CLOSED;
  ZynHashmap_release(m->devices);
  ZynMediaBackend_release(m->backend);
  m->devices = nullptr;
  m->backend = nullptr;
  m->ops = ZynMediaOps{};
  ZynMutex_destroy(&m->mutex);
}

// Holds the mutex until the end of its scope. The inner blocks in this code exist to end that
// scope before a callback is made. A failed lock is remembered in held, so the destructor does not
// unlock what was not taken.
struct Locked {
  explicit Locked(ZynMutex *m) : mutex(m), held(ZynMutex_lock(m) == 0) {}
  ~Locked() {
    if (held) ZynMutex_unlock(mutex);
  }
  ZynMutex *mutex;
  bool held;
};

// Binds the back end and lets it attach; true when it accepted (and opened) the media object.
bool tryBackend(ZynMedia *m, ZynMediaBackend *backend) {
  ZynMediaAttachFn attach = ZynMediaBackend_getAttachCallback(backend);
  if (attach == nullptr) return false;
  {
    // The back end is bound before attach is called, so the callback already finds it through
    // ZynMedia_getBackend.
    Locked lock(&m->mutex);
    ZynMediaBackend_release(m->backend);
    m->backend = ZynMediaBackend_retain(backend);
    m->ops = ZynMediaOps{};
  }
  // Attach fills a local table, which is copied into the media object only after open has
  // succeeded too. A back end without an open operation counts as opened.
  ZynMediaOps ops{};
  bool ok = attach(backend, m, &ops) == 0 && (ops.open == nullptr || ops.open(m) == 0);
  Locked lock(&m->mutex);
  if (ok) {
    m->ops = ops;
    return true;
  }
  // A refusal undoes the binding, so the next candidate starts from an unbound object.
  ZynMediaBackend_release(m->backend);
  m->backend = nullptr;
  m->ops = ZynMediaOps{};
  return false;
}

// Moves a new media object to open (a back end accepted) or failed.
int openMedia(ZynMedia *m) {
  ZynMediaBackend *bound;
  ZynMediaOps ops;
  {
    Locked lock(&m->mutex);
    bound = m->backend;
    ops = m->ops;
  }
  // ZynMedia_newWithBackend has already attached this back end, so only open is left to do. If it
  // fails, the list is not searched for a replacement.
  if (bound != nullptr) {
    int rc = ops.open ? ops.open(m) : 0;
    Locked lock(&m->mutex);
    m->state = rc == 0 ? ZYN_MEDIA_OPEN : ZYN_MEDIA_FAILED;
    return rc == 0 ? 0 : -1;
  }
  bool accepted = false;
  if (ZynList *list = zynmedia::detail::backendList()) {
    for (ZynListNode *n = ZynList_first(list); n != nullptr && !accepted;
         n = ZynList_next(list, n)) {
      accepted = tryBackend(m, static_cast<ZynMediaBackend *>(ZynListNode_object(n)));
    }
  }
  Locked lock(&m->mutex);
  // Failure is final: scanDevices opens only new objects, so later scans on this one return -1.
  m->state = accepted ? ZYN_MEDIA_OPEN : ZYN_MEDIA_FAILED;
  return accepted ? 0 : -1;
}

// ---- Devices ----

void *deviceInit(void *object, int32_t) {
  *static_cast<ZynMediaDevice *>(object) = ZynMediaDevice{};
  return object;
}

void deviceDestroy(void *object) {
  auto *d = static_cast<ZynMediaDevice *>(object);
  // Called before the texts and the owner link are released, so the destructor can still read them
  // from the device.
  if (d->destroyData) d->destroyData(d, d->data);
  d->data = nullptr;
  ZynMem_free(d->id);
  ZynMem_free(d->groupId);
  ZynMem_free(d->label);
  if (d->owner) ZynWeakRef_release(d->owner);
  *d = ZynMediaDevice{};
}

// A negative length measures the text, up to 255 bytes; otherwise exactly length bytes are copied,
// so "camera" with 3 stores "cam". Null text clears the field. The copy is made before the old
// text is freed, so a failed allocation keeps the old value, and the text may even be the field's
// current one.
int setText(ZynMediaDevice *d, char **field, const char *text, int32_t length) {
  if (d == nullptr) return -1;
  char *copy = nullptr;
  if (text != nullptr) {
    uint64_t n = length < 0 ? ZynCStr_lengthN(text, 255) : uint64_t(length);
    copy = static_cast<char *>(ZynMem_alloc(n + 1));
    if (copy == nullptr) return -1;
    ZynMem_copy(copy, text, n);
    copy[n] = '\0';
  }
  ZynMem_free(*field);
  *field = copy;
  return 0;
}

// Ranks devices for ZynMedia_findDefaultDevice. A colour camera (100) beats one of unknown content
// (80), and both beat anything that is not a video input (10). An unlisted content type gets -1,
// which is never picked because the search starts at -1 and needs a higher value.
int32_t devicePriority(const ZynMediaDevice *d) {
  if (d->type != ZYN_MEDIA_DEVICE_VIDEO_INPUT) return 10;
  switch (d->contentType) {
    case ZYN_MEDIA_CONTENT_UNKNOWN:
      return 80;
    case ZYN_MEDIA_CONTENT_COLOR:
      return 100;
    case ZYN_MEDIA_CONTENT_GRAYSCALE:
      return 50;
    case ZYN_MEDIA_CONTENT_INFRARED:
      return 40;
    case ZYN_MEDIA_CONTENT_DEPTH:
      return 30;
    default:
      return -1;
  }
}

}  // namespace

ZynList *zynmedia::detail::backendList() {
  ZynThread_once(&gBackendsOnce, buildBackends);
  return gBackends;
}

extern "C" {

ZYN_CLASS_DEFINE(ZynMediaBackend, "ZynMediaBackend", sizeof(ZynMediaBackend), backendInit,
                 backendDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMediaBackend)
ZYN_CLASS_DEFINE(ZynMedia, "ZynMedia", sizeof(ZynMedia), mediaInit, mediaDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMedia)
ZYN_CLASS_DEFINE(ZynMediaDevice, "ZynMediaDevice", sizeof(ZynMediaDevice), deviceInit,
                 deviceDestroy, nullptr)

int ZynMediaBackend_setAttachCallback(ZynMediaBackend *backend, ZynMediaAttachFn attach) {
  if (!ZynMediaBackend_isInstance(backend)) return -1;
  backend->attach = attach;
  return 0;
}

ZynMediaAttachFn ZynMediaBackend_getAttachCallback(const ZynMediaBackend *backend) {
  return ZynMediaBackend_isInstance(backend) ? backend->attach : nullptr;
}

// The newest registration is tried first. Media objects that are already open keep the back end
// they have.
int ZynMedia_registerBackend(ZynMediaBackend *backend) {
  if (!ZynMediaBackend_isInstance(backend)) return -1;
  ZynList *list = zynmedia::detail::backendList();
  return list && ZynList_prepend(list, backend) ? 0 : -1;
}

// Attaches at once but leaves the object new; open waits for the first scan. The caller owns the
// returned reference.
ZynMedia *ZynMedia_newWithBackend(ZynMediaBackend *backend) {
  ZynMediaAttachFn attach = ZynMediaBackend_getAttachCallback(backend);
  if (attach == nullptr) return nullptr;
  ZynMedia *m = ZynMedia_new();
  if (m == nullptr) return nullptr;
  // No lock is needed yet, since no other thread knows the object. If attach fails, releasing the
  // object also gives this reference back.
  m->backend = ZynMediaBackend_retain(backend);
  ZynMediaOps ops{};
  if (attach(backend, m, &ops) != 0) {
    ZynMedia_release(m);
    return nullptr;
  }
  Locked lock(&m->mutex);
  m->ops = ops;
  return m;
}

// A return of -1 means the scan did not start and done will not be called for it. On 0, done may
// already have run before this function returns.
int ZynMedia_scanDevices(ZynMedia *media, ZynMediaScanDoneFn done, void *userData) {
  if (!ZynMedia_isInstance(media)) return -1;
  if (ZynMedia_getState(media) == ZYN_MEDIA_NEW && openMedia(media) != 0) return -1;
  ZynHashmap *forgotten;
  int (*scan)(ZynMedia *);
  {
    Locked lock(&media->mutex);
    if (!lock.held || media->state != ZYN_MEDIA_OPEN || media->scanning) return -1;
    media->done = done;
    media->doneData = userData;
    media->scanning = 1;
    // The old map is only detached under the lock and released after it, because freeing devices
    // can run back-end destructors that may need this mutex.
    forgotten = media->devices;
    media->devices = nullptr;
    scan = media->ops.scan;
  }
  ZynHashmap_release(forgotten);
  // Without a scan operation, or when it fails, the scan ends here and still returns 0. A scan
  // operation that returns 0 must see to the scanDone call itself, at once or later; until then
  // further scans are refused.
  if (scan == nullptr || scan(media) != 0) ZynMedia_scanDone(media);
  return 0;
}

int32_t ZynMedia_getState(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return ZYN_MEDIA_FAILED;
  Locked lock(&media->mutex);
  return media->state;
}

int32_t ZynMedia_getDeviceCount(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return 0;
  Locked lock(&media->mutex);
  return media->devices ? int32_t(ZynHashmap_count(media->devices)) : 0;
}

// Turns a position into an id by walking the map. The two differ: after two scans that found two
// devices each, the ids are 3 and 4, and index 0 gives 3.
int32_t ZynMedia_getDeviceId(ZynMedia *media, int32_t index) {
  if (!ZynMedia_isInstance(media) || index < 0) return -1;
  Locked lock(&media->mutex);
  if (media->devices == nullptr) return -1;
  int32_t i = 0;
  for (ZynHashmapEntry *e = ZynHashmap_first(media->devices); e;
       e = ZynHashmap_next(media->devices, e), i++) {
    if (i == index) return ZynHashmapEntry_getIntKey(e);
  }
  return -1;
}

ZynMediaDevice *ZynMedia_getDevice(ZynMedia *media, int32_t id) {
  if (!ZynMedia_isInstance(media)) return nullptr;
  Locked lock(&media->mutex);
  if (media->devices == nullptr) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_findInt(media->devices, id);
  return e ? static_cast<ZynMediaDevice *>(ZynHashmapEntry_getObject(e)) : nullptr;
}

// Type 0 accepts every type. On equal priority the device added first wins, because only a higher
// value replaces the best.
ZynMediaDevice *ZynMedia_findDefaultDevice(ZynMedia *media, int32_t type) {
  if (!ZynMedia_isInstance(media)) return nullptr;
  Locked lock(&media->mutex);
  if (media->devices == nullptr) return nullptr;
  ZynMediaDevice *best = nullptr;
  int32_t bestPriority = -1;
  for (ZynHashmapEntry *e = ZynHashmap_first(media->devices); e;
       e = ZynHashmap_next(media->devices, e)) {
    auto *d = static_cast<ZynMediaDevice *>(ZynHashmapEntry_getValue(e, nullptr));
    if (type != 0 && d->type != type) continue;
    int32_t priority = devicePriority(d);
    if (priority > bestPriority) {
      best = d;
      bestPriority = priority;
    }
  }
  // Retained while the lock is still held, so a clear on another thread cannot free it first. The
  // caller must release it.
  return best ? ZynMediaDevice_retain(best) : nullptr;
}

int32_t ZynMedia_addDevice(ZynMedia *media, ZynMediaDevice *device) {
  if (!ZynMedia_isInstance(media)) return -1;
  Locked lock(&media->mutex);
  // The id is used up even when the checks below fail, so ids can have gaps.
  int32_t id = media->nextId++;
  if (!ZynMediaDevice_isInstance(device)) return -1;
  // The map is made on demand, since each scan and each clear leaves it null.
  if (!zynmedia::detail::ensureMap(&media->devices, ZynMediaDevice_class(), true)) return -1;
  return ZynHashmap_setInt(media->devices, id, device) ? id : -1;
}

int ZynMedia_clearDevices(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return 0;
  ZynHashmap *devices;
  {
    Locked lock(&media->mutex);
    devices = media->devices;
    media->devices = nullptr;
  }
  ZynHashmap_release(devices);
  return 0;
}

ZynMediaBackend *ZynMedia_getBackend(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return nullptr;
  Locked lock(&media->mutex);
  // Not retained: the pointer is good only while the media object keeps this back end.
  return media->backend;
}

// Points into the media object itself, so it must not outlive it. While tryBackend is still trying
// a back end, this table is empty.
ZynMediaOps *ZynMedia_getBackendOps(ZynMedia *media) {
  return ZynMedia_isInstance(media) ? &media->ops : nullptr;
}

int ZynMedia_setWaiter(ZynMedia *media, ZynMediaWaiter *waiter) {
  if (!ZynMedia_isInstance(media)) return -1;
  Locked lock(&media->mutex);
  media->waiter = waiter;
  return 0;
}

ZynMediaWaiter *ZynMedia_getWaiter(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return nullptr;
  Locked lock(&media->mutex);
  return media->waiter;
}

// Returns -1 when no scan is running, so a second report for the same scan does not call done
// again.
int ZynMedia_scanDone(ZynMedia *media) {
  if (!ZynMedia_isInstance(media)) return -1;
  ZynMediaScanDoneFn done;
  void *data;
  {
    Locked lock(&media->mutex);
    if (!media->scanning) return -1;
    // Cleared before the call, so a done callback may start the next scan.
    media->scanning = 0;
    // Copied under the lock, because a new scan may replace both as soon as the lock is gone.
    done = media->done;
    data = media->doneData;
  }
  if (done) done(media, data);
  return 0;
}

// Flag 0 ends the scan on the spot. Any other value only wakes the waiter and leaves the scan
// marked as running, so scanDone must still be called; with no waiter set, nothing happens.
int ZynMedia_signalScanDone(ZynMedia *media, int32_t flag) {
  if (flag == 0) return ZynMedia_scanDone(media);
  ZynMediaWaiter *w = ZynMedia_getWaiter(media);
  if (w == nullptr) return 0;
  if (ZynMutex_lock(&w->mutex) != 0) return -1;
  // Set under the waiter's mutex, so a thread that tests it under that mutex before waiting cannot
  // miss the broadcast.
  w->done = 1;
  ZynCond_broadcast(&w->cond);
  ZynMutex_unlock(&w->mutex);
  return 0;
}

// The new device is tied to its media object but not listed there until ZynMedia_addDevice is
// called with it.
ZynMediaDevice *ZynMediaDevice_new(ZynMedia *media, int32_t type) {
  if (!ZynMedia_isInstance(media)) return nullptr;
  ZynWeakRef *owner = ZynObject_weakRef(media);
  if (owner == nullptr) return nullptr;
  auto *d = static_cast<ZynMediaDevice *>(ZynMediaDevice_alloc());
  if (d == nullptr) {
    ZynWeakRef_release(owner);
    return nullptr;
  }
  d->owner = owner;
  d->type = type;
  d->contentType = type == ZYN_MEDIA_DEVICE_VIDEO_INPUT ? ZYN_MEDIA_CONTENT_UNKNOWN : 0;
  return d;
}

ZynMedia *ZynMediaDevice_getOwner(ZynMediaDevice *device) {
  if (!ZynMediaDevice_isInstance(device)) return nullptr;
  return static_cast<ZynMedia *>(ZynWeakRef_get(device->owner));
}

int32_t ZynMediaDevice_getType(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) ? device->type : 0;
}

int32_t ZynMediaDevice_getContentType(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) ? device->contentType : 0;
}

int ZynMediaDevice_setContentType(ZynMediaDevice *device, int32_t contentType) {
  if (!ZynMediaDevice_isInstance(device)) return -1;
  device->contentType = contentType;
  return 0;
}

// Null when no id is set, unlike the group id and the label, which give an empty string. The text
// belongs to the device and is freed by the next setId.
const char *ZynMediaDevice_getId(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) ? device->id : nullptr;
}

int ZynMediaDevice_setId(ZynMediaDevice *device, const char *text, int32_t length) {
  // With a null device the field is null as well; setText rejects the device before it touches the
  // field.
  return setText(device, device ? &device->id : nullptr, text, length);
}

const char *ZynMediaDevice_getGroupId(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) && device->groupId ? device->groupId : "";
}

int ZynMediaDevice_setGroupId(ZynMediaDevice *device, const char *text, int32_t length) {
  return setText(device, device ? &device->groupId : nullptr, text, length);
}

const char *ZynMediaDevice_getLabel(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) && device->label ? device->label : "";
}

int ZynMediaDevice_setLabel(ZynMediaDevice *device, const char *text, int32_t length) {
  return setText(device, device ? &device->label : nullptr, text, length);
}

// The destructor, if given, runs once when the device is destroyed and receives the device and
// this data.
int ZynMediaDevice_setBackendData(ZynMediaDevice *device, void *data,
                                  ZynMediaDeviceDataFn destructor) {
  if (!ZynMediaDevice_isInstance(device)) return -1;
  device->data = data;
  device->destroyData = destructor;
  return 0;
}

void *ZynMediaDevice_getBackendData(const ZynMediaDevice *device) {
  return ZynMediaDevice_isInstance(device) ? device->data : nullptr;
}

int ZynMediaDevice_setOpenStreamCallback(ZynMediaDevice *device, ZynMediaOpenStreamFn open) {
  if (!ZynMediaDevice_isInstance(device)) return -1;
  device->openStream = open;
  return 0;
}

ZynMediaStream *ZynMediaDevice_openStream(ZynMediaDevice *device, int32_t width, int32_t height,
                                          int32_t format, ZynHashmap *options) {
  // A device without a callback cannot be opened. Size, format and options go to the back end
  // unchecked, so it has to validate them.
  if (!ZynMediaDevice_isInstance(device) || device->openStream == nullptr) return nullptr;
  return device->openStream(device, width, height, format, options);
}

}  // extern "C"
