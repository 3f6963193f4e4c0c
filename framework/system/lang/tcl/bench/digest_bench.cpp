// ::zyn::digest hash sha256 over a 64 MiB byte array in an interpreter against the native sha256
// row over the same bytes: the command adds no copy or conversion of the data.
#include <tcl.h>

#include <vector>

#include "qorn_bench.h"
#include "zyndigest/sha.h"
#include "zyntcl/zyntcl.h"

namespace {

constexpr size_t kBytes = 64u << 20;

std::vector<unsigned char> &data() {
  static std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(kBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (unsigned char)(i * 131 + 7);
    return b;
  }();
  return bytes;
}

void sha256_64mib_ours(benchmark::State &state) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  ZynTcl_interpInit(interp);
  Tcl_Obj *words[4] = {Tcl_NewStringObj("::zyn::digest", -1), Tcl_NewStringObj("hash", -1),
                       Tcl_NewStringObj("sha256", -1),
                       Tcl_NewByteArrayObj(data().data(), (Tcl_Size)data().size())};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  for (auto _ : state) {
    Tcl_EvalObjv(interp, 4, words, 0);
    benchmark::DoNotOptimize(Tcl_GetObjResult(interp));
  }
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  Tcl_DeleteInterp(interp);
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

void sha256_64mib_peer(benchmark::State &state) {
  unsigned char out[32];
  for (auto _ : state) {
    ZynDigestSha256_hash(data().data(), data().size(), out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(sha256_64mib_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sha256_64mib_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
