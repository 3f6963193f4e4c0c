// The qorn::snapshot package: ::qorn::snapshot copies what a mapped Tk window shows on the screen
// into a photo image, and the photo format "window" does the same for
// `image create photo -format window -data .w`. Pixels come from the X server (XGetImage), their
// colours from the window's colour map.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <tk.h>

#include <cstdint>

#include "qorn/commands.h"

namespace {

// Tk's image code finds a window from the data value only; no interpreter result is left behind
// by a failed look-up.
Tk_Window findWindow(Tcl_Interp *interp, Tcl_Obj *data) {
  const char *path = Tcl_GetString(data);
  if (interp == nullptr || path[0] != '.') return nullptr;
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  Tk_Window main = Tk_MainWindow(interp);
  Tk_Window found = main != nullptr ? Tk_NameToWindow(interp, path, main) : nullptr;
  Tcl_RestoreInterpState(interp, state);
  return found;
}

int lowestBit(unsigned long mask) { return mask == 0 ? 0 : __builtin_ctzl(mask); }

// One colour-map entry per index, as the visual maps pixel values to colours.
struct ColourTable {
  XColor *colours = nullptr;
  int count = 0;
  bool direct = false;  // TrueColor and DirectColor: red, green and blue looked up apart
  unsigned long mask[3] = {0, 0, 0};
  int shift[3] = {0, 0, 0};
  ~ColourTable() { Tcl_Free(colours); }

  bool load(Tk_Window tkwin) {
    Visual *visual = Tk_Visual(tkwin);
    count = visual->map_entries > 0 ? visual->map_entries : 1;
    direct = visual->c_class == TrueColor || visual->c_class == DirectColor;
    mask[0] = visual->red_mask;
    mask[1] = visual->green_mask;
    mask[2] = visual->blue_mask;
    for (int c = 0; c < 3; c++) shift[c] = lowestBit(mask[c]);
    colours = static_cast<XColor *>(Tcl_AttemptAlloc(sizeof(XColor) * size_t(count)));
    if (colours == nullptr) return false;
    for (int i = 0; i < count; i++) {
      unsigned long pixel = unsigned(i);
      if (direct) {
        pixel = 0;
        for (int c = 0; c < 3; c++) pixel |= (static_cast<unsigned long>(i) << shift[c]) & mask[c];
      }
      colours[i].pixel = pixel;
      colours[i].flags = DoRed | DoGreen | DoBlue;
    }
    XQueryColors(Tk_Display(tkwin), Tk_Colormap(tkwin), colours, count);
    return true;
  }

  // A pixel value outside the table (a visual that breaks its own rules) reads as black.
  const XColor *entry(unsigned long index) const {
    static const XColor black = {};
    return index < static_cast<unsigned long>(count) ? &colours[index] : &black;
  }

  void rgb(unsigned long pixel, unsigned char out[3]) const {
    if (direct) {
      out[0] = entry((pixel & mask[0]) >> shift[0])->red >> 8;
      out[1] = entry((pixel & mask[1]) >> shift[1])->green >> 8;
      out[2] = entry((pixel & mask[2]) >> shift[2])->blue >> 8;
    } else {
      const XColor *c = entry(pixel);
      out[0] = c->red >> 8;
      out[1] = c->green >> 8;
      out[2] = c->blue >> 8;
    }
  }
};

void appendQuoted(Tcl_Interp *interp, const char *before, Tcl_Obj *what, const char *after) {
  Tcl_AppendResult(interp, before, "\"", Tcl_GetString(what), "\"", after, nullptr);
}

int stringMatch(Tcl_Obj *data, Tcl_Obj *, int *width, int *height, Tcl_Interp *interp) {
  Tk_Window tkwin = findWindow(interp, data);
  if (tkwin == nullptr) return 0;
  *width = Tk_Width(tkwin);
  *height = Tk_Height(tkwin);
  return 1;
}

// Copies the window's on-screen pixels at (srcX, srcY), width by height, into the photo at
// (destX, destY).
int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *, Tk_PhotoHandle photo, int destX,
               int destY, int width, int height, int srcX, int srcY) {
  Tk_Window tkwin = findWindow(interp, data);
  if (tkwin == nullptr) {
    appendQuoted(interp, "window ", data, " doesn't exist");
    return TCL_ERROR;
  }
  if (!Tk_IsMapped(tkwin) || Tk_WindowId(tkwin) == None) {
    appendQuoted(interp, "window ", data, " is not mapped");
    return TCL_ERROR;
  }
  if (srcX < 0 || srcY < 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("source coordinates must be non-negative", -1));
    return TCL_ERROR;
  }
  if (int64_t(srcX) + width > Tk_Width(tkwin)) width = Tk_Width(tkwin) - srcX;
  if (int64_t(srcY) + height > Tk_Height(tkwin)) height = Tk_Height(tkwin) - srcY;
  if (width <= 0 || height <= 0) return TCL_OK;
  if (int64_t(destX) + width > INT32_MAX || int64_t(destY) + height > INT32_MAX) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("image too large", -1));
    return TCL_ERROR;
  }

  // The server gives only what is on the screen (else BadMatch): the rectangle is clipped to the
  // screen, and what lies beyond stays blank.
  Display *display = Tk_Display(tkwin);
  int rootX, rootY;
  Tk_GetRootCoords(tkwin, &rootX, &rootY);
  int64_t x0 = srcX, y0 = srcY, x1 = int64_t(srcX) + width, y1 = int64_t(srcY) + height;
  if (x0 < -int64_t(rootX)) x0 = -int64_t(rootX);
  if (y0 < -int64_t(rootY)) y0 = -int64_t(rootY);
  if (x1 > int64_t(WidthOfScreen(Tk_Screen(tkwin))) - rootX)
    x1 = int64_t(WidthOfScreen(Tk_Screen(tkwin))) - rootX;
  if (y1 > int64_t(HeightOfScreen(Tk_Screen(tkwin))) - rootY)
    y1 = int64_t(HeightOfScreen(Tk_Screen(tkwin))) - rootY;
  XImage *image = nullptr;
  if (x0 < x1 && y0 < y1) {
    // A window still clipped elsewhere (by an ancestor) makes the server refuse: that refusal is
    // this command's error, not the process's end.
    Tk_ErrorHandler handler =
        Tk_CreateErrorHandler(display, BadMatch, X_GetImage, -1, nullptr, nullptr);
    image = XGetImage(display, Tk_WindowId(tkwin), int(x0), int(y0), unsigned(x1 - x0),
                      unsigned(y1 - y0), AllPlanes, ZPixmap);
    Tk_DeleteErrorHandler(handler);
  }
  if (image == nullptr) {
    appendQuoted(interp, "Window ", data,
                 " cannot be transformed into a pixmap (possibly obscured?)");
    return TCL_ERROR;
  }

  ColourTable table;
  if (!table.load(tkwin)) {
    XDestroyImage(image);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for the colour table", -1));
    return TCL_ERROR;
  }
  if (Tk_PhotoSetSize(interp, photo, destX + width, destY + height) != TCL_OK) {
    XDestroyImage(image);
    return TCL_ERROR;
  }
  // Every pixel is opaque: the rows carry an alpha byte of 255 (without one Tk would read a
  // colour byte as the alpha).
  int cls = Tk_Visual(tkwin)->c_class;
  bool grey = cls == StaticGray || cls == GrayScale;
  int columns = int(x1 - x0);
  Tk_PhotoImageBlock block;
  block.width = columns;
  block.height = 1;
  block.pixelSize = grey ? 2 : 4;
  block.pitch = block.pixelSize * columns;
  block.offset[0] = 0;
  block.offset[1] = grey ? 0 : 1;
  block.offset[2] = grey ? 0 : 2;
  block.offset[3] = grey ? 1 : 3;
  auto *row = static_cast<unsigned char *>(Tcl_AttemptAlloc(size_t(block.pitch)));
  if (row == nullptr) {
    XDestroyImage(image);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for a row", -1));
    return TCL_ERROR;
  }
  block.pixelPtr = row;
  int code = TCL_OK;
  int toX = destX + int(x0 - srcX), toY = destY + int(y0 - srcY);
  for (int y = 0; y < int(y1 - y0) && code == TCL_OK; y++) {
    unsigned char *p = row;
    for (int x = 0; x < columns; x++, p += block.pixelSize) {
      unsigned char rgb[3];
      table.rgb(XGetPixel(image, x, y), rgb);
      if (grey) {
        p[0] = rgb[0];
        p[1] = 255;
      } else {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = 255;
      }
    }
    code =
        Tk_PhotoPutBlock(interp, photo, &block, toX, toY + y, columns, 1, TK_PHOTO_COMPOSITE_SET);
  }
  Tcl_Free(row);
  XDestroyImage(image);
  return code;
}

// Tk 9 never asks a format whose file match says no to read a file.
int fileMatch(Tcl_Channel, const char *, Tcl_Obj *, int *, int *, Tcl_Interp *) { return 0; }

Tk_PhotoImageFormat gWindowFormat = {
    "window", fileMatch, stringMatch, nullptr, stringRead, nullptr, nullptr, nullptr,
};

// Tk keeps photo formats per thread: the format is registered once in each thread that starts Tk.
Tcl_ThreadDataKey gFormatKey;

int snapshotCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2 || objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "window ?photoname?");
    return TCL_ERROR;
  }
  Tcl_Obj *name;
  bool created = objc == 2;
  if (!created) {
    name = objv[2];
    Tcl_IncrRefCount(name);
  } else {
    if (Tcl_EvalEx(interp, "image create photo", -1, 0) != TCL_OK) return TCL_ERROR;
    name = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(name);
  }
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(name));
  int code = TCL_ERROR;
  int width = 0, height = 0;
  if (photo == nullptr) {
    Tcl_ResetResult(interp);
    if (created) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to create new photo", -1));
    } else {
      appendQuoted(interp, "photo ", name, " doesn't exist");
    }
    Tcl_DecrRefCount(name);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  if (!stringMatch(objv[1], nullptr, &width, &height, interp)) {
    appendQuoted(interp, "invalid window name ", objv[1], "");
  } else if (Tk_PhotoSetSize(interp, photo, width, height) == TCL_OK) {
    Tk_PhotoBlank(photo);
    code = width > 0 && height > 0
               ? stringRead(interp, objv[1], nullptr, photo, 0, 0, width, height, 0, 0)
               : TCL_OK;
  }
  if (code == TCL_OK) {
    Tcl_SetObjResult(interp, name);
  } else if (created) {
    Tk_DeleteImage(interp, Tcl_GetString(name));
  }
  Tcl_DecrRefCount(name);
  return code;
}

}  // namespace

extern "C" int QornSnapshot_packageInit(Tcl_Interp *interp) {
  Tcl_CreateObjCommand(interp, "::qorn::snapshot", snapshotCommand, nullptr, nullptr);
  int *registered = static_cast<int *>(Tcl_GetThreadData(&gFormatKey, sizeof(int)));
  if (!*registered) {
    Tk_CreatePhotoImageFormat(&gWindowFormat);
    *registered = 1;
  }
  if (Tcl_PkgProvideEx(interp, "qorn::snapshot", "0.1", nullptr) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}
