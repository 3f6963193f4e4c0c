// TensorFlow Lite models: the layer class "tflite", which holds a whole model in one node and runs
// it through the library's C interface on the CPU, and the loader that recognises the flat
// buffer's file identifier "TFL3" at bytes 4 to 7. The library is bound at run time by the binder's
// "tflite" module; every entry is probed before the first call, so a missing library (or one
// lacking a call) fails the load with one line instead of stopping the process.
#include "zynmind/tflite.h"

#include <cstring>

#include "zynbinder/stub_tflite.h"
#include "zynbinder/tflite_api.h"
#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

constexpr const char *kTag = "zynmind::tflite";
constexpr const char *kTagUtils = "zynmind::tfliteutils";
// The runtime layer data slot of the interpreter record.
constexpr int32_t kInterpreterSlot = 0;
// Model bytes are counted in 32 bits by the log line and the library's own size checks.
constexpr int64_t kMaxModelBytes = INT32_MAX;

// The model record in the layer's user data: the bytes must outlive the library's model.
struct ModelRecord {
  TfLiteModel *model;
  uint8_t *bytes;
  int64_t count;
};

// The interpreter record of one runtime. The GPU delegate cannot be built here, so the GPU flag
// stays off and the record never holds a delegate; the destructor still honours the flag.
struct InterpreterRecord {
  TfLiteInterpreter *interpreter;
  bool gpu;
  // The interpreter reads the model's bytes until it is deleted, and the runtime's entry is keyed
  // by the layer: both stay valid while the record holds the layer.
  ZynCNNLayer *layer;
};

ModelRecord *modelOf(const ZynCNNLayer *layer) {
  return ZynCNNLayer_isClass(layer, "tflite")
             ? static_cast<ModelRecord *>(ZynCNNLayer_getUserData(layer))
             : nullptr;
}

// ---- The library ----

bool gAvailable = false;
ZynOnce gProbeOnce = ZYN_ONCE_INIT;

void probeLibrary() {
  if (!ZynStubTflite_getGlobal()) return;
  for (int32_t i = 0; i < ZYN_STUB_TFLITE_COUNT; ++i) {
    if (!ZynStubTflite_getEntry(i)) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "libtensorflowlite_c lacks %s", ZynStubTflite_nameOf(i));
      return;
    }
  }
  gAvailable = true;
}

void reportError(void *, const char *format, va_list args) {
  ZynLog_vprint(ZYN_LOG_ERROR, kTag, format, args);
}

// Options with the error reporter and the delegate fallback off; null without memory.
TfLiteInterpreterOptions *newOptions() {
  TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
  if (!options) return nullptr;
  TfLiteInterpreterOptionsSetErrorReporter(options, reportError, nullptr);
  TfLiteInterpreterOptionsSetEnableDelegateFallback(options, false);
  return options;
}

TfLiteInterpreter *newInterpreter(const TfLiteModel *model, int32_t threads) {
  TfLiteInterpreterOptions *options = newOptions();
  if (!options) return nullptr;
  TfLiteInterpreterOptionsSetNumThreads(options, threads);
  TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(model, options);
  TfLiteInterpreterOptionsDelete(options);
  return interpreter;
}

// ---- Tensors ----

constexpr int32_t kMaxRank = 16;

struct TensorShape {
  int32_t type;
  int32_t rank;
  int32_t dims[kMaxRank];
  int64_t elements;  // -1 when a dimension is negative or the product overflows
};

int64_t elementSize(int32_t type) {
  switch (type) {
    case kTfLiteFloat32:
      return 4;
    case kTfLiteUInt8:
      return 1;
    case kTfLiteFloat16:
      return 2;
    default:
      return 0;
  }
}

// The tensor's type and dimensions; false for a rank outside 0 to kMaxRank.
bool shapeOf(const TfLiteTensor *tensor, TensorShape *s) {
  s->type = TfLiteTensorType(tensor);
  s->rank = TfLiteTensorNumDims(tensor);
  s->elements = -1;
  if (s->rank < 0 || s->rank > kMaxRank) return false;
  int64_t n = 1;
  for (int32_t i = 0; i < s->rank; ++i) {
    s->dims[i] = TfLiteTensorDim(tensor, i);
    if (s->dims[i] < 0 || (s->dims[i] > 0 && n > INT64_MAX / s->dims[i])) return true;
    n *= s->dims[i];
  }
  s->elements = n;
  return true;
}

// The tensor's data when it holds the whole shape of its type, else null (logged): a library
// whose dimensions and buffer disagree is never read or written past its buffer.
void *dataOf(const TfLiteTensor *tensor, const TensorShape &s) {
  void *data = TfLiteTensorData(tensor);
  int64_t size = elementSize(s.type);
  if (!data || s.elements < 0 || (size > 0 && s.elements > INT64_MAX / size) ||
      uint64_t(s.elements * size) > TfLiteTensorByteSize(tensor)) {
    ZynLog_print(ZYN_LOG_ERROR, kTagUtils, "tensor data does not hold its %d dimensions", s.rank);
    return nullptr;
  }
  return data;
}

uint8_t toByte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f + 0.4999f);
}

// ---- The interpreter record ----

void dropInterpreter(ZynCNNRuntime *runtime, ZynCNNLayer *, int32_t, void *data) {
  auto *rec = static_cast<InterpreterRecord *>(data);
  if (!rec) return;
  bool current = rec->gpu && ZynCNNRuntime_gpuMakeCurrent(runtime) == 0;
  if (rec->interpreter) TfLiteInterpreterDelete(rec->interpreter);
  if (current) ZynCNNRuntime_gpuDoneCurrent(runtime);
  ZynCNNLayer_release(rec->layer);
  ZynMem_free(rec);
}

// ---- The class ----

void destroyModel(ZynCNNLayer *layer) {
  auto *rec = static_cast<ModelRecord *>(ZynCNNLayer_getUserData(layer));
  if (!rec) return;
  if (rec->model) TfLiteModelDelete(rec->model);
  ZynMem_free(rec->bytes);
  ZynMem_free(rec);
  ZynCNNLayer_setUserData(layer, nullptr);
}

ZynOnce gClassOnce = ZYN_ONCE_INIT;

void registerClass() {
  if (ZynCNNLayerClass_find("tflite")) return;
  ZynCNNLayerClass *cls = ZynCNNLayerClass_create("tflite");
  ZynCNNLayerClass_setDestroy(cls, destroyModel);
  ZynCNNLayerClass_setPrepare(cls, ZynCNNTflite_prepare);
  ZynCNNLayerClass_setForwardSet(cls, ZynCNNTflite_forward);
}

int probeTflite(ZynCNN *, ZynStream *stream, const char *, const char *) {
  uint8_t head[8];
  return peekBytes(stream, head, 8) == 8 && memcmp(head + 4, "TFL3", 4) == 0;
}

// Registering again would put a new loader in the database and fill it in afterwards, and loads on
// other threads meanwhile would pass TensorFlow Lite files by: the loader is registered once.
ZynOnce gLoaderOnce = ZYN_ONCE_INIT;

void registerLoader() {
  ZynCNNLoader *loader = ZynCNNLoader_register("tflite");
  ZynCNNLoader_setProbe(loader, probeTflite);
  ZynCNNLoader_setStreamLoader(loader, ZynCNNTflite_load);
}

// The whole stream in one block (ZynMem); null when it cannot be read or held.
uint8_t *readAll(ZynStream *stream, int64_t *count) {
  uint8_t *bytes = nullptr;
  int64_t used = 0, capacity = 0;
  for (;;) {
    if (capacity - used < 1024) {
      if (capacity >= kMaxModelBytes) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "model larger than %lld bytes",
                     (long long)kMaxModelBytes);
        ZynMem_free(bytes);
        return nullptr;
      }
      int64_t grown = capacity ? capacity * 2 : 16384;
      if (grown > kMaxModelBytes) grown = kMaxModelBytes;
      auto *more = static_cast<uint8_t *>(ZynMem_realloc(bytes, uint64_t(grown)));
      if (!more) {
        ZynMem_free(bytes);
        return nullptr;
      }
      bytes = more;
      capacity = grown;
    }
    int64_t piece = capacity - used < 1024 ? capacity - used : 1024;
    int got = ZynStream_read(stream, bytes + used, piece);
    if (got <= 0) break;
    used += got;
  }
  *count = used;
  return bytes;
}

}  // namespace

extern "C" {

int ZynCNNTflite_isAvailable(void) {
  ZynThread_once(&gProbeOnce, probeLibrary);
  return gAvailable;
}

int ZynCNNLoader_registerTflite(void) {
  ZynThread_once(&gClassOnce, registerClass);
  ZynThread_once(&gLoaderOnce, registerLoader);
  return 0;
}

ZynGraphNode *ZynCNNTflite_loadModel(ZynCNN *network, const char *name, ZynStream *stream) {
  ZynThread_once(&gClassOnce, registerClass);
  if (!network) return nullptr;
  ZynCNNLayer *layer = ZynCNNLayer_new("tflite");
  auto *rec = static_cast<ModelRecord *>(ZynMem_calloc(1, sizeof(ModelRecord)));
  if (!layer || !rec) {
    ZynMem_free(rec);
    ZynCNNLayer_release(layer);
    return nullptr;
  }
  ZynCNNLayer_setUserData(layer, rec);
  if (stream) {
    rec->bytes = readAll(stream, &rec->count);
    if (!rec->bytes || rec->count < 9) {
      if (rec->bytes) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "model of %lld bytes is too short",
                     (long long)rec->count);
      }
      ZynCNNLayer_release(layer);
      return nullptr;
    }
    if (!ZynCNNTflite_isAvailable()) {
      ZynLog_print(ZYN_LOG_ERROR, kTag,
                   "TensorFlow Lite is not available (no usable libtensorflowlite_c.so found)");
      ZynCNNLayer_release(layer);
      return nullptr;
    }
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "loaded Tensorflow lite model (%d bytes)",
                 int32_t(rec->count));
    rec->model = TfLiteModelCreate(rec->bytes, size_t(rec->count));
    if (!rec->model) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "model of %d bytes refused by TensorFlow Lite",
                   int32_t(rec->count));
      ZynCNNLayer_release(layer);
      return nullptr;
    }
  }
  ZynGraphNode *node = ZynCNN_addNode(network, name, layer);
  if (!node) ZynCNNLayer_release(layer);
  return node;
}

int ZynCNNTflite_load(ZynCNN *network, ZynStream *stream, const char *) {
  ZynGraphNode *root = ZynCNN_getRoot(network);
  if (!root || !stream) return -1;
  ZynGraphNode *node = ZynCNNTflite_loadModel(network, nullptr, stream);
  if (!node) return -1;
  // Only the input shapes are read here; each runtime makes its own interpreter at prepare.
  ModelRecord *rec = modelOf(ZynCNN_getNodeLayer(network, node));
  TfLiteInterpreter *interpreter = rec ? newInterpreter(rec->model, 1) : nullptr;
  int32_t inputs = interpreter ? TfLiteInterpreterGetInputTensorCount(interpreter) : 0;
  for (int32_t i = 0; i < inputs; ++i) {
    TensorShape s;
    const TfLiteTensor *t = TfLiteInterpreterGetInputTensor(interpreter, i);
    if (!t || !shapeOf(t, &s) || s.rank != 4 || s.dims[0] != 1) continue;
    ZynGraphNode *data = ZynCNN_addDataLayer(network, nullptr, s.dims[1], s.dims[2], s.dims[3]);
    if (!data) continue;
    ZynCNN_connect(network, root, data);
    ZynCNN_connect(network, data, node);
  }
  if (interpreter) TfLiteInterpreterDelete(interpreter);
  return 0;
}

int ZynCNNTflite_prepare(ZynCNNRuntime *runtime, ZynGraphNode *, ZynCNNLayer *layer) {
  ModelRecord *model = modelOf(layer);
  if (!runtime || !model || !model->model) return -1;
  if (ZynCNNRuntime_getLayerData(runtime, layer, kInterpreterSlot)) return 0;
  auto *rec = static_cast<InterpreterRecord *>(ZynMem_calloc(1, sizeof(InterpreterRecord)));
  if (!rec || !ZynCNNRuntime_setLayerData(runtime, layer, kInterpreterSlot, rec, dropInterpreter)) {
    ZynMem_free(rec);
    return -1;
  }
  if (ZynCNNRuntime_getGPU(runtime) > 0) {
    if (ZynCNNRuntime_gpuMakeCurrent(runtime) != 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "runtime not supporting GPU / OpenGL");
    } else {
      // The GPU delegate is not part of this build: its creation counts as failed, and the model
      // runs on the CPU like one whose delegate the library refused.
      ZynLog_print(ZYN_LOG_WARNING, kTag, "GPU delegate not available, running on the CPU");
      ZynCNNRuntime_gpuDoneCurrent(runtime);
    }
  }
  int32_t t = ZynCNNRuntime_getConcurrency(runtime);
  int32_t threads = t;
  if (t < 0) {
    threads = -1;
  } else if (t <= 1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Tensorflow lite runtime single-threaded");
    threads = 0;
  } else {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Tensorflow lite runtime uses %d threads", t);
  }
  TfLiteInterpreter *interpreter = newInterpreter(model->model, threads);
  if (!interpreter) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to create interp");
    return -1;
  }
  if (TfLiteInterpreterAllocateTensors(interpreter) != kTfLiteOk) {
    // Tensors without memory could be neither filled nor read.
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to allocate the tensors of interp");
    TfLiteInterpreterDelete(interpreter);
    return -1;
  }
  rec->interpreter = interpreter;
  rec->layer = ZynCNNLayer_retain(layer);
  return 0;
}

ZynMatrixSet *ZynCNNTflite_forward(ZynCNNRuntime *runtime, ZynCNNLayer *layer,
                                   ZynMatrixSet *input) {
  auto *rec = static_cast<InterpreterRecord *>(
      ZynCNNRuntime_getLayerData(runtime, layer, kInterpreterSlot));
  if (!rec || !rec->interpreter) return nullptr;
  TfLiteInterpreter *interpreter = rec->interpreter;
  int32_t inputs = TfLiteInterpreterGetInputTensorCount(interpreter);
  if (ZynMatrixSet_getCount(input) != inputs) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "model takes %d inputs, %d given", inputs,
                 ZynMatrixSet_getCount(input));
    return nullptr;
  }
  for (int32_t i = 0; i < inputs; ++i) {
    if (ZynCNNTflite_matrixToTensor(ZynMatrixSet_get(input, i),
                                    TfLiteInterpreterGetInputTensor(interpreter, i)) != 0) {
      return nullptr;
    }
  }
  bool current = rec->gpu && ZynCNNRuntime_gpuMakeCurrent(runtime) == 0;
  TfLiteStatus status = TfLiteInterpreterInvoke(interpreter);
  if (current) ZynCNNRuntime_gpuDoneCurrent(runtime);
  if (status != kTfLiteOk) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to invoke interp");
    return nullptr;
  }
  int32_t outputs = TfLiteInterpreterGetOutputTensorCount(interpreter);
  if (outputs < 1) return nullptr;
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < outputs; ++i) {
    ZynMatrix *m = ZynCNNTflite_tensorToMatrix(TfLiteInterpreterGetOutputTensor(interpreter, i));
    if (!m || ZynMatrixSet_add(out, m) != 0) {
      ZynMatrix_release(m);
      ZynMatrixSet_release(out);
      return nullptr;
    }
    ZynMatrix_release(m);
  }
  return out;
}

int ZynCNNTflite_matrixToTensor(const ZynMatrix *matrix, TfLiteTensor *tensor) {
  TensorShape s;
  if (!ZynMatrix_isFloat(matrix) || !tensor || !shapeOf(tensor, &s)) return -1;
  if (s.rank < 1 || s.rank > 4) {
    ZynLog_print(ZYN_LOG_ERROR, kTagUtils, "Convert matrix -> tensor of rank %d not supported",
                 s.rank);
    return -1;
  }
  if (s.type == kTfLiteFloat16) {
    ZynLog_print(ZYN_LOG_WARNING, kTagUtils,
                 "Convert matrix -> halffloat tensor not yet implemented");
    return -1;
  }
  if (s.type != kTfLiteFloat32 && s.type != kTfLiteUInt8) {
    ZynLog_print(ZYN_LOG_ERROR, kTagUtils, "Convert matrix -> unsupported tensor");
    return -1;
  }
  // Every matrix row fills one tensor row, so the rows must match and together fill the tensor.
  int64_t row =
      s.rank >= 3 ? int64_t(s.dims[s.rank - 2]) * s.dims[s.rank - 1] : int64_t(s.dims[s.rank - 1]);
  int32_t rows = ZynMatrix_getRowCount(matrix);
  int32_t length = ZynMatrix_getRowLength(matrix);
  if (s.elements < 0 || length != row || int64_t(rows) * length != s.elements) {
    ZynLog_print(ZYN_LOG_ERROR, kTagUtils,
                 "Convert matrix -> tensor: %d rows of %d values do not fill %lld elements", rows,
                 length, (long long)s.elements);
    return -1;
  }
  void *data = dataOf(tensor, s);
  if (!data) return -1;
  for (int32_t r = 0; r < rows; ++r) {
    const float *from = ZynMatrix_getRow(matrix, r);
    if (!from) return -1;
    if (s.type == kTfLiteFloat32) {
      memcpy(static_cast<float *>(data) + int64_t(r) * length, from, size_t(length) * 4);
    } else {
      uint8_t *to = static_cast<uint8_t *>(data) + int64_t(r) * length;
      for (int32_t i = 0; i < length; ++i) to[i] = toByte(from[i]);
    }
  }
  return 0;
}

ZynMatrix *ZynCNNTflite_tensorToMatrix(const TfLiteTensor *tensor) {
  TensorShape s;
  if (!tensor || !shapeOf(tensor, &s) || s.rank <= 0) return nullptr;
  if (s.type == kTfLiteFloat16) {
    ZynLog_print(ZYN_LOG_WARNING, kTagUtils,
                 "Convert halffloat tensor -> matrix not yet implemented");
    return nullptr;
  }
  if (s.type != kTfLiteFloat32 && s.type != kTfLiteUInt8) {
    ZynLog_print(ZYN_LOG_ERROR, kTagUtils, "Convert unsupported tensor -> matrix");
    return nullptr;
  }
  // With no dimension 0 and no overflow, every partial product below is bounded by the count.
  if (s.elements < 1) return nullptr;
  int64_t rows = 1, columns = 0, channels = 1;
  const int32_t *d = s.dims;
  switch (s.rank) {
    case 1:
      columns = d[0];
      break;
    case 2:
      rows = d[0];
      columns = d[1];
      break;
    default:
      for (int32_t i = 0; i < s.rank - 2; ++i) rows *= d[i];
      columns = d[s.rank - 2];
      channels = d[s.rank - 1];
  }
  if (rows > INT32_MAX) return nullptr;
  const void *data = dataOf(tensor, s);
  if (!data) return nullptr;
  ZynMatrix *m = ZynMatrix_create(int32_t(rows), int32_t(columns), int32_t(channels));
  if (!m) return nullptr;
  int64_t length = columns * channels;
  for (int64_t r = 0; r < rows; ++r) {
    float *to = ZynMatrix_getRow(m, int32_t(r));
    if (s.type == kTfLiteFloat32) {
      memcpy(to, static_cast<const float *>(data) + r * length, size_t(length) * 4);
    } else {
      const uint8_t *from = static_cast<const uint8_t *>(data) + r * length;
      for (int64_t i = 0; i < length; ++i) to[i] = from[i] / 255.0f;
    }
  }
  return m;
}

}  // extern "C"
