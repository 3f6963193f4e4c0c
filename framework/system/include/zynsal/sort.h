/* The in-place generic sort of the system layer: an introspective quicksort with a three-way
   partition, insertion sort for short ranges and a heapsort fallback. It allocates nothing. */
#ifndef ZYNSAL_SORT_H
#define ZYNSAL_SORT_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Negative when a belongs before b, 0 when equal, positive when after. */
typedef int32_t (*ZynSortCompareFn)(const void *a, const void *b, void *data);

/* Sorts count elements of size bytes at base into ascending order (equal elements in no kept
   order); data is passed to every comparison. Nothing happens for fewer than 2 elements or a
   size of 0. */
void ZynSort_sort(void *base, uint64_t count, uint64_t size, ZynSortCompareFn compare, void *data);

ZYN_END_DECLS

#endif
