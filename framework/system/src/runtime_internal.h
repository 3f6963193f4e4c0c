// The runtime record, shared with the property functions that live beside the hash map.
#pragma once

#include "zynsal/runtime.h"

typedef struct ZynHashmap ZynHashmap;

struct ZynRuntime {
  int32_t mode;
  int32_t argc;
  char **argv;
  char *executablePath;
  char *auxString;
  ZynHashmap *properties;  // made on first setProperty; released with the runtime
  void *userData;
  ZynRuntimeReleaseFn userDataRelease;
  ZynRuntimePermissionFn permissionHandler;
};
