// JPEG and WebP through the lumora package against bare library calls, side by side in one run:
// - jpegLoad: `img load -data` of a 4000 x 3000 q85 4:2:0 JPEG, against a bare libjpeg-turbo
//   decode with the reader's settings into one buffer;
// - jpegLoadSmall: the same with `-width 500 -scalemode letterbox`, against the bare decode at 1/8;
// - jpegSave: saving that picture as JPEG, against a bare q85 encode of its pixels;
// - jpegTranscode: transcoding it to 1000 x 750, against loading it at that size and saving;
// - webpLoad: `img load -data` of a 4000 x 3000 lossy WebP, against a bare WebPDecode with the
//   reader's options; webpSave: saving it, against a bare WebPEncode (photo preset, q85);
// - *Djpeg, *Cjpeg, *Dwebp, *Cwebp: the same loads and saves beside the command-line tools
//   (`djpeg -dct fast -nosmooth`, `cjpeg -quality 85`, `dwebp`, `cwebp -preset photo -q 85`).
#include <cstddef>
#include <cstdio>
// (jpeglib.h uses size_t and FILE without declaring them)
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumora/load.h"
#include "lumora/options.h"
#include "qorn_bench.h"
#include "zynsal/buffer.h"

namespace {

using namespace lumorabench;

// Raw RGB at this size is 4000 x 3000 x 3 = 36,000,000 bytes. Both sides divide by 8, so the 1/8
// decode gives exactly 500 x 375 without rounding.
constexpr int kW = 4000, kH = 3000;

// The static local encodes the picture on the first call and returns the same bytes afterwards.
// Callers fetch it before their timing loop, so the encode is not timed and both sides decode
// identical input.
const std::string &photoJpeg() {
  static const std::string jpeg = encodedPhoto(kW, kH, "jpeg");
  return jpeg;
}

const std::string &photoWebp() {
  static const std::string webp = encodedPhoto(kW, kH, "webp");
  return webp;
}

void jpegLoad_ours(benchmark::State &state) { loadThroughTheCommand(state, photoJpeg()); }

// Decodes at scale/8 of the full size: 8 gives 4000 x 3000, 1 gives 500 x 375. The image vector
// lives outside the loop, so after the first round resize finds the capacity already there and the
// loop times decoding rather than allocation.
void bareDecode(benchmark::State &state, unsigned scale) {
  const std::string &jpeg = photoJpeg();
  std::vector<uint8_t> image;
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // These settings belong between the two calls around them: jpeg_read_header fills in defaults
    // that would overwrite earlier values, and jpeg_start_decompress fixes the output size and
    // method from what it finds.
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.do_block_smoothing = FALSE;
    d.scale_num = scale;
    d.scale_denom = 8;
    jpeg_start_decompress(&d);
    // The output size is final only after jpeg_start_decompress. At scale 1 a row is 500 x 3 =
    // 1500 bytes and the image 1500 x 375 = 562,500 bytes.
    const size_t rowBytes = size_t(d.output_width) * 3;
    image.resize(rowBytes * d.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and moves the
    // row pointer. All rows must be read before jpeg_finish_decompress.
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = image.data() + rowBytes * d.output_scanline;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(image.data());
  }
}

void jpegLoad_peer(benchmark::State &state) { bareDecode(state, 8); }
void jpegLoadSmall_ours(benchmark::State &state) {
  // The width 500 is 4000 / 8, matching the peer's 1/8 decode.
  loadThroughTheCommand(state, photoJpeg(), {"-width", "500", "-scalemode", "letterbox"});
}
void jpegLoadSmall_peer(benchmark::State &state) { bareDecode(state, 1); }

void jpegSave_ours(benchmark::State &state) { saveThroughThePackage(state, "jpeg", kW, kH); }

void jpegSave_peer(benchmark::State &state) {
  const std::vector<uint8_t> px = photo(kW, kH);
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and zero size make jpeg_mem_dest allocate the output itself and grow it as
    // needed. The final pointer is stored in out by jpeg_finish_compress, and the buffer then
    // belongs to this function, hence the free at the end of each round.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also set a quality of
    // their own, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, FALSE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; y++) {
      // The cast is needed because libjpeg takes non-const rows, though compression only reads
      // them.
      JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t(y) * kW * 3);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(out);
  }
}

// A quarter of the source on each side, keeping its 4:3 shape. The caller owns the result and
// releases it after its loop.
LumoraFormatOptions *smallOptions() {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setWidth(o, 1000);
  LumoraFormatOptions_setHeight(o, 750);
  return o;
}

void jpegTranscode_ours(benchmark::State &state) {
  const std::string &jpeg = photoJpeg();
  LumoraFormatOptions *o = smallOptions();
  for (auto _ : state) {
    // Streams and buffer are made anew each round, so reading starts at the first byte and output
    // starts empty. Their creation and release are part of the measured time.
    ZynStream *in = ZynStream_newMemory(jpeg.data(), jpeg.size());
    ZynBuffer *buffer = ZynBuffer_new();
    ZynStream *out = ZynStream_newBuffer(buffer);
    if (LumoraFormatsDB_transcode(in, out, o) != 0) state.SkipWithError("transcode failed");
    ZynStream_release(out);
    ZynBuffer_release(buffer);
    ZynStream_release(in);
  }
  LumoraFormatOptions_release(o);
}

void jpegTranscode_peer(benchmark::State &state) {
  const std::string &jpeg = photoJpeg();
  LumoraFormatOptions *o = smallOptions();
  LumoraBitmap *b = LumoraBitmap_newRGB();
  for (auto _ : state) {
    ZynStream *in = ZynStream_newMemory(jpeg.data(), jpeg.size());
    ZynBuffer *buffer = ZynBuffer_new();
    ZynStream *out = ZynStream_newBuffer(buffer);
    // The save runs only when the load succeeded. The bitmap is shared by all rounds, while the
    // streams are not.
    if (LumoraBitmap_load(b, in, o) != 0 || LumoraBitmap_save(b, out, nullptr) != 0) {
      state.SkipWithError("load and save failed");
    }
    ZynStream_release(out);
    ZynBuffer_release(buffer);
    ZynStream_release(in);
  }
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

void webpLoad_ours(benchmark::State &state) { loadThroughTheCommand(state, photoWebp()); }

void webpLoad_peer(benchmark::State &state) {
  const std::string &webp = photoWebp();
  // Four bytes per pixel, 48,000,000 in all, allocated once outside the loop.
  std::vector<uint8_t> image(size_t(kW) * kH * 4);
  for (auto _ : state) {
    WebPDecoderConfig c;
    WebPInitDecoderConfig(&c);
    c.options.no_fancy_upsampling = 1;
    c.options.use_threads = 1;
    c.output.colorspace = MODE_RGBA;
    // Makes the decoder write straight into image, using the stride of 16,000 bytes and the size
    // given below. WebPFreeDecBuffer then leaves that memory alone, so it can serve the next
    // round.
    c.output.is_external_memory = 1;
    c.output.u.RGBA.rgba = image.data();
    c.output.u.RGBA.stride = kW * 4;
    c.output.u.RGBA.size = image.size();
    if (WebPDecode(reinterpret_cast<const uint8_t *>(webp.data()), webp.size(), &c) !=
        VP8_STATUS_OK) {
      state.SkipWithError("decode failed");
    }
    WebPFreeDecBuffer(&c.output);
  }
}

void webpSave_ours(benchmark::State &state) { saveThroughThePackage(state, "webp", kW, kH); }

void webpSave_peer(benchmark::State &state) {
  const std::vector<uint8_t> px = photo(kW, kH);
  for (auto _ : state) {
    WebPConfig config;
    WebPConfigPreset(&config, WEBP_PRESET_PHOTO, 85);
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Has to precede the import: it makes WebPPictureImportRGB keep ARGB pixels, leaving the
    // conversion to YUV to WebPEncode. Width and height must be set by then too, as the import
    // allocates from them.
    pic.use_argb = 1;
    pic.width = kW;
    pic.height = kH;
    WebPMemoryWriter w;
    WebPMemoryWriterInit(&w);
    pic.writer = WebPMemoryWrite;
    // WebPMemoryWrite finds its growing buffer through custom_ptr, so w must outlive the encode;
    // WebPMemoryWriterClear frees that buffer.
    pic.custom_ptr = &w;
    WebPPictureImportRGB(&pic, px.data(), kW * 3);
    WebPEncode(&config, &pic);
    WebPMemoryWriterClear(&w);
    WebPPictureFree(&pic);
  }
}

// The command-line tools beside (Debian 12's libjpeg-turbo-progs and webp, older libwebp).
void jpegLoadDjpeg_ours(benchmark::State &state) { loadThroughTheCommand(state, photoJpeg()); }
// One untimed warm-up and then three timed runs, averaged. Unlike the in-process peers, this time
// includes starting the process and its file reads and writes.
void jpegLoadDjpeg_peer(benchmark::State &state) {
  reportTool(state, toolSeconds("djpeg -dct fast -nosmooth -outfile OUT IN", photoJpeg(), 3));
}
void jpegSaveCjpeg_ours(benchmark::State &state) { saveThroughThePackage(state, "jpeg", kW, kH); }
// The PPM is a 17-byte header, "P6", "4000 3000" and "255" with their newlines, followed by the
// 36,000,000 pixel bytes.
void jpegSaveCjpeg_peer(benchmark::State &state) {
  reportTool(state, toolSeconds("cjpeg -quality 85 -outfile OUT IN", photoPpm(kW, kH), 3));
}
void webpLoadDwebp_ours(benchmark::State &state) { loadThroughTheCommand(state, photoWebp()); }
void webpLoadDwebp_peer(benchmark::State &state) {
  reportTool(state, toolSeconds("dwebp -quiet -nofancy -mt IN -ppm -o OUT", photoWebp(), 3));
}
void webpSaveCwebp_ours(benchmark::State &state) { saveThroughThePackage(state, "webp", kW, kH); }
// A single timed run after the warm-up, so the picture is encoded twice in all.
void webpSaveCwebp_peer(benchmark::State &state) {
  reportTool(state, toolSeconds("cwebp -quiet -preset photo -q 85 IN -o OUT", photoPpm(kW, kH), 1));
}

}  // namespace

BENCHMARK(jpegLoad_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegLoad_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegLoadSmall_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegLoadSmall_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegSave_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegSave_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegTranscode_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegTranscode_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(webpLoad_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(webpLoad_peer)->Unit(benchmark::kMillisecond);
// The fixed count replaces the library's own search for an iteration count, keeping the slow
// encodes to two per side.
BENCHMARK(webpSave_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(webpSave_peer)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(jpegLoadDjpeg_ours)->Unit(benchmark::kMillisecond);
// The time was already measured by toolSeconds and is only handed over through SetIterationTime,
// hence manual time. One iteration is enough, as further ones would report the same mean.
BENCHMARK(jpegLoadDjpeg_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(jpegSaveCjpeg_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegSaveCjpeg_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(webpLoadDwebp_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(webpLoadDwebp_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(webpSaveCwebp_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(webpSaveCwebp_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
