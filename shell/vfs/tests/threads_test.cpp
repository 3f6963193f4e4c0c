// Threads mounting, querying, reading and unmounting the same mount points at once: every thread
// has its own interpreter, the archives and their trees are shared. Run under the sanitizers, a
// use of an unmounted archive or an unguarded shared value shows as a report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvfs/qvfs.h"
#include "zip_fixture.h"

namespace {

const std::string kZip = qvfstest::zip({{"d/y.txt", std::string(5000, 'y')},
                                        {"d/z.txt", std::string(70000, 'z'), true},
                                        {"top.txt", "top"}});

// Tcl sets up its per-thread state and its mutexes lazily, in ways the thread sanitizer cannot
// follow in a library not built for it; creating and deleting interpreters one thread at a time
// keeps that out of the picture. Everything in between runs concurrently.
std::mutex gTclSetUp;

// One thread's interpreter: made and deleted on that thread, as Tcl wants.
struct Interp {
  Tcl_Interp *interp = nullptr;
  Interp() {
    std::lock_guard<std::mutex> lock(gTclSetUp);
    interp = Tcl_CreateInterp();
    Qvfs_packageInit(interp);
    Tcl_SetVar2Ex(interp, "zip", nullptr,
                  Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(kZip.data()),
                                      Tcl_Size(kZip.size())),
                  TCL_GLOBAL_ONLY);
  }
  ~Interp() {
    std::lock_guard<std::mutex> lock(gTclSetUp);
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
  }
  bool eval(const std::string &script) { return Tcl_Eval(interp, script.c_str()) == TCL_OK; }
  std::string result() { return Tcl_GetStringResult(interp); }
};

// Mounts and unmounts at /race until told to stop: the memory archive, and a file archive so the
// file road (positional reads on a shared descriptor) is raced as well. Unmounting is retried
// while readers hold channels.
const char kMounter[] = R"(
  set m [qvfs::mount -data $zip /race]
  set f [qvfs::mount $file /race]
  while {[catch {qvfs::unmount $m}]} { after 0 }
  while {[catch {qvfs::unmount $f}]} { after 0 }
)";

// What a reader does in one round; every step may find the mount gone, which is not an error.
const char kReader[] = R"(
  set info [qvfs::info /race/d/y.txt]
  if {$info ne ""} { catch {qvfs::mount [dict get $info -archive]} }
  foreach p {/race/d/y.txt /race/d/z.txt} {
    if {[catch {open $p rb} ch]} continue
    if {![catch {read $ch} data] && [string length $data] ni {5000 70000}} {
      error "short read of $p: [string length $data]"
    }
    close $ch
  }
  catch {glob -directory /race/d *}
  catch {file stat /race/top.txt st}
  qvfs::exists /race/top.txt
  set own [qvfs::mount -data $zip /own[pid]]
  qvfs::unmount $own
)";

TEST(Threads, MountQueryReadAndUnmountTogether) {
  Tcl_FindExecutable(nullptr);
  std::string file = testing::TempDir() + "qvfs_threads_" + std::to_string(getpid()) + ".zip";
  FILE *out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(kZip.data(), 1, kZip.size(), out);
  std::fclose(out);

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    Interp t;
    Tcl_SetVar(t.interp, "file", file.c_str(), TCL_GLOBAL_ONLY);
    while (!stop.load()) {
      if (!t.eval(kMounter)) {
        failures[0] = t.result();
        break;
      }
    }
  });
  for (int i = 1; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Interp t;
      for (int k = 0; k < 300; ++k) {
        if (!t.eval(kReader)) {
          failures[size_t(i)] = t.result();
          break;
        }
        rounds.fetch_add(1);
      }
    });
  }
  for (size_t i = 1; i < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads[0].join();
  for (const std::string &f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(rounds.load(), 900);
  Tcl_Obj *ids = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(ids);
  EXPECT_EQ(Qvfs_listMountIds(nullptr, ids), 0);
  Tcl_DecrRefCount(ids);
  std::remove(file.c_str());
}

}  // namespace
