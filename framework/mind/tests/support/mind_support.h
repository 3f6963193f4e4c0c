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

}  // namespace mindtest
