// Reading a 100 MB WAV file into a wave, against Tcl's own read of the same binary channel.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio_support.h"
#include "qorn_bench.h"
#include "zyndio/wave.h"

namespace {

// Both benchmarks read one generated file through a binary Tcl channel, opened before timing
// starts and rewound for each pass. Building the file therefore stays out of the measurements,
// while allocating and freeing the result is included.
constexpr size_t kBytes = 100u << 20;

// The file, made once and removed at exit.
struct File {
  File() {
    // The process id keeps benchmarks running at the same time from sharing a file.
    path = "/tmp/zyndio-bench-" + std::to_string(getpid()) + ".wav";
    zyndiotest::Wav w;
    w.channels = 2;
    w.rate = 44100;
    w.data.resize(kBytes);
    // The shift applies to the product, and the cast keeps its low byte: i = 16 gives 2096 >> 3 =
    // 262, stored as 6.
    for (size_t i = 0; i < kBytes; i++) w.data[i] = uint8_t(i * 131 >> 3);
    std::vector<uint8_t> bytes = w.bytes();
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~File() { unlink(path.c_str()); }
  std::string path;
};

const File &file() {
  static File f;
  return f;
}

Tcl_Channel openBinary() {
  zyndiotest::interp();
  Tcl_Channel c = Tcl_OpenFileChannel(nullptr, file().path.c_str(), "r", 0);
  Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
  return c;
}

void loadRiff100MB_ours(benchmark::State &state) {
  Tcl_Channel c = openBinary();
  for (auto _ : state) {
    // The previous pass left the channel at the end of the data, so without this the next would
    // find nothing to load.
    Tcl_Seek(c, 0, SEEK_SET);
    ZynDioWave *w = ZynDioWave_new();
    benchmark::DoNotOptimize(ZynDioWave_loadRiff(w, c));
    ZynDioWave_free(w);
  }
  Tcl_Close(nullptr, c);
}

void loadRiff100MB_peer(benchmark::State &state) {
  Tcl_Channel c = openBinary();
  for (auto _ : state) {
    Tcl_Seek(c, 0, SEEK_SET);
    Tcl_Obj *data = Tcl_NewObj();
    Tcl_IncrRefCount(data);
    // A count of -1 reads to the end of the file.
    benchmark::DoNotOptimize(Tcl_ReadChars(c, data, -1, 0));
    Tcl_DecrRefCount(data);
  }
  Tcl_Close(nullptr, c);
}

}  // namespace

BENCHMARK(loadRiff100MB_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(loadRiff100MB_peer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
