// Runtimes asking for OpenCL, prepared and run on several threads at once, whose set-ups are the
// first OpenCL calls of the process: the loader's drivers build their platform and device records
// on those first calls. Nothing in this program touches OpenCL before the threads start.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mind_support.h"
#include "zynbinder/stub_opencl.h"

using namespace mindtest;

namespace {

TEST(OpenCLThreads, RuntimesSetUpAndRunOnSeveralThreadsAtOnce) {
  ZynCNN *n = randomConvNetwork({12, 11, 5, 8, 1, 3, 3, 1, 1, 1, 1, 1}, 3);
  ASSERT_NE(n, nullptr);
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", 12 * 11 * 8, 10, 0);
  ASSERT_EQ(ZynCNN_connect(n, ZynCNN_findNode(n, "conv"), fc), 0);
  fillRandom(ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, fc), "weights"), 22);
  ZynMatrix *x = randomMatrix(12, 11, 5, 4);
  const std::vector<float> cpu = runWithOpenCL(n, x, 0);  // no OpenCL call
  ASSERT_EQ(cpu.size(), 10u);

  constexpr int kThreads = 6;
  std::atomic<int> waiting{kThreads}, ready{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
      ZynCNNRuntime_setConcurrency(rt, 0);
      ZynCNNRuntime_setOpenCL(rt, 1);
      // All set-ups start together.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int run = 0; run < 2; ++run) {
        if (!closeRelative(runOne(rt, x), cpu)) ++wrong;
      }
      if (ZynCNNRuntime_isOpenCLReady(rt)) ++ready;
      ZynCNNRuntime_release(rt);
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  cl_uint platforms = 0;
  const bool here = ZynStubOpenCL_getGlobal() &&
                    clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0;
  EXPECT_EQ(ready.load(), here ? kThreads : 0);
  ZynMatrix_release(x);
  ZynCNN_release(n);
}

}  // namespace
