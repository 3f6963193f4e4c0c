// Interpreters of several threads load the package at once: one global init, the value type
// registered once, channel names never repeated, digests and tensors computed side by side.
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zyntcl/zyntcl.h"
#include "zyntcl_internal.h"

namespace {

// Tcl sets up its per-thread state and its mutexes lazily, in ways the thread sanitizer cannot
// follow in a library not built for it: interpreters are made and deleted one thread at a time.
// Loading the package and using it runs concurrently.
std::mutex gTclSetUp;

}  // namespace

TEST(Threads, InterpretersLoadAndWorkSideBySide) {
  Tcl_FindExecutable(nullptr);
  constexpr int kThreads = 8;
  std::vector<std::string> names[kThreads];
  std::vector<std::string> results(kThreads);
  std::vector<const Tcl_ObjType *> types(kThreads);
  std::vector<std::thread> threads;
  static const char kData[] = "0123456789";
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Tcl_Interp *interp;
      {
        std::lock_guard<std::mutex> lock(gTclSetUp);
        interp = Tcl_CreateInterp();
      }
      // All threads load the package at the same moment.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (ZynTcl_interpInit(interp) == TCL_OK) {
        types[i] = zyntcl::detail::tensorType();
        for (int k = 0; k < 20; ++k) {
          ZynStream *s = ZynStream_newMemory(kData, 10);
          Tcl_Channel c = ZynTcl_newStreamChannel(interp, s);
          ZynStream_release(s);
          names[i].push_back(Tcl_GetChannelName(c));
          Tcl_Close(nullptr, c);
        }
        Tcl_Eval(interp,
                 "list [::zyn::digest crc32 123456789] [::zyn::tensor save [::zyn::tensor load int "
                 "{1 2}]]");
        results[i] = Tcl_GetStringResult(interp);
      }
      std::lock_guard<std::mutex> lock(gTclSetUp);
      Tcl_DeleteInterp(interp);
      Tcl_FinalizeThread();
    });
  }
  for (std::thread &t : threads) t.join();
  std::set<std::string> all;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], "3421780262 {1 2}") << i;
    EXPECT_EQ(types[i], types[0]);
    all.insert(names[i].begin(), names[i].end());
  }
  EXPECT_NE(types[0], nullptr);
  EXPECT_EQ(all.size(), (size_t)kThreads * 20);
}
