// Load, save and transcode over the format database, and the decoder state handed to codecs. The
// reader does the fitting; what is left to the library is the rotation (read into a temporary
// bitmap first, so the reader's placement happens in unrotated coordinates) and the blur.
#include "lumora/load.h"

#include <cmath>

#include "lumora/filter.h"
#include "lumora/memory.h"

struct LumoraDecoderState {
  LumoraRect source;
  LumoraFormatOptions *options;
  LumoraBitmap *bitmap;
};

namespace {

void *stateInit(void *object, int32_t) {
  *static_cast<LumoraDecoderState *>(object) = LumoraDecoderState{};
  return object;
}

void stateDestroy(void *object) {
  LumoraDecoderState *s = static_cast<LumoraDecoderState *>(object);
  LumoraFormatOptions_release(s->options);
  LumoraBitmap_release(s->bitmap);
}

// Back to the state of a fresh read with the same options.
void *stateRecycle(void *object, int32_t) {
  LumoraDecoderState *s = static_cast<LumoraDecoderState *>(object);
  LumoraBitmap_release(s->bitmap);
  s->bitmap = nullptr;
  s->source = LumoraRect{0, 0, 0, 0};
  return s;
}

float sizeOrZero(float v) { return v > 0 ? v : 0.0f; }

// Whether a load angle turns the picture: its remainder modulo one turn outside the dead zones
// around 0 and the full turn.
bool angleRotates(float angle, float *remainder) {
  const float a = std::fmod(angle, 360.0f);
  *remainder = a;
  if (a == 0) return false;
  return !(a > 359.99f || a < -359.99f || (a > -0.01f && a < 0.01f));
}

int32_t blurRadius(float blur) { return blur >= 2147483647.0f ? INT32_MAX : int32_t(blur); }

}  // namespace

ZYN_CLASS_DEFINE(LumoraDecoderState, "LumoraDecoderState", sizeof(LumoraDecoderState), stateInit,
                 stateDestroy, stateRecycle)

extern "C" {

LumoraDecoderState *LumoraDecoderState_new(LumoraFormatOptions *options) {
  LumoraDecoderState *s = static_cast<LumoraDecoderState *>(LumoraDecoderState_alloc());
  if (!s) return nullptr;
  if (LumoraDecoderState_setOptions(s, options) != 0) {
    LumoraDecoderState_release(s);
    return nullptr;
  }
  return s;
}

int LumoraDecoderState_setOptions(LumoraDecoderState *state, LumoraFormatOptions *options) {
  if (!state) return -1;
  LumoraFormatOptions *held =
      options ? LumoraFormatOptions_retain(options) : LumoraFormatOptions_new();
  if (!held) return -1;
  LumoraFormatOptions_release(state->options);
  state->options = held;
  return 0;
}

LumoraFormatOptions *LumoraDecoderState_getOptions(const LumoraDecoderState *state) {
  return state ? state->options : nullptr;
}

int LumoraDecoderState_setSize(LumoraDecoderState *state, float width, float height) {
  if (!state) return -1;
  state->source = LumoraRect{0, 0, sizeOrZero(width), sizeOrZero(height)};
  return 0;
}

float LumoraDecoderState_getWidth(const LumoraDecoderState *state) {
  return state ? state->source.width : 0.0f;
}

float LumoraDecoderState_getHeight(const LumoraDecoderState *state) {
  return state ? state->source.height : 0.0f;
}

int LumoraDecoderState_notifySize(LumoraDecoderState *state) {
  if (!state) return 0;
  LumoraSizeCallback callback = LumoraFormatOptions_getSizeCallback(state->options);
  return callback ? callback(state->options, state) : 0;
}

int LumoraBitmap_load(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options) {
  if (!bitmap || !stream || !ZynStream_isReadable(stream)) return -1;
  LumoraFormat *format = LumoraFormatsDB_detect(stream);
  if (!format) return -1;
  float angle = 0;
  bool rotate = false;
  // Refused whoever would turn the picture: a reader that rotates itself has no angle to draw at.
  if (options && !std::isfinite(LumoraFormatOptions_getAngle(options))) return -1;
  if (options && !LumoraFormat_hasFlag(format, LUMORA_FORMAT_ROTATES)) {
    rotate = angleRotates(LumoraFormatOptions_getAngle(options), &angle);
  }

  LumoraDecoderState *state = nullptr;
  LumoraBitmap *target = bitmap;
  if (rotate) {
    // The reader fills a temporary bitmap with the whole picture; the region is cut by the
    // rotation, about the region's centre.
    LumoraFormatOptions *whole = LumoraFormatOptions_copy(options);
    LumoraFormatOptions_clearOffsets(whole);
    state = whole ? LumoraDecoderState_new(whole) : nullptr;
    LumoraFormatOptions_release(whole);
    if (!state) return -1;
    // A bitmap that only records sizes needs no pixels in between either.
    target = LumoraBitmap_hasNoStorage(bitmap)
                 ? LumoraBitmap_newSizeOnly()
                 : LumoraBitmap_newWithMode(LumoraBitmap_getColorMode(bitmap));
    // A fixed-size bitmap is fitted into as it is, so the temporary one takes its size.
    if (target && !LumoraFormatOptions_isResizable(options) &&
        LumoraBitmap_resize(target, LumoraBitmap_getVisibleWidth(bitmap),
                            LumoraBitmap_getVisibleHeight(bitmap)) != 0) {
      LumoraBitmap_release(target);
      target = nullptr;
    }
    if (!target) {
      LumoraDecoderState_release(state);
      return -1;
    }
  } else {
    state = LumoraDecoderState_new(options);
    if (!state) return -1;
  }
  auto finish = [&](int rc) {
    LumoraDecoderState_release(state);
    if (target != bitmap) LumoraBitmap_release(target);
    return rc;
  };

  LumoraFormatReaderFn reader = LumoraFormat_getReader(LumoraFormatsDB_detect(stream));
  if (!reader || reader(stream, target, state) < 0) return finish(-1);
  const int32_t w = LumoraBitmap_getVisibleWidth(target), h = LumoraBitmap_getVisibleHeight(target);
  if (rotate) {
    if (w <= 0 || h <= 0) return finish(0);
    LumoraIntRect r, s;
    LumoraFormatOptions_getTargetRect(options, &r, w, h);
    LumoraFormatOptions_getRotatedSize(options, &s, r.width, r.height);
    // A bitmap of the right size keeps its geometry (and the views of a fixed-size target).
    if ((LumoraBitmap_getVisibleWidth(bitmap) != s.width ||
         LumoraBitmap_getVisibleHeight(bitmap) != s.height) &&
        LumoraBitmap_resize(bitmap, s.width, s.height) != 0) {
      return finish(-1);
    }
    const int32_t cx = (r.x + LumoraIntRect_getRight(&r)) / 2;
    const int32_t cy = (r.y + LumoraIntRect_getBottom(&r)) / 2;
    const int rc = LumoraBitmap_rotate(bitmap, target, cx, cy, angle);
    finish(0);
    if (rc != 0) return rc;
  } else {
    finish(0);
  }
  const float blur = LumoraFormatOptions_getBlur(options);
  if (options && w > 0 && h > 0 && blur >= 1.0f && !LumoraBitmap_hasNoStorage(bitmap)) {
    return LumoraBitmap_blur(bitmap, blurRadius(blur));
  }
  return 0;
}

int LumoraBitmap_loadWithin(LumoraBitmap *bitmap, ZynStream *stream, int32_t maxWidth,
                            int32_t maxHeight, LumoraScaleMode scaleMode) {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  if (!o) return -1;
  LumoraFormatOptions_setScaleMode(o, scaleMode);
  LumoraFormatOptions_setMaxSize(o, maxWidth, maxHeight);
  LumoraFormatOptions_setResizable(o, 1);
  const int rc = LumoraBitmap_load(bitmap, stream, o);
  LumoraFormatOptions_release(o);
  return rc;
}

int LumoraBitmap_loadInto(LumoraBitmap *bitmap, ZynStream *stream, LumoraScaleMode scaleMode) {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  if (!o) return -1;
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  LumoraFormatOptions_setScaleMode(o, scaleMode);
  LumoraFormatOptions_setMinSize(o, w, h);
  LumoraFormatOptions_setMaxSize(o, w, h);
  LumoraFormatOptions_setResizable(o, 0);
  const int rc = LumoraBitmap_load(bitmap, stream, o);
  LumoraFormatOptions_release(o);
  return rc;
}

int LumoraBitmap_save(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options) {
  LumoraFormat *format = LumoraFormatOptions_getFormat(options);
  if (!format) format = LumoraFormatsDB_findByName("jpeg");
  LumoraFormatWriterFn writer = LumoraFormat_getWriter(format);
  if (!writer) return -1;
  LumoraFormatOptions *used = options ? options : LumoraFormatOptions_new();
  if (!used) return -1;
  int rc = writer(bitmap, stream, used);
  // Bytes the stream still held and could not deliver are lost: that is a failed save.
  if (ZynStream_flush(stream) != 0 && rc == 0) rc = -1;
  if (used != options) LumoraFormatOptions_release(used);
  return rc;
}

int LumoraFormatsDB_transcode(ZynStream *source, ZynStream *destination,
                              LumoraFormatOptions *options) {
  if (!source || !destination) return -1;
  LumoraFormat *found = LumoraFormatsDB_detect(source);
  if (!found) return -1;
  LumoraFormat *forced = LumoraFormatOptions_getFormat(options);
  LumoraFormatTranscoderFn transcoder = LumoraFormat_getTranscoder(found);
  if (transcoder && (!forced || forced == found)) {
    LumoraDecoderState *state = LumoraDecoderState_new(options);
    if (!state) return -1;
    const int rc = transcoder(source, destination, state);
    LumoraDecoderState_release(state);
    return rc;
  }
  LumoraBitmap *bitmap = LumoraBitmap_new();
  if (!bitmap) return -1;
  int rc = LumoraBitmap_load(bitmap, source, options);
  if (rc == 0) {
    LumoraFormatOptions *copy =
        options ? LumoraFormatOptions_copy(options) : LumoraFormatOptions_new();
    if (!copy) {
      rc = -1;
    } else {
      if (!forced) LumoraFormatOptions_setFormat(copy, found);
      rc = LumoraBitmap_save(bitmap, destination, copy);
      LumoraFormatOptions_release(copy);
    }
  }
  LumoraBitmap_release(bitmap);
  return rc;
}

}  // extern "C"
