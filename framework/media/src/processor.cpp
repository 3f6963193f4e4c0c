// Frame processors: a consumer with one worker of its own that takes a stream's new frames while
// it is ready and misses them while it is busy. Also the producer record of back ends that write
// frames into memory.
#include "zynmedia/processor.h"

#include "zynmedia_internal.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"
#include "zynsal/mp.h"

// Feeds a stream's frames to callbacks on a pool of one worker, moving through NEW, STARTING,
// READY and PROCESSING; a FAILED or CLOSED processor takes no more frames. offerFrame starts a new
// processor on demand and submits a frame once it is READY; the task calls the process callback
// and then makes the processor READY again. Shared fields change under the mutex, while callbacks,
// pool shutdown and the releases in close run outside it. The processor holds its stream until
// close. The producer part keeps a locked buffer record as a stream's back-end data and recognises
// it by its destroy function.
struct ZynMediaProcessor {
  ZynMutex mutex;  // every field below
  int32_t state;
  ZynMediaStream *stream;
  ZynThreadId thread;  // recorded for the callbacks' use
  // Close compares this with the calling thread to learn whether it runs on the worker; the thread
  // field above plays no part in that.
  ZynThreadId worker;  // the pool's worker, once a task has run there
  ZynMP *pool;         // one worker; null when none could start (tasks then run inline)
  void *userData;
  void *object;
  ZynHashmap *properties;  // text -> any object
  ZynMediaProcessorStartFn start;
  void *startData;
  ZynMediaProcessorProcessFn process;
  void *processData;
  ZynMediaProcessorSpareFn spare;
  void *spareData;
  ZynMediaFrame *frame;  // the frame being processed
  ZynTensorSet *tensors;
};

namespace {

// Holds the processor's mutex for one scope. The scopes end before a callback is called, since a
// callback may use functions that take the same mutex.
class Locked {
 public:
  explicit Locked(ZynMediaProcessor *p) : mutex_(&p->mutex) { ZynMutex_lock(mutex_); }
  ~Locked() { ZynMutex_unlock(mutex_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  ZynMutex *mutex_;
};

void runStart(void *data) {
  auto *p = static_cast<ZynMediaProcessor *>(data);
  ZynMediaProcessorStartFn fn;
  void *userData;
  {
    Locked lock(p);
    // A close can come between scheduling and this point; the start callback is then skipped.
    if (p->state != ZYN_MEDIA_PROCESSOR_STARTING) return;
    if (p->pool) p->worker = ZynThread_self();
    fn = p->start;
    userData = p->startData;
  }
  // Without a start callback the result is 0, so the processor goes straight to READY.
  int rc = fn ? fn(p, userData) : 0;
  Locked lock(p);
  // A processor closed meanwhile stays closed.
  if (p->state == ZYN_MEDIA_PROCESSOR_STARTING) {
    p->state = rc == 0 ? ZYN_MEDIA_PROCESSOR_READY : ZYN_MEDIA_PROCESSOR_FAILED;
  }
}

void runProcess(void *data) {
  auto *p = static_cast<ZynMediaProcessor *>(data);
  ZynMediaProcessorProcessFn fn;
  void *userData;
  ZynMediaFrame *frame;
  {
    Locked lock(p);
    // Close has already taken the frame in this case, so there is nothing to process or release.
    if (p->state != ZYN_MEDIA_PROCESSOR_PROCESSING) return;
    if (p->pool) p->worker = ZynThread_self();
    // The task needs a reference of its own: close may take p->frame and release it while the
    // callback is still reading the frame.
    frame = ZynMediaFrame_retain(p->frame);
    fn = p->process;
    userData = p->processData;
  }
  int rc = fn ? fn(p, userData, frame) : 0;
  ZynMediaFrame *done;
  {
    // The state and the frame change together, so a submit that follows sees both.
    Locked lock(p);
    if (p->state == ZYN_MEDIA_PROCESSOR_PROCESSING) {
      p->state = rc == 0 ? ZYN_MEDIA_PROCESSOR_READY : ZYN_MEDIA_PROCESSOR_FAILED;
    }
    // This is the reference submit stored, or null if close took it first. The task's own
    // reference is dropped separately below.
    done = p->frame;
    p->frame = nullptr;
  }
  ZynMediaFrame_release(done);
  ZynMediaFrame_release(frame);
}

// The task's reference to the processor goes with the task, whether it ran or the closed pool
// discarded it.
void releaseProcessor(ZynTask *, void *data) {
  ZynMediaProcessor_release(static_cast<ZynMediaProcessor *>(data));
}

// Runs fn on the pool, or on the calling thread before returning when there is no pool. Callers
// must not hold the processor's mutex, because both task functions lock it.
void schedule(ZynMediaProcessor *p, ZynMP *pool, ZynTaskFn fn) {
  if (pool == nullptr) {
    fn(p);
    return;
  }
  ZynTask *task = ZynTask_new();
  if (task == nullptr) return;
  // Taken before submission so that the processor outlives a queued task. If the task turns out to
  // hold the last reference, releasing it destroys the processor on whichever thread drops the
  // task, possibly the worker itself.
  ZynMediaProcessor_retain(p);
  ZynTask_setFunction(task, fn, p);
  ZynTask_setDestroyFunction(task, releaseProcessor, p);
  ZynMP_submitTask(pool, task);
  ZynTask_release(task);
}

// No code here assigns NEW, so the state of a fresh processor is the zero left by
// value-initialisation, and start relies on that being NEW.
void *processorInit(void *object, int32_t) {
  auto *p = static_cast<ZynMediaProcessor *>(object);
  *p = ZynMediaProcessor{};
  return ZynMutex_init(&p->mutex) == 0 ? p : nullptr;
}

void processorDestroy(void *object) {
  auto *p = static_cast<ZynMediaProcessor *>(object);
  // Close locks the mutex, so it has to come before the mutex is destroyed.
  ZynMediaProcessor_close(p);
  ZynMutex_destroy(&p->mutex);
}

// Stores a plain value under the lock without taking a reference, so it suits raw user pointers
// and thread ids but not held objects.
template <typename T>
int setField(ZynMediaProcessor *p, T ZynMediaProcessor::*field, T value) {
  if (!ZynMediaProcessor_isInstance(p)) return -1;
  Locked lock(p);
  p->*field = value;
  return 0;
}

// Swaps a held object under the lock and lets the old one go outside it.
int assignObject(ZynMediaProcessor *p, void *ZynMediaProcessor::*field, void *object) {
  if (!ZynMediaProcessor_isInstance(p)) return -1;
  // The new object is retained before the old one is released, so setting the object that is
  // already held cannot drop its last reference.
  if (object) ZynObject_retainAny(object);
  void *old;
  {
    Locked lock(p);
    old = p->*field;
    p->*field = object;
  }
  // Releasing may run the object's destructor, which could call back into this processor; the
  // mutex must be free by then.
  if (old) ZynObject_releaseAny(old);
  return 0;
}

// Retains while still locked, so that a concurrent assignObject or close cannot release the object
// between the read and the retain. The caller owns the returned reference.
void *retainField(ZynMediaProcessor *p, void *ZynMediaProcessor::*field) {
  if (!ZynMediaProcessor_isInstance(p)) return nullptr;
  Locked lock(p);
  return p->*field ? ZynObject_retainAny(p->*field) : nullptr;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynMediaProcessor, "ZynMediaProcessor", sizeof(ZynMediaProcessor), processorInit,
                 processorDestroy, nullptr)

ZynMediaProcessor *ZynMediaProcessor_new(ZynMediaStream *stream) {
  if (!ZynMediaStream_isInstance(stream)) return nullptr;
  auto *p = static_cast<ZynMediaProcessor *>(ZynMediaProcessor_alloc());
  // Together with the reference in the stream's processor map this forms a cycle, which lasts
  // until close gives the stream up.
  if (p != nullptr) p->stream = ZynMediaStream_retain(stream);
  return p;
}

int ZynMediaProcessor_setStartCallback(ZynMediaProcessor *processor, ZynMediaProcessorStartFn fn,
                                       void *userData) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  // Function and argument change under one lock, so runStart copies a matching pair. A change made
  // after that copy has no effect on the start in progress.
  Locked lock(processor);
  processor->start = fn;
  processor->startData = userData;
  return 0;
}

int ZynMediaProcessor_setProcessCallback(ZynMediaProcessor *processor,
                                         ZynMediaProcessorProcessFn fn, void *userData) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  Locked lock(processor);
  // runProcess copies the pair anew for each frame, so a replacement applies from the next frame
  // on and a running callback keeps the old one.
  processor->process = fn;
  processor->processData = userData;
  return 0;
}

int ZynMediaProcessor_setSpareCallback(ZynMediaProcessor *processor, ZynMediaProcessorSpareFn fn,
                                       void *userData) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  Locked lock(processor);
  processor->spare = fn;
  processor->spareData = userData;
  return 0;
}

int ZynMediaProcessor_setUserData(ZynMediaProcessor *processor, void *userData) {
  return setField(processor, &ZynMediaProcessor::userData, userData);
}

void *ZynMediaProcessor_getUserData(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return nullptr;
  Locked lock(processor);
  return processor->userData;
}

int ZynMediaProcessor_setObject(ZynMediaProcessor *processor, void *object) {
  return assignObject(processor, &ZynMediaProcessor::object, object);
}

void *ZynMediaProcessor_getObject(ZynMediaProcessor *processor) {
  return retainField(processor, &ZynMediaProcessor::object);
}

int ZynMediaProcessor_setProperty(ZynMediaProcessor *processor, const char *key, void *object) {
  if (!ZynMediaProcessor_isInstance(processor) || key == nullptr) return -1;
  Locked lock(processor);
  // The map is made on the first set, and its value class is the base class, so that objects of
  // different classes can share it.
  if (!zynmedia::detail::ensureMap(&processor->properties, ZynClassBase_class())) return -1;
  return ZynHashmap_set(processor->properties, key, object) ? 0 : -1;
}

int ZynMediaProcessor_setPropertyAlias(ZynMediaProcessor *processor, const char *key,
                                       void *object) {
  return ZynMediaProcessor_setProperty(processor, key, object);
}

void *ZynMediaProcessor_getProperty(ZynMediaProcessor *processor, const char *key) {
  if (!ZynMediaProcessor_isInstance(processor) || key == nullptr) return nullptr;
  Locked lock(processor);
  if (processor->properties == nullptr) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(processor->properties, key, -1);
  return e ? ZynHashmapEntry_getObject(e) : nullptr;
}

ZynValue *ZynMediaProcessor_getPropertyValue(ZynMediaProcessor *processor, const char *key) {
  void *object = ZynMediaProcessor_getProperty(processor, key);
  // The lookup returned a reference, so an object of another class has to be released before null
  // is reported.
  if (object != nullptr && !ZynValue_isInstance(object)) {
    ZynObject_releaseAny(object);
    return nullptr;
  }
  return static_cast<ZynValue *>(object);
}

int ZynMediaProcessor_setTensors(ZynMediaProcessor *processor, ZynTensorSet *tensors) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  // Retaining first means that a failure leaves the old set in place.
  if (tensors != nullptr && ZynTensorSet_retain(tensors) == nullptr) return -1;
  ZynTensorSet *old;
  {
    Locked lock(processor);
    old = processor->tensors;
    processor->tensors = tensors;
  }
  ZynTensorSet_release(old);
  return 0;
}

ZynTensorSet *ZynMediaProcessor_getTensors(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return nullptr;
  Locked lock(processor);
  return ZynTensorSet_retain(processor->tensors);
}

ZynMediaStream *ZynMediaProcessor_getStream(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return nullptr;
  Locked lock(processor);
  return ZynMediaStream_retain(processor->stream);
}

ZynMediaFrame *ZynMediaProcessor_getFrame(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return nullptr;
  Locked lock(processor);
  return ZynMediaFrame_retain(processor->frame);
}

int ZynMediaProcessor_setThread(ZynMediaProcessor *processor) {
  return setField(processor, &ZynMediaProcessor::thread, ZynThread_self());
}

int32_t ZynMediaProcessor_getState(ZynMediaProcessor *processor) {
  // An invalid processor reads as FAILED, which also makes isReady return 0 for it.
  if (!ZynMediaProcessor_isInstance(processor)) return ZYN_MEDIA_PROCESSOR_FAILED;
  Locked lock(processor);
  return processor->state;
}

// Starts a processor once: a repeated call while it is starting or running returns 0 and changes
// nothing, and one on a failed or closed processor returns -1. A result of 0 does not mean that
// the start callback succeeded; that shows in the state.
int ZynMediaProcessor_start(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  ZynMP *pool;
  {
    Locked lock(processor);
    switch (processor->state) {
      case ZYN_MEDIA_PROCESSOR_NEW:
        break;
      case ZYN_MEDIA_PROCESSOR_STARTING:
      case ZYN_MEDIA_PROCESSOR_READY:
      case ZYN_MEDIA_PROCESSOR_PROCESSING:
        return 0;
      default:
        return -1;
    }
    pool = ZynMP_new();
    if (pool != nullptr) {
      ZynMP_setSize(pool, 1);
      // A pool without a worker would leave its tasks waiting, so it is dropped and schedule runs
      // them inline.
      if (ZynMP_getSize(pool) == 0) {
        ZynMP_close(pool);
        ZynMP_release(pool);
        pool = nullptr;
      }
    }
    processor->pool = pool;
    // Set before scheduling, because runStart returns at once in any other state.
    processor->state = ZYN_MEDIA_PROCESSOR_STARTING;
    // A reference for this call: a close on another thread may release the processor's pool before
    // schedule has used it.
    ZynMP_retain(pool);
  }
  schedule(processor, pool, runStart);
  ZynMP_release(pool);
  return 0;
}

int ZynMediaProcessor_isReady(ZynMediaProcessor *processor) {
  return ZynMediaProcessor_getState(processor) == ZYN_MEDIA_PROCESSOR_READY;
}

int ZynMediaProcessor_isReadyAlias(ZynMediaProcessor *processor) {
  return ZynMediaProcessor_isReady(processor);
}

// Hands over one frame without queueing. A busy processor skips the frame and still returns 0, so
// 0 does not prove that the frame will be processed.
int ZynMediaProcessor_submit(ZynMediaProcessor *processor, ZynMediaFrame *frame) {
  if (!ZynMediaProcessor_isInstance(processor) || !ZynMediaFrame_isInstance(frame)) return -1;
  ZynMP *pool;
  ZynMediaFrame *old;
  {
    Locked lock(processor);
    if (processor->state == ZYN_MEDIA_PROCESSOR_PROCESSING) return 0;
    if (processor->state != ZYN_MEDIA_PROCESSOR_READY) return -1;
    // Checking READY and claiming PROCESSING under one lock lets only one of several concurrent
    // submitters through.
    processor->state = ZYN_MEDIA_PROCESSOR_PROCESSING;
    old = processor->frame;
    processor->frame = ZynMediaFrame_retain(frame);
    pool = ZynMP_retain(processor->pool);
  }
  ZynMediaFrame_release(old);
  schedule(processor, pool, runProcess);
  ZynMP_release(pool);
  return 0;
}

// Detaches everything under the lock and lets it go outside. A second call finds the fields null
// and still returns 0, and start refuses the processor from then on.
int ZynMediaProcessor_close(ZynMediaProcessor *processor) {
  if (!ZynMediaProcessor_isInstance(processor)) return -1;
  ZynMP *pool;
  ZynMediaStream *stream;
  ZynHashmap *properties;
  void *object;
  ZynMediaFrame *frame;
  ZynTensorSet *tensors;
  bool onWorker;
  {
    Locked lock(processor);
    // Queued tasks see this and return early, and a callback that is still running cannot turn the
    // state back to READY.
    processor->state = ZYN_MEDIA_PROCESSOR_CLOSED;
    pool = processor->pool;
    stream = processor->stream;
    properties = processor->properties;
    object = processor->object;
    frame = processor->frame;
    tensors = processor->tensors;
    onWorker = pool != nullptr && ZynThread_equal(processor->worker, ZynThread_self());
    processor->pool = nullptr;
    processor->stream = nullptr;
    processor->properties = nullptr;
    processor->object = nullptr;
    processor->frame = nullptr;
    processor->tensors = nullptr;
  }
  if (pool != nullptr) {
    ZynMP_close(pool);
    // Closing from a callback on the worker itself cannot wait for that worker to leave.
    if (ZynMP_getSize(pool) > 0) ZynMP_shutdown(pool, onWorker ? 0 : 200);
    ZynMP_release(pool);
  }
  // Dropping the last stream reference runs the stream's destructor, which calls back-end code and
  // takes the stream's guard, so this must happen without the processor's mutex.
  ZynMediaStream_release(stream);
  ZynHashmap_release(properties);
  if (object) ZynObject_releaseAny(object);
  ZynMediaFrame_release(frame);
  ZynTensorSet_release(tensors);
  return 0;
}

}  // extern "C"

void zynmedia::detail::offerFrame(ZynMediaProcessor *processor, ZynMediaFrame *frame) {
  // Read before start, which changes the state.
  bool fresh = ZynMediaProcessor_getState(processor) == ZYN_MEDIA_PROCESSOR_NEW;
  ZynMediaProcessor_start(processor);
  if (fresh) {
    Locked lock(processor);
    // With a worker, the start callback runs asynchronously and the frame that triggered it is
    // passed over: frame 1 starts the processor, and frame 2 is submitted if it is READY by then.
    // Without a pool the start has already finished inline, so frame 1 itself can go on.
    if (processor->pool != nullptr) return;
  }
  if (ZynMediaProcessor_isReady(processor)) ZynMediaProcessor_submit(processor, frame);
}

// ---- Frame producer record ----

namespace {

struct Producer {
  ZynMutex mutex;
  uint64_t calls;
  int32_t width;
  int32_t height;
  int32_t state;  // 1 waiting for a frame, 2 being written, 3 written
  uint8_t *buffer;
  uint64_t size;
};

void producerDestroy(ZynMediaStream *stream) {
  auto *r = static_cast<Producer *>(ZynMediaStream_getBackendData(stream));
  if (r == nullptr) return;
  // Cleared first, so producerOf no longer finds the record while it is being freed.
  ZynMediaStream_setBackendData(stream, nullptr);
  ZynMem_free(r->buffer);
  ZynMutex_destroy(&r->mutex);
  ZynMem_free(r);
}

// The stream's producer record; a stream whose back end is another has none.
Producer *producerOf(ZynMediaStream *stream) {
  ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
  // Back-end data is untyped; the destroy function is what proves that it points to a Producer.
  if (ops == nullptr || ops->destroy != producerDestroy) return nullptr;
  return static_cast<Producer *>(ZynMediaStream_getBackendData(stream));
}

}  // namespace

extern "C" {

int ZynMediaProducer_attach(ZynMediaStream *stream) {
  ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
  // Refuses a stream that already has back-end data, which would otherwise be overwritten and
  // lost.
  if (ops == nullptr || ZynMediaStream_getBackendData(stream) != nullptr) return -1;
  auto *r = static_cast<Producer *>(ZynMem_calloc(1, sizeof(Producer)));
  if (r == nullptr) return -1;
  if (ZynMutex_init(&r->mutex) != 0) {
    ZynMem_free(r);
    return -1;
  }
  r->state = 1;
  ZynMediaStream_setBackendData(stream, r);
  ops->destroy = producerDestroy;
  return 0;
}

// Returns the buffer to write into, or null unless the record is waiting for a frame. The record
// keeps ownership, and the writer calls commit when done.
uint8_t *ZynMediaProducer_getBuffer(ZynMediaStream *stream, int32_t width, int32_t height) {
  Producer *r = producerOf(stream);
  if (r == nullptr) return nullptr;
  ZynMutex_lock(&r->mutex);
  r->calls++;
  uint8_t *out = nullptr;
  if (r->state == 1) {
    if (width <= 0 || height <= 0) width = height = 0;
    uint64_t bytes = uint64_t(width) * uint64_t(height) * 4u;  // below 2^64 for 31-bit sides
    // Only the byte count matters: 640 x 480 and 480 x 640 both need 1228800 bytes, so switching
    // between them keeps the same block.
    if (bytes != r->size) {
      auto *grown = static_cast<uint8_t *>(bytes ? ZynMem_realloc(r->buffer, bytes) : nullptr);
      if (grown == nullptr) {
        // Reached for an empty size or a failed realloc; a failed realloc leaves the old block
        // allocated, so it is freed here.
        ZynMem_free(r->buffer);
        r->size = 0;
        width = height = 0;
      }
      r->buffer = grown;
      if (grown) r->size = bytes;
    }
    r->width = width;
    r->height = height;
    // Without a buffer the state stays 1, so the caller can try again with another size.
    if (r->buffer != nullptr) {
      r->state = 2;
      out = r->buffer;
    }
  }
  ZynMutex_unlock(&r->mutex);
  return out;
}

int ZynMediaProducer_commit(ZynMediaStream *stream) {
  Producer *r = producerOf(stream);
  if (r == nullptr) return -1;
  ZynMutex_lock(&r->mutex);
  // A commit without a buffer handed out changes nothing, yet the call still returns 0.
  if (r->state == 2) r->state = 3;
  ZynMutex_unlock(&r->mutex);
  return 0;
}

void ZynMediaProducer_opened(ZynMediaStream *stream, int32_t result) {
  if (ZynMediaStream_getState(stream) != ZYN_MEDIA_STREAM_OPENING) return;
  // Zero counts as failure here, unlike the 0-for-success results elsewhere. Going to OPEN also
  // sends a request left pending while opening.
  ZynMediaStream_setState(stream, result > 0 ? ZYN_MEDIA_STREAM_OPEN : ZYN_MEDIA_STREAM_FAILED);
}

}  // extern "C"
