// Shared by the digest tests: messages with a fixed byte pattern, hexadecimal text, and digests
// through the generic operations in one piece or in uneven pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zyndigest_internal.h"
#include "zyndigest/ops.h"

namespace zyndigest::test {

// Byte i is (7 i + 3) mod 256, the pattern the published-value tables were made with.
inline std::vector<uint8_t> message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = (uint8_t)(i * 7 + 3);
  return m;
}

inline std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

inline std::string hex(const void *data, size_t n) {
  std::string s(2 * n + 1, '\0');
  ZynHex_encode(s.data(), s.size(), data, n);
  s.pop_back();
  return s;
}

// The big-endian hexadecimal text of the low bytes of value.
inline std::string beHex(uint64_t value, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
  return hex(b, (size_t)bytes);
}

// The digest bytes of data through a context in memory of the record's size, fed in pieces of the
// given sizes (cycled) or in one piece when there are none.
inline std::vector<uint8_t> digestOf(const ZynDigestAlgorithm *a, const uint8_t *data, size_t n,
                                     const std::vector<size_t> &pieces = {}) {
  alignas(16) uint8_t memory[512];
  void *context = ZynDigestOps_init(a, memory, sizeof memory);
  size_t at = 0;
  for (size_t i = 0; at < n; ++i) {
    size_t take = pieces.empty() ? n - at : std::min(pieces[i % pieces.size()], n - at);
    ZynDigestOps_update(a, context, data + at, take);
    at += take;
  }
  std::vector<uint8_t> out((size_t)ZynDigestOps_digestSize(a));
  ZynDigestOps_final(a, context, out.data(), out.size());
  return out;
}

inline std::string digestHex(const ZynDigestAlgorithm *a, const std::vector<uint8_t> &data,
                             const std::vector<size_t> &pieces = {}) {
  std::vector<uint8_t> d = digestOf(a, data.data(), data.size(), pieces);
  return hex(d.data(), d.size());
}

// Uneven piece sizes that cross every block, lane and tail boundary sooner or later.
inline const std::vector<size_t> kOddPieces = {1, 7, 3, 64, 13, 130, 2, 9, 200, 5};

}  // namespace zyndigest::test
