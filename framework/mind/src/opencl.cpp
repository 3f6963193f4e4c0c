// The OpenCL back end: device discovery and choice, a context and queue per runtime, buffers that
// hold matrices, pending events, program builds, and the "convolution" and "fullconnect" kernels
// carried here as OpenCL C. Every call goes through the binder, and no failure ends the process:
// it is logged and the layer is left to the CPU.
#include <cstring>
#include <mutex>
#include <new>

#include "zynbinder/stub_opencl.h"
#include "zynmind_internal.h"
#include "zynsal/array.h"
#include "zynsal/clock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

// One runtime's OpenCL state. ZynCLContext_setup fills it and ZynCLContext_free tears it down. The
// fields hold raw handles, so the struct must not be copied: two copies would release the same
// context, queue and events.
struct ZynCLContext {
  // Becomes 1 only once both context and queue exist, so code that has passed ZynCLContext_isReady
  // may use either without a null check.
  int32_t state = 0;  // 0 new, 1 ready
  // Device handles of all platforms in the order they were found; the position in this list is the
  // device number in the log.
  ZynArray *devices = nullptr;
  // Index into devices, -1 while none is chosen. It means nothing without the list it was taken
  // from, so the two are reset together.
  int32_t chosen = -1;
  // Holds one owned reference per pending command. ZynCLContext_waitAll is where these are waited
  // for and released.
  ZynArray *events = nullptr;  // made on first use
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  size_t maxItems[2] = {1, 1};
  size_t maxItems2 = 1;
};

namespace {

constexpr const char *kTagCL = "zynmind::cl";
constexpr const char *kTagConv = "zynmind::conv_cl";
constexpr const char *kTagFC = "zynmind::fc_cl";
// Must differ from kConvFilterSlot: a convolution layer keeps its relaid filters and its kernel
// record at the same time, and the second is built from the first.
constexpr int32_t kKernelSlot = 2;
// Lets the device's compiler reorder sums and assume finite values, so results may differ from the
// CPU's in the last bits. No VECSIZE is defined here, so each source falls back to its own
// default, 4 for the convolution and 8 for the full connection.
constexpr const char *kBuildOptions = "-cl-fast-relaxed-math";
// Longest device text asked for, without the terminator that logDeviceText adds room for. A longer
// property makes the query fail and is logged as empty.
constexpr size_t kInfoText = 10240;
// Caps how much of a compiler's log reaches our log; the whole text is still fetched first.
constexpr size_t kBuildLogMax = 16384;

// ---- Kernel sources ----

// Vector types for VECSIZE 16, 8, 4 or 2: the type, its load and the sum of its components.
#define ZYNMIND_CL_VECTORS                                               \
  "#define CSUM2(v) ((v).x + (v).y)\n"                                   \
  "#define CSUM4(v) (CSUM2((v).lo) + CSUM2((v).hi))\n"                   \
  "#define CSUM8(v) (CSUM4((v).lo) + CSUM4((v).hi))\n"                   \
  "#define CSUM16(v) (CSUM8((v).lo) + CSUM8((v).hi))\n"                  \
  "#if VECSIZE == 16\n"                                                  \
  "#define VFLOAT float16\n#define VLOAD vload16\n#define CSUM CSUM16\n" \
  "#elif VECSIZE == 8\n"                                                 \
  "#define VFLOAT float8\n#define VLOAD vload8\n#define CSUM CSUM8\n"    \
  "#elif VECSIZE == 4\n"                                                 \
  "#define VFLOAT float4\n#define VLOAD vload4\n#define CSUM CSUM4\n"    \
  "#else\n"                                                              \
  "#define VFLOAT float2\n#define VLOAD vload2\n#define CSUM CSUM2\n"    \
  "#endif\n"

// One work item computes four consecutive output channels at one output position. The window is
// clipped to the input, so padding adds nothing and nothing outside the input is read; positions
// are computed in 64 bits, as strides may be near the 32-bit limit.
constexpr const char kConvSource[] =
    "#ifndef VECSIZE\n#define VECSIZE 4\n#endif\n" ZYNMIND_CL_VECTORS R"CL(
__kernel void convolution(int nkernels, int kernel_rows, int kernel_cols, int wpitch,
                          int wpacksize, int channels, int groups, int stridey, int stridex,
                          int pady, int padx, int arows, int acols, int achannels, int apitch,
                          int brows, int bcols, int bchannels, int bpitch, int relu,
                          __global const float *w, __global const float *bias,
                          __global const float *a, __global float *b) {
  const long plane = (long)brows * bcols;
  const long id = get_global_id(0);
  const long first = (id / plane) * wpacksize;
  const long position = id % plane;
  const int row = (int)(position / bcols), col = (int)(position % bcols);
  if (first + 4 > nkernels || row >= brows) return;
  const int cpg = channels / groups;
  const int group = (int)(first / (nkernels / groups));
  const long top = (long)row * stridey - pady, left = (long)col * stridex - padx;
  const int ky0 = top < 0 ? (int)-top : 0;
  const int kx0 = left < 0 ? (int)-left : 0;
  const int ky1 = top + kernel_rows > arows ? (int)(arows - top) : kernel_rows;
  const int kx1 = left + kernel_cols > acols ? (int)(acols - left) : kernel_cols;
  __global const float *filters = w + (first / wpacksize) * (long)wpitch;
  float4 s0 = vload4(0, bias + first);
  float4 s1 = (float4)(0.0f), s2 = (float4)(0.0f), s3 = (float4)(0.0f);
  for (int ky = ky0; ky < ky1; ++ky) {
    __global const float *in_row = a + (top + ky) * (long)apitch;
    for (int kx = kx0; kx < kx1; ++kx) {
      __global const float *in = in_row + (left + kx) * (long)achannels + (long)group * cpg;
      __global const float *f = filters + (long)(ky * kernel_cols + kx) * cpg * 4;
      int c = 0;
      for (; c + 4 <= cpg; c += 4) {
        const float4 v = vload4(0, in + c);
        s0 += vload4(0, f + 4 * c) * v.x;
        s1 += vload4(0, f + 4 * c + 4) * v.y;
        s2 += vload4(0, f + 4 * c + 8) * v.z;
        s3 += vload4(0, f + 4 * c + 12) * v.w;
      }
      for (; c < cpg; ++c) s0 += vload4(0, f + 4 * c) * in[c];
    }
  }
  float4 sum = (s0 + s1) + (s2 + s3);
  if (relu) sum = fmax(sum, (float4)(0.0f));
  vstore4(sum, 0, b + (long)row * bpitch + (long)col * bchannels + first);
}
)CL";

// Each group of nitemsperdot work items computes one output: its items share the row's vector
// products, and the partial sums are reduced in local memory. Items past the outputs take part in
// the barriers only. A row's tail shorter than VECSIZE is summed element by element.
constexpr const char kFullConnectSource[] =
    "#ifndef VECSIZE\n#define VECSIZE 8\n#endif\n" ZYNMIND_CL_VECTORS R"CL(
__kernel void fullconnect(int nitemsperdot, int arows, int acols, int mcols, int apitch,
                          int mpitch, int bpitch, int relu, __global const float *M,
                          __global const float *bias, __global const float *A,
                          __global float *B, __local float *work) {
  const long gid = get_global_id(0);
  const int lid = get_local_id(0);
  const long k = gid / nitemsperdot;
  const int part = (int)(gid % nitemsperdot);
  const int nvec = (acols + VECSIZE - 1) / VECSIZE;
  float sum = 0.0f;
  if (k < mcols) {
    __global const float *m = M + k * mpitch;
    for (int v = part; v < nvec; v += nitemsperdot) {
      const int off = v * VECSIZE;
      if (off + VECSIZE <= acols) {
        sum += CSUM(VLOAD(0, m + off) * VLOAD(0, A + off));
      } else {
        for (int i = off; i < acols; ++i) sum += m[i] * A[i];
      }
    }
  }
  work[lid] = sum;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int s = nitemsperdot >> 1; s > 0; s >>= 1) {
    if (part < s) work[lid] += work[lid + s];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (part == 0 && k < mcols) {
    float r = bias[k] + work[lid];
    if (relu > 0) r = fmax(r, 0.0f);
    B[k] = r;
  }
}
)CL";

#undef ZYNMIND_CL_VECTORS

// ---- Error texts ----

struct ErrorText {
  // Compared for equality with the returned status, so each code should appear once: the search
  // stops at the first match.
  cl_int code;
  const char *text;
};

// Searched from top to bottom by ZynCLContext_check, so the order carries no meaning. A code that
// is not listed, such as -13, is still logged, but as unknown with its number.
constexpr ErrorText kErrors[] = {
    {-1, "Device not found."},
    {-2, "Device not available"},
    {-3, "Compiler not available"},
    {-4, "Memory object allocation failure"},
    {-5, "Out of resources"},
    {-6, "Out of host memory"},
    {-7, "Profiling information not available"},
    {-8, "Memory copy overlap"},
    {-9, "Image format mismatch"},
    {-10, "Image format not supported"},
    {-11, "Program build failure"},
    {-12, "Map failure"},
    {-30, "Invalid value"},
    {-31, "Invalid device type"},
    {-32, "Invalid platform"},
    {-33, "Invalid device"},
    {-34, "Invalid context"},
    {-35, "Invalid queue properties"},
    {-36, "Invalid command queue"},
    {-37, "Invalid host pointer"},
    {-38, "Invalid memory object"},
    {-39, "Invalid image format descriptor"},
    {-40, "Invalid image size"},
    {-41, "Invalid sampler"},
    {-42, "Invalid binary"},
    {-43, "Invalid build options"},
    {-44, "Invalid program"},
    {-45, "Invalid program executable"},
    {-46, "Invalid kernel name"},
    {-47, "Invalid kernel definition"},
    {-48, "Invalid kernel"},
    {-49, "Invalid argument index"},
    {-50, "Invalid argument value"},
    {-51, "Invalid argument size"},
    {-52, "Invalid kernel arguments"},
    {-53, "Invalid work dimension"},
    {-54, "Invalid work group size"},
    {-55, "Invalid work item size"},
    {-56, "Invalid global offset"},
    {-57, "Invalid event wait list"},
    {-58, "Invalid event"},
    {-59, "Invalid operation"},
    {-60, "Invalid OpenGL object"},
    {-61, "Invalid buffer size"},
    {-62, "Invalid mip-map level"},
    {-1001, "Code -1001: no GPU available?"},
    {-1024, "*clBLAS* Functionality is not implemented"},
    {-1023, "*clBLAS* Library is not initialized yet"},
    {-1022, "*clBLAS* Matrix A is not a valid memory object"},
    {-1021, "*clBLAS* Matrix B is not a valid memory object"},
    {-1020, "*clBLAS* Matrix C is not a valid memory object"},
    {-1019, "*clBLAS* Vector X is not a valid memory object"},
    {-1018, "*clBLAS* Vector Y is not a valid memory object"},
    {-1017, "*clBLAS* An input dimension (M,N,K) is invalid"},
    {-1016, "*clBLAS* Leading dimension A must not be less than the size of the first dimension"},
    {-1015, "*clBLAS* Leading dimension B must not be less than the size of the second dimension"},
    {-1014, "*clBLAS* Leading dimension C must not be less than the size of the third dimension"},
    {-1013, "*clBLAS* The increment for a vector X must not be 0"},
    {-1012, "*clBLAS* The increment for a vector Y must not be 0"},
    {-1011, "*clBLAS* The memory object for Matrix A is too small"},
    {-1010, "*clBLAS* The memory object for Matrix B is too small"},
    {-1009, "*clBLAS* The memory object for Matrix C is too small"},
    {-1008, "*clBLAS* The memory object for Vector X is too small"},
    {-1007, "*clBLAS* The memory object for Vector Y is too small"},
};

// ---- Library probe ----

// The entries this back end calls: a loader without one of them is treated as no loader, so no
// forwarder ever stops the process for a missing entry.
constexpr const char *kEntries[] = {
    "clBuildProgram",         "clCreateBuffer",           "clCreateCommandQueueWithProperties",
    "clCreateContext",        "clCreateKernel",           "clCreateProgramWithSource",
    "clEnqueueNDRangeKernel", "clEnqueueReadBuffer",      "clEnqueueReadBufferRect",
    "clEnqueueWriteBuffer",   "clEnqueueWriteBufferRect", "clGetDeviceIDs",
    "clGetDeviceInfo",        "clGetKernelWorkGroupInfo", "clGetPlatformIDs",
    "clGetProgramBuildInfo",  "clReleaseCommandQueue",    "clReleaseContext",
    "clReleaseEvent",         "clReleaseKernel",          "clReleaseMemObject",
    "clReleaseProgram",       "clSetKernelArg",           "clWaitForEvents",
};

// Runs before the first OpenCL call of a set-up. A missing library is an ordinary case and logged
// at debug level, while a library without a needed entry is a warning that names the first one
// absent. A new cl call in this back end needs its name in kEntries too, or this probe no longer
// covers it.
bool libraryPresent() {
  if (!ZynStubOpenCL_getGlobal()) {
    ZynLog_print(ZYN_LOG_DEBUG, kTagCL, "no OpenCL library found");
    return false;
  }
  // The queue entry clCreateCommandQueueWithProperties came with OpenCL 2.0, so a loader that
  // offers only the 1.x interface is turned down here.
  for (const char *name : kEntries) {
    if (!ZynStubOpenCL_getEntry(ZynStubOpenCL_indexOf(name))) {
      ZynLog_print(ZYN_LOG_WARNING, kTagCL, "the OpenCL library lacks %s", name);
      return false;
    }
  }
  return true;
}

// ---- Device report ----

template <typename T>
T deviceValue(cl_device_id device, cl_device_info what) {
  // T must be the exact type OpenCL defines for the property, since its size is passed as the room
  // for the answer; a type that is too small makes the query fail.
  T value{};
  // A failed query yields zero, which callers cannot tell from a real zero. The value is cleared
  // again in case the driver wrote part of it before failing.
  if (clGetDeviceInfo(device, what, sizeof value, &value, nullptr) != CL_SUCCESS) value = T{};
  return value;
}

void logDeviceText(cl_device_id device, cl_device_info what, const char *label) {
  // Taken from the heap because ten kilobytes is a lot for the stack of an arbitrary calling
  // thread. Without memory the line is simply left out of the report.
  char *text = static_cast<char *>(ZynMem_alloc(kInfoText + 1));
  if (!text) return;
  // The buffer does not start out cleared, so after a failed query it has to be made an empty
  // string before it is printed.
  if (clGetDeviceInfo(device, what, kInfoText, text, nullptr) != CL_SUCCESS) text[0] = 0;
  // The extra byte allocated above keeps this write in bounds and ends the text even if the driver
  // filled the whole buffer.
  text[kInfoText] = 0;
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  %s = %s", label, text);
  ZynMem_free(text);
}

// The type is a bit field, and the switch matches only a value with a single bit set. A device
// that reports GPU and DEFAULT together, 4 + 1 = 5, is logged as unknown, yet ZynCLContext_setup
// still sees its GPU bit because it tests with a mask.
const char *typeName(cl_device_type type) {
  switch (type) {
    case CL_DEVICE_TYPE_DEFAULT:
      return "default";
    case CL_DEVICE_TYPE_CPU:
      return "cpu";
    case CL_DEVICE_TYPE_GPU:
      return "gpu";
    case CL_DEVICE_TYPE_ACCELERATOR:
      return "accelerator";
    default:
      return "unknown";
  }
}

// Logs the device; its type.
cl_device_type reportDevice(int32_t index, cl_device_id device) {
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  -- device #%d --", index);
  logDeviceText(device, CL_DEVICE_NAME, "DEVICE_NAME");
  logDeviceText(device, CL_DEVICE_VENDOR, "DEVICE_VENDOR");
  logDeviceText(device, CL_DEVICE_VERSION, "DEVICE_VERSION");
  logDeviceText(device, CL_DRIVER_VERSION, "DRIVER_VERSION");
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  AVAILABLE = %s",
               deviceValue<cl_bool>(device, CL_DEVICE_AVAILABLE) ? "true" : "false");
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  COMPILER_AVAILABLE = %s",
               deviceValue<cl_bool>(device, CL_DEVICE_COMPILER_AVAILABLE) ? "true" : "false");
  // A failed query gives type 0: logged as unknown and without the GPU bit, so such a device can
  // be chosen only as the first in the list.
  const cl_device_type type = deviceValue<cl_device_type>(device, CL_DEVICE_TYPE);
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  TYPE = %s", typeName(type));
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  DEVICE_MAX_COMPUTE_UNITS = %u",
               deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS));
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  DEVICE_MAX_CLOCK_FREQUENCY = %u",
               deviceValue<cl_uint>(device, CL_DEVICE_MAX_CLOCK_FREQUENCY));
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "  DEVICE_GLOBAL_MEM_SIZE = %llu",
               (unsigned long long)deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE));
  return type;
}

// Besides logging, this stores the work-item limits of the first two dimensions in the context.
// Queries that fail show up as zeros in the log and do not stop the set-up.
void reportChosen(ZynCLContext *cl, cl_device_id device) {
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "using OpenCL device #%d", cl->chosen);
  const cl_uint units = deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS);
  const size_t groupSize = deviceValue<size_t>(device, CL_DEVICE_MAX_WORK_GROUP_SIZE);
  const cl_uint dimensions = deviceValue<cl_uint>(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
  // The query writes one size_t per dimension, so the count must fit the 64 entries of the local
  // array. Outside this range the sizes are not asked for and maxItems keeps its values.
  if (dimensions > 2 && dimensions <= 64) {
    size_t sizes[64] = {};
    if (clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(size_t) * dimensions, sizes,
                        nullptr) == CL_SUCCESS) {
      for (int d = 0; d < 2; ++d) {
        cl->maxItems[d] = sizes[d];
        ZynLog_print(ZYN_LOG_INFO, kTagCL, "max_work_item_size[%d] = %d", d, (int)sizes[d]);
      }
    }
  }
  const cl_ulong cache = deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE);
  const cl_ulong global = deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE);
  const cl_ulong local = deviceValue<cl_ulong>(device, CL_DEVICE_LOCAL_MEM_SIZE);
  const cl_uint constants = deviceValue<cl_uint>(device, CL_DEVICE_MAX_CONSTANT_ARGS);
  const cl_ulong constantBytes = deviceValue<cl_ulong>(device, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE);
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "max_compute_units=%d", (int)units);
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "memory local=%llu global=%llu cache=%llu",
               (unsigned long long)local, (unsigned long long)global, (unsigned long long)cache);
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "max_work_group_size = %llu", (unsigned long long)groupSize);
  ZynLog_print(ZYN_LOG_INFO, kTagCL, "max constants %u arguments, %llu byte", constants,
               (unsigned long long)constantBytes);
}

// Appends the platform's devices; false when the list cannot hold them.
bool collectDevices(ZynCLContext *cl, int32_t index, cl_platform_id platform) {
  // The usual OpenCL pair of calls: the first one asks only for the number of devices, the second
  // fills an array of that size.
  cl_uint count = 0;
  // A platform without devices answers with an error code rather than a zero count. Both are
  // treated as an empty platform and return true, so the search goes on with the next one.
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS ||
      count == 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTagCL, "no OpenCL device found for platform #%d", index);
    return true;
  }
  auto *ids = static_cast<cl_device_id *>(ZynMem_calloc(count, sizeof(cl_device_id)));
  // An allocation failure is carried in ok instead of returning at once, so it ends in the same
  // cleanup and message as a failed append.
  bool ok = ids != nullptr;
  cl_uint got = 0;
  if (ok && clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids, &got) != CL_SUCCESS) got = 0;
  // The second call reports how many devices are available, which may exceed the room given if one
  // appeared between the calls. Only count entries of ids were filled.
  if (got > count) got = count;
  if (ok && got > 0) {
    ZynLog_print(ZYN_LOG_INFO, kTagCL, "found %d device(s) for platform #%d", (int)got, index);
  }
  // A device handle is a pointer, so it is stored as the array's element itself. The loop ends at
  // the first failed append; the handles already added stay in the list, which the next set-up or
  // ZynCLContext_free releases.
  for (cl_uint i = 0; ok && i < got; ++i) ok = ZynArray_append(cl->devices, ids[i]) == 0;
  ZynMem_free(ids);
  if (!ok) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "can't allocate memory for list of OpenCL devices");
  }
  return ok;
}

// ---- Buffers ----

size_t matrixBytes(const ZynMatrix *m) {
  // Counts whole strides, so the device buffer has the same row layout as the host matrix and the
  // kernels can be given the host's strides as pitches. With 3 rows of 20 floats and a stride of
  // 32 this is 3 * 32 * 4 = 384 bytes. Widening each factor first keeps the product out of 32-bit
  // arithmetic.
  return size_t(ZynMatrix_getHeight(m)) * size_t(ZynMatrix_getStride(m)) * sizeof(float);
}

// A matrix the kernels can take: floats in one plane.
bool plainMatrix(const ZynMatrix *m) {
  // The null test comes first and guards the calls after it. Empty matrices are refused because
  // OpenCL does not create a buffer of zero bytes.
  return m && ZynMatrix_isFloat(m) && ZynMatrix_getPlaneCount(m) == 1 &&
         ZynMatrix_getHeight(m) > 0 && ZynMatrix_getRowLength(m) > 0;
}

// Takes the handle by reference and clears it, so releasing twice, or releasing one that was never
// made, does nothing.
void releaseBuffer(cl_mem &buffer) {
  if (buffer) clReleaseMemObject(buffer);
  buffer = nullptr;
}

// A non-blocking write from, or a blocking read into, the matrix, its event kept pending; 0 or -1.
int transfer(ZynCLContext *cl, cl_mem buffer, ZynMatrix *m, bool write) {
  // Shared by ZynCLContext_write and ZynCLContext_read. After a write returns 0 the copy may still
  // be running, so the matrix must stay alive and unchanged until ZynCLContext_waitAll has
  // returned; after a read the floats are already in place.
  if (!ZynCLContext_isReady(cl) || !buffer || !plainMatrix(m)) return -1;
  // Both lengths are in bytes, as the enqueue calls expect, while the matrix counts in floats.
  const size_t pitch = size_t(ZynMatrix_getStride(m)) * sizeof(float);
  const size_t row = size_t(ZynMatrix_getRowLength(m)) * sizeof(float);
  float *data = ZynMatrix_getRow(m, 0);
  cl_event event = nullptr;
  cl_int err;
  // With no gap between the rows the matrix is one contiguous block, and a single plain copy
  // covers it.
  if (pitch == row) {
    err = write ? clEnqueueWriteBuffer(cl->queue, buffer, CL_FALSE, 0, matrixBytes(m), data, 0,
                                       nullptr, &event)
                : clEnqueueReadBuffer(cl->queue, buffer, CL_TRUE, 0, matrixBytes(m), data, 0,
                                      nullptr, &event);
  } else {
    // A view's rows lie inside a larger buffer: only the view's own floats are copied.
    const size_t origin[3] = {0, 0, 0};
    // The first extent is in bytes, the second in rows, the third in slices. For 3 rows of 20
    // floats with a stride of 32 the region is {80, 3, 1} at a pitch of 128, so the 48 bytes after
    // each row are skipped. On a read this matters most: those bytes belong to the larger matrix
    // and must not be overwritten.
    const size_t region[3] = {row, size_t(ZynMatrix_getHeight(m)), 1};
    err = write ? clEnqueueWriteBufferRect(cl->queue, buffer, CL_FALSE, origin, origin, region,
                                           pitch, 0, pitch, 0, data, 0, nullptr, &event)
                : clEnqueueReadBufferRect(cl->queue, buffer, CL_TRUE, origin, origin, region, pitch,
                                          0, pitch, 0, data, 0, nullptr, &event);
  }
  // A refused enqueue produces no event, so there is nothing to wait for or release on this path.
  if (err != CL_SUCCESS) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "%s() failed with code %d",
                 write ? "clEnqueueWriteBuffer" : "clEnqueueReadBuffer", (int)err);
    return -1;
  }
  // The result can be ignored: when the event cannot be stored, ZynCLContext_addEvent waits for it
  // before it returns, so the copy is not left running untracked.
  ZynCLContext_addEvent(cl, event);
  return 0;
}

// ---- Layer kernels ----

// Layer data slot 2: the layer's program and kernel, its bias and weights on the device, and the
// shape they were uploaded with.
struct LayerKernel {
  cl_program program;
  cl_kernel kernel;
  cl_mem bias;
  cl_mem weights;
  int32_t weightsPitch;  // floats
  int32_t pack;          // output channels per work item (convolution)
  // Sizes at upload time, in rows and floats. The run functions compare them with the current
  // parameters, because a kernel given larger ones would read past the device buffers.
  int32_t weightRows, weightLength, biasLength;
};

// Serves both as the destructor registered with the layer slot and as the cleanup of a half-built
// record in prepareLayer. Each handle may therefore be null, which the zeroed allocation
// guarantees for steps not reached; data itself must not be null.
void dropLayerKernel(ZynCNNRuntime *, ZynCNNLayer *, int32_t, void *data) {
  auto *k = static_cast<LayerKernel *>(data);
  if (k->kernel) clReleaseKernel(k->kernel);
  if (k->program) clReleaseProgram(k->program);
  releaseBuffer(k->bias);
  releaseBuffer(k->weights);
  ZynMem_free(k);
}

// The one test the layer functions use for whether OpenCL is usable in this runtime; null makes
// them report failure.
ZynCLContext *contextOf(ZynCNNRuntime *rt) {
  return ZynCNNRuntime_isOpenCLReady(rt) ? rt->opencl : nullptr;
}

// Builds the kernel and uploads bias and weights into slot 2; 0 or -1.
int prepareLayer(ZynCNNRuntime *rt, ZynCNNLayer *layer, const char *source, const char *name,
                 ZynMatrix *bias, ZynMatrix *weights, int32_t pack) {
  ZynCLContext *cl = contextOf(rt);
  if (!cl) return -1;
  // A layer is prepared once. Later calls succeed without looking at the matrices, so weights
  // changed afterwards do not reach the device while the slot is filled.
  if (ZynCNNRuntime_getLayerData(rt, layer, kKernelSlot)) return 0;
  if (!plainMatrix(bias) || !plainMatrix(weights)) return -1;
  // Zeroed memory makes every handle start as null, which the checks below and dropLayerKernel
  // depend on.
  auto *k = static_cast<LayerKernel *>(ZynMem_calloc(1, sizeof(LayerKernel)));
  if (!k) return -1;
  cl_int err = CL_SUCCESS;
  k->program = ZynCLContext_buildProgram(cl, source);
  if (k->program) {
    // A failed creation is logged by the check and leaves the kernel null, and that alone makes
    // the steps below be skipped.
    k->kernel = clCreateKernel(k->program, name, &err);
    ZynCLContext_check(cl, err, __LINE__);
  }
  if (k->kernel) {
    k->bias = ZynCLContext_newBuffer(cl, bias, CL_MEM_READ_ONLY);
    k->weights = ZynCLContext_newBuffer(cl, weights, CL_MEM_READ_ONLY);
  }
  // Stops at the first missing buffer or failed write. The wait that follows stands to the left of
  // its && so that it runs even when ok is already false: the bias upload may have started before
  // the weights upload failed, and it still reads host memory.
  bool ok = k->bias && k->weights && ZynCLContext_write(cl, k->bias, bias) == 0 &&
            ZynCLContext_write(cl, k->weights, weights) == 0;
  // The writes read the matrices until they end.
  ok = ZynCLContext_waitAll(cl) == 0 && ok;
  // The kernels step through the weights with this pitch, which fits because the device buffer was
  // laid out with the host's stride.
  k->weightsPitch = ZynMatrix_getStride(weights);
  k->pack = pack;
  k->weightRows = ZynMatrix_getHeight(weights);
  k->weightLength = ZynMatrix_getRowLength(weights);
  k->biasLength = ZynMatrix_getRowLength(bias);
  // Once the slot accepts the record, the runtime owns it and releases it through dropLayerKernel.
  // If anything failed before, or the slot refuses it, the record is still ours and is dropped
  // here.
  if (!ok || !ZynCNNRuntime_setLayerData(rt, layer, kKernelSlot, k, dropLayerKernel)) {
    dropLayerKernel(rt, layer, kKernelSlot, k);
    return -1;
  }
  return 0;
}

// The input and output buffers of one launch; the destructor waits for what is still pending
// (a write may still read the input matrix) before it lets the buffers go.
struct Launch {
  ZynCLContext *cl;
  // Null until openLaunch creates them, so a launch that fails early is destroyed without harm.
  cl_mem in = nullptr, out = nullptr;
  explicit Launch(ZynCLContext *context) : cl(context) {}
  // Runs on every way out of a run function, including the early returns after a failed upload or
  // a refused argument.
  ~Launch() {
    ZynCLContext_waitAll(cl);
    releaseBuffer(in);
    releaseBuffer(out);
  }
  // A copy would release the same two buffers a second time in its own destructor.
  Launch(const Launch &) = delete;
  Launch &operator=(const Launch &) = delete;
};

// The work-group size for the kernel on the chosen device; 0 on failure.
size_t launchLocal(ZynCLContext *cl, cl_kernel kernel) {
  // The limit is asked for the kernel, not the device: a kernel that needs many registers or much
  // local memory may allow smaller groups than the device's maximum.
  size_t groupSize = 0, multiple = 0;
  cl_device_id device = ZynCLContext_getDevice(cl);
  if (ZynCLContext_check(cl,
                         clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE,
                                                  sizeof groupSize, &groupSize, nullptr),
                         __LINE__) != 0 ||
      ZynCLContext_check(
          cl,
          clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                   sizeof multiple, &multiple, nullptr),
          __LINE__) != 0) {
    // Zero is free to mean failure because openclLocalSize never returns it.
    return 0;
  }
  return openclLocalSize(groupSize, multiple);
}

// Uploads the input and makes the output buffer of the launch; the work-group size for the
// kernel, 0 on failure.
size_t openLaunch(Launch &run, cl_kernel kernel, const ZynMatrix *input, const ZynMatrix *output) {
  // The buffers are stored in run straight away, so they are released by its destructor even if a
  // later step here fails.
  run.in = ZynCLContext_newBuffer(run.cl, input, CL_MEM_READ_ONLY);
  // The buffer starts with undefined contents. That is harmless for the gaps between rows, as the
  // read back copies only the matrix's own floats.
  run.out = ZynCLContext_newBuffer(run.cl, output, CL_MEM_WRITE_ONLY);
  // The upload is only queued at this point. The input must stay as it is until the wait at the
  // start of launch, or the one in run's destructor.
  if (!run.in || !run.out || ZynCLContext_write(run.cl, run.in, input) != 0) return 0;
  return launchLocal(run.cl, kernel);
}

// Sets the kernel's arguments in order; false at the first one refused, which is logged with the
// caller's line.
class Arguments {
 public:
  // Built for a single launch: each call sets the next argument, so the chain at the call site
  // must follow the kernel's parameter list exactly in order, count and type. The line is passed
  // in because __LINE__ in here would be the same for every caller.
  Arguments(ZynCLContext *cl, cl_kernel kernel, int line) : cl_(cl), kernel_(kernel), line_(line) {}
  // Scalars go out as 32-bit integers, the size of an int in OpenCL C. The value is copied by
  // clSetKernelArg, so the address of a parameter is good enough.
  Arguments &operator()(cl_int v) { return set(sizeof v, &v); }
  Arguments &operator()(cl_mem v) { return set(sizeof v, &v); }
  // A size with a null value asks OpenCL to reserve that many bytes of local memory for each work
  // group instead of passing data.
  Arguments &local(size_t bytes) { return set(bytes, nullptr); }
  bool ok() const { return ok_; }

 private:
  Arguments &set(size_t size, const void *value) {
    // After a refusal the remaining arguments are skipped, so one mistake gives one log entry
    // rather than a row of them.
    if (ok_) {
      ok_ = ZynCLContext_check(cl_, clSetKernelArg(kernel_, index_, size, value), line_) == 0;
    }
    ++index_;
    return *this;
  }
  ZynCLContext *cl_;
  cl_kernel kernel_;
  int line_;
  cl_uint index_ = 0;
  bool ok_ = true;
};

// Launches the kernel over global items and reads the output into the matrix; 0 or -1.
int launch(ZynCLContext *cl, cl_kernel kernel, size_t global, size_t local, cl_mem out,
           ZynMatrix *output) {
  // Waits for the queued upload first. This also turns a failed upload into an error here, before
  // the kernel could work on incomplete input.
  if (ZynCLContext_waitAll(cl) != 0) return -1;
  cl_event event = nullptr;
  // One dimension with no offset. The global size is expected to be a multiple of the local one,
  // which both callers see to.
  cl_int err = clEnqueueNDRangeKernel(ZynCLContext_getQueue(cl), kernel, 1, nullptr, &global,
                                      &local, 0, nullptr, &event);
  if (ZynCLContext_check(cl, err, __LINE__) != 0) return -1;
  ZynCLContext_addEvent(cl, event);
  // The kernel is waited for separately, so an execution error is reported and the output matrix
  // is not overwritten with the results of a failed run.
  if (ZynCLContext_waitAll(cl) != 0 || ZynCLContext_read(cl, out, output) != 0) return -1;
  // The read was blocking, so the data has arrived; this wait picks up the read's status and
  // releases its event.
  return ZynCLContext_waitAll(cl);
}

}  // namespace

namespace zynmind::detail {

// Starts at the preferred multiple and doubles while the result stays within half of the kernel's
// limit. With a limit of 256 and a multiple of 32 it goes 32, 64, 128 and stops, since 256 exceeds
// 128. With a limit of 1 and a multiple of 8 no doubling happens and the final clamp gives 1. An
// unknown multiple gives 1, and an unknown limit leaves the multiple unchanged.
size_t openclLocalSize(size_t kernelGroupSize, size_t preferredMultiple) {
  if (preferredMultiple == 0) return 1;
  size_t local = preferredMultiple;
  while (local * 2 <= kernelGroupSize / 2) local *= 2;
  // A multiple above what the kernel allows would only fail the launch.
  if (kernelGroupSize > 0 && local > kernelGroupSize) local = kernelGroupSize;
  return local;
}

// Rounds the item count up to whole work groups. For 1000 items in groups of 64 this is 1063 / 64
// = 16 groups, so 1024 items; the kernel has to ignore the 24 extra ones. A local size of 0 leaves
// the count as it is and avoids the division.
size_t openclGlobalSize(size_t count, size_t local) {
  if (local == 0) return count;
  return (count + local - 1) / local * local;
}

}  // namespace zynmind::detail

// ---- Context ----

ZynCLContext *ZynCLContext_new() {
  void *memory = ZynMem_alloc(sizeof(ZynCLContext));
  // The allocator returns raw memory, so placement new is needed to run the member initializers,
  // such as chosen = -1. Null is returned when there is no memory.
  return memory ? new (memory) ZynCLContext() : nullptr;
}

void ZynCLContext_free(ZynCLContext *cl) {
  if (!cl) return;
  // Must come first: pending commands still use the queue, and their events are released here,
  // before the list that holds them goes away.
  ZynCLContext_waitAll(cl);
  if (cl->queue) clReleaseCommandQueue(cl->queue);
  if (cl->context) clReleaseContext(cl->context);
  ZynArray_release(cl->events);
  ZynArray_release(cl->devices);
  // Matches the placement new in ZynCLContext_new; the memory itself goes back to the allocator
  // afterwards.
  cl->~ZynCLContext();
  ZynMem_free(cl);
}

int ZynCLContext_setup(ZynCLContext *cl) {
  if (!cl) return -1;
  // Makes repeated calls cheap and keeps a working context and queue from being replaced while
  // buffers and kernels made with them are in use.
  if (cl->state == 1) return 0;
  if (cl->state != 0 || !libraryPresent()) return -1;
  // The loader and its drivers build their platform and device records on the first queries of
  // the process, and a second thread's queries meanwhile can see a device not yet filled in
  // (pocl: a null name, read by the report). Set-ups of several runtimes run one at a time.
  static std::mutex setupLock;
  std::lock_guard<std::mutex> hold(setupLock);
  cl_uint count = 0;
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTagCL, "no OpenCL platform found");
    return -1;
  }
  constexpr cl_uint kMaxPlatforms = 64;
  cl_platform_id platforms[kMaxPlatforms] = {};
  // The array has a fixed size, so platforms beyond the 64th are left out rather than written past
  // its end.
  if (count > kMaxPlatforms) count = kMaxPlatforms;
  cl_uint got = 0;
  // If the second query fails, got becomes 0 and the set-up ends below with the same result as
  // finding no device.
  if (clGetPlatformIDs(count, platforms, &got) != CL_SUCCESS) got = 0;
  if (got > count) got = count;
  // An earlier attempt that did not reach the ready state may have left a list behind. It is
  // replaced, and chosen is reset because it indexed the old one.
  ZynArray_release(cl->devices);
  cl->devices = ZynArray_new();
  cl->chosen = -1;
  if (!cl->devices) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "can't allocate memory for list of OpenCL devices");
    return -1;
  }
  for (cl_uint p = 0; p < got; ++p) {
    if (!collectDevices(cl, int32_t(p), platforms[p])) return -1;
  }
  const int32_t devices = int32_t(ZynArray_count(cl->devices));
  if (devices == 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTagCL, "no OpenCL device found");
    return -1;
  }
  for (int32_t i = 0; i < devices; ++i) {
    const cl_device_type type =
        reportDevice(i, static_cast<cl_device_id>(ZynArray_at(cl->devices, uint64_t(i))));
    // The first device is the fallback and each GPU found later replaces the choice, so the last
    // GPU in the list wins. For CPU, GPU, GPU the index goes 0, 1, 2; for CPU, GPU, CPU it stays
    // at 1.
    if (i == 0 || (type & CL_DEVICE_TYPE_GPU)) cl->chosen = i;
  }
  cl_device_id device = ZynCLContext_getDevice(cl);
  reportChosen(cl, device);
  cl_int err = CL_SUCCESS;
  cl->context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (!cl->context || err != CL_SUCCESS) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "clCreateContext() failed with code %d", (int)err);
    // Cleared so that ZynCLContext_free does not try to release a context that was not properly
    // created.
    cl->context = nullptr;
    return 0;
  }
  cl->queue = clCreateCommandQueueWithProperties(cl->context, device, nullptr, &err);
  if (!cl->queue || err != CL_SUCCESS) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "clCreateCommandQueueWithProperties() failed with code %d",
                 (int)err);
    // A context without a queue is of no use here. Releasing it and clearing both handles brings
    // the struct back to how it was before, with state still 0.
    clReleaseContext(cl->context);
    cl->context = nullptr;
    cl->queue = nullptr;
    return 0;
  }
  // Set last, after every step that can fail, since all buffer, transfer and program functions
  // rely on it.
  cl->state = 1;
  return 0;
}

int ZynCLContext_isReady(const ZynCLContext *cl) { return cl && cl->state == 1; }

cl_device_id ZynCLContext_getDevice(const ZynCLContext *cl) {
  // Before a choice is made the index is -1, which would turn into a huge position once cast to an
  // unsigned one.
  if (!cl || cl->chosen < 0) return nullptr;
  return static_cast<cl_device_id>(ZynArray_at(cl->devices, uint64_t(cl->chosen)));
}

cl_command_queue ZynCLContext_getQueue(const ZynCLContext *cl) { return cl ? cl->queue : nullptr; }

// Only reserves device memory; the matrix gives the size and its contents are sent by a separate
// ZynCLContext_write. The caller owns the buffer and must release it.
cl_mem ZynCLContext_newBuffer(ZynCLContext *cl, const ZynMatrix *m, cl_mem_flags flags) {
  if (!ZynCLContext_isReady(cl) || !plainMatrix(m)) return nullptr;
  cl_int err = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(cl->context, flags, matrixBytes(m), nullptr, &err);
  if (ZynCLContext_check(cl, err, __LINE__) != 0) {
    releaseBuffer(buffer);
    return nullptr;
  }
  return buffer;
}

int ZynCLContext_write(ZynCLContext *cl, cl_mem buffer, const ZynMatrix *m) {
  // The cast lets both directions share one function. It is sound because with write set the
  // matrix data is only read.
  return transfer(cl, buffer, const_cast<ZynMatrix *>(m), true);
}

int ZynCLContext_read(ZynCLContext *cl, cl_mem buffer, ZynMatrix *m) {
  return transfer(cl, buffer, m, false);
}

// Takes over the caller's reference to the event whether or not it can be stored, so the caller
// must not release it. Only a null context or a null event leaves everything untouched.
int ZynCLContext_addEvent(ZynCLContext *cl, cl_event event) {
  if (!cl || !event) return -1;
  if (!cl->events) cl->events = ZynArray_new();
  if (cl->events && ZynArray_append(cl->events, event) == 0) return 0;
  ZynLog_print(ZYN_LOG_ERROR, kTagCL, "failed to add push to events queue");
  // With no place to remember the event, it is waited for right here. Otherwise the caller could
  // free host memory that the command is still using. The result is -1 even if this wait succeeds.
  cl_int err = clWaitForEvents(1, &event);
  if (err != CL_SUCCESS) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "clWaitForEvents failed with code %d", (int)err);
  }
  clReleaseEvent(event);
  return -1;
}

int ZynCLContext_waitAll(ZynCLContext *cl) {
  if (!cl) return -1;
  const uint64_t count = ZynArray_count(cl->events);
  if (count == 0) return 0;
  // The array keeps its elements as consecutive pointers, and an event handle is a pointer, so its
  // storage can be passed as the event list without copying.
  auto *events = static_cast<cl_event *>(ZynArray_data(cl->events));
  const cl_int err = clWaitForEvents(cl_uint(count), events);
  // Released even when the wait reports an error, and the list is emptied right after, so each
  // event is let go exactly once and a failed command does not make the next wait fail again.
  for (uint64_t i = 0; i < count; ++i) clReleaseEvent(events[i]);
  ZynArray_clear(cl->events);
  if (err != CL_SUCCESS) {
    ZynLog_print(ZYN_LOG_ERROR, kTagCL, "clWaitForEvents(%d) failed with code %d", int(count),
                 (int)err);
    return -1;
  }
  return 0;
}

// Returns a program the caller has to release, or null after logging the compiler's messages.
cl_program ZynCLContext_buildProgram(ZynCLContext *cl, const char *source) {
  if (!ZynCLContext_isReady(cl) || !source) return nullptr;
  cl_int err = CL_SUCCESS;
  // No lengths are given, so the source must end with a zero byte, as the two kernel strings here
  // do.
  cl_program program = clCreateProgramWithSource(cl->context, 1, &source, nullptr, &err);
  if (ZynCLContext_check(cl, err, __LINE__) != 0) return nullptr;
  cl_device_id device = ZynCLContext_getDevice(cl);
  // Without a callback the build runs to its end inside this call, so the program can be used at
  // once. This can take a while, which is why layers build once and keep the result.
  if (clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr) == CL_SUCCESS) {
    return program;
  }
  ZynLog_print(ZYN_LOG_DEBUG, kTagCL, "failed to build program executable");
  size_t length = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &length) ==
          CL_SUCCESS &&
      length > 0) {
    char *text = static_cast<char *>(ZynMem_alloc(length + 1));
    if (text && clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, length, text,
                                      nullptr) == CL_SUCCESS) {
      // The length normally counts a terminator already; the extra byte covers a driver that
      // leaves it out.
      text[length] = 0;
      // Finds the end of the text without looking beyond the cap, and its result also fits the int
      // that the format's precision needs.
      const size_t shown = strnlen(text, kBuildLogMax);
      ZynLog_print(ZYN_LOG_ERROR, kTagCL, "%.*s", int(shown), text);
    }
    ZynMem_free(text);
  }
  clReleaseProgram(program);
  return nullptr;
}

// Turns an OpenCL status into 0 or -1 and logs failures with the line passed in, so callers can
// test the result directly without writing their own message.
int ZynCLContext_check(ZynCLContext *, cl_int status, int line) {
  if (status == CL_SUCCESS) return 0;
  for (const ErrorText &e : kErrors) {
    if (e.code == status) {
      ZynLog_print(ZYN_LOG_ERROR, kTagCL, "-- Error at %d:  %s", line, e.text);
      return -1;
    }
  }
  ZynLog_print(ZYN_LOG_ERROR, kTagCL, "-- Error at %d:  Unknown with code %d", line, (int)status);
  return -1;
}

// ---- Layers ----

int ZynCNNConvolution_prepareOpenCL(ZynCNNRuntime *rt, ZynCNNLayer *layer) {
  if (!contextOf(rt)) return -1;
  // Checked before the relaid filters are looked up, so a layer that is already prepared succeeds
  // without depending on that slot.
  if (ZynCNNRuntime_getLayerData(rt, layer, kKernelSlot)) return 0;
  auto *relaid = static_cast<ConvRelaid *>(ZynCNNRuntime_getLayerData(rt, layer, kConvFilterSlot));
  // The kernel computes with float4 and stores four channels at a time, so filters interleaved in
  // any other width would be read in the wrong order.
  if (!relaid || relaid->pack != 4) return -1;
  // Uploads the relaid filters, not the layer's own weights: each row holds the filters of four
  // outputs, with the four values for one input channel side by side.
  return prepareLayer(rt, layer, kConvSource, "convolution", ZynCNNLayer_getMatrix(layer, "bias"),
                      relaid->matrix, relaid->pack);
}

int ZynCNNFullConnect_prepareOpenCL(ZynCNNRuntime *rt, ZynCNNLayer *layer) {
  if (!contextOf(rt)) return -1;
  // Here the layer's weights are used as they are, one row per output, hence a pack of 1. The
  // check for an already prepared layer is left to prepareLayer.
  return prepareLayer(rt, layer, kFullConnectSource, "fullconnect",
                      ZynCNNLayer_getMatrix(layer, "bias"), ZynCNNLayer_getMatrix(layer, "weights"),
                      1);
}

int ZynCNNConvolution_runOpenCL(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrix *input,
                                ZynMatrix *output, int32_t relu) {
  ZynCLContext *cl = contextOf(rt);
  auto *k = static_cast<LayerKernel *>(ZynCNNRuntime_getLayerData(rt, layer, kKernelSlot));
  auto *p = static_cast<ConvParams *>(privateOf(layer, "convolution"));
  // Zero is the answer for not computed, here and on each failure below; a successful run returns
  // the output width, which is above zero.
  if (!cl || !k || !p) return 0;
  // Input channels seen by each filter: with 32 channels in 2 groups it is 16, and the second
  // group starts at channel 16.
  const int32_t cpg = p->channels / p->groups;
  // The kernel reads only what the uploaded filters and bias hold for these parameters.
  if (p->outputs != ZynMatrix_getChannels(output) || p->outputs % k->pack != 0 ||
      ZynMatrix_getChannels(input) != p->channels || !plainMatrix(input) || !plainMatrix(output) ||
      k->weightRows * k->pack < p->outputs ||
      int64_t(k->weightLength) != int64_t(p->kernelH) * p->kernelW * cpg * k->pack ||
      k->biasLength < p->outputs) {
    ZynLog_print(ZYN_LOG_ERROR, kTagConv, "invalid input parameters in convolution layer");
    return 0;
  }
  const uint64_t t0 = ZynClock_monotonicNanos();
  // Declared before anything is queued, so its destructor covers every return from here on.
  Launch run(cl);
  const size_t local = openLaunch(run, k->kernel, input, output);
  if (local == 0) return 0;
  const int32_t brows = ZynMatrix_getHeight(output), bcols = ZynMatrix_getWidth(output);
  // One work item per output position and pack of channels. A 13 x 13 output with 64 channels
  // needs 169 * 16 = 2704 items; with groups of 32 that becomes 85 * 32 = 2720. The 16 surplus
  // items compute a first channel of 64, fail the kernel's test against nkernels and return
  // without writing.
  const size_t global =
      openclGlobalSize(size_t(brows) * size_t(bcols) * size_t(p->outputs / k->pack), local);
  ZynLog_print(ZYN_LOG_INFO, kTagConv, "global=(%d) local=(%d)", int(global), int(local));
  // A refused argument is logged with this line, whichever argument of the chain it was.
  Arguments args(cl, k->kernel, __LINE__);
  // Follows the parameter list of the convolution kernel one by one: filter shape, strides and
  // padding as y before x, input shape, output shape, and the buffers last. Pitches are in floats.
  // Swapping two integers would go unnoticed by OpenCL and show only in the results.
  args(p->outputs)(p->kernelH)(p->kernelW)(k->weightsPitch)(k->pack)(p->channels)(p->groups)(
      p->strideY)(p->strideX)(p->padY)(p->padX)(ZynMatrix_getHeight(input))(
      ZynMatrix_getWidth(input))(ZynMatrix_getChannels(input))(ZynMatrix_getStride(input))(
      brows)(bcols)(ZynMatrix_getChannels(output))(ZynMatrix_getStride(output))(relu ? 1 : 0)(
      k->weights)(k->bias)(run.in)(run.out);
  if (!args.ok() || launch(cl, k->kernel, global, local, run.out, output) != 0) return 0;
  ZynLog_print(ZYN_LOG_INFO, kTagConv, "Convolution::OpenCL in %.2f ms",
               (ZynClock_monotonicNanos() - t0) / 1e6);
  // The rows have been read back into the output by now, as launch returns 0 only after the read
  // has finished.
  return bcols;
}

int ZynCNNFullConnect_runOpenCL(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrix *input,
                                ZynMatrix *output, int32_t relu) {
  ZynCLContext *cl = contextOf(rt);
  auto *k = static_cast<LayerKernel *>(ZynCNNRuntime_getLayerData(rt, layer, kKernelSlot));
  if (!cl || !k) return 0;
  const int32_t acols = ZynMatrix_getRowLength(input);
  // Equals the number of floats in an output row only because the check below demands a single
  // channel.
  const int32_t outputs = ZynMatrix_getWidth(output);
  // The input may be shorter than a weight row, as the kernel stops at acols, but not longer.
  // Likewise the outputs may be fewer than the rows and biases uploaded; one more would make the
  // kernel read past those buffers.
  if (ZynMatrix_getHeight(input) != ZynMatrix_getHeight(output) || !plainMatrix(input) ||
      !plainMatrix(output) || ZynMatrix_getChannels(output) != 1 || acols > k->weightLength ||
      outputs > k->weightRows || outputs > k->biasLength) {
    ZynLog_print(ZYN_LOG_ERROR, kTagFC, "invalid input parameters in fullconnect layer");
    return 0;
  }
  const uint64_t t0 = ZynClock_monotonicNanos();
  Launch run(cl);
  const size_t local = openLaunch(run, k->kernel, input, output);
  if (local == 0) return 0;
  const size_t global = local * size_t(outputs);
  // A group of items per output: past 2^31 items the launch would only be slow, so such layers
  // stay on the CPU.
  if (global > size_t(INT32_MAX)) return 0;
  ZynLog_print(ZYN_LOG_INFO, kTagFC, "global=(%d) local=(%d)", int(global), int(local));
  // The chain ends with local memory of one float per item of a group, because the kernel stores
  // each item's partial sum at its local id.
  Arguments args(cl, k->kernel, __LINE__);
  args(1)(ZynMatrix_getHeight(input))(acols)(outputs)(ZynMatrix_getStride(input))(k->weightsPitch)(
      ZynMatrix_getStride(output))(relu)(k->weights)(k->bias)(run.in)(run.out)
      .local(local * sizeof(float));
  if (!args.ok() || launch(cl, k->kernel, global, local, run.out, output) != 0) return 0;
  ZynLog_print(ZYN_LOG_INFO, kTagFC, "FullConnect::OpenCL in %.2f ms",
               (ZynClock_monotonicNanos() - t0) / 1e6);
  return outputs;
}
