// A TensorFlow Lite library that lacks one call of the interface is not used: the first model says
// so in the log and fails to load, and nothing stops the process at a missing entry.
#include <gtest/gtest.h>

#include <string>

#include "mind_support.h"
#include "zynmind/tflite.h"

using zyntest::LogCapture;

namespace {

TEST(TflitePartial, LibraryLackingACallIsNotUsed) {
  ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);
  LogCapture log;
  int rc = 0;
  static const char kModel[] = "\0\0\0\0TFL3\nin 1 1 4\nout 1 0 1 4\n";
  EXPECT_EQ(mindtest::loadBytes(std::string(kModel, sizeof kModel - 1), &rc), nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log.count("libtensorflowlite_c lacks TfLiteTensorByteSize"), 1) << log.text();
  EXPECT_EQ(log.count("TensorFlow Lite is not available"), 1) << log.text();
  EXPECT_EQ(ZynCNNTflite_isAvailable(), 0);
}

}  // namespace
