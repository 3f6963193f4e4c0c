/*
 * Builds network files in memory, passes them through the loader and the saver, and makes the
 * matrices and small networks that tests run. The file builders nest Bytes values and end in
 * chunk(), which writes identifier, size and payload. Input data goes from matrix() or
 * randomMatrix() through setOf() into runOne(), which copies the output values into a plain vector
 * before it releases the sets. Functions that return a raw network, matrix or set pointer leave
 * its release to the caller.
 */
#include "mind_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "zyntensor/half.h"

namespace mindtest {

Bytes &Bytes::u32(uint32_t v) {
  // Shifting by 8 * i emits the lowest byte first on any host: 0x01020304 is stored as 04 03 02
  // 01.
  for (int i = 0; i < 4; ++i) data_.push_back(char((v >> (8 * i)) & 0xff));
  return *this;
}

Bytes &Bytes::f32(float v) {
  uint32_t bits;
  // The bit pattern is copied, since reading a float through an integer pointer is undefined. 1.0f
  // has the bits 0x3f800000 and is stored as 00 00 80 3f.
  memcpy(&bits, &v, 4);
  return u32(bits);
}

Bytes &Bytes::f16(float v) {
  uint16_t h;
  ZynFloat16_fromFloat32(&h, &v, 1);
  data_.push_back(char(h & 0xff));
  data_.push_back(char(h >> 8));
  return *this;
}

Bytes &Bytes::str(const std::string &s) {
  // The length counts bytes and no terminator follows: "fc" becomes 02 00 00 00 66 63.
  u32((uint32_t)s.size());
  data_ += s;
  return *this;
}

Bytes &Bytes::raw(const std::string &s) {
  data_ += s;
  return *this;
}

Bytes &Bytes::append(const Bytes &other) {
  data_ += other.data_;
  return *this;
}

Bytes chunk(const std::string &id, const Bytes &payload) {
  std::string padded = id;
  // resize() also cuts an identifier longer than four characters, so the header keeps its eight
  // bytes.
  padded.resize(4, '\0');
  Bytes b;
  // The size covers the payload alone, not the eight header bytes, and no pad byte follows a
  // payload of odd length.
  b.raw(padded).u32((uint32_t)payload.size()).append(payload);
  return b;
}

Bytes cnwb(uint32_t version, std::initializer_list<Bytes> chunks, bool end) {
  Bytes b = chunk("CNWB", Bytes().u32(version));
  for (const Bytes &c : chunks) b.append(c);
  if (end) b.append(chunk("CNWE", Bytes()));
  return b;
}

Bytes layr(const std::string &node, const std::string &cls, const Bytes &params) {
  return chunk("LAYR", Bytes().str(node).str(cls).append(params));
}

Bytes latt(const std::string &node, const std::string &name, uint32_t rows, uint32_t columns,
           uint32_t channels, const std::vector<float> &values, bool half) {
  Bytes p;
  // The last number tells the value format, 1 for f16 and 0 for f32. The dimensions are not
  // checked against values.size(), so a test can write a chunk whose data is too short or too
  // long.
  p.str(node).str(name).u32(rows).u32(columns).u32(channels).u32(half ? 1 : 0);
  for (float v : values) half ? p.f16(v) : p.f32(v);
  return chunk("LATT", p);
}

Bytes flow(const std::string &node, std::initializer_list<std::string> successors) {
  Bytes p;
  p.str(node).u32((uint32_t)successors.size());
  for (const std::string &s : successors) p.str(s);
  return chunk("FLOW", p);
}

ZynCNN *loadBytes(const std::string &bytes, int *rc) {
  ZynCNN *network = ZynCNN_new();
  ZynStream *stream = ZynStream_newMemory(bytes.data(), bytes.size());
  int result = ZynCNN_loadStream(network, stream, nullptr);
  // Releasing the stream before looking at the result covers both outcomes. rc is written on
  // failure too, so a test can check the code when it gets null.
  ZynStream_release(stream);
  if (rc) *rc = result;
  if (result != 0) {
    ZynCNN_release(network);
    return nullptr;
  }
  return network;
}

std::string saveBytes(ZynCNN *network) {
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *stream = ZynStream_newBuffer(buffer);
  int rc = ZynCNN_saveRiff(network, stream, nullptr);
  // The buffer is read after the flush and the release, so that output still pending in the stream
  // is counted in length.
  ZynStream_flush(stream);
  ZynStream_release(stream);
  int32_t length = 0;
  const char *data = ZynBuffer_getData(buffer, &length);
  std::string out = rc == 0 && data ? std::string(data, (size_t)length) : std::string();
  ZynBuffer_release(buffer);
  return out;
}

ZynMatrix *matrix(int32_t rows, int32_t columns, int32_t channels,
                  const std::vector<float> &values) {
  ZynMatrix *m = ZynMatrix_createAligned(rows, columns, channels, 16);
  if (!m) return nullptr;
  int32_t length = ZynMatrix_getRowLength(m);
  for (int32_t r = 0; r < rows; ++r) {
    float *row = ZynMatrix_getRow(m, r);
    for (int32_t i = 0; i < length; ++i) {
      // k counts values without row padding: with 2 rows of length 3, row 1 starts at values[3].
      // Missing values become 0 and surplus ones are ignored.
      size_t k = size_t(r) * length + i;
      row[i] = k < values.size() ? values[k] : 0.0f;
    }
  }
  return m;
}

ZynMatrix *randomMatrix(int32_t rows, int32_t columns, int32_t channels, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // The cast makes the whole product size_t, so a large shape does not overflow int32_t.
  std::vector<float> v(size_t(rows) * columns * channels);
  for (float &x : v) x = dist(gen);
  return matrix(rows, columns, channels, v);
}

std::vector<float> values(const ZynMatrix *m) {
  std::vector<float> out;
  int32_t rows = ZynMatrix_getRowCount(m), length = ZynMatrix_getRowLength(m);
  for (int32_t r = 0; r < rows; ++r) {
    const float *row = ZynMatrix_getRow(m, r);
    out.insert(out.end(), row, row + length);
  }
  return out;
}

ZynMatrixSet *setOf(ZynMatrix *m) {
  ZynMatrixSet *s = ZynMatrixSet_new();
  ZynMatrixSet_add(s, m);
  return s;
}

std::vector<float> runOne(ZynCNNRuntime *rt, ZynMatrix *input, int32_t *rows, int32_t *columns,
                          int32_t *channels) {
  ZynMatrixSet *in = setOf(input);
  ZynMatrixSet *out = ZynCNNRuntime_runMatrices(rt, in);
  ZynMatrixSet_release(in);
  std::vector<float> v;
  // With any other count the vector stays empty and the shape pointers are not written, so callers
  // should initialise their variables.
  if (ZynMatrixSet_getCount(out) == 1) {
    ZynMatrix *m = ZynMatrixSet_get(out, 0);
    v = values(m);
    if (rows) *rows = ZynMatrix_getHeight(m);
    if (columns) *columns = ZynMatrix_getWidth(m);
    if (channels) *channels = ZynMatrix_getChannels(m);
  }
  ZynMatrixSet_release(out);
  return v;
}

void fillRandom(ZynMatrix *m, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int32_t r = 0; r < ZynMatrix_getRowCount(m); ++r) {
    float *row = ZynMatrix_getRow(m, r);
    // Row by row access leaves alignment padding alone. The generator runs on across rows, so rows
    // differ while the same seed and shape repeat the same matrix.
    for (int32_t i = 0; i < ZynMatrix_getRowLength(m); ++i) row[i] = dist(gen);
  }
}

ZynCNN *randomConvNetwork(const ConvSpec &s, uint32_t seed) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", s.h, s.w, s.c);
  ZynGraphNode *conv = ZynCNN_addConvolution(n, "conv", s.outputs, s.c, s.groups, s.kh, s.kw, s.sy,
                                             s.sx, s.py, s.px, s.relu);
  if (!in || !conv) {
    ZynCNN_release(n);
    return nullptr;
  }
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, conv);
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(n, conv);
  fillRandom(ZynCNNLayer_getMatrix(layer, "filter"), seed);
  // With the same seed the bias would repeat the first values of the filter.
  fillRandom(ZynCNNLayer_getMatrix(layer, "bias"), seed + 1);
  return n;
}

ZynCNN *randomFullConnectNetwork(int32_t h, int32_t w, int32_t c, int32_t outputs, int32_t relu,
                                 uint32_t seed) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *in = ZynCNN_addDataLayer(n, "in", h, w, c);
  // The layer takes the whole data layer as one vector: 2 x 3 x 5 gives 30 inputs.
  ZynGraphNode *fc = ZynCNN_addFullConnect(n, "fc", h * w * c, outputs, relu);
  if (!in || !fc) {
    ZynCNN_release(n);
    return nullptr;
  }
  ZynCNN_connect(n, ZynCNN_getRoot(n), in);
  ZynCNN_connect(n, in, fc);
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(n, fc);
  fillRandom(ZynCNNLayer_getMatrix(layer, "weights"), seed);
  fillRandom(ZynCNNLayer_getMatrix(layer, "bias"), seed + 1);
  return n;
}

std::vector<float> runWithOpenCL(ZynCNN *network, ZynMatrix *input, int32_t opencl, bool *ready) {
  ZynCNNRuntime *rt = ZynCNNRuntime_new(network);
  ZynCNNRuntime_setConcurrency(rt, 0);
  ZynCNNRuntime_setOpenCL(rt, opencl);
  std::vector<float> out = runOne(rt, input);
  // Asked after the run, because nothing here prepares the runtime beforehand.
  if (ready) *ready = ZynCNNRuntime_isOpenCLReady(rt) != 0;
  ZynCNNRuntime_release(rt);
  return out;
}

bool closeRelative(const std::vector<float> &got, const std::vector<float> &want, int64_t *where) {
  if (where) *where = -1;
  // Here *where stays -1, so false together with -1 means that the sizes differ.
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    const double scale = std::max(1.0, double(std::fabs(want[i])));
    // The negated comparison makes NaN count as a difference. A wanted value of 200 allows an
    // error of 0.2, one of 0.01 allows 0.001.
    if (!(std::fabs(double(got[i]) - want[i]) <= 1e-3 * scale)) {
      if (where) *where = int64_t(i);
      return false;
    }
  }
  return true;
}

void expectTheCpuRoad(const std::string &logLine) {
  ZynCNN *conv = randomConvNetwork({6, 7, 3, 8, 1, 3, 3, 2, 1, 1, 1, 1}, 1);
  ZynCNN *fc = randomFullConnectNetwork(2, 3, 5, 6, 1, 2);
  ZynMatrix *x = randomMatrix(6, 7, 3, 3), *y = randomMatrix(2, 3, 5, 4);
  zyntest::LogCapture log;
  // Starts as true, so that the check for false fails if the flag is not written.
  bool ready = true;
  std::vector<float> out = runWithOpenCL(conv, x, 1, &ready);
  EXPECT_FALSE(ready);
  EXPECT_EQ(out, runWithOpenCL(conv, x, 0));
  // Rows: (6 + 2 - 3) / 2 rounds up to 3, plus 1 gives 4. Columns: (7 + 2 - 3) / 1 + 1 = 7. The 8
  // is the number of outputs.
  EXPECT_EQ(out.size(), 4u * 7 * 8);
  ready = true;
  std::vector<float> vector = runWithOpenCL(fc, y, 1, &ready);
  EXPECT_FALSE(ready);
  EXPECT_EQ(vector, runWithOpenCL(fc, y, 0));
  EXPECT_EQ(vector.size(), 6u);
  // Four runtimes ran under this capture. The two that asked for OpenCL log the line once each,
  // and the two with the option at 0 must add none.
  EXPECT_EQ(log.count(logLine), 2) << log.text();
  EXPECT_EQ(log.count("OpenCL in "), 0);
  ZynMatrix_release(x);
  ZynMatrix_release(y);
  ZynCNN_release(conv);
  ZynCNN_release(fc);
}

}  // namespace mindtest
