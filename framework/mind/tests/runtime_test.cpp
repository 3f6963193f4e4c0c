// The runtime: options and thread counts, preparation, runs through the output store, layer
// data, ranges and the profile.
#include <gtest/gtest.h>

#include <mutex>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Runtimes prepared with a processor count the test chooses.
class CpuCount {
 public:
  // The call takes no runtime, so the chosen count applies to whatever is prepared while this
  // object lives. Declare it before the runtime whose thread counts depend on it.
  explicit CpuCount(int32_t n) { zynmind::detail::setCpuCountForTests(n, false); }
  // Runs even when an ASSERT leaves the test early, so the chosen count does not leak into later
  // tests.
  ~CpuCount() { zynmind::detail::setCpuCountForTests(0, true); }
};

// One row of the table: the processor count, the four options to set, then the expected
// concurrency, intra and inter counts. The value -2 is known to the test alone and skips the
// setter, while -1 really is passed on.
struct CountCase {
  int32_t cpus;
  int32_t concurrency, max, intra, inter;  // -2: option not set
  int32_t c, i, e;
};

// Each row sets its options on a fresh runtime, prepares it and reads the resolved counts back.
// The rows fix several rules: a concurrency or maximum of 0 turns all three counts to 0, -1 acts
// like an option that was not set, and intra and inter never exceed the concurrency. With 16
// processors, concurrency 10, maximum 6 and 8 for both others, all three end at 6.
TEST(Runtime, ThreadCounts) {
  const CountCase cases[] = {
      {8, -2, -2, -2, -2, 2, 2, 0}, {4, -2, 1, -2, -2, 1, 1, 0},   {12, 0, -2, 3, 3, 0, 0, 0},
      {2, 0, -2, -2, -2, 0, 0, 0},  {12, -2, -2, -2, 16, 4, 4, 4}, {3, -2, -2, -2, -2, 3, 3, 0},
      {1, -2, -2, -2, -2, 1, 1, 0}, {6, -2, -2, -2, -2, 3, 3, 0},  {0, 4, -2, -2, -2, 0, 0, 0},
      {8, -2, -2, 1, -2, 2, 1, 0},  {8, -2, -2, 5, 1, 2, 2, 1},    {16, 10, 6, 8, 8, 6, 6, 6},
      {8, -1, -2, -1, -1, 2, 2, 0}, {64, 3, -2, 2, 2, 3, 2, 2},    {8, -2, 0, 4, 4, 0, 0, 0},
  };
  for (const CountCase &k : cases) {
    CpuCount cpus(k.cpus);
    ZynCNN *n = ZynCNN_new();
    ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
    // Before preparation nothing has been resolved, and the getter reports -1.
    EXPECT_EQ(ZynCNNRuntime_getConcurrency(rt), -1);
    if (k.concurrency != -2) ZynCNNRuntime_setConcurrency(rt, k.concurrency);
    if (k.max != -2) ZynCNNRuntime_setConcurrencyMax(rt, k.max);
    if (k.intra != -2) ZynCNNRuntime_setConcurrencyIntra(rt, k.intra);
    if (k.inter != -2) ZynCNNRuntime_setConcurrencyInter(rt, k.inter);
    // The options become actual counts here, so the setters must come before this call and the
    // checks after it.
    ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
    // Names the row in the failure messages of the checks below, which would otherwise look alike
    // for all rows.
    SCOPED_TRACE(testing::Message() << "cpus " << k.cpus << " c " << k.concurrency << " max "
                                    << k.max << " i " << k.intra << " e " << k.inter);
    EXPECT_EQ(ZynCNNRuntime_getConcurrency(rt), k.c);
    EXPECT_EQ(ZynCNNRuntime_getConcurrencyIntra(rt), k.i);
    EXPECT_EQ(ZynCNNRuntime_getConcurrencyInter(rt), k.e);
    // The pool is sized by the inter count alone, so most rows expect a size of 0.
    EXPECT_EQ(ZynMP_getSize(ZynCNNRuntime_getPool(rt)), k.e);
    ZynCNNRuntime_release(rt);
    ZynCNN_release(n);
  }
}

// Options are typed values stored under a name. The typed getters fall back to their default on a
// missing name or another type, and setting null removes the entry.
TEST(Runtime, Options) {
  ZynCNN *n = ZynCNN_new();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  EXPECT_EQ(ZynCNNRuntime_setIntOption(rt, "", 1), -1);
  EXPECT_EQ(ZynCNNRuntime_setFloatOption(rt, "f", 1.5f), 0);
  EXPECT_EQ(ZynCNNRuntime_getFloatOption(rt, "f", 0), 1.5f);
  EXPECT_EQ(ZynCNNRuntime_getIntOption(rt, "f", 9), 9);  // another type gives the default
  ZynValue *v = ZynCNNRuntime_getOption(rt, "f");
  ASSERT_NE(v, nullptr);
  // One reference belongs to the runtime's option and one to the caller of getOption, which is why
  // the value is released next.
  EXPECT_EQ(ZynObject_refCount(v), 2);
  ZynValue_release(v);
  EXPECT_EQ(ZynCNNRuntime_setOption(rt, "f", nullptr), 0);
  EXPECT_EQ(ZynCNNRuntime_getOption(rt, "f"), nullptr);
  // A negative value reads back as 0, not as -3.
  ZynCNNRuntime_setOpenCL(rt, -3);
  ZynCNNRuntime_setGPU(rt, 2);
  EXPECT_EQ(ZynCNNRuntime_getOpenCL(rt), 0);
  EXPECT_EQ(ZynCNNRuntime_getGPU(rt), 2);
  // The GPU getter reads the option named "gpu" as an integer. Overwriting it with a float
  // therefore makes the getter return 0, although 2 was set before.
  ZynCNNRuntime_setFloatOption(rt, "gpu", 1.0f);
  EXPECT_EQ(ZynCNNRuntime_getGPU(rt), 0);
  EXPECT_EQ(ZynCNNRuntime_getNetwork(rt), n);
  // The runtime holds its own reference to the network beside the creator's, and gives it back
  // when it is released.
  EXPECT_EQ(ZynObject_refCount(n), 2);
  ZynCNNRuntime_release(rt);
  EXPECT_EQ(ZynObject_refCount(n), 1);
  ZynCNN_release(n);
  EXPECT_EQ(ZynCNNRuntime_new(nullptr), nullptr);
  EXPECT_EQ(ZynCNNRuntime_prepare(nullptr), -1);
}

// The destination of recordRange. Several pool workers may append at once, so the vector is
// changed only under the lock.
struct Recorded {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> ranges;
};

// Range callback that notes the half-open range it was given. The total it checks is the full 10
// items, not the length of its own range.
void recordRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *, int32_t total,
                 int32_t start, int32_t end, void *data) {
  auto *r = static_cast<Recorded *>(data);
  EXPECT_EQ(total, 10);
  std::lock_guard<std::mutex> hold(r->lock);
  r->ranges.emplace_back(start, end);
}

// With 0 or 1 workers the whole span arrives as one call and the block size has no effect. With 3
// workers 10 items in blocks of 4 become 0 to 4, 4 to 8 and a shorter 8 to 10. The return value is
// the total in each case.
TEST(Runtime, ParallelRanges) {
  struct Case {
    int32_t workers;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  } cases[] = {
      {0, {{0, 10}}},
      {1, {{0, 10}}},
      {3, {{0, 4}, {4, 8}, {8, 10}}},
  };
  for (const Case &c : cases) {
    // A large count keeps the concurrency from capping the requested workers, since inter cannot
    // exceed it. The assertion on the pool size confirms that.
    CpuCount cpus(64);
    ZynCNN *n = ZynCNN_new();
    ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
    ZynCNNRuntime_setConcurrencyInter(rt, c.workers);
    ZynCNNRuntime_prepare(rt);
    ASSERT_EQ(ZynMP_getSize(ZynCNNRuntime_getPool(rt)), c.workers);
    Recorded r;
    EXPECT_EQ(ZynCNNRuntime_parallelRanges(rt, nullptr, nullptr, nullptr, recordRange, &r, 10, 4),
              10);
    // Workers may record their ranges in any order, so sort before comparing.
    std::sort(r.ranges.begin(), r.ranges.end());
    EXPECT_EQ(r.ranges, c.ranges) << c.workers << " workers";
    ZynCNNRuntime_release(rt);
    ZynCNN_release(n);
  }
  // Without a runtime the ranges run in the caller; block 0 counts as 1.
  Recorded r;
  EXPECT_EQ(
      ZynCNNRuntime_parallelRanges(nullptr, nullptr, nullptr, nullptr, recordRange, &r, 10, 0), 10);
  // Even without a runtime the callback sees the full total and one range that covers it.
  EXPECT_EQ(r.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 10}}));
}

// root -> data (3 channels) -> tail.
ZynCNN *chain(ZynGraphNode **data = nullptr) {
  // The caller owns the returned network and must release it. The node handed out through the
  // optional parameter belongs to the network, and lets a test attach more layers behind the data
  // layer.
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *d = ZynCNN_addDataLayer(n, "in", 2, 2, 3);
  ZynCNN_connect(n, ZynCNN_getRoot(n), d);
  if (data) *data = d;
  return n;
}

TEST(Runtime, RefusedInputsAndTopologies) {
  ZynCNN *n = chain();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *one = matrix(2, 2, 1, {1, 2, 3, 4});
  ZynMatrix *three = randomMatrix(2, 2, 3, 1);
  {
    LogCapture log;
    // The data layer fixes the expected channels at 3, so a matrix of 1 channel is refused before
    // any result is made.
    EXPECT_TRUE(runOne(rt, one).empty());
    EXPECT_EQ(log.count("input has 1 channels, 3 expected"), 1);
    ZynMatrixSet *empty = ZynMatrixSet_new();
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, empty), nullptr);
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, nullptr), nullptr);
    // The empty set and the null set each log this line once within the same capture, hence 2.
    EXPECT_EQ(log.count("input has 0 channels, 3 expected"), 2);
    ZynMatrixSet_release(empty);
  }
  // The data layer alone passes the input itself (scale 1, no mean) as the result.
  ZynMatrixSet *in = setOf(three);
  ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
  ASSERT_EQ(ZynMatrixSet_getCount(out), 1);
  // Compares pointers, not values: no copy is made when there is nothing to scale or subtract.
  EXPECT_EQ(ZynMatrixSet_get(out, 0), three);
  ZynMatrixSet_release(out);

  // A node without predecessor makes a second root: invalid topology.
  ZynCNN_addRelu(n, "stray");
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, in), nullptr);
    EXPECT_EQ(log.count("graph has 2 roots, expected 1"), 1);
    EXPECT_EQ(log.count("invalid topology"), 1);
  }
  // A second data node below the root: no input layer, 0 channels expected.
  ZynCNN_connect(n, ZynCNN_getRoot(n), ZynCNN_findNode(n, "stray"));
  {
    LogCapture log;
    // The root now has two successors, "in" and "stray". The topology is accepted again, but the
    // same 3-channel input that ran above no longer matches.
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, in), nullptr);
    EXPECT_EQ(log.count("input has 3 channels, 0 expected"), 1);
  }
  ZynMatrixSet_release(in);
  ZynMatrix_release(one);
  ZynMatrix_release(three);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

// The data layer feeds two branches that meet in "join". The failing branch contributes nothing,
// the run goes on, and the join works with what the other branch delivers.
TEST(Runtime, ANullOutputOnlyStarvesItsSuccessors) {
  ZynGraphNode *data;
  ZynCNN *n = chain(&data);
  ZynGraphNode *bad = ZynCNN_addSoftmax(n, "bad");  // 3 channels: yields null
  ZynGraphNode *good = ZynCNN_addRelu(n, "good");
  // A layer made with a null class name. It hands on what it receives and shows up in the log with
  // an empty class name.
  ZynGraphNode *join = ZynCNN_addNode(n, "join", ZynCNNLayer_new(nullptr));
  ZynCNN_connect(n, data, bad);
  ZynCNN_connect(n, data, good);
  ZynCNN_connect(n, bad, join);
  ZynCNN_connect(n, good, join);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = matrix(2, 2, 3, {-1, 2, -3, 4, 5, -6, 7, 8, -9, 1, 1, 1});
  ZynMatrixSet *in = setOf(x);
  ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
  // Only the relu branch arrives, so the result is a single matrix: the input with its negative
  // values set to 0.
  ASSERT_EQ(ZynMatrixSet_getCount(out), 1);
  EXPECT_EQ(values(ZynMatrixSet_get(out, 0)),
            (std::vector<float>{0, 2, 0, 4, 5, 0, 7, 8, 0, 1, 1, 1}));
  ZynMatrixSet_release(out);

  // A node that receives nothing yields nothing.
  ZynCNN_disconnect(n, good, join);
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, in), nullptr);
    // The join is still visited and logged although neither of its predecessors supplies a matrix
    // now.
    EXPECT_EQ(log.count("layer_forward[() join]"), 1);
    EXPECT_EQ(log.count("layer_forward[(softmax) bad]"), 1);
  }
  // A node without layer in the flow.
  ZynCNN_uniqueNodeName(n, "empty");
  // The node added by the call above is found under "empty1", the requested name with a number
  // appended.
  ZynCNN_connect(n, join, ZynCNN_findNode(n, "empty1"));
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNRuntime_runMatrices(rt, in), nullptr);
    EXPECT_EQ(log.count("forward of null layer"), 1);
  }
  ZynMatrixSet_release(in);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

// Global because the prepare callback has no user data argument. A test that uses it must reset it
// first.
int gPrepares = 0;
int countPrepare(ZynCNNRuntime *, ZynGraphNode *, ZynCNNLayer *) {
  ++gPrepares;
  return 1;  // a refused preparation does not stop the runtime's
}

// Filled in by noteDestroyed. The object must outlive the runtime, or the clearing of its layer
// data, because the destructor writes through the stored pointer.
struct Destroyed {
  bool ran = false;
  bool networkAlive = false;
};

// Layer data destructor. The networkAlive flag is set only if three things hold during the call:
// the runtime still returns its network, exactly one reference to the layer exists, and the slot
// is the 7 under which the tests store their data.
void noteDestroyed(ZynCNNRuntime *rt, ZynCNNLayer *layer, int32_t slot, void *data) {
  auto *d = static_cast<Destroyed *>(data);
  d->ran = true;
  d->networkAlive = ZynCNNRuntime_getNetwork(rt) && ZynObject_refCount(layer) == 1 && slot == 7;
}

TEST(Runtime, PreparesOnceAndKeepsLayerDataToTheEnd) {
  // The class has to exist under its name before ZynCNNLayer_new asks for that name below.
  ZynCNNLayerClass *cls = ZynCNNLayerClass_create("runtime_test_counting");
  ZynCNNLayerClass_setPrepare(cls, countPrepare);
  ZynGraphNode *data;
  ZynCNN *n = chain(&data);
  ZynGraphNode *node = ZynCNN_addNode(n, "c", ZynCNNLayer_new("runtime_test_counting"));
  ZynCNN_connect(n, data, node);
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(n, node);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  gPrepares = 0;
  EXPECT_EQ(ZynCNNRuntime_prepare(rt), 0);
  // The second call succeeds without preparing the layers again. The run further down adds no
  // preparation either, which the count of 1 shows.
  EXPECT_EQ(ZynCNNRuntime_prepare(rt), 0);
  ZynMatrix *x = randomMatrix(2, 2, 3, 2);
  EXPECT_EQ(runOne(rt, x).size(), 12u);  // a class without forward slots passes its input on
  EXPECT_EQ(gPrepares, 1);
  // A direct call does report the callback's nonzero result as -1. It also calls countPrepare once
  // more, so it has to stay behind the check of the count.
  EXPECT_EQ(ZynCNNLayer_prepare(rt, node), -1);
  EXPECT_EQ(ZynCNNLayer_prepare(rt, ZynCNN_getRoot(n)), 0);

  // Layer data: replaced and dropped entries run no destructor; the runtime's end runs the rest
  // while the network is still held.
  Destroyed kept, dropped;
  ZynCNNRuntime_setLayerData(rt, layer, 7, &dropped, noteDestroyed);
  EXPECT_EQ(ZynCNNRuntime_getLayerData(rt, layer, 7), &dropped);
  // Storing null removes the entry and returns null.
  EXPECT_EQ(ZynCNNRuntime_setLayerData(rt, layer, 7, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynCNNRuntime_getLayerData(rt, layer, 7), nullptr);
  EXPECT_FALSE(dropped.ran);
  ZynCNNRuntime_setLayerData(rt, layer, 7, &dropped, noteDestroyed);
  // Replaces the entry for the same layer and slot, so "dropped" loses its place without being
  // told.
  ZynCNNRuntime_setLayerData(rt, layer, 7, &kept, noteDestroyed);
  // Entries are found by layer and slot together, so a neighbouring slot is empty.
  EXPECT_EQ(ZynCNNRuntime_getLayerData(rt, layer, 8), nullptr);
  EXPECT_EQ(zynmind::detail::layerDataCount(rt), 1u);
  // Released before the runtime on purpose: the last reference to the network then goes away
  // inside the runtime's release, and the destructors must have run by then.
  ZynCNN_release(n);  // the runtime holds the network now
  ZynCNNRuntime_release(rt);
  EXPECT_FALSE(dropped.ran);
  EXPECT_TRUE(kept.ran);
  EXPECT_TRUE(kept.networkAlive);
  ZynMatrix_release(x);

  ZynCNN *m = ZynCNN_new();
  ZynCNNLayer *other = ZynCNN_getNodeLayer(m, ZynCNN_addRelu(m, "r"));
  rt = ZynCNNRuntime_new(m);
  Destroyed cleared;
  ZynCNNRuntime_setLayerData(rt, other, 7, &cleared, noteDestroyed);
  // Unlike replacing an entry, clearing does run the destructors, here while the runtime lives on.
  EXPECT_EQ(ZynCNNRuntime_clearLayerData(rt), 0);
  EXPECT_TRUE(cleared.ran);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(m);
}

// Times are added up under the class name, so both relu layers share one entry. Names that begin
// with # are kept as entries too but do not appear in the list of layers.
TEST(Runtime, ProfileAddsPerClass) {
  ZynGraphNode *data;
  ZynCNN *n = chain(&data);
  ZynGraphNode *a = ZynCNN_addRelu(n, "a");
  ZynGraphNode *b = ZynCNN_addRelu(n, "b");
  ZynCNN_connect(n, data, a);
  ZynCNN_connect(n, a, b);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = randomMatrix(2, 2, 3, 3);
  {
    LogCapture log;
    EXPECT_EQ(runOne(rt, x).size(), 12u);
    EXPECT_EQ(log.count("layer_forward[(relu) a]"), 1);
    EXPECT_EQ(log.count("layer_forward[(relu) b]"), 1);
  }
  // Each call returns the new sum for its name, so adding 0 reads the sum without changing it.
  uint64_t relu = ZynCNNRuntime_addProfile(rt, "relu", 1000000);
  EXPECT_EQ(ZynCNNRuntime_addProfile(rt, "relu", 0), relu);
  EXPECT_GE(ZynCNNRuntime_addProfile(rt, "relu", 0), 1000000u);
  EXPECT_EQ(ZynCNNRuntime_addProfile(rt, "#other", 5), 5u);
  {
    LogCapture log;
    // The run above may already have added time under this name, so the test compares with the
    // returned sum and not with 2500000.
    uint64_t total = ZynCNNRuntime_addProfile(rt, "#inference", 2500000);
    EXPECT_EQ(ZynCNNRuntime_printProfile(rt), total);
    EXPECT_EQ(log.count("Profile: inference in "), 1);
    EXPECT_EQ(log.count("  -> relu: 1"), 1);  // 1000 ms and what the run took
    EXPECT_EQ(log.count("  -> data: "), 1);
    EXPECT_EQ(log.count("#other"), 0);
    // Exactly one line for relu and one for data.
    EXPECT_EQ(log.count("  -> "), 2);
  }
  EXPECT_EQ(ZynCNNRuntime_clearProfile(rt), 0);
  EXPECT_EQ(ZynCNNRuntime_addProfile(rt, "relu", 0), 0u);
  {
    LogCapture log;
    EXPECT_EQ(ZynCNNRuntime_printProfile(nullptr), 0u);
    EXPECT_EQ(log.count("Profile requested on null runtime"), 1);
  }
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

// Runs a tensor instead of a matrix through the network: 2 x 2 x 3 values go in and the flatten
// layer returns them as one dimension of 12.
TEST(Runtime, TensorRuns) {
  ZynGraphNode *data;
  ZynCNN *n = chain(&data);
  ZynCNN_connect(n, data, ZynCNN_addFlatten(n, "f"));
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, 2, 2, 3);
  // Each value equals its index, so the last one shows that flattening kept the order.
  for (int i = 0; i < 12; ++i) static_cast<float *>(ZynTensor_getPointer1(t, 0))[i] = float(i);
  ZynTensorSet *in = ZynTensorSet_new();
  ZynTensorSet_add(in, t);
  ZynTensorSet *out = ZynCNNRuntime_run(rt, in);
  ASSERT_EQ(ZynTensorSet_getCount(out), 1);
  ZynTensor *flat = ZynTensorSet_get(out, 0);
  EXPECT_EQ(ZynTensor_getRank(flat), 1);
  EXPECT_EQ(ZynTensor_getDim(flat, 0), 12);
  EXPECT_EQ(static_cast<float *>(ZynTensor_getPointer1(flat, 0))[11], 11.0f);
  // The tensor "flat" is borrowed from this set, so the set may go only after the checks.
  ZynTensorSet_release(out);
  ZynTensorSet_release(in);
  ZynTensor_release(t);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

}  // namespace
