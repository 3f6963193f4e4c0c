#include "mind_support.h"

#include <cstring>
#include <random>

#include "zyntensor/half.h"

namespace mindtest {

Bytes &Bytes::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(char((v >> (8 * i)) & 0xff));
  return *this;
}

Bytes &Bytes::f32(float v) {
  uint32_t bits;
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
  padded.resize(4, '\0');
  Bytes b;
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
      size_t k = size_t(r) * length + i;
      row[i] = k < values.size() ? values[k] : 0.0f;
    }
  }
  return m;
}

ZynMatrix *randomMatrix(int32_t rows, int32_t columns, int32_t channels, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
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

}  // namespace mindtest
