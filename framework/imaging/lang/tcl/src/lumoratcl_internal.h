// What the package's sources share: the words a subcommand sees, the subcommand table, the option
// and value helpers, and the files opened for a command. Also the package's test seam.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "lumora/lumoratcl.h"
#include "lumora/options.h"

namespace lumoratcl::detail {

// The client data of the interpreter's "lumora" record.
struct LumoraTclState {
  Tcl_Interp *interp;
  int32_t tkRegistered;
};

// The words of an image subcommand: its arguments start at first, after the image word.
struct Words {
  LumoraBitmap *bitmap;
  Tcl_Interp *interp;
  Tcl_Size objc;
  Tcl_Obj *const *objv;
  Tcl_Size first;

  Tcl_Size count() const { return objc - first; }
  Tcl_Obj *at(Tcl_Size i) const { return objv[first + i]; }
  // Tcl_WrongNumArgs over the words up to the image (null usage: none).
  int wrongArgs(const char *usage) const;
};

using Subcommand = int (*)(const Words &words);

// The image subcommands in their order (the object command's table; the lumora command's from
// index 7 on). Null-terminated.
enum {
  kLoad,
  kSave,
  kCopy,
  kScale,
  kQrcode,
  kColor,
  kBgcolor,
  kWidth,
  kHeight,
  kResize,
  kLine,
  kPlot,
  kOval,
  kArc,
  kRectangle,
  kPolygon,
  kBlank,
  kFill,
  kText,
  kConvolution,
  kBlur,
  kMedian,
  kWind,
  kGradient,
  kNoise,
  kDetect,
  kCompose,
  kPut,
  kGet,
  kSubcommandCount
};
extern const char *const kImageSubcommands[kSubcommandCount + 1];

// The subcommands, by source file.
int loadImage(const Words &w);
int saveImage(const Words &w);
int setColor(const Words &w);
int setBackground(const Words &w);
int width(const Words &w);
int height(const Words &w);
int resize(const Words &w);
int blank(const Words &w);
int fill(const Words &w);
int compose(const Words &w);
int putPixels(const Words &w);
int getPixels(const Words &w);
int drawLine(const Words &w);
int plot(const Words &w);
int oval(const Words &w);
int arc(const Words &w);
int rectangle(const Words &w);
int polygon(const Words &w);
int text(const Words &w);
int convolution(const Words &w);
int blur(const Words &w);
int median(const Words &w);
int wind(const Words &w);
int gradient(const Words &w);
int noise(const Words &w);
int copy(const Words &w);
int scale(const Words &w);
int qrcode(const Words &w);

// ---- Results and options ----

// Resets the result, sets the message and gives TCL_ERROR.
int fail(Tcl_Interp *interp, const char *message);
// The same with a message value.
int failWith(Tcl_Interp *interp, Tcl_Obj *message);
// The same with a formatted message (Tcl_ObjPrintf).
template <typename... Args>
int failf(Tcl_Interp *interp, const char *format, Args... args) {
  return failWith(interp, Tcl_ObjPrintf(format, args...));
}
// "missing value after <option> option".
int missingValue(Tcl_Interp *interp, const char *option);
// Matches a word against a null-terminated table (unique abbreviations): TCL_OK with *index, or
// TCL_ERROR with Tcl's message naming what.
int matchOption(Tcl_Interp *interp, Tcl_Obj *word, const char *const *table, const char *what,
                int *index);
// The bytes of a value; a value without a byte form is an error with Tcl's own message.
int bytesOf(Tcl_Interp *interp, Tcl_Obj *value, const uint8_t **bytes, Tcl_Size *length);
// Integers and doubles with Tcl's messages.
int intOf(Tcl_Interp *interp, Tcl_Obj *value, int32_t *out);
int doubleOf(Tcl_Interp *interp, Tcl_Obj *value, double *out);

// The decoding options of load (from -scalemode on; null-terminated), as read before they reach
// the format options. The photo formats read the same words.
extern const char *const *const kDecodeOptions;
struct DecodeOptions {
  int32_t scaleMode = LUMORA_SCALE_CROP;
  int32_t width = -1, height = -1, maxWidth = -1, maxHeight = -1, minWidth = -1, minHeight = -1;
  double scaleX = 1, scaleY = 1, angle = 0, blur = 0, dpi = 0, alpha = 1;
  int32_t index = 0;
};
// Reads the value of kDecodeOptions[index]: TCL_OK, or TCL_ERROR with Tcl's message.
int readDecodeOption(Tcl_Interp *interp, int index, Tcl_Obj *value, DecodeOptions *d);
// Sets what differs from the defaults in the format options.
void applyDecodeOptions(const DecodeOptions &d, LumoraFormatOptions *options);

// Frame layouts of the capture library as colour modes; 0 for layouts images do not take.
LumoraColorMode frameColorMode(int32_t format);

// Opens a file for a command: refused in a safe interpreter ("file I/O not permitted in safe
// mode"), opened with permissions 0644 (Tcl's error), registered without an interpreter and
// set to binary, iso8859-1 and blocking. TCL_OK with the channel, or TCL_ERROR.
int openFile(Tcl_Interp *interp, const char *path, const char *mode, Tcl_Channel *channel);
// Unregisters (and so closes) a channel of openFile.
void closeFile(Tcl_Channel channel);

// The interpreter's image handle type, or null when the package has no record there.
QornUtilsHandleType *imageHandles(Tcl_Interp *interp);

}  // namespace lumoratcl::detail
