// Feeds arbitrary bytes to the archive reader by its two file roads: mounted as a native file
// (positional reads on a descriptor), and as an entry of another archive, whose stream is a Tcl
// channel of the file system itself. Every directory is walked and every entry read.
#include <tcl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qvfs/qvfs.h"

namespace {

Tcl_Interp *gInterp = nullptr;
std::string gFile;

const char kScript[] = R"(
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
# The input stored as the one entry of an outer archive held in memory.
proc outer {bytes} {
  set name inner.zip
  set crc [zlib crc32 $bytes]
  set n [string length $bytes]
  set local [binary format iusususususuiuiuiususu 0x04034b50 20 0 0 0 0 $crc $n $n 9 0]
  set cd [binary format iususususususuiuiuiusususususuiuiu 0x02014b50 20 20 0 0 0 0 $crc $n $n 9 \
      0 0 0 0 0 0]
  set body $local$name$bytes
  return $body$cd$name[binary format iususususuiuiusu 0x06054b50 0 0 1 1 [expr {46 + 9}] \
      [string length $body] 0]
}
proc unmountAll {} {
  foreach id [lreverse [qvfs::mount]] { catch {qvfs::unmount $id} }
}
proc run {file} {
  if {![catch {qvfs::mount $file /fuzz/file}]} { walk /fuzz/file }
  set f [open $file rb]; set bytes [read $f]; close $f
  if {![catch {qvfs::mount -data [outer $bytes] /fuzz/outer}] &&
      ![catch {qvfs::mount /fuzz/outer/inner.zip /fuzz/nested}]} {
    walk /fuzz/nested
  }
  unmountAll
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!gInterp) {
    Tcl_FindExecutable(nullptr);
    gInterp = Tcl_CreateInterp();
    Qvfs_packageInit(gInterp);
    Tcl_Eval(gInterp, kScript);
    gFile = "/tmp/qvfs_file_fuzz_" + std::to_string(getpid()) + ".zip";
  }
  FILE *out = std::fopen(gFile.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj("run", -1));
  Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(gFile.c_str(), -1));
  Tcl_IncrRefCount(cmd);
  Tcl_EvalObjEx(gInterp, cmd, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(cmd);
  return 0;
}
