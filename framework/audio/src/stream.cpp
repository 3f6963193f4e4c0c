// Output streams and the pacing device: the conversion stages between the caller's format and
// the device's, the device that empties a virtual buffer by the wall clock, and wave playing.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "zyndio_internal.h"

using zyndio::detail::Clock;
using zyndio::detail::Device;
using zyndio::detail::DeviceParams;

namespace {

// ---- The clock ----

void systemNow(struct timeval *tv) { gettimeofday(tv, nullptr); }
void systemSleepSeconds(unsigned seconds) { sleep(seconds); }
void systemSleepMicros(uint64_t micros) {
  // usleep takes less than a second at a time on some systems.
  while (micros > 0) {
    // A wait of 2500000 goes as 999999, 999999 and 500002.
    uint64_t piece = micros < 999999 ? micros : 999999;
    usleep(useconds_t(piece));
    micros -= piece;
  }
}

constexpr Clock kSystemClock{systemNow, systemSleepSeconds, systemSleepMicros};
// Read afresh by paceClock for each reading or sleep, so setClock takes effect on pacers already
// running. The clock pointed to must outlive its use.
std::atomic<const Clock *> gClock{&kSystemClock};

const Clock &paceClock() { return *gClock.load(std::memory_order_acquire); }

// ---- The pacing device ----

struct Pacer {
  // Bytes of device audio per second; 0 for a format bytesPerSample does not know, and then no
  // passing of time empties the queue.
  int64_t byteRate;
  int64_t capacity;
  // The moment up to which playing has been taken off queued: set by a write that finds the queue
  // empty, moved on by pacerUpdate.
  int64_t startSeconds;
  int64_t startMicros;
  uint32_t queued;
};

int64_t bytesPerSample(int32_t format) {
  switch (format) {
    case ZYNDIO_FORMAT_S16:
      return 2;
    case ZYNDIO_FORMAT_U8:
    case ZYNDIO_FORMAT_ULAW:
      return 1;
    default:
      return 0;
  }
}

// Leaves the parameters as they came, so a stream on this device has the same rate, channels and
// format on both sides and needs no conversion stage.
void *pacerOpen(DeviceParams *p) {
  if (p->rate <= 0 || p->channels <= 0) return nullptr;
  auto *pacer = static_cast<Pacer *>(ZynDio_alloc(sizeof(Pacer)));
  if (pacer == nullptr) return nullptr;
  // Widened before multiplying. 44100 Hz with two channels of S16 gives 44100 x 2 x 2 = 176400.
  pacer->byteRate = int64_t(p->rate) * p->channels * bytesPerSample(p->format);
  pacer->capacity = 65536;
  return pacer;
}

void markStart(Pacer *p) {
  struct timeval now;
  paceClock().now(&now);
  p->startSeconds = now.tv_sec;
  p->startMicros = now.tv_usec;
}

// The bytes still queued once the time since the start has been played out.
int64_t pacerUpdate(Pacer *p) {
  // With an empty queue the start time means nothing; the next write sets it.
  if (p->queued == 0) return 0;
  struct timeval now;
  paceClock().now(&now);
  int64_t seconds = int64_t(now.tv_sec) - p->startSeconds;
  int64_t micros = int64_t(now.tv_usec) - p->startMicros;
  // Borrows a second when the microseconds went down: from 10 s 900000 to 12 s 100000 the
  // difference is 2 s and -800000, which becomes 1 s and 200000.
  while (micros < 0) {
    micros += 1000000;
    seconds--;
  }
  while (micros > 999999) {
    micros -= 1000000;
    seconds++;
  }
  if (seconds < 0) {  // the clock went back: nothing can be said, start afresh
    p->queued = 0;
    return 0;
  }
  // In 64 bits: minutes of audio at high rates are more bytes than 31 bits hold.
  uint64_t played = uint64_t(p->byteRate) * uint64_t(seconds) +
                    uint64_t(p->byteRate) * uint64_t(micros / 100) / 10000u;
  // The fraction of a second counts in steps of 100 microseconds. At 176400 bytes a second, 1.25 s
  // plays 176400 + 176400 x 2500 / 10000 = 220500 bytes.
  if (played >= p->queued) {
    p->queued = 0;
    return 0;
  }
  // The queue shrinks and the start moves to now together; with the old start kept, the next
  // update would take the same time off again.
  p->queued -= uint32_t(played);
  p->startSeconds = now.tv_sec;
  p->startMicros = now.tv_usec;
  return p->queued;
}

// Takes the whole count at once, looking neither at the bytes nor at capacity; a caller that wants
// to stay within the buffer asks for the space first. Time runs from the write that finds the
// queue empty, and writes onto a queue that holds bytes keep that start.
int64_t pacerWrite(void *state, const uint8_t *, int64_t count) {
  auto *p = static_cast<Pacer *>(state);
  if (count <= 0) return 0;
  if (p->queued == 0) {
    markStart(p);
    p->queued = uint32_t(count);
  } else {
    p->queued += uint32_t(count);  // wraps like the unsigned counter it is
  }
  return count;
}

int64_t pacerSpace(void *state) {
  auto *p = static_cast<Pacer *>(state);
  int64_t q = pacerUpdate(p);
  // Writes can take the queue past capacity, to 70000 for instance; the space is then 0, not
  // negative.
  return q < p->capacity ? p->capacity - q : 0;
}

int pacerFlush(void *state) {
  auto *p = static_cast<Pacer *>(state);
  int64_t q = pacerUpdate(p);
  int64_t r = p->byteRate;
  if (q > 0 && r > 0) {
    // Whole seconds are slept first, the remainder in milliseconds. 200000 bytes at 176400 a
    // second sleep 1 s, then 23600 x 1000 / 176400 = 133 ms. The queue itself is left for the next
    // update to reduce by the clock.
    if (q > r) {
      paceClock().sleepSeconds(unsigned(q / r));
      q %= r;
    }
    paceClock().sleepMicros(uint64_t(q * 1000 / r) * 1000u);
  }
  return 0;
}

int pacerDrain(void *) { return 0; }

void pacerClose(void *state) { ZynDio_free(state); }

constexpr Device kPacer{pacerOpen, pacerWrite, pacerSpace, pacerFlush, pacerDrain, pacerClose};
// Read once in ZynDioStream_open and kept in the stream, so a swap reaches streams opened
// afterwards and leaves open ones on their device.
std::atomic<const Device *> gDevice{&kPacer};

// ---- The conversion stages ----

// A buffer of the stage's output; freed when the write ends.
struct Stage {
  // Null until a stage hands its buffer over. The stages are locals of ZynDioStream_write, so the
  // buffers last until the device's write has returned, and go on the error paths too.
  uint8_t *data = nullptr;
  ~Stage() { ZynDio_free(data); }
};

// Returns the bytes produced, possibly 0 while the converter holds the input back, or -1 when
// memory runs out. It counts in 16-bit samples, so an odd last byte is dropped.
int64_t rateStage(ZynDioRateConv *conv, const uint8_t *in, int64_t m, Stage *out) {
  int64_t samples = m / 2;
  auto *input = static_cast<int16_t *>(ZynDio_alloc(samples * 2));
  if (input == nullptr) return -1;
  // The caller's bytes may lie at any address; the copy gives the converter aligned samples.
  std::memcpy(input, in, size_t(samples) * 2);
  // Room for everything the input can give, grown whenever a whole output buffer may not fit.
  int64_t capacity = samples * conv->up / conv->down + 2 * int64_t(conv->outputSize);
  // For 1000 mono samples from 16 to 8 kHz and an output buffer of 324, the room is 1000 x 8 / 16
  // + 2 x 324 = 1148 samples.
  auto *output = static_cast<int16_t *>(ZynDio_alloc(capacity * 2));
  int64_t produced = 0, fed = 0;
  bool failed = output == nullptr;
  while (!failed && fed < samples) {
    int64_t left = samples - fed;
    int32_t taken =
        ZynDioRateConv_input(conv, input + fed, int32_t(left < INT32_MAX ? left : INT32_MAX));
    if (taken <= 0) break;
    fed += taken;
    // The converter may take less than it is offered, so its output is drained until it gives
    // nothing before the rest is fed.
    for (;;) {
      // One doubling is enough: capacity starts at two output buffers or more, so at least that
      // much is free afterwards.
      if (capacity - produced < conv->outputSize) {
        capacity *= 2;
        auto *larger =
            static_cast<int16_t *>(zyndio::detail::attemptRealloc(output, uint64_t(capacity) * 2u));
        // The old block is still valid after a failed resize and is freed below.
        if (larger == nullptr) {
          failed = true;
          break;
        }
        output = larger;
      }
      int32_t n = ZynDioRateConv_filter(conv, output + produced, conv->outputSize);
      if (n <= 0) break;
      produced += n;
    }
  }
  ZynDio_free(input);
  if (failed) {
    ZynDio_free(output);
    return -1;
  }
  out->data = reinterpret_cast<uint8_t *>(output);
  return produced * 2;
}

// Runs before the format stage, so the sample width is that of the caller's format. Mono to stereo
// is the one mapping it knows.
int64_t channelStage(const ZynDioStream *s, const uint8_t *in, int64_t m, Stage *out) {
  if (s->callerChannels != 1 || s->deviceChannels != 2) {
    ZynDio_message("ZynDioStream_write: unsupported channel mapping (%d => %d).", s->callerChannels,
                   s->deviceChannels);
    return -1;
  }
  int64_t width = s->callerFormat == ZYNDIO_FORMAT_S16 ? 2
                  : s->callerFormat == ZYNDIO_FORMAT_U8 || s->callerFormat == ZYNDIO_FORMAT_ULAW
                      ? 1
                      : 0;
  if (width == 0) {
    ZynDio_message("ZynDioStream_write: unknown format %d", s->callerFormat);
    return -1;
  }
  int64_t units = m / width;
  out->data = static_cast<uint8_t *>(ZynDio_alloc(units * width * 2));
  if (out->data == nullptr) return -1;
  // Sample i lands in places 2i and 2i + 1: A B becomes A A B B.
  for (int64_t i = 0; i < units; i++) {
    std::memcpy(out->data + 2 * i * width, in + i * width, size_t(width));
    std::memcpy(out->data + (2 * i + 1) * width, in + i * width, size_t(width));
  }
  return units * width * 2;
}

int64_t formatStage(const ZynDioStream *s, const uint8_t *in, int64_t m, Stage *out) {
  int32_t from = s->callerFormat, to = s->deviceFormat;
  if (from == ZYNDIO_FORMAT_ULAW && to == ZYNDIO_FORMAT_S16) {
    out->data = static_cast<uint8_t *>(ZynDio_alloc(m * 2));
    if (out->data == nullptr) return -1;
    for (int64_t i = 0; i < m; i++) {
      int16_t v = ZynDio_ulawToLinear(in[i]);
      std::memcpy(out->data + 2 * i, &v, 2);
    }
    return m * 2;
  }
  if (from == ZYNDIO_FORMAT_S16 && (to == ZYNDIO_FORMAT_ULAW || to == ZYNDIO_FORMAT_U8)) {
    int64_t n = m / 2;
    out->data = static_cast<uint8_t *>(ZynDio_alloc(n));
    if (out->data == nullptr) return -1;
    for (int64_t i = 0; i < n; i++) {
      int16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      // For U8 the high byte is kept and moved to a midpoint of 128: -32768 gives 0, 0 gives 128
      // and 32767 gives 255.
      out->data[i] =
          to == ZYNDIO_FORMAT_ULAW ? ZynDio_linearToUlaw(v) : uint8_t((uint16_t(v) >> 8) + 128);
    }
    return n;
  }
  ZynDio_message("ZynDioStream_write: unknown format conversion (%d => %d) requested.", from, to);
  return -1;
}

int64_t formatBytesPerSecond(int32_t rate, int32_t channels, int32_t format) {
  return int64_t(rate) * channels * bytesPerSample(format);
}

}  // namespace

const Device *zyndio::detail::setDevice(const Device *device) {
  return gDevice.exchange(device ? device : &kPacer);
}

const Clock *zyndio::detail::setClock(const Clock *c) {
  return gClock.exchange(c ? c : &kSystemClock);
}

int64_t zyndio::detail::pacerQueued(ZynDioStream *stream) {
  // The device check guards the cast below, as another device's state is no Pacer. Asking also
  // brings the queue up to date.
  if (stream == nullptr || stream->device != &kPacer) return -1;
  return pacerUpdate(static_cast<Pacer *>(stream->deviceState));
}

extern "C" {

ZynDioStream *ZynDioStream_open(int32_t rate, int32_t channels, int32_t format) {
  auto *s = static_cast<ZynDioStream *>(ZynDio_alloc(sizeof(ZynDioStream)));
  if (s == nullptr) return nullptr;
  if (channels <= 0) channels = 1;
  s->callerRate = s->deviceRate = rate;
  s->callerChannels = s->deviceChannels = channels;
  s->callerFormat = s->deviceFormat = format;
  s->device = gDevice.load(std::memory_order_acquire);
  DeviceParams params{rate, channels, format, 0};
  // The device may rewrite the parameters to what it plays; the differences from the caller's side
  // decide which stages each write runs.
  s->deviceState = s->device->open(&params);
  if (s->deviceState == nullptr) {
    ZynDio_free(s);
    return nullptr;
  }
  s->deviceRate = params.rate;
  s->deviceChannels = params.channels;
  s->deviceFormat = params.format;
  s->swap = params.swap;
  // Rates are compared in whole kilohertz: 44100 against 44000 needs no converter, 22050 against
  // 44100 gets one of 44 up and 22 down. It is built for the caller's channels because it runs
  // before the channel stage.
  if (s->deviceRate / 1000 != s->callerRate / 1000) {
    s->conv = ZynDioRateConv_new(s->deviceRate / 1000, s->callerRate / 1000, s->callerChannels);
    if (s->conv == nullptr) {
      ZynDioStream_close(s);
      return nullptr;
    }
  }
  return s;
}

// Asks for no flush: a caller that wants the queue played out calls ZynDioStream_flush first.
int ZynDioStream_close(ZynDioStream *stream) {
  if (stream == nullptr) return 0;
  ZynDioRateConv_free(stream->conv);
  stream->conv = nullptr;
  if (stream->deviceState != nullptr) stream->device->close(stream->deviceState);
  ZynDio_free(stream);
  return 0;
}

// Each stage reads the buffer of the one before: rate, channels, format, then the byte swap. The
// result counts the caller's bytes, not the device's, so callers can advance by it.
int64_t ZynDioStream_write(ZynDioStream *stream, const void *bytes, int64_t count) {
  if (stream == nullptr || bytes == nullptr || count < 0) return -1;
  const uint8_t *data = static_cast<const uint8_t *>(bytes);
  int64_t m = count;
  Stage rate, channels, format;
  if (stream->conv != nullptr) {
    m = rateStage(stream->conv, data, m, &rate);
    if (m < 0) return -1;
    data = rate.data;
  }
  if (stream->deviceChannels != stream->callerChannels) {
    m = channelStage(stream, data, m, &channels);
    if (m < 0) return -1;
    data = channels.data;
  }
  if (stream->deviceFormat != stream->callerFormat) {
    m = formatStage(stream, data, m, &format);
    if (m < 0) return -1;
    data = format.data;
  }
  if (stream->swap && stream->deviceFormat == ZYNDIO_FORMAT_S16 && m > 0) {
    // The stages' buffers are the stream's own; the caller's bytes are copied before swapping.
    if (data == bytes) {
      // No stage has run if data is still the caller's pointer, so format is free to own the copy.
      format.data = static_cast<uint8_t *>(ZynDio_alloc(m));
      if (format.data == nullptr) return -1;
      std::memcpy(format.data, data, size_t(m));
      data = format.data;
    }
    for (int64_t i = 0; i + 1 < m; i += 2) {
      uint8_t *p = const_cast<uint8_t *>(data) + i;
      uint8_t t = p[0];
      p[0] = p[1];
      p[1] = t;
    }
  }
  if (m <= 0) return count;  // everything went into the converter's history
  int64_t w = stream->device->write(stream->deviceState, data, m);
  if (w == m) return count;
  if (w <= 0) return 0;
  // A partial write is scaled back: if 1000 mono bytes became 2000 stereo bytes and the device
  // took 500, the answer is 1000 x 500 / 2000 = 250.
  return count * w / m;
}

int64_t ZynDioStream_space(ZynDioStream *stream) {
  if (stream == nullptr) return 0;
  int64_t s = stream->device->space(stream->deviceState);
  if (s <= 0) return 0;
  if (bytesPerSample(stream->deviceFormat) == 0) return s;
  int64_t device =
      formatBytesPerSecond(stream->deviceRate, stream->deviceChannels, stream->deviceFormat);
  int64_t caller =
      formatBytesPerSecond(stream->callerRate, stream->callerChannels, stream->callerFormat);
  // Scales by bytes per second. For a mono caller on a stereo device at the same rate and format,
  // 65536 bytes of device space are 32768 of the caller's.
  if (device > 0 && device != caller) return s * caller / device;
  return s;
}

int ZynDioStream_flush(ZynDioStream *stream) {
  if (stream == nullptr) return 0;
  stream->device->flush(stream->deviceState);
  return 0;
}

int ZynDioStream_drain(ZynDioStream *stream) {
  if (stream == nullptr) return 0;
  stream->device->drain(stream->deviceState);
  return 0;
}

int ZynDioWave_play(const ZynDioWave *wave) {
  if (wave == nullptr || (wave->bits != 8 && wave->bits != 16)) return -1;
  int32_t format = wave->bits == 8 ? ZYNDIO_FORMAT_U8 : ZYNDIO_FORMAT_S16;
  ZynDioStream *s = ZynDioStream_open(wave->rate, wave->channels, format);
  if (s == nullptr) return -1;
  int64_t total = int64_t(wave->count) * wave->channels * (wave->bits / 8);
  const uint8_t *at = reinterpret_cast<const uint8_t *>(wave->samples);
  while (total > 0 && at != nullptr) {
    int64_t piece = total < 8192 ? total : 8192;
    int64_t accepted = ZynDioStream_write(s, at, piece);
    // A short write moves on by what was taken and offers the rest again. One that takes nothing
    // ends playing, which would otherwise loop forever, and the result is still 0.
    if (accepted <= 0) break;
    at += accepted;
    total -= accepted;
  }
  ZynDioStream_close(s);
  return 0;
}

}  // extern "C"
