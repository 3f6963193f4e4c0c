// A runtime asking for OpenCL in a process where no OpenCL library can be opened: the set-up
// probes the binder's module, calls no missing entry, and the layers compute on the CPU.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "mind_support.h"
#include "zynbinder/stub_opencl.h"

// Every dlopen of the binder lands here first (the executable's definition wins over libc's);
// the loader's file names fail as missing files would.
extern "C" void *dlopen(const char *file, int mode) {
  using Open = void *(*)(const char *, int);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file && std::strncmp(file, "libOpenCL.so", 12) == 0) return nullptr;
  return real(file, mode);
}

namespace {

TEST(OpenCLWithoutLibrary, LayersComputeOnTheCpu) {
  mindtest::expectTheCpuRoad(zyntest::logLine('D', "zynmind::cl", "no OpenCL library found"));
  EXPECT_EQ(ZynStubOpenCL_getGlobal(), nullptr);
}

}  // namespace
