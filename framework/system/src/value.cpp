// ZynValue: how each kind is stored, copied, compared and disposed of. Setters build the new
// content before dropping the old one, so a failed copy (or a value set from itself) loses nothing.
#include <cmath>
#include <cstring>

#include "value_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/runtime.h"

// Stores one tagged value, whose kind tells which union member counts and who owns the data behind
// it. Setters drop the old content through zynValueDispose before they write the new kind and
// payload, and the data setters meet in setDataKind, which has makeCopy build the owned blocks.
// Shared and borrowed data stay the property of somebody else. A failed copy is reported through
// the last-error word and a result of -1. Data getters hand out pointers without copying, and only
// the object getter adds a reference.
void zynValueReportNoMemory() { ZynSys_setLastError(1); }

namespace {

// Only these two kinds hold a block made by makeCopy; the shared and borrowed kinds point at
// memory that zynValueDispose must leave alone.
bool ownsData(uint8_t kind) { return kind == ZYN_VALUE_BYTES || kind == ZYN_VALUE_STRING; }

// Relies on the string kinds having consecutive numbers, as dataKind does when it adds the mode to
// the base kind.
bool isStringKind(uint8_t kind) {
  return kind >= ZYN_VALUE_STRING && kind <= ZYN_VALUE_BORROWED_STRING;
}

// Writes the fields directly, because zynValueDispose would act on a kind that has not been set
// yet. For the same reason it must run before any setter.
void *valueInit(void *object, int32_t) {
  auto *v = static_cast<ZynValue *>(object);
  v->kind = ZYN_VALUE_EMPTY;
  v->u.d = 0;
  v->length = 0;
  return v;
}

void valueDestroy(void *object) { zynValueDispose(static_cast<ZynValue *>(object)); }

void *valueRecycle(void *object, int32_t) {
  zynValueDispose(static_cast<ZynValue *>(object));
  return object;
}

// An owned copy of length bytes, NUL-terminated when asString; length 0 text gives "".
bool makeCopy(const void *data, int64_t length, bool asString, void **out) {
  *out = nullptr;
  // Zero bytes need no block, so the result is null with success. Empty text goes on and gets a
  // one-byte block for its terminator.
  if (length <= 0 && !asString) return true;
  uint64_t n = length > 0 ? static_cast<uint64_t>(length) : 0;
  auto *block = static_cast<char *>(ZynMem_alloc(n + (asString ? 1 : 0)));
  if (!block) {
    zynValueReportNoMemory();
    return false;
  }
  if (n) std::memcpy(block, data, n);
  if (asString) block[n] = 0;
  *out = block;
  return true;
}

uint8_t dataKind(int32_t mode, bool isString) {
  return static_cast<uint8_t>((isString ? ZYN_VALUE_STRING : ZYN_VALUE_BYTES) + mode);
}

// Null data and negative lengths count as empty: a null string copied becomes "", while empty data
// that is shared or borrowed is stored as null. On failure v keeps what it had.
int setDataKind(ZynValue *v, const void *data, int64_t length, int32_t mode, bool isString) {
  // dataKind would turn a mode outside this range into an unrelated kind.
  if (mode < ZYN_VALUE_COPY || mode > ZYN_VALUE_BORROW) return -1;
  if (!data) length = 0;
  if (length < 0) length = 0;
  const void *stored = length > 0 ? data : nullptr;
  if (mode == ZYN_VALUE_COPY) {
    void *copy;
    if (!makeCopy(data, length, isString, &copy)) return -1;
    stored = copy;
  }
  zynValueDispose(v);
  v->kind = dataKind(mode, isString);
  v->u.data = stored;
  v->length = length;
  return 0;
}

// A negative length asks for the text to be measured up to its terminator.
int64_t textLength(const void *data, int32_t length) {
  if (!data) return 0;
  if (length < 0) return static_cast<int64_t>(std::strlen(static_cast<const char *>(data)));
  return length;
}

// The setBorrowed / setCopy / setText family: the length picks pointer, text or bytes. The new
// content is made before the old one goes (the data may be the value's own bytes); a failure
// leaves the value empty.
int setByLength(ZynValue *v, const void *data, int32_t length, int32_t mode) {
  if (!v) return -1;
  // An unknown mode is refused before the old content is touched.
  if (mode < ZYN_VALUE_COPY || mode > ZYN_VALUE_BORROW) return -1;
  // Length 0 stores the bare address as a pointer, not as empty data, so ZynValue_getPointer
  // returns it and the data getters see no bytes.
  if (length == 0) {
    zynValueDispose(v);
    v->kind = ZYN_VALUE_POINTER;
    v->u.p = const_cast<void *>(data);
    return 0;
  }
  bool isString = length < 0;
  int64_t n = isString ? textLength(data, length) : length;
  // When this fails the value is emptied, whereas ZynValue_setString keeps the old content in the
  // same case.
  if (n <= INT32_MAX && setDataKind(v, data, n, mode, isString) == 0) return 0;
  zynValueDispose(v);
  return -1;
}

int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63, one more than INT64_MAX, so the test must include equality.
  // Casting a NaN or an out-of-range double is undefined, which is why those cases leave early;
  // the rest are cut toward zero, -2.9 to -2.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// v must not be null and its kind must be set. A second call finds the empty kind and frees
// nothing.
void zynValueDispose(ZynValue *v) {
  if (ownsData(v->kind)) {
    ZynMem_free(const_cast<void *>(v->u.data));
  } else if (v->kind == ZYN_VALUE_OBJECT) {
    if (v->u.p) ZynObject_releaseAny(v->u.p);
  }
  v->kind = ZYN_VALUE_EMPTY;
  v->u.d = 0;
  v->length = 0;
}

extern "C" {

ZYN_CLASS_DEFINE(ZynValue, "ZynValue", sizeof(ZynValue), valueInit, valueDestroy, valueRecycle)
ZYN_CLASS_DEFINE_NEW(ZynValue)

ZynValue *ZynValue_newInt(int32_t v) {
  ZynValue *value = ZynValue_new();
  // When no value could be created, the caller gets null.
  if (value) ZynValue_setInt(value, v);
  return value;
}

ZynValue *ZynValue_newFloat(float v) {
  ZynValue *value = ZynValue_new();
  if (value) ZynValue_setFloat(value, v);
  return value;
}

ZynValue *ZynValue_newDouble(double v) {
  ZynValue *value = ZynValue_new();
  if (value) ZynValue_setDouble(value, v);
  return value;
}

int ZynValue_setInt(ZynValue *v, int32_t i) {
  if (!v) return -1;
  // The old content has to go before the kind changes, or nothing would record that a block or
  // reference was held.
  zynValueDispose(v);
  v->kind = ZYN_VALUE_INT;
  v->u.i = i;
  return 0;
}

int ZynValue_setFloat(ZynValue *v, float f) {
  if (!v) return -1;
  zynValueDispose(v);
  v->kind = ZYN_VALUE_FLOAT;
  v->u.f = f;
  return 0;
}

int ZynValue_setDouble(ZynValue *v, double d) {
  if (!v) return -1;
  zynValueDispose(v);
  v->kind = ZYN_VALUE_DOUBLE;
  v->u.d = d;
  return 0;
}

int ZynValue_setPointer(ZynValue *v, void *p) {
  if (!v) return -1;
  zynValueDispose(v);
  v->kind = ZYN_VALUE_POINTER;
  v->u.p = p;
  return 0;
}

int ZynValue_setObject(ZynValue *v, void *object) {
  if (!v) return -1;
  // The new reference is taken first because v may hold the last one to this same object, and
  // disposing would then end it.
  if (object) ZynObject_retainAny(object);
  zynValueDispose(v);
  // A null object still gives the object kind, with no reference to drop later.
  v->kind = ZYN_VALUE_OBJECT;
  v->u.p = object;
  return 0;
}

int ZynValue_setData(ZynValue *v, const void *data, int32_t length, int32_t mode,
                     int32_t isString) {
  if (!v) return -1;
  return setDataKind(v, data, length, mode, isString != 0);
}

int ZynValue_setString(ZynValue *v, const char *text, int32_t length, int32_t mode) {
  if (!v) return -1;
  int64_t n = textLength(text, length);
  if (n > INT32_MAX) return -1;
  return setDataKind(v, text, n, mode, true);
}

int ZynValue_setBytes(ZynValue *v, const void *data, int32_t length, int32_t mode) {
  if (!v) return -1;
  // Unlike in ZynValue_setString, a negative length means no bytes here, not terminated text.
  return setDataKind(v, data, length, mode, false);
}

int ZynValue_setBorrowed(ZynValue *v, const void *data, int32_t length) {
  return setByLength(v, data, length, ZYN_VALUE_BORROW);
}

int ZynValue_setCopy(ZynValue *v, const void *data, int32_t length) {
  return setByLength(v, data, length, ZYN_VALUE_COPY);
}

int ZynValue_setText(ZynValue *v, const void *data, int32_t length, int32_t mode) {
  return setByLength(v, data, length, mode);
}

// Owned and borrowed data are duplicated, shared data keeps its pointer, and an object gains a
// reference. If a duplicate cannot be made, d keeps its old content.
int ZynValue_copy(ZynValue *d, const ZynValue *s) {
  if (!d) return -1;
  if (!s || s->kind == ZYN_VALUE_EMPTY) {
    zynValueDispose(d);
    return 0;
  }
  if (d == s) return 0;
  switch (s->kind) {
    case ZYN_VALUE_INT:
    case ZYN_VALUE_FLOAT:
    case ZYN_VALUE_DOUBLE:
    case ZYN_VALUE_POINTER: {
      // These kinds own nothing, so the struct can be copied as it is. s is read before d's
      // content goes, in case dropping that content ends s too.
      ZynValue t = *s;
      zynValueDispose(d);
      *d = t;
      return 0;
    }
    case ZYN_VALUE_OBJECT:
      return ZynValue_setObject(d, s->u.p);
    case ZYN_VALUE_BYTES:
    case ZYN_VALUE_BORROWED_BYTES:
      // Borrowed bytes become an owned copy, so d does not depend on how long the lender keeps
      // them.
      return setDataKind(d, s->u.data, s->length, ZYN_VALUE_COPY, false);
    case ZYN_VALUE_SHARED_BYTES:
      return setDataKind(d, s->u.data, s->length, ZYN_VALUE_SHARE, false);
    case ZYN_VALUE_STRING:
    case ZYN_VALUE_BORROWED_STRING:
    case ZYN_VALUE_SHARED_STRING: {
      int64_t n = s->length;
      // A negative length marks text that has to be measured to its terminator first.
      if (n < 0 && s->u.data)
        n = static_cast<int64_t>(std::strlen(static_cast<const char *>(s->u.data)));
      int32_t mode = s->kind == ZYN_VALUE_SHARED_STRING ? ZYN_VALUE_SHARE : ZYN_VALUE_COPY;
      return setDataKind(d, s->u.data, n, mode, true);
    }
    default:
      ZynLog_print(5, "zynsal::value", "invalid object type %d", s->kind);
      return -1;
  }
}

int ZynValue_clear(ZynValue *v) {
  if (!v) return -1;
  zynValueDispose(v);
  return 0;
}

// A null value counts as empty here and fails the kind tests that follow.
int ZynValue_isEmpty(const ZynValue *v) { return !v || v->kind == ZYN_VALUE_EMPTY; }
int ZynValue_isInt(const ZynValue *v) { return v && v->kind == ZYN_VALUE_INT; }
int ZynValue_isFloat(const ZynValue *v) { return v && v->kind == ZYN_VALUE_FLOAT; }
int ZynValue_isDouble(const ZynValue *v) { return v && v->kind == ZYN_VALUE_DOUBLE; }
int ZynValue_isObject(const ZynValue *v) { return v && v->kind == ZYN_VALUE_OBJECT; }
int ZynValue_isBytes(const ZynValue *v) {
  return v && v->kind >= ZYN_VALUE_BYTES && v->kind <= ZYN_VALUE_BORROWED_BYTES;
}
int ZynValue_isString(const ZynValue *v) { return v && isStringKind(v->kind); }
int ZynValue_isData(const ZynValue *v) { return v && zynValueIsData(v->kind); }
int32_t ZynValue_kind(const ZynValue *v) { return v ? v->kind : 0; }

const void *ZynValue_getData(const ZynValue *v, uint64_t *length) {
  uint64_t n = 0;
  const void *p = nullptr;
  if (v) {
    switch (v->kind) {
      case ZYN_VALUE_INT:
      case ZYN_VALUE_FLOAT:
        // Numbers are returned as a pointer into the value itself, which is good only until the
        // value is changed or destroyed.
        p = &v->u;
        n = 4;
        break;
      case ZYN_VALUE_DOUBLE:
        p = &v->u;
        n = 8;
        break;
      case ZYN_VALUE_POINTER:
      case ZYN_VALUE_OBJECT:
        // The stored address is returned with length 0, since its extent is unknown, and an object
        // is not retained.
        p = v->u.p;
        break;
      default:
        if (zynValueIsData(v->kind)) {
          p = v->u.data;
          n = v->length > 0 ? static_cast<uint64_t>(v->length) : 0;
        }
    }
  }
  if (length) *length = n;
  return p;
}

// Only text that the value owns is sure to end in a NUL; shared and borrowed text has to be read
// by its length.
const char *ZynValue_getString(const ZynValue *v, uint64_t *length) {
  if (!v || !isStringKind(v->kind)) {
    if (length) *length = 0;
    return nullptr;
  }
  return static_cast<const char *>(ZynValue_getData(v, length));
}

// Text kinds are accepted too, and the length leaves out their terminator. Numbers and pointers
// give null, unlike in ZynValue_getData.
const void *ZynValue_getBytes(const ZynValue *v, uint64_t *length) {
  if (!v || !zynValueIsData(v->kind)) {
    if (length) *length = 0;
    return nullptr;
  }
  return ZynValue_getData(v, length);
}

void *ZynValue_getPointer(const ZynValue *v) {
  return v && v->kind == ZYN_VALUE_POINTER ? v->u.p : nullptr;
}

void *ZynValue_getObject(const ZynValue *v) {
  if (!v || v->kind != ZYN_VALUE_OBJECT || !v->u.p) return nullptr;
  // The caller receives a reference of its own and has to release it.
  return ZynObject_retainAny(v->u.p);
}

int64_t ZynValue_getInt(const ZynValue *v) {
  if (!v) return 0;
  switch (v->kind) {
    case ZYN_VALUE_INT:
      return v->u.i;
    case ZYN_VALUE_FLOAT:
      return clampToInt64(v->u.f);
    case ZYN_VALUE_DOUBLE:
      return clampToInt64(v->u.d);
    default:
      return 0;
  }
}

float ZynValue_getFloat(const ZynValue *v) {
  if (!v) return 0;
  switch (v->kind) {
    case ZYN_VALUE_INT:
      // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
      // 16777216.
      return static_cast<float>(v->u.i);
    case ZYN_VALUE_FLOAT:
      return v->u.f;
    case ZYN_VALUE_DOUBLE:
      return static_cast<float>(v->u.d);
    default:
      return 0;
  }
}

double ZynValue_getDouble(const ZynValue *v) {
  if (!v) return 0;
  switch (v->kind) {
    case ZYN_VALUE_INT:
      return v->u.i;
    case ZYN_VALUE_FLOAT:
      return v->u.f;
    case ZYN_VALUE_DOUBLE:
      return v->u.d;
    default:
      return 0;
  }
}

// Empty values sort first, and null counts as empty.
int32_t ZynValue_compare(const ZynValue *a, const ZynValue *b) {
  bool aEmpty = !a || a->kind == ZYN_VALUE_EMPTY;
  bool bEmpty = !b || b->kind == ZYN_VALUE_EMPTY;
  if (aEmpty) return bEmpty ? 0 : -1;
  if (bEmpty) return 1;
  // Bytes and text are compared by content whatever their kinds. "ab" against "abc" agrees over
  // two bytes, so the shorter one comes first.
  if (zynValueIsData(a->kind) && zynValueIsData(b->kind)) {
    int32_t la = static_cast<int32_t>(a->length), lb = static_cast<int32_t>(b->length);
    if (la <= 0) return lb <= 0 ? 0 : -1;
    if (lb <= 0) return 1;
    // Equal pointers have the same common prefix, so only the lengths are left to decide.
    if (a->u.data != b->u.data) {
      int c = std::memcmp(a->u.data, b->u.data, static_cast<size_t>(la < lb ? la : lb));
      if (c) return c < 0 ? -1 : 1;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
  }
  // Different kinds are ordered by kind number without conversion, so the integer 5 and the double
  // 5.0 are not equal.
  if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
  switch (a->kind) {
    case ZYN_VALUE_INT:
      return a->u.i < b->u.i ? -1 : (a->u.i > b->u.i ? 1 : 0);
    case ZYN_VALUE_DOUBLE:
      return a->u.d < b->u.d ? -1 : (a->u.d > b->u.d ? 1 : 0);
    case ZYN_VALUE_POINTER:
    case ZYN_VALUE_OBJECT: {
      // Integers are compared because relational operators on unrelated pointers have no specified
      // order.
      auto pa = reinterpret_cast<uintptr_t>(a->u.p), pb = reinterpret_cast<uintptr_t>(b->u.p);
      return pa < pb ? -1 : (pa > pb ? 1 : 0);
    }
    default:
      return 0;
  }
}

int ZynValue_equals(const ZynValue *a, const ZynValue *b) { return ZynValue_compare(a, b) == 0; }

}  // extern "C"
