// The "webp" format: the RIFF check, decoding lossy, lossless and alpha files from cwebp against a
// bare libwebp decode (and dwebp), cropping and scaling by the decoder, the modes it takes, cut
// files, and the writer with its effort table.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/options.h"
#include "lumora/webpcodec.h"

using namespace codectest;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

namespace {

// Builds a synthetic gradient and runs it through the webp reader and writer, then repeats the
// same work with plain libwebp calls and compares the bytes. The expectations are exact equality
// with no tolerance, so the reference calls must use the same decoder and encoder settings as the
// codec. Files for the decoding comparison come from the external tools and are skipped without
// them, while the mode and cut-file cases feed the writer's own output back to the reader.
// Bitmaps, options and libwebp buffers are released by hand in the tests.
std::vector<uint8_t> picture(int32_t w, int32_t h, int channels) {
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      px.insert(px.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x ^ y) * 8)});
      if (channels == 4) px.push_back(uint8_t(x < w / 2 ? 255 : 128));
    }
  }
  return px;
}

// Lays out 16 bytes with no payload: the size goes in little-endian, so 100 becomes 64 00 00 00 in
// hex, and kind is the fourth character of the chunk tag.
Bytes header(uint32_t riff, uint8_t kind) {
  Bytes b = {'R',
             'I',
             'F',
             'F',
             uint8_t(riff),
             uint8_t(riff >> 8),
             uint8_t(riff >> 16),
             uint8_t(riff >> 24),
             'W',
             'E',
             'B',
             'P',
             'V',
             'P',
             '8',
             kind};
  return b;
}

TEST(WebpProbe, RiffCheck) {
  const struct {
    uint32_t size;
    uint8_t kind;
    // The bounds are tested from both sides: 7 is refused and 8 taken, 2147483639 taken and
    // 2147483640 refused. The largest accepted size plus the 8 bytes before it is 2147483647, the
    // int32 maximum. The 'X' row at size 100 shows that the refusal at 2147483640 is due to the
    // size and not the tag.
    int claimed;
  } rows[] = {{7, ' ', 0},   {8, ' ', 1},   {2147483639u, 'L', 1}, {2147483640u, 'X', 0},
              {100, 'X', 1}, {100, 'Y', 0}, {100, 'l', 0},         {0xFFFFFFFFu, ' ', 0}};
  for (const auto &r : rows) {
    Input in(header(r.size, r.kind));
    EXPECT_EQ(LumoraWebp_probe(in.s), r.claimed) << r.size << " " << r.kind;
    uint8_t b[16];
    // The probe must leave the stream where it was, so the whole header can still be read
    // afterwards.
    EXPECT_EQ(ZynStream_read(in.s, b, 16), 16);
  }
  Input shortOne(Bytes{'R', 'I', 'F', 'F'});
  EXPECT_EQ(LumoraWebp_probe(shortOne.s), 0);
}

// Wraps the bytes in a new input per call, so the same file can be loaded repeatedly, also into a
// bitmap that already holds an earlier result.
int load(const Bytes &bytes, LumoraBitmap *b, LumoraFormatOptions *o = nullptr) {
  Input in(bytes);
  return LumoraBitmap_load(b, in.s, o);
}

// A bare decode with the reader's settings at quality 85 into rgb or rgba, cropped and scaled.
std::vector<uint8_t> bare(const Bytes &webp, bool alpha, int cx = 0, int cy = 0, int cw = 0,
                          int ch = 0, int sw = 0, int sh = 0) {
  WebPDecoderConfig c;
  WebPInitDecoderConfig(&c);
  // Lossy files store chroma at half resolution, and the smoothing upsampler would give different
  // colours from the plain one, so this has to match the reader.
  c.options.no_fancy_upsampling = 1;
  // A width of 0 leaves the step off. With both steps on, libwebp crops first and scales the
  // cropped part.
  if (cw > 0) {
    c.options.use_cropping = 1;
    c.options.crop_left = cx;
    c.options.crop_top = cy;
    c.options.crop_width = cw;
    c.options.crop_height = ch;
  }
  if (sw > 0) {
    c.options.use_scaling = 1;
    c.options.scaled_width = sw;
    c.options.scaled_height = sh;
  }
  c.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  EXPECT_EQ(WebPDecode(webp.data(), webp.size(), &c), VP8_STATUS_OK);
  // The output size is the one after cropping and scaling, and a buffer libwebp allocates itself
  // has no row padding. A 32 by 24 rgb result is thus 32 * 24 * 3 = 2304 bytes.
  const size_t n = size_t(c.output.width) * c.output.height * (alpha ? 4 : 3);
  std::vector<uint8_t> px(c.output.u.RGBA.rgba, c.output.u.RGBA.rgba + n);
  WebPFreeDecBuffer(&c.output);
  return px;
}

TEST(WebpDecode, CwebpFilesEqualABareDecode) {
  if (!haveTool("cwebp") || !haveTool("dwebp")) GTEST_SKIP() << "webp tools missing";
  TempDir dir;
  const std::vector<uint8_t> rgb = picture(64, 48, 3), rgba = picture(64, 48, 4);
  writeFile(dir.file("in.ppm"),
            pnmBytes("P6", 64, 48, 255, std::vector<uint16_t>(rgb.begin(), rgb.end())));
  // An rgba PNG for the alpha file, written by libwebp's own tool chain through a PAM.
  std::string pam = "P7\nWIDTH 64\nHEIGHT 48\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes pamBytes(pam.begin(), pam.end());
  pamBytes.insert(pamBytes.end(), rgba.begin(), rgba.end());
  writeFile(dir.file("in.pam"), pamBytes);
  ASSERT_EQ(run("cwebp -quiet -q 80 " + dir.file("in.ppm") + " -o " + dir.file("lossy.webp")), 0);
  ASSERT_EQ(run("cwebp -quiet -lossless " + dir.file("in.ppm") + " -o " + dir.file("ll.webp")), 0);
  // The alpha file is optional: if pamtopng is absent or fails, cwebp is not run on its output and
  // the alpha checks below are left out without failing the test.
  const bool haveAlpha =
      run("pamtopng " + dir.file("in.pam") + " > " + dir.file("a.png") + " 2>/dev/null") == 0 &&
      run("cwebp -quiet -q 80 " + dir.file("a.png") + " -o " + dir.file("alpha.webp")) == 0;

  for (const char *name : {"lossy", "ll"}) {
    const Bytes webp = readFile(dir.file(std::string(name) + ".webp"));
    LumoraBitmap *b = LumoraBitmap_newRGB();
    EXPECT_EQ(load(webp, b), 0) << name;
    EXPECT_EQ(pixelsOf(b), bare(webp, false)) << name;
    // Cropped and scaled by the decoder: half size, and the middle part stretched.
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setWidth(o, 32);
    LumoraFormatOptions_setHeight(o, 24);
    EXPECT_EQ(load(webp, b, o), 0);
    EXPECT_EQ(pixelsOf(b), bare(webp, false, 0, 0, 0, 0, 32, 24)) << name;
    LumoraFormatOptions_setWidth(o, 48);
    LumoraFormatOptions_setHeight(o, 48);
    // The 48 by 48 target keeps the full height of the 64 by 48 image and drops 16 columns, 8 on
    // either side, which gives the crop origin (8, 0) expected below.
    LumoraFormatOptions_setScaleMode(o, LUMORA_SCALE_CROP);
    EXPECT_EQ(load(webp, b, o), 0);
    // The destination differs from the image's size, so the decoder is also asked to scale.
    EXPECT_EQ(pixelsOf(b), bare(webp, false, 8, 0, 48, 48, 48, 48)) << name;
    LumoraFormatOptions_release(o);
    LumoraBitmap_release(b);
  }
  // Lossless also equals dwebp's output and the source.
  ASSERT_EQ(run("dwebp -quiet " + dir.file("ll.webp") + " -ppm -o " + dir.file("ll.ppm")), 0);
  Pnm d;
  ASSERT_TRUE(parsePnm(readFile(dir.file("ll.ppm")), &d));
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_EQ(load(readFile(dir.file("ll.webp")), b), 0);
  EXPECT_EQ(pixelsOf(b), std::vector<uint8_t>(d.samples.begin(), d.samples.end()));
  EXPECT_EQ(pixelsOf(b), rgb);
  LumoraBitmap_release(b);
  if (haveAlpha) {
    const Bytes webp = readFile(dir.file("alpha.webp"));
    LumoraBitmap *a = LumoraBitmap_new();
    EXPECT_EQ(load(webp, a), 0);
    EXPECT_EQ(pixelsOf(a), bare(webp, true));
    EXPECT_EQ(pixelsOf(a)[3], 255);
    // Pixel 63 ends the first row, in the right half that picture gives alpha 128. The exact value
    // survives lossy colour because cwebp stores alpha losslessly by default.
    EXPECT_EQ(pixelsOf(a)[63 * 4 + 3], 128);
    LumoraBitmap_release(a);
  }
}

// Flushes before copying the bytes, so nothing still buffered in the stream is missing from the
// result.
Bytes encode(LumoraBitmap *b, LumoraFormatOptions *o = nullptr) {
  Output out(-1, true);
  EXPECT_EQ(LumoraWebp_write(b, out.s, o), 0);
  ZynStream_flush(out.s);
  return out.bytes;
}

TEST(WebpDecode, ModesCutFilesAndSizes) {
  LumoraBitmap *src = makeBitmap(LUMORA_MODE_RGB, 32, 16, picture(32, 16, 3));
  const Bytes webp = encode(src);
  LumoraBitmap_release(src);
  const struct {
    LumoraColorMode mode;
    bool ok;
  } rows[] = {{LUMORA_MODE_RGBA, true},        {LUMORA_MODE_ARGB, true},
              {LUMORA_MODE_RGBA_PREMUL, true}, {LUMORA_MODE_ARGB_PREMUL, true},
              {LUMORA_MODE_RGB, true},         {LUMORA_MODE_BGRA, false},
              {LUMORA_MODE_GRAY, false}};
  for (const auto &r : rows) {
    // Bitmaps of the bitmap's own size: memory bitmaps do not take every one of these modes.
    LumoraBitmap *b = anyModeBitmap(
        r.mode, 32, 16,
        std::vector<uint8_t>(size_t(32) * 16 * LumoraColorMode_bytesPerPixel(r.mode)));
    LogCapture log;
    Input in(webp);
    EXPECT_EQ(LumoraBitmap_loadInto(b, in.s, LUMORA_SCALE_STRETCH) == 0, r.ok) << r.mode;
    // Exactly one message for a refused mode shows that the load failed because of the mode and
    // not for some other reason.
    EXPECT_EQ(log.count("currently only support RGB, RGBA webp decoding"), r.ok ? 0 : 1) << r.mode;
    LumoraBitmap_release(b);
  }
  // A file shorter than its RIFF size fails; so does a header alone.
  LumoraBitmap *b = LumoraBitmap_newRGB();
  EXPECT_NE(load(Bytes(webp.begin(), webp.end() - 10), b), 0);
  // Sixteen bytes are as many as header() builds, enough for the probe but without any image data.
  EXPECT_NE(load(Bytes(webp.begin(), webp.begin() + 16), b), 0);
  // A size-only bitmap learns the size; a refusing size callback stops the read.
  LumoraBitmap *s = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(load(webp, s), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(s), 32);
  LumoraBitmap_release(s);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(
      o, [](LumoraFormatOptions *, LumoraDecoderState *) { return 1; });
  LumoraBitmap *c = LumoraBitmap_newRGB();
  EXPECT_NE(load(webp, c, o), 0);
  // The width is still 0, so the callback's refusal takes effect before the bitmap is resized.
  EXPECT_EQ(LumoraBitmap_getWidth(c), 0);
  LumoraBitmap_release(c);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(b);
}

TEST(WebpWrite, ModesEffortAndDwebp) {
  LumoraBitmap *rgba = makeBitmap(LUMORA_MODE_RGBA, 32, 16, picture(32, 16, 4));
  LumoraBitmap *gray = makeBitmap(LUMORA_MODE_GRAY, 4, 4, std::vector<uint8_t>(16, 9));
  LumoraBitmap *bgra = anyModeBitmap(LUMORA_MODE_BGRA, 4, 4, std::vector<uint8_t>(64, 9));
  for (LumoraBitmap *refused : {gray, bgra}) {
    Output out;
    LogCapture log;
    EXPECT_EQ(LumoraWebp_write(refused, out.s, nullptr), -1);
    EXPECT_EQ(log.count("currently only support RGB, RGBA webp encoding"), 1);
  }
  // The effort picks the method: bare encodes with those methods give the same bytes.
  const struct {
    int32_t effort;
    // Efforts 104 and 105 both give 6, the highest method libwebp accepts, and -1 gives 4,
    // libwebp's own default.
    int method;
  } rows[] = {{-1, 4}, {30, 2}, {104, 6}, {105, 6}, {0, 0}};
  const std::vector<uint8_t> px = picture(32, 16, 4);
  for (const auto &r : rows) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setEffort(o, r.effort);
    const Bytes ours = encode(rgba, o);
    LumoraFormatOptions_release(o);
    WebPConfig config;
    // The preset fills the whole config, so the method must be set after it or it would be
    // overwritten.
    WebPConfigPreset(&config, WEBP_PRESET_PHOTO, 85);
    config.method = r.method;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // The import reads this flag and the size to choose and allocate its buffer, so they are set
    // before it.
    pic.use_argb = 1;
    pic.width = 32;
    pic.height = 16;
    WebPMemoryWriter w;
    WebPMemoryWriterInit(&w);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &w;
    WebPPictureImportRGBA(&pic, px.data(), 32 * 4);
    WebPEncode(&config, &pic);
    EXPECT_EQ(ours, Bytes(w.mem, w.mem + w.size)) << r.effort;
    // The writer's memory does not belong to the picture, so both need their own release.
    WebPMemoryWriterClear(&w);
    WebPPictureFree(&pic);
  }
  // dwebp reads what was written; a short write fails.
  if (haveTool("dwebp")) {
    TempDir dir;
    writeFile(dir.file("o.webp"), encode(rgba));
    EXPECT_EQ(run("dwebp -quiet " + dir.file("o.webp") + " -pam -o " + dir.file("o.pam")), 0);
  }
  Output full(40);
  EXPECT_EQ(LumoraWebp_write(rgba, full.s, nullptr), -1);
  LumoraBitmap_release(rgba);
  LumoraBitmap_release(gray);
  LumoraBitmap_release(bgra);
}

}  // namespace
