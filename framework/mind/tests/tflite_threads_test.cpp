// Runtimes of one TensorFlow Lite network on several threads at once, over the test double of the
// library: each runtime prepares its own interpreter of the shared model and runs it; loads of
// models on several threads while the loader is registered again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mind_support.h"
#include "zynmind/tflite.h"

namespace {

constexpr char kModel[] = "\0\0\0\0TFL3\nin 1 1 2 2 1\nout 1 0 1 4\nout 3 =255 1 2\n";

TEST(TfliteThreads, RuntimesOfOneModelRunAtOnce) {
  ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);
  ZynCNN *net = mindtest::loadBytes(std::string(kModel, sizeof kModel - 1));
  ASSERT_NE(net, nullptr);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([net, t, &good] {
      ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
      ZynCNNRuntime_setConcurrency(rt, 1);
      for (int round = 0; round < 20; ++round) {
        float v = float(t * 100 + round);
        ZynMatrix *x = mindtest::matrix(2, 2, 1, {v, v + 1, v + 2, v + 3});
        ZynMatrixSet *in = mindtest::setOf(x);
        ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
        if (ZynMatrixSet_getCount(out) == 2 &&
            mindtest::values(ZynMatrixSet_get(out, 0)) ==
                std::vector<float>{v, v + 1, v + 2, v + 3} &&
            mindtest::values(ZynMatrixSet_get(out, 1)) == std::vector<float>{1, 1}) {
          ++good;
        }
        ZynMatrixSet_release(out);
        ZynMatrixSet_release(in);
        ZynMatrix_release(x);
      }
      ZynCNNRuntime_release(rt);
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
  ZynCNN_release(net);
}

TEST(TfliteThreads, LoadsFindTheLoaderWhileItIsRegisteredAgain) {
  ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);
  std::atomic<bool> stop{false};
  // A package set-up in another interpreter registers the loader again.
  std::thread again([&stop] {
    while (!stop) ZynCNNLoader_registerTflite();
  });
  std::atomic<int> loaded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&loaded] {
      for (int round = 0; round < 25; ++round) {
        ZynCNN *net = mindtest::loadBytes(std::string(kModel, sizeof kModel - 1));
        if (net && ZynCNN_getLayerCount(net) == 2) ++loaded;  // the data node and the model
        ZynCNN_release(net);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  stop = true;
  again.join();
  EXPECT_EQ(loaded.load(), 100);
}

}  // namespace
