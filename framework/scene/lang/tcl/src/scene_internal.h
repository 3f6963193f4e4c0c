// The scene package's records and the seams its tests reach: the widget record, the per-interpreter
// state, the back-end table of the scene application, and the helpers the package's sources share.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <string>

#include "scene/scene.h"
#include "zyngpu/conf.h"
#include "zyngpu/view.h"
#include "zynsal/hashmap.h"
#include "zynsal/list.h"
#include "zyntensor/tensor.h"

struct SceneTkState;

// A name-keyed map of a widget's named objects (made on first use) and the counter its generated
// names start from. The values are records of the map's owner, freed by it through release:
// with gl set the GL objects they name go too (the widget's context is current), else only the
// memory (the context is gone).
struct SceneObjectMap {
  ZynHashmap *map;
  int32_t counter;
  void (*release)(void *record, bool gl);
};

// The widget record (class "Scene"). The option fields are Tk's: the option table stores into
// them at their offsets.
struct Scene {
  void *native;  // the back end's record (GLX context, config, visual)
  SceneTkState *state;
  ZynGPUView *view;  // one reference
  int hasContext;
  int life;  // 0 new, 1 created (the create script ran), 2 destroyed
  int is2D;
  int reshapeWidth, reshapeHeight;
  // Between `begin` and `end`: GL takes no glGetError there, so the error check waits for `end`.
  int insidePrimitive;
  uint32_t vertexArray;
  uint32_t attributeBuffer;
  int attributeBufferSize;
  ZynGPUConf *conf;
  void *glyphText;
  void *vg;
  uint8_t fogColor[4];
  double depthRange[6];  // left, right, bottom, top, near, far
  float cameraPosition[3];
  int32_t cameraPositionFixed[3];
  float cameraMatrix[16];
  int32_t cameraMatrixFixed[16];
  SceneObjectMap elements, textures, programs;
  int sceneId;

  double version;
  int width, height, borderWidth, highlightThickness, setGrid, time;
  int rgba, redSize, greenSize, blueSize, doubleBuffer, depth, depthSize, accum, accumRedSize,
      accumGreenSize, accumBlueSize, accumAlphaSize, alpha, alphaSize, stencil, stencilSize;
  int doubleBuffered;  // -1 until the back end reads it from the visual
  int privateCmap;
  int reserved;
  int auxBuffers, indirect, swapInterval, multisample, pbuffer, largestPbuffer;
  char *shareList, *shareContext;

  int redisplayPending;
  Tcl_TimerToken redisplayTimer;
  float matrices[3][16];  // the last is the stored projection

  Display *display;
  Tk_Window tkwin;
  Window window;  // the native window id the make-window procedure returned
  Tcl_Interp *interp;
  Tcl_Command command;
  Tcl_Command context2dCommand;
  Tk_Cursor cursor;
  Tk_3DBorder background;
  Window parent;
  int badWindow;
  // Set when the widget command's deletion begins; it stays set only for a widget whose
  // -destroycommand called exit (the deletion then never ends).
  int destroying;
  Tcl_TimerToken timerToken;

  Tcl_Obj *createCommand, *displayCommand, *reshapeCommand, *destroyCommand, *timerCommand,
      *magnifyCommand, *rotateCommand, *scrollCommand, *scrollWheelCommand, *touchesCommand;
};

// The per-interpreter state, client data of the interpreter's "scene" package record.
struct SceneTkState {
  Tcl_Interp *interp;
  int32_t counter;  // the last scene id handed out
  int32_t ready;    // -1 not set up, 0 set-up failed, 1 ready
  Tk_OptionTable optionTable;
  int32_t reserved;
  ZynList *widgets;  // element class Scene, in creation order
  ZynGPUApplication *app;
  Tk_ClassProcs classProcs;
  bool eventSource;  // the check procedure that pumps the application is registered
};

// The scene application's back end: 13 operations on a widget record (empty slots are null).
typedef Window (*SceneCreateFn)(Scene *record);
typedef int (*SceneOpFn)(Scene *record);
struct SceneBackend {
  SceneCreateFn create;       // 0: the native window id, 0 on failure
  SceneOpFn createAlt;        // 1: 0 = success
  SceneOpFn destroy;          // 2
  SceneOpFn makeCurrent;      // 3: 0 = success
  SceneOpFn leaveCurrent;     // 4: 0 = success
  SceneOpFn hasContext;       // 5: non-zero = yes
  SceneOpFn swapBuffers;      // 6
  SceneOpFn setSwapInterval;  // 7: 0 = success, -1 = failure
  SceneOpFn reshape;          // 8
  SceneOpFn map;              // 9
  SceneOpFn unmap;            // 10
  SceneOpFn unused[2];        // 11, 12
};

namespace scene::detail {

constexpr const char *kTag = "scene";
constexpr const char *kTclTag = "scene::tcl";

// A subcommand of the widget command: the record, then the command's whole word list.
using SubcommandFn = int (*)(Scene *record, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// ---- Enum names, colours, matrices ----

struct GLEnum {
  const char *name;
  int64_t value;
};
// The table scene::GLES searches, and its row count.
const GLEnum *glEnumTable(int32_t *count);
// The commands of the package that need no widget.
int glesCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int matrixCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int contextCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// ---- Argument forms ----

// A new reference to the value's tensor with that element type (a tensor of another type is read
// again from its list form); null with the interpreter's result set.
ZynTensor *tensorOf(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
// A rank-1 tensor value of minimum to maximum elements into out (as floats), its length into
// *count (may be null); TCL_ERROR with a message for another shape.
int tensorFloats(Tcl_Interp *interp, Tcl_Obj *value, int32_t minimum, int32_t maximum, float *out,
                 int32_t *count);
// n separate numbers, or one rank-1 tensor of n elements: 1 when read, 0 for another word count
// (the caller reports its usage), -1 on error (result set).
int vectorArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int32_t n, float *out);
// A colour string, or a list of 1, 3 or 4 numbers (one is a grey, alpha defaults to one): as
// floats clamped to 0..1, or as bytes (0.5 gives 128). TCL_OK or TCL_ERROR.
int floatColour(Tcl_Interp *interp, Tcl_Obj *value, float rgba[4]);
int byteColour(Tcl_Interp *interp, Tcl_Obj *value, uint8_t rgba[4]);
// An angle in degrees (reduced modulo 360) with an optional "-axis x y z" or "-axis vector"
// (axis keeps the caller's default otherwise): 1, 0 for a bad word count, -1 on error.
int angleArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float *angle,
                   float axis[3]);

// ---- The application and its back end ----

// The back-end table of a scene application (null for another application).
SceneBackend *backendOf(ZynGPUApplication *app);
// The GLX back end's operations into a table; 0.
int fillGLXBackend(SceneBackend *table);
// The record's options as a context request, written into its configuration.
void toConf(Scene *record);
// The first widget of the list whose Tk path name is path, with one reference; null when none.
Scene *findWidget(SceneTkState *state, const char *path);
// Makes the record's native context current again when another one took the thread's place while
// its view stayed current (a nested entry); 0, or -1.
int rebindNative(Scene *record);
// How often the GLX back end chose its swap-interval function (once per process at most).
int32_t swapChoiceCount();

// ---- The GL subcommands of the widget command (its table is in command.cpp) ----

int cmdContext3d(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdHasExtension(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdExtensions(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdMaxTextureSize(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdMaxTextureUnits(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdEnable(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdDisable(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdClearColor(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdClearDepth(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdSwapBuffers(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdMakeCurrent(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdRestore(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdFlush(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdFinish(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdElement(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdBlendFunc(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdBegin(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdEnd(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdListBegin(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdListEnd(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdListDelete(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdListCall(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdVertex(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdNormal(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTexCoords(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdColor(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTexColor(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdMaterial(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdLight(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdFog(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTexMode(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTranslate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdScale(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdRotate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdPush(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdPop(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdPushAttrib(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdPopAttrib(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdNavigate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdCameraMove(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdCameraRotate(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdCameraReset(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdDrawBuffer(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdClear(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdFrustum(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdOrtho(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdViewport(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdMatrixMode(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdLoadIdentity(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdActiveTexture(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdBindTexture(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTakePhoto(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdGlyphPrepare(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdGlyphText(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdGlyphUse(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdGlyphDraw(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdGlyphRelease(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// Deletes the widget's glyph text, when it has one; its context is current.
void releaseGlyphs(Scene *record);
// A primitive name (points ... polygon) as its GL enum; TCL_ERROR with the lookup message.
int primitiveOf(Tcl_Interp *interp, Tcl_Obj *word, uint32_t *mode);
// The GL buffer glDrawBuffer gets for a mode: the left and right front buffers are the front one,
// the left and right back buffers the back one.
uint32_t drawBufferFor(uint32_t mode);
// A float as 16.16 fixed point: times 65536, truncated, saturated at the 32-bit range (NaN: 0).
int32_t fixedOf(float value);
// The GL name of the widget's texture of that name, or 0 when it has none.
uint32_t textureName(Scene *record, const char *name);

// ---- Named objects (programs, textures) ----

// Adds the record under prefix followed by the first unused number from the map's counter (the
// counter then points after it); the name, or an empty string when it cannot be added.
std::string addObject(SceneObjectMap &objects, const char *prefix, void *record);
// The record of that name, or null.
void *findObject(const SceneObjectMap &objects, const char *name);
// Takes the record of that name out of the map (the caller frees it); null when there is none.
void *takeObject(SceneObjectMap &objects, const char *name);
// Frees every record through the map's release, then the map.
void releaseObjects(SceneObjectMap &objects, bool gl);

// ---- Shader programs and attribute drawing ----

int cmdProgram(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdBindUniform(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdBindAttribute(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// The release of the program map's records.
void releaseProgram(void *record, bool gl);

// ---- Textures ----

int cmdTexture(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int cmdTexParameter(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// The release of the texture map's records.
void releaseTexture(void *record, bool gl);

// ---- The 2D context ----

int cmdContext2d(Scene *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// The pixel ratio of a 2D frame: the view's surface width per its width, 1 when any of the four
// sizes is 0 or less.
float pixelRatio(ZynGPUView *view);
// Releases the widget's vector-graphics context, when it has one; its context is current.
void releaseVectorGraphics(Scene *record);

// ---- The widget ----

// The widget command and the creation command.
int sceneCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int createCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// The widget's options (the configure step of creation and of `configure`); TCL_OK or TCL_ERROR.
int configure(Tcl_Interp *interp, Scene *record, int objc, Tcl_Obj *const objv[]);
// Schedules one redisplay through a 1 ms timer unless one is pending.
void scheduleRedisplay(Scene *record);
// Makes the widget's view current and its native context the thread's; 0, or -1 (logged by the
// view). Nested entries rebind the native context when another widget took it meanwhile.
int makeCurrent(Scene *record);
void leaveCurrent(Scene *record);
// Runs a callback script at global level with the record preserved; its code.
int evalCallback(Scene *record, Tcl_Obj *script, int argc, Tcl_Obj *const argv[]);
// Deletes the GL objects of the widget's subcommands (glyph text, 2D context); its context is
// current.
void releaseGLObjects(Scene *record);
// Destroys every widget still in the state's list (the package's end).
void destroyAllWidgets(SceneTkState *state);
// The state's end: the event source, the widgets, the option table, the application.
void releaseState(SceneTkState *state);

}  // namespace scene::detail
