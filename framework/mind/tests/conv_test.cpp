// Convolution, pooling, response normalisation and the routing layers, each against a naive
// reference loop or a hand-computed case; weights reach the layers through CNWB files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Each pair has the vertical value first: kernel kh, kw, stride sy, sx, padding py, px. The tables
// below fill the fields by position, so their order matters.
struct ConvShape {
  int32_t h, w, c, outputs, groups, kh, kw, sy, sx, py, px, relu;
};

// The reference: bias + products of the window, padding contributing nothing, in double.
std::vector<float> referenceConv(const ConvShape &s, const std::vector<float> &in,
                                 const std::vector<float> &filter, const std::vector<float> &bias,
                                 int32_t *rows, int32_t *cols) {
  *rows = int32_t((int64_t(s.h) + 2 * s.py - s.kh + s.sy - 1) / s.sy + 1);
  *cols = int32_t((int64_t(s.w) + 2 * s.px - s.kw + s.sx - 1) / s.sx + 1);
  // Every output reads only the channels of its own group. With 4 channels, 8 outputs and 2
  // groups, cpg is 2 and opg is 4, so output 5 lies in group 1 and reads channels 2 and 3.
  const int32_t cpg = s.c / s.groups, opg = s.outputs / s.groups;
  // The size rounds up, so a last window may hang over the edge: side 4, kernel 3, stride 2
  // without padding gives (4 - 3 + 1) / 2 + 1 = 2 rows, and the second window covers rows 2 to 4,
  // of which row 4 is outside.
  std::vector<float> out(size_t(*rows) * *cols * s.outputs);
  for (int32_t y = 0; y < *rows; ++y) {
    for (int32_t x = 0; x < *cols; ++x) {
      for (int32_t o = 0; o < s.outputs; ++o) {
        const int32_t g = o / opg;
        double v = bias[size_t(o)];
        for (int32_t ky = 0; ky < s.kh; ++ky) {
          for (int32_t kx = 0; kx < s.kw; ++kx) {
            // Computed in 64 bits because a stride of INT32_MAX plus a kernel offset of 1 would
            // overflow 32.
            const int64_t iy = int64_t(y) * s.sy - s.py + ky, ix = int64_t(x) * s.sx - s.px + kx;
            if (iy < 0 || iy >= s.h || ix < 0 || ix >= s.w) continue;
            for (int32_t c = 0; c < cpg; ++c) {
              // The filter is laid out by output, then kernel position row by row, then channel
              // within the group. The input keeps all channels of a position together, so the
              // group number shifts the channel index by g * cpg.
              v += double(filter[size_t(o) * s.kh * s.kw * cpg + (ky * s.kw + kx) * cpg + c]) *
                   in[(size_t(iy) * s.w + size_t(ix)) * s.c + size_t(g) * cpg + c];
            }
          }
        }
        // The clamp comes after the bias and all products are summed; clamping single terms would
        // give another result.
        if (s.relu && v < 0) v = 0;
        out[(size_t(y) * *cols + x) * s.outputs + o] = float(v);
      }
    }
  }
  return out;
}

// A fixed seed makes the values the same on each run, so a failure can be repeated. The range
// covers both signs, which gives ReLU negative sums to clamp.
std::vector<float> randomValues(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float &x : v) x = d(gen);
  return v;
}

// The parameter block has the kernel height before its width, but strides and paddings with x
// before y, the reverse of ConvShape. The 9 x 11 shape below, with strides 2 and 1 and paddings 0
// and 1, would expose a swap.
Bytes convParams(const ConvShape &s) {
  return Bytes()
      .u32(s.kh)
      .u32(s.kw)
      .u32(s.outputs)
      .u32(s.c)
      .u32(s.groups)
      .u32(s.sx)
      .u32(s.sy)
      .u32(s.px)
      .u32(s.py)
      .u32(s.relu);
}

// root -> data -> convolution "conv", loaded from a CNWB file with the weights in LATT chunks.
ZynCNN *convNetwork(const ConvShape &s, const std::vector<float> &filter,
                    const std::vector<float> &bias) {
  // The filter chunk holds one row per output, one column per kernel position and cpg channels,
  // which is the order in which referenceConv indexes the same vector.
  const uint32_t cpg = uint32_t(s.c / s.groups);
  Bytes file = cnwb(2, {layr("in", "data", Bytes().u32(s.h).u32(s.w).u32(s.c)),
                        layr("conv", "convolution", convParams(s)),
                        latt("conv", "filter", s.outputs, s.kh * s.kw, cpg, filter),
                        latt("conv", "bias", 1, s.outputs, 1, bias), flow("[root]", {"in"}),
                        flow("in", {"conv"})});
  // A failed load gives null, which is handed on for the caller to assert.
  ZynCNN *n = loadBytes(file.data());
  // The loader scales data by 255: undo it so the inputs go in as they are.
  if (n) ZynCNN_setInputScale(n, 1.0f);
  return n;
}

// The tolerance grows with the expected value: 1e-4 near 0 and 1e-3 at 9. An ASSERT in here leaves
// only this function, so the calling test goes on after a mismatch.
void expectNear(const std::vector<float> &got, const std::vector<float> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], 1e-4 * (1 + std::fabs(want[i]))) << what << " at " << i;
  }
}

TEST(Convolution, OutputSizes) {
  // The sizes follow the rounded-up formula of referenceConv. Side 5, kernel 3, stride 2, padding
  // 1 gives (5 + 2 - 3 + 1) / 2 + 1 = 3. In the last case the kernel is larger than the input, and
  // padding alone makes room for its one window.
  struct Case {
    int32_t side, kernel, stride, pad, expected;
  } cases[] = {{5, 3, 2, 0, 2}, {5, 3, 2, 1, 3}, {4, 3, 2, 0, 2}, {4, 3, 1, 1, 4}, {1, 3, 1, 1, 1}};
  for (const Case &c : cases) {
    // Four outputs, since the layer takes only multiples of 4 per group.
    ConvShape s{c.side, c.side, 1, 4, 1, c.kernel, c.kernel, c.stride, c.stride, c.pad, c.pad, 0};
    std::vector<float> filter(size_t(4) * c.kernel * c.kernel, 1.0f), bias(4, 0.0f);
    ZynCNN *n = convNetwork(s, filter, bias);
    ASSERT_NE(n, nullptr);
    ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
    ZynMatrix *x = matrix(c.side, c.side, 1, std::vector<float>(size_t(c.side) * c.side, 1.0f));
    int32_t rows = 0, cols = 0, chans = 0;
    std::vector<float> out = runOne(rt, x, &rows, &cols, &chans);
    EXPECT_EQ(rows, c.expected) << c.side << " " << c.kernel << " " << c.stride << " " << c.pad;
    EXPECT_EQ(cols, c.expected);
    EXPECT_EQ(chans, 4);
    ZynMatrix_release(x);
    ZynCNNRuntime_release(rt);
    ZynCNN_release(n);
  }
}

TEST(Convolution, MatchesTheReferenceOnBothBuilds) {
  // Each shape keeps outputs / groups a multiple of 4, for instance 24 / 2 = 12. In the first
  // shape with a stride of INT32_MAX, the columns come to (3 - 2 + INT32_MAX - 1) / INT32_MAX + 1
  // = 2. The second window meets no input, so its result is the bare bias.
  const ConvShape shapes[] = {
      {7, 9, 3, 8, 1, 3, 3, 1, 1, 1, 1, 0},    // 9 columns, 3 channels
      {6, 3, 4, 8, 2, 3, 3, 1, 1, 1, 1, 1},    // 2 groups, ReLU
      {9, 11, 5, 12, 1, 3, 2, 2, 1, 0, 1, 0},  // strides and paddings per axis
      {8, 8, 16, 16, 1, 1, 1, 1, 1, 0, 0, 0},  // 1 x 1
      {5, 5, 3, 4, 1, 5, 5, 2, 2, 2, 2, 0},    // clipped right edge
      {12, 17, 8, 24, 2, 3, 3, 1, 1, 1, 1, 1},
      {11, 13, 6, 4, 1, 3, 3, 1, 1, 1, 1, 1},  // one block: rows in pairs and one left over
      // Strides at the 32-bit limit: a second output whose window lies past the input.
      {3, 3, 1, 4, 1, 2, 2, 1, INT32_MAX, 0, 0, 0},
      {3, 3, 1, 4, 1, 2, 2, INT32_MAX, 1, 0, 0, 0},
      {3, 3, 1, 4, 1, 3, 3, 1, INT32_MAX, 0, 2, 0},
  };
  // Three seeds are used up per shape, so filter, bias and input get different values that still
  // repeat from run to run.
  uint32_t seed = 1;
  for (const ConvShape &s : shapes) {
    // The failures raised inside expectNear carry no shape of their own; the trace adds it.
    SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << "x" << s.c << " -> " << s.outputs);
    const size_t cpg = size_t(s.c / s.groups);
    std::vector<float> filter = randomValues(size_t(s.outputs) * s.kh * s.kw * cpg, seed++);
    std::vector<float> bias = randomValues(size_t(s.outputs), seed++);
    std::vector<float> in = randomValues(size_t(s.h) * s.w * s.c, seed++);
    int32_t rows, cols;
    std::vector<float> want = referenceConv(s, in, filter, bias, &rows, &cols);
    ZynCNN *n = convNetwork(s, filter, bias);
    ASSERT_NE(n, nullptr);
    ZynMatrix *x = matrix(s.h, s.w, s.c, in);
    ZynCNNRuntime *withSSE2 = ZynCNNRuntime_new(n);
    ZynCNNRuntime *generic = ZynCNNRuntime_new(n);
    // Has to come before the first run, so that this runtime computes its result without SSE2
    // while the other keeps its default.
    zynmind::detail::setRuntimeSSE2(generic, false);
    std::vector<float> a = runOne(withSSE2, x), b = runOne(generic, x);
    expectNear(a, want, "sse2");
    ASSERT_EQ(a.size(), b.size());
    // The two paths must agree bit for bit, which is stricter than the tolerance towards the
    // reference. Anyone who reorders the additions in one path has to do the same in the other.
    EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    ZynMatrix_release(x);
    ZynCNNRuntime_release(withSSE2);
    ZynCNNRuntime_release(generic);
    ZynCNN_release(n);
  }
}

TEST(Convolution, RefusedShapesAndTheirMessages) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 4, 4, 3);
  // Six outputs in one group are accepted while the network is built; the refusal comes only with
  // the run.
  ZynGraphNode *six = ZynCNN_addConvolution(n, "six", 6, 3, 1, 3, 3, 1, 1, 1, 1, 0);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, six);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = randomMatrix(4, 4, 3, 9);
  {
    LogCapture log;
    EXPECT_TRUE(runOne(rt, x).empty());
    EXPECT_EQ(log.count("count per group is 6, should be multiple of 4"), 1) << log.text();
  }
  ZynCNNRuntime_release(rt);
  // A layer of 3 input channels given 4.
  ZynCNNLayer *conv = ZynCNNLayer_new("convolution");
  // The arguments are outputs, input channels, groups, kernel, strides, paddings and ReLU. This
  // differs from the order in the file's parameter block, which starts with the kernel.
  ASSERT_EQ(ZynCNNConvolution_setParams(conv, 4, 3, 1, 3, 3, 1, 1, 1, 1, 0), 0);
  ZynCNN *m = ZynCNN_new();
  rt = ZynCNNRuntime_new(m);
  ZynCNNRuntime_prepare(rt);
  // The slots are called by hand here, so prepare has to run before forward, as a run of the
  // network would do it. The layer stands in no network, hence the null node.
  ASSERT_EQ(ZynCNNLayerClass_getPrepare(ZynCNNLayer_classOf(conv))(rt, nullptr, conv), 0);
  ZynMatrix *four = randomMatrix(4, 4, 4, 3);
  ZynMatrixSet *set = setOf(four);
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(conv))(rt, conv, set), nullptr);
    EXPECT_EQ(log.count("input has invalid number of channels, expected 3 but got 4"), 1);
  }
  // Parameters the class refuses: strides, kernels and groups below 1, groups that do not divide,
  // padding beyond the bound.
  const int32_t bad[][10] = {{4, 3, 1, 3, 3, 0, 1, 0, 0, 0},  {4, 3, 1, 0, 3, 1, 1, 0, 0, 0},
                             {4, 3, 0, 3, 3, 1, 1, 0, 0, 0},  {4, 3, 2, 3, 3, 1, 1, 0, 0, 0},
                             {6, 4, 4, 3, 3, 1, 1, 0, 0, 0},  {4, 3, 1, 3, 3, 1, 1, 5000, 0, 0},
                             {4, 3, 1, 3, 3, 1, 1, -1, 0, 0}, {0, 3, 1, 3, 3, 1, 1, 0, 0, 0}};
  // Each row follows the argument order of setParams. Groups must divide both counts: 2 groups
  // fail on 3 input channels, and 4 groups divide 4 input channels but not 6 outputs. A refusal
  // returns -1 and logs one line.
  for (const auto &v : bad) {
    LogCapture log;
    EXPECT_EQ(ZynCNNConvolution_setParams(conv, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                          v[8], v[9]),
              -1);
    EXPECT_EQ(log.count("refused"), 1);
  }
  ZynMatrixSet_release(set);
  ZynMatrix_release(four);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNNLayer_release(conv);
  ZynCNN_release(m);
  ZynCNN_release(n);
}

TEST(Convolution, FiltersAreReLaidOncePerRuntime) {
  ConvShape s{4, 4, 3, 4, 1, 3, 3, 1, 1, 1, 1, 0};
  // 4 outputs times 3 x 3 positions times 3 channels make the 4 * 27 filter values.
  ZynCNN *n = convNetwork(s, randomValues(4 * 27, 3), randomValues(4, 4));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = randomMatrix(4, 4, 3, 5);
  LogCapture log;
  std::vector<float> first = runOne(rt, x);
  EXPECT_EQ(runOne(rt, x), first);
  // Still 1 after two runs: the second run uses the filters that the first one laid out. The shape
  // line below is logged by each run and so counts 2.
  EXPECT_EQ(log.count("Updating matrix storage for SIMD in "), 1);
  EXPECT_EQ(log.count(": 3x3 3"), 1);
  EXPECT_EQ(log.count("convolution: 48 ( H:4 x W:4 x C:3 ) -> 64 ( H:4 x W:4 x C:4 )"), 2);
  ZynCNNRuntime *other = ZynCNNRuntime_new(n);
  EXPECT_EQ(runOne(other, x), first);
  // The re-laid filters belong to the runtime and not to the layer, so a second runtime on the
  // same network lays out its own and the total rises to 2.
  EXPECT_EQ(log.count("Updating matrix storage for SIMD in "), 2);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNNRuntime_release(other);
  ZynCNN_release(n);
}

TEST(Convolution, ParametersSetAfterPreparationAreRefused) {
  ConvShape s{4, 4, 3, 4, 1, 1, 1, 1, 1, 0, 0, 0};
  ZynCNN *n = convNetwork(s, randomValues(4 * 3, 6), randomValues(4, 7));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = randomMatrix(4, 4, 3, 8);
  // This first run makes the runtime lay out its filters for 4 outputs and a 1 x 1 kernel, which
  // the change below then contradicts.
  EXPECT_EQ(runOne(rt, x).size(), 4u * 4 * 4);
  // More outputs and a wider kernel than the runtime re-laid: no run over the old filters.
  ZynCNNLayer *conv = ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "conv"));
  ASSERT_EQ(ZynCNNConvolution_setParams(conv, 16, 3, 1, 3, 3, 1, 1, 1, 1, 0), 0);
  LogCapture log;
  // The layer now asks for 16 outputs of 3 x 3, while this runtime holds filters for 4 of 1 x 1.
  // Running on would read past them, so the run yields nothing.
  EXPECT_TRUE(runOne(rt, x).empty());
  EXPECT_EQ(log.count("filter of convolution does not fit its parameters"), 1);
  // A runtime made after the change re-lays the new filters.
  ZynCNNRuntime *fresh = ZynCNNRuntime_new(n);
  // Padding 1 with kernel 3 keeps the 4 x 4 area, and the 16 outputs multiply it. Only the size is
  // checked here.
  EXPECT_EQ(runOne(fresh, x).size(), 4u * 4 * 16);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(fresh);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

// ---- Pooling and response normalisation ----

// A prepared runtime of an empty network, for calling slots directly.
struct Bench {
  // Has to be declared before rt, since members are initialised in order of declaration and the
  // runtime is made from this network. The destructor releases them the other way round.
  ZynCNN *network = ZynCNN_new();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(network);
  Bench() { ZynCNNRuntime_prepare(rt); }
  ~Bench() {
    ZynCNNRuntime_release(rt);
    ZynCNN_release(network);
  }
  // Runs one matrix through the layer's forward slot. The result is retained before its set is
  // released, because the set may hold the last reference; the caller has to release it. A refused
  // input comes out as null, which the refusal tests rely on.
  ZynMatrix *forward(ZynCNNLayer *layer, ZynMatrix *m) {
    ZynMatrixSet *in = setOf(m);
    ZynMatrixSet *out = ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(layer))(rt, layer, in);
    ZynMatrixSet_release(in);
    ZynMatrix *r = ZynMatrix_retain(ZynMatrixSet_get(out, 0));
    ZynMatrixSet_release(out);
    return r;
  }
};

// Uses EXPECT because gtest's ASSERT macros need a function that returns void.
ZynCNNLayer *pool(const char *cls, int32_t k, int32_t stride, int32_t pad) {
  ZynCNNLayer *l = ZynCNNLayer_new(cls);
  EXPECT_EQ(ZynCNNPool_setParams(l, k, k, stride, stride, pad, pad), 0);
  return l;
}

TEST(Pooling, WindowsPaddingAndMessages) {
  Bench b;
  ZynCNNLayer *max2 = pool("max_pool", 2, 2, 0);
  ZynMatrix *four = matrix(4, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  ZynMatrix *out = b.forward(max2, four);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(values(out), (std::vector<float>{6, 8, 14, 16}));
  ZynMatrix_release(out);
  ZynMatrix *five = randomMatrix(5, 5, 1, 1);
  ZynMatrix *wide = randomMatrix(4, 5, 1, 1);
  {
    LogCapture log;
    // Pooling windows must fit exactly, unlike convolution, which rounds up: 5 rows with kernel 2
    // and stride 2 leave one over. The 5 x 5 input is reported for its rows only, and the 4 x 5
    // input, whose rows fit, for its columns.
    EXPECT_EQ(b.forward(max2, five), nullptr);
    EXPECT_EQ(b.forward(max2, wide), nullptr);
    EXPECT_EQ(log.count("invalid input rows for pooling"), 1);
    EXPECT_EQ(log.count("invalid input columns for pooling"), 1);
  }
  // The average of a corner window counts only the positions inside the input.
  ZynCNNLayer *avg3 = pool("average_pool", 3, 1, 1);
  ZynMatrix *ones = matrix(4, 4, 2, std::vector<float>(32, 1.0f));
  out = b.forward(avg3, ones);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ZynMatrix_getWidth(out), 4);
  // A corner window has 4 of its 9 positions inside the input. Dividing by 9 would give 4/9
  // instead of 1.
  for (float v : values(out)) EXPECT_EQ(v, 1.0f);
  ZynMatrix_release(out);
  // Max pooling with padding over negative values: the padding never wins.
  ZynCNNLayer *max3 = pool("max_pool", 3, 1, 1);
  ZynMatrix *negative = matrix(2, 2, 1, {-4, -3, -2, -1});
  out = b.forward(max3, negative);
  // Each padded 3 x 3 window covers the whole 2 x 2 input, so the maximum is -1 everywhere.
  // Padding that counted as 0 would win each time.
  EXPECT_EQ(values(out), (std::vector<float>{-1, -1, -1, -1}));
  ZynMatrix_release(out);
  // A window entirely in the padding gives 0.
  ZynCNNLayer *padded = pool("average_pool", 2, 2, 2);
  ZynMatrix *two = matrix(2, 2, 1, {5, 5, 5, 5});
  out = b.forward(padded, two);
  ASSERT_NE(out, nullptr);
  // Windows start at -2, 0 and 2 on both axes, and only the middle one meets the input. The others
  // have no position to average, so the expected 0 also guards against a division by zero.
  EXPECT_EQ(values(out), (std::vector<float>{0, 0, 0, 0, 5, 0, 0, 0, 0}));
  ZynMatrix_release(out);
  // Refused parameters.
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNPool_setParams(max2, 0, 2, 1, 1, 0, 0), -1);
    EXPECT_EQ(ZynCNNPool_setParams(max2, 2, 2, 0, 1, 0, 0), -1);
    // The limit itself is allowed: the layer above was accepted with padding 2 and kernel 2, while
    // 3 is one too many.
    EXPECT_EQ(ZynCNNPool_setParams(max2, 2, 2, 1, 1, 3, 0), -1);  // padding past the kernel
    EXPECT_EQ(log.count("refused"), 3);
  }
  for (ZynMatrix *m : {four, five, wide, ones, negative, two}) ZynMatrix_release(m);
  for (ZynCNNLayer *l : {max2, avg3, max3, padded}) ZynCNNLayer_release(l);
}

TEST(ResponseNorm, WindowsAndPowers) {
  Bench b;
  // Local size 5 sums the squares of channels c - 1 to c + 2.
  ZynCNNLayer *lrn = ZynCNNLayer_new("response_norm");
  // The arguments are groups, local size, the constant added to the sum, the factor on the sum,
  // and the power. The factor is not divided by the local size.
  ASSERT_EQ(ZynCNNResponseNorm_setParams(lrn, 1, 5, 1.0f, 1.0f, 2.0f), 0);
  std::vector<float> v = {1, 2, 3, 4, 5, 6};
  ZynMatrix *in = matrix(1, 1, 6, v);
  ZynMatrix *out = b.forward(lrn, in);
  ASSERT_NE(out, nullptr);
  std::vector<float> got = values(out);
  for (int c = 0; c < 6; ++c) {
    float sum = 0;
    for (int i = c - 1; i <= c + 2; ++i) {
      if (i >= 0 && i < 6) sum += v[size_t(i)] * v[size_t(i)];
    }
    // Channel 0 sums 1 + 4 + 9 = 14, since channel -1 does not exist, and comes out as 1 / 15
    // squared.
    EXPECT_FLOAT_EQ(got[size_t(c)], v[size_t(c)] * powf(1.0f + sum, -2.0f)) << c;
  }
  ZynMatrix_release(out);
  // Beta 0.75 takes the bit approximation, within a few percent of powf.
  ZynCNNResponseNorm_setParams(lrn, 2, 3, 2.0f, 0.1f, 0.75f);
  out = b.forward(lrn, in);
  got = values(out);
  for (int c = 0; c < 6; ++c) {
    // Two groups split the 6 channels into runs of 3, and a window stops at the end of its run.
    // Channel 2 therefore sums only its own square, 9, giving the base 2 + 0.1 * 9 = 2.9, and
    // leaves out channel 3.
    const int run = c / 3, first = run * 3;
    float sum = 0;
    for (int i = c; i <= c + 1; ++i) {
      if (i >= first && i < first + 3) sum += v[size_t(i)] * v[size_t(i)];
    }
    const float base = 2.0f + 0.1f * sum;
    // Exact equality proves that the layer takes the approximation; the comparison after it bounds
    // the error against powf to 5 percent.
    EXPECT_EQ(got[size_t(c)], v[size_t(c)] / zynmind::detail::powerApprox(base, 0.75f));
    EXPECT_NEAR(got[size_t(c)], v[size_t(c)] * powf(base, -0.75f),
                0.05 * v[size_t(c)] * powf(base, -0.75f));
  }
  ZynMatrix_release(out);
  // The approximation stays close to the power.
  EXPECT_NEAR(zynmind::detail::powerApprox(1.0f, 0.5f), 1.0f, 0.01f);
  EXPECT_NEAR(zynmind::detail::powerApprox(4.0f, 0.5f), 2.0f, 0.1f);
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNResponseNorm_setParams(lrn, 0, 5, 1, 1, 1), -1);
    EXPECT_EQ(log.count("refused"), 1);
    // Accepted here because the channel count is not known until an input arrives; the forward
    // call then refuses it.
    ZynCNNResponseNorm_setParams(lrn, 4, 5, 1, 1, 1);
    EXPECT_EQ(b.forward(lrn, in), nullptr);  // 6 channels in 4 groups
    EXPECT_EQ(log.count("6 channels do not split into 4 groups"), 1);
  }
  ZynMatrix_release(in);
  ZynCNNLayer_release(lrn);
}

// ---- Routing ----

TEST(Routing, SplitConcatSlideAndNetworkInNetwork) {
  // This graph is not run as a whole. It gives the split node its three successors and later
  // serves as the inner network of the network-in-network layer.
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 2, 2, 1);
  ZynGraphNode *split = ZynCNN_addSplit(n, "split");
  ZynGraphNode *twos = ZynCNN_addScale(n, "twos", 2.0f);
  ZynGraphNode *alsoTwos = ZynCNN_addScale(n, "also", 2.0f);
  ZynGraphNode *ones = ZynCNN_addDropout(n, "ones", 0.0f);
  ZynGraphNode *cat = ZynCNN_addConcat(n, "cat");
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, split);
  for (ZynGraphNode *s : {ones, twos, alsoTwos}) ZynCNN_connect(n, split, s);
  ZynCNN_connect(n, ones, cat);
  ZynCNN_connect(n, twos, cat);
  ZynMatrix *x = matrix(2, 2, 1, {1, 1, 1, 1});

  // concat of a 2 x 2 x 1 matrix of ones and a 2 x 2 x 2 matrix of twos.
  ZynCNNLayer *concat = ZynCNNLayer_new("concat");
  ZynMatrix *one = matrix(2, 2, 1, {1, 1, 1, 1});
  ZynMatrix *two = matrix(2, 2, 2, std::vector<float>(8, 2.0f));
  ZynMatrixSet *pair = ZynMatrixSet_new();
  ZynMatrixSet_add(pair, one);
  ZynMatrixSet_add(pair, two);
  ZynCNN *empty = ZynCNN_new();
  // This runtime is not prepared, which is enough for concat and slide. The split layer further
  // down shows the opposite case.
  ZynCNNRuntime *bare = ZynCNNRuntime_new(empty);
  ZynMatrixSet *joined =
      ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(concat))(bare, concat, pair);
  ASSERT_EQ(ZynMatrixSet_getCount(joined), 1);
  ZynMatrix *j = ZynMatrixSet_get(joined, 0);
  EXPECT_EQ(ZynMatrix_getChannels(j), 3);
  // Channels are joined position by position in the order of the set: the single 1 of the first
  // matrix, then the two 2s of the second.
  EXPECT_EQ(values(j), (std::vector<float>{1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2}));
  ZynMatrixSet_release(joined);
  // Its width of 3 differs from the 2 of the others. Added to the same set, it makes the whole
  // concat fail instead of being left out.
  ZynMatrix *odd = matrix(2, 3, 1, {});
  ZynMatrixSet_add(pair, odd);
  EXPECT_EQ(ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(concat))(bare, concat, pair),
            nullptr);

  // split after prepare on a node of three successors yields three references to the input.
  ZynCNNRuntime *splitting = ZynCNNRuntime_new(n);
  // Preparation is what tells the split layer how many successors it has to serve. Without it the
  // layer further down yields null.
  ZynCNNRuntime_prepare(splitting);
  ZynCNNLayer *sl = ZynCNN_getNodeLayer(n, split);
  ZynMatrixSet *single = setOf(x);
  ZynMatrixSet *copies =
      ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(sl))(splitting, sl, single);
  ASSERT_EQ(ZynMatrixSet_getCount(copies), 3);
  // The pointers are compared, not the values: split hands on the input matrix itself, so a
  // successor that wrote to it would change it for the other two.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZynMatrixSet_get(copies, i), x);
  ZynMatrixSet_release(copies);
  ZynCNNLayer *unprepared = ZynCNNLayer_new("split");
  EXPECT_EQ(
      ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(unprepared))(bare, unprepared, single),
      nullptr);
  ZynCNNLayer_release(unprepared);

  // slide with width 100 on 110 columns starts at column 4; height 3 of 7 rows at row 2.
  ZynCNNLayer *slide = ZynCNNLayer_new("slide");
  ASSERT_EQ(ZynCNNSlide_setParams(slide, 3, 100), 0);
  std::vector<float> grid(size_t(7) * 110);
  // Each value is its own index, so the first value of the view tells where it starts: row 2,
  // column 4 holds 2 * 110 + 4 = 224.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = float(i);
  ZynMatrix *big = matrix(7, 110, 1, grid);
  ZynMatrixSet *bigSet = setOf(big);
  ZynMatrixSet *slid =
      ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(slide))(bare, slide, bigSet);
  ZynMatrix *view = ZynMatrixSet_get(slid, 0);
  EXPECT_EQ(ZynMatrix_getHeight(view), 3);
  EXPECT_EQ(ZynMatrix_getWidth(view), 100);
  EXPECT_EQ(ZynMatrix_getRow(view, 0)[0], 2 * 110 + 4);
  EXPECT_EQ(ZynMatrix_getRow(view, 0), ZynMatrix_getRow(big, 2) + 4);  // shared, not copied
  // Ends the use of view, which came from this set and was not retained.
  ZynMatrixSet_release(slid);

  // network-in-network yields nothing and cannot be saved.
  ZynCNN *outer = ZynCNN_new();
  ZynGraphNode *nin = ZynCNN_addNetworkInNetwork(outer, "nin", n);
  ASSERT_NE(nin, nullptr);
  ZynCNNLayer *ninLayer = ZynCNN_getNodeLayer(outer, nin);
  EXPECT_EQ(ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(ninLayer))(bare, ninLayer, single),
            nullptr);
  EXPECT_EQ(saveBytes(outer), "");
  ZynCNN_release(outer);

  for (ZynMatrixSet *s : {pair, single, bigSet}) ZynMatrixSet_release(s);
  for (ZynMatrix *m : {x, one, two, odd, big}) ZynMatrix_release(m);
  for (ZynCNNLayer *l : {concat, slide}) ZynCNNLayer_release(l);
  ZynCNNRuntime_release(bare);
  ZynCNNRuntime_release(splitting);
  ZynCNN_release(empty);
  ZynCNN_release(n);
}

TEST(Routing, Version1FilesBuildEveryLayerType) {
  // Builds a version 1 layer chunk: id, type number, three zero words, a and b, then the
  // parameters of the type. The expected class names below show which number stands for which
  // class.
  auto v1Layer = [](uint32_t id, uint32_t type, uint32_t a, uint32_t b, const Bytes &params) {
    return chunk("LAYR",
                 Bytes().u32(id).u32(type).u32(0).u32(0).u32(0).u32(a).u32(b).append(params));
  };
  Bytes file =
      cnwb(1, {
                  chunk("TOPO", Bytes().u32(8).u32(8).u32(3).u32(5)),
                  v1Layer(1, 1, 0, 0, Bytes().u32(3).u32(3).u32(3).u32(1).u32(8).u32(1).u32(1)),
                  v1Layer(2, 5, 2, 0, Bytes().u32(5).f32(1).f32(0.0001f).f32(0.75f)),
                  v1Layer(3, 3, 0, 0, Bytes().u32(2).u32(0).u32(2)),
                  v1Layer(4, 4, 0, 0, Bytes().u32(1).u32(0).u32(2)),
                  v1Layer(5, 2, 0, 27 * 8, Bytes().u32(10).u32(0)),
              });
  ZynCNN *n = loadBytes(file.data());
  ASSERT_NE(n, nullptr);
  std::vector<std::string> classes;
  // The data layer comes first although no layer chunk describes it; it is made from the TOPO
  // chunk. The file has no flow chunks either, so the loader links the layers into a chain, and
  // following successor 0 visits each one until null ends the walk.
  ZynGraphNode *node = ZynCNN_getInputNode(n);
  while (node) {
    classes.push_back(ZynCNNLayer_className(ZynCNN_getNodeLayer(n, node)));
    node = ZynCNN_getSuccessor(n, node, 0);
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"data", "convolution", "response_norm", "max_pool",
                                               "average_pool", "full_connect"}));
  // Saving and loading again takes the parameters of all six classes through both directions.
  std::string saved = saveBytes(n);
  ZynCNN *back = loadBytes(saved);
  EXPECT_NE(back, nullptr);  // every class writes and reads its parameter block
  ZynCNN_release(back);
  ZynCNN_release(n);
}

}  // namespace
