// The widget's 2D drawing context: a vector-graphics context of the GPU layer made on the first
// `context2d`, and its Tcl command ::scene::context::ctxN whose subcommands map onto it.
#include "qorn/utils.h"
#include "scene_internal.h"
#include "zyngpu/vg.h"
#include "zynsal/log.h"

namespace scene::detail {
namespace {

// Gives the record's `vg` field its real type; a null field stays null.
ZynGPUVG *vgOf(Scene *r) { return static_cast<ZynGPUVG *>(r->vg); }

// Runs when Tcl deletes the ctxN command, whether by script or with its interpreter. It may come
// before or after releaseVectorGraphics, and the null test on `r->vg` keeps the context from being
// released twice.
void contextDeleted(void *clientData) {
  auto *r = static_cast<Scene *>(clientData);
  // Cleared first, on every path, so that the next `context2d` creates a new command instead of
  // using a dead token.
  r->context2dCommand = nullptr;
  if (!r->vg) return;
  if (makeCurrent(r) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "TODO: asynchronous deletion of VG context");
    // `vg` stays set here, so a later `context2d` reuses it under a new command.
    return;
  }
  ZynGPUVG_release(vgOf(r));
  r->vg = nullptr;
  leaveCurrent(r);
}

// The values are row numbers of kSubcommands: drawCommand passes the index it found straight to
// run(). Both lists must keep the same order, so that `circle`, for example, is row 25 and kCircle
// is 25.
enum Op {
  kBeginFrame,
  kCancelFrame,
  kEndFrame,
  kResetTransform,
  kScale,
  kTranslate,
  kRotate,
  kSetFill,
  kSetStroke,
  kSetStrokeWidth,
  kLineCap,
  kLineJoin,
  kPathWinding,
  kArc,
  kPush,
  kPop,
  kBeginPath,
  kClosePath,
  kMoveTo,
  kLineTo,
  kBezierTo,
  kQuadTo,
  kArcTo,
  kRect,
  kEllipse,
  kCircle,
  kFill,
  kStroke,
  kFillRect,
  kStrokeRect,
  kClearRect,
};

// As in any table for Tcl_GetIndexFromObjStruct, the name has to come first.
struct Subcommand {
  const char *name;
  int numbers;  // the numbers it needs; -1: a colour, -2: nothing is read
};

// No row may need more than six numbers, the size of the array in drawCommand; `bezierTo` uses all
// six.
const Subcommand kSubcommands[] = {
    {"beginframe", 0},   {"cancelframe", 0},    {"endframe", 0},  {"resettransform", 0},
    {"scale", 2},        {"translate", 2},      {"rotate", 1},    {"setfill", -1},
    {"setstroke", -1},   {"setstrokewidth", 1}, {"linecap", -2},  {"linejoin", -2},
    {"pathwinding", -2}, {"arc", -2},           {"push", 0},      {"pop", 0},
    {"beginPath", 0},    {"closePath", 0},      {"moveTo", 2},    {"lineTo", 2},
    {"bezierTo", 6},     {"quadTo", 4},         {"arcTo", 5},     {"rect", 4},
    {"ellipse", 4},      {"circle", 3},         {"fill", 0},      {"stroke", 0},
    {"fillRect", 4},     {"strokeRect", 4},     {"clearRect", 4}, {nullptr, 0},
};

// Scales each float channel to an integer and drops the fraction, so 0.5 becomes 128.
uint32_t packed(const float rgba[4]) {
  return ZynGPUVG_packColor(int32_t(rgba[0] * 256), int32_t(rgba[1] * 256), int32_t(rgba[2] * 256),
                            int32_t(rgba[3] * 256));
}

// Expects parsed arguments and a current context; it reports no errors. `n` is meaningful only up
// to the count in the operation's row, and `rgba` only for the two colour operations.
void run(Scene *r, ZynGPUVG *vg, int op, const float *n, const float *rgba) {
  switch (op) {
    case kBeginFrame:
      // The frame is given in the view's logical size, with the ratio to surface pixels passed
      // separately, so scripts draw in the units that `width` and `height` report.
      ZynGPUVG_beginFrame(vg, float(ZynGPUView_getWidth(r->view)),
                          float(ZynGPUView_getHeight(r->view)), pixelRatio(r->view));
      break;
    case kCancelFrame:
      ZynGPUVG_cancelFrame(vg);
      break;
    case kEndFrame:
      ZynGPUVG_endFrame(vg);
      break;
    case kResetTransform:
      ZynGPUVG_resetTransform(vg);
      break;
    case kScale:
      ZynGPUVG_scale(vg, n[0], n[1]);
      break;
    case kTranslate:
      ZynGPUVG_translate(vg, n[0], n[1]);
      break;
    case kRotate:
      ZynGPUVG_rotate(vg, n[0]);
      break;
    case kSetFill:
      ZynGPUVG_setFillColor(vg, packed(rgba));
      break;
    case kSetStroke:
      ZynGPUVG_setStrokeColor(vg, packed(rgba));
      break;
    case kSetStrokeWidth:
      ZynGPUVG_setStrokeWidth(vg, n[0]);
      break;
    case kPush:
      ZynGPUVG_save(vg);
      break;
    case kPop:
      ZynGPUVG_restore(vg);
      break;
    case kBeginPath:
      ZynGPUVG_beginPath(vg);
      break;
    case kClosePath:
      ZynGPUVG_closePath(vg);
      break;
    case kMoveTo:
      ZynGPUVG_moveTo(vg, n[0], n[1]);
      break;
    case kLineTo:
      ZynGPUVG_lineTo(vg, n[0], n[1]);
      break;
    case kBezierTo:
      ZynGPUVG_bezierTo(vg, n[0], n[1], n[2], n[3], n[4], n[5]);
      break;
    case kQuadTo:
      ZynGPUVG_quadTo(vg, n[0], n[1], n[2], n[3]);
      break;
    case kArcTo:
      ZynGPUVG_arcTo(vg, n[0], n[1], n[2], n[3], n[4]);
      break;
    case kRect:
      ZynGPUVG_rect(vg, n[0], n[1], n[2], n[3]);
      break;
    case kEllipse:
      ZynGPUVG_ellipse(vg, n[0], n[1], n[2], n[3]);
      break;
    case kCircle:
      ZynGPUVG_circle(vg, n[0], n[1], n[2]);
      break;
    case kFill:
      ZynGPUVG_fill(vg);
      break;
    case kStroke:
      ZynGPUVG_stroke(vg);
      break;
    // Draws a rectangle as a path of its own. The save and restore around it keep the fill colour
    // set for kClearRect from reaching later fills.
    case kFillRect:
    case kStrokeRect:
    case kClearRect:
      ZynGPUVG_save(vg);
      ZynGPUVG_beginPath(vg);
      ZynGPUVG_rect(vg, n[0], n[1], n[2], n[3]);
      ZynGPUVG_closePath(vg);
      if (op == kStrokeRect) {
        ZynGPUVG_stroke(vg);
      } else {
        if (op == kClearRect) ZynGPUVG_setFillColor(vg, ZynGPUVG_packColor(0, 0, 0, 0));
        ZynGPUVG_fill(vg);
      }
      ZynGPUVG_restore(vg);
      break;
    default:
      break;
  }
}

// Checks and converts all words before making the context current, so a malformed number or colour
// fails without any drawing or state change.
int drawCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "command ?arg arg ...?");
    return TCL_ERROR;
  }
  auto *r = static_cast<Scene *>(clientData);
  // The command can outlive its context: releaseVectorGraphics clears `vg` but leaves the command
  // in place, and later calls end here.
  if (!r || !r->vg) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid null context", -1));
    return TCL_ERROR;
  }
  int op = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(Subcommand), "option", 0,
                                &op) != TCL_OK) {
    return TCL_ERROR;
  }
  const int needs = kSubcommands[op].numbers;
  // Checks a minimum only, and extra words are ignored. `moveTo 10 20` has objc 4, and 4 - 2 meets
  // the 2 it needs. A colour row (-1) needs one word; rows with 0 or -2 need none.
  if (objc - 2 < (needs == -1 ? 1 : needs > 0 ? needs : 0)) {
    Tcl_WrongNumArgs(interp, 2, objv, nullptr);
    return TCL_ERROR;
  }
  // The colour starts as opaque black before floatColour fills it in.
  float n[6] = {0, 0, 0, 0, 0, 0}, rgba[4] = {0, 0, 0, 1};
  // A negative `needs` skips the loop, leaving the colour rows to the test after it.
  for (int i = 0; i < needs; i++) {
    double d = 0;
    if (Tcl_GetDoubleFromObj(interp, objv[2 + i], &d) != TCL_OK) return TCL_ERROR;
    n[i] = float(d);
  }
  if (needs == -1 && floatColour(interp, objv[2], rgba) != TCL_OK) return TCL_ERROR;
  if (needs == -2) return TCL_OK;
  // Every call needs the widget's context: inside its display script it is current already.
  Tcl_Preserve(r);
  int code = TCL_OK;
  // Nonzero means failure, in which case nothing was made current and leaveCurrent is not called.
  if (makeCurrent(r) != 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to make context current", -1));
    code = TCL_ERROR;
  } else {
    run(r, vgOf(r), op, n, rgba);
    leaveCurrent(r);
  }
  Tcl_Release(r);
  return code;
}

}  // namespace

// Surface pixels per logical unit, taken from the widths: a view 800 wide on a 1600-wide surface
// gives 2.0. The heights only have to be positive. A view with any size still zero gives 1.0,
// which also avoids dividing by zero.
float pixelRatio(ZynGPUView *view) {
  const int32_t w = ZynGPUView_getWidth(view), h = ZynGPUView_getHeight(view);
  const int32_t sw = ZynGPUView_getSurfaceWidth(view), sh = ZynGPUView_getSurfaceHeight(view);
  return w > 0 && h > 0 && sw > 0 && sh > 0 ? float(sw) / float(w) : 1.0f;
}

// Creates the context and its command on first use; later calls return the name of the same
// command. ZynGPUVG_new runs with the widget's context current, since the dispatcher treats
// `context2d` as a GL subcommand.
int cmdContext2d(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  if (!r->context2dCommand) {
    // Remembers whether this call made the context, so that a failure to create the command
    // releases only a new one and leaves an earlier one alone.
    const bool made = !r->vg;
    if (made) r->vg = ZynGPUVG_new();
    if (!r->vg) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("can't create 2D context", -1));
      return TCL_ERROR;
    }
    // The record itself is the client data for both callbacks, and contextDeleted is what resets
    // this token when the command goes away.
    r->context2dCommand = QornUtils_createNumberedCommand(interp, "::scene::context::ctx",
                                                          drawCommand, r, contextDeleted);
    if (!r->context2dCommand) {
      if (made) {
        ZynGPUVG_release(vgOf(r));
        r->vg = nullptr;
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj("can't create 2D context", -1));
      return TCL_ERROR;
    }
  }
  Tcl_Obj *name = Tcl_NewObj();
  // Asks Tcl for the name each time instead of storing it, so the answer stays right after a
  // script renames the command.
  Tcl_GetCommandFullName(interp, r->context2dCommand, name);
  Tcl_SetObjResult(interp, name);
  return TCL_OK;
}

// Makes no context current itself, so the caller must have done so. Clearing the pointer makes a
// second call harmless and tells drawCommand and contextDeleted that the context is gone.
void releaseVectorGraphics(Scene *r) {
  if (!r->vg) return;
  ZynGPUVG_release(vgOf(r));
  r->vg = nullptr;
}

}  // namespace scene::detail
