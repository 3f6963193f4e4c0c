// Once-only guards, locks and thread-local slots over POSIX threads.
#include "zynsal/lock.h"

extern "C" {

int ZynThread_once(ZynOnce *control, void (*init)(void)) {
  if (control == nullptr || init == nullptr) return -1;
  pthread_once(control, init);
  return 0;
}
}
