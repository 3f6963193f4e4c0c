// The layer classes "max_pool" and "average_pool" (per channel, padding never counted) and
// "response_norm" (local response normalisation across neighbouring channels, with a power
// approximation on the float's bits for exponents of magnitude up to 1). All three split their
// work by output rows on the runtime's pool.
#include <cmath>
#include <cstring>
#include <vector>

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// Parameters reach a layer by two routes, an add call through a setup callback or a saved file
// through a load hook, and both end in the same setParams function, which checks them and stores a
// heap block as the layer's private data. The forward functions fetch that block, so parameters
// must be set before a run; without a block the result is null. They then make an output matrix
// per input matrix, and a range function fills its rows from start to end - 1. A pixel's channels
// lie side by side: channel c of column x is at x * C + c.
constexpr const char *kPoolTag = "zynmind::pool";
constexpr const char *kLrnTag = "zynmind::lrn";
// Bounds the scratch buffer in lrnRange, which grows by twice half the local size: at most 4096
// extra floats per range.
constexpr int32_t kMaxLocalSize = 4096;

// ---- Pooling ----

struct PoolParams {
  // Width comes before height in this block and in the saved form, while the setParams functions
  // and PoolSetup take height first. Keep the two orders apart when passing values on.
  int32_t kernelW, kernelH;
  int32_t strideX, strideY;
  int32_t padX, padY;
};

// The class is tested before the cast because the private pointer of another layer class has
// another type. Both pooling classes share PoolParams.
PoolParams *poolOf(const ZynCNNLayer *layer) {
  if (ZynCNNLayer_isClass(layer, "max_pool") || ZynCNNLayer_isClass(layer, "average_pool")) {
    return static_cast<PoolParams *>(ZynCNNLayer_getPrivate(layer));
  }
  return nullptr;
}

int poolSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  PoolParams *p = poolOf(layer);
  if (!p) return -1;
  const int32_t block[] = {p->kernelW, p->kernelH, p->strideX, p->strideY, p->padX, p->padY};
  int rc = 0;
  // Only the last result is kept. That is enough because a writer that has failed refuses every
  // later write, so an early failure shows up in the last call too.
  for (int32_t v : block) rc = ZynRiffWriter_writeU32(w, uint32_t(v));
  return rc;
}

int poolLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  int32_t v[6];
  for (int32_t &x : v) x = ZynRiffReader_readI32(r);
  // One check covers all six reads: the reader's failure flag stays set, and reads after a failure
  // give 0.
  if (ZynRiffReader_failed(r)) return -1;
  // The indices swap each pair from width-first to height-first. A kernel 3 high and 2 wide is
  // stored as 2, 3 and passed on as v[1] = 3, v[0] = 2. Going through setParams holds loaded
  // values to the same limits as values from a caller.
  return ZynCNNPool_setParams(layer, v[1], v[0], v[3], v[2], v[5], v[4]);
}

struct PoolJob {
  const PoolParams *p;
  bool max;
  ZynMatrix *input;
  ZynMatrix *output;
};

// Fills output rows start to end - 1. The accumulator is local to the call, so ranges share only
// the input, the parameters and the output matrix, in which each writes its own rows.
void poolRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *, int32_t, int32_t start,
               int32_t end, void *data) {
  const PoolJob &j = *static_cast<PoolJob *>(data);
  const PoolParams &p = *j.p;
  const int32_t H = ZynMatrix_getHeight(j.input), W = ZynMatrix_getWidth(j.input);
  const int32_t C = ZynMatrix_getChannels(j.input), outCols = ZynMatrix_getWidth(j.output);
  std::vector<float> acc(size_t(C), 0.0f);
  for (int32_t y = start; y < end; ++y) {
    // The window is clipped to the input, so padding is left out rather than read as zeros. With H
    // = 5, kernel 3, stride 2 and padding 1, output row 0 covers input rows 0 and 1, row 1 covers
    // 1 to 3, and row 2 covers 3 and 4.
    const int32_t y0 = std::max(0, y * p.strideY - p.padY);
    const int32_t y1 = std::min(H, y * p.strideY - p.padY + p.kernelH);
    float *out = ZynMatrix_getRow(j.output, y);
    for (int32_t x = 0; x < outCols; ++x) {
      const int32_t x0 = std::max(0, x * p.strideX - p.padX);
      const int32_t x1 = std::min(W, x * p.strideX - p.padX + p.kernelW);
      // The differences are clamped at 0 because clipping can leave the end before the start.
      // Padding may equal the kernel size, and then the first window lies wholly outside the
      // input.
      const int64_t count = int64_t(std::max(0, y1 - y0)) * std::max(0, x1 - x0);
      float *o = out + int64_t(x) * C;
      if (count == 0) {
        // A window entirely in the padding holds nothing: 0.
        memset(o, 0, sizeof(float) * size_t(C));
        continue;
      }
      // The accumulator starts from the window's first value, not from 0; otherwise a maximum over
      // -3 and -1 would come out as 0 instead of -1.
      bool first = true;
      for (int32_t iy = y0; iy < y1; ++iy) {
        const float *row = ZynMatrix_getRow(j.input, iy);
        for (int32_t ix = x0; ix < x1; ++ix) {
          const float *in = row + int64_t(ix) * C;
          if (first) {
            memcpy(acc.data(), in, sizeof(float) * size_t(C));
            first = false;
          } else if (j.max) {
            // Comparisons with NaN are false, so a NaN already in the accumulator stays, and a NaN
            // met later in the window is passed over.
            for (int32_t c = 0; c < C; ++c) acc[c] = in[c] > acc[c] ? in[c] : acc[c];
          } else {
            for (int32_t c = 0; c < C; ++c) acc[c] += in[c];
          }
        }
      }
      if (j.max) {
        memcpy(o, acc.data(), sizeof(float) * size_t(C));
      } else {
        // The divisor is the number of real input values. The corner of a 3x3 window with padding
        // 1 holds 4 values, so the sum is divided by 4, not 9.
        const float scale = 1.0f / float(count);
        for (int32_t c = 0; c < C; ++c) o[c] = acc[c] * scale;
      }
    }
  }
}

// Pools each matrix of the set on its own, so their sizes may differ. One refused or failed matrix
// discards the whole result and ends the loop, since the loop condition tests out.
ZynMatrixSet *poolForward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrixSet *input) {
  PoolParams *p = poolOf(layer);
  if (!p) return nullptr;
  const bool max = ZynCNNLayer_isClass(layer, "max_pool");
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < ZynMatrixSet_getCount(input); ++i) {
    ZynMatrix *m = ZynMatrixSet_get(input, i);
    const int64_t H = ZynMatrix_getHeight(m), W = ZynMatrix_getWidth(m);
    const int32_t C = ZynMatrix_getChannels(m);
    // The span is the distance the window can travel, and it must be a whole number of strides. H
    // = 5 with padding 1 and kernel 3 gives span 4, so stride 2 yields 4 / 2 + 1 = 3 rows, while
    // stride 3 is refused. 64-bit sums keep large sizes and padding from overflowing.
    const int64_t spanY = H + 2 * int64_t(p->padY) - p->kernelH;
    const int64_t spanX = W + 2 * int64_t(p->padX) - p->kernelW;
    ZynMatrix *o = nullptr;
    if (spanY % p->strideY != 0) {
      ZynLog_print(ZYN_LOG_ERROR, kPoolTag, "invalid input rows for pooling");
    } else if (spanX % p->strideX != 0) {
      // A negative span that is a multiple of the stride has remainder 0 and passes both remainder
      // tests, so the next branch has to check the sign.
      ZynLog_print(ZYN_LOG_ERROR, kPoolTag, "invalid input columns for pooling");
    } else if (spanY < 0 || spanX < 0 || C < 1) {
      ZynLog_print(ZYN_LOG_ERROR, kPoolTag, "null output");
    } else {
      const int64_t rows = spanY / p->strideY + 1, cols = spanX / p->strideX + 1;
      // The area is tested before the channels are multiplied in, so the second product starts
      // from a value already within the limit. The limit must hold before the sizes are narrowed
      // to 32 bits.
      if (rows * cols > kMaxLayerOutputValues || rows * cols * C > kMaxLayerOutputValues) {
        ZynLog_print(ZYN_LOG_ERROR, kPoolTag, "pooling output of %lld x %lld x %d refused",
                     (long long)rows, (long long)cols, C);
      } else {
        o = ZynMatrix_createAligned(int32_t(rows), int32_t(cols), C, 16);
      }
      if (o) {
        // The job lives on this stack frame, so the ranges have to be finished when the call
        // returns.
        PoolJob job{p, max, m, o};
        ZynCNNRuntime_parallelRanges(rt, layer, m, o, poolRange, &job, int32_t(rows), 4);
      }
    }
    // A null matrix here stands for any of the refusals above as well as for a failed allocation.
    if (!o || ZynMatrixSet_add(out, o) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    ZynMatrix_release(o);
  }
  return out;
}

void poolDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// ---- Response normalisation ----

struct LrnParams {
  // The window is taken from half of localSize, rounded down. groups splits the channels into
  // equal runs that are normalised apart from each other.
  int32_t localSize;
  int32_t groups;
  float k, alpha, beta;
};

LrnParams *lrnOf(const ZynCNNLayer *layer) {
  return static_cast<LrnParams *>(privateOf(layer, "response_norm"));
}

int lrnSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  LrnParams *p = lrnOf(layer);
  if (!p) return -1;
  // Groups go first although the struct starts with localSize; lrnLoadParams reads in this same
  // order. As in pooling, the last write's result stands for all of them.
  ZynRiffWriter_writeU32(w, uint32_t(p->groups));
  ZynRiffWriter_writeU32(w, uint32_t(p->localSize));
  ZynRiffWriter_writeFloat(w, p->k);
  ZynRiffWriter_writeFloat(w, p->alpha);
  return ZynRiffWriter_writeFloat(w, p->beta);
}

int lrnLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  // Declarators are initialised from left to right, which fixes the order of the reads. Moved into
  // the argument list of the call below, the reads would have no fixed order.
  int32_t groups = ZynRiffReader_readI32(r), size = ZynRiffReader_readI32(r);
  float k = ZynRiffReader_readFloat(r), alpha = ZynRiffReader_readFloat(r);
  float beta = ZynRiffReader_readFloat(r);
  if (ZynRiffReader_failed(r)) return -1;
  return ZynCNNResponseNorm_setParams(layer, groups, size, k, alpha, beta);
}

struct LrnJob {
  const LrnParams *p;
  ZynMatrix *input;
  ZynMatrix *output;
};

// Computes v / (k + alpha * sum of squares)^beta for output rows start to end - 1. Running sums
// per pixel and group make the cost of a window independent of the local size.
void lrnRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *, int32_t, int32_t start,
              int32_t end, void *data) {
  const LrnJob &j = *static_cast<LrnJob *>(data);
  const LrnParams &p = *j.p;
  // lrnForward creates the output with the input's height, so its own jobs pass this test. On a
  // mismatch the rows are left unwritten and only the log tells.
  if (ZynMatrix_getHeight(j.input) != ZynMatrix_getHeight(j.output) ||
      ZynMatrix_getHeight(j.output) < end) {
    ZynLog_print(ZYN_LOG_ERROR, kLrnTag, "invalid input parameters in lrn layer");
    return;
  }
  const int32_t W = ZynMatrix_getWidth(j.input), C = ZynMatrix_getChannels(j.input);
  const int32_t n = C / p.groups, d = p.localSize / 2;
  // S(j) for j = -d .. n + d - 1 at sums[j + d + 1]; sums[0] = S(-d - 1) = 0.
  std::vector<float> sums(size_t(n) + 2 * size_t(d) + 1, 0.0f);
  for (int32_t y = start; y < end; ++y) {
    const float *in = ZynMatrix_getRow(j.input, y);
    float *out = ZynMatrix_getRow(j.output, y);
    for (int32_t x = 0; x < W; ++x) {
      for (int32_t run = 0; run < p.groups; ++run) {
        const int64_t base0 = int64_t(x) * C + int64_t(run) * n;
        const float *v = in + base0;
        float *o = out + base0;
        float s = 0.0f;
        // The loop runs d channels past both ends of the run, where the sum stays level, so the
        // subtraction below needs no edge cases. For squares 1, 4, 9, 16 and d = 1, sums holds 0,
        // 0, 1, 5, 14, 30, 30; channel 1 gets 14 - 1 = 13, which is 4 + 9.
        for (int32_t i = -d; i < n + d; ++i) {
          if (i >= 0 && i < n) s += v[i] * v[i];
          sums[size_t(i + d + 1)] = s;
        }
        for (int32_t c = 0; c < n; ++c) {
          // S(c + d) - S(c - d): the squares of channels c - d + 1 to c + d.
          const float window = sums[size_t(c + 2 * d + 1)] - sums[size_t(c + 1)];
          // alpha multiplies the plain sum; it is not divided by the local size.
          const float base = p.k + p.alpha * window;
          float value;
          // The approximation is used for exponents from 0 to 1, so a beta from -1 up to 0 is
          // negated and the division becomes a multiplication. Other values, NaN included, go to
          // powf.
          if (p.beta >= 0.0f && p.beta <= 1.0f) {
            value = v[c] / powerApprox(base, p.beta);
          } else if (p.beta >= -1.0f && p.beta < 0.0f) {
            value = v[c] * powerApprox(base, -p.beta);
          } else {
            value = v[c] * powf(base, -p.beta);
          }
          o[c] = value;
        }
      }
    }
  }
}

ZynMatrixSet *lrnForward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrixSet *input) {
  LrnParams *p = lrnOf(layer);
  if (!p) return nullptr;
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < ZynMatrixSet_getCount(input); ++i) {
    ZynMatrix *m = ZynMatrixSet_get(input, i);
    const int32_t H = ZynMatrix_getHeight(m), W = ZynMatrix_getWidth(m);
    const int32_t C = ZynMatrix_getChannels(m);
    // Skipped inputs leave no gap, so the output set can be shorter than the input set and later
    // matrices move to lower indices.
    if (H < 1 || W < 1 || C < 1) continue;  // no output for an empty input
    // lrnRange uses C / groups as the run length, so a remainder would leave the last channels
    // unwritten.
    if (C % p->groups != 0) {
      ZynLog_print(ZYN_LOG_ERROR, kLrnTag, "%d channels do not split into %d groups", C, p->groups);
      ZynMatrixSet_release(out);
      return nullptr;
    }
    ZynMatrix *o = ZynMatrix_createAligned(H, W, C, 16);
    if (o) {
      LrnJob job{p, m, o};
      ZynCNNRuntime_parallelRanges(rt, layer, m, o, lrnRange, &job, H, 4);
    }
    if (!o || ZynMatrixSet_add(out, o) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    ZynMatrix_release(o);
  }
  return out;
}

void lrnDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// Carries the arguments of an add call through the single data pointer of the setup callback.
struct PoolSetup {
  int32_t kernelH, kernelW, strideY, strideX, padY, padX;
};

int setupPool(ZynCNNLayer *layer, void *data) {
  auto *s = static_cast<PoolSetup *>(data);
  return ZynCNNPool_setParams(layer, s->kernelH, s->kernelW, s->strideY, s->strideX, s->padY,
                              s->padX);
}

struct LrnSetup {
  int32_t groups, size;
  float k, alpha, beta;
};

int setupLrn(ZynCNNLayer *layer, void *data) {
  auto *s = static_cast<LrnSetup *>(data);
  return ZynCNNResponseNorm_setParams(layer, s->groups, s->size, s->k, s->alpha, s->beta);
}

// Both pooling classes get the same hooks; poolForward tells them apart by the layer's class name.
ZynCNNLayerClass *registerPool(ZynCNNLayerRegistry *registry, const char *name) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, name);
  ZynCNNLayerClass_setDestroy(cls, poolDestroy);
  ZynCNNLayerClass_setSaveParams(cls, poolSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, poolLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, poolForward);
}

}  // namespace

namespace zynmind::detail {

// Approximates x to the power b for positive x. A float's bits, read as an integer, grow roughly
// with its logarithm, so scaling their distance from a fixed point near the bits of 1.0f scales
// the logarithm. For x = 4 and b = 0.5 the result is about 1.997 instead of 2, and b = 0 gives
// about 0.997.
float powerApprox(float x, float b) {
  int32_t bits;
  memcpy(&bits, &x, sizeof bits);
  // The subtraction is done in 64 bits because the bits of a negative float are a negative integer
  // and could overflow 32.
  const float scaled = float(int64_t(bits) - 1065307417) * b;
  // Truncated toward zero like a C conversion; values past 32 bits saturate.
  int64_t t = std::isfinite(scaled) ? int64_t(scaled) : 0;
  // Keeps the sum below within the largest 32-bit integer.
  if (t > INT32_MAX - 1065307417) t = INT32_MAX - 1065307417;
  if (t < INT32_MIN + 1065307417) t = INT32_MIN + 1065307417;
  const int32_t out = int32_t(t + 1065307417);
  float result;
  memcpy(&result, &out, sizeof result);
  return result;
}

ZynCNNLayerClass *registerMaxPoolClass(ZynCNNLayerRegistry *registry) {
  return registerPool(registry, "max_pool");
}

ZynCNNLayerClass *registerAveragePoolClass(ZynCNNLayerRegistry *registry) {
  return registerPool(registry, "average_pool");
}

ZynCNNLayerClass *registerResponseNormClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "response_norm");
  ZynCNNLayerClass_setDestroy(cls, lrnDestroy);
  ZynCNNLayerClass_setSaveParams(cls, lrnSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, lrnLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, lrnForward);
}

}  // namespace zynmind::detail

extern "C" {

int ZynCNNPool_setParams(ZynCNNLayer *layer, int32_t kernelH, int32_t kernelW, int32_t strideY,
                         int32_t strideX, int32_t padY, int32_t padX) {
  if (!ZynCNNLayer_isClass(layer, "max_pool") && !ZynCNNLayer_isClass(layer, "average_pool")) {
    return -1;
  }
  // The strides divide in poolForward, so they must not be 0. The whole set of values is checked
  // before the allocation, and a refused call leaves the layer's earlier parameters in place.
  if (kernelH < 1 || kernelW < 1 || strideY < 1 || strideX < 1 || padY < 0 || padX < 0 ||
      padY > kernelH || padX > kernelW) {
    ZynLog_print(ZYN_LOG_ERROR, kPoolTag,
                 "pooling kernel %dx%d, strides %d/%d, padding %d/%d refused", kernelH, kernelW,
                 strideY, strideX, padY, padX);
    return -1;
  }
  auto *p = static_cast<PoolParams *>(ZynMem_alloc(sizeof(PoolParams)));
  if (!p) return -1;
  *p = PoolParams{kernelW, kernelH, strideX, strideY, padX, padY};
  return ZynCNNLayer_setPrivate(layer, p);
}

int ZynCNNResponseNorm_setParams(ZynCNNLayer *layer, int32_t groups, int32_t localSize, float k,
                                 float alpha, float beta) {
  if (!ZynCNNLayer_isClass(layer, "response_norm")) return -1;
  // groups is a divisor in both lrnForward and lrnRange. A local size of 0 or 1 is accepted; the
  // window is then empty and the divisor is k to the power beta.
  if (groups < 1 || localSize < 0 || localSize > kMaxLocalSize) {
    ZynLog_print(ZYN_LOG_ERROR, kLrnTag, "response norm of %d groups, local size %d refused",
                 groups, localSize);
    return -1;
  }
  auto *p = static_cast<LrnParams *>(ZynMem_alloc(sizeof(LrnParams)));
  if (!p) return -1;
  *p = LrnParams{localSize, groups, k, alpha, beta};
  return ZynCNNLayer_setPrivate(layer, p);
}

ZynGraphNode *ZynCNN_addMaxPool(ZynCNN *network, const char *name, int32_t kernelH, int32_t kernelW,
                                int32_t strideY, int32_t strideX, int32_t padY, int32_t padX) {
  // The struct lives on this stack frame, so setupPool has to run before addLayerNode returns.
  PoolSetup s{kernelH, kernelW, strideY, strideX, padY, padX};
  return addLayerNode(network, name, "max_pool", setupPool, &s);
}

ZynGraphNode *ZynCNN_addAveragePool(ZynCNN *network, const char *name, int32_t kernelH,
                                    int32_t kernelW, int32_t strideY, int32_t strideX, int32_t padY,
                                    int32_t padX) {
  PoolSetup s{kernelH, kernelW, strideY, strideX, padY, padX};
  return addLayerNode(network, name, "average_pool", setupPool, &s);
}

ZynGraphNode *ZynCNN_addResponseNorm(ZynCNN *network, const char *name, int32_t groups,
                                     int32_t localSize, float k, float alpha, float beta) {
  LrnSetup s{groups, localSize, k, alpha, beta};
  return addLayerNode(network, name, "response_norm", setupLrn, &s);
}

}  // extern "C"
