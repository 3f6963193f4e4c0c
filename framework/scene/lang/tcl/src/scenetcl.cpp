// The Tk scene widget: creation, options, the native window made through the scene application,
// Tk's events, redisplay and reshape, the script callbacks and the widget's end.
#include <GL/gl.h>

#include <cstddef>
#include <cstring>

#include "scene_internal.h"
#include "zyngpu/gltables.h"
#include "zyngpu/window.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

using namespace scene::detail;

// Implements a Tk widget that holds an OpenGL view. createCommand makes the Tk window, the record
// and the widget command, applies the options and has Tk call makeWindow, which obtains the native
// window and view from the scene application. After that Tk events drive mapping, reshape and
// redisplay, and each of these may run a user script that can destroy the widget, so records are
// preserved around scripts and tested again afterwards. Deleting the widget command is the one way
// a widget ends: a destroyed window leads to it as well. Drawing code brackets its GL calls with
// makeCurrent and leaveCurrent.
constexpr const char *kSource = "framework/scene/lang/tcl/src/scenetcl";

// Mask bits of the options.
enum {
  // Tk_SetOptions returns the bits of the options it was given, combined with "or", and
  // applyOptions acts on each bit; changing -width and -cursor together gives 0x5.
  kGeometry = 0x1,
  kGLAttributes = 0x2,
  kCursor = 0x4,
  kTimer = 0x8,
  kSwapInterval = 0x10,
  kBackground = 0x20,
};

constexpr double kVersionLimit = 2147483648.0;  // 2^31: past it the major number cannot be held

#define SCENE_OFFSET(field) Tcl_Size(offsetof(Scene, field))
// Despite its name it serves booleans, pixels, doubles and strings too: the type is an argument.
// Only the converted value is stored, at the field's offset, so the field's C type must be the one
// Tk writes for that option type.
#define SCENE_INT(name, db, cls, type, def, field, mask) \
  { type, name, db, cls, def, TCL_INDEX_NONE, SCENE_OFFSET(field), 0, nullptr, mask }
// The reverse of SCENE_INT: the Tcl object itself is stored and nothing is converted. An empty
// string sets the field to null, which the callers read as "no script". The mask is 0, so
// applyOptions does nothing for a new script.
#define SCENE_SCRIPT(name, db, field)                                                            \
  {                                                                                              \
    TK_OPTION_STRING, name, db, "CallbackCommand", nullptr, SCENE_OFFSET(field), TCL_INDEX_NONE, \
        TK_OPTION_NULL_OK, nullptr, 0                                                            \
  }
// A synonym stores nothing; Tk looks up the target option and uses its field and mask.
#define SCENE_SYNONYM(name, target)                                                                \
  {                                                                                                \
    TK_OPTION_SYNONYM, name, nullptr, nullptr, nullptr, TCL_INDEX_NONE, TCL_INDEX_NONE, 0, target, \
        0                                                                                          \
  }

// Tk_InitOptions fills the record from the option database or from these defaults. -borderwidth
// and -highlightthickness have no default, so they keep the zero from sceneInit unless the
// database names them. Defaults that sceneInit sets as well must stay the same in both places.
const Tk_OptionSpec kOptionSpecs[] = {
    {TK_OPTION_BORDER, "-background", "background", "Background", "#000000", TCL_INDEX_NONE,
     SCENE_OFFSET(background), 0, "#000000", kBackground},
    SCENE_SYNONYM("-bg", "-background"),
    SCENE_INT("-borderwidth", "borderWidth", "BorderWidth", TK_OPTION_PIXELS, nullptr, borderWidth,
              kGeometry),
    SCENE_SYNONYM("-bd", "-borderwidth"),
    SCENE_INT("-highlightthickness", "highlightThickness", "HighlightThickness", TK_OPTION_PIXELS,
              nullptr, highlightThickness, kGeometry),
    SCENE_INT("-height", "height", "Height", TK_OPTION_PIXELS, "400", height, kGeometry),
    SCENE_INT("-width", "width", "Width", TK_OPTION_PIXELS, "400", width, kGeometry),
    SCENE_INT("-version", "version", "Version", TK_OPTION_DOUBLE, "0.0", version, kGLAttributes),
    SCENE_INT("-rgba", "rgba", "Rgba", TK_OPTION_BOOLEAN, "true", rgba, kGLAttributes),
    SCENE_INT("-redsize", "redsize", "RedSize", TK_OPTION_INT, "1", redSize, kGLAttributes),
    SCENE_INT("-greensize", "greensize", "GreenSize", TK_OPTION_INT, "1", greenSize, kGLAttributes),
    SCENE_INT("-bluesize", "bluesize", "BlueSize", TK_OPTION_INT, "1", blueSize, kGLAttributes),
    SCENE_INT("-double", "double", "Double", TK_OPTION_BOOLEAN, "true", doubleBuffer,
              kGLAttributes),
    SCENE_INT("-depth", "depth", "Depth", TK_OPTION_BOOLEAN, "false", depth, kGLAttributes),
    SCENE_INT("-depthsize", "depthsize", "DepthSize", TK_OPTION_INT, "1", depthSize, kGLAttributes),
    SCENE_INT("-accum", "accum", "Accum", TK_OPTION_BOOLEAN, "false", accum, kGLAttributes),
    SCENE_INT("-accumredsize", "accumredsize", "AccumRedSize", TK_OPTION_INT, "1", accumRedSize,
              kGLAttributes),
    SCENE_INT("-accumgreensize", "accumgreensize", "AccumGreenSize", TK_OPTION_INT, "1",
              accumGreenSize, kGLAttributes),
    SCENE_INT("-accumbluesize", "accumbluesize", "AccumBlueSize", TK_OPTION_INT, "1", accumBlueSize,
              kGLAttributes),
    SCENE_INT("-accumalphasize", "accumalphasize", "AccumAlphaSize", TK_OPTION_INT, "1",
              accumAlphaSize, kGLAttributes),
    SCENE_INT("-alpha", "alpha", "Alpha", TK_OPTION_BOOLEAN, "false", alpha, kGLAttributes),
    SCENE_INT("-alphasize", "alphasize", "AlphaSize", TK_OPTION_INT, "1", alphaSize, kGLAttributes),
    SCENE_INT("-stencil", "stencil", "Stencil", TK_OPTION_BOOLEAN, "false", stencil, kGLAttributes),
    SCENE_INT("-stencilsize", "stencilsize", "StencilSize", TK_OPTION_INT, "1", stencilSize,
              kGLAttributes),
    SCENE_INT("-auxbuffers", "auxbuffers", "AuxBuffers", TK_OPTION_INT, "0", auxBuffers,
              kGLAttributes),
    SCENE_INT("-privatecmap", "privateCmap", "PrivateCmap", TK_OPTION_BOOLEAN, "false", privateCmap,
              kGLAttributes),
    SCENE_INT("-sharelist", "sharelist", "ShareList", TK_OPTION_STRING, nullptr, shareList,
              kGLAttributes),
    SCENE_INT("-sharecontext", "sharecontext", "ShareContext", TK_OPTION_STRING, nullptr,
              shareContext, kGLAttributes),
    SCENE_INT("-indirect", "indirect", "Indirect", TK_OPTION_BOOLEAN, "false", indirect,
              kGLAttributes),
    {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", "", TCL_INDEX_NONE, SCENE_OFFSET(cursor),
     TK_OPTION_NULL_OK, nullptr, kCursor},
    SCENE_INT("-setgrid", "setGrid", "SetGrid", TK_OPTION_INT, "0", setGrid, kGeometry),
    SCENE_INT("-swapinterval", "swapInterval", "SwapInterval", TK_OPTION_INT, "1", swapInterval,
              kSwapInterval),
    SCENE_INT("-multisample", "multisample", "Multisample", TK_OPTION_BOOLEAN, "false", multisample,
              kGLAttributes),
    SCENE_INT("-pbuffer", "pbuffer", "Pbuffer", TK_OPTION_BOOLEAN, "false", pbuffer, kGLAttributes),
    SCENE_INT("-largestpbuffer", "largestpbuffer", "LargestPbuffer", TK_OPTION_BOOLEAN, "false",
              largestPbuffer, 0),
    SCENE_SCRIPT("-createcommand", "createCommand", createCommand),
    SCENE_SYNONYM("-create", "-createcommand"),
    SCENE_SYNONYM("-createproc", "-createcommand"),
    SCENE_SCRIPT("-displaycommand", "displayCommand", displayCommand),
    SCENE_SYNONYM("-display", "-displaycommand"),
    SCENE_SYNONYM("-displayproc", "-displaycommand"),
    SCENE_SCRIPT("-reshapecommand", "reshapeCommand", reshapeCommand),
    SCENE_SYNONYM("-reshape", "-reshapecommand"),
    SCENE_SYNONYM("-reshapeproc", "-reshapecommand"),
    SCENE_SCRIPT("-destroycommand", "destroyCommand", destroyCommand),
    SCENE_SYNONYM("-destroy", "-destroycommand"),
    SCENE_SCRIPT("-magnifycommand", "magnifyCommand", magnifyCommand),
    SCENE_SCRIPT("-rotatecommand", "rotateCommand", rotateCommand),
    SCENE_SCRIPT("-scrollcommand", "scrollCommand", scrollCommand),
    SCENE_SCRIPT("-scrollwheelcommand", "scrollWheelCommand", scrollWheelCommand),
    SCENE_SCRIPT("-touchescommand", "touchesCommand", touchesCommand),
    SCENE_INT("-time", "time", "Time", TK_OPTION_INT, "1", time, kTimer),
    SCENE_SCRIPT("-timercommand", "timerCommand", timerCommand),
    SCENE_SYNONYM("-timer", "-timercommand"),
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The widget is still there: its command exists (deleting it is the widget's end).
bool alive(const Scene *r) { return r->command != nullptr && r->life != 2; }

void timerProc(void *clientData);

// Serves as the Tk class procedure for global changes such as fonts, and applyOptions calls it for
// new geometry.
void worldChanged(void *instanceData) {
  auto *r = static_cast<Scene *>(instanceData);
  if (!r->tkwin) return;
  if (r->pbuffer) {
    // A pbuffer widget draws off screen, so its window asks for the smallest size there is.
    Tk_GeometryRequest(r->tkwin, 1, 1);
  } else {
    Tk_GeometryRequest(r->tkwin, r->width, r->height);
  }
  Tk_SetInternalBorder(r->tkwin, 0);
  if (r->setGrid > 0) {
    // The first two numbers count grid units: a width of 400 with -setgrid 10 is 40 units of 10
    // pixels. The test above keeps zero from becoming a divisor.
    Tk_SetGrid(r->tkwin, r->width / r->setGrid, r->height / r->setGrid, r->setGrid, r->setGrid);
  } else {
    Tk_UnsetGrid(r->tkwin);
  }
}

// The effects of the changed options; the first error message, or null.
Tcl_Obj *applyOptions(Scene *r, int mask, int oldWidth, int oldHeight, bool *redraw) {
  // Every bit is handled even when one of them gives an error, so on failure configure restores
  // the old values and runs this again to bring their effects back.
  Tcl_Obj *error = nullptr;
  if (mask & kBackground) {
    Tk_SetBackgroundFromBorder(r->tkwin, r->background);
    *redraw = true;
  }
  if ((mask & kGeometry) && !r->pbuffer) {
    // The request must go out while the record still holds the new size. Going from 400 to 600, Tk
    // is asked for 600 and the record returns to 400, so the ConfigureNotify for 600 is seen as a
    // change.
    worldChanged(r);
    // The new size reaches the record through the next ConfigureNotify.
    r->width = oldWidth;
    r->height = oldHeight;
  }
  if (mask & kCursor) Tk_DefineCursor(r->tkwin, r->cursor);
  // Before there is a context the value just stays in the record; createCommand applies it once
  // the context is current.
  if ((mask & kSwapInterval) && r->hasContext) ZynGPUView_setSwapInterval(r->view, r->swapInterval);
  if (mask & kGLAttributes) {
    // The visual is fixed when the context is made, so GL attributes are refused from then on,
    // even when the given value equals the old one.
    if (r->hasContext) {
      error = Tcl_NewStringObj("Unable to change pixel format", -1);
    } else if (r->shareList && r->shareList[0] && r->shareContext && r->shareContext[0]) {
      error = Tcl_NewStringObj("only one of -sharelist and -sharecontext allowed", -1);
    }
  }
  if (mask & kTimer) {
    // The running timer is always removed first, so a new -time starts a fresh period and two
    // timers never run for one widget. A -time of 0 or less leaves it stopped.
    Tcl_DeleteTimerHandler(r->timerToken);
    r->timerToken = nullptr;
    if (r->timerCommand && r->time > 0) {
      r->timerToken = Tcl_CreateTimerHandler(r->time, timerProc, r);
    }
  }
  return error;
}

// ---- Redisplay, reshape and the view's redraw ----

void redisplayProc(void *clientData) {
  auto *r = static_cast<Scene *>(clientData);
  // Cleared before drawing, so a display script that asks for another redisplay gets a new timer
  // instead of being ignored.
  r->redisplayPending = 0;
  r->redisplayTimer = nullptr;
  // The display script run by the render may destroy the widget; the record must outlive the call.
  Tcl_Preserve(r);
  if (r->view) {
    ZynGPUView_postRedisplay(r->view);
    ZynGPUView_render(r->view);
  }
  Tcl_Release(r);
}

void defaultViewport(Scene *r) {
  if (r->view) {
    // The surface size is in the pixels GL draws to, which can differ from the widget's own size.
    glViewport(0, 0, ZynGPUView_getSurfaceWidth(r->view), ZynGPUView_getSurfaceHeight(r->view));
  } else {
    glViewport(0, 0, r->width, r->height);
  }
}

// The script may destroy the widget, so the caller must hold the record: eventProc and
// createCommand both preserve it. Gives the script's code, or 0 when no script ran.
int onReshape(Scene *r) {
  if (!r->tkwin) return 0;
  const int w = Tk_Width(r->tkwin), h = Tk_Height(r->tkwin);
  ZynLog_print(ZYN_LOG_DEBUG, kTclTag, "Scene_onReshape %p: %dx%d", static_cast<void *>(r), w, h);
  // Expose and ConfigureNotify both come here, often with the same size; the script runs only for
  // a new one.
  if (w == r->reshapeWidth && h == r->reshapeHeight) return 0;
  ZynGPUView_reshape(r->view);
  // Stored before the script runs, so an event handled inside the script with the same size
  // returns above instead of running it again.
  r->reshapeWidth = w;
  r->reshapeHeight = h;
  if (makeCurrent(r) != 0) return 0;
  int code = TCL_OK;
  if (!r->reshapeCommand) {
    defaultViewport(r);
  } else if (alive(r)) {
    code = evalCallback(r, r->reshapeCommand, 0, nullptr);
  }
  leaveCurrent(r);
  return code;
}

// The view calls this when it is rendered or mapped. Each path past the makeCurrent test ends in
// the one leaveCurrent at the bottom.
void onRedraw(ZynGPUView *view) {
  auto *r = static_cast<Scene *>(ZynGPUView_getOwnerData(view));
  if (!r) return;
  if (makeCurrent(r) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTclTag, "SceneView_onRedraw context not current");
    return;
  }
  if (!ZynGPUView_hasSurface(view)) {
    ZynLog_print(ZYN_LOG_WARNING, kTclTag, "SceneView_onRedraw context not ready");
  } else if (!r->displayCommand) {
    float rgb[3] = {0.2f, 0.2f, 0.2f};
    if (XColor *c = r->background ? Tk_3DBorderColor(r->background) : nullptr) {
      // X colour channels have 16 bits, so 65535 becomes 1.0 and 0 stays 0. Without a background
      // border the grey set above is used.
      rgb[0] = float(c->red / 65535.0);
      rgb[1] = float(c->green / 65535.0);
      rgb[2] = float(c->blue / 65535.0);
    }
    glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else if (alive(r) && r->life == 1) {
    // The display script waits for the create script: drawing may rely on what it made.
    evalCallback(r, r->displayCommand, 0, nullptr);
  }
  leaveCurrent(r);
}

void timerProc(void *clientData) {
  auto *r = static_cast<Scene *>(clientData);
  // A Tcl timer fires once, so the token is already spent. Clearing it also lets the test below
  // see whether the script started a new timer.
  r->timerToken = nullptr;
  if (!r->timerCommand || !alive(r)) return;
  Tcl_Preserve(r);
  const int code = evalCallback(r, r->timerCommand, 0, nullptr);
  // A failing script stops the timer, and so does the widget's end during the script.
  if (code == TCL_OK && alive(r) && r->time > 0 && !r->timerToken) {
    r->timerToken = Tcl_CreateTimerHandler(r->time, timerProc, r);
  }
  Tcl_Release(r);
}

// ---- The widget's end ----

void freeGLResources(Scene *r) {
  // Can be called repeatedly: the names are zeroed after deletion, so a second call deletes only
  // what was made in between. Names belong to a context, hence nothing is deleted unless this
  // widget's context can be made current.
  if (!r->view || !r->hasContext) return;
  if (makeCurrent(r) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTclTag, "can't make context current in finalizer");
    return;
  }
  if (r->attributeBuffer) glDeleteBuffers(1, &r->attributeBuffer);
  if (r->vertexArray) glDeleteVertexArrays(1, &r->vertexArray);
  r->attributeBuffer = 0;
  r->attributeBufferSize = 0;
  r->vertexArray = 0;
  releaseGLObjects(r);
  leaveCurrent(r);
}

void eventProc(void *clientData, XEvent *event);

// Gives back the reference from Scene_new once no Tcl_Preserve on the record is left.
void freeProc(void *clientData) { Scene_release(static_cast<Scene *>(clientData)); }

// The widget's end, run by Tcl when the command is deleted. The order matters: GL objects go while
// the context lives, scripts run while the options still exist, and the native side goes before
// the Tk window.
void commandDeleted(void *clientData) {
  auto *r = static_cast<Scene *>(clientData);
  r->destroying = 1;
  if (r->tkwin) {
    // Destroying the window below raises DestroyNotify, which would lead back here if the handler
    // were still installed.
    Tk_DeleteEventHandler(r->tkwin, ExposureMask | StructureNotifyMask, eventProc, r);
  }
  freeGLResources(r);
  // Preserved before it is marked for freeing: without a holder, Tcl_EventuallyFree would free the
  // record at once and the rest would use freed memory.
  Tcl_Preserve(r);
  Tcl_EventuallyFree(r, freeProc);
  // No script runs once the interpreter is being deleted.
  if (r->life == 1 && r->destroyCommand && r->interp && !Tcl_InterpDeleted(r->interp)) {
    evalCallback(r, r->destroyCommand, 0, nullptr);
    // The script may have made glyph text, a 2D context or buffers again: they go while the
    // context is still there.
    freeGLResources(r);
  }
  // From here alive() is false, so no further display, reshape or timer script starts.
  r->life = 2;
  // The timers carry the record as client data and must not fire after it is freed.
  Tcl_DeleteTimerHandler(r->timerToken);
  r->timerToken = nullptr;
  if (r->redisplayPending) {
    Tcl_DeleteTimerHandler(r->redisplayTimer);
    r->redisplayTimer = nullptr;
    r->redisplayPending = 0;
  }
  SceneTkState *state = r->state;
  // Frees the stored scripts, strings, cursor and border. This needs the Tk window, and it must
  // come after the destroy script, which is one of these options.
  if (r->tkwin && state)
    Tk_FreeConfigOptions(reinterpret_cast<char *>(r), state->optionTable, r->tkwin);
  if (state && state->widgets) ZynList_removeObject(state->widgets, r);
  if (r->view) {
    // The view's window goes with it: nothing else would ever end it.
    ZynGPUWindow *window = ZynGPUView_getWindow(r->view);
    // The window was read first, because the view is asked for nothing after it has been
    // terminated.
    ZynGPUView_terminate(r->view);
    if (window && state && state->app) ZynGPUApplication_unregisterWindow(state->app, window);
  }
  if (state && state->app) {
    // Comes before Tk_DestroyWindow, so the back end can still use the native window and display.
    if (SceneBackend *table = backendOf(state->app); table && table->destroy) table->destroy(r);
  }
  if (r->tkwin) {
    if (r->setGrid > 0) Tk_UnsetGrid(r->tkwin);
    Tk_Window tkwin = r->tkwin;
    // Cleared before the call, so anything reached from Tk_DestroyWindow sees a widget without a
    // window. When Tk started the destruction itself, the call returns at once.
    r->tkwin = nullptr;
    r->window = 0;
    Tk_DestroyWindow(tkwin);
  }
  r->command = nullptr;
  // Tells sceneDestroy, which may run in the release below, that the back end has already been
  // called.
  r->state = nullptr;
  r->destroying = 0;
  Tcl_Release(r);
}

void eventProc(void *clientData, XEvent *event) {
  auto *r = static_cast<Scene *>(clientData);
  // Nearly every case can run a script or delete the command, so the record is held until the
  // switch is done.
  Tcl_Preserve(r);
  switch (event->type) {
    case Expose:
      // X sends exposed rectangles in a series and count tells how many follow; only the last one,
      // with count 0, schedules the redraw.
      if (event->xexpose.count == 0 && !r->redisplayPending && event->xexpose.window == r->window) {
        scheduleRedisplay(r);
      }
      if (event->xexpose.count == 0) ZynGPUView_map(r->view);
      onReshape(r);
      break;
    case DestroyNotify:
      // GL objects are freed before the command goes. Deleting the command runs commandDeleted,
      // which clears tkwin and does the rest.
      freeGLResources(r);
      if (r->tkwin) {
        if (r->setGrid > 0) Tk_UnsetGrid(r->tkwin);
        if (r->command) Tcl_DeleteCommandFromToken(r->interp, r->command);
      }
      break;
    case UnmapNotify:
      ZynGPUView_unmap(r->view);
      break;
    case MapNotify:
      if (r->tkwin) {
        // The mapped size may not be the requested one, so the record takes over what the window
        // really has.
        r->width = Tk_Width(r->tkwin);
        r->height = Tk_Height(r->tkwin);
      }
      ZynGPUView_map(r->view);
      break;
    case ConfigureNotify:
      if (r->pbuffer || !r->tkwin) break;
      // applyOptions puts the old size back into the record after a request, so a size granted by
      // the geometry manager shows up here as a difference.
      if (Tk_Width(r->tkwin) != r->width || Tk_Height(r->tkwin) != r->height) {
        r->width = Tk_Width(r->tkwin);
        r->height = Tk_Height(r->tkwin);
        Tk_ResizeWindow(r->tkwin, r->width, r->height);
        onReshape(r);
      } else {
        onReshape(r);
        // The reshape script may have destroyed the widget, so tkwin is tested again. The size may
        // well be unchanged here, and then onReshape draws nothing, so a redisplay is scheduled.
        if (r->tkwin && Tk_IsMapped(r->tkwin) && !r->redisplayPending) scheduleRedisplay(r);
      }
      break;
    default:
      break;
  }
  Tcl_Release(r);
}

// ---- The native window ----

int ignoreEvent(void *, ZynGPUEvent *, void *) { return 0; }

// Tk calls this when the window must come into being. It needs the final options, and its result
// becomes the window's X id.
Window makeWindow(Tk_Window tkwin, Window parent, void *instanceData) {
  auto *r = static_cast<Scene *>(instanceData);
  // After a failure Tk may ask again while the widget is taken down; it then gets an ordinary
  // window and no second native attempt is made.
  if (r->badWindow) return Tk_MakeWindow(tkwin, parent);
  r->parent = parent;
  toConf(r);
  ZynGPUApplication *app = r->state ? r->state->app : nullptr;
  // These two calls run appCreateWindow and appCreateView, and the latter stores the window id and
  // the view in the record.
  ZynGPUWindow *window = app ? ZynGPUApplication_createWindow(app, r->conf, r) : nullptr;
  ZynGPUView *view = window ? ZynGPUWindow_createView(window, r->conf, r) : nullptr;
  if (!view) {
    if (app) ZynLog_print(ZYN_LOG_DEBUG, kTclTag, "SceneTk_makeWindowProc -> NULL");
    if (window) {
      // The window was registered with the application when it was made, so it is taken out there
      // as well as released.
      ZynGPUApplication_unregisterWindow(app, window);
      ZynGPUWindow_release(window);
    }
    // Tk must never be handed window 0: the widget becomes a plain window and fails.
    r->badWindow = 1;
    return Tk_MakeWindow(tkwin, parent);
  }
  ZynGPULayout_setType(ZynGPUWindow_getLayout(window), ZYNGPU_LAYOUT_NONE);
  ZynGPUView_addImmediateEventHandler(view, ignoreEvent, r);
  // onRedraw finds the record through this pointer, so it must be set before the map call below
  // triggers a redraw. Since the create script has not run by then, that first redraw runs no
  // display script.
  ZynGPUView_setOwnerData(view, r);
  ZynGPUView_setRedrawCallback(view, onRedraw);
  // The surface first: mapping the view redraws it, which needs the surface.
  ZynGPUView_attachSurface(view);
  ZynGPUView_map(view);
  ZynGPUWindow_open(window);
  // Drops the reference held here. The application still has the window registered until
  // commandDeleted unregisters it.
  ZynGPUWindow_release(window);
  ZynLog_print(ZYN_LOG_DEBUG, kTclTag, "SceneTk_makeWindowProc -> %p id=%d",
               static_cast<void *>(view), int(r->window));
  return r->window;
}

// ---- Creation ----

// The first widget of an interpreter sets up the application, the option table, the widget list
// and the event source that pumps the application from Tcl's event loop.
void eventSetup(void *, int) {}
// Tcl calls this each time its event loop has looked for events. The setup procedure is empty, so
// the application does not shorten the time Tcl waits.
void eventCheck(void *clientData, int) {
  auto *state = static_cast<SceneTkState *>(clientData);
  if (state->app) ZynGPUApplication_iterate(state->app);
}

void setUp(SceneTkState *state) {
  // Set to failed before anything is tried: createCommand calls this only at -1, so a failed
  // set-up is not repeated in this interpreter. Whatever was made stays in the state until
  // releaseState frees it.
  state->ready = 0;
  state->app = sceneapp(state->interp);
  state->optionTable = Tk_CreateOptionTable(state->interp, kOptionSpecs);
  state->widgets = ZynList_new();
  if (state->widgets) ZynList_setElementClass(state->widgets, Scene_class());
  // Tk reads the size to learn which members the structure has.
  state->classProcs.size = sizeof(Tk_ClassProcs);
  state->classProcs.worldChangedProc = worldChanged;
  state->classProcs.createProc = makeWindow;
  state->classProcs.modalProc = nullptr;
  if (state->app && state->optionTable && state->widgets) {
    Tcl_CreateEventSource(eventSetup, eventCheck, state);
    // Remembered because releaseState must remove the source only when it was added.
    state->eventSource = true;
    state->ready = 1;
  }
}

// The end of a failed creation: the widget goes (through its command), the message stays.
int creationFailed(Tcl_Interp *interp, Scene *r, Tk_Window tkwin, const char *step) {
  if (step) ZynLog_print(ZYN_LOG_WARNING, kTclTag, "%s", step);
  // Deleting the command runs code that can overwrite the interpreter's result, so the message is
  // saved across it. With "bad window" saved, the caller finally sees that text followed by the
  // line appended below.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_ERROR);
  // Keeps makeWindow from trying the native window again during the teardown.
  r->badWindow = 1;
  if (r->command) Tcl_DeleteCommandFromToken(interp, r->command);
  Tcl_RestoreInterpState(interp, saved);
  Tcl_AppendResult(interp, "\nCouldn't configure handle widget", nullptr);
  // These two match the Tcl_Preserve calls in createCommand, so every failure after those must
  // come through here, and the caller may not touch the record afterwards.
  Tcl_Release(tkwin);
  Tcl_Release(r);
  return TCL_ERROR;
}

void setResult(Tcl_Interp *interp, const char *text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
}

}  // namespace

namespace scene::detail {

void scheduleRedisplay(Scene *r) {
  if (r->redisplayPending) return;
  // Requests made before the timer fires collapse into one: ten exposures in a row give a single
  // redraw. redisplayProc and commandDeleted clear the flag.
  r->redisplayPending = 1;
  r->redisplayTimer = Tcl_CreateTimerHandler(1, redisplayProc, r);
}

// It does not make the GL context current: onReshape and onRedraw do that before calling, while
// timerProc and the destroy script run without it.
int evalCallback(Scene *r, Tcl_Obj *script, int argc, Tcl_Obj *const argv[]) {
  Tcl_Interp *interp = r->interp;
  if (!interp) return TCL_ERROR;
  Tcl_Preserve(r);
  Tcl_Preserve(interp);
  Tcl_Obj *command = script;
  if (argc > 0) {
    // Works on a copy, because appending to the original would change the option's own value. With
    // script "spin", widget .s and argument 5 the command is "spin .s 5"; just the first argument
    // is passed on.
    command = Tcl_DuplicateObj(script);
    Tcl_ListObjAppendElement(nullptr, command,
                             Tcl_NewStringObj(r->tkwin ? Tk_PathName(r->tkwin) : "", -1));
    Tcl_ListObjAppendElement(nullptr, command, argv[0]);
  }
  // The script may reconfigure or destroy the widget and so free the option's value; this
  // reference keeps it alive while it runs.
  Tcl_IncrRefCount(command);
  const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(command);
  // Callbacks have no caller to report to, so the failure goes to Tcl's background error handler.
  // A break or return code counts as a failure too.
  if (code != TCL_OK && !Tcl_InterpDeleted(interp)) Tcl_BackgroundException(interp, TCL_ERROR);
  Tcl_Release(interp);
  Tcl_Release(r);
  return code;
}

int configure(Tcl_Interp *interp, Scene *r, int objc, Tcl_Obj *const objv[]) {
  // Read before Tk_SetOptions overwrites the fields; applyOptions needs them to put the old size
  // back.
  const int oldWidth = r->width, oldHeight = r->height;
  Tk_SavedOptions saved;
  int mask = 0;
  if (Tk_SetOptions(interp, reinterpret_cast<char *>(r), r->state->optionTable, objc, objv,
                    r->tkwin, &saved, &mask) != TCL_OK) {
    return TCL_ERROR;
  }
  // The version's integer part becomes a 32-bit major number; checked on every configure, so a
  // value from the option database is caught at creation too.
  if (!(r->version < kVersionLimit)) {
    Tcl_Obj *value = Tcl_NewDoubleObj(r->version);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad -version \"%s\": must be below 2147483648",
                                           Tcl_GetString(value)));
    Tcl_BounceRefCount(value);
    Tk_RestoreSavedOptions(&saved);
    return TCL_ERROR;
  }
  bool redraw = false;
  Tcl_Obj *error = applyOptions(r, mask, oldWidth, oldHeight, &redraw);
  if (!error) {
    Tk_FreeSavedOptions(&saved);
    if (redraw) scheduleRedisplay(r);
    return TCL_OK;
  }
  // The message is held across the second pass. After the restore that pass sets cursor,
  // background and timer from the old values; it can fail for the same reason again, and that copy
  // is thrown away so the first error is the one reported.
  Tcl_IncrRefCount(error);
  Tk_RestoreSavedOptions(&saved);
  bool ignored = false;
  if (Tcl_Obj *again = applyOptions(r, mask, r->width, r->height, &ignored)) {
    Tcl_BounceRefCount(again);
  }
  Tcl_SetObjResult(interp, error);
  Tcl_DecrRefCount(error);
  return TCL_ERROR;
}

int makeCurrent(Scene *r) {
  if (!r->view || ZynGPUView_makeCurrent(r->view) != 0) return -1;
  // A depth above 1 is an entry inside another one for the same view, where a different widget may
  // have taken the thread's native context since.
  if (ZynGPUView_getCurrentDepth(r->view) > 1 && rebindNative(r) != 0) {
    // Undoes the entry just made, so after a failure the caller must not call leaveCurrent.
    ZynGPUView_leaveCurrent(r->view);
    return -1;
  }
  return 0;
}

void leaveCurrent(Scene *r) {
  // The depth test makes a call without a matching entry harmless, for example after a script has
  // ended the view.
  if (r->view && ZynGPUView_getCurrentDepth(r->view) > 0) ZynGPUView_leaveCurrent(r->view);
}

int createCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  auto *state = static_cast<SceneTkState *>(clientData);
  if (!Tcl_PkgPresentEx(interp, "Tk", "8.5-", 0, nullptr)) {
    setResult(interp, "Required package 'Tk' not present");
    return TCL_ERROR;
  }
  if (!Tk_InitStubs(interp, "8.5-", 0)) return TCL_ERROR;
  if (!state) {
    setResult(interp, "internal error (no state)");
    return TCL_ERROR;
  }
  // The first widget of an interpreter pays for the set-up; later ones find ready at 0 or 1.
  if (state->ready == -1) setUp(state);
  if (state->ready < 1) {
    setResult(interp, "internal initialization failed");
    return TCL_ERROR;
  }
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "pathName ?options?");
    return TCL_ERROR;
  }
  Tk_Window main = Tk_MainWindow(interp);
  Tk_Window tkwin =
      main ? Tk_CreateWindowFromPath(interp, main, Tcl_GetString(objv[1]), nullptr) : nullptr;
  if (!tkwin) return TCL_ERROR;
  // Must come before the options are read: Tk looks up option database entries by class.
  Tk_SetClass(tkwin, "Scene");
  Scene *r = Scene_new();
  if (!r) {
    Tk_DestroyWindow(tkwin);
    setResult(interp, "internal error");
    return TCL_ERROR;
  }
  Tcl_Preserve(tkwin);
  // Nothing run during creation (the event drain, the scripts) frees the half-made widget.
  Tcl_Preserve(r);
  r->state = state;
  r->tkwin = tkwin;
  r->display = Tk_Display(tkwin);
  r->interp = interp;
  // From here the record is disposed of by deleting this command, which calls commandDeleted.
  r->command = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), sceneCommand, r, commandDeleted);
  Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask, eventProc, r);
  if (Tk_InitOptions(interp, reinterpret_cast<char *>(r), state->optionTable, tkwin) != TCL_OK) {
    return creationFailed(interp, r, tkwin, "init options failed");
  }
  // The first two words are the command and the path name. In "scene .s -width 300" two words are
  // left for the options.
  if (configure(interp, r, objc - 2, objv + 2) != TCL_OK) {
    return creationFailed(interp, r, tkwin, "configure scene failed");
  }
  // Lets pending window and idle work settle before the native window is made. Scripts run here
  // can destroy the widget, which is why it is tested right after the loop.
  while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS)) {
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) == TCL_ERROR || Tcl_LimitExceeded(interp)) break;
  }
  if (!alive(r) || !r->tkwin) {
    setResult(interp, "bad window");
    return creationFailed(interp, r, tkwin, "bad window");
  }
  // From now on Tk makes this window through makeWindow, with the options already in place.
  Tk_SetClassProcs(tkwin, &state->classProcs, r);
  if (!r->hasContext) {
    // Emptied so that any text found after the window call is known to come from that call.
    Tcl_ResetResult(interp);
    Tk_MakeWindowExist(tkwin);
    if (r->badWindow) {
      // The back end's reason, when it gave one, says more than the flag.
      if (Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) setResult(interp, "bad window");
      return creationFailed(interp, r, tkwin, "bad window");
    }
    // A native window alone is not enough: without a context none of the GL calls below could
    // work.
    if (!r->hasContext) {
      setResult(interp, "failed to create context");
      return creationFailed(interp, r, tkwin, "no context");
    }
  }
  // The counter starts at 0 and is raised first, so the first widget gets 1, and 0 can mean "no id
  // yet".
  if (r->sceneId == 0) r->sceneId = ++state->counter;
  if (r->view) {
    if (makeCurrent(r) != 0) {
      setResult(interp, "failed to make scene current");
      return creationFailed(interp, r, tkwin, "failed to make scene current");
    }
    int32_t version = 0;
    const int32_t api = ZynGPUView_getGLVersion(r->view, &version);
    if ((api == 1 || api == 2) && version >= 300) {
      glGenVertexArrays(1, &r->vertexArray);
      ZynGPU_checkGLError("GL error in scene at %s:%d", kSource, 1286);
      // Left bound, so the create script starts with a vertex array in place; freeGLResources
      // deletes it.
      glBindVertexArray(r->vertexArray);
      ZynGPU_checkGLError("GL error in scene at %s:%d", kSource, 1288);
    }
    // Set before the create script, so the script can choose another clear colour.
    glClearColor(0, 0, 0, 1);
    ZynGPUView_setSwapInterval(r->view, r->swapInterval);
    if (r->createCommand) {
      Tcl_Preserve(interp);
      // Not run through evalCallback: an error here must become the result of the creating
      // command, not a background error.
      const int code = Tcl_EvalObjEx(interp, r->createCommand, TCL_EVAL_GLOBAL);
      Tcl_Release(interp);
      // The script's own error is the creation's; it is not reported a second time.
      if (code != TCL_OK || !alive(r)) {
        // The context is left before creationFailed deletes the command. A script that succeeded
        // but destroyed its own widget leaves no message, so one is set.
        leaveCurrent(r);
        if (code == TCL_OK) setResult(interp, "bad window");
        return creationFailed(interp, r, tkwin, nullptr);
      }
    }
    leaveCurrent(r);
  }
  // Opens the way for the display script in onRedraw and the destroy script in commandDeleted,
  // which both require a created widget.
  r->life = 1;
  onReshape(r);
  // The reshape script may have destroyed the widget. commandDeleted has then already looked for
  // it in the list, so adding it now would leave a dead entry.
  if (alive(r)) ZynList_append(state->widgets, r);
  // Set last, since the scripts before it leave their own results in the interpreter.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
  Tcl_Release(tkwin);
  Tcl_Release(r);
  return TCL_OK;
}

void destroyAllWidgets(SceneTkState *state) {
  if (!state->widgets) return;
  // Each widget leaves the list before its command is deleted: one whose command is being deleted
  // already (its -destroycommand called exit) would otherwise stay first for ever.
  while (auto *r = static_cast<Scene *>(ZynList_takeFirst(state->widgets))) {
    if (r->destroying) {
      // Its end stopped inside its -destroycommand, which called exit: Tk has taken its window
      // and may have closed the display, so nothing may reach X or GLX for it any more, and the
      // state goes now.
      r->tkwin = nullptr;
      r->window = 0;
      r->display = nullptr;
      r->state = nullptr;
    }
    // An ordinary widget runs the whole of commandDeleted here, with the state still valid. The
    // release after it gives back the reference taken from the list.
    if (r->command) Tcl_DeleteCommandFromToken(r->interp, r->command);
    Scene_release(r);
  }
}

void releaseState(SceneTkState *state) {
  // Comes first, because each widget's end still needs the option table, the list and the
  // application.
  destroyAllWidgets(state);
  if (state->optionTable) Tk_DeleteOptionTable(state->optionTable);
  ZynList_release(state->widgets);
  // Tcl finds the source by the same two procedures and client data it was created with. It goes
  // before the application, which eventCheck would otherwise still pump.
  if (state->eventSource) Tcl_DeleteEventSource(eventSetup, eventCheck, state);
  if (state->app) {
    // Runs appTerminate, which frees the back-end table, so no widget may need the back end any
    // more.
    ZynGPUApplication_terminate(state->app);
    ZynGPUApplication_release(state->app);
  }
  ZynMem_free(state);
}

}  // namespace scene::detail
