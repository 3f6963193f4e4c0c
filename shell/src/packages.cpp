// The static package table and its registration groups. Packages of the shell, of the native
// libraries and of the bundled open-source extensions are registered side by side.
#include "qorn/packages.h"

#include "colview/colview.h"
#include "htmljs/htmljs.h"
#include "lumora/lumoratcl.h"
#include "lumora/vision.h"
#include "mtls/mtls.h"
#include "qorn/commands.h"
#include "qorn/qorn.h"
#include "qvfs/crypto.h"
#include "qvfs/qvfs.h"
#include "scene/scene.h"
#include "zyndiotcl/zyndiotcl.h"
#include "zyngputcl/zyngputcl.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/runtime.h"
#include "zynscript/zynscript.h"
#include "zyntcl/zyntcl.h"
#include "zynwasmtcl/zynwasmtcl.h"

extern "C" int Sqlite3_Init(Tcl_Interp *interp);
// SQLite's own safe init refuses: a safe interpreter must not reach files through a database.
extern "C" int Sqlite3_SafeInit(Tcl_Interp *interp);

namespace {

// Guards the creation of the table: threads that ask for it at the same moment still get one
// shared map.
ZynOnce gTableOnce = ZYN_ONCE_INIT;
ZynHashmap *gTable = nullptr;

// Runs at exit. The once guard stays spent afterwards, so table() then answers null instead of
// making a second map.
void releaseTable(void *) {
  ZynHashmap_release(gTable);
  gTable = nullptr;
}

// The release is registered only when a map exists. A failed allocation is not tried again, and
// QornApp_addStaticPackage then skips the version but still registers the library.
void makeTable() {
  gTable = ZynHashmap_new();
  if (gTable != nullptr) ZynExit_register(releaseTable, nullptr);
}

ZynHashmap *table() {
  ZynThread_once(&gTableOnce, makeTable);
  return gTable;
}

const char *versionOf(ZynHashmapEntry *entry) {
  return static_cast<const char *>(ZynHashmapEntry_getValue(entry, nullptr));
}

}  // namespace

extern "C" {

// Records a package in two places: its version in the table, for the later "package ifneeded"
// lines, and its init procedures with Tcl, for "load {} name". The answer is 1 only for a missing
// name; a version that could not be stored does not change the 0.
int QornApp_addStaticPackage(Tcl_Interp *, const char *name, const char *version,
                             Tcl_PackageInitProc *init, Tcl_PackageInitProc *safeInit) {
  if (name == nullptr || *name == '\0') return 1;
  if (version != nullptr && *version != '\0') {
    if (ZynHashmap *map = table()) {
      // A negative length stores the map's own copy of the text.
      if (ZynHashmapEntry *e = ZynHashmap_insert(map, name, -1, nullptr)) {
        ZynHashmapEntry_setValue(map, e, version, -1);
      }
    }
  }
  // The null interpreter tells Tcl that the library is available but not yet loaded anywhere. A
  // null safeInit makes Tcl refuse the load in a safe interpreter.
  Tcl_StaticLibrary(nullptr, name, init, safeInit);
  return 0;
}

// Evaluates, for "zyndio" and "0.2", the command: package ifneeded zyndio 0.2 {load {} zyndio}.
// The script is built as a list, so a name with spaces or braces stays one word. The empty file
// name makes load look among the static libraries.
int QornApp_buildIfneeded(Tcl_Interp *interp, const char *name, const char *version) {
  Tcl_Obj *script[3] = {Tcl_NewStringObj("load", 4), Tcl_NewObj(), Tcl_NewStringObj(name, -1)};
  Tcl_Obj *words[5] = {Tcl_NewStringObj("package", -1), Tcl_NewStringObj("ifneeded", -1),
                       Tcl_NewStringObj(name, -1), Tcl_NewStringObj(version, -1),
                       Tcl_NewListObj(3, script)};
  // New values start without a reference. Holding one on each word keeps it alive through the
  // evaluation, and dropping it frees the word unless Tcl kept it; the script's three elements go
  // with their list.
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  int code = Tcl_EvalObjv(interp, 5, words, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  return code;
}

// A package that cannot be declared is logged and the loop goes on, so the answer is still 0; 1
// means that the interpreter is null or being deleted.
int QornApp_declareStaticPackages(Tcl_Interp *interp) {
  if (interp == nullptr || Tcl_InterpDeleted(interp)) return 1;
  ZynHashmap *map = table();
  for (ZynHashmapEntry *e = ZynHashmap_first(map); e != nullptr; e = ZynHashmap_next(map, e)) {
    const char *name = ZynHashmapEntry_getKeyString(e);
    const char *version = versionOf(e);
    if (name == nullptr || *name == '\0' || version == nullptr || *version == '\0') continue;
    if (QornApp_buildIfneeded(interp, name, version) != TCL_OK) {
      ZynLog_print(4, "", "failed to declare package %s %s", name, version);
    }
  }
  return 0;
}

// Writes the ifneeded line of a single package again from the version in the table. A package
// registered without a version, such as "zlib", has no entry here and gives 1, the same value as a
// Tcl error.
int QornApp_redeclarePackage(Tcl_Interp *interp, const char *name) {
  if (name == nullptr || *name == '\0') return 1;
  ZynHashmapEntry *e = ZynHashmap_find(table(), name, -1);
  const char *version = e != nullptr ? versionOf(e) : nullptr;
  if (version == nullptr || *version == '\0') return 1;
  return QornApp_buildIfneeded(interp, name, version);
}

// Registering runs none of the init procedures; they run when an interpreter loads the package.
// The version given here has to equal the one the init procedure provides, or "package require"
// fails after the load.
int QornApp_registerCorePackages(Tcl_Interp *interp) {
  // Without a version: "load {} system" and "load {} zlib", no package ifneeded line.
  QornApp_addStaticPackage(interp, "system", nullptr, QornSyscall_packageInit, nullptr);
  QornApp_addStaticPackage(interp, "zlib", nullptr, QornZlib_packageInit, QornZlib_packageInit);
  QornApp_addStaticPackage(interp, "qvfs", "2.2", Qvfs_packageInit, nullptr);
  QornApp_addStaticPackage(interp, "qorn::crypto", "2.2", QornCrypto_packageInit,
                           QornCrypto_packageInit);
  QornApp_addStaticPackage(interp, "colview", "4", Colview_Init, Colview_SafeInit);
  QornApp_addStaticPackage(interp, "zyn", "0.2", ZynTcl_interpInit, ZynTcl_interpInit);
  QornApp_addStaticPackage(interp, "sqlite3", QORN_SQLITE_VERSION, Sqlite3_Init, Sqlite3_SafeInit);
  return 0;
}

int QornApp_registerTkPackages(Tcl_Interp *interp) {
  // Htmljs needs no display, and no safe interpreter may load it.
  QornApp_addStaticPackage(interp, "Htmljs", "0.3", Htmljs_packageInit, nullptr);
  QornApp_addStaticPackage(interp, "zyngpu", "0.2", ZynGpuTcl_interpInit, ZynGpuTcl_interpInit);
  QornApp_addStaticPackage(interp, "scene", "0.4", ScenePkg_interpInit, ScenePkg_interpInit);
  return 0;
}

int QornApp_registerExtensionPackages(Tcl_Interp *interp) {
  QornApp_addStaticPackage(interp, "zynscript", "0.3", ZynScriptTcl_interpInit,
                           ZynScriptTcl_interpInit);
  QornApp_addStaticPackage(interp, "zynwasm", "0.1", ZynWasmTcl_interpInit, ZynWasmTcl_interpInit);
  QornApp_addStaticPackage(interp, "zyndio", "0.2", ZynDio_init, ZynDio_init);
  // Tcl compares version parts as numbers, so 0.10 is newer than 0.9.
  QornApp_addStaticPackage(interp, "lumora", "0.10", LumoraTcl_interpInit, LumoraTcl_interpInit);
  QornApp_addStaticPackage(interp, "lumora::vision", "0.10", LumoraVision_interpInit,
                           LumoraVision_interpInit);
  QornApp_addStaticPackage(interp, "mtls", "1.1.0", Mtls_packageInit, Mtls_packageInit);
  return 0;
}
}
