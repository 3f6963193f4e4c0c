// The worker pool: workers attach to the pool, take tasks from its timed queue and run them.
// Outstanding work is counted from submit to the end of the run, so waiting for idleness cannot
// slip between a task leaving the queue and starting.
#include "zynsal/mp.h"

#include <atomic>
#include <new>

#include "zynsal/clock.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/sysinfo.h"
#include "zynsal/taskqueue.h"
#include "zynsal/thread.h"
#include "zynsal_internal.h"

// Submission counts a task as outstanding and pushes it on the queue; worker threads pop it, count
// it as busy, run and release it, then lower both counts and wake waiters. The first submission or
// size query starts the workers, and when there are none, tasks run on the submitting thread. The
// pool monitor guards the worker set and carries the wake-ups for idle waits and shutdown. A
// linked worker holds a reference to the pool and the set holds one to the worker, so the pool
// must be closed, and its workers gone, before a release can destroy it.
struct ZynTask {
  ZynTaskFn fn;
  void *data;
  ZynTaskHookFn pre;
  void *preData;
  ZynTaskHookFn destroy;
  void *destroyData;
  void *pointerValue;
  void *objectValue;
  int32_t intValue;
};

struct ZynMPWorker {
  ZynMP *pool;
  ZynMPMonitor *monitor;
  int32_t started;
  ZynMPThread *thread;
  int32_t kind;
  ZynMPWorkerFn fn;
  void *data;
  int32_t id;
  ZynMPWorker *prev;  // links of the pool's worker set, guarded by the pool monitor
  ZynMPWorker *next;
};

struct ZynMP {
  ZynMPWorker *workers;  // every attached worker; the set holds one reference each
  int32_t workerCount;
  ZynMPTaskQueue *queue;
  ZynMPMonitor *monitor;
  ZynMutex startLock;  // serialises the lazy start
  int32_t processorCount;
  int32_t requested;
  // Minus one until startPool publishes the number of workers it made; after that it does not
  // change.
  std::atomic<int32_t> size;
  std::atomic<int32_t> counter;
  std::atomic<int32_t> busy;
  std::atomic<int64_t> outstanding;  // submitted and not yet finished
  std::atomic<int32_t> closed;
  bool startLockReady;
};

namespace {

constexpr int32_t kKindPool = 1;
constexpr int32_t kKindExtra = 2;
constexpr const char *kTag = "zynsal::parallel";

int32_t systemProcessors() { return ZynSystem_cpuCount(); }

std::atomic<int32_t (*)(void)> gProcessorSource{nullptr};
std::atomic<void (*)(ZynMP *)> gTakenHook{nullptr};

// ---- Task ----

void *taskInit(void *object, int32_t) {
  auto *t = static_cast<ZynTask *>(object);
  *t = ZynTask{};
  return t;
}

void taskDestroy(void *object) {
  auto *t = static_cast<ZynTask *>(object);
  // The hook gets the dying task while its object value is still held, so it can read that value.
  if (t->destroy) t->destroy(t, t->destroyData);
  if (t->objectValue) ZynObject_releaseAny(t->objectValue);
  t->objectValue = nullptr;
}

// ---- Worker ----

void *workerInit(void *object, int32_t) {
  auto *w = static_cast<ZynMPWorker *>(object);
  *w = ZynMPWorker{};
  w->monitor = ZynMPMonitor_new();
  return w->monitor ? w : nullptr;
}

void workerDestroy(void *object) {
  auto *w = static_cast<ZynMPWorker *>(object);
  ZynMPMonitor *m = w->monitor;
  ZynMPMonitor_lock(m);
  ZynMPThread *thread = w->thread;
  ZynMP *pool = w->pool;
  w->thread = nullptr;
  w->pool = nullptr;
  ZynMPMonitor_unlock(m);
  ZynMPThread_release(thread);
  ZynMP_release(pool);
  w->monitor = nullptr;
  ZynMPMonitor_release(m);
}

// ---- Pool ----

void poolDestroy(void *object);

// A failed init must clean up after itself: ZynObject_new then frees the block without calling the
// destroy callback. The atomics need placement new because no constructor has run on the block.
void *poolInit(void *object, int32_t) {
  auto *p = static_cast<ZynMP *>(object);
  p->workers = nullptr;
  p->workerCount = 0;
  p->processorCount = -1;
  p->requested = -1;
  new (&p->size) std::atomic<int32_t>(-1);
  new (&p->counter) std::atomic<int32_t>(0);
  new (&p->busy) std::atomic<int32_t>(0);
  new (&p->outstanding) std::atomic<int64_t>(0);
  new (&p->closed) std::atomic<int32_t>(0);
  p->startLockReady = ZynMutex_init(&p->startLock) == 0;
  p->monitor = ZynMPMonitor_new();
  p->queue = ZynMPTaskQueue_newForTasks();
  if (!p->startLockReady || p->monitor == nullptr || p->queue == nullptr) {
    poolDestroy(p);
    return nullptr;
  }
  return p;
}

void poolDestroy(void *object) {
  auto *p = static_cast<ZynMP *>(object);
  if (p->queue) ZynMP_close(p);
  ZynMPTaskQueue_release(p->queue);
  p->queue = nullptr;
  ZynMPMonitor_release(p->monitor);
  p->monitor = nullptr;
  if (p->startLockReady) ZynMutex_destroy(&p->startLock);
  p->startLockReady = false;
}

// With the pool monitor held.
void linkWorker(ZynMP *p, ZynMPWorker *w) {
  w->prev = nullptr;
  w->next = p->workers;
  if (p->workers) p->workers->prev = w;
  p->workers = w;
  p->workerCount++;
}

void unlinkWorker(ZynMP *p, ZynMPWorker *w) {
  // A null prev is read as being the head, so the worker must really be in this set: for a
  // stranger this would overwrite the list head.
  if (w->prev)
    w->prev->next = w->next;
  else
    p->workers = w->next;
  if (w->next) w->next->prev = w->prev;
  w->prev = w->next = nullptr;
  p->workerCount--;
}

// Removes the worker from its pool's set and forgets the pool; the set's reference goes.
void detachWorker(ZynMPWorker *w) {
  // Whoever clears the pool field first does the detaching; a later call finds null and returns,
  // so the set's reference and the worker's pool reference are dropped once.
  ZynMPMonitor_lock(w->monitor);
  ZynMP *p = w->pool;
  w->pool = nullptr;
  ZynMPMonitor_unlock(w->monitor);
  if (p == nullptr) return;
  bool wasLinked = false;
  ZynMPMonitor_lock(p->monitor);
  for (ZynMPWorker *at = p->workers; at != nullptr; at = at->next) {
    if (at == w) {
      unlinkWorker(p, w);
      wasLinked = true;
      break;
    }
  }
  // ZynMP_shutdown waits on this monitor for the set to become empty.
  ZynMPMonitor_broadcast(p->monitor);
  ZynMPMonitor_unlock(p->monitor);
  if (wasLinked) ZynMPWorker_release(w);
  // Last, because this reference keeps the pool and its monitor alive through the lines above.
  ZynMP_release(p);
}

// Runs on the new thread and owns one worker reference. Its own pool reference outlives
// detachWorker, so the final release here may be the one that destroys the pool, on this thread.
intptr_t workerBody(ZynMPThread *, void *data) {
  auto *w = static_cast<ZynMPWorker *>(data);
  ZynMPMonitor_lock(w->monitor);
  ZynMP *pool = w->pool ? ZynMP_retain(w->pool) : nullptr;
  ZynMPThread *thread = w->thread;
  w->thread = nullptr;
  ZynMPMonitor_unlock(w->monitor);
  ZynMPThread_release(thread);
  ZynMPThread_exitCurrent();
  if (pool == nullptr) {
    ZynLog_print(6, kTag, "invalid worker state");
    ZynMPMonitor_lock(w->monitor);
    // Set on the failure path too, or createWorker would wait for it for ever.
    w->started = 1;
    ZynMPMonitor_broadcast(w->monitor);
    ZynMPMonitor_unlock(w->monitor);
    ZynMPWorker_release(w);
    return 0;
  }
  ZynMPMonitor_lock(w->monitor);
  w->started = 1;
  ZynMPMonitor_broadcast(w->monitor);
  ZynMPMonitor_unlock(w->monitor);
  if (w->fn) w->fn(w, w->data);
  detachWorker(w);
  ZynMPWorker_release(w);
  ZynMP_release(pool);
  return 0;
}

// The worker stops counting as busy before the task stops counting as outstanding: a waiter that
// sees nothing outstanding then never sees a busy worker left over from the last task.
void finishTask(ZynMP *p) {
  int32_t busy = p->busy.fetch_sub(1) - 1;
  int64_t left = p->outstanding.fetch_sub(1) - 1;
  // A closed pool may keep queued tasks outstanding, so there the busy count decides: with 5
  // outstanding and 2 running, the second to finish sees left 3 and busy 0 and still wakes the
  // waiters.
  if (left <= 0 || (busy == 0 && p->closed.load() != 0)) {
    // The counts change outside the monitor; taking it here keeps the broadcast from falling
    // between a waiter's test and its sleep.
    ZynMPMonitor_lock(p->monitor);
    ZynMPMonitor_broadcast(p->monitor);
    ZynMPMonitor_unlock(p->monitor);
  }
}

// Counts a task taken from the queue as busy, under the pool monitor where ZynMP_waitIdle tests
// the closed flag and the count, so no waiter sees a closed pool idle while a taken task has yet
// to run. False when the pool closed first (the task is then not run) or the monitor failed.
bool countBusy(ZynMP *p) {
  if (ZynMPMonitor_lock(p->monitor) != 0) return false;
  bool open = p->closed.load() == 0;
  if (open) p->busy.fetch_add(1);
  ZynMPMonitor_unlock(p->monitor);
  return open;
}

intptr_t taskLoop(ZynMPWorker *, void *data) {
  ZynMP *p = ZynMP_retain(static_cast<ZynMP *>(data));
  if (p == nullptr) {
    ZynLog_print(6, kTag, "missing reference to parent pool");
    return 0;
  }
  for (;;) {
    auto *task = static_cast<ZynTask *>(ZynMPTaskQueue_pop(p->queue, 1000));
    if (task == nullptr) {
      if (p->closed.load() != 0) break;
      continue;
    }
    if (!countBusy(p)) {
      // Taken at the moment of closing: released without running.
      ZynTask_release(task);
      // Submission raised outstanding but busy was not raised, so finishTask, which lowers both,
      // does not fit here.
      p->outstanding.fetch_sub(1);
      if (p->closed.load() != 0) break;
      continue;
    }
    if (void (*hook)(ZynMP *) = gTakenHook.load(std::memory_order_relaxed)) hook(p);
    ZynTask_run(task);
    // Released before finishTask, so that the task's destroy hook has run when ZynMP_waitIdle
    // returns on an open pool, unless someone else still holds the task.
    ZynTask_release(task);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    finishTask(p);
  }
  ZynMP_release(p);
  return 0;
}

// Returns with the worker's thread running, or null with the worker detached again. Success leaves
// three references: the caller's, the thread's and the set's; the last two go when workerBody
// ends.
ZynMPWorker *createWorker(ZynMP *p, int32_t kind, ZynMPWorkerFn fn, void *data) {
  auto *w = static_cast<ZynMPWorker *>(ZynMPWorker_alloc());
  if (w == nullptr) return nullptr;
  w->kind = kind;
  w->fn = fn;
  w->data = data;
  ZynMPWorker_retain(w);  // the thread's reference
  ZynMPThread *thread = ZynMPThread_new();
  bool attached = false;
  if (thread != nullptr && ZynMPMonitor_lock(p->monitor) == 0) {
    if (ZynMPWorker_retain(w) != nullptr) {  // the set's reference
      linkWorker(p, w);
      w->id = p->counter.fetch_add(1) + 1;
      w->pool = ZynMP_retain(p);
      attached = true;
    }
    ZynMPMonitor_broadcast(p->monitor);
    ZynMPMonitor_unlock(p->monitor);
  }
  if (attached && ZynMPThread_setRunFunction(thread, workerBody, w) == 0) {
    ZynMPMonitor_lock(w->monitor);
    // Stored before the start, because workerBody takes the thread from this field and releases
    // it; after a successful start the local pointer must not be used.
    w->thread = thread;
    ZynMPMonitor_unlock(w->monitor);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ZynMPThread_start(thread) == 0) {
      ZynMPMonitor_lock(w->monitor);
      while (!w->started) ZynMPMonitor_waitForever(w->monitor);
      ZynMPMonitor_unlock(w->monitor);
      return w;
    }
  }
  // workerBody has not run, so its share is dropped here: detachWorker gives back the set's
  // reference, and the two releases below the caller's and the thread's.
  ZynMPMonitor_lock(w->monitor);
  ZynMPThread *held = w->thread;
  w->thread = nullptr;
  ZynMPMonitor_unlock(w->monitor);
  if (held == nullptr) held = thread;
  if (attached) detachWorker(w);
  ZynMPThread_release(held);
  ZynMPWorker_release(w);
  ZynMPWorker_release(w);
  return nullptr;
}

void startPool(ZynMP *p) {
  // The acquire load pairs with the release store at the end, so a caller that sees a size also
  // sees the workers' set-up finished. The second test, under the lock, catches a start made by
  // another thread in between.
  if (p->size.load(std::memory_order_acquire) >= 0) return;
  ZynMutex_lock(&p->startLock);
  if (p->size.load() >= 0) {
    ZynMutex_unlock(&p->startLock);
    return;
  }
  int32_t wanted;
  if (p->requested >= 0) {
    wanted = p->requested;
  } else {
    if (p->processorCount < 0) {
      int32_t (*source)(void) = gProcessorSource.load();
      int32_t n = source ? source() : systemProcessors();
      p->processorCount = n < 1 ? 0 : (n > 256 ? 256 : n);
    }
    wanted = zynsal::detail::wantedWorkers(p->processorCount);
  }
  if (p->closed.load() != 0) wanted = 0;
  int32_t created = 0;
  while (created < wanted) {
    ZynMPWorker *w = createWorker(p, kKindPool, taskLoop, p);
    // One failure ends the attempt and the pool makes do with what it has; with none, size becomes
    // 0 and tasks run on their submitters.
    if (w == nullptr) break;
    ZynMPWorker_release(w);  // the set keeps its own
    created++;
  }
  if (created < wanted && created > 0)
    ZynLog_print(4, kTag, "reduced poolsize to %d workers instead of %d", created, wanted);
  p->size.store(created, std::memory_order_release);
  ZynMutex_unlock(&p->startLock);
}

}  // namespace

namespace zynsal::detail {

int32_t wantedWorkers(int32_t processors) {
  if (processors < 1) return 0;
  if (processors > 256) processors = 256;
  // Above 3 processors the result is a fifth more, rounded down: 4 gives 4 (48 / 10), 8 gives 9
  // and 256 gives 307.
  return processors <= 3 ? processors : processors * 12 / 10;
}

void setProcessorCountSource(int32_t (*source)(void)) { gProcessorSource.store(source); }

void setTaskTakenHook(void (*hook)(ZynMP *pool)) { gTakenHook.store(hook); }

}  // namespace zynsal::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynTask, "ZynTask", sizeof(ZynTask), taskInit, taskDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynTask)
ZYN_CLASS_DEFINE(ZynMPWorker, "ZynMPWorker", sizeof(ZynMPWorker), workerInit, workerDestroy,
                 nullptr)
ZYN_CLASS_DEFINE(ZynMP, "ZynMP", sizeof(ZynMP), poolInit, poolDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMP)

// ---- Task ----

int ZynTask_setFunction(ZynTask *task, ZynTaskFn fn, void *data) {
  // The functions and their data are written without a lock, so set them before the task is
  // submitted.
  if (task == nullptr) return -1;
  task->fn = fn;
  task->data = data;
  return 0;
}

int ZynTask_setPreFunction(ZynTask *task, ZynTaskHookFn fn, void *data) {
  if (task == nullptr) return -1;
  task->pre = fn;
  task->preData = data;
  return 0;
}

int ZynTask_setDestroyFunction(ZynTask *task, ZynTaskHookFn fn, void *data) {
  if (task == nullptr) return -1;
  task->destroy = fn;
  task->destroyData = data;
  return 0;
}

int ZynTask_run(ZynTask *task) {
  if (task == nullptr) return -1;
  if (ZynTask_retain(task) == nullptr) return 0;
  if (task->pre) task->pre(task, task->preData);
  if (task->fn) task->fn(task->data);
  ZynTask_release(task);
  return 0;
}

int ZynTask_setIntValue(ZynTask *task, int32_t value) {
  if (task == nullptr || ZynObject_lockClass(task) != 0) return -1;
  task->intValue = value;
  ZynObject_unlockClass(task);
  return 0;
}

int32_t ZynTask_getIntValue(ZynTask *task) {
  if (task == nullptr || ZynObject_lockClass(task) != 0) return 0;
  int32_t v = task->intValue;
  ZynObject_unlockClass(task);
  return v;
}

int ZynTask_setPointerValue(ZynTask *task, void *value) {
  if (task == nullptr || ZynObject_lockClass(task) != 0) return -1;
  task->pointerValue = value;
  ZynObject_unlockClass(task);
  return 0;
}

void *ZynTask_getPointerValue(ZynTask *task) {
  if (task == nullptr || ZynObject_lockClass(task) != 0) return nullptr;
  void *v = task->pointerValue;
  ZynObject_unlockClass(task);
  return v;
}

int ZynTask_setObjectValue(ZynTask *task, void *object) {
  if (task == nullptr) return -1;
  // Retained before the old value goes, so storing the same object again keeps it alive: a count
  // of 1 goes to 2 and back to 1.
  if (object != nullptr && ZynObject_retainAny(object) == nullptr) return -1;
  if (ZynObject_lockClass(task) != 0) {
    if (object) ZynObject_releaseAny(object);
    return -1;
  }
  void *old = task->objectValue;
  task->objectValue = object;
  ZynObject_unlockClass(task);
  // Released outside the class mutex: its destroy callback may need any lock.
  if (old) ZynObject_releaseAny(old);
  return 0;
}

void *ZynTask_getObjectValue(ZynTask *task) {
  if (task == nullptr || ZynObject_lockClass(task) != 0) return nullptr;
  // Retained under the lock, so a concurrent ZynTask_setObjectValue cannot free it first; the
  // caller must release it.
  void *v = task->objectValue ? ZynObject_retainAny(task->objectValue) : nullptr;
  ZynObject_unlockClass(task);
  return v;
}

// ---- Pool ----

int32_t ZynMP_setSize(ZynMP *pool, int32_t count) {
  if (pool == nullptr) return 0;
  // The first non-negative count sticks: asking for 4 and then 8 returns 4. To have an effect it
  // must come before the pool starts, which a submission or ZynMP_getSize brings about.
  if (ZynMutex_lock(&pool->startLock) != 0) return 0;
  if (pool->requested < 0) pool->requested = count;  // a negative count still requests nothing
  int32_t r = pool->requested;
  ZynMutex_unlock(&pool->startLock);
  return r;
}

int32_t ZynMP_getSize(ZynMP *pool) {
  if (pool == nullptr) return 0;
  startPool(pool);
  return pool->size.load();
}

int ZynMP_submit(ZynMP *pool, ZynTaskFn fn, void *data) {
  if (pool == nullptr) {
    if (fn) fn(data);
    return 0;
  }
  if (pool->closed.load() != 0) return -1;
  startPool(pool);
  if (pool->size.load() == 0) {
    if (fn) fn(data);
    return 0;
  }
  ZynTask *task = ZynTask_new();
  if (task == nullptr) return -1;
  task->fn = fn;
  task->data = data;
  int rc = ZynMP_submitTask(pool, task);
  ZynTask_release(task);
  return rc;
}

int ZynMP_submitTask(ZynMP *pool, ZynTask *task) {
  if (task == nullptr) return 0;
  if (pool != nullptr && pool->closed.load() != 0) return -1;
  if (pool != nullptr) startPool(pool);
  if (pool == nullptr || pool->size.load() == 0) return ZynTask_run(task);
  // Counted before the push, or a fast worker could finish the task first and take the count below
  // zero.
  pool->outstanding.fetch_add(1);
  if (ZynMPTaskQueue_push(pool->queue, task) == nullptr) {
    if (pool->outstanding.fetch_sub(1) - 1 <= 0) {
      ZynMPMonitor_lock(pool->monitor);
      ZynMPMonitor_broadcast(pool->monitor);
      ZynMPMonitor_unlock(pool->monitor);
    }
    return -1;
  }
  ZynMPMonitor_signal(pool->monitor);
  return 0;
}

int ZynMP_waitIdle(ZynMP *pool) {
  if (pool == nullptr) return 0;
  if (ZynMPMonitor_lock(pool->monitor) != 0) return 0;
  for (;;) {
    // Read again each round, as ZynMP_close can switch the rule during the wait. A task run by a
    // worker must not call this on its own pool: it is itself counted and would wait for ever.
    bool closed = pool->closed.load() != 0;
    if (closed ? pool->busy.load() <= 0 : pool->outstanding.load() <= 0) break;
    ZynMPMonitor_waitForever(pool->monitor);
  }
  ZynMPMonitor_unlock(pool->monitor);
  return 0;
}

int32_t ZynMP_busyCount(ZynMP *pool) {
  if (pool == nullptr || ZynMPMonitor_lock(pool->monitor) != 0) return 0;
  int32_t b = pool->busy.load();
  ZynMPMonitor_unlock(pool->monitor);
  return b;
}

int ZynMP_close(ZynMP *pool) {
  if (pool == nullptr) return -1;
  // Set before the queue closes, so a worker that wakes with no task finds the flag up and leaves.
  // Nothing here waits for the workers.
  pool->closed.store(1);
  ZynMPTaskQueue_close(pool->queue);
  if (ZynMPMonitor_lock(pool->monitor) == 0) {
    ZynMPMonitor_broadcast(pool->monitor);
    ZynMPMonitor_unlock(pool->monitor);
  }
  return 0;
}

int ZynMP_shutdown(ZynMP *pool, int32_t timeoutMs) {
  if (ZynMP_close(pool) != 0) return -1;
  uint64_t start = ZynClock_monotonicMicros();
  // A timeout of 250 puts the deadline 250000 microseconds after the start. For a negative timeout
  // the sum is meaningless, and the loop does not read it.
  uint64_t deadline = start + static_cast<uint64_t>(static_cast<int64_t>(timeoutMs)) * 1000u;
  if (ZynMPMonitor_lock(pool->monitor) != 0) return -1;
  while (pool->workers != nullptr) {
    if (timeoutMs == 0) {
      ZynMPMonitor_unlock(pool->monitor);
      return 1;
    }
    if (timeoutMs > 0) {
      uint64_t now = ZynClock_monotonicMicros();
      if (now < start) {
        ZynMPMonitor_unlock(pool->monitor);
        return -1;
      }
      if (now >= deadline) {
        ZynMPMonitor_unlock(pool->monitor);
        return 1;
      }
      // Waits come in slices of at most 100 ms: 250 ms left gives 100, 100 and about 50 if nothing
      // wakes it.
      uint64_t leftMs = (deadline - now) / 1000u;
      ZynMPMonitor_wait(pool->monitor, leftMs < 100 ? static_cast<uint32_t>(leftMs) : 100u);
    } else {
      ZynMPMonitor_wait(pool->monitor, 100);
    }
  }
  ZynMPMonitor_unlock(pool->monitor);
  // The last worker has detached but may still be finishing on its thread.
  if (timeoutMs < 0) ZynClock_sleepMillis(10);
  return 0;
}

int ZynMP_shutdownAndWait(ZynMP *pool) { return ZynMP_shutdown(pool, -1); }

ZynMPWorker *ZynMP_startWorker(ZynMP *pool, ZynMPWorkerFn fn, void *data) {
  if (pool == nullptr) return nullptr;
  // The caller must release the returned worker. It is not part of the pool's size but it is in
  // the set, so ZynMP_shutdown also waits for fn to return.
  return createWorker(pool, kKindExtra, fn, data);
}

// ---- Worker ----

int32_t ZynMPWorker_getId(ZynMPWorker *worker) { return worker ? worker->id : 0; }

ZynMP *ZynMPWorker_getPool(ZynMPWorker *worker) {
  if (worker == nullptr || ZynMPMonitor_lock(worker->monitor) != 0) return nullptr;
  ZynMP *p = worker->pool ? ZynMP_retain(worker->pool) : nullptr;
  ZynMPMonitor_unlock(worker->monitor);
  return p;
}

intptr_t ZynMPWorker_callFunction(ZynMPWorker *worker) {
  if (worker == nullptr || worker->fn == nullptr) return 0;
  return worker->fn(worker, worker->data);
}

}  // extern "C"
