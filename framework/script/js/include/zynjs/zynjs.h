/* The JavaScript binding: every family header. */
#ifndef ZYNJS_ZYNJS_H
#define ZYNJS_ZYNJS_H

#include "zynjs/context.h"
#include "zynjs/extension.h"
#include "zynjs/runtime.h"
#include "zynjs/system.h"
#include "zynjs/types.h"
#include "zynjs/value.h"
#include "zynjs/worker.h"

#endif
