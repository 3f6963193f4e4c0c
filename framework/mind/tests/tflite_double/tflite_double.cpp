// A stand-in for TensorFlow Lite's C library, built by the tests as libtensorflowlite_c.so and
// found through the library path the tests set. Its models are text behind the "TFL3" identifier:
//   bytes 0-3 anything, 4-7 "TFL3", then one directive per line:
//     in TYPE DIM...            an input tensor of the type code and dimensions
//     out TYPE SRC DIM...       an output: SRC an input index (its bytes copied; same type and
//                               size) or =VALUE (every element VALUE)
//     fail model|interp|allocate|invoke      that step fails
//     report interp|allocate|invoke TEXT...  that step reports TEXT as a format with the one
//                                            argument 42
// The model keeps the caller's bytes and reads them for every interpreter, from its creation to its
// deletion, so bytes freed too early show under AddressSanitizer. tflite_double_* report what the
// last caller asked for. Built with TFLITE_DOUBLE_WITHOUT_BYTE_SIZE it lacks one call, as an older
// library would.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zynbinder/tflite_api.h"

namespace {

struct Tensor {
  int32_t type = 0;
  std::vector<int32_t> dims;
  int32_t source = -1;  // outputs: the input copied, or -1 for the fill value
  float fill = 0;
  std::vector<uint8_t> bytes;  // empty until allocated
};

struct Spec {
  std::vector<Tensor> inputs, outputs;
  std::vector<std::string> fails;
  std::vector<std::pair<std::string, std::string>> reports;
  bool ok = false;

  bool fails_at(const char *step) const {
    for (const std::string &f : fails)
      if (f == step) return true;
    return false;
  }
};

// Runtimes on several threads make and drop interpreters of one model at once.
std::atomic<int> gLive{0};
std::atomic<int> gThreads{-100};
std::atomic<int> gFallback{-1};
std::atomic<int> gStaleBytes{0};

size_t elementBytes(int32_t type) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteInt8:
      return 1;
    case kTfLiteFloat16:
    case kTfLiteInt16:
      return 2;
    case kTfLiteInt64:
      return 8;
    default:
      return 4;
  }
}

size_t elementsOf(const Tensor &t) {
  size_t n = 1;
  for (int32_t d : t.dims) n *= size_t(d);
  return n;
}

Spec parse(const void *data, size_t size) {
  Spec spec;
  const char *bytes = static_cast<const char *>(data);
  if (!bytes || size < 8 || memcmp(bytes + 4, "TFL3", 4) != 0) return spec;
  std::istringstream in(std::string(bytes + 8, size - 8));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "in" || word == "out") {
      Tensor t;
      words >> t.type;
      if (word == "out") {
        std::string source;
        words >> source;
        if (!source.empty() && source[0] == '=') {
          t.fill = strtof(source.c_str() + 1, nullptr);
        } else {
          t.source = atoi(source.c_str());
        }
      }
      int32_t d;
      while (words >> d) t.dims.push_back(d);
      (word == "in" ? spec.inputs : spec.outputs).push_back(t);
    } else if (word == "fail") {
      words >> word;
      spec.fails.push_back(word);
    } else if (word == "report") {
      std::string step, text;
      words >> step;
      std::getline(words, text);
      spec.reports.push_back({step, text.empty() ? text : text.substr(1)});
    } else {
      return spec;
    }
  }
  spec.ok = true;
  return spec;
}

}  // namespace

// Interpreters share their model: a model deleted while one still uses it goes with the last.
struct TfLiteModel {
  const void *data;
  size_t size;
  std::atomic<int> users;
  std::atomic<bool> deleted;
};

namespace {

void dropModel(TfLiteModel *model) {
  --gLive;
  delete model;
}

}  // namespace

struct TfLiteInterpreterOptions {
  int32_t threads = -1;
  bool fallback = true;
  TfLiteErrorReporterFn reporter = nullptr;
  void *reporterData = nullptr;
};

struct TfLiteTensor : Tensor {};

struct TfLiteInterpreter {
  TfLiteModel *model;
  Spec spec;
  std::vector<TfLiteTensor> inputs, outputs;
  TfLiteErrorReporterFn reporter;
  void *reporterData;

  void report(const char *step) {
    for (auto &r : spec.reports) {
      if (r.first == step && reporter) call(r.second.c_str(), 42);
    }
  }
  void call(const char *format, ...) {
    va_list args;
    va_start(args, format);
    reporter(reporterData, format, args);
    va_end(args);
  }
};

extern "C" {

int tflite_double_liveObjects(void) { return gLive; }
int tflite_double_lastThreads(void) { return gThreads; }
int tflite_double_lastFallback(void) { return gFallback; }
int tflite_double_staleModelBytes(void) { return gStaleBytes; }

TfLiteModel *TfLiteModelCreate(const void *data, size_t size) {
  Spec spec = parse(data, size);
  if (!spec.ok || spec.fails_at("model")) return nullptr;
  ++gLive;
  return new TfLiteModel{data, size, 0, false};
}

void TfLiteModelDelete(TfLiteModel *model) {
  if (!model) return;
  model->deleted = true;
  if (model->users.load() == 0) dropModel(model);
}

TfLiteInterpreterOptions *TfLiteInterpreterOptionsCreate(void) {
  ++gLive;
  return new TfLiteInterpreterOptions;
}

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions *options) {
  if (!options) return;
  --gLive;
  delete options;
}

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions *options, int32_t threads) {
  options->threads = threads;
}

void TfLiteInterpreterOptionsSetErrorReporter(TfLiteInterpreterOptions *options,
                                              TfLiteErrorReporterFn reporter, void *data) {
  options->reporter = reporter;
  options->reporterData = data;
}

void TfLiteInterpreterOptionsSetEnableDelegateFallback(TfLiteInterpreterOptions *options,
                                                       bool enable) {
  options->fallback = enable;
}

TfLiteInterpreter *TfLiteInterpreterCreate(const TfLiteModel *model,
                                           const TfLiteInterpreterOptions *options) {
  if (!model || !options) return nullptr;
  auto *interpreter = new TfLiteInterpreter;
  interpreter->model = const_cast<TfLiteModel *>(model);
  interpreter->spec = parse(model->data, model->size);
  interpreter->reporter = options->reporter;
  interpreter->reporterData = options->reporterData;
  gThreads = options->threads;
  gFallback = options->fallback;
  interpreter->report("interp");
  if (!interpreter->spec.ok || interpreter->spec.fails_at("interp")) {
    delete interpreter;
    return nullptr;
  }
  for (const Tensor &t : interpreter->spec.inputs) interpreter->inputs.push_back({t});
  for (const Tensor &t : interpreter->spec.outputs) interpreter->outputs.push_back({t});
  ++interpreter->model->users;
  ++gLive;
  return interpreter;
}

void TfLiteInterpreterDelete(TfLiteInterpreter *interpreter) {
  if (!interpreter) return;
  // The model's bytes are read to the end, as the library reads the flat buffer.
  TfLiteModel *model = interpreter->model;
  if (memcmp(static_cast<const char *>(model->data) + 4, "TFL3", 4) != 0) ++gStaleBytes;
  if (--model->users == 0 && model->deleted) dropModel(model);
  --gLive;
  delete interpreter;
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter *interpreter) {
  interpreter->report("allocate");
  if (interpreter->spec.fails_at("allocate")) return kTfLiteError;
  for (auto *list : {&interpreter->inputs, &interpreter->outputs}) {
    for (TfLiteTensor &t : *list) t.bytes.assign(elementsOf(t) * elementBytes(t.type), 0);
  }
  return kTfLiteOk;
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter *interpreter) {
  interpreter->report("invoke");
  if (interpreter->spec.fails_at("invoke")) return kTfLiteError;
  for (TfLiteTensor &out : interpreter->outputs) {
    if (out.bytes.empty() && elementsOf(out) > 0) return kTfLiteError;  // not allocated
    if (out.source >= 0) {
      if (size_t(out.source) >= interpreter->inputs.size()) return kTfLiteError;
      const TfLiteTensor &in = interpreter->inputs[out.source];
      if (in.type != out.type || in.bytes.size() != out.bytes.size()) return kTfLiteError;
      out.bytes = in.bytes;
      continue;
    }
    size_t n = elementsOf(out);
    for (size_t i = 0; i < n; ++i) {
      if (out.type == kTfLiteFloat32) {
        memcpy(out.bytes.data() + 4 * i, &out.fill, 4);
      } else if (out.type == kTfLiteUInt8) {
        out.bytes[i] = uint8_t(out.fill);
      }
    }
  }
  return kTfLiteOk;
}

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter *interpreter) {
  return int32_t(interpreter->inputs.size());
}

TfLiteTensor *TfLiteInterpreterGetInputTensor(const TfLiteInterpreter *interpreter, int32_t index) {
  if (index < 0 || size_t(index) >= interpreter->inputs.size()) return nullptr;
  return const_cast<TfLiteTensor *>(&interpreter->inputs[index]);
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter *interpreter) {
  return int32_t(interpreter->outputs.size());
}

const TfLiteTensor *TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter *interpreter,
                                                     int32_t index) {
  if (index < 0 || size_t(index) >= interpreter->outputs.size()) return nullptr;
  return &interpreter->outputs[index];
}

TfLiteType TfLiteTensorType(const TfLiteTensor *tensor) { return TfLiteType(tensor->type); }

int32_t TfLiteTensorNumDims(const TfLiteTensor *tensor) { return int32_t(tensor->dims.size()); }

int32_t TfLiteTensorDim(const TfLiteTensor *tensor, int32_t index) {
  if (index < 0 || size_t(index) >= tensor->dims.size()) return -1;
  return tensor->dims[index];
}

#ifndef TFLITE_DOUBLE_WITHOUT_BYTE_SIZE
size_t TfLiteTensorByteSize(const TfLiteTensor *tensor) { return tensor->bytes.size(); }
#endif

void *TfLiteTensorData(const TfLiteTensor *tensor) {
  return tensor->bytes.empty() ? nullptr : const_cast<uint8_t *>(tensor->bytes.data());
}

}  // extern "C"
