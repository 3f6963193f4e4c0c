// Growable byte buffer, byte arrays over foreign memory and references with a run-once release.
// The buffer's block always has one byte beyond its capacity so a NUL fits after any content.
#include "zynsal/buffer.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "zynsal/cstr.h"
#include "zynsal/format.h"
#include "zynsal/mem.h"

// Collects bytes in one growing block, and ties memory obtained elsewhere to a callback that frees
// it. Inserts and formatted output both pass through grow, which chooses a size and lets reserve
// move the block. Once memory runs out, a flag makes later writes fail until the buffer is reset
// or its storage is given up. Byte arrays and references each keep a pointer, a callback and a
// context; clearing detaches the callback before calling it, and their destroy and recycle hooks
// work by clearing.
struct ZynBuffer {
  // Null until the first write; otherwise a block of capacity + 1 bytes.
  char *data;
  uint64_t capacity;
  uint64_t length;
  // Lets a caller chain many appends and look at the outcome once: after one lost write, later
  // ones cannot leave text with a hole in it.
  int32_t failed;
};

struct ZynByteArray {
  void *data;
  uint64_t length;
  ZynByteArrayReleaseFn release;
  void *context;
  // Only withholds the pointer from ZynByteArray_writableData; reading is unaffected.
  int32_t readOnly;
};

// The callback and pointer are swapped out atomically on clear, while the context is a plain field
// written at creation.
struct ZynRef {
  void *pointer;
  ZynRefReleaseFn release;
  void *context;
};

namespace {

void *bufferInit(void *object, int32_t) {
  memset(object, 0, sizeof(ZynBuffer));
  return object;
}
void bufferDestroy(void *object) { ZynMem_free(static_cast<ZynBuffer *>(object)->data); }
void *bufferRecycle(void *object, int32_t) {
  bufferDestroy(object);
  // bufferDestroy frees the block but leaves the fields pointing at it, so they have to be zeroed
  // again.
  return bufferInit(object, 0);
}

void *arrayInit(void *object, int32_t) {
  memset(object, 0, sizeof(ZynByteArray));
  return object;
}
void arrayDestroy(void *object) { ZynByteArray_clear(static_cast<ZynByteArray *>(object)); }
void *arrayRecycle(void *object, int32_t) {
  // Clearing already zeroes the whole struct, so no further init is needed.
  arrayDestroy(object);
  return object;
}

void *refInit(void *object, int32_t) {
  memset(object, 0, sizeof(ZynRef));
  return object;
}
void refDestroy(void *object) { ZynRef_clear(static_cast<ZynRef *>(object)); }
void *refRecycle(void *object, int32_t) {
  // Clearing leaves the pointer and callback null. The old context remains, but without a callback
  // it is not used.
  refDestroy(object);
  return object;
}

// Grows the block to hold c content bytes (plus the NUL byte); false when memory runs out.
bool reserve(ZynBuffer *b, uint64_t c) {
  // Capacity alone does not prove there is a block: a new buffer has capacity 0 and null data.
  if (b->capacity >= c && b->data != nullptr) return true;
  // The extra byte would make the size wrap to 0.
  if (c == UINT64_MAX) return false;
  auto *grown = static_cast<char *>(ZynMem_realloc(b->data, c + 1));
  if (grown == nullptr) {
    // A failed realloc leaves the old block intact, so a fresh block is tried and the content
    // copied over before the old one goes.
    grown = static_cast<char *>(ZynMem_alloc(c + 1));
    if (grown == nullptr) return false;
    if (b->data != nullptr) memcpy(grown, b->data, b->length);
    ZynMem_free(b->data);
  }
  b->data = grown;
  b->capacity = c;
  return true;
}

// Makes room for count more bytes; -1 on overflow, -1 with the failed flag when memory runs out.
int grow(ZynBuffer *b, uint64_t count) {
  uint64_t need;
  // Counts one byte for the terminator on top of the one reserve adds: length 10 and count 5 need
  // 16, which gives a preferred capacity of 80 and a block of 81 bytes.
  if (__builtin_add_overflow(b->length, count, &need) || __builtin_add_overflow(need, 1, &need))
    return -1;
  if (b->capacity >= need && b->data != nullptr) return 0;
  uint64_t preferred;
  // Spare room shrinks in proportion as buffers grow: a need of 1000 becomes 1064, 4096 becomes
  // 5120, and 1048576 becomes 1114112.
  if (need < 1024)
    preferred = need + 64;
  else if (need <= 0xFFFFF)
    preferred = need + need / 4;
  else
    preferred = need + need / 16;
  // Falls back to the plain need when adding the spare room wrapped around.
  if (preferred < need) preferred = need;
  // When the roomy size cannot be had, the exact one may still fit.
  if (reserve(b, preferred) || reserve(b, need)) return 0;
  b->failed = 1;
  return -1;
}

void dropStorage(ZynBuffer *b) {
  ZynMem_free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  b->length = 0;
  b->failed = 0;
}

struct PrintSink {
  ZynBuffer *buffer;
  uint64_t start;
  // The writer returns 0 even after a failure, so this flag is how ZynBuffer_vprintf learns of it.
  bool failed;
};

// The engine hands pieces with their position in its output; they land after the old content.
int printWriter(void *data, const char *text, uint64_t length, uint64_t position) {
  auto *sink = static_cast<PrintSink *>(data);
  ZynBuffer *b = sink->buffer;
  if (sink->failed || length == 0) return 0;
  uint64_t at = sink->start + position, end;
  // A piece starting past the end would leave unwritten bytes in between, so it counts as a
  // failure. With 5 old bytes, position 3 lands at 8, which needs at least 8 bytes present.
  if (at > b->length || __builtin_add_overflow(at, length, &end)) {
    sink->failed = true;
    return 0;
  }
  // A piece may overwrite earlier output, so only the part beyond the current end needs room.
  if (end > b->length && grow(b, end - b->length) != 0) {
    sink->failed = true;
    return 0;
  }
  memcpy(b->data + at, text, length);
  if (end > b->length) b->length = end;
  return 0;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynBuffer, "ZynBuffer", sizeof(ZynBuffer), bufferInit, bufferDestroy,
                 bufferRecycle)
ZYN_CLASS_DEFINE_NEW(ZynBuffer)
ZYN_CLASS_DEFINE(ZynByteArray, "ZynByteArray", sizeof(ZynByteArray), arrayInit, arrayDestroy,
                 arrayRecycle)
ZYN_CLASS_DEFINE_NEW(ZynByteArray)
ZYN_CLASS_DEFINE(ZynRef, "ZynRef", sizeof(ZynRef), refInit, refDestroy, refRecycle)

// ---- Buffer ----

int ZynBuffer_insert(ZynBuffer *buffer, uint64_t position, const void *data, uint64_t count) {
  // Checked before the count, so even an empty insert reports an earlier failure.
  if (buffer == nullptr || buffer->failed) return -1;
  if (count == 0) return 0;
  // A position equal to the length is allowed and appends.
  if (data == nullptr || position > buffer->length) return -1;
  // The source may lie inside our own block, which growing can move.
  const char *src = static_cast<const char *>(data);
  // The range covers the whole block, including its terminator byte. The offset is kept because
  // the address may be stale after growing.
  bool inside =
      buffer->data != nullptr && src >= buffer->data && src < buffer->data + buffer->capacity + 1;
  uint64_t offset = inside ? static_cast<uint64_t>(src - buffer->data) : 0;
  if (grow(buffer, count) != 0) return -1;
  if (inside) src = buffer->data + offset;
  char *at = buffer->data + position;
  memmove(at + count, at, buffer->length - position);
  if (inside && src >= at) src += count;  // the source moved up with the tail
  if (inside && src < at && src + count > at) {
    // The source straddles the insertion point: its first part stayed, the rest moved up.
    uint64_t head = static_cast<uint64_t>(at - src);
    // Example: inserting "bcde" from offset 1 of "abcdef" at position 3. The tail "def" has moved
    // to 7, so "bc" is copied from offset 1 to 3 and "de" from 7 to 5, giving "abcbcdedef".
    memmove(at, src, head);
    memmove(at + head, at + count, count - head);
  } else {
    memmove(at, src, count);
  }
  buffer->length += count;
  return 0;
}

int ZynBuffer_append(ZynBuffer *buffer, const void *data, uint64_t count) {
  return buffer ? ZynBuffer_insert(buffer, buffer->length, data, count) : -1;
}

int64_t ZynBuffer_appendString(ZynBuffer *buffer, const char *text, int32_t max) {
  if (buffer == nullptr || text == nullptr || buffer->failed) return -1;
  if (max == 0) return 0;
  // A negative max means no limit. The result is the number of bytes appended, not the new length.
  uint64_t n = ZynCStr_lengthN(text, max < 0 ? UINT64_MAX : static_cast<uint64_t>(max));
  if (ZynBuffer_append(buffer, text, n) != 0) return -1;
  return static_cast<int64_t>(n);
}

int ZynBuffer_appendInt(ZynBuffer *buffer, int32_t value) {
  if (buffer == nullptr) return -1;
  // The longest value, -2147483648, takes 11 characters plus the terminator.
  char text[32];
  int n = ZynFormat_snprintf(text, sizeof text, "%d", value);
  if (n < 0 || n >= static_cast<int>(sizeof text)) return -1;
  return ZynBuffer_append(buffer, text, static_cast<uint64_t>(n)) == 0 ? n : -1;
}

int ZynBuffer_vprintf(ZynBuffer *buffer, const char *format, va_list args) {
  if (buffer == nullptr) return -1;
  if (format == nullptr || format[0] == '\0') return 0;
  if (buffer->failed) return -1;
  PrintSink sink{buffer, buffer->length, false};
  int result = ZynFormat_vprintTo(printWriter, &sink, format, args);
  // Pieces written before a failure stay in the buffer, so -1 does not mean the content is
  // unchanged.
  return sink.failed ? -1 : result;
}

int ZynBuffer_printf(ZynBuffer *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = ZynBuffer_vprintf(buffer, format, args);
  va_end(args);
  return result;
}

char *ZynBuffer_getData(ZynBuffer *buffer, int32_t *length) {
  if (length != nullptr) *length = 0;
  if (buffer == nullptr) return nullptr;
  // In bounds even when the buffer is full, thanks to the byte beyond the capacity. The terminator
  // is written only here, so content read in other ways may lack it.
  if (buffer->data != nullptr) buffer->data[buffer->length] = '\0';
  if (length != nullptr)
    *length = buffer->length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(buffer->length);
  return buffer->data;
}

// The caller becomes owner of the block, which came from ZynMem. Reading goes first because it
// terminates the text and reports the length before the fields are zeroed.
char *ZynBuffer_take(ZynBuffer *buffer, int32_t *length) {
  char *data = ZynBuffer_getData(buffer, length);
  if (buffer == nullptr) return nullptr;
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
  buffer->failed = 0;
  return data;
}

uint64_t ZynBuffer_length(const ZynBuffer *buffer) { return buffer ? buffer->length : 0; }

uint64_t ZynBuffer_available(const ZynBuffer *buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return 0;
  // Leaves out the terminator byte. An append of exactly this size can still move the block, as
  // grow asks for one byte more: length 10 and capacity 15 leave 5, but need 16.
  return buffer->capacity - buffer->length;
}

int ZynBuffer_reset(ZynBuffer *buffer) {
  if (buffer == nullptr) return -1;
  // Keeps the block for reuse, unlike ZynBuffer_clear, which frees it.
  buffer->length = 0;
  buffer->failed = 0;
  return 0;
}

int ZynBuffer_clear(ZynBuffer *buffer) {
  if (buffer == nullptr) return -1;
  dropStorage(buffer);
  return 0;
}

uint64_t ZynBuffer_remove(ZynBuffer *buffer, uint64_t position, uint64_t count) {
  if (buffer == nullptr) return 0;
  uint64_t len = buffer->length;
  if (count == 0 || position >= len) return len;
  // Subtracting avoids the overflow that position + count could have. With length 10, position 7
  // and count 9, only 3 bytes remain, so the buffer just ends at 7.
  bool reachesEnd = count >= len - position;
  if (reachesEnd) {
    buffer->length = position;
  } else {
    char *at = buffer->data + position;
    memmove(at, at + count, len - position - count);
    buffer->length = len - count;
  }
  return buffer->length;
}

uint64_t ZynBuffer_dropFirst(ZynBuffer *buffer, uint64_t count) {
  return ZynBuffer_remove(buffer, 0, count);
}

uint64_t ZynBuffer_dropLast(ZynBuffer *buffer, uint64_t count) {
  if (buffer == nullptr) return 0;
  if (count >= buffer->length) {
    // Removing everything frees the block, so earlier data pointers become invalid; a zero count
    // on an empty buffer leaves it alone.
    if (buffer->length > 0 || count > 0) dropStorage(buffer);
    return 0;
  }
  buffer->length -= count;
  return buffer->length;
}

uint64_t ZynBuffer_truncate(ZynBuffer *buffer, uint64_t length) {
  if (buffer == nullptr) return 0;
  // Never lengthens; a buffer that is already short enough keeps its block, even when empty.
  if (length >= buffer->length) return buffer->length;
  if (length == 0) {
    dropStorage(buffer);
    return 0;
  }
  buffer->length = length;
  return length;
}

int ZynBuffer_equalsString(const ZynBuffer *buffer, const char *text) {
  if (buffer == nullptr || text == nullptr) return 0;
  size_t n = strlen(text);
  if (n != buffer->length) return 0;
  // Two empty strings are equal without touching data, which may be null then.
  return n == 0 || memcmp(buffer->data, text, n) == 0 ? 1 : 0;
}

// ---- Byte array ----

static ZynByteArray *makeArray(void *data, uint64_t length, ZynByteArrayReleaseFn release,
                               void *context, int32_t readOnly) {
  ZynByteArray *a = ZynByteArray_new();
  // The callback is not run on failure, so the memory still belongs to the caller.
  if (a == nullptr) return nullptr;
  a->data = data;
  a->length = length;
  a->release = release;
  a->context = context;
  a->readOnly = readOnly;
  return a;
}

ZynByteArray *ZynByteArray_wrap(void *data, uint64_t length, ZynByteArrayReleaseFn release,
                                void *context) {
  return makeArray(data, length, release, context, 0);
}

ZynByteArray *ZynByteArray_wrapFlagged(const void *data, uint64_t length,
                                       ZynByteArrayReleaseFn release, void *context) {
  // Dropping const is tolerable because the read-only flag keeps the pointer out of
  // ZynByteArray_writableData.
  return makeArray(const_cast<void *>(data), length, release, context, 1);
}

ZynByteArray *ZynByteArray_newWithSize(uint64_t size) {
  void *block = nullptr;
  if (size > 0) {
    block = ZynMem_alloc(size);
    if (block == nullptr) return nullptr;
  }
  // The block is passed as data and as context, since the callback frees its context. Size 0 has
  // neither block nor callback.
  ZynByteArray *a = makeArray(block, size, block ? ZynByteArray_releaseBlock : nullptr, block, 0);
  if (a == nullptr) ZynMem_free(block);
  return a;
}

uint64_t ZynByteArray_length(const ZynByteArray *array) { return array ? array->length : 0; }
int ZynByteArray_isEmpty(const ZynByteArray *array) {
  return (array == nullptr || array->length == 0) ? 1 : 0;
}
const void *ZynByteArray_data(const ZynByteArray *array) { return array ? array->data : nullptr; }
void *ZynByteArray_writableData(const ZynByteArray *array) {
  return (array != nullptr && !array->readOnly) ? array->data : nullptr;
}

void *ZynByteArray_clear(ZynByteArray *array) {
  if (array == nullptr) return nullptr;
  void *data = array->data;
  // The callback still sees the array's bytes; taking it first keeps a nested clear from running
  // it twice.
  ZynByteArrayReleaseFn release = array->release;
  array->release = nullptr;
  if (release != nullptr) release(array, array->context);
  // Comes after the callback, which may still need the data and length. The pointer returned below
  // may already have been freed by that callback.
  memset(array, 0, sizeof *array);
  return data;
}

void ZynByteArray_releaseBlock(ZynByteArray *, void *block) { ZynMem_free(block); }

// ---- Reference ----

ZynRef *ZynRef_new(void *pointer, ZynRefReleaseFn release, void *context) {
  ZynRef *r = static_cast<ZynRef *>(ZynRef_alloc());
  // As with byte arrays, a failed creation does not run the callback, so the caller must free the
  // pointer.
  if (r == nullptr) return nullptr;
  r->pointer = pointer;
  r->release = release;
  r->context = context;
  return r;
}

ZynRef *ZynRef_newPointer(void *pointer) { return ZynRef_new(pointer, nullptr, nullptr); }

void *ZynRef_get(const ZynRef *ref) {
  return ref ? __atomic_load_n(&ref->pointer, __ATOMIC_ACQUIRE) : nullptr;
}

void *ZynRef_clear(ZynRef *ref) {
  if (ref == nullptr) return nullptr;
  // Taking the callback atomically makes it run once even when two holders clear at once; the
  // callback may still read the pointer through ZynRef_get.
  ZynRefReleaseFn release = __atomic_exchange_n(&ref->release, nullptr, __ATOMIC_ACQ_REL);
  if (release != nullptr) release(ref, ref->context);
  // When two holders clear at once, only one exchange returns the pointer; the other gets null.
  return __atomic_exchange_n(&ref->pointer, nullptr, __ATOMIC_ACQ_REL);
}

// Uses the C library's free, matching the allocation calls in ZynRef_newAligned.
void ZynRef_releaseBlock(ZynRef *, void *block) { free(block); }
void ZynRef_releaseBlockIfAny(ZynRef *, void *block) {
  if (block != nullptr) free(block);
}

// Tries aligned_alloc, then posix_memalign, then a padded malloc that serves any alignment,
// including ones that are not powers of two. A size of 0 gives null.
ZynRef *ZynRef_newAligned(uint64_t alignment, uint64_t size) {
  if (size == 0) return nullptr;
  bool pow2 = alignment != 0 && (alignment & (alignment - 1)) == 0;
  if (alignment > 7 && pow2) {
    uint64_t rounded;
    if (!__builtin_add_overflow(size, alignment - 1, &rounded)) {
      // Rounds the size up to a multiple of the alignment: 100 bytes at 64 become 163, then 128.
      rounded &= ~(alignment - 1);
      void *block = aligned_alloc(alignment, rounded);
      if (block != nullptr) {
        ZynRef *r = ZynRef_new(block, ZynRef_releaseBlock, block);
        if (r != nullptr) return r;
        free(block);
      }
    }
  }
  if (alignment > 7 && alignment % 8 == 0) {
    uint64_t q = alignment / 8;
    // posix_memalign wants a power of two that is a multiple of the pointer size. 64 gives q = 8
    // and passes; 48 gives 6 and goes on to malloc.
    if ((q & (q - 1)) == 0) {
      void *block = nullptr;
      if (posix_memalign(&block, alignment, size) == 0 && block != nullptr) {
        ZynRef *r = ZynRef_new(block, ZynRef_releaseBlock, block);
        if (r != nullptr) return r;
        free(block);
      }
    }
  }
  // Keeps the remainders below from dividing by zero.
  if (alignment == 0) alignment = 1;
  void *block = malloc(size);
  if (block == nullptr) return nullptr;
  void *start = block;
  if (reinterpret_cast<uintptr_t>(block) % alignment != 0) {
    uint64_t padded;
    if (__builtin_add_overflow(size, alignment - 1, &padded)) {
      free(block);
      return nullptr;
    }
    // The block malloc returned may already have enough slack to shift the start inside it; a
    // larger one is fetched only if not.
    if (malloc_usable_size(block) < padded) {
      free(block);
      block = malloc(padded);
      if (block == nullptr) return nullptr;
    }
    start = block;
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    // Moves up to the next multiple: address 1000 at alignment 48 has remainder 40, so it shifts
    // by 8 to 1008. The outer remainder makes the shift 0 when the address already fits.
    block = reinterpret_cast<void *>(at + (alignment - at % alignment) % alignment);
  }
  // The reference shows the aligned address but carries the original start as its context, because
  // free accepts only the address malloc returned.
  ZynRef *r = ZynRef_new(block, ZynRef_releaseBlockIfAny, start);
  if (r == nullptr) free(start);
  return r;
}

}  // extern "C"
