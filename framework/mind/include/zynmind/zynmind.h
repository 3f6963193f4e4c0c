/* The neural-network library zynmind: networks, model files and loaders, the runtime and its
   results, and the built-in layer classes. */
#ifndef ZYNMIND_ZYNMIND_H
#define ZYNMIND_ZYNMIND_H

#include "zynmind/classify.h"
#include "zynmind/layers.h"
#include "zynmind/loader.h"
#include "zynmind/network.h"
#include "zynmind/riff.h"
#include "zynmind/runtime.h"
#include "zynmind/tflite.h"

#endif
