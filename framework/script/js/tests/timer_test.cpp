// Extensions, event handlers and timers: named extensions, the records' life, timer ids and due
// order, argument errors, clearing from inside a callback, the performance clock and DOM.
#include <unistd.h>

#include <string>

#include "js_support.h"
#include "support.h"
#include "zynsal/clock.h"

namespace {

using jstest::Js;

// Steps until cond holds (as a script expression) or the time runs out; the steps made.
int stepUntil(Js &js, const std::string &cond, int ms = 2000) {
  // The deadline is on the monotonic clock, so a change of the system time cannot shorten or
  // lengthen the wait.
  uint64_t end = ZynClock_monotonicMillis() + ms;
  int steps = 0;
  // The condition is tested before each step, so one that already holds costs no step and returns
  // 0. Running out of time is not reported either: callers check the state themselves afterwards.
  while (js.eval(cond) != "true" && ZynClock_monotonicMillis() < end) {
    ZynJSContext_step(js.ctx);
    steps++;
    usleep(200);
  }
  return steps;
}

// Names match whatever their case. An unknown name, an empty one and a null context all give -1,
// where success gives 0.
TEST(Extension, NamesInAnyCaseAndUnknownOnes) {
  Js js;
  EXPECT_EQ(ZynJSContext_addExtension(js.ctx, "TiMeR"), 0);
  EXPECT_EQ(ZynJSContext_addExtension(js.ctx, "dom"), 0);
  EXPECT_EQ(ZynJSContext_addExtension(js.ctx, "bogus"), -1);
  EXPECT_EQ(ZynJSContext_addExtension(js.ctx, ""), -1);
  EXPECT_EQ(ZynJSContext_addExtension(nullptr, "timer"), -1);
  EXPECT_EQ(js.eval("typeof setTimeout + typeof performance.now + typeof window"),
            "functionfunctionobject");
  // Added twice: one record, the globals installed again.
  js.eval("setTimeout = null");
  // The script overwrote setTimeout just above, so finding a function again shows that the second
  // call reinstalls the globals and does not stop at the existing record.
  EXPECT_EQ(ZynJSContext_addExtension(js.ctx, "timer"), 0);
  EXPECT_EQ(js.eval("typeof setTimeout"), "function");
}

// The script's own document is set before the extension is added, because the order is the point:
// an existing document must survive. window is the global object itself but stays out of its
// enumerable keys.
TEST(Extension, DomDefinesWindowAndKeepsADocument) {
  Js js;
  js.eval("var document = { mine: true }");
  EXPECT_EQ(ZynJSContext_addDOMExtension(js.ctx), 0);
  EXPECT_EQ(js.eval("window === globalThis"), "true");
  EXPECT_EQ(js.eval("Object.keys(globalThis).includes('window')"), "false");
  EXPECT_EQ(js.eval("document.mine"), "true");
  // With no document defined beforehand, the extension supplies an empty object.
  Js fresh("DOM");
  EXPECT_EQ(fresh.eval("JSON.stringify(document)"), "{}");
}

// Shared between the plain callbacks below and the test that registers them; the test sets both
// values right before the call they matter to.
int finalized = 0;
void countFinalizer(ZynJSExtension *, void *) { finalized++; }
int pollResult = 0;
int fixedPoll(ZynJSExtension *, void *) { return pollResult; }

TEST(Extension, RecordsPollsAndFinalizers) {
  Js js;
  ZynJSExtension *e = ZynJSContext_createExtension(js.ctx, "mine");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZynJSContext_createExtension(js.ctx, "mine"), nullptr);
  EXPECT_EQ(ZynJSContext_createExtension(js.ctx, ""), nullptr);
  EXPECT_EQ(ZynJSContext_findExtension(js.ctx, "mine"), e);
  EXPECT_EQ(ZynJSExtension_getContext(e), js.ctx);
  int data = 5;
  ZynJSExtension_setData(e, &data);
  EXPECT_EQ(ZynJSExtension_getData(e), &data);
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), -1);  // no poll yet
  ZynJSExtension_setPoll(e, fixedPoll, nullptr);
  ZynJSExtension_setFinalizer(e, countFinalizer, nullptr);
  // A poll that answers -1 counts as having nothing to do, so the round as a whole gives -1. An
  // answer of 0 still counts as an answer, and one such poll makes the result 1.
  pollResult = -1;
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), -1);
  pollResult = 0;
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), 1);
  EXPECT_EQ(ZynJSContext_step(js.ctx), 1);
  // Reset here so that the count of 1 belongs to the removal alone. The second removal finds no
  // record and gives -1.
  finalized = 0;
  EXPECT_EQ(ZynJSContext_removeExtension(js.ctx, "mine"), 0);
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(ZynJSContext_removeExtension(js.ctx, "mine"), -1);
  EXPECT_EQ(ZynJSExtension_setData(nullptr, nullptr), -1);
}

// Handlers run in insertion order; a negative answer removes one, and a handler may remove
// another that comes after it in the same round.
struct Order {
  std::string seen;
  // Handler to be removed by handlerA on its next run, or null for none.
  ZynJSEventHandler *victim = nullptr;
};
int handlerA(ZynJSContext *ctx, void *data) {
  auto *o = static_cast<Order *>(data);
  o->seen += "A";
  if (o->victim) ZynJSContext_removeEventHandler(ctx, o->victim);
  // Cleared after use, so that the next round does not remove the same handler a second time
  // through a stale pointer.
  o->victim = nullptr;
  return 1;
}
int handlerB(ZynJSContext *, void *data) {
  static_cast<Order *>(data)->seen += "B";
  return -1;
}
int handlerC(ZynJSContext *, void *data) {
  static_cast<Order *>(data)->seen += "C";
  return 0;
}

TEST(Extension, HandlersRunInOrderAndLeaveOnRequest) {
  Js js;
  Order order;
  ZynJSContext_addEventHandler(js.ctx, handlerA, &order);
  ZynJSContext_addEventHandler(js.ctx, handlerB, &order);
  ZynJSEventHandler *c = ZynJSContext_addEventHandler(js.ctx, handlerC, &order);
  EXPECT_EQ(ZynJSContext_runEventHandlers(js.ctx), 1);  // A worked, B left, C did nothing
  EXPECT_EQ(order.seen, "ABC");
  // C comes after A in the same round, and B left in the round before. If the loop still reached C
  // after its removal, the text would end in "AC" instead of "A".
  order.victim = c;
  EXPECT_EQ(ZynJSContext_runEventHandlers(js.ctx), 1);
  EXPECT_EQ(order.seen, "ABCA");
  EXPECT_EQ(ZynJSContext_addEventHandler(js.ctx, nullptr, nullptr) != nullptr, true);
  EXPECT_EQ(ZynJSContext_runEventHandlers(js.ctx), 1);  // the function-less one is dropped
  EXPECT_EQ(order.seen, "ABCAA");
}

// Timeouts and intervals draw ids from one sequence that starts at 1, so the first timeout gets 1
// and the interval after it gets 2.
TEST(Timer, IdsArgumentErrorsAndNegativeDelays) {
  Js js("timer");
  EXPECT_EQ(js.eval("setTimeout(() => {}, 1000)"), "1");
  EXPECT_EQ(js.eval("setInterval(() => {}, 1000)"), "2");
  const struct {
    const char *code;
    const char *error;
  } errors[] = {
      {"setTimeout(() => {})", "SyntaxError: wrong number of arguments"},
      {"setTimeout(5, 10)", "TypeError: not a function"},
      {"setInterval({}, 10)", "TypeError: not a function"},
      {"clearTimeout()", "SyntaxError: wrong number of arguments"},
      {"clearInterval(1, 2)", "SyntaxError: wrong number of arguments"},
      {"setTimeout(() => {}, { valueOf() { throw new RangeError('d'); } })", "RangeError: d"},
  };
  // The catch clause turns the error into the value of the script, so its text can be compared. In
  // the last row the delay's own valueOf throws, and that error must reach the caller unchanged.
  for (const auto &e : errors)
    EXPECT_EQ(js.eval(std::string("try { ") + e.code + " } catch (e) { String(e) }"), e.error)
        << e.code;
  EXPECT_EQ(js.eval("clearTimeout(12345)"), "undefined");
  // The two 1000 ms timers are cleared first, leaving the one with a delay of -50 alone in the
  // queue. It is due at once, so a single step fires it.
  js.eval("clearTimeout(1); clearInterval(2); var fired = 0; setTimeout(() => fired++, -50)");
  EXPECT_EQ(ZynJSContext_step(js.ctx), 1);
  EXPECT_EQ(js.eval("fired"), "1");
}

TEST(Timer, WaitingIntervalReportsZeroAndAnEmptyQueueMinusOne) {
  Js js("timer");
  ZynJSExtension *timer = ZynJSContext_findExtension(js.ctx, "timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), -1);
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), -1);
  js.eval("var ticks = 0; var id = setInterval(() => ticks++, 200)");
  EXPECT_EQ(ZynJSContext_step(js.ctx), 1);  // the poll answered 0: waiting
  EXPECT_EQ(js.eval("ticks"), "0");
  // The due time is in microseconds: a 200 ms interval leaves at most 200000. The lower bound
  // allows up to 100 ms to pass between setting the timer and asking.
  int64_t due = ZynJSContext_getNextDue(js.ctx);
  EXPECT_GT(due, 100000);
  EXPECT_LE(due, 200000);
  js.eval("clearInterval(id)");
  EXPECT_EQ(ZynJSContext_step(js.ctx), -1);
}

// The zero-delay timer is created last but fires first, since due time decides before creation
// order does.
TEST(Timer, SameDueTimeFiresInCreationOrder) {
  Js js("timer");
  js.eval(
      "var order = ''; for (const c of 'abcde') setTimeout(() => order += c, 20);"
      "setTimeout(() => order += '0', 0);");
  stepUntil(js, "order.length == 6");
  EXPECT_EQ(js.eval("order"), "0abcde");
}

// The interval clears itself while its callback is running, so it must not be queued again
// afterwards. The other one is made by setInterval and cleared by clearTimeout, which shows that
// either function clears both kinds.
TEST(Timer, ClearingFromInsideTheCallbackAndAcrossKinds) {
  Js js("timer");
  js.eval(
      "var n = 0; var id = setInterval(() => { if (++n == 3) clearInterval(id); }, 0);"
      "var other = setInterval(() => { throw 1; }, 0); clearTimeout(other);");
  stepUntil(js, "n == 3");
  // An interval that was still queued would raise n beyond 3 in these extra steps.
  for (int i = 0; i < 5; i++) ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("n"), "3");
  EXPECT_EQ(ZynJSContext_step(js.ctx), -1);
}

// A 0 ms interval, or a 0 ms timeout set from a callback, waits for the next step.
TEST(Timer, ZeroDelayRequeuesCannotHoldAStep) {
  Js js("timer");
  js.eval(
      "var n = 0; setInterval(() => n++, 0); var chain = 0;"
      "function again() { chain++; setTimeout(again, 0); } setTimeout(again, 0);");
  // A step counts the polls that answered, not the timers they fired.
  EXPECT_EQ(ZynJSContext_step(js.ctx), 1);
  // Each callback ran exactly once. If timers queued during a step could fire in that same step,
  // again() would keep it busy forever.
  EXPECT_EQ(js.eval("n + ' ' + chain"), "1 1");
  EXPECT_EQ(ZynJSContext_step(js.ctx), 1);
  EXPECT_EQ(js.eval("n + ' ' + chain"), "2 2");
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), 0);
}

// Runs in a child process so that the printed text can be captured. The throwing timer is due
// first, and one step must still reach the second.
TEST(Timer, CallbackExceptionsArePrintedAndTheRestStillFire) {
  auto r = zyntest::runInChild([] {
    Js js("timer");
    js.eval(
        "var after = 0; setTimeout(() => { throw new Error('cb'); }, 0);"
        "setTimeout(() => after++, 0);");
    CHECK(ZynJSContext_step(js.ctx) == 1);
    CHECK(js.eval("after") == "1");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the first nine characters, the length of "Error: cb", are compared; what may follow them
  // is left open.
  EXPECT_EQ(r.out.substr(0, 9), "Error: cb");
}

TEST(Timer, HugeDelaysWaitInsteadOfWrapping) {
  Js js("timer");
  // 2^32 + 5 ms would come due in 5 ms if its low 32 bits were kept.
  js.eval("var fired = false; setTimeout(() => fired = true, 4294967301)");
  usleep(20000);
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("fired"), "false");
  // The bound is 24 days in microseconds. The requested delay is almost 50 days, but a delay
  // capped at 2^31 - 1 ms, about 24.8 days, passes too. The int64_t factor comes first because the
  // product does not fit in an int.
  EXPECT_GT(ZynJSContext_getNextDue(js.ctx), int64_t{24} * 24 * 3600 * 1000000);
}

TEST(Timer, PerformanceClockIsMonotonicAndSharesTheTreeOrigin) {
  Js js("timer");
  EXPECT_EQ(js.eval("var a = performance.now(), b; for (var i = 0; i < 1e5; i++) b = "
                    "performance.now(); b >= a && a >= 0"),
            "true");
  usleep(30000);
  // One millisecond less than the sleep, as slack for rounding.
  EXPECT_EQ(js.eval("performance.now() - a >= 29"), "true");
  ZynJSRuntime *child = ZynJSRuntime_newChild(js.rt);
  ZynJSContext *late = ZynJSContext_new(child, "late");
  ZynJSContext_addTimerExtension(late);
  ZynJSValue *origin = ZynJSContext_eval(late, "performance.timeOrigin", -1, nullptr, 0);
  // The child's context was made at least 30 ms after the root's origin.
  EXPECT_GE(ZynJSValue_toDouble(origin), 30.0);
  // The same offset in microseconds: 30 ms is 30000.
  EXPECT_GE(ZynJSContext_getTimeOrigin(late), 30000u);
  ZynJSValue_release(origin);
  ZynJSContext_clearHandlers(late);
  ZynJSContext_release(late);
  ZynJSRuntime_release(child);
}

TEST(Console, PrintSeparatesByBlanksAndEndsTheLine) {
  auto r = zyntest::runInChild([] {
    Js js;
    js.eval("print('a', '', 'b'); console.log(1, {}); console.error('e'); print()");
    CHECK(js.eval("try { print({ toString() { throw 'no' } }) } catch (e) { e }") == "no");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The empty argument still gets its separators, hence two blanks between a and b. console.error
  // lands in the same output, and print() without arguments gives a bare newline. The print whose
  // toString throws adds nothing.
  EXPECT_EQ(r.out, "a  b\n1 [object Object]\ne\n\n");
}

}  // namespace
