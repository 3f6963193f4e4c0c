// The value wrapper: one engine value with its context, kinds, conversions and a cached text.
#include "zynjs_internal.h"

namespace {

// A fresh wrapper has a null context, which valueDestroy reads as holding nothing to free, so a
// wrapper that was never filled can be released at any point.
void *valueInit(void *object, int32_t) {
  auto *v = static_cast<ZynJSValue *>(object);
  *v = ZynJSValue{nullptr, JS_NULL, nullptr, 0};
  return v;
}

// Freeing the text needs the live engine context, so this has to run while the wrapper still holds
// its context.
void dropText(ZynJSValue *v) {
  if (v->text != nullptr) JS_FreeCString(v->context->ctx, v->text);
  v->text = nullptr;
  v->textLength = 0;
}

void valueDestroy(void *object) {
  auto *v = static_cast<ZynJSValue *>(object);
  if (v->context == nullptr) return;
  // The text and the value are both freed through the engine context, so the reference that keeps
  // it alive goes last.
  dropText(v);
  JS_FreeValue(v->context->ctx, v->value);
  v->value = JS_NULL;
  ZynJSContext_release(v->context);
  v->context = nullptr;
}

bool usable(const ZynJSValue *v) { return v != nullptr && v->context && v->context->ctx; }

// A conversion that throws leaves no exception behind: the caller only sees the neutral value.
template <class T, class F>
T convert(ZynJSValue *v, F fn) {
  T out{};
  if (!usable(v)) return out;
  if (fn(v->context->ctx, &out, v->value) < 0) {
    JS_FreeValue(v->context->ctx, JS_GetException(v->context->ctx));
    // A fresh zero is returned because fn may already have written to out. A caller cannot tell a
    // failed conversion from a real 0.
    return T{};
  }
  return out;
}

}  // namespace

ZYN_CLASS_DEFINE(ZynJSValue, "ZynJSValue", sizeof(ZynJSValue), valueInit, valueDestroy, nullptr)

namespace zynjs::detail {

JSValue valueOf(const ZynJSValue *value) { return value ? value->value : JS_NULL; }

ZynJSValue *adopt(ZynJSContext *ctx, JSValue value) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  auto *v = static_cast<ZynJSValue *>(ZynJSValue_alloc());
  // Until the retain succeeds the wrapper's context stays null, so releasing it leaves the value
  // alone and the reference is freed exactly once, here.
  if (v == nullptr || ZynJSContext_retain(ctx) == nullptr) {
    JS_FreeValue(ctx->ctx, value);
    ZynJSValue_release(v);
    return nullptr;
  }
  v->context = ctx;
  v->value = value;
  return v;
}

JSValue millisFromMicros(JSContext *ctx, uint64_t micros) {
  // Whole milliseconds and the remainder are converted apart: 1234567 gives 1234 + 567 / 1000.0 =
  // 1234.567.
  return JS_NewFloat64(
      ctx, static_cast<double>(micros / 1000) + static_cast<double>(micros % 1000) / 1000.0);
}

}  // namespace zynjs::detail

using zynjs::detail::adopt;

ZynJSValue *ZynJSValue_new(ZynJSContext *ctx, JSValueConst value) {
  if (ctx == nullptr || ctx->ctx == nullptr) return nullptr;
  // adopt consumes a reference, so it gets a duplicate and the caller's own stays valid whether or
  // not wrapping succeeds.
  return adopt(ctx, JS_DupValue(ctx->ctx, value));
}

ZynJSValue *ZynJSValue_newInt32(ZynJSContext *ctx, int32_t number) {
  return ctx ? adopt(ctx, JS_NewInt32(ctx->ctx, number)) : nullptr;
}

ZynJSValue *ZynJSValue_newInt(ZynJSContext *ctx, int32_t number) {
  return ZynJSValue_newInt32(ctx, number);
}

ZynJSValue *ZynJSValue_newInt64(ZynJSContext *ctx, int64_t number) {
  // The engine keeps 32-bit values as ints and turns larger ones into doubles: 5 reads back as
  // ZYNJS_TYPE_INT, 3000000000 as ZYNJS_TYPE_FLOAT, and beyond 2^53 low digits can be lost.
  return ctx ? adopt(ctx, JS_NewInt64(ctx->ctx, number)) : nullptr;
}

ZynJSValue *ZynJSValue_newDouble(ZynJSContext *ctx, double number) {
  return ctx ? adopt(ctx, JS_NewFloat64(ctx->ctx, number)) : nullptr;
}

ZynJSValue *ZynJSValue_newString(ZynJSContext *ctx, const char *bytes, uint64_t length) {
  if (ctx == nullptr || ctx->ctx == nullptr || (bytes == nullptr && length != 0)) return nullptr;
  JSValue s = JS_NewStringLen(ctx->ctx, bytes ? bytes : "", static_cast<size_t>(length));
  // Making a string allocates and can throw; the pending exception is cleared and null returned,
  // so no JS_EXCEPTION gets wrapped.
  if (JS_IsException(s)) {
    JS_FreeValue(ctx->ctx, JS_GetException(ctx->ctx));
    return nullptr;
  }
  return adopt(ctx, s);
}

// The caller takes over the value's reference and must free it. The wrapper keeps its context but
// now holds JS_NULL, so its later destruction does not free the value again.
JSValue ZynJSValue_detach(ZynJSValue *value) {
  if (value == nullptr) return JS_NULL;
  if (value->context != nullptr) dropText(value);
  JSValue v = value->value;
  value->value = JS_NULL;
  return v;
}

int ZynJSValue_getType(const ZynJSValue *value) {
  if (value == nullptr) return ZYNJS_TYPE_NULL;
  // The normalised tag folds all doubles into JS_TAG_FLOAT64, also where the engine packs values
  // into 64 bits.
  switch (JS_VALUE_GET_NORM_TAG(value->value)) {
    case JS_TAG_BIG_INT:
    case JS_TAG_SHORT_BIG_INT:
      return ZYNJS_TYPE_BIGINT;
    case JS_TAG_SYMBOL:
      return ZYNJS_TYPE_SYMBOL;
    case JS_TAG_STRING:
    case JS_TAG_STRING_ROPE:
      return ZYNJS_TYPE_STRING;
    case JS_TAG_OBJECT:
      return ZYNJS_TYPE_OBJECT;
    case JS_TAG_INT:
      return ZYNJS_TYPE_INT;
    case JS_TAG_BOOL:
      return ZYNJS_TYPE_BOOL;
    case JS_TAG_NULL:
      return ZYNJS_TYPE_NULL;
    case JS_TAG_UNDEFINED:
      return ZYNJS_TYPE_UNDEFINED;
    case JS_TAG_CATCH_OFFSET:
      return ZYNJS_TYPE_CATCH_OFFSET;
    case JS_TAG_EXCEPTION:
      return ZYNJS_TYPE_EXCEPTION;
    case JS_TAG_FLOAT64:
      return ZYNJS_TYPE_FLOAT;
    // Modules land here too; ZynJSValue_isModule tells them apart.
    default:
      return ZYNJS_TYPE_OTHER;
  }
}

int ZynJSValue_isException(const ZynJSValue *value) {
  return value != nullptr && JS_IsException(value->value) ? 1 : 0;
}

int ZynJSValue_isFunction(const ZynJSValue *value) {
  return usable(value) && JS_IsFunction(value->context->ctx, value->value) ? 1 : 0;
}

int ZynJSValue_isModule(const ZynJSValue *value) {
  return value != nullptr && JS_VALUE_GET_TAG(value->value) == JS_TAG_MODULE ? 1 : 0;
}

int32_t ZynJSValue_toInt32(ZynJSValue *value) { return convert<int32_t>(value, JS_ToInt32); }

int32_t ZynJSValue_toInt(ZynJSValue *value) { return ZynJSValue_toInt32(value); }

int64_t ZynJSValue_toInt64(ZynJSValue *value) { return convert<int64_t>(value, JS_ToInt64); }

double ZynJSValue_toDouble(ZynJSValue *value) { return convert<double>(value, JS_ToFloat64); }

int ZynJSValue_toBool(ZynJSValue *value) {
  // JS_ToBool returns its answer instead of filling an out parameter. Passing it back as the
  // status too lets convert turn its -1 into 0.
  return convert<int>(value, [](JSContext *ctx, int *out, JSValueConst v) {
    *out = JS_ToBool(ctx, v);
    return *out;
  });
}

// The wrapper owns the returned text, which lasts until it is detached or destroyed. Later calls
// reuse it, so changes to an object after the first call do not show.
const char *ZynJSValue_toString(ZynJSValue *value, uint64_t *length) {
  if (length != nullptr) *length = 0;
  if (!usable(value)) return nullptr;
  if (value->text == nullptr) {
    size_t n = 0;
    // The final 1 asks for CESU-8: a character above U+FFFF comes out as two three-byte
    // surrogates, six bytes instead of four.
    value->text = JS_ToCStringLen2(value->context->ctx, &n, value->value, 1);
    // A failure is not cached: length stays 0 and the next call converts again.
    if (value->text == nullptr) {
      JS_FreeValue(value->context->ctx, JS_GetException(value->context->ctx));
      return nullptr;
    }
    value->textLength = n;
  }
  if (length != nullptr) *length = value->textLength;
  return value->text;
}
