// TensorFlow Lite models over the test double of the library's C interface (found on the library
// path the test sets): the loader's nodes, the layer's interpreter and runs, the conversions
// between matrices and tensors, the thread counts, the library's reports and the GPU option.
#include "zynmind/tflite.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mind_support.h"
#include "zynbinder/tflite_api.h"

using zyntest::LogCapture;
using zyntest::logLine;

namespace {

// The initialiser runs before main(), so the variable is gone before the first test starts.
// SetUp() checks that removing it worked.
const bool kNoDisplay = [] { return unsetenv("DISPLAY") == 0; }();

// A model of the double: the identifier, then its directives.
std::string model(const std::string &directives) {
  // The explicit length is needed because the literal starts with NUL bytes: built from the
  // pointer alone, the string would be empty.
  return std::string("\0\0\0\0TFL3", 8) + directives;
}

// What the double was last asked for.
int doubleQuery(const char *name) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so the query reads
  // the counters of the copy in use and does not load one itself.
  void *handle = dlopen("libtensorflowlite_c.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  auto fn = handle ? reinterpret_cast<int (*)()>(dlsym(handle, name)) : nullptr;
  // No test expects -1000, so a missing library or function fails the comparison at the caller
  // instead of crashing here.
  int value = fn ? fn() : -1000;
  // Gives back the reference that dlopen() took, so queries do not keep the library loaded.
  if (handle) dlclose(handle);
  return value;
}

class Tflite : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body. Registration is repeated before each test of the
  // fixture, so it has to return 0 again when the loader is already registered in this process.
  void SetUp() override {
    ASSERT_TRUE(kNoDisplay);
    ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);
    ASSERT_TRUE(ZynCNNTflite_isAvailable()) << "the double is not on the library path";
  }
  void TearDown() override {
    // Both overrides outlast a test body, so they are undone here, where it also happens after an
    // ASSERT has left the body early.
    zynmind::detail::setCpuCountForTests(0, true);
    zynmind::detail::setGpuContextFactoryForTests(nullptr);
    // Every model, option set and interpreter went with its owner.
    EXPECT_EQ(doubleQuery("tflite_double_liveObjects"), 0);
  }
};

// An interpreter of the double, allocated, for the conversions alone.
class Interpreter {
 public:
  // The double keeps a pointer to the model's bytes and does not copy them, so the text is stored
  // in a member that lives as long as the model and the interpreter.
  explicit Interpreter(const std::string &directives) : bytes_(model(directives)) {
    model_ = TfLiteModelCreate(bytes_.data(), bytes_.size());
    TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
    interpreter_ = TfLiteInterpreterCreate(model_, options);
    // The options can go at once, because the double copies the reporter and its data into the
    // interpreter.
    TfLiteInterpreterOptionsDelete(options);
    // ASSERT macros return from the function and cannot be used in a constructor. The failure is
    // recorded instead and allocation is skipped.
    EXPECT_NE(interpreter_, nullptr) << directives;
    if (interpreter_) {
      EXPECT_EQ(TfLiteInterpreterAllocateTensors(interpreter_), kTfLiteOk);
    }
  }
  ~Interpreter() {
    // The interpreter goes first, since deleting it reads the model and its bytes. bytes_ is
    // destroyed after this body has ended. Both delete calls of the double accept null, which
    // covers a model that was refused.
    TfLiteInterpreterDelete(interpreter_);
    TfLiteModelDelete(model_);
  }
  TfLiteTensor *input(int32_t i) { return TfLiteInterpreterGetInputTensor(interpreter_, i); }
  const TfLiteTensor *output(int32_t i) {
    return TfLiteInterpreterGetOutputTensor(interpreter_, i);
  }
  bool invoke() { return TfLiteInterpreterInvoke(interpreter_) == kTfLiteOk; }

 private:
  std::string bytes_;
  TfLiteModel *model_ = nullptr;
  TfLiteInterpreter *interpreter_ = nullptr;
};

// Gives rows, columns, channels, the order in which the tests write their expected shapes.
std::vector<int32_t> shapeOf(const ZynMatrix *m) {
  return {ZynMatrix_getHeight(m), ZynMatrix_getWidth(m), ZynMatrix_getChannels(m)};
}

// The matrices of a run of one input matrix; empty when the run yields null.
std::vector<ZynMatrix *> run(ZynCNNRuntime *rt, ZynMatrix *input, ZynMatrixSet **keep) {
  ZynMatrixSet *in = mindtest::setOf(input);
  *keep = ZynCNNRuntime_runMatrices(rt, in);
  ZynMatrixSet_release(in);
  // The pointers are borrowed from the set in *keep. They are valid until the caller releases that
  // set and must not be released one by one.
  std::vector<ZynMatrix *> out;
  for (int32_t i = 0; i < ZynMatrixSet_getCount(*keep); ++i)
    out.push_back(ZynMatrixSet_get(*keep, i));
  return out;
}

TEST_F(Tflite, ShortModelsAndTheIdentifier) {
  LogCapture log;
  int rc = 0;
  // Eight bytes carry the identifier, so the probe takes them, but a model needs more.
  EXPECT_EQ(mindtest::loadBytes(model(""), &rc), nullptr);
  EXPECT_EQ(log.count("model of 8 bytes is too short"), 1) << log.text();
  // A stream without the identifier never reaches the library.
  EXPECT_EQ(mindtest::loadBytes(std::string("\0\0\0\0TFL2 in 1 4", 16), &rc), nullptr);
  // Still one line with this tag, the one about the eight-byte model: the second stream added
  // none.
  EXPECT_EQ(log.count("zynmind::tflite"), 1) << log.text();
  // The library refuses a model, and nothing of it stays in the network.
  ZynCNN *net = ZynCNN_new();
  // The length is 4 NUL bytes, 4 identifier bytes, a newline, the 10 characters of the directive
  // and a newline, 20 in all. It is passed explicitly because of the leading NULs.
  ZynStream *stream = ZynStream_newMemory("\0\0\0\0TFL3\nfail model\n", 20);
  EXPECT_EQ(ZynCNN_loadStream(net, stream, nullptr), -1);
  // The network was created here and not by loadBytes(), which would have released it, so it can
  // be inspected after the failed load.
  EXPECT_EQ(ZynCNN_getLayerCount(net), 0);
  EXPECT_EQ(log.count("model of 20 bytes refused by TensorFlow Lite"), 1) << log.text();
  ZynStream_release(stream);
  ZynCNN_release(net);
}

TEST_F(Tflite, LoaderPutsADataNodeBeforeTheModelPerImageInput) {
  ZynCNN *net =
      mindtest::loadBytes(model("in 1 1 224 224 3\n"
                                "in 1 1 10\n"     // not an image
                                "in 1 2 4 4 3\n"  // a batch of two
                                "in 3 1 8 6 1\n"
                                "out 1 =0 1 4\n"));
  ASSERT_NE(net, nullptr);
  ZynGraphNode *root = ZynCNN_getRoot(net);
  // Two data nodes and the model. Of the four inputs, the one of shape 1 10 and the one with a
  // batch of two get no node.
  ASSERT_EQ(ZynCNN_getLayerCount(net), 3);
  ASSERT_EQ(ZynCNN_getSuccessorCount(net, root), 2);
  ZynGraphNode *modelNode = nullptr;
  std::vector<std::vector<int32_t>> shapes;
  for (int32_t i = 0; i < 2; ++i) {
    ZynGraphNode *data = ZynCNN_getSuccessor(net, root, i);
    ZynCNNLayer *layer = ZynCNN_getNodeLayer(net, data);
    EXPECT_STREQ(ZynCNNLayer_className(layer), "data");
    shapes.push_back({ZynCNNLayer_getInt(layer, "height"), ZynCNNLayer_getInt(layer, "width"),
                      ZynCNNLayer_getInt(layer, "channels")});
    ASSERT_EQ(ZynCNN_getSuccessorCount(net, data), 1);
    ZynGraphNode *next = ZynCNN_getSuccessor(net, data, 0);
    // The first pass remembers the successor and the second compares with it: both data nodes must
    // lead to the same model node.
    if (modelNode) {
      EXPECT_EQ(next, modelNode);
    }
    modelNode = next;
  }
  // The data nodes follow the order of the model's inputs, and the 8 x 6 x 1 input shows that
  // uint8 images get a node as well as float ones.
  EXPECT_EQ(shapes, (std::vector<std::vector<int32_t>>{{224, 224, 3}, {8, 6, 1}}));
  EXPECT_STREQ(ZynCNNLayer_className(ZynCNN_getNodeLayer(net, modelNode)), "tflite");
  EXPECT_EQ(ZynCNN_getOutputNode(net), modelNode);
  ZynCNN_release(net);

  // One image input: the network's input is the data node's size.
  net = mindtest::loadBytes(model("in 1 1 224 224 3\nout 1 0 1 224 224 3\n"));
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(ZynCNN_getInputHeight(net), 224);
  EXPECT_EQ(ZynCNN_getInputWidth(net), 224);
  EXPECT_EQ(ZynCNN_getInputChannels(net), 3);
  ZynCNN_release(net);
}

TEST_F(Tflite, RunGivesOneMatrixPerOutputTensor) {
  ZynCNN *net =
      mindtest::loadBytes(model("in 1 1 2 3 1\n"
                                "out 1 0 1 2 3 1\n"
                                "out 3 =255 2 2\n"));
  ASSERT_NE(net, nullptr);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
  ZynMatrix *x = mindtest::matrix(2, 3, 1, {1, 2, 3, 4, 5, 6});
  ZynMatrixSet *keep = nullptr;
  for (int pass = 0; pass < 2; ++pass) {  // the interpreter stays for later runs
    std::vector<ZynMatrix *> out = run(rt, x, &keep);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(shapeOf(out[0]), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(mindtest::values(out[0]), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A tensor of rank 2 has no channel dimension, so 2 2 becomes a matrix of 2 x 2 with one
    // channel.
    EXPECT_EQ(shapeOf(out[1]), (std::vector<int32_t>{2, 2, 1}));
    EXPECT_EQ(mindtest::values(out[1]), (std::vector<float>{1, 1, 1, 1}));  // byte 255
    // Each pass stores a new set in keep, so the old one has to go before the next run overwrites
    // the pointer.
    ZynMatrixSet_release(keep);
  }
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(net);
}

TEST_F(Tflite, InputCountMustMatchTheModel) {
  // The second input is no image, so it gets no data node and the model sees one matrix.
  ZynCNN *net = mindtest::loadBytes(model("in 1 1 2 2 1\nin 1 1 5\nout 1 0 1 2 2 1\n"));
  ASSERT_NE(net, nullptr);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
  ZynMatrix *x = mindtest::matrix(2, 2, 1, {1, 2, 3, 4});
  LogCapture log;
  ZynMatrixSet *keep = nullptr;
  EXPECT_TRUE(run(rt, x, &keep).empty());
  // run() returns an empty vector for a null set and for an empty one alike. This check tells them
  // apart: a refused run yields no set at all.
  EXPECT_EQ(keep, nullptr);
  EXPECT_EQ(log.count("model takes 2 inputs, 1 given"), 1) << log.text();
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(net);
}

TEST_F(Tflite, RankTableBothWays) {
  struct Case {
    std::string dims;
    std::vector<int32_t> matrix;  // rows, columns, channels
  };
  // One dimension becomes a single row, two get one channel, three map directly, and with four the
  // batch is folded into the rows: 2 2 3 4 gives 2 * 2 = 4 rows of 3 columns and 4 channels.
  const Case cases[] = {
      {"5", {1, 5, 1}},       {"2 3", {2, 3, 1}},     {"2 3 4", {2, 3, 4}},
      {"1 2 3 4", {2, 3, 4}}, {"2 2 3 4", {4, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dims);
    // The output copies input 0, so the matrix comes back unchanged only if both conversions lay
    // out the values in the same order.
    Interpreter in("in 1 " + c.dims + "\nout 1 0 " + c.dims + "\n");
    ZynMatrix *m = mindtest::randomMatrix(c.matrix[0], c.matrix[1], c.matrix[2], 7);
    ASSERT_EQ(ZynCNNTflite_matrixToTensor(m, in.input(0)), 0);
    ASSERT_TRUE(in.invoke());
    ZynMatrix *back = ZynCNNTflite_tensorToMatrix(in.output(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(shapeOf(back), c.matrix);
    EXPECT_EQ(mindtest::values(back), mindtest::values(m));
    ZynMatrix_release(back);
    ZynMatrix_release(m);
  }
  // Rank 5 and more: read as (all dimensions but the last two) x second to last x last, but no
  // matrix is copied into such a tensor; rank 0 gives no matrix.
  Interpreter in("in 1 2 1 2 3 2\nout 1 =0.5 2 1 2 3 2\nout 1 =1\n");
  // The outputs are constants, so the run needs nothing written to the input.
  ASSERT_TRUE(in.invoke());
  ZynMatrix *back = ZynCNNTflite_tensorToMatrix(in.output(0));
  // Rows are 2 * 1 * 2 = 4, followed by 3 columns and 2 channels, which makes the 24 values
  // compared next.
  EXPECT_EQ(shapeOf(back), (std::vector<int32_t>{4, 3, 2}));
  EXPECT_EQ(mindtest::values(back), std::vector<float>(24, 0.5f));
  LogCapture log;
  EXPECT_EQ(ZynCNNTflite_matrixToTensor(back, in.input(0)), -1);
  EXPECT_EQ(log.count("Convert matrix -> tensor of rank 5 not supported"), 1) << log.text();
  // Without dimensions the double still allocates one element, so missing data is not the reason
  // for the null.
  EXPECT_EQ(ZynCNNTflite_tensorToMatrix(in.output(1)), nullptr);
  ZynMatrix_release(back);
}

TEST_F(Tflite, Uint8TensorsHoldValuesAsBytes) {
  const std::vector<float> values = {-0.5f, 0.0f, 0.002f, 0.5f, 0.998f, 0.999f, 1.5f, NAN};
  // Values are scaled by 255 and go to the nearest byte: 0.002 gives 0.51 and becomes 1, 0.998
  // gives 254.49 and becomes 254, 0.999 gives 254.745 and becomes 255. The tie at 0.5, 127.5,
  // becomes 127. Values below 0 or above 1 are clamped, and NaN becomes 0.
  const std::vector<uint8_t> bytes = {0, 0, 1, 127, 254, 255, 255, 0};
  Interpreter in("in 3 1 8\nout 3 0 1 8\n");
  ZynMatrix *m = mindtest::matrix(1, 8, 1, values);
  ASSERT_EQ(ZynCNNTflite_matrixToTensor(m, in.input(0)), 0);
  const auto *data = static_cast<const uint8_t *>(TfLiteTensorData(in.input(0)));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), bytes);
  ASSERT_TRUE(in.invoke());
  ZynMatrix *back = ZynCNNTflite_tensorToMatrix(in.output(0));
  std::vector<float> expected;
  // The way back divides by 255, so 0.5 returns as 127 / 255, about 0.498. The comparison is
  // exact, so the expected values are computed from the bytes and not taken from the input.
  for (uint8_t b : bytes) expected.push_back(b / 255.0f);
  EXPECT_EQ(mindtest::values(back), expected);
  ZynMatrix_release(back);
  ZynMatrix_release(m);
}

TEST_F(Tflite, RefusedConversionsSayWhy) {
  struct Case {
    std::string tensor;  // an input of the double, and the output copied from it
    std::vector<int32_t> matrix;
    const char *toTensor;  // the line of a refused matrix -> tensor copy; null: accepted
    const char *toMatrix;  // the line of a refused tensor -> matrix; null: accepted
  };
  // Each tensor text starts with the type code, followed by the dimensions. The 2 x 2 matrix has
  // as many values as the tensor 1 4 has elements but is refused, since its row of 2 is measured
  // against all 4. For 2 2 3 the matrix needs exactly two rows of 6.
  const Case cases[] = {
      {"10 1 4", {1, 4, 1}, "W zynmind::tfliteutils", "W zynmind::tfliteutils"},
      {"2 1 4", {1, 4, 1}, "E zynmind::tfliteutils", "E zynmind::tfliteutils"},
      {"1 1 4", {1, 4, 1}, nullptr, nullptr},
      {"1 1 4", {1, 5, 1}, "5 values do not fill 4 elements", nullptr},
      {"1 1 4", {2, 2, 1}, "2 values do not fill 4 elements", nullptr},
      {"1 2 2 3", {2, 2, 3}, nullptr, nullptr},
      {"1 2 2 3", {1, 2, 3}, "1 rows of 6 values do not fill 12", nullptr},
      {"1 2 2 3", {3, 2, 3}, "3 rows of 6 values do not fill 12", nullptr},  // past the tensor
      {"1 3 0 2", {1, 1, 1}, "do not fill 0 elements", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tensor);
    // Type and dimensions are split because an output line has the source index between them: "1 2
    // 2 3" becomes "out 1 0 2 2 3".
    std::string dims = c.tensor.substr(c.tensor.find(' ') + 1);
    std::string type = c.tensor.substr(0, c.tensor.find(' '));
    Interpreter in("in " + c.tensor + "\nout " + type + " 0 " + dims + "\n");
    ZynMatrix *m = mindtest::randomMatrix(c.matrix[0], c.matrix[1], c.matrix[2], 3);
    LogCapture log;
    EXPECT_EQ(ZynCNNTflite_matrixToTensor(m, in.input(0)), c.toTensor ? -1 : 0);
    if (c.toTensor) {
      EXPECT_EQ(log.count(c.toTensor), 1) << log.text();
    }
    ZynMatrix *back = ZynCNNTflite_tensorToMatrix(in.output(0));
    // A dimension of 0 also gives no matrix, although the table lists no log line for that
    // direction. The double holds no bytes for such a tensor.
    EXPECT_EQ(back != nullptr, c.toMatrix == nullptr && dims.find(" 0") == std::string::npos);
    if (c.toMatrix) {
      // The capture still holds the line from the refused copy into the tensor. Both directions
      // log with the same level and tag here, hence 2.
      EXPECT_EQ(log.count(c.toMatrix), 2) << log.text();
    }
    ZynMatrix_release(back);
    ZynMatrix_release(m);
  }
  // The messages themselves.
  Interpreter half("in 10 1 4\nout 10 0 1 4\nin 2 1 4\nout 2 1 1 4\n");
  ZynMatrix *m = mindtest::randomMatrix(1, 4, 1, 3);
  LogCapture log;
  ZynCNNTflite_matrixToTensor(m, half.input(0));
  ZynCNNTflite_tensorToMatrix(half.output(0));
  ZynCNNTflite_matrixToTensor(m, half.input(1));
  ZynCNNTflite_tensorToMatrix(half.output(1));
  // The loop above checked the return values, so the four calls are made for their log lines. Each
  // is searched for as a whole, with level, tag and text, in any order.
  const std::string lines = log.text();
  for (const std::string &line :
       {logLine('W', "zynmind::tfliteutils",
                "Convert matrix -> halffloat tensor not yet implemented"),
        logLine('W', "zynmind::tfliteutils",
                "Convert halffloat tensor -> matrix not yet implemented"),
        logLine('E', "zynmind::tfliteutils", "Convert matrix -> unsupported tensor"),
        logLine('E', "zynmind::tfliteutils", "Convert unsupported tensor -> matrix")}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  }
  ZynMatrix_release(m);
}

TEST_F(Tflite, TensorsNotAllocatedAreNeitherWrittenNorRead) {
  // The Interpreter helper would allocate the tensors, so the objects are made by hand and
  // allocation is left out. The tensors then have their dimensions but null data.
  std::string bytes = model("in 1 1 4\nout 1 0 1 4\n");
  TfLiteModel *tm = TfLiteModelCreate(bytes.data(), bytes.size());
  TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
  TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(tm, options);
  TfLiteInterpreterOptionsDelete(options);
  ZynMatrix *m = mindtest::matrix(1, 4, 1, {1, 2, 3, 4});
  LogCapture log;
  EXPECT_EQ(ZynCNNTflite_matrixToTensor(m, TfLiteInterpreterGetInputTensor(interpreter, 0)), -1);
  EXPECT_EQ(ZynCNNTflite_tensorToMatrix(TfLiteInterpreterGetOutputTensor(interpreter, 0)), nullptr);
  // One line from each direction.
  EXPECT_EQ(log.count("tensor data does not hold its 2 dimensions"), 2) << log.text();
  ZynMatrix_release(m);
  // Interpreter before model, and both while the local string with the model's bytes still exists.
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(tm);
}

TEST_F(Tflite, ThreadCountFollowsTheRuntimeConcurrency) {
  struct Case {
    int32_t concurrency;  // the option; -2: the runtime is not prepared
    int32_t passed;
    const char *line;
  };
  // A concurrency of 0 and one of 1 both reach the library as 0 threads. In the first row no
  // concurrency has been worked out, so -1 is passed and nothing is logged.
  const Case cases[] = {
      {-2, -1, nullptr},
      {-1, 2, "Tensorflow lite runtime uses 2 threads"},  // automatic: 8 processors / 3
      {0, 0, "Tensorflow lite runtime single-threaded"},
      {1, 0, "Tensorflow lite runtime single-threaded"},
      {4, 4, "Tensorflow lite runtime uses 4 threads"},
  };
  // Fixes the processor count, so the automatic row expects 2 threads on any machine.
  zynmind::detail::setCpuCountForTests(8, false);
  ZynCNN *net = mindtest::loadBytes(model("in 1 1 1 2 1\nout 1 0 1 1 2 1\n"));
  ASSERT_NE(net, nullptr);
  ZynGraphNode *node = ZynCNN_getOutputNode(net);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.concurrency);
    // The double records the thread count when an interpreter is created, so each case needs a
    // runtime of its own.
    ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
    LogCapture log;
    if (c.concurrency == -2) {
      // Prepares the layer directly and leaves out the runtime's own preparation.
      ASSERT_EQ(ZynCNNLayer_prepare(rt, node), 0);
    } else {
      ZynCNNRuntime_setConcurrency(rt, c.concurrency);
      ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
    }
    EXPECT_EQ(doubleQuery("tflite_double_lastThreads"), c.passed);
    // The double's options start with the fallback on, so 0 means that the layer turned it off
    // explicitly.
    EXPECT_EQ(doubleQuery("tflite_double_lastFallback"), 0);
    EXPECT_EQ(log.count("Tensorflow lite runtime"), c.line ? 1 : 0) << log.text();
    if (c.line) {
      EXPECT_NE(log.text().find(logLine('D', "zynmind::tflite", c.line)), std::string::npos);
    }
    ZynCNNRuntime_release(rt);
  }
  ZynCNN_release(net);
}

TEST_F(Tflite, LibraryReportsAndFailuresReachTheLog) {
  struct Case {
    std::string directive;
    bool runs;
    const char *line;
  };
  // A report alone does not stop a run: the first two rows still give their values. Where a step
  // fails, the line looked for is the layer's own, not the library's report. The double passes 42
  // as the argument of each format.
  const Case cases[] = {
      {"report invoke tensor %d is odd", true, "tensor 42 is odd"},
      {"report interp made %d ops", true, "made 42 ops"},
      {"report interp no op %d\nfail interp", false, "failed to create interp"},
      {"fail allocate", false, "failed to allocate the tensors of interp"},
      {"report invoke op %d failed\nfail invoke", false, "failed to invoke interp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directive);
    ZynCNN *net =
        mindtest::loadBytes(model("in 1 1 1 2 1\nout 1 0 1 1 2 1\n" + c.directive + "\n"));
    ASSERT_NE(net, nullptr);
    ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
    ZynMatrix *x = mindtest::matrix(1, 2, 1, {3, 4});
    // The capture starts after the load, so a line logged while loading cannot satisfy the check.
    LogCapture log;
    // runOne() returns an empty vector when the run gives no output.
    const std::vector<float> expected = c.runs ? std::vector<float>{3, 4} : std::vector<float>{};
    EXPECT_EQ(mindtest::runOne(rt, x), expected);
    EXPECT_NE(log.text().find(logLine('E', "zynmind::tflite", c.line)), std::string::npos)
        << log.text();
    ZynMatrix_release(x);
    ZynCNNRuntime_release(rt);
    ZynCNN_release(net);
  }
}

TEST_F(Tflite, InterpreterKeepsItsModelWhileTheRuntimeLives) {
  ZynCNN *net = mindtest::loadBytes(model("in 1 1 1 2 1\nout 1 0 1 1 2 1\n"));
  ASSERT_NE(net, nullptr);
  ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
  // Preparing is enough to create the interpreter, no run is needed.
  ASSERT_EQ(ZynCNNRuntime_prepare(rt), 0);
  // The node gives up its layer while the runtime still holds an interpreter of its model.
  ASSERT_EQ(ZynCNN_setNodeLayer(net, ZynCNN_getOutputNode(net), nullptr), 0);
  ZynCNNRuntime_release(rt);
  // While deleting an interpreter the double looks for the identifier in the model's bytes and
  // counts each time it is gone. 0 means the bytes were still in place when the runtime dropped
  // its interpreter, after the node had lost its layer.
  EXPECT_EQ(doubleQuery("tflite_double_staleModelBytes"), 0);
  ZynCNN_release(net);
}

// A context factory that yields nothing, which makes the GPU setup of the runtime fail.
void *noContext() { return nullptr; }

TEST_F(Tflite, GpuOptionRunsOnTheCpu) {
  // The working case comes first, because the replaced factory stays in force until TearDown()
  // resets it.
  for (bool egl : {true, false}) {
    SCOPED_TRACE(egl ? "EGL working" : "EGL blocked");
    if (!egl) zynmind::detail::setGpuContextFactoryForTests(noContext);
    ZynCNN *net = mindtest::loadBytes(model("in 1 1 1 2 1\nout 1 0 1 1 2 1\n"));
    ASSERT_NE(net, nullptr);
    ZynCNNRuntime *rt = ZynCNNRuntime_new(net);
    ZynCNNRuntime_setGPU(rt, 1);
    ZynCNNRuntime_setConcurrency(rt, 1);
    ZynMatrix *x = mindtest::matrix(1, 2, 1, {5, 6});
    LogCapture log;
    EXPECT_EQ(mindtest::runOne(rt, x), (std::vector<float>{5, 6}));
    // The runtime's GPU side can be ready while the model still runs on the CPU. With a context
    // the layer logs that it has no delegate, without one the runtime logs the missing support,
    // and the values are the same in both passes.
    EXPECT_EQ(ZynCNNRuntime_isGPUReady(rt), egl ? 1 : 0);
    EXPECT_EQ(log.count("runtime not supporting GPU / OpenGL"), egl ? 0 : 1) << log.text();
    EXPECT_EQ(log.count("GPU delegate not available, running on the CPU"), egl ? 1 : 0);
    // Expected in both passes: asking for the GPU does not change how the concurrency of 1 is
    // applied.
    EXPECT_EQ(log.count("Tensorflow lite runtime single-threaded"), 1);
    ZynMatrix_release(x);
    ZynCNNRuntime_release(rt);
    ZynCNN_release(net);
  }
}

}  // namespace
