// The OpenCL back end on the installed loader (pocl's CPU device here): the device report and
// choice, launch sizes, both kernels against the CPU path, and every failure leaving the layer to
// the CPU. Device choice and refused calls are shown with fakes put into the loaded table. It also
// runs under ThreadSanitizer: the device's threads read uploads while the layer waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "mind_support.h"
#include "stub_fakes.h"
#include "zynbinder/stub_opencl.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Runs the OpenCL back end from its set-up to its layer results and holds the results against the
// CPU path. The tests of the size helpers and of the status messages need no device; those of the
// OpenCL fixture are skipped where the loader or a platform is absent. runBoth feeds one network
// and one input to both paths, and the captured log then tells which path did the work. For device
// lists and refusals that the installed driver would not give, a Fake takes the place of a table
// entry at the index that entry finds.
bool platformHere() {
  if (!ZynStubOpenCL_getGlobal()) return false;
  cl_uint n = 0;
  return clGetPlatformIDs(0, nullptr, &n) == CL_SUCCESS && n > 0;
}

class OpenCL : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests of this fixture may count on a
  // loaded table and at least one platform.
  void SetUp() override {
    if (!platformHere()) GTEST_SKIP() << "no OpenCL platform here";
  }
};

int32_t entry(const char *name) { return ZynStubOpenCL_indexOf(name); }

// A network run on the CPU and with OpenCL: both outputs, and the log of the OpenCL run.
struct Both {
  std::vector<float> cpu, gpu;
  std::string log;
  bool ready = false;
};

// The CPU run comes before the capture opens, so the log holds only lines of the OpenCL run. The
// caller keeps n and x and releases them itself.
Both runBoth(ZynCNN *n, ZynMatrix *x) {
  Both b;
  b.cpu = runWithOpenCL(n, x, 0);
  LogCapture capture;
  b.gpu = runWithOpenCL(n, x, 1, &b.ready);
  b.log = capture.text();
  return b;
}

// The search goes on one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The local size starts at the multiple and doubles while it stays within half the group: 7, 14,
// 28, 56, 112 for a group of 300, as 224 would pass 150. A multiple equal to the group stays as it
// is (64), one above it is cut to the group (32 to 16), and a multiple of 0 gives 1.
TEST(OpenCLSizes, LocalSizeDoublesUpToHalfTheGroupAndGlobalRoundsUp) {
  struct Case {
    size_t group, multiple, local;
  } locals[] = {{256, 32, 128}, {4096, 8, 2048}, {64, 64, 64}, {1, 1, 1},
                {256, 0, 1},    {16, 32, 16},    {300, 7, 112}};
  for (const Case &c : locals) {
    EXPECT_EQ(zynmind::detail::openclLocalSize(c.group, c.multiple), c.local)
        << c.group << " " << c.multiple;
  }
  // 64 outputs (16 packs of four) on a 10 x 10 output.
  EXPECT_EQ(zynmind::detail::openclGlobalSize(10 * 10 * 64 / 4, 128), 1664u);
  // The global size goes up to the next multiple of the local size. The 1600 items above need 12.5
  // groups of 128, so 13 groups make 1664; 256 is a multiple already and must not grow.
  EXPECT_EQ(zynmind::detail::openclGlobalSize(256, 128), 256u);
  EXPECT_EQ(zynmind::detail::openclGlobalSize(1, 2048), 2048u);
}

// The check takes a null context, returns -1 for an error and puts the caller's number, 12 here,
// into the message. A status without a name of its own, such as -77, is logged by its code.
TEST(OpenCLErrors, StatusesAreNamedInTheLogAndNeverStopTheProcess) {
  struct Case {
    cl_int status;
    const char *text;
  } cases[] = {{CL_OUT_OF_RESOURCES, "-- Error at 12:  Out of resources"},
               {CL_INVALID_ARG_INDEX, "-- Error at 12:  Invalid argument index"},
               {CL_DEVICE_NOT_FOUND, "-- Error at 12:  Device not found."},
               {-1001, "-- Error at 12:  Code -1001: no GPU available?"},
               {-1017, "-- Error at 12:  *clBLAS* An input dimension (M,N,K) is invalid"},
               {-77, "-- Error at 12:  Unknown with code -77"}};
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(ZynCLContext_check(nullptr, c.status, 12), -1);
    EXPECT_EQ(log.count(zyntest::logLine('E', "zynmind::cl", c.text)), 1) << log.text();
  }
  LogCapture log;
  EXPECT_EQ(ZynCLContext_check(nullptr, CL_SUCCESS, 12), 0);
  EXPECT_EQ(log.text(), "");
}

// The counts are read after both set-up calls, so a second device report would double them. They
// also fix the machine: platform #0 must have exactly one device, a CPU.
TEST_F(OpenCL, SetUpReportsTheDevicesAndGetsReady) {
  LogCapture log;
  ZynCLContext *cl = ZynCLContext_new();
  ASSERT_EQ(ZynCLContext_setup(cl), 0);
  EXPECT_TRUE(ZynCLContext_isReady(cl));
  EXPECT_NE(ZynCLContext_getDevice(cl), nullptr);
  EXPECT_NE(ZynCLContext_getQueue(cl), nullptr);
  EXPECT_EQ(ZynCLContext_setup(cl), 0);  // once ready, nothing more is done
  ZynCLContext_free(cl);
  for (const char *line : {"using OpenCL device #0", "  TYPE = cpu", "  -- device #0 --",
                           "found 1 device(s) for platform #0", "  AVAILABLE = true",
                           "  COMPILER_AVAILABLE = true", "max_work_item_size[1] = "}) {
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  }
  EXPECT_EQ(log.count(zyntest::logLine('I', "zynmind::cl", "  DEVICE_NAME = ")), 1);
}

// Both runtimes share one network, which shows that the choice belongs to the runtime. One capture
// spans both prepares: the count is still 0 after the first, so the single device line comes from
// the second.
TEST_F(OpenCL, ThePathIsOnOnlyWhenAskedForAndSetUp) {
  ZynCNN *n = randomConvNetwork({4, 4, 4, 4, 1, 3, 3, 1, 1, 1, 1, 0}, 1);
  ZynCNNRuntime *off = ZynCNNRuntime_new(n);
  ZynCNNRuntime *on = ZynCNNRuntime_new(n);
  // The other tests ask with 1; a 2 has to turn the path on as well.
  ZynCNNRuntime_setOpenCL(on, 2);
  LogCapture log;
  ZynCNNRuntime_prepare(off);
  EXPECT_FALSE(ZynCNNRuntime_isOpenCLReady(off));
  EXPECT_EQ(log.count("using OpenCL device"), 0);
  ZynCNNRuntime_prepare(on);
  EXPECT_TRUE(ZynCNNRuntime_isOpenCLReady(on));
  EXPECT_EQ(log.count("using OpenCL device"), 1);
  ZynCNNRuntime_release(off);
  ZynCNNRuntime_release(on);
  ZynCNN_release(n);
}

// Device lists of one platform handed out by the fakes: device i is 0x200 + i of that type.
std::vector<cl_device_type> gFakeTypes;

// Serves both ways of calling: a null array asks for the count only, and a second call with room
// fetches the handle.
cl_int fakePlatforms(cl_uint n, cl_platform_id *platforms, cl_uint *count) {
  if (count) *count = 1;
  if (platforms && n > 0) platforms[0] = reinterpret_cast<cl_platform_id>(0x100);
  return CL_SUCCESS;
}

// The requested type is ignored and the whole list is handed out, at most n entries of it. An
// empty list still returns CL_SUCCESS with a count of 0, so the set-up has to notice the zero
// itself.
cl_int fakeDevices(cl_platform_id, cl_device_type, cl_uint n, cl_device_id *devices,
                   cl_uint *count) {
  if (count) *count = cl_uint(gFakeTypes.size());
  for (cl_uint i = 0; devices && i < n && i < gFakeTypes.size(); ++i) {
    devices[i] = reinterpret_cast<cl_device_id>(uintptr_t(0x200 + i));
  }
  return CL_SUCCESS;
}

cl_int fakeDeviceInfo(cl_device_id device, cl_device_info what, size_t size, void *value,
                      size_t *) {
  // Turns the handle back into its list index: 0x201 gives 1. A handle below 0x200 wraps to a huge
  // number and is refused by the same comparison.
  const size_t i = reinterpret_cast<uintptr_t>(device) - 0x200;
  if (i >= gFakeTypes.size()) return CL_INVALID_DEVICE;
  // Zeroing first gives a defined answer, 0 or an empty string, to the queries not handled below.
  memset(value, 0, size);
  if (what == CL_DEVICE_TYPE && size >= sizeof(cl_device_type)) {
    memcpy(value, &gFakeTypes[i], sizeof(cl_device_type));
  } else if (what == CL_DEVICE_NAME && size > 8) {
    strcpy(static_cast<char *>(value), "fake");
  }
  return CL_SUCCESS;
}

// Refuses every context, so the made-up device handles never reach the driver's own
// clCreateContext, which could not know them.
cl_context fakeCreateContext(const cl_context_properties *, cl_uint, const cl_device_id *,
                             void(CL_CALLBACK *)(const char *, const void *, size_t, void *),
                             void *, cl_int *err) {
  if (err) *err = CL_OUT_OF_RESOURCES;
  return nullptr;
}

TEST_F(OpenCL, TheLastGpuIsChosenElseTheFirstDevice) {
  ZynStub *stub = ZynStubOpenCL_getGlobal();
  bindertest::Fake platforms(stub, entry("clGetPlatformIDs"), (void *)fakePlatforms);
  bindertest::Fake devices(stub, entry("clGetDeviceIDs"), (void *)fakeDevices);
  bindertest::Fake info(stub, entry("clGetDeviceInfo"), (void *)fakeDeviceInfo);
  bindertest::Fake context(stub, entry("clCreateContext"), (void *)fakeCreateContext);
  const cl_device_type cpu = CL_DEVICE_TYPE_CPU, gpu = CL_DEVICE_TYPE_GPU;
  struct Case {
    std::vector<cl_device_type> types;
    int chosen;
  } cases[] = {{{cpu, gpu}, 1},
               {{gpu, gpu}, 1},
               {{gpu, cpu}, 0},
               {{cpu, cpu}, 0},
               {{cpu, gpu, CL_DEVICE_TYPE_ACCELERATOR}, 1}};
  // The cases part the rules from each other: {gpu, cpu} gives 0 because the last GPU wins and not
  // the last device, and the accelerator at the end of the final case does not count as a GPU.
  for (const Case &c : cases) {
    gFakeTypes = c.types;
    LogCapture log;
    ZynCLContext *cl = ZynCLContext_new();
    // The context cannot be made: the set-up still succeeds, but the context is not ready.
    EXPECT_EQ(ZynCLContext_setup(cl), 0);
    EXPECT_FALSE(ZynCLContext_isReady(cl));
    EXPECT_EQ(ZynCLContext_getDevice(cl),
              reinterpret_cast<cl_device_id>(uintptr_t(0x200 + c.chosen)));
    EXPECT_EQ(log.count("using OpenCL device #" + std::to_string(c.chosen)), 1) << log.text();
    // One type line per GPU in the list, so 2 for {gpu, gpu}: the report covers the devices that
    // were not chosen too.
    EXPECT_EQ(log.count("  TYPE = gpu"), (int)std::count(c.types.begin(), c.types.end(), gpu));
    // -5 is the value of CL_OUT_OF_RESOURCES, which the fake stores through err.
    EXPECT_EQ(log.count("clCreateContext() failed with code -5"), 1);
    ZynCLContext_free(cl);
  }
  gFakeTypes = {};
  LogCapture log;
  ZynCLContext *cl = ZynCLContext_new();
  EXPECT_EQ(ZynCLContext_setup(cl), -1);
  EXPECT_EQ(log.count("no OpenCL device found for platform #0"), 1);
  // This text is also the start of the platform message counted above, so 2 means that message and
  // one more for the set-up as a whole.
  EXPECT_EQ(log.count("no OpenCL device found"), 2);
  ZynCLContext_free(cl);
}

TEST_F(OpenCL, ConvolutionMatchesTheCpuPath) {
  // The values stand in the order height, width, channels, outputs, groups, kernel height and
  // width, vertical and horizontal stride, vertical and horizontal padding, ReLU. In the last two
  // shapes one stride is INT32_MAX, where adding it to any positive position would overflow 32
  // bits.
  std::vector<ConvSpec> shapes = {
      {7, 9, 3, 4, 1, 3, 3, 1, 1, 1, 1, 0},      // 3 channels
      {10, 10, 5, 8, 1, 3, 3, 2, 2, 1, 1, 1},    // strides, ReLU
      {4, 4, 6, 8, 2, 3, 3, 2, 2, 0, 0, 0},      // 2 groups of 3; the last window passes the edge
      {5, 5, 3, 4, 1, 5, 5, 2, 2, 2, 2, 0},      // windows clipped on every side
      {13, 11, 17, 12, 1, 5, 3, 1, 2, 2, 1, 0},  // blocks of four channels and a tail
      {9, 16, 9, 16, 1, 1, 1, 1, 1, 0, 0, 1},    // 1 x 1
      {6, 5, 12, 16, 4, 3, 3, 3, 3, 2, 2, 0},    // 4 groups, stride 3
      {3, 3, 1, 4, 1, 2, 2, 1, INT32_MAX, 0, 0, 0}, {3, 3, 1, 4, 1, 3, 3, INT32_MAX, 1, 2, 0, 0},
  };
  // The fixed seed repeats the same shapes on each run. Each pick moves the generator on, so
  // adding or reordering picks changes the shapes that follow.
  std::mt19937 gen(42);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int i = 0; i < 24; ++i) {
    ConvSpec s{};
    s.groups = pick(1, 3);
    // Channels are a multiple of the groups, and outputs a multiple of four per group: 3 groups
    // and a pick of 2 give 24 outputs, 8 for each group.
    s.c = s.groups * pick(1, 11);
    s.outputs = s.groups * 4 * pick(1, 3);
    s.kh = pick(1, 5);
    s.kw = pick(1, 5);
    s.sy = pick(1, 3);
    s.sx = pick(1, 3);
    // Padding stays below the kernel size, so the first window still touches the input: a kernel
    // of 3 with padding 2 covers rows -2 to 0.
    s.py = pick(0, s.kh - 1);
    s.px = pick(0, s.kw - 1);
    s.h = pick(1, 20);
    s.w = pick(1, 20);
    s.relu = pick(0, 1);
    shapes.push_back(s);
  }
  uint32_t seed = 1;
  for (const ConvSpec &s : shapes) {
    SCOPED_TRACE(testing::Message()
                 << s.h << "x" << s.w << "x" << s.c << " -> " << s.outputs << " in " << s.groups
                 << ", kernel " << s.kh << "x" << s.kw << ", strides " << s.sy << "/" << s.sx
                 << ", padding " << s.py << "/" << s.px);
    ZynCNN *n = randomConvNetwork(s, seed);
    ASSERT_NE(n, nullptr);
    ZynMatrix *x = randomMatrix(s.h, s.w, s.c, seed + 7);
    seed += 11;
    Both b = runBoth(n, x);
    ZynMatrix_release(x);
    ZynCNN_release(n);
    // The input may be smaller than the kernel, such as height 1 under a kernel of 5 without
    // padding. The network and the input are released before this line, so skipping leaks nothing.
    if (b.cpu.empty()) continue;  // no output at all for this shape
    ASSERT_TRUE(b.ready);
    int64_t where;
    EXPECT_TRUE(closeRelative(b.gpu, b.cpu, &where)) << "at " << where;
    // Equal values alone would not prove much, since a layer left to the CPU gives them too. This
    // line in the log shows that the kernel really ran.
    EXPECT_EQ(count(b.log, "Convolution::OpenCL in "), 1) << b.log;
    EXPECT_EQ(count(b.log, "global=("), 1);
  }
}

// The input count is h * w * c, so 2x3x5 means 30 inputs. The cases mix counts that divide by four
// (4, 8, 16, 100) with counts that leave a rest (1, 7, 13, 1001), and do the same for the outputs.
TEST_F(OpenCL, FullConnectMatchesTheCpuPath) {
  struct Case {
    int32_t h, w, c, outputs, relu;
  } cases[] = {{1, 1, 1, 4, 0},    {1, 7, 1, 5, 0},  {1, 13, 1, 3, 1},    {2, 3, 5, 9, 0},
               {1, 100, 1, 17, 1}, {4, 4, 3, 64, 0}, {1, 1001, 1, 10, 1}, {1, 2, 2, 7, 0},
               {3, 1, 2, 1, 0},    {1, 8, 1, 8, 0},  {1, 16, 1, 2, 1}};
  uint32_t seed = 3;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << "x" << c.c << " -> " << c.outputs);
    ZynCNN *n = randomFullConnectNetwork(c.h, c.w, c.c, c.outputs, c.relu, seed);
    ASSERT_NE(n, nullptr);
    ZynMatrix *x = randomMatrix(c.h, c.w, c.c, seed + 5);
    seed += 9;
    Both b = runBoth(n, x);
    ZynMatrix_release(x);
    ZynCNN_release(n);
    ASSERT_EQ(b.cpu.size(), size_t(c.outputs));
    int64_t where;
    EXPECT_TRUE(closeRelative(b.gpu, b.cpu, &where)) << "at " << where;
    EXPECT_EQ(count(b.log, "FullConnect::OpenCL in "), 1) << b.log;
    EXPECT_EQ(count(b.log, "global=("), 1);
  }
}

TEST_F(OpenCL, AFullConnectOfMoreItemsThanAnIntCountsStaysOnTheCpu) {
  // A work group of items per output: on pocl's groups of 2048, a million outputs make 2^31
  // items, whose indices wrapped to negative outputs written before the output buffer.
  ZynCNN *n = randomFullConnectNetwork(1, 2, 1, 1 << 20, 0, 31);
  ZynMatrix *x = randomMatrix(1, 2, 1, 32);
  Both b = runBoth(n, x);
  ASSERT_EQ(b.cpu.size(), size_t(1) << 20);
  int64_t where;
  EXPECT_TRUE(closeRelative(b.gpu, b.cpu, &where)) << "at " << where;
  // 2^20 outputs times 2048 is 2^31, one more than an int holds, and a wrapped size would print as
  // negative. The test does not ask which path ran, because with smaller groups the count fits and
  // OpenCL may take the layer.
  EXPECT_EQ(count(b.log, "global=(-"), 0) << b.log;
  ZynMatrix_release(x);
  ZynCNN_release(n);
}

TEST_F(OpenCL, AWindowOfASlideUploadsOnlyItsOwnRows) {
  // The slide passes a view of the middle columns (from column 4); the input's rows are packed,
  // so a copy of whole pitches from the view's first row would read past the input's buffer.
  const int32_t h = 6, w = 13, c = 5;
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", h, w, c);
  // The window is 13 - 8 = 5 columns wide, and centring it leaves (13 - 5) / 2 = 4 columns on each
  // side. The padded 3x3 convolution keeps that size, hence 6 * 5 * 8 = 240 outputs below.
  ZynGraphNode *slide = ZynCNN_addSlide(n, "slide", 0, w - 8);
  ZynGraphNode *conv = ZynCNN_addConvolution(n, "conv", 8, c, 1, 3, 3, 1, 1, 1, 1, 0);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, slide);
  ZynCNN_connect(n, slide, conv);
  fillRandom(ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, conv), "filter"), 5);
  fillRandom(ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, conv), "bias"), 6);
  ZynMatrix *x = ZynMatrix_create(h, w, c);
  fillRandom(x, 7);
  Both b = runBoth(n, x);
  ASSERT_EQ(b.cpu.size(), size_t(h) * (w - 8) * 8);
  int64_t where;
  EXPECT_TRUE(closeRelative(b.gpu, b.cpu, &where)) << "at " << where;
  EXPECT_EQ(count(b.log, "Convolution::OpenCL in "), 1) << b.log;
  ZynMatrix_release(x);
  ZynCNN_release(n);
}

TEST_F(OpenCL, AFailedBuildLogsItsBuildLog) {
  ZynCLContext *cl = ZynCLContext_new();
  ASSERT_EQ(ZynCLContext_setup(cl), 0);
  // Opened after the set-up, so the device report cannot supply the words searched for below.
  LogCapture log;
  EXPECT_EQ(ZynCLContext_buildProgram(cl, "__kernel void broken(__global float *v) { v[0] = ; }"),
            nullptr);
  EXPECT_EQ(log.count(zyntest::logLine('D', "zynmind::cl", "failed to build program executable")),
            1)
      << log.text();
  // The message counted above does not contain this word, so it has to come from the compiler's
  // own text.
  EXPECT_NE(log.text().find("error"), std::string::npos) << log.text();
  ZynCLContext_free(cl);
}

// Refuses argument 8 of any kernel (the convolution's horizontal stride, the full-connect
// weights) and passes the others on.
void *gRealSetKernelArg;
cl_int refuseArgument8(cl_kernel kernel, cl_uint index, size_t size, const void *value) {
  if (index == 8) return CL_INVALID_ARG_VALUE;
  // The table keeps entries as untyped pointers, so the saved one is cast back to the entry's type
  // before the call.
  return reinterpret_cast<decltype(&clSetKernelArg)>(gRealSetKernelArg)(kernel, index, size, value);
}

TEST_F(OpenCL, ARefusedKernelArgumentLeavesTheLayerToTheCpu) {
  ZynCNN *n = randomConvNetwork({8, 7, 6, 8, 1, 3, 3, 1, 1, 1, 1, 1}, 21);
  ZynGraphNode *conv = ZynCNN_findNode(n, "conv");
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", 8 * 7 * 8, 10, 0);
  ASSERT_NE(fc, nullptr);
  ZynCNN_connect(n, conv, fc);
  fillRandom(ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, fc), "weights"), 22);
  ZynMatrix *x = randomMatrix(8, 7, 6, 23);
  std::vector<float> cpu = runWithOpenCL(n, x, 0);
  ASSERT_EQ(cpu.size(), 10u);
  // Read the entry before the fake goes in. In the other order this would fetch refuseArgument8
  // itself, which would then call itself without end.
  gRealSetKernelArg = ZynStubOpenCL_getEntry(entry("clSetKernelArg"));
  bindertest::Fake refuse(ZynStubOpenCL_getGlobal(), entry("clSetKernelArg"),
                          (void *)refuseArgument8);
  LogCapture log;
  bool ready = false;
  std::vector<float> out = runWithOpenCL(n, x, 1, &ready);
  // The set-up succeeded, and a refused argument does not take that back: each layer falls back by
  // itself.
  EXPECT_TRUE(ready);
  EXPECT_EQ(out, cpu);  // computed by the CPU path itself
  // One message from the convolution and one from the full-connect layer, so the second layer
  // still tries OpenCL after the first was refused.
  EXPECT_EQ(log.count("Invalid argument value"), 2) << log.text();
  EXPECT_EQ(log.count("OpenCL in "), 0);
  ZynMatrix_release(x);
  ZynCNN_release(n);
}

}  // namespace
