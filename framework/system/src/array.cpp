// ZynArray: one ZynMem_realloc block of capacity elements (8-byte slots for pointer arrays).
// Appends grow by 64 elements while small, then by a quarter; capacity only shrinks on request.
#include "zynsal/array.h"

#include <cstring>

#include "zynsal/mem.h"

// The head is shared with the header's inline append; the callback stays private.
struct ZynArray {
  // For pointer arrays pointerRoom equals capacity, for sized ones it is 0; it has to change
  // whenever capacity does.
  ZynArrayHead head;
  // Counted in elements, not bytes, and never below head.count.
  uint64_t capacity;
  uint64_t elementSize;  // 0 = pointers
  // Gets the stored pointer itself in a pointer array, but the address of the element's bytes in a
  // sized one. It may be null.
  ZynArrayReleaseFn release;
};

namespace {

unsigned char *bytes(const ZynArray *a) { return static_cast<unsigned char *>(a->head.storage); }

uint64_t slotSize(const ZynArray *a) { return a->elementSize ? a->elementSize : sizeof(void *); }

// Yields the stored pointer or the address inside the block, depending on the mode. There is no
// range check, so callers compare i with the count first.
void *elementAt(const ZynArray *a, uint64_t i) {
  if (!a->elementSize) return static_cast<void **>(a->head.storage)[i];
  return bytes(a) + i * a->elementSize;
}

void releaseElement(ZynArray *a, uint64_t i) {
  if (!a->elementSize) {
    void **slot = static_cast<void **>(a->head.storage) + i;
    // The slot is emptied before the callback runs, so a callback that looks at the array does not
    // find the pointer being released.
    void *p = *slot;
    *slot = nullptr;
    if (a->release) a->release(p);
  } else if (a->release) {
    a->release(bytes(a) + i * a->elementSize);
  }
}

// Storage, capacity and pointerRoom change together here, and only after the allocation succeeded;
// on -1 the array is as it was.
int reallocTo(ZynArray *a, uint64_t capacity) {
  uint64_t slot = slotSize(a);
  // Keeps the byte size from wrapping: with 8-byte slots and a capacity of 2^61 the limit is 7, so
  // the request is refused.
  if (capacity && slot > UINT64_MAX / capacity) return -1;
  void *block = ZynMem_realloc(a->head.storage, capacity * slot);
  // A null block is a failure only when bytes were asked for.
  if (!block && capacity) return -1;
  a->head.storage = block;
  a->capacity = capacity;
  a->head.pointerRoom = a->elementSize ? 0 : capacity;
  return 0;
}

// Sized elements, and any append that must grow the storage first.
__attribute__((noinline)) int appendGrowing(ZynArray *a, const void *element) {
  // Null is a valid element of a pointer array, but a sized append has to copy from somewhere.
  if (a->elementSize && !element) return -1;
  if (a->head.count == a->capacity) {
    // Successive capacities are 64, 80, 100, 125 and so on.
    uint64_t grow = a->capacity < 64 ? 64 : a->capacity / 4;
    if (reallocTo(a, a->capacity + grow) != 0) return -1;
  }
  if (!a->elementSize) {
    static_cast<const void **>(a->head.storage)[a->head.count] = element;
  } else {
    std::memcpy(bytes(a) + a->head.count * a->elementSize, element, a->elementSize);
  }
  ++a->head.count;
  return 0;
}

void *arrayInit(void *object, int32_t) {
  auto *a = static_cast<ZynArray *>(object);
  *a = ZynArray{};
  return a;
}

void arrayDestroy(void *object) {
  auto *a = static_cast<ZynArray *>(object);
  // Elements are released while the block still exists, since the callback may be given addresses
  // inside it.
  ZynArray_truncate(a, 0);
  ZynMem_free(a->head.storage);
  a->head.storage = nullptr;
  a->capacity = a->head.pointerRoom = 0;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynArray, "ZynArray", sizeof(ZynArray), arrayInit, arrayDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynArray)

ZynArray *ZynArray_newWithElementSize(int32_t elementSize) {
  if (elementSize < 0) return nullptr;
  ZynArray *a = ZynArray_new();
  // Must be set before the first append, because slot positions depend on it. Size 0 leaves a
  // pointer array.
  if (a) a->elementSize = static_cast<uint64_t>(elementSize);
  return a;
}

uint64_t ZynArray_count(const ZynArray *a) { return a ? a->head.count : 0; }
uint64_t ZynArray_capacity(const ZynArray *a) { return a ? a->capacity : 0; }
// An empty array gives null even when it has a reserved block.
void *ZynArray_data(const ZynArray *a) { return a && a->head.count ? a->head.storage : nullptr; }

void *ZynArray_at(const ZynArray *a, uint64_t i) {
  return a && i < a->head.count ? elementAt(a, i) : nullptr;
}

// Counts from the end: with 5 elements, i = 1 gives index 3.
void *ZynArray_atReverse(const ZynArray *a, uint64_t i) {
  return a && i < a->head.count ? elementAt(a, a->head.count - 1 - i) : nullptr;
}

void *ZynArray_first(const ZynArray *a) { return ZynArray_at(a, 0); }
void *ZynArray_last(const ZynArray *a) { return ZynArray_atReverse(a, 0); }

// Parenthesised: the header's macro of the same name inlines the common case into callers.
int(ZynArray_append)(ZynArray *a, const void *element) {
  if (!a) return 0;
  // The common case stays a leaf without a stack frame; growing is out of line.
  uint64_t n = a->head.count;
  if (n < a->capacity && !a->elementSize) {
    static_cast<const void **>(a->head.storage)[n] = element;
    a->head.count = n + 1;
    return 0;
  }
  return appendGrowing(a, element);
}

// With a callback set, the returned old pointer has already been passed to it; without one, the
// old pointer is the caller's to deal with. Sized elements return the slot's address, now holding
// the new bytes.
void *ZynArray_set(ZynArray *a, uint64_t i, const void *element) {
  if (!a || i >= a->head.count) return nullptr;
  if (!a->elementSize) {
    void **slot = static_cast<void **>(a->head.storage) + i;
    void *old = *slot;
    if (a->release) a->release(old);
    *slot = const_cast<void *>(element);
    return old;
  }
  void *at = bytes(a) + i * a->elementSize;
  if (a->release) a->release(at);
  // The source may be an element of this same array, hence memmove. A null element leaves the
  // slot's bytes alone.
  if (element) std::memmove(at, element, a->elementSize);
  return at;
}

// Hands an element out without calling the release callback. The count stays the same: a pointer
// slot remains as null, and a sized element stays in the block.
void *ZynArray_takeAt(ZynArray *a, uint64_t i) {
  if (!a || i >= a->head.count) return nullptr;
  if (!a->elementSize) {
    void **slot = static_cast<void **>(a->head.storage) + i;
    void *p = *slot;
    *slot = nullptr;
    return p;
  }
  return bytes(a) + i * a->elementSize;
}

void *ZynArray_releaseAt(ZynArray *a, uint64_t i) {
  void *p = ZynArray_takeAt(a, i);
  // The range is tested again because a null from takeAt can also be a stored null pointer, which
  // still goes to the callback.
  if (a && i < a->head.count && a->release) a->release(p);
  return p;
}

int ZynArray_removeLast(ZynArray *a) {
  if (!a || !a->head.count) return -1;
  releaseElement(a, a->head.count - 1);
  --a->head.count;
  return 0;
}

int ZynArray_truncate(ZynArray *a, uint64_t count) {
  if (!a) return -1;
  if (a->head.count <= count) return 0;
  // With nothing to call, dropping the count is enough; the block is kept either way.
  if (!a->release) {
    a->head.count = count;
    return 0;
  }
  while (a->head.count > count) {
    // Releases from the last element backwards, with the element still counted while its callback
    // runs.
    releaseElement(a, a->head.count - 1);
    --a->head.count;
  }
  return 0;
}

int ZynArray_clear(ZynArray *a) { return ZynArray_truncate(a, 0); }

int ZynArray_setCapacity(ZynArray *a, uint64_t capacity) {
  if (!a) return -1;
  if (capacity == a->head.count) return 0;
  // Going below the count would lose elements without releasing them.
  if (capacity < a->head.count) return -1;
  return reallocTo(a, capacity);
}

int ZynArray_reserve(ZynArray *a, uint64_t extra) {
  if (!a) return -1;
  if (!extra) return 0;
  if (a->head.count > UINT64_MAX - extra) return -1;
  // Asks for exactly count + extra, without the spare room that appends add.
  return ZynArray_setCapacity(a, a->head.count + extra);
}

// The block passes to the caller and no release callback runs for its elements. The array stays
// usable, empty, with its element size and callback unchanged.
void *ZynArray_takeData(ZynArray *a, int32_t *count) {
  if (count) *count = 0;
  if (!a || !a->head.count) return nullptr;
  if (a->capacity > a->head.count)
    reallocTo(a, a->head.count);  // the larger block serves when that fails
  void *data = a->head.storage;
  if (count) *count = static_cast<int32_t>(a->head.count);
  a->head.storage = nullptr;
  a->head.count = a->capacity = a->head.pointerRoom = 0;
  return data;
}

int ZynArray_setReleaseCallback(ZynArray *a, ZynArrayReleaseFn callback) {
  if (!a) return -1;
  a->release = callback;
  return 0;
}

// The elements must already be in the order that compare defines; a negative result means the key
// sorts before the element. With duplicates, whichever match is probed first is returned.
void *ZynArray_binarySearch(ZynArray *a, const void *key, ZynArrayCompareFn compare, void *data) {
  if (!a || !compare || !a->head.count) return nullptr;
  uint64_t low = 0, high = a->head.count - 1;
  for (;;) {
    uint64_t middle = low + (high - low) / 2;
    void *element = elementAt(a, middle);
    int32_t r = compare(a, data, key, element);
    if (r == 0) return element;
    if (r < 0) {
      // Nothing is left below middle. Testing before the subtraction also keeps middle - 1 from
      // wrapping when middle is 0.
      if (low >= middle) return nullptr;
      high = middle - 1;
    } else {
      if (middle >= high) return nullptr;
      low = middle + 1;
    }
    if (high < low) return nullptr;
  }
}

int ZynArray_appendFloat(ZynArray *a, float value) {
  // The size check keeps the four bytes of a float from being stored in slots of another width.
  if (!a || a->elementSize != sizeof(float)) return -1;
  return ZynArray_append(a, &value);
}

float ZynArray_getFloat(const ZynArray *a, uint64_t i) {
  // A bad index or a wrong element size reads as 0, which a stored 0 cannot be told from.
  if (!a || a->elementSize != sizeof(float) || i >= a->head.count) return 0;
  float f;
  std::memcpy(&f, bytes(a) + i * sizeof(float), sizeof f);
  return f;
}

float *ZynArray_floatData(const ZynArray *a) {
  if (!a || a->elementSize != sizeof(float) || !a->head.count) return nullptr;
  return static_cast<float *>(a->head.storage);
}

}  // extern "C"
