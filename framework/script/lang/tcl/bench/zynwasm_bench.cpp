// Whole processes: `qorn` loading, instantiating and executing a module's _start through the
// zynwasm package against wabt's `wasm-interp --run-all-exports` on the same file (the sieve and
// matrix workloads without imports), and a module writing 256 MiB to standard output (sent to
// /dev/null) through WASI fd_write in 64 KiB iovecs against `dd` copying as much.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorn_bench.h"
#include "tools.h"

using namespace wasmtest;

namespace {

// The workload of the interpreter benchmark with its "run" made the module's _start.
std::string startModule(const std::string &name) {
  std::string out = workDir() + "/" + name + "_start.wasm";
  if (!readFile(out).empty()) return out;
  std::vector<uint8_t> text = readFile(std::string(ZYNWASM_BENCH_DIR) + "/data/" + name + ".wat");
  std::string wat(text.begin(), text.end());
  size_t at = wat.find("(export \"run\")");
  wat.replace(at, 14, "$run");
  wat.insert(wat.rfind(')'), "(func (export \"_start\") (drop (call $run)))");
  std::string src = workDir() + "/" + name + "_start.wat";
  writeFile(src, wat.data(), wat.size());
  wat2wasm(src, out, "");
  return out;
}

std::string writerModule() {
  std::string out = workDir() + "/write256.wasm";
  if (readFile(out).empty())
    wat2wasm(std::string(ZYNWASMTCL_BENCH_DATA) + "/write256.wat", out, "");
  return out;
}

void timed(benchmark::State &state, const std::vector<std::string> &argv) {
  for (auto _ : state) state.SetIterationTime(processSeconds(argv));
}

void qornRun(benchmark::State &state, const std::string &wasm) {
  timed(state, {QORN_EXE, std::string(ZYNWASMTCL_BENCH_DATA) + "/run.tcl", wasm});
}

const bool registered = [] {
  for (const char *name : {"sieve", "matrix"}) {
    std::string base = std::string("qorn_") + name;
    benchmark::RegisterBenchmark((base + "_ours").c_str(),
                                 [name](benchmark::State &s) { qornRun(s, startModule(name)); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (base + "_peer").c_str(),
        [name](benchmark::State &s) {
          timed(s, {"wasm-interp", startModule(name), "--run-all-exports"});
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("write_256MiB_ours",
                               [](benchmark::State &s) { qornRun(s, writerModule()); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "write_256MiB_peer",
      [](benchmark::State &s) {
        timed(s, {"dd", "if=/dev/zero", "of=/dev/null", "bs=64k", "count=4096", "status=none"});
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
