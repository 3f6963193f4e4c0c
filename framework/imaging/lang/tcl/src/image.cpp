// The image subcommands' dispatcher, and the subcommands that set an image's colours, size and
// compose mode or move raw pixel bytes in and out of it.
#include <cstring>

#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "lumora/transfer.h"
#include "lumoratcl_internal.h"

using namespace lumoratcl::detail;

namespace {

// What the imaging library accepts in one call; more pixels are refused.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Indexed by kind - 8 in LumoraTcl_imageCommand, so an entry's place is its meaning: kind 8 loads,
// kind 13 sets the colour. The null at place 25, kind 33, has no handler and is refused there.
const Subcommand kHandlers[kSubcommandCount] = {
    loadImage, saveImage, copy,     scale,       qrcode,   setColor, setBackground, width,
    height,    resize,    drawLine, plot,        oval,     arc,      rectangle,     polygon,
    blank,     fill,      text,     convolution, blur,     median,   wind,          gradient,
    noise,     nullptr,   compose,  putPixels,   getPixels};

// Copies the bytes as they lie in memory, so the integer's value depends on the machine's byte
// order but its bytes do not; fill relies on this when it reads them back through a pointer.
uint32_t packed(const uint8_t *colour) {
  uint32_t v = 0;
  std::memcpy(&v, colour, 4);
  return v;
}

// Takes exactly one word. The result is reset on success, so that the setters return nothing, and
// they touch the bitmap only after the colour was understood.
int colourFrom(const Words &w, uint8_t *colour) {
  if (w.count() != 1) return w.wrongArgs("color");
  if (LumoraTcl_getColorFromObj(w.interp, w.at(0), colour) != 0) {
    return failf(w.interp, "invalid color \"%s\"", Tcl_GetString(w.at(0)));
  }
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

// Option words of put and get from index start on; -to and -from take two values.
struct PixelOptions {
  // width and height have no default here; putPixels and getPixels set them to the visible size
  // before parsing. A pitch of -1 stands for rows without gaps.
  int32_t x = 0, y = 0, width, height, pitch = -1, mode = LUMORA_MODE_RGBA;
};

int parsePixelOptions(const Words &w, Tcl_Size start, const char *const *table, PixelOptions *o) {
  for (Tcl_Size i = start; i < w.count();) {
    int index = 0;
    if (matchOption(w.interp, w.at(i), table, "option", &index) != TCL_OK) return TCL_ERROR;
    // Beyond index 0 the options are told apart by name, since the two tables differ: -format is 4
    // for put and 3 for get, which has no -pitch.
    const char *name = table[index];
    const Tcl_Size values = index == 0 ? 2 : 1;
    // All values must lie within the words: for the three words "data -to 5" i is 1 and values is
    // 2, and 3 >= 3 reports a missing value.
    if (i + values >= w.count()) return missingValue(w.interp, name);
    Tcl_Obj *value = w.at(i + 1);
    int rc = TCL_OK;
    if (index == 0) {
      rc =
          intOf(w.interp, value, &o->x) == TCL_OK ? intOf(w.interp, w.at(i + 2), &o->y) : TCL_ERROR;
    } else if (std::strcmp(name, "-width") == 0) {
      rc = intOf(w.interp, value, &o->width);
    } else if (std::strcmp(name, "-height") == 0) {
      rc = intOf(w.interp, value, &o->height);
    } else if (std::strcmp(name, "-pitch") == 0) {
      rc = intOf(w.interp, value, &o->pitch);
      if (rc == TCL_OK && o->pitch < 0) return fail(w.interp, "pitch must be positive");
    } else {
      rc = LumoraTcl_getPixelFormatFromObj(w.interp, value, &o->mode);
    }
    if (rc != TCL_OK) return TCL_ERROR;
    i += 1 + values;
  }
  return TCL_OK;
}

}  // namespace

namespace lumoratcl::detail {

int setColor(const Words &w) {
  uint8_t colour[4];
  if (colourFrom(w, colour) != TCL_OK) return TCL_ERROR;
  LumoraBitmap_setForeground(w.bitmap, packed(colour));
  return TCL_OK;
}

int setBackground(const Words &w) {
  uint8_t colour[4];
  if (colourFrom(w, colour) != TCL_OK) return TCL_ERROR;
  LumoraBitmap_setBackground(w.bitmap, packed(colour));
  return TCL_OK;
}

int width(const Words &w) {
  if (w.count() != 0) return w.wrongArgs(nullptr);
  Tcl_SetObjResult(w.interp, Tcl_NewWideIntObj(LumoraBitmap_getVisibleWidth(w.bitmap)));
  return TCL_OK;
}

int height(const Words &w) {
  if (w.count() != 0) return w.wrongArgs(nullptr);
  Tcl_SetObjResult(w.interp, Tcl_NewWideIntObj(LumoraBitmap_getVisibleHeight(w.bitmap)));
  return TCL_OK;
}

int resize(const Words &w) {
  if (w.count() != 2) return w.wrongArgs("width height");
  int32_t width = 0, height = 0;
  if (intOf(w.interp, w.at(0), &width) != TCL_OK || intOf(w.interp, w.at(1), &height) != TCL_OK) {
    return TCL_ERROR;
  }
  // A size the library refuses (negative, beyond its pixel limit, a locked image) is an error.
  if (LumoraBitmap_resize(w.bitmap, width, height) != 0)
    return fail(w.interp, "resizing image failed");
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

int blank(const Words &w) {
  if (w.count() != 0) return w.wrongArgs(nullptr);
  LumoraBitmap_blank(w.bitmap);
  return TCL_OK;
}

int fill(const Words &w) {
  if (w.count() != 0) return w.wrongArgs(nullptr);
  const uint32_t colour = LumoraBitmap_getForeground(w.bitmap);
  LumoraBitmap_fill(w.bitmap, reinterpret_cast<const uint8_t *>(&colour));
  return TCL_OK;
}

int compose(const Words &w) {
  static const char *const kModes[] = {"replace",  "over",       "under", "plus", "minus", "add",
                                       "subtract", "difference", "bump",  "map",  "mix",   nullptr};
  // Parallel to kModes. The numbers have gaps, so the index cannot stand in for them: under is at
  // 2 and gives 4, difference is at 7 and gives 10.
  static const int32_t kIds[] = {1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13};
  if (w.count() != 1) return w.wrongArgs("mode");
  int index = 0;
  if (matchOption(w.interp, w.at(0), kModes, "compose", &index) != TCL_OK) return TCL_ERROR;
  LumoraBitmap_setComposeMode(w.bitmap, kIds[index]);
  return TCL_OK;
}

int putPixels(const Words &w) {
  static const char *const kOptions[] = {"-to", "-width", "-height", "-pitch", "-format", nullptr};
  Tcl_Interp *interp = w.interp;
  PixelOptions o;
  o.width = LumoraBitmap_getVisibleWidth(w.bitmap);
  o.height = LumoraBitmap_getVisibleHeight(w.bitmap);
  // With no visible pixels there is nothing to write, and the command succeeds without looking at
  // its words.
  if (o.width < 1 || o.height < 1) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (w.count() < 1) return w.wrongArgs("data ?options?");
  const uint8_t *data = nullptr;
  Tcl_Size length = 0;
  if (bytesOf(interp, w.at(0), &data, &length) != TCL_OK) return TCL_ERROR;
  if (parsePixelOptions(w, 1, kOptions, &o) != TCL_OK) return TCL_ERROR;
  // A width or height of 0 or less from the options is a success that writes nothing.
  if (o.width > 0 && o.height > 0) {
    // Formats without a packed pixel size (YUV) would be read past any length checked here.
    const int64_t bpp = LumoraColorMode_packedBytes(o.mode);
    if (bpp <= 0) return fail(interp, "error copying pixels");
    // Computed in 64 bits, because sizes and pitch from the script could overflow 32.
    const int64_t rowBytes = bpp * o.width;
    const int64_t pitch = o.pitch >= 0 ? o.pitch : rowBytes;
    // The last row needs no gap after it: width 2, height 3, 4 bytes a pixel and pitch 10 need 8 +
    // 10 * 2 = 28 bytes, not 30.
    if (int64_t(length) < rowBytes + pitch * (int64_t(o.height) - 1)) {
      return fail(interp, "pixels buffer not large enough");
    }
    if (pitch > INT32_MAX) return fail(interp, "error copying pixels");
    int rc = 0;
    // The view carries x and y, which LumoraBitmap_putRows does not take. If it cannot be pushed,
    // nothing is written, rc stays 0 and the command succeeds; only a pushed view is popped.
    if (LumoraBitmap_pushView(w.bitmap, o.x, o.y, o.width, o.height) == 0) {
      rc = LumoraBitmap_putRows(w.bitmap, data, o.width, o.height, int32_t(pitch), o.mode);
      LumoraBitmap_popView(w.bitmap);
    }
    if (rc != 0) return fail(interp, "error copying pixels");
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int getPixels(const Words &w) {
  static const char *const kOptions[] = {"-from", "-width", "-height", "-format", nullptr};
  Tcl_Interp *interp = w.interp;
  PixelOptions o;
  o.width = LumoraBitmap_getVisibleWidth(w.bitmap);
  o.height = LumoraBitmap_getVisibleHeight(w.bitmap);
  // Reset this early so that the returns for an empty area leave an empty result.
  Tcl_ResetResult(interp);
  if (o.width < 1 || o.height < 1) return TCL_OK;
  if (parsePixelOptions(w, 0, kOptions, &o) != TCL_OK) return TCL_ERROR;
  if (o.width <= 0 || o.height <= 0) return TCL_OK;
  const int64_t bpp = LumoraColorMode_packedBytes(o.mode);
  // Checked before memory is asked for: 20000 by 20000 is 400000000 pixels, above the limit of
  // 268435456. A format without a packed size gives no length to allocate and is refused too.
  if (bpp <= 0 || int64_t(o.width) * o.height > kMaxPixels) {
    return fail(interp, "error reading pixel buffer");
  }
  Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
  uint8_t *out = Tcl_SetByteArrayLength(result, int64_t(o.width) * o.height * bpp);
  // What lies outside the image is not read: those bytes stay 0.
  std::memset(out, 0, size_t(int64_t(o.width) * o.height * bpp));
  if (LumoraBitmap_getPixels(w.bitmap, out, o.mode, o.x, o.y, o.width, o.height) != 0) {
    // Nothing refers to the new object yet, so this frees it.
    Tcl_DecrRefCount(result);
    return fail(interp, "error reading pixel buffer");
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

}  // namespace lumoratcl::detail

extern "C" int LumoraTcl_imageCommand(LumoraBitmap *bitmap, Tcl_Interp *interp, int kind,
                                      Tcl_Size objc, Tcl_Obj *const objv[], Tcl_Size first) {
  Tcl_ResetResult(interp);
  const int index = kind - 8;
  // Kinds outside the table and the null entry both end in the error below, before any handler is
  // called.
  const Subcommand handler = index >= 0 && index < kSubcommandCount ? kHandlers[index] : nullptr;
  if (!handler) return fail(interp, "internal error (unsupported option)");
  return handler(Words{bitmap, interp, objc, objv, first});
}
