// The command lumorafont: fonts from files, channels, bytes or the built-in set as handles of the
// interpreter's "lumora::font" record, which holds the interpreter's font library; measuring texts
// and reading metrics in 1/64 pixels, pixels or rounded pixels.
#include "lumora/font.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "lumoratcl_internal.h"
#include "zyntcl/zyntcl.h"

using namespace lumoratcl::detail;

namespace {

constexpr const char *kFontRecord = "lumora::font";
constexpr const char *kFontType = "lumorafont";

// Set in LumoraTcl_fontInit as the destroy procedure of font handles. It gives back the reference
// that createFont handed to the table; a measurement under way holds its own, so the font outlives
// its handle until that ends.
int releaseFont(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                QornUtilsHandle *) {
  LumoraFont_release(static_cast<LumoraFont *>(object));
  return 0;
}

// Ends the library with the record. The pointer is cleared so that a later LumoraTcl_getFontLib
// answers null and not a released library.
void fontRecordFini(Tcl_Interp *, QornUtilsPackage *package) {
  LumoraFontLib_release(static_cast<LumoraFontLib *>(QornUtilsPackage_getClientData(package)));
  QornUtilsPackage_setClientData(package, nullptr);
}

QornUtilsHandleType *fontHandles(Tcl_Interp *interp) {
  QornUtilsPackage *record = QornUtils_findPackage(interp, kFontRecord);
  return record ? QornUtilsPackage_getHandleType(record, kFontType) : nullptr;
}

// A reading stream that owns the channel (closed when the font lets the stream go): a font, or
// null.
LumoraFont *fontFromChannel(LumoraFontLib *lib, Tcl_Channel channel, int32_t face) {
  ZynStream *stream = ZynTcl_newChannelStream(channel, 0);
  if (!stream) return nullptr;
  ZynStream_setOwnsHandle(stream, 1);
  LumoraFont *font = LumoraFont_newFromStream(lib, stream, face);
  ZynStream_release(stream);
  return font;
}

// Without options the default built-in font is made: for "lumorafont create" objc is 2, the loop
// does not run and input stays -1.
int createFont(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Size objc,
               Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-file",    "-channel", "-data",
                                         "-builtin", "-index",   nullptr};
  enum { kFile, kChannel, kData, kBuiltin, kIndex };
  // A single word after create cannot be a pair. Longer lists with a word left over are caught in
  // the loop, which can name the option: in "create -file a -index" i is 4 and i + 1 equals objc,
  // so -index lacks its value.
  if (objc == 3) {
    Tcl_WrongNumArgs(interp, 2, objv,
                     "?-file filename | -data data | -builtin name? ?-index faceindex?");
    return TCL_ERROR;
  }
  LumoraFontLib *lib = LumoraTcl_getFontLib(interp);
  if (!lib) return fail(interp, "font engine not available");
  int input = -1;
  Tcl_Obj *value = nullptr;
  int32_t face = 0;
  for (Tcl_Size i = 2; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "", &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    if (index == kIndex) {
      if (intOf(interp, objv[i + 1], &face) != TCL_OK) return TCL_ERROR;
      if (face < 0) return fail(interp, "invalid face index");
      continue;
    }
    // Two sources are refused, also the same one twice; a repeated -index just replaces the
    // earlier number.
    if (input >= 0) return fail(interp, "font input already defined");
    input = index;
    value = objv[i + 1];
  }
  LumoraFont *font = nullptr;
  int32_t size = 0;
  if (input < 0) {
    const uint8_t *data = LumoraFonts_getDefault(&size);
    font = LumoraFont_newFromMemory(lib, data, size, 0, face);
  } else if (input == kBuiltin) {
    const uint8_t *data = LumoraFonts_lookup(Tcl_GetString(value), &size);
    font = data ? LumoraFont_newFromMemory(lib, data, size, 0, face) : nullptr;
    if (!font) return fail(interp, "invalid builtin font name");
  } else if (input == kData) {
    const uint8_t *bytes = nullptr;
    Tcl_Size length = 0;
    if (bytesOf(interp, value, &bytes, &length) != TCL_OK) return TCL_ERROR;
    // Only script bytes are copied, because the Tcl value they lie in may change or go while the
    // font lives. Empty data, or more than an int32_t can count, leaves font null and ends as an
    // invalid format.
    if (length > 0 && length <= INT32_MAX) {
      font = LumoraFont_newFromMemory(lib, bytes, int32_t(length), LUMORA_FONT_COPY, face);
    }
  } else if (input == kChannel) {
    int mode = 0;
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(value), &mode);
    if (!channel) return TCL_ERROR;
    if (!(mode & TCL_READABLE)) return fail(interp, "channel is not readable");
    // The font would take the channel over and close it in the end, which must not happen to one
    // the whole process shares.
    if (Tcl_IsStandardChannel(channel)) return fail(interp, "can't use standard channel");
    font = fontFromChannel(lib, channel, face);
    // The font owns the channel from now on: the script's name for it goes, and the channel
    // closes when the font lets go of its stream.
    if (font) Tcl_UnregisterChannel(interp, channel);
  } else {
    if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, Tcl_GetString(value), "r", 0644);
    if (!channel) return TCL_ERROR;
    // The font's bytes must arrive unchanged, so there is no line-end translation and each byte is
    // one character; blocking makes a read wait for its data. With a null interpreter a refused
    // option leaves no message.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Tcl_SetChannelOption(nullptr, channel, "-encoding", "iso8859-1");
    Tcl_SetChannelOption(nullptr, channel, "-blocking", "true");
    ZynStream *stream = ZynTcl_newChannelStream(channel, 0);
    if (!stream) {
      // No stream took the channel and no interpreter has it registered, so it has to be closed
      // here.
      Tcl_CloseEx(nullptr, channel, 0);
    } else {
      ZynStream_setOwnsHandle(stream, 1);
      font = LumoraFont_newFromStream(lib, stream, face);
      ZynStream_release(stream);
    }
  }
  if (!font) return fail(interp, "invalid font format");
  // Once an entry is made the table owns the font's reference and releaseFont gives it back. If
  // none is made, the reference is still this function's to release.
  const char *name = QornUtilsHandleType_addHandle(type, nullptr, font);
  if (!name) {
    LumoraFont_release(font);
    return fail(interp, "failed to create a new entry for font");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// v in 1/64 pixels in the unit chosen: 0 -float, 1 -integer (rounded half up), 2 -dots.
Tcl_Obj *inUnit(int32_t v, int unit) {
  if (unit == 0) return Tcl_NewDoubleObj(v / 64.0);
  // The shift rounds down and bit 5, the half pixel, adds one: 95 gives 1 + 0 = 1, 96 gives 1 + 1
  // = 2, and -96 (-1.5 pixels) gives -2 + 1 = -1.
  if (unit == 1) return Tcl_NewWideIntObj((v >> 6) + ((v >> 5) & 1));
  return Tcl_NewWideIntObj(v);
}

int measureOrMetrics(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Size objc,
                     Tcl_Obj *const objv[], bool measure) {
  static const char *const kUnits[] = {"-float", "-integer", "-dots", nullptr};
  // The fixed words are counted from the end, so a text that begins with a dash is not taken for
  // an option. In "lumorafont measure -dots f 12 hi" objc is 6 and first is 3: only word 2 is an
  // option.
  const Tcl_Size fixed = measure ? 3 : 2;  // fontname fontsize ?text?
  if (objc < 2 + fixed) {
    Tcl_WrongNumArgs(interp, 2, objv,
                     measure ? "?options? fontname fontsize text" : "?options? fontname fontsize");
    return TCL_ERROR;
  }
  // The index in kUnits is the unit number of inUnit; without an option it stays at -integer, and
  // of several the last one counts.
  int unit = 1;
  const Tcl_Size first = objc - fixed;
  for (Tcl_Size i = 2; i < first; i++) {
    if (matchOption(interp, objv[i], kUnits, "option", &unit) != TCL_OK) return TCL_ERROR;
  }
  auto *font =
      static_cast<LumoraFont *>(QornUtilsHandleType_getHandle(type, Tcl_GetString(objv[first])));
  if (!font) return failf(interp, "font \"%s\" doesn't exist", Tcl_GetString(objv[first]));
  int32_t size = 0;
  if (LumoraTcl_getFontSize(interp, objv[first + 1], &size) != 0) return TCL_ERROR;
  // Glyphs of a font read from a script's channel run that script, which may delete the handle.
  struct Held {
    LumoraFont *font;
    ~Held() { LumoraFont_release(font); }
  } held{LumoraFont_retain(font)};
  // The list has no owner until Tcl_SetObjResult takes it, so the failing path has to free it
  // itself.
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  if (measure) {
    int32_t width = 0, height = 0, baseline = 0;
    LumoraFont_measure(font, size, Tcl_GetString(objv[first + 2]), LUMORA_TEXT_UTF8, -1, &width,
                       &height, &baseline);
    for (int32_t v : {width, height, baseline})
      Tcl_ListObjAppendElement(nullptr, result, inUnit(v, unit));
  } else {
    int32_t ascent = 0, descent = 0;
    if (LumoraFont_getMetric(font, size, LUMORA_METRIC_ASCENDER, &ascent) < 0 ||
        LumoraFont_getMetric(font, size, LUMORA_METRIC_DESCENDER, &descent) < 0) {
      Tcl_DecrRefCount(result);
      return fail(interp, "invalid font metrics");
    }
    Tcl_ListObjAppendElement(nullptr, result, inUnit(ascent, unit));
    // The sign is turned before rounding, as halves go up: -224 becomes 224 and gives 4, while
    // rounding first would give -3 and then 3.
    Tcl_ListObjAppendElement(nullptr, result, inUnit(-descent, unit));
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int fontCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"create", "delete", "measure", "metrics", nullptr};
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (matchOption(interp, objv[1], kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
  switch (index) {
    case 0:
      return createFont(interp, type, objc, objv);
    case 1:
      // The first unknown name stops the loop: "delete a x b" without a font x has removed a and
      // left b. No names at all is a success.
      for (Tcl_Size i = 2; i < objc; i++) {
        if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
          return failf(interp, "invalid font \"%s\"", Tcl_GetString(objv[i]));
        }
      }
      Tcl_ResetResult(interp);
      return TCL_OK;
    default:
      return measureOrMetrics(interp, type, objc, objv, index == 2);
  }
}

// Gives back the reference LumoraTcl_fontInit took for the command, so the handle type lives at
// least as long as the command using it.
void fontCommandDeleted(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

}  // namespace

extern "C" {

int LumoraTcl_fontInit(Tcl_Interp *interp) {
  QornUtilsPackage *record = QornUtils_getPackage(interp, kFontRecord);
  if (!record) return 1;
  if (!QornUtilsPackage_getClientData(record)) {
    QornUtilsPackage_setClientData(record, LumoraFontLib_new());
    QornUtilsPackage_setFiniProc(record, fontRecordFini);
  }
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(record, kFontType);
  if (!type) return 1;
  QornUtilsHandleType_setDestroyProc(type, releaseFont);
  Tcl_CreateObjCommand2(interp, "lumorafont", fontCommand, QornUtilsHandleType_retain(type),
                        fontCommandDeleted);
  return 0;
}

// The pointer is borrowed from the table. A caller that may run script code while using it needs a
// reference of its own, as measureOrMetrics takes.
LumoraFont *LumoraTcl_findFont(Tcl_Interp *interp, const char *name) {
  return static_cast<LumoraFont *>(QornUtilsHandleType_getHandle(fontHandles(interp), name));
}

LumoraFontLib *LumoraTcl_getFontLib(Tcl_Interp *interp) {
  QornUtilsPackage *record = QornUtils_findPackage(interp, kFontRecord);
  return record ? static_cast<LumoraFontLib *>(QornUtilsPackage_getClientData(record)) : nullptr;
}

// Sizes become 1/64 pixels: 12 gives 768 and 12.5 gives 800. Whole numbers are tried first, within
// -33554432 to 33554431, so that n * 64 cannot overflow. Both tries pass a null interpreter, so a
// refusal leaves just the message below.
int LumoraTcl_getFontSize(Tcl_Interp *interp, Tcl_Obj *value, int32_t *size) {
  int n = 0;
  double d = 0;
  if (Tcl_GetIntFromObj(nullptr, value, &n) == TCL_OK && n >= INT32_MIN / 64 &&
      n <= INT32_MAX / 64) {
    *size = n * 64;
    return 0;
  }
  // What is finer than 1/64 is cut toward zero, 10.99 giving 703. NaN and infinities are refused,
  // and the bound keeps the cast in range.
  if (Tcl_GetDoubleFromObj(nullptr, value, &d) == TCL_OK && std::isfinite(d) &&
      std::fabs(d) < double(INT32_MAX / 64)) {
    *size = int32_t(d * 64);
    return 0;
  }
  fail(interp, "invalid font size");
  return 1;
}

}  // extern "C"
