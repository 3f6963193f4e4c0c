// MJPEG frames through libjpeg: the standard Huffman tables stand in for the ones camera frames
// leave out, and a source that suspends at the end of the data turns a truncated frame into a
// failure that keeps the rows decoded so far.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zynmedia/convert.h"
#include "zynsal/log.h"

// libjpeg's header needs stdio.h and stddef.h before it.
#include <jpeglib.h>

namespace {

constexpr const char *kTag = "zynmedia::mjpeg";

// The typical tables of the JPEG standard (ITU-T T.81, K.3): code counts per length 1 to 16 and
// the symbols in code order.
struct HuffmanSpec {
  uint8_t bits[16];
  uint8_t values[162];
  int count;
};

constexpr HuffmanSpec kDcLuminance{
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12};
constexpr HuffmanSpec kDcChrominance{
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12};
constexpr HuffmanSpec kAcLuminance{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};
constexpr HuffmanSpec kAcChrominance{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};

void installTable(j_decompress_ptr cinfo, JHUFF_TBL **slot, const HuffmanSpec &spec) {
  if (*slot == nullptr) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
  JHUFF_TBL *t = *slot;
  t->bits[0] = 0;
  std::memcpy(&t->bits[1], spec.bits, sizeof spec.bits);
  std::memset(t->huffval, 0, sizeof t->huffval);
  std::memcpy(t->huffval, spec.values, size_t(spec.count));
  t->sent_table = FALSE;
}

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Messages are formatted and dropped: nothing is printed.
void outputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
}

// A source over the frame's bytes that suspends when they run out (the library's memory source
// would invent an end-of-image marker and grey rows instead).
void initSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr) { return FALSE; }
void skipInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr *src = cinfo->src;
  if (count <= 0) return;
  size_t n = size_t(count) < src->bytes_in_buffer ? size_t(count) : src->bytes_in_buffer;
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}
void termSource(j_decompress_ptr) {}

// The decode proper; maxHeight < 0 accepts any height. Kept free of objects with destructors,
// since a library error returns here through longjmp.
int decode(int32_t width, int32_t maxHeight, const uint8_t *data, int64_t size, uint8_t *out) {
  if (data == nullptr || out == nullptr || size <= 0 || width < 1) return -1;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_source_mgr src;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = outputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  src.next_input_byte = data;
  src.bytes_in_buffer = size_t(size);
  src.init_source = initSource;
  src.fill_input_buffer = fillInput;
  src.skip_input_data = skipInput;
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = termSource;
  cinfo.src = &src;
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  if (cinfo.dc_huff_tbl_ptrs[0] == nullptr) {
    installTable(&cinfo, &cinfo.dc_huff_tbl_ptrs[0], kDcLuminance);
    installTable(&cinfo, &cinfo.ac_huff_tbl_ptrs[0], kAcLuminance);
    installTable(&cinfo, &cinfo.dc_huff_tbl_ptrs[1], kDcChrominance);
    installTable(&cinfo, &cinfo.ac_huff_tbl_ptrs[1], kAcChrominance);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  // Rows are written width x 3 bytes apart: a wider or taller image would run past the frame.
  if (cinfo.output_components != 3 || cinfo.output_width > JDIMENSION(width) ||
      (maxHeight >= 0 && cinfo.output_height > JDIMENSION(maxHeight))) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  size_t rowStride = size_t(cinfo.output_width) * 3;
  size_t outPitch = size_t(width) * 3;
  // Batches of up to 32768 bytes of output.
  JDIMENSION perRead = rowStride <= 32768 ? JDIMENSION(32768 / rowStride) : 1;
  if (perRead > cinfo.output_height) perRead = cinfo.output_height;
  if (perRead < 1) perRead = 1;
  if (!jpeg_start_decompress(&cinfo)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  // Rows are decoded straight into the output, a batch of row pointers at a time.
  JSAMPROW rows[32768 / 3];
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION first = cinfo.output_scanline;
    JDIMENSION count =
        cinfo.output_height - first < perRead ? cinfo.output_height - first : perRead;
    for (JDIMENSION i = 0; i < count; i++) rows[i] = out + (size_t(first) + i) * outPitch;
    int n = int(jpeg_read_scanlines(&cinfo, rows, count));
    if (n <= 0) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "decoding error (nlines=%d)\n", n);
      break;
    }
  }
  int rc = -1;
  if (cinfo.output_scanline >= cinfo.output_height) {
    // A frame without its end marker still has every row: it counts as decoded.
    jpeg_finish_decompress(&cinfo);
    rc = 0;
  } else {
    jpeg_abort_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return rc;
}

}  // namespace

extern "C" {

int ZynMediaMjpeg_decode(int32_t width, const uint8_t *data, int64_t size, uint8_t *out) {
  return decode(width, -1, data, size, out);
}

int ZynMediaMjpeg_decodeFrame(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                              uint8_t *out) {
  if (height < 1) return -1;
  return decode(width, height, data, size, out);
}

}  // extern "C"
