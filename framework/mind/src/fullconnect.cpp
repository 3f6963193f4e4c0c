// The layer class "full_connect": every output is the dot product of the whole input with one row
// of "weights" plus its bias, optionally clamped at 0. Outputs are computed in ranges of four on
// the runtime's pool; the SSE2 and the generic dot product add in the same order, so they give
// the same bits.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// Implements the layer from its parameters to its forward pass. Setting parameters, directly, from
// a saved stream or when a node is added, ends in ZynCNNFullConnect_setParams, which gives the
// layer its two matrices and a private parameter block. The forward pass checks each input against
// that block, flattens it to one row and fills one output row, by OpenCL where that is ready and
// succeeds, otherwise by fcRange on the pool. Ranges share one read-only RangeData and write
// separate parts of the output.
constexpr const char *kTag = "zynmind::full";

FullConnectParams *paramsOf(ZynCNNLayer *layer) {
  return static_cast<FullConnectParams *>(privateOf(layer, "full_connect"));
}

int fcSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  FullConnectParams *p = paramsOf(layer);
  if (!p) return -1;
  // The order inputs, outputs, relu is the stored format; fcLoadParams must read the same three
  // words in the same order.
  ZynRiffWriter_writeU32(w, (uint32_t)p->inputs);
  ZynRiffWriter_writeU32(w, (uint32_t)p->outputs);
  return ZynRiffWriter_writeU32(w, (uint32_t)p->relu);
}

int fcLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  int32_t inputs = ZynRiffReader_readI32(r), outputs = ZynRiffReader_readI32(r);
  int32_t relu = ZynRiffReader_readI32(r);
  // One check after the three reads covers them all, before a value is used to size a matrix.
  if (ZynRiffReader_failed(r)) return -1;
  return ZynCNNFullConnect_setParams(layer, inputs, outputs, relu);
}

int fcPrepare(ZynCNNRuntime *rt, ZynGraphNode *, ZynCNNLayer *layer) {
  if (!paramsOf(layer)) return -1;
  // The result is not looked at: forwardOne asks again whether OpenCL is ready and can always use
  // the pool.
  ZynCNNFullConnect_prepareOpenCL(rt, layer);
  return 0;
}

// Lives on forwardOne's stack and borrows its pointers, so matrices and vector must stay alive
// until the ranges are done.
struct RangeData {
  const ZynMatrix *weights;
  const ZynMatrix *bias;
  const float *vector;
  int32_t vectorRows;
  int32_t relu;
  bool sse2;
};

void fcRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *output, int32_t, int32_t start,
             int32_t end, void *data) {
  auto *d = static_cast<RangeData *>(data);
  // Both heights are 1 when called from forwardOne. The width must reach end, since the copy and
  // the loops below write up to it.
  if (d->vectorRows != ZynMatrix_getHeight(output) || ZynMatrix_getWidth(output) < end) {
    ZynLog_print(ZYN_LOG_FATAL, kTag, "invalid input parameters in fullconnect layer");
    return;
  }
  float *out = ZynMatrix_getRow(output, 0);
  // Each range starts its own outputs from the bias (or 0): ranges run at once on the pool.
  if (d->bias) {
    memcpy(out + start, ZynMatrix_getRow(d->bias, 0) + start, sizeof(float) * (end - start));
  } else {
    memset(out + start, 0, sizeof(float) * (end - start));
  }
  int32_t n = ZynMatrix_getWidth(d->weights);
  for (int32_t j = start; j < end; ++j) {
    const float *w = ZynMatrix_getRow(d->weights, j);
    float dot = d->sse2 ? dotSSE2(w, d->vector, n) : dotGeneric(w, d->vector, n);
    // out[j] already holds the bias: weights (1, 2), input (3, 4) and bias 0.5 give 11 + 0.5 =
    // 11.5.
    out[j] = dot * 1.0f + out[j] * 1.0f;
  }
  if (d->relu > 0) {
    // Runs after the bias is in, so the clamp applies to the full sum. NaN fails the comparison
    // and stays NaN.
    for (int32_t j = start; j < end; ++j) out[j] = out[j] < 0.0f ? 0.0f : out[j];
  }
}

// The input as one row: the row itself for one-row inputs, else its values channel by channel.
ZynMatrix *gather(ZynMatrix *m) {
  int32_t rows = ZynMatrix_getHeight(m), columns = ZynMatrix_getWidth(m);
  int32_t channels = ZynMatrix_getChannels(m);
  // Retaining gives the caller a reference of its own, as the copy below does, so forwardOne can
  // release either one the same way. A one-row input with several channels keeps its interleaved
  // order.
  if (rows == 1) return ZynMatrix_retain(m);
  // The 32-bit product cannot overflow here, because forwardOne has already matched the 64-bit
  // product with the layer's int32_t input count.
  ZynMatrix *v = ZynMatrix_createAligned(1, rows * columns * channels, 1, 16);
  if (!v) return nullptr;
  float *out = ZynMatrix_getRow(v, 0);
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t y = 0; y < rows; ++y) {
      const float *row = ZynMatrix_getRow(m, y);
      // Picks channel c out of interleaved pixels. Two rows (1 5 2 6) and (3 7 4 8) with two
      // channels become 1 2 3 4 5 6 7 8. Weights must be laid out in this order.
      for (int32_t x = 0; x < columns; ++x) *out++ = row[int64_t(x) * channels + c];
    }
  }
  return v;
}

ZynMatrix *forwardOne(ZynCNNRuntime *rt, ZynCNNLayer *layer, FullConnectParams *p, ZynMatrix *m) {
  int32_t rows = ZynMatrix_getHeight(m), columns = ZynMatrix_getWidth(m);
  int32_t channels = ZynMatrix_getChannels(m);
  if (rows < 1 || columns < 1 || channels < 1) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "input for fullconnect is empty (%dx%d %d)", rows, columns,
                 channels);
    return nullptr;
  }
  // Widened before multiplying: 65536 x 65536 x 1 would wrap to 0 in 32 bits.
  int64_t count = int64_t(rows) * columns * channels;
  if (count != p->inputs) {
    ZynLog_print(ZYN_LOG_WARNING, kTag,
                 "input for fullconnect is %d ( H:%d x W:%d x C:%d ), should be %d", (int)count,
                 rows, columns, channels, p->inputs);
    return nullptr;
  }
  ZynMatrix *weights = ZynCNNLayer_getMatrix(layer, "weights");
  ZynMatrix *bias = ZynCNNLayer_getMatrix(layer, "bias");
  // These checks bound what fcRange reads: one weight row per output, exactly as many columns as
  // inputs, and a bias for each output. Spare weight rows are allowed and a missing bias counts as
  // 0.
  if (ZynMatrix_getRowCount(weights) < p->outputs || ZynMatrix_getWidth(weights) != p->inputs ||
      ZynMatrix_getChannels(weights) != 1 ||
      (bias && (ZynMatrix_getRowLength(bias) < p->outputs || ZynMatrix_getRowCount(bias) < 1))) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "weights of fullconnect do not fit %d inputs, %d outputs",
                 p->inputs, p->outputs);
    return nullptr;
  }
  ZynMatrix *vector = gather(m);
  ZynMatrix *out = vector ? ZynMatrix_createAligned(1, p->outputs, 1, 16) : nullptr;
  if (out) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag,
                 "fullconnect: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )", (int)count,
                 rows, columns, channels, p->outputs, 1, p->outputs, 1);
    RangeData d{weights,
                bias,
                ZynMatrix_getRow(vector, 0),
                ZynMatrix_getHeight(vector),
                p->relu,
                ZynCNNRuntime_hasSSE2(rt) != 0};
    // A nonzero return from runOpenCL means the output is done. If OpenCL is not ready or returns
    // 0, the pool computes all outputs; fcRange sets each from the bias first, so nothing left in
    // the row matters.
    if (!ZynCNNRuntime_isOpenCLReady(rt) ||
        !ZynCNNFullConnect_runOpenCL(rt, layer, vector, out, p->relu)) {
      ZynCNNRuntime_parallelRanges(rt, layer, vector, out, fcRange, &d, p->outputs, 4);
    }
  }
  ZynMatrix_release(vector);
  return out;
}

ZynMatrixSet *fcForward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrixSet *input) {
  ZynMatrix *weights = ZynCNNLayer_getMatrix(layer, "weights");
  ZynMatrix *bias = ZynCNNLayer_getMatrix(layer, "bias");
  int32_t count = ZynMatrixSet_getCount(input);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "fullconnect: H:%d W:%d bias %dx%d %d inputs",
               ZynMatrix_getHeight(weights), ZynMatrix_getWidth(weights), ZynMatrix_getHeight(bias),
               ZynMatrix_getWidth(bias), count);
  FullConnectParams *p = paramsOf(layer);
  if (count == 0 || !p) return nullptr;
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < count; ++i) {
    ZynMatrix *m = forwardOne(rt, layer, p, ZynMatrixSet_get(input, i));
    // All or nothing: one refused input drops the results gathered so far, and the null set then
    // ends the loop.
    if (!m || ZynMatrixSet_add(out, m) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    ZynMatrix_release(m);
  }
  return out;
}

void fcDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// Callback for addLayerNode; data is the block that ZynCNN_addFullConnect keeps on its stack, read
// here by value and not kept.
int setupFullConnect(ZynCNNLayer *layer, void *data) {
  auto *p = static_cast<FullConnectParams *>(data);
  return ZynCNNFullConnect_setParams(layer, p->inputs, p->outputs, p->relu);
}

}  // namespace

namespace zynmind::detail {

float dotGeneric(const float *a, const float *b, int32_t n) {
  // Each acc[q] mirrors one of the four SSE registers in dotSSE2. Float addition is not
  // associative, so any change to the grouping in one function must be made in the other.
  float acc[4][4] = {};
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int q = 0; q < 4; ++q) {
      for (int l = 0; l < 4; ++l) acc[q][l] += a[i + 4 * q + l] * b[i + 4 * q + l];
    }
  }
  float sum[4];
  for (int l = 0; l < 4; ++l) sum[l] = (acc[2][l] + acc[3][l]) + (acc[0][l] + acc[1][l]);
  // For n = 23 the loop above takes values 0 to 15, this one 16 to 19, and the last loop 20 to 22
  // one at a time.
  for (; i + 4 <= n; i += 4) {
    for (int l = 0; l < 4; ++l) sum[l] += a[i + l] * b[i + l];
  }
  float total = (sum[0] + sum[2]) + (sum[1] + sum[3]);
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

float dotSSE2(const float *a, const float *b, int32_t n) {
#if defined(__SSE2__)
  __m128 a1 = _mm_setzero_ps(), a2 = a1, a3 = a1, a4 = a1;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The unaligned load puts no alignment demand on the weight rows or the input vector.
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
    a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
  }
  __m128 sum = _mm_add_ps(_mm_add_ps(a3, a4), _mm_add_ps(a1, a2));
  for (; i + 4 <= n; i += 4) {
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, sum);
  float total = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
#else
  // Keeps the function callable in builds without SSE2, whatever the runtime reports.
  return dotGeneric(a, b, n);
#endif
}

ZynCNNLayerClass *registerFullConnectClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "full_connect");
  ZynCNNLayerClass_setDestroy(cls, fcDestroy);
  ZynCNNLayerClass_setPrepare(cls, fcPrepare);
  ZynCNNLayerClass_setSaveParams(cls, fcSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, fcLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, fcForward);
}

}  // namespace zynmind::detail

extern "C" {

int ZynCNNFullConnect_setParams(ZynCNNLayer *layer, int32_t inputs, int32_t outputs, int32_t relu) {
  if (!ZynCNNLayer_isClass(layer, "full_connect")) return -1;
  ZynMatrix *weights = newClassMatrix(outputs, inputs, 1);
  // The bias is only created once the weights exist, so the single null test on it below covers
  // both failures.
  ZynMatrix *bias = weights ? newClassMatrix(1, outputs, 1) : nullptr;
  auto *p = static_cast<FullConnectParams *>(ZynMem_alloc(sizeof(FullConnectParams)));
  int rc = -1;
  if (!bias) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "fullconnect of %d inputs and %d outputs refused", inputs,
                 outputs);
  } else if (p && ZynCNNLayer_setMatrix(layer, "weights", weights) &&
             ZynCNNLayer_setMatrix(layer, "bias", bias)) {
    *p = FullConnectParams{inputs, outputs, relu};
    // The parameters are attached after both matrices are in place. Clearing p hands the block to
    // the layer and keeps the free below from touching it.
    ZynCNNLayer_setPrivate(layer, p);
    p = nullptr;
    rc = 0;
  }
  ZynMem_free(p);
  // The local references are dropped on success and failure alike; the layer's matrices are
  // fetched by name later.
  ZynMatrix_release(weights);
  ZynMatrix_release(bias);
  return rc;
}

ZynGraphNode *ZynCNN_addFullConnect(ZynCNN *network, const char *name, int32_t inputs,
                                    int32_t outputs, int32_t relu) {
  // p is gone when this function returns, so the setup callback has to run inside addLayerNode.
  FullConnectParams p{inputs, outputs, relu};
  return addLayerNode(network, name, "full_connect", setupFullConnect, &p);
}

}  // extern "C"
