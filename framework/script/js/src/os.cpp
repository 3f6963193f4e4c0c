// The native module "os": descriptors, files and directories, signals, and the descriptor
// handlers and timers that the system extension's poll serves. Lists belong to one runtime.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "zynjs_internal.h"
#include "zynsal/clock.h"
#include "zynsal/mem.h"

namespace {

using namespace zynjs::detail;

// Exposes Linux calls to scripts as the "os" module and runs script callbacks for descriptors,
// signals and timers. defineOsModule declares the export names, initOs fills them in and marks the
// runtime ready, and osPoll then serves at most one callback per call: a caught signal first, then
// a due timer, then a ready descriptor. Handlers and timers sit in lists on the runtime's
// SystemState, while the pending-signal mask and the user counts are shared by the whole process.
// Path and descriptor calls report failure as a negative errno, either alone or as the second
// element of a pair; exceptions are kept for bad arguments and lack of memory.
constexpr int kMaxSignal = 63;
// Upper bound on how long one osPoll blocks when nothing is ready, so its caller regains control
// at least this often.
constexpr int kPollWaitMs = 5;

// Bit n stands for signal n, so signal 2 sets the value 4. A signal that arrives several times
// before a poll leaves one bit and gets one call.
std::atomic<uint64_t> gPendingSignals{0};
// Runtimes that handle each signal: the C handler stays installed while any does.
std::atomic<int32_t> gSignalUsers[kMaxSignal + 1];

// The id is shared by the process, but the class behind it has to be registered in each engine
// runtime, which initOs does.
JSClassID timerClassId;
// Runtimes on several threads may define the module at once; the once guard lets a single thread
// assign the id.
ZynOnce timerClassOnce = ZYN_ONCE_INIT;
void newTimerClassId() { JS_NewClassID(&timerClassId); }

// Runs in signal context, where calling into the engine is not possible, so it only records the
// bit. osPoll runs the script function later on the runtime's own thread.
void onSignal(int sig) {
  // The range matches the 64 bits of the mask; a shift by 64 or more would be undefined.
  if (sig >= 0 && sig <= kMaxSignal) gPendingSignals.fetch_or(uint64_t{1} << sig);
}

void setDisposition(int sig, void (*handler)(int)) {
  // Zeroed flags mean SA_RESTART is off: a blocking call interrupted by a caught signal fails with
  // EINTR instead of resuming, which lets the poll return early.
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Can return null; the script functions that need the state report that as out of memory.
SystemState *stateOf(JSContext *ctx) {
  return systemState(ZynJSRuntime_fromJSRuntime(JS_GetRuntime(ctx)));
}

// The system call is evaluated as the argument, so errno is read right after it, before a Texts
// destructor can disturb it. Opening a missing file gives -2, for ENOENT.
JSValue errnoResult(JSContext *ctx, int rc) { return JS_NewInt32(ctx, rc < 0 ? -errno : rc); }

// Builds [value, err] and takes ownership of value: it goes into the array, or is freed here if
// the array can't be made. Callers must not free it afterwards.
JSValue pair(JSContext *ctx, JSValue value, int err) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) {
    JS_FreeValue(ctx, value);
    return array;
  }
  JS_SetPropertyUint32(ctx, array, 0, value);
  JS_SetPropertyUint32(ctx, array, 1, JS_NewInt32(ctx, err));
  return array;
}

// The text arguments of a path function, converted first (a conversion exception propagates).
struct Texts {
  JSContext *ctx;
  const char *items[2] = {nullptr, nullptr};
  explicit Texts(JSContext *c) : ctx(c) {}
  ~Texts() {
    // Slots that were not filled are still null, which JS_FreeCString ignores.
    for (const char *s : items) JS_FreeCString(ctx, s);
  }
  // n may be at most 2, the size of items. A missing argument is converted as undefined, which
  // yields the text "undefined" rather than an error.
  bool take(int argc, JSValueConst *argv, int n) {
    for (int i = 0; i < n; i++)
      if ((items[i] = JS_ToCString(ctx, i < argc ? argv[i] : JS_UNDEFINED)) == nullptr)
        return false;
    return true;
  }
};

JSValue osOpen(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  // The process umask still applies to this default: with umask 022 a created file gets 0644.
  int32_t flags = 0, mode = 0666;
  if (JS_ToInt32(ctx, &flags, argc > 1 ? argv[1] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  if (argc > 2 && !JS_IsUndefined(argv[2]) && JS_ToInt32(ctx, &mode, argv[2]) < 0)
    return JS_EXCEPTION;
  return errnoResult(ctx, open(path.items[0], flags, mode));
}

// Clears *ok on a failed conversion but doesn't set it on success, so the caller must start it as
// true. A missing argument reads as 0.
int32_t intArgument(JSContext *ctx, int argc, JSValueConst *argv, int i, bool *ok) {
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, i < argc ? argv[i] : JS_UNDEFINED) < 0) *ok = false;
  return n;
}

JSValue osClose(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  bool ok = true;
  int fd = intArgument(ctx, argc, argv, 0, &ok);
  return ok ? errnoResult(ctx, close(fd)) : JS_EXCEPTION;
}

JSValue osSeek(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  bool ok = true;
  int fd = intArgument(ctx, argc, argv, 0, &ok);
  int64_t offset = 0;
  // The test of ok comes first so that no further conversion runs while an exception is already
  // pending.
  if (!ok || JS_ToInt64(ctx, &offset, argc > 1 ? argv[1] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  int whence = intArgument(ctx, argc, argv, 2, &ok);
  if (!ok) return JS_EXCEPTION;
  off_t at = lseek(fd, offset, whence);
  // The position goes out as 64 bits because an offset in a large file doesn't fit an int32.
  return at < 0 ? JS_NewInt32(ctx, -errno) : JS_NewInt64(ctx, at);
}

// os.read (magic 0) and os.write (magic 1).
JSValue osReadWrite(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv, int writing) {
  bool ok = true;
  int fd = intArgument(ctx, argc, argv, 0, &ok);
  uint8_t *bytes = nullptr;
  uint64_t position = 0, length = 0;
  // Arguments 1 to 3 are the buffer, the position in it and the length. The range is checked
  // before the descriptor is touched, so a bad range transfers nothing.
  if (!ok || arrayBufferRange(ctx, argc, argv, 1, &bytes, &position, &length) < 0)
    return JS_EXCEPTION;
  // A short transfer is reported as it is, with no loop to complete it; a read of 0 means end of
  // file.
  ssize_t n = writing ? write(fd, bytes + position, length) : read(fd, bytes + position, length);
  return n < 0 ? JS_NewInt32(ctx, -errno) : JS_NewInt64(ctx, n);
}

JSValue osIsatty(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  bool ok = true;
  int fd = intArgument(ctx, argc, argv, 0, &ok);
  return ok ? JS_NewBool(ctx, isatty(fd)) : JS_EXCEPTION;
}

JSValue osTtyGetWinSize(JSContext *, JSValueConst, int, JSValueConst *) { return JS_NULL; }
JSValue osTtySetRaw(JSContext *, JSValueConst, int, JSValueConst *) { return JS_UNDEFINED; }

JSValue osRemove(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  return path.take(argc, argv, 1) ? errnoResult(ctx, remove(path.items[0])) : JS_EXCEPTION;
}

JSValue osRename(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts paths(ctx);
  return paths.take(argc, argv, 2) ? errnoResult(ctx, rename(paths.items[0], paths.items[1]))
                                   : JS_EXCEPTION;
}

JSValue osSymlink(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts paths(ctx);
  return paths.take(argc, argv, 2) ? errnoResult(ctx, symlink(paths.items[0], paths.items[1]))
                                   : JS_EXCEPTION;
}

JSValue osMkdir(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  // Reduced by the umask like the mode of open: 022 turns 0777 into 0755.
  int32_t mode = 0777;
  if (argc >= 2 && JS_ToInt32(ctx, &mode, argv[1]) < 0) return JS_EXCEPTION;
  return errnoResult(ctx, mkdir(path.items[0], static_cast<mode_t>(mode)));
}

// os.setReadHandler (magic 0) and os.setWriteHandler (magic 1).
JSValue osSetHandler(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv, int writing) {
  bool ok = true;
  int fd = intArgument(ctx, argc, argv, 0, &ok);
  if (!ok) return JS_EXCEPTION;
  JSValueConst fn = argc > 1 ? argv[1] : JS_UNDEFINED;
  // Only null clears a handler; undefined or a missing argument ends in the TypeError below,
  // unlike in osSignal.
  bool clearing = JS_IsNull(fn);
  if (!clearing && !JS_IsFunction(ctx, fn)) return JS_ThrowTypeError(ctx, "not a function");
  SystemState *state = stateOf(ctx);
  if (state == nullptr) return JS_ThrowOutOfMemory(ctx);
  FdHandler *h = state->fds.head;
  while (h != nullptr && h->fd != fd) h = h->next;
  if (clearing) {
    if (h == nullptr) return JS_UNDEFINED;
    JSValue &slot = writing ? h->write : h->read;
    JSValue old = slot;
    // The slot is emptied before the old function is released, because releasing it can run
    // finalizers and the record must not still point to it.
    slot = JS_NULL;
    JS_FreeValue(ctx, old);
    // With both handlers set, clearing the read side keeps the record for the write side; clearing
    // that one too removes it, and osPoll stops counting the descriptor as work.
    if (JS_IsNull(h->read) && JS_IsNull(h->write)) {
      state->fds.unlink(h);
      ZynMem_free(h);
    }
    return JS_UNDEFINED;
  }
  if (h == nullptr) {
    h = static_cast<FdHandler *>(ZynMem_calloc(1, sizeof(FdHandler)));
    if (h == nullptr) return JS_ThrowOutOfMemory(ctx);
    h->fd = fd;
    // Set explicitly because the null tests decide which events are polled; zeroed memory is not
    // relied on to read as JS_NULL.
    h->read = h->write = JS_NULL;
    state->fds.append(h);
  }
  JSValue &slot = writing ? h->write : h->read;
  JSValue old = slot;
  // The new function is retained before the old one is released, so setting the same function
  // again can't drop its last reference.
  slot = JS_DupValue(ctx, fn);
  JS_FreeValue(ctx, old);
  return JS_UNDEFINED;
}

// Removes this runtime's record and its share in the user count, but leaves the disposition alone:
// the two callers choose different ones. h is gone on return.
void forgetSignal(JSRuntime *rt, SystemState *state, SignalHandler *h) {
  state->signals.unlink(h);
  JS_FreeValueRT(rt, h->fn);
  gSignalUsers[h->sig].fetch_sub(1);
  ZynMem_free(h);
}

JSValue osSignal(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  bool ok = true;
  int32_t sig = intArgument(ctx, argc, argv, 0, &ok);
  if (!ok) return JS_EXCEPTION;
  // The cast turns negative numbers into huge ones, so one comparison rejects both ends: -1
  // becomes 4294967295, which is above 63.
  if (static_cast<uint32_t>(sig) > kMaxSignal)
    return JS_ThrowRangeError(ctx, "invalid signal number");
  JSValueConst fn = argc > 1 ? argv[1] : JS_UNDEFINED;
  bool removing = JS_IsNull(fn) || JS_IsUndefined(fn);
  if (!removing && !JS_IsFunction(ctx, fn)) return JS_ThrowTypeError(ctx, "not a function");
  SystemState *state = stateOf(ctx);
  if (state == nullptr) return JS_ThrowOutOfMemory(ctx);
  SignalHandler *h = state->signals.head;
  while (h != nullptr && h->sig != sig) h = h->next;
  if (removing) {
    if (h != nullptr) forgetSignal(JS_GetRuntime(ctx), state, h);
    // Null restores the default action and undefined ignores the signal. This happens even if this
    // runtime had no handler for it.
    setDisposition(sig, JS_IsNull(fn) ? SIG_DFL : SIG_IGN);
    return JS_UNDEFINED;
  }
  if (h == nullptr) {
    h = static_cast<SignalHandler *>(ZynMem_calloc(1, sizeof(SignalHandler)));
    if (h == nullptr) return JS_ThrowOutOfMemory(ctx);
    h->sig = sig;
    // Gives the shared replacement code below a value it can release without effect on the first
    // registration.
    h->fn = JS_UNDEFINED;
    state->signals.append(h);
    // Counted once per record, so replacing the function later leaves the count unchanged and
    // forgetSignal's single decrement balances it.
    gSignalUsers[sig].fetch_add(1);
  }
  JSValue old = h->fn;
  h->fn = JS_DupValue(ctx, fn);
  JS_FreeValue(ctx, old);
  // Installed last, once the record is in the list, so a signal caught from here on finds a
  // function to run.
  setDisposition(sig, onSignal);
  return JS_UNDEFINED;
}

// ---- Timers ----

void timerFinalizer(JSRuntime *rt, JSValue value) {
  auto *t = static_cast<OsTimer *>(JS_GetOpaque(value, timerClassId));
  // The pointer is still null if the object dies before osSetTimeout attaches a record, as when
  // its allocation fails.
  if (t == nullptr) return;
  t->hasObject = false;
  if (!t->inList) {
    JS_FreeValueRT(rt, t->fn);
    ZynMem_free(t);
  }
}

// While the timer waits, its list holds the function; afterwards only the object does.
void timerMark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark) {
  auto *t = static_cast<OsTimer *>(JS_GetOpaque(value, timerClassId));
  // A waiting timer's function is not reported, since the list's reference comes from outside the
  // object graph and the cycle collector must see it as external. After clearTimeout it is
  // reported, so a function that refers to its own timer object can be collected.
  if (t != nullptr && !t->inList) JS_MarkValue(rt, t->fn, mark);
}

// A monotonic clock keeps due times unaffected by changes to the wall clock.
int64_t nowMs() { return static_cast<int64_t>(ZynClock_monotonicMillis()); }

JSValue osSetTimeout(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  JSValueConst fn = argc > 0 ? argv[0] : JS_UNDEFINED;
  if (!JS_IsFunction(ctx, fn)) return JS_ThrowTypeError(ctx, "not a function");
  int64_t delay = 0;
  if (JS_ToInt64(ctx, &delay, argc > 1 ? argv[1] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  SystemState *state = stateOf(ctx);
  if (state == nullptr) return JS_ThrowOutOfMemory(ctx);
  // The object is made before the record, so a failure here leaves nothing else to undo.
  JSValue obj = JS_NewObjectClass(ctx, static_cast<int>(timerClassId));
  if (JS_IsException(obj)) return obj;
  auto *t = static_cast<OsTimer *>(ZynMem_calloc(1, sizeof(OsTimer)));
  if (t == nullptr) {
    JS_FreeValue(ctx, obj);
    return JS_ThrowOutOfMemory(ctx);
  }
  int64_t now = nowMs();
  // A delay from a script never wraps the due time around.
  t->dueMs = delay > INT64_MAX - now ? INT64_MAX : now + delay;
  t->fn = JS_DupValue(ctx, fn);
  t->hasObject = true;
  t->inList = true;
  state->timers.append(t);
  // From here the finalizer can reach the record, whose flags are already set.
  JS_SetOpaque(obj, t);
  return obj;
}

JSValue osClearTimeout(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  auto *t =
      static_cast<OsTimer *>(JS_GetOpaque2(ctx, argc > 0 ? argv[0] : JS_UNDEFINED, timerClassId));
  // JS_GetOpaque2 has already thrown if the argument is not a timer object.
  if (t == nullptr) return JS_EXCEPTION;
  SystemState *state = stateOf(ctx);
  // Clearing a timer twice, or after it fired, does nothing because inList is already false. The
  // function of a cleared timer stays with the object until the finalizer releases it.
  if (t->inList && state != nullptr) {
    state->timers.unlink(t);
    t->inList = false;
  }
  return JS_UNDEFINED;
}

// ---- Files and directories ----

JSValue osGetcwd(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return pair(ctx, JS_NewString(ctx, ""), -errno);
  return pair(ctx, JS_NewString(ctx, buffer), 0);
}

JSValue osRealpath(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  char buffer[PATH_MAX];
  if (realpath(path.items[0], buffer) == nullptr) return pair(ctx, JS_NewString(ctx, ""), -errno);
  return pair(ctx, JS_NewString(ctx, buffer), 0);
}

// Drops the part below a millisecond: 12 s and 345678901 ns give 12345.
int64_t millis(const struct timespec &t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// os.stat (magic 0) and os.lstat (magic 1).
JSValue osStat(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv, int link) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  struct stat st;
  // lstat describes a symbolic link itself, while stat follows it to the target.
  if ((link ? lstat(path.items[0], &st) : stat(path.items[0], &st)) < 0)
    return pair(ctx, JS_NULL, -errno);
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  const struct {
    const char *name;
    int64_t value;
  } fields[] = {
      {"dev", static_cast<int64_t>(st.st_dev)},
      {"ino", static_cast<int64_t>(st.st_ino)},
      {"mode", st.st_mode},
      {"nlink", static_cast<int64_t>(st.st_nlink)},
      {"uid", st.st_uid},
      {"gid", st.st_gid},
      {"rdev", static_cast<int64_t>(st.st_rdev)},
      {"size", st.st_size},
      {"blocks", st.st_blocks},
      {"atime", millis(st.st_atim)},
      {"mtime", millis(st.st_mtim)},
      {"ctime", millis(st.st_ctim)},
  };
  for (const auto &f : fields)
    JS_DefinePropertyValueStr(ctx, obj, f.name, JS_NewInt64(ctx, f.value), JS_PROP_C_W_E);
  return pair(ctx, obj, 0);
}

JSValue osReadlink(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  char buffer[4096];
  ssize_t n = readlink(path.items[0], buffer, sizeof buffer - 1);
  if (n < 0) return pair(ctx, JS_NewString(ctx, ""), -errno);
  // readlink writes no terminator, so the returned length is what marks the end of the text.
  return pair(ctx, JS_NewStringLen(ctx, buffer, static_cast<size_t>(n)), 0);
}

JSValue osReaddir(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  DIR *dir = opendir(path.items[0]);
  if (dir == nullptr) return pair(ctx, JS_NULL, -errno);
  JSValue names = JS_NewArray(ctx);
  uint32_t i = 0;
  // If the array could not be created the loop is skipped, yet the directory is still closed
  // below.
  while (!JS_IsException(names)) {
    struct dirent *entry = readdir(dir);
    if (entry == nullptr) break;
    // Names come in the order the directory yields them, with "." and ".." included.
    JS_SetPropertyUint32(ctx, names, i++, JS_NewString(ctx, entry->d_name));
  }
  closedir(dir);
  return JS_IsException(names) ? names : pair(ctx, names, 0);
}

JSValue osUtimes(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  Texts path(ctx);
  if (!path.take(argc, argv, 1)) return JS_EXCEPTION;
  int64_t atime = 0, mtime = 0;
  if (JS_ToInt64(ctx, &atime, argc > 1 ? argv[1] : JS_UNDEFINED) < 0 ||
      JS_ToInt64(ctx, &mtime, argc > 2 ? argv[2] : JS_UNDEFINED) < 0)
    return JS_EXCEPTION;
  // Milliseconds are split into seconds and microseconds: 1234567 becomes 1234 s and 567000 us.
  struct timeval times[2] = {{static_cast<time_t>(atime / 1000), (atime % 1000) * 1000},
                             {static_cast<time_t>(mtime / 1000), (mtime % 1000) * 1000}};
  return errnoResult(ctx, utimes(path.items[0], times));
}

// Used twice, to declare the names in defineOsModule and to set the values in initOs, so both
// steps must see the same table. A trailing 0 or 1 is the magic value that selects the variant of
// a shared function.
const JSCFunctionListEntry kOsExports[] = {
    functionEntry("open", 2, osOpen),
    intEntry("O_RDONLY", O_RDONLY),
    intEntry("O_WRONLY", O_WRONLY),
    intEntry("O_RDWR", O_RDWR),
    intEntry("O_APPEND", O_APPEND),
    intEntry("O_CREAT", O_CREAT),
    intEntry("O_EXCL", O_EXCL),
    intEntry("O_TRUNC", O_TRUNC),
    functionEntry("close", 1, osClose),
    functionEntry("seek", 3, osSeek),
    functionEntry("read", 4, osReadWrite, 0),
    functionEntry("write", 4, osReadWrite, 1),
    functionEntry("isatty", 1, osIsatty),
    functionEntry("ttyGetWinSize", 1, osTtyGetWinSize),
    functionEntry("ttySetRaw", 1, osTtySetRaw),
    functionEntry("remove", 1, osRemove),
    functionEntry("rename", 2, osRename),
    functionEntry("setReadHandler", 2, osSetHandler, 0),
    functionEntry("setWriteHandler", 2, osSetHandler, 1),
    functionEntry("signal", 2, osSignal),
    intEntry("SIGINT", SIGINT),
    intEntry("SIGABRT", SIGABRT),
    intEntry("SIGFPE", SIGFPE),
    intEntry("SIGILL", SIGILL),
    intEntry("SIGSEGV", SIGSEGV),
    intEntry("SIGTERM", SIGTERM),
    functionEntry("setTimeout", 2, osSetTimeout),
    functionEntry("clearTimeout", 1, osClearTimeout),
    stringEntry("platform", "linux"),
    functionEntry("getcwd", 0, osGetcwd),
    functionEntry("realpath", 1, osRealpath),
    functionEntry("mkdir", 1, osMkdir),
    functionEntry("stat", 1, osStat, 0),
    functionEntry("lstat", 1, osStat, 1),
    intEntry("S_IFMT", S_IFMT),
    intEntry("S_IFIFO", S_IFIFO),
    intEntry("S_IFCHR", S_IFCHR),
    intEntry("S_IFDIR", S_IFDIR),
    intEntry("S_IFBLK", S_IFBLK),
    intEntry("S_IFREG", S_IFREG),
    intEntry("S_IFSOCK", S_IFSOCK),
    intEntry("S_IFLNK", S_IFLNK),
    intEntry("S_ISGID", S_ISGID),
    intEntry("S_ISUID", S_ISUID),
    functionEntry("symlink", 2, osSymlink),
    functionEntry("readlink", 1, osReadlink),
    functionEntry("readdir", 1, osReaddir),
    functionEntry("utimes", 3, osUtimes),
};

constexpr int kOsExportCount = static_cast<int>(sizeof kOsExports / sizeof kOsExports[0]);
// Adding or removing an export requires changing this number too.
static_assert(kOsExportCount == 48);

// The engine calls this when the module is initialized for a context, not when it is defined.
int initOs(JSContext *ctx, JSModuleDef *module) {
  JSRuntime *rt = JS_GetRuntime(ctx);
  // A second context in the same runtime finds the class already registered and skips this.
  if (!JS_IsRegisteredClass(rt, timerClassId)) {
    JSClassDef def{};
    def.class_name = "OSTimer";
    def.finalizer = timerFinalizer;
    def.gc_mark = timerMark;
    if (JS_NewClass(rt, timerClassId, &def) != 0) return -1;
  }
  SystemState *state = stateOf(ctx);
  if (state == nullptr) return -1;
  // Until this is set, osPoll and systemNextDue answer -1, so a runtime whose scripts don't load
  // the module has no os work.
  state->osReady = true;
  return JS_SetModuleExportList(ctx, module, kOsExports, kOsExportCount);
}

// Calls a handler's function with no arguments and this undefined; an exception is printed.
void callHandler(ZynJSContext *ctx, JSValueConst fn) {
  JSContext *jc = ZynJSContext_getJSContext(ctx);
  // The extra reference keeps the function alive if the handler replaces or removes itself during
  // the call.
  JSValue f = JS_DupValue(jc, fn);
  JSValue r = JS_Call(jc, f, JS_UNDEFINED, 0, nullptr);
  JS_FreeValue(jc, f);
  if (JS_IsException(r)) ZynJSContext_printException(ctx);
  JS_FreeValue(jc, r);
}

// Waits up to waitMs and runs at most one handler. With no descriptors it is just a sleep until
// the next timer check.
int pollDescriptors(ZynJSContext *ctx, SystemState *state, int waitMs) {
  uint32_t n = 0;
  for (FdHandler *h = state->fds.head; h != nullptr; h = h->next) n++;
  struct pollfd small[16];
  struct pollfd *fds = small;
  // Up to 16 descriptors use the stack array; the 17th moves all of them to the heap. If that
  // allocation fails the result is 0, so the caller can simply poll again.
  if (n > 16 && (fds = static_cast<struct pollfd *>(ZynMem_calloc(n, sizeof *fds))) == nullptr)
    return 0;
  uint32_t i = 0;
  // Entry i belongs to the i-th record. The scans below depend on the same order, so no script may
  // run before they have finished.
  for (FdHandler *h = state->fds.head; h != nullptr; h = h->next, i++) {
    fds[i].fd = h->fd;
    fds[i].events =
        static_cast<short>((JS_IsNull(h->read) ? 0 : POLLIN) | (JS_IsNull(h->write) ? 0 : POLLOUT));
    fds[i].revents = 0;
  }
  // A timeout or an interrupting signal gives 0 or -1; both skip the handlers, and the next osPoll
  // looks at the pending signals.
  int ready = poll(fds, n, waitMs);
  if (ready > 0) {
    // One handler per poll: the first readable one, else the first writable one.
    FdHandler *chosen = nullptr;
    bool reading = false;
    i = 0;
    for (FdHandler *h = state->fds.head; h != nullptr && !chosen; h = h->next, i++)
      if (!JS_IsNull(h->read) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        chosen = h;
        reading = true;
      }
    i = 0;
    for (FdHandler *h = state->fds.head; h != nullptr && !chosen; h = h->next, i++)
      if (!JS_IsNull(h->write) && (fds[i].revents & (POLLOUT | POLLERR))) chosen = h;
    if (chosen != nullptr) {
      JSContext *jc = ZynJSContext_getJSContext(ctx);
      // The handler may clear itself while it runs.
      JSValue fn = JS_DupValue(jc, reading ? chosen->read : chosen->write);
      // The record may be freed during this call, so chosen is not used after it.
      callHandler(ctx, fn);
      JS_FreeValue(jc, fn);
    }
  }
  if (fds != small) ZynMem_free(fds);
  return 0;
}

}  // namespace

namespace zynjs::detail {

uint64_t pendingSignals() { return gPendingSignals.load(); }

// An atomic AND with the inverted bit leaves signals that arrive at the same moment in place.
void clearPendingSignal(int sig) { gPendingSignals.fetch_and(~(uint64_t{1} << sig)); }

// Reads the buffer, position and length from three consecutive arguments starting at first. On -1
// an exception is pending; on 0 the range lies within the size that was read.
int arrayBufferRange(JSContext *ctx, int argc, JSValueConst *argv, int first, uint8_t **bytes,
                     uint64_t *position, uint64_t *length) {
  size_t size = 0;
  *bytes = JS_GetArrayBuffer(ctx, &size, first < argc ? argv[first] : JS_UNDEFINED);
  if (*bytes == nullptr) return -1;
  if (JS_ToIndex(ctx, position, first + 1 < argc ? argv[first + 1] : JS_UNDEFINED) < 0 ||
      JS_ToIndex(ctx, length, first + 2 < argc ? argv[first + 2] : JS_UNDEFINED) < 0)
    return -1;
  // Subtracting avoids a sum that could wrap. With size 100, position 90 and length 20, 20 exceeds
  // the remaining 10 and is rejected; position 100 with length 0 is accepted.
  if (*position > size || *length > size - *position) {
    JS_ThrowRangeError(ctx, "read/write array buffer overflow");
    return -1;
  }
  return 0;
}

int defineOsModule(JSContext *ctx) {
  // The id must exist before initOs registers the class or a timer object is made.
  ZynThread_once(&timerClassOnce, newTimerClassId);
  JSModuleDef *module = JS_NewCModule(ctx, "os", initOs);
  if (module == nullptr) return -1;
  return JS_AddModuleExportList(ctx, module, kOsExports, kOsExportCount);
}

// Returns 0 after a step, even if that step only waited, and -1 when there is nothing to wait for.
int osPoll(ZynJSContext *ctx) {
  ZynJSRuntime *rt = ZynJSContext_getRuntime(ctx);
  SystemState *state = rt ? rt->system : nullptr;
  if (state == nullptr || !state->osReady) return -1;
  uint64_t pending = gPendingSignals.load();
  if (pending != 0) {
    for (SignalHandler *h = state->signals.head; h != nullptr; h = h->next) {
      uint64_t bit = uint64_t{1} << h->sig;
      if ((pending & bit) == 0) continue;
      // Cleared before the call, so the same signal arriving while the handler runs is kept for
      // another poll.
      gPendingSignals.fetch_and(~bit);
      callHandler(ctx, h->fn);
      // Returning at once matters: the handler may have removed h from the list, so the walk can't
      // go on.
      return 0;
    }
  }
  // Signal handlers alone don't count as work to wait for.
  if (state->fds.empty() && state->timers.empty()) return -1;
  int64_t wait = kPollWaitMs;
  if (!state->timers.empty()) {
    int64_t now = nowMs();
    int64_t smallest = 10000;
    for (OsTimer *t = state->timers.head; t != nullptr; t = t->next) {
      int64_t remaining = t->dueMs - now;
      // The first due timer in list order runs, not necessarily the one due earliest; other due
      // timers wait for later calls.
      if (remaining < 1) {
        state->timers.unlink(t);
        t->inList = false;
        JSValue fn = t->fn;
        // The function is moved out of the record because the record may vanish: it is freed just
        // below if no object refers to it, or by the finalizer while the handler runs. Nothing
        // touches t after that.
        t->fn = JS_UNDEFINED;
        if (!t->hasObject) ZynMem_free(t);
        callHandler(ctx, fn);
        JS_FreeValue(ZynJSContext_getJSContext(ctx), fn);
        return 0;
      }
      if (remaining < smallest) smallest = remaining;
    }
    // Timers due in 3 ms and 40 ms give a wait of 3; with only the 40 ms one the wait is 5.
    wait = smallest < kPollWaitMs ? smallest : kPollWaitMs;
  }
  return pollDescriptors(ctx, state, static_cast<int>(wait));
}

void destroySystemState(ZynJSRuntime *rt) {
  if (rt == nullptr || rt->system == nullptr) return;
  ZynJS_freeSystemLists(rt);
  ZynMem_free(rt->system);
  rt->system = nullptr;
}

// Tells how long the caller may idle: -1 for no os work, 0 for work now, otherwise microseconds
// until the nearest timer, so 3 ms left gives 3000.
int64_t systemNextDue(ZynJSRuntime *rt) {
  SystemState *state = rt ? rt->system : nullptr;
  if (state == nullptr || !state->osReady) return -1;
  // The poll itself waits on descriptors, and a caught signal is work for the next step.
  if (!state->fds.empty() || (!state->signals.empty() && gPendingSignals.load() != 0)) return 0;
  int64_t next = -1;
  int64_t now = nowMs();
  for (OsTimer *t = state->timers.head; t != nullptr; t = t->next) {
    int64_t remaining = t->dueMs - now;
    if (remaining < 1) return 0;
    if (next < 0 || remaining < next) next = remaining;
  }
  return next < 0 ? -1 : next * 1000;
}

}  // namespace zynjs::detail

// Empties the three lists while the engine runtime still exists, since releasing the functions
// needs it. Each loop takes the head again because the previous record is gone.
void ZynJS_freeSystemLists(ZynJSRuntime *rt) {
  SystemState *state = rt ? rt->system : nullptr;
  if (state == nullptr) return;
  JSRuntime *jrt = rt->rt;
  while (FdHandler *h = state->fds.head) {
    state->fds.unlink(h);
    JS_FreeValueRT(jrt, h->read);
    JS_FreeValueRT(jrt, h->write);
    ZynMem_free(h);
  }
  while (SignalHandler *h = state->signals.head) {
    // Copied first because forgetSignal frees the record, and the count is tested only after this
    // runtime's share has been taken off.
    int sig = h->sig;
    forgetSignal(jrt, state, h);
    // A signal nobody handles any more gets its default action back.
    if (gSignalUsers[sig].load() == 0) setDisposition(sig, SIG_DFL);
  }
  while (OsTimer *t = state->timers.head) {
    state->timers.unlink(t);
    t->inList = false;
    JSValue fn = t->fn;
    t->fn = JS_UNDEFINED;
    JS_FreeValueRT(jrt, fn);
    // A record with a live object is freed by the object's finalizer.
    if (!t->hasObject) ZynMem_free(t);
  }
}
