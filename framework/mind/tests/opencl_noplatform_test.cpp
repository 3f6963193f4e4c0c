// A runtime asking for OpenCL where the loader finds no platform (its vendor directory is empty):
// the set-up says so in the log, and the layers compute on the CPU.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "mind_support.h"
#include "zynbinder/stub_opencl.h"

namespace {

TEST(OpenCLWithoutPlatform, LayersComputeOnTheCpu) {
  // Before the loader's first call, which reads the vendor directory once.
  char dir[] = "/tmp/zynmind-icd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("OCL_ICD_VENDORS", dir, 1);
  if (!ZynStubOpenCL_getGlobal()) GTEST_SKIP() << "no OpenCL loader here";
  mindtest::expectTheCpuRoad(zyntest::logLine('D', "zynmind::cl", "no OpenCL platform found"));
  rmdir(dir);
}

}  // namespace
