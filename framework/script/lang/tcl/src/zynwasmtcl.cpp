// The zynwasm Tcl package: the "zynwasm" command and the object commands of module, instance and
// runtime handles, over the WebAssembly binding with the WASI host functions. Per-interpreter
// state lives in the package record "zynwasm"; handles hold one reference each.
#include "zynwasmtcl/zynwasmtcl.h"

#include <cstring>

#include "qorn/utils.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Drives WebAssembly from Tcl through a chain of handles: the zynwasm command makes a module, a
// module loads bytes and instantiates, and an instance lists its exports, runs its main or makes a
// runtime handle. The general command and a module's own command share ZynWasmTcl_moduleSubcmd,
// for which the first rearranges its words. newHandle ties an object to a command, and the destroy
// procedures set by init release the object when its handle goes. Until a handle exists, the code
// that made the object has to release it.
constexpr const char *kPackage = "zynwasm";
constexpr const char *kVersion = "0.1";
constexpr const char *kTag = "zynwasm";
constexpr const char *kModuleType = "zynwasm::module";
constexpr const char *kInstanceType = "zynwasm::instance";
constexpr const char *kRuntimeType = "zynwasm::runtime";
// Used for instantiation and for the execution environment behind a runtime handle, so a change
// reaches both.
constexpr uint32_t kStackSize = 16384;
constexpr uint32_t kHeapSize = 16384;

struct InterpRecord {
  Tcl_Interp *interp;
};

// ---- Process-wide state ----

QORN_UTILS_PACKAGE_LOCK(PackageLock)
int gInitFlag = -1;  // -1 not initialised, 1 initialised, 0 finalised

// Returns TCL_ERROR so that callers can set the message and fail in one return statement.
int setError(Tcl_Interp *interp, const char *message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// "<before>"<name>"<after>" as the result.
int quotedError(Tcl_Interp *interp, const char *before, const char *name, const char *after) {
  Tcl_Obj *message = Tcl_NewStringObj(before, -1);
  // The variadic call reads strings up to a null pointer and has no parameter type to convert it,
  // so the cast makes the end mark a char pointer.
  Tcl_AppendStringsToObj(message, "\"", name, "\"", after, static_cast<char *>(nullptr));
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

// The package record is looked up at each call, so the type found belongs to the interpreter
// passed in.
QornUtilsHandleType *handleType(Tcl_Interp *interp, const char *name) {
  return QornUtilsPackage_getHandleType(QornUtils_findPackage(interp, kPackage), name);
}

// A null name ends a table. Where a command switches on the index, its enum has to follow the
// order of its table: load is 2 in the zynwasm command but 1 in a module's, so a new word goes
// into table and enum at the same place.
struct Subcommand {
  const char *name;
};

// The subcommand word of a command (objv[1]) as an index into the table, the result reset.
int pickSubcommand(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[],
                   const Subcommand *table, int &index) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  // Tcl may keep the table's address inside the word to speed up the next lookup, which is why the
  // callers' tables are static. A unique abbreviation is accepted too, so inst means instantiate.
  // On failure the result is Tcl's own message listing the choices.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], table, sizeof table[0], "option", 0, &index) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// A handle with its object command; without the command the handle is taken out again, so
// that the caller keeps its reference.
const char *newHandle(QornUtilsHandleType *type, const char *name, void *object,
                      QornUtilsHandleCmdProc *proc) {
  const char *handle = QornUtilsHandleType_addHandle(type, name, object);
  if (handle == nullptr) return nullptr;
  if (QornUtilsHandleType_createCommand(type, handle, proc, nullptr, nullptr) == nullptr) {
    // Taken out and not deleted: deletion would run the type's destroy procedure and release the
    // object, and the caller, which releases it on null, would then do so a second time.
    QornUtilsHandleType_takeHandle(type, handle);
    return nullptr;
  }
  return handle;
}

int unsupported(Tcl_Interp *interp) {
  return setError(interp, "internal error (unsupported option)");
}

}  // namespace

extern "C" {

// ---- Destroy procedures of the handle types ----

int ZynWasmTcl_freeModuleHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                                QornUtilsHandle *) {
  // Drops the handle's reference alone; a module that ZynWasmTcl_getModule gave to another package
  // lives on through that package's reference.
  ZynWasm_release(static_cast<ZynWasm *>(object));
  return 0;
}

int ZynWasmTcl_freeInstanceHandle(QornUtilsHandleType *, const char *, void *object,
                                  Tcl_HashEntry *, QornUtilsHandle *) {
  ZynWasmInstance_release(static_cast<ZynWasmInstance *>(object));
  return 0;
}

int ZynWasmTcl_freeRuntimeHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                                 QornUtilsHandle *) {
  ZynWasmExec_release(static_cast<ZynWasmExec *>(object));
  return 0;
}

// Resolves nothing, so that every import goes to the WASI table of the set.
void *ZynWasmTcl_noImport(ZynWasmImport *, ZynWasm *, const char *, const char *,
                          const ZynWasmFuncType *, const char **, void **, int *) {
  return nullptr;
}

// ---- Runtime handles ----

int ZynWasmTcl_runtimeCmd(QornUtilsHandleType *, Tcl_HashEntry *, const char *, void *, void *,
                          Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const Subcommand kTable[] = {{"call"}, {nullptr}};
  int index;
  if (pickSubcommand(interp, objc, objv, kTable, index) != TCL_OK) return TCL_ERROR;
  return TCL_OK;
}

const char *ZynWasmTcl_newRuntimeHandle(QornUtilsHandleType *type, const char *name,
                                        ZynWasmExec *exec) {
  return newHandle(type, name, exec, ZynWasmTcl_runtimeCmd);
}

const char *ZynWasmTcl_registerRuntime(Tcl_Interp *interp, const char *name, ZynWasmExec *exec) {
  // Null is also the answer when the handle can't be made, and either way exec stays with the
  // caller. After success the handle owns that reference and the caller must not release it.
  if (interp == nullptr || exec == nullptr) return nullptr;
  return ZynWasmTcl_newRuntimeHandle(handleType(interp, kRuntimeType), name, exec);
}

// ---- Instance handles ----

int ZynWasmTcl_instanceCmd(QornUtilsHandleType *type, Tcl_HashEntry *entry, const char *,
                           void *object, void *, Tcl_Interp *interp, Tcl_Size objc,
                           Tcl_Obj *const objv[]) {
  enum { kDelete, kExports, kExecute, kRuntime };
  static const Subcommand kTable[] = {{"delete"}, {"exports"}, {"execute"}, {"runtime"}, {nullptr}};
  auto *instance = static_cast<ZynWasmInstance *>(object);
  int index;
  if (pickSubcommand(interp, objc, objv, kTable, index) != TCL_OK) return TCL_ERROR;
  switch (index) {
    case kDelete:
      // The handle's reference goes with the entry and the instance may be freed, so nothing
      // touches it afterwards.
      QornUtilsHandleType_deleteEntry(type, entry);
      return TCL_OK;
    case kExports: {
      // The list is new and unshared, so appending works without an interpreter for error
      // messages. An instance with no exports gives an empty list.
      Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
      uint32_t n = ZynWasmInstance_getExportCount(instance);
      for (uint32_t i = 0; i < n; ++i) {
        Tcl_ListObjAppendElement(nullptr, names,
                                 Tcl_NewStringObj(ZynWasmInstance_getExportName(instance, i), -1));
      }
      Tcl_SetObjResult(interp, names);
      return TCL_OK;
    }
    case kExecute: {
      // A writable array, because argv holds pointers to non-const char. The count is 1 and a null
      // follows the name, as a C main expects.
      char program[] = "zynwasm";
      char *argv[] = {program, nullptr};
      ZynWasmInstance_executeMain(instance, 1, argv);
      return TCL_OK;
    }
    case kRuntime: {
      ZynWasmExec *exec = ZynWasmExec_new(instance, kStackSize);
      if (exec == nullptr) return setError(interp, "runtime creation failed");
      // This registers under the interpreter's runtime type; the type parameter here is the one
      // for instances. If it fails, exec is still owned here and is released before the error is
      // returned.
      const char *name = ZynWasmTcl_registerRuntime(interp, nullptr, exec);
      if (name == nullptr) {
        ZynWasmExec_release(exec);
        return setError(interp, "runtime registration failed");
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
      return TCL_OK;
    }
  }
  return unsupported(interp);
}

const char *ZynWasmTcl_newInstanceHandle(QornUtilsHandleType *type, const char *name,
                                         ZynWasmInstance *instance) {
  return newHandle(type, name, instance, ZynWasmTcl_instanceCmd);
}

const char *ZynWasmTcl_registerInstance(Tcl_Interp *interp, const char *name,
                                        ZynWasmInstance *instance) {
  if (interp == nullptr || instance == nullptr) return nullptr;
  return ZynWasmTcl_newInstanceHandle(handleType(interp, kInstanceType), name, instance);
}

// ---- Module handles ----

// The subcommands of a module handle; objv[0] names the handle, objv[1] the subcommand.
int ZynWasmTcl_moduleSubcmd(QornUtilsHandleType *type, Tcl_HashEntry *entry, ZynWasm *module,
                            Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  enum { kDelete, kLoad, kInstantiate };
  static const Subcommand kTable[] = {{"delete"}, {"load"}, {"instantiate"}, {nullptr}};
  int index;
  if (pickSubcommand(interp, objc, objv, kTable, index) != TCL_OK) return TCL_ERROR;
  switch (index) {
    case kDelete:
      QornUtilsHandleType_deleteEntry(type, entry);
      return TCL_OK;
    case kLoad: {
      // The three words are the handle, the subcommand and the data. A call through the zynwasm
      // command arrives with its first word already removed, so the same count fits both.
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "data");
        return TCL_ERROR;
      }
      Tcl_Size length = 0;
      // Null comes back when the word has a character above U+00FF, which can't be a byte; the
      // null interpreter drops Tcl's message in favour of the one below. The bytes belong to the
      // Tcl object and aren't freed here.
      unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[2], &length);
      if (bytes == nullptr || length < 0 ||
          ZynWasm_load(module, bytes, static_cast<uint64_t>(length)) != 0) {
        return setError(interp, "invalid load data");
      }
      return TCL_OK;
    }
    case kInstantiate: {
      ZynWasmImport *imports = ZynWasmImport_new();
      if (imports == nullptr) return setError(interp, "instantiation failed");
      // The resolver, the WASI functions and the restriction of a safe interpreter are all set
      // before ZynWasm_instantiate gets the import set.
      ZynWasmImport_setResolver(imports, ZynWasmTcl_noImport);
      ZynWasmImport_addWasi(imports);
      // A safe interpreter's modules open no files.
      if (Tcl_IsSafe(interp)) ZynWasmImport_setRestricted(imports, 1);
      ZynWasmInstance *instance = ZynWasm_instantiate(module, imports, kStackSize, kHeapSize);
      // This reference is given up as soon as instantiation is over, whether it worked or not, so
      // the paths below have just the instance to care for.
      ZynWasmImport_release(imports);
      const char *name =
          instance != nullptr ? ZynWasmTcl_registerInstance(interp, nullptr, instance) : nullptr;
      // The name is null both when instantiation failed and when the handle couldn't be made; in
      // the second case the instance is still owned here.
      if (name == nullptr) {
        ZynWasmInstance_release(instance);
        return setError(interp, "instantiation failed");
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
      return TCL_OK;
    }
  }
  return unsupported(interp);
}

int ZynWasmTcl_moduleCmd(QornUtilsHandleType *type, Tcl_HashEntry *entry, const char *,
                         void *object, void *, Tcl_Interp *interp, Tcl_Size objc,
                         Tcl_Obj *const objv[]) {
  // A module's own command already has its words in the order the shared function expects, so they
  // pass unchanged.
  return ZynWasmTcl_moduleSubcmd(type, entry, static_cast<ZynWasm *>(object), interp, objc, objv);
}

// ---- The zynwasm command ----

int ZynWasmTcl_cmd(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  enum { kCreate, kDelete, kLoad, kInstantiate };
  static const Subcommand kTable[] = {{"create"}, {"delete"}, {"load"}, {"instantiate"}, {nullptr}};
  // Init gave the interpreter's module handle type as client data when it created this command, so
  // no lookup is needed.
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  int index;
  if (pickSubcommand(interp, objc, objv, kTable, index) != TCL_OK) return TCL_ERROR;
  switch (index) {
    case kCreate: {
      ZynWasm *module = ZynWasm_new();
      const char *name = module ? newHandle(type, nullptr, module, ZynWasmTcl_moduleCmd) : nullptr;
      // Covers both a module and a handle that couldn't be made. Once newHandle has succeeded, the
      // handle owns the module and it isn't released here.
      if (name == nullptr) {
        ZynWasm_release(module);
        return setError(interp, "could not create instance.");
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
      return TCL_OK;
    }
    case kDelete:
      // The first unknown name stops the loop with an error, and the modules named before it stay
      // deleted. Without names the command succeeds.
      for (Tcl_Size i = 2; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        if (QornUtilsHandleType_deleteHandle(type, name) != 0) {
          return quotedError(interp, "can not find instance ", name, "");
        }
      }
      return TCL_OK;
    case kLoad:
    case kInstantiate: {
      if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name ?args?");
        return TCL_ERROR;
      }
      const char *name = Tcl_GetString(objv[2]);
      // The entry itself is looked up, not just the module, because ZynWasmTcl_moduleSubcmd takes
      // both.
      Tcl_HashEntry *entry = QornUtilsHandleType_findEntry(type, name);
      if (entry == nullptr) return quotedError(interp, "instance ", name, " doesn't exist");
      // As the handle's own command: its name, the subcommand, then the rest.
      Tcl_Obj *words[64];
      // The array has 64 places and objc - 1 of them get filled, so 64 words fit with one place to
      // spare. The test has to come before the copying.
      if (objc > static_cast<Tcl_Size>(sizeof words / sizeof words[0])) {
        Tcl_WrongNumArgs(interp, 3, objv, "?args?");
        return TCL_ERROR;
      }
      // "zynwasm load m data" has objc 4 and becomes m, load, data with a count of 3. Name and
      // subcommand swap places, and the words from index 3 on move down by one.
      words[0] = objv[2];
      words[1] = objv[1];
      for (Tcl_Size i = 3; i < objc; ++i) words[i - 1] = objv[i];
      auto *module = static_cast<ZynWasm *>(QornUtilsHandleType_getValue(type, entry));
      return ZynWasmTcl_moduleSubcmd(type, entry, module, interp, objc - 1, words);
    }
  }
  return unsupported(interp);
}

// ---- Other packages ----

ZynWasm *ZynWasmTcl_getModule(Tcl_Interp *interp, const char *name) {
  if (interp == nullptr || name == nullptr) return nullptr;
  QornUtilsPackage *pkg = QornUtils_findPackage(interp, kPackage);
  if (pkg == nullptr) return nullptr;
  auto *module = static_cast<ZynWasm *>(
      QornUtilsHandleType_getHandle(QornUtilsPackage_getHandleType(pkg, kModuleType), name));
  // The lookup lends the handle's reference; the added one lets the caller keep the module after
  // the handle is deleted, and the caller has to release it.
  return ZynWasm_retain(module);
}

int ZynWasmTcl_getApi(void *table) {
  if (table == nullptr) return -1;
  auto *api = static_cast<ZynWasmTclApi *>(table);
  api->version = 1;
  api->getModule = ZynWasmTcl_getModule;
  return 0;
}

// ---- Life cycle ----

void ZynWasmTcl_globalFini(void *) {
  PackageLock lock;
  // Acts on the change from 1 to 0 alone, so an exit without a finished init changes nothing. From
  // 0 on, ZynWasmTcl_globalInit refuses.
  if (gInitFlag == 1) {
    ZynLog_print(2, kTag, "ZynWasm global fini");
    gInitFlag = 0;
  }
}

int ZynWasmTcl_globalInit(Tcl_Interp *interp) {
  // Held over the test and the change of gInitFlag, so interpreters loading on several threads
  // register one exit handler between them.
  PackageLock lock;
  if (gInitFlag == 1) return 0;
  if (gInitFlag == 0) {
    Tcl_ResetResult(interp);
    setError(interp, "package 'zynwasm' global initialization failed");
    return -1;
  }
  ZynLog_print(2, kTag, "ZynWasm global init");
  Tcl_CreateExitHandler(ZynWasmTcl_globalFini, nullptr);
  gInitFlag = 1;
  return 0;
}

void ZynWasmTcl_interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(2, kTag, "ZynWasm interp fini");
  // Matches the ZynMem_alloc in init. Handles aren't touched here; their objects are released by
  // the destroy procedures of their types. Clearing the pointer keeps a stale record from being
  // found later.
  ZynMem_free(QornUtilsPackage_getClientData(package));
  QornUtilsPackage_setClientData(package, nullptr);
}

int ZynWasmTcl_interpInit(Tcl_Interp *interp) {
  // A stubs-built extension reaches the rest of Tcl through the table this call fills, so it comes
  // first. The 0 accepts later 9.x versions as well.
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) return TCL_ERROR;
  QornUtilsPackage *pkg = QornUtils_findPackage(interp, kPackage);
  // An interpreter that already has the package record skips the process-wide step. When that step
  // fails, it has already left its message as the result.
  if (pkg == nullptr) {
    if (ZynWasmTcl_globalInit(interp) != 0) return TCL_ERROR;
    pkg = QornUtils_getPackage(interp, kPackage);
  }
  if (pkg == nullptr) return TCL_ERROR;
  Tcl_ResetResult(interp);
  ZynLog_print(2, kTag, "ZynWasm interp init");
  auto *record = static_cast<InterpRecord *>(QornUtilsPackage_getClientData(pkg));
  // A repeated init keeps the record it finds and just stores the interpreter in it again.
  if (record == nullptr) {
    record = static_cast<InterpRecord *>(ZynMem_alloc(sizeof(InterpRecord)));
    if (record == nullptr) return TCL_ERROR;
    QornUtilsPackage_setClientData(pkg, record);
  }
  record->interp = interp;
  QornUtilsPackage_setApiProc(pkg, ZynWasmTcl_getApi);
  QornUtilsHandleType *modules = QornUtilsPackage_getHandleType(pkg, kModuleType);
  // The destroy procedures are in place before the zynwasm command exists, so a script can't make
  // a handle whose object would go unreleased.
  QornUtilsHandleType_setDestroyProc(modules, ZynWasmTcl_freeModuleHandle);
  QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(pkg, kInstanceType),
                                     ZynWasmTcl_freeInstanceHandle);
  QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(pkg, kRuntimeType),
                                     ZynWasmTcl_freeRuntimeHandle);
  // A non-null result means the process-wide record is now locked, so the unlock belongs inside
  // this branch. Module handles kept there are then released in the same way as the interpreter's
  // own.
  if (QornUtilsPackage *global = QornUtils_lockGlobalPackage(kPackage)) {
    QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(global, kModuleType),
                                       ZynWasmTcl_freeModuleHandle);
    QornUtils_unlockGlobal();
  }
  if (modules == nullptr ||
      Tcl_CreateObjCommand2(interp, "zynwasm", ZynWasmTcl_cmd, modules, nullptr) == nullptr) {
    return TCL_ERROR;
  }
  // Announces the version to Tcl, which is what lets "package require zynwasm" succeed.
  if (Tcl_PkgProvideEx(interp, kPackage, kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(pkg, ZynWasmTcl_interpFini);
  return TCL_OK;
}

}  // extern "C"
