// xxHash rows: the library keeps the state, this file only frames it as a digest record with the
// seed stored behind the state.
#include "zyndigest/xxhash.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "zyndigest_internal.h"

namespace {

// Frames the library's XXH32 and XXH64 streaming states as two digest rows, each working in memory
// the caller supplies. Init checks that memory and starts the state with seed 0, update feeds it,
// and final writes the hash as one word to the output. Reset restarts from the seed kept in the
// context, so init has to come first. The macros at the end turn both rows into plain functions.
struct Xxh32Context {
  XXH32_state_t state;
  uint32_t seed;
};
struct Xxh64Context {
  XXH64_state_t state;
  uint64_t seed;
};
// The 52 and 96 written out in the rows below must match these structs: 48 state bytes plus a
// 4-byte seed, and 88 plus 8.
static_assert(sizeof(XXH32_state_t) == 48 && sizeof(Xxh32Context) == 52);
static_assert(sizeof(XXH64_state_t) == 88 && sizeof(Xxh64Context) == 96);

void *init32(const ZynDigestAlgorithm *a, void *memory, uint64_t size) {
  if (!memory || size < a->contextSize) return nullptr;
  auto *c = static_cast<Xxh32Context *>(memory);
  c->seed = 0;
  XXH32_reset(&c->state, 0);
  return memory;
}
void reset32(const ZynDigestAlgorithm *, void *context) {
  auto *c = static_cast<Xxh32Context *>(context);
  XXH32_reset(&c->state, c->seed);
}
void update32(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  // Skipping a zero length keeps a null data pointer with no bytes away from the library.
  if (length) XXH32_update(&static_cast<Xxh32Context *>(context)->state, data, (size_t)length);
}
// Digesting leaves the state unchanged, so more updates may follow; a null context yields 0.
void final32(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  ZynDigestOut_putU32(out,
                      context ? XXH32_digest(&static_cast<Xxh32Context *>(context)->state) : 0);
}

void *init64(const ZynDigestAlgorithm *a, void *memory, uint64_t size) {
  if (!memory || size < a->contextSize) return nullptr;
  auto *c = static_cast<Xxh64Context *>(memory);
  c->seed = 0;
  XXH64_reset(&c->state, 0);
  return memory;
}
void reset64(const ZynDigestAlgorithm *, void *context) {
  auto *c = static_cast<Xxh64Context *>(context);
  XXH64_reset(&c->state, c->seed);
}
void update64(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  if (length) XXH64_update(&static_cast<Xxh64Context *>(context)->state, data, (size_t)length);
}
void final64(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  ZynDigestOut_putU64(out,
                      context ? XXH64_digest(&static_cast<Xxh64Context *>(context)->state) : 0);
}

constexpr ZynDigestAlgorithm kXxhash32Row = {init32,  reset32, update32, final32, nullptr,
                                             nullptr, 32,      32,       0,       52};
constexpr ZynDigestAlgorithm kXxhash64Row = {init64,  reset64, update64, final64, nullptr,
                                             nullptr, 64,      64,       0,       96};

}  // namespace

// The rows must stay constexpr, because the one-shot wrapper uses contextSize as a template
// argument for its stack memory.
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestXxhash32, kXxhash32Row, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestXxhash64, kXxhash64Row, uint64_t, ZynDigestOps_final64,
                         ZynDigestOps_hash64)
