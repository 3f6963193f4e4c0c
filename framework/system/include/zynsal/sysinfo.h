/* What the system layer knows of the machine and the process. */
#ifndef ZYNSAL_SYSINFO_H
#define ZYNSAL_SYSINFO_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* 1 when the process runs under Valgrind, else 0. */
int ZynSystem_isValgrind(void);

ZYN_END_DECLS

#endif
