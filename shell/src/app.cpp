// The process entry's driver: start-up state, option scan, the main interpreter and its context.
#include "qorn/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qorn/context.h"
#include "zynsal/cstr.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"

namespace {

// Written on the main thread during start-up, before any other thread exists.
int32_t gConsoleMode = -1;
int32_t gAppletFlag = 0;
// Points into the argument vector and is not owned. QornApp_init converts it to UTF-8 only after
// the initial encodings are set, stores it with QornApp_setAppId and clears this pointer.
const char *gPendingAppId = nullptr;

int gArgc = 0;
char **gArgv = nullptr;
bool gScriptChosen = false;

// Owned copy made by tclCopy, null when no id is set; gAppIdMutex guards both the pointer and its
// text.
char *gAppId = nullptr;
Tcl_Mutex gAppIdMutex = nullptr;
ZynOnce gExitOnce = ZYN_ONCE_INIT;

const char *const kDefaultProgram = "/bin/qorn";

void QornApp_exitProc(void *) { QornApp_exitHook(); }

void registerExitHandler() { Tcl_CreateExitHandler(QornApp_exitProc, nullptr); }

char *tclCopy(const char *text) {
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(Tcl_AttemptAlloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// The leading -qornid pairs; the last value wins. The arguments stay where they are.
void scanOptions(int argc, char **argv) {
  // With "qorn -qornid a -qornid b x.tcl", argc is 6 and the scan starts at 1: it reads a, then b,
  // and stops at 5, so b wins. A trailing -qornid without a value is ignored.
  if (argc < 2) return;
  int start;
  if (ZynCStr_equal(argv[1], "-applet")) {
    gAppletFlag = 1;
    if (argc == 2) return;
    start = 2;
  } else {
    start = argv[1][0] == '-' ? 1 : 2;
  }
  const char *value = nullptr;
  for (int i = start; i + 1 < argc && ZynCStr_equal(argv[i], "-qornid"); i += 2)
    value = argv[i + 1];
  if (value != nullptr) gPendingAppId = value;
}

}  // namespace

extern "C" {

int QornApp_run(ZynRuntime *runtime, Tcl_AppInitProc *appInit, int32_t consoleMode) {
  // Either branch yields one reference owned by this function, which the release after the context
  // set-up gives back.
  runtime = runtime != nullptr ? ZynRuntime_retain(runtime) : ZynRuntime_new();
  if (runtime == nullptr) return 1;

  if (ZynRuntime_getArgc(runtime) < 1 || ZynRuntime_getArgv(runtime) == nullptr) {
    const char *defaults[] = {kDefaultProgram, "--"};
    ZynRuntime_setArguments(runtime, 2, const_cast<char **>(defaults));
  }
  int argc = ZynRuntime_getArgc(runtime);
  char **argv = ZynRuntime_getArgv(runtime);
  const char *exe = ZynRuntime_getExecutablePath(runtime);
  if (exe == nullptr || *exe == '\0') {
    ZynRuntime_setExecutablePath(runtime, kDefaultProgram);
    exe = ZynRuntime_getExecutablePath(runtime);
  }
  gConsoleMode = consoleMode;
  gArgc = argc;
  gArgv = argv;
  Tcl_FindExecutable(exe);
  scanOptions(argc, argv);

  // The main loop takes argv0 from the start-up script before it calls the init callback, so argv0
  // begins as the executable's path. QornApp_init clears this script first.
  Tcl_SetStartupScript(Tcl_NewStringObj(exe, -1), nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (interp != nullptr) {
    QornContext *ctx = QornContext_get(interp);
    QornContext_attachRuntime(ctx, runtime);
    QornContext_release(ctx);
  }
  ZynRuntime_release(runtime);

  QornShell_mainLoop(appInit, interp);
  ZynLog_print(5, "", "main loop returned");
  return 1;
}

int QornApp_initExitOnce(void) {
  ZynThread_once(&gExitOnce, registerExitHandler);
  return 0;
}

int QornApp_exitHook(void) { return 0; }

int QornApp_setAppId(const char *id) {
  Tcl_MutexLock(&gAppIdMutex);
  Tcl_Free(gAppId);
  gAppId = (id != nullptr && *id != '\0') ? tclCopy(id) : nullptr;
  Tcl_MutexUnlock(&gAppIdMutex);
  return 0;
}

// Returns a copy because a later QornApp_setAppId frees the stored text. The caller releases it
// with Tcl_Free; null means no id or a failed allocation.
char *QornApp_getAppId(void) {
  Tcl_MutexLock(&gAppIdMutex);
  char *copy = gAppId != nullptr ? tclCopy(gAppId) : nullptr;
  Tcl_MutexUnlock(&gAppIdMutex);
  return copy;
}

// 1 means input can be read as commands: a terminal, pipe or regular file. 2 means a descriptor
// that cannot be examined or a character device without blocks, such as /dev/null.
int QornApp_stdinKind(void) {
  if (isatty(0)) return 1;
  struct stat st;
  if (fstat(0, &st) != 0) return 2;
  if (!S_ISCHR(st.st_mode)) return 1;
  return st.st_blocks != 0 ? 1 : 2;
}

void QornApp_printMessage(const char *text, const char *title) {
  if (title != nullptr && *title != '\0') {
    ZynLog_print(4, "", "%s: %s", title, text);
  } else {
    ZynLog_print(4, "", "%s", text);
  }
}

// Indexes count the program name as 0, unlike Tcl's argv list. "qorn -qornid a x.tcl" skips one
// pair and gives 3; "qorn -gui" gives -1.
int QornApp_scriptArgument(int argc, char *const *argv) {
  if (argv == nullptr) return -1;
  int i = 1;
  if (!gAppletFlag) {
    while (i + 1 < argc && ZynCStr_equal(argv[i], "-qornid")) i += 2;
  }
  if (i >= argc || argv[i] == nullptr || argv[i][0] == '\0' || argv[i][0] == '-') return -1;
  return i;
}

// Lets the main loop tell a failed init with a named script from a plain interactive start.
int QornApp_namesUnchosenScript(void) {
  return !gScriptChosen && QornApp_scriptArgument(gArgc, gArgv) > 0;
}

void QornApp_markScriptChosen(void) { gScriptChosen = true; }

int32_t QornApp_getConsoleMode(void) { return gConsoleMode; }
int32_t QornApp_getAppletFlag(void) { return gAppletFlag; }
const char *QornApp_getPendingAppId(void) { return gPendingAppId; }
void QornApp_clearPendingAppId(void) { gPendingAppId = nullptr; }
}
