// The "qorn" package: ::qorn::qorn and the process-wide VFS root. It reaches Tcl through the stub
// table like every other package, although it lives inside the executable.
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qorn/app.h"
#include "qorn/context.h"
#include "qorn/packages.h"
#include "qorn/qorn.h"
#include "qorn/utils.h"
#include "qvfs/qvfs.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/sysinfo.h"

namespace {

const char *const kVersion = "2.0";
// The numbers of the major, minor and patchlevel options and the directory name in
// Qorn_libraryPath are written out on their own, so a new release has to change them together with
// these constants.
const char *const kRelease = "2.0.1";
const char *const kBuildId = "2025.7.2";
const char *const kLibraryDir = "core/qorn2.0.1";

// The VFS root is read by every thread whose interpreters use the package, but a Tcl value must
// stay in the thread that made it (its reference count and representations are not guarded): the
// root is kept as text, and each thread reads it through a value of its own, made again when the
// root changes.
std::mutex gRootMutex;
char *gRootText = nullptr;                 // guarded by gRootMutex
std::atomic<uint64_t> gRootGeneration{0};  // raised at every change; 0: never set

// Tcl hands out this block zeroed, so a new thread starts with no value and generation 0, which
// matches a root that was never set.
struct ThreadRoot {
  Tcl_Obj *value;  // one reference, or null
  uint64_t generation;
  bool exitHandler;
};
Tcl_ThreadDataKey gThreadRootKey;

// -1: not tried yet; 1: the root is set; 0: the exit handler has released it and Qorn_globalInit
// refuses from then on. Read and written under GlobalLock.
int gGlobalState = -1;

// Taken before gRootMutex where both are needed, as when Qorn_globalInit calls Qorn_setVfsRoot;
// the opposite order could deadlock.
QORN_UTILS_PACKAGE_LOCK(GlobalLock)

struct InterpState {
  Tcl_Interp *interp;
  // The mode at the time of Qorn_interpInit; the mode option does not answer from this field.
  int32_t startupMode;
};

// Runs in the exiting thread itself, so the value is released where it was made. Clearing the
// whole block also clears exitHandler, so a later use in the same thread registers the handler
// again.
void releaseThreadRoot(void *data) {
  auto *t = static_cast<ThreadRoot *>(data);
  if (t->value != nullptr) Tcl_DecrRefCount(t->value);
  *t = ThreadRoot{};
}

ThreadRoot *threadRoot() {
  auto *t = static_cast<ThreadRoot *>(Tcl_GetThreadData(&gThreadRootKey, sizeof(ThreadRoot)));
  // The flag lives in the thread's own block, which keeps the handler to one registration per
  // thread and needs no lock.
  if (!t->exitHandler) {
    Tcl_CreateThreadExitHandler(releaseThreadRoot, t);
    t->exitHandler = true;
  }
  return t;
}

// Makes the thread's value hold `value` (a reference is taken) for the given root generation.
void setThreadRoot(ThreadRoot *t, Tcl_Obj *value, uint64_t generation) {
  // The new reference is taken before the old one is dropped: if both are the same value, the
  // other order could free it while it is still in use.
  if (value != nullptr) Tcl_IncrRefCount(value);
  Tcl_Obj *old = t->value;
  t->value = value;
  t->generation = generation;
  if (old != nullptr) Tcl_DecrRefCount(old);
}

// Clearing the root raises the generation, so other threads drop their own value at their next
// read. State 0 keeps a late Qorn_globalInit from setting up a root again during exit.
void releaseVfsRoot(void *) {
  GlobalLock lock;
  Qorn_setVfsRoot(nullptr);
  gGlobalState = 0;
}

void logUnset() { ZynLog_print(6, "qorn::init", "startup script path not initialized"); }

// The record owns the state. With the pointer cleared, a later Qorn_interpInit on the same record
// would allocate a new one.
void finiPackage(Tcl_Interp *, QornUtilsPackage *pkg) {
  Tcl_Free(QornUtilsPackage_getClientData(pkg));
  QornUtilsPackage_setClientData(pkg, nullptr);
}

// The name has to stay the first field: Tcl_GetIndexFromObjStruct reads a string pointer at the
// start of each table step and stops at the null one.
struct LevelName {
  const char *name;
  int level;
};
// Names the log threshold can be set to; -priority accepts "default" to "fatal" only.
constexpr LevelName kLevels[] = {{"all", -2},  {"silent", -3}, {"default", 0}, {"verbose", 1},
                                 {"debug", 2}, {"info", 3},    {"warning", 4}, {"error", 5},
                                 {"fatal", 6}, {nullptr, 0}};
// The position of a word is its level, from 0 for "default" to 6 for "fatal", so the order must
// not change.
constexpr const char *kPriorityWords[] = {"default", "verbose", "debug", "info",
                                          "warning", "error",   "fatal", nullptr};

// Gives null for level 0 and for levels without a name, and cmdLogPriority then shows the number:
// 4 is reported as "warning", but 0 as 0 and 9 as 9.
const char *levelName(int level) {
  for (const LevelName &l : kLevels) {
    if (l.name != nullptr && l.level == level && level != 0) return l.name;
  }
  return nullptr;
}

// A level word: an integer is taken as that level (a negative one is refused); otherwise one of
// the nine names for logpriority, or of "default" to "fatal" for log's -priority.
int parseLevel(Tcl_Interp *interp, Tcl_Obj *word, bool priorityOnly, int *level) {
  const char *noun = priorityOnly ? "priority" : "level";
  Tcl_WideInt n;
  // No interpreter is passed, so a word that is not an integer leaves no error message and is
  // tried as a name next.
  if (Tcl_GetWideIntFromObj(nullptr, word, &n) == TCL_OK) {
    // The negative levels can be reached by name only: "all" gives -2, while the number -2 is
    // refused.
    if (n < 0 || n > INT32_MAX) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad %s \"%s\": %s", noun, Tcl_GetString(word),
                                             n < 0 ? "must not be negative" : "too large"));
      return TCL_ERROR;
    }
    *level = static_cast<int>(n);
    return TCL_OK;
  }
  int index;
  if (priorityOnly) {
    // Flags of 0 allow unique abbreviations: "w" is taken as "warning" and gives 4, while "de"
    // fits both "default" and "debug" and is an error.
    if (Tcl_GetIndexFromObjStruct(interp, word, kPriorityWords, sizeof(char *), noun, 0, &index) !=
        TCL_OK) {
      return TCL_ERROR;
    }
    *level = index;
    return TCL_OK;
  }
  if (Tcl_GetIndexFromObjStruct(interp, word, kLevels, sizeof(LevelName), noun, 0, &index) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  *level = kLevels[index].level;
  return TCL_OK;
}

// Reads leading options, then a format string and its arguments. Output goes to the log and the
// command's result is left empty; if an option is repeated, the last one counts.
int cmdLog(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "?-levelname? ?-tag tag? ?--? formatString ?arg ...?");
    return TCL_ERROR;
  }
  int level = 3;
  const char *tag = "qorn";
  Tcl_Size i = 2;
  // The last word is never read as an option, so there is a format string in every case: "qorn log
  // -info" logs the text "-info" at the default level 3.
  while (i + 1 < objc) {
    const char *word = Tcl_GetString(objv[i]);
    if (std::strcmp(word, "--") == 0) {
      i++;
      break;
    }
    // "-default" to "-fatal" are the priority words with a dash: levels 0 to 6.
    bool matched = false;
    for (int k = 0; word[0] == '-' && kPriorityWords[k] != nullptr; k++) {
      // These words must match in full, unlike the value of -priority, which may be abbreviated.
      if (std::strcmp(word + 1, kPriorityWords[k]) == 0) {
        level = k;
        matched = true;
      }
    }
    if (matched) {
      i++;
      continue;
    }
    if (std::strcmp(word, "-priority") == 0 || std::strcmp(word, "-tag") == 0) {
      bool priority = word[1] == 'p';
      // An option needs its value and a format string after it. In "qorn log -tag x" i is 2 and
      // objc is 4, so x is not accepted as the value and the command fails.
      if (i + 2 >= objc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing value after %s option", word));
        return TCL_ERROR;
      }
      if (priority) {
        if (parseLevel(interp, objv[i + 1], true, &level) != TCL_OK) return TCL_ERROR;
      } else {
        tag = Tcl_GetString(objv[i + 1]);
      }
      i += 2;
      continue;
    }
    // A word that is no known option ends the options even if it starts with a dash, and becomes
    // the format string.
    break;
  }
  Tcl_Obj *format = objv[i];
  Tcl_Size flen;
  const char *ftext = Tcl_GetStringFromObj(format, &flen);
  Tcl_ResetResult(interp);
  if (flen == 0) return TCL_OK;
  // A format without arguments is logged as it stands, so a percent sign in it needs no doubling
  // and cannot cause a format error.
  if (i + 1 == objc) {
    ZynLog_printLines(level, tag, ftext, static_cast<uint64_t>(flen));
    return TCL_OK;
  }
  // The arguments start right after the format. For "qorn log -info %s a", objc is 5 and i is 3,
  // which leaves one argument at objv + 4. On failure Tcl_Format has already put its message into
  // the interpreter.
  Tcl_Obj *text = Tcl_Format(interp, ftext, objc - i - 1, objv + i + 1);
  if (text == nullptr) return TCL_ERROR;
  Tcl_IncrRefCount(text);
  Tcl_Size tlen;
  const char *t = Tcl_GetStringFromObj(text, &tlen);
  ZynLog_printLines(level, tag, t, static_cast<uint64_t>(tlen));
  Tcl_DecrRefCount(text);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// With a level word, the answer is the value that ZynLog_setThreshold returns; without one, it is
// the current threshold. Both are shown by name where levelName has one.
int cmdLogPriority(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc > 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "?level?");
    return TCL_ERROR;
  }
  int threshold;
  if (objc == 3) {
    int level;
    if (parseLevel(interp, objv[2], false, &level) != TCL_OK) return TCL_ERROR;
    threshold = ZynLog_setThreshold(level);
  } else {
    threshold = ZynLog_getThreshold();
  }
  if (const char *name = levelName(threshold)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  } else {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(threshold));
  }
  return TCL_OK;
}

int cmdRun(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"-async", "--", nullptr};
  Tcl_Size i = 2;
  // A leading dash marks an option, so an app whose name starts with a dash has to follow "--".
  while (i < objc && Tcl_GetString(objv[i])[0] == '-') {
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[i], options, sizeof(char *), "option", 0, &index) !=
        TCL_OK) {
      return TCL_ERROR;
    }
    i++;
    if (index == 1) break;
  }
  if (i >= objc) {
    Tcl_WrongNumArgs(interp, 2, objv, "?-async? ?--? app ?arg...?");
    return TCL_ERROR;
  }
  // An empty app name is accepted and runs nothing.
  if (Tcl_GetString(objv[i])[0] == '\0') return TCL_OK;
  Tcl_FSEvalFileEx(interp, objv[i], nullptr);
  return TCL_OK;
}

// Passes the request to the runtime of the interpreter's context, or of the current context if the
// interpreter has none. No context at all is an error, but a context without a runtime gives 0.
int cmdPermission(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "mode ?...?");
    return TCL_ERROR;
  }
  static const char *const modes[] = {"open", "request", "status", nullptr};
  int mode;
  if (Tcl_GetIndexFromObjStruct(interp, objv[2], modes, sizeof(char *), "mode", 0, &mode) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  const char *name = "";
  // "request" and "status" need exactly one name; "open" goes to the runtime with an empty one.
  if (mode != 0) {
    if (objc != 4) {
      Tcl_WrongNumArgs(interp, 3, objv, "name");
      return TCL_ERROR;
    }
    name = Tcl_GetString(objv[3]);
  }
  QornContext *ctx = QornContext_find(interp);
  if (ctx == nullptr) ctx = QornContext_getCurrent();
  if (ctx == nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no Qorn context associated with interpreter", -1));
    return TCL_ERROR;
  }
  ZynRuntime *runtime = QornContext_getRuntime(ctx);
  // The runtime is held by a reference of its own, released after the request, so the context can
  // be let go first.
  QornContext_release(ctx);
  int result = 0;
  if (runtime != nullptr) {
    // Indexed by the position in modes: open is 2, request is 1 and status is 0. The two arrays
    // have to keep the same order.
    static const int codes[] = {2, 1, 0};
    int answer = ZynRuntime_requestPermission(runtime, name, codes[mode]);
    ZynRuntime_release(runtime);
    // Reduces the runtime's answer to four values for scripts: 3 becomes 1, 2 and -1 become 0, -2
    // becomes -1, and anything else, such as 0, becomes -2.
    switch (answer) {
      case 3:
        result = 1;
        break;
      case 2:
      case -1:
        result = 0;
        break;
      case -2:
        result = -1;
        break;
      default:
        result = -2;
        break;
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(result));
  return TCL_OK;
}

// Builds a flat list of names and values in turn, twelve pairs, which a script can read as a dict
// or hand to "array set". Entries have to be added in twos, because the length is taken from the
// array.
Tcl_Obj *propertyList() {
  int32_t major = 0, minor = 0, patch = 0;
  // This call fills the three numbers, so it has to come before the array that turns them into Tcl
  // values.
  const char *osVersion = ZynSystem_osVersion(&major, &minor, &patch);
  const char *platform = ZynSystem_platformName();
  Tcl_Obj *pairs[] = {
      Tcl_NewStringObj("qorn.services.remoteshell.start", -1),
      Tcl_NewWideIntObj(0),
      Tcl_NewStringObj("qorn.services.httpd.start", -1),
      Tcl_NewWideIntObj(0),
      Tcl_NewStringObj("os", -1),
      Tcl_NewStringObj(ZynSystem_osName(), -1),
      Tcl_NewStringObj("osVersion", -1),
      Tcl_NewStringObj(osVersion != nullptr ? osVersion : "", -1),
      Tcl_NewStringObj("osMajor", -1),
      Tcl_NewWideIntObj(major),
      Tcl_NewStringObj("osMinor", -1),
      Tcl_NewWideIntObj(minor),
      Tcl_NewStringObj("osPatchlevel", -1),
      Tcl_NewWideIntObj(patch),
      Tcl_NewStringObj("platform", -1),
      Tcl_NewStringObj(platform != nullptr ? platform : "", -1),
      Tcl_NewStringObj("platformVersion", -1),
      Tcl_NewObj(),
      Tcl_NewStringObj("platformMajor", -1),
      Tcl_NewWideIntObj(0),
      Tcl_NewStringObj("platformMinor", -1),
      Tcl_NewWideIntObj(0),
      Tcl_NewStringObj("platformPatchlevel", -1),
      Tcl_NewWideIntObj(0),
  };
  return Tcl_NewListObj(sizeof pairs / sizeof pairs[0], pairs);
}

const char *modeName(int32_t mode) {
  static const char *const names[] = {"none", "file", "kit", "wrap", "internal", "bundle"};
  // Modes 0 to 5 have names, from "none" to "bundle"; others, such as -1 or 6, give "unknown"
  // instead of reading outside the array.
  return mode >= 0 && mode < 6 ? names[mode] : "unknown";
}

// The values are positions in kOptions, so a new option goes to the same place in both lists and
// gets a case in Qorn_qornCommand.
enum Option {
  kLibraryPath,
  kVfsPath,
  kQornPath,
  kMajor,
  kMinor,
  kPatchLevel,
  kBuildIdOpt,
  kVersionOpt,
  kReleaseOpt,
  kDate,
  kAppId,
  kAppFind,
  kStartup,
  kMode,
  kBundle,
  kPlatform,
  kProperty,
  kLogOpt,
  kLogPriority,
  kRun,
  kAutoload,
  kPermission
};
constexpr const char *kOptions[] = {
    "librarypath", "vfspath", "qornpath", "major",      "minor",    "patchlevel",
    "buildid",     "version", "release",  "date",       "appid",    "appfind",
    "startup",     "mode",    "bundle",   "platform",   "property", "log",
    "logpriority", "run",     "autoload", "permission", nullptr};

// Finds the option by name or unique abbreviation and answers through the interpreter's result. An
// exact name wins, so "log" works beside "logpriority", while "p" fits several options and is
// refused.
int Qorn_qornCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *state = static_cast<InterpState *>(clientData);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int option;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kOptions, sizeof(char *), "option", 0, &option) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  // Options that set no result, such as date, answer with an empty string because of this.
  Tcl_ResetResult(interp);
  switch (option) {
    case kLibraryPath: {
      // The words after the option become the new search path, so "librarypath a b" sets the list
      // {a b}. The answer is read back from Tcl and shows the path in force.
      if (objc > 2) Tcl_SetEncodingSearchPath(Tcl_NewListObj(objc - 2, objv + 2));
      Tcl_SetObjResult(interp, Tcl_GetEncodingSearchPath());
      return TCL_OK;
    }
    case kVfsPath: {
      Tcl_Obj *root = Qorn_getVfsRoot();
      if (root == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Qorn has not been initialized correctly", -1));
        return TCL_ERROR;
      }
      // The script gets a new value made from the text, so what it does with the result cannot
      // change the representations of the thread's own root value.
      Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetString(root), -1));
      return TCL_OK;
    }
    case kQornPath:
      Tcl_SetObjResult(interp, Qorn_libraryPath(nullptr));
      return TCL_OK;
    case kMajor:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(2));
      return TCL_OK;
    case kMinor:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(0));
      return TCL_OK;
    case kPatchLevel:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(1));
      return TCL_OK;
    case kBuildIdOpt:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(kBuildId, -1));
      return TCL_OK;
    case kVersionOpt:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(kVersion, -1));
      return TCL_OK;
    case kReleaseOpt:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(kRelease, -1));
      return TCL_OK;
    case kDate:
      return TCL_OK;
    // Setting an id answers with the word given. Reading answers with the current id, or with
    // nothing when there is none.
    case kAppId: {
      if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?localid?");
        return TCL_ERROR;
      }
      if (objc == 3) {
        QornApp_setAppId(Tcl_GetString(objv[2]));
        Tcl_SetObjResult(interp, objv[2]);
      } else if (char *id = QornApp_getAppId()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(id, -1));
        // QornApp_getAppId hands over a string that the caller has to free; the result already
        // holds its own copy.
        Tcl_Free(id);
      }
      return TCL_OK;
    }
    case kAppFind:
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "remoteid");
        return TCL_ERROR;
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj("application not found", -1));
      return TCL_ERROR;
    case kStartup: {
      if (Tcl_Obj *script = Tcl_GetStartupScript(nullptr)) {
        // A copy, so the script does not share the value that Tcl keeps as its startup script.
        Tcl_SetObjResult(interp, Tcl_DuplicateObj(script));
      }
      return TCL_OK;
    }
    case kMode:
      // Read when asked: the mode is decided after the package was initialised.
      Tcl_SetObjResult(
          interp,
          Tcl_NewStringObj(state != nullptr ? modeName(QornApp_getStartupMode()) : "none", -1));
      return TCL_OK;
    case kBundle:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(0));
      return TCL_OK;
    case kPlatform: {
      const char *p = ZynSystem_platformName();
      Tcl_SetObjResult(interp, Tcl_NewStringObj(p != nullptr ? p : "", -1));
      return TCL_OK;
    }
    case kProperty: {
      Tcl_Obj *list = propertyList();
      if (list == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
        return TCL_ERROR;
      }
      Tcl_SetObjResult(interp, list);
      return TCL_OK;
    }
    case kLogOpt:
      return cmdLog(interp, objc, objv);
    case kLogPriority:
      return cmdLogPriority(interp, objc, objv);
    case kRun:
      return cmdRun(interp, objc, objv);
    case kAutoload: {
      // The 0 or 1 is given to the script as a value and does not raise a Tcl error. Setting it
      // also replaces whatever the declarations left in the result.
      int code = QornApp_declareStaticPackages(interp);
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(code));
      return TCL_OK;
    }
    case kPermission:
      return cmdPermission(interp, objc, objv);
  }
  // Reached only by an option that is listed in kOptions but has no case above.
  Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error (unsupported option)", -1));
  return TCL_ERROR;
}

}  // namespace

extern "C" {

// The value belongs to the calling thread and is borrowed: a caller that keeps it takes its own
// reference and does not pass it to another thread. It can be replaced at the thread's next read
// after a change. Null means that no root is set, and that is logged.
Tcl_Obj *Qorn_getVfsRoot(void) {
  ThreadRoot *t = threadRoot();
  // While the root is unchanged this comparison is the whole cost and no lock is taken. A thread's
  // first read compares its 0 with at least 1 once a root was set, and so builds its value.
  if (t->generation != gRootGeneration.load(std::memory_order_acquire)) {
    Tcl_Obj *value = nullptr;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(gRootMutex);
      // Read again under the lock, so that the number and the text copied below belong to the same
      // change.
      generation = gRootGeneration.load(std::memory_order_relaxed);
      // Copied before the lock is given up, because Qorn_setVfsRoot frees the old text after
      // swapping it out.
      if (gRootText != nullptr) value = Tcl_NewStringObj(gRootText, -1);
    }
    setThreadRoot(t, value, generation);
  }
  if (t->value == nullptr) logUnset();
  return t->value;
}

// Publishes a new root, or clears it when path is null. The text is copied before the lock and the
// old one freed after it, so the lock covers just the swap and the new number. The first call
// raises the generation from 0 to 1.
void Qorn_setVfsRoot(Tcl_Obj *path) {
  char *text = nullptr;
  if (path != nullptr) {
    Tcl_Size n = 0;
    const char *s = Tcl_GetStringFromObj(path, &n);
    // One byte more for the terminator: the seven characters of "/_vfs_/" take eight bytes.
    text = static_cast<char *>(Tcl_Alloc(size_t(n) + 1));
    std::memcpy(text, s, size_t(n) + 1);
  }
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(gRootMutex);
    // From here on the local pointer holds the previous text, which no other thread can reach any
    // more.
    std::swap(text, gRootText);
    generation = gRootGeneration.load(std::memory_order_relaxed) + 1;
    // Stored after the swap: a thread that sees the new number then takes the lock and finds the
    // new text.
    gRootGeneration.store(generation, std::memory_order_release);
  }
  if (text != nullptr) Tcl_Free(text);
  // The calling thread keeps the value it was handed, representations included.
  setThreadRoot(threadRoot(), path, generation);
}

Tcl_Obj *Qorn_libraryPath(const char *file) {
  const char *parts[] = {"core", "qorn2.0.1", file};
  // A null or empty file gives the directory itself; otherwise the file is joined as the third
  // part.
  int n = file != nullptr && *file != '\0' ? 3 : 2;
  // Without a root the parts alone give the relative path core/qorn2.0.1.
  Tcl_Obj *held = Qvfs_joinPath(Qorn_getVfsRoot(), n, parts);
  // Callers get a value with no reference, as from Tcl's own constructors.
  Tcl_Obj *path = Tcl_DuplicateObj(held);
  // The joined path came with a reference, which ends here; the copy returned is independent of
  // it.
  Tcl_DecrRefCount(held);
  return path;
}

// Chooses the root once for the process: first QORNDIR, then a path made from the executable's
// name, then "/_vfs_/". Returns 0 when the root is set, also on repeated calls, and 1 after it was
// released at exit. The lock is held throughout, so a second thread waits and then finds the
// finished state.
int Qorn_globalInit(Tcl_Interp *interp) {
  GlobalLock lock;
  if (gGlobalState == 1) return 0;
  if (gGlobalState == 0) {
    if (interp != nullptr) {
      Tcl_ResetResult(interp);
      Tcl_SetObjResult(interp, Tcl_NewStringObj("package 'qorn' global initialization failed", -1));
    }
    return 1;
  }
  Tcl_Obj *root = nullptr;
  // Without an interpreter there is no env array to read; the process environment is the same.
  const char *env = interp != nullptr ? Tcl_GetVar2(interp, "env", "QORNDIR", TCL_GLOBAL_ONLY)
                                      : std::getenv("QORNDIR");
  // A QORNDIR that is set but empty also takes this branch. The executable is then not tried, and
  // the root becomes "/_vfs_/" after the message.
  if (env != nullptr) {
    // An empty value names no directory: mounting below "" would put the archives at relative
    // paths that move with the working directory.
    if (*env != '\0') {
      Tcl_Obj *raw = Tcl_NewStringObj(env, -1);
      Tcl_IncrRefCount(raw);
      root = Tcl_FSGetNormalizedPath(nullptr, raw);
      // The normalized path is owned by the value it was asked from, so it is duplicated before
      // that value is released.
      if (root != nullptr) root = Tcl_DuplicateObj(root);
      Tcl_DecrRefCount(raw);
    }
  } else if (const char *exe = Tcl_GetNameOfExecutable(); exe != nullptr && *exe != '\0') {
    // The executable's own path serves as the top directory: "/opt/bin/app" gives
    // "/opt/bin/app/.qorn/vfs".
    const char *parts[] = {exe, ".qorn", "vfs"};
    Tcl_Obj *joined = Qvfs_joinPath(nullptr, 3, parts);
    root = Tcl_FSGetNormalizedPath(nullptr, joined);
    if (root != nullptr) root = Tcl_DuplicateObj(root);
    Tcl_DecrRefCount(joined);
  }
  // Also reached when a path was found but could not be normalized.
  if (root == nullptr) {
    QornApp_printMessage("Can't guess a valid location for Qorn VFS",
                         "Error in Qorn initialization");
    root = Tcl_NewStringObj("/_vfs_/", -1);
  }
  // The new value has no reference yet; Qorn_setVfsRoot takes one for this thread, so nothing is
  // released here.
  Qorn_setVfsRoot(root);
  // Registered once, because the states 0 and 1 return before this point.
  Tcl_CreateExitHandler(releaseVfsRoot, nullptr);
  gGlobalState = 1;
  return 0;
}

// Sets the package up in one interpreter and can be called again for it: the record and its state
// are found and reused, and the command is created anew.
int Qorn_interpInit(Tcl_Interp *interp) {
  // Comes before other Tcl calls, because they go through the stub table that this fills.
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) return TCL_ERROR;
  QornUtilsPackage *pkg = QornUtils_findPackage(interp, "qorn");
  if (pkg == nullptr) {
    // Runs before the record is made, so a failure leaves no record that would let the next call
    // skip this step. An existing record means that the root was already set up.
    if (Qorn_globalInit(interp) != 0) return TCL_ERROR;
    pkg = QornUtils_getPackage(interp, "qorn");
  }
  if (pkg == nullptr) return TCL_ERROR;
  Tcl_ResetResult(interp);
  auto *state = static_cast<InterpState *>(QornUtilsPackage_getClientData(pkg));
  if (state == nullptr) {
    state = static_cast<InterpState *>(Tcl_Alloc(sizeof(InterpState)));
    QornUtilsPackage_setClientData(pkg, state);
  }
  state->interp = interp;
  state->startupMode = QornApp_getStartupMode();
  // Set before the failure paths below, so that the state goes with the record in every case.
  QornUtilsPackage_setFiniProc(pkg, finiPackage);
  // The same procedure is registered for safe interpreters, and this is where they are turned
  // away, before the command exists or the package is provided.
  if (Tcl_IsSafe(interp)) return TCL_ERROR;
  // No delete procedure is given: the state belongs to the package record, and finiPackage frees
  // it.
  Tcl_CreateObjCommand2(interp, "::qorn::qorn", Qorn_qornCommand, state, nullptr);
  Tcl_ResetResult(interp);
  if (Tcl_PkgProvideEx(interp, "qorn", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  return TCL_OK;
}

int Qorn_packageInit(Tcl_Interp *interp) {
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) return 1;
  Qorn_interpInit(interp);
  // Done even if Qorn_interpInit declined, for example in a safe interpreter, so that other
  // interpreters can still load "qorn". It uses the same kVersion that Qorn_interpInit provides,
  // as "package require" demands.
  QornApp_addStaticPackage(interp, "qorn", kVersion, Qorn_interpInit, Qorn_interpInit);
  return 0;
}
}
