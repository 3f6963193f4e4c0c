// Colour text: the parser over a mix of hex, name and functional texts against a straightforward
// reference (sscanf for the hex forms and the functions, a linear scan of the name table).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lumora/color.h"
#include "qorn_bench.h"

namespace {

// Both benchmarks run the same 15 texts through one parser per iteration and report texts per
// second, so their rates compare directly. The mix covers hex forms of 3, 6 and 8 digits, names in
// lower and mixed case, and rgb() with commas or spaces.
const char *const kTexts[] = {
    "#ff8000",        "#abc",
    "#12345678",      "red",
    "CornflowerBlue", "lightgoldenrodyellow",
    "navy",           "rgb(255, 128, 0)",
    "rgb(10 20 30)",  "whitesmoke",
    "#00ff00ff",      "teal",
    "rgb(1,2,3)",     "darkslategray",
    "#fff",
};

void parse_ours(benchmark::State &state) {
  uint8_t out[4];
  for (auto _ : state) {
    for (const char *t : kTexts) {
      benchmark::DoNotOptimize(LumoraColor_parse(out, t));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kTexts)));
}

int referenceParse(uint8_t *out, const char *t) {
  unsigned r, g, b, a = 255;
  size_t n = strlen(t);
  if (t[0] == '#') {
    // The branch has nothing left to do: sscanf has already filled the values, and a stays 255
    // when there is no alpha pair.
    if (n == 7 && sscanf(t + 1, "%2x%2x%2x", &r, &g, &b) == 3) {
    } else if (n == 9 && sscanf(t + 1, "%2x%2x%2x%2x", &r, &g, &b, &a) == 4) {
    } else if (n == 4 && sscanf(t + 1, "%1x%1x%1x", &r, &g, &b) == 3) {
      // Doubles the digit: the a in #abc is 10, and 10 * 17 = 170 = 0xaa.
      r *= 17, g *= 17, b *= 17;
    } else {
      return -1;
    }
  } else if (strncmp(t, "rgb(", 4) == 0) {
    // For "10 20 30" the comma form stops after one number, and the second call then reads all
    // three.
    if (sscanf(t + 4, "%u ,%u ,%u", &r, &g, &b) != 3 && sscanf(t + 4, "%u %u %u", &r, &g, &b) != 3)
      return -1;
  } else {
    // The table ends with a null name. A match returns from inside the loop with alpha 255.
    for (int i = 0; lumoraColorNames[i].name; i++) {
      if (strcasecmp(t, lumoraColorNames[i].name) == 0) {
        out[0] = lumoraColorNames[i].red, out[1] = lumoraColorNames[i].green;
        out[2] = lumoraColorNames[i].blue, out[3] = 255;
        return 0;
      }
    }
    return -1;
  }
  out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b), out[3] = uint8_t(a);
  return 0;
}

void parse_peer(benchmark::State &state) {
  uint8_t out[4];
  for (auto _ : state) {
    for (const char *t : kTexts) {
      benchmark::DoNotOptimize(referenceParse(out, t));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kTexts)));
}

}  // namespace

BENCHMARK(parse_ours);
BENCHMARK(parse_peer);

BENCHMARK_MAIN();
