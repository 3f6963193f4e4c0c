// The printf engine against glibc's snprintf on the directives the native code formats most:
// integers, strings, hexadecimal, fixed, exponential and shortest floats, and literal runs.
#include <cstdio>

#include "qorn_bench.h"
#include "zynsal/format.h"

namespace {

// Formats are read through volatile pointers so that neither side's call is folded away.
const char *volatile kInt = "%d";
// Times whole formatting calls through two engines that receive the same format strings and the
// same arguments. The benchmark functions pass a small lambda to one shared template, which owns
// the output buffer, chooses the input index and keeps the results alive for the optimizer. That
// index runs from 0 to 7 and selects from all three input tables, so both sides of a pair walk the
// same sequence of values. The pairs are registered side by side at the end, ours before peer.
const char *volatile kString = "%s";
const char *volatile kHex = "%x";
const char *volatile kMixed = "%d %s %x";
const char *volatile kFixed = "%f";
const char *volatile kExp = "%e";
const char *volatile kShortest = "%g";
// The longest result comes at index 6: a 27-character word, -2147483647, -0.00 and id 80000001
// make 103 characters, which fit the 128-byte buffer with the terminator. A longer format or word
// has to stay within that size, or truncation becomes part of the measurement.
const char *volatile kLine = "connection from host %s port %d accepted after %.2f ms (id %08x)";

// The three tables need eight entries, because the index is masked with 7 and applied to them
// without a bounds check. Output length varies here from one character for 0 to eleven for
// -2147483647.
const int kInts[8] = {0, 7, -42, 1234, -98765, 1234567, -2147483647, 40000};
// Adjacent literals join, so the two long pieces form one entry and the table still holds eight.
// The empty entry covers a %s that writes nothing.
const char *const kWords[8] = {"a",
                               "hello",
                               "zynsal",
                               "",
                               "format engine",
                               "x",
                               "quite a long "
                               "string of text",
                               "ab"};
// The magnitudes make %g change notation: 12345.678 gives 12345.7, while 1e-5 gives 1e-05 and
// 987654321.123 gives 9.87654e+08.
const double kDoubles[8] = {0.0, 1.5, -3.14159265, 12345.678, 1e-5, 987654321.123, -0.001, 42.0};

// The body is a template parameter rather than a function pointer, so the lambda can be inlined
// and both engines carry the same small loop overhead.
template <typename F>
void loop(benchmark::State &state, F body) {
  char buf[128];
  unsigned i = 0;
  for (auto _ : state) {
    // Masking avoids a division and survives wraparound of the counter, since 2^32 is a multiple
    // of 8: index 7 is followed by 0 in either case.
    int n = body(buf, sizeof buf, i++ & 7);
    benchmark::DoNotOptimize(n);
    // The buffer is otherwise unread, so without this the compiler could drop the stores of a call
    // whose behaviour it knows, such as the library snprintf.
    benchmark::DoNotOptimize(buf);
  }
}

void snprintf_int_ours(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return ZynFormat_snprintf(b, n, kInt, kInts[i]); });
}
void snprintf_int_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kInt, kInts[i]); });
}
void snprintf_string_ours(benchmark::State &s) {
  loop(s,
       [](char *b, size_t n, unsigned i) { return ZynFormat_snprintf(b, n, kString, kWords[i]); });
}
void snprintf_string_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kString, kWords[i]); });
}
void snprintf_hex_ours(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return ZynFormat_snprintf(b, n, kHex, kInts[i]); });
}
void snprintf_hex_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kHex, kInts[i]); });
}
void snprintf_mixed_ours(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) {
    // Taking the last argument from the opposite end gives two different integers per call, as i
    // never equals 7 - i. At index 2 the result is "-42 zynsal 12d687".
    return ZynFormat_snprintf(b, n, kMixed, kInts[i], kWords[i], kInts[7 - i]);
  });
}
void snprintf_mixed_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) {
    return snprintf(b, n, kMixed, kInts[i], kWords[i], kInts[7 - i]);
  });
}
void snprintf_fixed_ours(benchmark::State &s) {
  loop(s,
       [](char *b, size_t n, unsigned i) { return ZynFormat_snprintf(b, n, kFixed, kDoubles[i]); });
}
void snprintf_fixed_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kFixed, kDoubles[i]); });
}
void snprintf_exp_ours(benchmark::State &s) {
  loop(s,
       [](char *b, size_t n, unsigned i) { return ZynFormat_snprintf(b, n, kExp, kDoubles[i]); });
}
void snprintf_exp_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kExp, kDoubles[i]); });
}
void snprintf_shortest_ours(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) {
    return ZynFormat_snprintf(b, n, kShortest, kDoubles[i]);
  });
}
void snprintf_shortest_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) { return snprintf(b, n, kShortest, kDoubles[i]); });
}
void snprintf_line_ours(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) {
    return ZynFormat_snprintf(b, n, kLine, kWords[i], kInts[i], kDoubles[i], (unsigned)kInts[i]);
  });
}
void snprintf_line_peer(benchmark::State &s) {
  loop(s, [](char *b, size_t n, unsigned i) {
    return snprintf(b, n, kLine, kWords[i], kInts[i], kDoubles[i], (unsigned)kInts[i]);
  });
}

}  // namespace

BENCHMARK(snprintf_int_ours);
BENCHMARK(snprintf_int_peer);
BENCHMARK(snprintf_string_ours);
BENCHMARK(snprintf_string_peer);
BENCHMARK(snprintf_hex_ours);
BENCHMARK(snprintf_hex_peer);
BENCHMARK(snprintf_mixed_ours);
BENCHMARK(snprintf_mixed_peer);
BENCHMARK(snprintf_fixed_ours);
BENCHMARK(snprintf_fixed_peer);
BENCHMARK(snprintf_exp_ours);
BENCHMARK(snprintf_exp_peer);
BENCHMARK(snprintf_shortest_ours);
BENCHMARK(snprintf_shortest_peer);
BENCHMARK(snprintf_line_ours);
BENCHMARK(snprintf_line_peer);

BENCHMARK_MAIN();
