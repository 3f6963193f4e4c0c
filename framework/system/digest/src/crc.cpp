// The CRC engine and its five registry rows, Adler-32, and bit reversal. The engine follows its
// parameters bit by bit or through a caller's table; without a caller table the registry's
// parameters run faster code that gives the same register: carry-less multiply folding for
// CRC-32, the SSE4.2 instruction for CRC-32C, and eight-table slicing for the rest.
#include "zyndigest/crc.h"

#include <immintrin.h>

#include <algorithm>

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// The register and its parameters, kept in working bit order: for a reflected CRC, poly, initValue
// and xorOut are stored already reflected. Between updates crc holds no bits above width. The
// table is borrowed from the caller and must outlive the updates that use it; tableBits is its
// entry size, 8, 16 or 32, or 0 without a table.
struct CrcContext {
  uint32_t crc;
  uint32_t poly;
  uint32_t initValue;
  uint32_t xorOut;
  const void *table;
  uint8_t tableBits;
  uint8_t width;
  uint8_t reflected;
};
// ZynCrc_initCustom checks the caller's memory against this constant only, so the struct must not
// outgrow it.
static_assert(sizeof(CrcContext) <= ZYN_CRC_CONTEXT_SIZE);

CrcContext *crcOf(void *context) { return static_cast<CrcContext *>(context); }

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart. Width 16 gives
// 0xFFFF.
uint32_t maskOf(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// ---- Eight-table slicing ----
// t[k][i] is the register that byte i followed by k zero bytes leaves in a zero register.

struct Slices {
  uint32_t t[8][256];
};

// Builds t[0] by clocking each byte through eight right shifts, then derives every further table
// from the one before. With kCrc32Poly, byte 128 reaches bit 0 after seven shifts and the eighth
// leaves the polynomial itself, so t[0][128] is 0xEDB88320.
constexpr Slices reflectedSlices(uint32_t poly) {
  Slices s{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
    s.t[0][i] = r;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = s.t[k - 1][i];
      // Pushes one more zero byte through the register, which turns an entry for k - 1 trailing
      // zeros into one for k.
      s.t[k][i] = (r >> 8) ^ s.t[0][r & 0xFF];
    }
  }
  return s;
}

// Most significant bit first, 16 bits wide.
constexpr Slices forwardSlices16(uint32_t poly) {
  Slices s{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte enters at the top of the 16-bit register, and the mask drops the bit shifted out at
    // each step. For 0x1021, byte 1 reaches bit 15 after seven shifts, so t[0][1] is 0x1021.
    uint32_t r = i << 8;
    for (int k = 0; k < 8; ++k) r = ((r << 1) ^ ((r & 0x8000) ? poly : 0)) & 0xFFFF;
    s.t[0][i] = r;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = s.t[k - 1][i];
      s.t[k][i] = ((r << 8) ^ s.t[0][r >> 8]) & 0xFFFF;
    }
  }
  return s;
}

constexpr uint32_t kCrc32Poly = 0xEDB88320u;   // reflected 0x04C11DB7
constexpr uint32_t kCrc32cPoly = 0x82F63B78u;  // reflected 0x1EDC6F41
constexpr uint32_t kCrc16Poly = 0xA001u;       // reflected 0x8005
constexpr uint32_t kCcittPoly = 0x1021u;

// Each set takes 8 KiB and is computed at compile time, so the tables need no setup or locking at
// run time.
constexpr Slices kCrc32Slices = reflectedSlices(kCrc32Poly);
constexpr Slices kCrc32cSlices = reflectedSlices(kCrc32cPoly);
constexpr Slices kCrc16Slices = reflectedSlices(kCrc16Poly);
constexpr Slices kCcittSlices = forwardSlices16(kCcittPoly);

// The register must hold no bits above its width.
uint32_t sliceReflected(const Slices &s, uint32_t crc, const uint8_t *p, uint64_t n) {
  // Eight bytes are handled as one step: the first still has seven bytes behind it and uses t[7],
  // the last uses t[0]. The register overlaps only the first four bytes, so it is xored into lo
  // alone. The little-endian load puts the earliest byte in the low bits, as a reflected register
  // expects.
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = crc ^ loadLe32(p), hi = loadLe32(p + 4);
    crc = s.t[7][lo & 0xFF] ^ s.t[6][(lo >> 8) & 0xFF] ^ s.t[5][(lo >> 16) & 0xFF] ^
          s.t[4][lo >> 24] ^ s.t[3][hi & 0xFF] ^ s.t[2][(hi >> 8) & 0xFF] ^
          s.t[1][(hi >> 16) & 0xFF] ^ s.t[0][hi >> 24];
  }
  for (; n > 0; --n) crc = (crc >> 8) ^ s.t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// Here the register's high byte meets the first data byte, so the pair is assembled big-endian.
// The register must be below 0x10000 on entry, or c >> 8 would index past the 256 entries; table
// entries and the masked tail keep it there.
uint32_t sliceForward16(const Slices &s, uint32_t crc, const uint8_t *p, uint64_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t c = crc ^ ((uint32_t)p[0] << 8 | p[1]);
    crc = s.t[7][c >> 8] ^ s.t[6][c & 0xFF] ^ s.t[5][p[2]] ^ s.t[4][p[3]] ^ s.t[3][p[4]] ^
          s.t[2][p[5]] ^ s.t[1][p[6]] ^ s.t[0][p[7]];
  }
  for (; n > 0; --n) crc = ((crc << 8) ^ s.t[0][((crc >> 8) ^ *p++) & 0xFF]) & 0xFFFF;
  return crc;
}

// ---- CRC-32C through the SSE4.2 instruction ----

bool hasSse42() {
  // The processor is queried on the first call only; initialization of a local static is
  // thread-safe.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

// Call only after hasSse42 returned true, as the instruction faults on processors without it. It
// works on the bare reflected register without any inversion, so it can replace sliceReflected
// with kCrc32cSlices at any point in a stream.
__attribute__((target("sse4.2"))) uint32_t crc32cInstruction(uint32_t crc, const uint8_t *p,
                                                             uint64_t n) {
  uint64_t c = crc;
  for (; n >= 8; p += 8, n -= 8) c = _mm_crc32_u64(c, loadLe64(p));
  for (; n > 0; --n) c = _mm_crc32_u8((uint32_t)c, *p++);
  return (uint32_t)c;
}

// ---- CRC-32 by carry-less multiply folding ----
// Folding constants of the reflected CRC-32 polynomial, bit-reversed x^(d+32) and x^(d-32)
// mod P (shifted left once) for the fold distances d of 8 x 128 bits and of 128 bits.
constexpr uint64_t kFold8Lo = 0x1e88ef372ull, kFold8Hi = 0x14a7fe880ull;
constexpr uint64_t kFold1Lo = 0x1751997d0ull, kFold1Hi = 0x0ccaa009eull;
constexpr uint64_t kFold16Lo = 0x11542778aull, kFold16Hi = 0x1322d1430ull;  // 16 x 128 bits
constexpr uint64_t kFold4Lo = 0x154442bd4ull, kFold4Hi = 0x1c6e41596ull;    // 4 x 128 bits
constexpr size_t kLanes = 8;
// 128 bytes. This and kWideBlock, 256 bytes, must stay powers of two because crc32Register rounds
// lengths down to them with a bit mask.
constexpr size_t kBlock = kLanes * 16;
constexpr size_t kWideBlock = 4 * 64;  // four 512-bit accumulators

// Moves x forward by the distance that k stands for: low half times low constant, high half times
// high constant, both products xored. The result is congruent to the shifted x modulo the
// polynomial, not reduced to 32 bits, so it can be xored with the data found at that distance.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds n bytes (a multiple of kBlock, at least one block) into a 128-bit value congruent to
// them, the register mixed into the first block, and finishes with the table CRC of that value
// from a zero register. Eight independent lanes hide the multiply's latency. With Copy, the bytes
// are also stored to dst.
template <bool Copy>
__attribute__((target("pclmul,sse4.1"))) uint32_t foldCrc(uint32_t crc, uint8_t *dst,
                                                          const uint8_t *p, size_t n) {
  // _mm_set_epi64x takes the high half first, which places each Lo constant in the half that fold
  // multiplies with selector 0x00.
  const __m128i k8 = _mm_set_epi64x(int64_t(kFold8Hi), int64_t(kFold8Lo));
  const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
  auto load = [&](size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), v);
    return v;
  };
  // Eight named lanes keep the registers out of memory; an array here spills to the stack.
  __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = load(16), x2 = load(32), x3 = load(48);
  __m128i x4 = load(64), x5 = load(80), x6 = load(96), x7 = load(112);
  // Every lane advances 128 bytes per turn, so it keeps meeting the data at its own offset within
  // the block. With a single block the loop does not run and the loaded lanes go straight to the
  // merge.
  for (size_t at = kBlock; at + kBlock <= n; at += kBlock) {
    x0 = _mm_xor_si128(fold(x0, k8), load(at));
    x1 = _mm_xor_si128(fold(x1, k8), load(at + 16));
    x2 = _mm_xor_si128(fold(x2, k8), load(at + 32));
    x3 = _mm_xor_si128(fold(x3, k8), load(at + 48));
    x4 = _mm_xor_si128(fold(x4, k8), load(at + 64));
    x5 = _mm_xor_si128(fold(x5, k8), load(at + 80));
    x6 = _mm_xor_si128(fold(x6, k8), load(at + 96));
    x7 = _mm_xor_si128(fold(x7, k8), load(at + 112));
  }
  __m128i r = x0;
  // Neighbouring lanes lie 16 bytes apart, hence the 128-bit constants. The merge must start at
  // x0, the earliest data, and take the lanes in order, since each fold shifts everything gathered
  // so far by one lane.
  for (__m128i next : {x1, x2, x3, x4, x5, x6, x7}) r = _mm_xor_si128(fold(r, k1), next);
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), r);
  // The incoming register is already part of the first block; starting from anything but zero here
  // would count it twice. This table pass also performs the final reduction to 32 bits.
  return sliceReflected(kCrc32Slices, 0, rest, 16);
}

// The same folding over four 512-bit accumulators of four 128-bit lanes each: a quarter of the
// instructions per byte. n is a multiple of kWideBlock, at least one block.
#define ZYN_CRC_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// a * k folded and xored with b in one ternary-logic step.
ZYN_CRC_WIDE inline __m512i foldWide(__m512i a, __m512i k, __m512i b) {
  // The immediate 0x96 is the truth table of a three-input xor: the result bit is set when an odd
  // number of the inputs is.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                   _mm512_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

template <bool Copy>
ZYN_CRC_WIDE inline __m512i loadWide(uint8_t *dst, const uint8_t *p, size_t at) {
  // dst is touched only when Copy is true, so the other form may be given a null dst.
  __m512i v = _mm512_loadu_si512(p + at);
  if (Copy) _mm512_storeu_si512(dst + at, v);
  return v;
}

template <bool Copy>
ZYN_CRC_WIDE uint32_t foldCrcWide(uint32_t crc, uint8_t *dst, const uint8_t *p, size_t n) {
  // Arguments run from the highest element down, so each 128-bit lane gets Lo in its low half and
  // Hi in its high half, as foldWide requires.
  const __m512i k16 = _mm512_set4_epi64(int64_t(kFold16Hi), int64_t(kFold16Lo), int64_t(kFold16Hi),
                                        int64_t(kFold16Lo));
  const __m512i k4 =
      _mm512_set4_epi64(int64_t(kFold4Hi), int64_t(kFold4Lo), int64_t(kFold4Hi), int64_t(kFold4Lo));
  // The zero-extending conversion matters: the register must change the first four bytes only, and
  // a plain cast would leave the upper bits undefined.
  __m512i x0 = _mm512_xor_si512(loadWide<Copy>(dst, p, 0),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(crc))));
  __m512i x1 = loadWide<Copy>(dst, p, 64), x2 = loadWide<Copy>(dst, p, 128);
  __m512i x3 = loadWide<Copy>(dst, p, 192);
  for (size_t at = kWideBlock; at + kWideBlock <= n; at += kWideBlock) {
    x0 = foldWide(x0, k16, loadWide<Copy>(dst, p, at));
    x1 = foldWide(x1, k16, loadWide<Copy>(dst, p, at + 64));
    x2 = foldWide(x2, k16, loadWide<Copy>(dst, p, at + 128));
    x3 = foldWide(x3, k16, loadWide<Copy>(dst, p, at + 192));
  }
  // The accumulators sit 64 bytes apart, which is the 4 x 128 bit distance of k4. The oldest, x0,
  // is folded first and so travels through all three steps.
  __m512i r = foldWide(foldWide(foldWide(x0, k4, x1), k4, x2), k4, x3);
  // Four lanes left, in data order; fold them down to one at 128-bit distance.
  const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, r);
  __m128i t = lanes[0];
  for (int i = 1; i < 4; ++i) t = _mm_xor_si128(fold(t, k1), lanes[i]);
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), t);
  return sliceReflected(kCrc32Slices, 0, rest, 16);
}

// Tests each feature named in ZYN_CRC_WIDE. A feature added to that attribute must be added here
// too, or foldCrcWide could run on a processor that lacks it.
bool hasWideClmul() {
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool hasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

// The CRC-32 register after the bytes (copied to dst when Copy).
template <bool Copy>
uint32_t crc32Register(uint32_t crc, uint8_t *dst, const uint8_t *p, uint64_t n) {
  // Picks the widest method the length and processor allow and hands the remainder down. For 1000
  // bytes the wide fold takes 768 and the table the other 232; without wide support the narrow
  // fold takes 896 and leaves 104. After a wide fold fewer than 256 bytes remain, so the narrow
  // fold serves lengths of 256 to 511 or processors without the wide one.
  if (n >= 2 * kWideBlock && hasWideClmul()) {
    size_t bulk = n & ~(uint64_t)(kWideBlock - 1);
    crc = foldCrcWide<Copy>(crc, dst, p, bulk);
    p += bulk;
    if (Copy) dst += bulk;
    n -= bulk;
  }
  if (n >= 2 * kBlock && hasClmul()) {
    size_t bulk = n & ~(uint64_t)(kBlock - 1);
    crc = foldCrc<Copy>(crc, dst, p, bulk);
    p += bulk;
    if (Copy) dst += bulk;
    n -= bulk;
  }
  // The folds have already stored their part, so only the tail is copied here. As memcpy is used,
  // the two buffers must not overlap.
  if (Copy) std::memcpy(dst, p, n);
  return sliceReflected(kCrc32Slices, crc, p, n);
}

// ---- The engine ----

uint32_t bitwiseReflected(uint32_t crc, uint32_t poly, const uint8_t *p, uint64_t n) {
  // Works for widths 1 to 32. Below width 8 the xor briefly sets bits above the width, but the
  // eight right shifts consume them all.
  for (; n > 0; --n) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
  }
  return crc;
}

// Takes the data one bit at a time against the register's top bit, so it also serves widths below
// 8, where a whole byte would not fit. Bits shifted above the width pile up harmlessly: only bit
// width - 1 is read, and engineUpdate masks the result.
uint32_t bitwiseForward(uint32_t crc, uint32_t poly, uint32_t width, const uint8_t *p, uint64_t n) {
  for (; n > 0; --n) {
    const uint32_t b = *p++;
    for (int i = 7; i >= 0; --i) {
      const uint32_t top = ((crc >> (width - 1)) ^ (b >> i)) & 1;
      crc = (crc << 1) ^ (top ? poly : 0);
    }
  }
  return crc;
}

// Entry must be the type ZynCrc_makeTable wrote, which tableBits records.
template <typename Entry>
uint32_t withTable(const CrcContext *c, uint32_t crc, const uint8_t *p, uint64_t n) {
  const Entry *t = static_cast<const Entry *>(c->table);
  if (c->reflected) {
    for (; n > 0; --n) crc = (crc >> 8) ^ t[(crc ^ *p++) & 0xFF];
  } else {
    // Brings the register's top byte down to the index: 8 for width 16, 4 for width 12. The width
    // must be at least 8, or this unsigned subtraction wraps; engineUpdate sends narrower forward
    // CRCs to the bitwise loop.
    const uint32_t down = c->width - 8u;
    for (; n > 0; --n) crc = (crc << 8) ^ t[((crc >> down) ^ *p++) & 0xFF];
  }
  return crc;
}

void engineUpdate(CrcContext *c, const uint8_t *p, uint64_t n) {
  uint32_t crc = c->crc;
  // An attached table takes precedence over the faster built-in code. Without one, the choice
  // depends on width, direction and polynomial alone, so a custom CRC with matching values gets
  // the fast path too, whatever its initial value or final xor.
  if (c->table && (c->reflected || c->width >= 8)) {
    switch (c->tableBits) {
      case 8:
        crc = withTable<uint8_t>(c, crc, p, n);
        break;
      case 16:
        crc = withTable<uint16_t>(c, crc, p, n);
        break;
      default:
        crc = withTable<uint32_t>(c, crc, p, n);
        break;
    }
  } else if (c->reflected) {
    // The stored polynomial is already reflected, so it is compared with the reflected constants.
    if (c->width == 32 && c->poly == kCrc32Poly) {
      crc = crc32Register<false>(crc, nullptr, p, n);
    } else if (c->width == 32 && c->poly == kCrc32cPoly) {
      crc = hasSse42() ? crc32cInstruction(crc, p, n) : sliceReflected(kCrc32cSlices, crc, p, n);
    } else if (c->width == 16 && c->poly == kCrc16Poly) {
      crc = sliceReflected(kCrc16Slices, crc, p, n);
    } else {
      crc = bitwiseReflected(crc, c->poly, p, n);
    }
  } else if (c->width == 16 && c->poly == kCcittPoly) {
    // Serves both ccitt and xmodem, which differ only in their initial register.
    crc = sliceForward16(kCcittSlices, crc, p, n);
  } else {
    crc = bitwiseForward(crc, c->poly, c->width, p, n);
  }
  // Bits above the width never stay in the register, so every path may index by it.
  c->crc = crc & maskOf(c->width);
}

// Reverses the low width bits; higher bits of value end up at the bottom and are shifted out.
// 0x8005 at width 16 reverses to 0xA0010000 and shifts down to 0xA001. Width must be 1 to 32,
// since 0 would shift by 32.
uint32_t reflect(uint32_t value, uint32_t width) {
  return ZynBits_reverse32(value) >> (32 - width);
}

// ---- Registry rows ----

struct CrcParams {
  uint8_t width;
  uint32_t poly, init, xorOut;
  bool reflected;
};

// Written in unreflected notation, as ZynCrc_initCustom does the reflecting. The row templates
// pick their entry by index, so the order here must match the crcRow numbers below.
constexpr CrcParams kParams[5] = {
    {32, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, true},  // crc32
    {32, 0x1EDC6F41u, 0xFFFFFFFFu, 0xFFFFFFFFu, true},  // crc32c
    {16, 0x8005u, 0, 0, true},                          // crc16 (ARC)
    {16, 0x1021u, 0xFFFFu, 0, false},                   // ccitt (IBM-3740)
    {16, 0x1021u, 0, 0, false},                         // xmodem
};

void *initFrom(const CrcParams &p, void *memory, uint64_t size) {
  return ZynCrc_initCustom(memory, size, p.width, p.poly, p.init, p.xorOut, p.reflected);
}

template <int Row>
void *rowInit(const ZynDigestAlgorithm *, void *memory, uint64_t size) {
  return initFrom(kParams[Row], memory, size);
}

// Only the register returns to its initial value; the parameters and an attached table stay.
void rowReset(const ZynDigestAlgorithm *, void *context) { ZynCrc_reset(context); }

void rowUpdate(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  ZynCrc_update(context, data, length);
}

// Without a context the value of no bytes.
template <int Row>
void rowFinal(const ZynDigestAlgorithm *a, void *context, ZynDigestOut *out) {
  uint32_t value;
  if (context) {
    value = ZynCrc_value(context);
  } else {
    const CrcParams &p = kParams[Row];
    // Computed from the unreflected parameters. That matches the context's own result because the
    // reflected rows use only all-zero or all-one values, which read the same in both directions.
    // crc32 gives 0 and ccitt 0xFFFF.
    value = (p.init ^ p.xorOut) & maskOf(p.width);
  }
  if (a->wordBits == 16) {
    ZynDigestOut_putU16(out, (uint16_t)value);
  } else {
    ZynDigestOut_putU32(out, value);
  }
}

// The width doubles as the word size, and rowFinal stores anything that is not 16 as a 32-bit
// value.
template <int Row>
constexpr ZynDigestAlgorithm crcRow() {
  return {rowInit<Row>,       rowReset,           rowUpdate, rowFinal<Row>,       nullptr, nullptr,
          kParams[Row].width, kParams[Row].width, 0,         ZYN_CRC_CONTEXT_SIZE};
}

constexpr ZynDigestAlgorithm kCrc32Row = crcRow<0>();
constexpr ZynDigestAlgorithm kCrc32cRow = crcRow<1>();
constexpr ZynDigestAlgorithm kCrc16Row = crcRow<2>();
constexpr ZynDigestAlgorithm kCcittRow = crcRow<3>();
constexpr ZynDigestAlgorithm kXmodemRow = crcRow<4>();

// ---- Adler-32 ----

constexpr uint32_t kAdlerModulus = 65521;
constexpr uint64_t kAdlerRun = 5552;  // the longest run whose sums cannot overflow 32 bits

// Postpones the costly remainders to the end of each run. From the start value 1, a byte of 97
// makes both sums 98, giving 0x00620062.
uint32_t adlerScalar(uint32_t adler, const uint8_t *p, uint64_t n) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (n > 0) {
    uint64_t run = std::min(n, kAdlerRun);
    n -= run;
    for (; run > 0; --run) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  return s2 << 16 | s1;
}

#if defined(__SSE2__)
// Adds the swapped halves, then the swapped neighbours, after which the lowest lane holds the
// total of all four.
uint32_t sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return (uint32_t)_mm_cvtsi128_si32(v);
}

// Sixteen bytes at a time: over a run of B blocks, s2 grows by 16 B s1 + 16 (the sums of the
// blocks before each block) + the bytes weighted 16 down to 1 within their block, and s1 by the
// bytes. The lanes stay far below 2^32 within a run of 5552 bytes.
uint32_t adlerUpdate(uint32_t adler, const uint8_t *p, uint64_t n) {
  uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  // _mm_set_epi16 lists the highest lane first, so weight 16 falls on the first byte of a block,
  // which s2 counts sixteen times, and weight 1 on the last.
  const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  while (n >= 16) {
    // Rounds down to whole blocks: 100 bytes give a run of 96 and leave 4 to adlerScalar. A full
    // run of 5552 is exactly 347 blocks.
    const uint64_t run = std::min(n, kAdlerRun) & ~(uint64_t)15;
    n -= run;
    __m128i bytes = zero, before = zero, weighted = zero;
    for (uint64_t at = 0; at < run; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
      // Must come ahead of the addition to bytes, so that before gathers only the sums of earlier
      // blocks.
      before = _mm_add_epi32(before, bytes);
      bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(
          weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights),
                                  _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights)));
    }
    p += run;
    // s2 must be updated first because it needs s1 as it stood before the run. Sixteen bytes of 1
    // after the start value give s2 = 16 * 1 + 0 + 136 = 152 and s1 = 17, the same as the scalar
    // loop.
    s2 = (s2 + run * s1 + 16 * (uint64_t)sum32(before) + sum32(weighted)) % kAdlerModulus;
    s1 = (s1 + sum32(bytes)) % kAdlerModulus;
  }
  return adlerScalar((uint32_t)(s2 << 16 | s1), p, n);
}
#else
uint32_t adlerUpdate(uint32_t adler, const uint8_t *p, uint64_t n) {
  return adlerScalar(adler, p, n);
}
#endif

uint32_t loadWord(const void *context) { return loadLe32(context); }

// The value 1 means s1 = 1 and s2 = 0, the Adler-32 of no bytes; adlerFinal returns the same for a
// null context.
void adlerReset(const ZynDigestAlgorithm *, void *context) { storeLe32(context, 1); }

void adlerUpdateSlot(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
  storeLe32(context, adlerUpdate(loadWord(context), static_cast<const uint8_t *>(data), length));
}

void adlerFinal(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
  ZynDigestOut_putU32(out, context ? loadWord(context) : 1);
}

constexpr ZynDigestAlgorithm kAdler32Row = {
    nullptr, adlerReset, adlerUpdateSlot, adlerFinal, nullptr, nullptr, 32, 32, 0, 4};

}  // namespace

// Takes the parameters in unreflected notation and converts them once, so the update loops never
// have to: 0x04C11DB7 is stored as 0xEDB88320. Bits above the width are dropped. A null context,
// too little memory or a width outside 1 to 32 returns null and leaves the memory untouched.
void *ZynCrc_initCustom(void *context, uint64_t size, int32_t width, uint32_t polynomial,
                        uint32_t init, uint32_t xorOut, int reflected) {
  if (!context || size < ZYN_CRC_CONTEXT_SIZE || width < 1 || width > 32) return nullptr;
  CrcContext *c = crcOf(context);
  const uint32_t mask = maskOf((uint32_t)width);
  *c = CrcContext{};
  c->width = (uint8_t)width;
  c->reflected = reflected ? 1 : 0;
  if (reflected) {
    c->poly = reflect(polynomial, (uint32_t)width);
    c->initValue = reflect(init, (uint32_t)width);
    // The final xor is reflected as well because ZynCrc_value applies it to the reflected register
    // without turning the result round.
    c->xorOut = reflect(xorOut, (uint32_t)width);
  } else {
    c->poly = polynomial & mask;
    c->initValue = init & mask;
    c->xorOut = xorOut & mask;
  }
  c->crc = c->initValue;
  return context;
}

// Builds a 256-entry table for the context's polynomial in caller memory, which the context then
// borrows. The memory must be aligned for its 1, 2 or 4 byte entries. The register is not touched,
// so a table may be attached between updates.
void *ZynCrc_makeTable(void *context, void *memory, uint64_t size) {
  if (!context) return nullptr;
  CrcContext *c = crcOf(context);
  // Detaching first means a refused request leaves a usable context that falls back to the code
  // without a table.
  c->table = nullptr;
  c->tableBits = 0;
  const uint32_t w = c->width;
  // Entries take the smallest type that holds the width: width 12 needs 512 bytes, width 24 needs
  // 1024.
  const uint64_t need = w <= 8 ? 256 : w <= 16 ? 512 : 1024;
  // A table for a forward CRC narrower than a byte has no defined entries.
  if (!memory || size < need || (!c->reflected && w < 8)) return nullptr;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r;
    if (c->reflected) {
      r = i;
      for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? c->poly : 0);
    } else {
      // Lines the byte up with the top of the register; at width 16 that is i << 8. The shifts
      // below leave stray bits above the width, which the mask after the loop removes.
      r = i << (w - 8);
      for (int k = 0; k < 8; ++k) r = (r << 1) ^ (((r >> (w - 1)) & 1) ? c->poly : 0);
      r &= maskOf(w);
    }
    if (w <= 8) {
      static_cast<uint8_t *>(memory)[i] = (uint8_t)r;
    } else if (w <= 16) {
      static_cast<uint16_t *>(memory)[i] = (uint16_t)r;
    } else {
      static_cast<uint32_t *>(memory)[i] = r;
    }
  }
  c->table = memory;
  c->tableBits = (uint8_t)(w <= 8 ? 8 : w <= 16 ? 16 : 32);
  return memory;
}

void *ZynCrc_reset(void *context) {
  if (context) crcOf(context)->crc = crcOf(context)->initValue;
  return context;
}

void ZynCrc_update(void *context, const void *data, uint64_t length) {
  if (!context || !data || length == 0) return;
  engineUpdate(crcOf(context), static_cast<const uint8_t *>(data), length);
}

// Leaves the register alone, so it can be read between updates. A null context gives 0, unlike
// rowFinal, which returns the row's value for no bytes.
uint32_t ZynCrc_value(const void *context) {
  if (!context) return 0;
  const CrcContext *c = static_cast<const CrcContext *>(context);
  return (c->crc ^ c->xorOut) & maskOf(c->width);
}

ZYN_DIGEST_WORD_WRAPPERS(ZynDigestCrc32, kCrc32Row, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestCrc32c, kCrc32cRow, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestCrc16, kCrc16Row, uint16_t, ZynDigestOps_final16,
                         ZynDigestOps_hash16)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestCcitt, kCcittRow, uint16_t, ZynDigestOps_final16,
                         ZynDigestOps_hash16)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestXmodem, kXmodemRow, uint16_t, ZynDigestOps_final16,
                         ZynDigestOps_hash16)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestAdler32, kAdler32Row, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)

void *ZynDigestCrc32_makeTable(void *context, void *memory, uint64_t size) {
  // The polynomial and width come from the context, not from the function's name; the other four
  // rows forward in the same way.
  return ZynCrc_makeTable(context, memory, size);
}
void *ZynDigestCrc32c_makeTable(void *context, void *memory, uint64_t size) {
  return ZynCrc_makeTable(context, memory, size);
}
void *ZynDigestCrc16_makeTable(void *context, void *memory, uint64_t size) {
  return ZynCrc_makeTable(context, memory, size);
}
void *ZynDigestCcitt_makeTable(void *context, void *memory, uint64_t size) {
  return ZynCrc_makeTable(context, memory, size);
}
void *ZynDigestXmodem_makeTable(void *context, void *memory, uint64_t size) {
  return ZynCrc_makeTable(context, memory, size);
}

// Takes and returns finished CRC values: the inversions undo the previous final xor and apply the
// new one. Start with 0, which becomes the register 0xFFFFFFFF, and pass each result to the next
// call to continue. Null or empty data returns crc unchanged.
uint32_t ZynCrc32_compute(uint32_t crc, const void *data, uint64_t length) {
  if (!data || length == 0) return crc;
  return ~crc32Register<false>(~crc, nullptr, static_cast<const uint8_t *>(data), length);
}

// Computes the CRC while copying, in one pass over the data. If either pointer is null nothing is
// copied and crc comes back unchanged.
uint32_t ZynCrc32_copy(uint32_t crc, void *dst, const void *src, uint64_t length) {
  if (!dst || !src || length == 0) return crc;
  return ~crc32Register<true>(~crc, static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src),
                              length);
}

// Swaps neighbouring bits, then pairs, then nibbles, and finally the bytes. The value 1 becomes 2,
// 8, 0x80 and then 0x80000000.
uint32_t ZynBits_reverse32(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(v);
}

namespace {

// Every element reversed; walks from the end when the destination starts inside the source.
template <typename T, typename Reverse>
void reverseArray(T *destination, const T *source, uint64_t count, Reverse reverse) {
  if (!destination || !source || count == 0) return;
  // With the destination one element past the source, a forward walk would overwrite source[1]
  // before reading it. Equal pointers take the forward branch, where each element is read before
  // it is replaced; the in-place functions depend on that.
  if (destination > source && destination < source + count) {
    for (uint64_t i = count; i-- > 0;) destination[i] = reverse(source[i]);
  } else {
    for (uint64_t i = 0; i < count; ++i) destination[i] = reverse(source[i]);
  }
}

// The reversed byte lands in the top eight bits of the 32-bit result, so it is shifted down by 24:
// 0x01 gives 0x80.
uint8_t reverse8(uint8_t v) { return (uint8_t)(ZynBits_reverse32(v) >> 24); }
uint16_t reverse16(uint16_t v) { return (uint16_t)(ZynBits_reverse32(v) >> 16); }

}  // namespace

void ZynBits_reverseBytes(uint8_t *destination, const uint8_t *source, uint64_t count) {
  reverseArray(destination, source, count, reverse8);
}
void ZynBits_reverse16s(uint16_t *destination, const uint16_t *source, uint64_t count) {
  reverseArray(destination, source, count, reverse16);
}
void ZynBits_reverse32s(uint32_t *destination, const uint32_t *source, uint64_t count) {
  reverseArray(destination, source, count, ZynBits_reverse32);
}
void ZynBits_reverseBytesInPlace(uint8_t *array, uint64_t count) {
  ZynBits_reverseBytes(array, array, count);
}
void ZynBits_reverse16sInPlace(uint16_t *array, uint64_t count) {
  ZynBits_reverse16s(array, array, count);
}
void ZynBits_reverse32sInPlace(uint32_t *array, uint64_t count) {
  ZynBits_reverse32s(array, array, count);
}
