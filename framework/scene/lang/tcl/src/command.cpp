// The widget command: its dispatch, the subcommands on the widget itself and the queries of the
// GL implementation. GL subcommands run with the widget's context current and log the GL errors
// they leave.
#include <GL/gl.h>

#include "scene_internal.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"

namespace scene::detail {
namespace {

// The widget's own subcommands: no context is made current.

int cmdCget(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Counts the widget name, the subcommand and the option, so exactly three words are accepted.
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "?option?");
    return TCL_ERROR;
  }
  // Tk returns null for an unknown or ambiguous option and leaves the message in the interpreter,
  // so the error path below adds no text of its own.
  Tcl_Obj *value = Tk_GetOptionValue(interp, reinterpret_cast<char *>(r), r->state->optionTable,
                                     objv[2], r->tkwin);
  if (!value) return TCL_ERROR;
  Tcl_SetObjResult(interp, value);
  return TCL_OK;
}

// Three forms share this handler. Two words list every option, three words describe one, and
// anything longer sets options. For `.s configure -width 200`, objc is 4 and configure() receives
// the two words starting at `-width`.
int cmdConfigure(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc <= 3) {
    Tcl_Obj *info = Tk_GetOptionInfo(interp, reinterpret_cast<char *>(r), r->state->optionTable,
                                     objc == 3 ? objv[2] : nullptr, r->tkwin);
    if (!info) return TCL_ERROR;
    Tcl_SetObjResult(interp, info);
    return TCL_OK;
  }
  return configure(interp, r, objc - 2, objv + 2);
}

// Returns TCL_OK so that a handler can end with a single return of this call.
int integerResult(Tcl_Interp *interp, Tcl_WideInt value) {
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
  return TCL_OK;
}

// Until a view exists the size comes from the record's own field, so a script can ask before the
// view is made.
int cmdWidth(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, r->view ? ZynGPUView_getWidth(r->view) : r->width);
}
int cmdHeight(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, r->view ? ZynGPUView_getHeight(r->view) : r->height);
}
// Surface sizes come from the view's surface instead of its logical size. Without a view they fall
// back to the same fields as width and height, so both pairs then agree.
int cmdSurfaceWidth(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, r->view ? ZynGPUView_getSurfaceWidth(r->view) : r->width);
}
int cmdSurfaceHeight(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, r->view ? ZynGPUView_getSurfaceHeight(r->view) : r->height);
}

int cmdEngine(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  // Indexed directly by the view's engine number, so the order of the names must follow those
  // values. A number outside 0 to 5 gives an empty string, not an error.
  static const char *const kEngines[] = {"none", "user", "2d", "opengl", "vulken", "metal"};
  const int32_t engine = ZynGPUView_getEngine(r->view);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(engine >= 0 && engine < 6 ? kEngines[engine] : "", -1));
  return TCL_OK;
}

int cmdDebug(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  ZynGPUView_enableDebug(r->view, 2);
  return TCL_OK;
}

// Serves both `render` and `postredisplay`. It only asks for a redisplay through
// scheduleRedisplay, and since both rows sit below kFirstGL the dispatcher makes no context
// current for them.
int cmdRender(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 2, objv, nullptr);
    return TCL_ERROR;
  }
  scheduleRedisplay(r);
  return TCL_OK;
}

// ---- Queries ----

int cmdError(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  // glGetError clears the flag it reports, and this runs before the dispatcher's own check, so an
  // error read by the script here is not logged again afterwards. With nothing pending the result
  // is 0.
  return integerResult(interp, glGetError());
}

// Needs a current context, which the dispatcher provides. A string the implementation doesn't
// supply is not a Tcl error: the result stays empty, as the dispatcher reset it.
int stringQuery(Tcl_Interp *interp, GLenum name) {
  if (const GLubyte *text = glGetString(name)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reinterpret_cast<const char *>(text), -1));
  } else {
    // Takes the error that the failed query raised, so that the dispatcher's check doesn't log it.
    glGetError();
  }
  return TCL_OK;
}
int cmdVersion(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return stringQuery(interp, GL_VERSION);
}
int cmdVendor(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return stringQuery(interp, GL_VENDOR);
}
int cmdRenderer(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return stringQuery(interp, GL_RENDERER);
}
int cmdShadingLanguage(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return stringQuery(interp, GL_SHADING_LANGUAGE_VERSION);
}

// Gives a number, where `shading_language_version` gives the implementation's free-form text.
int cmdGLSLVersion(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, ZynGPU_getGLSLVersion());
}

int cmdGLApi(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  // Only the API kind is wanted here, hence the null version pointer. Kinds other than 1 and 2
  // answer with an empty string.
  const int32_t api = ZynGPUView_getGLVersion(r->view, nullptr);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(api == 1 ? "gl" : api == 2 ? "gles" : "", -1));
  return TCL_OK;
}

int cmdGLVersion(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  // Starts at zero so the result is defined even if the call below writes nothing.
  int32_t version = 0;
  ZynGPUView_getGLVersion(r->view, &version);
  return integerResult(interp, version);
}

int cmdContextTag(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return integerResult(interp, r->sceneId);
}

// No further words: swapbuffers, makecurrent, restore, flush, finish, end, lbegin, lend, push,
// pop, pushattrib, popattrib, camerareset and contexttag say so; the rest ignore them.
enum Arity { kAny, kNone };

// Tcl_GetIndexFromObjStruct reads a string pointer at the start of each row and steps by
// sizeof(Subcommand), so `name` must remain the first member.
struct Subcommand {
  const char *name;
  SubcommandFn fn;
  Arity arity;
};

// In table order; a name without a handler answers "internal error (unsupported option)".
const Subcommand kSubcommands[] = {
    {"cget", cmdCget, kAny},
    {"configure", cmdConfigure, kAny},
    {"width", cmdWidth, kAny},
    {"height", cmdHeight, kAny},
    {"surfacewidth", cmdSurfaceWidth, kAny},
    {"surfaceheight", cmdSurfaceHeight, kAny},
    {"engine", cmdEngine, kAny},
    {"debug", cmdDebug, kAny},
    {"render", cmdRender, kAny},
    {"postredisplay", cmdRender, kAny},
    {"context2d", cmdContext2d, kAny},
    {"context3d", cmdContext3d, kAny},
    {"error", cmdError, kAny},
    {"version", cmdVersion, kAny},
    {"vendor", cmdVendor, kAny},
    {"renderer", cmdRenderer, kAny},
    {"shading_language_version", cmdShadingLanguage, kAny},
    {"glsl_version", cmdGLSLVersion, kAny},
    {"glapi", cmdGLApi, kAny},
    {"glversion", cmdGLVersion, kAny},
    {"hasextension", cmdHasExtension, kAny},
    {"extensions", cmdExtensions, kAny},
    {"max_texture_size", cmdMaxTextureSize, kAny},
    {"max_texture_units", cmdMaxTextureUnits, kAny},
    {"enable", cmdEnable, kAny},
    {"disable", cmdDisable, kAny},
    {"clearcolor", cmdClearColor, kAny},
    {"cleardepth", cmdClearDepth, kAny},
    {"program", cmdProgram, kAny},
    {"swapbuffers", cmdSwapBuffers, kNone},
    {"makecurrent", cmdMakeCurrent, kNone},
    {"restore", cmdRestore, kNone},
    {"flush", cmdFlush, kNone},
    {"finish", cmdFinish, kNone},
    {"element", cmdElement, kAny},
    {"blendfunc", cmdBlendFunc, kAny},
    {"begin", cmdBegin, kAny},
    {"end", cmdEnd, kNone},
    {"lbegin", cmdListBegin, kNone},
    {"lend", cmdListEnd, kNone},
    {"ldelete", cmdListDelete, kAny},
    {"lcall", cmdListCall, kAny},
    {"vertex", cmdVertex, kAny},
    {"normal", cmdNormal, kAny},
    {"texcoords", cmdTexCoords, kAny},
    {"color", cmdColor, kAny},
    {"texcolor", cmdTexColor, kAny},
    {"material", cmdMaterial, kAny},
    {"light", cmdLight, kAny},
    {"fog", cmdFog, kAny},
    {"texmode", cmdTexMode, kAny},
    {"texture", cmdTexture, kAny},
    {"texparameter", cmdTexParameter, kAny},
    {"translate", cmdTranslate, kAny},
    {"scale", cmdScale, kAny},
    {"rotate", cmdRotate, kAny},
    {"push", cmdPush, kNone},
    {"pop", cmdPop, kNone},
    {"pushattrib", cmdPushAttrib, kNone},
    {"popattrib", cmdPopAttrib, kNone},
    {"navigate", cmdNavigate, kAny},
    {"cameramove", cmdCameraMove, kAny},
    {"camerarotate", cmdCameraRotate, kAny},
    {"camerareset", cmdCameraReset, kNone},
    {"drawbuffer", cmdDrawBuffer, kAny},
    {"clear", cmdClear, kAny},
    {"frustum", cmdFrustum, kAny},
    {"ortho", cmdOrtho, kAny},
    {"viewport", cmdViewport, kAny},
    {"matrixmode", cmdMatrixMode, kAny},
    {"loadidentity", cmdLoadIdentity, kAny},
    {"bindattribute", cmdBindAttribute, kAny},
    {"binduniform", cmdBindUniform, kAny},
    {"activetexture", cmdActiveTexture, kAny},
    {"bindtexture", cmdBindTexture, kAny},
    {"contexttag", cmdContextTag, kNone},
    {"glyphprepare", cmdGlyphPrepare, kAny},
    {"glyphtext", cmdGlyphText, kAny},
    {"glyphuse", cmdGlyphUse, kAny},
    {"glyphdraw", cmdGlyphDraw, kAny},
    {"glyphrelease", cmdGlyphRelease, kAny},
    {"takephoto", cmdTakePhoto, kAny},
    {nullptr, nullptr, kAny},
};
// Index of `context2d`, the first row that runs with the context current. The ten rows from `cget`
// to `postredisplay` are 0 to 9. Adding, removing or moving a row across this boundary means
// changing this number too, or handlers will run on the wrong side of it.
constexpr int kFirstGL = 10;

}  // namespace

// Looks up the subcommand, checks its arity, then runs the handler either directly or between
// makeCurrent and leaveCurrent, depending on its position in the table. The handler's code is
// returned unchanged; GL errors are logged and don't turn success into failure.
int sceneCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "command ?arg arg ...?");
    return TCL_ERROR;
  }
  auto *r = static_cast<Scene *>(clientData);
  if (!r) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid null context", -1));
    return TCL_ERROR;
  }
  int index = 0;
  // Flags of 0 allow unique abbreviations, so `conf` finds `configure`, while a new row can make a
  // formerly unique prefix ambiguous. Tcl may cache the match in the word with the table's
  // address, which is why the table needs static storage.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(Subcommand), "option", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // Handlers that set no result therefore return an empty string to the script.
  Tcl_ResetResult(interp);
  const Subcommand &sub = kSubcommands[index];
  if (!sub.fn) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error (unsupported option)", -1));
    return TCL_ERROR;
  }
  // Checked before any context is touched: `swapbuffers now` has objc 3 and fails here. Rows
  // marked kAny do their own counting, if they need it.
  if (sub.arity == kNone && objc != 2) {
    Tcl_WrongNumArgs(interp, 2, objv, nullptr);
    return TCL_ERROR;
  }
  // Keeps the record's memory valid until the matching Tcl_Release, even if the handler leads to
  // the widget being destroyed through Tcl_EventuallyFree. The code below still reads `r` after
  // the handler returns.
  Tcl_Preserve(r);
  int code;
  if (index < kFirstGL) {
    code = sub.fn(r, interp, objc, objv);
  } else if (makeCurrent(r) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "Scene makeCurrent failed");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to make context current", -1));
    code = TCL_ERROR;
  } else {
    code = sub.fn(r, interp, objc, objv);
    // Between glBegin and glEnd, glGetError is itself an invalid operation, so the check waits.
    // Errors left inside a primitive stay pending and are reported by a later subcommand once the
    // primitive has ended.
    if (!r->insidePrimitive) ZynGPU_checkGLError("SceneCommand: %s", sub.name);
    // Pairs with the successful makeCurrent above and runs whether the handler succeeded or
    // failed, so handlers must not skip it by other means.
    leaveCurrent(r);
  }
  Tcl_Release(r);
  return code;
}

// Expects the caller to have made the widget's context current, because GL objects can only be
// deleted in their own context. Releasing the vector graphics here also clears `r->vg`, so a later
// deletion of the 2D command finds nothing left to free.
void releaseGLObjects(Scene *r) {
  releaseGlyphs(r);
  releaseVectorGraphics(r);
  releaseObjects(r->programs, true);
  releaseObjects(r->textures, true);
}

}  // namespace scene::detail
