// MD4 and MD5. Words are read little-endian through memcpy, so blocks are compressed where they
// lie in the caller's buffer at any alignment.
#include "zyndigest/md.h"

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Computes MD4 and MD5 as streams: a start loads these four words, a feed compresses whole 64-byte
// blocks and keeps the remainder, and a finish pads, appends the bit count and writes 16 bytes.
// The two hashes share the start words but have separate contexts and count their input
// differently. They are reached through the algorithm rows, whose finals treat a null context as
// an empty message, or through the plain init, update and final functions, which ignore null
// pointers. A finished context must be started again before the next message.
constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// ---- MD4 ----

struct Md4Context {
  // low % 64 is also the number of bytes waiting in buffer, so no separate fill count is kept.
  uint32_t low;   // bytes hashed modulo 2^29
  uint32_t high;  // bytes hashed divided by 2^29
  uint32_t state[4];
  uint8_t buffer[64];
};
// Contexts are laid over memory of the public size, which may exceed the struct but not fall short
// of it.
static_assert(sizeof(Md4Context) <= ZYN_MD4_CONTEXT_SIZE);

Md4Context *md4Of(void *context) { return static_cast<Md4Context *>(context); }

// Picks y where x has a one bit and z elsewhere, without a NOT.
#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Gives the majority of the three bits.
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
// Changes only its first argument; the calls rotate the variable names instead of moving values
// between a, b, c and d.
#define MD4_STEP(f, a, b, c, d, x, s) a = rotl32(a + f(b, c, d) + (x), s)

void md4Compress(uint32_t *state, const uint8_t *p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 16; i += 4) {
      MD4_STEP(MD4_F, a, b, c, d, x[i], 3);
      MD4_STEP(MD4_F, d, a, b, c, x[i + 1], 7);
      MD4_STEP(MD4_F, c, d, a, b, x[i + 2], 11);
      MD4_STEP(MD4_F, b, c, d, a, x[i + 3], 19);
    }
    // The second round reads the words in columns: 0, 4, 8, 12, then 1, 5, 9, 13.
    for (int i = 0; i < 4; ++i) {
      MD4_STEP(MD4_G, a, b, c, d, x[i] + 0x5A827999u, 3);
      MD4_STEP(MD4_G, d, a, b, c, x[i + 4] + 0x5A827999u, 5);
      MD4_STEP(MD4_G, c, d, a, b, x[i + 8] + 0x5A827999u, 9);
      MD4_STEP(MD4_G, b, c, d, a, x[i + 12] + 0x5A827999u, 13);
    }
    // This order with the offsets 8, 4 and 12 reads the words as 0, 8, 4, 12, 2, 10, 6, 14, 1 and
    // so on.
    for (int i : {0, 2, 1, 3}) {
      MD4_STEP(MD4_H, a, b, c, d, x[i] + 0x6ED9EBA1u, 3);
      MD4_STEP(MD4_H, d, a, b, c, x[i + 8] + 0x6ED9EBA1u, 9);
      MD4_STEP(MD4_H, c, d, a, b, x[i + 4] + 0x6ED9EBA1u, 11);
      MD4_STEP(MD4_H, b, c, d, a, x[i + 12] + 0x6ED9EBA1u, 15);
    }
    // Adding onto the state from before the block chains each block to the ones ahead of it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

// buffer is left alone, since a count of zero means none of its bytes are in use.
void md4Start(Md4Context *c) {
  c->low = c->high = 0;
  std::memcpy(c->state, kInit, sizeof kInit);
}

void md4Feed(Md4Context *c, const uint8_t *p, uint64_t length) {
  if (length == 0) return;
  const uint32_t old = c->low;
  c->low = (uint32_t)((old + length) & 0x1FFFFFFFu);
  // A sum below the old value means the 29-bit counter wrapped: old 0x1FFFFFFF plus 2 leaves low
  // at 1 and carries 1. Whole multiples of 2^29 in length are added on the next line.
  if (c->low < old) c->high += 1;
  c->high += (uint32_t)(length >> 29);
  // Taken from the old count, because low already includes the bytes of this call.
  const uint32_t waiting = old % 64;
  if (waiting) {
    const uint32_t room = 64 - waiting;
    // An exact fit does not return here but is compressed now, so at most 63 bytes wait between
    // calls.
    if (length < room) {
      std::memcpy(c->buffer + waiting, p, length);
      return;
    }
    std::memcpy(c->buffer + waiting, p, room);
    md4Compress(c->state, c->buffer, 1);
    p += room;
    length -= room;
  }
  md4Compress(c->state, p, length / 64);
  // For a length of 150, two blocks were compressed in place and the last 22 bytes, from offset
  // 128, are kept.
  std::memcpy(c->buffer, p + (length & ~63ull), length % 64);
}

void md4Finish(Md4Context *c, uint8_t *out) {
  uint32_t waiting = c->low % 64;
  c->buffer[waiting++] = 0x80;
  // The bit count needs the last 8 bytes. With 55 bytes waiting, the 0x80 brings it to 56 and one
  // block is enough; with 56 it reaches 57 and the padding spills into a second block.
  if (waiting > 56) {
    std::memset(c->buffer + waiting, 0, 64 - waiting);
    md4Compress(c->state, c->buffer, 1);
    waiting = 0;
  }
  std::memset(c->buffer + waiting, 0, 56 - waiting);
  // Turns bytes into bits; low is below 2^29, so the shift loses nothing, and high already counts
  // units of 2^32 bits.
  storeLe32(c->buffer + 56, c->low << 3);
  storeLe32(c->buffer + 60, c->high);
  md4Compress(c->state, c->buffer, 1);
  for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, c->state[i]);
  // Takes the start words away too, so the context needs md4Start before it is used again.
  std::memset(c, 0, ZYN_MD4_CONTEXT_SIZE);
}

// ---- MD5 ----

struct Md5Context {
  uint32_t state[4];
  // Message length in bits modulo 2^64, the form in which it is appended.
  uint64_t bits;
  // Ranges from 0 to 63 between calls, so the finish has room for its 0x80 byte.
  uint32_t waiting;
  uint8_t buffer[64];
};
static_assert(sizeof(Md5Context) <= ZYN_MD5_CONTEXT_SIZE);

Md5Context *md5Of(void *context) { return static_cast<Md5Context *>(context); }

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Here z selects: x where its bit is set, y elsewhere.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// k picks the message word, s the rotation and i the step constant. Unlike the MD4 step, b is
// added after rotating.
#define MD5_STEP(f, a, b, c, d, k, s, i) a = b + rotl32(a + f(b, c, d) + x[k] + kT[i], s)

void md5Compress(uint32_t *state, const uint8_t *p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // clang-format off
    MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0);   MD5_STEP(MD5_F, d, a, b, c, 1, 12, 1);
    MD5_STEP(MD5_F, c, d, a, b, 2, 17, 2);  MD5_STEP(MD5_F, b, c, d, a, 3, 22, 3);
    MD5_STEP(MD5_F, a, b, c, d, 4, 7, 4);   MD5_STEP(MD5_F, d, a, b, c, 5, 12, 5);
    MD5_STEP(MD5_F, c, d, a, b, 6, 17, 6);  MD5_STEP(MD5_F, b, c, d, a, 7, 22, 7);
    MD5_STEP(MD5_F, a, b, c, d, 8, 7, 8);   MD5_STEP(MD5_F, d, a, b, c, 9, 12, 9);
    MD5_STEP(MD5_F, c, d, a, b, 10, 17, 10); MD5_STEP(MD5_F, b, c, d, a, 11, 22, 11);
    MD5_STEP(MD5_F, a, b, c, d, 12, 7, 12); MD5_STEP(MD5_F, d, a, b, c, 13, 12, 13);
    MD5_STEP(MD5_F, c, d, a, b, 14, 17, 14); MD5_STEP(MD5_F, b, c, d, a, 15, 22, 15);
    // The second round moves through the words by 5 modulo 16, starting at 1: 1, 6, 11, 0.
    MD5_STEP(MD5_G, a, b, c, d, 1, 5, 16);  MD5_STEP(MD5_G, d, a, b, c, 6, 9, 17);
    MD5_STEP(MD5_G, c, d, a, b, 11, 14, 18); MD5_STEP(MD5_G, b, c, d, a, 0, 20, 19);
    MD5_STEP(MD5_G, a, b, c, d, 5, 5, 20);  MD5_STEP(MD5_G, d, a, b, c, 10, 9, 21);
    MD5_STEP(MD5_G, c, d, a, b, 15, 14, 22); MD5_STEP(MD5_G, b, c, d, a, 4, 20, 23);
    MD5_STEP(MD5_G, a, b, c, d, 9, 5, 24);  MD5_STEP(MD5_G, d, a, b, c, 14, 9, 25);
    MD5_STEP(MD5_G, c, d, a, b, 3, 14, 26); MD5_STEP(MD5_G, b, c, d, a, 8, 20, 27);
    MD5_STEP(MD5_G, a, b, c, d, 13, 5, 28); MD5_STEP(MD5_G, d, a, b, c, 2, 9, 29);
    MD5_STEP(MD5_G, c, d, a, b, 7, 14, 30); MD5_STEP(MD5_G, b, c, d, a, 12, 20, 31);
    // The third round moves by 3 from word 5: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, 5, 4, 32);  MD5_STEP(MD5_H, d, a, b, c, 8, 11, 33);
    MD5_STEP(MD5_H, c, d, a, b, 11, 16, 34); MD5_STEP(MD5_H, b, c, d, a, 14, 23, 35);
    MD5_STEP(MD5_H, a, b, c, d, 1, 4, 36);  MD5_STEP(MD5_H, d, a, b, c, 4, 11, 37);
    MD5_STEP(MD5_H, c, d, a, b, 7, 16, 38); MD5_STEP(MD5_H, b, c, d, a, 10, 23, 39);
    MD5_STEP(MD5_H, a, b, c, d, 13, 4, 40); MD5_STEP(MD5_H, d, a, b, c, 0, 11, 41);
    MD5_STEP(MD5_H, c, d, a, b, 3, 16, 42); MD5_STEP(MD5_H, b, c, d, a, 6, 23, 43);
    MD5_STEP(MD5_H, a, b, c, d, 9, 4, 44);  MD5_STEP(MD5_H, d, a, b, c, 12, 11, 45);
    MD5_STEP(MD5_H, c, d, a, b, 15, 16, 46); MD5_STEP(MD5_H, b, c, d, a, 2, 23, 47);
    // The fourth round moves by 7 from word 0: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, 0, 6, 48);  MD5_STEP(MD5_I, d, a, b, c, 7, 10, 49);
    MD5_STEP(MD5_I, c, d, a, b, 14, 15, 50); MD5_STEP(MD5_I, b, c, d, a, 5, 21, 51);
    MD5_STEP(MD5_I, a, b, c, d, 12, 6, 52); MD5_STEP(MD5_I, d, a, b, c, 3, 10, 53);
    MD5_STEP(MD5_I, c, d, a, b, 10, 15, 54); MD5_STEP(MD5_I, b, c, d, a, 1, 21, 55);
    MD5_STEP(MD5_I, a, b, c, d, 8, 6, 56);  MD5_STEP(MD5_I, d, a, b, c, 15, 10, 57);
    MD5_STEP(MD5_I, c, d, a, b, 6, 15, 58); MD5_STEP(MD5_I, b, c, d, a, 13, 21, 59);
    MD5_STEP(MD5_I, a, b, c, d, 4, 6, 60);  MD5_STEP(MD5_I, d, a, b, c, 11, 10, 61);
    MD5_STEP(MD5_I, c, d, a, b, 2, 15, 62); MD5_STEP(MD5_I, b, c, d, a, 9, 21, 63);
    // clang-format on
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

void md5Start(Md5Context *c) {
  std::memcpy(c->state, kInit, sizeof kInit);
  c->bits = 0;
  c->waiting = 0;
  std::memset(c->buffer, 0, sizeof c->buffer);
}

void md5Feed(Md5Context *c, const uint8_t *p, uint64_t length) {
  if (length == 0) return;
  c->bits += length * 8;
  if (c->waiting) {
    const uint32_t room = 64 - c->waiting;
    if (length < room) {
      std::memcpy(c->buffer + c->waiting, p, length);
      c->waiting += (uint32_t)length;
      return;
    }
    std::memcpy(c->buffer + c->waiting, p, room);
    md5Compress(c->state, c->buffer, 1);
    p += room;
    length -= room;
  }
  md5Compress(c->state, p, length / 64);
  // Assigned rather than added to, since bytes that waited before this call have been compressed
  // by now.
  c->waiting = (uint32_t)(length % 64);
  std::memcpy(c->buffer, p + (length & ~63ull), c->waiting);
}

// Pads as md4Finish does, but does not clear the context: state and buffer stay as the last block
// left them, so md5Start has to come before reuse.
void md5Finish(Md5Context *c, uint8_t *out) {
  uint32_t w = c->waiting;
  c->buffer[w++] = 0x80;
  if (w > 56) {
    std::memset(c->buffer + w, 0, 64 - w);
    md5Compress(c->state, c->buffer, 1);
    w = 0;
  }
  std::memset(c->buffer + w, 0, 56 - w);
  storeLe64(c->buffer + 56, c->bits);
  md5Compress(c->state, c->buffer, 1);
  for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, c->state[i]);
}

// ---- Rows ----

void md4Reset(const ZynDigestAlgorithm *, void *context) { md4Start(md4Of(context)); }
void md4Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  md4Feed(md4Of(context), static_cast<const uint8_t *>(data), length);
}
void md4Final(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  uint8_t *bytes = ZynDigestOut_bytes(out, 16);
  // Without room for the 16 bytes the context is left unfinished.
  if (!bytes) return;
  StackContext<ZYN_MD4_CONTEXT_SIZE> empty;
  // A freshly started stack context stands in for a null one, which yields the digest of the empty
  // message.
  if (!context) {
    md4Start(md4Of(empty.bytes));
    context = empty.bytes;
  }
  md4Finish(md4Of(context), bytes);
}

void md5Reset(const ZynDigestAlgorithm *, void *context) { md5Start(md5Of(context)); }
void md5Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  md5Feed(md5Of(context), static_cast<const uint8_t *>(data), length);
}
void md5Final(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  uint8_t *bytes = ZynDigestOut_bytes(out, 16);
  if (!bytes) return;
  StackContext<ZYN_MD5_CONTEXT_SIZE> empty;
  if (!context) {
    md5Start(md5Of(empty.bytes));
    context = empty.bytes;
  }
  md5Finish(md5Of(context), bytes);
}

// 128 and 512 are the 16-byte digest and the 64-byte block in bits.
constexpr ZynDigestAlgorithm kMd4Row = {
    nullptr, md4Reset, md4Update, md4Final, nullptr, nullptr, 0, 128, 512, ZYN_MD4_CONTEXT_SIZE};
constexpr ZynDigestAlgorithm kMd5Row = {
    nullptr, md5Reset, md5Update, md5Final, nullptr, nullptr, 0, 128, 512, ZYN_MD5_CONTEXT_SIZE};

}  // namespace

ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestMd4, kMd4Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestMd5, kMd5Row)

void ZynMd4_init(void *context) {
  if (context) md4Start(md4Of(context));
}
void ZynMd4_update(void *context, const void *data, uint64_t length) {
  if (context && data) md4Feed(md4Of(context), static_cast<const uint8_t *>(data), length);
}
// Takes the output first, whereas ZynMd5_final takes the context first.
void ZynMd4_final(uint8_t *output, void *context) {
  if (context && output) md4Finish(md4Of(context), output);
}
void ZynMd5_init(void *context) {
  if (context) md5Start(md5Of(context));
}
void ZynMd5_update(void *context, const void *data, uint64_t length) {
  if (context && data) md5Feed(md5Of(context), static_cast<const uint8_t *>(data), length);
}
void ZynMd5_final(void *context, uint8_t *output) {
  if (context && output) md5Finish(md5Of(context), output);
}
