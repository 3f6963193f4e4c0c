// What the tests of qornutils reach beyond the public interface.
#pragma once

#include "zynsal/lock.h"

namespace qornutils::detail {
// Replaces the mutex set-up of QornUtilsGlobalLock_make (null: ZynMutex_init again), so a test
// can make it fail.
void setMutexInit(int (*init)(ZynMutex *mutex));
}  // namespace qornutils::detail
