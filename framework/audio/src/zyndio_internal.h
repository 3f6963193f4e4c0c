// The audio layer's internal header: the records behind its opaque types, and the two seams
// tests reach: the clock the pacing device reads and sleeps by, and the output device a stream
// opens (the pacing device unless a test puts another in its place).
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "zyndio/stream.h"
#include "zyndio/wave.h"

struct ZynDioWave {
  int32_t rate;
  int32_t count;  // frames
  int32_t channels;
  int16_t *samples;
  int32_t bits;
  uint64_t bytes;  // allocated for samples: at least count x channels words
};

struct ZynDioRateConv {
  int32_t channels;
  int32_t up;
  int32_t down;
  double gain;
  int32_t lag;
  int32_t *input;
  int32_t *output;
  int32_t *coefficients;
  int32_t *doubled;  // stereo: each coefficient twice, for filtering both channels in one pass
  int32_t inputSize;
  int32_t outputSize;
  int32_t inputCount;
  int32_t length;
  double fsin;
  double cutoff;
  double transition;
  int32_t base;
  int32_t offset;
  int32_t phase;
  int32_t outputIndex;
};

namespace zyndio::detail {

// What a device is told and tells back when a stream opens it: the caller's parameters come in,
// the device's own go out (the byte swap flag asks for 16-bit device samples byte-swapped).
struct DeviceParams {
  int32_t rate;
  int32_t channels;
  int32_t format;
  int32_t swap;
};

// An output device. open returns its state (null: failure); write returns the bytes taken.
struct Device {
  void *(*open)(DeviceParams *params);
  int64_t (*write)(void *state, const uint8_t *bytes, int64_t count);
  int64_t (*space)(void *state);
  int (*flush)(void *state);
  int (*drain)(void *state);
  void (*close)(void *state);
};

// The device streams open from now on (null: the pacing device again); the one it replaces.
const Device *setDevice(const Device *device);

// The wall clock and the sleeps of the pacing device.
struct Clock {
  void (*now)(struct timeval *tv);
  void (*sleepSeconds)(unsigned seconds);
  void (*sleepMicros)(uint64_t micros);
};

// The clock from now on (null: the system's); the one it replaces.
const Clock *setClock(const Clock *clock);

// The pacing device's queue: the bytes it still holds after an update.
int64_t pacerQueued(ZynDioStream *stream);

// Resizes a block of ZynDio_alloc (its bytes kept, the rest not zeroed); null, with the block
// still valid, when memory runs out.
void *attemptRealloc(void *block, uint64_t size);

}  // namespace zyndio::detail

struct ZynDioStream {
  int32_t callerRate, deviceRate;
  int32_t callerChannels, deviceChannels;
  int32_t callerFormat, deviceFormat;
  int32_t swap;
  ZynDioRateConv *conv;
  const zyndio::detail::Device *device;
  void *deviceState;
};
