// The zyn package's life cycle (a process-wide init under the package's own lock, a record per
// interpreter), its function table, and the small commands: the monotonic clock, system
// information and the local address.
#include <cstring>
#include <initializer_list>

#include "zynsal/clock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/net.h"
#include "zynsal/sysinfo.h"
#include "zyntcl/zyntcl.h"
#include "zyntcl_internal.h"

namespace {

// Brings the zyn package up and down at two levels: once per process under GlobalLock, and once
// per interpreter through a package record whose client data points back to that interpreter.
// ZynTcl_interpInit drives the path: it looks for the record, runs the global init when there is
// none, then fills the record and creates the commands before it announces the package. The exit
// handler set by the global init moves the shared state to 0, and from then on a new global init
// is refused. The small commands keep no state between calls.
constexpr const char *kTag = "zyntcl::init";
constexpr const char *kVersion = "0.2";

// The package's own process-wide lock (the shared scheme of the packages' global inits) and
// the global-init flag: -1 before the first global init, 1 after it, 0 once the global fini ran.
QORN_UTILS_PACKAGE_LOCK(GlobalLock)
int gGlobalState = -1;

// The client data of the interpreter's "zyn" record.
struct InterpState {
  // Borrowed, not owned: the interpreter fini frees this struct but leaves the interpreter alone.
  Tcl_Interp *interp;
};

// The monotonic clock has no calendar meaning, so results serve only for differences between two
// calls. The arguments are not looked at.
int microsecondsCommand(void *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)ZynClock_monotonicMicros()));
  return TCL_OK;
}

int millisecondsCommand(void *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)ZynClock_monotonicMillis()));
  return TCL_OK;
}

// The properties of ::zyn::system::info, in the order of the full list.
struct SystemInfo {
  // The empty defaults stay in place when the system layer returns null, so value() always has a
  // string to wrap.
  const char *osName = "";
  const char *osVersion = "";
  int32_t major = 0, minor = 0, patch = 0;
  int32_t cpus = 1;
  SystemInfo() {
    if (const char *name = ZynSystem_osName()) osName = name;
    if (const char *version = ZynSystem_osVersion(&major, &minor, &patch)) osVersion = version;
    cpus = ZynSystem_cpuAvailable();
  }
  // The value of a property, or null for an unknown name.
  Tcl_Obj *value(const char *name) const {
    // Each branch makes a new object that nobody holds yet, so the caller has to place it in a
    // list or a result.
    if (std::strcmp(name, "os.name") == 0) return Tcl_NewStringObj(osName, -1);
    if (std::strcmp(name, "os.version") == 0) return Tcl_NewStringObj(osVersion, -1);
    if (std::strcmp(name, "os.major") == 0) return Tcl_NewWideIntObj(major);
    if (std::strcmp(name, "os.minor") == 0) return Tcl_NewWideIntObj(minor);
    if (std::strcmp(name, "os.patchlevel") == 0) return Tcl_NewWideIntObj(patch);
    // The four cpu names are answered with the one count read in the constructor.
    for (const char *cpu : {"cpu.available", "cpu.active", "cpu.physical", "cpu.logical"}) {
      if (std::strcmp(name, cpu) == 0) return Tcl_NewWideIntObj(cpus);
    }
    return nullptr;
  }
};

// Each name here must also be known to SystemInfo::value, because the full listing appends its
// answer without testing for null.
constexpr const char *kProperties[] = {"os.name",    "os.version",    "os.major",
                                       "os.minor",   "os.patchlevel", "cpu.available",
                                       "cpu.active", "cpu.physical",  "cpu.logical"};

int systemInfoCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // objc counts the command word too: 1 means no property was given, 2 means one.
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?property?");
    return TCL_ERROR;
  }
  const SystemInfo info;
  if (objc == 1) {
    // Names and values alternate in one flat list, so a script can use the result as a dict.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *name : kProperties) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
      Tcl_ListObjAppendElement(nullptr, list, info.value(name));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  Tcl_Size length = 0;
  const char *name = Tcl_GetStringFromObj(objv[1], &length);
  if (length == 0 || length > 4095) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid property name", -1));
    return TCL_ERROR;
  }
  Tcl_Obj *value = nullptr;
  // A name with neither prefix skips the lookup and ends in the same error as an unknown one:
  // "mem.free" fails here, while "os.nme" passes the prefix test and gets null from value().
  if ((length >= 3 && std::strncmp(name, "os.", 3) == 0) ||
      (length >= 4 && std::strncmp(name, "cpu.", 4) == 0)) {
    value = info.value(name);
  }
  if (!value) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid property \"%s\"", name));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, value);
  return TCL_OK;
}

// Having no local address is not an error for the script: the result is then empty and the command
// still returns TCL_OK.
int localIpCommand(void *, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  char address[64];
  if (ZynsalNet_localIPv4(ZynsalNet_shared(), address, sizeof address) == 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(address, -1));
  } else {
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

}  // namespace

// Returns 0 on success and 1 on failure. The first call moves the state from -1 to 1, later calls
// return at once, and after the global fini the state 0 matches neither test and leads to the
// error message.
int ZynTcl_globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == -1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynTcl global init");
    zyntcl::detail::primeChannelCounter();
    // Registered once per process, since this branch runs only from state -1 and leaves it at 1
    // under the lock.
    Tcl_CreateExitHandler(ZynTcl_globalFini, nullptr);
    gGlobalState = 1;
    return 0;
  }
  if (interp) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "package '", "zyn", "' global initialization failed", nullptr);
  }
  return 1;
}

// Has the signature of a Tcl exit handler; the argument is unused. Only state 1 becomes 0, so a
// repeated call does nothing, and a call before the first init leaves -1 in place.
void ZynTcl_globalFini(void *) {
  GlobalLock lock;
  if (gGlobalState == 1) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynTcl global fini");
    gGlobalState = 0;
  }
}

// The table must have room for a ZynTclApi. The functions are reached through these pointers, so a
// caller needs no link to the package.
int ZynTcl_fillApi(void *table) {
  if (!table) return -1;
  auto *api = static_cast<ZynTclApi *>(table);
  api->getTensorFromObj = Tcl_GetTensorFromObj;
  api->newTensorObj = Tcl_NewTensorObj;
  api->newChannelStream = ZynTcl_newChannelStream;
  api->newStreamChannel = ZynTcl_newStreamChannel;
  return 0;
}

Tcl_Interp *ZynTcl_getInterp(Tcl_Interp *interp) {
  QornUtilsPackage *package = QornUtils_findPackage(interp, "zyn");
  auto *state = static_cast<InterpState *>(QornUtilsPackage_getClientData(package));
  return state ? state->interp : nullptr;
}

// The pointer is cleared after the free so that a later ZynTcl_interpInit on the same record sees
// null and allocates a new state.
void ZynTcl_interpFini(Tcl_Interp *, QornUtilsPackage *package) {
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynTcl interp fini");
  ZynMem_free(QornUtilsPackage_getClientData(package));
  QornUtilsPackage_setClientData(package, nullptr);
}

int ZynTcl_interpInit(Tcl_Interp *interp) {
  // This has to come before other Tcl calls: in a stubs build they go through the table that it
  // loads.
  if (!Tcl_InitStubs(interp, "9.0", 0)) return TCL_ERROR;
  QornUtilsPackage *package = QornUtils_findPackage(interp, "zyn");
  // A record that exists already, as on a second load into the same interpreter, is reused and the
  // global init is not entered again.
  if (!package) {
    if (ZynTcl_globalInit(interp) != 0) return TCL_ERROR;
    package = QornUtils_getPackage(interp, "zyn");
    if (!package) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "ZynTcl interp init");
  // An existing state is kept, so a repeated init does not allocate a second one over it.
  if (!QornUtilsPackage_getClientData(package)) {
    auto *state = static_cast<InterpState *>(ZynMem_alloc(sizeof(InterpState)));
    if (!state) return TCL_ERROR;
    state->interp = interp;
    QornUtilsPackage_setClientData(package, state);
  }
  QornUtilsPackage_setApiProc(package, ZynTcl_fillApi);
  zyntcl::detail::registerTensorCommand(interp);
  Tcl_CreateObjCommand(interp, "::zyn::clock::microseconds", microsecondsCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::zyn::clock::milliseconds", millisecondsCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::zyn::system::info", systemInfoCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::zyn::net::localip", localIpCommand, nullptr, nullptr);
  zyntcl::detail::registerDigestCommand(interp);
  // Announced after the commands are created, so a script that sees the package present can call
  // them.
  if (Tcl_PkgProvideEx(interp, "zyn", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, ZynTcl_interpFini);
  return TCL_OK;
}
