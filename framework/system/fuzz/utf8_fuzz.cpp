// Fuzzes the UTF-8 and UTF-16 routines over arbitrary bytes: decoding must stay in bounds and
// round-trip through the encoder, the walking functions must stay inside the input, and the
// conversions must agree on sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "zynsal/utf8.h"

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

namespace {

int countPiece(const char *, uint64_t, void *data) {
  ++*static_cast<int *>(data);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: any read beyond it is caught by the address sanitizer.
  std::vector<char> owned(data, data + size);
  const char *text = size ? owned.data() : nullptr;
  const char *end = text + size;

  // Decoding steps through everything, each character consuming 1 to 4 bytes; a valid code
  // point re-encodes to exactly the bytes it came from.
  for (const char *p = text; p && p < end;) {
    const char *next = nullptr;
    int32_t cp = ZynUtf8_decode(p, (uint64_t)(end - p), 0, &next);
    CHECK(next > p && next <= end && next - p <= 4);
    if (!ZynUtf8_isError(cp)) {
      CHECK(ZynUtf8_isValidCodePoint(cp));
      char buf[4];
      int n = ZynUtf8_encode(buf, sizeof buf, cp);
      CHECK(n == next - p && memcmp(buf, p, (size_t)n) == 0);
      uint16_t u[2];
      int m = ZynUtf16_encode(u, 2, cp);
      const uint16_t *unext = nullptr;
      CHECK(m > 0 && ZynUtf16_decode(u, (uint64_t)m, 1, &unext) == (cp ? cp : -255));
      CHECK(unext == u + m);
    }
    const char *step = ZynUtf8_stepForward(p, (uint64_t)(end - p));
    if (step != nullptr) {
      CHECK(step > p && step <= end);
      CHECK(ZynUtf8_stepBack(step, (uint64_t)(step - text)) == p);
    }
    p = next;
  }

  uint64_t n = (uint64_t)size;
  const char *out = nullptr;
  uint64_t walked = ZynUtf8_walk(text, n, 0, UINT64_MAX, &out);
  CHECK(out >= text && out <= end && walked <= n);
  CHECK(ZynUtf8_count(text, n) <= walked);
  if (size > 0) {
    const char *pos = nullptr;
    ZynUtf8_wordForward(text, n, 1, &pos);
    CHECK(pos >= text && pos <= end);
    ZynUtf8_wordForward(text, n, 0, &pos);
    CHECK(pos >= text && pos <= end);
    ZynUtf8_wordBack(end, n, &pos);
    CHECK(pos >= text && pos <= end);
    for (const char *p = end; p > text;) {
      const char *prev = ZynUtf8_stepBack(p, (uint64_t)(p - text));
      if (prev == nullptr) break;
      CHECK(prev < p && prev >= text);
      p = prev;
    }
    int pieces = 0;
    uint64_t counted = ZynUtf8_split(text, n, 0, data[0], countPiece, &pieces, &pos);
    CHECK(counted == (uint64_t)pieces && pos >= text && pos <= end);
  }

  // Conversions: the count with no buffer equals the count with an exact buffer, and a valid
  // text comes back unchanged from UTF-16.
  if (size > 0) {
    uint64_t units = ZynUtf8_toUtf16(text, n, nullptr, 0);
    CHECK(units >= 1 && units <= n + 1);
    std::vector<uint16_t> u16(units);
    CHECK(ZynUtf8_toUtf16(text, n, u16.data(), units) == units);
    CHECK(u16[units - 1] == 0);
    uint64_t bytes = ZynUtf16_toUtf8(u16.data(), units, nullptr, 0);
    std::vector<char> back(bytes);
    CHECK(ZynUtf16_toUtf8(u16.data(), units, back.data(), bytes) == bytes);
    CHECK(back[bytes - 1] == '\0');
    const char *nul = static_cast<const char *>(memchr(text, 0, size));
    uint64_t textLen = nul ? (uint64_t)(nul - text) : n;
    bool valid = true;
    for (const char *p = text; p < text + textLen;) {
      const char *next = nullptr;
      if (ZynUtf8_isError(ZynUtf8_decode(p, (uint64_t)(text + textLen - p), 1, &next)))
        valid = false;
      p = next;
    }
    if (valid) CHECK(bytes == textLen + 1 && memcmp(back.data(), text, textLen) == 0);
    // An odd tail of units from the raw input (machine order).
    size_t nu = size / 2;
    std::vector<uint16_t> raw(nu ? nu : 1);
    memcpy(raw.data(), data, nu * 2);
    if (nu > 0) {
      uint64_t need = ZynUtf16_toUtf8(raw.data(), nu, nullptr, 0);
      std::vector<char> utf8(need);
      CHECK(ZynUtf16_toUtf8(raw.data(), nu, utf8.data(), need) == need);
      for (size_t i = 0; i < nu;) {
        const uint16_t *next = nullptr;
        ZynUtf16_decode(raw.data() + i, nu - i, 0, &next);
        CHECK(next > raw.data() + i && next <= raw.data() + nu);
        i = (size_t)(next - raw.data());
      }
    }
  }
  return 0;
}
