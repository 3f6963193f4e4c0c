// SHA-1 and SHA-2. Whole blocks are compressed where they lie in the caller's buffer; only a
// partial block waits in the context. SHA-224/256 carry a flag chosen at start: 1 compresses
// with the SHA extensions (SSSE3 and SSE4.1 shuffles around them), 0 with the portable code;
// both give the same bytes.
#include "zyndigest/sha.h"

#include <immintrin.h>

#include <atomic>

#include "zyndigest_internal.h"
#include "zynsal/cpu.h"
#include "zynsal/sysinfo.h"

using namespace zyndigest::detail;

namespace {

// Computes SHA-1 and SHA-2 digests over messages that arrive in pieces. Three engines, one for
// SHA-1, one for SHA-224/256 and one for the SHA-384/512 family, each go through start, feed and
// finish on a context in the caller's memory. The algorithm rows and the ZynSha functions are two
// entrances to the same engines. Variants within an engine differ only in their starting words and
// in how much of the state is output, and the context does not record the variant, so start and
// finish have to be chosen as a pair. The flag declared here is shared by all threads and is
// consulted when a SHA-224/256 context starts.
std::atomic<bool> gPortableOnly{false};

// Every instruction set named in the target attribute of the hardware code has to be present,
// since running it on a processor without one would fault. Under Valgrind the portable code is
// used.
bool useHardware() {
  return !gPortableOnly.load(std::memory_order_relaxed) && ZynCPU_hasSHA() && ZynCPU_hasSSSE3() &&
         ZynCPU_hasSSE41() && !ZynSystem_isValgrind();
}

// ---- Constants ----

alignas(16) constexpr uint32_t kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// These are the upper halves of the words in kIv512.
constexpr uint32_t kIv256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
// These are the lower halves of the words in kIv384.
constexpr uint32_t kIv224[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
constexpr uint64_t kIv512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
constexpr uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
constexpr uint64_t kIv512_224[8] = {
    0x8c3d37c819544da2ull, 0x73e1996689dcd4d6ull, 0x1dfab7ae32ff9c82ull, 0x679dd514582f9fcfull,
    0x0f6d2b697bd44da8ull, 0x77e36f7304c48942ull, 0x3f9d85a86a1d36c8ull, 0x1112e6ad91d692a1ull};
constexpr uint64_t kIv512_256[8] = {
    0x22312194fc2bf72cull, 0x9f555fa3c84c64c2ull, 0x2393b86b6f53b151ull, 0x963877195940eabdull,
    0x96283ee2a88effe3ull, 0xbe5e1e2553863992ull, 0x2b0199fc2c85b8aaull, 0x0eb72ddc81c52ca2ull};
constexpr uint32_t kIv1[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

// ---- Contexts ----

struct Sha1Context {
  uint32_t h[5];
  uint64_t bits;
  uint8_t buffer[64];
  uint8_t waiting;
};
// Has no field for the fill of the buffer: it is count % 64, so count and buffer must change
// together.
struct Sha256Context {
  uint32_t h[8];
  uint64_t count;  // bytes hashed
  uint8_t buffer[64];
  // Fixed at start, so that one message is compressed by the same routine throughout.
  uint8_t hardware;
};
// The fill of the buffer is count[0] % 128; the high word does not matter for it, since 2^64 is a
// multiple of 128.
struct Sha512Context {
  uint64_t h[8];
  uint64_t count[2];  // bytes hashed, low word then high word
  uint8_t buffer[128];
};
// Callers reserve memory by the public size constants without seeing these structs, so a struct
// that outgrows its constant must stop the build.
static_assert(sizeof(Sha1Context) <= ZYN_SHA1_CONTEXT_SIZE);
static_assert(sizeof(Sha256Context) <= ZYN_SHA256_CONTEXT_SIZE);
static_assert(sizeof(Sha512Context) <= ZYN_SHA512_CONTEXT_SIZE);

// ---- SHA-1 ----

#define SHA1_ROUND(a, b, c, d, e, f, k, w) \
  do {                                     \
    e += rotl32(a, 5) + (f) + (k) + (w);   \
    b = rotl32(b, 30);                     \
  } while (0)

// Folds whole 64-byte blocks into the five state words. Zero blocks leave the state unchanged,
// which lets the feed call it without a check.
void sha1Compress(uint32_t *state, const uint8_t *p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Makes message word t from those 3, 8, 14 and 16 places back, in a ring of 16 slots: for t =
    // 16 it reads slots 13, 8, 2 and 0 and overwrites slot 0. Each t must be asked for once and in
    // rising order. That holds only while SHA1_ROUND expands its w argument exactly once, because
    // the call has a side effect.
    auto next = [&](int t) {
      uint32_t v = rotl32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = v;
      return v;
    };
// Rather than moving five variables after each round, the next round is given them under shifted
// names. After five rounds the names are back where they began, so calls can simply follow each
// other.
#define SHA1_FIVE(F, K, W0, W1, W2, W3, W4)     \
  SHA1_ROUND(a, b, c, d, e, F(b, c, d), K, W0); \
  SHA1_ROUND(e, a, b, c, d, F(a, b, c), K, W1); \
  SHA1_ROUND(d, e, a, b, c, F(e, a, b), K, W2); \
  SHA1_ROUND(c, d, e, a, b, F(d, e, a), K, W3); \
  SHA1_ROUND(b, c, d, e, a, F(c, d, e), K, W4)
// Takes the bit of y where x is 1 and the bit of z where x is 0, without needing a complement.
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
    SHA1_FIVE(SHA1_CH, 0x5A827999u, w[0], w[1], w[2], w[3], w[4]);
    SHA1_FIVE(SHA1_CH, 0x5A827999u, w[5], w[6], w[7], w[8], w[9]);
    SHA1_FIVE(SHA1_CH, 0x5A827999u, w[10], w[11], w[12], w[13], w[14]);
    // The first 16 rounds use the block's own words; from round 16 on they come from the schedule.
    SHA1_FIVE(SHA1_CH, 0x5A827999u, w[15], next(16), next(17), next(18), next(19));
    for (int t = 20; t < 40; t += 5) {
      SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, next(t), next(t + 1), next(t + 2), next(t + 3),
                next(t + 4));
    }
    for (int t = 40; t < 60; t += 5) {
      SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, next(t), next(t + 1), next(t + 2), next(t + 3), next(t + 4));
    }
    for (int t = 60; t < 80; t += 5) {
      SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, next(t), next(t + 1), next(t + 2), next(t + 3),
                next(t + 4));
    }
    // The state from before the block is added to the result of its rounds, which links each block
    // to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

void sha1Start(Sha1Context *c) {
  std::memcpy(c->h, kIv1, sizeof kIv1);
  c->bits = 0;
  c->waiting = 0;
  std::memset(c->buffer, 0, sizeof c->buffer);
}

// Tops up a partial block first, then compresses whole blocks in place and keeps the rest. With 10
// bytes waiting and 200 arriving, 54 complete the buffer, 128 are compressed directly and 18 are
// kept. Callers pass a non-zero length.
void sha1Feed(Sha1Context *c, const uint8_t *p, uint64_t length) {
  c->bits += length * 8;
  if (c->waiting) {
    const uint64_t take = std::min<uint64_t>(64 - c->waiting, length);
    std::memcpy(c->buffer + c->waiting, p, take);
    c->waiting = (uint8_t)(c->waiting + take);
    p += take;
    length -= take;
    // Leaving here matters: the code below sets waiting to length % 64, now 0, which would forget
    // the bytes just buffered.
    if (c->waiting < 64) return;
    sha1Compress(c->h, c->buffer, 1);
    c->waiting = 0;
  }
  sha1Compress(c->h, p, length / 64);
  c->waiting = (uint8_t)(length % 64);
  std::memcpy(c->buffer, p + (length & ~63ull), c->waiting);
}

// Appends the 0x80 marker, zeros and the bit count, compresses, and writes 20 bytes. The state
// words then hold the padded result, so the context has to be started again before another
// message.
void sha1Finish(Sha1Context *c, uint8_t *out) {
  uint32_t w = c->waiting;
  c->buffer[w++] = 0x80;
  // The count needs the last 8 bytes of a block. With 55 bytes waiting the marker brings w to 56
  // and one block is enough; with 56 it reaches 57, so this block is filled with zeros and the
  // count goes into a second one.
  if (w > 56) {
    std::memset(c->buffer + w, 0, 64 - w);
    sha1Compress(c->h, c->buffer, 1);
    w = 0;
  }
  std::memset(c->buffer + w, 0, 56 - w);
  storeBe64(c->buffer + 56, c->bits);
  sha1Compress(c->h, c->buffer, 1);
  for (int i = 0; i < 5; ++i) storeBe32(out + 4 * i, c->h[i]);
}

// ---- SHA-256, portable ----

inline uint32_t bigSigma0(uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
// These helpers have 64-bit overloads further down, with other rotation distances; the type of the
// argument selects the set.
inline uint32_t bigSigma1(uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
inline uint32_t smallSigma0(uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

// One round that updates only two variables: d becomes the next e and h the next a. The remaining
// shift is done by renaming the arguments. It expects a 16-word ring w in the surrounding scope.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                          \
  do {                                                                                   \
    uint32_t t1 = h + bigSigma1(e) + ((g) ^ ((e) & ((f) ^ (g)))) + kK256[i] + w[(i)&15]; \
    d += t1;                                                                             \
    h = t1 + bigSigma0(a) + (((a) & (b)) | ((c) & ((a) | (b))));                         \
  } while (0)

// Eight rounds bring the renamed variables back to their starting order, so this can be repeated
// with i raised by 8.
#define SHA256_EIGHT(i)                        \
  SHA256_ROUND(a, b, c, d, e, f, g, h, i);     \
  SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7)

// Compresses whole blocks without special instructions: 16 rounds on the block's words, then three
// times 16 rounds on words derived from them.
void sha256Portable(uint32_t *state, const uint8_t *p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA256_EIGHT(0);
    SHA256_EIGHT(8);
    for (int i = 16; i < 64; i += 16) {
#pragma GCC unroll 16
      // Extends the schedule in place. Slot j still holds the word from 16 places back, and the
      // others read are 2, 7 and 15 back. The order must rise: at j = 2 the word two back is the
      // one just written to slot 0, while at j = 0 slot 14 still holds the previous group.
      for (int j = 0; j < 16; ++j) {
        w[j] += smallSigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + smallSigma0(w[(j + 1) & 15]);
      }
      SHA256_EIGHT(i);
      SHA256_EIGHT(i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// ---- SHA-256 with the SHA extensions ----

#define ZYN_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds with the message words w of group g.
ZYN_SHA_NI inline void sha256Rounds(__m128i &s0, __m128i &s1, __m128i w, int g) {
  // Adds the round constants in advance, as the round instruction expects word plus constant.
  // Groups start at multiples of four constants, which keeps the load aligned.
  const __m128i m =
      _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i *>(kK256 + 4 * g)));
  // Each instruction performs two rounds and yields the new ABEF, while the old ABEF serves as the
  // new CDGH. After the first, s1 and s0 have swapped roles; the second swaps them back.
  s1 = _mm_sha256rnds2_epu32(s1, s0, m);
  // The instruction reads only the low two words of its last operand, so the shuffle brings the
  // upper two down for rounds three and four.
  s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(m, 0x0E));
}

// The next group of message words from the four before it (w0 oldest).
ZYN_SHA_NI inline __m128i sha256Next(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // msg1 combines the words 16 and 15 back, and the alignr supplies those 7 back: for words 16 to
  // 19 it picks 9 to 12 out of w2 and w3. msg2 comes last because the upper two new words depend
  // on the lower two.
  return _mm_sha256msg2_epu32(
      _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

// Does the same work as sha256Portable on the same a to h layout in memory, so either can continue
// from a state the other left. The rearranged form exists only within this call.
ZYN_SHA_NI void sha256Hardware(uint32_t *state, const uint8_t *p, uint64_t blocks) {
  // Reverses the bytes in each 32-bit lane, since the message words are big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The instructions keep the state as the words ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
  __m128i s1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
  // tmp holds the lanes b, a, d, c and s1 holds h, g, f, e, lowest first. Joining the upper half
  // of s1 with the lower half of tmp gives f, e, b, a, which is ABEF read from the top.
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
  // Must follow the line above, which still needs the f and e lanes that this one replaces with d
  // and c.
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    // Kept for the addition after the rounds, because s0 and s1 are overwritten by them.
    const __m128i abef = s0, cdgh = s1;
    const __m128i *in = reinterpret_cast<const __m128i *>(p);
    // Unaligned loads, because blocks are read from the caller's buffer at whatever address it
    // has.
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
    sha256Rounds(s0, s1, m0, 0);
    sha256Rounds(s0, s1, m1, 1);
    sha256Rounds(s0, s1, m2, 2);
    sha256Rounds(s0, s1, m3, 3);
    // Each step replaces the oldest of the four groups, so the arguments rotate with the oldest
    // first. Here g counts groups of four rounds: g = 4 makes words 16 to 19, and the loop ends
    // after round 63.
    for (int g = 4; g < 16; g += 4) {
      m0 = sha256Next(m0, m1, m2, m3);
      sha256Rounds(s0, s1, m0, g);
      m1 = sha256Next(m1, m2, m3, m0);
      sha256Rounds(s0, s1, m1, g + 1);
      m2 = sha256Next(m2, m3, m0, m1);
      sha256Rounds(s0, s1, m2, g + 2);
      m3 = sha256Next(m3, m0, m1, m2);
      sha256Rounds(s0, s1, m3, g + 3);
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  // Undoes the arrangement from the start: tmp becomes a, b, e, f and s1 becomes g, h, c, d, from
  // which the two stores assemble a to d and e to h.
  tmp = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(tmp, s1, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(s1, tmp, 8));
}

void sha256Compress(Sha256Context *c, const uint8_t *p, uint64_t blocks) {
  // With nothing to compress, this avoids rearranging the state and putting it back.
  if (blocks == 0) return;
  if (c->hardware) {
    sha256Hardware(c->h, p, blocks);
  } else {
    sha256Portable(c->h, p, blocks);
  }
}

// Takes eight starting words, which are all that tells SHA-224 from SHA-256 until the finish. A
// later change of the portable flag does not reach a context already started.
void sha256Start(Sha256Context *c, const uint32_t *iv) {
  std::memcpy(c->h, iv, 32);
  c->count = 0;
  std::memset(c->buffer, 0, sizeof c->buffer);
  c->hardware = useHardware() ? 1 : 0;
}

void sha256Feed(Sha256Context *c, const uint8_t *p, uint64_t length) {
  // A zero length may come with a null pointer, which must not get as far as the copies below.
  if (length == 0) return;
  // Read before count changes, since the fill of the buffer is derived from it.
  const uint32_t waiting = (uint32_t)(c->count % 64);
  if (waiting) {
    const uint32_t room = 64 - waiting;
    if (length < room) {
      std::memcpy(c->buffer + waiting, p, length);
      c->count += length;
      return;
    }
    std::memcpy(c->buffer + waiting, p, room);
    // Brings count to a multiple of 64, so that after the rest is added count % 64 again equals
    // the bytes kept. From 60 bytes, feeding 10 uses 4 to complete the block; count ends at 70 and
    // 6 bytes are kept.
    c->count += room;
    sha256Compress(c, c->buffer, 1);
    p += room;
    length -= room;
  }
  sha256Compress(c, p, length / 64);
  c->count += length;
  std::memcpy(c->buffer, p + (length & ~63ull), length % 64);
}

// Pads as sha1Finish does, but converts the byte count to bits here, and writes as many state
// words as asked: 7 for SHA-224, 8 for SHA-256.
void sha256Finish(Sha256Context *c, uint8_t *out, int words) {
  uint32_t w = (uint32_t)(c->count % 64);
  c->buffer[w++] = 0x80;
  if (w > 56) {
    std::memset(c->buffer + w, 0, 64 - w);
    sha256Compress(c, c->buffer, 1);
    w = 0;
  }
  std::memset(c->buffer + w, 0, 56 - w);
  storeBe64(c->buffer + 56, c->count * 8);
  sha256Compress(c, c->buffer, 1);
  for (int i = 0; i < words; ++i) storeBe32(out + 4 * i, c->h[i]);
  // Clears the full public size, not just the struct, so the context memory must really be that
  // large. A cleared context has no starting words and must be started again before reuse.
  std::memset(c, 0, ZYN_SHA256_CONTEXT_SIZE);
}

// ---- SHA-512 ----

inline uint64_t bigSigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t bigSigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t smallSigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t smallSigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// The SHA-256 round in 64-bit form. Because t1 and the variables are 64 bits wide, the calls
// resolve to the 64-bit sigma functions.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                          \
  do {                                                                                   \
    uint64_t t1 = h + bigSigma1(e) + ((g) ^ ((e) & ((f) ^ (g)))) + kK512[i] + w[(i)&15]; \
    d += t1;                                                                             \
    h = t1 + bigSigma0(a) + (((a) & (b)) | ((c) & ((a) | (b))));                         \
  } while (0)

#define SHA512_EIGHT(i)                        \
  SHA512_ROUND(a, b, c, d, e, f, g, h, i);     \
  SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1); \
  SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2); \
  SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3); \
  SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4); \
  SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5); \
  SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6); \
  SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7)

// The same scheme as sha256Portable with 128-byte blocks and 80 rounds: 16 on the block's words
// and four further groups of 16.
void sha512Compress(uint64_t *state, const uint8_t *p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe64(p + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA512_EIGHT(0);
    SHA512_EIGHT(8);
    for (int i = 16; i < 80; i += 16) {
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) {
        // As in SHA-256, slots are overwritten in rising order, because from j = 2 on the word two
        // back is one made in this same pass.
        w[j] += smallSigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + smallSigma0(w[(j + 1) & 15]);
      }
      SHA512_EIGHT(i);
      SHA512_EIGHT(i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

void sha512Start(Sha512Context *c, const uint64_t *iv) {
  std::memcpy(c->h, iv, 64);
  c->count[0] = c->count[1] = 0;
  std::memset(c->buffer, 0, sizeof c->buffer);
}

// Adds to a 128-bit byte count. An unsigned sum smaller than what was added has wrapped: 2^64 - 8
// plus 16 leaves 8, which is below 16, so one is carried into the high word.
void sha512Count(Sha512Context *c, uint64_t n) {
  c->count[0] += n;
  if (c->count[0] < n) c->count[1] += 1;
}

// Follows sha256Feed with 128-byte blocks; every change of the count goes through sha512Count so
// that a carry is not lost.
void sha512Feed(Sha512Context *c, const uint8_t *p, uint64_t length) {
  if (length == 0) return;
  const uint32_t waiting = (uint32_t)(c->count[0] % 128);
  if (waiting) {
    const uint32_t room = 128 - waiting;
    if (length < room) {
      std::memcpy(c->buffer + waiting, p, length);
      sha512Count(c, length);
      return;
    }
    std::memcpy(c->buffer + waiting, p, room);
    sha512Count(c, room);
    sha512Compress(c->h, c->buffer, 1);
    p += room;
    length -= room;
  }
  sha512Compress(c->h, p, length / 128);
  sha512Count(c, length);
  std::memcpy(c->buffer, p + (length & ~127ull), length % 128);
}

// Pads, compresses, writes the first bytes of the state and clears the context over its full
// public size. The length asked for can be at most 64.
void sha512Finish(Sha512Context *c, uint8_t *out, uint32_t bytes) {
  uint32_t w = (uint32_t)(c->count[0] % 128);
  c->buffer[w++] = 0x80;
  // The length field takes 16 bytes here, so the limit is 112: 111 waiting bytes finish in one
  // block, 112 need two.
  if (w > 112) {
    std::memset(c->buffer + w, 0, 128 - w);
    sha512Compress(c->h, c->buffer, 1);
    w = 0;
  }
  std::memset(c->buffer + w, 0, 112 - w);
  // Turns bytes into bits across both words: the top three bits of the low word move into the high
  // one. A count of 2^61 bytes gives a high word of 1 and a low word of 0.
  storeBe64(c->buffer + 112, c->count[1] << 3 | c->count[0] >> 61);
  storeBe64(c->buffer + 120, c->count[0] << 3);
  sha512Compress(c->h, c->buffer, 1);
  // The whole state is written out first because an output need not end on a word: 28 bytes are
  // three and a half words.
  uint8_t full[64];
  for (int i = 0; i < 8; ++i) storeBe64(full + 8 * i, c->h[i]);
  std::memcpy(out, full, bytes);
  wipe(full, sizeof full);
  std::memset(c, 0, ZYN_SHA512_CONTEXT_SIZE);
}

// Chooses the starting words for the rows that share sha512Reset. SHA-384 has its own reset, as
// its size would fall through to the SHA-512 words here.
const uint64_t *ivBySize(uint16_t digestBits) {
  return digestBits == 224 ? kIv512_224 : digestBits == 256 ? kIv512_256 : kIv512;
}

// ---- Rows ----

template <typename Context>
Context *as(void *context) {
  return static_cast<Context *>(context);
}

void sha1Reset(const ZynDigestAlgorithm *, void *context) { sha1Start(as<Sha1Context>(context)); }
void sha1Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  // sha1Feed does not test for a zero length itself, so the test is made here; SHA-256 and SHA-512
  // make it inside their feeds.
  if (length) sha1Feed(as<Sha1Context>(context), static_cast<const uint8_t *>(data), length);
}
void sha224Reset(const ZynDigestAlgorithm *, void *context) {
  sha256Start(as<Sha256Context>(context), kIv224);
}
void sha256Reset(const ZynDigestAlgorithm *, void *context) {
  sha256Start(as<Sha256Context>(context), kIv256);
}
void sha256Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  sha256Feed(as<Sha256Context>(context), static_cast<const uint8_t *>(data), length);
}
void sha384Reset(const ZynDigestAlgorithm *, void *context) {
  sha512Start(as<Sha512Context>(context), kIv384);
}
void sha512Reset(const ZynDigestAlgorithm *a, void *context) {
  sha512Start(as<Sha512Context>(context), ivBySize(a->digestBits));
}
void sha512Update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  sha512Feed(as<Sha512Context>(context), static_cast<const uint8_t *>(data), length);
}

// The finals need a byte output of the whole digest; without a context they finish a fresh one,
// which gives the digest of the empty message.
template <size_t Size, void (*Start)(const ZynDigestAlgorithm *, void *),
          void (*Finish)(const ZynDigestAlgorithm *, void *, uint8_t *)>
void finalSlot(const ZynDigestAlgorithm *a, void *context, ZynDigestOut *out) {
  // Asks for room for the whole digest. An output of another kind or too short ends the call
  // before the context is touched, so it can still be finished into a suitable one. Shorter byte
  // outputs work through ZynDigestOps_finalTo, which supplies a full buffer.
  uint8_t *bytes = ZynDigestOut_bytes(out, a->digestBits / 8u);
  if (!bytes) return;
  StackContext<Size> empty;
  if (!context) {
    // Uses the row's own reset, so the fresh context gets the starting words that belong to this
    // digest.
    Start(a, empty.bytes);
    context = empty.bytes;
  }
  Finish(a, context, bytes);
}

void sha1Done(const ZynDigestAlgorithm *, void *context, uint8_t *out) {
  sha1Finish(as<Sha1Context>(context), out);
}
// Converts the digest size to state words: 224 / 32 is 7 and 256 / 32 is 8.
void sha256Done(const ZynDigestAlgorithm *a, void *context, uint8_t *out) {
  sha256Finish(as<Sha256Context>(context), out, a->digestBits / 32);
}
void sha512Done(const ZynDigestAlgorithm *a, void *context, uint8_t *out) {
  sha512Finish(as<Sha512Context>(context), out, a->digestBits / 8u);
}

// Each final joins a context size, a reset and a finish that belong together. The size must be the
// one the finish clears, since the stack context is only that large.
constexpr auto sha1Final = finalSlot<ZYN_SHA1_CONTEXT_SIZE, sha1Reset, sha1Done>;
constexpr auto sha224Final = finalSlot<ZYN_SHA256_CONTEXT_SIZE, sha224Reset, sha256Done>;
constexpr auto sha256Final = finalSlot<ZYN_SHA256_CONTEXT_SIZE, sha256Reset, sha256Done>;
constexpr auto sha384Final = finalSlot<ZYN_SHA512_CONTEXT_SIZE, sha384Reset, sha512Done>;
// Serves three rows, because both its reset and its finish take the variant from the record's
// digestBits.
constexpr auto sha512Final = finalSlot<ZYN_SHA512_CONTEXT_SIZE, sha512Reset, sha512Done>;

// Keeps the rows short by filling the entries they all have in common.
constexpr ZynDigestAlgorithm row(void (*reset)(const ZynDigestAlgorithm *, void *),
                                 void (*update)(const ZynDigestAlgorithm *, void *, const void *,
                                                uint64_t),
                                 void (*final)(const ZynDigestAlgorithm *, void *, ZynDigestOut *),
                                 uint16_t digestBits, uint16_t blockBits, uint16_t contextSize) {
  return {nullptr, reset, update, final, nullptr, nullptr, 0, digestBits, blockBits, contextSize};
}

constexpr ZynDigestAlgorithm kSha1Row =
    row(sha1Reset, sha1Update, sha1Final, 160, 512, ZYN_SHA1_CONTEXT_SIZE);
// Shares the update with SHA-256, as feeding does not depend on the variant.
constexpr ZynDigestAlgorithm kSha224Row =
    row(sha224Reset, sha256Update, sha224Final, 224, 512, ZYN_SHA256_CONTEXT_SIZE);
constexpr ZynDigestAlgorithm kSha256Row =
    row(sha256Reset, sha256Update, sha256Final, 256, 512, ZYN_SHA256_CONTEXT_SIZE);
constexpr ZynDigestAlgorithm kSha384Row =
    row(sha384Reset, sha512Update, sha384Final, 384, 1024, ZYN_SHA512_CONTEXT_SIZE);
constexpr ZynDigestAlgorithm kSha512Row =
    row(sha512Reset, sha512Update, sha512Final, 512, 1024, ZYN_SHA512_CONTEXT_SIZE);
// Uses the same functions as kSha512Row; the 224 alone selects kIv512_224 and an output of 28
// bytes.
constexpr ZynDigestAlgorithm kSha512_224Row =
    row(sha512Reset, sha512Update, sha512Final, 224, 1024, ZYN_SHA512_CONTEXT_SIZE);
constexpr ZynDigestAlgorithm kSha512_256Row =
    row(sha512Reset, sha512Update, sha512Final, 256, 1024, ZYN_SHA512_CONTEXT_SIZE);

}  // namespace

namespace zyndigest::detail {

// Affects contexts started afterwards; those already running keep their choice. Relaxed order is
// enough because no other data is published through the flag.
void setPortableSha256Only(bool on) { gPortableOnly.store(on, std::memory_order_relaxed); }

}  // namespace zyndigest::detail

ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha1, kSha1Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha224, kSha224Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha256, kSha256Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha384, kSha384Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha512, kSha512Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha512_224, kSha512_224Row)
ZYN_DIGEST_BYTES_WRAPPERS(ZynDigestSha512_256, kSha512_256Row)

void ZynSha1_init(void *context) {
  if (context) sha1Start(as<Sha1Context>(context));
}
void ZynSha1_update(void *context, const void *data, uint64_t length) {
  if (context && data && length)
    sha1Feed(as<Sha1Context>(context), static_cast<const uint8_t *>(data), length);
}
// Writes 20 bytes. With a null context it does nothing, while the row's final would give the
// digest of the empty message.
void ZynSha1_final(void *context, uint8_t *output) {
  if (context && output) sha1Finish(as<Sha1Context>(context), output);
}
void ZynSha224_init(void *context) {
  if (context) sha256Start(as<Sha256Context>(context), kIv224);
}
// Feeding is identical for both sizes, and the argument checks are made in the function called.
void ZynSha224_update(void *context, const void *data, uint64_t length) {
  ZynSha256_update(context, data, length);
}
void ZynSha224_final(void *context, uint8_t *output) {
  // Seven words are 28 bytes; the eighth state word is left out.
  if (context && output) sha256Finish(as<Sha256Context>(context), output, 7);
}
void ZynSha256_init(void *context) {
  if (context) sha256Start(as<Sha256Context>(context), kIv256);
}
void ZynSha256_update(void *context, const void *data, uint64_t length) {
  if (context && data)
    sha256Feed(as<Sha256Context>(context), static_cast<const uint8_t *>(data), length);
}
void ZynSha256_final(void *context, uint8_t *output) {
  if (context && output) sha256Finish(as<Sha256Context>(context), output, 8);
}
void ZynSha384_init(void *context) {
  if (context) sha512Start(as<Sha512Context>(context), kIv384);
}
void ZynSha384_update(void *context, const void *data, uint64_t length) {
  ZynSha512_update(context, data, length);
}
// Writes 48 bytes, the first six state words.
void ZynSha384_final(void *context, uint8_t *output) {
  if (context && output) sha512Finish(as<Sha512Context>(context), output, 48);
}
void ZynSha512_init(void *context) {
  if (context) sha512Start(as<Sha512Context>(context), kIv512);
}
void ZynSha512_update(void *context, const void *data, uint64_t length) {
  if (context && data)
    sha512Feed(as<Sha512Context>(context), static_cast<const uint8_t *>(data), length);
}
// Writes 64 bytes whatever variant the context was started as, so it belongs with ZynSha512_init;
// a buffer sized for a shorter variant would be overrun.
void ZynSha512_final(void *context, uint8_t *output) {
  if (context && output) sha512Finish(as<Sha512Context>(context), output, 64);
}
// Only the starting words differ from ZynSha512_init, so the context can be fed through
// ZynSha512_update.
void ZynSha512_224_init(void *context) {
  if (context) sha512Start(as<Sha512Context>(context), kIv512_224);
}
void ZynSha512_224_final(void *context, uint8_t *output) {
  if (context && output) sha512Finish(as<Sha512Context>(context), output, 28);
}
void ZynSha512_256_init(void *context) {
  if (context) sha512Start(as<Sha512Context>(context), kIv512_256);
}
// Writes 32 bytes. This is not a shortened SHA-512 digest, since the starting words differ, so it
// has to be paired with ZynSha512_256_init.
void ZynSha512_256_final(void *context, uint8_t *output) {
  if (context && output) sha512Finish(as<Sha512Context>(context), output, 32);
}
