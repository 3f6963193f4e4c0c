// The "jpeg" format: the probe, decoding against djpeg and a bare libjpeg-turbo decode, the DCT
// scale choice, cut and broken input, APP1 (EXIF orientation and XMP panorama packets), the
// writer's flattening and its settings, and the transcoder.
#include <gtest/gtest.h>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/jpegcodec.h"
#include "lumora/metadata.h"
#include "lumora/options.h"
#include "lumora/palette.h"
#include "lumora/transfer.h"
#include "lumoracodecs_internal.h"

using namespace codectest;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

namespace {

// A w x h rgb picture with detail in every channel.
std::vector<uint8_t> picture(int32_t w, int32_t h) {
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      // Red climbs from left to right and green from top to bottom, and neither quite reaches 255:
      // with w = 67 the last column holds 66 * 255 / 67 = 251. Blue is cut to eight bits, so it
      // wraps once x ^ y reaches 64, as at x = 64, y = 0, where 256 becomes 0.
      px.insert(px.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x ^ y) * 4)});
    }
  }
  return px;
}

// The binary PNM writer takes 16-bit samples, so the bytes are widened one for one, with 255 as
// the maximum value.
Bytes ppm(int32_t w, int32_t h) {
  const std::vector<uint8_t> px = picture(w, h);
  return pnmBytes("P6", w, h, 255, std::vector<uint16_t>(px.begin(), px.end()));
}

// A JPEG of the picture written by a bare libjpeg encode (4:2:0, quality 85).
Bytes bareEncode(int32_t w, int32_t h, int quality = 85, bool progressive = false) {
  const std::vector<uint8_t> px = picture(w, h);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from a null pointer and size 0 makes libjpeg allocate the output itself with malloc.
  // Both variables hold the final buffer and length only after jpeg_finish_compress, and
  // jpeg_destroy_compress does not release the buffer, hence the separate free.
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that has to be set first. They also reset quality
  // and scan layout, so jpeg_set_quality and jpeg_simple_progression have to come after them. The
  // 4:2:0 sampling comes from here too.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, FALSE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (int32_t y = 0; y < h; y++) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t(y) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes b(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return b;
}

// A bare decode with the reader's settings for quality 85, at scale n/8; rgb rows.
std::vector<uint8_t> bareDecode(const Bytes &jpeg, int n = 8, int32_t *w = nullptr,
                                int32_t *h = nullptr) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a fatal error, so this helper is for JPEGs that
  // are expected to be readable. Broken input goes through load instead, where a failure comes
  // back as a return value.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header fills in default decoding parameters and jpeg_start_decompress fixes them, so
  // the settings belong between the two calls. The fast DCT and plain upsampling must match the
  // reader's choice, or the exact pixel comparisons would differ by small rounding amounts.
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_IFAST;
  d.do_fancy_upsampling = FALSE;
  d.do_block_smoothing = FALSE;
  d.scale_num = unsigned(n);
  d.scale_denom = 8;
  jpeg_start_decompress(&d);
  // output_width and output_height are known only once decompression has started, and they already
  // include the scale: a 160 pixel wide source at n = 2 gives 160 * 2 / 8 = 40.
  std::vector<uint8_t> px(size_t(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    // The row address comes from output_scanline, which jpeg_read_scanlines advances, so it is
    // worked out anew before each call.
    JSAMPROW row = px.data() + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  if (w) *w = int32_t(d.output_width);
  if (h) *h = int32_t(d.output_height);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// Each call wraps the bytes in a new Input, so the same array can be loaded repeatedly from its
// beginning. The result of LumoraBitmap_load is passed on unchecked, because callers use this for
// expected failures as well.
int load(const Bytes &bytes, LumoraBitmap *b, LumoraFormatOptions *o = nullptr) {
  Input in(bytes);
  return LumoraBitmap_load(b, in.s, o);
}

// The segment FF E1, its length and the payload, placed right after the SOI marker.
Bytes withApp1(const Bytes &jpeg, const Bytes &payload) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
  // first. A 44-byte payload therefore gives 46, written as 00 2E. The payload may be at most
  // 65533 bytes, since a larger length would not fit in the two bytes.
  const size_t n = payload.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Builds a 38-byte TIFF block in either byte order: an 8-byte header, a two-byte entry count, two
// 12-byte entries and a four-byte end. Type, count and value of the orientation entry are
// parameters so that tests can make that entry invalid while the rest stays the same. Tests also
// patch bytes by position, so the layout must not shift.
Bytes exif(bool little, uint16_t type, uint32_t count, uint16_t value) {
  auto u16 = [&](Bytes &b, uint16_t v) {
    if (little) {
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    } else {
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    }
  };
  // A 32-bit value is written as two 16-bit halves, whose order follows the byte order as well: 8
  // becomes 08 00 00 00 in little-endian and 00 00 00 08 in big-endian.
  auto u32 = [&](Bytes &b, uint32_t v) {
    if (little) {
      u16(b, uint16_t(v));
      u16(b, uint16_t(v >> 16));
    } else {
      u16(b, uint16_t(v >> 16));
      u16(b, uint16_t(v));
    }
  };
  Bytes b;
  b.insert(b.end(), little ? std::initializer_list<uint8_t>{'I', 'I'}
                           : std::initializer_list<uint8_t>{'M', 'M'});
  u16(b, 42);
  // The first directory starts at offset 8, directly after the header. That puts its entry count
  // at bytes 8 and 9, which the damaged variants overwrite.
  u32(b, 8);
  u16(b, 2);  // two entries: the width, then the orientation
  u16(b, 256);
  u16(b, 3);
  u32(b, 1);
  u32(b, 64);
  u16(b, 274);
  u16(b, type);
  u32(b, count);
  // A 16-bit value sits in the first two bytes of the four-byte value field in both byte orders,
  // so the padding always follows it.
  u16(b, value);
  u16(b, 0);
  // A next-directory offset of 0 ends the chain.
  u32(b, 0);
  return b;
}

// The rows show that the third byte must be FF as well: FF D8 alone is too short to be claimed,
// and FF D8 00 is turned down.
TEST(JpegProbe, Table) {
  const struct {
    Bytes bytes;
    int claimed;
  } rows[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, 1},
      {{0xFF, 0xD8, 0x00, 0xE0}, 0},
      {{0xFF, 0xD8}, 0},
      {{0xFF, 0xD9, 0xFF}, 0},
      {{}, 0},
  };
  for (const auto &r : rows) {
    Input in(r.bytes);
    EXPECT_EQ(LumoraJpeg_probe(in.s), r.claimed) << r.bytes.size();
    uint8_t b[8];
    // The probe must leave the stream at its start. The rows are shorter than 8 bytes, so a read
    // of 8 returns the full row length only if nothing was consumed, and an empty stream returns
    // -1.
    EXPECT_EQ(ZynStream_read(in.s, b, 8), int(r.bytes.size()) > 0 ? int(r.bytes.size()) : -1);
  }
}

// Baseline files from cjpeg decode as djpeg -dct fast -nosmooth decodes them, and files from a
// bare encode as a bare decode with the reader's settings does.
TEST(JpegDecode, EqualsDjpegAndABareDecode) {
  if (!haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  TempDir dir;
  // Neither 67 nor 45 is a multiple of 8 or 16, so the right and bottom edges end in partly filled
  // blocks, at full and at halved chroma resolution.
  writeFile(dir.file("in.ppm"), ppm(67, 45));
  const struct {
    const char *name, *args;
  } rows[] = {{"420", "-sample 2x2"},
              {"444", "-sample 1x1"},
              {"gray", "-grayscale"},
              {"restart", "-restart 1"},
              {"progressive", "-progressive"}};
  for (const auto &r : rows) {
    const std::string jpg = dir.file(std::string(r.name) + ".jpg");
    ASSERT_EQ(
        run(std::string("cjpeg -quality 85 ") + r.args + " " + dir.file("in.ppm") + " > " + jpg),
        0);
    ASSERT_EQ(run("djpeg -dct fast -nosmooth -ppm " + jpg + " > " + jpg + ".ppm"), 0);
    Pnm want;
    ASSERT_TRUE(parsePnm(readFile(jpg + ".ppm"), &want)) << r.name;
    LumoraBitmap *b = LumoraBitmap_newRGB();
    EXPECT_EQ(load(readFile(jpg), b), 0) << r.name;
    const std::vector<uint8_t> got = pixelsOf(b);
    std::vector<uint8_t> expected;
    for (uint16_t v : want.samples) {
      // djpeg writes the grayscale file with one channel, while the bitmap is RGB, so a gray
      // sample v is expected as v, v, v.
      for (int k = 0; k < (want.channels == 1 ? 3 : 1); k++) expected.push_back(uint8_t(v));
    }
    EXPECT_EQ(got, expected) << r.name;
    LumoraBitmap_release(b);
  }
  const Bytes jpeg = bareEncode(40, 30);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(jpeg, b), 0);
  EXPECT_EQ(pixelsOf(b), bareDecode(jpeg));
  LumoraBitmap_release(b);
}

// The expected n is the smallest number of eighths whose result still covers the target. For 1600
// to 300 the need is 300 * 8 / 1600 = 1.5, so 2. Stretching to 100x600 needs 0.5 across and 4 down
// and takes the larger, 4, while letterboxing follows the smaller and gives 1. One extra pixel
// matters: 200 wide needs exactly 1, but 201 needs slightly more and gets 2.
TEST(JpegDecode, DctScaleChoice) {
  using lumoracodecs::detail::jpegDctScale;
  const struct {
    int64_t sw, sh, dw, dh;
    int32_t mode;
    int n;
  } rows[] = {
      {1600, 1200, 300, 225, LUMORA_SCALE_LETTERBOX, 2},
      {1600, 1200, 1600, 1200, LUMORA_SCALE_LETTERBOX, 8},
      {1600, 1200, 100, 600, LUMORA_SCALE_STRETCH, 4},
      {1600, 1200, 100, 600, LUMORA_SCALE_LETTERBOX, 1},
      {1600, 1200, 200, 150, LUMORA_SCALE_CROP, 1},
      {1600, 1200, 201, 150, LUMORA_SCALE_CROP, 2},
      {1600, 1200, 0, 0, LUMORA_SCALE_CROP, 8},
      {800, 800, 100, -1, LUMORA_SCALE_NONE, 1},
      {800, 800, 100, -1, LUMORA_SCALE_CROP, 8},
      {7, 7, 1, 1, LUMORA_SCALE_CROP, 2},
  };
  // A target of 0x0 keeps the full 8. A height of -1 is disregarded in mode NONE, where 800 to 100
  // gives 1, but in mode CROP it also leaves the scale at 8.
  for (const auto &r : rows) {
    EXPECT_EQ(jpegDctScale(r.sw, r.sh, r.dw, r.dh, r.mode), r.n)
        << r.sw << "x" << r.sh << " to " << r.dw << "x" << r.dh << " mode " << r.mode;
  }
  // Where the scaled size is the target, the pixels are the library's own at that scale.
  const Bytes jpeg = bareEncode(160, 120);
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> quarter = bareDecode(jpeg, 2, &w, &h);
  ASSERT_EQ(w, 40);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  // 40x30 is exactly 2/8 of 160x120, so no resampling is left to do after the DCT scaling and the
  // pixels can be compared for equality.
  LumoraFormatOptions_setWidth(o, 40);
  LumoraFormatOptions_setHeight(o, 30);
  LumoraFormatOptions_setScaleMode(o, LUMORA_SCALE_LETTERBOX);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(jpeg, b, o), 0);
  EXPECT_EQ(pixelsOf(b), quarter);
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

TEST(JpegDecode, CutEmptyBrokenAndRefused) {
  const Bytes jpeg = bareEncode(256, 192);
  // The minimum size keeps the later damage where it is meant to be: a cut at three quarters falls
  // at byte 3000 or beyond, past the headers, and overwriting bytes 20 to 199 stays inside the
  // array.
  ASSERT_GT(jpeg.size(), 4000u);
  // This runs before the capture starts, so anything it logs stays out of the text that has to be
  // empty at the end.
  LumoraFormatsDB_get();
  LogCapture log;
  // Cut in its scan data: the whole picture still comes.
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 4), b), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 256);
  // Empty and broken input fail, and nothing is printed.
  Input empty(Bytes{});
  EXPECT_EQ(LumoraBitmap_load(b, empty.s, nullptr), -1);
  Bytes broken = jpeg;
  // The SOI marker and the JFIF segment fill bytes 0 to 19, so the damage starts at the first
  // quantization table and runs over the frame header too. The signature survives, which means the
  // failure comes from the JPEG reader and not from the probe.
  for (size_t i = 20; i < 200; i++) broken[i] = 0x55;
  EXPECT_NE(load(broken, b), 0);
  // Forty bytes end in the middle of the first quantization table, before any picture size has
  // been read.
  EXPECT_EQ(load(Bytes(jpeg.begin(), jpeg.begin() + 40), b), -1);
  EXPECT_EQ(log.text(), "");
  LumoraBitmap_release(b);

  // A refusing size callback: the bitmap is not touched.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(
      o, [](LumoraFormatOptions *, LumoraDecoderState *) { return 1; });
  // A new bitmap is needed here, because b already has a width of 256 from the cut file. A width
  // of 0 after the refusal shows that the callback is asked before the bitmap gets its size.
  LumoraBitmap *c = LumoraBitmap_newRGB();
  EXPECT_NE(load(jpeg, c, o), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(c), 0);
  LumoraBitmap_release(c);
  LumoraFormatOptions_release(o);

  // A size-only bitmap learns the size and gets no pixels.
  LumoraBitmap *s = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(load(jpeg, s), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(s), 256);
  LumoraBitmap_release(s);
}

TEST(JpegDecode, CmykThroughTheTransformer) {
  // A CMYK JPEG as ImageMagick writes it (Adobe, inverted); pure cyan on the left half.
  if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  ASSERT_EQ(run("convert -size 16x8 xc:cyan -colorspace CMYK -quality 95 " + dir.file("c.jpg")), 0);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(readFile(dir.file("c.jpg")), b), 0);
  const std::vector<uint8_t> px = pixelsOf(b);
  // The size is asserted before indexing. The colour limits are loose because the values pass
  // through lossy coding and a CMYK conversion.
  ASSERT_EQ(px.size(), 16u * 8 * 3);
  EXPECT_LT(px[0], 30);
  EXPECT_GT(px[1], 220);
  EXPECT_GT(px[2], 220);
  LumoraBitmap_release(b);
  // Transcoded directly (four-component rows into the encoder's rgba input), and through the
  // temporary bitmap: both come out as cyan three-component JPEGs.
  for (float angle : {0.0f, 180.0f}) {
    Input in(readFile(dir.file("c.jpg")));
    Output out(-1, true);
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setAngle(o, angle);
    ASSERT_EQ(LumoraFormatsDB_transcode(in.s, out.s, o), 0) << angle;
    // The flush comes before out.bytes is read, so that bytes still buffered in the stream are
    // included.
    ZynStream_flush(out.s);
    LumoraFormatOptions_release(o);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> t = bareDecode(out.bytes, 8, &w, &h);
    // The index below assumes 16 pixels per row: (4 * 16 + 8) * 3 = 216 is row 4, column 8.
    // Another width would make it point at a different pixel, so the test stops here on a
    // mismatch.
    ASSERT_EQ(w, 16);
    const size_t middle = (4 * 16 + 8) * 3;  // the turn about integer centres leaves an edge black
    EXPECT_LT(t[middle], 30) << angle;
    EXPECT_GT(t[middle + 1], 220) << angle;
    EXPECT_GT(t[middle + 2], 220) << angle;
  }
}

// An orientation counts only as a single value of type 3 between 1 and 8; otherwise the result is
// 0. The type 4 row is little-endian, so its field would read as 6 even as a 32-bit number, which
// shows that the type itself is what rejects it.
TEST(JpegApp1, ExifOrientation) {
  const struct {
    Bytes data;
    int32_t orientation;
  } rows[] = {
      {exif(false, 3, 1, 6), 6},    {exif(true, 3, 1, 8), 8},  {exif(false, 3, 1, 9), 0},
      {exif(true, 3, 1, 65535), 0}, {exif(false, 3, 2, 6), 0}, {exif(true, 4, 1, 6), 0},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(LumoraExif_getOrientation(r.data.data(), r.data.size()), r.orientation);
  }
  // Offsets and counts past the end.
  Bytes far = exif(false, 3, 1, 6);
  far[4] = 0xFF;  // first directory at 0xFF000008
  EXPECT_EQ(LumoraExif_getOrientation(far.data(), far.size()), 0);
  Bytes many = exif(true, 3, 1, 6);
  // The valid orientation entry is still in the data, yet 0 is expected: a count larger than the
  // block can hold rejects the directory instead of being cut down to the entries that fit.
  many[8] = 0xFF;
  many[9] = 0xFF;  // 65535 entries
  EXPECT_EQ(LumoraExif_getOrientation(many.data(), many.size()), 0);
  Bytes none = exif(true, 3, 1, 6);
  none[8] = none[9] = 0;
  EXPECT_EQ(LumoraExif_getOrientation(none.data(), none.size()), 0);
  // Seven bytes are fewer than the 8-byte header needs.
  EXPECT_EQ(LumoraExif_getOrientation(far.data(), 7), 0);
  Bytes odd = exif(true, 3, 1, 6);
  odd[0] = 'X';
  EXPECT_EQ(LumoraExif_getOrientation(odd.data(), odd.size()), 0);

  // Through a file: big- and little-endian; a segment length below 2 fails the read.
  const Bytes jpeg = bareEncode(16, 16);
  for (bool little : {false, true}) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes e = exif(little, 3, 1, 6);
    payload.insert(payload.end(), e.begin(), e.end());
    LumoraBitmap *b = LumoraBitmap_newRGB();
    EXPECT_EQ(load(withApp1(jpeg, payload), b), 0);
    EXPECT_EQ(LumoraBitmap_getOrientation(b), 6);
    LumoraBitmap_release(b);
  }
  // Built by hand because withApp1 computes a correct length, which is never below 2. A length of
  // 1 would not even cover the length field itself.
  Bytes shortSegment(jpeg.begin(), jpeg.begin() + 2);
  shortSegment.insert(shortSegment.end(), {0xFF, 0xE1, 0x00, 0x01});
  shortSegment.insert(shortSegment.end(), jpeg.begin() + 2, jpeg.end());
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(shortSegment, b), -1);
  LumoraBitmap_release(b);
  if (haveTool("exiftool")) {
    TempDir dir;
    writeFile(dir.file("e.jpg"), jpeg);
    // The # after the tag name makes exiftool take 3 as the stored number and not as a description
    // to look up.
    ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=3 " + dir.file("e.jpg")), 0);
    LumoraBitmap *t = LumoraBitmap_newRGB();
    EXPECT_EQ(load(readFile(dir.file("e.jpg")), t), 0);
    EXPECT_EQ(LumoraBitmap_getOrientation(t), 3);
    LumoraBitmap_release(t);
  }
}

// The text in extra lands inside the opening Description tag, so it has to be attributes, with a
// leading blank when top is true. With top false the packet stays well-formed XML but lacks one of
// the values the parser requires.
std::string pano(const std::string &extra, bool top = true) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' GPano:UsePanoramaViewer='False' "
         "GPano:ProjectionType='EQUIRECTANGULAR' GPano:CroppedAreaImageWidthPixels='4000' "
         "GPano:CroppedAreaImageHeightPixels='2000' GPano:FullPanoWidthPixels='8000' "
         "GPano:FullPanoHeightPixels='4000' GPano:CroppedAreaLeftPixels='10' " +
         std::string(top ? "GPano:CroppedAreaTopPixels='20'" : "") + extra +
         "/></rdf:RDF></x:xmpmeta>";
}

// The blocks share one x, so they also test what a parse does to values left by an earlier one.
// Two kinds of failure are told apart: missing or negative values return -1 silently, while
// malformed XML returns -1 and logs its position.
TEST(JpegApp1, XmpPackets) {
  LumoraBitmapXmp *x = LumoraBitmapXmp_new();
  {
    LogCapture log;
    const std::string p = pano("");
    EXPECT_EQ(LumoraXmp_parse(x, p.data(), p.size()), 0);
    EXPECT_EQ(x->usePanoramaViewer, 1);  // "False" leaves it at 1
    EXPECT_EQ(x->projection, 1);
    EXPECT_EQ(x->croppedWidth, 4000);
    EXPECT_EQ(x->fullHeight, 4000);
    EXPECT_EQ(x->croppedTop, 20);
    EXPECT_EQ(log.count("XMP: pano=1 cropped=4000x2000 full=8000x4000 offset=10,20"), 1)
        << log.text();
  }
  {
    LogCapture log;
    const std::string p = pano("", false);
    EXPECT_EQ(LumoraXmp_parse(x, p.data(), p.size()), -1);
    const std::string negative = pano(" GPano:CroppedAreaTopPixels='-4'", false);
    EXPECT_EQ(LumoraXmp_parse(x, negative.data(), negative.size()), -1);
    const std::string element =
        "<r xmlns:GPano='g'><GPano:CroppedAreaTopPixels>5</GPano:CroppedAreaTopPixels></r>";
    EXPECT_EQ(LumoraXmp_parse(x, element.data(), element.size()), -1);
    // x held 20 here after the first block, so -1 shows that earlier values do not survive a new
    // parse, and that a number given as element text is not picked up.
    EXPECT_EQ(x->croppedTop, -1);
    EXPECT_EQ(log.text(), "");
  }
  {
    LogCapture log;
    const std::string p = pano("");
    EXPECT_EQ(LumoraXmp_parse(x, p.data(), 60), -1);
    EXPECT_EQ(log.count("XMP parsing error at 1:"), 1) << log.text();
  }
  LumoraBitmapXmp_release(x);

  // Through a file: NUL padding and a form feed are read; a failed parse attaches nothing.
  const Bytes jpeg = bareEncode(16, 16);
  auto packet = [](const std::string &text) {
    const std::string id = "http://ns.adobe.com/xap/1.0/";
    Bytes b(id.begin(), id.end());
    // The identifier is separated from the XML by a NUL, which the string's iterators do not
    // include, so it is added by hand.
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  Bytes padded = packet(pano(""));
  padded.insert(padded.end(), 10, 0);
  // A form feed between two attributes reads as a blank.
  std::string fed = pano("");
  // The search text begins with the blank, so the blank is the character replaced and the
  // attribute name stays whole. XML 1.0 does not allow a form feed, so the packet parses only if
  // the reader turns it into a blank first.
  fed[fed.find(" GPano:FullPanoWidthPixels")] = '\f';
  const struct {
    Bytes payload;
    bool attached;
  } rows[] = {{padded, true},
              {packet(fed), true},
              {packet(pano("").substr(0, 80)), false},
              {packet(pano("", false)), false}};
  for (const auto &r : rows) {
    LumoraBitmap *b = LumoraBitmap_newRGB();
    LogCapture quiet;
    // The load succeeds in all four rows: a bad XMP packet costs the panorama data, not the
    // picture.
    EXPECT_EQ(load(withApp1(jpeg, r.payload), b), 0);
    EXPECT_EQ(LumoraBitmap_getXmp(b) != nullptr, r.attached) << r.payload.size();
    if (r.attached) {
      EXPECT_EQ(LumoraBitmap_getXmp(b)->fullWidth, 8000);
    }
    LumoraBitmap_release(b);
  }
}

Bytes write(LumoraBitmap *b, LumoraFormatOptions *o) {
  Output out(-1, true);
  EXPECT_EQ(LumoraJpeg_write(b, out.s, o), 0);
  ZynStream_flush(out.s);
  return out.bytes;
}

// Quality 100 without chroma subsampling, on an 8x8 block of a single colour, keeps the coding
// loss within the tolerance of 2, so a larger difference points at the blending. With alpha 128
// over white, a channel of 0 becomes 255 * 127 / 255 = 127. Premultiplied red 128 gains the same
// 127 and reaches 255.
TEST(JpegWrite, FlatteningTable) {
  LumoraFormatOptions *white = LumoraFormatOptions_new();
  LumoraFormatOptions_setBackground(white, 0xFFFFFFFFu);
  LumoraFormatOptions_setQuality(white, 100);
  LumoraFormatOptions_setSubsampling(white, 0);
  const struct {
    LumoraColorMode mode;
    std::vector<uint8_t> pixel;
    LumoraFormatOptions *options;
    std::vector<int> want;
  } rows[] = {
      {LUMORA_MODE_RGBA, {255, 0, 0, 128}, white, {255, 127, 127}},
      {LUMORA_MODE_RGBA, {255, 0, 0, 0}, white, {255, 255, 255}},
      {LUMORA_MODE_RGBA, {10, 200, 30, 255}, white, {10, 200, 30}},
      {LUMORA_MODE_ARGB, {128, 255, 0, 0}, white, {255, 127, 127}},
      {LUMORA_MODE_RGBA_PREMUL, {128, 0, 0, 128}, white, {255, 127, 127}},
      {LUMORA_MODE_ARGB_PREMUL, {0, 0, 0, 0}, white, {255, 255, 255}},
      {LUMORA_MODE_RGBA, {255, 0, 0, 0}, nullptr, {0, 0, 0}},
      {LUMORA_MODE_BGRA, {0, 0, 255, 128}, white, {255, 127, 127}},
      {LUMORA_MODE_BGR, {30, 200, 10}, white, {10, 200, 30}},
      {LUMORA_MODE_GRAY_ALPHA, {0, 128}, white, {127, 127, 127}},
  };
  for (const auto &r : rows) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 64; i++) px.insert(px.end(), r.pixel.begin(), r.pixel.end());
    LumoraBitmap *b = anyModeBitmap(r.mode, 8, 8, px);
    LumoraFormatOptions *o = r.options;
    LumoraFormatOptions *q100 = nullptr;
    // The row without options still needs the high quality to meet the tolerance, so it gets its
    // own set with no background. Fully transparent red then comes out black, which shows that the
    // hidden colour does not leak through.
    if (!o) {
      q100 = LumoraFormatOptions_new();
      LumoraFormatOptions_setQuality(q100, 100);
      LumoraFormatOptions_setSubsampling(q100, 0);
      o = q100;
    }
    const Bytes jpeg = write(b, o);
    const std::vector<uint8_t> back = bareDecode(jpeg);
    ASSERT_EQ(back.size(), 8u * 8 * 3);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(back[k], r.want[k], 2) << "mode " << r.mode << " " << k;
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(q100);
  }
  LumoraFormatOptions_release(white);

  // Indexed bitmaps go out in their palette's colours.
  LumoraBitmap *indexed = makeBitmap(LUMORA_MODE_INDEXED, 8, 8, std::vector<uint8_t>(64, 1));
  // The palette is edited in place and is not released here; only the bitmap is. Index 1, which
  // fills the picture, becomes blue.
  LumoraPalette *p = LumoraBitmap_getPalette(indexed);
  LumoraPalette_setCount(p, 2);
  LumoraPalette_setEntry(p, 1, 0, 0, 255);
  const std::vector<uint8_t> blue = bareDecode(write(indexed, nullptr));
  EXPECT_LT(blue[0], 8);
  EXPECT_GT(blue[2], 240);
  LumoraBitmap_release(indexed);
}

// The writer's bytes equal a bare encode with its settings: quality 89 without and 90 with
// optimised Huffman tables, subsampling 0 and 1.
TEST(JpegWrite, EqualsABareEncode) {
  const std::vector<uint8_t> px = picture(48, 32);
  LumoraBitmap *b = makeBitmap(LUMORA_MODE_RGB, 48, 32, px);
  for (int quality : {89, 90}) {
    for (int sub : {-1, 0, 1}) {
      LumoraFormatOptions *o = LumoraFormatOptions_new();
      LumoraFormatOptions_setQuality(o, quality);
      LumoraFormatOptions_setSubsampling(o, sub);
      const Bytes ours = write(b, o);
      LumoraFormatOptions_release(o);

      jpeg_compress_struct c;
      jpeg_error_mgr err;
      c.err = jpeg_std_error(&err);
      jpeg_create_compress(&c);
      unsigned char *out = nullptr;
      unsigned long size = 0;
      jpeg_mem_dest(&c, &out, &size);
      c.image_width = 48;
      c.image_height = 32;
      c.input_components = 3;
      c.in_color_space = JCS_RGB;
      jpeg_set_defaults(&c);
      jpeg_set_quality(&c, quality, FALSE);
      c.optimize_coding = quality > 89;
      if (sub >= 0) {
        // Subsampling 0 gives luma the same 1x1 sampling as chroma, and 1 gives it 2x2. With -1
        // the factors from jpeg_set_defaults stay, which are also 2x2 for this colour space. The
        // factors must be set after the defaults, which would overwrite them.
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sub == 0 ? 1 : 2;
        for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
      }
      jpeg_start_compress(&c, TRUE);
      for (int y = 0; y < 32; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + y * 48 * 3);
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
      EXPECT_EQ(ours, Bytes(out, out + size)) << quality << " " << sub;
      free(out);
      jpeg_destroy_compress(&c);
    }
  }
  // A short write fails.
  Output full(100);
  EXPECT_EQ(LumoraJpeg_write(b, full.s, nullptr), -1);
  LumoraBitmap_release(b);
}

// Reads a JPEG's header: size, progression, and the markers in order.
struct Header {
  int32_t width = 0, height = 0;
  bool progressive = false;
  std::vector<int> markers;
};

Header headerOf(const Bytes &jpeg) {
  Header h;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  // Markers have to be requested before jpeg_read_header, which otherwise skips their contents
  // without listing them. The 0xFFFF limit is large enough for a whole segment.
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; m++) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  h.width = int32_t(d.image_width);
  h.height = int32_t(d.image_height);
  // This is true for a file with more than one scan, which includes progressive files.
  h.progressive = jpeg_has_multiple_scans(&d);
  // The list belongs to the decompressor, so the codes are copied out before it is destroyed.
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) h.markers.push_back(m->marker);
  jpeg_destroy_decompress(&d);
  return h;
}

Bytes transcode(const Bytes &jpeg, LumoraFormatOptions *o) {
  Input in(jpeg);
  Output out(-1, true);
  EXPECT_EQ(LumoraFormatsDB_transcode(in.s, out.s, o), 0);
  ZynStream_flush(out.s);
  return out.bytes;
}

TEST(JpegTranscode, ProgressionMarkersAndAngle) {
  // A source with a comment, EXIF, ICC and its own JFIF header, in that order after JFIF.
  Bytes src = bareEncode(64, 48, 85, true);
  auto segment = [](int marker, const std::string &data) {
    Bytes b = {0xFF, uint8_t(marker), uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  Bytes extra = segment(0xFE, "a comment");
  // The explicit length of 8 keeps the two NUL bytes; without it the string would end after
  // "Exif".
  for (const Bytes &s :
       {segment(0xE1, std::string("Exif\0\0MM", 8)), segment(0xE2, "ICC_PROFILE")}) {
    extra.insert(extra.end(), s.begin(), s.end());
  }
  src.insert(src.begin() + 20, extra.begin(), extra.end());  // after SOI and the 18-byte APP0

  LumoraFormatOptions *o = LumoraFormatOptions_new();
  // With untouched options the output follows the source: it stays progressive and keeps the
  // comment, EXIF and ICC segments in order. The single APP0 shows that the source's JFIF header
  // is not copied in beside the encoder's own.
  Header h = headerOf(transcode(src, o));
  EXPECT_TRUE(h.progressive);
  EXPECT_EQ(h.markers, (std::vector<int>{JPEG_APP0, JPEG_COM, JPEG_APP0 + 1, JPEG_APP0 + 2}));
  LumoraFormatOptions_setProgressive(o, 0);
  // Marker copy 1 keeps just the comment and 0 keeps none of the added segments; the JFIF header
  // appears either way. The options object is reused to the end of the test, so settings pile up
  // until they are changed again.
  LumoraFormatOptions_setMarkerCopy(o, 1);
  h = headerOf(transcode(src, o));
  EXPECT_FALSE(h.progressive);
  EXPECT_EQ(h.markers, (std::vector<int>{JPEG_APP0, JPEG_COM}));
  LumoraFormatOptions_setMarkerCopy(o, 0);
  EXPECT_EQ(headerOf(transcode(src, o)).markers, (std::vector<int>{JPEG_APP0}));

  // A smaller size, then the same turned by 90 degrees: the sides swap.
  LumoraFormatOptions_setWidth(o, 32);
  LumoraFormatOptions_setHeight(o, 24);
  h = headerOf(transcode(src, o));
  EXPECT_EQ(h.width, 32);
  EXPECT_EQ(h.height, 24);
  LumoraFormatOptions_setAngle(o, 90);
  LumoraFormatOptions_setResizable(o, 1);
  LumoraFormatOptions_setAdjustMode(o, 2);
  h = headerOf(transcode(src, o));
  EXPECT_EQ(h.width, 24);
  EXPECT_EQ(h.height, 32);
  // The angle goes back to 0 so that blur is tested without a turn, and the width is 32 again.
  LumoraFormatOptions_setAngle(o, 0);
  LumoraFormatOptions_setBlur(o, 2);
  h = headerOf(transcode(src, o));
  EXPECT_EQ(h.width, 32);

  // A short write fails.
  Input in(src);
  Output full(200);
  LumoraFormatOptions_setBlur(o, 0);
  EXPECT_NE(LumoraFormatsDB_transcode(in.s, full.s, o), 0);
  LumoraFormatOptions_release(o);
}

}  // namespace

TEST(JpegTranscode, AHeaderClaimingAHugeMultiScanPictureFailsWithinTheWorkingMemory) {
  // A 172-byte progressive file whose frame claims a picture the library would hold whole.
  const Bytes jpeg = {
      0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x06, 0xff, 0xff, 0xff, 0xff, 0x08, 0x07,
      0x07, 0x07, 0x09, 0xff, 0xff, 0xff, 0xff, 0x14, 0x0d, 0x0c, 0x0b, 0x0b, 0x0c, 0x19, 0x12,
      0x13, 0x0f, 0x14, 0x1d, 0x1a, 0x1f, 0x1e, 0x7a, 0x1d, 0x1a, 0x1c, 0x1c, 0x20, 0x24, 0x2e,
      0x27, 0x20, 0x22, 0x2c, 0x23, 0x00, 0x1c, 0x28, 0x37, 0x29, 0x2c, 0x30, 0x31, 0x34, 0x34,
      0x34, 0x1f, 0x27, 0x39, 0x3d, 0x38, 0x32, 0x3c, 0x2e, 0x33, 0x34, 0x32, 0xff, 0xc2, 0x00,
      0x0b, 0x08, 0xff, 0x17, 0x3b, 0x26, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x16, 0x00,
      0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x04, 0x05, 0x06, 0x7a, 0x11, 0x5f, 0xff, 0xc4, 0x00, 0x16, 0x10, 0x00, 0x03, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
      0x03, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x05, 0x02, 0x58, 0x8b, 0x11, 0x62,
      0x2c, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0a,
      0x31, 0x0c, 0x14, 0x0d, 0x0c, 0x0b, 0x0b,
  };
  // This comes before the first memory reading, so what it allocates counts towards the baseline.
  LumoraFormatsDB_get();
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setMaxSize(o, 96, 96);
  LumoraFormatOptions_setAngle(o, 90.0f);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  Input in(jpeg);
  Output out(-1, true);
  EXPECT_NE(LumoraFormatsDB_transcode(in.s, out.s, o), 0);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  // The transcoder has already read from the first Input, so the plain load gets a stream of its
  // own. Both ways in must refuse the picture.
  Input again(jpeg);
  EXPECT_NE(LumoraBitmap_load(b, again.s, o), 0);
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak so far and never falls, so memory that was taken and freed again between
  // the two readings still counts. The limit is 1200 * 1024 kilobytes, a little under 1.2 GiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1200L * 1024);  // kilobytes
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}
