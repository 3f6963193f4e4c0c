// The zlib package against Tcl 9's own zlib command, each in an interpreter of its own, on the
// same 64 MiB of text-like data: compress, and decompress with the expected size as the first
// output size and without it (ours then starts over at each doubling).
#include <tcl.h>

#include <cstdio>
#include <string>

#include "qorn/commands.h"
#include "qorn_bench.h"

namespace {

Tcl_Interp *gOurs = nullptr;
Tcl_Interp *gPeer = nullptr;

// 1024 rotations of one 64 KiB text of varied words: compresses like scripts, neither trivially
// nor not at all.
const char kSetup[] = R"TCL(
expr {srand(1)}
set words {proc set foreach if else return namespace variable upvar list dict string}
set base ""
while {[string length $base] < 65536} {
    append base [lindex $words [expr {int(rand() * 12)}]] " " [expr {int(rand() * 100000)}]
    append base [expr {rand() < 0.1 ? "\n" : " "}]
}
set base [string range $base 0 65535]
set data ""
for {set i 0} {$i < 1024} {incr i} {
    set at [expr {($i * 977) % 65536}]
    append data [string range $base $at end] [string range $base 0 $at-1]
}
set data [encoding convertto utf-8 $data]
set size [string length $data]
set packed [zlib compress $data]
)TCL";

bool setUp() {
  if (gOurs) return true;
  Tcl_FindExecutable(nullptr);
  gPeer = Tcl_CreateInterp();
  gOurs = Tcl_CreateInterp();
  if (Tcl_Eval(gPeer, kSetup) != TCL_OK || QornZlib_packageInit(gOurs) != TCL_OK) {
    std::fprintf(stderr, "set-up failed: %s\n", Tcl_GetStringResult(gPeer));
    return false;
  }
  for (const char *name : {"data", "size", "packed"}) {
    Tcl_SetVar2Ex(gOurs, name, nullptr, Tcl_GetVar2Ex(gPeer, name, nullptr, 0), 0);
  }
  return true;
}

void run(benchmark::State &state, bool ours, const char *script) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  Tcl_Interp *interp = ours ? gOurs : gPeer;
  for (auto _ : state) {
    if (Tcl_Eval(interp, script) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1048576);
}

void compress_64MiB_ours(benchmark::State &s) { run(s, true, "zlib compress $data"); }
void compress_64MiB_peer(benchmark::State &s) { run(s, false, "zlib compress $data"); }
void decompress_sized_ours(benchmark::State &s) { run(s, true, "zlib decompress $packed $size"); }
void decompress_sized_peer(benchmark::State &s) { run(s, false, "zlib decompress $packed"); }
void decompress_unsized_ours(benchmark::State &s) { run(s, true, "zlib decompress $packed"); }
void decompress_unsized_peer(benchmark::State &s) { run(s, false, "zlib decompress $packed"); }

BENCHMARK(compress_64MiB_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_64MiB_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(decompress_sized_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(decompress_sized_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(decompress_unsized_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(decompress_unsized_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
