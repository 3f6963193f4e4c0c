// The widget's named objects: records kept under generated names ("prog0", "tex1" ...).
#include <string>

#include "scene_internal.h"

namespace scene::detail {

// Keeps untyped records in a hash map that is made on the first add, gives each a generated name,
// and on release passes those still in the map to the owner's callback.
std::string addObject(SceneObjectMap &objects, const char *prefix, void *record) {
  if (!objects.map && !(objects.map = ZynHashmap_new())) return {};
  std::string name;
  // The counter moves past each name it gives and is shared by all prefixes, so prog0 is followed
  // by tex1.
  for (int32_t n = objects.counter;; n++) {
    name = prefix + std::to_string(n);
    if (!ZynHashmap_contains(objects.map, name.c_str(), -1)) {
      objects.counter = n + 1;
      break;
    }
  }
  return ZynHashmap_set(objects.map, name.c_str(), record) ? name : std::string();
}

void *findObject(const SceneObjectMap &objects, const char *name) {
  return objects.map && name ? ZynHashmap_get(objects.map, name) : nullptr;
}

void *takeObject(SceneObjectMap &objects, const char *name) {
  return objects.map && name ? ZynHashmap_take(objects.map, name) : nullptr;
}

void releaseObjects(SceneObjectMap &objects, bool gl) {
  if (!objects.map) return;
  for (ZynHashmapEntry *e = ZynHashmap_first(objects.map); e; e = ZynHashmap_next(objects.map, e)) {
    // Null records are skipped; gl is only passed on to the callback.
    if (void *record = ZynHashmapEntry_getValue(e, nullptr); record && objects.release) {
      objects.release(record, gl);
    }
  }
  ZynHashmap_release(objects.map);
  // Makes a second release do nothing and lets a later add start a new map.
  objects.map = nullptr;
}

}  // namespace scene::detail
