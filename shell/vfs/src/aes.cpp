// AES block cipher (FIPS-197) for the crypto transform. The tables are derived at compile time
// from the field arithmetic, so no table literal can carry a typo.
#include <array>
#include <cstring>

#include "qvfs/crypto.h"

namespace {

// Builds the S-boxes and round tables at compile time from multiplication in GF(2^8), then uses
// them to expand keys and to transform single 16-byte blocks. A caller first runs a set-up
// function, then hands the schedule and the returned round count to the block function of the same
// direction. The decrypting schedule is derived from the encrypting one. Block functions keep no
// state between calls, and the state is held as four big-endian words, one per column.
constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication: a doubles at each step and is added, by XOR, for every set bit of
// b. gmul(0x80, 3) takes 0x80, doubles it to 0x1b and gives 0x9b.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// Inverses through powers of the generator 3, which keeps the compile-time work small.
constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> exp{}, log{}, s{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = uint8_t(i);
    // x ^ xtime(x) is x times 3. The powers 1, 3, 5, 15 and so on reach all 255 non-zero values,
    // so log is filled for each of them.
    x = uint8_t(x ^ xtime(x));
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^n is 3^(255-n). The modulo matters for i = 1, whose log is 0: index 255 was
    // never filled, index 0 holds the right answer, 1. Zero has no inverse and maps to 0.
    uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
    uint8_t b = inv, r = inv;
    // XORs the inverse with its four left rotations. For i = 1 that is 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1f,
    // and adding 0x63 gives 0x7c.
    for (int k = 0; k < 4; ++k) {
      b = uint8_t((b << 1) | (b >> 7));
      r ^= b;
    }
    s[i] = uint8_t(r ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

constexpr std::array<uint8_t, 256> makeInvSbox() {
  std::array<uint8_t, 256> s{};
  // Fills every slot, because the S-box is a permutation.
  for (int i = 0; i < 256; ++i) s[kSbox[i]] = uint8_t(i);
  return s;
}

constexpr std::array<uint8_t, 256> kInvSbox = makeInvSbox();

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

constexpr uint32_t ror8(uint32_t x) { return (x >> 8) | (x << 24); }

// Each entry joins the byte substitution with the column mixing, so a round needs four lookups and
// a key XOR per column. Table k serves the byte in row k.
struct Tables {
  uint32_t te[4][256];
  uint32_t td[4][256];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kSbox[i];
    // For i = 0, s is 0x63, so te[0][0] is 0xc66363a5 and te[1][0], one byte rotated to the right,
    // is 0xa5c66363.
    uint32_t e = word(gmul(s, 2), s, s, gmul(s, 3));
    uint8_t v = kInvSbox[i];
    uint32_t d = word(gmul(v, 14), gmul(v, 9), gmul(v, 13), gmul(v, 11));
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = e;
      t.td[k][i] = d;
      e = ror8(e);
      d = ror8(d);
    }
  }
  return t;
}

constexpr Tables kT = makeTables();

// Reads byte by byte, so neither the alignment of p nor the byte order of the host matters.
uint32_t load32(const unsigned char *p) { return word(p[0], p[1], p[2], p[3]); }

void store32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t subWord(uint32_t w) {
  return word(kSbox[w >> 24], kSbox[(w >> 16) & 0xff], kSbox[(w >> 8) & 0xff], kSbox[w & 0xff]);
}

// Inverse MixColumns of one round-key word, for the equivalent inverse cipher.
uint32_t invMixWord(uint32_t w) {
  // The td tables undo the S-box before they mix. Indexing them through kSbox cancels that step
  // and leaves only the mixing.
  return kT.td[0][kSbox[w >> 24]] ^ kT.td[1][kSbox[(w >> 16) & 0xff]] ^
         kT.td[2][kSbox[(w >> 8) & 0xff]] ^ kT.td[3][kSbox[w & 0xff]];
}

}  // namespace

// Leaves the schedule untouched when it returns 0. A 256-bit key gives 8 key words and 14 rounds,
// hence 4 * 15 = 60 words, which fills the array exactly.
extern "C" int QornAes_setupEncrypt(QornAesSchedule *schedule, const unsigned char *key,
                                    int keyBits) {
  if (!schedule || !key) return 0;
  int nk;
  switch (keyBits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      return 0;
  }
  int rounds = nk + 6;
  uint32_t *w = schedule->words;
  for (int i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < 4 * (rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // At each multiple of nk the previous word is rotated left by one byte, substituted, and
      // XORed with the round constant in its top byte.
      t = subWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys get this extra substitution, halfway through each group of eight words,
      // as at i = 12.
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return rounds;
}

extern "C" int QornAes_setupDecrypt(QornAesSchedule *schedule, const unsigned char *key,
                                    int keyBits) {
  QornAesSchedule enc;
  int rounds = QornAes_setupEncrypt(&enc, key, keyBits);
  if (!rounds) return 0;
  // Round keys in reverse order; the inner ones pass through InvMixColumns.
  for (int r = 0; r <= rounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint32_t v = enc.words[4 * (rounds - r) + c];
      // The td lookups mix the state before the key is XORed in, so the inner keys must be mixed
      // as well. The first and last keys meet an unmixed state and are copied as they are. With 14
      // rounds, r = 0 takes words 56 to 59.
      schedule->words[4 * r + c] = (r == 0 || r == rounds) ? v : invMixWord(v);
    }
  }
  std::memset(&enc, 0, sizeof enc);
  return rounds;
}

// The whole input is loaded before anything is stored, so in and out may be the same buffer. A
// round count of 0, as from a failed set-up, leaves out unwritten.
extern "C" void QornAes_encryptBlock(const QornAesSchedule *schedule, int rounds,
                                     const unsigned char in[16], unsigned char out[16]) {
  if (!schedule || !in || !out || rounds <= 0) return;
  const uint32_t *rk = schedule->words;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // Taking each byte from the next column along performs the row shift. The results go to
    // temporaries because all four need the old state.
    uint32_t t0 = kT.te[0][s0 >> 24] ^ kT.te[1][(s1 >> 16) & 0xff] ^ kT.te[2][(s2 >> 8) & 0xff] ^
                  kT.te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 = kT.te[0][s1 >> 24] ^ kT.te[1][(s2 >> 16) & 0xff] ^ kT.te[2][(s3 >> 8) & 0xff] ^
                  kT.te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 = kT.te[0][s2 >> 24] ^ kT.te[1][(s3 >> 16) & 0xff] ^ kT.te[2][(s0 >> 8) & 0xff] ^
                  kT.te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 = kT.te[0][s3 >> 24] ^ kT.te[1][(s0 >> 16) & 0xff] ^ kT.te[2][(s1 >> 8) & 0xff] ^
                  kT.te[3][s2 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round has no column mixing, so it uses the plain S-box instead of the tables.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return word(kSbox[a >> 24], kSbox[(b >> 16) & 0xff], kSbox[(c >> 8) & 0xff], kSbox[d & 0xff]) ^
           k;
  };
  store32(out, last(s0, s1, s2, s3, rk[0]));
  store32(out + 4, last(s1, s2, s3, s0, rk[1]));
  store32(out + 8, last(s2, s3, s0, s1, rk[2]));
  store32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// Needs a schedule from QornAes_setupDecrypt; the encrypting one has the wrong order and unmixed
// inner keys.
extern "C" void QornAes_decryptBlock(const QornAesSchedule *schedule, int rounds,
                                     const unsigned char in[16], unsigned char out[16]) {
  if (!schedule || !in || !out || rounds <= 0) return;
  const uint32_t *rk = schedule->words;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // The columns are taken in the opposite direction to encryption (s0, s3, s2, s1), which undoes
    // the row shift.
    uint32_t t0 = kT.td[0][s0 >> 24] ^ kT.td[1][(s3 >> 16) & 0xff] ^ kT.td[2][(s2 >> 8) & 0xff] ^
                  kT.td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 = kT.td[0][s1 >> 24] ^ kT.td[1][(s0 >> 16) & 0xff] ^ kT.td[2][(s3 >> 8) & 0xff] ^
                  kT.td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 = kT.td[0][s2 >> 24] ^ kT.td[1][(s1 >> 16) & 0xff] ^ kT.td[2][(s0 >> 8) & 0xff] ^
                  kT.td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 = kT.td[0][s3 >> 24] ^ kT.td[1][(s2 >> 16) & 0xff] ^ kT.td[2][(s1 >> 8) & 0xff] ^
                  kT.td[3][s0 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return word(kInvSbox[a >> 24], kInvSbox[(b >> 16) & 0xff], kInvSbox[(c >> 8) & 0xff],
                kInvSbox[d & 0xff]) ^
           k;
  };
  store32(out, last(s0, s3, s2, s1, rk[0]));
  store32(out + 4, last(s1, s0, s3, s2, rk[1]));
  store32(out + 8, last(s2, s1, s0, s3, rk[2]));
  store32(out + 12, last(s3, s2, s1, s0, rk[3]));
}
