// A bounded reader over module bytes: fixed bytes and LEB128 integers (padded encodings accepted,
// bits beyond the type refused). The first failure sticks; callers test the bool results.
#pragma once

#include <stdint.h>

namespace zynwasm::detail {

class Reader {
 public:
  Reader(const uint8_t *begin, const uint8_t *end, const uint8_t *base)
      : p_(begin), end_(end), base_(base) {}

  const uint8_t *pos() const { return p_; }
  const uint8_t *end() const { return end_; }
  uint64_t remaining() const { return static_cast<uint64_t>(end_ - p_); }
  bool atEnd() const { return p_ == end_; }
  uint64_t offset() const { return static_cast<uint64_t>(p_ - base_); }
  const char *error() const { return error_; }
  uint64_t errorOffset() const { return errorOffset_; }

  bool fail(const char *message) {
    if (error_ == nullptr) {
      error_ = message;
      errorOffset_ = offset();
    }
    return false;
  }
  // A reader over the next n bytes (already checked to be there); this one skips them.
  Reader sub(uint64_t n) {
    Reader r(p_, p_ + n, base_);
    p_ += n;
    return r;
  }
  // Takes over the position and the first failure of a sub-reader.
  void adoptError(const Reader &r) {
    if (r.error_ != nullptr && error_ == nullptr) {
      error_ = r.error_;
      errorOffset_ = r.errorOffset_;
    }
  }

  bool byte(uint8_t &out) {
    if (p_ == end_) return fail("unexpected end");
    out = *p_++;
    return true;
  }
  bool peek(uint8_t &out) {
    if (p_ == end_) return fail("unexpected end");
    out = *p_;
    return true;
  }
  bool bytes(uint64_t n, const uint8_t *&out) {
    if (n > remaining()) return fail("unexpected end");
    out = p_;
    p_ += n;
    return true;
  }
  bool skip(uint64_t n) {
    const uint8_t *ignored;
    return bytes(n, ignored);
  }
  bool fixed32(uint32_t &out) {
    const uint8_t *b;
    if (!bytes(4, b)) return false;
    out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  bool fixed64(uint64_t &out) {
    uint32_t lo, hi;
    if (!fixed32(lo) || !fixed32(hi)) return false;
    out = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
  }

  bool u32(uint32_t &out) {
    if (p_ != end_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    return u32Slow(out);
  }
  bool s32(int32_t &out) {
    if (p_ != end_ && *p_ < 0x40) {
      out = *p_++;
      return true;
    }
    int64_t v;
    if (!signedLeb(5, 32, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
  }
  bool s33(int64_t &out) { return signedLeb(5, 33, out); }
  bool s64(int64_t &out) { return signedLeb(10, 64, out); }

 private:
  bool u32Slow(uint32_t &out) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (p_ == end_) return fail("unexpected end");
      uint8_t b = *p_++;
      if (i == 4) {
        if (b & 0x80) return fail("integer representation too long");
        if (b & 0x70) return fail("integer too large");
      }
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    out = static_cast<uint32_t>(v);
    return true;
  }
  // At most maxBytes bytes for a bits-wide value; the unused bits of the last byte must repeat
  // the sign bit.
  bool signedLeb(int maxBytes, int bits, int64_t &out) {
    uint64_t v = 0;
    int shift = 0;
    for (int i = 0; i < maxBytes; ++i) {
      if (p_ == end_) return fail("unexpected end");
      uint8_t b = *p_++;
      if (i == maxBytes - 1) {
        if (b & 0x80) return fail("integer representation too long");
        int used = bits - 7 * i;  // value bits in this byte, the sign bit among them
        uint8_t rest = static_cast<uint8_t>((0x7F >> (used - 1)) << (used - 1));
        uint8_t got = b & rest;
        if (got != 0 && got != rest) return fail("integer too large");
      }
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
        break;
      }
    }
    out = static_cast<int64_t>(v);
    return true;
  }

  const uint8_t *p_;
  const uint8_t *end_;
  const uint8_t *base_;
  const char *error_ = nullptr;
  uint64_t errorOffset_ = 0;
};

}  // namespace zynwasm::detail
