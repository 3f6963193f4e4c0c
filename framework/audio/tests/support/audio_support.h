// Helpers of the audio tests and fuzz target: a Tcl interpreter whose stub table is set up (the
// audio layer calls Tcl through it), read-only channels over bytes in memory, and WAV files made
// to order.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zyndiotest {

// The process's test interpreter, made once; Tcl's stub table points at the linked Tcl.
Tcl_Interp *interp();
// Sets up Tcl's stub table for an interpreter made by the caller (0 on success).
int initStubs(Tcl_Interp *interp);

// A readable binary channel over a copy of the bytes (not registered; close with Tcl_Close).
// piece > 0 hands out at most that many bytes a read.
Tcl_Channel memoryChannel(const std::vector<uint8_t> &bytes, int piece = 0);

// A WAV file: the fixed header (a fmt chunk of 16 + extra bytes), the chunks given in between,
// then "data" with dataSize (-1: the data's own size) and the data.
struct Wav {
  int32_t format = 1;
  int32_t channels = 1;
  int32_t rate = 8000;
  int32_t bits = 16;
  int32_t extra = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  int64_t dataSize = -1;
  std::vector<uint8_t> data;
  std::vector<uint8_t> bytes() const;
};

// Little-endian bytes of 16-bit samples.
std::vector<uint8_t> le16(const std::vector<int16_t> &samples);

}  // namespace zyndiotest
