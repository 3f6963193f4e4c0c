// Fuzzes stream reading over arbitrary bytes: Base64 decoding through the filter (its output
// never exceeds three quarters of the input, and piecewise reads agree with one large read), and
// line reading, whose lines must put the input back together byte for byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zynsal/stream.h"

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

namespace {

std::string decodeAll(const uint8_t *data, size_t size, int piece) {
  ZynStream *src = ZynStream_newMemory(data, size);
  ZynStream *s = ZynStream_newFiltered(src);
  ZynStream_release(src);
  CHECK(s != nullptr);
  std::string out;
  char buf[4096];
  int r;
  int rounds = 0;
  while ((r = ZynStream_read(s, buf, piece)) > 0) {
    CHECK(r <= piece);
    out.append(buf, static_cast<size_t>(r));
    CHECK(++rounds <= static_cast<int>(size) + 2);
  }
  CHECK(r == -1);
  ZynStream_release(s);
  return out;
}

void checkLines(const uint8_t *data, size_t size, int chunk, int64_t max) {
  ZynStream *s = ZynStream_newMemory(data, size);
  if (chunk > 0) {
    // Over a reader callback too, so lines cross read-ahead blocks.
    ZynStream_release(s);
    struct Cursor {
      const uint8_t *data;
      size_t size, at;
    };
    auto *cur = new Cursor{data, size, 0};
    s = ZynStream_newReader(
        "fuzz", cur,
        [](ZynStream *st, void *buffer, int count) -> int {
          auto *c = static_cast<Cursor *>(ZynStream_getData(st));
          if (c->at >= c->size) return -1;
          size_t n = c->size - c->at < static_cast<size_t>(count) ? c->size - c->at : count;
          memcpy(buffer, c->data + c->at, n);
          c->at += n;
          return static_cast<int>(n);
        },
        nullptr,
        [](ZynStream *st) -> int {
          delete static_cast<Cursor *>(ZynStream_getData(st));
          return 0;
        });
    ZynStream_setReadChunk(s, chunk);
  }
  std::string joined;
  for (;;) {
    int64_t n = 0;
    auto *p = static_cast<const char *>(ZynStream_readLine(s, max, &n));
    if (p == nullptr) break;
    CHECK(n > 0 && n <= max);
    // Only the last byte of a line may be a line break.
    for (int64_t i = 0; i + 1 < n; i++) CHECK(p[i] != '\r' && p[i] != '\n');
    joined.append(p, static_cast<size_t>(n));
    if (p[n - 1] == '\r' || p[n - 1] == '\n') {
      char first = p[n - 1];
      if (ZynStream_completeLineBreak(s) == 1) joined += first == '\r' ? '\n' : '\r';
    }
  }
  CHECK(joined.size() == size && memcmp(joined.data(), data, size) == 0);
  ZynStream_release(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string whole = decodeAll(data, size, 4096);
  CHECK(whole.size() <= size * 3 / 4 + 3);
  CHECK(decodeAll(data, size, 1) == whole);
  CHECK(decodeAll(data, size, 5) == whole);
  checkLines(data, size, 0, 64);
  checkLines(data, size, 3, 5);
  return 0;
}
