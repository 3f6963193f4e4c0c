// The first layer classes, each through its forward slot or a small network: data (scale, the
// centred mean crop), relu, scale, softmax, flatten, dropout and full_connect (gathering orders,
// size messages, bias and ReLU, the SSE2 and generic dot products).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// A prepared runtime of an empty network, for calling slots directly.
struct Bench {
  // The network has to be declared before the runtime, because members are initialised in the
  // order of declaration and the runtime is built from the network.
  ZynCNN *network = ZynCNN_new();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(network);
  Bench() { ZynCNNRuntime_prepare(rt); }
  ~Bench() {
    // Teardown runs in reverse order of creation: the runtime goes first, then the network it was
    // made from.
    ZynCNNRuntime_release(rt);
    ZynCNN_release(network);
  }
};

// The layer's forward over one matrix (forward-set, else forward-one); the output or null.
ZynMatrix *forward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrix *m) {
  ZynCNNLayerClass *cls = ZynCNNLayer_classOf(layer);
  // A class with a forward-one slot is called through it; only without one is the matrix wrapped
  // in a set of one for the forward-set slot.
  if (ZynCNNForwardOneFn one = ZynCNNLayerClass_getForwardOne(cls)) return one(rt, layer, m);
  ZynMatrixSet *in = setOf(m);
  ZynMatrixSet *out = ZynCNNLayerClass_getForwardSet(cls)(rt, layer, in);
  ZynMatrixSet_release(in);
  // The output set is released on the next line, so the matrix needs a reference of its own to
  // outlive it. The caller owns the result and has to release it.
  ZynMatrix *result = ZynMatrix_retain(ZynMatrixSet_get(out, 0));
  ZynMatrixSet_release(out);
  return result;
}

// Runs the layer once, copies the output's values and releases the output, so callers have nothing
// to clean up. A refused input gives an empty vector, which fails a comparison with expected
// values instead of reading through null.
std::vector<float> forwardValues(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrix *m) {
  ZynMatrix *out = forward(rt, layer, m);
  std::vector<float> v = out ? values(out) : std::vector<float>();
  ZynMatrix_release(out);
  return v;
}

TEST(DataLayer, ScalesAndSubtractsTheCentredMean) {
  Bench b;
  ZynCNNLayer *layer = ZynCNNLayer_new("data");
  ASSERT_EQ(ZynCNNLayer_setDataShape(layer, 224, 224, 1), 0);
  ZynCNNLayer_setFloat(layer, "scale", 255.0f);
  ZynMatrix *mean = ZynMatrix_createAligned(300, 300, 1, 16);
  for (int32_t r = 0; r < 300; ++r) {
    // Each element encodes its own position as row * 1000 + column, so one output value tells
    // which mean element was subtracted. The largest, 299299, is far below 2^24 and therefore
    // exact as a float.
    for (int32_t c = 0; c < 300; ++c) ZynMatrix_getRow(mean, r)[c] = float(r * 1000 + c);
  }
  ZynCNNLayer_setMatrix(layer, "mean", mean);
  // The layer keeps its own reference to the mean, so the test can drop its own here.
  ZynMatrix_release(mean);
  ZynMatrix *in = ZynMatrix_createAligned(224, 224, 1, 16);
  for (int32_t r = 0; r < 224; ++r) {
    for (int32_t c = 0; c < 224; ++c) ZynMatrix_getRow(in, r)[c] = 1.0f;
  }
  ZynMatrix *out = forward(b.rt, layer, in);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, in);
  // Rows and columns 38 to 261 of the mean meet the input.
  EXPECT_EQ(ZynMatrix_getRow(out, 0)[0], 255.0f - 38038.0f);
  // The offset is (300 - 224) / 2 = 38 on both axes. Output (223, 223) therefore meets mean (261,
  // 261) = 261261, and output (10, 5) on the next line meets mean (48, 43) = 48043.
  EXPECT_EQ(ZynMatrix_getRow(out, 223)[223], 255.0f - 261261.0f);
  EXPECT_EQ(ZynMatrix_getRow(out, 10)[5], 255.0f - 48043.0f);
  EXPECT_EQ(ZynMatrix_getRow(in, 0)[0], 1.0f);  // the input is left alone
  ZynMatrix_release(out);

  // A mean of the input's size is subtracted whole; a smaller one is not used, but the scaling
  // still applies.
  ZynMatrix *small = matrix(2, 2, 1, {1, 2, 3, 4});
  ZynCNNLayer_setMatrix(layer, "mean", small);
  // The same matrix serves as input and as mean, so each value v becomes 255v - v = 254v: 1 gives
  // 254 and 4 gives 1016. The input is 2x2 although the layer's data shape is 224x224, so forward
  // does not hold the input to that shape.
  EXPECT_EQ(forwardValues(b.rt, layer, small), (std::vector<float>{254, 508, 762, 1016}));
  ZynMatrix *big = matrix(3, 3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  // The 3x3 input is larger than the 2x2 mean, so 1 * 255 is left with nothing subtracted.
  EXPECT_EQ(forwardValues(b.rt, layer, big)[0], 255.0f);
  ZynMatrix_release(big);

  // Scale 1 (or 0, or not a number) without mean passes the input itself on.
  ZynCNNLayer *plain = ZynCNNLayer_new("data");
  for (float s : {1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ZynCNNLayer_setFloat(plain, "scale", s);
    ZynMatrix *same = forward(b.rt, plain, small);
    EXPECT_EQ(same, small) << s;
    // The pointer is the input itself with one more reference. Dropping just that one keeps the
    // input alive for the next round and for the release after the loop.
    ZynMatrix_release(same);
  }
  ZynMatrix_release(small);
  ZynMatrix_release(in);
  ZynCNNLayer_release(plain);
  ZynCNNLayer_release(layer);
}

TEST(DataLayer, RefusesShapesOutOfBounds) {
  ZynCNNLayer *layer = ZynCNNLayer_new("data");
  LogCapture log;
  // A side of 1048576 is refused, and so is a negative channel count. Each refusal returns -1 and
  // logs one message, which is why the count below is 2.
  EXPECT_EQ(ZynCNNLayer_setDataShape(layer, 1 << 20, 1, 3), -1);
  EXPECT_EQ(ZynCNNLayer_setDataShape(layer, 2, 2, -1), -1);
  EXPECT_EQ(log.count("refused"), 2);
  // A refused shape does not spoil the layer: a valid one is still accepted afterwards and can be
  // read back as attributes.
  EXPECT_EQ(ZynCNNLayer_setDataShape(layer, 224, 224, 3), 0);
  EXPECT_EQ(ZynCNNLayer_getInt(layer, "width"), 224);
  ZynCNNLayer_release(layer);
}

TEST(ElementLayers, ReluScaleSoftmaxFlattenDropout) {
  Bench b;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ZynCNNLayer *relu = ZynCNNLayer_new("relu");
  ZynMatrix *x = matrix(1, 4, 1, {-1, 0, 2, nan});
  std::vector<float> r = forwardValues(b.rt, relu, x);
  // The values are checked one by one because NaN never equals itself, so comparing whole vectors
  // would fail even on a correct result. The size is asserted first to keep the indexing in range.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[1], 0.0f);
  EXPECT_EQ(r[2], 2.0f);
  EXPECT_TRUE(std::isnan(r[3]));

  ZynCNNLayer *scale = ZynCNNLayer_new("scale");
  ZynMatrix *y = matrix(1, 3, 1, {-1, 0.5f, 2});
  ZynCNNLayer_setFloat(scale, "scale", 2.0f);
  EXPECT_EQ(forwardValues(b.rt, scale, y), (std::vector<float>{-2, 1, 4}));
  ZynCNNLayer_setFloat(scale, "scale", 0.0f);
  // Here a scale of 0 is applied like any other number, unlike in the data layer, where it means
  // no scaling. The product -1 * 0 is negative zero, which still compares equal to 0.
  EXPECT_EQ(forwardValues(b.rt, scale, y), (std::vector<float>{0, 0, 0}));

  ZynCNNLayer *softmax = ZynCNNLayer_new("softmax");
  // Row 0 has equal inputs and gives one half each. In row 1 the exponentials are 1 and 3, so the
  // shares are 1/4 and 3/4; those are compared with a tolerance because log and exp round.
  ZynMatrix *pair = matrix(2, 2, 1, {1, 1, 0, std::log(3.0f)});
  std::vector<float> s = forwardValues(b.rt, softmax, pair);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(s[1], 0.5f);
  EXPECT_NEAR(s[2], 0.25f, 1e-6);  // each row on its own
  EXPECT_NEAR(s[3], 0.75f, 1e-6);
  ZynMatrix *three = randomMatrix(2, 2, 3, 1);
  // Softmax takes no input of three channels: it returns null. The matrix is used again below for
  // flatten and dropout.
  EXPECT_EQ(forward(b.rt, softmax, three), nullptr);

  ZynCNNLayer *flatten = ZynCNNLayer_new("flatten");
  {
    LogCapture log;
    ZynMatrix *flat = forward(b.rt, flatten, three);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(ZynMatrix_getHeight(flat), 1);
    EXPECT_EQ(ZynMatrix_getWidth(flat), 12);
    // Flattening changes the shape from 2x2x3 to one row of 12 but keeps the stored order of the
    // values.
    EXPECT_EQ(values(flat), values(three));
    EXPECT_EQ(log.count("flatten: 12 ( H:2 x W:2 x C:3 ) -> 12 ( H:1 x W:12 x C:1 )"), 1)
        << log.text();
    ZynMatrix_release(flat);
  }
  ZynMatrix *row = forward(b.rt, flatten, x);
  EXPECT_EQ(row, x);  // one row is passed on as it is
  ZynMatrix_release(row);

  ZynCNNLayer *dropout = ZynCNNLayer_new("dropout");
  ZynCNNLayer_setFloat(dropout, "ratio", 0.5f);
  ZynMatrix *kept = forward(b.rt, dropout, three);
  // Even with a ratio of 0.5 nothing is dropped in the forward pass: the input comes back as the
  // same object.
  EXPECT_EQ(kept, three);
  ZynMatrix_release(kept);

  for (ZynMatrix *m : {x, y, pair, three}) ZynMatrix_release(m);
  for (ZynCNNLayer *l : {relu, scale, softmax, flatten, dropout}) ZynCNNLayer_release(l);
}

TEST(ElementLayers, CreatorsAndTheirParameterBlocks) {
  ZynCNN *n = ZynCNN_new();
  {
    // Adding a scale layer and loading one log the same line, so each step gets its own capture
    // and each count stays at 1.
    LogCapture log;
    ASSERT_NE(ZynCNN_addScale(n, "s", 0.25f), nullptr);
    EXPECT_EQ(log.count("register scale 0.250000"), 1);
  }
  // Builds the chain root, d, s, x, so that the saved bytes hold a data, a scale and a dropout
  // layer, each with parameters to be read back.
  ZynCNN_connect(n, ZynCNN_getRoot(n), ZynCNN_addDataLayer(n, "d", 3, 4, 2));
  ZynCNN_connect(n, ZynCNN_findNode(n, "d"), ZynCNN_findNode(n, "s"));
  ZynCNN_connect(n, ZynCNN_findNode(n, "s"), ZynCNN_addDropout(n, "x", 0.75f));
  EXPECT_EQ(ZynCNN_addDataLayer(n, "bad", -1, 4, 2), nullptr);
  EXPECT_EQ(ZynCNN_findNode(n, "bad"), nullptr);  // nothing left behind
  std::string bytes = saveBytes(n);
  ZynCNN *back;
  {
    LogCapture log;
    back = loadBytes(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(log.count("data layer 3x4 2 channels"), 1);
    EXPECT_EQ(log.count("register scale 0.250000"), 1);
  }
  ZynCNNLayer *d = ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "d"));
  EXPECT_EQ(ZynCNNLayer_getInt(d, "height"), 3);
  EXPECT_EQ(ZynCNNLayer_getInt(d, "width"), 4);
  EXPECT_EQ(ZynCNNLayer_getInt(d, "channels"), 2);
  // No scale was set on "d" before saving, so this value does not come from a call in this test.
  EXPECT_EQ(ZynCNNLayer_getFloat(d, "scale"), 255.0f);  // a loaded data layer scales by 255
  EXPECT_EQ(ZynCNNLayer_getFloat(ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "s")), "scale"),
            0.25f);
  EXPECT_EQ(ZynCNNLayer_getFloat(ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "x")), "ratio"),
            0.75f);
  ZynCNN_release(back);
  ZynCNN_release(n);
}

// ---- full_connect ----

ZynCNNLayer *fullConnect(int32_t inputs, int32_t outputs, int32_t relu,
                         const std::vector<float> &weights, const std::vector<float> &bias) {
  // Builds a full_connect layer with known numbers. Weights are listed output by output; entries
  // missing from either list become 0, so {} stands for all zeros. The caller releases the layer.
  ZynCNNLayer *layer = ZynCNNLayer_new("full_connect");
  // This call has to come first: it makes the weights and bias matrices that are fetched and
  // filled below. A failure is reported with EXPECT because gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_EQ(ZynCNNFullConnect_setParams(layer, inputs, outputs, relu), 0);
  ZynMatrix *w = ZynCNNLayer_getMatrix(layer, "weights");
  for (int32_t j = 0; j < outputs; ++j) {
    for (int32_t i = 0; i < inputs; ++i) {
      // With 3 inputs, the first weight of output 1 is at k = 1 * 3 + 0 = 3. Row j of the matrix
      // belongs to output j and column i to input i.
      size_t k = size_t(j) * inputs + i;
      ZynMatrix_getRow(w, j)[i] = k < weights.size() ? weights[k] : 0.0f;
    }
  }
  ZynMatrix *b = ZynCNNLayer_getMatrix(layer, "bias");
  for (int32_t j = 0; j < outputs; ++j) {
    ZynMatrix_getRow(b, 0)[j] = size_t(j) < bias.size() ? bias[j] : 0.0f;
  }
  return layer;
}

TEST(FullConnect, GathersInputsChannelByChannel) {
  Bench b;
  // Output j picks input j: the output shows the order in which the input was gathered.
  std::vector<float> identity(16, 0.0f);
  for (int j = 0; j < 4; ++j) identity[size_t(j) * 4 + j] = 1.0f;
  ZynCNNLayer *layer = fullConnect(4, 4, 0, identity, {});
  struct Case {
    int32_t rows, columns, channels;
    std::vector<float> expected;  // for stored values 1, 2, 3, 4
  } cases[] = {
      {1, 4, 1, {1, 2, 3, 4}},  // used as it is
      {2, 2, 1, {1, 2, 3, 4}},  // row by row
      {1, 2, 2, {1, 2, 3, 4}},  // one row: stored order, column 0's channels first
      {2, 1, 2, {1, 3, 2, 4}},  // channel by channel
  };
  // In the 2x1x2 case row 0 stores channels 1, 2 and row 1 stores 3, 4. Gathering all of channel 0
  // before channel 1 gives 1, 3, 2, 4, the one case whose result differs from the stored order.
  for (const Case &c : cases) {
    ZynMatrix *m = matrix(c.rows, c.columns, c.channels, {1, 2, 3, 4});
    // A fresh capture in each round makes the counts cover this one forward call.
    LogCapture log;
    EXPECT_EQ(forwardValues(b.rt, layer, m), c.expected)
        << c.rows << "x" << c.columns << "x" << c.channels;
    EXPECT_EQ(log.count("fullconnect: H:4 W:4 bias 1x4 1 inputs"), 1);
    EXPECT_EQ(log.count("fullconnect: 4 ( H:" + std::to_string(c.rows) +
                        " x W:" + std::to_string(c.columns) + " x C:" + std::to_string(c.channels) +
                        " ) -> 4 ( H:1 x W:4 x C:1 )"),
              1)
        << log.text();
    ZynMatrix_release(m);
  }
  ZynCNNLayer_release(layer);
}

TEST(FullConnect, SizeMessagesBiasAndRelu) {
  Bench b;
  ZynCNNLayer *twenty = fullConnect(20, 4, 0, {}, {});
  ZynMatrix *cube = randomMatrix(3, 3, 3, 2);
  {
    LogCapture log;
    // The cube holds 3 * 3 * 3 = 27 values where the layer expects 20, so forward yields null and
    // the message names both sizes.
    EXPECT_EQ(forward(b.rt, twenty, cube), nullptr);
    EXPECT_EQ(log.count("input for fullconnect is 27 ( H:3 x W:3 x C:3 ), should be 20"), 1)
        << log.text();
  }
  {
    // No input matrix at all: null.
    ZynMatrixSet *none = ZynMatrixSet_new();
    // The slot is called directly because the helper above always puts one matrix into the set and
    // so cannot produce an empty one.
    EXPECT_EQ(ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(twenty))(b.rt, twenty, none),
              nullptr);
    ZynMatrixSet_release(none);
  }
  // All weights 0: the bias; with ReLU negative biases become 0.
  ZynMatrix *in = matrix(1, 3, 1, {5, 6, 7});
  ZynCNNLayer *plain = fullConnect(3, 5, 0, {}, {-1, 2, -3, 4, 0.5f});
  ZynCNNLayer *clamped = fullConnect(3, 5, 1, {}, {-1, 2, -3, 4, 0.5f});
  EXPECT_EQ(forwardValues(b.rt, plain, in), (std::vector<float>{-1, 2, -3, 4, 0.5f}));
  // ReLU is applied after the bias is added; otherwise -1 and -3 would come through.
  EXPECT_EQ(forwardValues(b.rt, clamped, in), (std::vector<float>{0, 2, 0, 4, 0.5f}));
  // Weights and bias together, and ReLU on a negative sum.
  ZynCNNLayer *mixed = fullConnect(3, 2, 1, {1, 1, 1, -1, 0, 0}, {0.5f, 1});
  // Output 0 is 5 + 6 + 7 + 0.5 = 18.5. Output 1 is -5 + 1 = -4, which ReLU turns into 0.
  EXPECT_EQ(forwardValues(b.rt, mixed, in), (std::vector<float>{18.5f, 0}));
  // Parameters the class cannot hold are refused with a message.
  ZynCNNLayer *huge = ZynCNNLayer_new("full_connect");
  {
    LogCapture log;
    // These sizes would need 2^40 weights. The next call shows that zero inputs are refused as
    // well.
    EXPECT_EQ(ZynCNNFullConnect_setParams(huge, 1 << 20, 1 << 20, 0), -1);
    EXPECT_EQ(ZynCNNFullConnect_setParams(huge, 0, 4, 0), -1);
    EXPECT_EQ(log.count("refused"), 2);
  }
  for (ZynMatrix *m : {cube, in}) ZynMatrix_release(m);
  for (ZynCNNLayer *l : {twenty, plain, clamped, mixed, huge}) ZynCNNLayer_release(l);
}

TEST(FullConnect, ReplacedWeightsOfAnotherShapeAreNotUsed) {
  Bench b;
  ZynCNNLayer *layer = fullConnect(4, 4, 0, {}, {});
  ZynMatrix *narrow = randomMatrix(4, 2, 1, 3);
  // Setting the attribute directly bypasses setParams, so the 4x2 matrix is accepted here. The
  // mismatch with 4 outputs by 4 inputs shows up in forward, which then returns null instead of
  // reading past the rows.
  ZynCNNLayer_setMatrix(layer, "weights", narrow);
  ZynMatrix *in = matrix(1, 4, 1, {1, 2, 3, 4});
  LogCapture log;
  EXPECT_EQ(forward(b.rt, layer, in), nullptr);
  EXPECT_EQ(log.count("weights of fullconnect do not fit 4 inputs, 4 outputs"), 1);
  ZynMatrix_release(narrow);
  ZynMatrix_release(in);
  ZynCNNLayer_release(layer);
}

TEST(FullConnect, SSE2AndGenericGiveTheSameBits) {
  // The lengths lie on and around multiples of 4 and 16 so that every stage of the sum is used: 31
  // is one block of 16, three of 4 and a tail of 3, while 33 leaves a tail of 1.
  for (int32_t n : {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 64, 100, 257}) {
    // Length 0 still gets a matrix of one column, so there is a row to point at; the dot product
    // then reads none of it.
    ZynMatrix *a = randomMatrix(1, n > 0 ? n : 1, 1, uint32_t(n) + 10);
    ZynMatrix *v = randomMatrix(1, n > 0 ? n : 1, 1, uint32_t(n) + 20);
    const float *x = ZynMatrix_getRow(a, 0), *y = ZynMatrix_getRow(v, 0);
    float generic = zynmind::detail::dotGeneric(x, y, n);
    float sse2 = zynmind::detail::dotSSE2(x, y, n);
    // Comparing bytes is stricter than ==, which treats 0 and -0 as equal. Float addition is not
    // associative, so both builds must add in the same order to pass.
    EXPECT_EQ(memcmp(&generic, &sse2, sizeof generic), 0) << n;
    // The order of the sums: blocks of 16 in four accumulators, blocks of 4, lanes, tail.
    double exact = 0;
    for (int32_t i = 0; i < n; ++i) exact += double(x[i]) * y[i];
    EXPECT_NEAR(generic, exact, 1e-4) << n;
    ZynMatrix_release(a);
    ZynMatrix_release(v);
  }
  // The layer's outputs are alike whichever build the runtime picks.
  Bench b;
  ZynCNNLayer *layer = ZynCNNLayer_new("full_connect");
  // 37 inputs are two blocks of 16, one block of 4 and a single leftover, so each output goes
  // through all stages of the dot product.
  ZynCNNFullConnect_setParams(layer, 37, 9, 0);
  ZynMatrix *w = randomMatrix(9, 37, 1, 5);
  ZynCNNLayer_setMatrix(layer, "weights", w);
  ZynMatrix *in = randomMatrix(1, 37, 1, 6);
  std::vector<float> withSSE2 = forwardValues(b.rt, layer, in);
  // The switch is set on this runtime, and the same layer and input are run again, so the dot
  // product is the only thing that changes.
  zynmind::detail::setRuntimeSSE2(b.rt, false);
  std::vector<float> without = forwardValues(b.rt, layer, in);
  // The size check protects the memcmp below, which reads nine floats from both vectors.
  ASSERT_EQ(withSSE2.size(), 9u);
  EXPECT_EQ(memcmp(withSSE2.data(), without.data(), 9 * sizeof(float)), 0);
  ZynMatrix_release(w);
  ZynMatrix_release(in);
  ZynCNNLayer_release(layer);
}

}  // namespace
