/* The GPU and windowing layer: every public header of zyngpu. */
#ifndef ZYNGPU_ZYNGPU_H
#define ZYNGPU_ZYNGPU_H

#include "zyngpu/conf.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/icon.h"
#include "zyngpu/matrix.h"
#include "zyngpu/renderer.h"

#endif
