// The rate converter: a polyphase FIR filter over a Gaussian-windowed sinc, in integers. Sums
// are taken modulo 2^32 (as 32-bit arithmetic would, without its undefined overflow).
#include <cmath>
#include <cstring>

#include "zyndio_internal.h"
#include "zynsal/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Converts sample rates by sliding a bank of precomputed filters over buffered input.
// ZynDioRateConv_new builds one row of coefficients for each of the up phases between input
// samples. ZynDioRateConv_input places samples behind the history of the previous block, and
// ZynDioRateConv_filter steps through them, one output frame per phase, until its output buffer is
// full or the input runs out. It has to be called until the input is used up before more is fed,
// because new input is written to the same place. ZynDioRateConv_leadOut feeds zeros at the end,
// so the last real samples pass through the filter.
constexpr int32_t kLength = 162;

// One output value: the dot product of length taps over inputs step apart (wrapping sums: the
// low 32 bits are the same however the terms are grouped).
inline uint32_t dotScalar(const int32_t *in, int32_t step, const int32_t *coefficients,
                          int32_t length) {
  uint32_t sum = 0;
  for (int32_t k = 0; k < length; k++) sum += uint32_t(in[step * k]) * uint32_t(coefficients[k]);
  return sum;
}

#if defined(__x86_64__)
// The target attribute compiles just this function for AVX2, so callers must check haveAvx2 first;
// elsewhere the instructions would fault.
__attribute__((target("avx2"))) uint32_t dotAvx2(const int32_t *in, const int32_t *coefficients,
                                                 int32_t length) {
  __m256i acc = _mm256_setzero_si256();
  int32_t k = 0;
  // Eight taps a turn: 162 taps make 20 turns, and the 2 left over go to the scalar loop. The
  // loads are unaligned because the window can start at any sample.
  for (; k + 8 <= length; k += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + k));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coefficients + k));
    acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(x, c));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc);
  uint32_t sum = 0;
  for (uint32_t v : lanes) sum += v;
  return sum + dotScalar(in + k, 1, coefficients + k, length - k);
}

// Both channels of interleaved pairs at once, with each coefficient given twice.
__attribute__((target("avx2"))) void dotPairsAvx2(const int32_t *in, const int32_t *doubled,
                                                  int32_t length, uint32_t *left, uint32_t *right) {
  __m256i acc = _mm256_setzero_si256();
  int32_t k = 0;
  // Four frames, or eight values, a turn. Even lanes gather the left channel and odd lanes the
  // right, which is why they are summed separately below.
  for (; k + 4 <= length; k += 4) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * k));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(doubled + 2 * k));
    acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(x, c));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc);
  uint32_t l = lanes[0] + lanes[2] + lanes[4] + lanes[6];
  uint32_t r = lanes[1] + lanes[3] + lanes[5] + lanes[7];
  for (; k < length; k++) {
    l += uint32_t(in[2 * k]) * uint32_t(doubled[2 * k]);
    r += uint32_t(in[2 * k + 1]) * uint32_t(doubled[2 * k]);
  }
  *left = l;
  *right = r;
}
#endif

bool haveAvx2() {
#if defined(__x86_64__)
  // The processor is asked once, on first use; C++ makes this initialisation thread-safe.
  static const bool yes = ZynCPU_hasAVX2() != 0;
  return yes;
#else
  return false;
#endif
}

// Both paths give the same bits, so the output does not depend on the processor.
inline int32_t dot(const int32_t *in, const int32_t *coefficients, int32_t length) {
#if defined(__x86_64__)
  if (haveAvx2()) return int32_t(dotAvx2(in, coefficients, length));
#endif
  return int32_t(dotScalar(in, 1, coefficients, length));
}

inline void dotPairs(const int32_t *in, const int32_t *coefficients, const int32_t *doubled,
                     int32_t length, int32_t *left, int32_t *right) {
#if defined(__x86_64__)
  if (haveAvx2() && doubled != nullptr) {
    uint32_t l, r;
    dotPairsAvx2(in, doubled, length, &l, &r);
    *left = int32_t(l);
    *right = int32_t(r);
    return;
  }
#endif
  *left = int32_t(dotScalar(in, 2, coefficients, length));
  *right = int32_t(dotScalar(in + 1, 2, coefficients, length));
}

// Moves the last lag inputs to the front once the input is used up.
void keepHistory(ZynDioRateConv *c, int32_t total) {
  // The source starts inputCount values further on and overlaps the target when that is less than
  // lag, hence memmove. The callers move base back by the same distance, so it still points at the
  // same sample.
  std::memmove(c->input, c->input + (total - c->lag), size_t(c->lag) * sizeof(int32_t));
  c->inputCount = 0;
}

int32_t handOut(ZynDioRateConv *c, int32_t count, int16_t *out, int32_t capacity) {
  int32_t n = count < capacity ? count : capacity;
  // Undoes the scale of 65536 in the coefficients. Both callers have already reset outputIndex, so
  // values beyond the capacity are not offered again; room for outputSize values takes them all.
  for (int32_t i = 0; i < n; i++) out[i] = int16_t(c->output[i] >> 16);
  return n < 0 ? 0 : n;
}

}  // namespace

extern "C" {

ZynDioRateConv *ZynDioRateConv_new(int32_t up, int32_t down, int32_t channels) {
  if (channels != 1 && channels != 2) {
    ZynDio_message("ZynDioRateConv_new: channels must be 1 or 2\n");
    return nullptr;
  }
  // Both rates act as divisors, here or in the filter, so zero must not get through.
  if (up < 1 || down < 1) return nullptr;
  // The block comes zeroed: phase, base and outputIndex start at 0, and pointers not yet set are
  // null, which lets ZynDioRateConv_free take a half-built converter.
  auto *c = static_cast<ZynDioRateConv *>(ZynDio_alloc(sizeof(ZynDioRateConv)));
  if (c == nullptr) return nullptr;
  c->channels = channels;
  c->up = up;
  c->down = down;
  c->gain = 0.8;
  c->fsin = 1.0;
  c->cutoff = 0.461;
  c->transition = 0.0116;
  c->length = kLength;
  // When the rate goes down, the cutoff must fall with it to keep out frequencies the new rate
  // cannot hold, and the filter grows to match. With up 1 and down 6, the cutoff is a sixth and
  // the length 972 instead of 162.
  if (up < down) {
    double ratio = double(up) / double(down);
    c->cutoff *= ratio;
    c->transition *= ratio;
    c->length = int32_t(int64_t(down) * kLength / up);
  }
  int32_t length = c->length;
  // One frame less than the filter's length is kept as history, so the first new frame completes a
  // window. In mono with 162 taps, lag is 161 and the input buffer holds 323 values, 162 of them
  // new.
  c->lag = (length - 1) * channels;
  c->inputSize = c->lag + channels * length;
  c->outputSize = channels * length;
  c->coefficients = static_cast<int32_t *>(ZynDio_alloc(int64_t(up) * length * 4));
  c->input = static_cast<int32_t *>(ZynDio_alloc(int64_t(c->inputSize) * 4));
  c->output = static_cast<int32_t *>(ZynDio_alloc(int64_t(c->outputSize) * 4));
  if (c->coefficients == nullptr || c->input == nullptr || c->output == nullptr) {
    ZynDioRateConv_free(c);
    return nullptr;
  }
  const double twoPi = 2.0 * M_PI;
  for (int32_t j = 0; j < up; j++) {
    // Only the fraction of the phase's position goes into the row; the filter adds the whole part
    // as offset. With up 2 and down 3, phase 1 lies at 1.5: fraction 0.5 here, offset 1 there.
    double frac = std::fmod(double(j) * double(down) / double(up), 1.0);
    for (int32_t i = 0; i < length; i++) {
      // Distance in input samples from this tap to the output point, with the filter centred on
      // (length - 1) / 2, or 80.5 for 162 taps.
      double t = (frac + double(length - 1) / 2.0 - double(i)) / c->fsin;
      double g = twoPi * c->cutoff * t;
      // At the centre the quotient would be 0 / 0, so its limit is used. With fraction 0.5 and tap
      // 81, t is 0 and the value 0.922, stored below as 0.922 x 65536 x 0.8, cut to 48339.
      double sinc = std::fabs(g) < 1e-50 ? 2.0 * c->cutoff
                                         : std::sin(std::fmod(g, twoPi)) / g * 2.0 * c->cutoff;
      double w = 2.0 * c->transition * t;
      double window = std::exp(-M_PI * w * w);
      c->coefficients[i + int64_t(length) * j] =
          int32_t(window * sinc * 65536.0 * c->gain / c->fsin);
    }
  }
  if (channels == 2) {
    // Each coefficient twice, so one pass over interleaved pairs filters both channels.
    int64_t n = int64_t(up) * length;
    c->doubled = static_cast<int32_t *>(ZynDio_alloc(n * 8));
    if (c->doubled == nullptr) {
      ZynDioRateConv_free(c);
      return nullptr;
    }
    for (int64_t i = 0; i < n; i++) c->doubled[2 * i] = c->doubled[2 * i + 1] = c->coefficients[i];
  }
  return c;
}

int32_t ZynDioRateConv_input(ZynDioRateConv *conv, const int16_t *samples, int32_t count) {
  if (conv == nullptr || samples == nullptr || count <= 0) return 0;
  // Room for length frames: 162 values in mono, 324 in stereo, when the rate does not fall. A
  // longer block is cut, and the caller goes on from the count returned.
  int32_t room = conv->inputSize - conv->lag;
  if (count > room) count = room;
  // Whole frames only: half a frame would move the filter onto the other channel, and the
  // history step (base + 2 x length - total - 2) one value before the input.
  count -= count % conv->channels;
  if (count == 0) return 0;
  for (int32_t i = 0; i < count; i++) conv->input[conv->lag + i] = samples[i];
  conv->inputCount = count;
  return count;
}

int32_t ZynDioRateConv_filter(ZynDioRateConv *conv, int16_t *out, int32_t capacity) {
  if (conv == nullptr) return 0;
  ZynDioRateConv *c = conv;
  const int32_t total = c->lag + c->inputCount;
  const int32_t length = c->length;
  if (c->channels == 1) {
    for (;;) {
      // Whole input samples from base to this phase. With up 2 and down 3 the offsets are 0 and 1,
      // then base moves on by 3, giving outputs at 0, 1.5 and 3.
      c->offset = c->phase * c->down / c->up;
      if (c->base + c->offset + length > total) {
        // Equals base less inputCount, as lag is length - 1. Base may drop below zero, but base
        // plus offset does not: with total 323, base 161 and offset 1, base becomes -1 and the
        // next window starts at 0.
        c->base = c->base + length - total - 1;
        keepHistory(c, total);
        return 0;
      }
      c->output[c->outputIndex] =
          dot(c->input + c->base + c->offset, c->coefficients + int64_t(c->phase) * length, length);
      if (++c->phase == c->up) {
        c->phase = 0;
        c->base += c->down;
      }
      if (++c->outputIndex == c->outputSize) {
        c->outputIndex = 0;
        return handOut(c, c->outputSize, out, capacity);
      }
    }
  }
  if (c->channels == 2) {
    for (;;) {
      // Doubled only after the division, so the window starts on a left sample: phase 1 with up 2
      // and down 3 gives 2, whereas doubling first would give 3, a right sample.
      c->offset = c->phase * c->down / c->up * 2;
      if (c->base + c->offset + 2 * length > total) {
        c->base = c->base + 2 * length - total - 2;
        keepHistory(c, total);
        int32_t produced = c->outputIndex;
        c->outputIndex = 0;
        return handOut(c, produced, out, capacity);
      }
      const int32_t *in = c->input + c->base + c->offset;
      int64_t row = int64_t(c->phase) * length;
      dotPairs(in, c->coefficients + row, c->doubled ? c->doubled + 2 * row : nullptr, length,
               &c->output[c->outputIndex], &c->output[c->outputIndex + 1]);
      if (++c->phase == c->up) {
        c->phase = 0;
        c->base += 2 * c->down;
      }
      c->outputIndex += 2;
      // Equality is enough because outputSize is twice the length, so steps of 2 always land on
      // it.
      if (c->outputIndex == c->outputSize) {
        c->outputIndex = 0;
        return handOut(c, c->outputSize, out, capacity);
      }
    }
  }
  return 0;
}

int32_t ZynDioRateConv_leadOut(ZynDioRateConv *conv) {
  if (conv == nullptr) return 0;
  // The zeros fit, since lag is one frame less than the room behind the history. They overwrite
  // that room, so earlier input must have been filtered first.
  std::memset(conv->input + conv->lag, 0, size_t(conv->lag) * sizeof(int32_t));
  conv->inputCount = conv->lag;
  return conv->lag;
}

void ZynDioRateConv_free(ZynDioRateConv *conv) {
  if (conv == nullptr) return;
  ZynDio_free(conv->input);
  ZynDio_free(conv->output);
  ZynDio_free(conv->coefficients);
  ZynDio_free(conv->doubled);
  ZynDio_free(conv);
}

}  // extern "C"
