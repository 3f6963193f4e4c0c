// Values: kinds over constructors and evaluated values (both string and both big-integer forms
// of the engine), conversions, the cached text and detaching.
#include <cmath>

#include "js_support.h"
#include "zynjs_internal.h"

namespace {

using jstest::Js;

// Integers are a kind of their own only within 32 bits: -0 needs a float for its sign, and 2 ** 31
// is one past the largest int. A script that throws still yields a value, of the exception kind.
TEST(Value, KindsOfEvaluatedValues) {
  Js js;
  const struct {
    const char *code;
    int type;
  } cases[] = {
      {"undefined", ZYNJS_TYPE_UNDEFINED},
      {"null", ZYNJS_TYPE_NULL},
      {"({})", ZYNJS_TYPE_OBJECT},
      {"[1, 2]", ZYNJS_TYPE_OBJECT},
      {"(function () {})", ZYNJS_TYPE_OBJECT},
      {"'flat'", ZYNJS_TYPE_STRING},
      {"var a = 'x'.repeat(3000); a + a", ZYNJS_TYPE_STRING},  // a rope
      {"Symbol('s')", ZYNJS_TYPE_SYMBOL},
      {"41 + 1", ZYNJS_TYPE_INT},
      {"true", ZYNJS_TYPE_BOOL},
      {"1.5", ZYNJS_TYPE_FLOAT},
      {"-0", ZYNJS_TYPE_FLOAT},
      {"2 ** 31", ZYNJS_TYPE_FLOAT},
      {"1n", ZYNJS_TYPE_BIGINT},          // the short form
      {"2n ** 100n", ZYNJS_TYPE_BIGINT},  // the heap form
      {"throw 1", ZYNJS_TYPE_EXCEPTION},
  };
  for (const auto &c : cases) EXPECT_EQ(js.type(c.code), c.type) << c.code;
}

// Reads the engine's own tags, which tell apart the forms that the public kinds merge.
TEST(Value, BothEngineFormsOfStringsAndBigIntegersAreSeen) {
  // The table above means something only if the engine really made both forms.
  Js js;
  auto tagOf = [&](const char *code) {
    ZynJSValue *v = ZynJSContext_eval(js.ctx, code, -1, "<test>", 0);
    // The tag is copied out before the release, after which v must not be touched.
    int tag = JS_VALUE_GET_TAG(zynjs::detail::valueOf(v));
    ZynJSValue_release(v);
    return tag;
  };
  EXPECT_EQ(tagOf("'flat'"), JS_TAG_STRING);
  EXPECT_EQ(tagOf("var a = 'x'.repeat(3000); a + a"), JS_TAG_STRING_ROPE);
  EXPECT_EQ(tagOf("1n"), JS_TAG_SHORT_BIG_INT);
  EXPECT_EQ(tagOf("2n ** 100n"), JS_TAG_BIG_INT);
}

// A double that is a whole number within the int range becomes an int, so 3.0 does and
// 2147483648.0 does not. The same limits hold for 64-bit integers: -2147483648 still fits,
// 2147483648 becomes a float.
TEST(Value, KindsOfConstructedValues) {
  Js js;
  const struct {
    ZynJSValue *value;
    int type;
  } cases[] = {
      {ZynJSValue_newDouble(js.ctx, 3.0), ZYNJS_TYPE_INT},
      {ZynJSValue_newDouble(js.ctx, -0.0), ZYNJS_TYPE_FLOAT},
      {ZynJSValue_newDouble(js.ctx, 2147483648.0), ZYNJS_TYPE_FLOAT},
      {ZynJSValue_newDouble(js.ctx, 0.5), ZYNJS_TYPE_FLOAT},
      {ZynJSValue_newInt64(js.ctx, INT64_C(2147483648)), ZYNJS_TYPE_FLOAT},
      {ZynJSValue_newInt64(js.ctx, INT64_C(-2147483648)), ZYNJS_TYPE_INT},
      {ZynJSValue_newInt32(js.ctx, -7), ZYNJS_TYPE_INT},
      {ZynJSValue_newInt(js.ctx, 7), ZYNJS_TYPE_INT},
      {ZynJSValue_newString(js.ctx, "a\0b", 3), ZYNJS_TYPE_STRING},
      {ZynJSValue_new(js.ctx, JS_NewCatchOffset(nullptr, 3)), ZYNJS_TYPE_CATCH_OFFSET},
      {ZynJSValue_new(js.ctx, JS_UNINITIALIZED), ZYNJS_TYPE_OTHER},
      {nullptr, ZYNJS_TYPE_NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(ZynJSValue_getType(cases[i].value), cases[i].type) << "case " << i;
    // The table owns the values it created, so each is released here. Its last row is null, which
    // the release has to accept.
    ZynJSValue_release(cases[i].value);
  }
  EXPECT_EQ(ZynJSValue_newInt32(nullptr, 1), nullptr);
}

TEST(Value, Conversions) {
  Js js;
  // The blanks around the number are ignored and the fraction is cut towards zero, giving -12 and
  // not -13. As a boolean the string is true simply because it is not empty.
  ZynJSValue *v = ZynJSContext_eval(js.ctx, "'  -12.75 '", -1, "<test>", 0);
  EXPECT_EQ(ZynJSValue_toInt32(v), -12);
  EXPECT_EQ(ZynJSValue_toInt(v), -12);
  EXPECT_EQ(ZynJSValue_toInt64(v), -12);
  EXPECT_DOUBLE_EQ(ZynJSValue_toDouble(v), -12.75);
  EXPECT_EQ(ZynJSValue_toBool(v), 1);
  ZynJSValue_release(v);

  v = ZynJSContext_eval(js.ctx, "2 ** 40 + 3", -1, "<test>", 0);
  // Too large for 32 bits but exact in 64. 2 ** 40 is a multiple of 2 ** 32, so the 32-bit
  // conversion keeps only the 3.
  EXPECT_EQ(ZynJSValue_toInt64(v), (INT64_C(1) << 40) + 3);
  EXPECT_EQ(ZynJSValue_toInt32(v), 3);  // modulo 2^32
  ZynJSValue_release(v);

  v = ZynJSContext_eval(js.ctx, "''", -1, "<test>", 0);
  EXPECT_EQ(ZynJSValue_toBool(v), 0);
  ZynJSValue_release(v);

  // A conversion that throws gives the neutral value and leaves nothing pending.
  v = ZynJSContext_eval(js.ctx, "({ valueOf() { throw 1; }, toString() { throw 2; } })", -1,
                        "<test>", 0);
  EXPECT_EQ(ZynJSValue_toInt32(v), 0);
  EXPECT_TRUE(std::isnan(ZynJSValue_toDouble(v)) || ZynJSValue_toDouble(v) == 0);
  EXPECT_EQ(ZynJSValue_toString(v, nullptr), nullptr);
  // An exception left pending here could surface in a later, unrelated call on the same context.
  EXPECT_FALSE(JS_HasException(ZynJSContext_getJSContext(js.ctx)));
  ZynJSValue_release(v);

  EXPECT_EQ(ZynJSValue_toInt64(nullptr), 0);
  EXPECT_EQ(ZynJSValue_toString(nullptr, nullptr), nullptr);
}

// The accented letter takes two bytes and the lone surrogate three, so n is 5. Strict UTF-8 has no
// form for a lone surrogate; it must come out as its plain three-byte pattern, not as a
// replacement character.
TEST(Value, TextIsCachedAndKeepsLoneSurrogates) {
  Js js;
  ZynJSValue *v = ZynJSContext_eval(js.ctx, "'\\u00e9\\ud800'", -1, "<test>", 0);
  uint64_t n = 0;
  const char *first = ZynJSValue_toString(v, &n);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first, n), "\xc3\xa9\xed\xa0\x80");
  // The same pointer, not just equal text: the second call hands out the buffer of the first.
  EXPECT_EQ(ZynJSValue_toString(v, nullptr), first);
  ZynJSValue_release(v);
}

TEST(Value, DetachHandsOverTheReference) {
  Js js;
  ZynJSValue *v = ZynJSContext_eval(js.ctx, "({ a: 1 })", -1, "<test>", 0);
  // Fills the text cache before detaching. The later text "null" then shows that the detach also
  // drops the cached text of the object.
  ZynJSValue_toString(v, nullptr);
  JSValue raw = ZynJSValue_detach(v);
  EXPECT_TRUE(JS_IsObject(raw));
  EXPECT_EQ(ZynJSValue_getType(v), ZYNJS_TYPE_NULL);
  EXPECT_EQ(ZynJSValue_toString(v, nullptr), std::string("null"));
  ZynJSValue_release(v);
  // The reference now belongs to the caller: releasing v did not free it, so it is freed here,
  // while the context is still alive.
  JS_FreeValue(ZynJSContext_getJSContext(js.ctx), raw);
}

// A function and a plain object share the object kind, so the function test has to tell them
// apart. The module comes from compiling, not from evaluating.
TEST(Value, FunctionAndModuleTests) {
  Js js;
  ZynJSValue *fn = ZynJSContext_eval(js.ctx, "(x => x)", -1, "<test>", 0);
  ZynJSValue *obj = ZynJSContext_eval(js.ctx, "({})", -1, "<test>", 0);
  ZynJSValue *module = ZynJSContext_compile(js.ctx, "export const a = 1;", -1, "m", 1);
  EXPECT_EQ(ZynJSValue_isFunction(fn), 1);
  EXPECT_EQ(ZynJSValue_isFunction(obj), 0);
  EXPECT_EQ(ZynJSValue_isModule(module), 1);
  EXPECT_EQ(ZynJSValue_isModule(fn), 0);
  EXPECT_EQ(ZynJSValue_isException(obj), 0);
  for (ZynJSValue *v : {fn, obj, module}) ZynJSValue_release(v);
}

}  // namespace
