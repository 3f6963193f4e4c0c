// ZynLiteral_parseDouble against strtod on short number tokens of the kind SVG documents hold.
#include <cstdlib>

#include "qorn_bench.h"
#include "zynsal/literal.h"

namespace {

// Parses a fixed set of short numeric strings with two parsers, passing over the whole set in
// every iteration so that integers, signs, fractions and exponents are weighted equally on both
// sides.
const char *const kTokens[] = {"0",    "1.5", "-12.25", "100",    "0.001", "3.14159",
                               "-0.5", "255", "12e3",   "7.5e-2", "48.0",  "0.70710678"};

void parse_double_ours(benchmark::State &state) {
  for (auto _ : state) {
    for (const char *t : kTokens) benchmark::DoNotOptimize(ZynLiteral_parseDouble(t));
  }
  // The 12 is the number of tokens and has to change with the table.
  state.SetItemsProcessed(state.iterations() * 12);
}

void parse_double_peer(benchmark::State &state) {
  for (auto _ : state) {
    for (const char *t : kTokens) benchmark::DoNotOptimize(std::strtod(t, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * 12);
}

}  // namespace

BENCHMARK(parse_double_ours);
BENCHMARK(parse_double_peer);
BENCHMARK_MAIN();
