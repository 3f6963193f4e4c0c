// copy and scale take pixels from another image (any name LumoraTcl_getBitmapFromObj resolves),
// qrcode draws a QR code into a box of the image.
#include <algorithm>
#include <climits>
#include <cstring>

#include "lumora/color.h"
#include "lumora/compose.h"
#include "lumora/options.h"
#include "lumora/pixels.h"
#include "lumora/qrcode.h"
#include "lumora/scale.h"
#include "lumoratcl_internal.h"

using namespace lumoratcl::detail;

namespace {

// The source's reference, released on every road out.
struct Source {
  LumoraBitmap *bitmap = nullptr;
  ~Source() { LumoraBitmap_release(bitmap); }
};

// The name is word 0, and on success s owns the reference. The assignment overwrites whatever s
// held without releasing it, so a Source is resolved once.
int resolve(const Words &w, Source *s) {
  s->bitmap = LumoraTcl_getBitmapFromObj(w.interp, w.at(0));
  if (!s->bitmap) return failf(w.interp, "image \"%s\" doesn't exist", Tcl_GetString(w.at(0)));
  return TCL_OK;
}

// The values an option of these tables takes: -from, -to and -symmetry two, -binary and -text
// none, every other one.
int valuesOf(const char *option) {
  // The count decides both how far readOptions looks ahead and how far it steps. An option missing
  // from these two lists counts as taking one value, so a new flag or pair option has to be added
  // here as well as to its table, or the words after it are read out of step.
  if (!strcmp(option, "-from") || !strcmp(option, "-to") || !strcmp(option, "-symmetry")) return 2;
  if (!strcmp(option, "-binary") || !strcmp(option, "-text")) return 0;
  return 1;
}

// Shared by copy, scale and qrcode. Each sets its own defaults before readOptions runs, and its
// option table decides which fields a script can reach, so a field outside the table keeps its
// default.
struct Placement {
  int32_t fromX = 0, fromY = 0, toX = 0, toY = 0, width = 0, height = 0, scaleMode = 0;
  int resize = 0;
  double angle = 0, blur = 0;
  bool angleGiven = false;
  int binary = 0;
};

// Reads option words from start on into p; returns TCL_OK or the failure.
int readOptions(const Words &w, Tcl_Size start, const char *const *table, const char *what,
                Placement *p) {
  Tcl_Interp *interp = w.interp;
  // Each round consumes the option and its values. For the words "src -from 3 4 -resize 1" with
  // start 1, -from sits at 1 and takes two values, so the next round begins at 4 with -resize and
  // the loop ends at 6.
  for (Tcl_Size i = start; i < w.count();) {
    int index = 0;
    if (matchOption(interp, w.at(i), table, what, &index) != TCL_OK) return TCL_ERROR;
    const char *name = table[index];
    const int n = valuesOf(name);
    // The last value sits at i + n and must exist before w.at reads it: -from at word 1 needs a
    // count of at least 4.
    if (i + n >= w.count() && n > 0) return missingValue(interp, name);
    Tcl_Obj *a = n > 0 ? w.at(i + 1) : nullptr;
    Tcl_Obj *b = n > 1 ? w.at(i + 2) : nullptr;
    int rc = TCL_OK;
    // Values of -alpha and -symmetry land in these two locals. They must parse as numbers or the
    // command fails, but nothing of them reaches p.
    int32_t ignored = 0;
    double ignoredD = 0;
    if (!strcmp(name, "-from")) {
      rc = intOf(interp, a, &p->fromX) == TCL_OK ? intOf(interp, b, &p->fromY) : TCL_ERROR;
    } else if (!strcmp(name, "-to")) {
      rc = intOf(interp, a, &p->toX) == TCL_OK ? intOf(interp, b, &p->toY) : TCL_ERROR;
    } else if (!strcmp(name, "-symmetry")) {
      rc = doubleOf(interp, a, &ignoredD) == TCL_OK ? doubleOf(interp, b, &ignoredD) : TCL_ERROR;
    } else if (!strcmp(name, "-width")) {
      rc = intOf(interp, a, &p->width);
    } else if (!strcmp(name, "-height")) {
      rc = intOf(interp, a, &p->height);
    } else if (!strcmp(name, "-scalemode")) {
      rc = LumoraTcl_getScaleMode(interp, a, &p->scaleMode);
    } else if (!strcmp(name, "-resize")) {
      rc = Tcl_GetBooleanFromObj(interp, a, &p->resize);
    } else if (!strcmp(name, "-angle")) {
      rc = doubleOf(interp, a, &p->angle);
      // Zero counts as not given, so scale leaves the angle of its options untouched. A later
      // "-angle 0" also cancels an earlier angle.
      p->angleGiven = rc == TCL_OK && p->angle != 0;
    } else if (!strcmp(name, "-blur")) {
      rc = doubleOf(interp, a, &p->blur);
      // Scale passes a blur on only from 1 upwards, so 0.5 has the same effect as 0.
      if (p->blur < 0) p->blur = 0;
    } else if (!strcmp(name, "-alpha")) {
      rc = intOf(interp, a, &ignored);
    } else if (!strcmp(name, "-binary")) {
      // The last of -binary and -text wins; with neither, the data is text.
      p->binary = 1;
    } else if (!strcmp(name, "-text")) {
      p->binary = 0;
    }
    // Fields read before the failure stay changed in p, which does no harm because the callers
    // return at once and drop it.
    if (rc != TCL_OK) return TCL_ERROR;
    i += 1 + n;
  }
  return TCL_OK;
}

// The colour's four bytes are taken in memory order, not by shifting, so the result does not
// depend on the machine's byte order. fillBox needs this packed form.
uint32_t packed(uint32_t colour) {
  uint8_t c[4];
  memcpy(c, &colour, 4);
  return LumoraColor_packARGB(c[0], c[1], c[2], c[3]);
}

// Takes 64-bit boxes because qrcode's sums of position and size can leave the 32-bit range. An
// empty or negative size draws nothing, which lets qrcode pass margins without testing them first.
void fillBox(LumoraBitmap *b, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  // The library clips to the view; the box is first brought into 32 bits around it.
  const int64_t vw = LumoraBitmap_getVisibleWidth(b), vh = LumoraBitmap_getVisibleHeight(b);
  // One pixel beyond the view is kept on each side, so the visible part is unchanged. In a view
  // 100 wide, x = -5000000000 with w = 5000000010 becomes -1 to 10, a width of 11. A box wholly
  // outside ends up with x1 <= x0 and is dropped below.
  const int64_t x0 = std::max<int64_t>(x, -1), y0 = std::max<int64_t>(y, -1);
  const int64_t x1 = std::min<int64_t>(x + w, vw + 1), y1 = std::min<int64_t>(y + h, vh + 1);
  if (x1 <= x0 || y1 <= y0) return;
  // With this mode a translucent colour blends with what is already there, so a caller that wants
  // an even tint must not let its boxes overlap.
  LumoraBitmap_composeFill(b, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0), colour,
                           LUMORA_COMPOSE_OVER);
}

struct Encoder {
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  ~Encoder() { LumoraQRCodeEncoder_release(e); }
};

// Sets the message and an errorCode list of LUMORA, QRCODE, a and b. A null b ends the argument
// list early, so the memory failure gives just three elements.
int qrFail(Tcl_Interp *interp, const char *message, const char *a, const char *b) {
  fail(interp, message);
  Tcl_SetErrorCode(interp, "LUMORA", "QRCODE", a, b, nullptr);
  return TCL_ERROR;
}

}  // namespace

namespace lumoratcl::detail {

int copy(const Words &w) {
  static const char *const kOptions[] = {"-from",      "-to",     "-width", "-height",
                                         "-scalemode", "-resize", nullptr};
  if (w.count() < 1) return w.wrongArgs("from ?-option value ...?");
  Source s;
  if (resolve(w, &s) != TCL_OK) return TCL_ERROR;
  // Without -width and -height the size of the source's view applies. It is set before the options
  // are read so that they can override it.
  Placement p;
  p.width = LumoraBitmap_getVisibleWidth(s.bitmap);
  p.height = LumoraBitmap_getVisibleHeight(s.bitmap);
  if (readOptions(w, 1, kOptions, "", &p) != TCL_OK) return TCL_ERROR;
  if (p.resize) {
    // The destination becomes just large enough for the placed area: a 64 x 48 source with "-to 10
    // 20" asks for 74 x 68. The sum is made in 64 bits because toX plus width may pass INT32_MAX.
    // This has to precede the copy, which writes into the resized image.
    const int64_t rw = int64_t(p.toX) + p.width, rh = int64_t(p.toY) + p.height;
    if (rw > INT32_MAX || rh > INT32_MAX || rw < INT32_MIN || rh < INT32_MIN ||
        LumoraBitmap_resize(w.bitmap, int32_t(rw), int32_t(rh)) != 0) {
      return fail(w.interp, "resizing destination failed");
    }
  }
  LumoraBitmap_copy(w.bitmap, p.toX, p.toY, s.bitmap, p.fromX, p.fromY, p.width, p.height,
                    LUMORA_COMPOSE_REPLACE);
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

int scale(const Words &w) {
  static const char *const kOptions[] = {"-from",   "-to",        "-width", "-height",
                                         "-resize", "-scalemode", "-angle", "-symmetry",
                                         "-blur",   "-alpha",     nullptr};
  if (w.count() < 1) return w.wrongArgs("from ?-option value ...?");
  Source s;
  if (resolve(w, &s) != TCL_OK) return TCL_ERROR;
  // Through the image's own command at least one option follows the source.
  if (w.objc <= 3) {
    Tcl_WrongNumArgs(w.interp, 2, w.objv, "dest src ?options?");
    return TCL_ERROR;
  }
  // Unlike copy, the default size is that of the destination, so a bare scale aims at filling the
  // image it is called on.
  Placement p;
  p.scaleMode = LUMORA_SCALE_LETTERBOX;
  p.width = LumoraBitmap_getVisibleWidth(w.bitmap);
  p.height = LumoraBitmap_getVisibleHeight(w.bitmap);
  if (readOptions(w, 1, kOptions, "", &p) != TCL_OK) return TCL_ERROR;
  // A zero or negative size is no error: the image stays as it is and the command succeeds.
  if (p.width > 0 && p.height > 0) {
    if (LumoraFormatOptions *o = LumoraFormatOptions_new()) {
      LumoraFormatOptions_setScaleMode(o, LumoraScaleMode(p.scaleMode));
      LumoraFormatOptions_setOffsets(o, float(p.fromX), float(p.fromY),
                                     float(LumoraBitmap_getVisibleWidth(s.bitmap)),
                                     float(LumoraBitmap_getVisibleHeight(s.bitmap)));
      // Equal upper and lower bounds leave the library one target size, the requested one.
      LumoraFormatOptions_setMaxSize(o, p.width, p.height);
      LumoraFormatOptions_setMinSize(o, p.width, p.height);
      LumoraFormatOptions_setResizable(o, p.resize);
      if (p.angleGiven) LumoraFormatOptions_setAngle(o, float(p.angle));
      if (p.blur >= 1) LumoraFormatOptions_setBlur(o, float(p.blur));
      LumoraBitmap_scale(w.bitmap, s.bitmap, o);
      LumoraFormatOptions_release(o);
    }
  }
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

int qrcode(const Words &w) {
  static const char *const kOptions[] = {"-to", "-width", "-height", "-binary", "-text", nullptr};
  Tcl_Interp *interp = w.interp;
  if (w.count() < 1) return w.wrongArgs("data ?options?");
  Placement p;
  // Zero and negative sizes are legal input that draws nothing, so "not given" needs a value of
  // its own.
  p.width = p.height = INT32_MIN;  // not given
  if (readOptions(w, 1, kOptions, "option", &p) != TCL_OK) return TCL_ERROR;
  const int64_t x = p.toX, y = p.toY;
  // A side not given runs from the -to point to the image's edge: in an image 200 wide, "-to 50 0"
  // leaves 150.
  const int64_t width = p.width != INT32_MIN ? p.width : LumoraBitmap_getVisibleWidth(w.bitmap) - x;
  const int64_t height =
      p.height != INT32_MIN ? p.height : LumoraBitmap_getVisibleHeight(w.bitmap) - y;
  Encoder enc;
  if (!enc.e) {
    return qrFail(interp, "qrcode encoder initialization failed", "MEMORY", nullptr);
  }
  if (p.binary) {
    const uint8_t *bytes = nullptr;
    Tcl_Size length = 0;
    if (bytesOf(interp, w.at(0), &bytes, &length) != TCL_OK) return TCL_ERROR;
    // The length is compared with INT32_MAX before the cast, since Tcl_Size can be 64 bits wide.
    // Empty data skips the encoder and raises no error.
    if (length > 0 && (length > INT32_MAX ||
                       LumoraQRCodeEncoder_encodeBinary(enc.e, bytes, int32_t(length)) != 0)) {
      return qrFail(interp, "invalid QRCode binary data", "ENCODE", "BINARY");
    }
  } else {
    const char *text = Tcl_GetString(w.at(0));
    if (*text && LumoraQRCodeEncoder_encodeText(enc.e, text) != 0) {
      return qrFail(interp, "invalid QRCode text data", "ENCODE", "TEXT");
    }
  }
  const int64_t n = LumoraQRCodeEncoder_getSize(enc.e);
  if (n > 0 && width > 0 && height > 0) {
    // Two is added to the module count to leave room for at least one module of margin on each
    // side. With n = 21 in a 100 x 80 box the quotients are 4 and 3, so s = 3 and the code is 63
    // pixels wide, at x + 18 and y + 8. If the box is too small, one pixel per module is used and
    // the code starts at the box's corner and runs past its edges.
    int64_t s = std::min(width / (n + 2), height / (n + 2));
    if (s < 1) s = 1;
    const int64_t c = n * s;
    const int64_t x0 = c < width ? x + (width - c) / 2 : x;
    const int64_t y0 = c < height ? y + (height - c) / 2 : y;
    const uint32_t fg = packed(LumoraBitmap_getForeground(w.bitmap));
    const uint32_t bg = packed(LumoraBitmap_getBackground(w.bitmap));
    LumoraBitmap *b = w.bitmap;
    // Top and bottom strips span the full width, left and right ones only the code's height, so no
    // pixel is filled twice. In the example above they measure 8, 9, 18 and 19 pixels. A strip on
    // a side where the code fills or exceeds the box has no positive size and is skipped.
    fillBox(b, x, y, width, y0 - y, bg);
    fillBox(b, x, y0 + c, width, y + height - (y0 + c), bg);
    fillBox(b, x, y0, x0 - x, c, bg);
    fillBox(b, x0 + c, y0, x + width - (x0 + c), c, bg);
    for (int64_t row = 0; row < n; row++) {
      for (int64_t column = 0; column < n; column++) {
        // Light modules are painted too, so the code covers its whole square and does not depend
        // on what was there before.
        const bool dark = LumoraQRCodeEncoder_getModule(enc.e, int32_t(column), int32_t(row)) == 1;
        fillBox(b, x0 + column * s, y0 + row * s, s, s, dark ? fg : bg);
      }
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace lumoratcl::detail
