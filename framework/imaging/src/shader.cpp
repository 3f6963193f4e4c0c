// Pixel shaders. A colour effect keeps its settings and a 768-byte table built from them on first
// use after a change; per pixel the work is one optional weighted sum for saturation and three
// table lookups.
#include "lumora/shader.h"

#include <cmath>
#include <cstring>

#include "lumora/color.h"
#include "lumora/memory.h"
#include "zynsal/list.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

// Applies an ordered list of effects to pixel rows in place, each effect working on the result of
// the one before. Colour setters change the last effect in the list if it is a colour effect and
// otherwise append a new one, so adjustments made after an overlay also act on the overlaid
// pixels. Setters only store values and mark the effect dirty; the next LumoraShader_shadeRow that
// reaches it rebuilds its lookup table. Effects are reference counted, and the shader's list keeps
// them alive.
struct LumoraShaderEffect {
  int32_t kind;
  // Nonzero while table lags behind the settings.
  int32_t dirty;
  // Holds a reference, taken in LumoraShader_addOverlay and dropped in effectDestroy.
  LumoraBitmap *overlay;
  int32_t overlayComposeMode;
  // Exposure, contrast and saturation count 1024 as 1.0, while brightness is in byte steps. Zero
  // switches exposure, brightness, contrast and temperature off; for saturation 1024 is neutral
  // and 0 is grey.
  int32_t exposure;
  int32_t brightness;
  int32_t contrast;
  int32_t temperature;
  int32_t saturation;
  int32_t lumaRed, lumaGreen, lumaBlue;
  // 256 entries for red, then 256 for green and 256 for blue; inputTable has the same layout.
  // Stays null until a dirty effect is first applied.
  uint8_t *table;
  uint8_t *inputTable;
};

struct LumoraShader {
  ZynList *effects;
  int32_t colorEffectCount;
  int32_t overlayCount;
};

namespace {

constexpr const char *kTag = "lumora::pixelshader";
constexpr int32_t kTableBytes = 768;

void *effectInit(void *object, int32_t) {
  LumoraShaderEffect *e = static_cast<LumoraShaderEffect *>(object);
  *e = LumoraShaderEffect{};
  e->overlayComposeMode = 2;
  e->saturation = 1024;
  // The weights add up to 1024, so white keeps its luma of 255 and a grey value never leaves the
  // table's index range.
  e->lumaRed = 306, e->lumaGreen = 601, e->lumaBlue = 117;
  return e;
}

void effectDestroy(void *object) {
  LumoraShaderEffect *e = static_cast<LumoraShaderEffect *>(object);
  if (e->overlay) LumoraBitmap_release(e->overlay);
  ZynMem_free(e->table);
  ZynMem_free(e->inputTable);
  e->overlay = nullptr;
  e->table = e->inputTable = nullptr;
}

void *effectRecycle(void *object, int32_t) {
  // Must run before effectInit, which overwrites the pointers and would leak what they own.
  effectDestroy(object);
  return effectInit(object, 0);
}

void *shaderInit(void *object, int32_t) {
  LumoraShader *s = static_cast<LumoraShader *>(object);
  *s = LumoraShader{};
  s->effects = ZynList_new();
  if (!s->effects || ZynList_setElementClass(s->effects, LumoraShaderEffect_class()) != 0) {
    // Returning null reports the failure, so the half-built list is released here first.
    if (s->effects) ZynList_release(s->effects);
    return nullptr;
  }
  return s;
}

void shaderDestroy(void *object) {
  LumoraShader *s = static_cast<LumoraShader *>(object);
  if (s->effects) ZynList_release(s->effects);
  s->effects = nullptr;
}

void *shaderRecycle(void *object, int32_t) {
  LumoraShader *s = static_cast<LumoraShader *>(object);
  // Empties the list but keeps it for the next use; the counters have to follow it to zero.
  if (s->effects) ZynList_clear(s->effects);
  s->colorEffectCount = s->overlayCount = 0;
  return s;
}

// Settings saturate at the ends of 32 bits, so the arithmetic on them runs in 64 bits.
inline int32_t clamp255(int64_t v) { return int32_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Folds exposure, brightness, contrast, the white point and a loaded table into one table.
bool buildTable(LumoraShaderEffect *e) {
  // Allocated once and refilled in place by later rebuilds.
  if (!e->table) {
    e->table = static_cast<uint8_t *>(ZynMem_alloc(kTableBytes));
    if (!e->table) return false;
  }
  int32_t white[3] = {255, 255, 255};
  if (e->temperature != 0) {
    const uint32_t c = LumoraColor_fromTemperature(e->temperature);
    white[0] = LumoraColor_red(c), white[1] = LumoraColor_green(c), white[2] = LumoraColor_blue(c);
  }
  for (int32_t i = 0; i < 256; i++) {
    int32_t v[3];
    if (e->exposure == 0) {
      // The white point scales each channel: with a white blue of 200, input 128 becomes 25600 /
      // 255 = 100.
      for (int k = 0; k < 3; k++) v[k] = i * white[k] / 255;
    } else {
      // 0 and 255 are pulled in by one because the logarithm below is infinite at both ends.
      const float p = float(i < 1 ? 1 : i > 254 ? 254 : i) / 255.0f;
      const float shift = float(e->exposure) / 1024.0f;
      // Moves the value along an S-shaped curve: shift 0 gives p back, a positive shift brightens.
      // Exposure 1024 takes input 128 to about 0.681, stored as 173.
      const float x =
          1.0f / (std::exp((shift + std::log(1.0f / p - 1.0f) / -0.75f) * -0.75f) + 1.0f);
      // Extreme shifts overflow or vanish in exp, leaving x at exactly 0 or 1.
      if (x <= 0) {
        v[0] = v[1] = v[2] = 0;
      } else if (x >= 1) {
        for (int k = 0; k < 3; k++) v[k] = white[k];
      } else {
        const int32_t b = int32_t(x * 255.0f) & 0xff;
        for (int k = 0; k < 3; k++) v[k] = white[k] * b / 255;
      }
    }
    for (int k = 0; k < 3; k++) {
      const int64_t contrast = e->contrast;
      if (e->brightness != 0) v[k] = clamp255(int64_t(v[k]) + e->brightness);
      // Scales the distance from 128: contrast 512 turns 200 into (102400 + 65536) >> 10 = 164,
      // and 1024 changes nothing.
      if (contrast != 0) v[k] = clamp255((v[k] * contrast + (1024 - contrast) * 128) >> 10);
      // The loaded table comes last, after every other setting of the same effect. The clamps
      // above keep its index within 0 to 255.
      if (e->inputTable) v[k] = e->inputTable[256 * k + v[k]];
      e->table[256 * k + i] = uint8_t(v[k]);
    }
  }
  e->dirty = 0;
  return true;
}

// Changes the first three bytes of each pixel and leaves a fourth as it is. Saturation mixes the
// channels, so it cannot live in the per-channel table and runs before the lookup.
int shadeColor(LumoraShaderEffect *e, uint8_t *row, int32_t count, int32_t bpp) {
  if (bpp != 3 && bpp != 4) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "color pixel shader failed, bpp out of range: %d", bpp);
    return -1;
  }
  if (e->dirty && !buildTable(e)) return -1;
  const int64_t s = e->saturation;
  const int32_t lr = e->lumaRed, lg = e->lumaGreen, lb = e->lumaBlue;
  const uint8_t *t = e->table;
  for (int32_t i = 0; i < count; i++) {
    uint8_t *p = row + int64_t(i) * bpp;
    int32_t r = p[0], g = p[1], b = p[2];
    if (s != 1024) {
      const int32_t y = (lr * r + lg * g + lb * b) >> 10;
      if (s == 0) {
        r = g = b = y;
      } else {
        // Blends each channel with the luma: 200 at luma 100 becomes 150 for s = 512, and 300,
        // clamped to 255, for s = 2048.
        const int64_t keep = (1024 - s) * y;
        r = clamp255((r * s + keep) >> 10);
        g = clamp255((g * s + keep) >> 10);
        b = clamp255((b * s + keep) >> 10);
      }
    }
    // An effect whose settings were never touched has no table and passes the values through.
    if (t) {
      r = t[r], g = t[256 + g], b = t[512 + b];
    }
    p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
  }
  return 0;
}

int shadeOverlay(LumoraShaderEffect *e, uint8_t *row, int32_t count, int32_t mode, int32_t outWidth,
                 int32_t outHeight, int32_t x, int32_t y) {
  LumoraBitmap *o = e->overlay;
  if (LumoraBitmap_lock(o) != 0) return -1;
  const int32_t ow = LumoraBitmap_getVisibleWidth(o), oh = LumoraBitmap_getVisibleHeight(o);
  const uint8_t *buf = LumoraBitmap_getBuffer(o);
  int rc = 0;
  if (buf && ow > 0 && oh > 0) {
    const int64_t line = outHeight > 1 ? int64_t(oh - 1) * y / (outHeight - 1) : 0;
    // Pixels beyond the output's right edge are left alone; n can drop to zero or below, which
    // skips the row without an error.
    int64_t n = int64_t(outWidth) - x;
    if (n > count) n = count;
    if (line >= 0 && line < oh && n > 0) {
      rc = LumoraCompose_rows(row, mode, int32_t(n), buf + line * LumoraBitmap_getPitch(o),
                              LumoraBitmap_getColorMode(o), ow, e->overlayComposeMode);
    }
  }
  LumoraBitmap_unlock(o);
  return rc;
}

// The colour effect a setter works on, marked dirty.
LumoraShaderEffect *dirtyColorEffect(LumoraShader *shader) {
  // Null without a shader or when no effect could be added; the setters turn that into -1.
  LumoraShaderEffect *e = LumoraShader_getColorEffect(shader);
  if (e) e->dirty = 1;
  return e;
}

int32_t truncated(double v) {
  // NaN becomes 0 and the ends saturate, because converting such a double to int32_t is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t saturatingAdd(int32_t a, int32_t b) {
  const int64_t s = int64_t(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int32_t(s);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(LumoraShaderEffect, "LumoraShaderEffect", sizeof(LumoraShaderEffect), effectInit,
                 effectDestroy, effectRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraShaderEffect)
ZYN_CLASS_DEFINE(LumoraShader, "LumoraShader", sizeof(LumoraShader), shaderInit, shaderDestroy,
                 shaderRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraShader)

int32_t LumoraShaderEffect_getKind(const LumoraShaderEffect *effect) {
  return effect ? effect->kind : 0;
}

// Set the kind before adding the effect to a shader, whose counters are updated only in
// LumoraShader_addEffect.
int LumoraShaderEffect_setKind(LumoraShaderEffect *effect, int32_t kind) {
  if (!effect) return -1;
  effect->kind = kind;
  return 0;
}

int LumoraShader_addEffect(LumoraShader *shader, LumoraShaderEffect *effect) {
  if (!shader || !shader->effects || !effect) return -1;
  // Appending comes first, so a failure leaves the counters unchanged.
  if (!ZynList_append(shader->effects, effect)) return -1;
  if (effect->kind == LUMORA_EFFECT_COLOR) shader->colorEffectCount++;
  if (effect->kind == LUMORA_EFFECT_OVERLAY) shader->overlayCount++;
  return 0;
}

LumoraShaderEffect *LumoraShader_getColorEffect(LumoraShader *shader) {
  if (!shader || !shader->effects) return nullptr;
  LumoraShaderEffect *last = static_cast<LumoraShaderEffect *>(ZynList_lastObject(shader->effects));
  // Only the last effect is reused; changing an earlier one would apply the setting ahead of
  // effects added since.
  if (last && last->kind == LUMORA_EFFECT_COLOR) return last;
  LumoraShaderEffect *e = LumoraShaderEffect_new();
  if (!e) return nullptr;
  e->kind = LUMORA_EFFECT_COLOR;
  const int rc = LumoraShader_addEffect(shader, e);
  LumoraShaderEffect_release(e);  // the list holds it now
  // After a failed append the release above may have freed e, so it is not handed out.
  return rc == 0 ? e : nullptr;
}

int LumoraShader_scaleSaturation(LumoraShader *shader, double factor) {
  LumoraShaderEffect *e = dirtyColorEffect(shader);
  if (!e) return -1;
  // Calls multiply: 0.5 twice goes from 1024 to 512 to 256. Once at 0, later factors have no
  // effect.
  e->saturation = truncated(e->saturation * factor);
  return 0;
}

int LumoraShader_addExposure(LumoraShader *shader, double amount) {
  LumoraShaderEffect *e = dirtyColorEffect(shader);
  if (!e) return -1;
  e->exposure = saturatingAdd(e->exposure, truncated(amount * 1024));
  return 0;
}

int LumoraShader_addContrast(LumoraShader *shader, double amount) {
  LumoraShaderEffect *e = dirtyColorEffect(shader);
  if (!e) return -1;
  e->contrast = saturatingAdd(e->contrast, truncated(amount * 1024));
  return 0;
}

int LumoraShader_addBrightness(LumoraShader *shader, double amount) {
  LumoraShaderEffect *e = dirtyColorEffect(shader);
  if (!e) return -1;
  // Calls add up, 1.0 being the full byte range; 0.1 adds 25 because 25.5 is truncated.
  e->brightness = saturatingAdd(e->brightness, truncated(amount * 255));
  return 0;
}

int LumoraShader_setTemperature(LumoraShader *shader, double kelvin) {
  LumoraShaderEffect *e = dirtyColorEffect(shader);
  if (!e) return -1;
  // Written as a negation so that NaN also ends up at 6500. Unlike the add functions, this one
  // replaces the earlier value.
  if (!(kelvin > 0)) {
    e->temperature = 6500;
  } else if (kelvin < 1000) {
    e->temperature = 1000;
  } else if (kelvin > 20000) {
    e->temperature = 20000;
  } else {
    e->temperature = int32_t(kelvin + 0.5);
  }
  return 0;
}

// Two straight lines meet at 6500 for warmth 0: -0.5 gives 3750 and 0.5 gives 13250.
int LumoraShader_setWarmth(LumoraShader *shader, double warmth) {
  double k;
  if (warmth <= -1) {
    k = 1000;
  } else if (warmth <= 0) {
    k = 6500 + 5500 * warmth;
  } else if (warmth < 1) {
    k = 6500 + 13500 * warmth;
  } else {
    k = 20000;
  }
  return LumoraShader_setTemperature(shader, k);
}

int LumoraShader_loadTable(LumoraShader *shader, ZynStream *stream) {
  if (!shader || !stream || !ZynStream_isReadable(stream)) return -1;
  uint8_t *table = static_cast<uint8_t *>(ZynMem_alloc(kTableBytes));
  if (!table) return -1;
  // The whole table is read before the shader is touched, so a short stream leaves it unchanged.
  if (ZynStream_readFully(stream, table, kTableBytes) != kTableBytes) {
    ZynMem_free(table);
    return -1;
  }
  LumoraShaderEffect *e = LumoraShaderEffect_new();
  if (!e) {
    ZynMem_free(table);
    return -1;
  }
  e->kind = LUMORA_EFFECT_COLOR;
  // The effect owns the table from here on, so releasing the effect also frees it if adding fails.
  // Colour setters called next join this effect and act ahead of the loaded table.
  e->inputTable = table;
  e->dirty = 1;
  const int rc = LumoraShader_addEffect(shader, e);
  LumoraShaderEffect_release(e);
  return rc;
}

int LumoraShader_addOverlay(LumoraShader *shader, LumoraBitmap *bitmap, LumoraComposeMode mode) {
  if (!shader || !bitmap) return -1;
  LumoraShaderEffect *e = LumoraShaderEffect_new();
  if (!e) return -1;
  e->kind = LUMORA_EFFECT_OVERLAY;
  e->overlay = LumoraBitmap_retain(bitmap);
  e->overlayComposeMode = mode;
  // The local reference is released either way, which also drops the bitmap if the effect was not
  // added.
  const int rc = e->overlay ? LumoraShader_addEffect(shader, e) : -1;
  LumoraShaderEffect_release(e);
  return rc;
}

int32_t LumoraShader_getEffectCount(const LumoraShader *shader) {
  return shader && shader->effects ? int32_t(ZynList_count(shader->effects)) : 0;
}

int32_t LumoraShader_getOverlayCount(const LumoraShader *shader) {
  return shader ? shader->overlayCount : 0;
}

int LumoraShader_shadeRow(LumoraShader *shader, uint8_t *row, int32_t count,
                          LumoraColorMode colorMode, int32_t outWidth, int32_t outHeight, int32_t x,
                          int32_t y) {
  if (!shader || !shader->effects || !row) return -1;
  const int32_t bpp = LumoraColorMode_bytesPerPixel(colorMode);
  for (ZynListNode *n = ZynList_first(shader->effects); n; n = ZynList_next(shader->effects, n)) {
    // Holds its own reference while the effect runs.
    LumoraShaderEffect *e =
        LumoraShaderEffect_retain(static_cast<LumoraShaderEffect *>(ZynListNode_object(n)));
    if (!e) return -1;
    int rc = 0;
    if (e->kind == LUMORA_EFFECT_COLOR) {
      rc = shadeColor(e, row, count, bpp);
    } else if (e->kind == LUMORA_EFFECT_OVERLAY) {
      rc = shadeOverlay(e, row, count, colorMode, outWidth, outHeight, x, y);
    } else if (e->kind != LUMORA_EFFECT_NONE) {
      rc = -1;
    }
    LumoraShaderEffect_release(e);
    // Stops at the first failure; what earlier effects wrote stays in the row.
    if (rc != 0) return -1;
  }
  return 0;
}

int LumoraShader_applyToBitmap(LumoraBitmap *bitmap, LumoraShader *shader) {
  // A missing or empty shader counts as success before the bitmap is locked.
  if (!shader || LumoraShader_getEffectCount(shader) == 0) return 0;
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  uint8_t *buf = LumoraBitmap_getBuffer(bitmap);
  const int32_t pitch = LumoraBitmap_getPitch(bitmap), mode = LumoraBitmap_getColorMode(bitmap);
  int rc = 0;
  for (int32_t y = 0; buf && y < h && rc == 0; y++) {
    // The bitmap's own size serves as the output size, so an overlay stretches over its full
    // visible height.
    rc = LumoraShader_shadeRow(shader, buf + int64_t(y) * pitch, w, mode, w, h, 0, y);
  }
  LumoraBitmap_unlock(bitmap);
  return rc;
}

}  // extern "C"
