// Arbitrary bytes through the loader database (CNWB of both versions, the TFL3 probe): every load
// must end without reading or writing out of bounds and within the model budget; a loaded network
// is saved again, and run once on a zero input when it is small. The same bytes also come through a
// stream that cannot tell its size (as a pipe), which must load them alike. Both loads run under a
// budget far below the library's own: a few bytes may ask for a gigabyte of weights, and clearing
// that under coverage instrumentation takes seconds per input, so a run would test little else.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zynmind/zynmind.h"
#include "zynmind_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/log.h"

namespace {

// 4 MiB of weights: still several layers of real shape.
constexpr int64_t kFuzzBudgetValues = int64_t(1) << 20;

const bool kReady = [] {
  ZynLog_setThreshold(ZYN_LOG_NONE);
  ZynCNNLoader_registerTflite();
  return true;
}();

// The values of every matrix attribute of the network.
int64_t weightCount(ZynCNN *network) {
  int64_t total = 0;
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, n);
    for (ZynCNNAttribute *a = ZynCNNLayer_firstAttribute(layer); a;
         a = ZynCNNLayer_nextAttribute(layer, a)) {
      ZynMatrix *m = ZynCNNAttribute_getMatrix(a);
      if (m) total += int64_t(ZynMatrix_getRowCount(m)) * ZynMatrix_getRowLength(m);
    }
  }
  return total;
}

// The largest kernel side of the convolution and pooling layers, read from their parameter
// blocks (convolution: kernel height and width first; pooling: width and height first).
uint32_t largestKernel(ZynCNN *network) {
  uint32_t largest = 0;
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, n);
    if (!ZynCNNLayer_isClass(layer, "convolution") && !ZynCNNLayer_isClass(layer, "max_pool") &&
        !ZynCNNLayer_isClass(layer, "average_pool")) {
      continue;
    }
    ZynBuffer *buffer = ZynBuffer_new();
    ZynStream *stream = ZynStream_newBuffer(buffer);
    ZynRiffWriter *w = ZynRiffWriter_new(stream);
    ZynCNNLayerClass_getSaveParams(ZynCNNLayer_classOf(layer))(w, layer);
    ZynRiffWriter_free(w);
    ZynStream_flush(stream);
    int32_t length = 0;
    const char *bytes = ZynBuffer_getData(buffer, &length);
    for (int32_t i = 0; bytes && i < 2 && (i + 1) * 4 <= length; ++i) {
      uint32_t v;
      memcpy(&v, bytes + 4 * i, 4);
      largest = v > largest ? v : largest;
    }
    ZynStream_release(stream);
    ZynBuffer_release(buffer);
  }
  return largest;
}

// Runs only networks whose run stays cheap: a small input, few weights, small windows.
void runSmall(ZynCNN *network) {
  int32_t h = ZynCNN_getInputHeight(network), w = ZynCNN_getInputWidth(network);
  int32_t c = ZynCNN_getInputChannels(network);
  if (h < 1 || w < 1 || c < 1 || int64_t(h) * w * c > 4096 || weightCount(network) > 4096 ||
      largestKernel(network) > 16) {
    return;
  }
  ZynMatrix *input = ZynMatrix_createAligned(h, w, c, 16);
  ZynMatrixSet *set = ZynMatrixSet_new();
  if (input && set && ZynMatrix_clear(input) && ZynMatrixSet_add(set, input) == 0) {
    ZynCNNRuntime *rt = ZynCNNRuntime_new(network);
    ZynCNNRuntime_setConcurrency(rt, 0);
    ZynMatrixSet_release(ZynCNNRuntime_runMatrices(rt, set));
    ZynCNNRuntime_release(rt);
  }
  ZynMatrixSet_release(set);
  ZynMatrix_release(input);
}

// A stream over the bytes that hands them out in small pieces and cannot tell its size.
struct Piecewise {
  const uint8_t *data;
  size_t size, at;
};

int readPiece(ZynStream *stream, void *buffer, int count) {
  auto *p = static_cast<Piecewise *>(ZynStream_getData(stream));
  size_t n = p->size - p->at;
  if (n == 0) return -1;
  n = std::min<size_t>({n, size_t(count), 1000});
  memcpy(buffer, p->data + p->at, n);
  p->at += n;
  return int(n);
}

int loadPiecewise(const uint8_t *data, size_t size) {
  Piecewise source{data, size, 0};
  ZynStream *stream = ZynStream_newReader("piecewise", &source, readPiece, nullptr, nullptr);
  ZynCNN *network = ZynCNN_new();
  const int rc = stream ? ZynCNN_loadStream(network, stream, nullptr) : -1;
  ZynCNN_release(network);
  ZynStream_release(stream);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!kReady) return 0;
  zynmind::detail::ModelBudget budget(kFuzzBudgetValues);
  // First, so that the two networks (each up to the model budget) are never alive together.
  const int piecewise = loadPiecewise(data, size);
  ZynCNN *network = ZynCNN_new();
  ZynStream *stream = ZynStream_newMemory(data, size);
  const int rc = ZynCNN_loadStream(network, stream, nullptr);
  if (rc != piecewise) abort();
  if (rc == 0) {
    ZynBuffer *saved = ZynBuffer_new();
    ZynStream *out = ZynStream_newBuffer(saved);
    ZynCNN_saveRiff(network, out, nullptr);
    ZynStream_release(out);
    ZynBuffer_release(saved);
    runSmall(network);
  }
  ZynStream_release(stream);
  ZynCNN_release(network);
  return 0;
}
