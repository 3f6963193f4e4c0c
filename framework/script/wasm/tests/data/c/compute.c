// Exercises what compilers lower into many instruction kinds: floating point, 64-bit integers,
// indirect calls, switches, heap memory and block copies.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Adds up math functions called through a pointer table, fills a heap array from a running 64-bit
// hash, sorts it and prints one line drawn from these results.
typedef double (*unary_fn)(double);

static int compare(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  // Gives -1, 0 or 1; a plain subtraction could overflow int64_t and would not fit the int result.
  return (x > y) - (x < y);
}

static uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

static const char *name(int k) {
  switch (k) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 5: return "five";
    default: return "many";
  }
}

int main(void) {
  unary_fn fns[] = {sin, cos, sqrt, exp, log1p};
  double acc = 0;
  // The index starts at 1 and wraps: i = 1 calls cos(0.01), i = 5 calls sin(0.05).
  for (int i = 1; i < 200; ++i) acc += fns[i % 5](i * 0.01);
  int64_t *v = malloc(1000 * sizeof *v);
  uint64_t h = 1;
  for (int i = 0; i < 1000; ++i) {
    h = mix(h, (uint64_t)i);
    // Both shifted values are below 2^61, so the casts keep them and the difference is never
    // negative.
    v[i] = (int64_t)(h >> 3) - (int64_t)(h >> 5);
  }
  qsort(v, 1000, sizeof *v, compare);
  char *copy = malloc(4096);
  memset(copy, 'x', 4096);
  memcpy(copy + 1, copy, 4000);
  float f = (float)acc;
  printf("%.6f %g %lld %s %d %u\n", acc, f, (long long)v[500], name((int)(h % 7)),
         (int)(signed char)copy[7], (unsigned)(f * 1000.0f));
  free(copy);
  free(v);
  return 0;
}
