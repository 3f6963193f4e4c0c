// The layout of ZynValue, shared by the containers that keep values inline (map entries, tree
// nodes) or on the stack for a lookup. Such values are not objects: they are emptied with
// zynValueDispose and never retained or released.
#pragma once

#include <cstdint>

#include "zynsal/value.h"

struct ZynValue {
  uint8_t kind;
  union {
    int32_t i;
    float f;
    double d;
    void *p;
    const void *data;
  } u;
  int64_t length;
};

// Frees owned data, drops an object reference, leaves the value empty.
void zynValueDispose(ZynValue *v);

// A borrowed view of caller bytes (or text when isString), no copy, nothing to dispose.
inline void zynValueBorrow(ZynValue *v, const void *data, int64_t length, bool isString) {
  v->kind = isString ? ZYN_VALUE_BORROWED_STRING : ZYN_VALUE_BORROWED_BYTES;
  v->u.data = length > 0 ? data : nullptr;
  v->length = length > 0 ? length : 0;
}

inline bool zynValueIsData(uint8_t kind) {
  return (kind >= ZYN_VALUE_BYTES && kind <= ZYN_VALUE_BORROWED_BYTES) ||
         (kind >= ZYN_VALUE_STRING && kind <= ZYN_VALUE_BORROWED_STRING);
}

// Sets the process error word the value setters report allocation failures through.
void zynValueReportNoMemory();
