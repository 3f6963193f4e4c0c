// Feeds arbitrary bytes to the zlib command's decompressors: one-shot in both formats with a
// first output size from the input, and a stream fed and drained in pieces the input chooses.
// Then the bytes make a round trip (compressed at a level the input chooses, decompressed one-shot
// and as a stream in those pieces), which must give them back: random bytes seldom form a
// compressed stream, so only this reaches the output doubling and long streams.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qorn/commands.h"

namespace {

Tcl_Interp *gInterp = nullptr;

const char kScript[] = R"(
proc run {bytes size pieces} {
  catch {zlib decompress $bytes $size}
  catch {zlib inflate $bytes}
  catch {rename s {}}
  zlib [expr {$size % 2 ? "sinflate" : "sdecompress"}] s
  set at 0
  foreach p $pieces {
    catch {s fill [string range $bytes $at [expr {$at + $p}]]}
    incr at [expr {$p + 1}]
    catch {s drain [expr {$p * 7}]}
    catch {s fill}
  }
  rename s {}
}

proc roundTrip {bytes size pieces} {
  lassign [expr {$size % 2 ? {deflate inflate sinflate} : {compress decompress sdecompress}}] \
      pack unpack stream
  set packed [zlib $pack $bytes [expr {abs($size) % 11 - 1}]]
  if {[zlib $unpack $packed $size] ne $bytes} {return "one-shot result differs"}
  zlib $stream r
  set out ""
  set at 0
  set rounds 0
  while {$at < [string length $packed]} {
    foreach p $pieces {
      r fill [string range $packed $at [expr {$at + $p}]]
      incr at [expr {$p + 1}]
      # Fed bytes not yet consumed would be dropped by the next fill: drain until none are left.
      while {![catch {r drain [expr {$p * 7 + 1}]} piece]} {
        append out $piece
        if {$piece eq "" && [r fill] == 0} break
        if {[incr rounds] > 1000000} {return "stream does not end"}
      }
    }
  }
  rename r {}
  if {$out ne $bytes} {return "streamed result differs"}
  return ""
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!gInterp) {
    Tcl_FindExecutable(nullptr);
    gInterp = Tcl_CreateInterp();
    QornZlib_packageInit(gInterp);
    Tcl_Eval(gInterp, kScript);
  }
  if (size < 4) return 0;
  // Two bytes of first output size (signed, so sizes of 0 and below occur), then piece lengths.
  int firstSize = int(int16_t(data[0] | data[1] << 8));
  Tcl_Obj *pieces = Tcl_NewListObj(0, nullptr);
  for (size_t i = 2; i < 6 && i < size; ++i)
    Tcl_ListObjAppendElement(nullptr, pieces, Tcl_NewIntObj(data[i] % 64));
  Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj("run", -1));
  Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewByteArrayObj(data + 2, Tcl_Size(size - 2)));
  Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewIntObj(firstSize));
  Tcl_ListObjAppendElement(nullptr, cmd, pieces);
  Tcl_Obj *trip = Tcl_DuplicateObj(cmd);
  Tcl_IncrRefCount(cmd);
  Tcl_IncrRefCount(trip);
  Tcl_EvalObjEx(gInterp, cmd, TCL_EVAL_GLOBAL);
  Tcl_Obj *name = Tcl_NewStringObj("roundTrip", -1);
  Tcl_ListObjReplace(nullptr, trip, 0, 1, 1, &name);
  if (Tcl_EvalObjEx(gInterp, trip, TCL_EVAL_GLOBAL) != TCL_OK ||
      *Tcl_GetStringResult(gInterp) != '\0') {
    std::fprintf(stderr, "round trip: %s\n", Tcl_GetStringResult(gInterp));
    std::abort();
  }
  Tcl_DecrRefCount(trip);
  Tcl_DecrRefCount(cmd);
  return 0;
}
