// Streams: the request / poll state machine over a back end's operations, the hand-over of the
// current frame (refilled in place while nobody else holds it) and the attached processors.
#include "zynmedia/stream.h"

#include <vector>

#include "zynmedia/media.h"
#include "zynmedia/processor.h"
#include "zynmedia_internal.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"

// Runs a stream from request to delivered frame over a table of back-end functions. A request
// opens the stream if it is new and then asks the back end for a frame; a poll grabs it, makes it
// current, returns the state to OPEN and offers the frame to the attached processors. The guard
// serialises whole operations, including the back-end calls made inside them, while the mutex
// covers brief reads and writes of the state, the function table and the back-end data. The guard
// is taken before the mutex, not while holding it.
struct ZynMediaStream {
  ZynMutex mutex;      // the state, the operations record and the back-end data
  ZynMPRMutex *guard;  // held by every public operation for its whole run
  int32_t state;
  int32_t pending;  // a request that came while opening; under the guard
  ZynMediaDevice *device;
  uint64_t frameCounter;
  ZynMediaFrame *current;
  void *userData;
  ZynHashmap *properties;  // text -> ZynValue
  void *object;
  ZynHashmap *processors;  // processor -> processor
  ZynMediaStreamDestroyFn onDestroy;
  void *onDestroyData;
  ZynMediaStreamOps ops;
  void *backendData;
};

namespace {

constexpr const char *kTag = "zynmedia::video";

// Scoped hold on the stream's guard. Locking can fail, so users check held() before touching
// guarded fields; unlock clears held_, which keeps the destructor from unlocking twice.
class Guard {
 public:
  explicit Guard(ZynMediaStream *s) : mutex_(s->guard) { held_ = ZynMPRMutex_lock(mutex_) == 0; }
  ~Guard() { unlock(); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
  bool held() const { return held_; }
  void unlock() {
    if (held_) ZynMPRMutex_unlock(mutex_);
    held_ = false;
  }
  bool relock() { return held_ = ZynMPRMutex_lock(mutex_) == 0; }

 private:
  ZynMPRMutex *mutex_;
  bool held_;
};

int32_t loadState(ZynMediaStream *s) {
  ZynMutex_lock(&s->mutex);
  int32_t state = s->state;
  ZynMutex_unlock(&s->mutex);
  return state;
}

void storeState(ZynMediaStream *s, int32_t state) {
  ZynMutex_lock(&s->mutex);
  s->state = state;
  ZynMutex_unlock(&s->mutex);
}

// Returns a copy so that the functions are called with the mutex free; a back end's function may
// itself read the state or the back-end data, which lock it.
ZynMediaStreamOps loadOps(ZynMediaStream *s) {
  ZynMutex_lock(&s->mutex);
  ZynMediaStreamOps ops = s->ops;
  ZynMutex_unlock(&s->mutex);
  return ops;
}

void logInvalidState() {
  ZynLog_print(ZYN_LOG_WARNING, kTag, "request on media stream in invalid state");
}

// The request of an open stream.
int requestOpen(ZynMediaStream *s) {
  ZynMediaStreamOps ops = loadOps(s);
  if (ops.request == nullptr) return -1;
  int rc = ops.request(s);
  // A refused request leaves the stream OPEN, so the caller can simply ask again.
  if (rc == 0) storeState(s, ZYN_MEDIA_STREAM_REQUESTED);
  return rc;
}

int request(ZynMediaStream *s) {
  switch (loadState(s)) {
    case ZYN_MEDIA_STREAM_NEW: {
      ZynMediaStreamOps ops = loadOps(s);
      // A back end without an open step counts as open at once.
      if (ops.open == nullptr) {
        storeState(s, ZYN_MEDIA_STREAM_OPEN);
        return requestOpen(s);
      }
      if (ops.open(s) != 0) {
        storeState(s, ZYN_MEDIA_STREAM_FAILED);
        return -1;
      }
      // Open reports its progress through the state, not only through its result: a back end that
      // returns 0 but leaves the stream NEW ends in the invalid case.
      switch (loadState(s)) {
        case ZYN_MEDIA_STREAM_OPENING:
          // The open goes on in the background. This call is not recorded as pending; a further
          // request made while OPENING is.
          return -1;
        case ZYN_MEDIA_STREAM_OPEN:
          return requestOpen(s);
        case ZYN_MEDIA_STREAM_REQUESTED:
          return 0;
        default:
          logInvalidState();
          return -1;
      }
    }
    case ZYN_MEDIA_STREAM_OPENING:
      // Only a flag, so several requests during opening lead to a single one once setState reports
      // OPEN.
      s->pending = 1;
      return 0;
    case ZYN_MEDIA_STREAM_OPEN:
      return requestOpen(s);
    case ZYN_MEDIA_STREAM_REQUESTED:
      return 0;
    default:
      logInvalidState();
      return -1;
  }
}

int stop(ZynMediaStream *s) {
  if (loadState(s) == ZYN_MEDIA_STREAM_STOPPED) {
    s->pending = 0;
    return 0;
  }
  ZynMediaStreamOps ops = loadOps(s);
  // Called from any state but STOPPED, so the back end's stop must also cope with a stream that
  // was not opened, as when an unused stream is destroyed. If it fails, the state and the current
  // frame stay as they were.
  if (ops.stop != nullptr) {
    int rc = ops.stop(s);
    if (rc != 0) return rc;
  }
  ZynMediaFrame *frame = s->current;
  s->current = nullptr;
  ZynMediaFrame_release(frame);
  storeState(s, ZYN_MEDIA_STREAM_STOPPED);
  s->pending = 0;
  return 0;
}

// The attached processors, each with a reference, so callbacks may change the map meanwhile.
std::vector<ZynMediaProcessor *> processorsOf(ZynMediaStream *s) {
  // Callers must hold the guard for the walk and release each processor in the returned list.
  std::vector<ZynMediaProcessor *> out;
  if (s->processors == nullptr) return out;
  for (ZynHashmapEntry *e = ZynHashmap_first(s->processors); e;
       e = ZynHashmap_next(s->processors, e)) {
    if (void *p = ZynHashmapEntry_getObject(e)) out.push_back(static_cast<ZynMediaProcessor *>(p));
  }
  return out;
}

void *streamInit(void *object, int32_t) {
  auto *s = static_cast<ZynMediaStream *>(object);
  *s = ZynMediaStream{};
  if (ZynMutex_init(&s->mutex) != 0) return nullptr;
  s->guard = ZynMPRMutex_new();
  if (s->guard == nullptr) {
    ZynMutex_destroy(&s->mutex);
    return nullptr;
  }
  return s;
}

void streamDestroy(void *object) {
  auto *s = static_cast<ZynMediaStream *>(object);
  // ZynMediaStream_new sets the device last, so a null device means that neither a back end nor a
  // callback has been attached.
  if (s->device != nullptr) {  // a stream that was made to the end
    {
      // The inner scope gives the guard back before the callbacks run and before the guard itself
      // is released below.
      Guard guard(s);
      stop(s);
    }
    // The owner's callback comes before the back end's destroy, so it still finds the back-end
    // data in place.
    if (s->onDestroy) s->onDestroy(s, s->onDestroyData);
    ZynMediaStreamOps ops = loadOps(s);
    if (ops.destroy) ops.destroy(s);
  }
  ZynHashmap_release(s->processors);
  ZynMediaFrame_release(s->current);
  ZynHashmap_release(s->properties);
  if (s->object) ZynObject_releaseAny(s->object);
  ZynMPRMutex_release(s->guard);
  ZynMediaDevice_release(s->device);
  ZynMutex_destroy(&s->mutex);
}

}  // namespace

// Creates the map on first use and stores it only when fully set up, so a failure leaves the slot
// null and a later call tries again. The caller must hold the lock that protects the slot.
bool zynmedia::detail::ensureMap(ZynHashmap **slot, ZynClass *cls, bool ordered) {
  if (*slot != nullptr) return true;
  ZynHashmap *map = ZynHashmap_new();
  if (map == nullptr || (ordered && ZynHashmap_setOrdered(map) != 0) ||
      ZynHashmap_setValueClass(map, cls) != 0) {
    ZynHashmap_release(map);
    return false;
  }
  *slot = map;
  return true;
}

extern "C" {

ZYN_CLASS_DEFINE(ZynMediaStream, "ZynMediaStream", sizeof(ZynMediaStream), streamInit,
                 streamDestroy, nullptr)

ZynMediaStream *ZynMediaStream_new(ZynMediaDevice *device) {
  if (!ZynMediaDevice_isInstance(device)) return nullptr;
  auto *s = static_cast<ZynMediaStream *>(ZynMediaStream_alloc());
  if (s == nullptr) return nullptr;
  s->device = ZynMediaDevice_retain(device);
  return s;
}

ZynMediaDevice *ZynMediaStream_getDevice(ZynMediaStream *stream) {
  // A borrowed pointer, unlike the getters that retain. The device is set once at creation and
  // kept until the stream is destroyed.
  return ZynMediaStream_isInstance(stream) ? stream->device : nullptr;
}

int ZynMediaStream_requestFrame(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  Guard guard(stream);
  return guard.held() ? request(stream) : -1;
}

// Returns 1 only when a new frame has become current. One successful request yields at most one
// frame, as the state goes back to OPEN with it.
int ZynMediaStream_poll(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return 0;
  Guard guard(stream);
  if (!guard.held()) return 0;
  ZynMediaStreamOps ops = loadOps(stream);
  if (loadState(stream) != ZYN_MEDIA_STREAM_REQUESTED || ops.grab == nullptr) return 0;
  ZynMediaFrame *frame = ops.grab(stream);
  if (frame == nullptr) return 0;
  // The stream takes its own reference, and the one from grab stays with this call until the end.
  // A recycled frame may already be the current one.
  ZynObject_assign(reinterpret_cast<void **>(&stream->current), frame);
  // Set before the processors run, so that their callbacks can already request the next frame.
  storeState(stream, ZYN_MEDIA_STREAM_OPEN);
  // Processors run with the guard taken anew.
  guard.unlock();
  // Another thread may stop the stream or replace the current frame in the gap, so the loop uses
  // the local frame and its reference instead of stream->current.
  if (guard.relock()) {
    for (ZynMediaProcessor *p : processorsOf(stream)) {
      zynmedia::detail::offerFrame(p, frame);
      ZynMediaProcessor_release(p);
    }
    guard.unlock();
  }
  ZynMediaFrame_release(frame);
  return 1;
}

ZynMediaFrame *ZynMediaStream_getFrame(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  Guard guard(stream);
  return guard.held() ? ZynMediaFrame_retain(stream->current) : nullptr;
}

int ZynMediaStream_stop(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  Guard guard(stream);
  return guard.held() ? stop(stream) : -1;
}

ZynMediaFrame *ZynMediaStream_newFrame(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  Guard guard(stream);
  if (!guard.held()) return nullptr;
  ZynMediaFrame *frame = nullptr;
  // Recycling succeeds only while no one else holds the current frame. The same object is then
  // returned with another reference; otherwise a new frame protects what the other holders are
  // reading.
  if (stream->current != nullptr && ZynMediaFrame_recycle(stream->current) != nullptr) {
    frame = ZynMediaFrame_retain(stream->current);
  } else {
    frame = ZynMediaFrame_new();
  }
  // Recycled frames get a new id too, so an id names one filling rather than one object. The first
  // is 1.
  if (frame != nullptr) ZynMediaFrame_setId(frame, ++stream->frameCounter);
  return frame;
}

int32_t ZynMediaStream_setState(ZynMediaStream *stream, int32_t state) {
  if (!ZynMediaStream_isInstance(stream)) return ZYN_MEDIA_STREAM_FAILED;
  Guard guard(stream);
  if (!guard.held()) return ZYN_MEDIA_STREAM_FAILED;
  // States other than OPEN are stored unchecked; only the move to OPEN has rules.
  if (state != ZYN_MEDIA_STREAM_OPEN) {
    storeState(stream, state);
    return state;
  }
  // Depends on the numeric order of the state constants: those above OPENING count as already
  // opened, and a second OPEN turns the stream to FAILED.
  if (loadState(stream) > ZYN_MEDIA_STREAM_OPENING) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "trying to set status on already opened stream");
    storeState(stream, ZYN_MEDIA_STREAM_FAILED);
    return ZYN_MEDIA_STREAM_FAILED;
  }
  storeState(stream, ZYN_MEDIA_STREAM_OPEN);
  // Cleared before the request is sent, so it goes out once. The return value then shows the
  // outcome: REQUESTED if it was accepted, OPEN if it was refused.
  if (stream->pending) {
    stream->pending = 0;
    requestOpen(stream);
  }
  return loadState(stream);
}

int32_t ZynMediaStream_getState(ZynMediaStream *stream) {
  // Takes only the mutex, so it does not wait for a long operation that holds the guard.
  return ZynMediaStream_isInstance(stream) ? loadState(stream) : ZYN_MEDIA_STREAM_FAILED;
}

ZynMediaStreamOps *ZynMediaStream_getOps(ZynMediaStream *stream) {
  // Points into the stream itself and is valid only as long as the stream is. A back end installs
  // its functions through it.
  return ZynMediaStream_isInstance(stream) ? &stream->ops : nullptr;
}

int ZynMediaStream_setBackendData(ZynMediaStream *stream, void *data) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  ZynMutex_lock(&stream->mutex);
  stream->backendData = data;
  ZynMutex_unlock(&stream->mutex);
  return 0;
}

void *ZynMediaStream_getBackendData(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  ZynMutex_lock(&stream->mutex);
  void *data = stream->backendData;
  ZynMutex_unlock(&stream->mutex);
  return data;
}

int ZynMediaStream_setUserData(ZynMediaStream *stream, void *userData) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  Guard guard(stream);
  if (!guard.held()) return -1;
  stream->userData = userData;
  return 0;
}

void *ZynMediaStream_getUserData(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  Guard guard(stream);
  return guard.held() ? stream->userData : nullptr;
}

int ZynMediaStream_setProperty(ZynMediaStream *stream, const char *key, ZynValue *value) {
  if (!ZynMediaStream_isInstance(stream) || key == nullptr) return -1;
  Guard guard(stream);
  if (!guard.held()) return -1;
  if (!zynmedia::detail::ensureMap(&stream->properties, ZynValue_class())) return -1;
  return ZynHashmap_set(stream->properties, key, value) ? 0 : -1;
}

ZynValue *ZynMediaStream_getProperty(ZynMediaStream *stream, const char *key) {
  if (!ZynMediaStream_isInstance(stream) || key == nullptr) return nullptr;
  Guard guard(stream);
  if (!guard.held() || stream->properties == nullptr) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(stream->properties, key, -1);
  return e ? static_cast<ZynValue *>(ZynHashmapEntry_getObject(e)) : nullptr;
}

int ZynMediaStream_setObject(ZynMediaStream *stream, void *object) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  Guard guard(stream);
  return guard.held() ? ZynObject_assign(&stream->object, object) : -1;
}

void *ZynMediaStream_getObject(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  Guard guard(stream);
  return guard.held() && stream->object ? ZynObject_retainAny(stream->object) : nullptr;
}

int ZynMediaStream_setDestroyCallback(ZynMediaStream *stream, ZynMediaStreamDestroyFn callback,
                                      void *userData) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  Guard guard(stream);
  if (!guard.held()) return -1;
  stream->onDestroy = callback;
  stream->onDestroyData = userData;
  return 0;
}

int ZynMediaStream_addProcessor(ZynMediaStream *stream, ZynMediaProcessor *processor) {
  if (!ZynMediaStream_isInstance(stream) || !ZynMediaProcessor_isInstance(processor)) return -1;
  // A processor made for another stream is refused, and so is a closed one, whose stream is null.
  // The reference can go before the comparison because only the address is used.
  ZynMediaStream *own = ZynMediaProcessor_getStream(processor);
  ZynMediaStream_release(own);
  if (own != stream) return -1;
  Guard guard(stream);
  if (!guard.held()) return -1;
  if (!zynmedia::detail::ensureMap(&stream->processors, ZynMediaProcessor_class())) return -1;
  // Keyed by the processor's address, so adding one twice keeps a single entry. Nothing starts
  // here; the first polled frame does that.
  return ZynHashmap_setPointer(stream->processors, processor, processor) ? 0 : -1;
}

int ZynMediaStream_stopProcessors(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return -1;
  // Held through all the closes, so a worker callback that calls a guarded stream function
  // meanwhile has to wait.
  Guard guard(stream);
  if (!guard.held()) return -1;
  // Not only while streaming: each processor holds the stream, so one left open after a stop or
  // a failure would keep the stream, itself and its worker for ever.
  for (ZynMediaProcessor *p : processorsOf(stream)) {
    // Closed processors stay in the map; later polls still offer them frames, which their CLOSED
    // state turns away.
    ZynMediaProcessor_close(p);
    ZynMediaProcessor_release(p);
  }
  return 0;
}

}  // extern "C"
