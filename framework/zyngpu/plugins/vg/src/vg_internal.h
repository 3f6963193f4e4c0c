// The vector-graphics plug-in's test seam.
#pragma once

#include <stdint.h>

#include "flavour.h"

namespace zyngpu::detail {

// The kit's back end for a GL API kind (1 GL, 2 GL ES) and version: GL ES below 3.0 takes the
// ES 2 flavour, from 3.0 on ES 3; desktop GL below 3.0 GL 2, from 3.0 on GL 3. Null for any other
// kind or a version of 0 or less.
const ZynGPUVGFlavour *vgFlavourFor(int32_t api, int32_t version);

}  // namespace zyngpu::detail
