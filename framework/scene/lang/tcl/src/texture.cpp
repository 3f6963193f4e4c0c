// The widget's named 2D textures (texture create, delete, configure and the queries) filled from
// imaging-package bitmaps or Tk photos in six pixel kinds, and the sampling parameters of the
// bound texture (texparameter). The widget's context is current throughout.
#include "zyngpu/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lumora/bitmap.h"
#include "lumora/lumoratcl.h"
#include "lumora/stubs.h"
#include "scene_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace scene::detail {
namespace {

// A texture of the widget: its GL name, the allocated (rounded) and requested sizes, the kind.
struct Texture {
  // Zero while the record has no GL texture, as after a configure whose reallocation failed;
  // upload then does nothing and the id query gives 0.
  GLuint texture;
  int32_t width, height;
  // These limit what the uploads write, and configure starts from them when a size is not given.
  int32_t reqWidth, reqHeight;
  int32_t format;  // 1 rgba ... 6 luminancealpha
  int32_t reserved;
};

// The order is fixed by the format numbers: an entry's index plus one is the stored kind, so
// "rgb565" at index 2 is 3, and textureQuery goes back with format - 1. The null entry ends the
// table for Tcl's lookup.
const char *const kFormats[] = {"rgba",           "rgb",  "rgb565", "alpha", "luminance",
                                "luminancealpha", nullptr};
// The largest width or height accepted, 16777216, itself included.
constexpr int32_t kMaxSize = 1 << 24;

// Returns TCL_ERROR so that a caller can set the message and leave in one statement. The
// interpreter takes its own reference to the message object, so a newly made one needs no release
// here.
int fail(Tcl_Interp *interp, Tcl_Obj *message) {
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

int fail(Tcl_Interp *interp, const char *message) {
  return fail(interp, Tcl_NewStringObj(message, -1));
}

// With gl false the record is freed without a GL call. The record comes from ZynMem_calloc, so it
// has to go back through ZynMem_free and must not be used afterwards.
void freeTexture(Texture *t, bool gl) {
  if (gl && t->texture) glDeleteTextures(1, &t->texture);
  ZynMem_free(t);
}

// The options of create and configure; sizes and format 0 when not given.
struct Options {
  // Zero can stand for "not given" because readOptions rejects sizes below 1 and numbers the
  // formats from 1.
  int32_t width = 0, height = 0, format = 0;
  int yflip = 0;
  Tcl_Obj *image = nullptr;
  bool media = false;
};

// Reads name and value pairs into o, which the caller passes in with its defaults. Options may
// come in any order and a repeated size, format or flip replaces the earlier one. It touches
// neither the texture nor GL, so an error here leaves an existing texture as it was.
int readOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Options *o) {
  // The positions in this table are the case numbers of the switch below, so both must change
  // together. It is static because Tcl caches the table's address in the looked-up object.
  static const char *const kOptions[] = {"-width", "-height", "-format", "-yflip",
                                         "-image", "-media",  nullptr};
  for (int i = 0; i < objc; i += 2) {
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    // An odd count shows up here, at the last name; the check has to come before objv[i + 1] is
    // read.
    if (i + 1 >= objc) {
      return fail(interp, Tcl_ObjPrintf("missing value after %s option", kOptions[option]));
    }
    Tcl_Obj *value = objv[i + 1];
    switch (option) {
      case 0:
      case 1: {
        int n = 0;
        if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return TCL_ERROR;
        if (n < 1 || n > kMaxSize) {
          return fail(interp, option == 0 ? "width out of range" : "height out of range");
        }
        (option == 0 ? o->width : o->height) = n;
        break;
      }
      case 2: {
        int index = 0;
        // An unknown name is taken for rgba.
        o->format = Tcl_GetIndexFromObj(nullptr, value, kFormats, "format", 0, &index) == TCL_OK
                        ? index + 1
                        : ZYNGPU_PIXELS_RGBA;
        break;
      }
      case 3:
        if (Tcl_GetBooleanFromObj(interp, value, &o->yflip) != TCL_OK) return TCL_ERROR;
        break;
      case 4:
        // An image and a media source exclude each other whichever comes first, so both cases test
        // for the other one.
        if (o->media) return fail(interp, "texture can't have multiple image sources");
        o->image = value;
        break;
      default:
        if (o->image) return fail(interp, "texture can't have multiple image sources");
        o->media = true;
        break;
    }
  }
  return TCL_OK;
}

// The bitmap of an imaging-package name (locked) when the package's table is there, else null.
LumoraBitmap *lockedBitmap(Tcl_Interp *interp, Tcl_Obj *name) {
  // The table must be initialised before any other call of the imaging package. On success the
  // caller owns both a lock and a reference, and gives them back in that order, unlock and then
  // release.
  if (LumoraStubs_init(interp) != 0) return nullptr;
  LumoraBitmap *b = LumoraTcl_getBitmapFromObj(interp, name);
  // A bitmap that cannot be locked still holds a reference, which is dropped here since the caller
  // sees just null.
  if (b && LumoraBitmap_lock(b) != 0) {
    LumoraBitmap_release(b);
    return nullptr;
  }
  return b;
}

// Asks whether Tk 8.5 or later is already loaded, without loading it. Callers test this before
// they call a Tk function. A negative answer leaves an error message in the interpreter, which
// they replace or reset.
bool tkPresent(Tcl_Interp *interp) {
  return Tcl_PkgPresentEx(interp, "Tk", "8.5-", 0, nullptr) != nullptr;
}

// Fills the sizes not given from the -image source; TCL_ERROR when it names nothing.
int sizeFromSource(Tcl_Interp *interp, const Options &o, int32_t *width, int32_t *height) {
  // With both sizes given the source is not looked up at all, so an unknown image name raises no
  // error in that case.
  if (!o.image || (o.width && o.height)) return TCL_OK;
  int32_t w = 0, h = 0;
  const bool table = LumoraStubs_init(interp) == 0;
  // The imaging package is asked first and Tk's photos second, the same order as in upload, so
  // that the size and the pixels come from the same source when a name exists in both.
  LumoraBitmap *b = table ? LumoraTcl_getBitmapFromObj(interp, o.image) : nullptr;
  if (b) {
    // If the lock fails, w and h stay 0 and the caller's preset sizes remain; this is not an
    // error.
    if (LumoraBitmap_lock(b) == 0) {
      w = LumoraBitmap_getVisibleWidth(b);
      h = LumoraBitmap_getVisibleHeight(b);
      LumoraBitmap_unlock(b);
    }
    LumoraBitmap_release(b);
  } else if (Tk_PhotoHandle photo =
                 tkPresent(interp) ? Tk_FindPhoto(interp, Tcl_GetString(o.image)) : nullptr) {
    int pw = 0, ph = 0;
    Tk_PhotoGetSize(photo, &pw, &ph);
    w = pw, h = ph;
  } else {
    return fail(interp, Tcl_ObjPrintf("image \"%s\" doesn't exist", Tcl_GetString(o.image)));
  }
  // A given size wins over the source's: with -width 64 and an image of 100 by 50, the width stays
  // 64 and the height becomes 50. An empty source, with size 0, leaves the preset value.
  if (!o.width && w > 0) *width = w;
  if (!o.height && h > 0) *height = h;
  return TCL_OK;
}

// The GL pixel format of a converted row of the kind; a core context has no alpha or luminance
// formats, and its textures of those kinds are red and red-green ones read through swizzles.
GLenum uploadFormat(int32_t kind, bool core) {
  // The result must match the bytes that uploadPhoto packs for the same kind: three for both rgb
  // kinds, one for alpha and luminance, two for luminancealpha, four otherwise. Rows for rgb565
  // are sent as plain rgb bytes and GL does the reduction.
  switch (kind) {
    case ZYNGPU_PIXELS_RGB:
    case ZYNGPU_PIXELS_RGB565:
      return GL_RGB;
    case ZYNGPU_PIXELS_ALPHA:
      return core ? GL_RED : GL_ALPHA;
    case ZYNGPU_PIXELS_LUMINANCE:
      return core ? GL_RED : GL_LUMINANCE;
    case ZYNGPU_PIXELS_LUMINANCE_ALPHA:
      return core ? GL_RG : GL_LUMINANCE_ALPHA;
    default:
      return GL_RGBA;
  }
}

// The unpack alignment that explains a pitch for rows of rowBytes, or 0 when none does.
int alignmentFor(int64_t pitch, int64_t rowBytes) {
  // GL derives the distance between rows from the row length and the alignment, so a pitch can be
  // used directly when one of these roundings gives it. Rows of 9 bytes fit a pitch of 9 with
  // alignment 1, 12 with alignment 4 and 10 with alignment 2; a pitch of 16 gives 0.
  if (pitch == rowBytes) return 1;
  if (pitch == (rowBytes + 3) / 4 * 4) return 4;
  if (pitch == (rowBytes + 1) / 2 * 2) return 2;
  return 0;
}

// Expects the bitmap locked by the caller for the whole call, since the pixel pointer is read
// directly. The source's colour mode, not the texture's format, chooses the format of the sent
// pixels. The texture stays bound on return.
void uploadBitmap(Texture *t, LumoraBitmap *b, bool yflip) {
  if (t->format != ZYNGPU_PIXELS_RGBA && t->format != ZYNGPU_PIXELS_RGB) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "Texture is in unsupported format %d", int(t->format));
  }
  const LumoraColorMode mode = LumoraBitmap_getColorMode(b);
  // Bitmaps in other colour modes are left out without an error, and the texture keeps its
  // contents.
  if (mode != LUMORA_MODE_RGBA && mode != LUMORA_MODE_RGB) return;
  const GLenum format = mode == LUMORA_MODE_RGBA ? GL_RGBA : GL_RGB;
  const int64_t bytesPerPixel = mode == LUMORA_MODE_RGBA ? 4 : 3;
  const int32_t visibleWidth = LumoraBitmap_getVisibleWidth(b);
  const int32_t visibleHeight = LumoraBitmap_getVisibleHeight(b);
  const int64_t pitch = LumoraBitmap_getPitch(b);
  const uint8_t *pixels = LumoraBitmap_getPixelData(b);
  if (!pixels || visibleWidth <= 0 || visibleHeight <= 0) return;
  // Only what fits the requested size is written; a smaller source fills the top-left part.
  const int32_t w = std::min(visibleWidth, t->reqWidth), h = std::min(visibleHeight, t->reqHeight);
  if (w <= 0 || h <= 0) return;
  glBindTexture(GL_TEXTURE_2D, t->texture);
  const int alignment = alignmentFor(pitch, int64_t(visibleWidth) * bytesPerPixel);
  // One call for the whole block needs rows in order, a pitch GL can derive, and the full visible
  // width, because GL would compute the row distance from w. Cropping the height does no harm, as
  // the surplus rows are simply not read.
  if (alignment && !yflip && w == visibleWidth) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
  } else {
    // Single rows are addressed by pitch here, so any pitch, a cropped width and the flip all
    // work.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int32_t y = 0; y < h; y++) {
      // Under -yflip the first texture row comes from the last bitmap row.
      const int32_t row = yflip ? visibleHeight - 1 - y : y;
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, format, GL_UNSIGNED_BYTE,
                      pixels + int64_t(row) * pitch);
    }
  }
  // Puts back GL's default, which other uploads in the same context may count on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Takes any byte layout of a Tk photo block. Rgba pixels for an rgba texture are sent directly;
// everything else is converted row by row into the texture's kind. The texture stays bound on
// return.
void uploadPhoto(Scene *r, Texture *t, Tk_PhotoHandle photo, bool yflip) {
  Tk_PhotoImageBlock block;
  if (!Tk_PhotoGetImage(photo, &block) || block.width <= 0 || block.height <= 0) return;
  // The channel offsets are made relative to red, because rowAt already points at the red byte.
  // Alpha is taken to follow the higher of red and blue if the pixel has room for it. Offsets 2,
  // 1, 0 with 4 bytes per pixel give green -1, blue -2 and alpha 1, which is byte 3; with 3 bytes
  // per pixel there is no alpha.
  const int red = block.offset[0];
  const int green = block.offset[1] - red, blue = block.offset[2] - red;
  const int alphaAt = std::max(block.offset[0], block.offset[2]) + 1;
  const bool alpha = alphaAt < block.pixelSize;
  const int alphaOffset = alphaAt - red;
  const int32_t w = std::min(block.width, t->reqWidth), h = std::min(block.height, t->reqHeight);
  if (w <= 0 || h <= 0) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, t->texture);
  auto rowAt = [&](int32_t y) {
    // The flip counts from the source's full height, not from h, so a cropped upload under -yflip
    // takes the bottom rows of the photo.
    const int32_t row = yflip ? block.height - 1 - y : y;
    return block.pixelPtr + int64_t(row) * block.pitch + red;
  };
  const bool standard =
      green == 1 && blue == 2 && alpha && alphaOffset == 3 && block.pixelSize == 4;
  if (t->format == ZYNGPU_PIXELS_RGBA && standard) {
    // The single call needs tightly packed rows in order. Four-byte pixels keep every row a
    // multiple of 4, so the alignment set above fits both branches.
    if (block.pitch == block.width * 4 && !yflip && w == block.width) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rowAt(0));
    } else {
      for (int32_t y = 0; y < h; y++) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, rowAt(y));
      }
    }
    return;
  }
  const bool core = ZynGPUView_isCoreProfile(r->view) != 0;
  const GLenum format = uploadFormat(t->format, core);
  // Converted rows are packed without padding and may have any length, such as 15 bytes for 5 rgb
  // pixels.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Sized for four bytes per pixel, the widest kind; narrower kinds fill just the start of it. One
  // row is reused for the whole image.
  std::vector<uint8_t> buffer(size_t(w) * 4);
  for (int32_t y = 0; y < h; y++) {
    const uint8_t *in = rowAt(y);
    uint8_t *out = buffer.data();
    for (int32_t x = 0; x < w; x++, in += block.pixelSize) {
      const uint8_t R = in[0], G = in[green], B = in[blue], A = alpha ? in[alphaOffset] : 255;
      // The weights add up to 1024, so the shift by 10 divides them out and white stays white: 255
      // * 1024 >> 10 is 255. Pure red gives 306 * 255 >> 10, which is 76.
      const auto L = uint8_t((306 * R + 601 * G + 117 * B) >> 10);
      switch (t->format) {
        case ZYNGPU_PIXELS_RGB:
        case ZYNGPU_PIXELS_RGB565:
          *out++ = R, *out++ = G, *out++ = B;
          break;
        case ZYNGPU_PIXELS_ALPHA:
          *out++ = A;
          break;
        case ZYNGPU_PIXELS_LUMINANCE:
          *out++ = L;
          break;
        case ZYNGPU_PIXELS_LUMINANCE_ALPHA:
          *out++ = L, *out++ = A;
          break;
        default:
          *out++ = R, *out++ = G, *out++ = B, *out++ = A;
          break;
      }
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, format, GL_UNSIGNED_BYTE, buffer.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Writes the -image source into the texture; a source that cannot be read is skipped.
void upload(Scene *r, Tcl_Interp *interp, Texture *t, const Options &o) {
  // Creating or configuring without -image therefore leaves the pixels alone.
  if (!o.image || !t->texture) return;
  if (LumoraBitmap *b = lockedBitmap(interp, o.image)) {
    uploadBitmap(t, b, o.yflip != 0);
    LumoraBitmap_unlock(b);
    LumoraBitmap_release(b);
    return;
  }
  // Drops any message from the failed bitmap lookup before the name is tried as a photo.
  Tcl_ResetResult(interp);
  if (!tkPresent(interp)) return;
  if (Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(o.image))) {
    uploadPhoto(r, t, photo, o.yflip != 0);
  }
}

// Allocates GL storage and records it. The record is changed after the allocation succeeds and not
// before, so a failure leaves it as it was. The old GL name is overwritten, not deleted, so the
// caller must delete it first.
int fillTexture(Tcl_Interp *interp, Texture *t, int32_t width, int32_t height, int32_t format) {
  GLuint name = 0;
  if (ZynGPU_createTexture(width, height, format, &name) != 0) {
    return fail(interp, "failed to create texture");
  }
  t->texture = name;
  ZynGPU_alignTextureSize(width, height, &t->width, &t->height);
  t->reqWidth = width;
  t->reqHeight = height;
  t->format = format;
  return TCL_OK;
}

int textureCreate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Options o;
  // The options start after the command, the subcommand and one more word; cmdTexture has made
  // sure that objc is at least 3.
  if (readOptions(interp, objc - 3, objv + 3, &o) != TCL_OK) return TCL_ERROR;
  // Without sizes and without a source the texture is 1 by 1.
  int32_t width = o.width ? o.width : 1, height = o.height ? o.height : 1;
  if (sizeFromSource(interp, o, &width, &height) != TCL_OK) return TCL_ERROR;
  const int32_t format = o.format ? o.format : ZYNGPU_PIXELS_RGBA;
  auto *t = static_cast<Texture *>(ZynMem_calloc(1, sizeof(Texture)));
  if (!t) return fail(interp, "failed to allocate texture instance");
  if (fillTexture(interp, t, width, height, format) != TCL_OK) {
    ZynMem_free(t);
    return TCL_ERROR;
  }
  // The pixels go in before the record is registered, so no name exists yet for a half-made
  // texture.
  upload(r, interp, t, o);
  // A source that could not be read may have left a message, which must not mix with the result.
  Tcl_ResetResult(interp);
  const std::string id = addObject(r->textures, "tex", t);
  if (id.empty()) {
    // An unregistered record has no other owner, so both it and its GL texture are freed here.
    freeTexture(t, true);
    return fail(interp, "failed to create texture instance");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(id.c_str(), -1));
  return TCL_OK;
}

int textureConfigure(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 4) {
    Tcl_WrongNumArgs(interp, 3, objv, "texture ?arg arg ...?");
    return TCL_ERROR;
  }
  // The table keeps ownership of the record; it is changed in place, so the texture's name stays
  // valid when the GL texture behind it is replaced.
  auto *t = static_cast<Texture *>(findObject(r->textures, Tcl_GetString(objv[3])));
  if (!t) {
    return fail(interp, Tcl_ObjPrintf("texture \"%s\" doesn't exist", Tcl_GetString(objv[3])));
  }
  Options o;
  if (readOptions(interp, objc - 4, objv + 4, &o) != TCL_OK) return TCL_ERROR;
  // Values not given fall back to the current ones, so configure with just -image keeps size and
  // format unless sizeFromSource finds a size in the image.
  int32_t width = o.width ? o.width : t->reqWidth, height = o.height ? o.height : t->reqHeight;
  if (sizeFromSource(interp, o, &width, &height) != TCL_OK) return TCL_ERROR;
  const int32_t format = o.format ? o.format : t->format;
  int32_t alignedWidth = 0, alignedHeight = 0;
  ZynGPU_alignTextureSize(width, height, &alignedWidth, &alignedHeight);
  // The comparison uses the rounded sizes, as those are what GL has allocated. While they and the
  // format agree, the GL texture and its pixels are kept and just the requested size moves.
  if (alignedWidth == t->width && alignedHeight == t->height && format == t->format) {
    t->reqWidth = width;
    t->reqHeight = height;
  } else {
    if (t->texture) glDeleteTextures(1, &t->texture);
    // The old texture is gone before the new one is made. Zeroing the name avoids a second delete,
    // and the zero sizes make a later configure allocate again if this one fails. A reallocation
    // also loses the old pixels and changes the id that scripts may have queried.
    t->texture = 0;
    t->width = t->height = 0;
    if (width > 0 && height > 0 && fillTexture(interp, t, width, height, format) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  upload(r, interp, t, o);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int textureDelete(Scene *r, Tcl_Interp *, int objc, Tcl_Obj *const objv[]) {
  for (int i = 3; i < objc; i++) {
    // Names that are not found are passed over without an error. The record is out of the table
    // before it is freed.
    if (auto *t = static_cast<Texture *>(takeObject(r->textures, Tcl_GetString(objv[i])))) {
      freeTexture(t, true);
    }
  }
  return TCL_OK;
}

int textureQuery(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int what) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 3, objv, "texture");
    return TCL_ERROR;
  }
  auto *t = static_cast<Texture *>(findObject(r->textures, Tcl_GetString(objv[3])));
  if (!t) return fail(interp, Tcl_ObjPrintf("no texture \"%s\"", Tcl_GetString(objv[3])));
  // The order follows the subcommand names: cmdTexture passes the index minus 3, so "width" is 0,
  // "id" is 4 and "format" is 5, which is handled apart because it gives a name.
  const Tcl_WideInt values[] = {t->width, t->height, t->reqWidth, t->reqHeight, t->texture};
  if (what == 5) {
    const int32_t f = t->format >= 1 && t->format <= 6 ? t->format : ZYNGPU_PIXELS_RGBA;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kFormats[f - 1], -1));
  } else {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(values[what]));
  }
  return TCL_OK;
}

struct Named {
  // Must stay the first field, because Tcl_GetIndexFromObjStruct reads a string pointer at the
  // start of every sizeof(Named) step until it meets null.
  const char *name;
  GLint value;
};

const Named kFilters[] = {{"GL_NEAREST", GL_NEAREST},
                          {"GL_LINEAR", GL_LINEAR},
                          {"nearest", GL_NEAREST},
                          {"linear", GL_LINEAR},
                          {nullptr, 0}};
const Named kWraps[] = {{"GL_CLAMP_TO_EDGE", GL_CLAMP_TO_EDGE},
                        {"GL_MIRRORED_REPEAT", GL_MIRRORED_REPEAT},
                        {"GL_REPEAT", GL_REPEAT},
                        {"clamp", GL_CLAMP_TO_EDGE},
                        {"mirrored", GL_MIRRORED_REPEAT},
                        {"repeat", GL_REPEAT},
                        {nullptr, 0}};

}  // namespace

// The untyped form for the object table's records; record must be a Texture made by textureCreate.
void releaseTexture(void *record, bool gl) { freeTexture(static_cast<Texture *>(record), gl); }

// Gives 0 for a null scene, an unknown name or a record without GL storage; binding 0 in GL
// unbinds the texture. The number can change after a configure, so it should be looked up again
// and not stored.
uint32_t textureName(Scene *r, const char *name) {
  auto *t = r ? static_cast<Texture *>(findObject(r->textures, name)) : nullptr;
  return t ? t->texture : 0;
}

int cmdTexture(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The first three have cases of their own; the rest reach textureQuery by position, so a new
  // query has to match the order of its values array.
  static const char *const kSubcommands[] = {"create", "delete",   "configure", "width",
                                             "height", "reqwidth", "reqheight", "id",
                                             "format", nullptr};
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "mode ?arg arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[2], kSubcommands, "option", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (index) {
    case 0:
      return textureCreate(r, interp, objc, objv);
    case 1:
      return textureDelete(r, interp, objc, objv);
    case 2:
      return textureConfigure(r, interp, objc, objv);
    default:
      return textureQuery(r, interp, objc, objv, index - 3);
  }
}

// All options are read before any parameter is set, so a wrong option later in the command leaves
// the bound texture unchanged.
int cmdTexParameter(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-minfilter", "-magfilter", "-mipmap", "-wrap",
                                         "-wrap_s",    "-wrap_t",    nullptr};
  int32_t version = 0;
  const int32_t api = ZynGPUView_getGLVersion(r->view, &version);
  const bool modern = (api == 1 || api == 2) && version >= 300;
  Tcl_ResetResult(interp);
  // Zero means "not given"; none of the GL constants in the two tables is zero, so the tests at
  // the end can rely on it.
  GLint minFilter = 0, magFilter = 0, mipmap = 0, wrapS = 0, wrapT = 0;
  if (objc == 2) {
    minFilter = GL_LINEAR_MIPMAP_LINEAR, magFilter = GL_LINEAR;
    wrapS = wrapT = GL_CLAMP_TO_EDGE;
  }
  for (int i = 2; i < objc; i += 2) {
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) {
      return fail(interp, Tcl_ObjPrintf("missing argument after %s option", kOptions[option]));
    }
    // The first three options take filter names and the others wrap names, so the order of
    // kOptions matters here as well as in the switch.
    const bool filter = option < 3;
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, objv[i + 1], filter ? kFilters : kWraps, sizeof(Named),
                                  filter ? "filter" : "wrap", 0, &index) != TCL_OK) {
      return TCL_ERROR;
    }
    const GLint value = (filter ? kFilters : kWraps)[index].value;
    switch (option) {
      case 0:
        minFilter = value;
        break;
      case 1:
        magFilter = value;
        break;
      case 2:
        mipmap = value;
        break;
      case 3:
        // Sets both directions, and a later -wrap_s or -wrap_t can still change one of them.
        wrapS = wrapT = value;
        break;
      case 4:
        wrapS = value;
        break;
      default:
        wrapT = value;
        break;
    }
  }
  bool mipmaps = objc == 2;
  // GL has one minification filter for both choices, so -mipmap is merged into it: -minfilter
  // linear with -mipmap nearest gives GL_LINEAR_MIPMAP_NEAREST. Without -minfilter, the filter
  // within a level follows the one given for -mipmap.
  if (mipmap == GL_NEAREST) {
    minFilter = minFilter == GL_LINEAR ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    mipmaps = true;
  } else if (mipmap == GL_LINEAR) {
    minFilter = minFilter == GL_NEAREST ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    mipmaps = true;
  }
  // Builds the smaller levels from the present contents of level 0, so the image has to be
  // uploaded before this command runs.
  if (mipmaps && modern) glGenerateMipmap(GL_TEXTURE_2D);
  if (minFilter) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  if (magFilter) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  if (wrapS) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
  if (wrapT) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
  // The older way is a texture parameter that makes GL rebuild the levels when level 0 is written.
  if (mipmaps && !modern) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
  return TCL_OK;
}

}  // namespace scene::detail
