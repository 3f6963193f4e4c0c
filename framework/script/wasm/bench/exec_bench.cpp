// The interpreter against wabt's wasm-interp on the same modules (fib(32), a sieve over 4 MiB, a
// 200x200 f64 matrix multiply, an i64 hash loop): ours is one ZynWasmExec_call, the peer a whole
// `wasm-interp --run-all-exports` process less its time on an empty module. Also ten million
// calls of a raw host import of type (i32) -> i32 against the same loop calling a WebAssembly
// function of that type.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qorn_bench.h"
#include "tools.h"
#include "zynwasm/zynwasm.h"

using namespace wasmtest;

namespace {

// Gives the path of the named module's binary in the working directory, assembling it only when no
// non-empty file is there, so a changed source is picked up only after the old binary is gone. The
// name "empty" has its text written on the spot instead of read from the data directory.
std::string assembled(const std::string &name) {
  std::string out = workDir() + "/" + name + ".wasm";
  if (readFile(out).empty()) {
    std::string wat = std::string(ZYNWASM_BENCH_DIR) + "/data/" + name + ".wat";
    if (name == "empty") {
      run("printf '(module)' > " + quote(workDir() + "/empty.wat"));
      wat = workDir() + "/empty.wat";
    }
    wat2wasm(wat, out, "");
  }
  return out;
}

double interpSeconds(const std::string &file) {
  return processSeconds({"wasm-interp", file, "--run-all-exports"});
}

// The static makes the first caller pay for the 11 runs; later peer workloads subtract the same
// median.
double emptySeconds() {
  static double seconds =
      medianProcessSeconds({"wasm-interp", assembled("empty"), "--run-all-exports"}, 11);
  return seconds;
}

struct Loaded {
  ZynWasm *module = nullptr;
  ZynWasmInstance *instance = nullptr;
  ZynWasmExec *exec = nullptr;
  // No step is checked here: the API accepts null objects, so a failed load or instantiation shows
  // up later as a failed call in the timed loop.
  explicit Loaded(const std::string &file, ZynWasmImport *imports = nullptr) {
    std::vector<uint8_t> bytes = readFile(file);
    module = ZynWasm_new();
    ZynWasm_load(module, bytes.data(), bytes.size());
    // The 65536 bytes serve only a start function; measured calls run on the 1 MiB operand stack
    // of the environment made next.
    instance = ZynWasm_instantiate(module, imports, 65536, 0);
    exec = ZynWasmExec_new(instance, 1 << 20);
  }
  ~Loaded() {
    ZynWasmExec_release(exec);
    ZynWasmInstance_release(instance);
    ZynWasm_release(module);
  }
};

void workloadOurs(benchmark::State &state, const char *name) {
  Loaded l(assembled(name));
  ZynWasmFunction *run = ZynWasmInstance_lookupFunction(l.instance, "run", nullptr);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Two cells have room for one 64-bit result. They are set afresh for each call because results
    // overwrite them.
    uint32_t cells[2] = {0, 0};
    if (ZynWasmExec_call(l.exec, run, 2, cells) != 0) {
      state.SkipWithError("call failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void workloadPeer(benchmark::State &state, const char *name) {
  std::string file = assembled(name);
  double empty = emptySeconds();
  for (auto _ : state) {
    double t = interpSeconds(file) - empty;
    // A run quicker than the median empty one gives a negative difference, for example 10.1 ms -
    // 10.2 ms, which is reported as 1 ns instead.
    state.SetIterationTime(t > 0 ? t : 1e-9);
  }
}

// The sum is made in 32 bits, so 0xFFFFFFFF wraps to 0 as i32.add does, and the upper half of the
// cell is cleared.
void addOne(ZynWasmExec *, uint64_t *cells) { cells[0] = static_cast<uint32_t>(cells[0]) + 1; }

// Ten million calls of $f, imported from the host or defined in the module.
std::string callLoop(bool host) {
  // The local starts at 0 and becomes i + 1 on each pass. The call given 9999999 returns 10000000,
  // which ends the loop, so the result equals the number of calls.
  std::string wat =
      std::string("(module ") +
      (host ? R"((import "host" "inc" (func $f (param i32) (result i32))))"
            : R"((func $f (param i32) (result i32) (i32.add (local.get 0) (i32.const 1))))") +
      R"((func (export "run") (result i32) (local $i i32)
      (loop $l (local.set $i (call $f (local.get $i)))
        (br_if $l (i32.lt_u (local.get $i) (i32.const 10000000))))
      (local.get $i)))
)";
  std::string file = workDir() + (host ? "/host_loop" : "/wasm_loop");
  writeFile(file + ".wat", wat.data(), wat.size());
  wat2wasm(file + ".wat", file + ".wasm", "");
  return file + ".wasm";
}

void callLoopBench(benchmark::State &state, bool host) {
  ZynWasmImport *imports = ZynWasmImport_new();
  // The bridge function is what gets registered, and addOne travels as the attachment it calls.
  ZynWasmImport_add(imports, "host", "inc", reinterpret_cast<void *>(ZynWasmImport_invokeRaw), 1,
                    "(i)i", reinterpret_cast<void *>(addOne));
  Loaded l(callLoop(host), imports);
  // The instance holds its own reference to the set, so this one can go before the calls begin.
  ZynWasmImport_release(imports);
  ZynWasmFunction *run = ZynWasmInstance_lookupFunction(l.instance, "run", nullptr);
  for (auto _ : state) {
    uint32_t cells[1] = {0};
    if (ZynWasmExec_call(l.exec, run, 1, cells) != 0 || cells[0] != 10000000) {
      state.SkipWithError("call failed");
      break;
    }
  }
}

void raw_host_call_ours(benchmark::State &state) { callLoopBench(state, true); }
void raw_host_call_peer(benchmark::State &state) { callLoopBench(state, false); }
BENCHMARK(raw_host_call_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(raw_host_call_peer)->Unit(benchmark::kMillisecond);

// Initialising this constant registers the workloads before main runs. Manual time is needed
// because both sides report their own seconds.
const bool registered = [] {
  for (const char *name : {"fib", "sieve", "matrix", "hash"}) {
    std::string base = name;
    benchmark::RegisterBenchmark((base + "_ours").c_str(), workloadOurs, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "_peer").c_str(), workloadPeer, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
