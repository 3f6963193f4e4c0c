// The layer class "convolution": grouped two-dimensional cross-correlation with zero padding, a
// bias per output and an optional ReLU. Filters are re-laid once per runtime so that four output
// channels are read as one vector; ranges of output channels run on the runtime's pool. Every
// output adds its bias and then its products in the order (kernel row, kernel column, channel),
// in the SSE2 and the generic build alike, so both give the same bits.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// Computes a grouped convolution for each matrix of an input set. ZynCNNConvolution_setParams
// checks the parameters and creates the filter and bias matrices, convPrepare interleaves the
// filters in blocks of four outputs and stores them with the runtime, and convForward then needs
// that stored copy for every input. forwardOne sizes the output and tries OpenCL before sharing
// the blocks out to convRange. That function uses the vector kernels where whole windows lie
// inside the input and pixelGeneric at the edges, so the kernels must agree on filter layout and
// summation order.
constexpr const char *kTag = "zynmind::convolution";

// The record exists only after parameters were accepted, so callers test for null.
ConvParams *paramsOf(const ZynCNNLayer *layer) {
  return static_cast<ConvParams *>(privateOf(layer, "convolution"));
}

// Outputs and channels must both divide evenly among the groups, as the kernels derive the group
// and its input channels by plain division. A kernel 3 wide allows paddings 0 to 2. The
// multiple-of-4 rule for outputs per group is not tested here but in the forward pass.
bool validParams(const ConvParams &p) {
  return p.outputs >= 1 && p.strideX >= 1 && p.strideY >= 1 && p.padX >= 0 && p.padY >= 0 &&
         // A window wholly in the padding would only repeat the bias.
         p.padX < p.kernelW && p.padY < p.kernelH && p.kernelH >= 1 && p.kernelW >= 1 &&
         p.channels >= 1 && p.groups >= 1 && p.outputs % p.groups == 0 &&
         p.channels % p.groups == 0;
}

// Handed to the runtime together with the slot data, and called directly when the runtime did not
// take that data. The matrix is released before the record that points to it.
void dropRelaid(ZynCNNRuntime *, ZynCNNLayer *, int32_t, void *data) {
  auto *r = static_cast<ConvRelaid *>(data);
  ZynMatrix_release(r->matrix);
  ZynMem_free(r);
}

// Nothing to set up: the matrices and the parameter record come later from
// ZynCNNConvolution_setParams.
int convCreate(ZynCNNLayer *) { return 0; }

void convDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

int convPrepare(ZynCNNRuntime *rt, ZynGraphNode *, ZynCNNLayer *layer) {
  // Data already in the slot is kept as it is, and the filter matrix is not read again for this
  // runtime.
  if (ZynCNNRuntime_getLayerData(rt, layer, kConvFilterSlot)) return 0;
  ConvParams *p = paramsOf(layer);
  ZynMatrix *filter = ZynCNNLayer_getMatrix(layer, "filter");
  if (!p || !filter) return -1;
  // Input channels each output sees: 96 channels in 2 groups give 48.
  const int32_t cpg = p->channels / p->groups;
  const int32_t taps = p->kernelH * p->kernelW;
  ZynMatrix *bias = ZynCNNLayer_getMatrix(layer, "bias");
  // Weights set from outside must keep the class's shape.
  if (ZynMatrix_getRowCount(filter) != p->outputs || ZynMatrix_getWidth(filter) != taps ||
      ZynMatrix_getChannels(filter) != cpg || (bias && ZynMatrix_getRowLength(bias) < p->outputs)) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "filter of convolution does not fit its parameters");
    return -1;
  }
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Updating matrix storage for SIMD in %p : %dx%d %d",
               (void *)layer, p->kernelH, p->kernelW, cpg);
  // Four outputs form one block. A remainder is cut off here, for example 6 outputs give one
  // block, but forwardOne refuses such layers, so the missing outputs are not read.
  const int32_t blocks = p->outputs / 4;
  if (blocks < 1) return 0;  // the forward refuses such a layer
  // One row per block, with four neighbouring values for each filter position. The alignment of 16
  // is required, because the kernels fetch those four with _mm_load_ps, which faults on other
  // addresses.
  ZynMatrix *m = ZynMatrix_createAligned(blocks, taps * cpg, 4, 16);
  auto *r = static_cast<ConvRelaid *>(ZynMem_alloc(sizeof(ConvRelaid)));
  if (!m || !r) {
    ZynMatrix_release(m);
    ZynMem_free(r);
    return -1;
  }
  const int32_t length = taps * cpg;
  for (int32_t i = 0; i < blocks; ++i) {
    float *row = ZynMatrix_getRow(m, i);
    for (int32_t q = 0; q < 4; ++q) {
      const float *f = ZynMatrix_getRow(filter, 4 * i + q);
      // Value j of the four filters ends up side by side: in block 1, value 5 of filter 6 (q = 2)
      // goes to row[22]. One load then gives the same tap for four outputs.
      for (int32_t j = 0; j < length; ++j) row[int64_t(j) * 4 + q] = f[j];
    }
  }
  *r = ConvRelaid{m, 4};
  // Once stored, the record belongs to the runtime's slot; if storing fails it is still owned here
  // and has to be dropped.
  if (!ZynCNNRuntime_setLayerData(rt, layer, kConvFilterSlot, r, dropRelaid)) {
    dropRelaid(rt, layer, kConvFilterSlot, r);
    return -1;
  }
  // The result is not looked at, since the CPU path needs nothing beyond the slot filled above.
  ZynCNNConvolution_prepareOpenCL(rt, layer);
  return 0;
}

int convSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  ConvParams *p = paramsOf(layer);
  if (!p) return -1;
  // Ten words in the order convLoadParams reads them. Strides and paddings go x before y, while
  // the kernel goes height before width.
  const int32_t block[] = {p->kernelH, p->kernelW, p->outputs, p->channels, p->groups,
                           p->strideX, p->strideY, p->padX,    p->padY,     p->relu};
  int rc = 0;
  for (int32_t v : block) rc = ZynRiffWriter_writeU32(w, uint32_t(v));
  return rc;
}

// Reads the whole block before checking for failure, then goes through
// ZynCNNConvolution_setParams, so values from a file meet the same limits as those from code and
// the matrices exist before the LATT chunks fill them.
int convLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  int32_t v[10];
  for (int32_t &x : v) x = ZynRiffReader_readI32(r);
  if (ZynRiffReader_failed(r)) return -1;
  // kernel height, kernel width, outputs, channels, groups, strides x/y, paddings x/y, ReLU.
  return ZynCNNConvolution_setParams(layer, v[2], v[3], v[4], v[0], v[1], v[6], v[5], v[8], v[7],
                                     v[9]);
}

// ---- Kernels ----

struct Job {
  // Everything here is borrowed for one forward call. The ranges only read it and each writes its
  // own output channels, so they can share it without locking.
  const ConvParams *p;
  const ConvRelaid *relaid;
  const float *bias;  // null: 0
  ZynMatrix *input;
  ZynMatrix *output;
  int32_t outRows, outCols;
  bool sse2;
};

// One output pixel for output channels 4b to 4b+3, clipped at the input's edges.
void pixelGeneric(const Job &j, int32_t b, int32_t y, int32_t x) {
  const ConvParams &p = *j.p;
  const int32_t H = ZynMatrix_getHeight(j.input), W = ZynMatrix_getWidth(j.input);
  const int32_t C = p.channels, cpg = C / p.groups;
  // The group follows from the first output of the block. With 256 outputs and 96 channels in 2
  // groups, block 32 starts at output 128, so g is 1 and it reads input channels 48 to 95.
  const int32_t o = 4 * b, g = o / (p.outputs / p.groups);
  const float *f = ZynMatrix_getRow(j.relaid->matrix, b);
  float a[4];
  for (int q = 0; q < 4; ++q) a[q] = j.bias ? j.bias[o + q] : 0.0f;
  // Window positions in 64 bits: a stride near the 32-bit limit puts the second window past it.
  for (int32_t ky = 0; ky < p.kernelH; ++ky) {
    const int64_t iy = int64_t(y) * p.strideY - p.padY + ky;
    // Padding counts as zero, so a tap outside the input adds nothing and can be passed over.
    if (iy < 0 || iy >= H) continue;
    const float *row = ZynMatrix_getRow(j.input, int32_t(iy));
    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
      const int64_t ix = int64_t(x) * p.strideX - p.padX + kx;
      if (ix < 0 || ix >= W) continue;
      const float *in = row + ix * C + int64_t(g) * cpg;
      // Taps are stored row by row with four values per channel: ky 1, kx 2 in a kernel 3 wide is
      // tap 5, which with 48 channels starts at float 960.
      const float *fk = f + int64_t(ky * p.kernelW + kx) * cpg * 4;
      for (int32_t c = 0; c < cpg; ++c) {
        const float v = in[c];
        // Keeps the order of additions used by the vector kernels; regrouping the sum would change
        // the rounding and break the equality between builds.
        for (int q = 0; q < 4; ++q) a[q] = a[q] + fk[4 * c + q] * v;
      }
    }
  }
  float *out = ZynMatrix_getRow(j.output, y) + int64_t(x) * p.outputs + o;
  // Written so that NaN and negative zero pass through unchanged, as they do in the vector
  // kernels.
  for (int q = 0; q < 4; ++q) out[q] = p.relu && a[q] < 0.0f ? 0.0f : a[q];
}

#if defined(__SSE2__)
// Four neighbouring output pixels (x0 to x0+3, all windows inside the input) for NB (1 or 2)
// blocks of four output channels from block b, in one group: each filter vector is loaded once
// for the four pixels, and the accumulators stay in registers.
template <int NB>
void quadSSE2(const Job &j, int32_t b, int32_t y, int32_t x0) {
  const ConvParams &p = *j.p;
  const int32_t C = p.channels, cpg = C / p.groups;
  const int32_t o = 4 * b, g = o / (p.outputs / p.groups);
  const __m128 s0 = j.bias ? _mm_loadu_ps(j.bias + o) : _mm_setzero_ps();
  // The second four biases are loaded only for two blocks; for the last block they would lie past
  // the end of the bias row.
  const __m128 s1 = NB == 2 && j.bias ? _mm_loadu_ps(j.bias + o + 4) : _mm_setzero_ps();
  __m128 a0 = s0, a1 = s0, a2 = s0, a3 = s0;
  __m128 b0 = s1, b1 = s1, b2 = s1, b3 = s1;
  const float *f0 = ZynMatrix_getRow(j.relaid->matrix, b);
  // With one block f1 only repeats f0 to keep the pointer arithmetic valid; its values are not
  // loaded.
  const float *f1 = NB == 2 ? ZynMatrix_getRow(j.relaid->matrix, b + 1) : f0;
  // Distance in floats between the windows of two neighbouring output pixels. It counts all
  // channels, not just the group's, because input pixels are stored with their channels together.
  const int64_t step = int64_t(p.strideX) * C;
  for (int32_t ky = 0; ky < p.kernelH; ++ky) {
    // No clipping here: convRange calls this only when every window fits, which also keeps these
    // 32-bit products within the input's size.
    const float *row = ZynMatrix_getRow(j.input, y * p.strideY - p.padY + ky);
    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
      const float *i0 = row + int64_t(x0 * p.strideX - p.padX + kx) * C + int64_t(g) * cpg;
      const float *i1 = i0 + step, *i2 = i1 + step, *i3 = i2 + step;
      const int64_t tap = int64_t(ky * p.kernelW + kx) * cpg * 4;
      const float *w0 = f0 + tap, *w1 = f1 + tap;
      for (int32_t c = 0; c < cpg; ++c) {
        const __m128 v0 = _mm_set1_ps(i0[c]), v1 = _mm_set1_ps(i1[c]);
        const __m128 v2 = _mm_set1_ps(i2[c]), v3 = _mm_set1_ps(i3[c]);
        const __m128 w = _mm_load_ps(w0 + 4 * c);
        a0 = _mm_add_ps(a0, _mm_mul_ps(w, v0));
        a1 = _mm_add_ps(a1, _mm_mul_ps(w, v1));
        a2 = _mm_add_ps(a2, _mm_mul_ps(w, v2));
        a3 = _mm_add_ps(a3, _mm_mul_ps(w, v3));
        if (NB == 2) {
          const __m128 u = _mm_load_ps(w1 + 4 * c);
          b0 = _mm_add_ps(b0, _mm_mul_ps(u, v0));
          b1 = _mm_add_ps(b1, _mm_mul_ps(u, v1));
          b2 = _mm_add_ps(b2, _mm_mul_ps(u, v2));
          b3 = _mm_add_ps(b3, _mm_mul_ps(u, v3));
        }
      }
    }
  }
  float *out = ZynMatrix_getRow(j.output, y) + int64_t(x0) * p.outputs + o;
  const __m128 zero = _mm_setzero_ps();
  // The operand order matters. _mm_max_ps returns its second operand when one is NaN or both are
  // zero, so v survives in the cases where the generic test also keeps it; with the operands
  // swapped the two would differ in bits.
  auto put = [&](int q, __m128 v, int n) {
    _mm_storeu_ps(out + int64_t(q) * p.outputs + 4 * n, p.relu ? _mm_max_ps(zero, v) : v);
  };
  put(0, a0, 0);
  put(1, a1, 0);
  put(2, a2, 0);
  put(3, a3, 0);
  if (NB == 2) {
    put(0, b0, 1);
    put(1, b1, 1);
    put(2, b2, 1);
    put(3, b3, 1);
  }
}

// Eight neighbouring output pixels for one block: the single-block ranges a pool's tasks get
// keep as many accumulators busy as the two-block kernel.
void octSSE2(const Job &j, int32_t b, int32_t y, int32_t x0) {
  // Needs eight windows wholly inside the input, so x0 + 7 must not pass the last inside column.
  // The filter vector is loaded once per channel and multiplied by eight different input values.
  const ConvParams &p = *j.p;
  const int32_t C = p.channels, cpg = C / p.groups;
  const int32_t o = 4 * b, g = o / (p.outputs / p.groups);
  const __m128 s0 = j.bias ? _mm_loadu_ps(j.bias + o) : _mm_setzero_ps();
  __m128 a0 = s0, a1 = s0, a2 = s0, a3 = s0, a4 = s0, a5 = s0, a6 = s0, a7 = s0;
  const float *f0 = ZynMatrix_getRow(j.relaid->matrix, b);
  const int64_t step = int64_t(p.strideX) * C;
  for (int32_t ky = 0; ky < p.kernelH; ++ky) {
    const float *row = ZynMatrix_getRow(j.input, y * p.strideY - p.padY + ky);
    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
      const float *i0 = row + int64_t(x0 * p.strideX - p.padX + kx) * C + int64_t(g) * cpg;
      const float *i1 = i0 + step, *i2 = i1 + step, *i3 = i2 + step;
      const float *i4 = i3 + step, *i5 = i4 + step, *i6 = i5 + step, *i7 = i6 + step;
      const float *w0 = f0 + int64_t(ky * p.kernelW + kx) * cpg * 4;
      for (int32_t c = 0; c < cpg; ++c) {
        const __m128 w = _mm_load_ps(w0 + 4 * c);
        a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_set1_ps(i0[c])));
        a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_set1_ps(i1[c])));
        a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_set1_ps(i2[c])));
        a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_set1_ps(i3[c])));
        a4 = _mm_add_ps(a4, _mm_mul_ps(w, _mm_set1_ps(i4[c])));
        a5 = _mm_add_ps(a5, _mm_mul_ps(w, _mm_set1_ps(i5[c])));
        a6 = _mm_add_ps(a6, _mm_mul_ps(w, _mm_set1_ps(i6[c])));
        a7 = _mm_add_ps(a7, _mm_mul_ps(w, _mm_set1_ps(i7[c])));
      }
    }
  }
  float *out = ZynMatrix_getRow(j.output, y) + int64_t(x0) * p.outputs + o;
  const __m128 zero = _mm_setzero_ps();
  const __m128 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  // Neighbouring pixels lie p.outputs floats apart, as the output keeps all channels of a pixel
  // together; each store touches just this block's four.
  for (int q = 0; q < 8; ++q) {
    _mm_storeu_ps(out + int64_t(q) * p.outputs, p.relu ? _mm_max_ps(zero, acc[q]) : acc[q]);
  }
}

// Four neighbouring output pixels in each of two neighbouring rows (y and y+1, all windows
// inside the input) for one block. The lower row's windows start strideY input rows further
// down, so while the upper row is at kernel row s the lower one is at s - strideY on the same
// input row: each broadcast serves both rows, which a lone block's eight-pixel kernel cannot
// share. Every output still adds its products in (kernel row, kernel column, channel) order.
void pairSSE2(const Job &j, int32_t b, int32_t y, int32_t x0) {
  const ConvParams &p = *j.p;
  const int32_t C = p.channels, cpg = C / p.groups;
  const int32_t o = 4 * b, g = o / (p.outputs / p.groups);
  const __m128 s0 = j.bias ? _mm_loadu_ps(j.bias + o) : _mm_setzero_ps();
  __m128 a0 = s0, a1 = s0, a2 = s0, a3 = s0;
  __m128 b0 = s0, b1 = s0, b2 = s0, b3 = s0;
  const float *f0 = ZynMatrix_getRow(j.relaid->matrix, b);
  const int64_t step = int64_t(p.strideX) * C;
  // Walks the input rows covered by both windows. With kernel height 3 and stride 1, s = 0 serves
  // only the upper row, s = 1 and 2 serve both, and s = 3 only the lower one. The caller makes
  // sure that the stride is below the kernel height, so no step serves neither.
  for (int32_t s = 0; s < p.kernelH + p.strideY; ++s) {
    const int32_t upper = s, lower = s - p.strideY;
    const bool hasUpper = upper < p.kernelH, hasLower = lower >= 0;
    const float *row = ZynMatrix_getRow(j.input, y * p.strideY - p.padY + s);
    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
      const float *i0 = row + int64_t(x0 * p.strideX - p.padX + kx) * C + int64_t(g) * cpg;
      const float *i1 = i0 + step, *i2 = i1 + step, *i3 = i2 + step;
      const float *wu = hasUpper ? f0 + int64_t(upper * p.kernelW + kx) * cpg * 4 : nullptr;
      const float *wl = hasLower ? f0 + int64_t(lower * p.kernelW + kx) * cpg * 4 : nullptr;
      // The usual case, in which one broadcast of each input value feeds both rows. The two
      // branches after it handle the input rows at the top and bottom that only one window covers.
      if (wu && wl) {
        for (int32_t c = 0; c < cpg; ++c) {
          const __m128 v0 = _mm_set1_ps(i0[c]), v1 = _mm_set1_ps(i1[c]);
          const __m128 v2 = _mm_set1_ps(i2[c]), v3 = _mm_set1_ps(i3[c]);
          const __m128 w = _mm_load_ps(wu + 4 * c), u = _mm_load_ps(wl + 4 * c);
          a0 = _mm_add_ps(a0, _mm_mul_ps(w, v0));
          a1 = _mm_add_ps(a1, _mm_mul_ps(w, v1));
          a2 = _mm_add_ps(a2, _mm_mul_ps(w, v2));
          a3 = _mm_add_ps(a3, _mm_mul_ps(w, v3));
          b0 = _mm_add_ps(b0, _mm_mul_ps(u, v0));
          b1 = _mm_add_ps(b1, _mm_mul_ps(u, v1));
          b2 = _mm_add_ps(b2, _mm_mul_ps(u, v2));
          b3 = _mm_add_ps(b3, _mm_mul_ps(u, v3));
        }
      } else if (wu) {
        for (int32_t c = 0; c < cpg; ++c) {
          const __m128 w = _mm_load_ps(wu + 4 * c);
          a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_set1_ps(i0[c])));
          a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_set1_ps(i1[c])));
          a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_set1_ps(i2[c])));
          a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_set1_ps(i3[c])));
        }
      } else if (wl) {
        for (int32_t c = 0; c < cpg; ++c) {
          const __m128 u = _mm_load_ps(wl + 4 * c);
          b0 = _mm_add_ps(b0, _mm_mul_ps(u, _mm_set1_ps(i0[c])));
          b1 = _mm_add_ps(b1, _mm_mul_ps(u, _mm_set1_ps(i1[c])));
          b2 = _mm_add_ps(b2, _mm_mul_ps(u, _mm_set1_ps(i2[c])));
          b3 = _mm_add_ps(b3, _mm_mul_ps(u, _mm_set1_ps(i3[c])));
        }
      }
    }
  }
  const __m128 zero = _mm_setzero_ps();
  const __m128 acc[8] = {a0, a1, a2, a3, b0, b1, b2, b3};
  for (int q = 0; q < 8; ++q) {
    // Results 0 to 3 go to row y and 4 to 7 to row y + 1, at columns x0 to x0 + 3.
    float *out = ZynMatrix_getRow(j.output, y + q / 4) + int64_t(x0 + q % 4) * p.outputs + o;
    _mm_storeu_ps(out, p.relu ? _mm_max_ps(zero, acc[q]) : acc[q]);
  }
}
#endif

// Output channels [start, end) (multiples of 4) of every output pixel.
void convRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *, int32_t, int32_t start,
               int32_t end, void *data) {
  const Job &j = *static_cast<Job *>(data);
  const ConvParams &p = *j.p;
  // Repeated from forwardOne because a block of four must not straddle two groups, which read
  // different input channels.
  if ((p.outputs / p.groups) % 4 != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "count per group is %d, should be multiple of 4",
                 p.outputs / p.groups);
    return;
  }
  // Ranges that cut through a block cannot be computed and are left out; forwardOne asks for steps
  // of 4 to prevent them.
  if (!j.relaid || j.relaid->pack != 4 || start % 4 != 0 || end % 4 != 0) return;
  const int32_t H = ZynMatrix_getHeight(j.input), W = ZynMatrix_getWidth(j.input);
  for (int32_t b = start / 4; b < end / 4;) {
    // Two blocks at once only within one group: they read the same input channels.
    const int32_t perGroup = p.outputs / p.groups;
    // With 16 outputs in 2 groups each group has two blocks. Blocks 0 and 1 go together, but from
    // block 1 the next one is in group 1, so a range starting there takes block 1 alone.
    const int nb = b + 1 < end / 4 && (4 * b) / perGroup == (4 * b + 4) / perGroup ? 2 : 1;
#if defined(__SSE2__)
    // Columns whose whole window lies inside the input: x*sx - px >= 0 and x*sx - px + kw <= W.
    const int64_t first = (int64_t(p.padX) + p.strideX - 1) / p.strideX;
    // For width 8, kernel 3, padding 1 and stride 1, first is 1 and lastInside is 6, so columns 0
    // and 7 need clipping. First is rounded up and lastInside down, so neither admits a window
    // that sticks out.
    const int64_t lastInside = (int64_t(W) - p.kernelW + p.padX) / p.strideX;
#endif
    for (int32_t y = 0; y < j.outRows; ++y) {
      const int64_t top = int64_t(y) * p.strideY - p.padY;
      // Rows that fail this test go entirely through pixelGeneric in the last loop.
      const bool rowInside = top >= 0 && top + p.kernelH <= H;
      int32_t x = 0;
#if defined(__SSE2__)
      // A lone block takes two rows at a time when their windows overlap and both lie inside.
      if (j.sse2 && nb == 1 && rowInside && p.strideY < p.kernelH && y + 1 < j.outRows &&
          top + p.strideY + p.kernelH <= H) {
        for (; x < j.outCols; ++x) {
          // Tested anew at each column, so edge columns on both sides fall to the generic kernel,
          // which must then fill both rows.
          if (x >= first && x + 3 <= lastInside && x + 4 <= j.outCols) {
            pairSSE2(j, b, y, x);
            // Together with the loop's own step this moves on four columns.
            x += 3;
          } else {
            pixelGeneric(j, b, y, x);
            pixelGeneric(j, b, y + 1, x);
          }
        }
        // Row y + 1 is finished too, so it is stepped over; the loop adds the other step.
        ++y;
        continue;
      }
      if (j.sse2 && rowInside) {
        // The left edge comes first, leaving x at the first column whose window needs no clipping.
        for (; x < first && x < j.outCols; ++x) {
          for (int n = 0; n < nb; ++n) pixelGeneric(j, b + n, y, x);
        }
        if (nb == 1) {
          // Reached by a lone block only when rows cannot be paired, such as the last row of an
          // odd count. For width 32, kernel 3, padding 1 and stride 1 it runs at x = 1, 9 and 17,
          // the four-pixel kernel then at 25, and columns 29 to 31 are left to the generic one.
          for (; x + 7 <= lastInside && x + 8 <= j.outCols; x += 8) octSSE2(j, b, y, x);
        }
        for (; x + 3 <= lastInside && x + 4 <= j.outCols; x += 4) {
          if (nb == 2) {
            quadSSE2<2>(j, b, y, x);
          } else {
            quadSSE2<1>(j, b, y, x);
          }
        }
      }
#else
      (void)rowInside;
#endif
      // Finishes whatever the vector loops left: the right edge, a few inner columns, or the whole
      // row when x is still 0. In the generic build it does all the work.
      for (; x < j.outCols; ++x) {
        for (int n = 0; n < nb; ++n) pixelGeneric(j, b + n, y, x);
      }
    }
    b += nb;
  }
}

// Makes the output for one input matrix, or null when the layer and the input do not fit. The
// refusals come before the output is allocated, and the caller owns the returned matrix.
ZynMatrix *forwardOne(ZynCNNRuntime *rt, ZynCNNLayer *layer, const ConvParams &p, ZynMatrix *m) {
  const int32_t H = ZynMatrix_getHeight(m), W = ZynMatrix_getWidth(m);
  const int32_t C = ZynMatrix_getChannels(m);
  if (C != p.channels) {
    ZynLog_print(ZYN_LOG_WARNING, kTag,
                 "input has invalid number of channels, expected %d but got %d", p.channels, C);
    return nullptr;
  }
  // The division rounds up, so a last window may hang over the edge and is clipped. Height 224
  // with kernel 11, stride 4 and no padding gives 216 / 4 + 1 = 55 rows, the last starting at
  // input row 216 and ending past row 223.
  const int64_t rows = (int64_t(H) + 2 * p.padY - p.kernelH + p.strideY - 1) / p.strideY + 1;
  const int64_t cols = (int64_t(W) + 2 * p.padX - p.kernelW + p.strideX - 1) / p.strideX + 1;
  if (rows < 1 || cols < 1 || p.outputs < 1 || p.channels < 1) return nullptr;
  // The plane is tested before it is multiplied by the outputs, so the second product starts from
  // a bounded number.
  if (rows * cols > kMaxLayerOutputValues || rows * cols * p.outputs > kMaxLayerOutputValues) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "convolution output of %lld x %lld x %d refused",
                 (long long)rows, (long long)cols, p.outputs);
    return nullptr;
  }
  // Outputs per group that are not a multiple of 4 are never computed: no output at all rather
  // than an unwritten one.
  if ((p.outputs / p.groups) % 4 != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "count per group is %d, should be multiple of 4",
                 p.outputs / p.groups);
    return nullptr;
  }
  auto *relaid = static_cast<ConvRelaid *>(ZynCNNRuntime_getLayerData(rt, layer, kConvFilterSlot));
  // Null when convPrepare did not run, failed, or found fewer than four outputs.
  if (!relaid) return nullptr;
  // The filters were re-laid for the parameters of the preparation: parameters set since then
  // must not make the kernels read past them.
  if (relaid->pack != 4 || ZynMatrix_getHeight(relaid->matrix) != p.outputs / 4 ||
      ZynMatrix_getWidth(relaid->matrix) !=
          int64_t(p.kernelH) * p.kernelW * (p.channels / p.groups)) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "filter of convolution does not fit its parameters");
    return nullptr;
  }
  ZynMatrix *out = ZynMatrix_createAligned(int32_t(rows), int32_t(cols), p.outputs, 16);
  if (!out) return nullptr;
  ZynLog_print(ZYN_LOG_DEBUG, kTag,
               "convolution: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )",
               int(int64_t(H) * W * C), H, W, C, int(rows * cols * p.outputs), int(rows), int(cols),
               p.outputs);
  ZynMatrix *bias = ZynCNNLayer_getMatrix(layer, "bias");
  // Lies on this stack frame and is passed by pointer, so all ranges have to be finished when
  // parallelRanges returns.
  Job job{&p,
          relaid,
          bias ? ZynMatrix_getRow(bias, 0) : nullptr,
          m,
          out,
          int32_t(rows),
          int32_t(cols),
          ZynCNNRuntime_hasSSE2(rt) != 0};
  // The CPU path runs when OpenCL is not ready and also when its run reports 0, so it must be able
  // to fill the whole output by itself.
  if (!ZynCNNRuntime_isOpenCLReady(rt) || !ZynCNNConvolution_runOpenCL(rt, layer, m, out, p.relu)) {
    // The final 4 asks for ranges in whole blocks, which convRange insists on.
    ZynCNNRuntime_parallelRanges(rt, layer, m, out, convRange, &job, p.outputs, 4);
  }
  return out;
}

// Gives one output per input in the same order. A single failure discards the outputs made so far,
// so the caller gets a full set or null.
ZynMatrixSet *convForward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrixSet *input) {
  ConvParams *p = paramsOf(layer);
  if (!p || ZynMatrixSet_getCount(input) < 1) return nullptr;
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < ZynMatrixSet_getCount(input); ++i) {
    ZynMatrix *m = forwardOne(rt, layer, *p, ZynMatrixSet_get(input, i));
    if (!m || ZynMatrixSet_add(out, m) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    // The set keeps its own reference to what it accepted; this drops the one from forwardOne.
    ZynMatrix_release(m);
  }
  return out;
}

// Carries the arguments of ZynCNN_addConvolution through the untyped pointer of the setup
// callback. The initializer there is positional, so the order of these fields must match it.
struct Setup {
  int32_t outputs, channels, groups, kernelH, kernelW, strideY, strideX, padY, padX, relu;
};

int setupConvolution(ZynCNNLayer *layer, void *data) {
  auto *s = static_cast<Setup *>(data);
  return ZynCNNConvolution_setParams(layer, s->outputs, s->channels, s->groups, s->kernelH,
                                     s->kernelW, s->strideY, s->strideX, s->padY, s->padX, s->relu);
}

}  // namespace

namespace zynmind::detail {

// Saving and loading must be registered as a pair, since the file's parameter block has no length
// or names of its own and is understood only by these two functions.
ZynCNNLayerClass *registerConvolutionClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "convolution");
  ZynCNNLayerClass_setCreate(cls, convCreate);
  ZynCNNLayerClass_setDestroy(cls, convDestroy);
  ZynCNNLayerClass_setPrepare(cls, convPrepare);
  ZynCNNLayerClass_setSaveParams(cls, convSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, convLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, convForward);
}

}  // namespace zynmind::detail

extern "C" {

// Replaces the layer's parameters and both weight matrices, so weights have to be loaded or set
// afterwards. Refused parameters return -1 before anything on the layer is touched. A runtime
// prepared earlier keeps its re-laid filters, and forwardOne compares their shape with the new
// values.
int ZynCNNConvolution_setParams(ZynCNNLayer *layer, int32_t outputs, int32_t channels,
                                int32_t groups, int32_t kernelH, int32_t kernelW, int32_t strideY,
                                int32_t strideX, int32_t padY, int32_t padX, int32_t relu) {
  if (!ZynCNNLayer_isClass(layer, "convolution")) return -1;
  // Positional as well, and in a different order from the arguments: x comes before y here. ReLU
  // is reduced to 0 or 1, the form that is saved.
  ConvParams p{outputs, strideX, strideY,  padX,   padY,
               kernelH, kernelW, channels, groups, relu ? 1 : 0};
  if (!validParams(p)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag,
                 "convolution of %d outputs, %d channels in %d groups, kernel %dx%d, strides "
                 "%d/%d, padding %d/%d refused",
                 outputs, channels, groups, kernelH, kernelW, strideY, strideX, padY, padX);
    return -1;
  }
  // One row per output, one column per kernel position. For 96 outputs, an 11 x 11 kernel and 3
  // channels in one group that is 96 rows of 363 values, the shape convPrepare and the file
  // readers check against.
  ZynMatrix *filter = newClassMatrix(outputs, int64_t(kernelH) * kernelW, channels / groups);
  ZynMatrix *bias = filter ? newClassMatrix(1, outputs, 1) : nullptr;
  auto *rec = static_cast<ConvParams *>(ZynMem_alloc(sizeof(ConvParams)));
  int rc = -1;
  if (!bias) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "convolution filters of %d outputs refused", outputs);
  } else if (rec && ZynCNNLayer_setMatrix(layer, "filter", filter) &&
             ZynCNNLayer_setMatrix(layer, "bias", bias)) {
    *rec = p;
    ZynCNNLayer_setPrivate(layer, rec);
    // The layer holds the record now; clearing the pointer keeps the free below from taking it
    // away.
    rec = nullptr;
    rc = 0;
  }
  ZynMem_free(rec);
  // The layer has its own references by now, so these are dropped on success and failure alike.
  ZynMatrix_release(filter);
  ZynMatrix_release(bias);
  return rc;
}

ZynGraphNode *ZynCNN_addConvolution(ZynCNN *network, const char *name, int32_t outputs,
                                    int32_t channels, int32_t groups, int32_t kernelH,
                                    int32_t kernelW, int32_t strideY, int32_t strideX, int32_t padY,
                                    int32_t padX, int32_t relu) {
  // Only has to outlive the call below, which passes it to setupConvolution for the new layer.
  Setup s{outputs, channels, groups, kernelH, kernelW, strideY, strideX, padY, padX, relu};
  return addLayerNode(network, name, "convolution", setupConvolution, &s);
}

}  // extern "C"
