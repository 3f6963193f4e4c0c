/* The audio layer: waves and their reader, output streams, the pacing device and conversion. */
#ifndef ZYNDIO_ZYNDIO_H
#define ZYNDIO_ZYNDIO_H

#include "zyndio/stream.h"
#include "zyndio/wave.h"

#endif
