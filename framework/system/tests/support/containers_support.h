// Test helpers of the container tests: a small object class whose destructions are counted.
#pragma once

#include "zynsal/object.h"

namespace zyntest {

// A class registered once; every destroyed instance adds 1 to destroyedThings().
ZynClass *thingClass();
// A second, unrelated class, for refusals.
ZynClass *otherClass();
void *newThing();
int destroyedThings();

}  // namespace zyntest
