// Test helpers of the container tests: a counted object class.
#include "containers_support.h"

#include <atomic>

namespace zyntest {

namespace {
std::atomic<int> gDestroyed{0};
void *thingInit(void *object, int32_t) { return object; }
void thingDestroy(void *) { gDestroyed.fetch_add(1); }
}  // namespace

ZynClass *thingClass() {
  static ZynClass *cls = ZynClass_register("TestThing", 16, thingInit, thingDestroy, nullptr);
  return cls;
}

ZynClass *otherClass() {
  static ZynClass *cls = ZynClass_register("TestOther", 16, thingInit, nullptr, nullptr);
  return cls;
}

void *newThing() { return ZynObject_new(thingClass(), 0); }

int destroyedThings() { return gDestroyed.load(); }

}  // namespace zyntest
