// The rate converter over 60 s of mono audio in pieces of 4096 samples, against libsamplerate's
// fastest sinc converter fed the same pieces (with the short/float conversions it needs).
#include <samplerate.h>

#include <cmath>
#include <vector>

#include "audio_support.h"
#include "qorn_bench.h"
#include "zyndio/stream.h"

namespace {

// Both sides convert the same synthetic signal, made before timing starts, and count the samples
// produced so that the work cannot be optimised away. Creating and freeing the converter is part
// of each timed pass. The pairs at the end cover halving and doubling the rate.
constexpr size_t kPiece = 4096;

std::vector<int16_t> audio(int rate) {
  std::vector<int16_t> v(size_t(rate) * 60);
  for (size_t i = 0; i < v.size(); i++) {
    // The two sines add up to at most 13000 in magnitude, well inside int16_t, so no sample
    // overflows.
    v[i] = int16_t(9000 * std::sin(double(i) * 0.031) + 4000 * std::sin(double(i) * 0.23));
  }
  return v;
}

void ours(benchmark::State &state, int inRate, int outRate) {
  zyndiotest::interp();
  std::vector<int16_t> in = audio(inRate), out(16384);
  for (auto _ : state) {
    // Whole kilohertz are enough for the ratios used here: 44100 and 22050 become 44 and 22, still
    // 2 to 1. A pair such as 44100 and 48000 would lose its exact ratio.
    ZynDioRateConv *c = ZynDioRateConv_new(outRate / 1000, inRate / 1000, 1);
    int64_t produced = 0;
    for (size_t at = 0; at < in.size(); at += kPiece) {
      int32_t count = int32_t(std::min(kPiece, in.size() - at));
      // The converter may take less than it is offered, so its output is drained after each input
      // call and the rest of the piece is offered again.
      for (int32_t fed = 0; fed < count;) {
        fed += ZynDioRateConv_input(c, in.data() + at + fed, count - fed);
        int32_t n;
        while ((n = ZynDioRateConv_filter(c, out.data(), int32_t(out.size()))) > 0) produced += n;
      }
    }
    benchmark::DoNotOptimize(produced);
    ZynDioRateConv_free(c);
  }
}

void peer(benchmark::State &state, int inRate, int outRate) {
  std::vector<int16_t> in = audio(inRate), out(16384);
  std::vector<float> fin(kPiece), fout(16384);
  for (auto _ : state) {
    int error = 0;
    SRC_STATE *src = src_new(SRC_SINC_FASTEST, 1, &error);
    int64_t produced = 0;
    for (size_t at = 0; at < in.size(); at += kPiece) {
      long count = long(std::min(kPiece, in.size() - at));
      src_short_to_float_array(in.data() + at, fin.data(), int(count));
      SRC_DATA d{};
      d.data_in = fin.data();
      d.input_frames = count;
      d.data_out = fout.data();
      // At the largest ratio, 8000 to 16000, a piece of 4096 gives about 8192 frames, so 16384
      // leaves ample room.
      d.output_frames = long(fout.size());
      d.src_ratio = double(outRate) / double(inRate);
      // True only for the last piece, and tells the library to flush the samples it still holds
      // back.
      d.end_of_input = at + kPiece >= in.size();
      src_process(src, &d);
      src_float_to_short_array(fout.data(), out.data(), int(d.output_frames_gen));
      produced += d.output_frames_gen;
    }
    benchmark::DoNotOptimize(produced);
    src_delete(src);
  }
}

void rate44to22_ours(benchmark::State &s) { ours(s, 44100, 22050); }
void rate44to22_peer(benchmark::State &s) { peer(s, 44100, 22050); }
void rate16to8_ours(benchmark::State &s) { ours(s, 16000, 8000); }
void rate16to8_peer(benchmark::State &s) { peer(s, 16000, 8000); }
void rate8to16_ours(benchmark::State &s) { ours(s, 8000, 16000); }
void rate8to16_peer(benchmark::State &s) { peer(s, 8000, 16000); }

}  // namespace

BENCHMARK(rate44to22_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rate44to22_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(rate16to8_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rate16to8_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(rate8to16_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rate8to16_peer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
