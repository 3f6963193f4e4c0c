// Helpers shared by the binding's tests: a runtime with one context, script results as text,
// and asynchronous scripts stepped until they settle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zynjs/zynjs.h"

namespace jstest {

// The text of a value (released), or "<null>" for a missing one.
inline std::string text(ZynJSValue *v) {
  if (v == nullptr) return "<null>";
  uint64_t n = 0;
  const char *s = ZynJSValue_toString(v, &n);
  std::string out = s ? std::string(s, n) : "<no text>";
  ZynJSValue_release(v);
  return out;
}

inline std::string fixture(const char *name) { return std::string(ZYNJS_FIXTURES) + "/" + name; }

struct Js {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);

  Js() {}
  explicit Js(const char *extensions) {
    for (const char *p = extensions; *p;) {
      const char *end = p;
      while (*end && *end != ' ') end++;
      std::string name(p, end);
      EXPECT_EQ(ZynJSContext_addExtension(ctx, name.c_str()), 0) << name;
      p = *end ? end + 1 : end;
    }
  }
  ~Js() {
    ZynJSContext_clearHandlers(ctx);
    ZynJSContext_release(ctx);
    ZynJSRuntime_release(rt);
  }
  Js(const Js &) = delete;
  Js &operator=(const Js &) = delete;

  // The text of a global script's value (an exception is printed and reads as its marker).
  std::string eval(const std::string &code) {
    return text(
        ZynJSContext_eval(ctx, code.data(), static_cast<int64_t>(code.size()), "<test>", 0));
  }
  int type(const std::string &code) {
    ZynJSValue *v =
        ZynJSContext_eval(ctx, code.data(), static_cast<int64_t>(code.size()), "<test>", 0);
    int t = ZynJSValue_getType(v);
    ZynJSValue_release(v);
    return t;
  }

  // Runs body as an async function and steps the context until it settles: its value as text,
  // or "ERR <error text>" with " errno=<n>" when the error carries one.
  std::string async(const std::string &body, int maxSteps = 2000) {
    std::string code =
        "delete globalThis.__done; (async () => {" + body +
        "\n})().then(v => { globalThis.__done = String(v); }, e => { globalThis.__done = 'ERR ' "
        "+ e + (e && e.errno !== undefined ? ' errno=' + e.errno : ''); });";
    eval(code);
    for (int i = 0; i < maxSteps; i++) {
      std::string done = eval("globalThis.__done === undefined ? '\\u0001' : globalThis.__done");
      if (done != "\x01") return done;
      ZynJSContext_step(ctx);
    }
    return "<not settled>";
  }
};

}  // namespace jstest
