// Workers: messages of every kind echoed in order, one per step and direction, shared sub-objects
// and shared memory, onmessage and its errors, terminate and close, and a stress run of workers
// stopped mid-traffic and contexts released under live workers.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "js_support.h"
#include "support.h"
#include "zynjs_internal.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"

namespace {

using jstest::fixture;
using jstest::Js;

std::string lit(const std::string &s) { return "'" + s + "'"; }

// Steps the parent until cond holds, as the parent's event loop would.
bool stepUntil(Js &js, const std::string &cond, int ms = 5000) {
  uint64_t end = ZynClock_monotonicMillis() + ms;
  while (ZynClock_monotonicMillis() < end) {
    if (js.eval(cond) == "true") return true;
    ZynJSContext_step(js.ctx);
    usleep(200);
  }
  return js.eval(cond) == "true";
}

// The threads of the process, as the system lists them.
int osThreads() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Waits until no worker runs and their threads have left the process as well, so that a later
// test that forks does so with this thread alone (the thread sanitizer refuses threads in a child
// forked from several).
void waitForThreads(int baseline) {
  uint64_t end = ZynClock_monotonicMillis() + 10000;
  while ((zynjs::detail::workerThreads() > 0 || osThreads() > baseline) &&
         ZynClock_monotonicMillis() < end)
    usleep(1000);
  EXPECT_EQ(zynjs::detail::workerThreads(), 0);
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ZynLog_setThreshold(-1), ZynLog_setThreshold(5);
    threads_ = osThreads();
  }
  void TearDown() override {
    waitForThreads(threads_);
    ZynLog_setThreshold(saved_);
  }
  int32_t saved_ = 0;
  int threads_ = 0;
};

TEST_F(Worker, ValuesOfEveryKindComeBackInOrder) {
  {
    Js js("web");
    js.eval("var got = []; var w = new Worker(" + lit(fixture("echo.mjs")) +
            ");"
            "w.onmessage = e => got.push(e.data);"
            "var sent = [1, -2.5, 'text', true, null, undefined, [1, [2]], { a: { b: 'c' } },"
            "  12345678901234567890n, new Date(0), new Uint8Array([1, 2, 3])];"
            "for (const v of sent) w.postMessage(v);");
    ASSERT_TRUE(stepUntil(js, "got.length == sent.length"));
    EXPECT_EQ(
        js.eval("got.slice(0, 7).map(v => v === undefined ? 'u' : JSON.stringify(v)).join(' ')"),
        "1 -2.5 \"text\" true null u [1,[2]]");
    EXPECT_EQ(js.eval("[JSON.stringify(got[7]), typeof got[8], got[8] == sent[8],"
                      " got[9] instanceof Date, got[9].getTime(), got[10].join()].join('|')"),
              "{\"a\":{\"b\":\"c\"}}|bigint|true|true|0|1,2,3");
    js.eval("w.terminate()");
  }
}

std::atomic<int> gWakes{0};
void countWake(void *) { gWakes++; }

// The parent learns of waiting messages twice over: its wake function runs on the worker's
// thread, and its next due work is now.
TEST_F(Worker, OneMessagePerStepAndDirection) {
  Js js("web");
  gWakes = 0;
  ZynJSContext_setWakeup(js.ctx, countWake, nullptr);
  js.eval("var got = []; var w = new Worker(" + lit(fixture("echo.mjs")) +
          ");"
          "w.onmessage = e => got.push(e.data); for (let i = 0; i < 5; i++) w.postMessage(i);");
  ASSERT_TRUE(stepUntil(js, "got.length >= 1"));
  // Whatever the worker has sent by now, each step hands over at most one.
  usleep(50000);
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), 0);
  EXPECT_GE(gWakes.load(), 2);
  std::string before = js.eval("got.length");
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(std::stoi(js.eval("got.length")) - std::stoi(before), 1);
  ASSERT_TRUE(stepUntil(js, "got.length == 5"));
  EXPECT_EQ(js.eval("got.join()"), "0,1,2,3,4");
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), -1);  // nothing waits: the loop may block
  js.eval("w.terminate()");
}

TEST_F(Worker, SharedSubObjectsAndSharedMemory) {
  Js js("web");
  js.eval("var got = []; var w = new Worker(" + lit(fixture("echo.mjs")) +
          ");"
          "w.onmessage = e => got.push(e.data); const o = { x: 1 };"
          "w.postMessage({ describe: { a: o, b: o } });");
  ASSERT_TRUE(stepUntil(js, "got.length == 1"));
  EXPECT_EQ(js.eval("JSON.stringify(got[0])"),
            "{\"type\":\"object\",\"shared\":true,\"text\":\"{\\\"x\\\":1}\"}");
  js.eval("w.terminate()");

  js.eval(
      "var sab = new SharedArrayBuffer(8); var view = new Int32Array(sab); view[1] = 6;"
      "var done = false; var s = new Worker(" +
      lit(fixture("shared.mjs")) +
      ");"
      "s.onmessage = e => done = e.data === 'written'; s.postMessage(sab);");
  ASSERT_TRUE(stepUntil(js, "done"));
  EXPECT_EQ(js.eval("view[0] + ' ' + view[1]"), "42 7");
  js.eval("s.terminate()");
}

TEST_F(Worker, OnmessageNullDropsAndErrorsOfTheApi) {
  Js js("web");
  const struct {
    const char *code;
    const char *error;
  } errors[] = {
      {"new Worker()", "SyntaxError: wrong number of arguments"},
      {"new Worker('a', 'b', 'c')", "SyntaxError: wrong number of arguments"},
      {"new Worker(Symbol('s'))", "TypeError: invalid url"},
      {"w.onmessage = 5", "TypeError: not a function"},
      {"w.onerror = 'x'", "TypeError: not a function"},
      {"w.postMessage()", "SyntaxError: wrong number of arguments"},
      {"Worker.prototype.postMessage.call({}, 1)", "InternalError: invalid worker state"},
      {"w.postMessage(() => 1)", "TypeError: unsupported object class"},
      {"postMessage(1)", "ReferenceError: 'postMessage' is not defined"},
  };
  js.eval("var got = []; var w = new Worker(" + lit(fixture("echo.mjs")) + ");");
  for (const auto &e : errors)
    EXPECT_EQ(js.eval(std::string("try { ") + e.code + "; 'no error' } catch (e) { String(e) }"),
              e.error)
        << e.code;
  EXPECT_EQ(js.eval("String(w.onmessage) + ' ' + String(w.onerror)"), "null null");
  js.eval("w.onmessage = null; w.postMessage('dropped')");
  for (int i = 0; i < 200; i++) {
    ZynJSContext_step(js.ctx);
    usleep(500);
  }
  js.eval("w.onmessage = e => got.push(e.data); w.postMessage('kept')");
  ASSERT_TRUE(stepUntil(js, "got.length == 1"));
  EXPECT_EQ(js.eval("got[0]"), "kept");
  js.eval("w.terminate()");
  EXPECT_EQ(js.eval("try { w.postMessage(1) } catch (e) { String(e) }"),
            "InternalError: worker not alive");
}

TEST_F(Worker, TerminateEndsTheThreadAndTheParentHandler) {
  auto r = zyntest::runInChild([] {
    ZynLog_setThreshold(3);
    {
      Js js("worker");
      js.eval("var got = []; var w = new Worker(" + lit(fixture("echo.mjs")) +
              ");"
              "w.onmessage = e => got.push(e.data); w.postMessage(1);");
      CHECK(stepUntil(js, "got.length == 1"));
      js.eval("w.terminate()");
      CHECK(ZynJSContext_step(js.ctx) == -1);  // no handler left to run
      uint64_t end = ZynClock_monotonicMillis() + 5000;
      while (zynjs::detail::workerThreads() > 0 && ZynClock_monotonicMillis() < end) usleep(1000);
      CHECK(zynjs::detail::workerThreads() == 0);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Worker thread done"), std::string::npos) << r.err;
}

TEST_F(Worker, CloseThenPostMessageIsNotAlive) {
  Js js("web");
  js.eval(
      "var sab = new SharedArrayBuffer(4); var view = new Int32Array(sab);"
      "var w = new Worker(" +
      lit(fixture("closer.mjs")) + "); w.postMessage(sab);");
  ASSERT_TRUE(stepUntil(js, "view[0] != 0"));
  EXPECT_EQ(js.eval("view[0]"), "2");
  ASSERT_TRUE(stepUntil(js, "(w.postMessage(0), false)", 10) == false);
}

TEST_F(Worker, FinalizerStopsAnUnreferencedWorker) {
  Js js("web");
  js.eval("(function () { const w = new Worker(" + lit(fixture("echo.mjs")) +
          "); w.postMessage(1); })();");
  ZynJSRuntime_runGC(js.rt);
  for (int i = 0; i < 20; i++) ZynJSContext_step(js.ctx);
  // The object's finalizer stopped the worker: its thread ends by itself.
  uint64_t end = ZynClock_monotonicMillis() + 5000;
  while (zynjs::detail::workerThreads() > 0 && ZynClock_monotonicMillis() < end) usleep(1000);
  EXPECT_EQ(zynjs::detail::workerThreads(), 0);
}

// A worker's own workers: their answers reach it while it sleeps between messages of its parent,
// and stopping it stops them, so the whole tree ends.
TEST_F(Worker, WorkersOfAWorkerAnswerAndEndWithIt) {
  Js js("web");
  js.eval("var got = []; var w = new Worker(" + lit(fixture("relay.mjs")) +
          ");"
          "w.onmessage = e => got.push(e.data);"
          "w.postMessage({ url: " +
          lit(fixture("echo.mjs")) + ", value: 1 });");
  // Nothing more is sent: the relay must wake for the answer of its own worker.
  ASSERT_TRUE(stepUntil(js, "got.length == 1"));
  EXPECT_EQ(js.eval("got[0]"), "inner:1");
  js.eval("w.postMessage({ value: 2 })");
  ASSERT_TRUE(stepUntil(js, "got.length == 2"));
  EXPECT_EQ(js.eval("got[1]"), "inner:2");
  js.eval("w.terminate()");
  uint64_t end = ZynClock_monotonicMillis() + 5000;
  while (zynjs::detail::workerThreads() > 0 && ZynClock_monotonicMillis() < end) usleep(1000);
  EXPECT_EQ(zynjs::detail::workerThreads(), 0);
}

// Workers stopped while messages fly both ways, and parent contexts released with workers still
// running: nothing crashes, leaks or waits forever.
TEST_F(Worker, StressStopsMidTraffic) {
  for (int round = 0; round < 6; round++) {
    Js js("web");
    js.eval(
        "var ws = []; var count = 0; for (let i = 0; i < 4; i++) {"
        "  const w = new Worker(" +
        lit(fixture("ticker.mjs")) +
        ");"
        "  w.onmessage = e => { count++; if (count % 3 == 0) w.postMessage(count); };"
        "  ws.push(w); }");
    for (int i = 0; i < 30 + round * 10; i++) {
      ZynJSContext_step(js.ctx);
      usleep(300);
    }
    if (round % 2 == 0) js.eval("ws[0].terminate(); ws[2].terminate()");
    for (int i = 0; i < 10; i++) ZynJSContext_step(js.ctx);
    // The rest stay alive until their parent context and runtime go at the end of the round.
  }
}

}  // namespace
