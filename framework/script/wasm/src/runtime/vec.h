// Growable arrays and a bump arena over the layer's allocator, for plain records only. Growth is
// checked in 64-bit arithmetic; a failed growth leaves the contents as they were and says so.
#pragma once

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "runtime/platform.h"

namespace zynwasm::detail {

template <typename T>
class Vec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Vec() = default;
  Vec(const Vec &) = delete;
  Vec &operator=(const Vec &) = delete;
  ~Vec() { rtFree(data_); }

  T *data() { return data_; }
  const T *data() const { return data_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](uint64_t i) { return data_[i]; }
  const T &operator[](uint64_t i) const { return data_[i]; }
  T &back() { return data_[size_ - 1]; }
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }

  bool reserve(uint64_t n) {
    if (n <= capacity_) return true;
    if (n > UINT64_MAX / sizeof(T)) return false;
    void *grown = rtRealloc(data_, n * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T *>(grown);
    capacity_ = n;
    return true;
  }
  // Room for n more elements, growing by half again at least.
  bool grow(uint64_t n) {
    if (n <= capacity_ - size_) return true;
    uint64_t want = size_ + n;
    if (want < size_) return false;
    uint64_t next = capacity_ + capacity_ / 2 + 16;
    return reserve(want > next ? want : next);
  }
  bool push(const T &value) {
    if (size_ == capacity_ && !grow(1)) return false;
    data_[size_++] = value;
    return true;
  }
  // n more elements, zero-filled; null on failure.
  T *extend(uint64_t n) {
    if (n == 0) return data_ + size_;
    if (!grow(n)) return nullptr;
    T *at = data_ + size_;
    memset(static_cast<void *>(at), 0, n * sizeof(T));
    size_ += n;
    return at;
  }
  bool resize(uint64_t n) {
    if (n <= size_) {
      size_ = n;
      return true;
    }
    return extend(n - size_) != nullptr;
  }
  void pop() { --size_; }
  void clear() { size_ = 0; }
  // Hands the block to the caller (who frees it with rtFree) and empties the array.
  T *release() {
    T *d = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return d;
  }

 private:
  T *data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

// Bump allocation in chunks; everything goes at once with the arena.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() {
    while (chunks_ != nullptr) {
      Chunk *next = chunks_->next;
      rtFree(chunks_);
      chunks_ = next;
    }
  }

  void *alloc(uint64_t size) {
    size = (size + 7) & ~uint64_t{7};
    if (size > left_) {
      uint64_t body = size > kChunk ? size : kChunk;
      if (body > UINT64_MAX - sizeof(Chunk)) return nullptr;
      auto *chunk = static_cast<Chunk *>(rtAlloc(sizeof(Chunk) + body));
      if (chunk == nullptr) return nullptr;
      chunk->next = chunks_;
      chunks_ = chunk;
      next_ = reinterpret_cast<uint8_t *>(chunk + 1);
      left_ = body;
    }
    void *at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }
  // A NUL-terminated copy of n bytes.
  char *copyString(const void *bytes, uint64_t n) {
    if (n == UINT64_MAX) return nullptr;
    auto *s = static_cast<char *>(alloc(n + 1));
    if (s == nullptr) return nullptr;
    if (n) memcpy(s, bytes, n);
    s[n] = '\0';
    return s;
  }

 private:
  struct alignas(16) Chunk {
    Chunk *next;
  };
  static constexpr uint64_t kChunk = 16384;
  Chunk *chunks_ = nullptr;
  uint8_t *next_ = nullptr;
  uint64_t left_ = 0;
};

}  // namespace zynwasm::detail
