// The binding and the host-call bridge: loading, import resolution (names, signatures,
// resolver, duplicates), the raw convention's pointer checks at the end of memory, results and
// wide values through ZynWasmExec_call, trap texts, start functions, exceptions, the entry that
// refuses environments without a wrapper, the typed convention, and the port's copies and logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "support.h"
#include "tools.h"
#include "zynsal/log.h"
#include "zynwasm_internal.h"

using namespace wasmtest;
namespace rt = zynwasm::detail;

namespace {

// Builds the chain a test needs from module text, loaded module, then instance, then environment,
// and tears it down at scope end. The checks in here do not stop the test: when instantiation
// fails, instance and exec stay null and the test body still runs.
struct Module {
  ZynWasm *module = nullptr;
  ZynWasmInstance *instance = nullptr;
  ZynWasmExec *exec = nullptr;
  Module(const std::string &wat, ZynWasmImport *imports = nullptr, uint32_t stack = 65536) {
    // The vector dies with this constructor while the module is used long after, so the fixture
    // depends on the load not borrowing the caller's buffer.
    std::vector<uint8_t> bytes = assemble(wat);
    module = ZynWasm_new();
    EXPECT_EQ(ZynWasm_load(module, bytes.data(), bytes.size()), 0);
    instance = ZynWasm_instantiate(module, imports, stack, 0);
    // The same size serves the instance and the environment, so a test that passes a small stack,
    // such as 16384, reaches the overflow sooner in its calls through exec.
    if (instance) exec = ZynWasmExec_new(instance, stack);
  }
  ~Module() {
    // Releases in reverse of creation. The order is not forced, since
    // InstancesKeepTheirOwnStateAndOutliveTheModule drops the module before its instances and an
    // instance before its environment.
    ZynWasmExec_release(exec);
    ZynWasmInstance_release(instance);
    ZynWasm_release(module);
  }
  // Calls an export with 32-bit cells; the result code, cells updated in place.
  int call(const char *name, std::vector<uint32_t> &cells) {
    // The size of cells covers arguments and results alike, because both use the same array: an
    // i32 takes one cell and an i64 or f64 two. A function without parameters that returns an i32
    // therefore still needs one cell.
    ZynWasmFunction *f = ZynWasmInstance_lookupFunction(instance, name, nullptr);
    EXPECT_NE(f, nullptr) << name;
    return ZynWasmExec_call(exec, f, static_cast<uint32_t>(cells.size()), cells.data());
  }
  // Turns the null of "no exception" into an empty string, so that tests can compare the text
  // directly.
  std::string exception() {
    const char *e = ZynWasmInstance_getException(instance);
    return e ? e : "";
  }
};

// ---- Loading ----

TEST(Load, NeedsTheMagicAndHappensOnce) {
  // The first two inputs fail for different reasons: three bytes are too short to hold the
  // four-byte magic, while the second has the full length but the wrong letter case. The last is
  // the smallest valid module, magic and version with no sections.
  const uint8_t shortBytes[] = {0x00, 'a', 's'};
  const uint8_t upper[] = {0x00, 'A', 'S', 'M', 0x01, 0x00, 0x00, 0x00};
  const uint8_t empty[] = {0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00};
  ZynWasm *m = ZynWasm_new();
  // The three refused loads leave m unused, so the good load on the same object still succeeds.
  // After that even the same bytes are refused on m, although another object may load them.
  EXPECT_EQ(ZynWasm_load(m, shortBytes, sizeof shortBytes), -1);
  EXPECT_EQ(ZynWasm_load(m, upper, sizeof upper), -1);
  EXPECT_EQ(ZynWasm_load(m, nullptr, 8), -1);
  EXPECT_EQ(ZynWasm_load(m, empty, sizeof empty), 0);
  EXPECT_EQ(ZynWasm_lookupWrapper(m->module), m);
  EXPECT_EQ(ZynWasm_load(m, empty, sizeof empty), -1);
  ZynWasm *again = ZynWasm_new();
  EXPECT_EQ(ZynWasm_load(again, empty, sizeof empty), 0);
  // Taken while m still exists, because the lookup after the release needs the old pointer as its
  // key. The other module is still loaded then, so the null answer is about this one entry.
  rt::Module *inner = m->module;
  ZynWasm_release(m);
  EXPECT_EQ(ZynWasm_lookupWrapper(inner), nullptr);
  ZynWasm_release(again);
  EXPECT_EQ(ZynWasm_load(nullptr, empty, sizeof empty), -1);
}

// ---- Imports ----

int gCalls = 0;
ZynWasmExec *gLastExec = nullptr;
std::vector<uint64_t> gLastCells;

// Stands in for a host function. The result 42 tells the tests that a registered import was
// reached, as opposed to the resolver's 7.
void recordCall(ZynWasmExec *exec, uint64_t *cells) {
  ++gCalls;
  gLastExec = exec;
  // Saved before the result is stored, because cell 0 holds the first argument on entry and the
  // result on return.
  gLastCells.assign(cells, cells + 4);
  cells[0] = 42;
}

// Registrations in these tests share this one function and differ in the attachment, which carries
// the handler. Both travel as void pointers, hence the casts here and in handler().
void *raw() { return reinterpret_cast<void *>(ZynWasmImport_invokeRaw); }
void *handler(ZynWasmRawHandler h) { return reinterpret_cast<void *>(h); }

// The set holds fd_write. Dropping one underscore turns _fd_write into that name, but __fd_write
// becomes _fd_write, which is not registered. An unlinked import does not fail the instantiation;
// the failure comes when it is called.
TEST(Imports, OneLeadingUnderscoreIsDroppedNotTwo) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ASSERT_EQ(ZynWasmImport_add(imports, "wasi_unstable", "fd_write", raw(), 1, "(i*i*)i",
                              handler(recordCall)),
            0);
  Module m(R"((module
    (import "wasi_unstable" "_fd_write" (func $one (param i32 i32 i32 i32) (result i32)))
    (import "wasi_unstable" "__fd_write" (func $two (param i32 i32 i32 i32) (result i32)))
    (memory 1)
    (func (export "one") (result i32)
      (call $one (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0)))
    (func (export "two") (result i32)
      (call $two (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0)))))",
           imports);
  // Given up before the first call, so the calls below also show that the instance does not depend
  // on the caller's hold on the set.
  ZynWasmImport_release(imports);
  std::vector<uint32_t> cells{0};
  gCalls = 0;
  EXPECT_EQ(m.call("one", cells), 0);
  EXPECT_EQ(cells[0], 42u);
  EXPECT_EQ(gCalls, 1);
  // The count stays at 1 afterwards, so the call fails before it gets to a handler, and the text
  // gives the import's name with both underscores.
  EXPECT_EQ(m.call("two", cells), -1);
  EXPECT_EQ(m.exception(), "failed to call unlinked import function (wasi_unstable, __fd_write)");
  EXPECT_EQ(gCalls, 1);
}

// In a signature i, I, f and F stand for i32, i64, f32 and f64, while * and ~ each match an i32.
// The letters must pair off with the parameters one to one: (iI*~IIi*)i has eight for eight
// parameters, whereas (ii*~iIIi*)i has nine for five. The result letter must be present exactly
// when there is a result, and two results do not fit one letter.
TEST(Imports, SignatureMustFitTheFunctionType) {
  struct Case {
    const char *type;
    const char *signature;
    bool fits;
  } cases[] = {
      {"(param i32 i32 i32 i32) (result i32)", "(i*i*)i", true},
      {"(param i32 i32 i32 i32)", "(i*i*)i", false},
      {"(param i32 i32) (result i32)", "(*~)i", true},
      {"(param i32 i32) (result i32)", "(**)i", true},
      {"(param i32 i64 i32 i32 i64 i64 i32 i32) (result i32)", "(iI*~IIi*)i", true},
      {"(param i32 i32 i32 i32 i32) (result i32)", "(ii*~iIIi*)i", false},
      {"(param i32)", "(i)", true},
      {"(param i32)", "(i)i", false},
      {"(param i64 f32 f64) (result f64)", "(IfF)F", true},
      {"(param f32)", "(*)", false},
      {"(param i32 i32)", "(i)", false},
      {"(param i32)", "(ii)", false},
      {"(param i32)", "i)", false},
      {"(result i32 i32)", "()i", false},
      {"", "()", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.signature);
    // The body is a lone unreachable, which validates for whatever result type the case declares.
    // With one function in the module, its type is types[0]. The bytes stay in scope until
    // moduleFree, since the loaded module points into them.
    Bytes bytes = assemble(std::string("(module (func ") + c.type + " unreachable))");
    rt::Module *m = rt::moduleLoad(bytes.data(), bytes.size(), nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rt::signatureMatches(c.signature, &m->types[0]), c.fits);
    rt::moduleFree(m);
  }
  // A mismatch leaves the import unlinked and says so at the debug level.
  zyntest::ChildResult r = zyntest::runInChild([] {
    // Set inside the child, where the log output is also collected into r.err for the check on the
    // message.
    ZynLog_setThreshold(2);
    ZynWasmImport *imports = ZynWasmImport_new();
    ZynWasmImport_add(imports, "wasi_unstable", "fd_write", raw(), 1, "(i*i*)i",
                      handler(recordCall));
    Module m(R"((module (import "wasi_unstable" "fd_write" (func (param i32 i32 i32 i32)))
                 (func (export "f")
                   (call 0 (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))))",
             imports);
    std::vector<uint32_t> cells{0};
    // The module still instantiates although the signature promises a result its type lacks; the
    // import just stays unlinked and the call fails.
    CHECK(m.call("f", cells) == -1);
    ZynWasmImport_release(imports);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("invalid signature '(i*i*)i' for wasi_unstable::fd_write"),
            std::string::npos)
      << r.err;
}

// Entries are keyed by module and function name together, so "f" may be added again under "other".
// A repeat under "env", an empty module name and a null set are refused. The 42 at the end proves
// the first entry survived: the repeat's "()" would not fit a function taking and returning an
// i32.
TEST(Imports, TheFirstRegistrationOfANameStays) {
  ZynWasmImport *imports = ZynWasmImport_new();
  EXPECT_EQ(ZynWasmImport_add(imports, "env", "f", raw(), 1, "(i)i", handler(recordCall)), 0);
  EXPECT_EQ(ZynWasmImport_add(imports, "env", "f", raw(), 1, "()", nullptr), -1);
  EXPECT_EQ(ZynWasmImport_add(imports, "other", "f", raw(), 1, "", nullptr), 0);
  EXPECT_EQ(ZynWasmImport_add(imports, "", "f", raw(), 1, "", nullptr), -1);
  EXPECT_EQ(ZynWasmImport_add(nullptr, "env", "g", raw(), 1, "", nullptr), -1);
  Module m(R"((module (import "env" "f" (func $f (param i32) (result i32)))
               (func (export "g") (result i32) (call $f (i32.const 5)))))",
           imports);
  ZynWasmImport_release(imports);
  std::vector<uint32_t> cells{0};
  EXPECT_EQ(m.call("g", cells), 0);
  EXPECT_EQ(cells[0], 42u);
}

// What the resolver was last asked. The names are copied into strings, so the checks made after
// instantiation do not rely on the pointers it was given. A new question overwrites the old one.
struct Asked {
  std::string module, function;
  ZynWasm *wrapper = nullptr;
  uint32_t params = 0;
  int firstParam = 0;
};
Asked gAsked;

// Gives 7 rather than recordCall's 42, which shows which of the two sources linked an import.
void fromResolver(ZynWasmExec *, uint64_t *cells) { cells[0] = 7; }

// Follows the resolver's contract: a null return passes the question on to the registered entries,
// and the three output parameters are filled in when it does answer.
void *resolver(ZynWasmImport *, ZynWasm *wrapper, const char *moduleName, const char *functionName,
               const ZynWasmFuncType *type, const char **signature, void **attachment, int *isRaw) {
  gAsked = {moduleName, functionName, wrapper, ZynWasmFuncType_paramCount(type),
            ZynWasmFuncType_paramType(type, 0)};
  if (std::string(functionName) != "answered") return nullptr;
  *signature = "(I)i";
  *attachment = handler(fromResolver);
  *isRaw = 1;
  return raw();
}

// Both names are also registered with recordCall. The 7 from "a" shows that the resolver's answer
// wins over a registered entry, and the 42 from "b" that a null answer falls back to it.
TEST(Imports, TheResolverIsAskedFirst) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ZynWasmImport_setResolver(imports, resolver);
  ZynWasmImport_add(imports, "env", "answered", raw(), 1, "(I)i", handler(recordCall));
  ZynWasmImport_add(imports, "env", "mapped", raw(), 1, "(I)i", handler(recordCall));
  Module m(R"((module
    (import "env" "answered" (func $a (param i64) (result i32)))
    (import "env" "mapped" (func $b (param i64) (result i32)))
    (func (export "a") (result i32) (call $a (i64.const 1)))
    (func (export "b") (result i32) (call $b (i64.const 1)))))",
           imports);
  ZynWasmImport_release(imports);
  // The record holds the second import because imports are resolved in the order the module
  // declares them, and "mapped" was asked for last.
  EXPECT_EQ(gAsked.module, "env");
  EXPECT_EQ(gAsked.function, "mapped");
  EXPECT_EQ(gAsked.wrapper, m.module);
  EXPECT_EQ(gAsked.params, 1u);
  EXPECT_EQ(gAsked.firstParam, ZYN_WASM_I64);
  std::vector<uint32_t> cells{0, 0};
  EXPECT_EQ(m.call("a", cells), 0);
  EXPECT_EQ(cells[0], 7u);
  EXPECT_EQ(m.call("b", cells), 0);
  EXPECT_EQ(cells[0], 42u);
}

// ---- The raw convention ----

std::vector<std::pair<uint64_t, uint64_t>> gPointers;

// The cell already holds a native pointer when the handler runs. Converting it back to a module
// offset lets the test compare it with the number the module passed.
void notePointers(ZynWasmExec *exec, uint64_t *cells) {
  ZynWasmInstance *i = ZynWasmExec_getInstance(exec);
  gPointers.emplace_back(ZynWasmInstance_nativeToApp(i, reinterpret_cast<void *>(cells[0])),
                         cells[1]);
  cells[0] = 1;
}

// One page ends at 65536, and the data fills its last six bytes: "ab" and its NUL at 65530 to
// 65532, "de" and its NUL at 65533 to 65535. A lone * needs one addressable byte, *~ needs its
// whole length, and $ needs a NUL before the end of memory.
TEST(RawConvention, AddressesAreCheckedUpToTheEndOfMemory) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ZynWasmImport_add(imports, "env", "byte", raw(), 1, "(*)i", handler(notePointers));
  ZynWasmImport_add(imports, "env", "range", raw(), 1, "(*~)i", handler(notePointers));
  ZynWasmImport_add(imports, "env", "text", raw(), 1, "($)i", handler(notePointers));
  Module m(R"((module
    (import "env" "byte" (func $byte (param i32) (result i32)))
    (import "env" "range" (func $range (param i32 i32) (result i32)))
    (import "env" "text" (func $text (param i32) (result i32)))
    (memory 1)
    (data (i32.const 65530) "ab\00de\00")
    (func (export "byte") (param i32) (result i32) (call $byte (local.get 0)))
    (func (export "range") (param i32 i32) (result i32) (call $range (local.get 0) (local.get 1)))
    (func (export "text") (param i32) (result i32) (call $text (local.get 0)))
    (func (export "unterminated") (result i32)
      (i32.store8 (i32.const 65535) (i32.const 65)) (call $text (i32.const 65533)))))",
           imports);
  ZynWasmImport_release(imports);
  // 65530 + 6 ends exactly at 65536 and passes, 7 is one too many. An empty range may start at
  // 65536 but not beyond. 1 + 0xFFFFFFFF would wrap to 0 in 32 bits and must still be refused.
  // "unterminated" has to come last, because it overwrites the final NUL for good and text at
  // 65533 would then fail.
  struct Case {
    const char *name;
    std::vector<uint32_t> args;
    bool ok;
  } cases[] = {
      {"byte", {65535}, true},       {"byte", {65536}, false},
      {"byte", {0xFFFFFFFF}, false}, {"range", {65530, 6}, true},
      {"range", {65530, 7}, false},  {"range", {65536, 0}, true},
      {"range", {65537, 0}, false},  {"range", {1, 0xFFFFFFFF}, false},
      {"text", {65530}, true},       {"text", {65533}, true},
      {"text", {65536}, false},      {"unterminated", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args.empty() ? 0 : c.args[0]));
    gPointers.clear();
    std::vector<uint32_t> cells = c.args;
    // "byte" and "text" take one argument and "unterminated" none. The surplus cells are accepted
    // and leave room for the result.
    cells.resize(2);
    EXPECT_EQ(m.call(c.name, cells), c.ok ? 0 : -1);
    // An empty list on the refused cases shows that the address check comes before the handler,
    // which never sees a bad pointer.
    ASSERT_EQ(gPointers.size(), c.ok ? 1u : 0u);
    if (c.ok) {
      EXPECT_EQ(gPointers[0].first, c.args.empty() ? 65533u : c.args[0]);
    } else {
      EXPECT_EQ(m.exception(), "out of bounds memory access");
    }
  }
}

// Here a parameter takes one 64-bit cell whatever its width, unlike the 32-bit cells of
// ZynWasmExec_call. The f64 arrives as its bit pattern, hence the memcpy, and the i32 is read from
// the low half of its cell.
void wideHost(ZynWasmExec *exec, uint64_t *cells) {
  gLastExec = exec;
  double d;
  memcpy(&d, &cells[1], 8);
  cells[0] = cells[0] + static_cast<uint64_t>(d) + static_cast<uint32_t>(cells[2]);
}

TEST(RawConvention, CallerAndWideValuesReachTheHandler) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ZynWasmImport_add(imports, "env", "wide", raw(), 1, "(IFi)I", handler(wideHost));
  Module m(R"((module (import "env" "wide" (func $w (param i64 f64 i32) (result i64)))
    (func (export "host") (param i64 f64 i32) (result i64)
      (call $w (local.get 0) (local.get 1) (local.get 2)))
    (func (export "echo") (param i64 f64 i32) (result f64 i64)
      (local.get 1) (i64.add (local.get 0) (i64.extend_i32_u (local.get 2))))))",
           imports);
  ZynWasmImport_release(imports);
  double d = 1e6;
  uint64_t bits;
  memcpy(&bits, &d, 8);
  // Both halves are non-zero, low 5 and high 3, so a lost or swapped half would show. The three
  // arguments then take 2 + 2 + 1 = 5 cells, low half first.
  uint64_t big = 0x100000000ull * 3 + 5;
  std::vector<uint32_t> cells{uint32_t(big), uint32_t(big >> 32), uint32_t(bits),
                              uint32_t(bits >> 32), 2};
  gLastExec = nullptr;
  ASSERT_EQ(m.call("host", cells), 0);
  // The handler must receive the very environment the caller used, not merely one for the same
  // instance.
  EXPECT_EQ(gLastExec, m.exec);
  EXPECT_EQ(cells[0] | uint64_t{cells[1]} << 32, big + 1000000 + 2);
  // Filled again because the i64 result of the first call replaced the first two cells.
  cells = {uint32_t(big), uint32_t(big >> 32), uint32_t(bits), uint32_t(bits >> 32), 2};
  ASSERT_EQ(m.call("echo", cells), 0);
  // Results are laid out in declaration order: the f64 in cells 0 and 1, then the i64 in cells 2
  // and 3. Cell 4 is no part of the result.
  EXPECT_EQ(cells[0] | uint64_t{cells[1]} << 32, bits);
  EXPECT_EQ(cells[2] | uint64_t{cells[3]} << 32, big + 2);
  // Too few cells for the parameters: refused, not read past.
  std::vector<uint32_t> few{1, 2};
  EXPECT_EQ(m.call("echo", few), -1);
}

// A handler has no return code, so setting an exception is how it ends the program. It returns
// normally, and the failure takes effect once control is back in the runtime.
void stopNow(ZynWasmExec *exec, uint64_t *cells) {
  ZynWasmExec_setException(exec, "stop requested");
  cells[0] = 0;
}

// The global is set right after the call to stop, so its value 0 proves that nothing in the
// function ran past the host call. The exception text has to be read before "g" is called.
TEST(RawConvention, AHostCanStopTheProgram) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ZynWasmImport_add(imports, "env", "stop", raw(), 1, "()", handler(stopNow));
  Module m(R"((module (import "env" "stop" (func $stop)) (global $g (mut i32) (i32.const 0))
    (func (export "run") (call $stop) (global.set $g (i32.const 1)))
    (func (export "g") (result i32) (global.get $g))))",
           imports);
  ZynWasmImport_release(imports);
  std::vector<uint32_t> cells{0};
  EXPECT_EQ(m.call("run", cells), -1);
  EXPECT_EQ(m.exception(), "stop requested");
  EXPECT_EQ(m.call("g", cells), 0);
  EXPECT_EQ(cells[0], 0u);
  EXPECT_EQ(m.exception(), "");  // cleared by the next call
}

// Set before "f" is called, because a raw handler is given just the environment and the cells and
// has no other way to find the function.
ZynWasmFunction *gReenter = nullptr;

// Calls back into the environment it was called from, so the levels pile up on one wasm stack and
// on the native stack as well. At the deepest level the inner call fails and 0 is stored, yet the
// exception has to carry on through the outer levels for the first call to return -1.
void reenter(ZynWasmExec *exec, uint64_t *cells) {
  uint32_t cell = static_cast<uint32_t>(cells[0]) + 1;
  cells[0] = ZynWasmExec_call(exec, gReenter, 1, &cell) == 0 ? cell : 0;
}

TEST(RawConvention, RecursionThroughTheHostEndsCleanly) {
  ZynWasmImport *imports = ZynWasmImport_new();
  ZynWasmImport_add(imports, "env", "again", raw(), 1, "(i)i", handler(reenter));
  // With the small stack the environment's own space is short, while 8 MiB lets the nested host
  // calls use far more native stack. Either way the end must be an exception and not a crash, so
  // the text is matched loosely. The import set serves both rounds and is released after the loop.
  for (uint32_t stack : {16384u, 8u << 20}) {
    SCOPED_TRACE(stack);
    Module m(R"((module (import "env" "again" (func $again (param i32) (result i32)))
      (func (export "f") (param i32) (result i32) (call $again (local.get 0)))))",
             imports, stack);
    gReenter = ZynWasmInstance_lookupFunction(m.instance, "f", nullptr);
    std::vector<uint32_t> cells{0};
    EXPECT_EQ(m.call("f", cells), -1);
    EXPECT_NE(m.exception().find("stack overflow"), std::string::npos) << m.exception();
  }
  ZynWasmImport_release(imports);
}

// ---- Traps and execution ----

TEST(Execution, TrapTextsAndRunawayRecursion) {
  // Dividing -2147483648 by -1 gives 2147483648, which an i32 cannot hold. The two recursions
  // differ in that one carries no values and the other has an addition pending at each level; both
  // must run out of the 16384-byte stack.
  Module m(R"((module
    (func (export "unreachable") (unreachable))
    (func (export "overflow") (result i32) (i32.div_s (i32.const 0x80000000) (i32.const -1)))
    (func (export "conversion") (result i32) (i32.trunc_f64_u (f64.const nan)))
    (func $r (export "recurse") (call $r))
    (func $rv (export "recurse_values") (param i64) (result i64)
      (i64.add (call $rv (local.get 0)) (i64.const 1)))
    (func (export "patched") (result i32) (i32.const 1))))",
           nullptr, 16384);
  struct Case {
    const char *name;
    const char *text;
  } cases[] = {
      {"unreachable", "unreachable"},
      {"overflow", "integer overflow"},
      {"conversion", "invalid conversion to integer"},
      {"recurse", "wasm operand stack overflow"},
      {"recurse_values", "wasm operand stack overflow"},
  };
  // The cases share one instance, so each also shows that it stays usable after the trap before it
  // and that the old text is replaced. Two cells suffice for the i64 parameter and result of
  // recurse_values.
  for (const Case &c : cases) {
    std::vector<uint32_t> cells{0, 0};
    EXPECT_EQ(m.call(c.name, cells), -1) << c.name;
    EXPECT_EQ(m.exception(), c.text);
  }
  // An op the interpreter does not know ends the call the same way.
  rt::FuncInst *f = reinterpret_cast<rt::FuncInst *>(
      ZynWasmInstance_lookupFunction(m.instance, "patched", nullptr));
  // Code cells hold handler addresses rather than opcode numbers, so the first one is overwritten
  // with the table's entry for the unsupported op. This changes the function for as long as the
  // instance lives.
  const_cast<rt::Cell *>(f->code)->op = rt::handlerTable()[unsigned(rt::Op::op_unsupported)];
  std::vector<uint32_t> cells{0};
  EXPECT_EQ(m.call("patched", cells), -1);
  EXPECT_EQ(m.exception(), "unsupported opcode");
}

// The global starts at 1, so reading 99 on the first call shows that the start function has
// already run. When it traps instead, instantiation returns null and the module is still the
// caller's to release.
TEST(Execution, StartFunctionRunsAtInstantiation) {
  Module ok(R"((module (global $g (mut i32) (i32.const 1))
    (func $s (global.set $g (i32.const 99))) (start $s)
    (func (export "g") (result i32) (global.get $g))))");
  std::vector<uint32_t> cells{0};
  ASSERT_EQ(ok.call("g", cells), 0);
  EXPECT_EQ(cells[0], 99u);
  Bytes bytes = assemble("(module (func $s (unreachable)) (start $s))");
  ZynWasm *m = ZynWasm_new();
  ASSERT_EQ(ZynWasm_load(m, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(ZynWasm_instantiate(m, nullptr, 16384, 0), nullptr);
  ZynWasm_release(m);
}

// bump adds 1 to the global and 10 to memory and returns their sum, so successive calls on one
// instance give 11, 22 and 33. Instance b answering 11 after two calls on a shows that neither
// globals nor memory are shared.
TEST(Execution, InstancesKeepTheirOwnStateAndOutliveTheModule) {
  Bytes bytes = assemble(R"((module (memory 1) (global $g (mut i32) (i32.const 0))
    (func (export "bump") (result i32)
      (global.set $g (i32.add (global.get $g) (i32.const 1)))
      (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (i32.const 10)))
      (i32.add (global.get $g) (i32.load (i32.const 0))))))");
  ZynWasm *m = ZynWasm_new();
  ASSERT_EQ(ZynWasm_load(m, bytes.data(), bytes.size()), 0);
  ZynWasmInstance *a = ZynWasm_instantiate(m, nullptr, 16384, 0);
  ZynWasmInstance *b = ZynWasm_instantiate(m, nullptr, 16384, 0);
  ZynWasm_release(m);
  ZynWasmExec *ea = ZynWasmExec_new(a, 16384), *eb = ZynWasmExec_new(b, 16384);
  uint32_t cell = 0;
  ZynWasmFunction *fa = ZynWasmInstance_lookupFunction(a, "bump", nullptr);
  ZynWasmFunction *fb = ZynWasmInstance_lookupFunction(b, "bump", nullptr);
  ASSERT_EQ(ZynWasmExec_call(ea, fa, 1, &cell), 0);
  ASSERT_EQ(ZynWasmExec_call(ea, fa, 1, &cell), 0);
  EXPECT_EQ(cell, 22u);
  ASSERT_EQ(ZynWasmExec_call(eb, fb, 1, &cell), 0);
  EXPECT_EQ(cell, 11u);
  // A function of another instance is not run in this environment.
  EXPECT_EQ(ZynWasmExec_call(ea, fb, 1, &cell), -1);
  ZynWasmInstance_release(a);
  ZynWasmInstance_release(b);
  ASSERT_EQ(ZynWasmExec_call(ea, fa, 1, &cell), 0);  // the environment holds its instance
  // The third step of a's own sequence, so the refused call with b's function changed nothing in
  // a.
  EXPECT_EQ(cell, 33u);
  ZynWasmExec_release(ea);
  ZynWasmExec_release(eb);
}

// These entry points are given the instance and not m.exec. Globals belong to the instance,
// though, so peek run through m.exec still sees the 5 that main stored.
TEST(Execution, MainAndExecuteFunctionRunInAnEnvironmentOfTheirOwn) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    Module m(R"((module (global $g (export "g") (mut i32) (i32.const 0))
      (func (export "main") (result i32) (global.set $g (i32.const 5)) (i32.const 0))
      (func (export "add") (param i32 i64 f64) (result i64 f64)
        (i64.add (i64.extend_i32_s (local.get 0)) (local.get 1)) (local.get 2))
      (func (export "peek") (result i32) (global.get $g))
      (func (export "seven") (result i64) (i64.const 7))))");
    CHECK(ZynWasmInstance_executeMain(m.instance, 0, nullptr) == 0);
    std::vector<uint32_t> cells{0};
    CHECK(m.call("peek", cells) == 0 && cells[0] == 5);
    // The texts are parsed by parameter type: -3 + 0x10 is 13, printed as 0xd:i64, and 2.5 comes
    // back as an f64. A wrong number of arguments or a text such as "x" that is not a number gives
    // -1.
    char a0[] = "-3", a1[] = "0x10", a2[] = "2.5";
    char *args[] = {a0, a1, a2};
    CHECK(ZynWasmInstance_executeFunction(m.instance, "add", 3, args) == 0);
    CHECK(ZynWasmInstance_executeFunction(m.instance, "add", 2, args) == -1);
    CHECK(ZynWasmInstance_executeFunction(m.instance, "missing", 0, nullptr) == -1);
    CHECK(std::string(ZynWasmInstance_getException(m.instance)) ==
          "lookup function missing failed");
    char bad[] = "x";
    char *badArgs[] = {bad, a1, a2};
    CHECK(ZynWasmInstance_executeFunction(m.instance, "add", 3, badArgs) == -1);
    CHECK(ZynWasmInstance_executeFunction(m.instance, "seven", 0, nullptr) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("add: 0xd:i64,2.5:f64"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("seven: 0x7:i64"), std::string::npos) << r.err;
}

// A module decides how many results its functions give: they are written back only into the
// cells the caller handed over.
TEST(Execution, ResultsNeverGoBeyondTheCellsGiven) {
  Module m(R"((module (memory 1)
    (func (export "malloc") (param i32) (result i32) (i32.const 1024))
    (func (export "main") (param i32 i32) (result i64 i64 i64 i64 i64 i64 i64 i64)
      (i64.const -1) (i64.const -1) (i64.const -1) (i64.const -1)
      (i64.const -1) (i64.const -1) (i64.const -1) (i64.const -1))
    (func (export "pair") (result i64 i64) (i64.const 1) (i64.const 2))))");
  // The fifth cell is a guard. pair returns two i64 values and so needs four cells: with three the
  // call is refused before anything is written, with four it stores 1, 0, 2, 0 and leaves the
  // guard alone.
  std::vector<uint32_t> cells{0, 0, 0, 0, 0xAAAAAAAA};
  ZynWasmFunction *pair = ZynWasmInstance_lookupFunction(m.instance, "pair", nullptr);
  EXPECT_EQ(ZynWasmExec_call(m.exec, pair, 3, cells.data()), -1);
  EXPECT_EQ(m.exception(), "invalid argument count");
  EXPECT_EQ(cells, (std::vector<uint32_t>{0, 0, 0, 0, 0xAAAAAAAA}));
  ASSERT_EQ(ZynWasmExec_call(m.exec, pair, 4, cells.data()), 0);
  EXPECT_EQ(cells, (std::vector<uint32_t>{1, 0, 2, 0, 0xAAAAAAAA}));
  // main (argc, argv) with more results than its two cells: refused, nothing overwritten.
  char program[] = "zynwasm";
  char *argv[] = {program, nullptr};
  // Eight i64 results would need sixteen cells. The refusal is read from the exception text, as
  // the return value here is 0.
  EXPECT_EQ(ZynWasmInstance_executeMain(m.instance, 1, argv), 0);
  EXPECT_EQ(m.exception(), "invalid argument count");
}

// The empty middle argument checks that the lengths are kept apart although the strings are packed
// together. An index outside the list gives null or length 0.
TEST(Execution, ArgumentsAreCopiedWhole) {
  Module m("(module)");
  const char *args[] = {"zynwasm", "", "two"};
  ASSERT_EQ(ZynWasmExec_assignArgs(m.exec, 3, args), 0);
  EXPECT_EQ(ZynWasmExec_argCount(m.exec), 3);
  EXPECT_EQ(ZynWasmExec_argLength(m.exec, 0), 7u);
  EXPECT_EQ(ZynWasmExec_argLength(m.exec, 1), 0u);
  EXPECT_STREQ(ZynWasmExec_argAt(m.exec, 2), "two");
  EXPECT_NE(ZynWasmExec_argAt(m.exec, 2), args[2]);
  EXPECT_EQ(ZynWasmExec_argAt(m.exec, 3), nullptr);
  EXPECT_EQ(ZynWasmExec_argLength(m.exec, -1), 0u);
  const char *withNull[] = {"x", nullptr};
  // The null comes second, after a good entry, so the new list must be accepted as a whole before
  // the old one is replaced. A null array is refused with a count of 1 but allowed with 0, which
  // clears the list.
  EXPECT_EQ(ZynWasmExec_assignArgs(m.exec, 2, withNull), -1);
  EXPECT_EQ(ZynWasmExec_argCount(m.exec), 3);  // unchanged
  EXPECT_EQ(ZynWasmExec_assignArgs(m.exec, 1, nullptr), -1);
  EXPECT_EQ(ZynWasmExec_assignArgs(m.exec, 0, nullptr), 0);
  EXPECT_EQ(ZynWasmExec_argCount(m.exec), 0);
  EXPECT_EQ(ZynWasmExec_argAt(m.exec, 0), nullptr);
}

// ---- The entry and the typed convention ----

TEST(Entry, AnEnvironmentWithoutItsWrapperRunsNothing) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    Module m(
        "(module (global $g (mut i32) (i32.const 0)) (func (export \"f\") (global.set $g "
        "(i32.const 1))))");
    // Made directly on the runtime layer and not by ZynWasmExec_new, so no ZynWasmExec is
    // associated with it. invoke must notice this before the first instruction, which the
    // untouched global confirms.
    rt::ExecEnv *bare = rt::execEnvNew(m.instance->instance, 4096);
    uint64_t cells[1] = {0};
    auto *f =
        reinterpret_cast<rt::FuncInst *>(ZynWasmInstance_lookupFunction(m.instance, "f", nullptr));
    CHECK(!rt::invoke(bare, f, cells));
    CHECK(m.instance->instance->globals[0] == 0);
    rt::execEnvFree(bare);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("missing wrapper for exec env "), std::string::npos) << r.err;
  // Compared exactly as it is logged, spelling included, so changing the message means changing
  // this text too.
  EXPECT_NE(r.err.find("no ZynWasmExec instance associated with execution environement"),
            std::string::npos)
      << r.err;
}

int gTypedRuns = 0;
int32_t typedHost(int32_t x) {
  ++gTypedRuns;
  return x + 1;
}

// Answers with a plain C function and leaves the output parameters alone. Without the raw flag
// set, the import goes through the typed convention.
void *typedResolver(ZynWasmImport *, ZynWasm *, const char *, const char *, const ZynWasmFuncType *,
                    const char **, void **, int *) {
  return reinterpret_cast<void *>(typedHost);
}

// The import yields 0, so f returns 0 + 100. Had typedHost run, the sum would be 42 + 100 = 142.
// The counter is checked inside the child, where a run would have been counted.
TEST(Entry, TheTypedConventionReturnsZeroWithoutCalling) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynWasmImport *imports = ZynWasmImport_new();
    ZynWasmImport_setResolver(imports, typedResolver);
    Module m(R"((module (import "env" "t" (func $t (param i32) (result i32)))
      (func (export "f") (result i32) (i32.add (call $t (i32.const 41)) (i32.const 100)))))",
             imports);
    ZynWasmImport_release(imports);
    std::vector<uint32_t> cells{0};
    CHECK(m.call("f", cells) == 0);
    CHECK(cells[0] == 100);
    CHECK(gTypedRuns == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("invokeNative not implemented"), std::string::npos) << r.err;
}

// ---- The port ----

TEST(Port, BoundedCopyAndMove) {
  char dest[4] = {'x', 'x', 'x', 'x'};
  const char src[] = "0123456789";
  // Ten bytes do not fit into four, and the refused copy clears the whole destination instead of
  // leaving a part of the source or the old content in it.
  EXPECT_EQ(rt::portBoundedCopy(dest, 4, src, 10), -1);
  EXPECT_EQ(std::string(dest, 4), std::string(4, '\0'));
  EXPECT_EQ(rt::portBoundedCopy(nullptr, 0, src, 0), 0);
  EXPECT_EQ(rt::portBoundedCopy(nullptr, 4, src, 1), -1);
  EXPECT_EQ(rt::portBoundedCopy(dest, -1, src, 1), -1);
  EXPECT_EQ(rt::portBoundedCopy(dest, 4, nullptr, 2), -1);
  // An exact fit is accepted and no NUL is added, which is why the result is compared by length.
  EXPECT_EQ(rt::portBoundedCopy(dest, 4, src, 4), 0);
  EXPECT_EQ(std::string(dest, 4), "0123");
  char overlap[] = "abcdef";
  // Moving "abcd" one place up within the same array gives "aabcdf". A plain forward byte copy
  // would read bytes it had just written and give "aaaaaf".
  EXPECT_EQ(rt::portBoundedMove(overlap + 1, 5, overlap, 4), 0);
  EXPECT_STREQ(overlap, "aabcdf");
  EXPECT_EQ(rt::portBoundedMove(overlap, 2, overlap, 3), -1);
  EXPECT_EQ(std::string(overlap, 2), std::string(2, '\0'));
}

// Two filters apply. The log threshold is opened fully so that the runtime's own verbosity
// decides: at 2 a debug message, level 3, is dropped and a warning passes, and at 4 the verbose
// level passes too.
TEST(Port, LogLevelsFollowTheVerbosity) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynLog_setThreshold(ZYN_LOG_ALL);
    CHECK(rt::portLogVerbosity() == 2);
    ZYNWASM_LOG(rt::kLogDebug, "dropped debug");
    ZYNWASM_LOG(rt::kLogWarning, "kept warning");
    rt::portSetLogVerbosity(4);
    ZYNWASM_LOG(rt::kLogFatal, "level zero");
    ZYNWASM_LOG(rt::kLogError, "level one");
    ZYNWASM_LOG(rt::kLogDebug, "level three");
    ZYNWASM_LOG(rt::kLogVerbose, "level four");
    ZYNWASM_LOG(-1, "level minus one");
    rt::portPrintf("printed %d", 7);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("dropped debug"), std::string::npos);
  // The padding between tag and text is part of the match. A level outside the known ones, here
  // -1, comes out as I, and portPrintf writes under its own tag, zynwasm, instead of wasm.
  for (const char *line :
       {"W wasm                    kept warning", "F wasm                    level zero",
        "E wasm                    level one", "D wasm                    level three",
        "V wasm                    level four", "I wasm                    level minus one",
        "I zynwasm                 printed 7"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
}

}  // namespace
