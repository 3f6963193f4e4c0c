// The binding against the bare engine: three CPU-bound scripts through ZynJSContext_eval and
// through JS_Eval in a runtime with the engine's own allocator; a two-argument call through value
// wrappers against the engine's lookup and call; an idle step with timers and the os poll.
#include <string.h>

#include "qorn_bench.h"
#include "zynjs/zynjs.h"

namespace {

// Each script is a function called at once, so its variables stay local and it can be evaluated
// repeatedly in one context. It returns a number that depends on all its work. The benchmark
// argument, 0 to 2, is the index here.
const char *const kScripts[] = {
    // numeric loop
    "(function(){ let s = 0; for (let i = 0; i < 9000000; i++) { s += (i % 7) * 0.5 + (i & 3); }"
    " return s; })()",
    // object and array churn
    "(function(){ let keep = 0; for (let r = 0; r < 16; r++) { const a = [];"
    " for (let i = 0; i < 50000; i++) a.push({ id: i, name: 'n' + (i % 100), tags: [i, i + 1] });"
    " const b = a.filter(o => o.id % 3 == 0).map(o => ({ k: o.name, v: o.tags[1] }));"
    " keep += b.length; } return keep; })()",
    // JSON round trips
    "(function(){ const base = []; for (let i = 0; i < 2000; i++)"
    " base.push({ i, s: 'text' + i, f: i / 3, a: [1, 2, { x: i }] }); let n = 0;"
    " for (let r = 0; r < 110; r++) { const t = JSON.stringify(base);"
    " n += JSON.parse(t).length + t.length % 7; } return n; })()",
};

void script_ours(benchmark::State &state) {
  const char *code = kScripts[state.range(0)];
  ZynJSRuntime *rt = ZynJSRuntime_new();
  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);
  for (auto _ : state) {
    // A length of -1 leaves measuring the text to the binding; the peer calls strlen inside its
    // loop, so both sides pay for it.
    ZynJSValue *v = ZynJSContext_eval(ctx, code, -1, "<bench>", 0);
    benchmark::DoNotOptimize(v);
    // Released inside the timed loop, like JS_FreeValue in the peer, so results do not pile up
    // between iterations.
    ZynJSValue_release(v);
  }
  ZynJSContext_release(ctx);
  ZynJSRuntime_release(rt);
}

void script_peer(benchmark::State &state) {
  const char *code = kScripts[state.range(0)];
  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = JS_NewContext(rt);
  for (auto _ : state) {
    JSValue v = JS_Eval(ctx, code, strlen(code), "<bench>", 0);
    benchmark::DoNotOptimize(v);
    JS_FreeValue(ctx, v);
  }
  // The engine needs its contexts freed before their runtime.
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

// An array rather than a pointer, so that sizeof kAdd - 1 is the text length without the NUL.
const char kAdd[] = "function add(a, b) { return a + b; }";

void call_ours(benchmark::State &state) {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);
  ZynJSContext_evalScript(ctx, kAdd, -1, nullptr, 0);
  int32_t i = 0;
  for (auto _ : state) {
    // The function is looked up in every iteration because the peer does the same; moving it out
    // of one loop would skew the comparison.
    ZynJSValue *fn = ZynJSContext_getGlobal(ctx, "add");
    ZynJSValue *args[] = {ZynJSValue_newInt32(ctx, 1), ZynJSValue_newInt32(ctx, i++)};
    ZynJSValue *r = ZynJSContext_call(ctx, fn, 2, args);
    benchmark::DoNotOptimize(ZynJSValue_toInt64(r));
    // The call does not take over its arguments, so all four wrappers are released here, after the
    // result has been read.
    for (ZynJSValue *v : {fn, args[0], args[1], r}) ZynJSValue_release(v);
  }
  ZynJSContext_release(ctx);
  ZynJSRuntime_release(rt);
}

void call_peer(benchmark::State &state) {
  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = JS_NewContext(rt);
  JS_FreeValue(ctx, JS_Eval(ctx, kAdd, sizeof kAdd - 1, "<bench>", 0));
  int32_t i = 0;
  for (auto _ : state) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue fn = JS_GetPropertyStr(ctx, global, "add");
    JSValue args[] = {JS_NewInt32(ctx, 1), JS_NewInt32(ctx, i++)};
    // Passes the global object as this, which is what ZynJSContext_call does.
    JSValue r = JS_Call(ctx, fn, global, 2, args);
    int64_t n = 0;
    JS_ToInt64(ctx, &n, r);
    benchmark::DoNotOptimize(n);
    // The arguments need no release: small integers are stored in the value itself and carry no
    // reference count.
    JS_FreeValue(ctx, r);
    JS_FreeValue(ctx, fn);
    JS_FreeValue(ctx, global);
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

// One step with nothing due, "timer" and "system" enabled (the os module initialised), against
// the engine's own idle job check.
void idle_step_ours(benchmark::State &state) {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);
  ZynJSContext_addExtension(ctx, "timer");
  ZynJSContext_addExtension(ctx, "system");
  ZynJSContext_evalScript(ctx, "import('os').then(os => globalThis.os = os)", -1, nullptr, 0);
  // The import settles through queued jobs, so the loop is drained first; otherwise the first
  // timed steps would include that work.
  while (ZynJSContext_step(ctx) != -1) {
  }
  for (auto _ : state) benchmark::DoNotOptimize(ZynJSContext_step(ctx));
  // The handler and extension tables hold references to the context, so they are cleared before
  // the caller's own reference is released.
  ZynJSContext_clearHandlers(ctx);
  ZynJSContext_release(ctx);
  ZynJSRuntime_release(rt);
}

void idle_step_peer(benchmark::State &state) {
  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = JS_NewContext(rt);
  for (auto _ : state) {
    JSContext *job = nullptr;
    // Nothing was queued, so this measures only the check for an empty job queue.
    benchmark::DoNotOptimize(JS_ExecutePendingJob(rt, &job));
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

}  // namespace

// The iteration count is fixed at two because a single run of these scripts is long; the short
// call and step benchmarks leave the count to the library.
BENCHMARK(script_ours)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(script_peer)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(call_ours);
BENCHMARK(call_peer);
BENCHMARK(idle_step_ours);
BENCHMARK(idle_step_peer);
BENCHMARK_MAIN();
