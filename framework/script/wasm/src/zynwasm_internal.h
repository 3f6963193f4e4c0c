// The library's test seam: the runtime layer under the binding, reached by the tests through the
// library's own include path.
#pragma once

#include "runtime/runtime.h"
