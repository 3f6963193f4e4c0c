// Contexts: evaluation of text, files and byte code, calls, exception printing, import.meta,
// event-loop steps, the allocator table and its limit, and the capped stack limit.
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "js_support.h"
#include "support.h"
#include "zynjs_internal.h"

namespace {

using jstest::Js;
using jstest::text;

// Drives the binding's context functions from C++ and compares what scripts leave behind: result
// text, globals, return codes and pending exceptions. Tests that check printed text run their body
// in a child process and split its captured output here into lines. Two error styles are kept
// apart: eval prints a script's exception and takes it, while evalScript, evalSource and call
// leave it pending, so those tests clear it before going on. Returned values belong to the test,
// which releases them itself or through text().
std::vector<std::string> lines(const std::string &out) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    // A carriage return before the newline is dropped, so both line ending styles compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
    // With no newline left, end is the size, so start passes it and the loop stops. "a\n\nb\n"
    // gives "a", "" and "b": blank lines in between count, but a final newline adds no entry.
    start = end + 1;
  }
  return result;
}

TEST(Context, EvalResultsAndLengths) {
  Js js;
  EXPECT_EQ(js.eval("1 + 1"), "2");
  EXPECT_EQ(js.eval("'a' + 'b'"), "ab");
  // A counted text need not be terminated where it ends.
  const char code[] = "6 * 7; garbage after the counted part";
  // The count of 6 takes in "6 * 7;" with its semicolon. Reading any further would meet words that
  // do not parse.
  EXPECT_EQ(text(ZynJSContext_eval(js.ctx, code, 6, "<test>", 0)), "42");
  // A length of -1 means the text ends at its null byte. evalScript answers with a status, so the
  // effect has to be read back through the global.
  EXPECT_EQ(ZynJSContext_evalScript(js.ctx, "var kept = 5", -1, nullptr, 0), 0);
  EXPECT_EQ(js.eval("kept"), "5");
  EXPECT_EQ(ZynJSContext_evalScript(js.ctx, "throw 2", -1, nullptr, 0), -1);
  EXPECT_TRUE(JS_HasException(ZynJSContext_getJSContext(js.ctx)));  // left pending
  // The thrown 2 would otherwise stay pending in the context for whatever runs next.
  ZynJSContext_clearException(js.ctx);
  EXPECT_EQ(ZynJSContext_eval(nullptr, "1", -1, nullptr, 0), nullptr);
}

TEST(Context, ExceptionsArePrintedAsThrowLinesOrErrorTextAndStack) {
  auto r = zyntest::runInChild([] {
    Js js;
    ZynJSValue *v = ZynJSContext_eval(js.ctx, "throw 1", -1, "<test>", 0);
    CHECK(ZynJSValue_getType(v) == ZYNJS_TYPE_EXCEPTION);
    ZynJSValue_release(v);
    v = ZynJSContext_eval(js.ctx, "function f() { throw new Error('x'); }\nf()", -1, "<test>", 0);
    CHECK(ZynJSValue_isException(v));
    ZynJSValue_release(v);
    // Printing took the exception: nothing is left pending.
    CHECK(!JS_HasException(ZynJSContext_getJSContext(js.ctx)));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  // One line comes from the first script and at least two from the second. The assertion also
  // guards the three index accesses below.
  ASSERT_GE(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "Throw: 1");
  EXPECT_EQ(out[1], "Error: x");
  EXPECT_NE(out[2].find("at f (<test>:1"), std::string::npos) << out[2];
}

TEST(Context, EvalFileReportsUnreadableFilesPendingAndUnprinted) {
  auto r = zyntest::runInChild([] {
    Js js;
    JSContext *jc = ZynJSContext_getJSContext(js.ctx);
    // JS_GetException takes the exception out of the context, so each call sees the latest failure
    // and leaves nothing pending for the next evaluation.
    auto pending = [&]() {
      JSValue e = JS_GetException(jc);
      const char *s = JS_ToCString(jc, e);
      std::string t = s ? s : "";
      JS_FreeCString(jc, s);
      JS_FreeValue(jc, e);
      return t;
    };
    ZynJSValue *v = ZynJSContext_evalFile(js.ctx, "", 0);
    CHECK(ZynJSValue_isException(v));
    ZynJSValue_release(v);
    CHECK(pending() == "ReferenceError: invalid empty file name");
    // The second path exists but is a directory. It must fail with the same message as a missing
    // file instead of running as an empty script.
    for (const char *path : {"/nonexistent/file.js", "/"}) {
      v = ZynJSContext_evalFile(js.ctx, path, 0);
      CHECK(ZynJSValue_isException(v));
      ZynJSValue_release(v);
      CHECK(pending() == "ReferenceError: could not load '" + std::string(path) + "'");
    }
    // A readable file runs; its own exception is printed.
    CHECK(text(ZynJSContext_evalFile(js.ctx, jstest::fixture("value.js").c_str(), 0)) == "2,4,6");
    v = ZynJSContext_evalFile(js.ctx, jstest::fixture("throws.js").c_str(), 0);
    CHECK(ZynJSValue_isException(v));
    ZynJSValue_release(v);
    CHECK(!JS_HasException(jc));
    // The global set ahead of the throw survives: an exception ends the script but does not undo
    // what it already did.
    CHECK(js.eval("beforeThrow") == "1");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_GE(out.size(), 1u);
  // Had one of the three load failures been printed, its ReferenceError would stand on this first
  // line.
  EXPECT_EQ(out[0], "TypeError: from file");  // only the script's own exception was printed
}

TEST(Context, LoadScriptRunsFilesInTheCallingContext) {
  Js js;
  std::string path = jstest::fixture("value.js");
  EXPECT_EQ(js.eval("__loadScript('" + path + "')"), "2,4,6");
  EXPECT_EQ(js.eval("fromFile.length"), "3");
  // The exceptions of a loaded script reach the caller as thrown.
  EXPECT_EQ(js.eval("try { __loadScript('" + jstest::fixture("throws.js") +
                    "') } catch (e) { 'caught ' + e.message }"),
            "caught from file");
  // The load failure arrives as an ordinary catchable error. Its message lacks the
  // "ReferenceError: " seen in the test above because e.message leaves out the name.
  EXPECT_EQ(js.eval("try { __loadScript('/nonexistent') } catch (e) { e.message }"),
            "could not load '/nonexistent'");
}

TEST(Context, CallPassesArgumentsAndLeavesExceptionsPending) {
  Js js;
  js.eval("function add(a, b) { return a + b; } function boom() { throw new Error('b'); }");
  ZynJSValue *add = ZynJSContext_getGlobal(js.ctx, "add");
  // An integer and a double are mixed on purpose: 40 + 2.5 gives 42.5. The call does not take
  // these values over; they are used again below and released at the end.
  ZynJSValue *args[] = {ZynJSValue_newInt32(js.ctx, 40), ZynJSValue_newDouble(js.ctx, 2.5)};
  EXPECT_EQ(text(ZynJSContext_call(js.ctx, add, 2, args)), "42.5");
  ZynJSValue *withMissing[] = {args[0], nullptr};
  // A null pointer among the arguments makes the call return null, which differs from the
  // exception marker that a throwing function gives.
  EXPECT_EQ(ZynJSContext_call(js.ctx, add, 2, withMissing), nullptr);
  EXPECT_EQ(ZynJSContext_call(js.ctx, args[0], 0, nullptr), nullptr);  // not callable

  ZynJSValue *boom = ZynJSContext_getGlobal(js.ctx, "boom");
  ZynJSValue *r = ZynJSContext_call(js.ctx, boom, 0, nullptr);
  EXPECT_EQ(ZynJSValue_getType(r), ZYNJS_TYPE_EXCEPTION);
  EXPECT_TRUE(JS_HasException(ZynJSContext_getJSContext(js.ctx)));
  ZynJSContext_clearException(js.ctx);
  // The exception marker in r is a value like the others and is released with them.
  for (ZynJSValue *v : {add, args[0], args[1], boom, r}) ZynJSValue_release(v);
  EXPECT_EQ(ZynJSValue_getType(ZynJSContext_getGlobal(js.ctx, "")), ZYNJS_TYPE_NULL);
}

TEST(Context, GlobalObjectIsMadeWhenAbsent) {
  Js js;
  ZynJSValue *made = ZynJSContext_getGlobalObject(js.ctx, "settings", 0);
  // The name is not defined yet, so the call creates an object and installs it as a global that
  // scripts can see.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(js.eval("typeof settings"), "object");
  ZynJSValue_release(made);
  js.eval("var number = 3");
  // A global that exists but holds a number gives null instead of an object.
  EXPECT_EQ(ZynJSContext_getGlobalObject(js.ctx, "number", 0), nullptr);
}

TEST(Context, ImportMetaOfRunModules) {
  Js js;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The module name below is relative, so the fixture directory has to be current while the module
  // is compiled and run. The old directory is put back before the results are checked.
  ASSERT_EQ(chdir(ZYNJS_FIXTURES), 0);
  const char *source =
      "globalThis.metaUrl = import.meta.url; globalThis.metaMain = import.meta.main;";
  ZynJSValue *relative = ZynJSContext_compile(js.ctx, source, -1, "meta.mjs", 1);
  ZynJSValue *result = ZynJSContext_run(js.ctx, relative);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(ZynJSValue_isException(result));
  char resolved[PATH_MAX];
  // The expected URL is built from the resolved path, so a symbolic link or ".." in the fixture
  // path does not upset the comparison.
  ASSERT_NE(realpath(jstest::fixture("meta.mjs").c_str(), resolved), nullptr);
  EXPECT_EQ(js.eval("metaUrl"), "file://" + std::string(resolved));
  EXPECT_EQ(js.eval("metaMain"), "true");

  ZynJSValue *named = ZynJSContext_compile(js.ctx, source, -1, "builtin:thing", 1);
  ZynJSValue_release(ZynJSContext_run(js.ctx, named));
  EXPECT_EQ(js.eval("metaUrl"), "builtin:thing");

  // A module that throws comes back as the exception marker, like a script.
  ZynJSValue *thrower = ZynJSContext_compile(js.ctx, "throw 5;", -1, "t:m", 1);
  ZynJSValue *thrown = ZynJSContext_run(js.ctx, thrower);
  EXPECT_TRUE(ZynJSValue_isException(thrown));
  ZynJSContext_clearException(js.ctx);
  for (ZynJSValue *v : {relative, result, named, thrower, thrown}) ZynJSValue_release(v);
}

TEST(Context, RunRefusesForeignAndCallableValues) {
  Js a, b;
  ZynJSValue *compiled = ZynJSContext_compile(a.ctx, "1 + 2", -1, nullptr, 0);
  // The other context belongs to another runtime. The refusal leaves the compiled value usable, as
  // its own context runs it on the next line.
  EXPECT_EQ(ZynJSContext_run(b.ctx, compiled), nullptr);
  EXPECT_EQ(text(ZynJSContext_run(a.ctx, compiled)), "3");
  // This value comes from the right context but is a finished function, not compiled code waiting
  // to run, so run must turn it down.
  ZynJSValue *fn = ZynJSContext_eval(a.ctx, "(() => 1)", -1, nullptr, 0);
  EXPECT_EQ(ZynJSContext_run(a.ctx, fn), nullptr);
  ZynJSValue_release(compiled);
  ZynJSValue_release(fn);
}

// Byte code written by one context runs in another; a module gets its builtin import.meta.
TEST(Context, EvalBinaryRunsSerialisedScriptsAndModules) {
  // Two separate runtimes, so nothing but the byte array passes from one to the other.
  Js writer, reader;
  JSContext *wc = ZynJSContext_getJSContext(writer.ctx);
  auto serialise = [&](const char *source, int module, const char *name) {
    ZynJSValue *compiled = ZynJSContext_compile(writer.ctx, source, -1, name, module);
    size_t size = 0;
    uint8_t *bytes =
        JS_WriteObject(wc, &size, zynjs::detail::valueOf(compiled), JS_WRITE_OBJ_BYTECODE);
    // The buffer belongs to the writer's engine allocator. It is copied into a vector and then
    // freed with the same context, so the result does not depend on the writer.
    std::vector<uint8_t> out(bytes, bytes + size);
    js_free(wc, bytes);
    ZynJSValue_release(compiled);
    return out;
  };
  auto script = serialise("globalThis.fromBinary = 6 * 7;", 0, "bin.js");
  EXPECT_EQ(ZynJSContext_evalBinary(reader.ctx, script.data(), script.size(), 0), 0);
  EXPECT_EQ(reader.eval("fromBinary"), "42");

  auto module =
      serialise("globalThis.binUrl = import.meta.url + ' ' + import.meta.main;", 1, "binmod");
  EXPECT_EQ(ZynJSContext_evalBinary(reader.ctx, module.data(), module.size(), 0), 0);
  // The plain name "binmod" gains the "builtin:" prefix, and a module started this way counts as
  // main.
  EXPECT_EQ(reader.eval("binUrl"), "builtin:binmod true");

  auto loadOnly = serialise("globalThis.ranAnyway = 1;", 1, "lazy");
  // With 1 as the last argument the module is loaded but its body does not run, so the global it
  // would set stays undefined.
  EXPECT_EQ(ZynJSContext_evalBinary(reader.ctx, loadOnly.data(), loadOnly.size(), 1), 0);
  EXPECT_EQ(reader.eval("typeof ranAnyway"), "undefined");

  // A size of 0 is refused even though the pointer refers to valid byte code.
  EXPECT_EQ(ZynJSContext_evalBinary(reader.ctx, script.data(), 0, 0), -1);
  uint8_t junk[] = {0xff, 0x00, 0x13};
  // The bytes are no valid byte code and the reader prints its error, so the call runs in a child
  // whose output can be checked.
  auto r = zyntest::runInChild(
      [&] { return ZynJSContext_evalBinary(reader.ctx, junk, sizeof junk, 0) == -1 ? 0 : 1; });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.out.empty());  // the read error was printed
}

// Returning 0 reports that no work was done. The counter shows that the handler was called
// although it adds nothing to the step's result.
int countingHandler(ZynJSContext *, void *counter) {
  ++*static_cast<int *>(counter);
  return 0;
}

TEST(Context, StepCountsJobsHandlersAndPolls) {
  Js js;
  // -1 means there is nothing to wait for. Once a handler is registered, an idle step gives 0
  // instead, and -1 returns after the handler is removed.
  EXPECT_EQ(ZynJSContext_step(js.ctx), -1);
  int calls = 0;
  ZynJSEventHandler *h = ZynJSContext_addEventHandler(js.ctx, countingHandler, &calls);
  ASSERT_NE(h, nullptr);
  // Both promises are already resolved, so their callbacks are queued as jobs, but evaluation
  // leaves them for the next step to run.
  js.eval("Promise.resolve().then(() => {}); Promise.resolve().then(() => {});");
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), 0);  // jobs wait
  EXPECT_EQ(ZynJSContext_step(js.ctx), 2);
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), -1);  // two jobs, one handler that did nothing
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ZynJSContext_step(js.ctx), 0);
  EXPECT_EQ(ZynJSContext_removeEventHandler(js.ctx, h), 0);
  EXPECT_EQ(ZynJSContext_step(js.ctx), -1);
  EXPECT_EQ(ZynJSContext_step(nullptr), -1);
}

// Throwing sets the pending exception and returns the exception marker, which is how a job reports
// failure to the engine.
JSValue failingJob(JSContext *ctx, int, JSValueConst *) {
  return JS_ThrowInternalError(ctx, "job failed");
}
// Adds one to the global jobsRun. The values read are owned here and must be freed, while
// JS_SetPropertyStr takes over the new number, which must not be.
JSValue markingJob(JSContext *ctx, int, JSValueConst *) {
  JSValue g = JS_GetGlobalObject(ctx);
  JSValue n = JS_GetPropertyStr(ctx, g, "jobsRun");
  int32_t count = 0;
  JS_ToInt32(ctx, &count, n);
  JS_SetPropertyStr(ctx, g, "jobsRun", JS_NewInt32(ctx, count + 1));
  JS_FreeValue(ctx, n);
  JS_FreeValue(ctx, g);
  return JS_UNDEFINED;
}

TEST(Context, FailingJobEndsTheJobPhaseAfterPrinting) {
  auto r = zyntest::runInChild([] {
    Js js;
    JSContext *jc = ZynJSContext_getJSContext(js.ctx);
    js.eval("var jobsRun = 0");
    JS_EnqueueJob(jc, markingJob, 0, nullptr);
    JS_EnqueueJob(jc, failingJob, 0, nullptr);
    JS_EnqueueJob(jc, markingJob, 0, nullptr);
    // The first job counts, the second fails and ends the phase, and the third stays queued. The
    // result is 1 because the failed job is not counted; the next step then runs the third.
    CHECK(ZynJSContext_step(js.ctx) == 1);
    CHECK(js.eval("jobsRun") == "1");
    CHECK(ZynJSContext_step(js.ctx) == 1);
    CHECK(js.eval("jobsRun") == "2");
    CHECK(ZynJSContext_step(js.ctx) == -1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // at() throws when nothing was printed, where plain indexing would read past the end.
  EXPECT_EQ(lines(r.out).at(0), "InternalError: job failed");
}

TEST(Context, RunUntilIdleClearsTheTables) {
  Js js("timer");
  js.eval("var fired = 0; setTimeout(() => fired++, 0); setTimeout(() => fired++, 5);");
  // Returns once both timers have fired, including the one due after 5 ms, with no stepping by the
  // test.
  EXPECT_EQ(ZynJSContext_runUntilIdle(js.ctx), 0);
  EXPECT_EQ(js.eval("fired"), "2");
  // The extension table has been emptied as well, so the context cannot set timers through this
  // extension afterwards.
  EXPECT_EQ(ZynJSContext_findExtension(js.ctx, "timer"), nullptr);
}

TEST(Context, ScriptArgsEnableTimers) {
  Js js;
  const char *argv[] = {"one", "two"};
  // No timer extension was added by hand; setTimeout appears as a result of this call.
  EXPECT_EQ(ZynJSContext_setScriptArgs(js.ctx, "/some/script.js", 2, argv), 0);
  EXPECT_EQ(js.eval("scriptPath + ' ' + scriptArgs.join('|') + ' ' + typeof setTimeout"),
            "/some/script.js one|two function");
  Js bare;
  // A null path leaves scriptPath undefined, while scriptArgs still becomes an empty array.
  EXPECT_EQ(ZynJSContext_setScriptArgs(bare.ctx, nullptr, 0, nullptr), 0);
  EXPECT_EQ(bare.eval("typeof scriptPath + ' ' + scriptArgs.length"), "undefined 0");
}

// Counts and bytes of the engine's allocator return to where they were once a context and its
// values are gone; a limit gives the engine's out-of-memory error, and the runtime goes on.
TEST(Context, AllocatorCountsReturnAndLimitsHold) {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  JSRuntime *jrt = ZynJSRuntime_getJSRuntime(rt);
  // Fills a context with 10,000 small objects, drops it and collects garbage, so anything still
  // counted afterwards was left behind by the binding or belongs to the runtime.
  auto round = [&]() {
    ZynJSContext *c = ZynJSContext_new(rt, "counted");
    ZynJSValue_release(ZynJSContext_eval(
        c, "var big = []; for (var i = 0; i < 1e4; i++) big.push({i, s: 'v' + i}); big", -1,
        nullptr, 0));
    ZynJSContext_release(c);
    ZynJSRuntime_runGC(rt);
  };
  round();  // the runtime's own tables grow once and keep their size
  JSMemoryUsage before, after;
  JS_ComputeMemoryUsage(jrt, &before);
  round();
  JS_ComputeMemoryUsage(jrt, &after);
  EXPECT_EQ(after.malloc_count, before.malloc_count);
  EXPECT_EQ(after.malloc_size, before.malloc_size);

  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);
  JS_ComputeMemoryUsage(jrt, &before);
  // Leaves 2 MiB above current use: enough to carry on and raise the error, yet soon used up by
  // the endless loop.
  JS_SetMemoryLimit(jrt, static_cast<size_t>(before.malloc_size) + (2u << 20));
  JSValue r =
      ZynJSContext_evalSource(ctx, "var a = []; for (;;) a.push('x' + a.length);", -1, nullptr, 0);
  EXPECT_TRUE(JS_IsException(r));
  ZynJSContext_clearException(ctx);
  // Dropping the array makes its memory reclaimable before the limit is lifted and the same
  // context is used again.
  ZynJSContext_evalScript(ctx, "a = null", -1, nullptr, 0);
  JS_SetMemoryLimit(jrt, SIZE_MAX);
  ZynJSRuntime_runGC(rt);
  EXPECT_EQ(text(ZynJSContext_eval(ctx, "1 + 1", -1, nullptr, 0)), "2");
  ZynJSContext_release(ctx);
  ZynJSRuntime_release(rt);
}

TEST(Context, AllocatorTableAccountsAndRefusesBeyondTheLimit) {
  const JSMallocFunctions &mf = zynjs::detail::mallocFunctions();
  // The test owns this accounting state and calls the table directly. Zero initialisation also
  // zeroes the limit, so it has to be raised before the first allocation.
  JSMallocState s{};
  s.malloc_limit = SIZE_MAX;
  EXPECT_EQ(mf.js_malloc(&s, 0), nullptr);
  void *a = mf.js_malloc(&s, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(a)[99], 0);  // zeroed
  EXPECT_EQ(s.malloc_count, 1u);
  // Accounting charges the usable size, which may exceed the 100 requested, plus 8 bytes of
  // overhead per block.
  EXPECT_EQ(s.malloc_size, mf.js_malloc_usable_size(a) + 8);
  // Exactly 64 bytes of room remain, so a request for 65 is refused.
  s.malloc_limit = s.malloc_size + 64;
  EXPECT_EQ(mf.js_malloc(&s, 65), nullptr);
  EXPECT_EQ(mf.js_realloc(&s, a, 4096), nullptr);  // refused, the block stays
  size_t used = s.malloc_size;
  void *b = mf.js_realloc(&s, a, 16);
  ASSERT_NE(b, nullptr);
  EXPECT_LE(s.malloc_size, used);
  // The size in use is now above the limit. Computing the room as limit minus size in unsigned
  // arithmetic would wrap to a huge number and let the request through.
  s.malloc_limit = 1;  // already beyond: nothing more, no wrap-around
  EXPECT_EQ(mf.js_malloc(&s, 1), nullptr);
  // Resizing to 0 frees the block and returns null. This works even beyond the limit, and both
  // counters go back to zero.
  EXPECT_EQ(mf.js_realloc(&s, b, 0), nullptr);
  EXPECT_EQ(s.malloc_count, 0u);
  EXPECT_EQ(s.malloc_size, 0u);
}

// Carries the limit into the thread and the results out. The test reads them after joining, so no
// lock is needed.
struct StackRun {
  uint64_t limit;
  std::string result;
  uint64_t reported = 0;
};

// The runtime is created on the thread under test because the engine measures stack depth from
// there. The added 1 leaves work to do after each recursive call, so the stack really grows.
void *recurse(void *data) {
  auto *run = static_cast<StackRun *>(data);
  ZynJSRuntime *rt = ZynJSRuntime_new();
  ZynJSRuntime_setStackSize(rt, run->limit);
  run->reported = ZynJSRuntime_getStackSize(rt);
  ZynJSContext *ctx = ZynJSContext_new(rt, nullptr);
  run->result = text(ZynJSContext_eval(
      ctx,
      "function f(n) { return f(n + 1) + 1; } try { f(0) } catch (e) { e.name + ': ' + e.message }",
      -1, nullptr, 0));
  ZynJSContext_release(ctx);
  ZynJSRuntime_release(rt);
  return nullptr;
}

// The limit set is reported back, but the engine gets no more than the thread's stack allows.
TEST(Context, RunawayRecursionOnASmallerThreadEndsInStackOverflow) {
  for (uint64_t threadStack : {uint64_t{8} << 20, uint64_t{1} << 20}) {
    // 16 MiB is more than either thread has, and 0 sets no bound of its own. Both must still end
    // in a catchable error instead of running off the stack.
    for (uint64_t limit : {uint64_t{16} << 20, uint64_t{0}}) {
      StackRun run{limit, ""};
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, threadStack);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, recurse, &run), 0);
      pthread_join(thread, nullptr);
      pthread_attr_destroy(&attr);
      EXPECT_EQ(run.result, "InternalError: stack overflow") << threadStack << " " << limit;
      // The getter gives back the number that was set, not the smaller one in force.
      EXPECT_EQ(run.reported, limit);
    }
  }
  ZynJSRuntime *rt = ZynJSRuntime_new();
  // A runtime whose stack size was not set reports the engine's default.
  EXPECT_EQ(ZynJSRuntime_getStackSize(rt), uint64_t{JS_DEFAULT_STACK_SIZE});
  ZynJSRuntime_release(rt);
  EXPECT_EQ(ZynJSRuntime_getStackSize(nullptr), 0u);
}

TEST(Context, ClassesRegisterOncePerRuntime) {
  Js js;
  ZynJSClass *cls = ZynJSClass_new(js.rt, "Thing");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(JS_IsRegisteredClass(js.rt ? ZynJSRuntime_getJSRuntime(js.rt) : nullptr,
                                   ZynJSClass_getId(cls)));
  // No global "thing" exists, so one is made with the given class, where 0 would have asked for a
  // plain object.
  ZynJSValue *obj = ZynJSContext_getGlobalObject(js.ctx, "thing", ZynJSClass_getId(cls));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(JS_GetClassID(zynjs::detail::valueOf(obj)), ZynJSClass_getId(cls));
  ZynJSValue_release(obj);
  EXPECT_EQ(ZynJSClass_new(js.rt, ""), nullptr);
  ZynJSClass_release(cls);
}

}  // namespace
