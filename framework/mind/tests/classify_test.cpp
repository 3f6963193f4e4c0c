// Classification of a network's score vector: ties, halving, negative scores, the refused output
// forms; the result record itself.
#include <gtest/gtest.h>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// root -> data (1 x n x 1, scale 1): the scores come out as they went in, as a vector.
ZynCNN *passNetwork(int32_t n) {
  ZynCNN *net = ZynCNN_new();
  ZynCNN_connect(net, ZynCNN_getRoot(net), ZynCNN_addDataLayer(net, "in", 1, n, 1));
  return net;
}

// The column count is the number of values divided by rows, while the copy takes the whole vector,
// so the number of values has to be a multiple of rows. Four values with rows 2 give a 2 x 2 x 1
// tensor.
ZynTensor *scores(const std::vector<float> &v, int32_t rows = 1) {
  int32_t columns = int32_t(v.size()) / rows;
  ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, rows, columns, 1);
  memcpy(ZynTensor_getPointer1(t, 0), v.data(), v.size() * sizeof(float));
  return t;
}

// Scores are compared exactly. The halved cases can bear this because halving a float only lowers
// its exponent: 0.7f halved is precisely 0.35f.
struct Entry {
  int32_t cls;
  float score;
  bool operator==(const Entry &o) const { return cls == o.cls && score == o.score; }
};

// Lets a failed comparison of two entry vectors print readable pairs instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "(" << e.cls << ", " << e.score << ")";
}

TEST(Classify, PicksTheBestScoresInTurn) {
  // Equal scores keep index order, so class 1 comes before class 2. A negative score takes no
  // place: with -0.5 and 0.3 and three places asked for, the last two stay at (-1, 0). A score of
  // 0 does take one, as the all-zero case yields class 0.
  struct Case {
    std::vector<float> scores;
    int halve;
    int32_t count;
    std::vector<Entry> expected;
  } cases[] = {
      {{0.1f, 0.7f, 0.7f, 0.2f}, 0, 3, {{1, 0.7f}, {2, 0.7f}, {3, 0.2f}}},
      {{0.1f, 0.7f, 0.7f, 0.2f}, 1, 3, {{1, 0.35f}, {2, 0.35f}, {3, 0.1f}}},
      {{-0.5f, 0.3f}, 0, 3, {{1, 0.3f}, {-1, 0}, {-1, 0}}},
      {{0, 0}, 0, 1, {{0, 0}}},
      {{0.5f, 0.25f}, 0, 2, {{0, 0.5f}, {1, 0.25f}}},
  };
  for (const Case &c : cases) {
    ZynCNN *net = passNetwork(int32_t(c.scores.size()));
    ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
    ZynTensor *in = scores(c.scores);
    ZynCNNClassify *result = ZynCNNRuntime_classify(rt, in, c.halve, c.count);
    ASSERT_NE(result, nullptr);
    std::vector<Entry> got;
    for (int32_t i = 0; i < ZynCNNClassify_getCount(result); ++i) {
      got.push_back({ZynCNNClassify_classAt(result, i), ZynCNNClassify_getScore(result, i)});
    }
    EXPECT_EQ(got, c.expected) << c.scores.size() << " scores, halve " << c.halve;
    EXPECT_EQ(ZynCNNRuntime_classify(rt, in, 0, 0), nullptr);  // count 0
    ZynCNNClassify_release(result);
    ZynTensor_release(in);
    ZynCNNRuntime_release(rt);
    ZynCNN_release(net);
  }
}

// A test class whose forward yields its input twice.
ZynMatrixSet *twice(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *input) {
  // Both entries are the same matrix; the set's count of 2 is the number that the refusal message
  // reports.
  ZynMatrixSet *out = ZynMatrixSet_new();
  ZynMatrixSet_add(out, ZynMatrixSet_get(input, 0));
  ZynMatrixSet_add(out, ZynMatrixSet_get(input, 0));
  return out;
}

TEST(Classify, RefusesOutputsThatAreNoSingleVector) {
  ZynCNNLayerClass_setForwardSet(ZynCNNLayerClass_create("test_twice"), twice);
  ZynCNN *two = passNetwork(2);
  ZynCNN_connect(two, ZynCNN_findNode(two, "in"),
                 ZynCNN_addNode(two, "t", ZynCNNLayer_new("test_twice")));
  ZynCNN *square = ZynCNN_new();
  ZynCNN_connect(square, ZynCNN_getRoot(square), ZynCNN_addDataLayer(square, "in", 2, 2, 1));
  ZynCNN *refusing = ZynCNN_new();  // no input layer: every input is refused
  struct Case {
    ZynCNN *net;
    ZynTensor *input;
    const char *message;
  } cases[] = {
      {two, scores({1, 2}), "unsupported number of outputs for classifier (2)"},
      {square, scores({1, 2, 3, 4}, 2), "classify output should be a vector"},
      {refusing, scores({1, 2}), "input has 1 channels, 0 expected"},
  };
  for (const Case &c : cases) {
    ZynCNNRuntime *rt = ZynCNNRuntime_new(c.net);
    // A new capture for each case, so the count of 1 cannot include a message from the case
    // before.
    LogCapture log;
    EXPECT_EQ(ZynCNNRuntime_classify(rt, c.input, 0, 1), nullptr);
    EXPECT_EQ(log.count(c.message), 1) << log.text();
    ZynCNNRuntime_release(rt);
    ZynTensor_release(c.input);
  }
  EXPECT_EQ(ZynCNNRuntime_classify(nullptr, nullptr, 0, 1), nullptr);
  for (ZynCNN *n : {two, square, refusing}) ZynCNN_release(n);
}

TEST(Classify, ResultRecord) {
  EXPECT_EQ(ZynCNNClassify_new(0), nullptr);
  ZynCNNClassify *r = ZynCNNClassify_new(2);
  EXPECT_EQ(ZynCNNClassify_getCount(r), 2);
  EXPECT_EQ(ZynCNNClassify_classAt(r, 0), -1);
  EXPECT_EQ(ZynCNNClassify_getScore(r, 1), 0.0f);
  // With two entries the valid indices are 0 and 1. Index 2 is refused with -1, and reading
  // outside the range gives -1 and 0.0f, the same values as an entry that was not set.
  EXPECT_EQ(ZynCNNClassify_setEntry(r, 1, 7, 0.5f), 0);
  EXPECT_EQ(ZynCNNClassify_setEntry(r, 2, 7, 0.5f), -1);
  EXPECT_EQ(ZynCNNClassify_classAt(r, 1), 7);
  EXPECT_EQ(ZynCNNClassify_classAt(r, -1), -1);
  EXPECT_EQ(ZynCNNClassify_getScore(r, 2), 0.0f);
  EXPECT_EQ(ZynCNNClassify_getCount(nullptr), 0);
  ZynCNNClassify_release(r);
}

}  // namespace
