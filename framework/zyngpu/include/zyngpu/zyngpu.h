/* The GPU and windowing layer: every public header of zyngpu. */
#ifndef ZYNGPU_ZYNGPU_H
#define ZYNGPU_ZYNGPU_H

#include "zyngpu/app.h"
#include "zyngpu/conf.h"
#include "zyngpu/context.h"
#include "zyngpu/event.h"
#include "zyngpu/evdev.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/icon.h"
#include "zyngpu/input.h"
#include "zyngpu/matrix.h"
#include "zyngpu/renderer.h"
#include "zyngpu/texture.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu/x11.h"

#endif
