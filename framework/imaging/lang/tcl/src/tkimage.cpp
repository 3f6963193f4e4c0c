// The Tk image type "lumora". Instances are shared per display and colormap with reference counts
// and disposed of when idle, so a window that drops and takes the image again within one redraw
// keeps its instance. Drawing reads the screen area back, tints it and writes it again; where
// pixels are not 32-bit true colour nothing is drawn.
#include "lumora/tkimage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tk.h>

#include <cstdio>
#include <cstring>

#include "lumora/linear.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Shows an image as a uniform tint laid over whatever the drawable already holds. Creation makes a
// Model and a Tcl command of the same name; get hands out an Instance from the model's list, and
// free drops a reference and leaves disposal to an idle callback. Display works from the instance,
// its visual and its GC. Deleting the image deletes the command and the reverse, and each side
// first clears its own pointer so that the pair runs once.
constexpr int kWidth = 150, kHeight = 100;
// Set on every model: its display tints.
constexpr int kTinted = 4;
// The tint: its three bytes as they lie in a pixel, and its weight of 255.
constexpr uint8_t kTint[3] = {0xc0, 0x00, 0x80};
constexpr int kTintWeight = 112;

struct Instance;

// Lives from create until LumoraTk_imageDelete frees it. Instances point back to it, so it must
// outlive them all.
struct Model {
  Tk_ImageModel tkModel;
  Tcl_Interp *interp;
  Tcl_Command command;
  int flags;
  int width, height;
  Instance *instances;
  // Kept for the image's data and options; nothing fills them in this build.
  uint8_t *buffer;
  Tcl_Obj *data;
  Tcl_Obj *format;
};

// A refCount of 0 means that an idle disposal is pending, not that the memory is gone: until it
// runs, the instance stays in the model's list and can be taken again.
struct Instance {
  Model *model;
  Instance *next;
  Display *display;
  Colormap colormap;
  int refCount;
  XVisualInfo visual;
  Tk_Uid palette;
  XColor *white, *black;
  unsigned long whitePixel, blackPixel;
  Pixmap pixmap;
  GC gc;
  void (*destroy)(Instance *);
};

// Returning 0 tells Tk that the error is dealt with, so it goes no further.
int swallowErrors(void *, XErrorEvent *) { return 0; }

int countBits(unsigned long mask) { return __builtin_popcountl(mask); }

// Colour levels of red, green and blue for pseudo- and static-colour screens of 3 to 15 planes.
constexpr int kLevels[13][3] = {
    {2, 2, 2},    {2, 3, 2},    {3, 3, 3},    {4, 4, 4},    {5, 5, 4},    {6, 7, 6},   {8, 8, 8},
    {10, 10, 10}, {12, 12, 12}, {16, 16, 16}, {20, 20, 20}, {25, 25, 25}, {32, 32, 32}};

Tk_Uid paletteOf(const XVisualInfo &v) {
  char text[64];
  switch (v.c_class) {
    case TrueColor:
    case DirectColor:
      std::snprintf(text, sizeof text, "%d/%d/%d", countBits(v.red_mask), countBits(v.green_mask),
                    countBits(v.blue_mask));
      break;
    case PseudoColor:
    case StaticColor:
      if (v.depth >= 16) {
        std::snprintf(text, sizeof text, "%d/%d/%d", 32, 32, 32);
      } else if (v.depth >= 3) {
        // The rows start at depth 3, and the product of a row's levels fits the 2^depth cells of
        // the colormap. Depth 8 takes row 5, giving "6/7/6": 252 colours out of 256.
        const int *l = kLevels[v.depth - 3];
        std::snprintf(text, sizeof text, "%d/%d/%d", l[0], l[1], l[2]);
      } else {
        std::snprintf(text, sizeof text, "2");
      }
      break;
    case GrayScale:
    case StaticGray:
      std::snprintf(text, sizeof text, "%ld", 1L << (v.depth < 31 ? v.depth : 31));
      break;
    default:
      std::snprintf(text, sizeof text, "2");
      break;
  }
  // Tk_GetUid interns the text, so the result outlives the local buffer.
  return Tk_GetUid(text);
}

// Every pixel becomes the tint composed over it in linear light; its alpha byte is the combined
// coverage (a pad byte of 0 gives the tint itself).
void tint(XImage *image) {
  uint16_t tint[3];
  for (int c = 0; c < 3; c++) tint[c] = lumoraSrgbToLinear[16 * kTint[c]];
  for (int y = 0; y < image->height; y++) {
    auto *p = reinterpret_cast<uint8_t *>(image->data) + int64_t(y) * image->bytes_per_line;
    for (int x = 0; x < image->width; x++, p += 4) {
      // Scales the pixel's alpha by the weight the tint leaves over, 143 of 255. Alpha 255 gives
      // 143, and 143 + 112 = 255; alpha 128 gives 71, and a combined 183. The sum thus fits a byte
      // and, being at least 112, can divide.
      const uint32_t a = uint32_t(p[3]) * (255 - kTintWeight) / 255;
      for (int c = 0; c < 3; c++) {
        const uint32_t v =
            (a * lumoraSrgbToLinear[16 * p[c]] + kTintWeight * tint[c]) / (a + kTintWeight);
        // The tables work on 12-bit sRGB steps: a byte goes in times 16 and comes back shifted
        // right by 4.
        p[c] = uint8_t(lumoraLinearToSrgb[v] >> 4);
      }
      p[3] = uint8_t(a + kTintWeight);
    }
  }
}

// Runs as an idle callback, or directly from LumoraTk_imageDelete. It reads the model to unlink
// the instance, so the model must still be there.
void LumoraTk_imageDisposeInstance(void *clientData) {
  auto *inst = static_cast<Instance *>(clientData);
  if (inst->pixmap != None) Tk_FreePixmap(inst->display, inst->pixmap);
  if (inst->gc) Tk_FreeGC(inst->display, inst->gc);
  if (inst->white) Tk_FreeColor(inst->white);
  if (inst->black) Tk_FreeColor(inst->black);
  if (inst->destroy) inst->destroy(inst);
  for (Instance **link = &inst->model->instances; *link; link = &(*link)->next) {
    if (*link == inst) {
      *link = inst->next;
      break;
    }
  }
  // Released last, since the colours freed above were allocated from this colormap; it pairs with
  // Tk_PreserveColormap in LumoraTk_imageGet.
  Tk_FreeColormap(inst->display, inst->colormap);
  ZynMem_free(inst);
}

int LumoraTk_imageCommand(void *, Tcl_Interp *interp, Tcl_Size, Tcl_Obj *const[]) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj("Hello", -1));
  return TCL_OK;
}

void LumoraTk_imageCommandDeleted(void *clientData) {
  auto *model = static_cast<Model *>(clientData);
  // Cleared first, because Tk_DeleteImage leads to LumoraTk_imageDelete, which would otherwise
  // delete the command again. That call also frees the model, so nothing may touch it afterwards.
  model->command = nullptr;
  if (model->tkModel) Tk_DeleteImage(model->interp, Tk_NameOfImage(model->tkModel));
}

int LumoraTk_imageCreate(Tcl_Interp *interp, const char *name, Tcl_Size, Tcl_Obj *const[],
                         const Tk_ImageType *, Tk_ImageModel tkModel, void **clientDataPtr) {
  auto *model = static_cast<Model *>(ZynMem_calloc(1, sizeof(Model)));
  if (!model) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to create image.", -1));
    return TCL_ERROR;
  }
  model->tkModel = tkModel;
  model->interp = interp;
  model->command = Tcl_CreateObjCommand2(interp, name, LumoraTk_imageCommand, model,
                                         LumoraTk_imageCommandDeleted);
  model->flags = kTinted;
  model->width = kWidth;
  model->height = kHeight;
  *clientDataPtr = model;
  Tk_ImageChanged(tkModel, 0, 0, kWidth, kHeight, kWidth, kHeight);
  return TCL_OK;
}

void *LumoraTk_imageGet(Tk_Window tkwin, void *clientData) {
  auto *model = static_cast<Model *>(clientData);
  Display *display = Tk_Display(tkwin);
  const Colormap colormap = Tk_Colormap(tkwin);
  for (Instance *inst = model->instances; inst; inst = inst->next) {
    if (inst->colormap == colormap && inst->display == display) {
      // A count of 0 means a disposal is queued; without the cancel it would free the instance
      // while the window uses it.
      if (inst->refCount++ == 0) Tcl_CancelIdleCall(LumoraTk_imageDisposeInstance, inst);
      return inst;
    }
  }
  auto *inst = static_cast<Instance *>(ZynMem_calloc(1, sizeof(Instance)));
  if (!inst) Tcl_Panic("out of memory for a lumora image instance");
  inst->model = model;
  inst->display = display;
  inst->colormap = colormap;
  Tk_PreserveColormap(display, colormap);
  inst->refCount = 1;
  inst->next = model->instances;
  model->instances = inst;

  XVisualInfo wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.visualid = XVisualIDFromVisual(Tk_Visual(tkwin));
  wanted.screen = Tk_ScreenNumber(tkwin);
  int count = 0;
  XVisualInfo *found = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
  if (!found || count < 1) Tcl_Panic("TkImgPhotoGet couldn't find visual for window");
  inst->visual = found[0];
  XFree(found);
  inst->palette = paletteOf(inst->visual);

  inst->white = Tk_GetColor(nullptr, tkwin, Tk_GetUid("white"));
  inst->black = Tk_GetColor(nullptr, tkwin, Tk_GetUid("black"));
  // A colour that cannot be allocated is no failure: the screen's own white or black pixel stands
  // in, and the null pointer tells disposal that there is nothing to free.
  inst->whitePixel = inst->white ? inst->white->pixel : WhitePixelOfScreen(Tk_Screen(tkwin));
  inst->blackPixel = inst->black ? inst->black->pixel : BlackPixelOfScreen(Tk_Screen(tkwin));
  XGCValues values;
  std::memset(&values, 0, sizeof values);
  values.foreground = inst->blackPixel;
  values.background = inst->whitePixel;
  values.graphics_exposures = False;
  inst->gc = Tk_GetGC(tkwin, GCForeground | GCBackground | GCGraphicsExposures, &values);

  // No next entry means that this is the model's only instance, so Tk is told the size again with
  // an empty changed area.
  if (!inst->next) Tk_ImageChanged(model->tkModel, 0, 0, 0, 0, model->width, model->height);
  return inst;
}

// The result depends on what the drawable holds: tinting the same pixels twice without a repaint
// between deepens the tint. The tint is even, so imageX and imageY play no part in it.
void LumoraTk_display(void *clientData, Display *display, Drawable drawable, int imageX, int imageY,
                      int width, int height, int drawableX, int drawableY) {
  auto *inst = static_cast<Instance *>(clientData);
  const int cls = inst->visual.c_class;
  if ((inst->model->flags & kTinted) && inst->visual.depth > 14 &&
      (cls == TrueColor || cls == DirectColor) && width > 0 && height > 0) {
    // XGetImage raises an X error when, say, part of the area lies off the screen. The handler
    // absorbs it and the call returns null, which leads to the clip reset below.
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, swallowErrors, nullptr);
    XImage *image = XGetImage(display, drawable, drawableX, drawableY, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (image) {
      ZynLog_print(ZYN_LOG_INFO, nullptr, "display %dx%d", width, height);
      // At other pixel sizes, such as 16 bits, the area is written back just as it was read.
      if (image->bits_per_pixel == 32) tint(image);
      XPutImage(display, drawable, inst->gc, image, 0, 0, drawableX, drawableY, unsigned(width),
                unsigned(height));
      XDestroyImage(image);
      Tk_DeleteErrorHandler(handler);
      XFlush(display);
      return;
    }
    Tk_DeleteErrorHandler(handler);
  }
  XSetClipOrigin(display, inst->gc, drawableX - imageX, drawableY - imageY);
  XSetClipMask(display, inst->gc, None);
  XSetClipOrigin(display, inst->gc, 0, 0);
  XFlush(display);
}

void LumoraTk_imageFree(void *clientData, Display *) {
  auto *inst = static_cast<Instance *>(clientData);
  if (--inst->refCount == 0) Tcl_DoWhenIdle(LumoraTk_imageDisposeInstance, inst);
}

void LumoraTk_imageDelete(void *clientData) {
  auto *model = static_cast<Model *>(clientData);
  // Disposal unlinks the head of the list, which is what ends this loop. The idle call is
  // cancelled first, or it would later run on freed memory.
  while (Instance *inst = model->instances) {
    if (inst->refCount > 0) Tcl_Panic("tried to delete photo image when instances still exist");
    Tcl_CancelIdleCall(LumoraTk_imageDisposeInstance, inst);
    LumoraTk_imageDisposeInstance(inst);
  }
  // Cleared before the command goes, so that LumoraTk_imageCommandDeleted, called from within that
  // deletion, does not ask Tk to delete this image again.
  model->tkModel = nullptr;
  if (model->command) Tcl_DeleteCommandFromToken(model->interp, model->command);
  ZynMem_free(model->buffer);
  if (model->data) Tcl_DecrRefCount(model->data);
  if (model->format) Tcl_DecrRefCount(model->format);
  ZynMem_free(model);
}

int LumoraTk_imagePostscript(void *, Tcl_Interp *, Tk_Window, Tk_PostscriptInfo, int, int, int, int,
                             int) {
  return TCL_ERROR;
}

const Tk_ImageType kImageType = {"lumora",
                                 LumoraTk_imageCreate,
                                 LumoraTk_imageGet,
                                 LumoraTk_display,
                                 LumoraTk_imageFree,
                                 LumoraTk_imageDelete,
                                 LumoraTk_imagePostscript,
                                 nullptr,
                                 nullptr};

}  // namespace

// Calls into Tk, so Tk's stubs must be ready; LumoraTk_init sees to that before calling here.
extern "C" int LumoraTk_registerImageType(Tcl_Interp *) {
  // Tk keeps its image types per thread; each thread registers once.
  static thread_local bool registered = false;
  if (!registered) {
    Tk_CreateImageType(&kImageType);
    registered = true;
  }
  return 0;
}
