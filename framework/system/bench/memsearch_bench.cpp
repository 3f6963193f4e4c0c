// The vector byte search against glibc's memchr over the same buffers in the same run; the byte
// sought is the last one, so every byte is looked at.
#include <string.h>

#include <vector>

#include "qorn_bench.h"
#include "zynsal/memsearch.h"

namespace {

// Scans a buffer whose only match is its last searched byte, so a search must cover the full
// length before it succeeds. A shared template prepares the buffer, times the supplied search and
// reports throughput, while the benchmark functions differ only in the search they pass in. The
// buffer is static and refilled for each run, so a reference to it reflects the latest size
// requested; the size must be at least 1.
std::vector<char> &buffer(size_t size) {
  static std::vector<char> buf;
  buf.assign(size + 64, 'x');
  buf[size - 1] = '\n';
  return buf;
}

template <typename Fn>
void run(benchmark::State &state, Fn fn) {
  size_t size = (size_t)state.range(0);
  std::vector<char> &buf = buffer(size);
  for (auto _ : state) {
    const void *p = fn(buf.data(), size);
    benchmark::DoNotOptimize(p);
  }
  // Because the match is at size - 1, counting all size bytes per iteration is exact.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void findByte_ours(benchmark::State &state) {
  run(state, [](const char *p, size_t n) { return ZynMem_findByteFast(p, '\n', n); });
}
void findByte_peer(benchmark::State &state) {
  run(state, [](const char *p, size_t n) { return memchr(p, '\n', n); });
}
void findPairSSE2_ours(benchmark::State &state) {
  // Both sought bytes are the same newline, so the pair search has the same answer as the
  // single-byte memchr beside it.
  run(state, [](const char *p, size_t n) { return ZynMem_findPairSSE2(p, '\n', '\n', n); });
}
void findPairSSE2_peer(benchmark::State &state) {
  run(state, [](const char *p, size_t n) { return memchr(p, '\n', n); });
}
void findPairAVX2_ours(benchmark::State &state) {
  run(state, [](const char *p, size_t n) { return ZynMem_findPairAVX2(p, '\n', '\n', n); });
}
void findPairAVX2_peer(benchmark::State &state) {
  run(state, [](const char *p, size_t n) { return memchr(p, '\n', n); });
}

}  // namespace

// The macro supplies the chained calls, so all six registrations share one list of sizes.
#define SIZES ->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)
BENCHMARK(findByte_ours) SIZES;
BENCHMARK(findByte_peer) SIZES;
BENCHMARK(findPairSSE2_ours) SIZES;
BENCHMARK(findPairSSE2_peer) SIZES;
BENCHMARK(findPairAVX2_ours) SIZES;
BENCHMARK(findPairAVX2_peer) SIZES;

BENCHMARK_MAIN();
