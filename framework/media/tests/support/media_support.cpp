// Helpers shared by the capture library's tests.
#include "media_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <csetjmp>

// libjpeg's header needs stdio.h and stddef.h before it.
#include <jpeglib.h>

namespace zynmediatest {

// Makes synthetic RGB images and carries them through libjpeg both ways: pixels to JPEG bytes,
// optionally with the Huffman segments cut out, and JPEG back to packed RGB. Encoder and decoder
// share one error scheme: the fatal-error callback jumps back into the calling function, which
// destroys its libjpeg object and returns an empty vector. The generator ramps red along x and
// green along y, dividing by 1 instead of 0 when a side is one pixel.
std::vector<uint8_t> testPicture(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = uint8_t((x + y) * 127 / (w + h));
    }
  }
  return rgb;
}

namespace {

// pub must stay the first member: libjpeg keeps a pointer to it, and onError casts that pointer
// back to the whole struct to reach jump.
struct Failure {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so control leaves through the jump.
void onError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Failure *>(cinfo->err)->jump, 1); }
void quiet(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &rgb, int w, int h, bool optimize,
                                bool grey) {
  jpeg_compress_struct c;
  Failure err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = quiet;
  unsigned char *out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // Has to follow jpeg_set_defaults, which would otherwise set the file's colour space back to
  // YCbCr.
  if (grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_set_quality(&c, 90, TRUE);
  c.optimize_coding = optimize ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t *>(&rgb[size_t(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

std::vector<uint8_t> stripHuffmanTables(const std::vector<uint8_t> &jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    uint8_t marker = jpeg[i + 1];
    // The length counts its own two bytes but not the marker, so a segment spans 2 + length bytes:
    // a length of 31 advances i by 33.
    size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDA) break;  // the scan and everything after it stay
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + length);
    i += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

std::vector<uint8_t> decodeWithLibjpeg(const std::vector<uint8_t> &jpeg, int *w, int *h) {
  jpeg_decompress_struct d;
  Failure err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = quiet;
  // The pixels sit behind a pointer set before setjmp and not changed afterwards, so its value is
  // still defined after a jump and the vector can be deleted.
  std::vector<uint8_t> *result = new std::vector<uint8_t>;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    delete result;
    return {};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = int(d.output_width);
  *h = int(d.output_height);
  result->resize(size_t(*w) * *h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &(*result)[size_t(d.output_scanline) * *w * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::vector<uint8_t> pixels = std::move(*result);
  delete result;
  return pixels;
}

}  // namespace zynmediatest
