// G.711 mu-law in both directions, and byte swapping of 16-bit samples.
#include "zyndio/stream.h"

namespace {
constexpr int32_t kBias = 132;
constexpr int32_t kClip = 32635;
}  // namespace

extern "C" {

uint8_t ZynDio_linearToUlaw(int32_t sample) {
  int32_t sign = 0;
  if (sample < 0) {
    sign = 0x80;
    // Clipped before the negation, which the most negative int would overflow.
    sample = sample < -kClip ? kClip : -sample;
  }
  if (sample > kClip) sample = kClip;
  sample += kBias;
  int32_t exponent = 7;
  for (int32_t mask = 0x4000; exponent > 0 && !(sample & mask); mask >>= 1) exponent--;
  int32_t mantissa = (sample >> (exponent + 3)) & 0x0F;
  uint8_t ulaw = uint8_t(~(sign | exponent << 4 | mantissa));
  // The zero trap: an all-zero byte is never sent.
  return ulaw == 0 ? 0x02 : ulaw;
}

int16_t ZynDio_ulawToLinear(uint8_t ulaw) {
  ulaw = uint8_t(~ulaw);
  int32_t exponent = (ulaw >> 4) & 0x07;
  int32_t sample = (((ulaw & 0x0F) << 3) + kBias) << exponent;
  sample -= kBias;
  return int16_t(ulaw & 0x80 ? -sample : sample);
}

void ZynDio_swapShorts(int16_t *samples, int64_t count) {
  if (samples == nullptr) return;
  for (int64_t i = 0; i < count; i++) {
    uint16_t v = uint16_t(samples[i]);
    samples[i] = int16_t(uint16_t(v << 8 | v >> 8));
  }
}

}  // extern "C"
