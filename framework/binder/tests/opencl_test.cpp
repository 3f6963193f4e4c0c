// OpenCL through the installed loader (pocl's CPU driver here): platforms, devices and a kernel.
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zynbinder/stub_opencl.h"

namespace {

// A skip or a fatal failure in SetUp keeps the test body from running, so each test can rely on
// platforms_ holding at least one platform.
class OpenCL : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZynStubOpenCL_getGlobal()) GTEST_SKIP() << "no OpenCL loader here";
    cl_uint n = 0;
    // The first call asks only for the count, and n is tested only if that call succeeded. The
    // second call fills a vector of exactly that size.
    if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) GTEST_SKIP() << "no platform";
    platforms_.resize(n);
    ASSERT_EQ(clGetPlatformIDs(n, platforms_.data(), nullptr), CL_SUCCESS);
  }
  std::vector<cl_platform_id> platforms_;
};

TEST_F(OpenCL, TheLoaderIsOpenedByItsFileNamesAndListsAPlatform) {
  void *handle = ZynStub_getHandle(ZynStubOpenCL_getGlobal());
  // RTLD_NOLOAD finds only a loader that the stub has already opened, under either file name, and
  // yields the same handle for the same library.
  void *loader = dlopen("libOpenCL.so", RTLD_LAZY | RTLD_NOLOAD);
  if (!loader) loader = dlopen("libOpenCL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(handle, loader);
  char name[256] = {};
  ASSERT_EQ(clGetPlatformInfo(platforms_[0], CL_PLATFORM_NAME, sizeof name, name, nullptr),
            CL_SUCCESS);
  EXPECT_GT(std::string(name).size(), 0u);
  // An extension name without a forwarder is resolved all the same.
  EXPECT_EQ(ZynStubOpenCL_getEntry(ZynStubOpenCL_indexOf("clGetICDLoaderInfoOCLICD")),
            dlsym(handle, "clGetICDLoaderInfoOCLICD"));
}

TEST_F(OpenCL, AKernelRunsThroughForwardersStoredAsPointers) {
  cl_device_id device;
  cl_uint found = 0;
  for (cl_platform_id p : platforms_) {
    // Room for one device is passed, while found receives the number available, so it may exceed 1
    // although only device is filled.
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, &found) == CL_SUCCESS && found) break;
  }
  if (!found) GTEST_SKIP() << "no device";
  // The way a delegate holding a table of function pointers calls them.
  struct {
    // decltype takes the exact function type from the header, so the stored pointer cannot drift
    // from the declaration.
    decltype(&clCreateContext) createContext = clCreateContext;
    decltype(&clEnqueueNDRangeKernel) enqueue = clEnqueueNDRangeKernel;
  } table;
  cl_int err = 0;
  cl_context ctx = table.createContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_command_queue queue = clCreateCommandQueueWithProperties(ctx, device, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const char *source = "__kernel void twice(__global float *v) { v[get_global_id(0)] *= 2.0f; }";
  cl_program program = clCreateProgramWithSource(ctx, 1, &source, nullptr, &err);
  ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "twice", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  float data[16];
  for (int i = 0; i < 16; ++i) data[i] = i + 0.5f;
  // The contents are copied at creation, so the kernel's results reach data only through the read
  // below.
  cl_mem buffer =
      clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof data, data, &err);
  // A __global pointer argument is set by passing the address and size of the cl_mem handle, not
  // of the floats.
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof buffer, &buffer), CL_SUCCESS);
  size_t global = 16;
  // Sixteen work items each double one element; the null local size leaves the grouping to the
  // driver.
  ASSERT_EQ(table.enqueue(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
            CL_SUCCESS);
  // The queue has default properties and runs in order, so the read follows the kernel. CL_TRUE
  // blocks until data is filled.
  ASSERT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof data, data, 0, nullptr, nullptr),
            CL_SUCCESS);
  // Halves and their doubles are exact in float, so equality holds: element 3 goes from 3.5 to 7.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 2 * (i + 0.5f));
  clReleaseMemObject(buffer);
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  clReleaseCommandQueue(queue);
  clReleaseContext(ctx);
}

}  // namespace
