/* ZynJSValue: an engine value handed to native callers, with its context retained and its text
   cached once converted. */
#ifndef ZYNJS_VALUE_H
#define ZYNJS_VALUE_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* Kinds reported by ZynJSValue_getType (3 is never produced). */
#define ZYNJS_TYPE_OTHER 0
#define ZYNJS_TYPE_UNDEFINED 1
#define ZYNJS_TYPE_NULL 2
#define ZYNJS_TYPE_OBJECT 4
#define ZYNJS_TYPE_EXCEPTION 5
#define ZYNJS_TYPE_STRING 6
#define ZYNJS_TYPE_SYMBOL 7
#define ZYNJS_TYPE_INT 8
#define ZYNJS_TYPE_BOOL 9
#define ZYNJS_TYPE_FLOAT 10
#define ZYNJS_TYPE_CATCH_OFFSET 11
#define ZYNJS_TYPE_BIGINT 12

/* Class "ZynJSValue": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. */
ZYN_CLASS_DECLARE(ZynJSValue)

/* Wraps value with a new reference to it; the context is retained. Null without an engine
   context. */
ZynJSValue *ZynJSValue_new(ZynJSContext *ctx, JSValueConst value);
/* Numbers and strings: an int32; an int64 (integer when it fits 32 bits, else floating point); a
   double (integer when exactly a 32-bit integer, -0 excluded); UTF-8 bytes. */
ZynJSValue *ZynJSValue_newInt32(ZynJSContext *ctx, int32_t number);
ZynJSValue *ZynJSValue_newInt(ZynJSContext *ctx, int32_t number);
ZynJSValue *ZynJSValue_newInt64(ZynJSContext *ctx, int64_t number);
ZynJSValue *ZynJSValue_newDouble(ZynJSContext *ctx, double number);
ZynJSValue *ZynJSValue_newString(ZynJSContext *ctx, const char *bytes, uint64_t length);

/* Hands the engine value and its reference to the caller; the wrapper is left empty (null). */
JSValue ZynJSValue_detach(ZynJSValue *value);

/* The kind code above; 2 for a null or empty wrapper. */
int ZynJSValue_getType(const ZynJSValue *value);
int ZynJSValue_isException(const ZynJSValue *value);
int ZynJSValue_isFunction(const ZynJSValue *value);
/* 1 for a module definition (a compiled module). */
int ZynJSValue_isModule(const ZynJSValue *value);

/* The engine's conversions; 0 (or null) when the value or its context is missing, and a
   conversion that throws gives 0 with the exception dropped. */
int32_t ZynJSValue_toInt32(ZynJSValue *value);
int32_t ZynJSValue_toInt(ZynJSValue *value);
int64_t ZynJSValue_toInt64(ZynJSValue *value);
double ZynJSValue_toDouble(ZynJSValue *value);
int ZynJSValue_toBool(ZynJSValue *value);
/* UTF-8 text (lone surrogates kept as CESU-8), owned and cached by the value; length may be
   null. Null when the conversion fails. */
const char *ZynJSValue_toString(ZynJSValue *value, uint64_t *length);

ZYN_END_DECLS

#endif
