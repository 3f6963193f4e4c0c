// Foreign pixel stores as bitmaps: a captured frame, a Tk photo found by name at every lock, a
// photo pixel block handed over by Tk; and the way back from any bitmap into a photo.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "lumora/lumoratk.h"
#include "lumora/memory.h"
#include "lumora/transfer.h"
#include "lumoratcl_internal.h"
#include "zynsal/mem.h"

using namespace lumoratcl::detail;

namespace {

// ---- Media frames ----

int32_t frameMode(const ZynMediaFrame *frame) {
  return frameColorMode(ZynMediaFrame_getFormat(frame));
}

ZynMediaFrame *frameOf(LumoraBitmap *bitmap) {
  return static_cast<ZynMediaFrame *>(LumoraBitmap_getUserData(bitmap));
}

int frameLock(LumoraBitmap *bitmap, LumoraBitmapGeometry *g) {
  ZynMediaFrame *frame = frameOf(bitmap);
  // A layout without a colour mode (packed YUV) or without pixels has nothing a reader could
  // address safely.
  const int32_t mode = frameMode(frame);
  uint8_t *data = ZynMediaFrame_getData(frame);
  if (!frame || !mode || !data) return -1;
  g->width = ZynMediaFrame_getWidth(frame);
  g->height = ZynMediaFrame_getHeight(frame);
  g->pitch = ZynMediaFrame_getPitch(frame);
  g->buffer = data;
  g->colorMode = mode;
  return 0;
}

int frameUnlock(LumoraBitmap *bitmap) { return frameOf(bitmap) ? 0 : -1; }

// The frame's memory has the frame's size: only that size (or a side left alone) is accepted.
int frameResize(LumoraBitmap *bitmap, LumoraBitmapGeometry *g) {
  ZynMediaFrame *frame = frameOf(bitmap);
  if (!frame) return -1;
  const int32_t w = ZynMediaFrame_getWidth(frame), h = ZynMediaFrame_getHeight(frame);
  if ((g->width >= 1 && g->width != w) || (g->height >= 1 && g->height != h)) return -1;
  g->width = w;
  g->height = h;
  return 0;
}

int frameDestroy(LumoraBitmap *bitmap) {
  ZynMediaFrame_release(frameOf(bitmap));
  LumoraBitmap_setUserData(bitmap, nullptr);
  return 0;
}

int frameInit(LumoraBitmap *bitmap, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
  ZynMediaFrame *frame = frameOf(bitmap);
  LumoraBitmapOps_setDestroy(ops, frameDestroy);
  LumoraBitmapOps_setLock(ops, frameLock);
  LumoraBitmapOps_setUnlock(ops, frameUnlock);
  LumoraBitmapOps_setResize(ops, frameResize);
  g->width = ZynMediaFrame_getWidth(frame);
  g->height = ZynMediaFrame_getHeight(frame);
  g->colorMode = frameMode(frame) ? frameMode(frame) : LUMORA_MODE_RGBA;
  g->buffer = nullptr;
  g->pitch = 0;
  return 0;
}

// ---- Photos found by name ----

// Tells a photo bitmap whether its interpreter still exists. Preserving the interpreter instead
// would keep it forever once such a bitmap sits in that interpreter's own image handles: Tcl frees
// an interpreter's records only when nothing preserves it any more. Tcl deletes this record with
// the interpreter's others, before the interpreter's memory goes.
struct InterpAlive {
  std::atomic<int32_t> refs;
  bool alive;  // read and written on the interpreter's thread only
};

constexpr const char *kAliveKey = "lumora::photointerp";

void releaseAlive(InterpAlive *a) {
  if (a->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ZynMem_free(a);
}

void interpGone(void *clientData, Tcl_Interp *) {
  auto *a = static_cast<InterpAlive *>(clientData);
  a->alive = false;
  releaseAlive(a);
}

// A new reference to the interpreter's record, made at its first use; null when memory runs out.
InterpAlive *retainAlive(Tcl_Interp *interp) {
  auto *a = static_cast<InterpAlive *>(Tcl_GetAssocData(interp, kAliveKey, nullptr));
  if (!a) {
    a = static_cast<InterpAlive *>(ZynMem_alloc(sizeof(InterpAlive)));
    if (!a) return nullptr;
    new (a) InterpAlive{{1}, true};
    Tcl_SetAssocData(interp, kAliveKey, interpGone, a);
  }
  a->refs.fetch_add(1, std::memory_order_relaxed);
  return a;
}

struct PhotoBitmap {
  char *name;
  Tcl_Interp *interp;  // valid while alive->alive holds
  InterpAlive *alive;
  Tcl_ThreadId thread;
  bool putBack;  // unlocks hand the pixels to Tk again, so that it redisplays them
  Tk_PhotoImageBlock block;
};

PhotoBitmap *photoOf(LumoraBitmap *bitmap) {
  return static_cast<PhotoBitmap *>(LumoraBitmap_getUserData(bitmap));
}

// The named photo of the interpreter, or null. Photos live in the application's main window,
// which `destroy .` takes away while Tk stays loaded, and Tk_FindPhoto does not survive that.
// Tk_MainWindow reports its absence in the interpreter's result, which is kept as it was.
Tk_PhotoHandle findNamedPhoto(Tcl_Interp *interp, const char *name) {
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  const bool hasMainWindow = Tk_MainWindow(interp) != nullptr;
  Tcl_RestoreInterpState(interp, state);
  return hasMainWindow ? Tk_FindPhoto(interp, name) : nullptr;
}

// The photo, when this thread may reach it: the bitmap may have been detached and attached by
// an interpreter of another thread, and its own interpreter may be gone.
Tk_PhotoHandle findPhoto(const PhotoBitmap *p) {
  if (!p || Tcl_GetCurrentThread() != p->thread || !p->alive->alive ||
      Tcl_InterpDeleted(p->interp)) {
    return nullptr;
  }
  return findNamedPhoto(p->interp, p->name);
}

// Reads the photo's block afresh into the geometry; -1 when the photo is out of reach.
int refreshPhoto(PhotoBitmap *p, LumoraBitmapGeometry *g) {
  Tk_PhotoHandle photo = findPhoto(p);
  if (!photo) return -1;
  Tk_PhotoGetImage(photo, &p->block);
  const int32_t mode = LumoraTk_photoBlockMode(&p->block);
  if (!mode) return -1;
  g->width = p->block.width;
  g->height = p->block.height;
  g->pitch = p->block.pitch;
  g->buffer = p->block.pixelPtr;
  g->colorMode = mode;
  return 0;
}

int photoLock(LumoraBitmap *bitmap, LumoraBitmapGeometry *g) {
  return refreshPhoto(photoOf(bitmap), g);
}

int photoUnlock(LumoraBitmap *bitmap) {
  PhotoBitmap *p = photoOf(bitmap);
  if (!p) return -1;
  Tk_PhotoHandle photo = p->putBack ? findPhoto(p) : nullptr;
  if (!photo) return 0;
  int w = 0, h = 0;
  Tk_PhotoGetSize(photo, &w, &h);
  if (w > 0 && h > 0) {
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    Tk_PhotoPutBlock(nullptr, photo, &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET);
  }
  return 0;
}

int photoResize(LumoraBitmap *bitmap, LumoraBitmapGeometry *g) {
  PhotoBitmap *p = photoOf(bitmap);
  Tk_PhotoHandle photo = findPhoto(p);
  if (!photo) return -1;
  int w = 0, h = 0;
  Tk_PhotoGetSize(photo, &w, &h);
  const int width = g->width < 1 ? w : g->width, height = g->height < 1 ? h : g->height;
  if ((width != w || height != h) && Tk_PhotoSetSize(nullptr, photo, width, height) != TCL_OK) {
    return -1;
  }
  return refreshPhoto(p, g);
}

int photoDestroy(LumoraBitmap *bitmap) {
  PhotoBitmap *p = photoOf(bitmap);
  if (p) {
    releaseAlive(p->alive);
    ZynMem_free(p->name);
    ZynMem_free(p);
  }
  LumoraBitmap_setUserData(bitmap, nullptr);
  return 0;
}

int photoInit(LumoraBitmap *bitmap, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
  PhotoBitmap *p = photoOf(bitmap);
  Tk_PhotoHandle photo = findPhoto(p);
  if (!photo) return -1;
  LumoraBitmapOps_setDestroy(ops, photoDestroy);
  LumoraBitmapOps_setLock(ops, photoLock);
  LumoraBitmapOps_setUnlock(ops, photoUnlock);
  LumoraBitmapOps_setResize(ops, photoResize);
  Tk_PhotoGetSize(photo, &g->width, &g->height);
  return 0;
}

LumoraBitmap *photoBitmap(Tcl_Interp *interp, const char *name, bool putBack) {
  Tk_PhotoHandle photo =
      interp && name && !Tcl_InterpDeleted(interp) ? findNamedPhoto(interp, name) : nullptr;
  Tk_PhotoImageBlock block;
  if (!photo || (Tk_PhotoGetImage(photo, &block), !LumoraTk_photoBlockMode(&block))) {
    if (interp) failf(interp, "photo \"%s\" doesn't exist", name ? name : "");
    return nullptr;
  }
  auto *p = static_cast<PhotoBitmap *>(ZynMem_calloc(1, sizeof(PhotoBitmap)));
  const size_t n = std::strlen(name) + 1;
  char *copy = p ? static_cast<char *>(ZynMem_alloc(n)) : nullptr;
  InterpAlive *alive = copy ? retainAlive(interp) : nullptr;
  if (!alive) {
    ZynMem_free(copy);
    ZynMem_free(p);
    return nullptr;
  }
  std::memcpy(copy, name, n);
  *p = PhotoBitmap{copy, interp, alive, Tcl_GetCurrentThread(), putBack, block};
  LumoraBitmap *bitmap = LumoraBitmap_newCustom(photoInit, p);
  if (!bitmap) {
    releaseAlive(alive);
    ZynMem_free(copy);
    ZynMem_free(p);
  }
  return bitmap;
}

int putBlock(Tcl_Interp *interp, Tk_PhotoHandle photo, uint8_t *pixels, int width, int height,
             int pitch, int x, int y) {
  Tk_PhotoImageBlock block{pixels, width, height, pitch, 4, {0, 1, 2, 3}};
  return Tk_PhotoPutBlock(interp, photo, &block, x, y, width, height, TK_PHOTO_COMPOSITE_SET);
}

// Pixels of another layout are converted row by row straight into the photo's own memory, which
// then goes back to Tk once: every put costs Tk work over the whole photo, so a put per band of
// a large image would cost that many times over, and no second buffer is needed this way.
int convertIntoPhoto(Tcl_Interp *interp, LumoraBitmap *bitmap, Tk_PhotoHandle photo, int destX,
                     int destY, int width, int height, int srcX, int srcY) {
  if (Tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK) return TCL_ERROR;
  Tk_PhotoImageBlock block;
  Tk_PhotoGetImage(photo, &block);
  if (LumoraTk_photoBlockMode(&block) != LUMORA_MODE_RGBA || !block.pixelPtr) {
    return TCL_ERROR;
  }
  // A photo of a fixed size keeps only what falls inside it.
  if (width > block.width - destX) width = block.width - destX;
  if (height > block.height - destY) height = block.height - destY;
  if (width <= 0 || height <= 0) return TCL_OK;
  uint8_t *at = block.pixelPtr + int64_t(destY) * block.pitch + int64_t(destX) * 4;
  if (int64_t(width) * 4 == block.pitch) {
    if (LumoraBitmap_getRGBA(bitmap, at, srcX, srcY, width, height) != 0) return TCL_ERROR;
  } else {
    for (int y = 0; y < height; y++) {
      if (LumoraBitmap_getRGBA(bitmap, at + int64_t(y) * block.pitch, srcX, srcY + y, width, 1) !=
          0) {
        return TCL_ERROR;
      }
    }
  }
  return putBlock(interp, photo, at, width, height, block.pitch, destX, destY);
}

}  // namespace

namespace lumoratcl::detail {

LumoraColorMode frameColorMode(int32_t format) {
  switch (format) {
    case ZYN_MEDIA_FRAME_RGB:
      return LUMORA_MODE_RGB;
    case ZYN_MEDIA_FRAME_RGBA:
      return LUMORA_MODE_RGBA;
    case ZYN_MEDIA_FRAME_BGRA:
      return LUMORA_MODE_BGRA;
    default:
      return LumoraColorMode(0);
  }
}

}  // namespace lumoratcl::detail

extern "C" {

LumoraBitmap *LumoraTcl_bitmapFromMediaFrame(ZynMediaFrame *frame) {
  if (!frame || !ZynMediaFrame_retain(frame)) return nullptr;
  LumoraBitmap *bitmap = LumoraBitmap_newCustom(frameInit, frame);
  if (!bitmap) ZynMediaFrame_release(frame);
  return bitmap;
}

int32_t LumoraTk_photoBlockMode(const Tk_PhotoImageBlock *block) {
  if (!block) return 0;
  const int r = block->offset[0], g = block->offset[1], b = block->offset[2];
  if (r == 0 && g == 1 && b == 2 && block->pixelSize == 4) return LUMORA_MODE_RGBA;
  if (g == r + 1 && b == r + 2 && block->pixelSize == 3) return LUMORA_MODE_RGB;
  if (r == g && g == b && block->pixelSize == 1) return LUMORA_MODE_GRAY;
  return 0;
}

LumoraBitmap *LumoraTk_bitmapFromPhotoBlock(const Tk_PhotoImageBlock *block) {
  const int32_t mode = LumoraTk_photoBlockMode(block);
  if (!mode || !block->pixelPtr) return nullptr;
  // The pixels start at the block's first component, wherever the red one lies in the pixel.
  uint8_t *first = block->pixelPtr + (mode == LUMORA_MODE_RGB ? block->offset[0] : 0);
  return LumoraBitmap_newFromBuffer(LumoraColorMode(mode), block->width, block->height,
                                    block->pitch, first);
}

LumoraBitmap *LumoraTk_bitmapFromPhotoName(Tcl_Interp *interp, const char *name) {
  return photoBitmap(interp, name, true);
}

LumoraBitmap *LumoraTk_bitmapFromPhotoShared(Tcl_Interp *interp, const char *name) {
  return photoBitmap(interp, name, false);
}

int LumoraTk_putBitmapToPhoto(Tcl_Interp *interp, LumoraBitmap *bitmap, Tk_PhotoHandle photo,
                              int destX, int destY, int width, int height, int srcX, int srcY) {
  if (!photo || LumoraBitmap_lock(bitmap) != 0) return 1;
  const int64_t bw = LumoraBitmap_getVisibleWidth(bitmap),
                bh = LumoraBitmap_getVisibleHeight(bitmap);
  // In 64 bits: a photo has no pixels left of or above its origin, nor beyond 2^31.
  int64_t dx = destX, dy = destY, w = width, h = height, sx = srcX, sy = srcY;
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  if (sx + w > bw) w = bw - sx;
  if (sy + h > bh) h = bh - sy;
  if (dx + w > INT32_MAX) w = INT32_MAX - dx;
  if (dy + h > INT32_MAX) h = INT32_MAX - dy;
  int rc = TCL_OK;
  uint8_t *buffer = LumoraBitmap_getBuffer(bitmap);
  if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || sx >= bw || sy >= bh) {
    // Nothing of the request lies inside the bitmap.
  } else if (buffer && LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_RGBA) {
    const int pitch = LumoraBitmap_getPitch(bitmap);
    rc = putBlock(interp, photo, buffer + sy * pitch + sx * 4, int(w), int(h), pitch, int(dx),
                  int(dy));
  } else {
    rc =
        convertIntoPhoto(interp, bitmap, photo, int(dx), int(dy), int(w), int(h), int(sx), int(sy));
  }
  LumoraBitmap_unlock(bitmap);
  return rc == TCL_OK ? 0 : 1;
}

}  // extern "C"
