// The layout of the digest records and the helpers the rows share: byte-order loads and stores,
// rotations, and the macros that give each registry row its five plain wrapper functions. Shared
// by both digest libraries of this folder and reached by their tests.
#pragma once

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zyndigest/ops.h"

struct ZynDigestAlgorithm {
  void *(*init)(const ZynDigestAlgorithm *algorithm, void *memory, uint64_t size);
  void (*reset)(const ZynDigestAlgorithm *algorithm, void *context);
  void (*update)(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                 uint64_t length);
  void (*final)(const ZynDigestAlgorithm *algorithm, void *context, ZynDigestOut *out);
  void (*hash)(const ZynDigestAlgorithm *algorithm, const void *data, uint64_t length,
               ZynDigestOut *out);
  void *reserved;
  uint16_t wordBits;
  uint16_t digestBits;
  uint16_t blockBits;
  uint16_t contextSize;
};

namespace zyndigest::detail {

inline uint32_t loadLe32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t loadLe64(const void *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t loadBe32(const void *p) { return __builtin_bswap32(loadLe32(p)); }
inline uint64_t loadBe64(const void *p) { return __builtin_bswap64(loadLe64(p)); }
inline void storeLe32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void storeLe64(void *p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void storeBe32(void *p, uint32_t v) { storeLe32(p, __builtin_bswap32(v)); }
inline void storeBe64(void *p, uint64_t v) { storeLe64(p, __builtin_bswap64(v)); }
// Rotations; a count of 0 returns the value (the masked shift never reaches the word width).
inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << ((32 - n) & 31)); }
inline uint64_t rotl64(uint64_t v, int n) { return (v << n) | (v >> ((64 - n) & 63)); }
inline uint64_t rotr64(uint64_t v, int n) { return (v >> n) | (v << ((64 - n) & 63)); }

// Clears memory in a way the compiler may not drop (spent contexts, key material).
inline void wipe(void *p, size_t n) { explicit_bzero(p, n); }

// Context memory on the stack of a one-shot wrapper.
template <uint16_t Size>
struct alignas(16) StackContext {
  unsigned char bytes[Size];
};

// lookup3's hashlittle2: c and b hold the primary and secondary initial values on entry and the
// two results on return.
void lookup3Hash(const void *data, uint64_t length, uint32_t *c, uint32_t *b);

// Tests only: makes SHA-224/256 contexts started from now on use the portable compression.
void setPortableSha256Only(bool on);

}  // namespace zyndigest::detail

// The record getter and the init, reset and update of a row, for rows whose final and one-shot
// take the row's own arguments (written next to the row).
#define ZYN_DIGEST_ONESHOT_WRAPPERS(Prefix, record)                        \
  const ZynDigestAlgorithm *Prefix##_algorithm(void) { return &(record); } \
  void *Prefix##_init(void *memory, uint64_t size) {                       \
    return ZynDigestOps_init(&(record), memory, size);                     \
  }                                                                        \
  void *Prefix##_reset(void *context) {                                    \
    ZynDigestOps_reset(&(record), context);                                \
    return context;                                                        \
  }                                                                        \
  void Prefix##_update(void *context, const void *data, uint64_t length) { \
    ZynDigestOps_update(&(record), context, data, length);                 \
  }

// The plain functions of a row with an integer result: init, reset, update, final, hash and the
// record getter. FINAL and HASH name the generic operation for the width (ZynDigestOps_final32
// and ZynDigestOps_hash32 ...); the one-shot runs on a context started on the stack.
#define ZYN_DIGEST_WORD_WRAPPERS(Prefix, record, Type, FINAL, HASH)                  \
  const ZynDigestAlgorithm *Prefix##_algorithm(void) { return &(record); }           \
  void *Prefix##_init(void *memory, uint64_t size) {                                 \
    return ZynDigestOps_init(&(record), memory, size);                               \
  }                                                                                  \
  void *Prefix##_reset(void *context) {                                              \
    ZynDigestOps_reset(&(record), context);                                          \
    return context;                                                                  \
  }                                                                                  \
  void Prefix##_update(void *context, const void *data, uint64_t length) {           \
    ZynDigestOps_update(&(record), context, data, length);                           \
  }                                                                                  \
  Type Prefix##_final(void *context) { return FINAL(&(record), context); }           \
  Type Prefix##_hash(const void *data, uint64_t length) {                            \
    zyndigest::detail::StackContext<(record).contextSize> memory;                    \
    void *context = ZynDigestOps_init(&(record), memory.bytes, sizeof memory.bytes); \
    return HASH(&(record), context, data, length);                                   \
  }

// The same for a row with a byte-string result: final (context, buffer, size) and hash (data,
// length, buffer, size) return the bytes written.
#define ZYN_DIGEST_BYTES_WRAPPERS(Prefix, record)                                         \
  const ZynDigestAlgorithm *Prefix##_algorithm(void) { return &(record); }                \
  void *Prefix##_init(void *memory, uint64_t size) {                                      \
    return ZynDigestOps_init(&(record), memory, size);                                    \
  }                                                                                       \
  void *Prefix##_reset(void *context) {                                                   \
    ZynDigestOps_reset(&(record), context);                                               \
    return context;                                                                       \
  }                                                                                       \
  void Prefix##_update(void *context, const void *data, uint64_t length) {                \
    ZynDigestOps_update(&(record), context, data, length);                                \
  }                                                                                       \
  int32_t Prefix##_final(void *context, void *buffer, uint64_t size) {                    \
    return ZynDigestOps_final(&(record), context, buffer, size);                          \
  }                                                                                       \
  int32_t Prefix##_hash(const void *data, uint64_t length, void *buffer, uint64_t size) { \
    zyndigest::detail::StackContext<(record).contextSize> memory;                         \
    void *context = ZynDigestOps_init(&(record), memory.bytes, sizeof memory.bytes);      \
    return ZynDigestOps_hashBytes(&(record), context, data, length, buffer, size);        \
  }
