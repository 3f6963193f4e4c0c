// Fixed-width vectors and their getters (integers packed to 0 .. 32 bits, 64-bit numbers, byte-
// reversed forms for images of the other byte order), the width an int column is saved with, bit
// sets, gamma-coded bit runs, varints and growing vectors.
#include <algorithm>
#include <bit>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

namespace {

inline const uint8_t *elements(const ColviewItem *item) {
  return static_cast<const uint8_t *>(item->u.seq->data[0].p);
}

// Copies the bytes because an element in a file image need not be aligned for its type, and
// reading it through a cast pointer would be undefined.
template <class T>
inline T load(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Stands for a column of zeros that takes no storage, so the data pointer is not touched.
int getI0(int32_t, ColviewItem *item) {
  item->u.l = 0;
  return kInt;
}
// Rows fill each byte from its lowest bit: row 10 is bit 2 of byte 1. The widths of 1, 2 and 4
// bits are unsigned, and those from 8 bits up are signed.
int getI1(int32_t r, ColviewItem *item) {
  item->u.l = (elements(item)[r >> 3] >> (r & 7)) & 1;
  return kInt;
}
// Four rows to a byte: row 5 is in byte 1, shifted down by 2, and gives 0 to 3.
int getI2(int32_t r, ColviewItem *item) {
  item->u.l = (elements(item)[r >> 2] >> ((r & 3) * 2)) & 3;
  return kInt;
}
// Two rows to a byte, the even one in the low half, with values 0 to 15.
int getI4(int32_t r, ColviewItem *item) {
  item->u.l = (elements(item)[r >> 1] >> ((r & 1) * 4)) & 15;
  return kInt;
}
int getI8(int32_t r, ColviewItem *item) {
  item->u.l = static_cast<int8_t>(elements(item)[r]);
  return kInt;
}
int getI16(int32_t r, ColviewItem *item) {
  // The offset is computed in 64 bits, as twice a large row number would overflow an int.
  item->u.l = load<int16_t>(elements(item) + 2 * int64_t(r));
  return kInt;
}
int getI32(int32_t r, ColviewItem *item) {
  item->u.l = load<int32_t>(elements(item) + 4 * int64_t(r));
  return kInt;
}
int getI64(int32_t r, ColviewItem *item) {
  item->u.l = load<int64_t>(elements(item) + 8 * int64_t(r));
  return kLong;
}
int getF32(int32_t r, ColviewItem *item) {
  float f = load<float>(elements(item) + 4 * int64_t(r));
  // The item is cleared before the float goes in, since both share the same memory; the other
  // order would wipe the value.
  item->u.l = 0;
  item->u.f = f;
  return kFloat;
}
int getF64(int32_t r, ColviewItem *item) {
  item->u.d = load<double>(elements(item) + 8 * int64_t(r));
  return kDouble;
}
// Swaps as unsigned and narrows to int16_t before widening, which restores the sign: the bytes FF
// FE give -2 on a little-endian machine.
int getI16r(int32_t r, ColviewItem *item) {
  item->u.l =
      static_cast<int16_t>(__builtin_bswap16(load<uint16_t>(elements(item) + 2 * int64_t(r))));
  return kInt;
}
int getI32r(int32_t r, ColviewItem *item) {
  item->u.l =
      static_cast<int32_t>(__builtin_bswap32(load<uint32_t>(elements(item) + 4 * int64_t(r))));
  return kInt;
}
int getI64r(int32_t r, ColviewItem *item) {
  item->u.l =
      static_cast<int64_t>(__builtin_bswap64(load<uint64_t>(elements(item) + 8 * int64_t(r))));
  return kLong;
}
int getF32r(int32_t r, ColviewItem *item) {
  // The swap is done on the integer pattern, so the reversed bytes are not treated as a float in
  // between.
  uint32_t bits = __builtin_bswap32(load<uint32_t>(elements(item) + 4 * int64_t(r)));
  item->u.l = bits;  // the float's pattern in the low word
  return kFloat;
}
int getF64r(int32_t r, ColviewItem *item) {
  item->u.d =
      std::bit_cast<double>(__builtin_bswap64(load<uint64_t>(elements(item) + 8 * int64_t(r))));
  return kDouble;
}

}  // namespace

// None of these types has a cleaner, because their elements are plain numbers that own nothing.
const ColviewSeqType kTypeI0 = {"get_i0", getI0, 0, nullptr};
const ColviewSeqType kTypeI1 = {"get_i1", getI1, 0, nullptr};
const ColviewSeqType kTypeI2 = {"get_i2", getI2, 0, nullptr};
const ColviewSeqType kTypeI4 = {"get_i4", getI4, 0, nullptr};
const ColviewSeqType kTypeI8 = {"get_i8", getI8, 0, nullptr};
const ColviewSeqType kTypeI16 = {"get_i16", getI16, 0, nullptr};
const ColviewSeqType kTypeI32 = {"get_i32", getI32, 0, nullptr};
const ColviewSeqType kTypeI64 = {"get_i64", getI64, 0, nullptr};
const ColviewSeqType kTypeF32 = {"get_f32", getF32, 0, nullptr};
const ColviewSeqType kTypeF64 = {"get_f64", getF64, 0, nullptr};
const ColviewSeqType kTypeI16r = {"get_i16r", getI16r, 0, nullptr};
const ColviewSeqType kTypeI32r = {"get_i32r", getI32r, 0, nullptr};
const ColviewSeqType kTypeI64r = {"get_i64r", getI64r, 0, nullptr};
const ColviewSeqType kTypeF32r = {"get_f32r", getF32r, 0, nullptr};
const ColviewSeqType kTypeF64r = {"get_f64r", getF64r, 0, nullptr};

// Bits per element, the same for both byte orders. Zero is the answer for kTypeI0 and for any type
// that is not a fixed-width vector.
int Colview_elementBits(const ColviewSeqType *t) {
  if (t == &kTypeI1) return 1;
  if (t == &kTypeI2) return 2;
  if (t == &kTypeI4) return 4;
  if (t == &kTypeI8) return 8;
  if (t == &kTypeI16 || t == &kTypeI16r) return 16;
  if (t == &kTypeI32 || t == &kTypeF32 || t == &kTypeI32r || t == &kTypeF32r) return 32;
  if (t == &kTypeI64 || t == &kTypeF64 || t == &kTypeI64r || t == &kTypeF64r) return 64;
  return 0;
}

// Codes 1 to 6 stand for 1, 2, 4, 8, 16 and 32 bits. Code 0 and anything out of range give the
// column of zeros.
const ColviewSeqType *Colview_typeOfWidthCode(int code) {
  static const ColviewSeqType *const types[] = {&kTypeI0, &kTypeI1,  &kTypeI2, &kTypeI4,
                                                &kTypeI8, &kTypeI16, &kTypeI32};
  return code >= 0 && code <= 6 ? types[code] : &kTypeI0;
}

// Gives null when the count is negative or above kMaxCount.
ColviewSequence *Colview_newVector(const ColviewSeqType *type, int64_t n) {
  if (n < 0 || n > kMaxCount) return nullptr;
  // Rounds up to whole bytes, so 10 elements of 1 bit take 2 bytes.
  uint64_t bytes = (uint64_t(n) * uint64_t(Colview_elementBits(type)) + 7) / 8;
  ColviewSequence *v = Colview_newSequence(n, type, bytes);
  // The byte capacity, which the bit sets and Colview_resizeVector read back to see whether there
  // is room.
  v->data[1].i = static_cast<intptr_t>(bytes);
  return v;
}

// If the count is refused, both the result and *out are null.
ColviewSequence *Colview_newIntVector(int64_t n, int32_t **out) {
  ColviewSequence *v = Colview_newVector(&kTypeI32, n);
  if (out != nullptr) *out = v != nullptr ? Colview_ints(v) : nullptr;
  return v;
}

ColviewSequence *Colview_newLongVector(int64_t n, int64_t **out) {
  ColviewSequence *v = Colview_newVector(&kTypeI64, n);
  if (out != nullptr) *out = v != nullptr ? static_cast<int64_t *>(v->data[0].p) : nullptr;
  return v;
}

ColviewSequence *Colview_newBitVector(int64_t bits) { return Colview_newVector(&kTypeI1, bits); }

// ---- Widths -------------------------------------------------------------------------------------

int Colview_widthCode(int32_t min, int32_t max) {
  // A maximum of 7 has 3 bits and gets code 3, 4 bits wide. 127 gets code 4, but 128 needs code 5,
  // because the 8-bit getter is signed.
  static const char kPositive[] = "012334445555555566666666666666666";
  // Starts at code 4, as the narrower widths cannot hold a sign. The complement gives the bits
  // needed: -128 becomes 127, 7 bits and code 4, while -129 becomes 128, 8 bits and code 5.
  static const char kNegative[] = "444444445555555566666666666666666";
  int code = kPositive[std::bit_width(static_cast<uint32_t>(std::max(max, 0)))] - '0';
  if (min < 0) code = std::max(code, kNegative[std::bit_width(~static_cast<uint32_t>(min))] - '0');
  return code;
}

// Works out the element width from the size of a stored column and its row count. A size that fits
// no width gives the column of zeros.
const ColviewSeqType *Colview_fixedGetterType(uint64_t bytes, uint64_t count, bool isFloat,
                                              bool reversed) {
  // Indexed by count and then bytes, for small columns where division is ambiguous. Three elements
  // of 1 or of 2 bits both fit in one byte, so for a count of 3 one byte means 2 bits and the
  // otherwise unused size of 4 bytes means 1 bit.
  static const signed char kSmall[8][7] = {{0, -1, -1, -1, -1, -1, -1}, {0, 8, 16, 1, 32, 2, 4},
                                           {0, 4, 8, 1, 16, 2, -1},     {0, 2, 4, 8, 1, -1, 16},
                                           {0, 2, 4, -1, 8, 1, -1},     {0, 1, 2, 4, -1, 8, -1},
                                           {0, 1, 2, 4, -1, -1, 8},     {0, 1, 2, -1, 4, -1, -1}};
  uint64_t width;
  if (count > 7 || bytes > 6) {
    // From 8 elements up, the padding of at most 7 bits is less than one bit per element, so the
    // division rounds down to the true width: 10 elements in 3 bytes give 24 / 10 = 2. The bound
    // keeps bytes * 8 from overflowing.
    width = count > 0 && bytes <= UINT64_MAX / 8 ? bytes * 8 / count : 0;
  } else {
    int w = kSmall[count][bytes];
    width = w < 0 ? 0 : uint64_t(w);
  }
  switch (width) {
    case 1:
      return &kTypeI1;
    case 2:
      return &kTypeI2;
    case 4:
      return &kTypeI4;
    case 8:
      return &kTypeI8;
    case 16:
      return reversed ? &kTypeI16r : &kTypeI16;
    case 32:
      // Floats exist in 32 and 64 bits only, so the flag has no effect on narrower widths.
      if (isFloat) return reversed ? &kTypeF32r : &kTypeF32;
      return reversed ? &kTypeI32r : &kTypeI32;
    case 64:
      if (isFloat) return reversed ? &kTypeF64r : &kTypeF64;
      return reversed ? &kTypeI64r : &kTypeI64;
    default:
      return &kTypeI0;
  }
}

// ---- Bit sets -----------------------------------------------------------------------------------

namespace {

inline int64_t capacityBits(const ColviewSequence *set) { return int64_t(set->data[1].i) * 8; }

// Moves the set in *slot into a new one of the given byte capacity; the old one goes to the pool.
ColviewSequence *regrow(ColviewSequence **slot, int64_t bytes) {
  ColviewSequence *old = *slot;
  ColviewSequence *set = Colview_newSequence(old->count, &kTypeI1, uint64_t(bytes));
  set->data[1].i = static_cast<intptr_t>(bytes);
  // Copies the full old capacity, so the new size must not be smaller; both callers ask for more.
  memcpy(set->data[0].p, old->data[0].p, size_t(old->data[1].i));
  *slot = Colview_retain(set);
  // The slot's reference to the old set passes to the pool, so a pointer to it stays good until
  // the pool drains.
  Colview_autorelease(old);
  return set;
}

ColviewSequence *makeSet(ColviewSequence **slot, int64_t bytes, int64_t count) {
  ColviewSequence *set = Colview_newSequence(count, &kTypeI1, uint64_t(bytes));
  set->data[1].i = static_cast<intptr_t>(bytes);
  Colview_store(slot, set);
  return set;
}

}  // namespace

// Sets a bit and returns the capacity in bits, or 0 if the bit was already set or is out of range.
// The set may be replaced, so callers must read *slot again.
int Colview_setBit(ColviewSequence **slot, int64_t bit) {
  if (bit < 0 || bit >= kMaxCount) return 0;
  ColviewSequence *set = *slot;
  if (set == nullptr) {
    // Just enough bytes for the bit: bit 20 makes a set of 3 bytes and a count of 21.
    set = makeSet(slot, (bit + 8) / 8, bit + 1);
  } else if (bit < set->count) {
    auto *p = static_cast<uint8_t *>(set->data[0].p);
    if ((p[bit >> 3] >> (bit & 7)) & 1) return 0;
  } else {
    if (bit >= capacityBits(set)) {
      int64_t bytes = set->data[1].i;
      // Grows by half or to what the bit needs, whichever is more. A set of 4 bytes that receives
      // bit 32 goes to 6 bytes, though 5 would do.
      set = regrow(slot, std::max(bytes + (bytes + 1) / 2, (bit + 8) / 8));
    }
    set->count = static_cast<int32_t>(bit + 1);
  }
  static_cast<uint8_t *>(set->data[0].p)[bit >> 3] |= uint8_t(1u << (bit & 7));
  return static_cast<int>(std::min<int64_t>(capacityBits(set), INT32_MAX));
}

// Raises the length to n without setting bits. A set that is already long enough is left alone, so
// this does not shorten one.
void Colview_extendBits(ColviewSequence **slot, int64_t n) {
  if (n <= 0 || n > kMaxCount) return;
  ColviewSequence *set = *slot;
  if (set == nullptr) {
    makeSet(slot, (n + 7) / 8, n);
    return;
  }
  if (set->count >= n) return;
  if (n > capacityBits(set)) set = regrow(slot, (n + 7) / 8);
  set->count = static_cast<int32_t>(n);
}

// Steps through the runs of set bits. Start with position and length at 0 and pass both back
// unchanged. For the bits 0 1 1 0 1 the calls give position 1 length 2, then position 4 length 1,
// then 0 for the end.
int64_t Colview_nextRun(const ColviewSequence *set, int64_t *position, int64_t *length) {
  if (set == nullptr) return 0;
  int64_t p = *position + *length;
  while (p < set->count && !Colview_testBit(set, p)) ++p;
  int64_t start = p;
  while (p < set->count && Colview_testBit(set, p)) ++p;
  *position = start;
  *length = p - start;
  return *length;
}

// ---- Bit runs -----------------------------------------------------------------------------------

namespace {

// Writes bits from the highest of each byte down. It can only turn bits on, so the buffer must
// start out zeroed.
struct BitWriter {
  uint8_t *out;
  uint64_t capacityBits;
  uint64_t at = 0;
  bool overflow = false;

  void put(unsigned bit) {
    if (at >= capacityBits) {
      // The bit is dropped and the fault remembered, so the caller can check once at the end.
      overflow = true;
      return;
    }
    if (bit) out[at >> 3] |= uint8_t(0x80u >> (at & 7));
    ++at;
  }
  // Writes one zero fewer than n has bits, then n itself: 1 is "1" and 5 is "00101". Zero would
  // write nothing, so n must be at least 1.
  void gamma(uint64_t n) {
    int bits = std::bit_width(n);
    for (int i = 1; i < bits; ++i) put(0);
    for (int i = bits - 1; i >= 0; --i) put((n >> i) & 1);
  }
};

// Input bits are numbered from the lowest of each byte, the opposite of what BitWriter produces.
inline unsigned inputBit(const uint8_t *bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

}  // namespace

// Writes the value of the first bit and then the length of each run in gamma code; values
// alternate, so they need not be stored. The input 1 1 1 0 gives 1, 011, 1, which is 5 bits. The
// caller frees the buffer. Null comes with 0 code bits for empty input and with -1 for overflow.
uint8_t *Colview_encodeRuns(const uint8_t *bits, int64_t count, int64_t *codeBits) {
  *codeBits = 0;
  if (count <= 0) return nullptr;
  // Runs of two cost the most, 3 code bits for 2 input bits, so one and a half times the count is
  // enough, and the extra byte makes room for the first bit.
  uint64_t bytes = uint64_t(count + count / 2) / 8 + 1;
  auto *out = static_cast<uint8_t *>(Colview_zalloc(bytes));
  BitWriter w{out, bytes * 8};
  unsigned current = inputBit(bits, 0);
  w.put(current);
  int64_t run = 0;
  for (int64_t i = 0; i < count; ++i) {
    unsigned b = inputBit(bits, i);
    if (b == current) {
      ++run;
    } else {
      w.gamma(uint64_t(run));
      current = b;
      run = 1;
    }
  }
  w.gamma(uint64_t(run));
  if (w.overflow) {
    ZynMem_free(out);
    *codeBits = -1;
    return nullptr;
  }
  *codeBits = static_cast<int64_t>(w.at);
  return out;
}

// Reads one number and moves the position past it. Zero, which no gamma code stands for, means a
// truncated or overlong code, and the position then stays put.
int64_t Colview_getGamma(const uint8_t *code, uint64_t codeBytes, uint64_t *bitPosition) {
  uint64_t total = codeBytes * 8, p = *bitPosition;
  auto bit = [&](uint64_t i) { return (code[i >> 3] >> (7 - (i & 7))) & 1; };
  int zeros = 0;
  while (p < total && !bit(p)) {
    ++p;
    // With at most 62 zeros the number has at most 63 bits and fits a positive int64_t.
    if (++zeros > 62) return 0;
  }
  // As many bits must follow the leading 1 as there were zeros before it; checking here keeps the
  // loop below inside the data.
  if (p >= total || p + uint64_t(zeros) >= total) return 0;
  uint64_t n = 1;
  ++p;
  for (int i = 0; i < zeros; ++i, ++p) n = (n << 1) | bit(p);
  *bitPosition = p;
  return static_cast<int64_t>(n);
}

// ---- Varints ------------------------------------------------------------------------------------

int Colview_varintLength(uint64_t value) {
  int n = 1;
  while (value >= 128) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Writes the highest group first and marks the last byte with the top bit. 300 is 2 * 128 + 44 and
// becomes 02 AC. The caller provides Colview_varintLength bytes.
void Colview_varintBytes(uint64_t value, uint8_t *out) {
  int n = Colview_varintLength(value);
  for (int i = n - 1; i >= 0; --i, value >>= 7) out[i] = uint8_t(value & 0x7F);
  out[n - 1] |= 0x80;
}

void Colview_putVarint(ColviewChunkBuffer *b, uint64_t value) {
  uint8_t bytes[10];
  Colview_varintBytes(value, bytes);
  Colview_bufferAppend(b, bytes, uint64_t(Colview_varintLength(value)));
}

bool Colview_getVarint(ColviewCursor *c, uint64_t *value) {
  uint64_t v = 0;
  for (;;) {
    // The next step shifts by 7, so the value must still have its top 7 bits free. Once bad is
    // set, later reads from the cursor fail as well, so a caller may check after several reads.
    if (c->bad || c->pos >= c->end || (v >> 57) != 0) {
      c->bad = true;
      *value = 0;
      return false;
    }
    uint8_t b = c->base[c->pos++];
    v = (v << 7) | (b & 0x7F);
    if (b & 0x80) break;
  }
  *value = v;
  return true;
}

// Reads a varint that counts or measures something in the data. A number above the cursor's whole
// length cannot be right and marks the cursor bad; the value must then not be used.
bool Colview_getSize(ColviewCursor *c, uint64_t *value) {
  if (!Colview_getVarint(c, value)) return false;
  if (*value > c->length) {
    c->bad = true;
    return false;
  }
  return true;
}

// ---- Growing vectors ----------------------------------------------------------------------------

ColviewSequence *Colview_resizeVector(ColviewSequence *v, int32_t position, int32_t delta,
                                      int elementSize) {
  int64_t count = v->count, capacity = int64_t(v->data[1].i) / elementSize;
  auto *p = static_cast<uint8_t *>(v->data[0].p);
  auto at = [&](int64_t i) { return uint64_t(i) * uint64_t(elementSize); };
  int64_t want = count + delta;
  ColviewSequence *result = v;
  if (delta > 0) {
    if (want > capacity) {
      // A full vector of 10 gets room for 19. If even that is too little, it gets what is wanted
      // plus 4.
      int64_t room = capacity / 2 * 3 + 4;
      if (room < want) room = want + 4;
      result = Colview_newSequence(want, v->type, at(room));
      result->data[1].i = static_cast<intptr_t>(at(room));
      auto *q = static_cast<uint8_t *>(result->data[0].p);
      memcpy(q, p, at(position));
      memcpy(q + at(position + delta), p + at(position), at(count - position));
    } else {
      memmove(p + at(position + delta), p + at(position), at(count - position));
      memset(p + at(position), 0, at(delta));
    }
  } else if (delta < 0) {
    int64_t from = position - int64_t(delta);
    // Moves to a smaller block once less than half of the capacity would be used.
    if (want < capacity / 2) {
      int64_t room = want + 2;
      result = Colview_newSequence(want, v->type, at(room));
      result->data[1].i = static_cast<intptr_t>(at(room));
      auto *q = static_cast<uint8_t *>(result->data[0].p);
      memcpy(q, p, at(position));
      memcpy(q + at(position), p + at(from), at(count - from));
    } else {
      memmove(p + at(position), p + at(from), at(count - from));
      // Clears the vacated tail, so that no stale elements are left in the spare capacity.
      memset(p + at(want), 0, at(count - want));
    }
  }
  if (result != v) {
    // The elements now live in the new vector; the old one only frees its own memory.
    v->type = &kTypeNoType;
    v->getter = nullptr;
  }
  result->count = static_cast<int32_t>(want);
  return result;
}

// Gives a column as a plain int vector. One that already is such a vector is returned itself, so
// the caller must not change it. A row of any kind but kInt, a 64-bit one included, gives null.
ColviewSequence *Colview_intVector(ColviewColumn column) {
  if (column.seq == nullptr) return nullptr;
  if (Colview_isIntVector(column.seq)) return column.seq;
  int32_t *out = nullptr;
  ColviewSequence *v = Colview_newIntVector(column.seq->count, &out);
  for (int32_t r = 0; r < column.seq->count; ++r) {
    ColviewItem item;
    if (Colview_getItem(column, r, &item) != kInt) return nullptr;
    out[r] = item.u.i;
  }
  return v;
}

// ---- Operators ----------------------------------------------------------------------------------

int opBitruns(ColviewItem *a) {
  ColviewSequence *v = Colview_intVector({a[0].u.seq, -1});
  if (v == nullptr) return Colview_fail("bitruns: invalid integer");
  ColviewChunkBuffer runs;
  const int32_t *x = Colview_ints(v);
  int32_t n = v->count;
  for (int32_t i = 0; i < n;) {
    bool on = x[i] != 0;
    int32_t j = i + 1;
    while (j < n && (x[j] != 0) == on) ++j;
    int32_t length = j - i;
    Colview_bufferAppend(&runs, &length, sizeof length);
    i = j;
  }
  return Colview_columnResult(a, Colview_bufferToInts(&runs));
}

int opResizecol(ColviewItem *a) {
  ColviewSequence *v = Colview_intVector({a[0].u.seq, -1});
  if (v == nullptr) return Colview_fail("resizecol: invalid integer");
  // Held in 64 bits so that negating the smallest int and adding delta to the count cannot
  // overflow in the checks below.
  int64_t count = v->count, position = a[1].u.i, delta = a[2].u.i;
  if (position < 0 || position > count || (delta < 0 && -delta > count - position) ||
      count + delta > kMaxCount) {
    return Colview_errorItem(a, kErrRow);
  }
  int32_t *out = nullptr;
  // The argument may be shared, and Colview_resizeVector moves elements in place, so it works on a
  // copy.
  ColviewSequence *copy = Colview_newIntVector(count, &out);
  if (count > 0) memcpy(out, Colview_ints(v), size_t(count) * 4);
  return Colview_columnResult(
      a, Colview_resizeVector(copy, int32_t(position), int32_t(delta), sizeof(int32_t)));
}

}  // namespace colview::detail
