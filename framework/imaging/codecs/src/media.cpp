// The LumoraMedia class: a source object with its render and free callbacks.
#include "lumora/media.h"

#include <string.h>

// Ties an opaque source to the callbacks that draw it and free it, inside an object the class
// system makes, recycles and destroys. A loader sets the source and both callbacks; rendering then
// passes the media itself to the callback, which fetches the source back.
struct LumoraMedia {
  void *source;
  float x, y, width, height;
  LumoraMediaFreeFn freeSource;
  LumoraMediaRenderFn render;
};

namespace {

void *mediaInit(void *object, int32_t) {
  memset(object, 0, sizeof(LumoraMedia));
  return object;
}

// The callback gets the media, not the source, so it must run before the pointer is cleared.
void disposeSource(LumoraMedia *m) {
  if (m->freeSource) m->freeSource(m);
  m->source = nullptr;
}

void mediaDestroy(void *object) { disposeSource(static_cast<LumoraMedia *>(object)); }

// Disposal comes first, because the memset wipes the callback that frees the source.
void *mediaRecycle(void *object, int32_t) {
  auto *m = static_cast<LumoraMedia *>(object);
  disposeSource(m);
  memset(m, 0, sizeof *m);
  return m;
}

}  // namespace

ZYN_CLASS_DEFINE(LumoraMedia, "LumoraMedia", sizeof(LumoraMedia), mediaInit, mediaDestroy,
                 mediaRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraMedia)

ZynClass *LumoraMedia_classDescriptor(void) { return LumoraMedia_class(); }

int LumoraMedia_setSource(LumoraMedia *media, void *source) {
  if (media == nullptr) return -1;
  media->source = source;
  return 0;
}

void *LumoraMedia_getSource(const LumoraMedia *media) { return media ? media->source : nullptr; }

int LumoraMedia_setFreeCallback(LumoraMedia *media, LumoraMediaFreeFn callback) {
  if (media == nullptr) return -1;
  media->freeSource = callback;
  return 0;
}

int LumoraMedia_setRenderCallback(LumoraMedia *media, LumoraMediaRenderFn callback) {
  if (media == nullptr) return -1;
  media->render = callback;
  return 0;
}

// Without a render callback this counts as success and draws nothing.
int LumoraMedia_render(LumoraMedia *media, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (media == nullptr) return -1;
  return media->render ? media->render(media, bitmap, state) : 0;
}

float LumoraMedia_getWidth(const LumoraMedia *media) { return media ? media->width : 0.0f; }
float LumoraMedia_getHeight(const LumoraMedia *media) { return media ? media->height : 0.0f; }
