// The OpenSSL side of the digest benchmarks: one EVP digest of a message per call, through a
// context kept across calls the way a careful caller keeps it.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace zyndigest::bench {

constexpr size_t kMessage = 16 * 1024;

inline std::vector<uint8_t> benchMessage() {
  std::vector<uint8_t> m(kMessage);
  for (size_t i = 0; i < m.size(); ++i) m[i] = (uint8_t)(i * 131 + 17);
  return m;
}

struct Evp {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  const EVP_MD *md;
  explicit Evp(const EVP_MD *m) : md(m) {}
  ~Evp() { EVP_MD_CTX_free(context); }
  unsigned digest(const uint8_t *data, size_t n, uint8_t *out) {
    unsigned length = 0;
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, data, n);
    EVP_DigestFinal_ex(context, out, &length);
    return length;
  }
};

}  // namespace zyndigest::bench
