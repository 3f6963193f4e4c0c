// Thread objects over detached POSIX threads. The process-wide current-thread slot lets code on a
// system-layer thread find its own thread object without passing it around.
#include "zynsal/thread.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <new>

#include "zynsal/lock.h"
#include "zynsal/log.h"

// Runs a caller's function on a detached thread and keeps the reference-counted thread object
// alive while it does. An object is configured first and then started once; the guard counter
// keeps those steps apart. Starting takes a second reference for the new thread, which stores the
// object in a thread-local slot, calls the function, and at the end clears the slot and drops that
// reference. Creator and thread can thus let go in either order.
struct ZynMPThread {
  ZynMPThreadRunFn run;
  void *data;
  intptr_t value;
  ZynMPTls *slot;
  uint64_t stackSize;
  // 0 while the object may be configured or started. A successful start leaves it raised for good,
  // which blocks a second start.
  std::atomic<int32_t> guard;
};

namespace {

constexpr uint64_t kMinStack = 0x8000;

ZynOnce gSlotOnce = ZYN_ONCE_INIT;
// Never freed: a detached thread (a pool worker, say) still reaches the slot at the very end of
// its body, after its thread object is gone and possibly while the process runs its exit list.
ZynMPTls *gSlot = nullptr;

void makeSlot() {
  gSlot = ZynMPTls_new();
  if (gSlot != nullptr) ZynMPTls_set(gSlot, nullptr);
}

ZynMPTls *currentSlot() {
  ZynThread_once(&gSlotOnce, makeSlot);
  return gSlot;
}

void *threadInit(void *object, int32_t) {
  auto *t = static_cast<ZynMPThread *>(object);
  t->run = nullptr;
  t->data = nullptr;
  t->value = 0;
  t->slot = nullptr;
  t->stackSize = 0;
  // The object comes as plain storage, so the atomic is constructed in place before its first use.
  new (&t->guard) std::atomic<int32_t>(0);
  ZynMPTls *slot = currentSlot();
  if (slot == nullptr) return nullptr;
  t->slot = ZynMPTls_retain(slot);
  return t->slot ? t : nullptr;
}

void threadDestroy(void *object) {
  auto *t = static_cast<ZynMPThread *>(object);
  ZynMPTls_release(t->slot);
  t->slot = nullptr;
}

void *threadBody(void *arg) {
  auto *t = static_cast<ZynMPThread *>(arg);
  // Done before the function runs, so that it can find its own object through ZynMPThread_current.
  if (ZynMPTls_set(t->slot, t) != 0) {
    ZynLog_print(5, "zynsal::thread", "tls set failed for %p", static_cast<void *>(t));
    ZynMPThread_release(t);
    return nullptr;
  }
  intptr_t result = 0;
  // Kept in a local because ZynMPThread_exitCurrent may drop the last reference to t.
  if (t->run != nullptr) result = t->run(t, t->data);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ZynMPThread_exitCurrent();
  return reinterpret_cast<void *>(result);
}

// Raises the guard for one configuration step; only a lone, unstarted object gets through.
template <typename Fn>
int configure(ZynMPThread *t, Fn store) {
  if (t == nullptr) return -1;
  int rc = -1;
  // fetch_add gives the old value, so the call that moves the guard from 0 to 1 may store. On a
  // started object it goes from 1 to 2 and back, and the caller gets -1.
  if (t->guard.fetch_add(1) + 1 == 1) {
    store();
    rc = 0;
  }
  t->guard.fetch_sub(1);
  return rc;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynMPThread, "ZynMPThread", sizeof(ZynMPThread), threadInit, threadDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMPThread)

int ZynMPThread_setRunFunction(ZynMPThread *thread, ZynMPThreadRunFn fn, void *data) {
  return configure(thread, [&] {
    thread->run = fn;
    thread->data = data;
  });
}

int ZynMPThread_setValue(ZynMPThread *thread, intptr_t value) {
  return configure(thread, [&] { thread->value = value; });
}

intptr_t ZynMPThread_getValue(ZynMPThread *thread) { return thread ? thread->value : 0; }

int ZynMPThread_setStackSize(ZynMPThread *thread, uint64_t bytes) {
  if (thread == nullptr) return -1;
  thread->stackSize = bytes;
  return 0;
}

int ZynMPThread_start(ZynMPThread *thread) {
  if (thread == nullptr) return -1;
  if (thread->guard.fetch_add(1) != 0) {
    thread->guard.fetch_sub(1);
    return -1;
  }
  // This reference belongs to the new thread, so the caller may release its own as soon as start
  // returns.
  if (ZynMPThread_retain(thread) == nullptr) return -1;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    ZynMPThread_release(thread);
    return -1;
  }
  if (thread->stackSize != 0) {
    // A request for 4096 bytes is raised to 32768. A size of 0 skips this and keeps the platform's
    // default.
    uint64_t size = thread->stackSize < kMinStack ? kMinStack : thread->stackSize;
    pthread_attr_setstacksize(&attr, static_cast<size_t>(size));
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int rc = pthread_create(&id, &attr, threadBody, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread came up to drop the reference taken for it, so it is given back here.
    ZynMPThread_release(thread);
    return -1;
  }
  return 0;
}

ZynMPThread *ZynMPThread_spawn(ZynMPThreadRunFn fn, void *data) {
  ZynMPThread *t = ZynMPThread_new();
  if (t == nullptr) return nullptr;
  if (ZynMPThread_setRunFunction(t, fn, data) != 0 || ZynMPThread_start(t) != 0) {
    ZynMPThread_release(t);
    return nullptr;
  }
  // The caller owns this reference and must release it, apart from the one the running thread
  // holds.
  return t;
}

ZynMPThread *ZynMPThread_current(void) {
  ZynMPTls *slot = currentSlot();
  return slot ? static_cast<ZynMPThread *>(ZynMPTls_get(slot)) : nullptr;
}

int ZynMPThread_exitCurrent(void) {
  int rc = -1;
  ZynMPTls *slot = currentSlot();
  auto *t = slot ? static_cast<ZynMPThread *>(ZynMPTls_get(slot)) : nullptr;
  if (t != nullptr) {
    // Cleared before the release, so the slot can't lead to a destroyed object. A second call on
    // the same thread finds null and returns -1, so the run function may call this itself.
    ZynMPTls_set(slot, nullptr);
    ZynMPThread_release(t);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    rc = 0;
  }
  ZynError_initKey();
  return rc;
}

int ZynMPThread_setCurrentName(const char *name) {
  if (name == nullptr || ZynMPThread_current() == nullptr) return -1;
  // Linux keeps the first 15 bytes of a longer name.
  return prctl(PR_SET_NAME, name, 0, 0, 0) == 0 ? 0 : -1;
}

}  // extern "C"
