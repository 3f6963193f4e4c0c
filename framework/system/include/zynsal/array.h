/* A growable vector, either of object pointers or of fixed-size elements (floats, records), with a
   release callback run on each element that leaves it. */
#ifndef ZYNSAL_ARRAY_H
#define ZYNSAL_ARRAY_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynArray ZynArray;

/* The leading fields of every array record, visible only so that the pointer append below can
   run inline in the caller; callers must neither write them nor rely on anything after them. */
typedef struct ZynArrayHead {
  uint64_t count;       /* elements in use */
  uint64_t pointerRoom; /* the capacity of a pointer array; 0 for arrays of sized elements */
  void *storage;
} ZynArrayHead;

/* Pointer arrays: receives the pointer; sized arrays: a pointer to the element. */
typedef void (*ZynArrayReleaseFn)(void *element);
/* Binary-search comparator: negative when key sorts before element, 0 equal, positive after. */
typedef int32_t (*ZynArrayCompareFn)(ZynArray *array, void *data, const void *key,
                                     const void *element);

ZYN_CLASS_DECLARE(ZynArray)
/* An empty array of pointers. */
ZYN_CLASS_DECLARE_NEW(ZynArray)
/* An empty array of elements of that many bytes (0 = pointers); null for a negative size. */
ZynArray *ZynArray_newWithElementSize(int32_t elementSize);

uint64_t ZynArray_count(const ZynArray *array);
/* The elements the storage holds room for. */
uint64_t ZynArray_capacity(const ZynArray *array);
/* The storage (still the array's), null when the array is empty. */
void *ZynArray_data(const ZynArray *array);
/* Pointer arrays: the stored pointer; sized arrays: the element's address; null out of range. */
void *ZynArray_at(const ZynArray *array, uint64_t index);
/* The same counting from the last element (0 = last). */
void *ZynArray_atReverse(const ZynArray *array, uint64_t index);
void *ZynArray_first(const ZynArray *array);
void *ZynArray_last(const ZynArray *array);

/* Stores the pointer, or copies the element's bytes (a null address is -1); 0, -1 when the
   storage cannot grow; 0 for a null array. The macro below gives callers the common case (a
   pointer array with room left) without a call; the function does the rest. */
int ZynArray_append(ZynArray *array, const void *element);
static inline int ZynArray_appendInline(ZynArray *array, const void *element) {
  ZynArrayHead *head = (ZynArrayHead *)array;
  if (array && head->count < head->pointerRoom) {
    ((const void **)head->storage)[head->count] = element;
    head->count++;
    return 0;
  }
  return (ZynArray_append)(array, element);
}
#define ZynArray_append(array, element) ZynArray_appendInline((array), (element))
/* Replaces the element at index (release callback on the old one first); the old pointer or the
   element's address, null for a bad index. */
void *ZynArray_set(ZynArray *array, uint64_t index, const void *element);
/* Pointer arrays: the pointer, its slot emptied, ownership to the caller; sized: the address. */
void *ZynArray_takeAt(ZynArray *array, uint64_t index);
/* As ZynArray_takeAt, then the release callback runs on it; the element stays counted. */
void *ZynArray_releaseAt(ZynArray *array, uint64_t index);
/* Takes the last element off (release callback); 0, -1 when empty. */
int ZynArray_removeLast(ZynArray *array);
/* Shrinks to count, releasing from the last element down; nothing when not above it. */
int ZynArray_truncate(ZynArray *array, uint64_t count);
int ZynArray_clear(ZynArray *array);
/* Exactly that capacity: 0 without change when it equals the count, -1 below it or on failure. */
int ZynArray_setCapacity(ZynArray *array, uint64_t capacity);
/* Capacity count + extra; 0 for an extra of 0, -1 on overflow. */
int ZynArray_reserve(ZynArray *array, uint64_t extra);
/* Hands the storage (shrunk to the count) to the caller, freed with ZynMem_free; the array is
   left empty without storage. Null when empty. */
void *ZynArray_takeData(ZynArray *array, int32_t *count);
int ZynArray_setReleaseCallback(ZynArray *array, ZynArrayReleaseFn callback);
/* Over a sorted array: the matching element (as ZynArray_at gives it) or null. */
void *ZynArray_binarySearch(ZynArray *array, const void *key, ZynArrayCompareFn compare,
                            void *data);

/* Arrays of 4-byte elements. */
int ZynArray_appendFloat(ZynArray *array, float value);
float ZynArray_getFloat(const ZynArray *array, uint64_t index);
float *ZynArray_floatData(const ZynArray *array);

ZYN_END_DECLS

#endif
