// The process-wide lock scheme that the global init and fini of the Qorn packages share: each
// package keeps the storage, the once control and the two callbacks, this file the steps.
#include "qorn/utils.h"
#include "qornutils_internal.h"

namespace {
int (*gMutexInit)(ZynMutex *) = ZynMutex_init;
}

namespace qornutils::detail {
void setMutexInit(int (*init)(ZynMutex *)) { gMutexInit = init ? init : ZynMutex_init; }
}  // namespace qornutils::detail

extern "C" {

void QornUtilsGlobalLock_make(QornUtilsGlobalLock *lock, ZynExitFn destroy) {
  if (lock == nullptr || lock->state >= 0) return;
  if (gMutexInit(&lock->mutex) != 0) {
    lock->state = 0;
    return;
  }
  ZynExit_register(destroy, nullptr);
  lock->state = 1;
}

void QornUtilsGlobalLock_destroy(QornUtilsGlobalLock *lock) {
  if (lock == nullptr) return;
  if (lock->state > 0) ZynMutex_destroy(&lock->mutex);
  lock->state = -1;
}

int QornUtilsGlobalLock_enter(QornUtilsGlobalLock *lock, ZynOnce *once, void (*make)(void)) {
  ZynThread_once(once, make);
  return lock->state > 0 && ZynMutex_lock(&lock->mutex) == 0 ? 1 : 0;
}

void QornUtilsGlobalLock_leave(QornUtilsGlobalLock *lock, int taken) {
  if (taken) ZynMutex_unlock(&lock->mutex);
}

}  // extern "C"
