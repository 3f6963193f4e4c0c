// CNWB files: both versions read chunk by chunk with their messages, version 2 written and read
// back, and files that lie about their sizes refused before memory is taken for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "mind_support.h"
#include "zynsal/mem.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Builds CNWB files in memory, chunk by chunk, loads them and checks the resulting network, the
// log and, for a few, the values it computes. Small builders make the parameter blocks and whole
// files, and a file is then read from memory or through a pipe, where the reader cannot learn its
// size. Refused files must give no network, and most cases also name the message that has to
// appear once. The later tests go the other way: they save a network, read it back, and make the
// writer fail. The last one drives the chunk reader and writer directly.
Bytes fcParams(uint32_t inputs, uint32_t outputs, uint32_t relu) {
  return Bytes().u32(inputs).u32(outputs).u32(relu);
}

// Height comes first here, while TOPO starts with the width: the input of fullV2, 1 high and 2
// wide, is written 1, 2, 1 here and 2, 1, 1 there.
Bytes dataParams(uint32_t h, uint32_t w, uint32_t c) { return Bytes().u32(h).u32(w).u32(c); }

// Every chunk of version 2: a data layer feeding a full_connect, then relu, scale, dropout,
// flatten and softmax, with weights, edges and labels.
Bytes fullV2() {
  // A label is its index followed by its text. The index is read as signed, so 0xFFFFFFFF means
  // -1; that label is dropped and the load goes on.
  Bytes labels;
  labels.u32(0).str("cat").u32(2).str("dog").u32(uint32_t(-1)).str("negative");
  // The weights have one row per output and one column per input, so 3x2 for 2 inputs and 3
  // outputs. Two edges name nodes that do not exist, "missing" as a target and "nobody" as a
  // source, and neither may fail the load.
  return cnwb(2, {
                     chunk("TOPO", Bytes().u32(2).u32(1).u32(1).u32(7)),
                     layr("in", "data", dataParams(1, 2, 1)),
                     layr("fc", "full_connect", fcParams(2, 3, 0)),
                     layr("r", "relu"),
                     layr("s", "scale", Bytes().f32(2.0f)),
                     layr("d", "dropout", Bytes().f32(0.5f)),
                     layr("f", "flatten"),
                     layr("sm", "softmax"),
                     latt("fc", "weights", 3, 2, 1, {1, 0, 0, 1, 1, 1}),
                     latt("fc", "bias", 1, 3, 1, {0.5f, -5, 0}, true),
                     flow("[root]", {"in"}),
                     flow("in", {"fc"}),
                     flow("fc", {"r", "missing"}),
                     flow("r", {"s"}),
                     flow("s", {"d"}),
                     flow("d", {"f"}),
                     flow("f", {"sm"}),
                     flow("nobody", {"in"}),
                     chunk("LABL", labels),
                 });
}

// Walks the file without the reader, so the writer is checked on its own: a four-byte id, a
// four-byte length, then the payload with no padding after an odd length. Ending exactly at the
// file's size shows that the lengths add up.
std::vector<std::string> chunkIds(const std::string &file) {
  std::vector<std::string> ids;
  size_t at = 0;
  while (at + 8 <= file.size()) {
    // Lengths may start at any offset after odd payloads, so the bytes are copied instead of being
    // read through a pointer.
    uint32_t length;
    memcpy(&length, file.data() + at + 4, 4);
    // A shorter id is filled up with zero bytes, and a four-letter one has no terminator; strnlen
    // copes with both.
    ids.push_back(std::string(file.data() + at, strnlen(file.data() + at, 4)));
    at += 8 + length;
  }
  EXPECT_EQ(at, file.size());
  return ids;
}

TEST(Cnwb, Version2EveryChunk) {
  LogCapture log;
  int rc = -1;
  ZynCNN *n = loadBytes(fullV2().data(), &rc);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(log.count("CNN is 2x1 (1 channels) with 7 layers"), 1);
  EXPECT_EQ(log.count("data layer 1x2 1 channels"), 1);
  EXPECT_EQ(log.count("register scale 2.000000"), 1);
  EXPECT_EQ(ZynCNN_getLayerCount(n), 7);
  EXPECT_EQ(ZynCNN_getInputWidth(n), 2);
  ZynCNNLayer *in = ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "in"));
  // No chunk of the file gives this value, so the data layer gets its scale of 255 from the
  // loader.
  EXPECT_EQ(ZynCNNLayer_getFloat(in, "scale"), 255.0f);
  ZynCNNLayer *fc = ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "fc"));
  EXPECT_EQ(values(ZynCNNLayer_getMatrix(fc, "weights")), (std::vector<float>{1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(values(ZynCNNLayer_getMatrix(fc, "bias")), (std::vector<float>{0.5f, -5, 0}));
  EXPECT_EQ(ZynCNNLayer_getFloat(ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "d")), "ratio"), 0.5f);
  EXPECT_EQ(ZynCNN_getSuccessorCount(n, ZynCNN_findNode(n, "fc")), 1);  // "missing" skipped
  EXPECT_STREQ(ZynCNN_getLabel(n, 0), "cat");
  EXPECT_STREQ(ZynCNN_getLabel(n, 2), "dog");
  EXPECT_EQ(ZynCNN_getLabel(n, -1), nullptr);
  EXPECT_EQ(ZynCNN_getOutputNode(n), ZynCNN_findNode(n, "sm"));

  // It runs: x = (0.1, 0.2) scaled by 255 -> fc -> relu -> x2 -> softmax.
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = matrix(1, 2, 1, {0.1f, 0.2f});
  std::vector<float> out = runOne(rt, x);
  ASSERT_EQ(out.size(), 3u);
  float a = (25.5f + 0.5f) * 2, b = 0.0f, c = (25.5f + 51.0f) * 2;
  // The largest output is c = 76.5 * 2 = 153, and e^153 is beyond a float, which ends near e^88.
  // Subtracting the maximum first keeps each exponential at 1 or below and leaves the quotients
  // unchanged.
  float mx = std::max(a, c);
  double sum = std::exp(a - mx) + std::exp(b - mx) + std::exp(c - mx);
  EXPECT_NEAR(out[0], std::exp(a - mx) / sum, 1e-6);
  EXPECT_NEAR(out[2], std::exp(c - mx) / sum, 1e-6);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

struct Refusal {
  const char *what;
  Bytes file;
  const char *message;  // null: no particular message
};

TEST(Cnwb, ParameterBlocksShareOneBudget) {
  // Two layers of 600 weights each within a budget of 1000 values: the second is refused.
  zynmind::detail::ModelBudget budget(1000);
  // Each layer alone fits into the 1000 values, but 600 + 600 = 1200 does not. The budget is not
  // passed to loadBytes: it works by being in scope, so it must outlive both loads.
  Bytes file = cnwb(2, {layr("a", "full_connect", fcParams(30, 20, 0)),
                        layr("b", "full_connect", fcParams(30, 20, 0))});
  LogCapture log;
  EXPECT_EQ(loadBytes(file.data()), nullptr);
  EXPECT_EQ(log.count("fullconnect of 30 inputs and 20 outputs refused"), 1) << log.text();
  Bytes one = cnwb(2, {layr("a", "full_connect", fcParams(30, 20, 0))});
  ZynCNN *n = loadBytes(one.data());
  EXPECT_NE(n, nullptr);  // each load starts from the whole budget
  ZynCNN_release(n);
}

TEST(Cnwb, RefusedFiles) {
  // Version 1 wants TOPO before other chunks. Starting with a good one lets the version 1 rows
  // below reach the fault they are about.
  Bytes topoFirst = chunk("TOPO", Bytes().u32(1).u32(1).u32(1).u32(0));
  // The claimed sizes aim at the arithmetic as much as at the missing data: 65536^3 is 2^48
  // values, 0x7fffffff^3 is about 2^93 and does not fit 64 bits, and 20000 * 20000 * 3 is 1.2
  // billion values with one present. A new row should hold one fault only, or an earlier check may
  // answer for it.
  std::vector<Refusal> cases = {
      {"not a CNWB file", chunk("RIFF", Bytes().u32(2)), "unsupported version \"0\""},
      {"version 3", cnwb(3, {}), "unsupported version \"3\""},
      {"empty", Bytes(), "unsupported version \"0\""},
      {"no end chunk", cnwb(2, {layr("a", "relu")}, false), nullptr},
      {"unknown chunk", cnwb(2, {chunk("WHAT", Bytes())}), "Unsupported chunk 'WHAT'"},
      {"unknown class", cnwb(2, {layr("a", "nope")}), "invalid layer class 'nope'"},
      {"layer without class name", cnwb(2, {chunk("LAYR", Bytes().str("a"))}), nullptr},
      {"short TOPO", cnwb(2, {chunk("TOPO", Bytes().u32(1))}), nullptr},
      {"LATT on a missing node", cnwb(2, {latt("x", "w", 1, 1, 1, {1})}), nullptr},
      {"LATT cut short",
       cnwb(2, {layr("a", "relu"), chunk("LATT", Bytes().str("a").str("w").u32(1))}),
       "error reading matrix"},
      {"LATT of no rows", cnwb(2, {layr("a", "relu"), latt("a", "w", 0, 1, 1, {})}),
       "matrix has null dimension"},
      {"LATT of negative columns",
       cnwb(2, {layr("a", "relu"), latt("a", "w", 1, uint32_t(-2), 1, {})}),
       "matrix has null dimension"},
      {"LATT values missing", cnwb(2, {layr("a", "relu"), latt("a", "w", 2, 2, 1, {1, 2, 3})}),
       "matrix input error"},
      {"LATT claiming 2^48 values",
       cnwb(2, {layr("a", "relu"), latt("a", "w", 65536, 65536, 65536, {1})}),
       "matrix input error"},
      {"LATT whose claim passes 64 bits",
       cnwb(2, {layr("a", "relu"), latt("a", "w", 0x7fffffff, 0x7fffffff, 0x7fffffff, {1})}),
       "matrix input error"},
      {"weights of another shape",
       cnwb(2, {layr("fc", "full_connect", fcParams(2, 3, 0)),
                latt("fc", "weights", 2, 3, 1, {1, 2, 3, 4, 5, 6})}),
       "matrix fc[weights] is 2x3x1, the layer needs 3x2x1"},
      {"string past its chunk", cnwb(2, {chunk("LAYR", Bytes().u32(1000).raw("abc"))}), nullptr},
      {"chunk past the end of the file", cnwb(2, {}, false).raw("FLOW").u32(1u << 30),
       "chunk 'FLOW' of 1073741824 bytes passes the end of the file"},
      {"chunk length above 2^31",
       Bytes().append(chunk("CNWB", Bytes().u32(2))).raw("LAYR").u32(0x80000000u),
       "chunk 'LAYR' has an invalid length 2147483648"},
      {"huge data layer", cnwb(2, {layr("in", "data", dataParams(100000, 100000, 3))}),
       "data layer size 100000x100000 3 refused"},
      {"full_connect beyond the class matrix bound",
       cnwb(2, {layr("fc", "full_connect", fcParams(1u << 20, 1u << 20, 0))}),
       "fullconnect of 1048576 inputs and 1048576 outputs refused"},
      {"v1 mean larger than its chunk",
       cnwb(1, {chunk("TOPO", Bytes().u32(20000).u32(20000).u32(3).u32(0)),
                chunk("MEAN", Bytes().u32(20000).u32(20000).u32(3).u32(0).f32(1))}),
       "matrix input error"},
      {"v1 chunk before TOPO", cnwb(1, {chunk("LABL", Bytes().u32(0).str("x"))}), nullptr},
      {"v1 second TOPO", cnwb(1, {topoFirst, topoFirst}), nullptr},
      {"v1 unknown chunk", cnwb(1, {topoFirst, chunk("LATT", Bytes())}),
       "Unsupported chunk 'LATT'"},
      {"v1 bias of a missing layer", cnwb(1, {topoFirst, chunk("LBIA", Bytes().u32(9))}), nullptr},
      {"v1 label without text", cnwb(1, {topoFirst, chunk("LABL", Bytes().u32(0))}), nullptr},
  };
  for (const Refusal &c : cases) {
    LogCapture log;
    // An empty file takes this road too, since comparing from position 0 of an empty string is
    // allowed and finds a difference. Rows that come here must have a message, because it is not
    // tested for null in this branch.
    if (c.file.data().compare(0, 4, "CNWB") != 0) {
      // The loader database never hands such a file to the CNWB reader: read it directly.
      ZynCNN *n = ZynCNN_new();
      ZynStream *s = ZynStream_newMemory(c.file.data().data(), c.file.size());
      EXPECT_EQ(ZynCNN_loadRiff(n, s, nullptr), -1) << c.what;
      EXPECT_EQ(log.count(c.message), 1) << c.what;
      ZynStream_release(s);
      ZynCNN_release(n);
      continue;
    }
    // Starts at 0 so that a load which never set the code would fail the check for -1.
    int rc = 0;
    ZynCNN *n = loadBytes(c.file.data(), &rc);
    EXPECT_EQ(n, nullptr) << c.what;
    EXPECT_EQ(rc, -1) << c.what;
    if (c.message) {
      EXPECT_EQ(log.count(c.message), 1) << c.what << "\n" << log.text();
    }
    ZynCNN_release(n);
  }
}

// Loads bytes through a pipe, a stream whose size cannot be told; null when the load fails.
ZynCNN *loadThroughPipe(const std::string &bytes) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // Nothing reads yet, so a file larger than the pipe's buffer would block this write for good.
  // Keep the files given to this helper small, whatever size they claim.
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));  // fits the pipe
  // With the write end closed, the reader meets the end of the data after the last byte; left
  // open, it would wait for more.
  close(fds[1]);
  ZynStream *stream = ZynStream_newFd(fds[0], 0);
  // The stream takes over the read end, which is why nothing here closes fds[0].
  ZynStream_setOwnsHandle(stream, 1);
  EXPECT_EQ(ZynStream_getSize(stream), -1);
  ZynCNN *network = ZynCNN_new();
  if (ZynCNN_loadStream(network, stream, nullptr) != 0) {
    ZynCNN_release(network);
    network = nullptr;
  }
  ZynStream_release(stream);
  return network;
}

// A stream of unknown size cannot be asked how much it still holds: a chunk's claim is checked
// against the bytes that arrive, before a matrix or a string of that size is allocated.
TEST(Cnwb, StreamsOfUnknownSize) {
  ZynCNN *piped = loadThroughPipe(fullV2().data());
  ZynCNN *held = loadBytes(fullV2().data());
  ASSERT_NE(piped, nullptr);
  // Comparing the saved bytes covers the layers, weights, edges and labels at once.
  EXPECT_EQ(saveBytes(piped), saveBytes(held));
  ZynCNN_release(piped);
  ZynCNN_release(held);
  // The largest length the reader accepts; one more is refused as invalid in RefusedFiles.
  const uint32_t kMaxChunk = 0x7fffffff;
  // The sizes inside each chunk agree with the chunk's length, so only the missing bytes can give
  // the file away. The label's 4 + 4 + (kMaxChunk - 8) bytes fill its chunk exactly, and the FLOW
  // chunk claims 11 bytes where the string takes 4 + 6 = 10.
  struct Case {
    const char *what;
    Bytes file;
  } cases[] = {
      {"2 GiB of matrix values", cnwb(2, {layr("a", "relu")}, false)
                                     .raw("LATT")
                                     .u32(kMaxChunk)
                                     .str("a")
                                     .str("w")
                                     .u32(1)
                                     .u32((kMaxChunk - 64) / 4)
                                     .u32(1)
                                     .u32(0)
                                     .f32(1)},
      {"a 2 GiB label", cnwb(2, {}, false).raw("LABL").u32(kMaxChunk).u32(0).u32(kMaxChunk - 8)},
      {"a payload one byte short", cnwb(2, {}, false).raw("FLOW").u32(11).str("[root]")},
  };
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(loadThroughPipe(c.file.data()), nullptr) << c.what;
    EXPECT_EQ(log.count("bytes passes the end of the file"), 1) << c.what << "\n" << log.text();
  }
}

// The fixed part is seven words, 28 bytes, and the type's own parameters follow it. For the type 2
// used below these are the output count and the ReLU flag.
Bytes v1Layer(uint32_t id, uint32_t type, uint32_t a, uint32_t b, const Bytes &params) {
  return chunk("LAYR", Bytes().u32(id).u32(type).u32(0).u32(0).u32(0).u32(a).u32(b).append(params));
}

// The count is given apart from the values so that a test can make the two disagree. The second
// word picks the format: 1 for two-byte halves, 0 for four-byte floats.
Bytes v1Block(uint32_t count, const std::vector<float> &values, bool half) {
  Bytes b;
  b.u32(count).u32(half ? 1 : 0);
  for (float v : values) half ? b.f16(v) : b.f32(v);
  return b;
}

TEST(Cnwb, Version1Chain) {
  Bytes mean;
  mean.u32(2).u32(1).u32(1).u32(0).f32(0.25f).f32(0.5f);
  Bytes wrongMean;
  // Three values wide where TOPO says two. This mean has to be passed over without failing the
  // load, and the fitting one after it is used.
  wrongMean.u32(3).u32(1).u32(1).u32(0).f32(1).f32(1).f32(1);
  // There is no FLOW chunk, so the loader itself has to link the layers into a chain. The weights
  // for layer 7, which does not exist, are logged and skipped.
  Bytes file = cnwb(1, {
                           chunk("TOPO", Bytes().u32(2).u32(1).u32(1).u32(2)),
                           chunk("MEAN", wrongMean),
                           chunk("MEAN", mean),
                           v1Layer(1, 2, 0, 2, Bytes().u32(2).u32(1)),
                           v1Layer(2, 2, 0, 2, Bytes().u32(1).u32(0)),
                           v1Layer(3, 9, 0, 0, Bytes()),  // an unknown type is skipped
                           chunk("LWEI", Bytes().u32(1).append(v1Block(4, {1, 2, 3, 4}, false))),
                           chunk("LBIA", Bytes().u32(1).append(v1Block(2, {-100, 1}, true))),
                           chunk("LWEI", Bytes().u32(2).append(v1Block(2, {1, 1}, true))),
                           chunk("LWEI", Bytes().u32(7).append(v1Block(1, {1}, false))),
                           chunk("LABL", Bytes().u32(0).str("only")),
                       });
  LogCapture log;
  ZynCNN *n = loadBytes(file.data());
  ASSERT_NE(n, nullptr) << log.text();
  EXPECT_EQ(log.count("CNNv1 is 2x1 (1 channels) with 2 layers"), 1);
  EXPECT_EQ(log.count("weights blocks references invalid layer Id 7"), 1);
  EXPECT_EQ(log.count("CNN end"), 1);
  // Two full-connect layers and the data layer, which the file does not contain and the loader
  // adds. The layer of type 9 is not counted.
  EXPECT_EQ(ZynCNN_getLayerCount(n), 3);
  ZynGraphNode *data = ZynCNN_getInputNode(n);
  ASSERT_NE(data, nullptr);
  ZynCNNLayer *dl = ZynCNN_getNodeLayer(n, data);
  EXPECT_EQ(ZynCNNLayer_getFloat(dl, "scale"), 255.0f);
  EXPECT_EQ(values(ZynCNNLayer_getMatrix(dl, "mean")), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_STREQ(ZynCNN_getLabel(n, 0), "only");

  // x = (0.1, 0.2) -> x*255 - mean -> fc1 (relu) -> fc2.
  ZynCNNRuntime *rt = ZynCNNRuntime_new(n);
  ZynMatrix *x = matrix(1, 2, 1, {0.1f, 0.2f});
  std::vector<float> out = runOne(rt, x);
  // With numbers: x0 = 25.5 - 0.25 = 25.25 and x1 = 51 - 0.5 = 50.5. Then h0 = 25.25 + 101 - 100 =
  // 26.25 and h1 = 75.75 + 202 + 1 = 278.75. The second layer adds them with weights of 1 and has
  // no bias block, so the output is 305.
  float x0 = 0.1f * 255.0f - 0.25f, x1 = 0.2f * 255.0f - 0.5f;
  float h0 = std::max(0.0f, x0 * 1 + x1 * 2 - 100), h1 = std::max(0.0f, x0 * 3 + x1 * 4 + 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0], h0 + h1);
  ZynMatrix_release(x);
  ZynCNNRuntime_release(rt);
  ZynCNN_release(n);
}

TEST(Cnwb, Version1BlockMessages) {
  Bytes topo = chunk("TOPO", Bytes().u32(1).u32(1).u32(1).u32(1));
  // Two inputs and two outputs need 4 weights. The three blocks below miss that in turn: a count
  // of 3, a block that ends after its count, and a count of 4 with two values behind it.
  Bytes fc = v1Layer(0, 2, 0, 2, Bytes().u32(2).u32(0));
  struct Case {
    Bytes block;
    const char *message;
  } cases[] = {
      {v1Block(3, {1, 2, 3}, false), "invalid matrix dimension (got 3, expected 4)"},
      {Bytes().u32(4), "can't read matrix"},
      {v1Block(4, {1, 2}, false), "matrix input error"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    ZynCNN *n =
        loadBytes(cnwb(1, {topo, fc, chunk("LWEI", Bytes().u32(0).append(c.block))}).data());
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(log.count(c.message), 1) << c.message << "\n" << log.text();
    ZynCNN_release(n);
  }
}

// A chain of a 1x3 input, a full-connect layer from 3 to 2 with ReLU, and a scale of 0.5. The
// caller releases the network; the weights are left for the test to set.
ZynCNN *smallNetwork() {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", 1, 3, 1);
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", 3, 2, 1);
  ZynGraphNode *s = ZynCNN_addScale(n, "s", 0.5f);
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, fc);
  ZynCNN_connect(n, fc, s);
  return n;
}

TEST(Cnwb, RoundTripWritesHalvesInOrder) {
  ZynCNN *n = smallNetwork();
  ZynCNNLayer *fc = ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "fc"));
  // Saving writes halves. 0.1 has no exact half: near it they are 1/16384 apart, and 0.1 * 16384 =
  // 1638.4 rounds to 1638, which gives 0.0999755859375. The other values are exact.
  ZynMatrix *w = matrix(2, 3, 1, {0.5f, -2.0f, 0.1f, 1024.0f, 0.0f, -0.375f});
  ZynCNNLayer_setMatrix(fc, "weights", w);
  // The layer keeps the weights beyond this release, as the save below still writes them.
  ZynMatrix_release(w);
  for (int32_t i = 0; i <= 1200; i += 100) ZynCNN_setLabel(n, i, ("l" + std::to_string(i)).c_str());
  ZynCNN_setLabel(n, 50, "");

  LogCapture log;
  std::string file = saveBytes(n);
  ASSERT_FALSE(file.empty());
  // The saved order is version, layers, matrices, edges, labels, end. There are three FLOW chunks
  // for the root, "in" and "fc", because "s" has no successor, and no TOPO chunk, so the reader
  // has to manage without one.
  EXPECT_EQ(chunkIds(file),
            (std::vector<std::string>{"CNWB", "LAYR", "LAYR", "LAYR", "LATT", "LATT", "FLOW",
                                      "FLOW", "FLOW", "LABL", "CNWE"}));
  EXPECT_EQ(log.count("Saving matrix fc[weights]"), 1);
  EXPECT_EQ(log.count("Saving matrix fc[bias]"), 1);
  EXPECT_EQ(log.count("RIFFMatrix (H:2 W:3 C:1) -> 3 values (6 bytes) per line, 12 bytes total"),
            1);
  // The opening chunk holds only the four-byte version, and the closing one has no payload.
  EXPECT_EQ(log.count("saved chunk CNWB 4"), 1);
  EXPECT_EQ(log.count("saved chunk CNWE 0"), 1);

  ZynCNN *back = loadBytes(file);
  ASSERT_NE(back, nullptr);
  ZynCNNLayer *fc2 = ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "fc"));
  // Half-exact weights come back exactly; 0.1 becomes its nearest half.
  EXPECT_EQ(values(ZynCNNLayer_getMatrix(fc2, "weights")),
            (std::vector<float>{0.5f, -2.0f, 0.0999755859375f, 1024.0f, 0.0f, -0.375f}));
  EXPECT_EQ(ZynCNNLayer_getFloat(ZynCNN_getNodeLayer(back, ZynCNN_findNode(back, "s")), "scale"),
            0.5f);
  for (int32_t i = 0; i <= 900; i += 100) {
    EXPECT_STREQ(ZynCNN_getLabel(back, i), ("l" + std::to_string(i)).c_str());
  }
  // Indices 1000 and 1100 were set like the others but do not come back, whereas those up to 900
  // do.
  EXPECT_EQ(ZynCNN_getLabel(back, 1000), nullptr);
  EXPECT_EQ(ZynCNN_getLabel(back, 1100), nullptr);
  EXPECT_EQ(ZynCNN_getLabel(back, 50), nullptr);
  EXPECT_EQ(ZynCNN_getOutputNode(back), ZynCNN_findNode(back, "s"));
  // Saving the loaded network gives the same chunks (graph order may differ).
  EXPECT_EQ(saveBytes(back).size(), file.size());
  ZynCNN_release(back);
  ZynCNN_release(n);
}

TEST(Cnwb, EdgesOfNodesTheWalkMissesAreKept) {
  ZynCNN *n = smallNetwork();
  ZynGraphNode *a = ZynCNN_addRelu(n, "a");
  ZynGraphNode *b = ZynCNN_addRelu(n, "b");
  // Neither node hangs on the network's root, so a save that only walked from there would lose
  // this edge.
  ZynCNN_connect(n, a, b);  // a second root
  LogCapture log;
  ZynCNN *back = loadBytes(saveBytes(n));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ZynCNN_getSuccessor(back, ZynCNN_findNode(back, "a"), 0), ZynCNN_findNode(back, "b"));
  // Still a single edge: nodes the walk did reach must not have theirs written a second time.
  EXPECT_EQ(ZynCNN_getSuccessorCount(back, ZynCNN_findNode(back, "fc")), 1);
  ZynCNN_release(back);
  ZynCNN_release(n);
}

int failingSave(ZynRiffWriter *, ZynCNNLayer *) { return -1; }

TEST(Cnwb, WriteFailures) {
  // A class that cannot write its parameters fails the save.
  ZynCNNLayerClass *c = ZynCNNLayerClass_create("riff_test_unsaveable");
  ZynCNNLayerClass_setSaveParams(c, failingSave);
  ZynCNN *n = smallNetwork();
  // The node is linked to nothing, yet its parameters are written, so its callback fails the whole
  // save.
  ZynCNN_addNode(n, "u", ZynCNNLayer_new("riff_test_unsaveable"));
  EXPECT_EQ(saveBytes(n), "");
  ZynCNN_release(n);

  // A stream that stops accepting bytes fails it too, and is not written to again.
  struct Sink {
    // The version chunk takes 12 of the 30 bytes, so the room runs out inside the first layer's
    // chunk and the failure falls in the middle of the file.
    int64_t room;
    int64_t written;
  } sink{30, 0};
  ZynStream *s = ZynStream_newWriter(
      "short", &sink,
      [](ZynStream *st, const void *, int count) -> int {
        auto *k = static_cast<Sink *>(ZynStream_getData(st));
        if (k->room <= 0) return -1;
        int n = int(std::min<int64_t>(count, k->room));
        k->room -= n;
        k->written += n;
        return n;
      },
      nullptr, nullptr);
  ZynStream_setWriteChunk(s, 1);
  n = smallNetwork();
  EXPECT_EQ(ZynCNN_saveRiff(n, s, nullptr), -1);
  EXPECT_LE(sink.written, 30);
  ZynStream_release(s);
  // A read-only stream is refused.
  ZynStream *ro = ZynStream_newMemory("", 0);
  EXPECT_EQ(ZynCNN_saveRiff(n, ro, nullptr), -1);
  ZynStream_release(ro);
  ZynCNN_release(n);
}

TEST(Cnwb, ChunkPrimitives) {
  // The first payload is 4 + (4 + 2) + 4 = 14 bytes, as a string is its length followed by its
  // characters without a terminator.
  Bytes file = chunk("AB", Bytes().u32(7).str("hi").f32(1.5f)).append(chunk("CD", Bytes().u32(1)));
  ZynStream *s = ZynStream_newMemory(file.data().data(), file.size());
  ZynRiffReader *r = ZynRiffReader_new(s);
  char id[4];
  // Before the first nextChunk no chunk is open, and -1 tells this apart from an empty chunk's 0.
  EXPECT_EQ(ZynRiffReader_chunkLength(r), -1);
  ASSERT_EQ(ZynRiffReader_nextChunk(r, id), 0);
  EXPECT_EQ(memcmp(id, "AB\0\0", 4), 0);
  EXPECT_EQ(ZynRiffReader_chunkLength(r), 14);
  EXPECT_EQ(ZynRiffReader_readU32(r), 7u);
  // The string is allocated for the caller, who frees it with ZynMem_free.
  char *text = ZynRiffReader_readString(r);
  EXPECT_STREQ(text, "hi");
  ZynMem_free(text);
  // 14 - 4 - 6 = 4: the float is left unread on purpose.
  EXPECT_EQ(ZynRiffReader_chunkRemaining(r), 4);
  // The next chunk starts after the unread rest.
  ASSERT_EQ(ZynRiffReader_nextChunk(r, id), 0);
  EXPECT_EQ(memcmp(id, "CD\0\0", 4), 0);
  EXPECT_EQ(ZynRiffReader_readU32(r), 1u);
  // A read past the end returns 0, which could be a real value as well, so callers have to ask
  // failed. The error stays: the string read and the step to the next chunk below fail too.
  EXPECT_EQ(ZynRiffReader_readU32(r), 0u);  // past the chunk: error state
  EXPECT_TRUE(ZynRiffReader_failed(r));
  EXPECT_EQ(ZynRiffReader_readString(r), nullptr);
  EXPECT_EQ(ZynRiffReader_nextChunk(r, id), -1);
  ZynRiffReader_free(r);
  ZynStream_release(s);

  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *out = ZynStream_newBuffer(buffer);
  ZynRiffWriter *w = ZynRiffWriter_new(out);
  EXPECT_EQ(ZynRiffChunk_end(w), -1);  // no chunk open
  EXPECT_TRUE(ZynRiffWriter_failed(w));
  ZynRiffWriter_free(w);
  // A failed writer does not recover, so the second case needs a new one on the same stream.
  w = ZynRiffWriter_new(out);
  EXPECT_EQ(ZynRiffChunk_begin(w, "AB"), 0);
  EXPECT_EQ(ZynRiffChunk_begin(w, "CD"), -1);  // another chunk is open
  EXPECT_TRUE(ZynRiffWriter_failed(w));
  // The chunk "AB" was opened properly, but after the refused begin it can no longer be finished.
  EXPECT_EQ(ZynRiffChunk_end(w), -1);
  ZynRiffWriter_free(w);
  ZynStream_flush(out);
  // Nothing of the unfinished chunk reached the stream. The flush comes first, so bytes still held
  // by the stream would show up here.
  EXPECT_EQ(ZynBuffer_length(buffer), 0u);
  ZynStream_release(out);
  ZynBuffer_release(buffer);
}

}  // namespace
