// Bitmap scaling: placement by the format options, the source rows through a Transformer, and
// the background in the strips a fixed-size destination keeps outside the placement.
#include "lumora/scale.h"

#include <cstring>

#include "lumora/pixels.h"
#include "lumora/transformer.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"

namespace {

// Pushes the source rectangle's rows (the first at `first`, rows `pitch` bytes apart, in the
// source's colour mode) through a Transformer into the placement; the rows pushed, or -1.
int pushRows(LumoraBitmap *destination, int32_t sourceMode, const uint8_t *first, int64_t pitch,
             const LumoraFormatOptions *o, const LumoraIntRect &S, const LumoraIntRect &D) {
  Transformer *t = Transformer_new();
  if (!t) return -1;
  Transformer_setGeometry(t, S.width, S.height, D.width, D.height);
  Transformer_setColorModes(t, sourceMode, LumoraBitmap_getColorMode(destination));
  Transformer_setTarget(t, destination, D.x, D.y);
  lumora::detail::applyOptions(t, o);
  int rows = 0;
  for (int64_t y = 0; y < S.height; y++) {
    if (Transformer_pushLine(t, first + y * pitch) != 0) {
      rows = -1;
      break;
    }
    rows++;
  }
  Transformer_release(t);
  return rows;
}

// Streams the source rectangle's rows into the placement; the rows pushed, or -1.
int streamRows(LumoraBitmap *destination, LumoraBitmap *source, const LumoraFormatOptions *o,
               const LumoraIntRect &S, const LumoraIntRect &D) {
  if (LumoraBitmap_lock(source) != 0) return -1;
  const uint8_t *buffer = LumoraBitmap_getBuffer(source);
  const int64_t pitch = LumoraBitmap_getPitch(source);
  const int64_t bpp = LumoraBitmap_getBytesPerPixel(source);
  const int rows =
      buffer ? pushRows(destination, LumoraBitmap_getColorMode(source),
                        buffer + int64_t(S.x) * bpp + int64_t(S.y) * pitch, pitch, o, S, D)
             : -1;
  LumoraBitmap_unlock(source);
  return rows;
}

// The source rectangle's rows copied out of the bitmap (packed, *pitch bytes apart), for a
// bitmap scaled into itself: resizing or writing it would pull the rows from under the reader.
// Null on failure.
uint8_t *copyRows(LumoraBitmap *source, const LumoraIntRect &S, int64_t *pitch) {
  if (LumoraBitmap_lock(source) != 0) return nullptr;
  const uint8_t *buffer = LumoraBitmap_getBuffer(source);
  const int64_t from = LumoraBitmap_getPitch(source);
  const int64_t bpp = LumoraBitmap_getBytesPerPixel(source);
  *pitch = int64_t(S.width) * bpp;
  uint8_t *rows = buffer && *pitch > 0
                      ? static_cast<uint8_t *>(ZynMem_alloc(uint64_t(*pitch) * uint64_t(S.height)))
                      : nullptr;
  for (int64_t y = 0; rows && y < S.height; y++) {
    memcpy(rows + y * *pitch, buffer + int64_t(S.x) * bpp + (int64_t(S.y) + y) * from,
           size_t(*pitch));
  }
  LumoraBitmap_unlock(source);
  return rows;
}

// The destination's visible area outside D in its background colour.
void fillOutside(LumoraBitmap *destination, const LumoraIntRect &D) {
  const int64_t W = LumoraBitmap_getVisibleWidth(destination);
  const int64_t H = LumoraBitmap_getVisibleHeight(destination);
  const uint32_t background = LumoraBitmap_getBackground(destination);
  uint8_t colour[4];
  memcpy(colour, &background, 4);
  // D's columns and rows within the visible area.
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  const int64_t x0 = clamp(D.x, 0, W), x1 = clamp(int64_t(D.x) + D.width, x0, W);
  const int64_t y0 = clamp(D.y, 0, H), y1 = clamp(int64_t(D.y) + D.height, y0, H);
  auto box = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
    if (w > 0 && h > 0) {
      LumoraBitmap_drawBoxAt(destination, colour, LUMORA_COMPOSE_REPLACE, int32_t(x), int32_t(y),
                             int32_t(w), int32_t(h));
    }
  };
  box(0, 0, x0, H);
  box(x1, 0, W - x1, H);
  box(x0, 0, x1 - x0, y0);
  box(x0, y1, x1 - x0, H - y1);
}

}  // namespace

void lumora::detail::applyOptions(Transformer *t, const LumoraFormatOptions *o) {
  if (LumoraShader *shader = LumoraFormatOptions_getShader(o)) Transformer_setShader(t, shader);
  const float sharpen = LumoraFormatOptions_getSharpen(o);
  if (sharpen != 0.0f) Transformer_setSharpen(t, sharpen);
  const int32_t linear = LumoraFormatOptions_getLinearLight(o);
  if (linear >= 0) Transformer_setLinearLight(t, linear);
}

extern "C" {

int LumoraBitmap_scaleWithState(LumoraBitmap *destination, LumoraBitmap *source,
                                LumoraDecoderState *state, LumoraIntRect *outPlacement,
                                LumoraIntRect *outSource) {
  if (!source) return -1;
  LumoraDecoderState *held =
      state ? LumoraDecoderState_retain(state) : LumoraDecoderState_new(nullptr);
  LumoraFormatOptions *o = LumoraDecoderState_getOptions(held);
  if (!o) {
    LumoraDecoderState_release(held);
    return -1;
  }
  uint8_t *own = nullptr;
  auto finish = [&](int rc) {
    ZynMem_free(own);
    LumoraDecoderState_release(held);
    return rc;
  };
  if (LumoraBitmap_lock(source) != 0) return finish(-1);
  const int32_t SW = LumoraBitmap_getVisibleWidth(source),
                SH = LumoraBitmap_getVisibleHeight(source);
  LumoraBitmap_unlock(source);
  LumoraDecoderState_setSize(held, float(SW), float(SH));
  if (LumoraDecoderState_notifySize(held) != 0) return finish(-1);
  LumoraIntRect S, D;
  if (LumoraBitmap_computePlacement(destination, o, SW, SH, &S, &D) != 0) return finish(-1);
  const bool moves = destination && !LumoraBitmap_hasNoStorage(destination) && S.width > 0 &&
                     S.height > 0 && D.width > 0 && D.height > 0;
  int64_t ownPitch = 0;
  if (moves && destination == source) {
    own = copyRows(source, S, &ownPitch);
    if (!own) return finish(-1);
  }
  const bool resizable = LumoraFormatOptions_isResizable(o);
  if (resizable) {
    D.x = D.y = 0;
    if (destination && LumoraBitmap_resize(destination, D.width, D.height) != 0) return finish(-1);
  }
  int rc;
  if (!destination || LumoraBitmap_hasNoStorage(destination)) {
    rc = D.height;
  } else {
    rc = !moves ? 0
         : own  ? pushRows(destination, LumoraBitmap_getColorMode(source), own, ownPitch, o, S, D)
                : streamRows(destination, source, o, S, D);
    if (rc >= 0 && !resizable) fillOutside(destination, D);
  }
  if (outPlacement) *outPlacement = D;
  if (outSource) *outSource = S;
  return finish(rc);
}

int LumoraBitmap_scale(LumoraBitmap *destination, LumoraBitmap *source,
                       LumoraFormatOptions *options) {
  LumoraDecoderState *state = LumoraDecoderState_new(options);
  if (!state) return -1;
  const int rc = LumoraBitmap_scaleWithState(destination, source, state, nullptr, nullptr);
  LumoraDecoderState_release(state);
  return rc;
}

}  // extern "C"
