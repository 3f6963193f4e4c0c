// The generic digest operations over the records, the output descriptors and the hexadecimal
// text. A byte output shorter than a byte-string digest is served through a full-size buffer on
// the stack, so the caller receives the digest's first bytes.
#include <algorithm>

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Runs an algorithm record's hooks for callers that may pass null records, null buffers or short
// ones, and hands the result back as bytes, words or hexadecimal text. A digest travels through a
// ZynDigestOut, which pairs storage with an element kind and a count: the final and hash functions
// point one at a local variable or at the caller's buffer, the hook writes into it, and the value
// is read back from that storage. Init or reset has to come before update, and final comes last.
// The hexadecimal encoders need no record and work on plain bytes or on 32-bit words, least
// significant first.
constexpr uint64_t kMaxCount = 65535;
constexpr uint32_t kMaxDigestBytes = 64;

// Bytes per element of an output kind. An unknown kind gives 0, so ZynDigestOut_clear writes
// nothing for it.
uint32_t elementSize(uint16_t kind) {
  switch (kind) {
    case ZYN_DIGEST_OUT_BYTES:
      return 1;
    case ZYN_DIGEST_OUT_U16:
      return 2;
    case ZYN_DIGEST_OUT_U32:
      return 4;
    case ZYN_DIGEST_OUT_U64:
      return 8;
    default:
      return 0;
  }
}

// Rounds up to whole bytes, so a 12-bit digest takes 2 bytes.
int32_t digestBytes(const ZynDigestAlgorithm *a) { return (a->digestBits + 7) / 8; }

// Runs store(out) on the caller's descriptor, or, for a byte output too short for a byte-string
// digest, on a full-size buffer whose first bytes are then copied.
template <typename Store>
void storeInto(const ZynDigestAlgorithm *a, ZynDigestOut *out, Store store) {
  const uint32_t need = (uint32_t)digestBytes(a);
  // Word digests skip the detour because the put functions cut a word to the bytes available by
  // themselves. A count of 0 does take it, so the hook still runs and finishes the context
  // although nothing is copied.
  if (a->wordBits == 0 && out->kind == ZYN_DIGEST_OUT_BYTES && out->count < need &&
      need <= kMaxDigestBytes) {
    uint8_t full[kMaxDigestBytes] = {};
    ZynDigestOut whole;
    ZynDigestOut_setBytes(&whole, full, need);
    store(&whole);
    if (out->data) std::memcpy(out->data, full, out->count);
    return;
  }
  store(out);
}

// Gives typed access only if the kind matches exactly and at least n elements fit. Asking for zero
// elements also gives null, so a non-null result can be written to.
template <typename T>
T *elementsOf(const ZynDigestOut *out, uint16_t kind, uint32_t n) {
  if (!out || out->kind != kind || n == 0 || out->count < n || !out->data) return nullptr;
  return static_cast<T *>(out->data);
}

// Stores the most significant bytes of a word of Bits bits, big-endian, into a byte output.
int32_t putBigEndian(ZynDigestOut *out, uint64_t value, int bits, uint32_t skip) {
  uint8_t *p = static_cast<uint8_t *>(out->data) + skip;
  const int bytes = bits / 8;
  const int n = (int)std::min<uint32_t>(out->count - skip, (uint32_t)bytes);
  for (int i = 0; i < n; ++i) p[i] = (uint8_t)(value >> (bits - 8 * (i + 1)));
  return n;
}

// Looks at the low four bits only, so callers can pass a whole byte to get its second digit.
char hexDigit(uint32_t nibble) { return "0123456789abcdef"[nibble & 15]; }

}  // namespace

int32_t ZynDigestOps_digestSize(const ZynDigestAlgorithm *algorithm) {
  return algorithm ? digestBytes(algorithm) : 0;
}

// Gives 0 both for a record without blocks and for a block that is not a whole number of bytes.
int32_t ZynDigestOps_blockSize(const ZynDigestAlgorithm *algorithm) {
  if (!algorithm || algorithm->blockBits == 0 || algorithm->blockBits % 8 != 0) return 0;
  return algorithm->blockBits / 8;
}

int32_t ZynDigestOps_contextSize(const ZynDigestAlgorithm *algorithm) {
  return algorithm ? algorithm->contextSize : 0;
}

int32_t ZynDigestOps_digestBits(const ZynDigestAlgorithm *algorithm) {
  return algorithm ? algorithm->digestBits : 0;
}

int32_t ZynDigestOps_wordBits(const ZynDigestAlgorithm *algorithm) {
  return algorithm ? algorithm->wordBits : 0;
}

// Prepares a context in the caller's memory and returns the pointer to use from then on. A
// record's own init hook decides that pointer; without one the memory is reset in place and
// returned. Null means a missing argument, too little memory, or whatever null the hook itself
// returned.
void *ZynDigestOps_init(const ZynDigestAlgorithm *algorithm, void *memory, uint64_t size) {
  if (!algorithm || !memory || size < algorithm->contextSize) return nullptr;
  if (algorithm->init) return algorithm->init(algorithm, memory, size);
  if (algorithm->reset) algorithm->reset(algorithm, memory);
  return memory;
}

void ZynDigestOps_reset(const ZynDigestAlgorithm *algorithm, void *context) {
  if (algorithm && context && algorithm->reset) algorithm->reset(algorithm, context);
}

void ZynDigestOps_update(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                         uint64_t length) {
  if (algorithm && context && data && algorithm->update) {
    algorithm->update(algorithm, context, data, length);
  }
}

// Finishes into any kind of descriptor. A record that cannot finish leaves zeros in the output
// instead of stale content. A null context is passed on, because a hook may give it a meaning of
// its own, as the SHA finals do.
void ZynDigestOps_finalTo(const ZynDigestAlgorithm *algorithm, void *context, ZynDigestOut *out) {
  if (!out) return;
  if (!algorithm || !algorithm->final) {
    ZynDigestOut_clear(out);
    return;
  }
  storeInto(algorithm, out, [&](ZynDigestOut *o) { algorithm->final(algorithm, context, o); });
}

// Returns the number of digest bytes now in the buffer: for a 32-byte digest, a size of 20 gives
// 20 and a size of 100 gives 32. Without a final hook it returns 0 and leaves the buffer as it
// was.
int32_t ZynDigestOps_final(const ZynDigestAlgorithm *algorithm, void *context, void *buffer,
                           uint64_t size) {
  if (!algorithm || !algorithm->final) return 0;
  ZynDigestOut out;
  // A null buffer is given count 0, so the code further down never takes the size as a promise of
  // storage.
  ZynDigestOut_setBytes(&out, buffer, buffer ? size : 0);
  ZynDigestOps_finalTo(algorithm, context, &out);
  return std::min<int32_t>(out.count, digestBytes(algorithm));
}

// Generates finals that return one word. The value starts at 0 and stays so when the hook does not
// accept an output of that word kind, as with hooks that insist on bytes.
#define ZYN_FINAL_WORD(Name, Type, Setter)                        \
  Type Name(const ZynDigestAlgorithm *algorithm, void *context) { \
    Type value = 0;                                               \
    if (!algorithm || !algorithm->final) return 0;                \
    ZynDigestOut out;                                             \
    Setter(&out, &value, 1);                                      \
    algorithm->final(algorithm, context, &out);                   \
    return value;                                                 \
  }
ZYN_FINAL_WORD(ZynDigestOps_final16, uint16_t, ZynDigestOut_setU16)
ZYN_FINAL_WORD(ZynDigestOps_final32, uint32_t, ZynDigestOut_setU32)
ZYN_FINAL_WORD(ZynDigestOps_final64, uint64_t, ZynDigestOut_setU64)
#undef ZYN_FINAL_WORD

uint32_t ZynDigestOps_final32Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                  uint32_t *second) {
  // Both words start at 0, so a hook that fills only one element leaves the second as 0 rather
  // than undefined.
  uint32_t words[2] = {0, 0};
  if (algorithm && algorithm->final) {
    ZynDigestOut out;
    ZynDigestOut_setU32(&out, words, 2);
    algorithm->final(algorithm, context, &out);
  }
  if (second) *second = words[1];
  return words[0];
}

// The first word is delivered twice, through the pointer and as the result; either pointer may be
// null.
uint64_t ZynDigestOps_final64Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                  uint64_t *first, uint64_t *second) {
  uint64_t words[2] = {0, 0};
  if (algorithm && algorithm->final) {
    ZynDigestOut out;
    ZynDigestOut_setU64(&out, words, 2);
    algorithm->final(algorithm, context, &out);
  }
  if (first) *first = words[0];
  if (second) *second = words[1];
  return words[0];
}

// Hashes in one call, by one of two routes. With a context, the data is added to whatever the
// context already holds and the context is then finished, so it must have been started before.
// Without one, the record's hash hook does everything.
void ZynDigestOps_hashTo(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                         uint64_t length, ZynDigestOut *out) {
  if (!out) return;
  // Each route needs a different hook, final with a context and hash without, so the check depends
  // on the context. If the needed hook is absent the output is zeroed.
  if (!algorithm || (context ? !algorithm->final : !algorithm->hash)) {
    ZynDigestOut_clear(out);
    return;
  }
  if (context) {
    ZynDigestOps_update(algorithm, context, data, length);
    ZynDigestOps_finalTo(algorithm, context, out);
    return;
  }
  storeInto(algorithm, out,
            [&](ZynDigestOut *o) { algorithm->hash(algorithm, data ? data : "", length, o); });
}

int32_t ZynDigestOps_hashBytes(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                               uint64_t length, void *buffer, uint64_t size) {
  ZynDigestOut out;
  ZynDigestOut_setBytes(&out, buffer, buffer ? size : 0);
  ZynDigestOps_hashTo(algorithm, context, data, length, &out);
  // Tested only after the call, so that hashTo has already zeroed the buffer when the needed hook
  // is missing; the 0 then tells the caller that those zeros are no digest.
  if (!algorithm || (!context && !algorithm->hash) || (context && !algorithm->final)) return 0;
  return std::min<int32_t>(out.count, digestBytes(algorithm));
}

namespace {

// Points a one-element output at a local word and returns it. The word starts at 0, which is the
// result if nothing gets stored.
template <typename T, typename Setter>
T hashWord(const ZynDigestAlgorithm *algorithm, void *context, const void *data, uint64_t length,
           Setter setter) {
  T value = 0;
  ZynDigestOut out;
  setter(&out, &value, 1);
  ZynDigestOps_hashTo(algorithm, context, data, length, &out);
  return value;
}

}  // namespace

uint16_t ZynDigestOps_hash16(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length) {
  return hashWord<uint16_t>(algorithm, context, data, length, ZynDigestOut_setU16);
}

uint32_t ZynDigestOps_hash32(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length) {
  return hashWord<uint32_t>(algorithm, context, data, length, ZynDigestOut_setU32);
}

uint64_t ZynDigestOps_hash64(const ZynDigestAlgorithm *algorithm, void *context, const void *data,
                             uint64_t length) {
  return hashWord<uint64_t>(algorithm, context, data, length, ZynDigestOut_setU64);
}

uint32_t ZynDigestOps_hash32Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                 const void *data, uint64_t length, uint32_t *second) {
  uint32_t words[2] = {0, 0};
  ZynDigestOut out;
  ZynDigestOut_setU32(&out, words, 2);
  ZynDigestOps_hashTo(algorithm, context, data, length, &out);
  if (second) *second = words[1];
  return words[0];
}

uint64_t ZynDigestOps_hash64Pair(const ZynDigestAlgorithm *algorithm, void *context,
                                 const void *data, uint64_t length, uint64_t *first,
                                 uint64_t *second) {
  uint64_t words[2] = {0, 0};
  ZynDigestOut out;
  ZynDigestOut_setU64(&out, words, 2);
  ZynDigestOps_hashTo(algorithm, context, data, length, &out);
  if (first) *first = words[0];
  if (second) *second = words[1];
  return words[0];
}

// This accessor and the three after it are how a hook reaches the storage: null means the output
// has another kind or fewer than n elements, and the hook should store nothing.
uint8_t *ZynDigestOut_bytes(const ZynDigestOut *out, uint32_t n) {
  return elementsOf<uint8_t>(out, ZYN_DIGEST_OUT_BYTES, n);
}
uint16_t *ZynDigestOut_u16s(const ZynDigestOut *out, uint32_t n) {
  return elementsOf<uint16_t>(out, ZYN_DIGEST_OUT_U16, n);
}
uint32_t *ZynDigestOut_u32s(const ZynDigestOut *out, uint32_t n) {
  return elementsOf<uint32_t>(out, ZYN_DIGEST_OUT_U32, n);
}
uint64_t *ZynDigestOut_u64s(const ZynDigestOut *out, uint32_t n) {
  return elementsOf<uint64_t>(out, ZYN_DIGEST_OUT_U64, n);
}

// The put functions return the bytes stored. A byte output gets the big-endian form, cut to its
// size: 0xABCD into one byte stores AB and returns 1. An output of the matching word kind gets the
// value in host order. Other kinds are left alone and give 0.
int32_t ZynDigestOut_putU16(ZynDigestOut *out, uint16_t value) {
  if (ZynDigestOut_bytes(out, 1)) return putBigEndian(out, value, 16, 0);
  if (uint16_t *w = ZynDigestOut_u16s(out, 1)) {
    *w = value;
    return 2;
  }
  return 0;
}

int32_t ZynDigestOut_putU32(ZynDigestOut *out, uint32_t value) {
  if (ZynDigestOut_bytes(out, 1)) return putBigEndian(out, value, 32, 0);
  if (uint32_t *w = ZynDigestOut_u32s(out, 1)) {
    *w = value;
    return 4;
  }
  return 0;
}

int32_t ZynDigestOut_putU64(ZynDigestOut *out, uint64_t value) {
  if (ZynDigestOut_bytes(out, 1)) return putBigEndian(out, value, 64, 0);
  if (uint64_t *w = ZynDigestOut_u64s(out, 1)) {
    *w = value;
    return 8;
  }
  return 0;
}

// Stores a before b. A byte count of 6 receives all four bytes of a and the top two of b, and the
// result is 6; a single-word output receives only a.
int32_t ZynDigestOut_putU32Pair(ZynDigestOut *out, uint32_t a, uint32_t b) {
  if (ZynDigestOut_bytes(out, 1)) {
    int32_t n = putBigEndian(out, a, 32, 0);
    // The check keeps the skip of 4 below the count, which putBigEndian relies on: with a count of
    // 3, subtracting 4 would wrap to a huge length.
    if (out->count > 4) n += putBigEndian(out, b, 32, 4);
    return n;
  }
  if (uint32_t *w = ZynDigestOut_u32s(out, 1)) {
    w[0] = a;
    if (out->count < 2) return 4;
    w[1] = b;
    return 8;
  }
  return 0;
}

int32_t ZynDigestOut_putU64Pair(ZynDigestOut *out, uint64_t a, uint64_t b) {
  if (ZynDigestOut_bytes(out, 1)) {
    int32_t n = putBigEndian(out, a, 64, 0);
    // Same guard as in the 32-bit pair, with b starting at byte 8.
    if (out->count > 8) n += putBigEndian(out, b, 64, 8);
    return n;
  }
  if (uint64_t *w = ZynDigestOut_u64s(out, 1)) {
    w[0] = a;
    if (out->count < 2) return 8;
    w[1] = b;
    return 16;
  }
  return 0;
}

// Detaches the descriptor from its storage without touching the stored bytes, whereas
// ZynDigestOut_clear zeroes the storage and keeps the descriptor.
void ZynDigestOut_reset(ZynDigestOut *out) {
  if (out) *out = ZynDigestOut{nullptr, 0, 0};
}

namespace {
void setOut(ZynDigestOut *out, void *storage, uint16_t kind, uint64_t count) {
  if (!out) return;
  out->data = storage;
  out->kind = kind;
  // The cap comes before the narrowing to 16 bits. Without it a count of 65536 would turn into 0,
  // and a large buffer would look empty.
  out->count = (uint16_t)std::min(count, kMaxCount);
}
}  // namespace

void ZynDigestOut_setBytes(ZynDigestOut *out, void *storage, uint64_t count) {
  setOut(out, storage, ZYN_DIGEST_OUT_BYTES, count);
}
void ZynDigestOut_setU16(ZynDigestOut *out, uint16_t *storage, uint64_t count) {
  setOut(out, storage, ZYN_DIGEST_OUT_U16, count);
}
void ZynDigestOut_setU32(ZynDigestOut *out, uint32_t *storage, uint64_t count) {
  setOut(out, storage, ZYN_DIGEST_OUT_U32, count);
}
void ZynDigestOut_setU64(ZynDigestOut *out, uint64_t *storage, uint64_t count) {
  setOut(out, storage, ZYN_DIGEST_OUT_U64, count);
}

void ZynDigestOut_clear(ZynDigestOut *out) {
  if (!out || !out->data) return;
  std::memset(out->data, 0, (size_t)out->count * elementSize(out->kind));
}

// Returns the digits the whole input needs, without the terminator, even if fewer were written, so
// a call without a buffer measures. The text is always terminated when there is room for at least
// one character.
int64_t ZynHex_encode(char *buffer, uint64_t size, const void *data, uint64_t length) {
  const int64_t total = (int64_t)(2 * length);
  if (!buffer || size == 0) return total;
  uint64_t written = 0;
  if (data) {
    const auto *p = static_cast<const uint8_t *>(data);
    // One character is kept back for the terminator. The room is checked before each digit, so
    // text can end in the middle of a byte: AB CD into a size of 4 gives "abc" and returns 4.
    const uint64_t room = size - 1;
    for (uint64_t i = 0; i < length && written < room; ++i) {
      buffer[written++] = hexDigit(p[i] >> 4);
      if (written < room) buffer[written++] = hexDigit(p[i]);
    }
  }
  buffer[written] = '\0';
  return total;
}

// Writes the low bits of a little-endian word array, most significant digit first, and returns the
// digits needed. A short buffer therefore keeps the leading digits. Null words read as zero;
// otherwise the array must cover all the bits.
int32_t ZynHex_encodeBits(char *buffer, uint64_t size, int32_t bits, const uint32_t *words) {
  if (bits <= 0) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
  }
  const int32_t digits = (bits + 3) / 4;
  if (!buffer || size == 0) return digits;
  uint64_t written = 0;
  for (int32_t i = digits - 1; i >= 0 && written < size - 1; --i) {
    // Eight digits come from each word: digit 9 is bits 4 to 7 of words[1].
    uint32_t nibble = words ? (words[i / 8] >> ((i % 8) * 4)) & 15 : 0;
    // The top digit may cover fewer than four bits, and bits above the requested width must not
    // show. Ten bits of 0xFFF need three digits, and the mask 3 makes them "3ff".
    if (i == digits - 1 && bits % 4) nibble &= (1u << (bits % 4)) - 1;
    buffer[written++] = hexDigit(nibble);
  }
  buffer[written] = '\0';
  return digits;
}

int32_t ZynHex_encodeU32(char *buffer, uint64_t size, int32_t bits, uint32_t value) {
  // The cap at 32 bits keeps encodeBits from reading past the single word.
  return ZynHex_encodeBits(buffer, size, std::min(bits, 32), &value);
}

int32_t ZynHex_encodeU64(char *buffer, uint64_t size, int32_t bits, uint64_t value) {
  uint32_t words[2];
  ZynDigestOps_splitWords(64, words, 2, &value, 1);
  return ZynHex_encodeBits(buffer, size, std::min(bits, 64), words);
}

// Takes the low half first, matching the word order that encodeBits expects.
int32_t ZynHex_encodeU128(char *buffer, uint64_t size, int32_t bits, uint64_t low, uint64_t high) {
  const uint64_t values[2] = {low, high};
  uint32_t words[4];
  ZynDigestOps_splitWords(128, words, 4, values, 2);
  return ZynHex_encodeBits(buffer, size, std::min(bits, 128), words);
}

// Splits 64-bit values into 32-bit words, low half first: 0x1122334455667788 becomes 0x55667788,
// then 0x11223344. Words beyond the given values are set to 0. The result is the number of words
// that many bits need, such as 3 for 72, and does not depend on wordCount; bits does not limit
// what is stored.
int32_t ZynDigestOps_splitWords(int32_t bits, uint32_t *words, int32_t wordCount,
                                const uint64_t *values, int32_t valueCount) {
  for (int32_t i = 0; words && i < wordCount; ++i) {
    const int32_t v = i / 2;
    uint64_t value = values && v < valueCount ? values[v] : 0;
    words[i] = (uint32_t)(i % 2 ? value >> 32 : value);
  }
  return bits > 0 ? (bits + 31) / 32 : 0;
}
