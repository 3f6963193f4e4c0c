// full_connect 4096 -> 4096 on one thread against numpy's W @ x (float32), and loading a CNWB
// file of that layer (f16 weights) against numpy's fromfile(..., float16).astype(float32) of the
// same bytes. The numpy halves run in a child python3, which times its own repetitions; without
// python3 and numpy they report an error and nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qorn_bench.h"
#include "zynmind/zynmind.h"
#include "zynsal/buffer.h"
#include "zynsal/log.h"

namespace {

// The numpy product below spells 4096 out in its own snippet, so changing this constant alone
// would make the two sides multiply different sizes.
constexpr int32_t kSize = 4096;
const char *kPython = "/usr/bin/python3";

// Builds root -> in -> fc and returns it to the caller, who must release it. Adding the layer
// leaves its weights zero, so they are filled in place through the borrowed matrix.
ZynCNN *network() {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 1, kSize, 1);
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", kSize, kSize, 0);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, fc);
  ZynMatrix *w = ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, fc), "weights");
  // The fixed start value gives the same weights on every run; the unsigned arithmetic wraps
  // modulo 2^32.
  uint32_t seed = 1;
  for (int32_t r = 0; r < kSize; ++r) {
    float *row = ZynMatrix_getRow(w, r);
    for (int32_t i = 0; i < kSize; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Keeps the upper 24 bits, which a float holds exactly, and maps them to [-0.5, 0.5). The
      // first seed, 1015568748, shifts to 3967065 and gives about -0.264.
      row[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
  }
  return n;
}

// Runs a python3 snippet that prints the seconds one repetition took; negative on failure.
double pythonSeconds(const std::string &code) {
  // The shell receives the snippet inside single quotes, so it must not contain one itself. The
  // variables hold numpy's BLAS to one thread, matching the run on our side.
  std::string command = std::string("OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 ") + kPython +
                        " -c '" + code + "' 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  // A missing interpreter or a failed import prints no number, which ends here as -1.
  if (fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  pclose(p);
  return seconds;
}

void reportPeer(benchmark::State &state, double seconds) {
  if (seconds <= 0) {
    state.SkipWithError("python3 with numpy is not available");
    return;
  }
  // The child has already finished, so the loop only hands over its averaged time.
  for (auto _ : state) state.SetIterationTime(seconds);
}

void fullconnect_4096_ours(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = network();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(rt, 0);  // the calling thread only
  ZynMatrix *x = ZynMatrix_createAligned(1, kSize, 1, 16);
  for (int32_t i = 0; i < kSize; ++i) ZynMatrix_getRow(x, 0)[i] = float(i % 7) - 3.0f;
  ZynMatrixSet *in = ZynMatrixSet_new();
  ZynMatrixSet_add(in, x);
  for (auto _ : state) {
    ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
    benchmark::DoNotOptimize(out);
    // Each run yields a new set, so it is released inside the loop to keep memory from growing
    // with the iteration count.
    ZynMatrixSet_release(out);
  }
  ZynMatrixSet_release(in);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

void fullconnect_4096_peer(benchmark::State &state) {
  // One product runs before the clock starts as a warm-up; the printed time is the mean of the
  // next 50.
  reportPeer(state, pythonSeconds("import numpy as np, time\n"
                                  "w = np.random.rand(4096, 4096).astype(np.float32) - 0.5\n"
                                  "x = np.random.rand(4096).astype(np.float32)\n"
                                  "y = w @ x\n"
                                  "t = time.perf_counter()\n"
                                  "for i in range(50): y = w @ x\n"
                                  "print((time.perf_counter() - t) / 50)\n"));
}

std::string savedModel() {
  ZynLog_setThreshold(ZYN_LOG_WARNING);
  ZynCNN *n = network();
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *s = ZynStream_newBuffer(buffer);
  ZynCNN_saveRiff(n, s, nullptr);
  ZynStream_release(s);
  int32_t length = 0;
  const char *data = ZynBuffer_getData(buffer, &length);
  // The bytes belong to the buffer, so they are copied before it is released.
  std::string bytes(data, size_t(length));
  ZynBuffer_release(buffer);
  ZynCNN_release(n);
  return bytes;
}

void cnwb_load_4096_ours(benchmark::State &state) {
  std::string bytes = savedModel();
  for (auto _ : state) {
    ZynCNN *n = ZynCNN_new();
    ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
    // Reporting the error does not leave the loop body, so the stream and network below are still
    // released.
    if (ZynCNN_loadStream(n, s, nullptr) != 0) state.SkipWithError("load failed");
    ZynStream_release(s);
    ZynCNN_release(n);
  }
}

void cnwb_load_4096_peer(benchmark::State &state) {
  // The same f16 bytes in a file, read and widened.
  char path[] = "/tmp/zynmind_bench_XXXXXX";
  // Replaces the X's in path with the real name, which the snippet then embeds.
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::string bytes = savedModel();
  ssize_t written = write(fd, bytes.data(), bytes.size());
  close(fd);
  double seconds = -1;
  // A short write leaves seconds at -1, so a truncated file is never timed.
  if (written == ssize_t(bytes.size())) {
    seconds = pythonSeconds(std::string("import numpy as np, time\n"
                                        "t = time.perf_counter()\n"
                                        "for i in range(10): "
                                        "w = np.fromfile(\"") +
                            path +
                            "\", np.float16).astype(np.float32)\n"
                            "print((time.perf_counter() - t) / 10)\n");
  }
  // pythonSeconds waits for the child, so the file is no longer being read here.
  unlink(path);
  reportPeer(state, seconds);
}

}  // namespace

BENCHMARK(fullconnect_4096_ours)->Unit(benchmark::kMillisecond);
// Manual time makes the child's figure the result instead of the near-empty loop's, and the single
// iteration stops the library from repeating the function, and so the child, to fill its minimum
// time.
BENCHMARK(fullconnect_4096_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(cnwb_load_4096_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(cnwb_load_4096_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
