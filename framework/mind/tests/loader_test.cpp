// The loader database: registration order, probes, rewinding after a failed loader, path loaders,
// the JSON probe and its dump, the TFL3 probe, files and the mean part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// What the test loaders saw.
struct Seen {
  std::string firstBytes;  // what the second loader read first
  std::string path;
  int partCalls = 0;
  std::string part;
};
Seen gSeen;

bool startsWith(ZynStream *stream, const char *magic) {
  uint8_t head[4];
  return zynmind::detail::peekBytes(stream, head, 4) == 4 && memcmp(head, magic, 4) == 0;
}

int probeTest(ZynCNN *, ZynStream *stream, const char *, const char *) {
  return startsWith(stream, "TEST");
}

// Reads a few bytes and fails: the database must rewind for the next loader.
int greedyLoader(ZynCNN *, ZynStream *stream, const char *) {
  char sink[6];
  ZynStream_read(stream, sink, sizeof sink);
  return -1;
}

int recordingLoader(ZynCNN *network, ZynStream *stream, const char *) {
  char head[8] = {};
  int n = ZynStream_read(stream, head, 8);
  gSeen.firstBytes.assign(head, n > 0 ? size_t(n) : 0);
  return gSeen.firstBytes == "TESTpath" ? -1 : ZynCNN_setLabel(network, 0, "loaded");
}

int pathLoader(ZynCNN *network, const char *path, const char *) {
  gSeen.path = path;
  return ZynCNN_setLabel(network, 0, "by path");
}

int partLoader(ZynCNN *, ZynStream *, const char *path, const char *part) {
  ++gSeen.partCalls;
  gSeen.part = std::string(part) + (path ? ":path" : ":stream");
  return 0;
}

void registerTestLoaders() {
  static bool done = false;
  if (done) return;
  done = true;
  ZynCNNLoader *greedy = ZynCNNLoader_register("test_greedy");
  ZynCNNLoader_setProbe(greedy, probeTest);
  ZynCNNLoader_setStreamLoader(greedy, greedyLoader);
  ZynCNNLoader *second = ZynCNNLoader_register("test_second");
  ZynCNNLoader_setProbe(second, probeTest);
  ZynCNNLoader_setStreamLoader(second, recordingLoader);
  ZynCNNLoader_setPathLoader(second, pathLoader);
}

int loadString(ZynCNN *net, const std::string &bytes) {
  ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
  int rc = ZynCNN_loadStream(net, s, nullptr);
  ZynStream_release(s);
  return rc;
}

std::string tempFile(const std::string &bytes) {
  char path[] = "/tmp/zynmind_loader_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  return path;
}

TEST(Loader, RegistrationOrderProbesAndRewinding) {
  registerTestLoaders();
  EXPECT_EQ(ZynCNNLoader_register(""), nullptr);
  EXPECT_EQ(ZynCNNLoader_register(nullptr), nullptr);
  EXPECT_NE(ZynCNNLoader_find("riff"), nullptr);

  // A CNWB file loads through "riff" before the test loaders are asked.
  gSeen = Seen();
  ZynCNN *net = ZynCNN_new();
  EXPECT_EQ(loadString(net, cnwb(2, {layr("d", "data", Bytes().u32(1).u32(1).u32(1))}).data()), 0);
  EXPECT_NE(ZynCNN_findNode(net, "d"), nullptr);
  EXPECT_EQ(gSeen.firstBytes, "");
  ZynCNN_release(net);

  // The first test loader reads and fails; the second sees the stream from its start.
  net = ZynCNN_new();
  EXPECT_EQ(loadString(net, "TESTdata and more"), 0);
  EXPECT_EQ(gSeen.firstBytes, "TESTdata");
  EXPECT_STREQ(ZynCNN_getLabel(net, 0), "loaded");
  ZynCNN_release(net);

  // A stream nobody takes: -1, no message.
  net = ZynCNN_new();
  {
    LogCapture log;
    EXPECT_EQ(loadString(net, "nothing anyone knows"), -1);
    EXPECT_EQ(log.text(), "");
  }
  ZynCNN_release(net);
  EXPECT_EQ(ZynCNN_loadStream(nullptr, nullptr, nullptr), -1);
}

TEST(Loader, FilesAndPathLoaders) {
  registerTestLoaders();
  // The stream loader fails on this file, so the path loader of the same loader gets the path.
  gSeen = Seen();
  std::string path = tempFile("TESTpath");
  ZynCNN *net = ZynCNN_new();
  EXPECT_EQ(ZynCNN_loadFile(net, path.c_str(), nullptr), 0);
  EXPECT_EQ(gSeen.path, path);
  EXPECT_STREQ(ZynCNN_getLabel(net, 0), "by path");
  ZynCNN_release(net);
  unlink(path.c_str());

  // A CNWB file by path; an empty path opens nothing; a missing file is logged.
  std::string model = tempFile(cnwb(2, {layr("d", "data", Bytes().u32(2).u32(2).u32(3))}).data());
  net = ZynCNN_new();
  EXPECT_EQ(ZynCNN_loadFile(net, model.c_str(), nullptr), 0);
  EXPECT_EQ(ZynCNN_getLayerCount(net), 1);
  EXPECT_EQ(ZynCNN_loadFile(net, "", nullptr), -1);
  {
    LogCapture log;
    EXPECT_EQ(ZynCNN_loadFile(net, "/nonexistent/model.cnwb", nullptr), -1);
    EXPECT_EQ(log.count("cannot open \"/nonexistent/model.cnwb\""), 1);
  }
  ZynCNN_release(net);
  unlink(model.c_str());
}

TEST(Loader, MeanNeedsAProtobufPartLoader) {
  ZynCNN *net = ZynCNN_new();
  ZynStream *s = ZynStream_newMemory("x", 1);
  if (!ZynCNNLoader_find("protobuf")) {
    EXPECT_EQ(ZynCNN_loadMean(net, s), -1);
    EXPECT_EQ(ZynCNN_loadMeanFile(net, "/tmp/mean"), -1);
  }
  gSeen = Seen();
  ZynCNNLoader_setPartLoader(ZynCNNLoader_register("protobuf"), partLoader);
  EXPECT_EQ(ZynCNN_loadMean(net, s), 0);
  EXPECT_EQ(gSeen.part, "mean:stream");
  EXPECT_EQ(ZynCNN_loadMeanFile(net, "/tmp/mean"), 0);
  EXPECT_EQ(gSeen.part, "mean:path");
  EXPECT_EQ(gSeen.partCalls, 2);
  ZynStream_release(s);
  ZynCNN_release(net);
}

// Standard output of the process while alive, read back with text().
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(1);
    file_ = tmpfile();
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    restore();
    fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  FILE *file_ = nullptr;
};

TEST(Loader, JsonProbeAndDump) {
  ASSERT_EQ(ZynCNNLoader_registerJson(), 0);
  struct Case {
    std::string text;
    std::string dump;  // empty: not taken by the JSON loader
  } cases[] = {
      {" \t\r\n[1, 2]", "JSON Array of 2 elements:\n  JSON Integer: 1\n  JSON Integer: 2\n"},
      {"[{\"a\": [true], \"b\": null}, \"s\", 1.5, false]",
       "JSON Array of 4 elements:\n"
       "  JSON Object of 2 pairs:\n"
       "    JSON Key: \"a\"\n"
       "    JSON Array of 1 element:\n"
       "      JSON True\n"
       "    JSON Key: \"b\"\n"
       "    JSON Null\n"
       "  JSON String: \"s\"\n"
       "  JSON Real: 1.500000\n"
       "  JSON False\n"},
      {"[{\"k\": 1}] trailing",
       "JSON Array of 1 element:\n  JSON Object of 1 pair:\n"
       "    JSON Key: \"k\"\n    JSON Integer: 1\n"},
      {"{\"not\": \"an array\"}", ""},
      {"                [late]", ""},  // no "[" among the first 16 bytes
      {"[1, ", ""},                    // taken, but does not parse
  };
  for (const Case &c : cases) {
    ZynCNN *net = ZynCNN_new();
    StdoutCapture out;
    EXPECT_EQ(loadString(net, c.text), -1) << c.text;
    EXPECT_EQ(out.text(), c.dump) << c.text;
    EXPECT_EQ(ZynCNN_getLayerCount(net), 0);
    ZynCNN_release(net);
  }
}

TEST(Loader, TfliteFilesAreRecognisedByTheirIdentifier) {
  ASSERT_EQ(ZynCNNLoader_registerJson(), 0);
  ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);
  ASSERT_EQ(ZynCNNLoader_registerTflite(), 0);  // again: replaced, still once in the registry
  EXPECT_NE(ZynCNNLayerClass_find("tflite"), nullptr);
  ZynCNN *net = ZynCNN_new();
  {
    LogCapture log;
    StdoutCapture out;
    EXPECT_EQ(loadString(net, std::string("\x1c\0\0\0TFL3\0\0\0\0", 12)), -1);
    EXPECT_EQ(out.text(), "");  // not taken by the JSON loader
    EXPECT_EQ(log.count("E zynmind::tflite"), 1) << log.text();
    EXPECT_EQ(log.count("zynmind::riff"), 0);  // nor by the CNWB reader
  }
  {
    LogCapture log;
    EXPECT_EQ(loadString(net, "1234TFL"), -1);  // too short for the identifier
    EXPECT_EQ(log.count("zynmind::tflite"), 0);
  }
  ZynCNN_release(net);
}

}  // namespace
