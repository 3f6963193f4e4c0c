// The WASI host functions through real modules: every row under both module names (the rows
// without effect answer 52 and write nothing), the numbers of every real row, each out-parameter
// checked over its full size at the exact end of memory, files opened per environment, proc_exit
// ending the program at once, and a C program of the wasm32-wasi toolchain.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "support.h"
#include "tools.h"
#include "zynsal/clock.h"
#include "zynwasm_internal.h"

using namespace wasmtest;

namespace {

// Runs the WASI host functions from generated or compiled wasm modules and compares return codes,
// memory and process output with fixed numbers. Each kRows entry gives an import's name, its
// signature text and whether it has an effect; allRows turns the table into a module that
// re-exports its imports, so a test can call a host function directly. Wasi owns that module, its
// instance and an execution environment, and call passes arguments as 32-bit cells. Three kinds of
// answer are told apart: a code returned by the host function, 65535 for an out-parameter or
// buffer it rejects, and -1 when the call itself fails. Tests that need real output streams run in
// a child process.
struct Row {
  const char *name;
  const char *signature;
  bool real;
};

// The table as modules import it.
const Row kRows[] = {
    {"args_get", "(**)i", true},
    {"args_sizes_get", "(**)i", true},
    {"clock_res_get", "(i*)i", true},
    {"clock_time_get", "(iI*)i", true},
    {"environ_get", "(**)i", false},
    {"environ_sizes_get", "(**)i", true},
    {"fd_prestat_get", "(i*)i", true},
    {"fd_prestat_dir_name", "(i*~)i", false},
    {"fd_close", "(i)i", true},
    {"fd_datasync", "(i)i", false},
    {"fd_pread", "(i*iI*)i", false},
    {"fd_pwrite", "(i*iI*)i", false},
    {"fd_read", "(i*i*)i", true},
    {"fd_renumber", "(ii)i", false},
    {"fd_seek", "(iIi*)i", false},
    {"fd_tell", "(i*)i", false},
    {"fd_fdstat_get", "(i*)i", true},
    {"fd_fdstat_set_flags", "(ii)i", false},
    {"fd_fdstat_set_rights", "(iII)i", false},
    {"fd_sync", "(i)i", false},
    {"fd_write", "(i*i*)i", true},
    {"fd_advise", "(iIIi)i", false},
    {"fd_allocate", "(iII)i", false},
    {"path_create_directory", "(i*~)i", false},
    {"path_link", "(ii*~i*~)i", false},
    {"path_open", "(ii*~iIIi*)i", true},
    {"fd_readdir", "(i*~I*)i", false},
    {"path_readlink", "(i*~*~*)i", false},
    {"path_rename", "(i*~i*~)i", false},
    {"fd_filestat_get", "(i*)i", false},
    {"fd_filestat_set_times", "(iIIi)i", false},
    {"fd_filestat_set_size", "(iI)i", false},
    {"path_filestat_get", "(ii*~*)i", false},
    {"path_filestat_set_times", "(ii*~IIi)i", false},
    {"path_symlink", "(*~i*~)i", false},
    {"path_unlink_file", "(i*~)i", false},
    {"path_remove_directory", "(i*~)i", false},
    {"poll_oneoff", "(**i*)i", false},
    {"proc_exit", "(i)", true},
    {"proc_raise", "(i)i", false},
    {"random_get", "(*~)i", true},
    {"sock_recv", "(i*ii**)i", false},
    {"sock_send", "(i*ii*)i", false},
    {"sock_shutdown", "(ii)i", false},
    {"sched_yield", "()i", false},
};

// The WebAssembly type of a signature text, and how many cells its parameters take.
std::string typeOf(const char *sig, int &cells) {
  std::string params, result;
  cells = 0;
  // Starts past the opening parenthesis. Pointers and the lengths marked ~ are i32 like plain
  // integers, and a 64-bit value takes two cells: "(iI*)i" becomes (param i32 i64 i32) (result
  // i32) with 4 cells.
  const char *p = sig + 1;
  for (; *p != ')'; ++p) {
    char c = *p == '~' ? 'i' : *p;
    params += c == 'I' ? " i64" : c == 'f' ? " f32" : c == 'F' ? " f64" : " i32";
    cells += c == 'I' || c == 'F' ? 2 : 1;
  }
  if (p[1] == 'i') result = " (result i32)";
  return "(param" + params + ")" + result;
}

// A module importing every row from one module name and exporting each import as itself.
std::string allRows(const std::string &module) {
  std::string wat = "(module\n";
  for (const Row &r : kRows) {
    int cells;
    wat += "  (import \"" + module + "\" \"" + r.name + "\" (func $" + r.name + " " +
           typeOf(r.signature, cells) + "))\n";
  }
  // One page is 65536 bytes. The boundary offsets in the tests below are worked out from that
  // size.
  wat += "  (memory (export \"memory\") 1)\n";
  for (const Row &r : kRows)
    wat += std::string("  (export \"") + r.name + "\" (func $" + r.name + "))\n";
  return wat + ")";
}

// Takes a module from text to a callable environment and tears it down in reverse: environment,
// instance, module. The import set is released as soon as the instance exists. An instance is used
// even by tests whose import stays unlinked, as linking failures show up only when the function is
// called.
struct Wasi {
  ZynWasm *module = nullptr;
  ZynWasmInstance *instance = nullptr;
  ZynWasmExec *exec = nullptr;
  explicit Wasi(const std::string &wat, bool restricted = false) {
    Bytes bytes = assemble(wat);
    module = ZynWasm_new();
    EXPECT_EQ(ZynWasm_load(module, bytes.data(), bytes.size()), 0);
    ZynWasmImport *imports = ZynWasmImport_new();
    ZynWasmImport_addWasi(imports);
    ZynWasmImport_setRestricted(imports, restricted);
    instance = ZynWasm_instantiate(module, imports, 65536, 0);
    ZynWasmImport_release(imports);
    exec = ZynWasmExec_new(instance, 65536);
  }
  ~Wasi() {
    ZynWasmExec_release(exec);
    ZynWasmInstance_release(instance);
    ZynWasm_release(module);
  }
  uint8_t *mem(uint32_t offset = 0) {
    return static_cast<uint8_t *>(ZynWasmInstance_appToNative(instance, offset));
  }
  uint32_t u32(uint32_t offset) {
    uint32_t v;
    memcpy(&v, mem(offset), 4);
    return v;
  }
  uint64_t u64(uint32_t offset) {
    uint64_t v;
    memcpy(&v, mem(offset), 8);
    return v;
  }
  void put32(uint32_t offset, uint32_t v) { memcpy(mem(offset), &v, 4); }
  // Calls an export with 32-bit cells; its i32 result, or -1 when the call failed.
  int64_t call(const char *name, std::vector<uint32_t> cells, ZynWasmExec *in = nullptr) {
    // One cell more than the arguments leaves room for the result of a function without
    // parameters, such as sched_yield. The result replaces the first cell.
    cells.resize(cells.size() + 1);
    ZynWasmFunction *f = ZynWasmInstance_lookupFunction(instance, name, nullptr);
    EXPECT_NE(f, nullptr) << name;
    if (ZynWasmExec_call(in ? in : exec, f, static_cast<uint32_t>(cells.size()), cells.data()) !=
        0) {
      return -1;
    }
    // The unsigned cell widens to int64_t, so a result of 0xFFFFFFFF stays distinct from the -1 of
    // a failed call.
    return cells[0];
  }
};

TEST(Wasi, EveryRowUnderBothModuleNamesAndTheRowsWithoutEffect) {
  for (const char *module : {"wasi_unstable", "wasi_snapshot_preview1"}) {
    SCOPED_TRACE(module);
    Wasi w(allRows(module));
    ASSERT_NE(w.exec, nullptr);
    auto *ri = w.instance->instance;
    // A non-null native pointer shows that the row was found under this module name with exactly
    // this signature.
    for (uint32_t i = 0; i < ri->module->numImportedFuncs; ++i) {
      EXPECT_NE(ri->funcs[i].native, nullptr) << ri->funcs[i].fieldName;
    }
    // The calls below pass zero for each argument, so their pointers aim at offset 0; a stray
    // write there would disturb this pattern.
    memset(w.mem(), 0x5A, 64);
    for (const Row &r : kRows) {
      if (r.real) continue;
      int cells;
      typeOf(r.signature, cells);
      EXPECT_EQ(w.call(r.name, std::vector<uint32_t>(cells, 0)), 52) << r.name;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(w.mem()), 64), std::string(64, 0x5A));
  }
}

TEST(Wasi, ArgumentsAndEnvironment) {
  Wasi w(allRows("wasi_snapshot_preview1"));
  const char *args[] = {"zynwasm"};
  ZynWasmExec_assignArgs(w.exec, 1, args);
  EXPECT_EQ(w.call("args_sizes_get", {0, 4}), 0);
  EXPECT_EQ(w.u32(0), 1u);
  // Seven letters and the terminating NUL.
  EXPECT_EQ(w.u32(4), 8u);
  // Both areas end exactly at the end of memory: 65532 + 4 for the one pointer and 65528 + 8 for
  // the string.
  EXPECT_EQ(w.call("args_get", {65532, 65528}), 0);
  EXPECT_EQ(w.u32(65532), 65528u);
  EXPECT_EQ(memcmp(w.mem(65528), "zynw", 4), 0);  // its tail lies under argv[0]
  EXPECT_EQ(w.call("args_get", {100, 200}), 0);
  EXPECT_EQ(w.u32(100), 200u);
  EXPECT_STREQ(reinterpret_cast<char *>(w.mem(200)), "zynwasm");
  // Out-parameters that do not fit: 65535 and nothing written.
  memset(w.mem(300), 0x11, 16);
  // One byte too far in either parameter: 65533 + 4 and 65529 + 8 are both 65537.
  EXPECT_EQ(w.call("args_get", {65533, 300}), 65535);
  EXPECT_EQ(w.call("args_get", {300, 65529}), 65535);
  EXPECT_EQ(w.call("args_sizes_get", {65533, 300}), 65535);
  EXPECT_EQ(w.call("args_sizes_get", {300, 65533}), 65535);
  EXPECT_EQ(w.u32(300), 0x11111111u);
  // Here the pointer itself lies outside memory, so the call fails before the host function can
  // answer 65535.
  EXPECT_EQ(w.call("args_sizes_get", {65536, 300}), -1);  // the bridge's own check
  // The environment is empty: its sizes are written, its strings never asked for.
  w.put32(400, 7);
  w.put32(404, 7);
  EXPECT_EQ(w.call("environ_sizes_get", {400, 404}), 0);
  EXPECT_EQ(w.u32(400), 0u);
  EXPECT_EQ(w.u32(404), 0u);
  EXPECT_EQ(w.call("environ_sizes_get", {400, 65533}), 65535);
  // With no arguments nothing is stored, so even pointers to the last byte are accepted.
  ZynWasmExec_assignArgs(w.exec, 0, nullptr);
  EXPECT_EQ(w.call("args_get", {65535, 65535}), 0);
}

TEST(Wasi, Clocks) {
  Wasi w(allRows("wasi_unstable"));
  // The WASI standard defines ids 0 to 3; the others must be answered as well. The result takes
  // 65528 to 65535, the last 8 bytes.
  for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(w.call("clock_res_get", {id, 65528}), 0);
    EXPECT_GT(w.u64(65528), 0u);
    EXPECT_EQ(w.call("clock_time_get", {id, 0, 0, 65528}), 0);
  }
  EXPECT_EQ(w.call("clock_time_get", {1, 0, 0, 16}), 0);
  uint64_t first = w.u64(16);
  EXPECT_EQ(w.call("clock_time_get", {1, 0, 0, 16}), 0);
  EXPECT_GE(w.u64(16), first);
  // An undefined id reads the monotonic clock: its value has to lie between two direct readings of
  // that clock.
  uint64_t before = ZynClock_nanos(ZYN_CLOCK_MONOTONIC);
  EXPECT_EQ(w.call("clock_time_get", {7, 0, 0, 24}), 0);
  EXPECT_GE(w.u64(24), before);
  EXPECT_LE(w.u64(24), ZynClock_nanos(ZYN_CLOCK_MONOTONIC));
  EXPECT_EQ(w.call("clock_time_get", {0, 0, 0, 65529}), 65535);
  EXPECT_EQ(w.call("clock_res_get", {0, 65529}), 65535);
}

TEST(Wasi, DescriptorStatusAndPreopens) {
  Wasi w(allRows("wasi_snapshot_preview1"));
  const uint16_t flags[] = {0, 1, 1};
  for (uint32_t fd = 0; fd < 3; ++fd) {
    // The 24-byte record ends exactly at 65536. The filler makes each expected zero proof of a
    // write.
    memset(w.mem(65512), 0xEE, 24);
    ASSERT_EQ(w.call("fd_fdstat_get", {fd, 65512}), 0);
    uint8_t *s = w.mem(65512);
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[1], 0);
    uint16_t f;
    memcpy(&f, s + 2, 2);
    EXPECT_EQ(f, flags[fd]);
    EXPECT_EQ(w.u64(65512 + 8), 0x8e001ffu);
    EXPECT_EQ(w.u64(65512 + 16), 0u);
  }
  // No file has been opened, so number 3 is unknown.
  EXPECT_EQ(w.call("fd_fdstat_get", {3, 0}), 8);
  EXPECT_EQ(w.call("fd_fdstat_get", {1, 65513}), 65535);
  // Start-up code of wasi-libc asks for preopened directories from 3 upward and stops at the
  // answer 8, so this ends its scan at once.
  EXPECT_EQ(w.call("fd_prestat_get", {3, 0}), 8);
  EXPECT_EQ(w.call("fd_prestat_get", {0, 0}), 8);
}

TEST(Wasi, WritingToStandardOutputAndError) {
  // A child process lets its real standard output and error be captured separately, as r.out and
  // r.err.
  zyntest::ChildResult r = zyntest::runInChild([] {
    Wasi w(allRows("wasi_snapshot_preview1"));
    memcpy(w.mem(100), "hello\nworld", 11);
    // Three iovecs, the middle one empty.
    uint32_t iovs[] = {100, 3, 100, 0, 103, 3};
    // The pieces are "hel" at 100, nothing, and "lo\n" at 103, hence the count of 6.
    memcpy(w.mem(16), iovs, sizeof iovs);
    CHECK(w.call("fd_write", {1, 16, 3, 8}) == 0);
    CHECK(w.u32(8) == 6);
    uint32_t err[] = {106, 5};
    memcpy(w.mem(40), err, sizeof err);
    CHECK(w.call("fd_write", {2, 40, 1, 8}) == 0);
    CHECK(w.u32(8) == 5);
    CHECK(w.call("fd_write", {1, 16, 0, 8}) == 0 && w.u32(8) == 0);
    // A marker in the result cell; it must survive all the failing calls up to the check for 77.
    w.put32(8, 77);
    CHECK(w.call("fd_write", {0, 16, 1, 8}) == 65535);
    CHECK(w.call("fd_write", {3, 16, 1, 8}) == 65535);
    // At 8 bytes per iovec this count needs 0x100000000 bytes, which is 0 in 32 bits, so the size
    // has to be checked in wider arithmetic.
    CHECK(w.call("fd_write", {1, 16, 0x20000000, 8}) == 65535);
    CHECK(w.call("fd_write", {1, 65532, 1, 8}) == 65535);  // the iovec runs past the end
    CHECK(w.call("fd_write", {1, 16, 1, 65533}) == 65535);
    uint32_t bad[] = {100, 1, 65535, 2};  // the second buffer runs past the end
    // The first buffer is valid on its own, yet its "h" must not appear in r.out: the whole list
    // is checked before a byte is written.
    memcpy(w.mem(60), bad, sizeof bad);
    CHECK(w.call("fd_write", {1, 60, 2, 8}) == 65535);
    CHECK(w.u32(8) == 77);
    uint32_t last[] = {65535, 1};
    memcpy(w.mem(70), last, sizeof last);
    // This byte is also the last one of the result cell at 65532, so it must be written out before
    // the count is stored over it.
    w.mem(65535)[0] = '!';
    CHECK(w.call("fd_write", {1, 70, 1, 65532}) == 0 && w.u32(65532) == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n!");
  // Searched for rather than compared, which leaves room for other text on standard error.
  EXPECT_NE(r.err.find("world"), std::string::npos);
}

TEST(Wasi, FilesOpenedPerEnvironment) {
  std::string path = workDir() + "/wasi-input.txt";
  writeFile(path, "0123456789abcdef", 16);
  Wasi w(allRows("wasi_snapshot_preview1"));
  memcpy(w.mem(1000), path.data(), path.size());
  uint32_t len = static_cast<uint32_t>(path.size());
  // Eleven cells, as each of the two 64-bit rights takes two. The new descriptor lands at offset
  // 8, and in picks the environment that will own it.
  auto open = [&](ZynWasmExec *in) {
    return w.call("path_open", {3, 0, 1000, len, 0, 0, 0, 0, 0, 0, 8}, in);
  };
  ASSERT_EQ(open(nullptr), 0);
  EXPECT_EQ(w.u32(8), 3u);
  ASSERT_EQ(open(nullptr), 0);
  EXPECT_EQ(w.u32(8), 4u);
  // A second environment on the same instance numbers its files from 3 again, so descriptors
  // belong to the environment and not to the instance.
  ZynWasmExec *other = ZynWasmExec_new(w.instance, 65536);
  ASSERT_EQ(open(other), 0);
  EXPECT_EQ(w.u32(8), 3u);
  ZynWasmExec_release(other);
  // Reading across iovecs: 10 bytes into 4 + 0 + 6, then 6 into an iovec of 8, then the end.
  uint32_t iovs[] = {200, 4, 300, 0, 204, 6};
  // The targets 200 to 203 and 204 to 209 adjoin, so the ten bytes can be compared as one string.
  memcpy(w.mem(16), iovs, sizeof iovs);
  ASSERT_EQ(w.call("fd_read", {3, 16, 3, 12}), 0);
  EXPECT_EQ(w.u32(12), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(w.mem(200)), 10), "0123456789");
  uint32_t more[] = {400, 8, 500, 8};
  memcpy(w.mem(48), more, sizeof more);
  // Only 6 of the 16 bytes remain, so the read comes back short inside the first iovec. At the end
  // of the file the next one succeeds with a count of 0.
  ASSERT_EQ(w.call("fd_read", {3, 48, 2, 12}), 0);
  EXPECT_EQ(w.u32(12), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(w.mem(400)), 6), "abcdef");
  ASSERT_EQ(w.call("fd_read", {3, 48, 2, 12}), 0);
  EXPECT_EQ(w.u32(12), 0u);
  // Standard input is answered like a number that was never opened.
  EXPECT_EQ(w.call("fd_read", {0, 48, 2, 12}), 8);
  EXPECT_EQ(w.call("fd_read", {9, 48, 2, 12}), 8);
  // 65530 + 7 is one past the end. A bad read buffer answers 28, unlike a result cell that does
  // not fit, which answers 65535. Descriptor 4 has not been read yet, so data is available.
  uint32_t outside[] = {65530, 7};
  memcpy(w.mem(64), outside, sizeof outside);
  EXPECT_EQ(w.call("fd_read", {4, 64, 1, 12}), 28);
  EXPECT_EQ(w.call("fd_read", {4, 16, 3, 65533}), 65535);
  EXPECT_EQ(w.call("fd_close", {4}), 0);
  EXPECT_EQ(w.call("fd_read", {4, 16, 3, 12}), 8);
  EXPECT_EQ(w.call("fd_close", {4}), 8);
  // The standard descriptors cannot be closed through this call.
  EXPECT_EQ(w.call("fd_close", {1}), 8);
  // Missing files, empty paths, a NUL inside the path and a result that does not fit.
  memcpy(w.mem(2000), "no/such/file", 12);
  EXPECT_EQ(w.call("path_open", {3, 0, 2000, 12, 0, 0, 0, 0, 0, 0, 8}), 2);
  EXPECT_EQ(w.call("path_open", {3, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 8}), 2);
  // The length still covers the whole path, so the embedded NUL has to be noticed and not taken as
  // its end.
  w.mem(1000 + 3)[0] = '\0';
  EXPECT_EQ(w.call("path_open", {3, 0, 1000, len, 0, 0, 0, 0, 0, 0, 8}), 2);
  // The path at 1000 still holds the NUL and would answer 2; getting 65535 shows that the result
  // cell is checked first.
  EXPECT_EQ(w.call("path_open", {3, 0, 1000, len, 0, 0, 0, 0, 0, 0, 65533}), 65535);
  // A pointer followed by ~ is checked together with its length before the host function runs:
  // 65530 + 7 is 65537.
  EXPECT_EQ(w.call("path_open", {3, 0, 65530, 7, 0, 0, 0, 0, 0, 0, 8}), -1);  // the bridge
  // Restricted sets (safe interpreters) open nothing.
  Wasi safe(allRows("wasi_snapshot_preview1"), true);
  // This instance has its own memory and receives the intact path, so the refusal comes from the
  // restriction and not from the NUL above.
  memcpy(safe.mem(1000), path.data(), path.size());
  EXPECT_EQ(safe.call("path_open", {3, 0, 1000, len, 0, 0, 0, 0, 0, 0, 8}), 2);
  EXPECT_EQ(safe.call("fd_read", {3, 16, 0, 12}), 8);
}

TEST(Wasi, RandomBytes) {
  Wasi w(allRows("wasi_unstable"));
  // Fills exactly the last 64 bytes; all of them being zero by chance is practically impossible.
  EXPECT_EQ(w.call("random_get", {65472, 64}), 0);
  EXPECT_NE(std::string(reinterpret_cast<char *>(w.mem(65472)), 64), std::string(64, '\0'));
  // An empty range may start right at the end of memory, while 65 bytes from 65472 are one too
  // many and fail the call.
  EXPECT_EQ(w.call("random_get", {65536, 0}), 0);
  EXPECT_EQ(w.call("random_get", {65472, 65}), -1);
}

TEST(Wasi, ProcExitEndsTheProgramAtOnce) {
  Wasi w(R"((module
    (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
    (global $after (mut i32) (i32.const 0))
    (func (export "_start") (call $exit (i32.const 3)) (global.set $after (i32.const 1)))
    (func (export "after") (result i32) (global.get $after))))");
  // Leaving through proc_exit looks like a failed call; the exception text and the exit code tell
  // it from a trap.
  EXPECT_EQ(w.call("_start", {}), -1);
  EXPECT_STREQ(ZynWasmExec_getException(w.exec), "wasi proc exit");
  EXPECT_EQ(ZynWasmExec_getExitCode(w.exec), 3);
  // The environment accepts another call after the exit, and the global is still 0 because the
  // instruction after proc_exit never ran.
  EXPECT_EQ(w.call("after", {}), 0);
}

TEST(Wasi, AWrongTypeLeavesTheImportUnlinked) {
  // The declared type lacks the i32 result of the table's fd_write. Loading still succeeds and the
  // error appears at the call.
  Wasi w(R"((module
    (import "wasi_unstable" "fd_write" (func $w (param i32 i32 i32 i32)))
    (func (export "f") (call $w (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0)))))");
  EXPECT_EQ(w.call("f", {}), -1);
  EXPECT_STREQ(ZynWasmExec_getException(w.exec),
               "failed to call unlinked import function (wasi_unstable, fd_write)");
}

TEST(Wasi, StartSeesTheArgumentsOfExecuteMain) {
  Wasi w(R"((module
    (import "wasi_snapshot_preview1" "args_sizes_get" (func $sizes (param i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "args_get" (func $get (param i32 i32) (result i32)))
    (memory (export "memory") 1)
    (func (export "_start")
      (drop (call $sizes (i32.const 0) (i32.const 4)))
      (drop (call $get (i32.const 16) (i32.const 64))))))");
  char a[] = "prog", b[] = "arg";
  char *argv[] = {a, b};
  // main's arguments must be in place before _start runs, as the module fetches them there: the
  // count at 0, the string size at 4, the pointers from 16.
  EXPECT_EQ(ZynWasmInstance_executeMain(w.instance, 2, argv), 0);
  EXPECT_EQ(w.u32(0), 2u);
  // "prog" and "arg" with a NUL each: 5 + 4.
  EXPECT_EQ(w.u32(4), 9u);
  // Offset 20 is the second pointer, 16 + 4.
  EXPECT_STREQ(reinterpret_cast<char *>(w.mem(w.u32(20))), "arg");
}

TEST(Wasi, ACProgramPrintsItsArgumentsAndAFileAndExits) {
  std::string wasm = workDir() + "/hello-wasi.wasm", messages;
  ASSERT_TRUE(compileC(dataDir() + "/c/hello.c", wasm, "", &messages)) << messages;
  std::string input = workDir() + "/hello-input.txt";
  writeFile(input, "file text\n", 10);
  // Covers both ways a C program ends: returning from _start and calling proc_exit.
  for (int code : {0, 3}) {
    zyntest::ChildResult r = zyntest::runInChild([&] {
      Bytes bytes = readFile(wasm);
      ZynWasm *m = ZynWasm_new();
      CHECK(ZynWasm_load(m, bytes.data(), bytes.size()) == 0);
      ZynWasmImport *imports = ZynWasmImport_new();
      ZynWasmImport_addWasi(imports);
      ZynWasmInstance *i = ZynWasm_instantiate(m, imports, 65536, 0);
      CHECK(i != nullptr);
      ZynWasmExec *exec = ZynWasmExec_new(i, 262144);
      std::string exitArg = "exit=" + std::to_string(code);
      const char *args[] = {"zynwasm", input.c_str(), "missing.txt", exitArg.c_str()};
      // The arguments belong to the environment and have to be set before _start is called.
      ZynWasmExec_assignArgs(exec, 4, args);
      int rc =
          ZynWasmExec_call(exec, ZynWasmInstance_lookupFunction(i, "_start", nullptr), 0, nullptr);
      // A code other than 0 ends the program through proc_exit; 0 returns from _start.
      if (code == 0) {
        CHECK(rc == 0);
      } else {
        CHECK(rc == -1 && std::string(ZynWasmExec_getException(exec)) == "wasi proc exit");
      }
      // The exit code reads 0 after a plain return too, so one check serves both cases.
      CHECK(ZynWasmExec_getExitCode(exec) == code);
      ZynWasmExec_release(exec);
      ZynWasmInstance_release(i);
      ZynWasmImport_release(imports);
      ZynWasm_release(m);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The count of 4 includes the program name. missing.txt does not exist on purpose, and its
    // message comes after the text of the file that could be read.
    EXPECT_EQ(r.out, "hello from wasm, 4 argument(s)\nargv[0]=zynwasm\nargv[1]=" + input +
                         "\nargv[2]=missing.txt\nargv[3]=exit=" + std::to_string(code) +
                         "\nfile text\ncannot open missing.txt\n");
  }
}

}  // namespace
