// Feeds arbitrary bytes to the archive reader: mount them from memory, walk every directory and
// read every entry through Tcl, then unmount.
#include <tcl.h>

#include <cstddef>
#include <cstdint>

#include "qvfs/qvfs.h"

namespace {

// Mounts each input at /fuzz through the C interface, lets the Tcl procedure walk exercise it, and
// unmounts it before returning. The interpreter is made on the first input and kept for the later
// ones.
Tcl_Interp *gInterp = nullptr;

const char kWalk[] = R"(
proc walk {dir} {
  foreach f [glob -nocomplain -directory $dir *] {
    if {[file isdirectory $f]} { walk $f; continue }
    catch {file size $f}
    if {[catch {open $f rb} ch]} continue
    catch {read $ch}
    catch {seek $ch 3; read $ch 7; seek $ch -5 end; read $ch}
    close $ch
  }
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!gInterp) {
    Tcl_FindExecutable(nullptr);
    gInterp = Tcl_CreateInterp();
    Tcl_Eval(gInterp, kWalk);
  }
  // The mount call takes a 32-bit length, which a larger size would not fit.
  if (size > INT32_MAX) return 0;
  Tcl_Obj *mp = Tcl_NewStringObj("/fuzz", -1);
  Tcl_IncrRefCount(mp);
  // The bytes are used in place and belong to the caller, so the mount must not outlive this call.
  QvfsArchive *a = Qvfs_mountStaticMemory(nullptr, data, int32_t(size), mp, nullptr, 0, 0);
  if (a) {
    Tcl_Eval(gInterp, "walk /fuzz");
    Tcl_Obj *ids = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(ids);
    Qvfs_listMountIds(nullptr, ids);
    Tcl_Size n = 0;
    Tcl_Obj **items = nullptr;
    Tcl_ListObjGetElements(nullptr, ids, &n, &items);
    for (Tcl_Size i = 0; i < n; ++i) Qvfs_unmount(nullptr, items[i]);
    // Released only after the loop, because items points into the list's own storage.
    Tcl_DecrRefCount(ids);
  }
  Tcl_DecrRefCount(mp);
  return 0;
}
