// The runtime's property map: a string-keyed hash map whose value class is ZynValue, made when the
// first property is set and released with the runtime.
#include "zynsal/runtime_props.h"

#include "runtime_internal.h"
#include "zynsal/hashmap.h"

extern "C" {

int ZynRuntime_setProperty(ZynRuntime *rt, const char *name, ZynValue *value) {
  if (!rt || !name || !name[0]) return -1;
  if (!rt->properties) {
    ZynHashmap *map = ZynHashmap_new();
    if (!map) return -1;
    if (ZynHashmap_setValueClass(map, ZynValue_class()) != 0) {
      ZynHashmap_release(map);
      return -1;
    }
    rt->properties = map;
  }
  return ZynHashmap_set(rt->properties, name, value) ? 0 : -1;
}

ZynValue *ZynRuntime_getProperty(ZynRuntime *rt, const char *name) {
  if (!rt || !rt->properties || !name) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(rt->properties, name, -1);
  if (!e) return nullptr;
  return static_cast<ZynValue *>(ZynHashmapEntry_getValue(e, nullptr));
}

}  // extern "C"
