// The records of the neural-network library, shared by its sources and reached by its tests;
// nothing outside the library sees their layout.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>

#include "zynmind/classify.h"
#include "zynmind/layers.h"
#include "zynmind/loader.h"
#include "zynmind/network.h"
#include "zynmind/riff.h"
#include "zynmind/runtime.h"
#include "zynsal/hashmap.h"

struct ZynCNNLayerClass {
  char *name;
  ZynCNNLayerRegistry *registry;
  ZynCNNCreateFn create;
  ZynCNNDestroyFn destroy;
  ZynCNNPrepareFn prepare;
  ZynCNNSaveParamsFn saveParams;
  ZynCNNLoadParamsFn loadParams;
  ZynCNNForwardSetFn forwardSet;
  ZynCNNForwardOneFn forwardOne;
};

struct ZynCNNLayerRegistry {
  ZynHashmap *classes;  // name -> ZynCNNLayerClass * (plain pointers, never freed)
  std::mutex lock;      // registration may come late, from any thread
};

struct ZynCNNLayer {
  ZynCNNLayerClass *cls;
  void *priv;
  void *user;
  ZynHashmap *attributes;  // name -> AttributeRecord *, insertion order; made on the first set
};

struct ZynCNN {
  ZynGraph *graph;
  ZynGraphNode *root;
  ZynHashmap *labels;  // int key -> NUL-terminated bytes
};

struct ZynCNNFlow {
  ZynCNN *network;
  ZynGraphIterator *iterator;
};

// The GPU context of a runtime: state 0 new, 1 ready, -1 failed.
struct ZynCNNGpuHolder {
  int32_t state = 0;
  void *context = nullptr;  // ZynGPUContext
};

struct ZynCNNRuntime {
  bool prepared = false;
  ZynCNN *network = nullptr;
  ZynCNNFlow *flow = nullptr;
  ZynHashmap *options = nullptr;    // name -> ZynValue
  ZynHashmap *outputs = nullptr;    // {from node, to node} -> ZynMatrixSet
  ZynHashmap *layerData = nullptr;  // {layer, slot} -> record with data and destructor
  ZynHashmap *profile = nullptr;    // name -> uint64_t microseconds, insertion order
  bool sse2 = false, sse3 = false, sse4 = false, neon = false;
  ZynMP *pool = nullptr;
  int32_t workers = -1;
  int32_t cpus = -1, concurrency = -1, intra = -1, inter = -1;
  struct ZynCLContext *opencl = nullptr;
  bool openclEnabled = false;
  ZynCNNGpuHolder gpu;
  bool gpuEnabled = false;
};

struct ZynCNNClassify {
  int32_t count;
  struct Entry {
    int32_t cls;
    float score;
  } * entries;
};

namespace zynmind::detail {

inline constexpr const char *kTagConvnet = "zynmind::convnet";
inline constexpr const char *kTagRuntime = "zynmind::runtime";
inline constexpr const char *kTagLayer = "zynmind::layer";
inline constexpr const char *kRootName = "[root]";

// The largest matrix a class makes from its parameters (floats): a model file of a few bytes must
// not make the library zero gigabytes.
inline constexpr int64_t kMaxClassMatrixValues = int64_t(1) << 28;
// The most values one layer's output may hold: a model's parameters (padding, strides) cannot
// make a run allocate more.
inline constexpr int64_t kMaxLayerOutputValues = int64_t(1) << 26;
// Bounds of a data layer's input size.
inline constexpr int32_t kMaxInputSide = 32768;
inline constexpr int32_t kMaxInputChannels = 4095;

// The attribute value of an attribute map entry.
struct AttributeRecord {
  ZynCNNValue value;
};

// Registration of the built-in classes, in the registry's order; each returns the class or null.
ZynCNNLayerClass *registerDataClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerFullConnectClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerReluClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerScaleClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerSoftmaxClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerFlattenClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerDropoutClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerConvolutionClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerSplitClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerConcatClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerResponseNormClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerMaxPoolClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerAveragePoolClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerSlideClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerNetworkInNetworkClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerNmsClass(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *registerSsdAnchorsClass(ZynCNNLayerRegistry *registry);

// The best boxes of boxes [N, 4] and scores [S] (and features [S, f]) as a new tensor set of
// boxes [n, 4], scores [n] (and features [n, f]); null without result.
ZynTensorSet *selectedSet(ZynTensor *boxes, ZynTensor *features, ZynTensor *scores, int32_t k,
                          float lower, float upper, float threshold, float sigma);

// A zero-filled matrix a class keeps as an attribute (rows not padded); null when the size is
// refused, or when it passes what is left of the calling thread's model budget.
ZynMatrix *newClassMatrix(int64_t rows, int64_t columns, int64_t channels);

// While alive, the class matrices made on this thread may hold at most `values` floats in all
// (or what is left of an enclosing budget, when that is less): the few bytes of a model file's
// parameter blocks cannot ask for more memory than that.
class ModelBudget {
 public:
  explicit ModelBudget(int64_t values);
  ~ModelBudget();
  ModelBudget(const ModelBudget &) = delete;
  ModelBudget &operator=(const ModelBudget &) = delete;
  // Takes n values from the budget of this thread; false (nothing taken) when they do not fit.
  static bool take(int64_t n);

 private:
  int64_t saved_;
};
inline constexpr int64_t kModelBudgetValues = int64_t(1) << 28;
// Adds a node of a new layer of the class; null (nothing left behind) on failure. The layer is
// handed to setup before it joins the network; a non-zero result refuses it.
ZynGraphNode *addLayerNode(ZynCNN *network, const char *name, const char *className,
                           int (*setup)(ZynCNNLayer *layer, void *data), void *data);
// The private block of the layer when the layer is of the class, else null.
void *privateOf(const ZynCNNLayer *layer, const char *className);

// Reads up to n bytes of the stream's start and pushes them back; how many were read.
int64_t peekBytes(ZynStream *stream, uint8_t *buffer, int64_t n);

// ---- Runtime ----

// Prepare steps 2 and 3 (OpenCL context, GPU context) and their release at destruction.
void prepareAccelerators(ZynCNNRuntime *runtime);
void releaseAccelerators(ZynCNNRuntime *runtime);
// Makes the GPU context of a runtime's GPU holder (a ZynGPUContext, or null when none can be made).
using GpuContextFactory = void *(*)();
// Replaces the GPU layer's off-screen context creation; null restores it.
void setGpuContextFactoryForTests(GpuContextFactory factory);

// Runs one tensor through the runtime; the output set (new reference) or null.
ZynTensorSet *runOne(ZynCNNRuntime *runtime, ZynTensor *input);

// ---- Layer records shared with the OpenCL back end ----

// The convolution's parameters, in the order of its parameter record.
struct ConvParams {
  int32_t outputs;
  int32_t strideX, strideY;
  int32_t padX, padY;
  int32_t kernelH, kernelW;
  int32_t channels;
  int32_t groups;
  int32_t relu;
};
// The re-laid filters of one runtime (layer data slot 1): row i holds filters 4i to 4i+3
// interleaved.
struct ConvRelaid {
  ZynMatrix *matrix;
  int32_t pack;
};
inline constexpr int32_t kConvFilterSlot = 1;

struct FullConnectParams {
  int32_t inputs;
  int32_t outputs;
  int32_t relu;
};

// ---- Runtime seams ----

// Replaces the processor count the runtime reads (n <= 0: no processor information); a negative
// `reset` restores the system's count.
void setCpuCountForTests(int32_t n, bool reset);
// Switches a runtime's SSE2 path (the generic build computes when it is off).
void setRuntimeSSE2(ZynCNNRuntime *runtime, bool on);
// The number of layer data entries.
uint32_t layerDataCount(ZynCNNRuntime *runtime);

// ---- Kernels ----

// The dot product of the full-connect layer: blocks of 16 in four four-lane accumulators, then
// blocks of 4, then the lanes, then the last products; both builds give the same bits.
float dotGeneric(const float *a, const float *b, int32_t n);
float dotSSE2(const float *a, const float *b, int32_t n);
// x^b on the float's bits (the response norm's approximation for |b| <= 1).
float powerApprox(float x, float b);

// ---- OpenCL back end ----

// The work-group size of a launch from the kernel's work-group size and its preferred multiple.
size_t openclLocalSize(size_t kernelGroupSize, size_t preferredMultiple);
// count rounded up to a multiple of local.
size_t openclGlobalSize(size_t count, size_t local);

}  // namespace zynmind::detail

// The OpenCL context of a runtime: the devices found, the chosen one, its context and queue, and
// the events still pending. Every OpenCL call goes through the binder; none of these ends the
// process, and failures are logged under "zynmind::cl".
struct ZynCLContext;

ZynCLContext *ZynCLContext_new();
void ZynCLContext_free(ZynCLContext *context);
// Finds the devices, logs them, chooses one (the last GPU, else the first device), and makes a
// context and a queue for it. 0 once set up, and also when only the context could not be made
// (the context then stays unready); -1 without library, platform or device.
int ZynCLContext_setup(ZynCLContext *context);
int ZynCLContext_isReady(const ZynCLContext *context);
cl_device_id ZynCLContext_getDevice(const ZynCLContext *context);
cl_command_queue ZynCLContext_getQueue(const ZynCLContext *context);
// A buffer of the matrix's rows x row pitch floats; null on failure.
cl_mem ZynCLContext_newBuffer(ZynCLContext *context, const ZynMatrix *matrix, cl_mem_flags flags);
// A non-blocking write from, or a blocking read into, the matrix; rows are copied one by one
// unless they are packed, so nothing past a view is read or written. 0 or -1.
int ZynCLContext_write(ZynCLContext *context, cl_mem buffer, const ZynMatrix *matrix);
int ZynCLContext_read(ZynCLContext *context, cl_mem buffer, ZynMatrix *matrix);
// Keeps the event until the next wait (one that cannot be kept is waited for at once); 0 or -1.
int ZynCLContext_addEvent(ZynCLContext *context, cl_event event);
// Waits for every pending event and releases them; 0 or -1.
int ZynCLContext_waitAll(ZynCLContext *context);
// The program built from the source for the chosen device; null (with the build log in the log).
cl_program ZynCLContext_buildProgram(ZynCLContext *context, const char *source);
// 0 for a zero status; otherwise logs "-- Error at <line>:  <text>" and returns -1.
int ZynCLContext_check(ZynCLContext *context, cl_int status, int line);

// The layers' OpenCL side. Preparation builds the layer's kernel and uploads its weights into
// layer data slot 2 (-1 when the runtime's OpenCL path is off or something fails); a run returns
// non-zero when it computed the output, 0 to let the CPU compute it.
int ZynCNNConvolution_prepareOpenCL(ZynCNNRuntime *runtime, ZynCNNLayer *layer);
int ZynCNNFullConnect_prepareOpenCL(ZynCNNRuntime *runtime, ZynCNNLayer *layer);
int ZynCNNConvolution_runOpenCL(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrix *input,
                                ZynMatrix *output, int32_t relu);
int ZynCNNFullConnect_runOpenCL(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrix *input,
                                ZynMatrix *output, int32_t relu);
