// Loading (decoding, validating and compiling) against wabt's wasm-validate on the same files:
// a generated module with about 5 MiB of code and the C programs of the tests. The peer's time is
// a whole process, less the time it takes on an empty module. Also reported: instantiating a
// module with a 16 MiB data segment against a plain memcpy of 16 MiB.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "qorn_bench.h"
#include "tools.h"

using namespace wasmtest;
namespace rt = zynwasm::detail;

namespace {

struct Input {
  std::string path;
  Bytes bytes;
};

const Input &input(const std::string &name) {
  // A map keeps every input where it is while later ones are made.
  static std::map<std::string, Input> inputs;
  if (auto it = inputs.find(name); it != inputs.end()) return it->second;
  Input in;
  if (name == "generated") {
    std::string wat = workDir() + "/generated.wat";
    in.path = workDir() + "/generated.wasm";
    run("python3 " + quote(std::string(ZYNWASM_BENCH_DIR) + "/gen_module.py") + " " + quote(wat));
    wat2wasm(wat, in.path, "");
  } else if (name == "empty") {
    in.path = workDir() + "/empty.wasm";
    Bytes h = header();
    writeFile(in.path, h.data(), h.size());
  } else {
    in.path = workDir() + "/" + name + ".wasm";
    compileC(dataDir() + "/c/" + name + ".c", in.path, "-lm");
  }
  in.bytes = readFile(in.path);
  return inputs.emplace(name, in).first->second;
}

double emptySeconds() {
  static double seconds = medianProcessSeconds({"wasm-validate", input("empty").path}, 21);
  return seconds;
}

// Both sides keep manual time so that their names pair up in the report.
void loadOurs(benchmark::State &state, const char *name) {
  initRuntime();
  const Input &in = input(name);
  char error[128];
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rt::Module *m = rt::moduleLoad(in.bytes.data(), in.bytes.size(), error, sizeof error);
    if (m == nullptr) {
      state.SkipWithError(error);
      break;
    }
    rt::moduleFree(m);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetLabel(std::to_string(in.bytes.size() / 1024) + " KiB");
}

void loadPeer(benchmark::State &state, const char *name) {
  const Input &in = input(name);
  double empty = emptySeconds();
  for (auto _ : state) {
    double t = processSeconds({"wasm-validate", in.path}) - empty;
    state.SetIterationTime(t > 0 ? t : 1e-9);
  }
}

const bool registered = [] {
  for (const char *name : {"generated", "hello", "compute"}) {
    std::string base = std::string("load_") + name;
    benchmark::RegisterBenchmark((base + "_ours").c_str(), loadOurs, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "_peer").c_str(), loadPeer, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

constexpr size_t kData = 16u << 20;

const Bytes &bigDataModule() {
  static Bytes m = [] {
    Bytes data = Bytes{0x01, 0x00, 0x41, 0x00, 0x0B} + leb(kData);
    data.resize(data.size() + kData, 0x5A);
    return header() + section(5, {0x01, 0x00, 0x81, 0x02}) + section(11, data);
  }();
  return m;
}

void instantiate_16MiB_ours(benchmark::State &state) {
  initRuntime();
  const Bytes &bytes = bigDataModule();
  char error[128];
  rt::Module *m = rt::moduleLoad(bytes.data(), bytes.size(), error, sizeof error);
  for (auto _ : state) {
    rt::Instance *i = rt::instantiate(m, 16384, 0, nullptr, nullptr, error, sizeof error);
    benchmark::DoNotOptimize(i);
    rt::instanceFree(i);
  }
  rt::moduleFree(m);
}

void instantiate_16MiB_peer(benchmark::State &state) {
  const Bytes &bytes = bigDataModule();
  std::vector<uint8_t> to(kData);
  for (auto _ : state) {
    memcpy(to.data(), bytes.data() + bytes.size() - kData, kData);
    benchmark::DoNotOptimize(to.data());
  }
}

BENCHMARK(instantiate_16MiB_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(instantiate_16MiB_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
