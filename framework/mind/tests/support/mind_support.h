// Helpers shared by the zynmind tests: CNWB files written byte by byte, matrices from values,
// loading from memory, and the log capture of the system layer's test support.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "log_capture.h"
#include "zynmind_internal.h"

namespace mindtest {

// Bytes of a CNWB file (or any chunk run), little-endian.
class Bytes {
 public:
  Bytes &u32(uint32_t v);
  Bytes &f32(float v);
  Bytes &f16(float v);
  Bytes &str(const std::string &s);
  Bytes &raw(const std::string &s);
  Bytes &append(const Bytes &other);
  const std::string &data() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::string data_;
};

// One chunk: id (padded with NUL bytes to 4) and its payload.
Bytes chunk(const std::string &id, const Bytes &payload);
// A version 2 or version 1 file: "CNWB" {version}, the chunks, then "CNWE" unless end is false.
Bytes cnwb(uint32_t version, std::initializer_list<Bytes> chunks, bool end = true);

// A v2 LAYR chunk: node name, class name, parameter block.
Bytes layr(const std::string &node, const std::string &cls, const Bytes &params = Bytes());
// A v2 LATT chunk with f32 values (f16 when half).
Bytes latt(const std::string &node, const std::string &name, uint32_t rows, uint32_t columns,
           uint32_t channels, const std::vector<float> &values, bool half = false);
Bytes flow(const std::string &node, std::initializer_list<std::string> successors);

// Loads bytes into a new network through the loader database; null when the load fails (the
// network is released).
ZynCNN *loadBytes(const std::string &bytes, int *rc = nullptr);
// Saves a network into bytes; empty on failure.
std::string saveBytes(ZynCNN *network);

// A rows x columns x channels matrix (rows aligned to 16 bytes) holding values row by row.
ZynMatrix *matrix(int32_t rows, int32_t columns, int32_t channels,
                  const std::vector<float> &values);
// A matrix of the shape filled with uniform values in [-1, 1) from the seed.
ZynMatrix *randomMatrix(int32_t rows, int32_t columns, int32_t channels, uint32_t seed);
// The matrix's values row by row, without padding.
std::vector<float> values(const ZynMatrix *m);
// A set of one matrix (the matrix keeps the caller's reference).
ZynMatrixSet *setOf(ZynMatrix *m);
// Runs one matrix through a prepared runtime; the single output matrix's values (empty on
// failure), and its shape.
std::vector<float> runOne(ZynCNNRuntime *rt, ZynMatrix *input, int32_t *rows = nullptr,
                          int32_t *columns = nullptr, int32_t *channels = nullptr);

// A convolution's shape: input h x w x c, outputs, groups, kernel, strides, paddings, ReLU.
struct ConvSpec {
  int32_t h, w, c, outputs, groups, kh, kw, sy, sx, py, px, relu;
};
// root -> data (h x w x c) -> convolution "conv", filters and bias uniform in [-1, 1) from the
// seed; null when the layer refuses the shape.
ZynCNN *randomConvNetwork(const ConvSpec &s, uint32_t seed);
// root -> data (h x w x c) -> full_connect "fc" of h x w x c inputs, weights and bias from the
// seed.
ZynCNN *randomFullConnectNetwork(int32_t h, int32_t w, int32_t c, int32_t outputs, int32_t relu,
                                 uint32_t seed);
// Fills every row of the matrix with uniform values in [-1, 1) from the seed.
void fillRandom(ZynMatrix *m, uint32_t seed);
// Runs one matrix on a new runtime computing in the calling thread, with the "opencl" option as
// given; the output values (empty on failure). ready tells whether its OpenCL path was on.
std::vector<float> runWithOpenCL(ZynCNN *network, ZynMatrix *input, int32_t opencl,
                                 bool *ready = nullptr);
// Whether got matches want within 1e-3 relative (absolute below magnitude 1); the first index
// that differs in *where, or -1.
bool closeRelative(const std::vector<float> &got, const std::vector<float> &want,
                   int64_t *where = nullptr);

// Runs a convolution and a full-connect network on runtimes asking for OpenCL where it cannot be
// set up: expects the CPU's values, the OpenCL path off, and the log line once per runtime.
void expectTheCpuRoad(const std::string &logLine);

}  // namespace mindtest
