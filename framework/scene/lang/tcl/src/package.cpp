// The scene package's life cycle (a process-wide init under the package's own lock, a state per
// interpreter kept in its "scene" record) and the diagnostic command ::scene::context.
#include <cstring>
#include <initializer_list>

#include "qorn/utils.h"
#include "scene_internal.h"
#include "zyngpu/window.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/options.h"

namespace {

using scene::detail::kTag;
// Sets the package up for an interpreter and takes it down again. ScenePkg_interpInit runs
// globalInit if the interpreter has no "scene" record yet, attaches a zeroed SceneTkState to the
// record, registers the commands and finally provides the package. interpFini later releases that
// state, while globalFini runs as an exit handler and closes the process-wide part for good.
constexpr const char *kVersion = "0.4";

// globalInit and globalFini each hold this lock for their whole body, so gGlobalState is tested
// and changed in one step.
QORN_UTILS_PACKAGE_LOCK(GlobalLock)
// -1 before the first global init, 1 after it, 0 once the global fini ran.
int gGlobalState = -1;

void globalFini(void *) {
  GlobalLock lock;
  if (gGlobalState == 1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Scene global fini");
    gGlobalState = 0;
  }
}

// Returns 0 when the process-wide part is up, and 1 with a message in the interpreter once
// globalFini has run.
int globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == -1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Scene global init");
    // Registered once per process: only state -1 leads here, and nothing sets that value again.
    Tcl_CreateExitHandler(globalFini, nullptr);
    gGlobalState = 1;
    return 0;
  }
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, "package '", "scene", "' global initialization failed", nullptr);
  return 1;
}

void interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Scene interp fini");
  auto *state = static_cast<SceneTkState *>(QornUtilsPackage_getClientData(package));
  // The record forgets the state before it is released, so a lookup made during the release finds
  // null instead of a dying pointer.
  QornUtilsPackage_setClientData(package, nullptr);
  if (state) scene::detail::releaseState(state);
}

// The record "scene::context": a handle type whose handles would be GPU windows and an
// application as client data. Nothing in the package fills them.
int releaseWindowHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                        QornUtilsHandle *) {
  ZynGPUWindow_release(static_cast<ZynGPUWindow *>(object));
  return 0;
}

void contextFini(Tcl_Interp *, QornUtilsPackage *package) {
  auto *app = static_cast<ZynGPUApplication *>(QornUtilsPackage_getClientData(package));
  QornUtilsPackage_setClientData(package, nullptr);
  if (app) {
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
  }
}

// The option names ::scene::context matches against, built once.
ZynOnce gContextOnce = ZYN_ONCE_INIT;
ZynOptions *gContextOptions = nullptr;

void buildContextOptions() {
  // A second run would replace the table and lose the first one.
  if (gContextOptions) {
    ZynLog_print(ZYN_LOG_FATAL, kTag, "multiple execution of initialization code");
    return;
  }
  gContextOptions = ZynOptions_new();
  for (const char *name :
       {"-version", "-rgba", "-redsize", "-greensize", "-bluesize", "-alphasize", "-doublebuffer",
        "-depth", "-depthsize", "-accum", "-accumredsize", "-accumgreensize", "-accumbluesize",
        "-accumalphasize", "-alpha", "-stencil", "-stencilsize", "-auxbuffers"}) {
    ZynOptions_add(gContextOptions, name, -1);
  }
}

// Takes over a fresh object with no references: holding one here and dropping it at the end frees
// the line even when there is no standard output.
void writeOut(Tcl_Obj *line) {
  Tcl_IncrRefCount(line);
  if (Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT)) {
    Tcl_WriteObj(out, line);
    Tcl_Flush(out);
  }
  Tcl_DecrRefCount(line);
}

}  // namespace

namespace scene::detail {

// Reports on standard output how each word matches the option table. Unknown and ambiguous words
// are reported too but do not fail the command; only a call without words does.
int contextCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  ZynThread_once(&gContextOnce, buildContextOptions);
  for (int i = 1; i < objc; i++) {
    Tcl_Size length = 0;
    const char *word = Tcl_GetStringFromObj(objv[i], &length);
    int32_t count = 0;
    // No node means no match; otherwise count tells a single match from several, and the node is
    // where the walk over the candidates starts.
    ZynRBTreeNode *node = ZynOptions_match(gContextOptions, word, int32_t(length), &count);
    if (!node) {
      writeOut(Tcl_ObjPrintf("invalid option \"%s\"\n", word));
    } else if (count == 1) {
      writeOut(
          Tcl_ObjPrintf("matched \"%s\" -> \"%s\"\n", word, ZynOptions_entryName(node, nullptr)));
    } else {
      Tcl_Obj *lines = Tcl_ObjPrintf("ambiguous option \"%s\"\n", word);
      for (int32_t k = 0; k < count && node; k++, node = ZynOptions_next(gContextOptions, node)) {
        Tcl_AppendPrintfToObj(lines, "  -> %s\n", ZynOptions_entryName(node, nullptr));
      }
      writeOut(lines);
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace scene::detail

extern "C" int ScenePkg_interpInit(Tcl_Interp *interp) {
  // Must come before the other Tcl calls, which go through the table it fills in.
  if (!Tcl_InitStubs(interp, "9.0", 0)) return TCL_ERROR;
  QornUtilsPackage *package = QornUtils_findPackage(interp, "scene");
  if (!package) {
    if (globalInit(interp) != 0) return TCL_ERROR;
    package = QornUtils_getPackage(interp, "scene");
    if (!package) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Scene interp init");
  auto *state = static_cast<SceneTkState *>(QornUtilsPackage_getClientData(package));
  // A repeated init in the same interpreter keeps the state it already has.
  if (!state) {
    state = static_cast<SceneTkState *>(ZynMem_calloc(1, sizeof(SceneTkState)));
    if (!state) return TCL_ERROR;
    state->interp = interp;
    state->ready = -1;
    QornUtilsPackage_setClientData(package, state);
  }
  // The state is shared as client data without a delete procedure, so deleting the command does
  // not free it; interpFini does.
  if (!Tcl_CreateObjCommand(interp, "::scene::scene", scene::detail::createCommand, state,
                            nullptr)) {
    return TCL_ERROR;
  }
  Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::scene", nullptr, 0);
  // Export has to precede import, as Tcl imports only exported commands. The final 1 lets the
  // import replace an existing global command called scene.
  if (!ns || Tcl_Export(interp, ns, "scene", 0) != TCL_OK ||
      Tcl_Import(interp, Tcl_GetGlobalNamespace(interp), "::scene::scene", 1) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_CreateObjCommand(interp, "::scene::context", scene::detail::contextCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::scene::matrix", scene::detail::matrixCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "scene::GLES", scene::detail::glesCommand, nullptr, nullptr);
  // Without this record the init still succeeds, only without the handle type's destroy and fini
  // procedures.
  if (QornUtilsPackage *context = QornUtils_getPackage(interp, "scene::context")) {
    QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(context, "scenectx"),
                                       releaseWindowHandle);
    QornUtilsPackage_setFiniProc(context, contextFini);
  }
  // Provided only after the commands are registered, so a failure above leaves the package
  // unprovided.
  if (Tcl_PkgProvideEx(interp, "scene", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, interpFini);
  return TCL_OK;
}
