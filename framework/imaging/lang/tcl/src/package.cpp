// The package's life cycle (a process-wide init under the package's own lock, a record per
// interpreter), the command lumora with its image handles, the colour and pixel-format values, and
// the imaging function table.
#include <cstring>

#include "lumora/color.h"
#include "lumora/colorspace.h"
#include "lumora/lumoratk.h"
#include "lumora/mediatcl.h"
#include "lumora/memory.h"
#include "lumora/palette.h"
#include "lumora/scale.h"
#include "lumora/stubs.h"
#include "lumora/tensor.h"
#include "lumoratcl_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace lumoratcl::detail;

namespace {

// Ties Lumora to an interpreter and turns script words into image operations. LumoraTcl_interpInit
// runs the process-wide init, stores a state in the interpreter's "lumora" record and creates the
// commands. The image handles live in a second record, "lumora::core". An image operation arrives
// through the lumora command or through an image's own command, and both routes meet in
// LumoraTcl_imageCommand with a bitmap reference held for the duration of the call. The
// process-wide state is guarded by GlobalLock, and the helpers at the end turn Tcl values into
// bitmaps, colours and modes.
constexpr const char *kTag = "lumora";
constexpr const char *kVersion = "0.10";
// The same record and type names are used twice: in the interpreter's own records for attached
// images, and in the process-wide record for detached ones. Attach and detach rely on both sides
// using this pair.
constexpr const char *kCoreRecord = "lumora::core";
constexpr const char *kImageType = "lumora";

// The package's process-wide lock and its state: -1 before the global init, 1 after it, 0 once
// the global fini ran.
QORN_UTILS_PACKAGE_LOCK(GlobalLock)
int gGlobalState = -1;

void globalFiniHandler(void *) { LumoraTcl_globalFini(); }

// Every image handle holds one reference to its bitmap; a detached one too, in the process-wide
// record, where this runs without an interpreter.
int releaseBitmap(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  LumoraBitmap_release(static_cast<LumoraBitmap *>(object));
  return 0;
}

// From "load" on, the words must stay in the order of kImageSubcommands, because both commands
// turn a table position into the same number for LumoraTcl_imageCommand. "resize" is 16 here and
// is passed as 16 + 1 = 17; in the other table it is 9 and is passed as 9 + 8 = 17.
const char *const kLumoraOptions[] = {
    "create", "delete",  "attach",      "detach", "dispose", "rgb",       "rgbconvert", "load",
    "save",   "copy",    "scale",       "qrcode", "color",   "bgcolor",   "width",      "height",
    "resize", "line",    "plot",        "oval",   "arc",     "rectangle", "polygon",    "blank",
    "fill",   "text",    "convolution", "blur",   "median",  "wind",      "gradient",   "noise",
    "detect", "compose", "put",         "get",    nullptr};
// Positions of the words lumoraCommand handles itself. They must match the head of kLumoraOptions;
// a word added there also shifts the offset used for the image subcommands.
enum { kCreate, kDelete, kAttach, kDetach, kDispose, kRgb, kRgbconvert, kFirstImageOption };

// Pixel formats by name, matched exactly.
struct PixelFormat {
  const char *name;
  int32_t mode;
};
// The numbers are handed on unchanged as colour modes to LumoraColorMode_packedBytes and the
// converter, so they have to agree with the library's own numbering, gaps included.
constexpr PixelFormat kPixelFormats[] = {
    {"rgba", 1},    {"bgra", 2},    {"argb", 3},    {"abgr", 4},    {"rgbx", 5},    {"bgrx", 6},
    {"xrgb", 7},    {"xbgr", 8},    {"rgb", 11},    {"bgr", 12},    {"rgb565", 15}, {"bgr565", 16},
    {"rgb555", 17}, {"bgr555", 18}, {"rgb444", 19}, {"bgr444", 20}, {"yuv422", 21}, {"yuv444", 22},
    {"yuv411", 23}, {"yuv420", 24}, {"yuv12", 25}};

// An image handle over a Tk photo (create -tkphoto) learns the photo's current size only at a
// lock, while subcommands and other packages read the size before they lock: a lock now gives
// them the size of the moment.
LumoraBitmap *refreshed(LumoraBitmap *bitmap) {
  // A lock that fails is no error here: the bitmap is returned all the same, and only a successful
  // lock is paired with an unlock.
  if (LumoraBitmap_lock(bitmap) == 0) LumoraBitmap_unlock(bitmap);
  return bitmap;
}

// Runs "image option ?args?", the command createImage makes for each handle. The object is the
// handle's bitmap, already resolved, so there is no name lookup as in lumoraCommand.
int imageObjCommand(QornUtilsHandleType *, Tcl_HashEntry *, const char *, void *object, void *,
                    Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (matchOption(interp, objv[1], kImageSubcommands, "option", &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // The image stays alive while its subcommand runs, whatever happens to its handle.
  LumoraBitmap *bitmap = refreshed(LumoraBitmap_retain(static_cast<LumoraBitmap *>(object)));
  // The arguments start at word 2, after the image and the option. The 8 makes "load", position 0
  // here, the same number 8 that lumoraCommand passes for it (7 + 1).
  const int code = LumoraTcl_imageCommand(bitmap, interp, index + 8, objc, objv, 2);
  LumoraBitmap_release(bitmap);
  return code;
}

// Handles "lumora create ?name? ?-tkphoto photo? ?-palette bool?" and gives the handle's name as
// the result. A repeated option takes its last value, and -tkphoto wins over -palette.
int createImage(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Size objc,
                Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-tkphoto", "-palette", nullptr};
  const char *name = nullptr;
  Tcl_Size i = 2;
  // A first word without a leading dash is the wanted name, and the options then start one word
  // later. Without it the name stays null, which leaves the naming to the handle type.
  if (objc > 2 && Tcl_GetString(objv[2])[0] != '-') {
    name = Tcl_GetString(objv[2]);
    i = 3;
  }
  const char *photo = nullptr;
  int palette = 0;
  for (; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "create option", &index) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    if (index == 0) {
      photo = Tcl_GetString(objv[i + 1]);
    } else if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &palette) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  LumoraBitmap *bitmap = nullptr;
  if (photo) {
    // Without Tk there is no photo to share.
    bitmap = LumoraTk_init(interp) == 0 ? LumoraTk_bitmapFromPhotoShared(interp, photo) : nullptr;
    if (!bitmap) return failf(interp, "photo \"%s\" doesn't exist", photo);
  } else {
    bitmap = LumoraBitmap_newWithMode(palette ? LUMORA_MODE_INDEXED : LUMORA_MODE_RGBA);
    if (!bitmap) return fail(interp, "failed to create image.");
  }
  // A new indexed image starts with two entries, 0 black and 1 white. A shared photo keeps its own
  // colours, whatever -palette said.
  if (palette && !photo) {
    LumoraPalette *p = LumoraBitmap_getPalette(bitmap);
    LumoraPalette_setCount(p, 2);
    LumoraPalette_setEntry(p, 0, 0, 0, 0);
    LumoraPalette_setEntry(p, 1, 255, 255, 255);
  }
  const char *handle = nullptr;
  // From here the bitmap has two references: the one from its creation, dropped below on every
  // path, and this one, which belongs to the handle.
  if (LumoraBitmap_retain(bitmap)) {
    handle = QornUtilsHandleType_addHandle(type, name, bitmap);
    if (!handle) {
      // No handle took the second reference over, so it is given back here.
      LumoraBitmap_release(bitmap);
    } else if (!QornUtilsHandleType_createCommand(type, handle, imageObjCommand, nullptr,
                                                  nullptr)) {
      // Deleting the handle runs releaseBitmap, which drops the handle's reference; releasing it
      // here as well would be one release too many.
      QornUtilsHandleType_deleteHandle(type, handle);
      handle = nullptr;
    }
  }
  LumoraBitmap_release(bitmap);
  if (!handle) return fail(interp, "failed to register image");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(handle, -1));
  return TCL_OK;
}

// Handles "lumora rgbconvert frommode tomode buffer": reads the buffer as tightly packed pixels of
// one format and returns a new byte array in the other.
int convertPixels(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 5) {
    Tcl_WrongNumArgs(interp, 2, objv, "frommode tomode buffer");
    return TCL_ERROR;
  }
  int32_t from = 0, to = 0;
  if (LumoraTcl_getPixelFormatFromObj(interp, objv[2], &from) != TCL_OK ||
      LumoraTcl_getPixelFormatFromObj(interp, objv[3], &to) != TCL_OK) {
    return TCL_ERROR;
  }
  const uint8_t *bytes = nullptr;
  Tcl_Size length = 0;
  if (bytesOf(interp, objv[4], &bytes, &length) != TCL_OK) return TCL_ERROR;
  const int64_t fromSize = LumoraColorMode_packedBytes(from),
                toSize = LumoraColorMode_packedBytes(to);
  Tcl_ResetResult(interp);
  // A format without a packed pixel size, or an empty buffer, gives an empty result and no error.
  if (fromSize <= 0 || toSize <= 0 || length <= 0) return TCL_OK;
  // Bytes of an incomplete last pixel are dropped: 10 bytes of rgb are 3 pixels, which become 12
  // bytes of rgba.
  const int64_t pixels = int64_t(length) / fromSize;
  Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
  uint8_t *out = Tcl_SetByteArrayLength(result, pixels * toSize);
  // In runs the converter's 32-bit counts can take, whatever the buffer's length.
  constexpr int64_t kRun = int64_t(1) << 20;
  // Each run is converted as an image one row high, so the row pitches can be 0. With 2,500,000
  // pixels the runs are 1,048,576, 1,048,576 and 402,848 long.
  for (int64_t done = 0; done < pixels; done += kRun) {
    const int32_t n = int32_t(pixels - done < kRun ? pixels - done : kRun);
    if (LumoraColorSpace_convertImage(bytes + done * fromSize, from, 0, out + done * toSize, to, 0,
                                      n, 1, nullptr) != 0) {
      // Pairs the converter does not take (rgb444 and bgr444 sources, 16-bit to 16-bit).
      Tcl_DecrRefCount(result);
      // The result had no other owner, so the release above freed it together with the runs
      // already converted; a script sees the whole conversion or an error.
      return failf(interp, "unsupported conversion from %s to %s", Tcl_GetString(objv[2]),
                   Tcl_GetString(objv[3]));
    }
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// The lumora command. The first seven options are handled here; the others name an image in word 2
// and go on to the subcommand code shared with the image commands.
int lumoraCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (matchOption(interp, objv[1], kLumoraOptions, "option", &index) != TCL_OK) return TCL_ERROR;
  switch (index) {
    case kCreate:
      return createImage(interp, type, objc, objv);
    case kDelete:
      for (Tcl_Size i = 2; i < objc; i++) {
        // Names are taken in turn and the first invalid one stops the command; images before it
        // are already deleted. With no names the command succeeds and does nothing. Dispose works
        // the same way on detached images.
        if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
          return failf(interp, "invalid image \"%s\"", Tcl_GetString(objv[i]));
        }
      }
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kAttach:
    case kDetach: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name");
        return TCL_ERROR;
      }
      const char *name = Tcl_GetString(objv[2]);
      // Attach takes the handle from the process-wide record into this interpreter, detach goes
      // the other way. The result is the name the call returned, which a script should use from
      // then on.
      const char *moved = index == kAttach
                              ? QornUtils_importGlobalHandle(type, kCoreRecord, kImageType, name)
                              : QornUtils_exportGlobalHandle(type, kCoreRecord, kImageType, name);
      if (!moved) {
        return failf(interp,
                     index == kAttach ? "invalid detached image \"%s\"" : "invalid image \"%s\"",
                     name);
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(moved, -1));
      return TCL_OK;
    }
    case kDispose:
      for (Tcl_Size i = 2; i < objc; i++) {
        if (QornUtils_deleteGlobalHandle(nullptr, kCoreRecord, kImageType,
                                         Tcl_GetString(objv[i])) != 0) {
          return failf(interp, "invalid detached image \"%s\"", Tcl_GetString(objv[i]));
        }
      }
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kRgb: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "color");
        return TCL_ERROR;
      }
      uint8_t c[4];
      // The parser leaves no message of its own, so the error is written here.
      if (LumoraTcl_getColorFromObj(interp, objv[2], c) != 0) {
        return failf(interp, "invalid color \"%s\"", Tcl_GetString(objv[2]));
      }
      // The alpha digits appear only when the colour is not opaque: "255 0 0" gives #ff0000, "255
      // 0 0 128" gives #ff000080.
      Tcl_SetObjResult(interp, c[3] == 255
                                   ? Tcl_ObjPrintf("#%02x%02x%02x", c[0], c[1], c[2])
                                   : Tcl_ObjPrintf("#%02x%02x%02x%02x", c[0], c[1], c[2], c[3]));
      return TCL_OK;
    }
    case kRgbconvert:
      return convertPixels(interp, objc, objv);
    default:
      break;
  }
  if (objc == 2) {
    Tcl_WrongNumArgs(interp, 2, objv, "image ?args?");
    return TCL_ERROR;
  }
  // The word may name an image handle, a media stream or a Tk photo. Whichever it is, the lookup
  // hands over one reference, released after the subcommand.
  LumoraBitmap *bitmap = LumoraTcl_getBitmapFromObj(interp, objv[2]);
  if (!bitmap) return failf(interp, "image \"%s\" doesn't exist", Tcl_GetString(objv[2]));
  // The arguments start at word 3, after lumora, the option and the image.
  const int code = LumoraTcl_imageCommand(bitmap, interp, index + 1, objc, objv, 3);
  LumoraBitmap_release(bitmap);
  return code;
}

// Gives back the reference to the handle type that LumoraTcl_createCommands took for the command.
void lumoraCommandDeleted(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

}  // namespace

namespace lumoratcl::detail {

// The order has to follow the enum in the header as well as the tail of kLumoraOptions.
const char *const kImageSubcommands[kSubcommandCount + 1] = {
    "load",   "save",   "copy",    "scale",       "qrcode", "color",  "bgcolor",   "width",
    "height", "resize", "line",    "plot",        "oval",   "arc",    "rectangle", "polygon",
    "blank",  "fill",   "text",    "convolution", "blur",   "median", "wind",      "gradient",
    "noise",  "detect", "compose", "put",         "get",    nullptr};

// The message repeats the first words as typed: "img resize" when first is 2, "lumora resize img"
// when it is 3.
int Words::wrongArgs(const char *usage) const {
  Tcl_WrongNumArgs(interp, first, objv, usage);
  return TCL_ERROR;
}

int fail(Tcl_Interp *interp, const char *message) {
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// Takes over a fresh value with no references. It must not be the interpreter's current result,
// which the reset could free before it is set again.
int failWith(Tcl_Interp *interp, Tcl_Obj *message) {
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

// The option is copied into the message before the old result is reset, as with every failf call.
int missingValue(Tcl_Interp *interp, const char *option) {
  return failf(interp, "missing value after %s option", option);
}

// Tcl caches the table's address in the word's value, so the table must have static storage; one
// on the stack could be matched against after it is gone.
int matchOption(Tcl_Interp *interp, Tcl_Obj *word, const char *const *table, const char *what,
                int *index) {
  return Tcl_GetIndexFromObjStruct(interp, word, table, sizeof(char *), what, 0, index);
}

// The bytes belong to the value: they stay valid only while the value lives and is neither
// modified nor converted to another type. Characters above U+00FF have no byte form and give the
// error.
int bytesOf(Tcl_Interp *interp, Tcl_Obj *value, const uint8_t **bytes, Tcl_Size *length) {
  *bytes = Tcl_GetBytesFromObj(interp, value, length);
  return *bytes ? TCL_OK : TCL_ERROR;
}

// On failure *out keeps its earlier value, so a caller's default survives.
int intOf(Tcl_Interp *interp, Tcl_Obj *value, int32_t *out) {
  int v = 0;
  if (Tcl_GetIntFromObj(interp, value, &v) != TCL_OK) return TCL_ERROR;
  *out = v;
  return TCL_OK;
}

int doubleOf(Tcl_Interp *interp, Tcl_Obj *value, double *out) {
  return Tcl_GetDoubleFromObj(interp, value, out);
}

int openFile(Tcl_Interp *interp, const char *path, const char *mode, Tcl_Channel *channel) {
  // Checked before the path is touched, so a safe interpreter cannot even learn whether the file
  // exists.
  if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
  Tcl_Channel c = Tcl_OpenFileChannel(interp, path, mode, 0644);
  if (!c) return TCL_ERROR;
  // The registration without an interpreter keeps the channel out of reach of scripts and holds
  // the reference that closeFile gives up.
  Tcl_RegisterChannel(nullptr, c);
  Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
  Tcl_SetChannelOption(nullptr, c, "-encoding", "iso8859-1");
  Tcl_SetChannelOption(nullptr, c, "-blocking", "true");
  *channel = c;
  return TCL_OK;
}

void closeFile(Tcl_Channel channel) {
  if (channel) Tcl_UnregisterChannel(nullptr, channel);
}

// Looks the record up without creating it, so an interpreter that has not loaded the package gives
// null.
QornUtilsHandleType *imageHandles(Tcl_Interp *interp) {
  QornUtilsPackage *core = QornUtils_findPackage(interp, kCoreRecord);
  return core ? QornUtilsPackage_getHandleType(core, kImageType) : nullptr;
}

}  // namespace lumoratcl::detail

extern "C" {

// Moves the state from -1 to 1 once per process; later calls, from whichever interpreter, find 1
// and return 0. After the global fini the state is 0 and the init fails for good. The interpreter
// may be null, in which case no message is left.
int LumoraTcl_globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == -1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Lumora global init");
    // Registered only on the step from -1 to 1, so the process has a single exit handler however
    // many interpreters load the package.
    Tcl_CreateExitHandler(globalFiniHandler, nullptr);
    gGlobalState = 1;
    return 0;
  }
  if (interp) fail(interp, "package 'lumora' global initialization failed");
  return 1;
}

void LumoraTcl_globalFini(void) {
  GlobalLock lock;
  // A second call finds 0 and does nothing. A call before any init leaves -1 in place, so a later
  // init still works.
  if (gGlobalState > 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Lumora global fini");
    gGlobalState = 0;
  }
}

void LumoraTcl_interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Lumora interp fini");
  ZynMem_free(QornUtilsPackage_getClientData(package));
  // Cleared so that the record does not point at freed memory; LumoraTcl_interpInit allocates a
  // new state when it finds null.
  QornUtilsPackage_setClientData(package, nullptr);
}

// Sets up the image handle type and creates the lumora command. The destroy procedure has to be in
// place before the command exists, since deleting a handle relies on it to release the bitmap.
int LumoraTcl_createCommands(Tcl_Interp *interp) {
  QornUtilsPackage *core = QornUtils_getPackage(interp, kCoreRecord);
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(core, kImageType);
  if (!type) return 1;
  QornUtilsHandleType_setDestroyProc(type, releaseBitmap);
  if (QornUtilsPackage *global = QornUtils_lockGlobalPackage(kCoreRecord)) {
    // A detached image lives in the process-wide record, whose handle type is separate from the
    // interpreter's and needs the same destroy procedure. The record is used only between the lock
    // and the unlock.
    QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(global, kImageType),
                                       releaseBitmap);
    QornUtils_unlockGlobal();
  }
  // The command holds the handle type: the interpreter's records may go before its commands.
  Tcl_CreateObjCommand2(interp, "lumora", lumoraCommand, QornUtilsHandleType_retain(type),
                        lumoraCommandDeleted);
  return 0;
}

// The package's entry for one interpreter. It may run again for the same one: the record and its
// state are then reused, while the commands are created anew.
int LumoraTcl_interpInit(Tcl_Interp *interp) {
  // Has to come first: in a stubs build no other Tcl function can be called until the table is
  // loaded.
  if (!Tcl_InitStubs(interp, "9.0", 0)) return TCL_ERROR;
  QornUtilsPackage *package = QornUtils_findPackage(interp, "lumora");
  if (!package) {
    if (LumoraTcl_globalInit(interp) != 0) return TCL_ERROR;
    package = QornUtils_getPackage(interp, "lumora");
    if (!package) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Lumora interp init");
  if (!QornUtilsPackage_getClientData(package)) {
    auto *state = static_cast<LumoraTclState *>(ZynMem_alloc(sizeof(LumoraTclState)));
    if (!state) return TCL_ERROR;
    *state = LumoraTclState{interp, 0};
    QornUtilsPackage_setClientData(package, state);
  }
  QornUtilsPackage_setApiProc(package, LumoraTcl_fillStubs);
  LumoraTcl_createCommands(interp);
  LumoraTcl_mediaInit(interp);
  LumoraTcl_fontInit(interp);
  // The outcome is ignored because the package also works without Tk; the reset that follows
  // clears what a failed attempt left in the result.
  LumoraTk_init(interp);
  Tcl_ResetResult(interp);
  if (Tcl_PkgProvideEx(interp, "lumora", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, LumoraTcl_interpFini);
  return TCL_OK;
}

// Tries image handles first, then media streams, then Tk photos, so an image hides a stream or
// photo of the same name. The caller owns the returned reference and must release it. Null means
// nothing was found, and callers write their own message.
LumoraBitmap *LumoraTcl_getBitmapFromObj(Tcl_Interp *interp, Tcl_Obj *name) {
  QornUtilsHandleType *images = interp && name ? imageHandles(interp) : nullptr;
  if (!images) return nullptr;
  const char *text = Tcl_GetString(name);
  if (auto *bitmap = static_cast<LumoraBitmap *>(QornUtilsHandleType_getHandle(images, text))) {
    return refreshed(LumoraBitmap_retain(bitmap));
  }
  // A media stream stands for its current frame.
  if (ZynMediaStream *stream = LumoraTcl_findMediaStream(interp, text)) {
    ZynMediaFrame *frame = ZynMediaStream_getFrame(stream);
    LumoraBitmap *bitmap = LumoraTcl_bitmapFromMediaFrame(frame);
    ZynMediaFrame_release(frame);
    ZynMediaStream_release(stream);
    return bitmap;
  }
  return LumoraTk_init(interp) == 0 ? LumoraTk_bitmapFromPhotoName(interp, text) : nullptr;
}

// Fills the function table that other packages call through; LumoraTcl_interpInit registers it as
// the record's API procedure. The initialiser is positional, so its order must follow the fields
// of LumoraStubs, and the table must have room for that whole struct.
int LumoraTcl_fillStubs(void *table) {
  if (!table) return -1;
  *static_cast<LumoraStubs *>(table) = LumoraStubs{LumoraTcl_getBitmapFromObj,
                                                   LumoraBitmap_retain,
                                                   LumoraBitmap_release,
                                                   LumoraBitmap_lock,
                                                   LumoraBitmap_unlock,
                                                   LumoraBitmap_getVisibleWidth,
                                                   LumoraBitmap_getVisibleHeight,
                                                   LumoraBitmap_getPitch,
                                                   LumoraBitmap_getBuffer,
                                                   LumoraBitmap_getColorMode,
                                                   LumoraBitmap_scale,
                                                   LumoraBitmap_toScaledTensor};
  return 0;
}

// Takes a list of one to four integers or any text LumoraColor_parse knows. Returns 0 or -1, not
// Tcl's codes, and does not use the interpreter.
int LumoraTcl_getColorFromObj(Tcl_Interp *, Tcl_Obj *value, uint8_t *out) {
  if (!value || !out) return -1;
  Tcl_Size n = 0;
  Tcl_Obj **items = nullptr;
  // The null interpreter keeps a failed attempt silent: text that is no list, or has no elements
  // or more than four, simply goes on to the colour parser.
  if (Tcl_ListObjGetElements(nullptr, value, &n, &items) == TCL_OK && n >= 1 && n <= 4) {
    int v[4] = {0, 0, 0, 255};
    bool numbers = true;
    for (Tcl_Size i = 0; i < n && numbers; i++) {
      // One element that is not an integer ends the numeric reading, so a colour name, itself a
      // list of one word, reaches the parser.
      numbers = Tcl_GetIntFromObj(nullptr, items[i], &v[i]) == TCL_OK;
    }
    if (numbers) {
      auto clamp = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
      // One number is a grey, two are grey and alpha: "16 32" gives 16, 16, 16 with alpha 32.
      // Three or four are separate channels, and values are clamped: "300 -5 128" gives 255, 0,
      // 128 with alpha 255.
      if (n <= 2) {
        const int alpha = n == 2 ? v[1] : 255;
        LumoraColor_set(out, clamp(v[0]), clamp(v[0]), clamp(v[0]), clamp(alpha));
      } else {
        LumoraColor_set(out, clamp(v[0]), clamp(v[1]), clamp(v[2]), n == 4 ? clamp(v[3]) : 255);
      }
      return 0;
    }
  }
  return LumoraColor_parse(out, Tcl_GetString(value)) == 0 ? 0 : -1;
}

// Unlike the option tables this takes no abbreviations and is case-sensitive. On failure *mode is
// left alone and the message is set.
int LumoraTcl_getPixelFormatFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t *mode) {
  const char *name = Tcl_GetString(value);
  for (const PixelFormat &f : kPixelFormats) {
    if (std::strcmp(f.name, name) == 0) {
      *mode = f.mode;
      return TCL_OK;
    }
  }
  return fail(interp, "invalid pixel format");
}

int LumoraTcl_getScaleMode(Tcl_Interp *interp, Tcl_Obj *value, int32_t *mode) {
  // The position in the table is stored as the mode itself, so the order must follow the library's
  // scale mode values: "none" is 0, "stretch" is 3.
  static const char *const kModes[] = {"none", "letterbox", "crop", "stretch", nullptr};
  int index = 0;
  if (matchOption(interp, value, kModes, "scale mode", &index) != TCL_OK) return TCL_ERROR;
  *mode = index;
  return TCL_OK;
}

}  // extern "C"
