// Convolution 3x3, 64 -> 64 channels, padding 1, on 112 x 112, one thread: ours against torch's
// conv2d with one thread (a child python3 timing its own repetitions) and against a naive loop;
// the same stack classified with eight pool workers against the default options; the response
// norm with beta 0.75 (bit approximation) against the same layer with powf (beta 2); the same
// stack with OpenCL (pocl's CPU device here) against the CPU path, both on one runtime thread.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "qorn_bench.h"
#include "zynmind/zynmind.h"
#include "zynsal/log.h"

namespace {

// Times networks on a 112x112 input with 64 channels, in pairs of functions ending in _ours and
// _peer. The network cases build a network, create and configure a runtime, and hand both to one
// shared loop that runs and finally releases them, so setup stays outside the timed part. Weights
// and inputs come from a small generator with fixed seeds, which gives both sides of a pair the
// same data. The torch peer differs: it measures itself in a child process and passes the result
// on as manual time.
constexpr int32_t kSide = 112, kChannels = 64;

// A linear congruential step that relies on unsigned wraparound. The upper 24 bits, which a float
// holds exactly, are scaled to [0, 1) and shifted to [-0.5, 0.5). From seed 0 the state becomes
// 1013904223, its upper bits are 3960563, and the result is about -0.264.
float pseudo(uint32_t &seed) {
  seed = seed * 1664525u + 1013904223u;
  return float(seed >> 8) / float(1 << 24) - 0.5f;
}

// root -> data -> conv 3x3 (pad 1) [-> max_pool 2/2]: the benchmark network.
ZynCNN *convNetwork(bool pooled) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", kSide, kSide, kChannels);
  ZynGraphNode *conv =
      ZynCNN_addConvolution(n, "conv", kChannels, kChannels, 1, 3, 3, 1, 1, 1, 1, 1);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, conv);
  if (pooled) ZynCNN_connect(n, conv, ZynCNN_addMaxPool(n, "pool", 2, 2, 2, 2, 0, 0));
  ZynMatrix *f = ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, conv), "filter");
  uint32_t seed = 7;
  for (int32_t r = 0; r < ZynMatrix_getRowCount(f); ++r) {
    float *row = ZynMatrix_getRow(f, r);
    // Scaled to within 0.05 either way, so with inputs up to 0.5 a sum over the 3 x 3 x 64 = 576
    // taps stays within 14.4.
    for (int32_t i = 0; i < ZynMatrix_getRowLength(f); ++i) row[i] = pseudo(seed) * 0.1f;
  }
  return n;
}

ZynMatrixSet *convInput() {
  ZynMatrix *x = ZynMatrix_createAligned(kSide, kSide, kChannels, 16);
  uint32_t seed = 3;
  for (int32_t r = 0; r < kSide; ++r) {
    float *row = ZynMatrix_getRow(x, r);
    for (int32_t i = 0; i < kSide * kChannels; ++i) row[i] = pseudo(seed);
  }
  ZynMatrixSet *set = ZynMatrixSet_new();
  ZynMatrixSet_add(set, x);
  // The set keeps the matrix alive from here on; this drops the reference held by the creation.
  ZynMatrix_release(x);
  return set;
}

// Takes over both the network and the runtime and releases them at the end, runtime first, so
// callers must not touch either afterwards. The input is built once and reused in each iteration.
void runNetwork(benchmark::State &state, ZynCNN *n, ZynCNNRuntime *rt) {
  ZynMatrixSet *in = convInput();
  for (auto _ : state) {
    ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
    benchmark::DoNotOptimize(out);
    // Inside the timed loop on purpose or not, the release is part of each measurement; without
    // it, every iteration would leave a result set behind.
    ZynMatrixSet_release(out);
  }
  ZynMatrixSet_release(in);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

void conv3x3_64_ours(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = convNetwork(false);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 0);
  runNetwork(state, n, rt);
}

// The code is placed between single quotes for the shell, so it must not contain one itself. The
// script has to print a single number; if the process cannot be started or prints no number, the
// result is -1.
double pythonSeconds(const std::string &code) {
  std::string command = "OMP_NUM_THREADS=1 /usr/bin/python3 -c '" + code + "' 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  if (fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  pclose(p);
  return seconds;
}

void conv3x3_64_peer(benchmark::State &state) {
  const double seconds = pythonSeconds(
      "import torch, time\n"
      "torch.set_num_threads(1)\n"
      "x = torch.rand(1, 64, 112, 112)\n"
      "w = torch.rand(64, 64, 3, 3)\n"
      "b = torch.rand(64)\n"
      "y = torch.nn.functional.conv2d(x, w, b, padding=1)\n"
      "t = time.perf_counter()\n"
      "for i in range(20): y = torch.nn.functional.conv2d(x, w, b, padding=1)\n"
      "print((time.perf_counter() - t) / 20)\n");
  // The script runs the convolution once before starting its clock, so first-call costs are
  // excluded, and prints the mean of 20 runs. A missing python3 or torch arrives here as -1.
  if (seconds <= 0) {
    state.SkipWithError("python3 with torch is not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
}

// The naive loop: every output channel, row, column and tap, HWC layout, no re-laid filters.
void conv3x3_64naive_peer(benchmark::State &state) {
  // Filters are stored by output channel, then tap, then input channel. The centre tap of output
  // channel 1 starts at (1 x 9 + 1 x 3 + 1) x 64 = 832.
  std::vector<float> in(size_t(kSide) * kSide * kChannels), w(size_t(kChannels) * 9 * kChannels),
      out(size_t(kSide) * kSide * kChannels);
  uint32_t seed = 5;
  for (float &v : in) v = pseudo(seed);
  for (float &v : w) v = pseudo(seed);
  for (auto _ : state) {
    for (int32_t y = 0; y < kSide; ++y) {
      for (int32_t x = 0; x < kSide; ++x) {
        for (int32_t o = 0; o < kChannels; ++o) {
          float acc = 0;
          for (int32_t ky = 0; ky < 3; ++ky) {
            const int32_t iy = y - 1 + ky;
            // Skipping taps outside the image equals padding with zeros: a corner pixel sums 4 of
            // the 9 taps.
            if (iy < 0 || iy >= kSide) continue;
            for (int32_t kx = 0; kx < 3; ++kx) {
              const int32_t ix = x - 1 + kx;
              if (ix < 0 || ix >= kSide) continue;
              const float *p = &in[(size_t(iy) * kSide + ix) * kChannels];
              const float *f = &w[(size_t(o) * 9 + ky * 3 + kx) * kChannels];
              for (int32_t c = 0; c < kChannels; ++c) acc += f[c] * p[c];
            }
          }
          out[(size_t(y) * kSide + x) * kChannels + o] = acc;
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// The convolution with its max pooling on eight pool workers, against the default options.
void stack8threads_ours(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = convNetwork(true);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 8);
  ZynCNNRuntime_setConcurrencyInter(rt, 8);
  runNetwork(state, n, rt);
}

void stack8threads_peer(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = convNetwork(true);
  runNetwork(state, n, ZynCNNRuntime_new(n));
}

// The stack with its convolution as an OpenCL kernel; without an OpenCL device it is skipped.
void stackopencl_ours(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = convNetwork(true);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 0);
  ZynCNNRuntime_setOpenCL(rt, 1);
  // Preparing first makes the readiness check below meaningful and keeps the setup out of the
  // timed loop.
  ZynCNNRuntime_prepare(rt);
  if (!ZynCNNRuntime_isOpenCLReady(rt)) {
    state.SkipWithError("no OpenCL device");
    // The shared loop is not reached on this path, so its releases are repeated here in the same
    // order.
    ZynCNNRuntime_release(rt);
    ZynCNN_release(n);
    return;
  }
  runNetwork(state, n, rt);
}

// Same network and concurrency setting as the OpenCL case, so the OpenCL switch is the one
// difference.
void stackopencl_peer(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = convNetwork(true);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 0);
  runNetwork(state, n, rt);
}

// Builds a network with just the normalization layer, so beta is all that separates the two
// callers.
void lrn(benchmark::State &state, float beta) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", kSide, kSide, kChannels);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, ZynCNN_addResponseNorm(n, "lrn", 1, 5, 2.0f, 0.0001f, beta));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 0);
  runNetwork(state, n, rt);
}

void lrn_beta075_ours(benchmark::State &state) { lrn(state, 0.75f); }
// Despite the name, which pairs it with the case above, this one runs with beta 2.
void lrn_beta075_peer(benchmark::State &state) { lrn(state, 2.0f); }

}  // namespace

BENCHMARK(conv3x3_64_ours)->Unit(benchmark::kMillisecond);
// Manual time makes the benchmark report the child's figure instead of the empty loop. One
// iteration is enough, as more would repeat the same number.
BENCHMARK(conv3x3_64_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(conv3x3_64naive_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(stack8threads_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(stack8threads_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(stackopencl_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(stackopencl_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(lrn_beta075_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(lrn_beta075_peer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
