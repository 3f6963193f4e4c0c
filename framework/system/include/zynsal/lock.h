/* Once, mutexes, monitors, recursive mutexes, thread-local slots and the per-thread status word. */
#ifndef ZYNSAL_LOCK_H
#define ZYNSAL_LOCK_H

#include <pthread.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef pthread_once_t ZynOnce;
#define ZYN_ONCE_INIT PTHREAD_ONCE_INIT

/* Runs init exactly once per control in the process; -1 for a null control, else 0. */
int ZynThread_once(ZynOnce *control, void (*init)(void));

ZYN_END_DECLS

#endif
