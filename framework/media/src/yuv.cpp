// YUV and grey to RGB: table lookups and additions per pixel, with the chroma terms looked up once
// per pixel pair and the clamp done by a table as well.
#include <cstdint>

#include "zynmedia/convert.h"
#include "zynsal/log.h"
#include "zynsal/object.h"

namespace {

// Converts packed, planar and semi-planar YUV as well as grey pictures to RGB or RGBA, the latter
// with alpha 255. The exported functions check their arguments and turn the layout into a template
// parameter of 3 or 4 bytes a pixel, so the row loops carry no layout test. The YUV loops share
// one set of tables, built once on first use; grey needs none. Some entry points take no data
// size, so there the caller must supply planes large enough for the given dimensions.
constexpr const char *kTag = "zynmedia::yuv";

// Sums of a luma and chroma terms stay within -276..534; the clamp table covers more.
constexpr int kClampBias = 384;

struct Tables {
  int32_t luma[256];
  int32_t redV[256];
  int32_t greenU[256];
  int32_t greenV[256];
  int32_t blueU[256];
  // Indexed by value plus 384, so its 1024 entries cover -384 to 639.
  uint8_t clamp[1024];
};

// Static storage: nothing to allocate or free, so converters on other threads stay safe at exit.
Tables gTables;
// Guards the build, so threads that convert for the first time together do not read half-filled
// tables.
ZynOnce gTablesOnce = ZYN_ONCE_INIT;

void buildTables() {
  for (int i = 0; i < 256; i++) {
    // Truncation toward zero, the luma in double and the chroma terms in single precision.
    gTables.luma[i] = int32_t(double(i - 16) * 1.164);
    // Each term is cut to an integer before any are added: V 240 gives 112 x 1.596 = 178.75,
    // stored as 178. Adding first and rounding later would change some results by one.
    gTables.redV[i] = int32_t(float(i - 128) * 1.596f);
    gTables.greenU[i] = int32_t(float(i - 128) * -0.391f);
    gTables.greenV[i] = int32_t(float(i - 128) * -0.813f);
    gTables.blueU[i] = int32_t(float(i - 128) * 2.018f);
  }
  for (int i = 0; i < 1024; i++) {
    int v = i - kClampBias;
    gTables.clamp[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

const Tables &tables() {
  ZynThread_once(&gTablesOnce, buildTables);
  return gTables;
}

// Chroma terms with the clamp bias already added; they are offsets into the clamp table once a
// luma is added, not colour values.
struct Chroma {
  int32_t r, g, b;
};

// The bias goes in once per channel, also for green, which has two chroma terms. A second bias
// would shift the lookup and could run off the table.
inline Chroma chromaOf(const Tables &t, uint8_t u, uint8_t v) {
  return Chroma{t.redV[v] + kClampBias, t.greenU[u] + t.greenV[v] + kClampBias,
                t.blueU[u] + kClampBias};
}

// Writes one pixel and returns where the next begins. For Y 81, U 90, V 240, red is 75 + 178 + 384
// = 637, which the table maps to 253, and blue is 75 - 76 + 384 = 383, which stands for -1 and
// becomes 0.
template <int kBytes>
inline uint8_t *putPixel(const Tables &t, uint8_t *out, uint8_t y, const Chroma &c) {
  int32_t l = t.luma[y];
  out[0] = t.clamp[l + c.r];
  out[1] = t.clamp[l + c.g];
  out[2] = t.clamp[l + c.b];
  if constexpr (kBytes == 4) out[3] = 255;
  return out + kBytes;
}

// Logs when it refuses. Most callers test it after their other checks, so a null pointer is
// rejected without this message.
bool layoutOk(int32_t layout) {
  if (layout == ZYN_MEDIA_LAYOUT_RGB || layout == ZYN_MEDIA_LAYOUT_RGBA) return true;
  ZynLog_print(ZYN_LOG_ERROR, kTag, "unsupported pixel format");
  return false;
}

template <int kBytes>
void yuyvRows(int32_t width, int32_t height, const uint8_t *data, int64_t stride, uint8_t *out) {
  const Tables &t = tables();
  for (int32_t row = 0; row < height; row++) {
    const uint8_t *s = data + row * stride;
    int32_t j = 0;
    for (; j + 1 < width; j += 2, s += 4) {
      Chroma c = chromaOf(t, s[1], s[3]);
      out = putPixel<kBytes>(t, out, s[0], c);
      out = putPixel<kBytes>(t, out, s[2], c);
    }
    // For an odd width the last group still holds four bytes. Its first luma and both chroma bytes
    // are used, and the second luma is skipped.
    if (j < width) out = putPixel<kBytes>(t, out, s[0], chromaOf(t, s[1], s[3]));
  }
}

// Output rows are packed without gaps, while the stride skips any padding in the input.
template <int kBytes>
void greyRows(int32_t width, int32_t height, const uint8_t *data, int64_t stride, uint8_t *out) {
  for (int32_t row = 0; row < height; row++) {
    const uint8_t *s = data + row * stride;
    for (int32_t j = 0; j < width; j++) {
      out[0] = out[1] = out[2] = s[j];
      if constexpr (kBytes == 4) out[3] = 255;
      out += kBytes;
    }
  }
}

// The step is the distance between samples in a row and the stride the distance between rows, so
// interleaved planes work too. Chroma is shared by 2x2 blocks: with a height of 3, row 2 reads
// chroma row 1, so an odd height needs (height + 1) / 2 chroma rows.
template <int kBytes>
void planarRows(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                int64_t yStride, int64_t yStep, int64_t uStride, int64_t uStep, int64_t vStride,
                int64_t vStep, uint8_t *out) {
  const Tables &t = tables();
  for (int32_t row = 0; row < height; row++) {
    const uint8_t *yr = y + row * yStride;
    const uint8_t *ur = u + (row / 2) * uStride;
    const uint8_t *vr = v + (row / 2) * vStride;
    for (int32_t c = 0; c < width; c++) {
      out = putPixel<kBytes>(t, out, yr[c * yStep],
                             chromaOf(t, ur[(c / 2) * uStep], vr[(c / 2) * vStep]));
    }
  }
}

// Handles two rows at a time because they share a chroma row. With an odd height the last row is
// neither read nor written.
template <int kBytes>
void semiPlanarFull(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                    const uint8_t *v, uint8_t *out) {
  const Tables &t = tables();
  // Bytes in a chroma row, rounded up to whole pairs: a width of 3 or 4 both give 4.
  int64_t cs = 2 * ((int64_t(width) + 1) / 2);
  int64_t rowBytes = int64_t(width) * kBytes;
  for (int32_t pair = 0; pair < height / 2; pair++) {
    const uint8_t *y0 = y + int64_t(2 * pair) * width;
    const uint8_t *y1 = y0 + width;
    const uint8_t *ur = u + pair * cs;
    const uint8_t *vr = v + pair * cs;
    uint8_t *o0 = out + int64_t(2 * pair) * rowBytes;
    uint8_t *o1 = o0 + rowBytes;
    for (int32_t c = 0; c < width; c++) {
      Chroma ch = chromaOf(t, ur[2 * (c / 2)], vr[2 * (c / 2)]);
      o0 = putPixel<kBytes>(t, o0, y0[c], ch);
      o1 = putPixel<kBytes>(t, o1, y1[c], ch);
    }
  }
}

// Makes one pixel from each 2x2 block, so the output is width / 2 by height / 2 and an odd last
// column or row is dropped.
template <int kBytes>
void semiPlanarHalf(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                    const uint8_t *v, uint8_t *out, bool average) {
  const Tables &t = tables();
  int64_t cs = 2 * ((int64_t(width) + 1) / 2);
  for (int32_t by = 0; by < height / 2; by++) {
    const uint8_t *y0 = y + int64_t(2 * by) * width;
    const uint8_t *y1 = y0 + width;
    const uint8_t *ur = u + by * cs;
    const uint8_t *vr = v + by * cs;
    for (int32_t bx = 0; bx < width / 2; bx++) {
      int x = 2 * bx;
      // The sum is formed in int and reaches at most 1020, so it does not wrap; 16, 40, 60 and 100
      // give 216 >> 2 = 54.
      uint8_t luma = average ? uint8_t((y0[x] + y0[x + 1] + y1[x] + y1[x + 1]) >> 2) : y0[x];
      out = putPixel<kBytes>(t, out, luma, chromaOf(t, ur[x], vr[x]));
    }
  }
}

}  // namespace

extern "C" {

int ZynMediaYuv_yuyvToRgb(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                          uint8_t *out, int32_t layout) {
  if (data == nullptr || out == nullptr || width < 1 || height < 1 || !layoutOk(layout)) return -1;
  int64_t stride = 4 * ((int64_t(width) + 1) / 2);
  // A negative size means unknown and skips the check. At 3x2 the stride is 8, so 16 bytes are
  // needed and 15 are refused.
  if (size >= 0 && size < height * stride) return -1;
  if (layout == ZYN_MEDIA_LAYOUT_RGB) {
    yuyvRows<3>(width, height, data, stride, out);
  } else {
    yuyvRows<4>(width, height, data, stride, out);
  }
  return 0;
}

int ZynMediaYuv_greyToRgb(int32_t width, int32_t height, const uint8_t *data, int64_t size,
                          int32_t stride, uint8_t *out, int32_t layout) {
  if (data == nullptr || out == nullptr || width < 1 || height < 1 || stride < 0 ||
      !layoutOk(layout)) {
    return -1;
  }
  // Zero stands for rows without padding.
  int64_t rowStride = stride == 0 ? width : stride;
  // The last row needs only its own width, not a whole stride.
  if (size >= 0 && size < (int64_t(height) - 1) * rowStride + width) return -1;
  if (layout == ZYN_MEDIA_LAYOUT_RGB) {
    greyRows<3>(width, height, data, rowStride, out);
  } else {
    greyRows<4>(width, height, data, rowStride, out);
  }
  return 0;
}

int ZynMediaYuv_planarToRgb(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                            const uint8_t *v, int32_t yStride, int32_t yStep, int32_t uStride,
                            int32_t uStep, int32_t vStride, int32_t vStep, uint8_t *out,
                            int32_t layout) {
  if (!layoutOk(layout)) return -1;
  // An empty picture succeeds without looking at the pointers, but an unknown layout has already
  // been refused by then.
  if (width <= 0 || height <= 0) return 0;
  if (y == nullptr || u == nullptr || v == nullptr || out == nullptr) return -1;
  if (layout == ZYN_MEDIA_LAYOUT_RGB) {
    planarRows<3>(width, height, y, u, v, yStride, yStep, uStride, uStep, vStride, vStep, out);
  } else {
    planarRows<4>(width, height, y, u, v, yStride, yStep, uStride, uStep, vStride, vStep, out);
  }
  return 0;
}

int ZynMediaYuv_semiPlanarToRgb(int32_t width, int32_t height, const uint8_t *y, const uint8_t *u,
                                const uint8_t *v, uint8_t *out, int32_t layout, int32_t mode) {
  if (y == nullptr || u == nullptr || v == nullptr || out == nullptr || !layoutOk(layout))
    return -1;
  bool rgb = layout == ZYN_MEDIA_LAYOUT_RGB;
  switch (mode) {
    case ZYN_MEDIA_SEMIPLANAR_FULL:
      // Below two rows there is no complete pair to convert.
      if (height < 2 || width < 1) return -1;
      rgb ? semiPlanarFull<3>(width, height, y, u, v, out)
          : semiPlanarFull<4>(width, height, y, u, v, out);
      return 0;
    case ZYN_MEDIA_SEMIPLANAR_HALF_AVERAGE:
    case ZYN_MEDIA_SEMIPLANAR_HALF_SAMPLE: {
      if (height < 2 || width < 2) return -1;
      bool average = mode == ZYN_MEDIA_SEMIPLANAR_HALF_AVERAGE;
      rgb ? semiPlanarHalf<3>(width, height, y, u, v, out, average)
          : semiPlanarHalf<4>(width, height, y, u, v, out, average);
      return 0;
    }
    default:
      return -1;
  }
}

// The interleaved chroma starts right after width x height luma bytes, at offset 16 for a 4x4
// picture, with U first. Such a picture needs 24 bytes in total.
int ZynMediaYuv_nv12ToRgb(int32_t width, int32_t height, const uint8_t *data, uint8_t *out,
                          int32_t layout, int32_t mode) {
  if (data == nullptr || width < 0 || height < 0) return -1;
  const uint8_t *chroma = data + int64_t(width) * height;
  return ZynMediaYuv_semiPlanarToRgb(width, height, data, chroma, chroma + 1, out, layout, mode);
}

int ZynMediaYuv_nv21ToRgb(int32_t width, int32_t height, const uint8_t *data, uint8_t *out,
                          int32_t layout, int32_t mode) {
  if (data == nullptr || width < 0 || height < 0) return -1;
  const uint8_t *chroma = data + int64_t(width) * height;
  // V comes first here, so the two chroma pointers trade places.
  return ZynMediaYuv_semiPlanarToRgb(width, height, data, chroma + 1, chroma, out, layout, mode);
}

}  // extern "C"
