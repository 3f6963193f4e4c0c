// SpookyHash V2: the short-message path below 192 bytes, twelve-word block mixing over 96-byte
// blocks, and the end mixing. Input words are read through memcpy, so blocks are mixed in place
// at any address.
#include "zyndigest/spooky.h"

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Computes 128-bit SpookyHash values and their 64-bit and 32-bit cuts, in one shot or as a stream.
// hash128 sends a message to shortHash or through mix and end, depending on its length. The
// streaming side buffers input until 192 bytes have arrived, because only then is it known which
// path applies, and then mixes blocks into the saved state. spookyFinal picks the same path from
// the total length, so a stream gives the same result as one call over the joined bytes. Seeds
// enter in the two words that later carry the result.
constexpr uint64_t kConst = 0xdeadbeefdeadbeefull;
constexpr size_t kWords = 12;
constexpr size_t kBlock = 96;
constexpr size_t kBuffer = 192;

// While length is below 192, buffer holds the whole message and only state[0] and state[1] are
// meaningful, as the seeds. From 192 on, state holds all twelve mixed words and buffer just the
// unmixed tail. remainder counts the buffered bytes and never passes 191 between calls, so one
// byte is enough.
struct SpookyContext {
  uint64_t buffer[2 * kWords];
  uint64_t state[kWords];
  uint64_t length;
  uint8_t remainder;
};
static_assert(sizeof(SpookyContext) <= ZYN_SPOOKY_CONTEXT_SIZE);

SpookyContext *spookyOf(void *context) { return static_cast<SpookyContext *>(context); }

struct State {
  uint64_t h[kWords];
};

// clang-format off
inline void mix(const uint8_t *data, State &s) {
  uint64_t d[kWords];
  std::memcpy(d, data, sizeof d);
  uint64_t *h = s.h;
  h[0] += d[0];   h[2] ^= h[10]; h[11] ^= h[0];  h[0] = rotl64(h[0], 11);   h[11] += h[1];
  h[1] += d[1];   h[3] ^= h[11]; h[0] ^= h[1];   h[1] = rotl64(h[1], 32);   h[0] += h[2];
  h[2] += d[2];   h[4] ^= h[0];  h[1] ^= h[2];   h[2] = rotl64(h[2], 43);   h[1] += h[3];
  h[3] += d[3];   h[5] ^= h[1];  h[2] ^= h[3];   h[3] = rotl64(h[3], 31);   h[2] += h[4];
  h[4] += d[4];   h[6] ^= h[2];  h[3] ^= h[4];   h[4] = rotl64(h[4], 17);   h[3] += h[5];
  h[5] += d[5];   h[7] ^= h[3];  h[4] ^= h[5];   h[5] = rotl64(h[5], 28);   h[4] += h[6];
  h[6] += d[6];   h[8] ^= h[4];  h[5] ^= h[6];   h[6] = rotl64(h[6], 39);   h[5] += h[7];
  h[7] += d[7];   h[9] ^= h[5];  h[6] ^= h[7];   h[7] = rotl64(h[7], 57);   h[6] += h[8];
  h[8] += d[8];   h[10] ^= h[6]; h[7] ^= h[8];   h[8] = rotl64(h[8], 55);   h[7] += h[9];
  h[9] += d[9];   h[11] ^= h[7]; h[8] ^= h[9];   h[9] = rotl64(h[9], 54);   h[8] += h[10];
  h[10] += d[10]; h[0] ^= h[8];  h[9] ^= h[10];  h[10] = rotl64(h[10], 22); h[9] += h[11];
  h[11] += d[11]; h[1] ^= h[9];  h[10] ^= h[11]; h[11] = rotl64(h[11], 46); h[10] += h[0];
}

// Takes no input; it only spreads the existing state, and end runs it three times so that the last
// block reaches the two words that are returned.
inline void endPartial(State &s) {
  uint64_t *h = s.h;
  h[11] += h[1];  h[2] ^= h[11];  h[1] = rotl64(h[1], 44);
  h[0] += h[2];   h[3] ^= h[0];   h[2] = rotl64(h[2], 15);
  h[1] += h[3];   h[4] ^= h[1];   h[3] = rotl64(h[3], 34);
  h[2] += h[4];   h[5] ^= h[2];   h[4] = rotl64(h[4], 21);
  h[3] += h[5];   h[6] ^= h[3];   h[5] = rotl64(h[5], 38);
  h[4] += h[6];   h[7] ^= h[4];   h[6] = rotl64(h[6], 33);
  h[5] += h[7];   h[8] ^= h[5];   h[7] = rotl64(h[7], 10);
  h[6] += h[8];   h[9] ^= h[6];   h[8] = rotl64(h[8], 13);
  h[7] += h[9];   h[10] ^= h[7];  h[9] = rotl64(h[9], 38);
  h[8] += h[10];  h[11] ^= h[8];  h[10] = rotl64(h[10], 53);
  h[9] += h[11];  h[0] ^= h[9];   h[11] = rotl64(h[11], 42);
  h[10] += h[0];  h[1] ^= h[10];  h[0] = rotl64(h[0], 54);
}

inline void shortMix(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3) {
  h2 = rotl64(h2, 50); h2 += h3; h0 ^= h2;
  h3 = rotl64(h3, 52); h3 += h0; h1 ^= h3;
  h0 = rotl64(h0, 30); h0 += h1; h2 ^= h0;
  h1 = rotl64(h1, 41); h1 += h2; h3 ^= h1;
  h2 = rotl64(h2, 54); h2 += h3; h0 ^= h2;
  h3 = rotl64(h3, 48); h3 += h0; h1 ^= h3;
  h0 = rotl64(h0, 38); h0 += h1; h2 ^= h0;
  h1 = rotl64(h1, 37); h1 += h2; h3 ^= h1;
  h2 = rotl64(h2, 62); h2 += h3; h0 ^= h2;
  h3 = rotl64(h3, 34); h3 += h0; h1 ^= h3;
  h0 = rotl64(h0, 5);  h0 += h1; h2 ^= h0;
  h1 = rotl64(h1, 36); h1 += h2; h3 ^= h1;
}

inline void shortEnd(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3) {
  h3 ^= h2; h2 = rotl64(h2, 15); h3 += h2;
  h0 ^= h3; h3 = rotl64(h3, 52); h0 += h3;
  h1 ^= h0; h0 = rotl64(h0, 26); h1 += h0;
  h2 ^= h1; h1 = rotl64(h1, 51); h2 += h1;
  h3 ^= h2; h2 = rotl64(h2, 28); h3 += h2;
  h0 ^= h3; h3 = rotl64(h3, 9);  h0 += h3;
  h1 ^= h0; h0 = rotl64(h0, 47); h1 += h0;
  h2 ^= h1; h1 = rotl64(h1, 54); h2 += h1;
  h3 ^= h2; h2 = rotl64(h2, 32); h3 += h2;
  h0 ^= h3; h3 = rotl64(h3, 25); h0 += h3;
  h1 ^= h0; h0 = rotl64(h0, 63); h1 += h0;
}
// clang-format on

// The last block: 96 bytes, its last byte the remainder count.
inline void end(const uint8_t *block, State &s) {
  uint64_t d[kWords];
  std::memcpy(d, block, sizeof d);
  for (size_t i = 0; i < kWords; ++i) s.h[i] += d[i];
  endPartial(s);
  endPartial(s);
  endPartial(s);
}

// Messages below 192 bytes: hash1 and hash2 carry the seeds in and the results out.
void shortHash(const uint8_t *p, uint64_t length, uint64_t &hash1, uint64_t &hash2) {
  uint64_t remainder = length % 32;
  uint64_t a = hash1, b = hash2, c = kConst, d = kConst;
  // From 16 to 31 bytes the loop runs zero times and only the 16-byte step below applies. A
  // 60-byte message takes one 32-byte pass, then the 16-byte step, and leaves 12 bytes for the
  // switch.
  if (length > 15) {
    for (const uint8_t *e = p + (length / 32) * 32; p < e; p += 32) {
      c += loadLe64(p);
      d += loadLe64(p + 8);
      shortMix(a, b, c, d);
      a += loadLe64(p + 16);
      b += loadLe64(p + 24);
    }
    if (remainder >= 16) {
      c += loadLe64(p);
      d += loadLe64(p + 8);
      shortMix(a, b, c, d);
      p += 16;
      remainder -= 16;
    }
  }
  // The length fills the top byte of d, which is wide enough for the largest short length, 191.
  // The tail has at most 15 bytes, and its last seven use only bits 0 to 55 of d, so the two don't
  // overlap.
  d += length << 56;
  switch (remainder) {
    case 15:
      d += (uint64_t)p[14] << 48;
      [[fallthrough]];
    case 14:
      d += (uint64_t)p[13] << 40;
      [[fallthrough]];
    case 13:
      d += (uint64_t)p[12] << 32;
      [[fallthrough]];
    case 12:
      // Bytes 8 to 11 are read as one word, and the break keeps the cases below from adding them
      // again. For a tail of 13, case 13 first adds p[12] at bit 32.
      d += loadLe32(p + 8);
      c += loadLe64(p);
      break;
    case 11:
      d += (uint64_t)p[10] << 16;
      [[fallthrough]];
    case 10:
      d += (uint64_t)p[9] << 8;
      [[fallthrough]];
    case 9:
      d += p[8];
      [[fallthrough]];
    case 8:
      c += loadLe64(p);
      break;
    case 7:
      c += (uint64_t)p[6] << 48;
      [[fallthrough]];
    case 6:
      c += (uint64_t)p[5] << 40;
      [[fallthrough]];
    case 5:
      c += (uint64_t)p[4] << 32;
      [[fallthrough]];
    case 4:
      c += loadLe32(p);
      break;
    case 3:
      c += (uint64_t)p[2] << 16;
      [[fallthrough]];
    case 2:
      c += (uint64_t)p[1] << 8;
      [[fallthrough]];
    case 1:
      c += p[0];
      break;
    case 0:
      // Reached whenever the tail is empty, so for a length of 0 as well as for multiples of 16.
      c += kConst;
      d += kConst;
      break;
  }
  shortEnd(a, b, c, d);
  hash1 = a;
  hash2 = b;
}

State seeded(uint64_t seed1, uint64_t seed2) {
  State s;
  // The pattern seed1, seed2, constant repeats four times to fill the twelve words.
  for (size_t i = 0; i < kWords; i += 3) {
    s.h[i] = seed1;
    s.h[i + 1] = seed2;
    s.h[i + 2] = kConst;
  }
  return s;
}

void hash128(const uint8_t *p, uint64_t length, uint64_t &hash1, uint64_t &hash2) {
  // hash1 and hash2 are both input and output, so the seeds must be in place before the call.
  if (length < kBuffer) {
    shortHash(p, length, hash1, hash2);
    return;
  }
  State s = seeded(hash1, hash2);
  const uint64_t blocks = length / kBlock;
  for (uint64_t i = 0; i < blocks; ++i, p += kBlock) mix(p, s);
  const uint64_t remainder = length - blocks * kBlock;
  uint8_t last[kBlock] = {};
  std::memcpy(last, p, remainder);
  // The tail is at most 95 bytes, so the last byte is free for the count. For 200 bytes, two
  // blocks are mixed, 8 bytes are copied and last[95] becomes 8.
  last[kBlock - 1] = (uint8_t)remainder;
  end(last, s);
  hash1 = s.h[0];
  hash2 = s.h[1];
}

// Only the two seed words are set. The other state words are filled when the stream reaches 192
// bytes, and stale buffer bytes do no harm because reads are bounded by the counts reset here.
void spookyStart(SpookyContext *c, uint64_t seed1, uint64_t seed2) {
  c->length = 0;
  c->remainder = 0;
  c->state[0] = seed1;
  c->state[1] = seed2;
}

void spookyUpdate(SpookyContext *c, const uint8_t *p, uint64_t length) {
  uint8_t *buffer = reinterpret_cast<uint8_t *>(c->buffer);
  const uint64_t total = length + c->remainder;
  // Nothing is mixed until 192 bytes are on hand, even if the buffer already holds a full 96-byte
  // block.
  if (total < kBuffer) {
    std::memcpy(buffer + c->remainder, p, length);
    c->length += length;
    c->remainder = (uint8_t)total;
    return;
  }
  State s;
  // Tests the length before this call's bytes are added: below 192 nothing has been mixed yet, so
  // the state is expanded from the seeds. Moving the addition above this test would load words
  // that were never set.
  if (c->length < kBuffer) {
    s = seeded(c->state[0], c->state[1]);
  } else {
    std::memcpy(s.h, c->state, sizeof s.h);
  }
  c->length += length;
  if (c->remainder) {
    // Fills the buffer to exactly two blocks. With 100 bytes waiting and 100 arriving, prefix is
    // 92, both halves are mixed and 8 bytes go back to the buffer.
    const uint64_t prefix = kBuffer - c->remainder;
    std::memcpy(buffer + c->remainder, p, prefix);
    mix(buffer, s);
    mix(buffer + kBlock, s);
    p += prefix;
    length -= prefix;
  }
  const uint64_t blocks = length / kBlock;
  for (uint64_t i = 0; i < blocks; ++i, p += kBlock) mix(p, s);
  const uint64_t remainder = length - blocks * kBlock;
  // The old buffer contents have been mixed by now, so the new tail can start at offset 0. It is
  // under 96 bytes, though later small updates may grow it to 191.
  std::memcpy(buffer, p, remainder);
  c->remainder = (uint8_t)remainder;
  std::memcpy(c->state, s.h, sizeof s.h);
}

// Zero-pads the buffer in place and leaves everything else, so a second final agrees.
void spookyFinal(SpookyContext *c, uint64_t &hash1, uint64_t &hash2) {
  uint8_t *buffer = reinterpret_cast<uint8_t *>(c->buffer);
  // Every byte is still in the buffer, so the short path can run over it. The seeds are copied out
  // first, which keeps the context's own copy unchanged.
  if (c->length < kBuffer) {
    hash1 = c->state[0];
    hash2 = c->state[1];
    shortHash(buffer, c->length, hash1, hash2);
    return;
  }
  State s;
  // Works on a copy, so that the closing steps don't disturb the stream's saved state.
  std::memcpy(s.h, c->state, sizeof s.h);
  uint8_t *block = buffer;
  uint64_t remainder = c->remainder;
  // The buffer can hold a full block that update put off. With 150 bytes waiting, the first 96 are
  // mixed and the other 54 are padded in the second half.
  if (remainder >= kBlock) {
    mix(block, s);
    block += kBlock;
    remainder -= kBlock;
  }
  std::memset(block + remainder, 0, kBlock - remainder);
  block[kBlock - 1] = (uint8_t)remainder;
  end(block, s);
  hash1 = s.h[0];
  hash2 = s.h[1];
}

// The narrower digests are cuts of the same hash: 64 bits is the first word, and 32 bits is the
// low half of that word.
void put(const ZynDigestAlgorithm *a, ZynDigestOut *out, uint64_t h1, uint64_t h2) {
  if (a->digestBits == 128) {
    ZynDigestOut_putU64Pair(out, h1, h2);
  } else if (a->digestBits == 64) {
    ZynDigestOut_putU64(out, h1);
  } else {
    ZynDigestOut_putU32(out, (uint32_t)h1);
  }
}

void rowReset(const ZynDigestAlgorithm *, void *context) { spookyStart(spookyOf(context), 0, 0); }

void rowUpdate(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  spookyUpdate(spookyOf(context), static_cast<const uint8_t *>(data), length);
}

void rowFinal(const ZynDigestAlgorithm *a, void *context, ZynDigestOut *out) {
  uint64_t h1 = 0, h2 = 0;
  // With no context, no mixing is done and the output words stay zero.
  if (context) spookyFinal(spookyOf(context), h1, h2);
  put(a, out, h1, h2);
}

void rowHash(const ZynDigestAlgorithm *a, const void *data, uint64_t length, ZynDigestOut *out) {
  uint64_t h1 = 0, h2 = 0;
  hash128(static_cast<const uint8_t *>(data), length, h1, h2);
  put(a, out, h1, h2);
}

// The three rows share the same functions, and digestBits is what makes put deliver a pair, one
// word or half a word.
constexpr ZynDigestAlgorithm kSpookyRow = {
    nullptr, rowReset, rowUpdate, rowFinal, rowHash, nullptr, 64, 128, 0, ZYN_SPOOKY_CONTEXT_SIZE};
constexpr ZynDigestAlgorithm kSpooky64Row = {
    nullptr, rowReset, rowUpdate, rowFinal, rowHash, nullptr, 64, 64, 0, ZYN_SPOOKY_CONTEXT_SIZE};
constexpr ZynDigestAlgorithm kSpooky32Row = {
    nullptr, rowReset, rowUpdate, rowFinal, rowHash, nullptr, 32, 32, 0, ZYN_SPOOKY_CONTEXT_SIZE};

}  // namespace

ZYN_DIGEST_ONESHOT_WRAPPERS(ZynDigestSpooky, kSpookyRow)
ZYN_DIGEST_ONESHOT_WRAPPERS(ZynDigestSpooky64, kSpooky64Row)
ZYN_DIGEST_ONESHOT_WRAPPERS(ZynDigestSpooky32, kSpooky32Row)

uint64_t ZynDigestSpooky_final(void *context, uint64_t *first, uint64_t *second) {
  return ZynDigestOps_final64Pair(&kSpookyRow, context, first, second);
}
uint64_t ZynDigestSpooky_hash(const void *data, uint64_t length, uint64_t *first,
                              uint64_t *second) {
  return ZynDigestOps_hash64Pair(&kSpookyRow, nullptr, data, length, first, second);
}
uint64_t ZynDigestSpooky64_final(void *context) {
  return ZynDigestOps_final64(&kSpooky64Row, context);
}
uint64_t ZynDigestSpooky64_hash(const void *data, uint64_t length) {
  return ZynDigestOps_hash64(&kSpooky64Row, nullptr, data, length);
}
uint32_t ZynDigestSpooky32_final(void *context) {
  return ZynDigestOps_final32(&kSpooky32Row, context);
}
uint32_t ZynDigestSpooky32_hash(const void *data, uint64_t length) {
  return ZynDigestOps_hash32(&kSpooky32Row, nullptr, data, length);
}

void ZynSpooky_init(void *context, uint64_t seed1, uint64_t seed2) {
  if (context) spookyStart(spookyOf(context), seed1, seed2);
}

uint64_t ZynSpooky_hash128(const void *data, uint64_t length, uint64_t seed1, uint64_t seed2,
                           uint64_t *out1, uint64_t *out2) {
  uint64_t h1 = seed1, h2 = seed2;
  // Null data is hashed as an empty message whatever the length says, so the result then depends
  // on the seeds alone.
  hash128(static_cast<const uint8_t *>(data ? data : ""), data ? length : 0, h1, h2);
  if (out1) *out1 = h1;
  if (out2) *out2 = h2;
  return h1;
}
