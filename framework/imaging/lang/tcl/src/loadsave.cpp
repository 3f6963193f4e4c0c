// The load and save subcommands: options into format options, the input or output as a stream
// over a file, a channel or bytes, and the format database doing the rest.
#include <cstring>

#include "lumora/load.h"
#include "lumoratcl_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/mem.h"
#include "zyntcl/zyntcl.h"

using namespace lumoratcl::detail;

namespace {

// The load options; the decoding ones (from -scalemode on) are shared with the photo formats.
const char *const kLoadOptions[] = {
    "-file",   "-channel",  "-data",       "-format",       "-scalemode",     "-width",
    "-height", "-maxwidth", "-maxheight",  "-minwidth",     "-minheight",     "-scale",
    "-scalex", "-scaley",   "-scalewidth", "-scaleheight",  "-angle",         "-blur",
    "-dpi",    "-alpha",    "-index",      "-scaletowidth", "-scaletoheight", nullptr};
// The first four are positions in kLoadOptions; kFirstDecodeOption is 4, the position of
// -scalemode, where the shared options begin.
enum { kFile, kChannel, kData, kFormat, kFirstDecodeOption };

// What a load reads from, released on every road out.
struct Input {
  // Only a channel that loadImage opened itself is put here; one named by the script is not, and
  // stays open.
  Tcl_Channel file = nullptr;
  Tcl_Obj *data = nullptr;
  ZynStream *stream = nullptr;
  LumoraFormatOptions *options = nullptr;
  // The stream goes before the file and the data it reads from; in the other order it would be
  // left over a closed channel or freed bytes.
  ~Input() {
    LumoraFormatOptions_release(options);
    ZynStream_release(stream);
    closeFile(file);
    if (data) Tcl_DecrRefCount(data);
  }
};

// The format a save into a file will use, or null when it has no writer.
LumoraFormat *saveFormat(const char *name) {
  LumoraFormat *f = LumoraFormatsDB_findByName(name && *name ? name : "jpeg");
  return LumoraFormat_getWriter(f) ? f : nullptr;
}

}  // namespace

namespace lumoratcl::detail {

// Points into kLoadOptions, so both tables share one order and the closing null; index i here is i
// + 4 there.
const char *const *const kDecodeOptions = kLoadOptions + kFirstDecodeOption;

// index counts from kDecodeOptions while the cases count from kLoadOptions: -width is 1, and 1 + 4
// makes case 5. An option inserted in the table moves the case numbers of those after it.
int readDecodeOption(Tcl_Interp *interp, int index, Tcl_Obj *value, DecodeOptions *d) {
  double factor = 0;
  switch (index + kFirstDecodeOption) {
    case 4:
      return LumoraTcl_getScaleMode(interp, value, &d->scaleMode);
    // -width and -scaletowidth write the same field, as do -height and -scaletoheight, so the
    // later one counts.
    case 5:
    case 21:
      return intOf(interp, value, &d->width);
    case 6:
    case 22:
      return intOf(interp, value, &d->height);
    case 7:
      return intOf(interp, value, &d->maxWidth);
    case 8:
      return intOf(interp, value, &d->maxHeight);
    case 9:
      return intOf(interp, value, &d->minWidth);
    case 10:
      return intOf(interp, value, &d->minHeight);
    case 11:
      // Read into a local first, so that a bad number leaves both factors alone.
      if (doubleOf(interp, value, &factor) != TCL_OK) return TCL_ERROR;
      d->scaleX = d->scaleY = factor;
      return TCL_OK;
    case 12:
    case 14:
      return doubleOf(interp, value, &d->scaleX);
    case 13:
    case 15:
      return doubleOf(interp, value, &d->scaleY);
    case 16:
      return doubleOf(interp, value, &d->angle);
    case 17:
      return doubleOf(interp, value, &d->blur);
    case 18:
      return doubleOf(interp, value, &d->dpi);
    case 19:
      return doubleOf(interp, value, &d->alpha);
    case 20:
      return intOf(interp, value, &d->index);
    default:
      return TCL_ERROR;
  }
}

// The settings that differ from their defaults, in the order the options take them.
void applyDecodeOptions(const DecodeOptions &d, LumoraFormatOptions *o) {
  LumoraFormatOptions_setScaleMode(o, LumoraScaleMode(d.scaleMode));
  // Sizes below zero count as not given, while 0 is still handed on.
  if (d.maxWidth >= 0) LumoraFormatOptions_setMaxWidth(o, d.maxWidth);
  if (d.maxHeight >= 0) LumoraFormatOptions_setMaxHeight(o, d.maxHeight);
  if (d.minWidth >= 0) LumoraFormatOptions_setMinWidth(o, d.minWidth);
  if (d.minHeight >= 0) LumoraFormatOptions_setMinHeight(o, d.minHeight);
  if (d.width >= 0) LumoraFormatOptions_setWidth(o, d.width);
  if (d.height >= 0) LumoraFormatOptions_setHeight(o, d.height);
  if (d.scaleX != 1) LumoraFormatOptions_setScaleX(o, float(d.scaleX));
  if (d.scaleY != 1) LumoraFormatOptions_setScaleY(o, float(d.scaleY));
  if (d.angle != 0) LumoraFormatOptions_setAngle(o, float(d.angle));
  // A blur below 1 is dropped, as is a dpi of 0 or less; neither is an error.
  if (d.blur >= 1) LumoraFormatOptions_setBlur(o, float(d.blur));
  if (d.dpi > 0) LumoraFormatOptions_setDpi(o, float(d.dpi));
  if (d.alpha != 1) LumoraFormatOptions_setAlpha(o, float(d.alpha));
  if (d.index != 0) LumoraFormatOptions_setIndex(o, d.index);
}

int loadImage(const Words &w) {
  Tcl_Interp *interp = w.interp;
  if (w.count() == 0) return fail(interp, "no input specified");
  // A repeated option overwrites the earlier one. Of different sources the file goes before the
  // channel and the channel before the data; the others are ignored without an error.
  Tcl_Obj *file = nullptr, *channel = nullptr, *data = nullptr;
  const char *format = "";
  DecodeOptions decode;
  // All words are read before anything is opened, so a wrong option fails without touching a file.
  for (Tcl_Size i = 0; i < w.count(); i += 2) {
    int index = 0;
    if (matchOption(interp, w.at(i), kLoadOptions, "load option", &index) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= w.count()) return missingValue(interp, kLoadOptions[index]);
    Tcl_Obj *value = w.at(i + 1);
    switch (index) {
      case kFile:
        file = value;
        break;
      case kChannel:
        channel = value;
        break;
      case kData:
        data = value;
        break;
      case kFormat:
        format = Tcl_GetString(value);
        break;
      default:
        if (readDecodeOption(interp, index - kFirstDecodeOption, value, &decode) != TCL_OK) {
          return TCL_ERROR;
        }
    }
  }

  Input in;
  if (file) {
    if (openFile(interp, Tcl_GetString(file), "r", &in.file) != TCL_OK) return TCL_ERROR;
    in.stream = ZynTcl_newChannelStream(in.file, 0);
  } else if (channel) {
    int mode = 0;
    Tcl_Channel c = Tcl_GetChannel(interp, Tcl_GetString(channel), &mode);
    if (!c) return TCL_ERROR;
    if (!(mode & TCL_READABLE)) return fail(interp, "channel is not readable");
    // The channel is not stored in in.file: it belongs to the script, which can go on using it
    // after the load.
    in.stream = ZynTcl_newChannelStream(c, 0);
  } else if (data) {
    const uint8_t *bytes = nullptr;
    Tcl_Size length = 0;
    if (bytesOf(interp, data, &bytes, &length) != TCL_OK) return TCL_ERROR;
    // The bytes lie in this value, so it is held until the destructor has released the stream.
    in.data = data;
    Tcl_IncrRefCount(in.data);
    in.stream = ZynStream_newMemory(bytes, uint64_t(length));
  } else {
    return fail(interp, "no input specified");
  }
  if (!in.stream) return fail(interp, "no input specified");
  in.options = LumoraFormatOptions_new();
  if (!in.options) return TCL_ERROR;
  applyDecodeOptions(decode, in.options);
  // Without a name no format is set and the choice is left to LumoraBitmap_load.
  if (*format) {
    LumoraFormat *f = LumoraFormatsDB_findByName(format);
    if (!f) return failf(interp, "invalid format \"%s\"", format);
    LumoraFormatOptions_setFormat(in.options, f);
  }
  if (LumoraBitmap_load(w.bitmap, in.stream, in.options) != 0) return fail(interp, "decode failed");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int saveImage(const Words &w) {
  static const char *const kOptions[] = {"-file", "-channel", "-format", nullptr};
  Tcl_Interp *interp = w.interp;
  // The index from kOptions is the place in values, so both keep the order file, channel, format.
  // A path wins over a channel, and with neither the encoded bytes become the command's result.
  const char *values[3] = {nullptr, nullptr, ""};
  for (Tcl_Size i = 0; i < w.count(); i += 2) {
    int index = 0;
    if (matchOption(interp, w.at(i), kOptions, "save option", &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= w.count()) return missingValue(interp, kOptions[index]);
    values[index] = Tcl_GetString(w.at(i + 1));
  }
  const char *path = values[0], *channelName = values[1], *format = values[2];
  Tcl_ResetResult(interp);
  if (path) {
    if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
    // Whatever cannot be written is refused before the file is opened (and emptied).
    if (!saveFormat(format) || LumoraBitmap_getVisibleWidth(w.bitmap) <= 0 ||
        LumoraBitmap_getVisibleHeight(w.bitmap) <= 0) {
      return failf(interp, "Couldn't save into file \"%s\"", path);
    }
    Tcl_Channel c = nullptr;
    if (openFile(interp, path, "w", &c) != TCL_OK) return TCL_ERROR;
    // The outcome is kept before the close, and the interpreter's result is reset after it, so
    // that messages left by either step do not show.
    const int rc = LumoraTcl_saveToChannel(w.bitmap, c, format);
    closeFile(c);
    Tcl_ResetResult(interp);
    if (rc != 0) return failf(interp, "Couldn't save into file \"%s\"", path);
    return TCL_OK;
  }
  if (channelName) {
    int mode = 0;
    Tcl_Channel c = Tcl_GetChannel(interp, channelName, &mode);
    if (!c) return failf(interp, "can not find channel named \"%s\"", channelName);
    if (!(mode & TCL_WRITABLE)) {
      return failf(interp, "channel \"%s\" wasn't opened for writing", channelName);
    }
    const int rc = LumoraTcl_saveToChannel(w.bitmap, c, format);
    Tcl_ResetResult(interp);
    if (rc != 0) return failf(interp, "Couldn't save into channel \"%s\"", channelName);
    return TCL_OK;
  }
  Tcl_Obj *bytes = LumoraTcl_saveToByteArray(w.bitmap, format);
  // An image without pixels, an unknown format, a failed write and empty output all come back as
  // null and share this message.
  if (!bytes) return fail(interp, "Couldn't save image");
  Tcl_SetObjResult(interp, bytes);
  return TCL_OK;
}

}  // namespace lumoratcl::detail

extern "C" {

// Gives 0 on success and -1 on failure. An unknown format fails before the stream is touched; a
// null or empty name sets a null format. The stream stays the caller's to release.
int LumoraTcl_saveToStream(LumoraBitmap *bitmap, ZynStream *stream, const char *format) {
  LumoraFormat *f = nullptr;
  if (format && *format) {
    f = LumoraFormatsDB_findByName(format);
    if (!f) return -1;
  }
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  if (!o) return -1;
  LumoraFormatOptions_setFormat(o, f);
  const int rc = LumoraBitmap_save(bitmap, stream, o);
  LumoraFormatOptions_release(o);
  return rc == 0 ? 0 : -1;
}

// Gives 1 on failure where LumoraTcl_saveToStream gives -1. Closing the channel is left to the
// caller: saveImage closes the file it opened itself and leaves a script's channel open.
int LumoraTcl_saveToChannel(LumoraBitmap *bitmap, Tcl_Channel channel, const char *format) {
  ZynStream *stream = channel ? ZynTcl_newChannelStream(channel, 1) : nullptr;
  if (!stream) return 1;
  const int rc = LumoraTcl_saveToStream(bitmap, stream, format);
  ZynStream_release(stream);
  return rc == 0 ? 0 : 1;
}

Tcl_Obj *LumoraTcl_saveToByteArray(LumoraBitmap *bitmap, const char *format) {
  if (LumoraBitmap_getVisibleWidth(bitmap) <= 0 || LumoraBitmap_getVisibleHeight(bitmap) <= 0) {
    return nullptr;
  }
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *stream = buffer ? ZynStream_newBuffer(buffer) : nullptr;
  // A missing buffer or stream becomes -1 and not an early return, so the cleanup below runs in
  // each case.
  int rc = stream ? LumoraTcl_saveToStream(bitmap, stream, format) : -1;
  // Released first so that nothing can still write into the buffer whose length and bytes are
  // taken next.
  ZynStream_release(stream);
  const uint64_t length = ZynBuffer_length(buffer);
  char *bytes = ZynBuffer_take(buffer, nullptr);
  ZynBuffer_release(buffer);
  Tcl_Obj *result = nullptr;
  // Output written before a failure is dropped, so the caller gets a complete image or null.
  if (rc == 0 && bytes && length > 0)
    result = Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes), Tcl_Size(length));
  // Tcl_NewByteArrayObj made its own copy; the taken bytes are this function's to free, after a
  // failure too.
  ZynMem_free(bytes);
  return result;
}

}  // extern "C"
