// The "svg" format: probing for XML, loading documents into media, and rendering them at the
// placed size and rotation straight into the bitmap, band by band through a Transformer.
#include "lumora/svgcodec.h"

#include <string.h>

#include <cmath>

#include "lumora/load.h"
#include "lumora/options.h"
#include "lumora/transformer.h"

namespace {

// Recognises SVG text, wraps the parsed document in a LumoraMedia and draws it. A plain read loads
// the media, renders it once and releases it, while the vector loader hands the media to its
// caller to render later. Rendering computes the layout, resizes the bitmap if allowed, and lets
// the rasteriser call back with bands of rows that go line by line into a Transformer. The media
// owns the document once it is attached, and frees it through its callback.
bool isXmlBlank(uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace

LumoraFormat *LumoraSvg_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "svg");
  LumoraFormat_setProbe(f, LumoraSvg_probe);
  LumoraFormat_setReader(f, LumoraSvg_read);
  // The loader slot returns void *, so the lambda converts the typed LumoraMedia pointer.
  LumoraFormat_setVectorLoader(f, [](ZynStream *s) -> void * { return LumoraSvg_loadVector(s); });
  LumoraFormat_setFlag(f, LUMORA_FORMAT_VECTOR);
  LumoraFormat_setFlag(f, LUMORA_FORMAT_ROTATES);
  return f;
}

int LumoraSvg_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t head[512];
  int64_t got = 0;
  // A read may deliver less than asked for, so pieces are gathered until the buffer is full or the
  // stream gives no more; a short document is probed with what there is.
  while (got < int64_t(sizeof head)) {
    int n = ZynStream_read(stream, head + got, int64_t(sizeof head) - got);
    if (n <= 0) break;
    got += n;
  }
  if (got <= 0) return 0;
  // Everything read goes back, whatever the verdict, so that the next probe or the reader starts
  // at the same place.
  ZynStream_unread(stream, head, got);
  int64_t i = 0;
  while (i < got && isXmlBlank(head[i])) i++;
  // Only whitespace may stand before the tag: "\n <svg" gives i = 2 and matches, while a buffer of
  // nothing but blanks is refused here.
  if (i == got) return 0;
  const uint8_t *p = head + i;
  const int64_t left = got - i;
  if (left >= 5 && memcmp(p, "<?xml", 5) == 0) return 1;
  return left >= 4 && memcmp(p, "<svg", 4) == 0 ? 1 : 0;
}

LumoraMedia *LumoraSvg_loadVector(ZynStream *stream) {
  LumoraMedia *media = LumoraMedia_new();
  ZynSVG *svg = ZynSVG_new();
  if (media == nullptr || svg == nullptr || ZynSVG_load(svg, stream) != 0) {
    // The document is not attached to the media yet, so releasing the media would not free it;
    // both are released separately.
    ZynSVG_release(svg);
    LumoraMedia_release(media);
    return nullptr;
  }
  LumoraMedia_setSource(media, svg);
  LumoraMedia_setFreeCallback(media, LumoraSvg_freeSource);
  LumoraMedia_setRenderCallback(media, LumoraSvg_render);
  return media;
}

int LumoraSvg_render(LumoraMedia *media, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  auto *svg = static_cast<ZynSVG *>(LumoraMedia_getSource(media));
  if (svg == nullptr) return -1;
  const float width = ZynSVG_width(svg), height = ZynSVG_height(svg);
  LumoraFormatOptions *options = nullptr;
  if (state) {
    LumoraDecoderState_setSize(state, width, height);
    // The size callback can stop the render, and does so before the layout or the bitmap is
    // touched.
    if (LumoraDecoderState_notifySize(state) != 0) return -1;
    options = LumoraDecoderState_getOptions(state);
  }
  // No angle to turn the document by: refused before the bitmap changes.
  if (!std::isfinite(LumoraFormatOptions_getAngle(options))) return -1;
  LumoraRect source;
  LumoraIntRect dest;
  if (LumoraFormatOptions_computeLayout(bitmap, options, &source, &dest, width, height) != 0) {
    return -1;
  }
  if (bitmap) {
    // The bitmap takes the size of the destination, so the picture has to start at its origin.
    if (LumoraFormatOptions_isResizable(options)) {
      dest.x = dest.y = 0;
      if (LumoraBitmap_resize(bitmap, dest.width, dest.height) != 0) return -1;
    }
    // A bitmap without storage still gets its new size, but there are no pixels to draw.
    if (LumoraBitmap_hasNoStorage(bitmap)) return 0;
  }
  if (dest.width < 1 || dest.height < 1) return 0;

  Transformer *t = Transformer_new();
  if (t == nullptr) return -1;
  // The rasteriser already draws at the final size: the Transformer only converts the rows into
  // the bitmap's mode and applies the options' shader, sharpening and light.
  Transformer_setColorModes(t, LUMORA_MODE_RGBA, LUMORA_MODE_RGBA);
  Transformer_setGeometry(t, dest.width, dest.height, dest.width, dest.height);
  Transformer_setViewport(t, 0, 0, dest.width, dest.height);
  Transformer_setTarget(t, bitmap, dest.x, dest.y);
  float angle = 0.0f;
  if (options) {
    Transformer_setShader(t, LumoraFormatOptions_getShader(options));
    Transformer_setSharpen(t, LumoraFormatOptions_getSharpen(options));
    Transformer_setLinearLight(t, LumoraFormatOptions_getLinearLight(options));
    angle = LumoraFormatOptions_getAngle(options);
  }
  // The source rectangle stays in float coordinates, while the rows arrive at the destination's
  // size. LumoraSvg_pushRows receives t as its user pointer, so t is released only after the
  // rasteriser returns.
  int rc = ZynSVG_raster(svg, LumoraSvg_pushRows, t, dest.width, dest.height, source.x, source.y,
                         source.width, source.height, angle);
  Transformer_release(t);
  return rc == 0 ? 0 : -1;
}

int LumoraSvg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  LumoraMedia *media = LumoraSvg_loadVector(stream);
  if (media == nullptr) return -1;
  int rc = LumoraMedia_render(media, bitmap, state);
  LumoraMedia_release(media);
  // Render reports success as 0, but this reader reports it as 1.
  return rc == 0 ? 1 : -1;
}

// Called with the media while its source is still set; clearing the source afterwards leaves no
// pointer to the released document.
int LumoraSvg_freeSource(LumoraMedia *media) {
  ZynSVG_release(static_cast<ZynSVG *>(LumoraMedia_getSource(media)));
  LumoraMedia_setSource(media, nullptr);
  return 0;
}

int LumoraSvg_pushRows(ZynSVG *, void *transformer, int32_t, int32_t, int32_t rowCount,
                       int32_t stride, const uint8_t *pixels) {
  auto *t = static_cast<Transformer *>(transformer);
  for (int32_t y = 0; y < rowCount; y++) {
    // The offset is computed in 64 bits, since row times stride can pass the 32-bit range. The
    // first line that fails ends the band with -1.
    if (Transformer_pushLine(t, pixels + int64_t(y) * stride) != 0) return -1;
  }
  return 0;
}
