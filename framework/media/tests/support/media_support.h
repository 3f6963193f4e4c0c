// Helpers shared by the capture library's tests: JPEG frames made and decoded with libjpeg itself,
// and the shared log capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"

namespace zynmediatest {

// Log capture and log line texts (shared with the other libraries' tests).
using zyntest::LogCapture;
using zyntest::logLine;

// A test picture of w x h RGB pixels (smooth gradients, so JPEG keeps it close).
std::vector<uint8_t> testPicture(int w, int h);
// A baseline JPEG of RGB pixels; optimized coding gives the image Huffman tables of its own.
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &rgb, int w, int h, bool optimize,
                                bool grey = false);
// The JPEG without its Huffman table segments, as MJPEG cameras send frames.
std::vector<uint8_t> stripHuffmanTables(const std::vector<uint8_t> &jpeg);
// libjpeg's own RGB pixels of a complete JPEG (rows packed), and its size.
std::vector<uint8_t> decodeWithLibjpeg(const std::vector<uint8_t> &jpeg, int *w, int *h);

}  // namespace zynmediatest
