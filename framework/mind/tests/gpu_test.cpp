// The runtime's GPU context: "gpu" 1 sets up an off-screen OpenGL ES context over this machine's
// EGL (no window system needed); when none can be made, preparation goes on without it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mind_support.h"

using zyntest::LogCapture;

namespace {

const bool kNoDisplay = [] { return unsetenv("DISPLAY") == 0; }();

void *noContext() { return nullptr; }

TEST(RuntimeGpu, OffscreenContextWhenAsked) {
  ASSERT_TRUE(kNoDisplay);
  ZynCNN *n = ZynCNN_new();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setGPU(rt, 1);
  {
    LogCapture log;
    ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
    EXPECT_EQ(log.count("GPU acceleration enabled for runtime"), 1) << log.text();
  }
  EXPECT_TRUE(ZynCNNRuntime_isGPUReady(rt));
  EXPECT_EQ(ZynCNNRuntime_gpuMakeCurrent(rt), 0);
  EXPECT_EQ(ZynCNNRuntime_gpuDoneCurrent(rt), 0);
  EXPECT_FALSE(ZynCNNRuntime_isOpenCLReady(rt));
  ZynCNNRuntime_release(rt);

  // Without "gpu" nothing is set up.
  rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_prepare(rt);
  EXPECT_FALSE(ZynCNNRuntime_isGPUReady(rt));
  EXPECT_EQ(ZynCNNRuntime_gpuMakeCurrent(rt), -1);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

TEST(RuntimeGpu, NoContextLeavesTheCpuRoad) {
  zynmind::detail::setGpuContextFactoryForTests(noContext);
  ZynCNN *n = ZynCNN_new();
  ZynCNN_connect(n, ZynCNN_getRoot(n), ZynCNN_addDataLayer(n, "in", 1, 2, 1));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setGPU(rt, 1);
  {
    LogCapture log;
    ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
    EXPECT_EQ(log.count("GPU acceleration could not be prepared"), 1) << log.text();
  }
  EXPECT_FALSE(ZynCNNRuntime_isGPUReady(rt));
  EXPECT_EQ(ZynCNNRuntime_gpuMakeCurrent(rt), -1);
  EXPECT_EQ(ZynCNNRuntime_gpuDoneCurrent(rt), -1);
  ZynMatrix *x = mindtest::matrix(1, 2, 1, {1, 2});
  EXPECT_EQ(mindtest::runOne(rt, x), (std::vector<float>{1, 2}));
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
  zynmind::detail::setGpuContextFactoryForTests(nullptr);
}

}  // namespace
