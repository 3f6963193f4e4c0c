// Xft's two variadic calls, rebuilt from fontconfig's va_list builders so that no forwarder has to
// pass on a variable argument list. Both reach the libraries only through the forwarders.
#include <X11/Xft/Xft.h>

#define ZYN_WRAPPER __attribute__((visibility("hidden")))

namespace {

// Steps over a pattern's (object, type, value) triples and their closing null object name, so
// that the object names behind them can be read. False for a type whose value size is unknown.
bool skipTriples(va_list args) {
  while (va_arg(args, const char *)) {
    switch (static_cast<FcType>(va_arg(args, int))) {
      case FcTypeInteger:
      case FcTypeBool:
        (void)va_arg(args, int);
        break;
      case FcTypeDouble:
        (void)va_arg(args, double);
        break;
      case FcTypeVoid:
      case FcTypeString:
      case FcTypeMatrix:
      case FcTypeCharSet:
      case FcTypeFTFace:
      case FcTypeLangSet:
      case FcTypeRange:
        (void)va_arg(args, void *);
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

ZYN_WRAPPER XftFont *XftFontOpen(Display *dpy, int screen, ...) {
  va_list args;
  va_start(args, screen);
  FcPattern *pattern = FcPatternVaBuild(nullptr, args);
  va_end(args);
  if (!pattern) return nullptr;
  FcResult result;
  XftFont *font = nullptr;
  if (FcPattern *match = XftFontMatch(dpy, screen, pattern, &result)) {
    font = XftFontOpenPattern(dpy, match);  // on success the font owns the match
    if (!font) FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return font;
}

ZYN_WRAPPER FcFontSet *XftListFonts(Display *dpy, int screen, ...) {
  (void)dpy;
  (void)screen;
  va_list args;
  va_start(args, screen);
  // The builder gets its own copy: whether it advances the caller's list is its business.
  va_list triples;
  va_copy(triples, args);
  FcPattern *pattern = FcPatternVaBuild(nullptr, triples);
  va_end(triples);
  if (!pattern) {
    va_end(args);
    return FcFontList(nullptr, nullptr, nullptr);
  }
  FcObjectSet *objects = nullptr;
  if (skipTriples(args)) {
    const char *first = va_arg(args, const char *);
    objects = FcObjectSetVaBuild(first, args);
  }
  va_end(args);
  FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
  FcPatternDestroy(pattern);
  if (objects) FcObjectSetDestroy(objects);
  return fonts;
}

}  // extern "C"
