// System information: processor counts, memory, names and the Valgrind check.
#include "zynsal/sysinfo.h"

#include <valgrind/valgrind.h>

extern "C" {

int ZynSystem_isValgrind(void) { return RUNNING_ON_VALGRIND ? 1 : 0; }
}
