/* The process runtime's property map: named ZynValue objects kept (retained) by the runtime. */
#ifndef ZYNSAL_RUNTIME_PROPS_H
#define ZYNSAL_RUNTIME_PROPS_H

#include "zynsal/base.h"
#include "zynsal/runtime.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

/* Stores value under name (the map retains it, replacing and releasing an earlier value); makes
   the map on first use. 0; -1 for a null runtime, a null or empty name, a failure, or a value
   that is not a ZynValue. */
int ZynRuntime_setProperty(ZynRuntime *runtime, const char *name, ZynValue *value);
/* The value stored under name (no reference added: the runtime keeps it), or null. */
ZynValue *ZynRuntime_getProperty(ZynRuntime *runtime, const char *name);

ZYN_END_DECLS

#endif
