// lookup3 (streaming and one-shot), lookup2 and one-at-a-time. The streaming lookup3 keeps the
// last 1 to 12 bytes back until the final, so that the final always mixes a last block the way
// the one-shot does.
#include "zyndigest/jenkins.h"

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Runs three non-cryptographic hashes as streams, each through a reset, update and final that
// share a flat context and are reached through the constant rows near the end. lookup3 and lookup2
// add 12-byte blocks into three words and scramble them, with a tail buffer joining bytes across
// updates; one-at-a-time needs a single word. mix3 stirs a lookup3 block that has more input
// behind it, and final3 closes the last one. lookup3Hash makes one pass over complete input and
// also starts from its length, which a stream cannot know at reset.
inline void mix3(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= c;
  a ^= rotl32(c, 4);
  c += b;
  b -= a;
  b ^= rotl32(a, 6);
  a += c;
  c -= b;
  c ^= rotl32(b, 8);
  b += a;
  a -= c;
  a ^= rotl32(c, 16);
  c += b;
  b -= a;
  b ^= rotl32(a, 19);
  a += c;
  c -= b;
  c ^= rotl32(b, 4);
  b += a;
}

// Runs once, after the last block has been added. c is changed last and is the main result; b
// serves as the second word.
inline void final3(uint32_t &a, uint32_t &b, uint32_t &c) {
  c ^= b;
  c -= rotl32(b, 14);
  a ^= c;
  a -= rotl32(c, 11);
  b ^= a;
  b -= rotl32(a, 25);
  c ^= b;
  c -= rotl32(b, 16);
  a ^= c;
  a -= rotl32(c, 4);
  b ^= a;
  b -= rotl32(a, 14);
  c ^= b;
  c -= rotl32(b, 24);
}

// Adds 1 to 12 bytes as lookup3 adds its last block: little-endian words, zero-padded.
inline void addLast(uint32_t &a, uint32_t &b, uint32_t &c, const uint8_t *p, uint32_t n) {
  // The zeroed copy lets three whole words be read without running past p. With n of 5, a gets
  // four bytes, b gets one and c gets zero.
  uint8_t block[12] = {};
  std::memcpy(block, p, n);
  a += loadLe32(block);
  b += loadLe32(block + 4);
  c += loadLe32(block + 8);
}

struct Lookup3Context {
  uint32_t a, b, c;
  // Ranges from 0 to 12. Between updates it is 0 only while no input has come, and 12 means a full
  // block held back.
  uint32_t tailCount;
  uint8_t tail[12];
};
// The rows below repeat this size as a plain number, so a new layout has to change both.
static_assert(sizeof(Lookup3Context) == 28);

Lookup3Context *lookup3Of(void *context) { return static_cast<Lookup3Context *>(context); }

void lookup3Reset(const ZynDigestAlgorithm *, void *context) {
  Lookup3Context *s = lookup3Of(context);
  s->a = s->b = s->c = 0xdeadbeefu;
  s->tailCount = 0;
  std::memset(s->tail, 0, sizeof s->tail);
}

void lookup3Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  Lookup3Context *s = lookup3Of(context);
  const auto *p = static_cast<const uint8_t *>(data);
  // Working copies, stored at the end. The early returns below come before any mixing, so they
  // have nothing to write back.
  uint32_t a = s->a, b = s->b, c = s->c;
  if (s->tailCount > 0) {
    if (length == 0) return;
    // A tail that is already full leaves no room, so nothing is copied and the held block is mixed
    // below, now that more input follows it.
    const uint64_t take = std::min<uint64_t>(12 - s->tailCount, length);
    std::memcpy(s->tail + s->tailCount, p, take);
    s->tailCount += (uint32_t)take;
    p += take;
    length -= take;
    // A full tail waits for the next byte: it may be the last block.
    if (length == 0) return;
    a += loadLe32(s->tail);
    b += loadLe32(s->tail + 4);
    c += loadLe32(s->tail + 8);
    mix3(a, b, c);
    s->tailCount = 0;
  }
  // Stops with 12 bytes left, not 0: 24 bytes into an empty context mix one block and hold the
  // other back for the final.
  for (; length > 12; p += 12, length -= 12) {
    a += loadLe32(p);
    b += loadLe32(p + 4);
    c += loadLe32(p + 8);
    mix3(a, b, c);
  }
  if (length > 0) {
    std::memcpy(s->tail, p, length);
    s->tailCount = (uint32_t)length;
  }
  s->a = a;
  s->b = b;
  s->c = c;
}

// Both lookup3 rows share their functions; the digest width decides between c alone and c followed
// by b.
void putLookup3(const ZynDigestAlgorithm *algorithm, ZynDigestOut *out, uint32_t c, uint32_t b) {
  if (algorithm->digestBits < 64) {
    ZynDigestOut_putU32(out, c);
  } else {
    ZynDigestOut_putU32Pair(out, c, b);
  }
}

// The final mixes the tail into the context itself: a second final mixes it again.
void lookup3Final(const ZynDigestAlgorithm *algorithm, void *context, ZynDigestOut *out) {
  if (!context) {
    putLookup3(algorithm, out, 0, 0);
    return;
  }
  Lookup3Context *s = lookup3Of(context);
  // No tail means no input came, and the start values go out unmixed.
  if (s->tailCount > 0) {
    addLast(s->a, s->b, s->c, s->tail, s->tailCount);
    final3(s->a, s->b, s->c);
  }
  putLookup3(algorithm, out, s->c, s->b);
}

void lookup3OneShot(const ZynDigestAlgorithm *algorithm, const void *data, uint64_t length,
                    ZynDigestOut *out) {
  uint32_t c = 0, b = 0;
  zyndigest::detail::lookup3Hash(data, length, &c, &b);
  putLookup3(algorithm, out, c, b);
}

struct Lookup2Context {
  uint8_t tail[12];
  // Ranges from 0 to 11 between updates, because lookup2 mixes a full block at once.
  uint32_t tailCount;
  // Message length modulo 2^32, added into c by the final.
  uint32_t total;
  uint32_t a, b, c;
};
static_assert(sizeof(Lookup2Context) == 32);

Lookup2Context *lookup2Of(void *context) { return static_cast<Lookup2Context *>(context); }

// clang-format off
inline void mix2(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}
// clang-format on

void lookup2Reset(const ZynDigestAlgorithm *, void *context) {
  Lookup2Context *s = lookup2Of(context);
  std::memset(s->tail, 0, sizeof s->tail);
  s->tailCount = 0;
  s->total = 0;
  s->a = s->b = 0x9e3779b9u;
  s->c = 0;
}

void lookup2Block(Lookup2Context *s, const uint8_t *p) {
  s->a += loadLe32(p);
  s->b += loadLe32(p + 4);
  s->c += loadLe32(p + 8);
  mix2(s->a, s->b, s->c);
}

void lookup2Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  Lookup2Context *s = lookup2Of(context);
  const auto *p = static_cast<const uint8_t *>(data);
  s->total += (uint32_t)length;
  if (s->tailCount > 0) {
    const uint64_t take = std::min<uint64_t>(12 - s->tailCount, length);
    std::memcpy(s->tail + s->tailCount, p, take);
    s->tailCount += (uint32_t)take;
    p += take;
    length -= take;
    if (s->tailCount < 12) return;
    lookup2Block(s, s->tail);
    s->tailCount = 0;
  }
  for (; length >= 12; p += 12, length -= 12) lookup2Block(s, p);
  std::memcpy(s->tail, p, length);
  s->tailCount = (uint32_t)length;
}

// The final works on copies: it can be repeated.
void lookup2Final(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  if (!context) {
    ZynDigestOut_putU32(out, 0);
    return;
  }
  const Lookup2Context *s = lookup2Of(context);
  uint32_t a = s->a, b = s->b, c = s->c + s->total;
  uint8_t last[12] = {};
  std::memcpy(last, s->tail, s->tailCount);
  // Bytes 8 to 10 go above c's low byte, which the length took.
  a += loadLe32(last);
  b += loadLe32(last + 4);
  // With 10 tail bytes, byte 8 goes to bits 8 to 15, byte 9 to bits 16 to 23, and the top byte
  // adds zero.
  c += (uint32_t)last[8] << 8 | (uint32_t)last[9] << 16 | (uint32_t)last[10] << 24;
  // Needed even with an empty tail, because the length has only now been added.
  mix2(a, b, c);
  ZynDigestOut_putU32(out, c);
}

void oneReset(const ZynDigestAlgorithm *, void *context) { storeLe32(context, 0); }

// Each byte is absorbed completely before the next, so no tail is kept and splitting the input
// differently gives the same hash.
void oneUpdate(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t h = loadLe32(context);
  for (uint64_t i = 0; i < length; ++i) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  storeLe32(context, h);
}

void oneFinal(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  if (!context) {
    ZynDigestOut_putU32(out, 0);
    return;
  }
  // Works on a local copy, so the context stays as it was and the final can be repeated.
  uint32_t h = loadLe32(context);
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  ZynDigestOut_putU32(out, h);
}

constexpr ZynDigestAlgorithm kLookup3Row = {
    nullptr, lookup3Reset, lookup3Update, lookup3Final, lookup3OneShot, nullptr, 32, 32, 0, 28};
// Same hooks and context as the row above; the 64 is the digestBits value that makes putLookup3
// emit both words.
constexpr ZynDigestAlgorithm kLookup3x2Row = {
    nullptr, lookup3Reset, lookup3Update, lookup3Final, lookup3OneShot, nullptr, 32, 64, 0, 28};
constexpr ZynDigestAlgorithm kJenkinsRow = {
    nullptr, lookup2Reset, lookup2Update, lookup2Final, nullptr, nullptr, 32, 32, 0, 32};
constexpr ZynDigestAlgorithm kOneatatimeRow = {nullptr, oneReset, oneUpdate, oneFinal, nullptr,
                                               nullptr, 32,       32,        0,        4};

}  // namespace

namespace zyndigest::detail {

// c and b carry seeds in and results out, so the caller has to set both first; lookup3OneShot
// passes zeros.
void lookup3Hash(const void *data, uint64_t length, uint32_t *c, uint32_t *b) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t a, bb, cc;
  a = bb = cc = 0xdeadbeefu + (uint32_t)length + *c;
  cc += *b;
  for (; length > 12; p += 12, length -= 12) {
    a += loadLe32(p);
    bb += loadLe32(p + 4);
    cc += loadLe32(p + 8);
    mix3(a, bb, cc);
  }
  // Empty input skips the last scramble: with zero seeds both results are 0xdeadbeef.
  if (length > 0) {
    addLast(a, bb, cc, p, (uint32_t)length);
    final3(a, bb, cc);
  }
  *c = cc;
  *b = bb;
}

}  // namespace zyndigest::detail

ZYN_DIGEST_WORD_WRAPPERS(ZynDigestJenkins, kJenkinsRow, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestOneatatime, kOneatatimeRow, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_ONESHOT_WRAPPERS(ZynDigestLookup3, kLookup3Row)

uint32_t ZynDigestLookup3_final(void *context) {
  return ZynDigestOps_final32(&kLookup3Row, context);
}
uint32_t ZynDigestLookup3_hash(const void *data, uint64_t length) {
  return ZynDigestOps_hash32(&kLookup3Row, nullptr, data, length);
}

ZYN_DIGEST_ONESHOT_WRAPPERS(ZynDigestLookup3x2, kLookup3x2Row)

uint32_t ZynDigestLookup3x2_final(void *context, uint32_t *second) {
  return ZynDigestOps_final32Pair(&kLookup3x2Row, context, second);
}
uint32_t ZynDigestLookup3x2_hash(const void *data, uint64_t length, uint32_t *second) {
  return ZynDigestOps_hash32Pair(&kLookup3x2Row, nullptr, data, length, second);
}
