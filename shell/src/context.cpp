// QornContext: the per-interpreter application context of the shell, and the shell's main loop,
// a variant of Tcl's own that knows the context, the run modes and the process runtime.
#include "qorn/context.h"

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorn/app.h"
#include "tcl_private.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/object.h"

// Reference counted. A context fresh from QornContext_get has four references: the caller's, the
// interpreter association's and one for each of the two exit handlers. The thread slot adds
// another while the context is current.
struct QornContext {
  ZynMutex mutex;
  // Not owned. It is cleared before the interpreter is deleted, and that null tells a nested
  // delete callback that a teardown is already under way.
  Tcl_Interp *interp;
  Tcl_ThreadId owner;
  ZynRuntime *runtime;
  // Standard input as last looked up. It is fetched again after scripts run, since they may close
  // or replace the channel; null ends the interactive loop.
  Tcl_Channel input;
  // Set from QornApp_stdinKind, so a pipe or file counts too. The interactive loop links it to
  // tcl_interactive, so a script that writes that variable switches prompts and result printing.
  int tty;  // int, not int32_t: Tcl_LinkVar writes a C int
  Tcl_Obj *commandBuffer;
  // 0 prints nothing, 1 selects tcl_prompt1 and 2 selects tcl_prompt2 for a command that needs
  // more lines.
  int32_t prompt;
  Tcl_Obj *exitCommand;
  int32_t runMode;
  int32_t fullFinalization;
  // Non-null exactly as long as the handler is registered and its reference is still to be
  // dropped; the same holds for the thread handler.
  Tcl_ExitProc *exitRegistration;
  Tcl_ExitProc *threadExitRegistration;
};

namespace {

const char *const kAssocName = "__qorncontext";

ZynOnce gClassOnce = ZYN_ONCE_INIT;
// Set on the first QornContext_get. Retain and release read it directly, which works because no
// context can exist before the class does.
ZynClass *gClass = nullptr;
ZynOnce gSlotOnce = ZYN_ONCE_INIT;
ZynMPTls *gCurrentSlot = nullptr;

void teardown(QornContext *ctx);

void *contextInit(void *obj, int32_t) {
  auto *ctx = static_cast<QornContext *>(obj);
  // Zeroing comes first because teardown and the handler removal decide by null fields what there
  // is to release.
  std::memset(ctx, 0, sizeof *ctx);
  if (ZynMutex_init(&ctx->mutex) != 0) return nullptr;
  ctx->owner = Tcl_GetCurrentThread();
  ctx->commandBuffer = Tcl_NewObj();  // the interactive loop takes its reference
  ctx->prompt = 1;
  return ctx;
}

// teardown locks the mutex, so the mutex is destroyed last. If a teardown already ran, the emptied
// fields leave this one nothing to release.
void contextDestroy(void *obj) {
  auto *ctx = static_cast<QornContext *>(obj);
  teardown(ctx);
  ZynMutex_destroy(&ctx->mutex);
}

void registerClass() {
  gClass =
      ZynClass_register("QornContext", sizeof(QornContext), contextInit, contextDestroy, nullptr);
}

ZynClass *contextClass() {
  ZynThread_once(&gClassOnce, registerClass);
  return gClass;
}

// Passes null through, which lets QornContext_setCurrent(nullptr) clear the slot and the finders
// return null without a test of their own.
QornContext *retain(QornContext *ctx) {
  return ctx != nullptr ? static_cast<QornContext *>(ZynObject_retain(ctx, gClass)) : nullptr;
}

void freeSlot(void *slot) { ZynObject_releaseAny(slot); }

void makeSlot() {
  gCurrentSlot = ZynMPTls_new();
  if (gCurrentSlot != nullptr) ZynExit_register(freeSlot, gCurrentSlot);
}

ZynMPTls *currentSlot() {
  ZynThread_once(&gSlotOnce, makeSlot);
  return gCurrentSlot;
}

void QornContext_exitProc(void *clientData);
void QornContext_threadExitProc(void *clientData);

// Each registration holds a reference on the context, dropped with it.
void dropThreadExitHandler(QornContext *ctx) {
  // The field is cleared before the release so that a second call does nothing. Callers keep using
  // ctx afterwards and therefore need a reference of their own: the association's, or that of the
  // exit handler now running.
  if (ctx->threadExitRegistration != nullptr) {
    Tcl_DeleteThreadExitHandler(ctx->threadExitRegistration, ctx);
    ctx->threadExitRegistration = nullptr;
    QornContext_release(ctx);
  }
}

void dropExitHandler(QornContext *ctx) {
  if (ctx->exitRegistration != nullptr) {
    Tcl_DeleteExitHandler(ctx->exitRegistration, ctx);
    ctx->exitRegistration = nullptr;
    QornContext_release(ctx);
  }
}

void unregisterHandlers(QornContext *ctx) {
  dropThreadExitHandler(ctx);
  dropExitHandler(ctx);
}

// Moves the runtime and interpreter out of the context under the lock, then releases them after
// unlocking. Deleting the interpreter can call QornContext_assocDeleteProc on the same context,
// which then finds interp null and returns without starting a second teardown.
void teardown(QornContext *ctx) {
  if (ZynMutex_lock(&ctx->mutex) != 0) return;
  Tcl_SetStartupScript(nullptr, nullptr);
  if (ctx->runMode == QORN_RUN_EXITING && ctx->exitCommand != nullptr) {
    // The exit command is still on Tcl's evaluation stack when full finalization is off; only
    // a finalizing Tcl lets it go with the rest of its state.
    if (ctx->fullFinalization) {
      // The two references are the main loop's own and the one held by the running evaluation.
      Tcl_DecrRefCount(ctx->exitCommand);
      Tcl_DecrRefCount(ctx->exitCommand);
    }
    ctx->exitCommand = nullptr;
  }
  ctx->runMode = QORN_RUN_IDLE;
  if (ctx->commandBuffer != nullptr) {
    Tcl_DecrRefCount(ctx->commandBuffer);
    ctx->commandBuffer = nullptr;
  }
  ZynRuntime *runtime = ctx->runtime;
  ctx->runtime = nullptr;
  Tcl_Interp *interp = ctx->interp;
  ctx->interp = nullptr;
  ZynMutex_unlock(&ctx->mutex);

  if (runtime != nullptr) ZynRuntime_release(runtime);
  // Reached with an interpreter only when the teardown did not begin in the delete callback, which
  // clears the field first. The nested callback returns early in this case, so the association's
  // reference is dropped here.
  if (interp != nullptr) {
    if (!Tcl_InterpDeleted(interp)) Tcl_DeleteInterp(interp);
    QornContext_release(ctx);  // the association's reference
  }
}

// Tcl calls this when the interpreter is deleted or the association is removed. The exit handlers
// go first, so none of them can run later for a context whose interpreter is gone.
void QornContext_assocDeleteProc(void *clientData, Tcl_Interp *interp) {
  auto *ctx = static_cast<QornContext *>(clientData);
  unregisterHandlers(ctx);
  if (ctx->interp == nullptr) return;
  if (ctx->interp != interp) {
    ZynLog_print(5, "", "inconsistent interpreter for Qorn context");
    return;
  }
  // Cleared before the deletion, so that a nested teardown does not delete the interpreter again.
  // Tcl_Preserve keeps its memory valid until the matching release, and an association removed by
  // itself takes the interpreter with it.
  ctx->interp = nullptr;
  Tcl_Preserve(interp);
  if (!Tcl_InterpDeleted(interp)) Tcl_DeleteInterp(interp);
  Tcl_Release(interp);
  // Read before teardown, which resets the mode to idle.
  bool exited = ctx->runMode == QORN_RUN_EXITED;
  teardown(ctx);
  if (exited) QornContext_release(ctx);
}

void QornContext_exitProc(void *clientData) {
  auto *ctx = static_cast<QornContext *>(clientData);
  // Tcl takes a handler off its list before calling it. Clearing the field keeps dropExitHandler
  // from dropping this handler's reference, which is released at the end instead.
  ctx->exitRegistration = nullptr;
  dropThreadExitHandler(ctx);
  // A Tcl interpreter may be used only by the thread that created it, and process exit can run on
  // another. In that case just the references are dropped.
  if (ctx->owner == Tcl_GetCurrentThread()) {
    // A start-up script that calls exit gets here with its interpreter still alive. It is deleted
    // while ctx->interp still names it, before teardown clears the field.
    if (ctx->runMode == QORN_RUN_STARTUP_SCRIPT && ctx->interp != nullptr &&
        !Tcl_InterpDeleted(ctx->interp)) {
      Tcl_DeleteInterp(ctx->interp);
    }
    teardown(ctx);
  }
  QornContext_release(ctx);
}

// The end of a thread only undoes the registrations and does not tear the context down. The
// process handler is removed as well, so it cannot be called later with this context.
void QornContext_threadExitProc(void *clientData) {
  auto *ctx = static_cast<QornContext *>(clientData);
  ctx->threadExitRegistration = nullptr;
  dropExitHandler(ctx);
  QornContext_release(ctx);
}

// True when the process has a thread besides the calling one (every thread of the process has
// an entry in /proc/self/task); when that cannot be read, as if it had.
bool otherThreadsExist() {
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return true;
  // The "." and ".." entries are skipped. A lone entry 410 gives 1 and false; 410 and 411 give 2
  // and true.
  int count = 0;
  while (dirent *e = readdir(tasks)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count != 1;
}

// The thread that took the exit road below, once it has.
std::atomic<bool> gExiting{false};
// Written before gExiting is set and read only after gExiting is seen true; that order makes this
// plain variable readable from other threads.
pthread_t gExitingThread;

// Once Tcl's exit has begun it refuses, with a panic, what another thread may still ask of it (a
// new interpreter, for one). That thread waits here for the process to end with the exit's own
// status; should the end not come within seconds, the panic goes on as Tcl's own would.
void panicWhileExiting(const char *format, ...) {
  if (gExiting.load() && !pthread_equal(pthread_self(), gExitingThread)) {
    // 1000 pauses of 10 ms make about ten seconds. The exiting thread itself skips the wait,
    // because it would otherwise hold up the very exit it waits for.
    for (int i = 0; i < 1000; ++i) {
      timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Every Tcl_Exit of the process finalizes Tcl fully before glibc's exit runs, unless another
// thread still runs: full finalization frees Tcl's per-thread data and unloads the loaded
// libraries (the Thread package among them) under that thread's feet. Then Tcl's own exit road
// is taken instead: the exit handlers run, this thread alone is finalized (its channels are
// flushed), and the process ends with the same status; a panic of another thread meanwhile waits
// for that end.
[[noreturn]] void QornApp_tclExitProc(void *clientData) {
  // Tcl passes the exit status to an exit procedure packed into the pointer argument.
  int status = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
  if (otherThreadsExist()) {
    gExitingThread = pthread_self();
    gExiting.store(true);
    Tcl_SetPanicProc(panicWhileExiting);
    // Without this reset, the Tcl_Exit below would call this function again instead of taking
    // Tcl's built-in road.
    Tcl_SetExitProc(nullptr);
    // A value such as the 1 that QornApp_init sets under Valgrind would make Tcl_Exit finalize
    // everything after all, so it is overridden with 0.
    if (const char *full = std::getenv("TCL_FINALIZE_ON_EXIT"); full != nullptr && *full != '0') {
      Tcl_PutEnv("TCL_FINALIZE_ON_EXIT=0");
    }
    Tcl_Exit(status);
  }
  Tcl_Finalize();
  std::exit(status);
}

void writeLine(Tcl_Channel chan, Tcl_Obj *obj) {
  if (chan == nullptr) return;
  Tcl_WriteObj(chan, obj);
  Tcl_WriteChars(chan, "\n", 1);
}

// Replaces a shared command buffer by a private duplicate holding one reference.
void unshareBuffer(QornContext *ctx) {
  // Tcl_AppendToObj and Tcl_SetObjLength panic on a shared value, and a script or the history may
  // still hold the buffer. The copy gets its reference before the old one is let go.
  if (Tcl_IsShared(ctx->commandBuffer)) {
    Tcl_Obj *copy = Tcl_DuplicateObj(ctx->commandBuffer);
    Tcl_IncrRefCount(copy);
    Tcl_DecrRefCount(ctx->commandBuffer);
    ctx->commandBuffer = copy;
  }
}

// Starts a fresh value rather than emptying the old one, which the history may still refer to.
void newBuffer(QornContext *ctx) {
  Tcl_DecrRefCount(ctx->commandBuffer);
  ctx->commandBuffer = Tcl_NewObj();
  Tcl_IncrRefCount(ctx->commandBuffer);
}

// Evaluates the assembled command and reports its result as an interactive shell does.
void evalCommand(Tcl_Interp *interp, QornContext *ctx) {
  // Drops the newline that the reader appended: "set x 1" arrives as 8 bytes and is evaluated as
  // 7. An empty buffer stays at 0.
  Tcl_Size length;
  Tcl_GetStringFromObj(ctx->commandBuffer, &length);
  Tcl_SetObjLength(ctx->commandBuffer, length > 0 ? length - 1 : 0);
  int code = Tcl_RecordAndEvalObj(interp, ctx->commandBuffer, TCL_EVAL_GLOBAL);
  ctx->input = Tcl_GetStdChannel(TCL_STDIN);
  newBuffer(ctx);
  // Errors go to standard error whatever the input is; a result is printed only in interactive use
  // and only when it is not empty.
  if (code != TCL_OK) {
    writeLine(Tcl_GetStdChannel(TCL_STDERR), Tcl_GetObjResult(interp));
  } else if (ctx->tty) {
    Tcl_Size n;
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_GetStringFromObj(result, &n);
    if (n > 0) writeLine(Tcl_GetStdChannel(TCL_STDOUT), result);
  }
}

bool limitsExceeded(Tcl_Interp *interp) { return Tcl_LimitExceeded(interp) != 0; }

}  // namespace

extern "C" {

QornContext *QornContext_find(Tcl_Interp *interp) {
  if (interp == nullptr) return nullptr;
  auto *ctx = static_cast<QornContext *>(Tcl_GetAssocData(interp, kAssocName, nullptr));
  return retain(ctx);
}

QornContext *QornContext_get(Tcl_Interp *interp) {
  if (interp == nullptr) return nullptr;
  if (QornContext *found = QornContext_find(interp)) return found;
  ZynClass *cls = contextClass();
  if (cls == nullptr) return nullptr;
  auto *ctx = static_cast<QornContext *>(ZynObject_new(cls, 0));
  if (ctx == nullptr) return nullptr;
  // Each retain passes one reference to its holder: the association, the exit handler and the
  // thread exit handler. The reference from ZynObject_new goes to the caller.
  Tcl_SetAssocData(interp, kAssocName, QornContext_assocDeleteProc, retain(ctx));
  ctx->interp = interp;
  ctx->exitRegistration = QornContext_exitProc;
  Tcl_CreateExitHandler(QornContext_exitProc, retain(ctx));
  ctx->threadExitRegistration = QornContext_threadExitProc;
  Tcl_CreateThreadExitHandler(QornContext_threadExitProc, retain(ctx));
  // This setting is process-wide, so from the first context on Tcl_Exit runs through
  // QornApp_tclExitProc.
  Tcl_SetExitProc(QornApp_tclExitProc);
  return ctx;
}

void QornContext_release(QornContext *ctx) {
  if (ctx != nullptr) ZynObject_release(ctx, gClass);
}

ZynRuntime *QornContext_getRuntime(QornContext *ctx) {
  if (ctx == nullptr || ctx->runtime == nullptr) return nullptr;
  return ZynRuntime_retain(ctx->runtime);
}

int QornContext_attachRuntime(QornContext *ctx, ZynRuntime *runtime) {
  if (ctx == nullptr) return 1;
  // The new runtime is retained before the old one is released, so attaching the same runtime
  // again cannot drop its last reference. A null runtime detaches the current one.
  if (runtime != nullptr && ZynRuntime_retain(runtime) == nullptr) return 1;
  ZynRuntime *old = ctx->runtime;
  ctx->runtime = runtime;
  if (old != nullptr) ZynRuntime_release(old);
  return 0;
}

int QornContext_setCurrent(QornContext *ctx) {
  ZynMPTls *slot = currentSlot();
  if (slot == nullptr) return 1;
  auto *old = static_cast<QornContext *>(ZynMPTls_get(slot));
  if (old == ctx) return 0;
  // The slot owns the new reference. If storing fails, that reference is given back and the
  // previous context stays current; otherwise the previous one is released last.
  if (ZynMPTls_set(slot, retain(ctx)) != 0) {
    QornContext_release(ctx);
    return 1;
  }
  QornContext_release(old);
  return 0;
}

QornContext *QornContext_getCurrent(void) {
  ZynMPTls *slot = currentSlot();
  if (slot == nullptr) return nullptr;
  return retain(static_cast<QornContext *>(ZynMPTls_get(slot)));
}

int32_t QornContext_getRunMode(QornContext *ctx) { return ctx != nullptr ? ctx->runMode : 0; }
void QornContext_setRunMode(QornContext *ctx, int32_t mode) {
  if (ctx != nullptr) ctx->runMode = mode;
}
Tcl_Interp *QornContext_getInterp(QornContext *ctx) {
  return ctx != nullptr ? ctx->interp : nullptr;
}

void QornShell_prompt(Tcl_Interp *interp, QornContext *ctx) {
  if (ctx == nullptr || ctx->prompt == 0 || Tcl_InterpDeleted(interp)) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  const char *var = ctx->prompt == 2 ? "tcl_prompt2" : "tcl_prompt1";
  Tcl_Obj *script = Tcl_GetVar2Ex(interp, var, nullptr, TCL_GLOBAL_ONLY);
  bool done = false;
  if (script != nullptr) {
    if (Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL) == TCL_OK) {
      done = true;
    } else {
      Tcl_AddErrorInfo(interp, "\n    (script that generates prompt)");
      writeLine(Tcl_GetStdChannel(TCL_STDERR), Tcl_GetObjResult(interp));
    }
  }
  // The default "% " also stands in when tcl_prompt1 fails. A continuation line without a working
  // tcl_prompt2 gets no prompt.
  if (!done && ctx->prompt == 1 && out != nullptr) Tcl_WriteChars(out, "% ", 2);
  if (out != nullptr) Tcl_Flush(out);
  // Keeps the prompt from being printed again until another line has been read, for instance when
  // a non-blocking read finds no full line and the loop retries.
  ctx->prompt = 0;
}

// Reads one line per call and collects lines in commandBuffer until they form a complete command.
void QornShell_stdinHandler(void *clientData, int) {
  auto *ctx = static_cast<QornContext *>(clientData);
  if (ctx == nullptr || ctx->input == nullptr || ctx->interp == nullptr) return;
  Tcl_Interp *interp = ctx->interp;
  Tcl_Channel chan = ctx->input;
  unshareBuffer(ctx);
  if (Tcl_GetsObj(chan, ctx->commandBuffer) < 0) {
    // An incomplete line only waits for the next event. At end of input an interactive shell exits
    // with 0; otherwise the handler is removed and the event loop goes on, since the channel would
    // stay readable forever.
    if (Tcl_InputBlocked(chan)) return;
    if (ctx->tty) Tcl_Exit(0);
    Tcl_DeleteChannelHandler(chan, QornShell_stdinHandler, ctx);
    return;
  }
  Tcl_AppendToObj(ctx->commandBuffer, "\n", 1);
  if (!TclObjCommandComplete(ctx->commandBuffer)) {
    ctx->prompt = 2;
  } else {
    ctx->prompt = 1;
    // Mask 0 silences the handler during the evaluation, so a command that enters the event loop,
    // such as vwait, does not read the following lines in the middle of it. Afterwards it is armed
    // on whatever channel is then standard input.
    Tcl_CreateChannelHandler(chan, 0, QornShell_stdinHandler, ctx);
    evalCommand(interp, ctx);
    if (ctx->input != nullptr) {
      Tcl_CreateChannelHandler(ctx->input, TCL_READABLE, QornShell_stdinHandler, ctx);
    }
  }
  // The prompt is a script as well, so standard input is looked up again after it.
  if (ctx->tty && ctx->input != nullptr) {
    QornShell_prompt(interp, ctx);
    ctx->input = Tcl_GetStdChannel(TCL_STDIN);
  }
}

int QornShell_mainLoop(Tcl_AppInitProc *appInit, Tcl_Interp *interp) {
  QornContext *ctx = QornContext_get(interp);
  if (ctx == nullptr) {
    ZynLog_print(5, "", "failed to register Qorn context in main interpreter");
    return 1;
  }
  // The thread slot takes its own reference, which is why this function can release its own before
  // the init callback runs.
  QornContext_setCurrent(ctx);

  int argc = 0;
  char **argv = nullptr;
  const char *exe = nullptr;
  const char *program = "qorn";
  if (ZynRuntime *runtime = QornContext_getRuntime(ctx)) {
    argc = ZynRuntime_getArgc(runtime);
    argv = ZynRuntime_getArgv(runtime);
    exe = ZynRuntime_getExecutablePath(runtime);
    if (argv != nullptr && argc > 0) {
      program = argv[0];
    } else if (exe != nullptr) {
      program = exe;
    }
    ZynRuntime_release(runtime);  // the context keeps it alive
  }

  TclpSetInitialEncodings();
  TclpFindExecutable(exe);

  const char *encoding = nullptr;
  Tcl_Obj *path = Tcl_GetStartupScript(&encoding);
  Tcl_SetVar2Ex(interp, "argv0", nullptr, path != nullptr ? path : Tcl_NewStringObj(program, -1),
                TCL_GLOBAL_ONLY);
  // Tcl's argc and argv leave out the program name: "qorn a.tcl x" has an argc of 3 here and gives
  // 2 and the list {a.tcl x}.
  Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewWideIntObj(argc > 0 ? argc - 1 : 0),
                TCL_GLOBAL_ONLY);
  Tcl_Obj *args = Tcl_NewListObj(0, nullptr);
  for (int i = 1; i < argc && argv != nullptr; i++) {
    Tcl_ListObjAppendElement(nullptr, args, Tcl_NewStringObj(argv[i], -1));
  }
  Tcl_SetVar2Ex(interp, "argv", nullptr, args, TCL_GLOBAL_ONLY);

  ctx->tty = QornApp_stdinKind() == 1;
  Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr,
                Tcl_NewWideIntObj(ctx->tty && path == nullptr ? 1 : 0), TCL_GLOBAL_ONLY);
  // Recorded now for teardown, which decides by it whether to release the exit command.
  ctx->fullFinalization = TclFullFinalizationRequested();
  QornContext_release(ctx);  // the current-context slot keeps it

  int exitCode = 0;
  bool runEventLoop = true;
  // A failed init is reported but does not end the shell by itself; the branches below still
  // choose between a script, an error exit and the interactive loop.
  bool initFailed = appInit(interp) != TCL_OK;
  if (initFailed) {
    if (Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR)) {
      Tcl_WriteChars(err, "application-specific initialization failed: ", -1);
      writeLine(err, Tcl_GetObjResult(interp));
    }
  }

  if (Tcl_InterpDeleted(interp) || limitsExceeded(interp)) {
    // finish with 0
  } else if ((path = Tcl_GetStartupScript(&encoding)) != nullptr) {
    // QornApp_init evaluates the chosen script itself and leaves blank.tcl behind, so normally
    // that is what runs here. Its presence skips the interactive loop and leads straight to the
    // event loop.
    Tcl_ResetResult(interp);
    int code = Tcl_FSEvalFileEx(interp, path, encoding);
    if (code != TCL_OK) {
      Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
      if (err != nullptr) {
        // The return options carry the full stack trace under -errorinfo, where the result alone
        // would give just the message.
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
        Tcl_Obj *info = nullptr;
        Tcl_IncrRefCount(key);
        Tcl_DictObjGet(nullptr, options, key, &info);
        Tcl_DecrRefCount(key);
        if (info != nullptr) Tcl_WriteObj(err, info);
        Tcl_WriteChars(err, "\n", 1);
        Tcl_DecrRefCount(options);
      }
      exitCode = 1;
      runEventLoop = false;
    }
  } else if (initFailed && QornApp_namesUnchosenScript()) {
    // A script was named but the init failed before it was chosen: never read standard input
    // in its place.
    exitCode = 1;
    runEventLoop = false;
  } else {
    Tcl_SourceRCFile(interp);
    if (!limitsExceeded(interp) && (ctx = QornContext_find(interp)) != nullptr) {
      // Takes the reference that contextInit left out; unshareBuffer and newBuffer then keep the
      // buffer at one reference of its own.
      Tcl_IncrRefCount(ctx->commandBuffer);
      Tcl_LinkVar(interp, "tcl_interactive", &ctx->tty, TCL_LINK_BOOLEAN);
      ctx->input = Tcl_GetStdChannel(TCL_STDIN);
      while (ctx->input != nullptr && !Tcl_InterpDeleted(interp)) {
        // Once a package such as Tk has installed a main loop, lines are read by the channel
        // handler inside it. When it returns, both are removed and blocking reads resume on the
        // current standard input.
        if (Tcl_MainLoopProc *loop = TclGetMainLoop()) {
          if (ctx->input != nullptr) {
            if (ctx->tty) QornShell_prompt(interp, ctx);
            Tcl_CreateChannelHandler(ctx->input, TCL_READABLE, QornShell_stdinHandler, ctx);
          }
          loop();
          Tcl_SetMainLoop(nullptr);
          if (ctx->input != nullptr) {
            Tcl_DeleteChannelHandler(ctx->input, QornShell_stdinHandler, ctx);
          }
          ctx->input = Tcl_GetStdChannel(TCL_STDIN);
          continue;
        }
        if (ctx->tty) {
          QornShell_prompt(interp, ctx);
          // The prompt script may have deleted the interpreter, used up its limits or closed
          // standard input, so all three are tested before reading.
          if (Tcl_InterpDeleted(interp) || limitsExceeded(interp)) break;
          ctx->input = Tcl_GetStdChannel(TCL_STDIN);
          if (ctx->input == nullptr) break;
        }
        unshareBuffer(ctx);
        if (Tcl_GetsObj(ctx->input, ctx->commandBuffer) < 0) {
          if (Tcl_InputBlocked(ctx->input)) continue;
          break;
        }
        unshareBuffer(ctx);
        // Tcl_GetsObj strips the line end. It is put back so that lines of one command stay
        // separate: after "proc f {} {" the command is incomplete, prompt becomes 2 and the next
        // line is added to the buffer.
        Tcl_AppendToObj(ctx->commandBuffer, "\n", 1);
        if (!TclObjCommandComplete(ctx->commandBuffer)) {
          ctx->prompt = 2;
          continue;
        }
        ctx->prompt = 1;
        evalCommand(interp, ctx);
      }
      QornContext_release(ctx);
    }
  }

  // Runs the event loop after a script or after interactive input has ended, so a program with
  // windows stays up. A failed script skips it.
  if (runEventLoop && !limitsExceeded(interp)) {
    if (Tcl_MainLoopProc *loop = TclGetMainLoop()) {
      loop();
      Tcl_SetMainLoop(nullptr);
    }
  }

  if (!Tcl_InterpDeleted(interp) && !limitsExceeded(interp)) {
    // Exiting through the exit command lets a redefinition by the script take effect.
    Tcl_Obj *words[2] = {Tcl_NewStringObj("exit", 4), Tcl_NewWideIntObj(exitCode)};
    Tcl_Obj *cmd = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(cmd);
    if ((ctx = QornContext_find(interp)) != nullptr) {
      ctx->runMode = QORN_RUN_EXITING;
      ctx->exitCommand = cmd;
      QornContext *current = QornContext_getCurrent();
      // The slot's reference is given up before the exit, but only when the slot still names this
      // context. The extra reference from QornContext_getCurrent is released in either case.
      if (current == ctx) QornContext_setCurrent(nullptr);
      QornContext_release(current);
    }
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    // Only a redefined exit comes back here.
    if (ctx != nullptr) {
      // Cleared before the command is released, so the teardown started by the deletion below does
      // not touch a freed value.
      ctx->exitCommand = nullptr;
      ctx->runMode = QORN_RUN_EXITED;
      QornContext_release(ctx);
    }
    Tcl_DecrRefCount(cmd);
  }
  if (!Tcl_InterpDeleted(interp)) Tcl_DeleteInterp(interp);
  // Also reached when the interpreter was deleted or ran out of its limits, and after a redefined
  // exit returns; the process then still ends with exitCode.
  Tcl_Exit(exitCode);
  return 0;
}
}
