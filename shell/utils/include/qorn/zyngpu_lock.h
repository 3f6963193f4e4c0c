/* The process-wide lock of the zyngpu Tcl package: its global init and global fini (a Tcl exit
   handler) serialise on it. Made once per process, destroyed by the process exit list. */
#ifndef QORN_ZYNGPU_LOCK_H
#define QORN_ZYNGPU_LOCK_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* The once routine (run through ZynThread_once only): makes the mutex and registers its
   destruction on the exit list; without a mutex the lock state becomes 0. */
void ZynGpuTcl_initGlobalLock(void);
/* The exit-list callback: destroys the mutex when it was made; the state becomes -1. */
void ZynGpuTcl_destroyGlobalLock(void *unused);
/* Takes the lock for the guarded work (making it first when needed): 1 when taken, 0 when the
   work goes on without it. Give it back with ZynGpuTcl_unlockGlobal and that result. */
int ZynGpuTcl_lockGlobal(void);
void ZynGpuTcl_unlockGlobal(int taken);
/* -1 not made (or destroyed), 1 made, 0 making it failed. */
int32_t ZynGpuTcl_globalLockState(void);

ZYN_END_DECLS

#endif
