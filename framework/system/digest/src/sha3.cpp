// The Keccak-f[1600] sponge shared by the SHA-3 and Keccak rows. Input is absorbed a 64-bit lane
// at a time straight from the caller's buffer; only a partial lane (at most 7 bytes) waits in the
// context.
#include "zyndigest/sha3.h"

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Computes SHA-3 and Keccak digests of 224, 256, 384 or 512 bits, either through algorithm rows or
// through the direct init, update and finalize calls. Both routes share one context: start clears
// it and fixes the capacity, absorb XORs lanes into the state and permutes whenever the rate is
// filled, and finish adds the padding, permutes once more and leaves the digest at the front of
// the state. Between calls lane stays below the rate, and partial holds zeros above its
// partialBytes bytes. A finished context must be started again before it takes another message.
struct Sha3Context {
  uint64_t partial;
  uint64_t state[25];
  uint32_t partialBytes;
  uint32_t lane;
  uint32_t capacity;  // capacity in lanes; bit 31: Keccak padding
};
// Contexts live in raw storage of this size, so a struct that outgrows it must stop the build.
static_assert(sizeof(Sha3Context) <= ZYN_SHA3_CONTEXT_SIZE);

constexpr uint32_t kKeccakPadding = 0x80000000u;

Sha3Context *sha3Of(void *context) { return static_cast<Sha3Context *>(context); }

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

// Rotation offsets by lane x + 5y, and where rho-pi moves each lane: (x, y) -> (y, 2x + 3y).
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
// Lane 1 is (1, 0) and moves to (0, 2), so piTarget(1) = 0 + 5 * 2 = 10.
constexpr int piTarget(int i) { return (i / 5) + 5 * ((2 * (i % 5) + 3 * (i / 5)) % 5); }

void keccakF(uint64_t *st) {
  uint64_t a[25];
  std::memcpy(a, st, sizeof a);
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    // Theta is folded in here, and the result goes to a separate array because the moves would
    // otherwise overwrite lanes not yet read.
    for (int i = 0; i < 25; ++i) b[piTarget(i)] = rotl64(a[i] ^ d[i % 5], kRho[i]);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
      const int row = i - i % 5;
      // Reads come only from b, so a can be rewritten in place. The index wraps within its row of
      // five: lane 4 combines b[4] with b[0] and b[1].
      a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  std::memcpy(st, a, sizeof a);
}

// The padding flag shares the capacity word and must be masked off before the subtraction. For 256
// bits the capacity is 8 lanes, which leaves a rate of 17 lanes, or 136 bytes.
uint32_t rateOf(const Sha3Context *c) { return 25 - (c->capacity & ~kKeccakPadding); }

bool validBits(int32_t bits) { return bits == 224 || bits == 256 || bits == 384 || bits == 512; }

void start(Sha3Context *c, int32_t bits, bool keccak) {
  std::memset(c, 0, sizeof *c);
  // Capacity is twice the digest width, so in 64-bit lanes it is 2 * bits / 64 = bits / 32.
  c->capacity = (uint32_t)bits / 32 | (keccak ? kKeccakPadding : 0);
}

void absorbLane(Sha3Context *c, uint64_t lane, uint32_t rate) {
  c->state[c->lane] ^= lane;
  if (++c->lane == rate) {
    keccakF(c->state);
    c->lane = 0;
  }
}

void absorb(Sha3Context *c, const uint8_t *p, uint64_t length) {
  const uint32_t rate = rateOf(c);
  if (c->partialBytes) {
    const uint32_t room = 8 - c->partialBytes;
    // Too little input to complete the lane, so nothing reaches the state: with 5 bytes waiting,
    // room is 3, and 2 more bytes leave 7 waiting.
    if (length < room) {
      for (uint64_t i = 0; i < length; ++i)
        c->partial |= (uint64_t)p[i] << (8 * (c->partialBytes + i));
      c->partialBytes += (uint32_t)length;
      return;
    }
    for (uint32_t i = 0; i < room; ++i) c->partial |= (uint64_t)p[i] << (8 * (c->partialBytes + i));
    absorbLane(c, c->partial, rate);
    c->partial = 0;
    c->partialBytes = 0;
    p += room;
    length -= room;
  }
  // Whole blocks while the lane index is at a block start, then single lanes.
  while (length >= 8) {
    // The block path needs lane 0. Input that resumes mid-block goes lane by lane until absorbLane
    // wraps the index, after which this branch can take over.
    if (c->lane == 0 && length >= 8ull * rate) {
      for (uint32_t i = 0; i < rate; ++i) c->state[i] ^= loadLe64(p + 8 * i);
      keccakF(c->state);
      p += 8ull * rate;
      length -= 8ull * rate;
      continue;
    }
    absorbLane(c, loadLe64(p), rate);
    p += 8;
    length -= 8;
  }
  // OR-ing is enough because partial is zero here: it was either empty on entry or cleared once
  // its lane was absorbed.
  for (uint64_t i = 0; i < length; ++i) c->partial |= (uint64_t)p[i] << (8 * i);
  c->partialBytes = (uint32_t)length;
}

void finish(Sha3Context *c) {
  const uint64_t pad = (c->capacity & kKeccakPadding) ? 0x01 : 0x06;
  // The first padding byte lands just after the message. With 3 bytes waiting in SHA-3 mode, 0x06
  // is shifted by 24 bits.
  c->state[c->lane] ^= c->partial ^ (pad << (8 * c->partialBytes));
  // Sets the top bit of the last rate byte. If the message leaves just that byte free, both pads
  // meet in it, giving 0x86 for SHA-3 and 0x81 for Keccak.
  c->state[rateOf(c) - 1] ^= 0x8000000000000000ull;
  keccakF(c->state);
}

void rowReset(const ZynDigestAlgorithm *a, void *context, bool keccak) {
  // An unsupported width leaves the context untouched.
  if (validBits(a->digestBits)) start(sha3Of(context), a->digestBits, keccak);
}
void sha3Reset(const ZynDigestAlgorithm *a, void *context) { rowReset(a, context, false); }
void keccakReset(const ZynDigestAlgorithm *a, void *context) { rowReset(a, context, true); }

void rowUpdate(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  if (length) absorb(sha3Of(context), static_cast<const uint8_t *>(data), length);
}

void rowFinal(const ZynDigestAlgorithm *a, void *context, ZynDigestOut *out) {
  const uint32_t n = a->digestBits / 8;
  uint8_t *bytes = ZynDigestOut_bytes(out, n);
  if (!bytes) return;
  // Declared outside the branch so that it outlives the pointer assigned to context below.
  StackContext<ZYN_SHA3_CONTEXT_SIZE> empty;
  if (!context) {
    // The empty message of this row: its own capacity and padding.
    start(sha3Of(empty.bytes), a->digestBits, a->blockBits == 0);
    context = empty.bytes;
  }
  Sha3Context *c = sha3Of(context);
  finish(c);
  // One permutation always yields enough output: the widest digest is 64 bytes and its rate is 72.
  // Copying bytes rather than lanes suits 224 bits, which end mid-lane at 28 bytes.
  std::memcpy(bytes, c->state, n);
}

constexpr ZynDigestAlgorithm sha3Row(uint16_t bits) {
  return {nullptr,
          sha3Reset,
          rowUpdate,
          rowFinal,
          nullptr,
          nullptr,
          0,
          bits,
          (uint16_t)(1600 - 2 * bits),
          ZYN_SHA3_CONTEXT_SIZE};
}
// The zero block size is what rowFinal tests to choose Keccak padding when it has no context, so
// it must stay zero here and nonzero in sha3Row.
constexpr ZynDigestAlgorithm keccakRow(uint16_t bits) {
  return {nullptr, keccakReset, rowUpdate, rowFinal, nullptr,
          nullptr, 0,           bits,      0,        ZYN_SHA3_CONTEXT_SIZE};
}

constexpr ZynDigestAlgorithm kSha3_224Row = sha3Row(224);
constexpr ZynDigestAlgorithm kSha3_256Row = sha3Row(256);
constexpr ZynDigestAlgorithm kSha3_384Row = sha3Row(384);
constexpr ZynDigestAlgorithm kSha3_512Row = sha3Row(512);
constexpr ZynDigestAlgorithm kKeccak_224Row = keccakRow(224);
constexpr ZynDigestAlgorithm kKeccak_256Row = keccakRow(256);
constexpr ZynDigestAlgorithm kKeccak_384Row = keccakRow(384);
constexpr ZynDigestAlgorithm kKeccak_512Row = keccakRow(512);

}  // namespace

ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha3_224, kSha3_224Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha3_256, kSha3_256Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha3_384, kSha3_384Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha3_512, kSha3_512Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestKeccak_224, kKeccak_224Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestKeccak_256, kKeccak_256Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestKeccak_384, kKeccak_384Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestKeccak_512, kKeccak_512Row)

int ZynSha3_init(void *context, int32_t bits) {
  if (!context || !validBits(bits)) return 1;
  start(sha3Of(context), bits, false);
  return 0;
}
int ZynSha3_init224(void *context) { return ZynSha3_init(context, 224); }
int ZynSha3_init256(void *context) { return ZynSha3_init(context, 256); }
int ZynSha3_init384(void *context) { return ZynSha3_init(context, 384); }
int ZynSha3_init512(void *context) { return ZynSha3_init(context, 512); }

int ZynSha3_setFlags(void *context, int32_t flags) {
  // Only sets the flag; a flags value of 0 does not clear it. Call it after init, which wipes the
  // capacity word, and before finalize, which reads the flag.
  if (context && (flags & 1)) sha3Of(context)->capacity |= kKeccakPadding;
  return flags & 1;
}

void ZynSha3_update(void *context, const void *data, uint64_t length) {
  if (context && data && length)
    absorb(sha3Of(context), static_cast<const uint8_t *>(data), length);
}

// The result points into the context, so it is valid only while that storage lives and is not
// reused. The digest is its first bits / 8 bytes.
const uint8_t *ZynSha3_finalize(void *context) {
  if (!context) return nullptr;
  finish(sha3Of(context));
  return reinterpret_cast<const uint8_t *>(sha3Of(context)->state);
}

int ZynSha3_hashBuffer(int32_t bits, int32_t flags, const void *data, uint64_t length, void *output,
                       uint64_t size) {
  if (!validBits(bits) || flags < 0 || flags > 1) return 1;
  StackContext<ZYN_SHA3_CONTEXT_SIZE> memory;
  start(sha3Of(memory.bytes), bits, flags == 1);
  if (data && length) absorb(sha3Of(memory.bytes), static_cast<const uint8_t *>(data), length);
  const uint8_t *digest = ZynSha3_finalize(memory.bytes);
  // A short output buffer receives a truncated digest, and bytes beyond the digest in a longer one
  // are not written.
  if (output) std::memcpy(output, digest, std::min<uint64_t>(size, (uint64_t)bits / 8));
  return 0;
}
