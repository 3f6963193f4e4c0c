/* The tagged value of the system layer: nothing, a 32-bit integer, a float, a double, a pointer, an
   object reference, or bytes and text that are owned copies, shared or borrowed. Hash-map entries,
   tree nodes and option stores keep their keys and values in it. */
#ifndef ZYNSAL_VALUE_H
#define ZYNSAL_VALUE_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynValue ZynValue;

/* Kind codes (ZynValue_kind). */
#define ZYN_VALUE_EMPTY 0
#define ZYN_VALUE_INT 1
#define ZYN_VALUE_POINTER 2
#define ZYN_VALUE_FLOAT 3
#define ZYN_VALUE_DOUBLE 4
#define ZYN_VALUE_OBJECT 8
#define ZYN_VALUE_BYTES 16
#define ZYN_VALUE_SHARED_BYTES 17
#define ZYN_VALUE_BORROWED_BYTES 18
#define ZYN_VALUE_STRING 24
#define ZYN_VALUE_SHARED_STRING 25
#define ZYN_VALUE_BORROWED_STRING 26

/* Storage modes of the data setters: copy (owned), share (valid for the program's life; copies keep
   pointing at it), borrow (valid for now; copies make owned copies). */
#define ZYN_VALUE_COPY 0
#define ZYN_VALUE_SHARE 1
#define ZYN_VALUE_BORROW 2

ZYN_CLASS_DECLARE(ZynValue)
/* An empty value with one reference for the caller, or null. */
ZYN_CLASS_DECLARE_NEW(ZynValue)
ZynValue *ZynValue_newInt(int32_t v);
ZynValue *ZynValue_newFloat(float v);
ZynValue *ZynValue_newDouble(double v);

/* Setters dispose of the previous content first (owned data freed, an object reference dropped);
   0, or -1 for a null value or a failure. A failed copy sets the process error word to 1. */
int ZynValue_setInt(ZynValue *value, int32_t v);
int ZynValue_setFloat(ZynValue *value, float v);
int ZynValue_setDouble(ZynValue *value, double v);
int ZynValue_setPointer(ZynValue *value, void *pointer);
/* Holds object with one reference added (any class). */
int ZynValue_setObject(ZynValue *value, void *object);
/* The general data setter: bytes (or text with isString) in the given mode; any other mode is -1
   with the value unchanged. A length of 0 or below stores no data (a copied string is then ""). A
   failed copy leaves the value unchanged. */
int ZynValue_setData(ZynValue *value, const void *data, int32_t length, int32_t mode,
                     int32_t isString);
/* Text of that mode; a negative length runs to the NUL; null text stores "". */
int ZynValue_setString(ZynValue *value, const char *text, int32_t length, int32_t mode);
/* Bytes of that mode (no NUL added). */
int ZynValue_setBytes(ZynValue *value, const void *data, int32_t length, int32_t mode);
/* Length 0: the pointer; negative: a borrowed string up to its NUL; positive: borrowed bytes. The
   value is emptied first, so a failure leaves it empty. */
int ZynValue_setBorrowed(ZynValue *value, const void *data, int32_t length);
/* As ZynValue_setBorrowed with owned copies. */
int ZynValue_setCopy(ZynValue *value, const void *data, int32_t length);
/* As ZynValue_setBorrowed with the given mode. */
int ZynValue_setText(ZynValue *value, const void *data, int32_t length, int32_t mode);
/* Makes destination a copy of source (owned copies of borrowed data, shared data stays shared, an
   object gets one more reference); an unknown kind is logged and -1 with destination unchanged. */
int ZynValue_copy(ZynValue *destination, const ZynValue *source);
/* Disposes of the content; the value becomes empty. 0, -1 for null. */
int ZynValue_clear(ZynValue *value);

/* Kind tests (0 for null; ZynValue_isEmpty is 1 for null). */
int ZynValue_isEmpty(const ZynValue *value);
int ZynValue_isInt(const ZynValue *value);
int ZynValue_isFloat(const ZynValue *value);
int ZynValue_isDouble(const ZynValue *value);
int ZynValue_isObject(const ZynValue *value);
int ZynValue_isBytes(const ZynValue *value);
int ZynValue_isString(const ZynValue *value);
int ZynValue_isData(const ZynValue *value);
int32_t ZynValue_kind(const ZynValue *value);

/* Numbers: a pointer to the payload (4 bytes, 8 for a double); pointer and object: the pointer and
   length 0; bytes and text: the data and its length; otherwise null and 0. Borrowed from the value.
   length may be null. */
const void *ZynValue_getData(const ZynValue *value, uint64_t *length);
/* Data and length of a text kind, else null and 0. */
const char *ZynValue_getString(const ZynValue *value, uint64_t *length);
/* Data and length of a byte or text kind, else null and 0. */
const void *ZynValue_getBytes(const ZynValue *value, uint64_t *length);
/* The pointer of the pointer kind, else null. */
void *ZynValue_getPointer(const ZynValue *value);
/* The object with one reference added for the caller, else null. */
void *ZynValue_getObject(const ZynValue *value);
/* Numbers converted (floats and doubles truncated toward zero, saturating); 0 for other kinds. */
int64_t ZynValue_getInt(const ZynValue *value);
float ZynValue_getFloat(const ZynValue *value);
double ZynValue_getDouble(const ZynValue *value);

/* -1, 0 or 1: empty first; bytes and text by content (shorter first on equal prefixes); otherwise a
   smaller kind code first; integers and doubles by value, pointers and objects by address, floats
   equal. ZynValue_equals is 1 when the comparison gives 0. */
int32_t ZynValue_compare(const ZynValue *a, const ZynValue *b);
int ZynValue_equals(const ZynValue *a, const ZynValue *b);

ZYN_END_DECLS

#endif
