// The timed task queue: immediate entries in arrival order, then delayed entries by due time on
// the monotonic microsecond clock. Entries are linked intrusively and carved from per-queue slabs.
// A handle is the entry's address tagged with its slab's generation, so a handle kept after its
// entry left is refused even once the slot holds another entry.
#include "zynsal/taskqueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "zynsal/clock.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/mp.h"
#include "zynsal_internal.h"

// 32 bytes, two to a cache line: a consumer close behind its producer pulls half as many lines
// across, and a queue that runs full touches half as much fresh memory. The requested delay is
// not kept (nothing reads it once the due time is set).
struct ZynMPTaskQueueEntry {
  void *object;
  ZynMPTaskQueueEntry *prev;
  ZynMPTaskQueueEntry *next;
  // Due time (microseconds since the epoch, 0 once due) above the low byte; the low byte holds
  // the entry's place in its slab and the mark of an entry that has left its queue.
  uint64_t tag;
};

struct ZynMPTaskQueue {
  ZynMPTaskQueueEntry *head;
  ZynMPTaskQueueEntry *tail;
  ZynMPTaskQueueEntry *firstDelayed;  // every entry before it is immediate
  ZynClass *elementClass;
  ZynMPMonitor *monitor;
  std::atomic<int32_t> closed;
  uint64_t epoch;
  // Waiters by kind, so a push wakes one consumer instead of all of them, and a pop wakes only
  // those that watch the queue drain.
  int32_t popWaiters;
  int32_t otherWaiters;
  // Entries are carved in order from slabs owned by the queue, so a producer writes them one
  // after the other as into an array, and producer and consumer threads do not trade heap blocks
  // (and allocator locks) for every hand-over. A slab is reused once all its entries have left.
  // Slabs stay with the queue until it is destroyed: a stale handle then still points into slab
  // memory, where its generation no longer matches.
  struct EntrySlab *current;
  struct EntrySlab *freeSlabs;
};

namespace {

constexpr int32_t kMaxWaitMs = 500;
constexpr int kLockSpinRounds = 40;
}  // namespace

constexpr uint32_t kSlabEntries = 64;
constexpr uint64_t kPlaceBits = 0x3f;  // holds kSlabEntries - 1
constexpr uint64_t kGoneBit = 0x80;
constexpr int kDueShift = 8;  // a due time below 2^56 us: over two thousand years

// The producer counts what it hands out and the consumer what comes back, each on a cache line
// of its own, so the two threads do not fight over one counter. (Padding, not alignas: the heap
// block is only 16-byte aligned.)
struct EntrySlab {
  EntrySlab *next;
  ZynMPTaskQueue *owner;
  uint32_t used;        // entries handed out since the slab was (re)started
  uint32_t generation;  // raised at every restart; the handles of this round carry it
  char apart[64];
  uint32_t returned;  // of those, the ones that have left the queue
  char apart2[68];
  ZynMPTaskQueueEntry entries[kSlabEntries];
};

// Handles: the entry address, 16-byte aligned and below 2^48 like every user-space address,
// carries the low 4 bits of the generation in its low bits and the next 16 in its top bits.
constexpr uintptr_t kHandleLowMask = 0xf;
constexpr int kHandleHighShift = 48;
constexpr uintptr_t kHandleAddressMask = ((uintptr_t{1} << kHandleHighShift) - 1) & ~kHandleLowMask;
constexpr uint32_t kGenerationMask = (1u << 20) - 1;
static_assert(alignof(std::max_align_t) >= 16 && offsetof(EntrySlab, entries) % 16 == 0 &&
                  sizeof(ZynMPTaskQueueEntry) % 16 == 0,
              "entries must be 16-byte aligned");

namespace {

ZynMPTaskQueueEntry *handleOf(ZynMPTaskQueueEntry *e, uint32_t generation) {
  uintptr_t g = generation & kGenerationMask;
  uintptr_t h =
      reinterpret_cast<uintptr_t>(e) | (g & kHandleLowMask) | ((g >> 4) << kHandleHighShift);
  return reinterpret_cast<ZynMPTaskQueueEntry *>(h);
}

ZynMPTaskQueueEntry *entryOf(const ZynMPTaskQueueEntry *handle) {
  return reinterpret_cast<ZynMPTaskQueueEntry *>(reinterpret_cast<uintptr_t>(handle) &
                                                 kHandleAddressMask);
}

uint32_t generationOf(const ZynMPTaskQueueEntry *handle) {
  uintptr_t h = reinterpret_cast<uintptr_t>(handle);
  return static_cast<uint32_t>((h & kHandleLowMask) | ((h >> kHandleHighShift) << 4));
}

uint64_t dueOf(const ZynMPTaskQueueEntry *e) { return e->tag >> kDueShift; }
void setDue(ZynMPTaskQueueEntry *e, uint64_t due) {
  e->tag = (due << kDueShift) | (e->tag & kPlaceBits);
}
bool isGone(const ZynMPTaskQueueEntry *e) { return (e->tag & kGoneBit) != 0; }
void markGone(ZynMPTaskQueueEntry *e) { e->tag |= kGoneBit; }

EntrySlab *slabOf(ZynMPTaskQueueEntry *e) {
  ZynMPTaskQueueEntry *first = e - (e->tag & kPlaceBits);
  return reinterpret_cast<EntrySlab *>(reinterpret_cast<char *>(first) -
                                       offsetof(EntrySlab, entries));
}

void restart(EntrySlab *slab) {
  slab->used = slab->returned = 0;
  slab->generation++;
}

// A fresh entry and, through *slabOut, the slab it was carved from.
ZynMPTaskQueueEntry *takeEntry(ZynMPTaskQueue *q, EntrySlab **slabOut) {
  EntrySlab *slab = q->current;
  if (slab == nullptr || slab->used == kSlabEntries) {
    // A full slab lives on until its last entry leaves.
    if (q->freeSlabs != nullptr) {
      slab = q->freeSlabs;
      q->freeSlabs = slab->next;
      restart(slab);
    } else {
      slab = static_cast<EntrySlab *>(ZynMem_alloc(sizeof(EntrySlab)));
      if (slab == nullptr) return nullptr;
      slab->owner = q;
      slab->used = slab->returned = slab->generation = 0;
    }
    slab->next = nullptr;
    q->current = slab;
  }
  ZynMPTaskQueueEntry *e = &slab->entries[slab->used];
  e->tag = slab->used++;
  // The next push writes the following entry: ask for its cache line now.
  if (slab->used < kSlabEntries) __builtin_prefetch(&slab->entries[slab->used], 1);
  *slabOut = slab;
  return e;
}

void dropEntry(ZynMPTaskQueue *q, ZynMPTaskQueueEntry *e) {
  markGone(e);
  EntrySlab *slab = slabOf(e);
  // Only the consumer's count is read here: the fill count sits on the producer's line.
  if (++slab->returned != kSlabEntries) return;
  if (slab == q->current) {
    restart(slab);  // empty again: start over at its first entry
  } else {
    slab->next = q->freeSlabs;
    q->freeSlabs = slab;
  }
}

// Who to wake once the monitor is released.
enum class Wake { None, One, All };

Wake wakeForPush(const ZynMPTaskQueue *q) {
  if (q->otherWaiters > 0) return Wake::All;
  return q->popWaiters > 0 ? Wake::One : Wake::None;
}

void wake(ZynMPTaskQueue *q, Wake w) {
  if (w == Wake::One)
    ZynMPMonitor_signal(q->monitor);
  else if (w == Wake::All)
    ZynMPMonitor_broadcast(q->monitor);
}

// Every hold of the monitor is short, so a thread that finds it taken spins a little (backing
// off, so as not to steal the lock's cache line from its holder) before it sleeps in the kernel.
// Sleeping marks the lock contended, and then every unlock costs its holder a system call.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

bool lockMonitor(ZynMPMonitor *m) {
  if (ZynMPMonitor_tryLock(m) == 0) return true;
  for (int round = 0, pauses = 4; round < kLockSpinRounds; round++) {
    for (int i = 0; i < pauses; i++) cpuRelax();
    if (ZynMPMonitor_tryLock(m) == 0) return true;
    if (pauses < 64) pauses *= 2;
  }
  return ZynMPMonitor_lock(m) == 0;
}

// RAII hold of the queue monitor.
class Hold {
 public:
  explicit Hold(ZynMPTaskQueue *q) : q_(q), ok_(lockMonitor(q->monitor)) {}
  ~Hold() { unlock(); }
  bool ok() const { return ok_; }
  void unlock() {
    if (ok_) ZynMPMonitor_unlock(q_->monitor);
    ok_ = false;
  }

 private:
  ZynMPTaskQueue *q_;
  bool ok_;
};

uint64_t now(ZynMPTaskQueue *q) {
  uint64_t t = ZynClock_monotonicMicros();
  if (t < q->epoch) {
    ZynLog_print(4, "zynsal::taskqueue", "clock for task queue is not monotonic");
    return 0;
  }
  return t - q->epoch;
}

// The head's prev link is not kept up to date (taking the head would otherwise write into the
// entry a producer is working next to); the head is recognised by the queue's own pointer.
void linkBefore(ZynMPTaskQueue *q, ZynMPTaskQueueEntry *e, ZynMPTaskQueueEntry *before) {
  e->next = before;
  e->prev = before == nullptr ? q->tail : (before == q->head ? nullptr : before->prev);
  if (e->prev)
    e->prev->next = e;
  else
    q->head = e;
  if (before)
    before->prev = e;
  else
    q->tail = e;
}

void unlink(ZynMPTaskQueue *q, ZynMPTaskQueueEntry *e) {
  ZynMPTaskQueueEntry *prev = e == q->head ? nullptr : e->prev;
  if (prev)
    prev->next = e->next;
  else
    q->head = e->next;
  if (e == q->tail)
    q->tail = prev;
  else if (prev != nullptr)
    e->next->prev = prev;
  if (q->firstDelayed == e) q->firstDelayed = e->next;
}

void freeEntry(ZynMPTaskQueue *q, ZynMPTaskQueueEntry *e) {
  if (q->elementClass != nullptr && e->object != nullptr)
    ZynObject_release(e->object, q->elementClass);
  dropEntry(q, e);
}

// Drops every entry; true when something went.
bool discardAll(ZynMPTaskQueue *q) {
  bool any = q->head != nullptr;
  ZynMPTaskQueueEntry *e = q->head;
  q->head = q->tail = q->firstDelayed = nullptr;
  while (e != nullptr) {
    ZynMPTaskQueueEntry *next = e->next;
    freeEntry(q, e);
    e = next;
  }
  return any;
}

void promote(ZynMPTaskQueue *q, uint64_t t) {
  bool any = false;
  while (q->firstDelayed != nullptr && dueOf(q->firstDelayed) <= t) {
    setDue(q->firstDelayed, 0);
    q->firstDelayed = q->firstDelayed->next;
    any = true;
  }
  if (any) ZynMPMonitor_broadcast(q->monitor);
}

bool hasDue(ZynMPTaskQueue *q) { return q->head != nullptr && q->head != q->firstDelayed; }

uint64_t toMicros(int32_t ms) { return static_cast<uint64_t>(ms) * 1000u; }

// Milliseconds to wait until t2 (> t1), rounded up by one so the wake-up lands behind it.
int32_t msUntil(uint64_t t1, uint64_t t2) {
  uint64_t ms = (t2 - t1) / 1000u + 1u;
  return ms > static_cast<uint64_t>(kMaxWaitMs) ? kMaxWaitMs : static_cast<int32_t>(ms);
}

// With the monitor held: the first due entry, waiting as the time-out allows.
ZynMPTaskQueueEntry *waitDue(ZynMPTaskQueue *q, int32_t timeoutMs, int32_t *waiters) {
  if (q->closed.load() > 0) return nullptr;
  // Without delayed entries the clock matters only for a time-out: an endless wait just sleeps
  // until a push or the close wakes it (a delayed push wakes every waiter to re-plan).
  if (q->firstDelayed == nullptr && hasDue(q)) return q->head;
  if (timeoutMs < 0) {
    while (q->firstDelayed == nullptr && !hasDue(q) && q->closed.load() == 0) {
      (*waiters)++;
      ZynMPMonitor_waitForever(q->monitor);
      (*waiters)--;
    }
    if (q->closed.load() > 0) return nullptr;
    if (q->firstDelayed == nullptr) return q->head;
  }
  uint64_t t = now(q);
  promote(q, t);
  if (hasDue(q)) return q->head;
  if (timeoutMs == 0) return nullptr;
  uint64_t deadline = timeoutMs > 0 ? t + toMicros(timeoutMs) : 0;
  for (;;) {
    int32_t wait = kMaxWaitMs;
    if (q->firstDelayed != nullptr) {
      uint64_t due = dueOf(q->firstDelayed);
      int32_t w = due > t ? msUntil(t, due) : 1;
      if (w < wait) wait = w;
    }
    if (timeoutMs > 0) {
      int32_t w = deadline > t ? msUntil(t, deadline) : 1;
      if (w < wait) wait = w;
    }
    (*waiters)++;
    ZynMPMonitor_wait(q->monitor, static_cast<uint32_t>(wait));
    (*waiters)--;
    if (q->closed.load() > 0) return nullptr;
    t = now(q);
    promote(q, t);
    if (hasDue(q)) return q->head;
    if (timeoutMs > 0 && t >= deadline) return nullptr;
  }
}

void *queueInit(void *object, int32_t) {
  auto *q = static_cast<ZynMPTaskQueue *>(object);
  q->head = q->tail = q->firstDelayed = nullptr;
  q->elementClass = nullptr;
  new (&q->closed) std::atomic<int32_t>(0);
  q->epoch = ZynClock_monotonicMicros();
  q->popWaiters = q->otherWaiters = 0;
  q->current = q->freeSlabs = nullptr;
  q->monitor = ZynMPMonitor_new();
  return q->monitor ? q : nullptr;
}

void queueDestroy(void *object) {
  auto *q = static_cast<ZynMPTaskQueue *>(object);
  discardAll(q);
  // Every entry has left, so no slab is in use any more.
  ZynMem_free(q->current);
  q->current = nullptr;
  while (q->freeSlabs != nullptr) {
    EntrySlab *next = q->freeSlabs->next;
    ZynMem_free(q->freeSlabs);
    q->freeSlabs = next;
  }
  ZynMPMonitor_release(q->monitor);
  q->monitor = nullptr;
  if (q->elementClass) ZynClass_release(q->elementClass);
  q->elementClass = nullptr;
}

ZynMPTaskQueueEntry *pushEntry(ZynMPTaskQueue *q, void *object, int32_t delayMs) {
  if (q == nullptr) return nullptr;
  Hold hold(q);
  if (!hold.ok() || q->closed.load() > 0) return nullptr;
  if (q->elementClass != nullptr && object != nullptr &&
      ZynObject_retain(object, q->elementClass) == nullptr)
    return nullptr;
  EntrySlab *slab = nullptr;
  ZynMPTaskQueueEntry *e = takeEntry(q, &slab);
  if (e == nullptr) {
    if (q->elementClass != nullptr && object != nullptr) ZynObject_release(object, q->elementClass);
    return nullptr;
  }
  e->object = object;
  e->prev = e->next = nullptr;
  if (delayMs <= 0) {
    linkBefore(q, e, q->firstDelayed);  // the tag's due time is already 0
  } else {
    // A due time of 0 means "due", so a delayed entry never takes it.
    uint64_t due = now(q) + toMicros(delayMs);
    setDue(e, due);
    ZynMPTaskQueueEntry *at = q->firstDelayed;
    while (at != nullptr && dueOf(at) <= due) at = at->next;
    linkBefore(q, e, at);
    if (at == q->firstDelayed) q->firstDelayed = e;
  }
  // The handle is made while the monitor is held: once it is released a consumer may take the
  // entry and a producer restart its slab, and a generation read then would name the slot's next
  // entry instead of this one.
  ZynMPTaskQueueEntry *handle = handleOf(e, slab->generation);
  // A consumer may be sleeping towards a later due time: after a delayed push all of them
  // re-plan their waits.
  Wake w = delayMs > 0 ? Wake::All : wakeForPush(q);
  hold.unlock();
  wake(q, w);
  return handle;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynMPTaskQueue, "ZynMPTaskQueue", sizeof(ZynMPTaskQueue), queueInit, queueDestroy,
                 nullptr)

ZynMPTaskQueue *ZynMPTaskQueue_new(ZynClass *elementClass) {
  auto *q = static_cast<ZynMPTaskQueue *>(ZynMPTaskQueue_alloc());
  if (q != nullptr && elementClass != nullptr) {
    q->elementClass = ZynClass_retain(elementClass);
    if (q->elementClass == nullptr) {
      ZynMPTaskQueue_release(q);
      return nullptr;
    }
  }
  return q;
}

ZynMPTaskQueue *ZynMPTaskQueue_newForTasks(void) {
  ZynClass *cls = ZynTask_class();
  return cls ? ZynMPTaskQueue_new(cls) : nullptr;
}

int ZynMPTaskQueue_setElementClass(ZynMPTaskQueue *queue, ZynClass *elementClass) {
  if (queue == nullptr) return -1;
  Hold hold(queue);
  if (!hold.ok()) return -1;
  if (elementClass == queue->elementClass) return 0;
  if (queue->head != nullptr) return -1;
  ZynClass *retained = elementClass ? ZynClass_retain(elementClass) : nullptr;
  if (elementClass != nullptr && retained == nullptr) return -1;
  if (queue->elementClass) ZynClass_release(queue->elementClass);
  queue->elementClass = retained;
  return 0;
}

ZynMPTaskQueueEntry *ZynMPTaskQueue_push(ZynMPTaskQueue *queue, void *object) {
  return pushEntry(queue, object, 0);
}

ZynMPTaskQueueEntry *ZynMPTaskQueue_pushDelayed(ZynMPTaskQueue *queue, void *object,
                                                int32_t delayMs) {
  return pushEntry(queue, object, delayMs);
}

int ZynMPTaskQueue_remove(ZynMPTaskQueue *queue, ZynMPTaskQueueEntry *handle) {
  if (queue == nullptr || handle == nullptr) return -1;
  ZynMPTaskQueueEntry *entry = entryOf(handle);
  Hold hold(queue);
  if (!hold.ok() || isGone(entry)) return -1;
  EntrySlab *slab = slabOf(entry);
  if (slab->owner != queue || (slab->generation & kGenerationMask) != generationOf(handle))
    return -1;
  unlink(queue, entry);
  freeEntry(queue, entry);
  ZynMPMonitor_broadcast(queue->monitor);
  return 0;
}

void *ZynMPTaskQueue_pop(ZynMPTaskQueue *queue, int32_t timeoutMs) {
  if (queue == nullptr) return nullptr;
  Hold hold(queue);
  if (!hold.ok()) return nullptr;
  ZynMPTaskQueueEntry *e = waitDue(queue, timeoutMs, &queue->popWaiters);
  if (e == nullptr) return nullptr;
  // The queue's own reference passes to the caller.
  void *object = e->object;
  unlink(queue, e);
  dropEntry(queue, e);
  // Only those watching the queue drain care; every push already woke a consumer of its own.
  Wake w = queue->otherWaiters > 0 ? Wake::All : Wake::None;
  hold.unlock();
  wake(queue, w);
  return object;
}

void *ZynMPTaskQueue_peek(ZynMPTaskQueue *queue, int32_t timeoutMs) {
  if (queue == nullptr) return nullptr;
  Hold hold(queue);
  if (!hold.ok()) return nullptr;
  ZynMPTaskQueueEntry *e = waitDue(queue, timeoutMs, &queue->otherWaiters);
  return e ? e->object : nullptr;
}

void *ZynMPTaskQueue_entryObject(ZynMPTaskQueueEntry *handle) {
  return handle ? entryOf(handle)->object : nullptr;
}

int ZynMPTaskQueue_waitEmpty(ZynMPTaskQueue *queue, int32_t timeoutMs) {
  if (queue == nullptr) return 0;
  Hold hold(queue);
  if (!hold.ok()) return -1;
  uint64_t t = now(queue);
  promote(queue, t);
  uint64_t deadline = timeoutMs > 0 ? t + toMicros(timeoutMs) : 0;
  while (queue->closed.load() == 0 && queue->head != nullptr) {
    if (timeoutMs == 0 || (timeoutMs > 0 && t >= deadline)) return 1;
    uint32_t wait = timeoutMs < 0 ? 500000u : static_cast<uint32_t>((deadline - t) / 1000u + 1u);
    queue->otherWaiters++;
    ZynMPMonitor_wait(queue->monitor, wait);
    queue->otherWaiters--;
    t = now(queue);
  }
  return 0;
}

int ZynMPTaskQueue_close(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return -1;
  Hold hold(queue);
  if (!hold.ok()) return -1;
  if (queue->closed.fetch_add(1) == 0) {
    discardAll(queue);
    ZynMPMonitor_broadcast(queue->monitor);
  } else {
    queue->closed.fetch_sub(1);
  }
  return 0;
}

int ZynMPTaskQueue_clear(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return -1;
  Hold hold(queue);
  if (!hold.ok()) return -1;
  if (discardAll(queue)) ZynMPMonitor_broadcast(queue->monitor);
  return 0;
}

int ZynMPTaskQueue_wake(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return -1;
  Hold hold(queue);
  if (!hold.ok()) return -1;
  ZynMPMonitor_broadcast(queue->monitor);
  return 0;
}

int ZynMPTaskQueue_isClosed(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return 1;
  Hold hold(queue);
  if (!hold.ok()) return 0;
  return queue->closed.load() > 0 ? 1 : 0;
}

int ZynMPTaskQueue_isEmpty(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return 1;
  Hold hold(queue);
  if (!hold.ok()) return 0;
  return queue->head == nullptr ? 1 : 0;
}

int64_t ZynMPTaskQueue_nextDue(ZynMPTaskQueue *queue) {
  if (queue == nullptr) return -1;
  Hold hold(queue);
  if (!hold.ok() || queue->closed.load() > 0 || queue->head == nullptr) return -1;
  if (hasDue(queue)) return 0;
  // Only delayed entries wait: the first of them is due first.
  uint64_t t = now(queue);
  uint64_t due = dueOf(queue->firstDelayed);
  return due > t ? static_cast<int64_t>(due - t) : 0;
}

}  // extern "C"

namespace zynsal::detail {

ZynMPMonitor *swapTaskQueueMonitor(ZynMPTaskQueue *queue, ZynMPMonitor *monitor) {
  ZynMPMonitor *old = queue->monitor;
  queue->monitor = monitor;
  return old;
}

}  // namespace zynsal::detail
