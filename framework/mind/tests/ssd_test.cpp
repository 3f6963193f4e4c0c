// SSD anchors, the suppression and the detection results: the anchor grid and its messages, the
// decays and bounds of the selection, the nms layer through runMatrices, and each output form of
// ZynCNNRuntime_detect (a test layer class produces the fixture outputs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Builds a float tensor of the given shape. The values are passed on as a bare pointer, so a list
// that is not empty must hold as many floats as the dimensions multiply to. An empty list skips
// the copy.
ZynTensor *tensor(std::initializer_list<int32_t> dims, const std::vector<float> &values) {
  std::vector<int32_t> d(dims);
  ZynTensor *t = ZynTensor_createArray(ZYN_TENSOR_FLOAT, 0, int32_t(d.size()), d.data());
  if (!values.empty()) ZynTensor_copyFrom(t, values.data());
  return t;
}

// Reads the tensor back as one flat list. The length is the product of the dimensions, so a shape
// of 3 x 4 gives 12 floats and a dimension of 0 gives none. The tensor must hold floats.
std::vector<float> floats(ZynTensor *t) {
  int64_t n = 1;
  for (int32_t i = 0; i < ZynTensor_getRank(t); ++i) n *= ZynTensor_getDim(t, i);
  const float *p = static_cast<const float *>(ZynTensor_getPointer1(t, 0));
  return std::vector<float>(p, p + n);
}

// The anchors a runtime makes for an ssdanchors layer of the options; empty when refused.
std::vector<float> anchorsOf(const ZynCNNSsdAnchorOptions &o, std::string *log = nullptr) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 1, 1, 1);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, ZynCNN_addSsdAnchors(n, "a", &o));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  // Captures from before the run, so that the messages about options and refusals reach the
  // caller's string.
  LogCapture capture;
  ZynMatrix *x = matrix(1, 1, 1, {7});
  ZynMatrixSet *input = setOf(x);
  ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, input);
  std::vector<float> v;
  // An accepted layer puts its anchors in front of the one input, which makes two matrices. With
  // any other count the list stays empty, and callers read that as a refusal.
  if (ZynMatrixSet_getCount(out) == 2) {
    v = values(ZynMatrixSet_get(out, 0));
    EXPECT_EQ(ZynMatrixSet_get(out, 1), x);  // the inputs follow the anchors
  }
  if (log) *log = capture.text();
  ZynMatrixSet_release(out);
  ZynMatrixSet_release(input);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
  return v;
}

// Covers three ways to describe the grid and four refusals. Each anchor is four floats, two for
// the lower corner and two for the upper one, relative to an input of size 1.
TEST(SsdAnchors, GridsSizesAndMessages) {
  ZynCNNSsdAnchorOptions o;
  // Fills in the defaults first; the lines below change only what the expected numbers depend on.
  ZynCNNSsdAnchors_initOptions(&o);
  o.layerCount = 1;
  // An input of 32 with stride 8 gives 32 / 8 = 4 cells per side.
  o.strides[0] = 8;
  o.inputHeight = o.inputWidth = 32;
  o.minScale = 0.2f;
  o.maxScale = 0.4f;
  std::vector<float> a = anchorsOf(o);
  ASSERT_EQ(a.size(), size_t(4 * 4 * 2 * 4));  // 4 x 4 cells x 2 anchors
  // The first cell's centre lies at 0.5 / 4 = 0.125. With a size of 1 x 1 the box reaches from
  // -0.375 to 0.625, so anchors are not clipped to the input.
  EXPECT_FLOAT_EQ(a[0], 0.125f - 0.5f);        // centred at (0.125, 0.125), 1 x 1
  EXPECT_FLOAT_EQ(a[1], 0.125f - 0.5f);
  EXPECT_FLOAT_EQ(a[2], 0.125f + 0.5f);
  EXPECT_FLOAT_EQ(a[3], 0.125f + 0.5f);
  // The last cell's centre.
  EXPECT_FLOAT_EQ(a[a.size() - 4], 0.875f - 0.5f);

  // Fixed size off: width = height = scale for ratio 1 (scale 0.3), then sqrt(0.3 x 1).
  o.fixedAnchorSize = 0;
  a = anchorsOf(o);
  // The number of anchors stays at 4 x 4 x 2 = 32; only their sizes change.
  ASSERT_EQ(a.size(), size_t(32 * 4));
  // 0.3 is the middle between the scales 0.2 and 0.4.
  EXPECT_FLOAT_EQ(a[2] - a[0], 0.3f);
  EXPECT_FLOAT_EQ(a[3] - a[1], 0.3f);
  // Floats 4 to 7 are the second anchor of the first cell, with a side of about 0.548.
  EXPECT_FLOAT_EQ(a[6] - a[4], std::sqrt(0.3f));

  // Feature map shapes: one entry per layer, strides ignored.
  ZynCNNSsdAnchorOptions shapes;
  ZynCNNSsdAnchors_initOptions(&shapes);
  shapes.layerCount = 2;
  shapes.featureMapHeightCount = shapes.featureMapWidthCount = 2;
  shapes.featureMapHeights[0] = shapes.featureMapWidths[0] = 2;
  shapes.featureMapHeights[1] = shapes.featureMapWidths[1] = 1;
  std::string log;
  a = anchorsOf(shapes, &log);
  // The 2 x 2 map has 4 cells and the 1 x 1 map has 1, with 2 anchors each: 10 anchors or 40
  // floats.
  EXPECT_EQ(a.size(), size_t((4 + 1) * 2 * 4));
  EXPECT_NE(log.find("feature map shapes defined, strides will be ignored."), std::string::npos);

  // One way to spoil valid options and the message it must cause. The lambdas capture nothing, so
  // they convert to plain function pointers.
  struct Refusal {
    void (*change)(ZynCNNSsdAnchorOptions &);
    const char *message;
  } refusals[] = {
      {[](ZynCNNSsdAnchorOptions &x) { x.featureMapWidthCount = 1; },
       "feature map (2 x 1) should match number of layers (2)."},
      {[](ZynCNNSsdAnchorOptions &x) {
         // Both shape counts have to go as well, because strides are not consulted while shapes
         // are present.
         x.featureMapHeightCount = x.featureMapWidthCount = 0;
         x.strideCount = 0;
       },
       "Both feature map shape and strides are missing, must define one."},
      {[](ZynCNNSsdAnchorOptions &x) { x.multiscale = 1; },
       "multiscale anchors generation not supported."},
      {[](ZynCNNSsdAnchorOptions &x) {
         // All three counts are raised together. Otherwise the mismatch between shapes and layers
         // would be a second reason to refuse.
         x.layerCount = x.featureMapHeightCount = x.featureMapWidthCount = 9;
       },
       "more than 8"},
  };
  for (const Refusal &r : refusals) {
    // Each change starts from a fresh copy of the valid options, so refusals do not build on each
    // other.
    ZynCNNSsdAnchorOptions x = shapes;
    r.change(x);
    EXPECT_TRUE(anchorsOf(x, &log).empty()) << r.message;
    EXPECT_NE(log.find(r.message), std::string::npos) << log;
    // The layer reports its missing anchors in addition to the reason for the refusal.
    EXPECT_NE(log.find("SSD Anchors: 1 inputs NULL anchors"), std::string::npos) << log;
  }
  // More layers than strides: the generation still ends.
  ZynCNNSsdAnchorOptions more = o;
  more.layerCount = 3;
  // The size is the same 32 anchors as with one layer.
  EXPECT_EQ(anchorsOf(more).size(), size_t(32 * 4));
}

// Result of one selection. Only the first n entries of each list are meaningful.
struct Selected {
  int32_t n;
  std::vector<int32_t> scoreIndex, anchor;
  std::vector<float> score;
};

// Calls the selection with room for k results. The lists start out as -1, so an entry that was not
// written stands out from a real index or score.
Selected select(ZynTensor *boxes, ZynTensor *scores, int32_t k, float lower, float upper,
                float threshold, float sigma) {
  Selected s;
  s.scoreIndex.assign(size_t(k), -1);
  s.anchor.assign(size_t(k), -1);
  s.score.assign(size_t(k), -1);
  s.n = ZynCNNNms_select(boxes, nullptr, scores, k, s.scoreIndex.data(), s.anchor.data(), lower,
                         upper, threshold, sigma, s.score.data());
  return s;
}

// Runs the same three boxes through each kind of decay. Sigma chooses it: positive gives the
// exponential decay, 0 the linear one, and negative sets an overlapping score to 0. Box 2 touches
// no other, so it always keeps its 0.5.
TEST(Nms, DecaysBoundsAndMessages) {
  // Boxes 0 and 1 overlap with iou 0.5 (areas 2 and 2, intersection 4/3... made exact below).
  // Box a = [0, 0, 3, 1], box b = [1, 0, 4, 1]: intersection 2, union 4 -> 0.5.
  ZynTensor *boxes = tensor({3, 4}, {0, 0, 3, 1, 1, 0, 4, 1, 10, 10, 11, 11});
  ZynTensor *scores = tensor({3}, {0.9f, 0.8f, 0.5f});
  // Box 0 wins with 0.9 and decays box 1 to about 0.001, far below 0.35. Box 2 moves up to second
  // place.
  Selected gauss = select(boxes, scores, 3, 0, 1, 0.35f, 0.15f);
  ASSERT_EQ(gauss.n, 2);  // 0.8 x exp(-1 / 0.15) falls below the threshold
  EXPECT_EQ(gauss.anchor[0], 0);
  EXPECT_EQ(gauss.anchor[1], 2);
  EXPECT_FLOAT_EQ(gauss.score[1], 0.5f);
  // With a threshold of 0 the decayed box stays in the result and comes last.
  Selected low = select(boxes, scores, 3, 0, 1, 0.0f, 0.15f);
  ASSERT_EQ(low.n, 3);
  EXPECT_NEAR(low.score[2], 0.8f * std::exp(-1.0f / 0.15f), 1e-6);
  Selected linear = select(boxes, scores, 3, 0, 1, 0.0f, 0.0f);
  ASSERT_EQ(linear.n, 3);
  // The order follows the scores after the decay, so box 2 overtakes box 1.
  EXPECT_EQ(linear.anchor[1], 2);  // 0.8 x 0.5 = 0.4 < 0.5
  EXPECT_FLOAT_EQ(linear.score[2], 0.4f);
  Selected removal = select(boxes, scores, 3, 0, 1, 0.0f, -1.0f);
  ASSERT_EQ(removal.n, 3);
  // A score of 0 still meets the threshold of 0, so the removed box is listed instead of dropped.
  EXPECT_EQ(removal.score[2], 0.0f);
  // Bounds 1 and 1: no suppression, the best scores at or above the threshold.
  Selected plain = select(boxes, scores, 2, 1, 1, 0.35f, 0.15f);
  // Box 2 would also pass with 0.5 against 0.35, but k allows two results only.
  ASSERT_EQ(plain.n, 2);
  EXPECT_EQ(plain.anchor[0], 0);
  EXPECT_EQ(plain.anchor[1], 1);
  EXPECT_FLOAT_EQ(plain.score[1], 0.8f);

  // Two scores per box (classes): anchor = index / 2.
  ZynTensor *two = tensor({6}, {0.1f, 0.7f, 0.2f, 0.3f, -1, 0.9f});
  Selected perClass = select(boxes, two, 6, 1, 1, 0.0f, 0.15f);
  // Five of the six scores remain. Nothing is suppressed with these bounds, so both scores of one
  // box may be selected.
  ASSERT_EQ(perClass.n, 5);  // the negative score is never a candidate
  // The best score, 0.9, has index 5 and belongs to box 5 / 2 = 2.
  EXPECT_EQ(perClass.scoreIndex[0], 5);
  EXPECT_EQ(perClass.anchor[0], 2);

  // 10 scores for 4 boxes; boxes of 3 components.
  ZynTensor *four = tensor({4, 4}, std::vector<float>(16, 0));
  ZynTensor *ten = tensor({10}, std::vector<float>(10, 0.5f));
  ZynTensor *three = tensor({2, 3}, std::vector<float>(6, 0));
  {
    LogCapture log;
    // The number of scores must be a multiple of the number of boxes, and 10 leaves a remainder of
    // 2 over 4.
    EXPECT_EQ(select(four, ten, 4, 0, 1, 0, 0.15f).n, 0);
    EXPECT_EQ(log.count("invalid 10 scores with 4 anchors"), 1);
    // Three scores do not divide over two boxes either, but the message to expect is the one about
    // the box size.
    EXPECT_EQ(select(three, scores, 2, 0, 1, 0, 0.15f).n, 0);
    EXPECT_EQ(log.count("invalid SSD boxes (expected 4 but got 3)"), 1);
  }
  for (ZynTensor *t : {boxes, scores, two, four, ten, three}) ZynTensor_release(t);
}

// Checks the tensor entry point with features and its refusals, then calls the layer's own forward
// function on matrices.
TEST(Nms, RunWithFeaturesAndTheLayer) {
  ZynTensor *boxes = tensor({3, 4}, {0, 0, 3, 1, 1, 0, 4, 1, 10, 10, 11, 11});
  ZynTensor *features = tensor({3, 2}, {1, 2, 3, 4, 5, 6});
  ZynTensor *scores = tensor({3}, {0.5f, 0.8f, 0.9f});
  ZynTensorSet *in = ZynTensorSet_new();
  // The order matters: boxes, features, scores. The result comes back in another order, with the
  // scores in second place and the features last.
  for (ZynTensor *t : {boxes, features, scores}) ZynTensorSet_add(in, t);
  ZynTensorSet *out = ZynCNNNms_run(in, 0, 0, 1, 0.35f, 0.15f);
  ASSERT_EQ(ZynTensorSet_getCount(out), 3);
  // The rows are sorted by score: box 2 with 0.9, then box 1 with 0.8. Box 0 overlaps box 1, and
  // its 0.5 decays below 0.35.
  EXPECT_EQ(floats(ZynTensorSet_get(out, 0)), (std::vector<float>{10, 10, 11, 11, 1, 0, 4, 1}));
  EXPECT_EQ(floats(ZynTensorSet_get(out, 1)), (std::vector<float>{0.9f, 0.8f}));
  // The feature rows follow the selected boxes, so row 2 comes before row 1.
  EXPECT_EQ(floats(ZynTensorSet_get(out, 2)), (std::vector<float>{5, 6, 3, 4}));
  ZynTensorSet_release(out);
  {
    LogCapture log;
    ZynTensorSet *one = ZynTensorSet_new();
    ZynTensorSet_add(one, boxes);
    EXPECT_EQ(ZynCNNNms_run(one, 0, 0, 1, 0.35f, 0.15f), nullptr);
    EXPECT_EQ(log.count("invalid batch for detector (expecting 2 or 3 elements, got 1)"), 1);
    // Two feature rows against three scores: each box needs its own row.
    ZynTensor *short_ = tensor({2, 2}, {1, 2, 3, 4});
    ZynTensorSet *bad = ZynTensorSet_new();
    for (ZynTensor *t : {boxes, short_, scores}) ZynTensorSet_add(bad, t);
    EXPECT_EQ(ZynCNNNms_run(bad, 0, 0, 1, 0.35f, 0.15f), nullptr);
    EXPECT_EQ(log.count("number of features (2) does not match number of scores (3)"), 1);
    ZynTensorSet_release(one);
    ZynTensorSet_release(bad);
    ZynTensor_release(short_);
  }

  // The nms layer through runMatrices: boxes (3 x 4) and scores (1 x 3) as matrices.
  ZynCNN *n = ZynCNN_new();
  ZynCNN_connect(n, ZynCNN_getRoot(n), ZynCNN_addNms(n, "nms"));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  // The forward function is called directly below, not through a run, so the runtime is prepared
  // explicitly.
  ZynCNNRuntime_prepare(rt);
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "nms"));
  ZynMatrix *b = matrix(3, 4, 1, {0, 0, 3, 1, 1, 0, 4, 1, 10, 10, 11, 11});
  ZynMatrix *s = matrix(1, 3, 1, {0.5f, 0.8f, 0.9f});
  ZynMatrixSet *set = ZynMatrixSet_new();
  ZynMatrixSet_add(set, b);
  ZynMatrixSet_add(set, s);
  // Takes the set function from the layer's class and passes boxes and scores together, which a
  // single input matrix could not carry.
  ZynMatrixSet *picked = ZynCNNLayerClass_getForwardSet(ZynCNNLayer_classOf(layer))(rt, layer, set);
  // Without features in the input there are only boxes and scores in the output.
  ASSERT_EQ(ZynMatrixSet_getCount(picked), 2);
  EXPECT_EQ(values(ZynMatrixSet_get(picked, 1)), (std::vector<float>{0.9f, 0.8f}));
  ZynMatrixSet_release(picked);
  // Its parameter block survives a round trip.
  ZynCNN *back = loadBytes(saveBytes(n));
  ASSERT_NE(back, nullptr);
  // The loaded network must find the node under the same name and with the same class.
  EXPECT_TRUE(ZynCNNLayer_isClass(ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "nms")), "nms"));
  ZynCNN_release(back);
  ZynMatrixSet_release(set);
  ZynMatrix_release(b);
  ZynMatrix_release(s);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
  ZynTensorSet_release(in);
  for (ZynTensor *t : {boxes, features, scores}) ZynTensor_release(t);
}

// ---- Detection results ----

// The outputs the test class hands out, set by each test case.
std::vector<ZynMatrix *> gOutputs;

// Forward function of the test class. It ignores its input and hands out gOutputs, a global
// because the function has no user data argument. The set takes its own references, so detect
// still has to release the matrices.
ZynMatrixSet *fixtureOutputs(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *) {
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (ZynMatrix *m : gOutputs) ZynMatrixSet_add(out, m);
  return out;
}

// Runs the detection on a small network whose last layer yields the given outputs, and returns its
// result with the captured log. It takes over the matrices and releases them, so callers can pass
// new ones directly. A result that is not null belongs to the caller.
ZynTensorSet *detect(std::vector<ZynMatrix *> outputs, std::string *log) {
  // Static, so the class is created once although this helper runs many times in the process.
  static ZynCNNLayerClass *cls =
      ZynCNNLayerClass_setForwardSet(ZynCNNLayerClass_create("test_detector"), fixtureOutputs);
  (void)cls;
  gOutputs = outputs;
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 1, 1, 3);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, ZynCNN_addNode(n, "d", ZynCNNLayer_new("test_detector")));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynTensor *input = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, 1, 1, 3);
  // Gives the input defined contents. Its shape of 1 x 1 x 3 matches the data layer, and its
  // values do not affect the outputs.
  memset(ZynTensor_getPointer1(input, 0), 0, 3 * sizeof(float));
  LogCapture capture;
  ZynTensorSet *result = ZynCNNRuntime_detect(rt, input);
  *log = capture.text();
  ZynTensor_release(input);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
  for (ZynMatrix *m : outputs) ZynMatrix_release(m);
  // The pointers are no longer owned after the releases above, so none may stay in the global.
  gOutputs.clear();
  return result;
}

// Counts occurrences in the log. The search resumes one character after each match, so overlapping
// matches count too.
int count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The number of outputs decides how they are read: four are boxes, classes, scores and a count,
// three go through the suppression, and one is a mask. Other numbers are refused.
TEST(Detect, EveryOutputForm) {
  std::string log;
  // Four outputs: the count 2.4 rounds to 2, and the log lines list the boxes.
  ZynTensorSet *r =
      detect({matrix(2, 4, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}),
              matrix(1, 2, 1, {3, 4.6f}), matrix(1, 2, 1, {0.9f, 0.8f}), matrix(1, 1, 1, {2.4f})},
             &log);
  // The form with four outputs only writes to the log and returns no tensors.
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(count(log, "detector output: 2 detected"), 1) << log;
  // Boxes are numbered from 0, so #1 is the second row. Its class value 4.6 is rounded to 5.
  EXPECT_EQ(count(log,
                  "Box #1: (0.500000, 0.600000, 0.700000, 0.800000) class: 5 ???  score: "
                  "0.800000"),
            1)
      << log;
  // A count past the outputs is bounded by them; a count of 0 detects nothing.
  detect({matrix(1, 4, 1, {0, 0, 1, 1}), matrix(1, 1, 1, {1}), matrix(1, 1, 1, {0.5f}),
          matrix(1, 1, 1, {1000})},
         &log);
  // The count claims 1000, but only one box exists and only one line may be written.
  EXPECT_EQ(count(log, "detector output: 1 detected"), 1) << log;
  EXPECT_EQ(count(log, "Box #"), 1);
  detect({matrix(1, 4, 1, {}), matrix(1, 1, 1, {}), matrix(1, 1, 1, {}), matrix(1, 1, 1, {0})},
         &log);
  EXPECT_EQ(count(log, "detector output: 0 detected"), 1);

  // Three outputs: the suppression's result tensors.
  r = detect({matrix(2, 4, 1, {0, 0, 1, 1, 5, 5, 6, 6}), matrix(2, 3, 1, {1, 2, 3, 4, 5, 6}),
              matrix(1, 2, 1, {0.4f, 0.9f})},
             &log);
  // The outputs came in as boxes, features and scores; the result holds boxes, scores and
  // features. The two boxes do not overlap, so both remain, the one with 0.9 first.
  ASSERT_EQ(ZynTensorSet_getCount(r), 3);
  EXPECT_EQ(floats(ZynTensorSet_get(r, 0)), (std::vector<float>{5, 5, 6, 6, 0, 0, 1, 1}));
  EXPECT_EQ(floats(ZynTensorSet_get(r, 1)), (std::vector<float>{0.9f, 0.4f}));
  EXPECT_EQ(floats(ZynTensorSet_get(r, 2)), (std::vector<float>{4, 5, 6, 1, 2, 3}));
  ZynTensorSet_release(r);
  r = detect({matrix(2, 4, 1, {}), matrix(2, 3, 1, {}), matrix(1, 3, 1, {1, 1, 1})}, &log);
  EXPECT_EQ(r, nullptr);
  // The counts are compared before any selection, and the mismatch makes the result null.
  EXPECT_EQ(count(log, "got 3 scores but 2 boxes"), 1);

  // A mask.
  r = detect({matrix(3, 2, 2, {})}, &log);
  // A single output counts as a mask and comes back as one tensor. The message gives rows, columns
  // and channels of the matrix, here 3, 2 and 2.
  ASSERT_EQ(ZynTensorSet_getCount(r), 1);
  EXPECT_EQ(count(log, "mask output: 3x2 2 layers"), 1) << log;
  ZynTensorSet_release(r);
  r = detect({matrix(3, 2, 1, {})}, &log);
  EXPECT_EQ(count(log, "mask output: 3x2 1 layers"), 1) << log;
  ZynTensorSet_release(r);

  // Other counts.
  r = detect({matrix(1, 2, 1, {}), matrix(1, 2, 1, {})}, &log);
  // Two outputs match none of the forms, so there is only the message with their number.
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(count(log, "unsupported number of outputs for detector (2)"), 1);
}

}  // namespace
