// A 1280x720 MJPEG frame without Huffman tables through the frame decoder, against plain libjpeg
// decoding the same frame with its tables from memory.
#include <cstdio>
#include <random>
#include <vector>

#include "media_support.h"
#include "qorn_bench.h"
#include "zynmedia/convert.h"

// libjpeg's header needs stdio.h and stddef.h before it.
#include <jpeglib.h>

namespace {

// Times two ways of decoding one synthetic 1280x720 JPEG to packed RGB. Both benchmarks build
// their frame and output buffer before the timed loop, so neither encoding nor that allocation is
// measured. One strips the frame's Huffman tables first and calls ZynMediaMjpeg_decodeFrame; the
// other gives libjpeg the unstripped frame and creates and destroys a decompressor in each
// iteration.
constexpr int kW = 1280, kH = 720;

// A camera-like picture: gradients with some noise.
std::vector<uint8_t> picture() {
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  // The fixed seed gives both benchmarks the same picture in each run.
  std::mt19937 rng(1);
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      uint8_t *p = &rgb[(size_t(y) * kW + x) * 3];
      p[0] = uint8_t(x * 255 / kW + (rng() & 15));
      p[1] = uint8_t(y * 255 / kH + (rng() & 15));
      p[2] = uint8_t((x ^ y) & 0xff);
    }
  }
  return rgb;
}

std::vector<uint8_t> encodeFrame() { return zynmediatest::encodeJpeg(picture(), kW, kH, false); }

void mjpeg720p_ours(benchmark::State &state) {
  std::vector<uint8_t> frame = zynmediatest::stripHuffmanTables(encodeFrame()),
                       out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    ZynMediaMjpeg_decodeFrame(kW, kH, frame.data(), int64_t(frame.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void mjpeg720p_peer(benchmark::State &state) {
  std::vector<uint8_t> frame = encodeFrame(), out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, frame.data(), frame.size());
    jpeg_read_header(&d, TRUE);
    // Goes after jpeg_read_header, which sets the default, and before jpeg_start_decompress, which
    // uses it.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // libjpeg may return fewer than 16 rows a call, so the loop follows output_scanline. Slots
      // past the bottom point at row 0 to stay inside out: at scanline 710, slot 10 would be row
      // 720.
      JSAMPROW rows[16];
      for (int i = 0; i < 16; i++) {
        rows[i] = &out[size_t(d.output_scanline + i < d.output_height ? d.output_scanline + i : 0) *
                       kW * 3];
      }
      jpeg_read_scanlines(&d, rows, 16);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(mjpeg720p_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(mjpeg720p_peer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
