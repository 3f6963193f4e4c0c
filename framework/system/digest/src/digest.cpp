// The digest registry and digest objects: a plain digest owns one context, an HMAC a second one
// already fed with the outer key block; PBKDF2 copies a keyed object's state for every block and
// round instead of keying again.
#include "zyndigest/digest.h"

#include <cstdarg>

#include "zyndigest/checksum.h"
#include "zyndigest/crc.h"
#include "zyndigest/jenkins.h"
#include "zyndigest/md.h"
#include "zyndigest/sha.h"
#include "zyndigest/sha3.h"
#include "zyndigest/spooky.h"
#include "zyndigest/xxhash.h"
#include "zyndigest_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zyndigest::detail;

// Finds hash algorithms by name or index and runs plain, keyed and key-derivation hashing over the
// one picked. A digest object is born failed, accepts data once its context is initialised, and
// closes on finalization until a reset. ZynDigest_new is ZynDigest_newHmac with a null key, so
// both kinds share one construction path. For an HMAC the outer key state waits untouched until
// finalization hashes the inner digest into it. Key derivation works on clones and restores them
// by copying state, so the caller's keyed object does not change.
struct ZynDigest {
  const ZynDigestAlgorithm *algorithm;
  void *context;
  // Its presence alone makes finalization run the second pass.
  void *outerContext;  // HMAC only
  uint8_t *result;
  // Message bytes only; the HMAC key block is fed past this counter.
  uint64_t length;
  int32_t state;  // 0 accepting data, 1 finished, -1 failed
};

namespace {

constexpr const char *kTag = "zynsal::digest";

struct Row {
  const char *name;
  const ZynDigestAlgorithm *(*getter)(void);
};

// The position of a row is the index callers receive and pass back, so moving or inserting rows
// renumbers what follows.
constexpr Row kRows[ZYN_DIGEST_ALGORITHM_COUNT + 1] = {
    {"sysv", ZynDigestSysv_algorithm},
    {"bsd", ZynDigestBsd_algorithm},
    {"adler32", ZynDigestAdler32_algorithm},
    {"tcl", ZynDigestTcl_algorithm},
    {"oneatatime", ZynDigestOneatatime_algorithm},
    {"jenkins", ZynDigestJenkins_algorithm},
    {"lookup3", ZynDigestLookup3_algorithm},
    {"lookup3x2", ZynDigestLookup3x2_algorithm},
    {"spooky", ZynDigestSpooky_algorithm},
    {"spooky64", ZynDigestSpooky64_algorithm},
    {"spooky32", ZynDigestSpooky32_algorithm},
    {"crc32", ZynDigestCrc32_algorithm},
    {"crc32c", ZynDigestCrc32c_algorithm},
    {"crc16", ZynDigestCrc16_algorithm},
    {"ccitt", ZynDigestCcitt_algorithm},
    {"xmodem", ZynDigestXmodem_algorithm},
    {"fnv1", ZynDigestFnv1_algorithm},
    {"fnv1a", ZynDigestFnv1a_algorithm},
    {"fnv1_64", ZynDigestFnv1_64_algorithm},
    {"fnv1a_64", ZynDigestFnv1a_64_algorithm},
    {"xxhash32", ZynDigestXxhash32_algorithm},
    {"xxhash64", ZynDigestXxhash64_algorithm},
    {"md4", ZynDigestMd4_algorithm},
    {"md5", ZynDigestMd5_algorithm},
    {"sha1", ZynDigestSha1_algorithm},
    {"sha224", ZynDigestSha224_algorithm},
    {"sha256", ZynDigestSha256_algorithm},
    {"sha384", ZynDigestSha384_algorithm},
    {"sha512", ZynDigestSha512_algorithm},
    {"sha512-224", ZynDigestSha512_224_algorithm},
    {"sha512-256", ZynDigestSha512_256_algorithm},
    {"sha3-224", ZynDigestSha3_224_algorithm},
    {"sha3-256", ZynDigestSha3_256_algorithm},
    {"sha3-384", ZynDigestSha3_384_algorithm},
    {"sha3-512", ZynDigestSha3_512_algorithm},
    {"keccak-224", ZynDigestKeccak_224_algorithm},
    {"keccak-256", ZynDigestKeccak_256_algorithm},
    {"keccak-384", ZynDigestKeccak_384_algorithm},
    {"keccak-512", ZynDigestKeccak_512_algorithm},
    {nullptr, nullptr},
};

struct Alias {
  const char *alias, *name;
};

constexpr Alias kAliases[] = {{"spooky128", "spooky"},
                              {"fnv1_32", "fnv1"},
                              {"fnv1a_32", "fnv1a"},
                              {"sha512/224", "sha512-224"},
                              {"sha512/256", "sha512-256"}};

uint64_t contextBytes(const ZynDigest *d) { return d->algorithm->contextSize; }
uint32_t resultBytes(const ZynDigest *d) { return (uint32_t)ZynDigestOps_digestSize(d->algorithm); }

// Wipes the contexts before freeing them, since they can hold state derived from a key. The wipe
// length is read from the algorithm, which therefore has to be set.
void freeParts(ZynDigest *d) {
  if (d->context) wipe(d->context, contextBytes(d));
  if (d->outerContext) wipe(d->outerContext, contextBytes(d));
  ZynMem_free(d->context);
  ZynMem_free(d->outerContext);
  ZynMem_free(d->result);
  d->context = d->outerContext = nullptr;
  d->result = nullptr;
}

void *digestInit(void *object, int32_t) {
  auto *d = static_cast<ZynDigest *>(object);
  *d = ZynDigest{};
  // Update and finalize refuse the object until a constructor has filled it in.
  d->state = -1;
  return d;
}

void digestDestroy(void *object) {
  auto *d = static_cast<ZynDigest *>(object);
  if (d->algorithm) freeParts(d);
}

void *digestRecycle(void *object, int32_t flag) {
  digestDestroy(object);
  return digestInit(object, flag);
}

// Feeds block XOR pad into a context, sixteen bytes at a time through a temporary that is wiped.
void feedPadded(const ZynDigestAlgorithm *a, void *context, const uint8_t *block, uint32_t n,
                uint8_t pad) {
  uint8_t chunk[16];
  for (uint32_t at = 0; at < n; at += 16) {
    // A block need not be a multiple of 16: the 136 bytes of SHA3-256 give eight full chunks and
    // one of 8.
    const uint32_t take = std::min<uint32_t>(16, n - at);
    for (uint32_t i = 0; i < take; ++i) chunk[i] = block[at + i] ^ pad;
    ZynDigestOps_update(a, context, chunk, take);
  }
  wipe(chunk, sizeof chunk);
}

// Copies the contexts, length and state of src into dst, a digest of the same algorithm and
// kind; with the result too when asked.
void copyState(ZynDigest *dst, const ZynDigest *src, bool withResult = true) {
  // A raw copy is enough only while a context holds no pointer into itself; dst must have its
  // buffers already.
  std::memcpy(dst->context, src->context, contextBytes(src));
  if (src->outerContext) std::memcpy(dst->outerContext, src->outerContext, contextBytes(src));
  if (withResult) std::memcpy(dst->result, src->result, resultBytes(src));
  dst->length = src->length;
  dst->state = src->state;
}

// t ^= u over n bytes, a word at a time where it can.
void xorInto(uint8_t *t, const uint8_t *u, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) storeLe64(t + i, loadLe64(t + i) ^ loadLe64(u + i));
  for (; i < n; ++i) t[i] ^= u[i];
}

}  // namespace

ZYN_CLASS_DEFINE(ZynDigest, "ZynDigest", sizeof(ZynDigest), digestInit, digestDestroy,
                 digestRecycle)

int32_t ZynDigest_findAlgorithm(const char *name) {
  // Case does not matter, and aliases are replaced first: "SHA512/256" becomes "sha512-256" and is
  // found at index 30. Null, empty and unknown names give -1.
  if (!name || !name[0]) return -1;
  for (const Alias &a : kAliases) {
    if (ZynCStr_equalNoCase(name, a.alias)) {
      name = a.name;
      break;
    }
  }
  for (int32_t i = 0; i < ZYN_DIGEST_ALGORITHM_COUNT; ++i) {
    if (ZynCStr_equalNoCase(name, kRows[i].name)) return i;
  }
  return -1;
}

const ZynDigestAlgorithm *ZynDigest_lookupAlgorithm(const char *name) {
  const int32_t i = ZynDigest_findAlgorithm(name);
  return i < 0 ? nullptr : kRows[i].getter();
}

const char *ZynDigest_getAlgorithmName(uint32_t index) {
  // The index is unsigned, so a -1 from ZynDigest_findAlgorithm arrives as a huge value and gives
  // null.
  return index < ZYN_DIGEST_ALGORITHM_COUNT ? kRows[index].name : nullptr;
}

const ZynDigestAlgorithm *ZynDigest_callAlgorithm(uint32_t index, ...) {
  return index < ZYN_DIGEST_ALGORITHM_COUNT ? kRows[index].getter() : nullptr;
}

// A null key asks for a plain digest; a non-null one makes an HMAC even at length zero. Returns
// null when the digest size is zero, when a key comes with an algorithm that has no block size, or
// when an allocation or init fails. The caller releases the object.
ZynDigest *ZynDigest_newHmac(const ZynDigestAlgorithm *algorithm, const void *key,
                             uint64_t keyLength) {
  const uint32_t digestSize = (uint32_t)ZynDigestOps_digestSize(algorithm);
  const uint32_t blockSize = (uint32_t)ZynDigestOps_blockSize(algorithm);
  if (digestSize == 0 || (key && blockSize == 0)) return nullptr;
  auto *d = static_cast<ZynDigest *>(ZynDigest_alloc());
  if (!d) return nullptr;
  // Set before the allocations, because the destroy step frees the parts only when it finds an
  // algorithm.
  d->algorithm = algorithm;
  d->result = static_cast<uint8_t *>(ZynMem_alloc(digestSize));
  d->context = ZynMem_alloc(algorithm->contextSize);
  if (!d->result || !ZynDigestOps_init(algorithm, d->context, algorithm->contextSize)) {
    ZynDigest_release(d);
    return nullptr;
  }
  d->state = 0;
  if (!key) return d;

  d->outerContext = ZynMem_alloc(algorithm->contextSize);
  auto *block = static_cast<uint8_t *>(ZynMem_alloc(blockSize));
  if (!block || !ZynDigestOps_init(algorithm, d->outerContext, algorithm->contextSize)) {
    ZynMem_free(block);
    ZynDigest_release(d);
    return nullptr;
  }
  uint32_t used = (uint32_t)std::min<uint64_t>(keyLength, blockSize);
  if (keyLength > blockSize) {
    // A long key is replaced by its digest, computed in the working context.
    ZynDigestOps_update(algorithm, d->context, key, keyLength);
    // With MD5 a 100-byte key leaves used at 16, and the memset below zeroes the other 48 bytes of
    // the block. A key of exactly 64 bytes is used as it is.
    used = (uint32_t)ZynDigestOps_final(algorithm, d->context, block, digestSize);
    // The inner context has just hashed the key and must be back at its start before the padded
    // block goes in.
    ZynDigestOps_reset(algorithm, d->context);
  } else if (used) {
    std::memcpy(block, key, used);
  }
  std::memset(block + used, 0, blockSize - used);
  feedPadded(algorithm, d->context, block, blockSize, 0x36);
  feedPadded(algorithm, d->outerContext, block, blockSize, 0x5c);
  wipe(block, blockSize);
  ZynMem_free(block);
  return d;
}

ZynDigest *ZynDigest_new(const ZynDigestAlgorithm *algorithm) {
  return ZynDigest_newHmac(algorithm, nullptr, 0);
}

// The clone owns its own buffers and takes over state and result, so a finished digest gives a
// finished clone and a keyed one stays keyed.
ZynDigest *ZynDigest_clone(const ZynDigest *digest) {
  if (!digest || !digest->algorithm) return nullptr;
  auto *d = static_cast<ZynDigest *>(ZynDigest_alloc());
  if (!d) return nullptr;
  d->algorithm = digest->algorithm;
  d->context = ZynMem_alloc(contextBytes(digest));
  d->result = static_cast<uint8_t *>(ZynMem_alloc(resultBytes(digest)));
  if (digest->outerContext) d->outerContext = ZynMem_alloc(contextBytes(digest));
  if (!d->context || !d->result || (digest->outerContext && !d->outerContext)) {
    ZynDigest_release(d);
    return nullptr;
  }
  copyState(d, digest);
  return d;
}

int ZynDigest_update(ZynDigest *digest, const void *data, uint64_t length) {
  // State comes before length, so a finished digest refuses even an empty update. Null data passes
  // only with length zero.
  if (!digest || digest->state != 0 || (!data && length)) return -1;
  if (length == 0) return 0;
  ZynDigestOps_update(digest->algorithm, digest->context, data, length);
  digest->length += length;
  return 0;
}

int ZynDigest_updateString(ZynDigest *digest, const char *text) {
  if (!digest) return -1;
  if (!text || !text[0]) return 0;
  return ZynDigest_update(digest, text, ZynCStr_length(text));
}

// Brings a finished or failed digest back to accepting data. The key is lost, so a keyed object
// meant for several messages has to be cloned before use.
int ZynDigest_reset(ZynDigest *digest) {
  if (!digest || !digest->algorithm) return -1;
  // What remains is a plain digest: the outer context would otherwise finish it as a half HMAC.
  if (digest->outerContext) {
    wipe(digest->outerContext, contextBytes(digest));
    ZynMem_free(digest->outerContext);
    digest->outerContext = nullptr;
  }
  ZynDigestOps_reset(digest->algorithm, digest->context);
  digest->length = 0;
  digest->state = 0;
  return 0;
}

// A repeated call after success returns 0 and leaves the result alone. A failure sticks: later
// calls return -1 until a reset.
int ZynDigest_finalize(ZynDigest *digest) {
  if (!digest) return -1;
  if (digest->state == 1) return 0;
  if (digest->state != 0) return -1;
  const ZynDigestAlgorithm *a = digest->algorithm;
  const int32_t size = (int32_t)resultBytes(digest);
  bool ok = ZynDigestOps_final(a, digest->context, digest->result, (uint64_t)size) == size;
  if (ok && digest->outerContext) {
    // result now holds the inner digest. The outer state is copied over the spent inner one,
    // leaving outerContext as keyed, and the second final overwrites result with the HMAC.
    std::memcpy(digest->context, digest->outerContext, contextBytes(digest));
    ZynDigestOps_update(a, digest->context, digest->result, (uint64_t)size);
    ok = ZynDigestOps_final(a, digest->context, digest->result, (uint64_t)size) == size;
  }
  if (!ok) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "digest finalization error");
    digest->state = -1;
    return -1;
  }
  digest->state = 1;
  return 0;
}

int ZynDigest_isFinal(const ZynDigest *digest) { return digest && digest->state > 0 ? 1 : 0; }
uint64_t ZynDigest_getLength(const ZynDigest *digest) { return digest ? digest->length : 0; }
const ZynDigestAlgorithm *ZynDigest_getAlgorithm(const ZynDigest *digest) {
  return digest ? digest->algorithm : nullptr;
}
int32_t ZynDigest_getSize(const ZynDigest *digest) {
  return digest ? ZynDigestOps_digestSize(digest->algorithm) : 0;
}

// Does not finalize, so it gives null until something else has. The pointer is into the object and
// ends with it.
const uint8_t *ZynDigest_getResult(const ZynDigest *digest) {
  return digest && digest->state > 0 ? digest->result : nullptr;
}

// A null buffer only asks for the size; any other finalizes the digest. A short buffer gets a
// prefix: size 8 with a 32-byte digest copies and returns 8.
int32_t ZynDigest_copyResult(ZynDigest *digest, void *buffer, uint64_t size) {
  if (!digest) return 0;
  const int32_t digestSize = ZynDigest_getSize(digest);
  if (!buffer) return digestSize;
  if (ZynDigest_finalize(digest) != 0) return 0;
  const uint64_t n = std::min<uint64_t>(size, (uint64_t)digestSize);
  std::memcpy(buffer, digest->result, n);
  return (int32_t)n;
}

int32_t ZynDigest_hexResult(ZynDigest *digest, char *buffer, uint64_t size) {
  const int32_t digestSize = ZynDigest_getSize(digest);
  if (digestSize == 0) return 0;
  // Leaves room for a terminator that the return below does not count: 33 against 32 for a 16-byte
  // digest.
  if (!buffer) return 2 * digestSize + 1;
  if (ZynDigest_finalize(digest) != 0) return 0;
  ZynHex_encode(buffer, size, digest->result, (uint64_t)digestSize);
  return 2 * digestSize;
}

// Each output block is the XOR of a chain of keyed digests, the first over salt and block number,
// the others over the one before. p holds key and salt, q makes the first link of each block, s
// the rest. keyed must still be accepting data, else the result is 0.
uint64_t ZynDigest_pbkdf2(const ZynDigest *keyed, void *output, uint64_t outputLength,
                          const void *salt, uint64_t saltLength, uint32_t rounds) {
  const uint32_t size = (uint32_t)ZynDigest_getSize(keyed);
  if (!output || outputLength == 0 || rounds == 0 || size == 0) return 0;
  ZynDigest *p = ZynDigest_clone(keyed);
  ZynDigest *q = ZynDigest_clone(keyed);
  ZynDigest *s = rounds > 1 ? ZynDigest_clone(keyed) : nullptr;
  uint64_t produced = 0;
  if (p && q && (rounds == 1 || s) &&
      (saltLength == 0 || ZynDigest_update(p, salt, saltLength) == 0)) {
    // A 64-byte digest such as SHA-512 fills these; a longer one would need larger arrays.
    uint8_t t[64], u[64];
    auto *out = static_cast<uint8_t *>(output);
    bool ok = true;
    for (uint32_t block = 1; ok && produced < outputLength; ++block) {
      // Finalizing used q up; this restores its context, length and state from before the block
      // number.
      copyState(q, p, false);
      uint8_t number[4];
      storeBe32(number, block);
      ok = ZynDigest_update(q, number, 4) == 0 && ZynDigest_finalize(q) == 0;
      std::memcpy(u, q->result, size);
      std::memcpy(t, u, size);
      // Runs rounds - 1 times, since the first link is already in t. With one round s stays null
      // and is not touched.
      for (uint32_t r = 1; ok && r < rounds; ++r) {
        copyState(s, keyed, false);
        ok = ZynDigest_update(s, u, size) == 0 && ZynDigest_finalize(s) == 0;
        std::memcpy(u, s->result, size);
        xorInto(t, u, size);
      }
      if (!ok) break;
      // 40 bytes from a 32-byte digest take all of block 1 and the first 8 bytes of block 2.
      const uint64_t take = std::min<uint64_t>(size, outputLength - produced);
      std::memcpy(out + produced, t, take);
      produced += take;
    }
    wipe(t, sizeof t);
    wipe(u, sizeof u);
    if (!ok) produced = 0;
  }
  ZynDigest_release(p);
  ZynDigest_release(q);
  ZynDigest_release(s);
  return produced;
}

uint64_t ZynDigest_pbkdf2WithKey(const ZynDigestAlgorithm *algorithm, void *output,
                                 uint64_t outputLength, const void *password,
                                 uint64_t passwordLength, const void *salt, uint64_t saltLength,
                                 uint32_t rounds) {
  // A null key would mean a plain digest there, so a null password needs a non-null pointer.
  ZynDigest *keyed = ZynDigest_newHmac(algorithm, password ? password : "", passwordLength);
  if (!keyed) return 0;
  const uint64_t n = ZynDigest_pbkdf2(keyed, output, outputLength, salt, saltLength, rounds);
  ZynDigest_release(keyed);
  return n;
}
