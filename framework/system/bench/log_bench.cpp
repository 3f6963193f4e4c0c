// A log call filtered out by the threshold against an empty out-of-line call with the same
// arguments: the filter must cost no more than the call it replaces.
#include "qorn_bench.h"
#include "zynsal/log.h"

namespace {

__attribute__((noinline, noipa)) int emptyCall(int32_t level, const char *tag, const char *format,
                                               int value) {
  asm volatile("" ::"r"(level), "r"(tag), "r"(format), "r"(value));
  return 0;
}

void filtered_log_ours(benchmark::State &state) {
  ZynLog_setThreshold(ZYN_LOG_INFO);
  int value = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    int r = ZynLog_print(ZYN_LOG_VERBOSE, "zynsal::bench", "value %d", value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(filtered_log_ours);

void filtered_log_peer(benchmark::State &state) {
  int value = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    int r = emptyCall(ZYN_LOG_VERBOSE, "zynsal::bench", "value %d", value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(filtered_log_peer);

}  // namespace
BENCHMARK_MAIN();
