// Bitmaps to float tensors. Every value is one of 256 per call (a byte mapped onto the range), so
// the mapping is a table made once per call with the exact arithmetic of the definition; the
// pixel loops only look values up.
#include "lumora/tensor.h"

#include <cstring>

#include "lumora/color.h"
#include "lumora/memory.h"
#include "lumora/scale.h"

namespace {

// Rows of w pixels of n bytes into c floats each, by the rules of LumoraBitmap_toTensor.
void convertRow(float *out, const uint8_t *p, int64_t w, int32_t n, int32_t c, const float *table,
                float low, float high) {
  // The weights 3, 12 and 1 add up to 16, so the shift by 4 divides by their sum and the index
  // stays within 0 to 255. Bytes 200, 100, 40 give 600 + 1200 + 40 = 1840, which is entry 115.
  if (c == 1 && (n == 3 || n == 4)) {
    for (int64_t x = 0; x < w; x++, p += n) out[x] = table[(3 * p[0] + 12 * p[1] + p[2]) >> 4];
  } else if ((c == 3 || c == 4) && n == 1) {
    for (int64_t x = 0; x < w; x++, out += c) {
      out[0] = out[1] = out[2] = table[p[x]];
      if (c == 4) out[3] = high;
    }
  } else if (c == 3 && n == 3) {
    for (int64_t i = 0; i < w * 3; i++) out[i] = table[p[i]];
  } else if (c == 3 && n == 4) {
    for (int64_t x = 0; x < w; x++, out += 3, p += 4) {
      out[0] = table[p[0]];
      out[1] = table[p[1]];
      out[2] = table[p[2]];
    }
  } else {
    // Channels that both sides have are copied and the rest get low. Three bytes into four floats
    // therefore leave the fourth at low, whereas the grey branch above sets it to high.
    const int32_t m = c < n ? c : n;
    for (int64_t x = 0; x < w; x++, out += c, p += n) {
      for (int32_t k = 0; k < m; k++) out[k] = table[p[k]];
      for (int32_t k = m; k < c; k++) out[k] = low;
    }
  }
}

}  // namespace

extern "C" {

ZynTensor *LumoraBitmap_toTensor(LumoraBitmap *bitmap, int32_t channels, float low, float high) {
  if (!bitmap || channels < 1 || LumoraBitmap_lock(bitmap) != 0) return nullptr;
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  const int64_t pitch = LumoraBitmap_getPitch(bitmap);
  const int32_t n = LumoraBitmap_getBytesPerPixel(bitmap);
  const uint8_t *buffer = LumoraBitmap_getBuffer(bitmap);
  // Counts of 1, 3 and 4 are accepted for any pixel size. Another count needs at least that many
  // bytes: 2 channels from a 4-byte pixel keep the first two, 2 from a 1-byte pixel return null.
  const bool derivable = channels == 1 || channels == 3 || channels == 4 || n >= channels;
  ZynTensor *tensor = w > 0 && h > 0 && buffer && derivable
                          ? ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, h, w, channels)
                          : nullptr;
  if (tensor) {
    float table[256];
    const float range = high - low;
    // The product is rounded to float, while the division and the sum run in double and are
    // rounded once at the end, so regrouping the terms can change the last bits. With low -1 and
    // high 1, v = 255 gives 510 / 255 - 1 = 1.
    for (int v = 0; v < 256; v++) table[v] = float(double(float(v) * range) / 255.0 + double(low));
    for (int32_t y = 0; y < h; y++) {
      convertRow(static_cast<float *>(ZynTensor_getPointer1(tensor, y)), buffer + y * pitch, w, n,
                 channels, table, low, high);
    }
  }
  LumoraBitmap_unlock(bitmap);
  return tensor;
}

ZynTensor *LumoraBitmap_toScaledTensor(LumoraBitmap *bitmap, int32_t width, int32_t height) {
  if (!bitmap || width == 0 || height == 0) return nullptr;
  const int32_t W = LumoraBitmap_getVisibleWidth(bitmap), H = LumoraBitmap_getVisibleHeight(bitmap);
  if (W <= 0 || H <= 0) return nullptr;
  if (width < 0) width = W;
  // A negative width has already become W here, so asking for the bitmap's own size, explicitly or
  // by negative values, skips the scaling and its background.
  if (width == W && (height < 0 || height == H)) {
    LumoraBitmap_retain(bitmap);
    ZynTensor *tensor = LumoraBitmap_toTensor(bitmap, 3, 0.0f, 1.0f);
    LumoraBitmap_release(bitmap);
    return tensor;
  }
  if (height < 0) height = H;
  LumoraFormatOptions *options = LumoraFormatOptions_new();
  LumoraFormatOptions_setScaleMode(options, LUMORA_SCALE_LETTERBOX);
  LumoraFormatOptions_setResizable(options, 0);
  LumoraBitmap *scaled = LumoraBitmap_newWithMode(LumoraBitmap_getColorMode(bitmap));
  uint8_t grey[4];
  LumoraColor_set(grey, 128, 128, 128, 255);
  uint32_t background;
  memcpy(&background, grey, 4);
  LumoraBitmap_setBackground(scaled, background);
  ZynTensor *tensor = nullptr;
  // The target needs its size before anything is scaled into it. If a step fails the tensor stays
  // null, and both temporaries are still released below.
  if (options && scaled && LumoraBitmap_resize(scaled, width, height) == 0 &&
      LumoraBitmap_scale(scaled, bitmap, options) >= 0) {
    tensor = LumoraBitmap_toTensor(scaled, 3, 0.0f, 1.0f);
  }
  LumoraFormatOptions_release(options);
  LumoraBitmap_release(scaled);
  return tensor;
}

}  // extern "C"
