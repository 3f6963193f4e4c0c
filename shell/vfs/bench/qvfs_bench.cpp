// Archive reading and mounting, ours (qvfs) against Tcl 9's built-in zipfs on the same archives:
// reading every entry of a 64 MiB archive (stored and deflated) and mounting 20,000 entries.
// Archive files are read with positional reads, so the page cache's make-up shows: the archives
// are written in 1 MiB pieces, as copying or installing them does (and as a file read back from
// disk is cached), and the stored one once more in 4 KiB pieces, which leaves it cached in
// single pages, the slowest case for reads through the kernel.
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qorn_bench.h"
#include "qvfs/qvfs.h"

namespace {

// Runs both file systems through one shared interpreter and one temporary directory. Each
// benchmark calls setUp first; the first call registers qvfs and evaluates kSetup, which writes
// the archives, and later calls reuse them. The read benchmarks go through readArchive, which
// mounts and unmounts outside the timed loop, while the mount benchmarks time a mount and its
// unmount together. Script errors reach the benchmark state through eval, and main removes the
// directory after the last run.
Tcl_Interp *gInterp = nullptr;
// Stays empty until mkdtemp has succeeded, which is how main knows whether there is a directory to
// remove.
std::string gDir;

// Builds the archives once per process with a byte-level writer, so both file systems read the
// very same files.
const char kSetup[] = R"TCL(
proc build {path entries {piece 1048576}} {
    set f [open $path wb]
    fconfigure $f -buffersize $piece
    set cd ""
    set off 0
    foreach {name data method} $entries {
        set payload [expr {$method == 8 ? [zlib deflate $data] : $data}]
        set crc [zlib crc32 $data]
        set hdr [binary format iusususususuiuiuiususu 0x04034b50 20 0 $method 0 0 $crc \
            [string length $payload] [string length $data] [string length $name] 0]
        puts -nonewline $f $hdr$name$payload
        append cd [binary format iususususususuiuiuiusususususuiuiu 0x02014b50 20 20 0 $method \
            0 0 $crc [string length $payload] [string length $data] [string length $name] \
            0 0 0 0 0 $off] $name
        incr off [expr {[string length $hdr$name] + [string length $payload]}]
    }
    set n [expr {[llength $entries] / 3}]
    puts -nonewline $f $cd[binary format iususususuiuiusu 0x06054b50 0 0 $n $n \
        [string length $cd] $off 0]
    close $f
}
proc text {size} {
    # Varied words compress like real scripts do, neither trivially nor not at all.
    expr {srand(1)}
    set words {proc set foreach if else return namespace variable upvar list dict string}
    set out ""
    while {[string length $out] < $size} {
        append out [lindex $words [expr {int(rand() * 12)}]] " " [expr {int(rand() * 100000)}]
        append out [expr {rand() < 0.1 ? "\n" : " "}]
    }
    string range $out 0 $size-1
}
# Each 1 MiB file is 16 rotations of one 64 KiB text: a period beyond deflate's 32 KiB window.
set base [text 65536]
proc file {i} {
    set out ""
    for {set k 0} {$k < 16} {incr k} {
        set at [expr {(($i * 16 + $k) * 977) % 65536}]
        append out [string range $::base $at end] [string range $::base 0 $at-1]
    }
    return $out
}
set ::names {}
set stored {}
set deflated {}
for {set i 0} {$i < 64} {incr i} {
    set data [file $i]
    lappend ::names dir[expr {$i % 8}]/file$i.txt
    lappend stored dir[expr {$i % 8}]/file$i.txt $data 0
    lappend deflated dir[expr {$i % 8}]/file$i.txt $data 8
}
build $::dir/stored.zip $stored
build $::dir/stored4k.zip $stored 4096
build $::dir/deflated.zip $deflated
set many {}
for {set i 0} {$i < 20000} {incr i} {
    lappend many d[expr {$i % 100}]/e[expr {$i / 100}]/entry$i.tcl "set x $i\n" 0
}
build $::dir/many.zip $many
unset stored deflated many

proc readAll {root} {
    foreach name $::names {
        set ch [open $root/$name rb]
        read $ch
        close $ch
    }
}
)TCL";

bool setUp() {
  if (gInterp) return true;
  // Initialises the Tcl library, so it has to come before the first interpreter is created.
  Tcl_FindExecutable(nullptr);
  gInterp = Tcl_CreateInterp();
  Qvfs_packageInit(gInterp);
  // mkdtemp overwrites the X characters in place, so the template must be a writable array, not a
  // pointer to a literal.
  char tmpl[] = "/tmp/qvfs_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  gDir = tmpl;
  // kSetup builds its file names from $::dir, so the variable has to exist before the script is
  // evaluated.
  Tcl_SetVar(gInterp, "dir", gDir.c_str(), 0);
  if (Tcl_Eval(gInterp, kSetup) != TCL_OK) {
    std::fprintf(stderr, "set-up failed: %s\n", Tcl_GetStringResult(gInterp));
    return false;
  }
  return true;
}

// Runs a script at whatever point of a benchmark needs it, timed or not, and passes the
// interpreter's message on as the benchmark's error.
void eval(benchmark::State &state, const std::string &script) {
  if (Tcl_Eval(gInterp, script.c_str()) != TCL_OK) {
    state.SkipWithError(Tcl_GetStringResult(gInterp));
  }
}

// Both file systems run the same readAll script, so they differ only in the mount command and the
// root that is put before each entry name. The archive must hold the entries listed in ::names:
// file 11, for example, is read as /qvfsbench/dir3/file11.txt, since 11 % 8 is 3.
void readArchive(benchmark::State &state, const char *archive, bool ours) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  std::string zip = gDir + "/" + archive;
  // qvfs unmounts by the id that its mount command returns, so the id is kept in ::id; zipfs
  // unmounts by mount point. The paths go into the script unquoted, which works because the
  // directory name has no spaces or Tcl special characters.
  std::string mount =
      ours ? "set ::id [qvfs::mount " + zip + " /qvfsbench]" : "zipfs mount " + zip + " /zipbench";
  // Tcl puts zipfs mounts below its own volume, so what is mounted at /zipbench is opened under
  // //zipfs:/zipbench.
  std::string root = ours ? "/qvfsbench" : "//zipfs:/zipbench";
  eval(state, mount);
  for (auto _ : state) eval(state, "readAll " + root);
  eval(state, ours ? "qvfs::unmount $::id" : "zipfs unmount /zipbench");
  // Counts uncompressed bytes, 64 files of 1 MiB per iteration, for the deflated archive too, so
  // the rates of all archives compare directly. The cast comes first to keep the product in 64
  // bits: 32 iterations already make 2^31 bytes, too many for an int.
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1048576);
}

void read_stored_ours(benchmark::State &s) { readArchive(s, "stored.zip", true); }
void read_stored_peer(benchmark::State &s) { readArchive(s, "stored.zip", false); }
void read_stored_4k_ours(benchmark::State &s) { readArchive(s, "stored4k.zip", true); }
void read_stored_4k_peer(benchmark::State &s) { readArchive(s, "stored4k.zip", false); }
void read_deflated_ours(benchmark::State &s) { readArchive(s, "deflated.zip", true); }
void read_deflated_peer(benchmark::State &s) { readArchive(s, "deflated.zip", false); }

void mount_20000_ours(benchmark::State &state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  // The inner command runs first and its result, the mount id, becomes the argument of the
  // unmount. Every successful iteration thus leaves the mount point free for the next one.
  std::string script = "qvfs::unmount [qvfs::mount " + gDir + "/many.zip /qvfsmany]";
  for (auto _ : state) eval(state, script);
}

void mount_20000_peer(benchmark::State &state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  // Two commands, as zipfs needs no id to unmount. Evaluation stops at the first error, so a
  // failed mount is reported as such and the unmount is not tried.
  std::string script = "zipfs mount " + gDir + "/many.zip /zipmany; zipfs unmount /zipmany";
  for (auto _ : state) eval(state, script);
}

// These lines only register the functions; the archives are not built until a benchmark runs and
// calls setUp.
BENCHMARK(read_stored_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(read_stored_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(read_stored_4k_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(read_stored_4k_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(read_deflated_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(read_deflated_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(mount_20000_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(mount_20000_peer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removal waits until all benchmarks are done because they share the archives. It is skipped if
  // no benchmark got as far as creating the directory.
  if (!gDir.empty()) {
    std::string cmd = "rm -rf '" + gDir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", gDir.c_str());
  }
  return 0;
}
