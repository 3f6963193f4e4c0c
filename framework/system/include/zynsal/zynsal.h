/* The whole system layer in one include. */
#ifndef ZYNSAL_ZYNSAL_H
#define ZYNSAL_ZYNSAL_H

#include "zynsal/base.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/sysinfo.h"

#endif
