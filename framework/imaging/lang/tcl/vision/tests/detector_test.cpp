// The Detector: networks and labels from files and streams, a failed load keeping the old
// network, frames, bounded and array-less classification, the refused predictor, and two threads
// classifying with one detector.
#include "lumora/detector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "log_capture.h"
#include "lumora/memory.h"
#include "zynmind/zynmind.h"
#include "zynsal/buffer.h"

using zyntest::LogCapture;

namespace {

// A network of a 2 x 2 RGB input through flatten into a full_connect of 7 outputs, output j
// weighing channel j % 3 of every pixel by (j + 1): a red frame scores 4 (j + 1) for j = 0, 3, 6.
std::string classifierBytes() {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 2, 2, 3);
  ZynGraphNode *flat = ZynCNN_addFlatten(n, "flat");
  // The 12 inputs are the 2 x 2 pixels times 3 channels that flatten lines up.
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", 12, 7, 0);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, flat);
  ZynCNN_connect(n, flat, fc);
  ZynMatrix *w = ZynCNNLayer_getMatrix(ZynCNN_getNodeLayer(n, fc), "weights");
  for (int32_t j = 0; j < 7; ++j) {
    // Row j is non-zero at four of its 12 inputs. For j = 6 these are i = 0, 3, 6 and 9, the red
    // values, each weighing 7, so a red frame scores 28 against 16 for j = 3.
    for (int32_t i = 0; i < 12; ++i) ZynMatrix_getRow(w, j)[i] = i % 3 == j % 3 ? float(j + 1) : 0;
  }
  // Saved with the network, so the label comes back on load without a labels file.
  ZynCNN_setLabel(n, 6, "seventh");
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *s = ZynStream_newBuffer(buffer);
  EXPECT_EQ(ZynCNN_saveRiff(n, s, nullptr), 0);
  ZynStream_release(s);
  int32_t length = 0;
  const char *data = ZynBuffer_getData(buffer, &length);
  // The bytes are copied with their explicit length, since the format is binary, and before the
  // buffer that holds them is released.
  std::string bytes(data, size_t(length));
  ZynBuffer_release(buffer);
  ZynCNN_release(n);
  return bytes;
}

std::string tempFile(const std::string &bytes) {
  // mkstemp writes the chosen name over the X's, so the template has to be a writable array. The
  // caller unlinks the file.
  char path[] = "/tmp/detector_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  return path;
}

// The caller owns the returned reference and releases it.
LumoraBitmap *redFrame() {
  LumoraBitmap *b = LumoraBitmap_newWithMode(LUMORA_MODE_RGBA);
  LumoraBitmap_resize(b, 2, 2);
  // Without the lock the buffer would read as null and the pitch as 0.
  LumoraBitmap_lock(b);
  uint8_t *px = LumoraBitmap_getBuffer(b);
  for (int32_t y = 0; y < 2; ++y) {
    // Rows are stepped by the pitch, which need not equal width times 4.
    uint8_t *row = px + int64_t(y) * LumoraBitmap_getPitch(b);
    for (int32_t x = 0; x < 2; ++x) {
      row[4 * x] = 255;
      row[4 * x + 1] = row[4 * x + 2] = 0;
      row[4 * x + 3] = 255;
    }
  }
  LumoraBitmap_unlock(b);
  return b;
}

TEST(Detector, FilesLabelsAndFailedLoads) {
  std::string model = tempFile(classifierBytes());
  std::string labels = tempFile("zero\none\ntwo\nthree\n");
  Detector *d = Detector_new();
  ASSERT_NE(d, nullptr);
  {
    LogCapture log;
    EXPECT_EQ(Detector_loadNetworkFile(d, model.c_str(), labels.c_str()), 0);
    EXPECT_EQ(log.count("loaded network in "), 1);
  }
  // A label's index is its line in the file, counted from 0, so the fourth line names class 3.
  EXPECT_STREQ(Detector_getLabel(d, 3), "three");
  EXPECT_STREQ(Detector_getLabel(d, 6), "seventh");  // the file's own labels stay
  // A failed load keeps the network.
  EXPECT_EQ(Detector_loadNetworkFile(d, "/nonexistent/model", nullptr), -1);
  // Four bytes that are no network. The stream stays the caller's after the failed load too, hence
  // the release.
  ZynStream *junk = ZynStream_newMemory("junk", 4);
  EXPECT_EQ(Detector_loadNetworkStream(d, junk), -1);
  ZynStream_release(junk);
  EXPECT_STREQ(Detector_getLabel(d, 3), "three");
  LumoraBitmap *frame = redFrame();
  ASSERT_EQ(Detector_setFrame(d, frame), 0);
  EXPECT_EQ(Detector_getFrameWidth(d), 2u);
  int32_t classes[3];
  float scores[3];
  // Best score first: class 6 with 28, class 3 with 16, then class 0 with 4, before the scaling by
  // 255.
  EXPECT_EQ(Detector_classify(d, 3, classes, scores), 3);
  EXPECT_EQ(classes[0], 6);
  EXPECT_FLOAT_EQ(scores[0], 28.0f * 255.0f);  // a loaded data layer scales by 255
  EXPECT_EQ(classes[1], 3);
  // An unreadable labels file is skipped; a null model unloads.
  EXPECT_EQ(Detector_loadNetworkFile(d, model.c_str(), "/nonexistent/labels"), 0);
  // The reload replaced the labels along with the network, and the network's own label covers
  // class 6 alone.
  EXPECT_EQ(Detector_getLabel(d, 3), nullptr);
  EXPECT_EQ(Detector_loadNetworkFile(d, nullptr, nullptr), 0);
  {
    LogCapture log;
    EXPECT_EQ(Detector_classify(d, 3, classes, scores), 0);
    EXPECT_EQ(log.count("no active network for classifier"), 1);
  }
  LumoraBitmap_release(frame);
  Detector_release(d);
  unlink(model.c_str());
  unlink(labels.c_str());
}

TEST(Detector, ClassifyBoundsArraysAndMessages) {
  Detector *d = Detector_new();
  std::string bytes = classifierBytes();
  // The stream is given the string's own memory, so bytes stays in scope until the stream is
  // released.
  ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
  ASSERT_EQ(Detector_loadNetworkStream(d, s), 0);
  ZynStream_release(s);
  {
    LogCapture log;
    // A network without a frame yields 0 entries and a message, not an error code.
    EXPECT_EQ(Detector_classify(d, 5, nullptr, nullptr), 0);
    EXPECT_EQ(log.count("no active frame for classifier"), 1);
  }
  LumoraBitmap *frame = redFrame();
  Detector_setFrame(d, frame);
  LumoraBitmap_release(frame);  // the detector keeps its own reference
  {
    LogCapture log;
    EXPECT_EQ(Detector_classify(d, 2, nullptr, nullptr), 2);  // null arrays: still the count
    EXPECT_EQ(log.count("classify completed in "), 1);
    EXPECT_EQ(log.count("Profile: inference in "), 1);
    EXPECT_EQ(log.count("  -> full_connect: "), 1);
  }
  int32_t classes[20];
  // Entries past the 7 scores are there too, as (-1, 0).
  EXPECT_EQ(Detector_classify(d, 20, classes, nullptr), 20);
  // The outputs are 0 to 6, so index 7 is the first filler entry.
  EXPECT_EQ(classes[7], -1);
  EXPECT_EQ(Detector_classify(d, 1, classes, nullptr), 1);
  // A path is refused with -1, while null, meaning no predictor, succeeds.
  EXPECT_EQ(Detector_loadShapePredictor(d, "/any/path"), -1);
  EXPECT_EQ(Detector_loadShapePredictor(d, nullptr), 0);
  EXPECT_EQ(Detector_detectFaces(d, 10), 0);
  EXPECT_EQ(Detector_predictShape(d, nullptr, nullptr, 0), 0);
  // A null frame drops the current one, after which the size reads 0.
  EXPECT_EQ(Detector_setFrame(d, nullptr), 0);
  EXPECT_EQ(Detector_getFrameHeight(d), 0u);
  Detector_release(d);
  EXPECT_EQ(Detector_classify(nullptr, 5, nullptr, nullptr), 0);
  EXPECT_EQ(Detector_lock(nullptr), -1);
}

TEST(Detector, TwoThreadsClassifyWithOneDetector) {
  Detector *d = Detector_new();
  std::string bytes = classifierBytes();
  ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
  ASSERT_EQ(Detector_loadNetworkStream(d, s), 0);
  ZynStream_release(s);
  LumoraBitmap *frame = redFrame();
  Detector_setFrame(d, frame);
  // The lambda captures by reference, so d and frame must outlive both runs. The join comes before
  // their release for that reason.
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      // These arrays are local to the iteration, so the threads share the detector and the frame
      // but no results.
      int32_t classes[2];
      float scores[2];
      EXPECT_EQ(Detector_classify(d, 2, classes, scores), 2);
      EXPECT_EQ(classes[0], 6);
      // At i = 0, 5, 10 and 15 the frame is set again while the other thread may be classifying.
      // It is the same frame, so the expected class does not change.
      if (i % 5 == 0) Detector_setFrame(d, frame);
    }
  };
  std::thread other(work);
  work();
  other.join();
  LumoraBitmap_release(frame);
  Detector_release(d);
}

}  // namespace
