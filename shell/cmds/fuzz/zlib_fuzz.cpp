// Feeds arbitrary bytes to the zlib command's decompressors: one-shot in both formats with a
// first output size from the input, and a stream fed and drained in pieces the input chooses.
#include <tcl.h>

#include <cstddef>
#include <cstdint>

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
  Tcl_IncrRefCount(cmd);
  Tcl_EvalObjEx(gInterp, cmd, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(cmd);
  return 0;
}
