// Format options and the placement of a source into a target: the source region, the fitting by
// scale mode and limits, the rotated size, and the conversion to whole pixels readers use.
#include "lumora/options.h"

#include <algorithm>
#include <cmath>

#include "lumora/bitmap.h"
#include "lumora_internal.h"
#include "zynsal/log.h"

namespace {

// Holds the settings for decoding or drawing an image and works out which part of a source lands
// on which part of a target. Setters fill one options object and return it, so calls can be
// chained, and a null object passes through them unharmed. For a placement, the source region is
// cut out first, then LumoraFormatOptions_fit picks the target size, applies the limits and
// adjusts either the source or the destination rectangle to the scale mode.
// LumoraBitmap_computePlacement runs that whole path and rounds the source to pixels at the end.
// Functions that read options also take null and then use defaults.
constexpr const char *kTag = "lumora::options";

// A source-region setting: 0 off, 1 absolute, 2 relative to the source size. Each kind keeps its
// own pair, so switching kinds forgets nothing.
struct Anchor {
  int32_t kind;
  float absolute[2];
  float relative[2];
};

}  // namespace

struct LumoraFormatOptions {
  // Negative means not set; LumoraFormatOptions_fit then takes the scaled size of the source
  // region.
  int32_t width, height;
  // Limits are off while negative. A limit of 0 is a real one: a maximum of 0 empties the result
  // unless a minimum raises it again.
  int32_t maxWidth, maxHeight;
  int32_t minWidth, minHeight;
  LumoraScaleMode scaleMode;
  // Between 0 and 2, as the setter refuses other values. LumoraFormatOptions_getRotatedSize grows
  // the size only for 2.
  int32_t adjustMode;
  int32_t resizable;
  int32_t hint;
  int32_t quality;
  int32_t effort;
  int32_t subsampling;
  int32_t progressive;
  int32_t linearLight;
  float sharpen;
  float angle;
  float blur;
  float dpi;
  float alpha;
  int32_t index;
  int32_t markerCopy;
  uint32_t background;
  // Factors on the region's size that give the natural size before fitting; the source rectangle
  // itself stays in unscaled units.
  float scaleX, scaleY;
  // from is the region's top left corner and to is its width and height, not its far corner.
  Anchor from, to;
  // A plain pointer, copied without a reference count, so whoever sets it must keep it alive as
  // long as any copy of the options uses it.
  LumoraFormat *format;
  // The one member with a counted reference: setting, copying, recycling and destroying must each
  // keep the count balanced.
  LumoraShader *shader;
  void *callbackData;
  LumoraSizeCallback sizeCallback;
};

namespace {

// Zeroes everything first, which clears the pointers and switches both anchors off, then sets the
// fields whose unset value is not 0. It overwrites shader without releasing it, so an object in
// use must give up its shader beforehand.
void setDefaults(LumoraFormatOptions *o) {
  *o = LumoraFormatOptions{};
  o->width = o->height = -1;
  o->maxWidth = o->maxHeight = -1;
  o->minWidth = o->minHeight = -1;
  o->scaleMode = LUMORA_SCALE_CROP;
  o->resizable = 1;
  o->hint = o->quality = o->effort = -1;
  o->subsampling = o->progressive = o->linearLight = -1;
  o->alpha = 1.0f;
  o->markerCopy = -1;
  o->scaleX = o->scaleY = 1.0f;
}

void *optionsInit(void *object, int32_t) {
  setDefaults(static_cast<LumoraFormatOptions *>(object));
  return object;
}

void optionsDestroy(void *object) {
  LumoraShader_release(static_cast<LumoraFormatOptions *>(object)->shader);
}

void *optionsRecycle(void *object, int32_t) {
  LumoraFormatOptions *o = static_cast<LumoraFormatOptions *>(object);
  // Must come before setDefaults, which would otherwise lose the only pointer to this reference.
  LumoraShader_release(o->shader);
  setDefaults(o);
  return o;
}

// Sizes from callers and files: negative and not-a-number count as 0.
float sanitizeSize(float v) { return v > 0 ? v : 0.0f; }

// Whole pixels of a positive float, saturating instead of overflowing.
int32_t wholeOf(float v) { return v >= 2147483647.0f ? INT32_MAX : int32_t(v); }

// The plain intersection of [start, start + length) with [0, limit): the larger start, the
// smaller end minus it, 0 when they do not meet. Not-a-number bounds fall back to the limits.
void clipSpan(float start, float length, float limit, float *outStart, float *outLength) {
  // The end below is taken from the unclipped start, so a part hanging over the left edge shortens
  // the span. Start -10 with length 50 in a limit of 100 gives start 0 and length 40.
  float s = std::fmax(start, 0.0f);
  const float e = std::fmin(start + length, limit);
  // A start at or past the limit is pulled back to it, which makes the length 0.
  if (!(s < limit)) s = limit;
  *outStart = s;
  *outLength = e > s ? e - s : 0.0f;
}

// Leaves the source's corner in place and clears only its size.
void emptySource(LumoraRect *source, LumoraIntRect *destination) {
  source->width = source->height = 0.0f;
  *destination = LumoraIntRect{0, 0, 0, 0};
}

// Scale mode 0 on one axis: a larger source is cut to its middle at natural scale; a smaller one
// keeps its natural size, centred.
void fitUnscaled(int32_t natural, int32_t wanted, float *start, float *length, int32_t *outStart,
                 int32_t *outLength) {
  if (natural > wanted) {
    // The start moves by half of what is cut and has to be worked out before length shrinks. With
    // natural 200, wanted 100 and a span of 0 to 200, f is 0.5, so start becomes 50 and length
    // 100.
    const float f = float(wanted) / float(natural);
    *start = (1.0f - f) * 0.5f * *length + *start;
    *length = f * *length;
    *outStart = 0;
    *outLength = wanted;
  } else {
    *outStart = (wanted - natural) / 2;
    *outLength = natural;
  }
}

// Shared by all the region setters: which selects from or to, and only the pair belonging to kind
// is written.
LumoraFormatOptions *setAnchor(LumoraFormatOptions *o, Anchor LumoraFormatOptions::*which,
                               int32_t kind, float a, float b) {
  if (!o) return o;
  Anchor &anchor = o->*which;
  anchor.kind = kind;
  float *pair = kind == 1 ? anchor.absolute : anchor.relative;
  pair[0] = a;
  pair[1] = b;
  return o;
}

}  // namespace

ZYN_CLASS_DEFINE(LumoraFormatOptions, "LumoraFormatOptions", sizeof(LumoraFormatOptions),
                 optionsInit, optionsDestroy, optionsRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraFormatOptions)

extern "C" {

const char *LumoraScaleMode_name(LumoraScaleMode mode) {
  switch (mode) {
    case LUMORA_SCALE_NONE:
      return "none";
    case LUMORA_SCALE_LETTERBOX:
      return "letterbox";
    case LUMORA_SCALE_CROP:
      return "crop";
    case LUMORA_SCALE_STRETCH:
      return "stretch";
    case LUMORA_SCALE_HALFQUICK:
      return "halfquick";
    case LUMORA_SCALE_HALFAVERAGE:
      return "halfaverage";
    default:
      return "?";
  }
}

LumoraFormatOptions *LumoraFormatOptions_copy(const LumoraFormatOptions *source) {
  if (!source) return nullptr;
  LumoraFormatOptions *copy = LumoraFormatOptions_new();
  // The plain copy brings the shader pointer along without counting it, so the retain after it
  // gives the copy a reference of its own. The new object's shader was null, so nothing is lost by
  // overwriting it.
  if (!copy) return nullptr;
  *copy = *source;
  LumoraShader_retain(copy->shader);
  return copy;
}

// Generated setters store the value as given, with no range check; where limits matter, they are
// applied by the getter or by LumoraFormatOptions_fit.
#define LUMORA_SETTER(Name, Type, field)                                                   \
  LumoraFormatOptions *LumoraFormatOptions_set##Name(LumoraFormatOptions *o, Type value) { \
    if (o) o->field = value;                                                               \
    return o;                                                                              \
  }
// The fallback answers for a null object and equals the value setDefaults gives the field.
#define LUMORA_GETTER(Name, Type, field, fallback)                   \
  Type LumoraFormatOptions_get##Name(const LumoraFormatOptions *o) { \
    return o ? o->field : (fallback);                                \
  }

LUMORA_SETTER(Width, int32_t, width)
LUMORA_SETTER(Height, int32_t, height)
LUMORA_SETTER(MaxWidth, int32_t, maxWidth)
LUMORA_SETTER(MaxHeight, int32_t, maxHeight)
LUMORA_SETTER(MinWidth, int32_t, minWidth)
LUMORA_SETTER(MinHeight, int32_t, minHeight)
LUMORA_SETTER(ScaleMode, LumoraScaleMode, scaleMode)
LUMORA_SETTER(Resizable, int32_t, resizable)
LUMORA_SETTER(Hint, int32_t, hint)
LUMORA_SETTER(Quality, int32_t, quality)
LUMORA_SETTER(Effort, int32_t, effort)
LUMORA_SETTER(Subsampling, int32_t, subsampling)
LUMORA_SETTER(Progressive, int32_t, progressive)
LUMORA_SETTER(LinearLight, int32_t, linearLight)
LUMORA_SETTER(Sharpen, float, sharpen)
LUMORA_SETTER(Angle, float, angle)
LUMORA_SETTER(Blur, float, blur)
LUMORA_SETTER(Dpi, float, dpi)
LUMORA_SETTER(Alpha, float, alpha)
LUMORA_SETTER(Index, int32_t, index)
LUMORA_SETTER(Background, uint32_t, background)
LUMORA_SETTER(ScaleX, float, scaleX)
LUMORA_SETTER(ScaleY, float, scaleY)
LUMORA_SETTER(Format, LumoraFormat *, format)
LUMORA_SETTER(CallbackData, void *, callbackData)
LUMORA_SETTER(SizeCallback, LumoraSizeCallback, sizeCallback)

LUMORA_GETTER(Width, int32_t, width, -1)
LUMORA_GETTER(Height, int32_t, height, -1)
LUMORA_GETTER(MaxWidth, int32_t, maxWidth, -1)
LUMORA_GETTER(MaxHeight, int32_t, maxHeight, -1)
LUMORA_GETTER(MinWidth, int32_t, minWidth, -1)
LUMORA_GETTER(MinHeight, int32_t, minHeight, -1)
LUMORA_GETTER(ScaleMode, LumoraScaleMode, scaleMode, LUMORA_SCALE_CROP)
LUMORA_GETTER(AdjustMode, int32_t, adjustMode, 0)
LUMORA_GETTER(Subsampling, int32_t, subsampling, -1)
LUMORA_GETTER(Progressive, int32_t, progressive, -1)
LUMORA_GETTER(LinearLight, int32_t, linearLight, -1)
LUMORA_GETTER(Sharpen, float, sharpen, 0.0f)
LUMORA_GETTER(Angle, float, angle, 0.0f)
LUMORA_GETTER(Blur, float, blur, 0.0f)
LUMORA_GETTER(Dpi, float, dpi, 0.0f)
LUMORA_GETTER(Alpha, float, alpha, 1.0f)
LUMORA_GETTER(Index, int32_t, index, 0)
LUMORA_GETTER(MarkerCopy, int32_t, markerCopy, -1)
LUMORA_GETTER(Background, uint32_t, background, 0)
LUMORA_GETTER(ScaleX, float, scaleX, 1.0f)
LUMORA_GETTER(ScaleY, float, scaleY, 1.0f)
LUMORA_GETTER(Format, LumoraFormat *, format, nullptr)
LUMORA_GETTER(Shader, LumoraShader *, shader, nullptr)
LUMORA_GETTER(CallbackData, void *, callbackData, nullptr)
LUMORA_GETTER(SizeCallback, LumoraSizeCallback, sizeCallback, nullptr)

#undef LUMORA_SETTER
#undef LUMORA_GETTER

LumoraFormatOptions *LumoraFormatOptions_setSize(LumoraFormatOptions *o, int32_t width,
                                                 int32_t height) {
  return LumoraFormatOptions_setHeight(LumoraFormatOptions_setWidth(o, width), height);
}

LumoraFormatOptions *LumoraFormatOptions_setMaxSize(LumoraFormatOptions *o, int32_t width,
                                                    int32_t height) {
  return LumoraFormatOptions_setMaxHeight(LumoraFormatOptions_setMaxWidth(o, width), height);
}

LumoraFormatOptions *LumoraFormatOptions_setMinSize(LumoraFormatOptions *o, int32_t width,
                                                    int32_t height) {
  return LumoraFormatOptions_setMinHeight(LumoraFormatOptions_setMinWidth(o, width), height);
}

LumoraFormatOptions *LumoraFormatOptions_setAdjustMode(LumoraFormatOptions *o, int32_t mode) {
  if (!o) return o;
  // An invalid mode is logged and the earlier setting stays, unlike
  // LumoraFormatOptions_setMarkerCopy, which falls back to -1.
  if (mode < 0 || mode > 2) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "invalid adjust mode %d", mode);
  } else {
    o->adjustMode = mode;
  }
  return o;
}

LumoraFormatOptions *LumoraFormatOptions_setMarkerCopy(LumoraFormatOptions *o, int32_t value) {
  if (o) o->markerCopy = value >= 0 && value <= 2 ? value : -1;
  return o;
}

LumoraFormatOptions *LumoraFormatOptions_setScale(LumoraFormatOptions *o, float factor) {
  return LumoraFormatOptions_setScaleY(LumoraFormatOptions_setScaleX(o, factor), factor);
}

LumoraFormatOptions *LumoraFormatOptions_setShader(LumoraFormatOptions *o, LumoraShader *shader) {
  if (!o) return o;
  LumoraShader *old = o->shader;
  // The new shader is retained before the old one is released, so setting the same shader again
  // cannot drop its last reference in between.
  o->shader = LumoraShader_retain(shader);
  LumoraShader_release(old);
  return o;
}

int LumoraFormatOptions_isResizable(const LumoraFormatOptions *o) {
  return !o || o->resizable != 0 ? 1 : 0;
}

int32_t LumoraFormatOptions_getHint(const LumoraFormatOptions *o) {
  return !o || o->hint < 0 ? -1 : o->hint;
}

int32_t LumoraFormatOptions_getQuality(const LumoraFormatOptions *o) {
  // Any negative setting means 85, while 0 is kept as a real choice.
  if (!o || o->quality < 0) return 85;
  return o->quality > 100 ? 100 : o->quality;
}

int32_t LumoraFormatOptions_getEffort(const LumoraFormatOptions *o) {
  // Unlike quality, an unset effort is passed on as -1, so the reader has to choose its own.
  if (!o || o->effort < 0) return -1;
  return o->effort > 100 ? 100 : o->effort;
}

LumoraFormatOptions *LumoraFormatOptions_setFrom(LumoraFormatOptions *o, float x, float y) {
  return setAnchor(o, &LumoraFormatOptions::from, 1, x, y);
}

LumoraFormatOptions *LumoraFormatOptions_setTo(LumoraFormatOptions *o, float width, float height) {
  return setAnchor(o, &LumoraFormatOptions::to, 1, width, height);
}

LumoraFormatOptions *LumoraFormatOptions_setOffsets(LumoraFormatOptions *o, float x, float y,
                                                    float width, float height) {
  return LumoraFormatOptions_setTo(LumoraFormatOptions_setFrom(o, x, y), width, height);
}

LumoraFormatOptions *LumoraFormatOptions_setFromRelative(LumoraFormatOptions *o, float x, float y) {
  return setAnchor(o, &LumoraFormatOptions::from, 2, x, y);
}

LumoraFormatOptions *LumoraFormatOptions_setToRelative(LumoraFormatOptions *o, float width,
                                                       float height) {
  return setAnchor(o, &LumoraFormatOptions::to, 2, width, height);
}

LumoraFormatOptions *LumoraFormatOptions_setOffsetsRelative(LumoraFormatOptions *o, float x,
                                                            float y, float width, float height) {
  return LumoraFormatOptions_setToRelative(LumoraFormatOptions_setFromRelative(o, x, y), width,
                                           height);
}

LumoraFormatOptions *LumoraFormatOptions_clearOffsets(LumoraFormatOptions *o) {
  // The stored numbers stay but are ignored while kind is 0.
  if (o) o->from.kind = o->to.kind = 0;
  return o;
}

void LumoraFormatOptions_getSourceRegion(const LumoraFormatOptions *o, LumoraRect *out, float width,
                                         float height) {
  if (!out) return;
  const float w = sanitizeSize(width), h = sanitizeSize(height);
  // Without options or without a usable size there is nothing to cut, so the whole sanitized
  // source is returned.
  if (!o || w <= 0 || h <= 0) {
    *out = LumoraRect{0, 0, w, h};
    return;
  }
  // With only from set, the region still asks for the full size and clipSpan trims it: x 30 in a
  // width of 100 gives 30 and 70.
  float x = 0, y = 0, rw = w, rh = h;
  if (o->from.kind == 1) {
    x = o->from.absolute[0];
    y = o->from.absolute[1];
  } else if (o->from.kind == 2) {
    // A relative corner is cut down to a whole pixel, but a relative size keeps its fraction. In a
    // width of 101, 0.5 gives a start of 50 and a length of 50.5.
    x = std::trunc(w * o->from.relative[0]);
    y = std::trunc(h * o->from.relative[1]);
  }
  if (o->to.kind == 1) {
    rw = o->to.absolute[0];
    rh = o->to.absolute[1];
  } else if (o->to.kind == 2) {
    rw = w * o->to.relative[0];
    rh = h * o->to.relative[1];
  }
  clipSpan(x, rw, w, &out->x, &out->width);
  clipSpan(y, rh, h, &out->y, &out->height);
}

LumoraIntRect *LumoraFormatOptions_getTargetRect(const LumoraFormatOptions *o, LumoraIntRect *out,
                                                 int32_t width, int32_t height) {
  if (!out) return nullptr;
  const int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
  LumoraRect region;
  LumoraFormatOptions_getSourceRegion(o, &region, float(w), float(h));
  // The clip holds the rounded rectangle to the sanitized source size.
  const LumoraIntRect clip = {0, 0, w, h};
  LumoraRect_toPixels(out, &region, &clip);
  return out;
}

LumoraIntRect *LumoraFormatOptions_getRotatedSize(const LumoraFormatOptions *o, LumoraIntRect *out,
                                                  int32_t width, int32_t height) {
  if (!out) return nullptr;
  const int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
  *out = LumoraIntRect{0, 0, w, h};
  // The size is returned unrotated unless the angle is finite and not 0, resizing is allowed and
  // the adjust mode is 2.
  if (!o || o->angle == 0 || !std::isfinite(o->angle) || !o->resizable || o->adjustMode != 2) {
    return out;
  }
  // The bounding box of the rotated region, whatever quadrant the angle falls in.
  const float a = float(double(o->angle) * 3.141592653589793 / 180.0);
  // Absolute values make the sum hold for every quadrant. A 100 by 50 region at 45 degrees gives
  // about 106.07 both ways, which wholeOf cuts to 106 by 106.
  const float s = std::sin(a), c = std::cos(a);
  out->width = wholeOf(std::fabs(float(w) * c) + std::fabs(float(h) * s));
  out->height = wholeOf(std::fabs(float(w) * s) + std::fabs(float(h) * c));
  return out;
}

// Negative wanted sizes leave the choice to the options and then to the region. The work is done
// on local copies, so a return of -1 leaves both outputs untouched. An empty result still returns
// 0, so callers have to look at the rectangles before reading pixels.
int LumoraFormatOptions_fit(const LumoraFormatOptions *o, const LumoraRect *region,
                            int32_t wantedWidth, int32_t wantedHeight, LumoraRect *outSource,
                            LumoraIntRect *outDestination) {
  if (!region || !outSource || !outDestination) return -1;
  const LumoraScaleMode mode = o ? o->scaleMode : LUMORA_SCALE_CROP;
  const float sw = region->width, sh = region->height;
  const float nw = o ? sw * o->scaleX : sw, nh = o ? sh * o->scaleY : sh;
  LumoraRect src = *region;
  LumoraIntRect dst = {0, 0, 0, 0};
  // Written as negated comparisons so that not-a-number sizes also end up empty.
  if (!(nw > 0) || !(nh > 0)) {
    emptySource(&src, &dst);
  } else {
    // Rounded to the nearest pixel but at least 1, so a region scaled to 0.3 of a pixel still
    // counts as one.
    const int32_t NW = std::max(1, wholeOf(nw + 0.5f)), NH = std::max(1, wholeOf(nh + 0.5f));
    int32_t W = wantedWidth, H = wantedHeight;
    // A caller's size wins over the options, but the limits below apply to both.
    if (W < 0) W = o && o->width >= 0 ? o->width : NW;
    if (H < 0) H = o && o->height >= 0 ? o->height : NH;
    if (o) {
      if (o->maxWidth >= 0 && W > o->maxWidth) W = o->maxWidth;
      if (o->maxHeight >= 0 && H > o->maxHeight) H = o->maxHeight;
      // Minimums come after maximums and so win a conflict: 500 with a maximum of 300 and a
      // minimum of 400 becomes 300, then 400.
      if (o->minWidth >= 0 && W < o->minWidth) W = o->minWidth;
      if (o->minHeight >= 0 && H < o->minHeight) H = o->minHeight;
    }
    if (W <= 0 || H <= 0) {
      emptySource(&src, &dst);
    } else if (NW == W && NH == H) {
      // The rounded natural size already matches, so the whole region maps onto the whole target
      // whatever the scale mode.
      dst = {0, 0, W, H};
    } else if (mode == LUMORA_SCALE_NONE) {
      fitUnscaled(NW, W, &src.x, &src.width, &dst.x, &dst.width);
      fitUnscaled(NH, H, &src.y, &src.height, &dst.y, &dst.height);
    } else if (mode != LUMORA_SCALE_LETTERBOX && mode != LUMORA_SCALE_CROP) {
      // Stretch, both half modes and unknown values fill the target and ignore the aspect ratio.
      dst = {0, 0, W, H};
    } else {
      // Two natural sizes past the float range have no ratio: they take the target's.
      float F = (nw * float(H)) / (nh * float(W));
      if (std::isnan(F)) F = 1.0f;
      dst = {0, 0, W, H};
      // A 2000 by 1999 source in a square target gives about 1.0005 and is neither cut nor given
      // borders.
      if (F >= 0.999f && F <= 1.001f) {
        // Close enough to the target's aspect: stretch the last fraction of a pixel.
      } else if (mode == LUMORA_SCALE_CROP) {
        if (F > 1) {
          // Cropping keeps the full target and trims the source evenly on both sides. For 400 by
          // 200 into a square, F is 2, so x moves by 100 and the width becomes 200.
          src.x = (sw - sw / F) * 0.5f + src.x;
          src.width = sw / F;
        } else {
          src.y = (sh - F * sh) * 0.5f + src.y;
          src.height = F * sh;
        }
      } else if (F > 1) {
        // Letterboxing keeps the full source and narrows the destination. With H 100 and F 2, top
        // is 25 and bottom 75, leaving a height of 50.
        const float top = std::round((float(H) - float(H) / F) * 0.5f);
        const float bottom = std::round(float(H) - top);
        dst.y = int32_t(top);
        dst.height = bottom > top ? int32_t(bottom - top) : 1;
      } else {
        const float left = std::round((float(W) - F * float(W)) * 0.5f);
        const float right = std::round(float(W) - left);
        dst.x = int32_t(left);
        // Rounding can bring both edges together: W 100 with F 0.001 puts left and right at 50,
        // and the width is then held at 1.
        dst.width = right > left ? int32_t(right - left) : 1;
      }
    }
  }
  *outSource = src;
  *outDestination = dst;
  return 0;
}

int LumoraFormatOptions_computeLayout(LumoraBitmap *bitmap, const LumoraFormatOptions *o,
                                      LumoraRect *outSource, LumoraIntRect *outDestination,
                                      float sourceWidth, float sourceHeight) {
  if (!outSource || !outDestination) return -1;
  LumoraRect region;
  LumoraFormatOptions_getSourceRegion(o, &region, sanitizeSize(sourceWidth),
                                      sanitizeSize(sourceHeight));
  int32_t W = -1, H = -1;
  // When resizing is off and there is a bitmap, its visible size replaces the width and height
  // from the options.
  if (bitmap && o && !o->resizable) {
    W = LumoraBitmap_getVisibleWidth(bitmap);
    H = LumoraBitmap_getVisibleHeight(bitmap);
  }
  return LumoraFormatOptions_fit(o, &region, W, H, outSource, outDestination);
}

int LumoraBitmap_computePlacement(LumoraBitmap *bitmap, const LumoraFormatOptions *o,
                                  int32_t sourceWidth, int32_t sourceHeight,
                                  LumoraIntRect *outSource, LumoraIntRect *outDestination) {
  LumoraRect source;
  if (LumoraFormatOptions_computeLayout(bitmap, o, &source, outDestination, float(sourceWidth),
                                        float(sourceHeight)) != 0) {
    return -1;
  }
  // The source rectangle is optional here, but a null outDestination has already failed in
  // LumoraFormatOptions_computeLayout.
  if (outSource) {
    const LumoraIntRect clip = {0, 0, sourceWidth > 0 ? sourceWidth : 0,
                                sourceHeight > 0 ? sourceHeight : 0};
    LumoraRect_toPixels(outSource, &source, &clip);
  }
  return 0;
}

}  // extern "C"
