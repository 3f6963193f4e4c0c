// The 32-bit FNV-1a digest. The context is one 32-bit word kept in caller memory through memcpy,
// so callers may hand in memory of any alignment.
#include "zyndigest/fnv1a.h"

#include <cstring>

namespace {

constexpr uint32_t kBasis = 2166136261u;
constexpr uint32_t kPrime = 16777619u;

inline uint32_t fold(uint32_t h, const unsigned char *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kPrime;
  }
  return h;
}

inline uint32_t load(const void *ctx) {
  uint32_t h;
  std::memcpy(&h, ctx, sizeof h);
  return h;
}

inline void store(void *ctx, uint32_t h) { std::memcpy(ctx, &h, sizeof h); }

}  // namespace

extern "C" {

void *ZynDigestFnv1a_init(void *memory, uint64_t size) {
  if (!memory || size < ZYN_DIGEST_FNV1A_CONTEXT_SIZE) return nullptr;
  return ZynDigestFnv1a_reset(memory);
}

void *ZynDigestFnv1a_reset(void *context) {
  if (context) store(context, kBasis);
  return context;
}

void ZynDigestFnv1a_update(void *context, const void *data, uint64_t length) {
  if (!context || !data || length == 0) return;
  store(context, fold(load(context), static_cast<const unsigned char *>(data), length));
}

uint32_t ZynDigestFnv1a_final(const void *context) { return context ? load(context) : kBasis; }

uint32_t ZynDigestFnv1a_hash(const void *data, uint64_t length) {
  if (!data) return kBasis;
  return fold(kBasis, static_cast<const unsigned char *>(data), length);
}

}  // extern "C"
