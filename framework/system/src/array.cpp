// ZynArray: one ZynMem_realloc block of capacity elements (8-byte slots for pointer arrays).
// Appends grow by 64 elements while small, then by a quarter; capacity only shrinks on request.
#include "zynsal/array.h"

#include <cstring>

#include "zynsal/mem.h"

struct ZynArray {
  uint64_t count;
  uint64_t capacity;
  uint64_t elementSize;
  ZynArrayReleaseFn release;
  unsigned char *storage;
};

namespace {

uint64_t slotSize(const ZynArray *a) { return a->elementSize ? a->elementSize : sizeof(void *); }

void *elementAt(const ZynArray *a, uint64_t i) {
  if (!a->elementSize) return reinterpret_cast<void **>(a->storage)[i];
  return a->storage + i * a->elementSize;
}

void releaseElement(ZynArray *a, uint64_t i) {
  if (!a->elementSize) {
    void **slot = reinterpret_cast<void **>(a->storage) + i;
    void *p = *slot;
    *slot = nullptr;
    if (a->release) a->release(p);
  } else if (a->release) {
    a->release(a->storage + i * a->elementSize);
  }
}

int reallocTo(ZynArray *a, uint64_t capacity) {
  uint64_t slot = slotSize(a);
  if (capacity && slot > UINT64_MAX / capacity) return -1;
  void *block = ZynMem_realloc(a->storage, capacity * slot);
  if (!block && capacity) return -1;
  a->storage = static_cast<unsigned char *>(block);
  a->capacity = capacity;
  return 0;
}

// Sized elements, and any append that must grow the storage first.
__attribute__((noinline)) int appendGrowing(ZynArray *a, const void *element) {
  if (a->elementSize && !element) return -1;
  if (a->count == a->capacity) {
    uint64_t grow = a->capacity < 64 ? 64 : a->capacity / 4;
    if (reallocTo(a, a->capacity + grow) != 0) return -1;
  }
  if (!a->elementSize) {
    reinterpret_cast<const void **>(a->storage)[a->count] = element;
  } else {
    std::memcpy(a->storage + a->count * a->elementSize, element, a->elementSize);
  }
  ++a->count;
  return 0;
}

void *arrayInit(void *object, int32_t) {
  auto *a = static_cast<ZynArray *>(object);
  *a = ZynArray{};
  return a;
}

void arrayDestroy(void *object) {
  auto *a = static_cast<ZynArray *>(object);
  ZynArray_truncate(a, 0);
  ZynMem_free(a->storage);
  a->storage = nullptr;
  a->capacity = 0;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynArray, "ZynArray", sizeof(ZynArray), arrayInit, arrayDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynArray)

ZynArray *ZynArray_newWithElementSize(int32_t elementSize) {
  if (elementSize < 0) return nullptr;
  ZynArray *a = ZynArray_new();
  if (a) a->elementSize = static_cast<uint64_t>(elementSize);
  return a;
}

uint64_t ZynArray_count(const ZynArray *a) { return a ? a->count : 0; }
uint64_t ZynArray_capacity(const ZynArray *a) { return a ? a->capacity : 0; }
void *ZynArray_data(const ZynArray *a) { return a && a->count ? a->storage : nullptr; }

void *ZynArray_at(const ZynArray *a, uint64_t i) {
  return a && i < a->count ? elementAt(a, i) : nullptr;
}

void *ZynArray_atReverse(const ZynArray *a, uint64_t i) {
  return a && i < a->count ? elementAt(a, a->count - 1 - i) : nullptr;
}

void *ZynArray_first(const ZynArray *a) { return ZynArray_at(a, 0); }
void *ZynArray_last(const ZynArray *a) { return ZynArray_atReverse(a, 0); }

int ZynArray_append(ZynArray *a, const void *element) {
  if (!a) return 0;
  // The common case stays a leaf without a stack frame; growing is out of line.
  uint64_t n = a->count;
  if (n < a->capacity && !a->elementSize) {
    reinterpret_cast<const void **>(a->storage)[n] = element;
    a->count = n + 1;
    return 0;
  }
  return appendGrowing(a, element);
}

void *ZynArray_set(ZynArray *a, uint64_t i, const void *element) {
  if (!a || i >= a->count) return nullptr;
  if (!a->elementSize) {
    void **slot = reinterpret_cast<void **>(a->storage) + i;
    void *old = *slot;
    if (a->release) a->release(old);
    *slot = const_cast<void *>(element);
    return old;
  }
  void *at = a->storage + i * a->elementSize;
  if (a->release) a->release(at);
  if (element) std::memmove(at, element, a->elementSize);
  return at;
}

void *ZynArray_takeAt(ZynArray *a, uint64_t i) {
  if (!a || i >= a->count) return nullptr;
  if (!a->elementSize) {
    void **slot = reinterpret_cast<void **>(a->storage) + i;
    void *p = *slot;
    *slot = nullptr;
    return p;
  }
  return a->storage + i * a->elementSize;
}

void *ZynArray_releaseAt(ZynArray *a, uint64_t i) {
  void *p = ZynArray_takeAt(a, i);
  if (a && i < a->count && a->release) a->release(p);
  return p;
}

int ZynArray_removeLast(ZynArray *a) {
  if (!a || !a->count) return -1;
  releaseElement(a, a->count - 1);
  --a->count;
  return 0;
}

int ZynArray_truncate(ZynArray *a, uint64_t count) {
  if (!a) return -1;
  if (a->count <= count) return 0;
  if (!a->release) {
    a->count = count;
    return 0;
  }
  while (a->count > count) {
    releaseElement(a, a->count - 1);
    --a->count;
  }
  return 0;
}

int ZynArray_clear(ZynArray *a) { return ZynArray_truncate(a, 0); }

int ZynArray_setCapacity(ZynArray *a, uint64_t capacity) {
  if (!a) return -1;
  if (capacity == a->count) return 0;
  if (capacity < a->count) return -1;
  return reallocTo(a, capacity);
}

int ZynArray_reserve(ZynArray *a, uint64_t extra) {
  if (!a) return -1;
  if (!extra) return 0;
  if (a->count > UINT64_MAX - extra) return -1;
  return ZynArray_setCapacity(a, a->count + extra);
}

void *ZynArray_takeData(ZynArray *a, int32_t *count) {
  if (count) *count = 0;
  if (!a || !a->count) return nullptr;
  if (a->capacity > a->count) reallocTo(a, a->count);  // the larger block serves when that fails
  void *data = a->storage;
  if (count) *count = static_cast<int32_t>(a->count);
  a->storage = nullptr;
  a->count = a->capacity = 0;
  return data;
}

int ZynArray_setReleaseCallback(ZynArray *a, ZynArrayReleaseFn callback) {
  if (!a) return -1;
  a->release = callback;
  return 0;
}

void *ZynArray_binarySearch(ZynArray *a, const void *key, ZynArrayCompareFn compare, void *data) {
  if (!a || !compare || !a->count) return nullptr;
  uint64_t low = 0, high = a->count - 1;
  for (;;) {
    uint64_t middle = low + (high - low) / 2;
    void *element = elementAt(a, middle);
    int32_t r = compare(a, data, key, element);
    if (r == 0) return element;
    if (r < 0) {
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
  if (!a || a->elementSize != sizeof(float)) return -1;
  return ZynArray_append(a, &value);
}

float ZynArray_getFloat(const ZynArray *a, uint64_t i) {
  if (!a || a->elementSize != sizeof(float) || i >= a->count) return 0;
  float f;
  std::memcpy(&f, a->storage + i * sizeof(float), sizeof f);
  return f;
}

float *ZynArray_floatData(const ZynArray *a) {
  if (!a || a->elementSize != sizeof(float) || !a->count) return nullptr;
  return reinterpret_cast<float *>(a->storage);
}

}  // extern "C"
