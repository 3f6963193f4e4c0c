// The zyngpu package's process-wide lock: the shared scheme over storage of its own.
#include "qorn/zyngpu_lock.h"

#include "qorn/utils.h"

namespace {
ZynOnce gOnce = ZYN_ONCE_INIT;
QornUtilsGlobalLock gLock = QORN_UTILS_GLOBAL_LOCK_INIT;
}  // namespace

extern "C" {

void ZynGpuTcl_initGlobalLock(void) {
  QornUtilsGlobalLock_make(&gLock, ZynGpuTcl_destroyGlobalLock);
}

void ZynGpuTcl_destroyGlobalLock(void *) { QornUtilsGlobalLock_destroy(&gLock); }

int ZynGpuTcl_lockGlobal(void) {
  return QornUtilsGlobalLock_enter(&gLock, &gOnce, ZynGpuTcl_initGlobalLock);
}

void ZynGpuTcl_unlockGlobal(int taken) { QornUtilsGlobalLock_leave(&gLock, taken); }

int32_t ZynGpuTcl_globalLockState(void) { return gLock.state; }

}  // extern "C"
