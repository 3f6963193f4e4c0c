// The rate converter's filter: its shape, gain, tone fidelity, stop band and channel separation;
// mu-law both ways and byte swapping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_support.h"
#include "zyndio_internal.h"

namespace {

// Everything through a converter in pieces, then its lead-out.
std::vector<int16_t> convert(int32_t up, int32_t down, int32_t channels,
                             const std::vector<int16_t> &in, size_t piece = 1000) {
  zyndiotest::interp();
  ZynDioRateConv *c = ZynDioRateConv_new(up, down, channels);
  EXPECT_NE(c, nullptr);
  std::vector<int16_t> out;
  int16_t buffer[4096];
  auto drain = [&] {
    int32_t n;
    while ((n = ZynDioRateConv_filter(c, buffer, 4096)) > 0)
      out.insert(out.end(), buffer, buffer + n);
  };
  for (size_t at = 0; at < in.size();) {
    size_t want = std::min(piece, in.size() - at);
    int32_t taken = ZynDioRateConv_input(c, in.data() + at, int32_t(want));
    EXPECT_GT(taken, 0);
    at += size_t(taken);
    drain();
  }
  ZynDioRateConv_leadOut(c);
  drain();
  ZynDioRateConv_free(c);
  return out;
}

std::vector<int16_t> tone(double hz, double rate, size_t n, double amplitude, int channels = 1,
                          int silentChannel = -1) {
  std::vector<int16_t> v;
  for (size_t i = 0; i < n; i++) {
    for (int k = 0; k < channels; k++) {
      double s = k == silentChannel ? 0 : amplitude * std::sin(2 * M_PI * hz * double(i) / rate);
      v.push_back(int16_t(std::lround(s)));
    }
  }
  return v;
}

// Signal to residual in dB after the best fit a sin + b cos at the frequency (gain and delay),
// over the samples [from, to) of one channel.
double snr(const std::vector<int16_t> &y, double hz, double rate, size_t from, size_t to,
           int channels = 1, int channel = 0, double *amplitude = nullptr) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < to; n++) {
    double s = std::sin(2 * M_PI * hz * double(n) / rate),
           c = std::cos(2 * M_PI * hz * double(n) / rate);
    double v = y[n * channels + channel];
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += v * s;
    yc += v * c;
  }
  double det = ss * cc - sc * sc;
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t n = from; n < to; n++) {
    double fit = a * std::sin(2 * M_PI * hz * double(n) / rate) +
                 b * std::cos(2 * M_PI * hz * double(n) / rate);
    double v = y[n * channels + channel];
    signal += fit * fit;
    noise += (v - fit) * (v - fit);
  }
  if (amplitude) *amplitude = std::sqrt(a * a + b * b);
  return 10 * std::log10(signal / noise);
}

double rms(const std::vector<int16_t> &y, size_t from, size_t to, int channels = 1,
           int channel = 0) {
  double sum = 0;
  for (size_t n = from; n < to; n++)
    sum += double(y[n * channels + channel]) * y[n * channels + channel];
  return std::sqrt(sum / double(to - from));
}

TEST(RateConv, ShapeOfTheFilter) {
  zyndiotest::interp();
  EXPECT_EQ(ZynDioRateConv_new(1, 2, 3), nullptr);
  EXPECT_EQ(ZynDioRateConv_new(1, 2, 0), nullptr);
  EXPECT_EQ(ZynDioRateConv_new(0, 2, 1), nullptr);
  struct Case {
    int32_t up, down, channels, length, lag;
  } cases[] = {
      {8, 16, 1, 324, 323}, {16, 8, 1, 162, 161}, {22, 44, 2, 324, 646}, {3, 3, 1, 162, 161}};
  for (const Case &c : cases) {
    ZynDioRateConv *conv = ZynDioRateConv_new(c.up, c.down, c.channels);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->length, c.length);
    EXPECT_EQ(conv->lag, c.lag);
    EXPECT_EQ(conv->inputSize, c.lag + c.channels * c.length);
    EXPECT_EQ(conv->outputSize, c.channels * c.length);
    ZynDioRateConv_free(conv);
  }
}

TEST(RateConv, DirectCurrentComesOutAtFourFifths) {
  for (auto [up, down] : {std::pair{8, 16}, std::pair{16, 8}, std::pair{22, 44}, std::pair{8, 8}}) {
    std::vector<int16_t> out = convert(up, down, 1, std::vector<int16_t>(8000, 10000));
    ASSERT_GT(out.size(), 2000u) << up << "/" << down;
    // Away from the start and the lead-out's fall to silence.
    for (size_t i = 1000; i < out.size() / 2; i++) {
      ASSERT_NEAR(out[i], 8000, 5) << up << "/" << down << " at " << i;
    }
  }
}

TEST(RateConv, AToneKeepsSixtyDecibelsAboveTheResidual) {
  for (auto [up, down] : {std::pair{8, 16}, std::pair{16, 8}, std::pair{22, 44}}) {
    double in = down * 1000.0, outRate = up * 1000.0;
    std::vector<int16_t> out = convert(up, down, 1, tone(1000, in, size_t(in), 20000));
    double amplitude = 0;
    double db = snr(out, 1000, outRate, 2000, size_t(outRate) - 2000, 1, 0, &amplitude);
    EXPECT_GE(db, 60) << up << "/" << down;
    EXPECT_NEAR(amplitude, 16000, 200) << up << "/" << down;
  }
}

TEST(RateConv, SixteenToEightKilohertzStopsSixKilohertz) {
  std::vector<int16_t> in = tone(6000, 16000, 16000, 20000);
  std::vector<int16_t> out = convert(8, 16, 1, in);
  ASSERT_GT(out.size(), 6000u);
  // Against the 0.8 x 20000 / sqrt(2) a passed tone would keep.
  double level = 20 * std::log10(rms(out, 1000, 7000) / (16000 / std::sqrt(2.0)));
  EXPECT_LE(level, -60);
}

TEST(RateConv, StereoChannelsStayApart) {
  std::vector<int16_t> in = tone(1000, 16000, 16000, 20000, 2, 1);
  std::vector<int16_t> out = convert(8, 16, 2, in);
  size_t frames = out.size() / 2;
  ASSERT_GT(frames, 7000u);
  EXPECT_GE(snr(out, 1000, 8000, 1000, 7000, 2, 0), 60);
  EXPECT_LE(rms(out, 1000, 7000, 2, 1), 1.0);
  // Upsampling too, the other channel silent this time.
  out = convert(16, 8, 2, tone(1000, 8000, 8000, 20000, 2, 0));
  EXPECT_LE(rms(out, 2000, 14000, 2, 0), 1.0);
  EXPECT_GE(snr(out, 1000, 16000, 2000, 14000, 2, 1), 60);
}

TEST(RateConv, StereoInputIsTakenInWholeFrames) {
  // An odd count would leave half a frame behind and shift the filter onto the other channel
  // (and before its input buffer).
  ZynDioRateConv *c = ZynDioRateConv_new(8, 16, 2);
  ASSERT_NE(c, nullptr);
  int16_t three[3] = {1, 2, 3};
  EXPECT_EQ(ZynDioRateConv_input(c, three, 3), 2);
  EXPECT_EQ(ZynDioRateConv_input(c, three, 1), 0);
  ZynDioRateConv_free(c);
  // Fed in odd pieces, the converter gives what it gives for pieces of whole frames.
  std::vector<int16_t> in = tone(1000, 16000, 8000, 20000, 2, 1);
  for (auto [up, down] : {std::pair{8, 16}, std::pair{16, 8}, std::pair{22, 44}}) {
    EXPECT_EQ(convert(up, down, 2, in, 99), convert(up, down, 2, in, 100)) << up << "/" << down;
  }
}

TEST(MuLaw, CompressionExpansionAndTheZeroTrap) {
  EXPECT_EQ(ZynDio_linearToUlaw(0), 0xFF);
  EXPECT_EQ(ZynDio_linearToUlaw(32767), 0x80);
  EXPECT_EQ(ZynDio_linearToUlaw(-1), 0x7F);
  EXPECT_EQ(ZynDio_linearToUlaw(-32768), 0x02);  // would be 0x00: trapped
  // Beyond 16 bits the magnitude is clipped like any other (the most negative int included).
  EXPECT_EQ(ZynDio_linearToUlaw(INT32_MAX), 0x80);
  EXPECT_EQ(ZynDio_linearToUlaw(INT32_MIN), 0x02);
  EXPECT_EQ(ZynDio_ulawToLinear(0xFF), 0);
  EXPECT_EQ(ZynDio_ulawToLinear(0x80), 32124);
  EXPECT_EQ(ZynDio_ulawToLinear(0x00), -32124);
  for (int b = 0; b < 256; b++) {
    if (b == 0x00 || b == 0x7F) continue;
    EXPECT_EQ(ZynDio_linearToUlaw(ZynDio_ulawToLinear(uint8_t(b))), b) << b;
  }
  int16_t s[3] = {0x0102, int16_t(0xA0B0), 0};
  ZynDio_swapShorts(s, 3);
  EXPECT_EQ(s[0], 0x0201);
  EXPECT_EQ(uint16_t(s[1]), 0xB0A0);
}

}  // namespace
