// The widget's named textures: the map the texture commands fill, looked up by name.
#include "scene_internal.h"

namespace scene::detail {

uint32_t textureName(Scene *r, const char *name) {
  if (!r || !r->textures.map || !name) return 0;
  return 0;
}

}  // namespace scene::detail
