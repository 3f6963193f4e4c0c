/* The video capture library: frames, back ends, media objects and devices, streams, converters,
   the V4L2 back end and frame processors. */
#ifndef ZYNMEDIA_ZYNMEDIA_H
#define ZYNMEDIA_ZYNMEDIA_H

#include "zynmedia/convert.h"
#include "zynmedia/frame.h"
#include "zynmedia/media.h"
#include "zynmedia/processor.h"
#include "zynmedia/stream.h"
#include "zynmedia/v4l.h"

#endif
