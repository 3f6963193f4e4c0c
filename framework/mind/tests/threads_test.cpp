// Work on the runtime's pool: parallel ranges writing disjoint parts of one output, and whole
// runs of a network whose layers split across the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mind_support.h"

using namespace mindtest;

namespace {

// One of these is shared by the ranges of a single round. The fields are atomic because ranges on
// different workers add to them at the same moment, and plain integers could lose additions.
struct Counts {
  std::atomic<int32_t> calls{0};
  std::atomic<int32_t> items{0};
};

// Fills the half-open range from start up to but not including end of row 0. It takes no lock,
// since ranges that do not overlap touch different floats. The layer and the input are not read,
// which is why the test can pass null for both.
void countRange(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *, ZynMatrix *output, int32_t,
                int32_t start, int32_t end, void *data) {
  auto *c = static_cast<Counts *>(data);
  float *row = ZynMatrix_getRow(output, 0);
  for (int32_t i = start; i < end; ++i) row[i] = float(i) * 2.0f;
  c->calls++;
  c->items += end - start;
}

TEST(Threads, RangesOnAPoolCoverEveryItemOnce) {
  ZynCNN *n = ZynCNN_new();
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  // The processor count is forced before the runtime is prepared, so the pool size does not depend
  // on the machine running the test. It is put back straight after the preparation.
  zynmind::detail::setCpuCountForTests(8, false);
  ZynCNNRuntime_setConcurrency(rt, 4);
  ZynCNNRuntime_setConcurrencyInter(rt, 4);
  ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
  zynmind::detail::setCpuCountForTests(0, true);
  ASSERT_EQ(ZynMP_getSize(ZynCNNRuntime_getPool(rt)), 4);
  // The 1001 items do not divide evenly by eight ranges (8 * 125 = 1000), so the ranges cannot all
  // have the same length and the odd item at the end has to be covered too.
  ZynMatrix *out = ZynMatrix_createAligned(1, 1001, 1, 16);
  for (int round = 0; round < 20; ++round) {
    Counts c;
    // The checks below read the counters and the row straight away, so the call must not return
    // before its last range has finished.
    EXPECT_EQ(ZynCNNRuntime_parallelRanges(rt, nullptr, nullptr, out, countRange, &c, 1001, 4),
              1001);
    EXPECT_EQ(c.calls.load(), 8);
    // An item handled twice would raise this sum, and one left out would lower it. Together with
    // the value check below it shows that the ranges fit without gap or overlap.
    EXPECT_EQ(c.items.load(), 1001);
    for (int32_t i = 0; i < 1001; ++i) ASSERT_EQ(ZynMatrix_getRow(out, 0)[i], float(i) * 2.0f);
  }
  ZynMatrix_release(out);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

TEST(Threads, FullConnectOnFourWorkersEqualsOneThread) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *data = ZynCNN_addDataLayer(n, "in", 1, 300, 1);
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", 300, 130, 1);
  ZynCNN_connect(n, ZynCNN_getRoot(n), data);
  ZynCNN_connect(n, data, fc);
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(n, fc);
  // One row of 300 weights for each of the 130 outputs, and one bias for each output.
  ZynMatrix *w = randomMatrix(130, 300, 1, 3), *b = randomMatrix(1, 130, 1, 4);
  ZynCNNLayer_setMatrix(layer, "weights", w);
  ZynCNNLayer_setMatrix(layer, "bias", b);
  ZynMatrix *x = randomMatrix(1, 300, 1, 5);

  zynmind::detail::setCpuCountForTests(8, false);
  ZynCNNRuntime *single = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(single, 1);
  ZynCNNRuntime *pooled = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrencyInter(pooled, 4);
  // Both runtimes are prepared while the count of 8 is in force, so their thread numbers are
  // settled before the next line puts the real count back.
  ZynCNNRuntime_prepare(single);
  ZynCNNRuntime_prepare(pooled);
  zynmind::detail::setCpuCountForTests(0, true);
  EXPECT_EQ(ZynCNNRuntime_getConcurrencyInter(pooled), 2);  // bounded by the automatic 8 / 3

  std::vector<float> expected = runOne(single, x);
  // Without this check two failed runs that both gave an empty vector would compare equal and the
  // test would pass.
  ASSERT_EQ(expected.size(), 130u);
  // Two runtimes of one network run at once on two threads, each with its own pool.
  std::thread other([&] {
    // From here until the join this thread alone uses the single runtime, and the main thread uses
    // the pooled one. They share only the network, the input and the expected values.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(runOne(single, x), expected);
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(runOne(pooled, x), expected);
  // The thread captured its variables by reference, so it must end before the matrix and the
  // runtimes are released.
  other.join();
  ZynMatrix_release(x);
  ZynMatrix_release(w);
  ZynMatrix_release(b);
  ZynCNNRuntime_release(single);
  ZynCNNRuntime_release(pooled);
  ZynCNN_release(n);
}

// Convolution, pooling and response norm split their work over the pool: the same bits as one
// thread.
TEST(Threads, ConvolutionStackOnFourWorkersEqualsOneThread) {
  // The filter matrix below follows from this shape: 16 filters, 9 positions of a 3 x 3 kernel and
  // 3 input channels.
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *data = ZynCNN_addDataLayer(n, "in", 12, 12, 3);
  ZynGraphNode *conv = ZynCNN_addConvolution(n, "conv", 16, 3, 1, 3, 3, 1, 1, 1, 1, 1);
  ZynGraphNode *lrn = ZynCNN_addResponseNorm(n, "lrn", 2, 5, 1.0f, 0.01f, 0.75f);
  ZynGraphNode *pool = ZynCNN_addMaxPool(n, "pool", 2, 2, 2, 2, 0, 0);
  ZynCNN_connect(n, ZynCNN_getRoot(n), data);
  ZynCNN_connect(n, data, conv);
  ZynCNN_connect(n, conv, lrn);
  ZynCNN_connect(n, lrn, pool);
  ZynMatrix *f = randomMatrix(16, 9, 3, 8);
  ZynCNNLayer_setMatrix(ZynCNN_getNodeLayer(n, conv), "filter", f);
  ZynMatrix *x = randomMatrix(12, 12, 3, 9);
  zynmind::detail::setCpuCountForTests(16, false);
  ZynCNNRuntime *single = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(single, 0);
  ZynCNNRuntime *pooled = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(pooled, 4);
  ZynCNNRuntime_setConcurrencyInter(pooled, 4);
  ZynCNNRuntime_prepare(single);
  ZynCNNRuntime_prepare(pooled);
  zynmind::detail::setCpuCountForTests(0, true);
  // With a smaller pool the comparison would still pass but would no longer test a split over four
  // workers, so the test stops here.
  ASSERT_EQ(ZynMP_getSize(ZynCNNRuntime_getPool(pooled)), 4);
  std::vector<float> expected = runOne(single, x);
  // The convolution keeps 12 x 12, the 2 x 2 pooling with step 2 halves it to 6 x 6, and the 16
  // channels stay: 576 values.
  ASSERT_EQ(expected.size(), size_t(6 * 6 * 16));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runOne(pooled, x), expected);
  ZynMatrix_release(x);
  ZynMatrix_release(f);
  ZynCNNRuntime_release(single);
  ZynCNNRuntime_release(pooled);
  ZynCNN_release(n);
}

// A split layer is shared by every runtime of its network: a runtime prepared while another runs
// must leave the successor count that run reads in place.
TEST(Threads, RuntimePreparedWhileAnotherRunsASplit) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *data = ZynCNN_addDataLayer(n, "in", 1, 8, 1);
  ZynGraphNode *split = ZynCNN_addSplit(n, "split");
  ZynGraphNode *left = ZynCNN_addRelu(n, "left");
  ZynGraphNode *right = ZynCNN_addRelu(n, "right");
  ZynGraphNode *concat = ZynCNN_addConcat(n, "concat");
  ZynCNN_connect(n, ZynCNN_getRoot(n), data);
  ZynCNN_connect(n, data, split);
  ZynCNN_connect(n, split, left);
  ZynCNN_connect(n, split, right);
  ZynCNN_connect(n, left, concat);
  ZynCNN_connect(n, right, concat);
  ZynMatrix *x = randomMatrix(1, 8, 1, 11);
  ZynCNNRuntime *running = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(running, 0);
  // The reference result is taken before the second thread starts, so no other runtime is being
  // prepared during this run.
  std::vector<float> expected = runOne(running, x);
  // Eight inputs times two references times two branches make 32, so a successor count that
  // changed would show in the size as well as in the values.
  ASSERT_EQ(expected.size(), 32u);  // two successors, each given both references
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done.load()) {
      ZynCNNRuntime *fresh = ZynCNNRuntime_new(n);
      ZynCNNRuntime_setConcurrency(fresh, 0);
      ZynCNNRuntime_prepare(fresh);
      ZynCNNRuntime_release(fresh);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_EQ(runOne(running, x), expected);
  // The flag must be set before the join, as the other thread loops until it sees it.
  done = true;
  other.join();
  ZynMatrix_release(x);
  ZynCNNRuntime_release(running);
  ZynCNN_release(n);
}

// Runtimes of one loaded network classify on four threads at once, each on a pool of its own,
// while a fifth thread keeps preparing and releasing runtimes of the same network and the
// network's creator lets go of it: every result equals the one-thread result.
TEST(Threads, RuntimesOfOneNetworkClassifyAtOnce) {
  // The pooling turns 6 x 6 x 8 into 3 x 3 x 8, the 72 inputs of the full connection. Its weights
  // are all equal, so each class gets the same sum and only the bias orders them: 0.5, 0.4, 0.3,
  // 0.2, 0.1 gives classes 0, 2, 4, 3, 1.
  const Bytes file =
      cnwb(2, {layr("in", "data", Bytes().u32(6).u32(6).u32(2)),
               layr("conv", "convolution",
                    Bytes().u32(3).u32(3).u32(8).u32(2).u32(1).u32(1).u32(1).u32(1).u32(1).u32(1)),
               latt("conv", "filter", 8, 9, 2, std::vector<float>(144, 0.01f)),
               layr("pool", "max_pool", Bytes().u32(2).u32(2).u32(2).u32(2).u32(0).u32(0)),
               layr("fc", "full_connect", Bytes().u32(72).u32(5).u32(0)),
               latt("fc", "weights", 5, 72, 1, std::vector<float>(360, 0.02f)),
               latt("fc", "bias", 1, 5, 1, {0.5f, 0.1f, 0.4f, 0.2f, 0.3f}), layr("soft", "softmax"),
               flow("[root]", {"in"}), flow("in", {"conv"}), flow("conv", {"pool"}),
               flow("pool", {"fc"}), flow("fc", {"soft"})});
  ZynCNN *n = loadBytes(file.data());
  ASSERT_NE(n, nullptr);
  ZynTensor *image = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, 6, 6, 2);
  auto *pixels = static_cast<float *>(ZynTensor_getPointer1(image, 0));
  for (int i = 0; i < 72; ++i) pixels[i] = float(i % 7) / 7.0f;
  // Returns the class numbers in the order the result lists them. Threads may call it together
  // because each passes its own runtime, the vector is local and the image is only an input.
  auto classes = [&](ZynCNNRuntime *rt) {
    std::vector<int32_t> out;
    ZynCNNClassify *c = ZynCNNRuntime_classify(rt, image, 0, 5);
    for (int32_t i = 0; i < ZynCNNClassify_getCount(c); ++i)
      out.push_back(ZynCNNClassify_classAt(c, i));
    ZynCNNClassify_release(c);
    return out;
  };
  // The forced count stays until the joins below, because the churn thread prepares new runtimes
  // all the while.
  zynmind::detail::setCpuCountForTests(8, false);
  ZynCNNRuntime *single = ZynCNNRuntime_new(n);
  ZynCNNRuntime_setConcurrency(single, 0);
  const std::vector<int32_t> expected = classes(single);
  ASSERT_EQ(expected, (std::vector<int32_t>{0, 2, 4, 3, 1}));
  std::vector<ZynCNNRuntime *> runtimes;
  for (int t = 0; t < 4; ++t) {
    ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
    ZynCNNRuntime_setConcurrency(rt, 2);
    ZynCNNRuntime_setConcurrencyInter(rt, 2);
    runtimes.push_back(rt);
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done.load()) {
      // The network is reached through the single runtime and not through n, since the main thread
      // gives up its reference to n while this loop runs. The single runtime is released only
      // after this thread is joined.
      ZynCNNRuntime *rt = ZynCNNRuntime_new(ZynCNNRuntime_getNetwork(single));
      ZynCNNRuntime_prepare(rt);
      ZynCNNRuntime_release(rt);
    }
  });
  std::vector<std::thread> threads;
  for (ZynCNNRuntime *rt : runtimes) {
    // The runtime pointer is captured by value because the loop variable changes with each pass,
    // while the other captures outlive the threads.
    threads.emplace_back([&, rt] {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(classes(rt), expected);
    });
  }
  ZynCNN_release(n);  // the runtimes hold the network now
  for (std::thread &t : threads) t.join();
  // The churn thread is stopped only after the classifying threads have ended, so it overlaps
  // their whole work.
  done = true;
  churn.join();
  zynmind::detail::setCpuCountForTests(0, true);
  for (ZynCNNRuntime *rt : runtimes) ZynCNNRuntime_release(rt);
  ZynCNNRuntime_release(single);
  ZynTensor_release(image);
}

}  // namespace
