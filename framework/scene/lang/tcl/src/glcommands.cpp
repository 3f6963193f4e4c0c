// The widget command's GL set: state, clearing and buffers, matrices and transforms, immediate
// mode and display lists, client-array drawing, lights, materials and fog, the stored camera, the
// implementation queries and the picture read into a Tk photo. Each runs with the widget's
// context current (the dispatch makes it so) and leaves GL errors to the dispatch's check.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene_internal.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/glyph.h"
#include "zyngpu/matrix.h"
#include "zynsal/mem.h"

namespace scene::detail {
namespace {

// The 2 keeps the widget's path and the subcommand in the message, so usage lists only the words
// after them. For a widget .w the script reads: wrong # args: should be ".w subcommand usage".
int wrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage) {
  Tcl_WrongNumArgs(interp, 2, objv, usage);
  return TCL_ERROR;
}

// The -1 makes Tcl measure the message up to its terminator and copy it, so a string literal or a
// short-lived buffer will both do.
int fail(Tcl_Interp *interp, const char *message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// The wide type lets an unsigned GL name above 2147483647 come out as a positive number, which an
// int would turn negative.
int integerResult(Tcl_Interp *interp, Tcl_WideInt value) {
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
  return TCL_OK;
}

// A name-to-enum table for Tcl_GetIndexFromObjStruct.
struct Named {
  // Must stay the first member: Tcl_GetIndexFromObjStruct reads a string pointer at the start of
  // every entry and steps on by sizeof(Named).
  const char *name;
  GLenum value;
};

// Turns a script word into its enum, leaving Tcl's own "bad ..." message, with what as the noun,
// on a miss. The flags are 0, so a unique abbreviation passes: "norm" finds normalize, while
// "light" fits several flags and is refused. Tcl caches the table's address in the word, so a
// table must live as long as the program and end in a null name.
int lookup(Tcl_Interp *interp, Tcl_Obj *word, const Named *table, const char *what, GLenum *out) {
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, word, table, sizeof(Named), what, 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  *out = table[index].value;
  return TCL_OK;
}

// Shared by the enable and disable commands. A new entry can make an abbreviation ambiguous that
// scripts rely on; an exact name still wins over longer names that begin with it.
const Named kFlags[] = {
    {"fog", GL_FOG},
    {"lighting", GL_LIGHTING},
    {"light0", GL_LIGHT0},
    {"light1", GL_LIGHT1},
    {"light2", GL_LIGHT2},
    {"light3", GL_LIGHT3},
    {"light4", GL_LIGHT4},
    {"light5", GL_LIGHT5},
    {"light6", GL_LIGHT6},
    {"light7", GL_LIGHT7},
    {"normalize", GL_NORMALIZE},
    {"alpha_test", GL_ALPHA_TEST},
    {"color_material", GL_COLOR_MATERIAL},
    {"offset", GL_POLYGON_OFFSET_FILL},
    {"cull_face", GL_CULL_FACE},
    {"dither", GL_DITHER},
    {"depth_test", GL_DEPTH_TEST},
    {"blend", GL_BLEND},
    {"texture_2d", GL_TEXTURE_2D},
    {nullptr, 0},
};

// "lines" and "triangles" are matched exactly, but "line" and "triangle" are ambiguous prefixes
// and fail. The table serves cmdBegin, cmdElement and primitiveOf, so an entry added here reaches
// all three.
const Named kPrimitives[] = {
    {"points", GL_POINTS},
    {"lines", GL_LINES},
    {"line_loop", GL_LINE_LOOP},
    {"line_strip", GL_LINE_STRIP},
    {"triangles", GL_TRIANGLES},
    {"triangle_strip", GL_TRIANGLE_STRIP},
    {"triangle_fan", GL_TRIANGLE_FAN},
    {"quads", GL_QUADS},
    {"quad_strip", GL_QUAD_STRIP},
    {"polygon", GL_POLYGON},
    {nullptr, 0},
};

// Kept apart from the destination table because the two sides take different words: here the
// colour factors are those of the destination, and src_alpha_saturate is accepted for the source
// alone.
const Named kSourceFactors[] = {
    {"zero", GL_ZERO},
    {"one", GL_ONE},
    {"dst_color", GL_DST_COLOR},
    {"one_minus_dst_color", GL_ONE_MINUS_DST_COLOR},
    {"src_alpha", GL_SRC_ALPHA},
    {"one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA},
    {"dst_alpha", GL_DST_ALPHA},
    {"one_minus_dst_alpha", GL_ONE_MINUS_DST_ALPHA},
    {"src_alpha_saturate", GL_SRC_ALPHA_SATURATE},
    {nullptr, 0},
};

// Mirror of the source table: the colour factors are those of the incoming fragment, so
// "dst_color" is an error in this position.
const Named kDestinationFactors[] = {
    {"zero", GL_ZERO},
    {"one", GL_ONE},
    {"src_color", GL_SRC_COLOR},
    {"one_minus_src_color", GL_ONE_MINUS_SRC_COLOR},
    {"src_alpha", GL_SRC_ALPHA},
    {"one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA},
    {"dst_alpha", GL_DST_ALPHA},
    {"one_minus_dst_alpha", GL_ONE_MINUS_DST_ALPHA},
    {nullptr, 0},
};

const Named kTexModes[] = {
    {"decal", GL_DECAL}, {"replace", GL_REPLACE}, {"modulate", GL_MODULATE}, {"blend", GL_BLEND},
    {nullptr, 0},
};

const Named kMatrixModes[] = {
    {"modelview", GL_MODELVIEW},
    {"projection", GL_PROJECTION},
    {"texture", GL_TEXTURE},
    {nullptr, 0},
};

const Named kLightOptions[] = {
    {"-ambient", GL_AMBIENT},
    {"-diffuse", GL_DIFFUSE},
    {"-specular", GL_SPECULAR},
    {"-position", GL_POSITION},
    {"-direction", GL_SPOT_DIRECTION},
    {"-exponent", GL_SPOT_EXPONENT},
    {"-cutoff", GL_SPOT_CUTOFF},
    {"-constant", GL_CONSTANT_ATTENUATION},
    {"-linear", GL_LINEAR_ATTENUATION},
    {"-quadratic", GL_QUADRATIC_ATTENUATION},
    {nullptr, 0},
};

// -side and -texture are not GL parameters; their values here only tell them apart.
constexpr GLenum kSide = 1, kTexture = 2;
const Named kMaterialOptions[] = {
    {"-side", kSide},           {"-ambient", GL_AMBIENT},
    {"-diffuse", GL_DIFFUSE},   {"-specular", GL_SPECULAR},
    {"-emission", GL_EMISSION}, {"-shininess", GL_SHININESS},
    {"-texture", kTexture},     {nullptr, 0},
};

const Named kSides[] = {
    {"front", GL_FRONT},
    {"back", GL_BACK},
    {"both", GL_FRONT_AND_BACK},
    {nullptr, 0},
};

// The option tables are walked in pairs, so a last option without its value ends here. Pairs
// before it have already been handled by then.
int missingValue(Tcl_Interp *interp, Tcl_Obj *option) {
  Tcl_SetObjResult(interp,
                   Tcl_ObjPrintf("missing argument after %s option", Tcl_GetString(option)));
  return TCL_ERROR;
}

// Vector arguments of a subcommand (the words after the subcommand): n numbers or one vector.
int vectorOrUsage(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int32_t n, float *out,
                  const char *usage) {
  // The two words skipped are the widget and the subcommand. A count of 0 means the words don't
  // have the right shape and gives the usage error; a negative count is passed on as an error
  // without touching the result, so vectorArguments has to have left the message.
  const int read = vectorArguments(interp, objc - 2, objv + 2, n, out);
  if (read == 0) return wrongArgs(interp, objv, usage);
  return read < 0 ? TCL_ERROR : TCL_OK;
}

// An angle with its axis, or the usage error.
int angleOrUsage(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float *angle, float axis[3]) {
  // Same convention as vectorOrUsage. The callers fill axis with their default first, which is
  // what applies when no -axis is given.
  const int read = angleArguments(interp, objc - 2, objv + 2, angle, axis);
  if (read == 0) return wrongArgs(interp, objv, "angle ?-axis vector?");
  return read < 0 ? TCL_ERROR : TCL_OK;
}

}  // namespace

// ---- Queries ----

int cmdContext3d(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  return fail(interp, "not yet implemented");
}

int cmdHasExtension(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "name");
  return integerResult(interp, ZynGPU_hasGLExtension(Tcl_GetString(objv[2])) ? 1 : 0);
}

// Collects the names in one of two ways, by version: older contexts give one blank-separated
// string, while from 3.0 on they are asked for one by one, since a core profile no longer answers
// glGetString for GL_EXTENSIONS. When nothing can be learnt the result is an empty list, not an
// error.
int cmdExtensions(Scene *r, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  int32_t version = 0;
  const int32_t api = ZynGPUView_getGLVersion(r->view, &version);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  // The interpreter owns the list from here on, so each return below needs no cleanup. Appending
  // afterwards is allowed because the result holds the one reference; Tcl refuses to change a
  // shared object.
  Tcl_SetObjResult(interp, list);
  if (api != 1 && api != 2) return TCL_OK;
  if (version < 300) {
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    // Skips blanks, then takes the run up to the next blank: "GL_A  GL_B " gives GL_A, then GL_B,
    // and the trailing blank gives length 0, which adds nothing. A null string from GL never
    // enters the loop.
    for (const char *p = all; p && *p;) {
      const size_t skip = std::strspn(p, " \t");
      p += skip;
      const size_t length = std::strcspn(p, " \t");
      if (length > 0)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p, Tcl_Size(length)));
      p += length;
    }
    return TCL_OK;
  }
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  // Reading the error here also clears it, so a context that doesn't know the query yields an
  // empty list instead of failing the command.
  if (glGetError() != GL_NO_ERROR || count < 1) return TCL_OK;
  for (GLint i = 0; i < count; i++) {
    const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (name && name[0]) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
  }
  return TCL_OK;
}

int cmdMaxTextureSize(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  GLint value = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
  return integerResult(interp, value);
}

// Asks for the image units a fragment shader can sample from, which can be more than the
// fixed-function pipeline's texture units. The value stays 0 if GL refuses the query.
int cmdMaxTextureUnits(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  GLint value = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &value);
  return integerResult(interp, value);
}

// ---- State, clearing and buffers ----

namespace {

// Flags take effect one at a time as they are read, so a bad word stops the loop but leaves the
// earlier ones changed: "fog bogus" switches fog and then reports the error.
int enableOrDisable(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool enable) {
  if (objc < 3) return wrongArgs(interp, objv, "flag ?flag ...?");
  for (int i = 2; i < objc; i++) {
    GLenum flag = 0;
    if (lookup(interp, objv[i], kFlags, "flag", &flag) != TCL_OK) return TCL_ERROR;
    if (enable) {
      glEnable(flag);
    } else {
      glDisable(flag);
    }
  }
  return TCL_OK;
}

}  // namespace

int cmdEnable(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return enableOrDisable(interp, objc, objv, true);
}

int cmdDisable(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return enableOrDisable(interp, objc, objv, false);
}

// Two commands in one: without a colour it clears the colour buffer with the stored clear colour,
// and with one it only stores that colour. A script that wants a new background has to call it
// twice, first with the colour and then without.
int cmdClearColor(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    glClear(GL_COLOR_BUFFER_BIT);
    return TCL_OK;
  }
  if (objc != 3) return wrongArgs(interp, objv, "?color?");
  float rgba[4];
  if (floatColour(interp, objv[2], rgba) != TCL_OK) return TCL_ERROR;
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  return TCL_OK;
}

// Works like cmdClearColor: no argument clears the depth buffer, an argument only sets the value
// the next clear will write. GL clamps that value to 0 to 1.
int cmdClearDepth(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    glClear(GL_DEPTH_BUFFER_BIT);
    return TCL_OK;
  }
  if (objc != 3) return wrongArgs(interp, objv, "?depth?");
  double depth = 0;
  if (Tcl_GetDoubleFromObj(interp, objv[2], &depth) != TCL_OK) return TCL_ERROR;
  glClearDepth(depth);
  return TCL_OK;
}

// Both buffers go in a single glClear, using the values last stored by cmdClearColor and
// cmdClearDepth.
int cmdClear(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) return wrongArgs(interp, objv, "?mask?");
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return TCL_OK;
}

// Without a view there is nothing to swap, so the commands issued so far are only pushed on to GL.
int cmdSwapBuffers(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  if (r->view) {
    ZynGPUView_swapBuffers(r->view);
  } else {
    glFlush();
  }
  return TCL_OK;
}

int cmdMakeCurrent(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) { return TCL_OK; }

// Puts the view's GL state back, for instance after other code has drawn in the same context. A
// widget without a view, or whose context can't be made current, is passed over without an error.
int cmdRestore(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  if (!r->view || ZynGPUView_makeCurrent(r->view) != 0) return TCL_OK;
  ZynGPUView_restoreGLState(r->view);
  // Has to follow the restore, so that the widget's own vertex array is the one left bound.
  if (r->vertexArray) glBindVertexArray(r->vertexArray);
  // Pairs with the makeCurrent above; an early return added between the two would have to call
  // this as well.
  ZynGPUView_leaveCurrent(r->view);
  return TCL_OK;
}

int cmdFlush(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glFlush();
  return TCL_OK;
}

int cmdFinish(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glFinish();
  return TCL_OK;
}

// Folds the stereo buffer names into plain front and back, so a mode naming one eye also works on
// a context without stereo: GL_BACK_LEFT becomes GL_BACK. Other values pass through unchanged and
// are left for glDrawBuffer to judge.
uint32_t drawBufferFor(uint32_t mode) {
  switch (mode) {
    case GL_FRONT_LEFT:
    case GL_FRONT_RIGHT:
    case GL_LEFT:
    case GL_RIGHT:
      return GL_FRONT;
    case GL_BACK_LEFT:
    case GL_BACK_RIGHT:
      return GL_BACK;
    default:
      return mode;
  }
}

// The mode is the numeric GL enum, not a word from a table.
int cmdDrawBuffer(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "mode");
  int mode = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) return TCL_ERROR;
  glDrawBuffer(drawBufferFor(GLenum(mode)));
  return TCL_OK;
}

int cmdBlendFunc(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 4) return wrongArgs(interp, objv, "srcmode destmode");
  GLenum source = 0, destination = 0;
  if (lookup(interp, objv[2], kSourceFactors, "sfactor", &source) != TCL_OK ||
      lookup(interp, objv[3], kDestinationFactors, "dfactor", &destination) != TCL_OK) {
    return TCL_ERROR;
  }
  glBlendFunc(source, destination);
  return TCL_OK;
}

int cmdTexMode(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "mode");
  GLenum mode = 0;
  if (lookup(interp, objv[2], kTexModes, "option", &mode) != TCL_OK) return TCL_ERROR;
  // The enum travels as a float, which is exact for values this small.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(mode));
  return TCL_OK;
}

int cmdTexColor(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "color");
  float rgba[4];
  if (floatColour(interp, objv[2], rgba) != TCL_OK) return TCL_ERROR;
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, rgba);
  return TCL_OK;
}

// Units are counted from 0 on the script side and from GL_TEXTURE0 in GL, so the offset is removed
// on the way out and added on the way in.
int cmdActiveTexture(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // If the query fails, unit keeps its 0, which is below GL_TEXTURE0, and the script gets -1
    // instead of a large negative number.
    return integerResult(interp, unit < GL_TEXTURE0 ? -1 : unit - GL_TEXTURE0);
  }
  if (objc != 3) return wrongArgs(interp, objv, "?unit?");
  int unit = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &unit) != TCL_OK) return TCL_ERROR;
  // A negative unit selects unit 0; one beyond the limit is left for GL to refuse.
  glActiveTexture(GL_TEXTURE0 + GLenum(unit < 0 ? 0 : unit));
  return TCL_OK;
}

// The word is tried first as a texture name the widget knows and only then as a number, so a known
// name made of digits wins over the GL name with that number. "0" unknown as a name binds texture
// 0, which unbinds.
int cmdBindTexture(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "texture");
  GLuint name = textureName(r, Tcl_GetString(objv[2]));
  if (name == 0) {
    int number = 0;
    // The null interpreter keeps Tcl's "expected integer" message out, as "texture not found"
    // describes the failure better.
    if (Tcl_GetIntFromObj(nullptr, objv[2], &number) != TCL_OK) {
      return fail(interp, "texture not found");
    }
    name = GLuint(number);
  }
  glBindTexture(GL_TEXTURE_2D, name);
  return TCL_OK;
}

// Saves the lighting group only: light and material parameters, colour material, and the enable
// flags for lighting and each light. A texture bound through cmdMaterial, the matrices and the
// normalize flag are not covered and survive cmdPopAttrib. The calls must be paired, or GL's
// attribute stack overflows or underflows.
int cmdPushAttrib(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glPushAttrib(GL_LIGHTING_BIT);
  return TCL_OK;
}

int cmdPopAttrib(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glPopAttrib();
  return TCL_OK;
}

// ---- Matrices and transforms ----

int cmdMatrixMode(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Without an argument the command goes back to the modelview matrix, a handy way to end a
  // stretch of projection or texture work.
  GLenum mode = GL_MODELVIEW;
  if (objc > 3) return wrongArgs(interp, objv, "?mode?");
  if (objc == 3 && lookup(interp, objv[2], kMatrixModes, "matrix mode", &mode) != TCL_OK) {
    return TCL_ERROR;
  }
  glMatrixMode(mode);
  return TCL_OK;
}

int cmdLoadIdentity(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glLoadIdentity();
  return TCL_OK;
}

// Acts on the stack that cmdMatrixMode last chose, so the matching pop needs the same mode. An
// overflow or underflow changes nothing and shows up as a GL error.
int cmdPush(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glPushMatrix();
  return TCL_OK;
}

int cmdPop(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glPopMatrix();
  return TCL_OK;
}

int cmdTranslate(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float v[3];
  if (vectorOrUsage(interp, objc, objv, 3, v, "vector") != TCL_OK) return TCL_ERROR;
  glTranslatef(v[0], v[1], v[2]);
  return TCL_OK;
}

int cmdScale(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float v[3];
  if (vectorOrUsage(interp, objc, objv, 3, v, "vector") != TCL_OK) return TCL_ERROR;
  glScalef(v[0], v[1], v[2]);
  return TCL_OK;
}

// The angle is in degrees, as glRotatef wants, and the axis is y unless -axis names another.
// cmdCameraRotate has a different default.
int cmdRotate(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float angle = 0, axis[3] = {0, 1, 0};
  if (angleOrUsage(interp, objc, objv, &angle, axis) != TCL_OK) return TCL_ERROR;
  glRotatef(angle, axis[0], axis[1], axis[2]);
  return TCL_OK;
}

namespace {

// Common body of cmdFrustum and cmdOrtho. The result goes into the widget's own matrix store and
// not into GL's current matrix, so unlike cmdTranslate and its kin it doesn't depend on the matrix
// mode.
int projection(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool frustum) {
  if (objc != 8) return wrongArgs(interp, objv, "left right bottom top near far");
  double v[6];
  // All six numbers are parsed before the matrix is touched, so a bad word leaves the old
  // projection whole.
  for (int i = 0; i < 6; i++) {
    if (Tcl_GetDoubleFromObj(interp, objv[2 + i], &v[i]) != TCL_OK) return TCL_ERROR;
  }
  float *m = r->matrices[2];
  if (frustum) {
    ZynGPU_matrixFrustum(m, nullptr, float(v[0]), float(v[1]), float(v[2]), float(v[3]),
                         float(v[4]), float(v[5]));
  } else {
    ZynGPU_matrixOrtho(m, nullptr, float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]),
                       float(v[5]));
  }
  return TCL_OK;
}

}  // namespace

int cmdFrustum(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return projection(r, interp, objc, objv, true);
}

int cmdOrtho(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return projection(r, interp, objc, objv, false);
}

// Reads the viewport back as a list of four without arguments, and sets it with four. The values
// are in pixels from the lower left corner; GL refuses a negative width or height.
int cmdViewport(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    Tcl_Obj *items[4];
    for (int i = 0; i < 4; i++) items[i] = Tcl_NewWideIntObj(v[i]);
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, items));
    return TCL_OK;
  }
  if (objc != 6) return wrongArgs(interp, objv, "x y width height");
  int v[4];
  for (int i = 0; i < 4; i++) {
    if (Tcl_GetIntFromObj(interp, objv[2 + i], &v[i]) != TCL_OK) return TCL_ERROR;
  }
  glViewport(v[0], v[1], v[2], v[3]);
  return TCL_OK;
}

// ---- Immediate mode and display lists ----

int primitiveOf(Tcl_Interp *interp, Tcl_Obj *word, uint32_t *mode) {
  // Gives code outside this unit the same primitive words, since the table itself has internal
  // linkage. mode is written only on success.
  GLenum value = 0;
  if (lookup(interp, word, kPrimitives, "flag", &value) != TCL_OK) return TCL_ERROR;
  *mode = value;
  return TCL_OK;
}

// Opens a primitive that stays open across script commands until cmdEnd. Between the two GL
// accepts little more than vertices and their attributes, and even glGetError is illegal there,
// which is why the state is recorded in insidePrimitive.
int cmdBegin(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "mode");
  GLenum mode = 0;
  if (lookup(interp, objv[2], kPrimitives, "flag", &mode) != TCL_OK) return TCL_ERROR;
  glBegin(mode);
  // A core context refuses glBegin and never opens the primitive.
  r->insidePrimitive = !ZynGPUView_isCoreProfile(r->view);
  return TCL_OK;
}

int cmdEnd(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glEnd();
  r->insidePrimitive = 0;
  return TCL_OK;
}

// Opens a new list and returns its id at once, while the list is still recording: the commands up
// to cmdListEnd are stored without being carried out. Lists can't be nested, so cmdListEnd has to
// come before the next begin.
int cmdListBegin(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  const GLuint id = glGenLists(1);
  if (id == 0) return fail(interp, "failed to generate a display list Id");
  glNewList(id, GL_COMPILE);
  return integerResult(interp, id);
}

int cmdListEnd(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) {
  glEndList();
  return TCL_OK;
}

namespace {

// Runs call on each id as soon as it is parsed, so a word that isn't a number stops the loop with
// the earlier ids already deleted or called.
template <typename Call>
int eachListId(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Call call) {
  if (objc < 3) return wrongArgs(interp, objv, "id ?id ...?");
  for (int i = 2; i < objc; i++) {
    int id = 0;
    if (Tcl_GetIntFromObj(interp, objv[i], &id) != TCL_OK) return TCL_ERROR;
    call(GLuint(id));
  }
  return TCL_OK;
}

}  // namespace

// Lists are deleted one by one because the ids needn't be consecutive. GL ignores an id that names
// no list.
int cmdListDelete(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return eachListId(interp, objc, objv, [](GLuint id) { glDeleteLists(id, 1); });
}

int cmdListCall(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return eachListId(interp, objc, objv, [](GLuint id) { glCallList(id); });
}

// A vertex takes the normal, texture coordinate and colour current at this moment, so scripts must
// set those before the vertex they belong to.
int cmdVertex(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float v[3];
  if (vectorOrUsage(interp, objc, objv, 3, v, "x y z") != TCL_OK) return TCL_ERROR;
  glVertex3f(v[0], v[1], v[2]);
  return TCL_OK;
}

int cmdNormal(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float v[3];
  if (vectorOrUsage(interp, objc, objv, 3, v, "x y z") != TCL_OK) return TCL_ERROR;
  glNormal3f(v[0], v[1], v[2]);
  return TCL_OK;
}

int cmdTexCoords(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float v[2];
  if (vectorOrUsage(interp, objc, objv, 2, v, "x y") != TCL_OK) return TCL_ERROR;
  glTexCoord2f(v[0], v[1]);
  return TCL_OK;
}

// The colour is parsed to four bytes, and glColor4ub maps 0 to 255 onto 0 to 1, so 255 is full
// intensity.
int cmdColor(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "color");
  uint8_t rgba[4];
  if (byteColour(interp, objv[2], rgba) != TCL_OK) return TCL_ERROR;
  glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
  return TCL_OK;
}

// ---- Client-array drawing ----

namespace {

// The arrays of one `element` call; whatever it holds is released with it.
struct ElementArrays {
  // Each is an owned reference obtained through rowsOf. Pass the struct by reference: an implicit
  // copy would hold the same pointers and release them a second time.
  ZynTensor *vertices = nullptr, *normals = nullptr, *texcoords = nullptr;
  std::vector<uint8_t> colours;  // four bytes per colour
  std::vector<GLushort> indices;
  bool haveColours = false, haveIndices = false;
  ~ElementArrays() {
    ZynTensor_release(vertices);
    ZynTensor_release(normals);
    ZynTensor_release(texcoords);
  }
};

// A rank-2 float tensor of the given column count, or the error.
int rowsOf(Tcl_Interp *interp, Tcl_Obj *value, int32_t columns, ZynTensor **out) {
  // The reference obtained here is the function's own: it is released on a mismatch and handed to
  // the caller through out on success.
  ZynTensor *t = tensorOf(interp, value, ZYN_TENSOR_FLOAT);
  if (!t) return TCL_ERROR;
  // The components of a row must lie next to each other, because GL's pointer calls can state the
  // gap between rows but not the one between columns. A 4 by 3 tensor with rows 16 bytes apart
  // therefore passes, while one whose floats within a row are 8 bytes apart doesn't.
  if (ZynTensor_getRank(t) != 2 || ZynTensor_getDim(t, 1) != columns ||
      ZynTensor_getStride(t, 1) != int32_t(sizeof(float)) ||
      !ZynTensor_getPointerv(t, 0, nullptr)) {
    ZynTensor_release(t);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected a tensor of %d columns", columns));
    return TCL_ERROR;
  }
  *out = t;
  return TCL_OK;
}

// The largest index must name a row of every given array.
bool inBounds(const ElementArrays &a, GLushort largest) {
  // Arrays that weren't given are skipped. Four rows allow indices 0 to 3, so a largest index of 4
  // is refused before GL could read past the end.
  for (ZynTensor *t : {a.vertices, a.normals, a.texcoords}) {
    if (t && largest >= ZynTensor_getDim(t, 0)) return false;
  }
  // Colours are stored four bytes each: 12 bytes make 3 colours, and index 2 is the last allowed.
  // An empty -colors list fails for any index, because haveColours is set even then.
  return !a.haveColours || largest < a.colours.size() / 4;
}

}  // namespace

int cmdElement(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) return wrongArgs(interp, objv, "mode ?options ...?");
  GLenum mode = 0;
  if (lookup(interp, objv[2], kPrimitives, "flag", &mode) != TCL_OK) return TCL_ERROR;
  static const char *const kOptions[] = {"-vertices", "-normals", "-texcoords",
                                         "-colors",   "-indices", nullptr};
  ElementArrays a;
  // Refusing a repeated option also protects ownership: a second -vertices would overwrite the
  // pointer to the first tensor, which would then never be released.
  bool seen[5] = {false, false, false, false, false};
  for (int i = 3; i < objc; i += 2) {
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, objv[i]);
    if (seen[option]) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("option %s given twice", kOptions[option]));
      return TCL_ERROR;
    }
    seen[option] = true;
    Tcl_Obj *value = objv[i + 1];
    switch (option) {
      case 0:
        if (rowsOf(interp, value, 3, &a.vertices) != TCL_OK) return TCL_ERROR;
        break;
      case 1:
        if (rowsOf(interp, value, 3, &a.normals) != TCL_OK) return TCL_ERROR;
        break;
      case 2:
        if (rowsOf(interp, value, 2, &a.texcoords) != TCL_OK) return TCL_ERROR;
        break;
      case 3: {
        Tcl_Size n = 0;
        Tcl_Obj **items = nullptr;
        if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) return TCL_ERROR;
        // Sized in full before the loop, so the addresses handed to byteColour stay valid while it
        // fills them.
        a.colours.resize(size_t(n) * 4);
        for (Tcl_Size k = 0; k < n; k++) {
          if (byteColour(interp, items[k], &a.colours[size_t(k) * 4]) != TCL_OK) return TCL_ERROR;
        }
        a.haveColours = true;
        break;
      }
      default: {
        Tcl_Size n = 0;
        Tcl_Obj **items = nullptr;
        if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) return TCL_ERROR;
        a.indices.resize(size_t(n));
        for (Tcl_Size k = 0; k < n; k++) {
          int index = 0;
          if (Tcl_GetIntFromObj(interp, items[k], &index) != TCL_OK) return TCL_ERROR;
          // Indices are drawn as GL_UNSIGNED_SHORT, so without this check 65536 would wrap to 0
          // and pass the bounds test as a different vertex.
          if (index < 0 || index > 65535) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("index %d out of range 0 to 65535", index));
            return TCL_ERROR;
          }
          a.indices[size_t(k)] = GLushort(index);
        }
        a.haveIndices = true;
        break;
      }
    }
  }
  if (!a.haveIndices || a.indices.empty()) return fail(interp, "null element");
  // Only the largest index needs testing, as the indices are unsigned and the list isn't empty
  // here. For 0 2 1 it is 2, so each array needs at least three rows.
  GLushort largest = 0;
  for (GLushort index : a.indices) largest = index > largest ? index : largest;
  if (!inBounds(a, largest)) return fail(interp, "indices out of bound");
  // Client arrays are refused while a vertex-array object other than 0 is bound, and from GL 3.0
  // on the view and the widget keep one bound: it is put back after the drawing.
  int32_t version = 0;
  // Older contexts have no such binding to query, and asking would leave a GL error behind. With
  // objects false boundArray stays 0 and nothing is rebound at the end.
  const bool objects = ZynGPUView_getGLVersion(r->view, &version) == 1 && version >= 300;
  GLint boundArray = 0;
  if (objects) {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundArray);
    if (boundArray) glBindVertexArray(0);
  }
  // A padded tensor keeps its rows apart by its row stride.
  auto pointer = [](ZynTensor *t) { return ZynTensor_getPointerv(t, 0, nullptr); };
  if (a.vertices) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, ZynTensor_getStride(a.vertices, 0), pointer(a.vertices));
  }
  if (a.normals) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, ZynTensor_getStride(a.normals, 0), pointer(a.normals));
  }
  if (a.texcoords) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, ZynTensor_getStride(a.texcoords, 0), pointer(a.texcoords));
  }
  if (a.haveColours) {
    glEnableClientState(GL_COLOR_ARRAY);
    // The stride of 0 means tightly packed, which holds because this buffer is built above with
    // four bytes per colour and no padding.
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.colours.data());
  }
  // GL reads client arrays during this call, so the tensors and vectors need to live only until it
  // returns.
  glDrawElements(mode, GLsizei(a.indices.size()), GL_UNSIGNED_SHORT, a.indices.data());
  // GL keeps the pointers after the arrays are released with this call's locals, so the client
  // states must go off again, or a later draw would read freed memory.
  if (a.vertices) glDisableClientState(GL_VERTEX_ARRAY);
  if (a.normals) glDisableClientState(GL_NORMAL_ARRAY);
  if (a.texcoords) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (a.haveColours) glDisableClientState(GL_COLOR_ARRAY);
  if (boundArray) glBindVertexArray(GLuint(boundArray));
  return TCL_OK;
}

// ---- Lights, materials and fog ----

int cmdLight(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) return wrongArgs(interp, objv, "?lightid? -option value ?-option value ...?");
  // The light id is optional and defaults to light 0. Setting parameters doesn't switch a light
  // on; that is done with the enable command.
  GLenum light = GL_LIGHT0;
  int first = 2;
  int id = 0;
  // With "3 -diffuse red" the light is GL_LIGHT3 and the options start at word 3. A number outside
  // 0 to 7 isn't taken as an id, so it is looked up as an option and rejected there.
  if (Tcl_GetIntFromObj(nullptr, objv[2], &id) == TCL_OK && id >= 0 && id <= 7) {
    light = GL_LIGHT0 + GLenum(id);
    first = 3;
  }
  Tcl_ResetResult(interp);
  // Each pair reaches GL as soon as it is read, so an error in a later one leaves the earlier
  // parameters set.
  for (int i = first; i < objc; i += 2) {
    GLenum parameter = 0;
    if (lookup(interp, objv[i], kLightOptions, "flag", &parameter) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= objc) return missingValue(interp, objv[i]);
    Tcl_Obj *value = objv[i + 1];
    switch (parameter) {
      case GL_AMBIENT:
      case GL_DIFFUSE:
      case GL_SPECULAR: {
        float rgba[4];
        if (floatColour(interp, value, rgba) != TCL_OK) return TCL_ERROR;
        glLightfv(light, parameter, rgba);
        break;
      }
      case GL_POSITION: {
        // w starts at 0, so a position of three numbers is a direction to a light infinitely far
        // away; a fourth number of 1 places the light at a point. GL transforms the position by
        // the modelview matrix current at this call, so the view must be set up first.
        float v[4] = {0, 0, 0, 0};
        if (tensorFloats(interp, value, 3, 4, v, nullptr) != TCL_OK) return TCL_ERROR;
        glLightfv(light, parameter, v);
        break;
      }
      case GL_SPOT_DIRECTION: {
        // Like the position, the spot direction is transformed by the modelview matrix of the
        // moment, so a light that should move with an object must be set again after each change.
        float v[3];
        if (tensorFloats(interp, value, 3, 3, v, nullptr) != TCL_OK) return TCL_ERROR;
        glLightfv(light, parameter, v);
        break;
      }
      // The remaining options are single numbers: spot exponent, cutoff and the three attenuation
      // factors. Their ranges are left to GL, which refuses a negative attenuation, for example.
      default: {
        double d = 0;
        if (Tcl_GetDoubleFromObj(interp, value, &d) != TCL_OK) return TCL_ERROR;
        glLightf(light, parameter, GLfloat(d));
        break;
      }
    }
  }
  return TCL_OK;
}

int cmdMaterial(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) return wrongArgs(interp, objv, "-option value ?-option value ...?");
  // Each call starts with the front face, and -side changes it only for the options after it:
  // "-diffuse red -side back -diffuse blue" makes the front red and the back blue.
  GLenum face = GL_FRONT;
  for (int i = 2; i < objc; i += 2) {
    GLenum parameter = 0;
    if (lookup(interp, objv[i], kMaterialOptions, "option", &parameter) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, objv[i]);
    Tcl_Obj *value = objv[i + 1];
    switch (parameter) {
      case kSide:
        if (lookup(interp, value, kSides, "side", &face) != TCL_OK) return TCL_ERROR;
        break;
      case kTexture: {
        // Only names the widget knows are accepted here; there is no fallback to a GL number as in
        // cmdBindTexture.
        const GLuint name = textureName(r, Tcl_GetString(value));
        if (name == 0) return fail(interp, "texture not found");
        glBindTexture(GL_TEXTURE_2D, name);
        break;
      }
      // Shininess is a single number and needs the scalar call; GL accepts 0 to 128.
      case GL_SHININESS: {
        double d = 0;
        if (Tcl_GetDoubleFromObj(interp, value, &d) != TCL_OK) return TCL_ERROR;
        glMaterialf(face, parameter, GLfloat(d));
        break;
      }
      default: {
        float rgba[4];
        if (floatColour(interp, value, rgba) != TCL_OK) return TCL_ERROR;
        glMaterialfv(face, parameter, rgba);
        break;
      }
    }
  }
  return TCL_OK;
}

int cmdFog(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) return wrongArgs(interp, objv, "-option value ?-option value ...?");
  // The fog follows the depth range stored in the widget, so it has to be set again after that
  // range changes.
  const double nearPlane = r->depthRange[4], farPlane = r->depthRange[5];
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_DENSITY, 0.6f);
  // Fog begins 70 percent of the way from the near to the far plane and is complete at the far
  // one: with planes at 1 and 11 it starts at 8 and ends at 11.
  glFogf(GL_FOG_START, GLfloat(nearPlane + 0.7 * (farPlane - nearPlane)));
  glFogf(GL_FOG_END, GLfloat(farPlane));
  // The stored colour has components from 0 to 255, and GL wants 0 to 1, hence the division: 51
  // becomes 0.2.
  const GLfloat colour[4] = {r->fogColor[0] / 255.0f, r->fogColor[1] / 255.0f,
                             r->fogColor[2] / 255.0f, r->fogColor[3] / 255.0f};
  glFogfv(GL_FOG_COLOR, colour);
  glHint(GL_FOG_HINT, GL_DONT_CARE);
  return TCL_OK;
}

// ---- The camera ----

int cmdNavigate(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]) { return TCL_OK; }

// Sets the position outright; it doesn't add to the old one. Two calls with 1 0 0 leave the camera
// at 1 0 0.
int cmdCameraMove(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 5) return wrongArgs(interp, objv, "x y z");
  double v[3];
  for (int i = 0; i < 3; i++) {
    if (Tcl_GetDoubleFromObj(interp, objv[2 + i], &v[i]) != TCL_OK) return TCL_ERROR;
  }
  // Runs only once all three words have parsed, so a bad one can't leave a half-moved camera. The
  // float and fixed-point copies must be written together, since they describe the same position.
  for (int i = 0; i < 3; i++) {
    r->cameraPosition[i] = float(v[i]);
    r->cameraPositionFixed[i] = fixedOf(r->cameraPosition[i]);
  }
  scheduleRedisplay(r);
  return TCL_OK;
}

// Unlike cmdCameraMove this accumulates: each call turns the matrix left by the one before, so two
// turns of 45 degrees about one axis make 90. The default axis is negative z. cmdCameraReset
// starts over.
int cmdCameraRotate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float angle = 0, axis[3] = {0, 0, -1};
  if (angleOrUsage(interp, objc, objv, &angle, axis) != TCL_OK) return TCL_ERROR;
  ZynGPU_matrixRotate(r->cameraMatrix, r->cameraMatrix, axis,
                      float(ZynGPU_degreesToRadians(angle)));
  // The fixed-point matrix is derived anew from the float one and not rotated by itself, so its
  // coarser rounding doesn't build up over many turns.
  ZynGPU_fixedMatrixFromFloat(r->cameraMatrixFixed, r->cameraMatrix);
  scheduleRedisplay(r);
  return TCL_OK;
}

// Resets the position and the rotation, each in both its float and fixed-point form, so that the
// two forms still agree.
int cmdCameraReset(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  for (int i = 0; i < 3; i++) {
    r->cameraPosition[i] = 0;
    r->cameraPositionFixed[i] = 0;
  }
  ZynGPU_matrixIdentity(r->cameraMatrix);
  ZynGPU_fixedMatrixIdentity(r->cameraMatrixFixed);
  scheduleRedisplay(r);
  return TCL_OK;
}

int32_t fixedOf(float value) {
  const double scaled = std::trunc(double(value) * 65536.0);
  // NaN fails both range tests below, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(scaled)) return 0;
  // Values from 32768 upwards don't fit and are held at the limit: 40000 scales to 2621440000 and
  // becomes INT32_MAX.
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return int32_t(scaled);
}

// ---- Glyph text ----

namespace {

ZynGPUGlyphText *glyphsOf(Scene *r) { return static_cast<ZynGPUGlyphText *>(r->glyphText); }

}  // namespace

// Creates the glyph object on first use and keeps it for later rounds. It comes before the other
// glyph commands, which do nothing, and report nothing, while there is no object.
int cmdGlyphPrepare(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  if (!r->glyphText) r->glyphText = ZynGPUGlyphText_new();
  ZynGPUGlyphText_setText(glyphsOf(r), nullptr, 0);
  return TCL_OK;
}

int cmdGlyphText(Scene *r, Tcl_Interp *, int objc, Tcl_Obj *const objv[]) {
  if (!r->glyphText) return TCL_OK;
  // Every word after the subcommand is handed over by its own call, in order.
  for (int i = 2; i < objc; i++) ZynGPUGlyphText_setText(glyphsOf(r), Tcl_GetString(objv[i]), 1);
  return TCL_OK;
}

int cmdGlyphUse(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  if (r->glyphText) ZynGPUGlyphText_useProgram(glyphsOf(r));
  return TCL_OK;
}

// Rendering doesn't select the program itself here; that is a separate step in cmdGlyphUse.
int cmdGlyphDraw(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  if (r->glyphText) ZynGPUGlyphText_render(glyphsOf(r));
  return TCL_OK;
}

int cmdGlyphRelease(Scene *r, Tcl_Interp *, int, Tcl_Obj *const[]) {
  releaseGlyphs(r);
  return TCL_OK;
}

// Clearing the pointer makes a second release harmless and lets cmdGlyphPrepare build a new object
// afterwards.
void releaseGlyphs(Scene *r) {
  if (!r->glyphText) return;
  ZynGPUGlyphText_delete(glyphsOf(r));
  r->glyphText = nullptr;
}

// ---- The picture into a Tk photo ----

int cmdTakePhoto(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "name");
  const char *name = Tcl_GetString(objv[2]);
  // The photo must exist already; the name is checked before any pixel is read.
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
  if (!photo) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("image \"%s\" doesn't exist or is not a photo image", name));
    return TCL_ERROR;
  }
  // No more than the surface holds is read.
  int width = r->width, height = r->height;
  if (r->view) {
    const int sw = ZynGPUView_getSurfaceWidth(r->view), sh = ZynGPUView_getSurfaceHeight(r->view);
    // The widget's size and the surface's can differ. With a widget of 400 by 300 on a surface of
    // 380 by 300, 380 by 300 is read; pixels outside the surface would be undefined.
    width = width < sw ? width : sw;
    height = height < sh ? height : sh;
  }
  // A zero or negative size has to stop here, because the casts to size_t below would turn a
  // negative one into a huge allocation.
  if (width <= 0 || height <= 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid picture size %dx%d", width, height));
    return TCL_ERROR;
  }
  const size_t pitch = size_t(width) * 4;
  const size_t bytes = pitch * size_t(height);
  auto *pixels = static_cast<unsigned char *>(ZynMem_alloc(bytes));
  if (!pixels) return fail(interp, "not enough memory for the picture");
  // This group holds the read buffer, so the glPopAttrib at the end undoes the glReadBuffer below.
  glPushAttrib(GL_PIXEL_MODE_BIT);
  // The picture last drawn: a double-buffered widget swapped it out of its back buffer, whose
  // copy stays there (the front buffer of Mesa's software GLX reads back empty).
  if (r->doubleBuffer) glReadBuffer(GL_BACK);
  // Pixel-store settings are client state, which glPushAttrib doesn't cover, so they need their
  // own push. The values set next give plain packed rows matching pitch; a row length or skip left
  // by other code could make GL write outside the buffer.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_SWAP_BYTES, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPopClientAttrib();
  // GL's rows come bottom-up; the photo's go top-down.
  std::vector<unsigned char> row(pitch);
  // Swaps rows from both ends towards the middle through one spare row: with a height of 5 it
  // swaps 0 with 4 and 1 with 3, and row 2 stays where it is.
  for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
    unsigned char *a = pixels + size_t(top) * pitch, *b = pixels + size_t(bottom) * pitch;
    std::memcpy(row.data(), a, pitch);
    std::memcpy(a, b, pitch);
    std::memcpy(b, row.data(), pitch);
  }
  Tk_PhotoImageBlock block;
  block.pixelPtr = pixels;
  block.width = width;
  block.height = height;
  block.pitch = int(pitch);
  block.pixelSize = 4;
  // Byte positions of red, green, blue and alpha within a pixel, in the order GL_RGBA wrote them.
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // COMPOSITE_SET replaces what the photo held, alpha included, where an overlay would blend
  // translucent pixels with the old picture. The code is kept so that the cleanup below also runs
  // when Tk fails.
  const int code =
      Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
  // Tk has copied the block into the photo's own storage by now, so the buffer can go.
  ZynMem_free(pixels);
  glPopAttrib();
  return code;
}

}  // namespace scene::detail
