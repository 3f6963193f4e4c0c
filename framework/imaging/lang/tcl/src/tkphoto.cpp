// The Tk part of the package: photo image formats "lumora" (any codec, found by probing) and
// "lumora:<codec>" for every codec of the format database, reading through the same decoding
// options as load and writing through the codecs' writers.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lumora/load.h"
#include "lumora/lumoratk.h"
#include "lumora/memory.h"
#include "lumora/metadata.h"
#include "lumora/pixels.h"
#include "lumora/tkimage.h"
#include "lumoratcl_internal.h"
#include "zynsal/log.h"
#include "zyntcl/zyntcl.h"

using namespace lumoratcl::detail;

namespace {

// Connects Tk photo images to the codecs. LumoraTk_init checks the package and Tk's stubs, then
// LumoraTk_register adds one general format and one for each named codec, in the record layout
// that the running Tk expects. The thin callbacks of both layouts end in the same few functions:
// LumoraTk_photoMatch decodes for size only, LumoraTk_photoRead decodes fully, clips and fills the
// photo, and the write pair turns the photo block into a bitmap and encodes it. Registration is
// remembered per thread in tRegistered and per interpreter in the package state.
constexpr const char *kPrefix = "lumora:";
// Must stay the length of kPrefix, since LumoraTk_formatFromObj skips this many characters.
constexpr size_t kPrefixLength = 7;
constexpr int64_t kMaxComment = 524288;

// Tk keeps its photo formats per thread: -1 not registered on this thread, 0 registering, 1 done.
thread_local int tRegistered = -1;

// Releases what a read or match made, on every road out.
struct Decoding {
  LumoraFormatOptions *options = nullptr;
  LumoraBitmap *bitmap = nullptr;
  ~Decoding() {
    LumoraBitmap_release(bitmap);
    LumoraFormatOptions_release(options);
  }
};

// True for the first words that name no codec.
bool namesNoCodec(const char *word) {
  return std::strcmp(word, "*") == 0 || std::strcmp(word, "-") == 0 ||
         std::strcmp(word, "--") == 0 || strcasecmp(word, "lumora") == 0;
}

// The option words after the format's first word into the options. Strict (a read): a word
// that is no decoding option fails with the lookup's message, a missing value with an empty
// one. Lenient (a match): whatever the read would refuse is skipped.
int applyFormatWords(Tcl_Interp *interp, Tcl_Size n, Tcl_Obj *const *words, bool strict,
                     LumoraFormatOptions *options) {
  DecodeOptions decode;
  Tcl_Interp *report = strict ? interp : nullptr;
  // Word 0 is the format name, so options start at 1 and go in pairs. In a match an unknown option
  // is passed over together with its value: in "lumora -foo 1 -bar 2" the loop looks at words 1
  // and 3.
  for (Tcl_Size i = 1; i < n; i += 2) {
    int index = 0;
    if (matchOption(report, words[i], kDecodeOptions, "decode option", &index) != TCL_OK) {
      if (strict) return TCL_ERROR;
      continue;
    }
    if (i + 1 >= n) {
      if (!strict) break;
      Tcl_ResetResult(interp);
      return TCL_ERROR;
    }
    // A refused value may have changed part of decode already; the copy lets a match carry on as
    // if the option had not been given.
    DecodeOptions before = decode;
    if (readDecodeOption(report, index, words[i + 1], &decode) != TCL_OK) {
      if (strict) return TCL_ERROR;
      decode = before;
    }
  }
  // Reached in a match even after bad words, so the options that were understood still shape the
  // size that is reported.
  applyDecodeOptions(decode, options);
  return TCL_OK;
}

// The format value's words; an absent value has none.
int formatWords(Tcl_Interp *interp, Tcl_Obj *format, Tcl_Size *n, Tcl_Obj ***words) {
  *n = 0;
  *words = nullptr;
  // With a null interpreter, as in a match, a malformed list fails without leaving a message.
  return format ? Tcl_ListObjGetElements(interp, format, n, words) : TCL_OK;
}

// The codec flag is 1 for the "lumora:<codec>" formats, which then match only when the format
// value names a known codec, and 0 for the general one, which also matches by probing.
int match(int codec, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *format, int *width, int *height) {
  return LumoraTk_photoMatch(codec, channel, data, format, width, height);
}

// ---- Version-3 procedures (Tk 9) ----

int fileMatch3(Tcl_Interp *, Tcl_Channel channel, const char *, Tcl_Obj *format, Tcl_Obj *,
               int *width, int *height, Tcl_Obj *) {
  return match(0, channel, nullptr, format, width, height);
}
int stringMatch3(Tcl_Interp *, Tcl_Obj *data, Tcl_Obj *format, Tcl_Obj *, int *width, int *height,
                 Tcl_Obj *) {
  return match(0, nullptr, data, format, width, height);
}
int codecFileMatch3(Tcl_Interp *, Tcl_Channel channel, const char *, Tcl_Obj *format, Tcl_Obj *,
                    int *width, int *height, Tcl_Obj *) {
  return match(1, channel, nullptr, format, width, height);
}
int codecStringMatch3(Tcl_Interp *, Tcl_Obj *data, Tcl_Obj *format, Tcl_Obj *, int *width,
                      int *height, Tcl_Obj *) {
  return match(1, nullptr, data, format, width, height);
}
int fileRead3(Tcl_Interp *interp, Tcl_Channel channel, const char *, Tcl_Obj *format, Tcl_Obj *,
              Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY,
              Tcl_Obj *metadata) {
  return LumoraTk_photoRead(interp, channel, nullptr, format, photo, destX, destY, width, height,
                            srcX, srcY, metadata);
}
int stringRead3(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tcl_Obj *, Tk_PhotoHandle photo,
                int destX, int destY, int width, int height, int srcX, int srcY,
                Tcl_Obj *metadata) {
  return LumoraTk_photoRead(interp, nullptr, data, format, photo, destX, destY, width, height, srcX,
                            srcY, metadata);
}

// The byte offset of the block's alpha in a pixel, or -1: Tk hands an opaque photo's block over
// with the alpha offset off the pixel or onto a colour.
int alphaOffset(const Tk_PhotoImageBlock *block) {
  // A three-byte pixel with alpha offset 3 gives -1, because 3 lies past its end; four bytes with
  // offsets 0, 1, 2, 3 give 3, and a grey and alpha pair with offsets 0, 0, 0, 1 gives 1.
  const int a = block->offset[3];
  if (a < 0 || a >= block->pixelSize || a == block->offset[0] || a == block->offset[1] ||
      a == block->offset[2]) {
    return -1;
  }
  return a;
}

// True when every pixel of the block is opaque.
bool opaque(const Tk_PhotoImageBlock *block) {
  // Stops at the first alpha byte below 255. A block with no rows or columns counts as opaque.
  const int a = alphaOffset(block);
  if (a < 0) return true;
  for (int y = 0; y < block->height; y++) {
    const uint8_t *p = block->pixelPtr + int64_t(y) * block->pitch + a;
    for (int x = 0; x < block->width; x++, p += block->pixelSize) {
      if (*p != 255) return false;
    }
  }
  return true;
}

// A photo Tk holds to be grey (a blank one, or one its own readers filled with grey) comes as
// four-byte pixels whose three colour offsets name one byte, and a translucent photo written with
// -grayscale as two-byte ones (grey, alpha); no colour mode describes either: their pixels are
// spelled out as rgb, or rgba when some are translucent.
LumoraBitmap *greyBitmap(const Tk_PhotoImageBlock *block) {
  // From here on, a below 0 means that no alpha is written, either because the block has none or
  // because all of it is 255.
  const int a = opaque(block) ? -1 : alphaOffset(block);
  LumoraBitmap *b = a < 0 ? LumoraBitmap_newRGB() : LumoraBitmap_newWithMode(LUMORA_MODE_RGBA);
  // The size is set before the lock, and the buffer is used only between lock and unlock. A
  // failure at any of the three steps gives null.
  if (!b || LumoraBitmap_resize(b, block->width, block->height) != 0 || LumoraBitmap_lock(b) != 0) {
    LumoraBitmap_release(b);
    return nullptr;
  }
  const int size = a < 0 ? 3 : 4;
  uint8_t *row = LumoraBitmap_getBuffer(b);
  const int32_t pitch = LumoraBitmap_getPitch(b);
  // Source and target advance by their own pitches, as either may pad its rows.
  for (int y = 0; y < block->height; y++, row += pitch) {
    const uint8_t *p = block->pixelPtr + int64_t(y) * block->pitch;
    uint8_t *q = row;
    for (int x = 0; x < block->width; x++, p += block->pixelSize, q += size) {
      q[0] = q[1] = q[2] = p[block->offset[0]];
      if (a >= 0) q[3] = p[a];
    }
  }
  LumoraBitmap_unlock(b);
  return b;
}

// The block to encode as a bitmap. An opaque photo is written without an alpha channel, as
// Tk's own formats write it: smaller files, and less for the encoder to do.
LumoraBitmap *blockBitmap(const Tk_PhotoImageBlock *block) {
  // Returns a bitmap that the caller must release, or null. Three equal colour offsets inside the
  // pixel mark a grey block, which takes the greyBitmap way; the rest are wrapped first and lose
  // their alpha only if it turns out to be opaque.
  const Tk_PhotoImageBlock &k = *block;
  if (k.pixelPtr && k.pixelSize >= 2 && k.offset[0] == k.offset[1] && k.offset[1] == k.offset[2] &&
      k.offset[0] >= 0 && k.offset[0] < k.pixelSize) {
    return greyBitmap(block);
  }
  LumoraBitmap *bitmap = LumoraTk_bitmapFromPhotoBlock(block);
  if (!bitmap || LumoraBitmap_getColorMode(bitmap) != LUMORA_MODE_RGBA || !opaque(block)) {
    return bitmap;
  }
  LumoraBitmap *rgb = LumoraBitmap_newRGB();
  if (rgb && LumoraBitmap_resize(rgb, block->width, block->height) == 0 &&
      LumoraBitmap_putRows(rgb, block->pixelPtr, block->width, block->height, block->pitch,
                           LUMORA_MODE_RGBA) == 0) {
    LumoraBitmap_release(bitmap);
    return rgb;
  }
  // Failing to drop the alpha is no error: the RGBA bitmap holds the same picture and is returned
  // instead.
  LumoraBitmap_release(rgb);
  return bitmap;
}

int stringWrite(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *block) {
  LumoraBitmap *bitmap = blockBitmap(block);
  LumoraFormat *codec = LumoraTk_formatFromObj(interp, format);
  Tcl_Obj *bytes =
      bitmap ? LumoraTcl_saveToByteArray(bitmap, LumoraFormat_getName(codec)) : nullptr;
  // Released before the result is looked at, so success and failure both let go of it.
  LumoraBitmap_release(bitmap);
  if (!bytes) return fail(interp, "error encoding image");
  Tcl_SetObjResult(interp, bytes);
  return TCL_OK;
}

int fileWrite(Tcl_Interp *interp, const char *path, Tcl_Obj *format, Tk_PhotoImageBlock *block) {
  // Refused before anything else, so a safe interpreter cannot use a photo write to create or
  // empty a file.
  if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
  LumoraFormat *codec = LumoraTk_formatFromObj(interp, format);
  const char *name = LumoraFormat_getName(codec);
  // A format without a writer is refused before the file is opened (and emptied).
  if (!LumoraFormat_getWriter(LumoraFormatsDB_findByName(name ? name : "jpeg"))) {
    return failf(interp, "error writing \"%s\": encode failed", path);
  }
  // So is a block that cannot be wrapped (an empty photo).
  LumoraBitmap *bitmap = blockBitmap(block);
  if (!bitmap) return failf(interp, "error writing \"%s\": internal error", path);
  Tcl_Channel channel = Tcl_OpenFileChannel(interp, path, "w", 0644);
  if (!channel) {
    LumoraBitmap_release(bitmap);
    // Tcl_OpenFileChannel has already left its reason in the interpreter, so no message is added.
    return TCL_ERROR;
  }
  // Encoded bytes must reach the file unchanged; line-end translation or a text encoding would
  // corrupt them.
  Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
  Tcl_SetChannelOption(nullptr, channel, "-encoding", "iso8859-1");
  int code = TCL_OK;
  if (LumoraTcl_saveToChannel(bitmap, channel, name) != 0) {
    code = failf(interp, "error writing \"%s\": encode failed", path);
  }
  LumoraBitmap_release(bitmap);
  // Closing flushes what is still buffered, so a full disk may show up only here. An earlier
  // encode error keeps its own message.
  if (Tcl_CloseEx(nullptr, channel, 0) != TCL_OK && code == TCL_OK) {
    code = failf(interp, "error writing \"%s\": %s", path, Tcl_PosixError(interp));
  }
  return code;
}

int fileWrite3(Tcl_Interp *interp, const char *path, Tcl_Obj *format, Tcl_Obj *,
               Tk_PhotoImageBlock *block) {
  return fileWrite(interp, path, format, block);
}
int stringWrite3(Tcl_Interp *interp, Tcl_Obj *format, Tcl_Obj *, Tk_PhotoImageBlock *block) {
  return stringWrite(interp, format, block);
}

// ---- The older procedures (Tk 8), without metadata ----

int fileMatch(Tcl_Channel channel, const char *, Tcl_Obj *format, int *width, int *height,
              Tcl_Interp *) {
  return match(0, channel, nullptr, format, width, height);
}
int stringMatch(Tcl_Obj *data, Tcl_Obj *format, int *width, int *height, Tcl_Interp *) {
  return match(0, nullptr, data, format, width, height);
}
int codecFileMatch(Tcl_Channel channel, const char *, Tcl_Obj *format, int *width, int *height,
                   Tcl_Interp *) {
  return match(1, channel, nullptr, format, width, height);
}
int codecStringMatch(Tcl_Obj *data, Tcl_Obj *format, int *width, int *height, Tcl_Interp *) {
  return match(1, nullptr, data, format, width, height);
}
int fileRead(Tcl_Interp *interp, Tcl_Channel channel, const char *, Tcl_Obj *format,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
             int srcY) {
  return LumoraTk_photoRead(interp, channel, nullptr, format, photo, destX, destY, width, height,
                            srcX, srcY, nullptr);
}
int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
               int destY, int width, int height, int srcX, int srcY) {
  return LumoraTk_photoRead(interp, nullptr, data, format, photo, destX, destY, width, height, srcX,
                            srcY, nullptr);
}

// The codec flag selects only the match procedures; reads and writes are shared, as they take the
// codec from the format value. Tk copies the record and its name, so the record may be local and
// the caller may reuse its string.
void registerFormat(bool version3, const char *name, bool codec) {
  if (version3) {
    const Tk_PhotoImageFormatVersion3 record{name,
                                             codec ? codecFileMatch3 : fileMatch3,
                                             codec ? codecStringMatch3 : stringMatch3,
                                             fileRead3,
                                             stringRead3,
                                             fileWrite3,
                                             stringWrite3,
                                             nullptr};
    Tk_CreatePhotoImageFormatVersion3(&record);
  } else {
    const Tk_PhotoImageFormat record{name,
                                     codec ? codecFileMatch : fileMatch,
                                     codec ? codecStringMatch : stringMatch,
                                     fileRead,
                                     stringRead,
                                     fileWrite,
                                     stringWrite,
                                     nullptr};
    Tk_CreatePhotoImageFormat(&record);
  }
}

// The decoded image's comment and delay into the read's metadata dictionary.
void storeMetadata(LumoraBitmap *bitmap, Tcl_Obj *dict) {
  // Expects an unshared dictionary, because Tcl_DictObjPut panics on a shared one;
  // LumoraTk_photoRead checks this. Each value fetched from the metadata is released here once its
  // content has been copied.
  LumoraMetadata *m = LumoraBitmap_getMetadata(bitmap);
  if (ZynValue *comment = LumoraMetadata_get(m, "GIF.comment")) {
    int64_t length = 0;
    const void *bytes = LumoraMetadata_getString(comment, &length);
    // A comment of exactly 524288 bytes is still stored; a longer one is left out whole, not cut.
    if (LumoraMetadata_isString(comment) && length <= kMaxComment) {
      Tcl_Obj *key = Tcl_NewStringObj("comment", -1);
      Tcl_Obj *value =
          Tcl_NewByteArrayObj(static_cast<const unsigned char *>(bytes), Tcl_Size(length));
      Tcl_DictObjPut(nullptr, dict, key, value);
    }
    LumoraMetadata_releaseValue(comment);
  }
  if (ZynValue *delay = LumoraMetadata_get(m, "GIF.delayTime")) {
    // Whole and fractional delays keep their type in the dictionary, and a value of another type
    // adds no key.
    Tcl_Obj *value = LumoraMetadata_isInt(delay) ? Tcl_NewWideIntObj(LumoraMetadata_getInt(delay))
                     : LumoraMetadata_isReal(delay)
                         ? Tcl_NewDoubleObj(LumoraMetadata_getReal(delay))
                         : nullptr;
    if (value) Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("delay time", -1), value);
    LumoraMetadata_releaseValue(delay);
  }
}

}  // namespace

extern "C" {

// Returns 0 on success and 1 on failure. Without the package the interpreter gets a message;
// without Tk the result is left empty and tkRegistered stays unset, so a later call tries again
// once Tk is there.
int LumoraTk_init(Tcl_Interp *interp) {
  QornUtilsPackage *package = QornUtils_findPackage(interp, "lumora");
  auto *state =
      package ? static_cast<LumoraTclState *>(QornUtilsPackage_getClientData(package)) : nullptr;
  if (!state) {
    ZynLog_print(ZYN_LOG_WARNING, nullptr,
                 "trying to register lumora Tk extension before registering lumora");
    fail(interp, "package 'lumora' needed before loading Lumora Tk extensions");
    return 1;
  }
  if (state->tkRegistered <= 0) {
    // Tcl_PkgPresentEx only asks whether Tk is already loaded and does not load it. The stubs must
    // be set up before the two registrations below, which call into Tk.
    if (!Tcl_PkgPresentEx(interp, "Tk", "8.4-", 0, nullptr) || !Tk_InitStubs(interp, "8.4-", 0)) {
      Tcl_ResetResult(interp);
      return 1;
    }
    LumoraTk_register(interp);
    LumoraTk_registerImageType(interp);
    state->tkRegistered = 1;
  }
  Tcl_ResetResult(interp);
  return 0;
}

int LumoraTk_register(Tcl_Interp *interp) {
  if (!QornUtils_findPackage(interp, "lumora")) return 1;
  // A second interpreter on the same thread finds the formats in place and succeeds at once. The 0
  // set next also turns away a call made while registration is under way.
  if (tRegistered != -1) return 0;
  tRegistered = 0;
  const bool version3 = Tcl_PkgPresentEx(interp, "tk", "9.0-", 0, nullptr) != nullptr;
  // A failed version check leaves an error text in the interpreter, though it only means that the
  // older procedures are to be used.
  Tcl_ResetResult(interp);
  registerFormat(version3, "lumora", false);
  LumoraFormatsDB *db = LumoraFormatsDB_get();
  // Held for the whole walk, so the list and the names read from it stay put. A codec added to the
  // database later gets no format of its own on this thread, since registration does not run
  // again.
  LumoraFormatsDB_lock(db);
  std::string name;
  for (LumoraFormat *f = LumoraFormatsDB_first(db); f; f = LumoraFormatsDB_next(db, f)) {
    const char *codec = LumoraFormat_getName(f);
    if (!codec || !*codec) continue;
    name.assign(kPrefix).append(codec);
    registerFormat(version3, name.c_str(), true);
  }
  LumoraFormatsDB_unlock(db);
  tRegistered = 1;
  return 0;
}

// Returns null when the value is absent, malformed or empty, or when its first word names no known
// codec. The prefix is optional and its case is ignored: "lumora:png" and "png" both look up
// "png".
LumoraFormat *LumoraTk_formatFromObj(Tcl_Interp *, Tcl_Obj *format) {
  Tcl_Size n = 0;
  Tcl_Obj **words = nullptr;
  if (!format || Tcl_ListObjGetElements(nullptr, format, &n, &words) != TCL_OK || n < 1) {
    return nullptr;
  }
  Tcl_Size length = 0;
  const char *text = Tcl_GetStringFromObj(words[0], &length);
  // The length must exceed the prefix, so a bare "lumora:" is not stripped and is looked up as it
  // stands.
  if (size_t(length) > kPrefixLength && strncasecmp(text, kPrefix, kPrefixLength) == 0) {
    text += kPrefixLength;
  }
  return *text ? LumoraFormatsDB_findByName(text) : nullptr;
}

// Loads into the caller's bitmap and returns that same pointer, or null on failure; ownership does
// not move. Data takes precedence over the channel, and with neither the result is null.
LumoraBitmap *LumoraTk_decode(LumoraBitmap *bitmap, LumoraFormatOptions *options,
                              Tcl_Channel channel, const uint8_t *data, Tcl_Size length) {
  int rc = -1;
  if (data && length > 0) {
    ZynStream *raw = ZynStream_newMemory(data, uint64_t(length));
    rc = raw ? LumoraBitmap_load(bitmap, raw, options) : -1;
    // The first attempt has consumed part of the stream, so the second one starts only if it can
    // be rewound.
    if (raw && rc != 0 && ZynStream_rewind(raw) == 0) {
      // Not an image as it stands: perhaps Base64 text of one.
      ZynStream *decoded = ZynStream_newFiltered(raw);
      rc = decoded ? LumoraBitmap_load(bitmap, decoded, options) : -1;
      ZynStream_release(decoded);
    }
    ZynStream_release(raw);
  } else if (channel) {
    ZynStream *stream = ZynTcl_newChannelStream(channel, 0);
    // The channel belongs to the caller; without this, releasing the stream would close it.
    ZynStream_setOwnsHandle(stream, 0);
    rc = stream ? LumoraBitmap_load(bitmap, stream, options) : -1;
    ZynStream_release(stream);
  }
  return rc == 0 ? bitmap : nullptr;
}

// Returns 1 for a match and 0 for anything else, with no error message. Width and height are
// written only on a match.
int LumoraTk_photoMatch(int codec, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *format, int *width,
                        int *height) {
  LumoraFormat *f = LumoraTk_formatFromObj(nullptr, format);
  if (codec && !f) return 0;
  const uint8_t *bytes = nullptr;
  Tcl_Size length = 0;
  if (data) {
    bytes = Tcl_GetBytesFromObj(nullptr, data, &length);
    if (!bytes || length < 1) return 0;
  } else if (!channel) {
    return 0;
  }
  Decoding d;
  d.options = LumoraFormatOptions_new();
  d.bitmap = LumoraBitmap_newSizeOnly();
  if (!d.options || !d.bitmap) return 0;
  LumoraFormatOptions_setFormat(d.options, f);
  Tcl_Size n = 0;
  Tcl_Obj **words = nullptr;
  // A format value that is no proper list does not rule out a match; its options are just not
  // applied.
  if (formatWords(nullptr, format, &n, &words) == TCL_OK) {
    applyFormatWords(nullptr, n, words, false, d.options);
  }
  if (!LumoraTk_decode(d.bitmap, d.options, channel, bytes, length)) return 0;
  *width = LumoraBitmap_getVisibleWidth(d.bitmap);
  *height = LumoraBitmap_getVisibleHeight(d.bitmap);
  return 1;
}

// Missing or empty input succeeds and leaves the photo untouched. Format and options are checked
// before anything is decoded, so a bad option fails without the decoder having run.
int LumoraTk_photoRead(Tcl_Interp *interp, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *format,
                       Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                       int srcY, Tcl_Obj *metadata) {
  const uint8_t *bytes = nullptr;
  Tcl_Size length = 0;
  if (data) {
    bytes = Tcl_GetBytesFromObj(nullptr, data, &length);
    if (!bytes || length < 1) return TCL_OK;
  } else if (!channel) {
    return TCL_OK;
  }
  Tcl_Size n = 0;
  Tcl_Obj **words = nullptr;
  if (formatWords(interp, format, &n, &words) != TCL_OK) return TCL_ERROR;
  Decoding d;
  d.options = LumoraFormatOptions_new();
  if (!d.options) return TCL_ERROR;
  LumoraFormat *codec = LumoraTk_formatFromObj(interp, format);
  LumoraFormatOptions_setFormat(d.options, codec);
  // The first word must name a codec or be one of the words that ask for probing; "lumora:nosuch"
  // is refused here instead of being probed.
  if (n > 0 && !codec && !namesNoCodec(Tcl_GetString(words[0])) &&
      !LumoraFormatsDB_findByName(Tcl_GetString(words[0]))) {
    return fail(interp, "unsupported lumora format");
  }
  if (applyFormatWords(interp, n, words, true, d.options) != TCL_OK) return TCL_ERROR;
  d.bitmap = LumoraBitmap_new();
  if (!d.bitmap) return fail(interp, "can't allocate image");
  if (!LumoraTk_decode(d.bitmap, d.options, channel, bytes, length)) {
    return fail(interp, "invalid image content");
  }
  const int32_t bw = LumoraBitmap_getVisibleWidth(d.bitmap),
                bh = LumoraBitmap_getVisibleHeight(d.bitmap);
  // Clips the area to the decoded image and then to the int range of the photo. With an image 100
  // wide, srcX 30 and width 80, 110 exceeds 100 and the width becomes 70. The sums are made in 64
  // bits because they could overflow an int.
  if (int64_t(srcX) + width > bw) width = bw - srcX;
  if (int64_t(srcY) + height > bh) height = bh - srcY;
  if (int64_t(destX) + width > INT32_MAX) width = INT32_MAX - destX;
  if (int64_t(destY) + height > INT32_MAX) height = INT32_MAX - destY;
  // A source corner outside the image, or an area clipped to nothing, copies no pixels but still
  // counts as a successful read, and the metadata is stored all the same.
  if (width > 0 && height > 0 && srcX >= 0 && srcY >= 0 && srcX < bw && srcY < bh) {
    // The photo must be large enough before the pixels go in; Tk refuses with its own message when
    // it cannot grow it.
    if (Tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK) return TCL_ERROR;
    if (LumoraTk_putBitmapToPhoto(interp, d.bitmap, photo, destX, destY, width, height, srcX,
                                  srcY) != 0) {
      return TCL_ERROR;
    }
  }
  if (metadata && !Tcl_IsShared(metadata)) storeMetadata(d.bitmap, metadata);
  return TCL_OK;
}

}  // extern "C"
