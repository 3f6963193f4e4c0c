// Shader programs of a scene widget (program create, delete, use and their description),
// uniforms set from Tcl values (binduniform) and per-vertex attributes drawn from tensors through
// the widget's attribute buffer (bindattribute). The widget's context is current throughout.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene_internal.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace scene::detail {
namespace {

constexpr const char *kSource = "framework/scene/lang/tcl/src/shader/shader";

// The numbers handed in are literals at the call sites, so moving code does not change what a
// message reports. Nothing is returned, so a caller carries on whatever the check finds.
void checkAt(int line) { ZynGPU_checkGLError("GL error in scene at %s:%d", kSource, line); }

// Returns TCL_ERROR so that a command can set its message and leave in one statement. The message
// may be a fresh object, since the interpreter's result takes the reference.
int fail(Tcl_Interp *interp, Tcl_Obj *message) {
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

int fail(Tcl_Interp *interp, const char *message) {
  return fail(interp, Tcl_NewStringObj(message, -1));
}

// A program of the widget: its two shaders and the program (0 = none).
struct Program {
  // 0 in vertex or fragment means that stage was not given or did not compile. programCreate
  // zeroes the record first, so freeProgram can run on it at any stage of construction.
  GLuint vertex, fragment, program;
};

// Asks the context rather than the Scene, so the uniform, attribute and describe commands act on
// whatever program was last made current, including one selected by its bare GL number.
GLuint currentProgram() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  return GLuint(program);
}

// The info log of a shader or program into the interpreter's error information.
template <typename Length, typename Log>
void appendLog(Tcl_Interp *interp, GLuint name, Length length, Log log) {
  // Length and log must be the matching pair of GL functions, both for shaders or both for
  // programs, because name is interpreted by them.
  GLint size = 0;
  length(name, GL_INFO_LOG_LENGTH, &size);
  // GL counts the terminating NUL in this length, so 1 is an empty log and 0 is no log.
  if (size <= 1) return;
  std::vector<char> text(size_t(size) + 1, '\0');
  log(name, size, nullptr, text.data());
  if (interp) Tcl_AppendObjToErrorInfo(interp, Tcl_NewStringObj(text.data(), -1));
}

// A compiled shader of the type from the header (when not empty) and the source; 0 for no source
// or a failure (the result then says which shader failed).
GLuint compile(Tcl_Interp *interp, GLenum type, const char *header, const char *source,
               bool *failed) {
  *failed = false;
  // An absent stage is not an error: 0 comes back with *failed still false, which is how
  // programCreate tells it from source that did not compile.
  if (!source || !source[0]) return 0;
  const GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  const bool withHeader = header && header[0];
  // A zero return is success. The optional header goes in as a separate string ahead of the
  // source, and its count is 0 when there is none.
  if (ZynGPU_compileShader(shader, type, withHeader ? 1 : 0, withHeader ? &header : nullptr,
                           nullptr, 1, &source, nullptr) == 0) {
    return shader;
  }
  if (interp) Tcl_ResetResult(interp);
  const char *sources[2] = {header, source};
  // sources + 1 skips the header slot, so without a header only the source itself is logged.
  ZynGPU_logShaderSources(withHeader ? 2 : 1, withHeader ? sources : sources + 1, nullptr);
  // The log has to be read before the shader is deleted below, and the short result message is set
  // after it.
  appendLog(interp, shader, glGetShaderiv, glGetShaderInfoLog);
  if (interp) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s shader compilation failed",
                                           type == GL_VERTEX_SHADER ? "vertex" : "fragment"));
  }
  glDeleteShader(shader);
  *failed = true;
  return 0;
}

// Frees the record and, when gl is true, its GL objects, which needs the owning context to be
// current. With gl false no GL call is made and only the memory goes.
void freeProgram(Program *p, bool gl) {
  if (gl) {
    // When a compile fails at least one shader is 0, so cleanup before glCreateProgram never
    // reaches the detach with a program that does not exist yet.
    if (p->vertex && p->fragment) {
      glDetachShader(p->program, p->vertex);
      glDetachShader(p->program, p->fragment);
    }
    // GL only marks a program for deletion while it is current, so deleting the one in use leaves
    // it working until another is selected.
    if (p->program) glDeleteProgram(p->program);
    if (p->vertex) glDeleteShader(p->vertex);
    if (p->fragment) glDeleteShader(p->fragment);
  }
  ZynMem_free(p);
}

// Parses all options before allocating anything, then compiles, links and registers the record.
// Until addObject succeeds the record belongs to this function, so each later error path must call
// freeProgram.
int programCreate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The order fixes the slots of texts: -vertex is 0, -vertexheader 1, -fragment 2,
  // -fragmentheader 3. The table must be static because Tcl caches its address inside the argument
  // objects.
  static const char *const kOptions[] = {
      "-vertex",   "-vertexheader",   "-fragment", "-fragmentheader",
      "-geometry", "-geometryheader", nullptr};
  Tcl_ResetResult(interp);
  const char *texts[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int i = 3; i < objc; i += 2) {
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) {
      return fail(interp, Tcl_ObjPrintf("missing value after %s option", kOptions[option]));
    }
    // The string is borrowed from the argument object and is not copied. If an option is repeated,
    // the last value wins.
    texts[option] = Tcl_GetString(objv[i + 1]);
  }
  auto *p = static_cast<Program *>(ZynMem_calloc(1, sizeof(Program)));
  if (!p) return TCL_ERROR;
  bool failed = false;
  p->vertex = compile(interp, GL_VERTEX_SHADER, texts[1], texts[0], &failed);
  // Skipped after a vertex failure, both to keep that error message and because compile would
  // reset failed to false.
  if (!failed) p->fragment = compile(interp, GL_FRAGMENT_SHADER, texts[3], texts[2], &failed);
  if (failed) {
    freeProgram(p, true);
    return TCL_ERROR;
  }
  p->program = glCreateProgram();
  // Only the stages that were given are attached; whether that set makes a usable program is left
  // to the link.
  if (p->vertex) glAttachShader(p->program, p->vertex);
  if (p->fragment) glAttachShader(p->program, p->fragment);
  glLinkProgram(p->program);
  GLint linked = 0;
  glGetProgramiv(p->program, GL_LINK_STATUS, &linked);
  if (!linked) {
    appendLog(interp, p->program, glGetProgramiv, glGetProgramInfoLog);
    freeProgram(p, true);
    Tcl_ResetResult(interp);
    return TCL_ERROR;
  }
  const std::string name = addObject(r->programs, "prog", p);
  // An empty name means the record was not stored, so it is still ours to free. After success it
  // must be released through the table's name.
  if (name.empty()) {
    freeProgram(p, true);
    return fail(interp, "internal allocation error");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

Tcl_Obj *invalidProgram(Tcl_Obj *name) {
  return Tcl_ObjPrintf("invalid program  \"%s\"", Tcl_GetString(name));
}

// The record is taken out of the table and freed here, so its name stops resolving and the pointer
// must not be kept elsewhere.
int programDelete(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 3, objv, "program");
    return TCL_ERROR;
  }
  auto *p = static_cast<Program *>(takeObject(r->programs, Tcl_GetString(objv[3])));
  if (!p) return fail(interp, invalidProgram(objv[3]));
  freeProgram(p, true);
  return TCL_OK;
}

// Accepts a registered name, a bare GL program number, or nothing. A missing or empty argument
// leaves program at 0, which makes no program current.
int programUse(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc > 4) {
    Tcl_WrongNumArgs(interp, 3, objv, "?program?");
    return TCL_ERROR;
  }
  GLuint program = 0;
  const char *name = objc == 4 ? Tcl_GetString(objv[3]) : "";
  if (name[0]) {
    // Registered names are tried first, so a number is considered only when no program has that
    // name. An argument of 7 then selects GL program 7.
    if (auto *p = static_cast<Program *>(findObject(r->programs, name))) {
      program = p->program;
    } else {
      int number = 0;
      // The null interpreter keeps Tcl's own integer error out of the result, so the user sees the
      // invalid program message instead.
      if (Tcl_GetIntFromObj(nullptr, objv[3], &number) != TCL_OK) {
        return fail(interp, invalidProgram(objv[3]));
      }
      program = GLuint(number);
    }
  }
  glUseProgram(program);
  checkAt(428);
  return TCL_OK;
}

// These words are what scripts see in the uniforms and attributes lists. A type without a case,
// such as GL_FLOAT_MAT2x3, reads as unknown.
const char *typeName(GLenum type) {
  switch (type) {
    case GL_FLOAT:
      return "float";
    case GL_INT:
      return "int";
    case GL_UNSIGNED_INT:
      return "uint";
    case GL_FLOAT_VEC2:
      return "vec2";
    case GL_FLOAT_VEC3:
      return "vec3";
    case GL_FLOAT_VEC4:
      return "vec4";
    case GL_INT_VEC2:
      return "ivec2";
    case GL_INT_VEC3:
      return "ivec3";
    case GL_INT_VEC4:
      return "ivec4";
    case GL_BOOL:
      return "bool";
    case GL_BOOL_VEC2:
      return "bvec2";
    case GL_BOOL_VEC3:
      return "bvec3";
    case GL_BOOL_VEC4:
      return "bvec4";
    case GL_FLOAT_MAT2:
      return "mat2x2";
    case GL_FLOAT_MAT3:
      return "mat3x3";
    case GL_FLOAT_MAT4:
      return "mat4x4";
    case GL_SAMPLER_2D:
      return "sampler2d";
    case GL_SAMPLER_CUBE:
      return "cubetexture";
    default:
      return "unknown";
  }
}

// Returns one sublist per active variable: name, type word, array size and location. A single mat4
// called mvp at location 0 gives {mvp mat4x4 1 0}.
int programDescribe(Tcl_Interp *interp, bool uniforms) {
  Tcl_ResetResult(interp);
  const GLuint program = currentProgram();
  if (program == 0) return fail(interp, "invalid program");
  GLint count = 0, longest = 0;
  glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
  glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH,
                 &longest);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  // Set as the result before it is filled, so a program with no variables yields an empty list.
  // The result holds the only reference, which matters because Tcl refuses to append to a shared
  // list.
  Tcl_SetObjResult(interp, list);
  if (count <= 0 || longest <= 0) return TCL_OK;
  std::vector<char> name(size_t(longest) + 1);
  for (GLint i = 0; i < count; i++) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    if (uniforms) {
      glGetActiveUniform(program, GLuint(i), longest, &length, &size, &type, name.data());
    } else {
      glGetActiveAttrib(program, GLuint(i), longest, &length, &size, &type, name.data());
    }
    if (type == 0 || length < 1) continue;
    // length excludes the terminator, while longest includes it, so this index stays inside the
    // buffer of longest + 1 characters.
    name[size_t(length)] = '\0';
    // The loop index is not the location, so it is looked up by name. Active variables without a
    // location, such as GL built-ins, are listed with -1.
    const GLint location = uniforms ? glGetUniformLocation(program, name.data())
                                    : glGetAttribLocation(program, name.data());
    Tcl_Obj *entry[4] = {Tcl_NewStringObj(name.data(), length),
                         Tcl_NewStringObj(typeName(type), -1), Tcl_NewWideIntObj(size),
                         Tcl_NewWideIntObj(location)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, entry));
  }
  return TCL_OK;
}

}  // namespace

// Lets code outside this file free a stored record through a plain pointer, as Program itself is
// local to it. The gl flag has the same meaning as in freeProgram.
void releaseProgram(void *record, bool gl) { freeProgram(static_cast<Program *>(record), gl); }

int cmdProgram(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The order must match the case labels below. Flag 0 in the lookup lets Tcl accept unique
  // abbreviations: un means uniforms, but u is ambiguous with use.
  static const char *const kSubcommands[] = {"create",   "delete",     "use",
                                             "uniforms", "attributes", nullptr};
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "command ?arg arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[2], kSubcommands, "option", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (index) {
    case 0:
      return programCreate(r, interp, objc, objv);
    case 1:
      return programDelete(r, interp, objc, objv);
    case 2:
      return programUse(r, interp, objc, objv);
    // Indexes 3 and 4 both land here; the comparison with 3 picks uniforms, and 4 gives
    // attributes.
    default:
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 3, objv, nullptr);
        return TCL_ERROR;
      }
      return programDescribe(interp, index == 3);
  }
}

// ---- binduniform ----

namespace {

// The value as a tensor of the element type with the shape a uniform of rows x columns (rows 0:
// a scalar or vector) and array size n takes; null with the message set.
ZynTensor *shaped(Tcl_Interp *interp, Tcl_Obj *value, int32_t type, int32_t rows, int32_t columns,
                  int32_t n) {
  // The tensor is held from here on: each failure below releases it, and on success the caller
  // must.
  ZynTensor *t = tensorOf(interp, value, type);
  if (!t) return nullptr;
  // The accepted shapes, longest first: the leading 1s may be left out when n is 1.
  std::vector<int32_t> shape;
  // Worked shapes: a single vec3 gives {1,3}, a single mat4 {1,4,4}, float[5] {5}, vec3[5] {5,3}
  // and mat4[5] {5,4,4}.
  if (n > 1 || rows > 0 || columns > 1) shape.push_back(n);
  if (rows > 0) shape.push_back(rows);
  if (columns > 1 || rows > 0) shape.push_back(columns);
  // A single scalar pushes nothing above, so its shape is set here. With the shortening below,
  // both a one-element list and a rank 0 value are accepted.
  if (n == 1 && columns == 1 && rows == 0) shape = {1};
  const int32_t rank = ZynTensor_getRank(t);
  // With n = 1, one rank less (without the leading 1) is the other accepted form.
  std::vector<int32_t> expected = shape;
  // For a single vec3 a rank 1 value drops the leading 1 and is checked against {3}. Arrays keep
  // their count, so vec3[5] takes only rank 2.
  if (n == 1 && rank == int32_t(shape.size()) - 1) expected.erase(expected.begin());
  if (rank != int32_t(expected.size())) {
    // A single uniform names its short form: a list of numbers, or rows of them.
    const int want = n == 1 && shape.size() > 1 ? int(shape.size()) - 1 : int(shape.size());
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("invalid rank, expected %d but got %d", want, int(rank)));
    ZynTensor_release(t);
    return nullptr;
  }
  for (int32_t d = 0; d < rank; d++) {
    if (ZynTensor_getDim(t, d) != expected[size_t(d)]) {
      Tcl_SetObjResult(interp,
                       Tcl_ObjPrintf("invalid dimension %d, expected %d but got %d", int(d),
                                     int(expected[size_t(d)]), int(ZynTensor_getDim(t, d))));
      ZynTensor_release(t);
      return nullptr;
    }
  }
  return t;
}

// The tensor's elements, packed (a padded tensor is read element by element).
template <typename T>
std::vector<T> elementsOf(ZynTensor *t) {
  // Starting from 1 makes a rank 0 tensor yield one element, and a dimension of 0 yield none.
  int64_t count = 1;
  const int32_t rank = ZynTensor_getRank(t);
  for (int32_t d = 0; d < rank; d++) count *= ZynTensor_getDim(t, d);
  std::vector<T> out(static_cast<size_t>(count));
  if (ZynTensor_isContiguous(t)) {
    // T must have the size and kind of the tensor's element type, since the bytes are copied
    // without conversion.
    std::memcpy(out.data(), ZynTensor_getPointerv(t, 0, nullptr), out.size() * sizeof(T));
    return out;
  }
  std::vector<int32_t> index(size_t(rank), 0);
  for (size_t k = 0; k < out.size(); k++) {
    std::memcpy(&out[k], ZynTensor_getPointerv(t, rank, index.data()), sizeof(T));
    // Advances the index like an odometer, last dimension fastest. For 2 x 3 the order is 0,0 0,1
    // 0,2 1,0 and so on, which gives the same row-major order as the contiguous copy.
    for (int32_t d = rank - 1; d >= 0; d--) {
      if (++index[size_t(d)] < ZynTensor_getDim(t, d)) break;
      index[size_t(d)] = 0;
    }
  }
  return out;
}

// Describes how a GL uniform type maps to a Tcl value. rows is 0 for scalars and vectors. For
// matrices a row of the value is a GLSL column, so GL_FLOAT_MAT2x3 takes two rows of three
// numbers.
struct UniformShape {
  GLenum type;
  bool integer;
  int32_t rows, columns;
};

// cmdBindUniform rejects types not listed here, samplers aside. A type added here also needs a
// case in setUniform, and its integer flag must agree with the branch chosen there.
constexpr UniformShape kUniformShapes[] = {
    {GL_INT, true, 0, 1},           {GL_BOOL, true, 0, 1},          {GL_FLOAT, false, 0, 1},
    {GL_FLOAT_VEC2, false, 0, 2},   {GL_FLOAT_VEC3, false, 0, 3},   {GL_FLOAT_VEC4, false, 0, 4},
    {GL_INT_VEC2, true, 0, 2},      {GL_BOOL_VEC2, true, 0, 2},     {GL_INT_VEC3, true, 0, 3},
    {GL_BOOL_VEC3, true, 0, 3},     {GL_INT_VEC4, true, 0, 4},      {GL_BOOL_VEC4, true, 0, 4},
    {GL_FLOAT_MAT2, false, 2, 2},   {GL_FLOAT_MAT3, false, 3, 3},   {GL_FLOAT_MAT4, false, 4, 4},
    {GL_FLOAT_MAT2x3, false, 2, 3}, {GL_FLOAT_MAT2x4, false, 2, 4}, {GL_FLOAT_MAT3x2, false, 3, 2},
    {GL_FLOAT_MAT3x4, false, 3, 4}, {GL_FLOAT_MAT4x2, false, 4, 2}, {GL_FLOAT_MAT4x3, false, 4, 3},
};

// Expects a tensor already checked by shaped, and acts on the current program, as glUniform calls
// do. n is the number of array elements, 1 for a plain uniform.
void setUniform(GLenum type, GLint location, GLsizei n, ZynTensor *t) {
  // Must cover each type marked integer in kUniformShapes; one left out would have its integer
  // bits read as floats. Booleans go through the integer calls, where GL treats nonzero as true.
  if (type == GL_INT || type == GL_BOOL || type == GL_INT_VEC2 || type == GL_BOOL_VEC2 ||
      type == GL_INT_VEC3 || type == GL_BOOL_VEC3 || type == GL_INT_VEC4 || type == GL_BOOL_VEC4) {
    const std::vector<GLint> v = elementsOf<GLint>(t);
    switch (type) {
      case GL_INT:
      case GL_BOOL:
        glUniform1iv(location, n, v.data());
        break;
      case GL_INT_VEC2:
      case GL_BOOL_VEC2:
        glUniform2iv(location, n, v.data());
        break;
      case GL_INT_VEC3:
      case GL_BOOL_VEC3:
        glUniform3iv(location, n, v.data());
        break;
      // Only GL_INT_VEC4 and GL_BOOL_VEC4 are left here, so a new integer type needs its own case.
      default:
        glUniform4iv(location, n, v.data());
        break;
    }
    return;
  }
  const std::vector<GLfloat> v = elementsOf<GLfloat>(t);
  switch (type) {
    case GL_FLOAT:
      glUniform1fv(location, n, v.data());
      break;
    case GL_FLOAT_VEC2:
      glUniform2fv(location, n, v.data());
      break;
    case GL_FLOAT_VEC3:
      glUniform3fv(location, n, v.data());
      break;
    case GL_FLOAT_VEC4:
      glUniform4fv(location, n, v.data());
      break;
    case GL_FLOAT_MAT2:
      // GL_FALSE means no transpose: GL reads the numbers column by column, so the first row of
      // the Tcl value becomes the first column in GLSL.
      glUniformMatrix2fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT3:
      glUniformMatrix3fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT4:
      glUniformMatrix4fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT2x3:
      glUniformMatrix2x3fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT2x4:
      glUniformMatrix2x4fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT3x2:
      glUniformMatrix3x2fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT3x4:
      glUniformMatrix3x4fv(location, n, GL_FALSE, v.data());
      break;
    case GL_FLOAT_MAT4x2:
      glUniformMatrix4x2fv(location, n, GL_FALSE, v.data());
      break;
    // Stands for GL_FLOAT_MAT4x3, the one remaining float type in the table.
    default:
      glUniformMatrix4x3fv(location, n, GL_FALSE, v.data());
      break;
  }
}

}  // namespace

int cmdBindUniform(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 2, objv, "name value");
    return TCL_ERROR;
  }
  const GLuint program = currentProgram();
  if (program == 0) return fail(interp, "no current program");
  Tcl_Size nameLength = 0;
  const char *name = Tcl_GetStringFromObj(objv[2], &nameLength);
  const GLint location = glGetUniformLocation(program, name);
  // GL also gives -1 for a uniform that is declared but unused, since the linker may drop it.
  if (location == -1) return fail(interp, Tcl_ObjPrintf("uniform \"%s\" not found", name));
  // The active uniform of that name; an array is reported as "name[0]" and found under both.
  GLint count = 0, longest = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  std::vector<char> active(size_t(longest > 0 ? longest : 1) + 1);
  GLenum type = 0;
  GLint size = 0;
  bool found = false;
  for (GLint i = 0; i < count && !found; i++) {
    GLsizei length = 0;
    glGetActiveUniform(program, GLuint(i), longest, &length, &size, &type, active.data());
    const std::string reported(active.data(), size_t(length > 0 ? length : 0));
    // Binding lights matches a reported lights[0]: the last 3 of its 9 characters are cut and the
    // other 6 compared. A later element such as lights[2] matches neither form and ends as not
    // active.
    found = reported == name ||
            (reported.size() > 3 && reported.compare(reported.size() - 3, 3, "[0]") == 0 &&
             reported.compare(0, reported.size() - 3, name) == 0 &&
             size_t(nameLength) == reported.size() - 3);
  }
  // found must be tested along with the rest, because after a search without a match type and size
  // still hold the last uniform looked at.
  if (!found || type == 0 || size < 1) {
    return fail(interp, Tcl_ObjPrintf("uniform \"%s\" not active", name));
  }
  if (type == GL_SAMPLER_2D) {
    const GLuint texture = textureName(r, Tcl_GetString(objv[3]));
    if (texture == 0) return fail(interp, "no such texture");
    // The texture goes to whichever unit is active now, so a script using several samplers has to
    // change the active unit between the calls or they share one.
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    if (unit < GL_TEXTURE0) unit = GL_TEXTURE0;
    glActiveTexture(GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    // The sampler takes the unit's index, not its enum: with GL_TEXTURE0 + 2 active the value
    // stored is 2.
    glUniform1i(location, unit - GL_TEXTURE0);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (type == GL_SAMPLER_CUBE) return fail(interp, "uniform of type GL_SAMPLER_CUBE not supported");
  for (const UniformShape &u : kUniformShapes) {
    if (u.type != type) continue;
    // size is the array length GL reports, so a whole array must be supplied at once. On failure
    // shaped has already set the message and released the tensor.
    ZynTensor *t = shaped(interp, objv[3], u.integer ? ZYN_TENSOR_INT : ZYN_TENSOR_FLOAT, u.rows,
                          u.columns, size);
    if (!t) return TCL_ERROR;
    setUniform(type, location, size, t);
    ZynTensor_release(t);
    return TCL_OK;
  }
  return fail(interp, "uniform of unsupported type");
}

// ---- bindattribute ----

namespace {

// One vertex attribute of a draw: size is the bytes reserved for it in the shared buffer, offset
// is where they start, and stride is the bytes from one vertex to the next.
struct Attribute {
  ZynTensor *tensor = nullptr;
  GLint location = -1;
  int32_t vertices = 0, components = 0, stride = 0;
  int64_t size = 0, offset = 0;
};

// The attributes of one call; their tensors go with it.
struct AttributeSet {
  std::vector<Attribute> entries;
  ~AttributeSet() {
    for (Attribute &a : entries) ZynTensor_release(a.tensor);
  }
};

// Fills in the layout from the tensor's rank. Ranks above 2 keep the zero defaults, and with size
// 0 the draw loop passes over them.
void shapeOf(Attribute &a) {
  ZynTensor *t = a.tensor;
  switch (ZynTensor_getRank(t)) {
    case 0:
      a.vertices = 1, a.components = 1, a.stride = 0, a.size = 4;
      break;
    case 1:
      // A flat list is one vertex: three numbers give 3 components, a stride of 12 and 12 bytes.
      a.vertices = 1, a.components = ZynTensor_getDim(t, 0);
      a.stride = a.components * 4;
      a.size = a.stride;
      break;
    case 2:
      a.vertices = ZynTensor_getDim(t, 0), a.components = ZynTensor_getDim(t, 1);
      // Rows keep the tensor's own stride so they can be uploaded in one block. A 100 x 3 float
      // tensor takes 1200 bytes with a stride of 12, or 1600 if rows are padded to 16.
      a.stride = ZynTensor_getStride(t, 0);
      a.size = int64_t(a.vertices) * a.stride;
      break;
    default:
      break;
  }
}

}  // namespace

// Resolves all attributes first, then sizes the buffer, uploads, draws and disables the arrays
// again. A bad name or value therefore returns before the buffer is touched.
int cmdBindAttribute(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "mode ?name value ...?");
    return TCL_ERROR;
  }
  // Guarantees that each name has a value, which the loop relies on when it reads objv[i + 1].
  if ((objc - 3) % 2 != 0) {
    Tcl_WrongNumArgs(interp, 2, objv, "mode name value ?name value ...?");
    return TCL_ERROR;
  }
  GLenum mode = 0;
  if (primitiveOf(interp, objv[2], &mode) != TCL_OK) return TCL_ERROR;
  const GLuint program = currentProgram();
  if (program == 0) return fail(interp, "no current program");
  AttributeSet set;
  int64_t total = 0;
  for (int i = 3; i < objc; i += 2) {
    Attribute a;
    const char *name = Tcl_GetString(objv[i]);
    a.location = glGetAttribLocation(program, name);
    if (a.location == -1) return fail(interp, Tcl_ObjPrintf("attribute \"%s\" not found", name));
    a.tensor = tensorOf(interp, objv[i + 1], ZYN_TENSOR_FLOAT);
    if (!a.tensor) return fail(interp, "no such vector");
    shapeOf(a);
    // Attributes lie one after another: 100 x 3 positions take bytes 0 to 1199, and the next
    // attribute starts at 1200.
    a.offset = total;
    total += a.size;
    // The set owns the tensor only from here, so nothing between obtaining it and this line may
    // return.
    set.entries.push_back(a);
  }
  // The buffer is created on first use and kept in the Scene, so later calls reuse the same name.
  if (!r->attributeBuffer) glGenBuffers(1, &r->attributeBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, r->attributeBuffer);
  checkAt(929);
  // The null pointer allocates storage without filling it, replacing the previous call's contents.
  // It must come before the partial uploads, which need the full size in place.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(total), nullptr, GL_STATIC_DRAW);
  checkAt(937);
  r->attributeBufferSize = int(total);
  if (set.entries.empty()) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "invalid number of elements in draw");
  } else {
    int32_t count = -1;
    for (Attribute &a : set.entries) {
      if (a.size <= 0) continue;
      // The last row of a padded tensor may end before its stride does.
      const int64_t bytes = ZynTensor_getByteSize(a.tensor);
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(a.offset),
                      GLsizeiptr(bytes < a.size ? bytes : a.size),
                      ZynTensor_getPointerv(a.tensor, 0, nullptr));
      glEnableVertexAttribArray(GLuint(a.location));
      checkAt(965);
      // With a buffer bound, GL takes the last argument as a byte offset into it and remembers
      // that buffer for the attribute, so the binding must still be in place here.
      glVertexAttribPointer(GLuint(a.location), a.components, GL_FLOAT, GL_FALSE, a.stride,
                            reinterpret_cast<const void *>(a.offset));
      checkAt(970);
      // The smallest vertex count wins, so no array is read past its end: 100 positions with 80
      // colours draw 80 vertices. The initial -1 means none seen yet.
      if (count < 0 || a.vertices < count) count = a.vertices;
    }
    if (count < 1) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "invalid number of elements in draw");
    } else {
      glDrawArrays(mode, 0, count);
      checkAt(977);
    }
    // Enabled arrays are context state, so one left on would be read by later draws that do not
    // supply it. The same size test picks exactly those enabled above.
    for (Attribute &a : set.entries) {
      if (a.size <= 0) continue;
      glDisableVertexAttribArray(GLuint(a.location));
      checkAt(989);
    }
  }
  // Unbinding keeps later pointer or buffer calls elsewhere in the context from landing on this
  // buffer by accident.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  checkAt(995);
  return TCL_OK;
}

}  // namespace scene::detail
