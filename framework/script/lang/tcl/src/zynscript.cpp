// The zynscript package: JavaScript contexts as named handles, stepped on request, and one
// default context per interpreter behind zynscript::eval and zynscript::call, stepped by an event
// source of Tcl's event loop that blocks until the context's next due work.
#include "zynscript/zynscript.h"

#include <string.h>

#include "zynsal/cstr.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Lets Tcl scripts run JavaScript in two ways that end in the same doEval and doCall. The
// zynscript command and the handle commands find a named context, hold a reference to it and go
// through dispatch, while zynscript::eval and zynscript::call use a default context made on first
// use. One Record per interpreter, kept as the package's client data, is shared by the commands
// and by the event source that steps the default context. Init has to run first, since it makes
// the Record and sets the destroy procedures that drop contexts along with their handles.
constexpr const char *kTag = "zynscript";
constexpr const char *kRecordName = "zynscript";
constexpr const char *kContextType = "zynscript::context";
constexpr const char *kRuntimeType = "zynscript::runtime";
constexpr const char *kVersion = "0.3";
// 16 * 1024 * 1024. newRuntime sets it on the default runtime and on the separate runtime of each
// created context; zynscript::stacksize changes the default runtime alone.
constexpr uint64_t kStackSize = 16777216;

// Allocated by init, freed by fini. The commands and the event source hold its bare address, so a
// repeated init keeps the same record instead of making a new one. The safe flag is sampled when
// the record is made, and restrict and doRegister read it from here.
struct Record {
  Tcl_Interp *interp;
  ZynJSRuntime *runtime;  // the default runtime, made on first use
  ZynJSContext *context;  // the default context, made on first use
  bool safe;
};

// ---- Process-wide life ----

enum { kNotInitialised = -1, kFinished = 0, kInitialised = 1 };
// Moves one way under GlobalLock: -1 to 1 at the first init, 1 to 0 at process exit. There is no
// way back from 0, so global init fails from then on.
int gState = kNotInitialised;
QORN_UTILS_PACKAGE_LOCK(GlobalLock)

// ---- Results ----

int fail(Tcl_Interp *interp, const char *message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// For example, "context ", the name foo and " doesn't exist" give: context "foo" doesn't exist.
int failQuoted(Tcl_Interp *interp, const char *before, Tcl_Obj *name, const char *after) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s\"%s\"%s", before, Tcl_GetString(name), after));
  return TCL_ERROR;
}

// Text between the two sides: Tcl keeps NUL as the two bytes C0 80 in its strings, JavaScript
// as a NUL byte; everything else is UTF-8 on both.
Tcl_DString *convertText(const char *text, Tcl_Size length, Tcl_DString *ds, bool toTcl) {
  // Both conversions initialise ds themselves, so callers pass it raw. They own its storage
  // afterwards: textObj hands it on to a Tcl object, argumentOf frees it. The encoding is
  // reference counted, so the one got here has to be given back below.
  Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  if (toTcl)
    Tcl_ExternalToUtfDString(utf8, text, length, ds);
  else
    Tcl_UtfToExternalDString(utf8, text, length, ds);
  Tcl_FreeEncoding(utf8);
  return ds;
}

Tcl_Obj *textObj(const char *text, uint64_t length) {
  // Text without a NUL byte has the same form on both sides and needs no conversion. The three
  // bytes 61 00 62 take the longer path and come out as the four bytes 61 C0 80 62.
  if (memchr(text, 0, length) == nullptr)
    return Tcl_NewStringObj(text, static_cast<Tcl_Size>(length));
  // Tcl_DStringToObj takes over the string's storage and leaves it empty, which is why no
  // Tcl_DStringFree follows.
  Tcl_DString ds;
  return Tcl_DStringToObj(convertText(text, static_cast<Tcl_Size>(length), &ds, true));
}

// The fallback covers a value whose conversion to text gives null, so such a value still yields a
// result and not an error.
Tcl_Obj *textOr(ZynJSValue *value, const char *fallback) {
  uint64_t length = 0;
  const char *text = ZynJSValue_toString(value, &length);
  return text ? textObj(text, length) : Tcl_NewStringObj(fallback, -1);
}

// A JavaScript value by its kind; null when no Tcl value could be made.
Tcl_Obj *valueToObj(ZynJSValue *value) {
  // Strings, objects and symbols go over as their text, numbers as Tcl numbers, and kinds without
  // a Tcl counterpart as a marker in angle brackets. The markers are plain strings, so a script
  // sees no difference between null and the JavaScript string "<null>". doEval and doCall test for
  // an exception before they come here.
  switch (ZynJSValue_getType(value)) {
    case ZYNJS_TYPE_OTHER:
      return Tcl_NewStringObj("<uninitialized>", -1);
    case ZYNJS_TYPE_UNDEFINED:
    case ZYNJS_TYPE_CATCH_OFFSET:
      return Tcl_NewStringObj("<undefined>", -1);
    case ZYNJS_TYPE_NULL:
      return Tcl_NewStringObj("<null>", -1);
    case ZYNJS_TYPE_OBJECT:
      return textOr(value, "<object>");
    case ZYNJS_TYPE_EXCEPTION:
      return textOr(value, "<exception>");
    case ZYNJS_TYPE_STRING:
      return textOr(value, "");
    case ZYNJS_TYPE_SYMBOL:
      return textOr(value, "<symbol>");
    case ZYNJS_TYPE_INT:
      return Tcl_NewWideIntObj(ZynJSValue_toInt64(value));
    case ZYNJS_TYPE_BOOL:
      return Tcl_NewWideIntObj(ZynJSValue_toBool(value) ? 1 : 0);
    case ZYNJS_TYPE_FLOAT:
      return Tcl_NewDoubleObj(ZynJSValue_toDouble(value));
    case ZYNJS_TYPE_BIGINT:
      return Tcl_NewStringObj("<bigint>", -1);
    default:
      return Tcl_NewStringObj("<ERROR>", -1);
  }
}

// A Tcl word as a call argument: an integer Tcl accepts becomes its low 32 bits, else a double,
// else the text.
ZynJSValue *argumentOf(ZynJSContext *ctx, Tcl_Obj *word) {
  // The tries run from the narrowest number to the widest and the first that fits wins; the null
  // interpreter keeps a failed try from leaving a message. The word 2.5 fails the three integer
  // tries and becomes a double, abc fails all four and becomes text. A word that reads as a number
  // is passed as one, so "42" doesn't arrive as a string.
  int i = 0;
  long l = 0;
  Tcl_WideInt w = 0;
  double d = 0;
  if (Tcl_GetIntFromObj(nullptr, word, &i) == TCL_OK) return ZynJSValue_newInt32(ctx, i);
  // Where long has 64 bits, 4294967297 (2^32 + 1) fails the int try and passes here. The cast
  // through uint32_t keeps the low 32 bits, so JavaScript gets 1.
  if (Tcl_GetLongFromObj(nullptr, word, &l) == TCL_OK)
    return ZynJSValue_newInt32(ctx, static_cast<int32_t>(static_cast<uint32_t>(l)));
  if (Tcl_GetWideIntFromObj(nullptr, word, &w) == TCL_OK)
    return ZynJSValue_newInt32(ctx, static_cast<int32_t>(static_cast<uint32_t>(w)));
  if (Tcl_GetDoubleFromObj(nullptr, word, &d) == TCL_OK) return ZynJSValue_newDouble(ctx, d);
  Tcl_Size length = 0;
  const char *text = Tcl_GetStringFromObj(word, &length);
  // The byte C0 doesn't occur in valid UTF-8, and in a Tcl string it starts the pair that stands
  // for NUL. Without it the text can be passed on unconverted.
  if (memchr(text, 0xC0, static_cast<size_t>(length)) == nullptr)
    return ZynJSValue_newString(ctx, text, static_cast<uint64_t>(length));
  Tcl_DString ds;
  convertText(text, length, &ds, false);
  ZynJSValue *v = ZynJSValue_newString(ctx, Tcl_DStringValue(&ds),
                                       static_cast<uint64_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return v;
}

// ---- Contexts ----

// A safe interpreter's contexts cannot load script files.
void restrict(Record *record, ZynJSContext *ctx) {
  // This has to run before the interpreter's own scripts can reach the context. doCreate calls it
  // before returning the handle name, defaultContext before storing the context in the record.
  if (record->safe) ZynJSContext_evalScript(ctx, "delete globalThis.__loadScript", -1, "<tcl>", 0);
}

ZynJSRuntime *newRuntime() {
  ZynJSRuntime *rt = ZynJSRuntime_new();
  if (rt != nullptr) ZynJSRuntime_setStackSize(rt, kStackSize);
  return rt;
}

// A context goes with its timers, workers and handlers: they hold it otherwise.
void dropContext(ZynJSContext *ctx) {
  ZynJSContext_clearHandlers(ctx);
  ZynJSContext_release(ctx);
}

int destroyContextHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                         QornUtilsHandle *) {
  // Clearing the handlers affects other holders too: a package that got its own reference from
  // ZynScriptTcl_getContext keeps the context, but without its timers and workers.
  dropContext(static_cast<ZynJSContext *>(object));
  return 0;
}

int destroyRuntimeHandle(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                         QornUtilsHandle *) {
  ZynJSRuntime_release(static_cast<ZynJSRuntime *>(object));
  return 0;
}

// Tcl_ThreadAlert may be called from another thread, and it makes a blocked event loop look at its
// sources again.
void wakeThread(void *thread) { Tcl_ThreadAlert(static_cast<Tcl_ThreadId>(thread)); }

// Tcl's loop waits no longer than the default context's next due work, and not at all while
// something is due; with nothing timed it may block until another event (a worker's message
// alerts the thread).
void eventSetup(void *data, int flags) {
  if (!(flags & TCL_TIMER_EVENTS)) return;
  auto *record = static_cast<Record *>(data);
  // The value is a span in microseconds, negative when nothing is timed. 1500000 becomes 1 second
  // and 500000 microseconds; 0 becomes a zero time, so Tcl polls without waiting. Tcl keeps the
  // shortest time its sources ask for, so this can shorten a wait but not lengthen it.
  int64_t due = ZynJSContext_getNextDue(record->context);
  if (due < 0) return;
  Tcl_Time time = {due / 1000000, due % 1000000};
  Tcl_SetMaxBlockTime(&time);
}

// Tcl calls this after the wait, whatever ended it. The context is stepped right here, with no Tcl
// event queued for it, and a pass that leaves out timer events leaves the context unstepped.
void eventCheck(void *data, int flags) {
  if (!(flags & TCL_TIMER_EVENTS)) return;
  ZynJSContext_step(static_cast<Record *>(data)->context);
}

ZynJSContext *defaultContext(Record *record) {
  if (record->context != nullptr) return record->context;
  // The runtime may already be there, made by zynscript::stacksize, and then keeps the size set
  // there. If the context can't be made, the runtime stays in the record for the next attempt.
  if (record->runtime == nullptr && (record->runtime = newRuntime()) == nullptr) return nullptr;
  ZynJSContext *ctx = ZynJSContext_new(record->runtime, nullptr);
  if (ctx == nullptr) return nullptr;
  // Tcl's event sources belong to the thread that creates them, so the thread to wake is the
  // current one, whose loop will run eventSetup and eventCheck.
  ZynJSContext_setWakeup(ctx, wakeThread, Tcl_GetCurrentThread());
  ZynJSContext_setScriptArgs(ctx, nullptr, 0, nullptr);
  restrict(record, ctx);
  // Stored before the event source exists, since its procedures use record->context without a null
  // test. The early return at the top keeps a second source from being created for the same
  // record.
  record->context = ctx;
  Tcl_CreateEventSource(eventSetup, eventCheck, record);
  return ctx;
}

QornUtilsHandleType *contextType(Tcl_Interp *interp) {
  QornUtilsPackage *pkg = QornUtils_findPackage(interp, kRecordName);
  return pkg ? QornUtilsPackage_getHandleType(pkg, kContextType) : nullptr;
}

// ---- Subcommands ----

enum Sub { kCreate, kDelete, kRegister, kEval, kCall, kStep };
// Tcl_GetIndexFromObjStruct steps through a table by sizeof(SubName) and reads a string pointer at
// the start of each entry, so name has to stay the first field and a null name has to end the
// table. The number is stored beside it because positions differ: index 0 is create in one table
// and delete in the other.
struct SubName {
  const char *name;
  int sub;
};
constexpr SubName kSubcommands[] = {
    {"create", kCreate}, {"delete", kDelete}, {"register", kRegister},
    {"eval", kEval},     {"call", kCall},     {"step", kStep},
    {nullptr, 0}};
// The handle command's table: the same without create.
constexpr SubName kHandleSubcommands[] = {{"delete", kDelete}, {"register", kRegister},
                                          {"eval", kEval},     {"call", kCall},
                                          {"step", kStep},     {nullptr, 0}};

// The comparison ignores case, so System is refused just as system is.
bool refusedInSafe(const char *feature) {
  return ZynCStr_equalNoCase(feature, "system") || ZynCStr_equalNoCase(feature, "worker") ||
         ZynCStr_equalNoCase(feature, "web");
}

int doRegister(Record *record, Tcl_Interp *interp, ZynJSContext *ctx, Tcl_Size objc,
               Tcl_Obj *const objv[]) {
  // Features are added in order up to the first that fails, and those before it stay registered. A
  // name refused in a safe interpreter doesn't reach ZynJSContext_addExtension. An empty list
  // succeeds.
  for (Tcl_Size i = 0; i < objc; i++) {
    const char *feature = Tcl_GetString(objv[i]);
    if ((record->safe && refusedInSafe(feature)) || ZynJSContext_addExtension(ctx, feature) != 0)
      return failQuoted(interp, "invalid feature ", objv[i], "");
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int doEval(Tcl_Interp *interp, ZynJSContext *ctx, Tcl_Obj *script) {
  Tcl_Size length = 0;
  const char *text = Tcl_GetStringFromObj(script, &length);
  // Null and an exception value both fail the command, but with different messages. A value that
  // was returned is owned here, so the exception path and the normal path each release it, the
  // latter after valueToObj has read it.
  ZynJSValue *v = ZynJSContext_eval(ctx, text, length, "<tcl>", 0);
  if (v == nullptr) return fail(interp, "error in script");
  if (ZynJSValue_isException(v)) {
    ZynJSValue_release(v);
    return fail(interp, "exception");
  }
  Tcl_Obj *result = valueToObj(v);
  ZynJSValue_release(v);
  if (result == nullptr) return fail(interp, "invalid value");
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int doCall(Tcl_Interp *interp, ZynJSContext *ctx, Tcl_Size objc, Tcl_Obj *const objv[]) {
  const char *name = Tcl_GetString(objv[0]);
  if (name[0] == 0) return fail(interp, "invalid empty function name");
  // fn is owned from here on, so the early return for a value that can't be called releases it, as
  // does the end of the function.
  ZynJSValue *fn = ZynJSContext_getGlobal(ctx, name);
  if (fn == nullptr) return fail(interp, "invalid function name");
  if (!ZynJSValue_isFunction(fn)) {
    ZynJSValue_release(fn);
    return fail(interp, "not a function");
  }
  // objv[0] is the function name, so argument i comes from objv[i + 1]. Up to 8 arguments fit the
  // array on the stack; with objc 10, argc is 9 and the pointers go into a heap array.
  Tcl_Size argc = objc - 1;
  ZynJSValue *small[8];
  ZynJSValue **args = small;
  if (argc > 8)
    args = static_cast<ZynJSValue **>(ZynMem_calloc(static_cast<uint64_t>(argc), sizeof *args));
  int code = TCL_OK;
  if (args == nullptr) {
    code = fail(interp, "function call failed");
  } else {
    for (Tcl_Size i = 0; i < argc; i++) args[i] = argumentOf(ctx, objv[i + 1]);
    ZynJSValue *r = ZynJSContext_call(ctx, fn, static_cast<int>(argc), args);
    if (r == nullptr) {
      code = fail(interp, "function call failed");
    } else if (ZynJSValue_isException(r)) {
      // The exception is shown as eval shows it, and the command fails.
      ZynJSContext_printException(ctx);
      code = fail(interp, "exception");
    } else if (Tcl_Obj *result = valueToObj(r)) {
      Tcl_SetObjResult(interp, result);
    } else {
      code = fail(interp, "invalid value");
    }
    // The result and the arguments are released on success and failure alike, and before the heap
    // array that holds the argument pointers is freed.
    ZynJSValue_release(r);
    for (Tcl_Size i = 0; i < argc; i++) ZynJSValue_release(args[i]);
    if (args != small) ZynMem_free(args);
  }
  ZynJSValue_release(fn);
  return code;
}

// register, eval, call and step on a context; words[0] is the first word after the name, and
// shown (the words that name the command) counts the words Tcl_WrongNumArgs repeats.
int dispatch(Record *record, Tcl_Interp *interp, int sub, ZynJSContext *ctx, Tcl_Size shown,
             Tcl_Size objc, Tcl_Obj *const objv[]) {
  // "zynscript call ctx f 1" has objc 5 and shown 3, so n is 2 and words[0] is f. The handle's own
  // form, "ctx call f 1", has objc 4 and shown 2 and gives the same n and words.
  Tcl_Size n = objc - shown;
  Tcl_Obj *const *words = objv + shown;
  switch (sub) {
    case kRegister:
      return doRegister(record, interp, ctx, n, words);
    case kEval:
      if (n != 1) {
        Tcl_WrongNumArgs(interp, shown, objv, "script");
        return TCL_ERROR;
      }
      return doEval(interp, ctx, words[0]);
    case kCall:
      if (n < 1) {
        Tcl_WrongNumArgs(interp, shown, objv, "f ?arg ...?");
        return TCL_ERROR;
      }
      return doCall(interp, ctx, n, words);
    case kStep:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(ZynJSContext_step(ctx)));
      return TCL_OK;
    default:
      return fail(interp, "internal error (unsupported option)");
  }
}

int doCreate(Record *record, Tcl_Interp *interp);

int handleCommand(QornUtilsHandleType *type, Tcl_HashEntry *, const char *name, void *object,
                  void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *record = static_cast<Record *>(clientData);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  // Tcl also takes a unique abbreviation: c means call here, while the zynscript command finds it
  // ambiguous between create and call.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kHandleSubcommands, sizeof(SubName), "option", 0,
                                &index) != TCL_OK)
    return TCL_ERROR;
  int sub = kHandleSubcommands[index].sub;
  if (sub == kDelete) {
    // This runs destroyContextHandle, after which object may be gone, so the branch returns
    // without touching it.
    QornUtilsHandleType_deleteHandle(type, name);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  // The added reference keeps the context alive through dispatch even if its handle is deleted
  // while the script runs.
  auto *ctx = ZynJSContext_retain(static_cast<ZynJSContext *>(object));
  int code = dispatch(record, interp, sub, ctx, 2, objc, objv);
  ZynJSContext_release(ctx);
  return code;
}

int doCreate(Record *record, Tcl_Interp *interp) {
  QornUtilsHandleType *type = contextType(interp);
  // A created context gets a runtime of its own, so zynscript::stacksize doesn't reach it.
  ZynJSRuntime *rt = newRuntime();
  ZynJSContext *ctx = rt ? ZynJSContext_new(rt, nullptr) : nullptr;
  ZynJSRuntime_release(rt);  // the context holds it
  const char *name = ctx ? QornUtilsHandleType_addHandle(type, nullptr, ctx) : nullptr;
  // Until a handle exists, the reference to ctx is released here. After addHandle succeeds the
  // handle owns it, so the later failure deletes the handle and must not release ctx again.
  if (name == nullptr) {
    ZynJSContext_release(ctx);
    return fail(interp, "could not create context.");
  }
  if (QornUtilsHandleType_createCommand(type, name, handleCommand, record, nullptr) == nullptr) {
    QornUtilsHandleType_deleteHandle(type, name);
    return fail(interp, "could not create context.");
  }
  ZynJSContext_setScriptArgs(ctx, nullptr, 0, nullptr);
  restrict(record, ctx);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

int cmdZynscript(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *record = static_cast<Record *>(data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(SubName), "option", 0,
                                &index) != TCL_OK)
    return TCL_ERROR;
  int sub = kSubcommands[index].sub;
  QornUtilsHandleType *type = contextType(interp);
  if (sub == kCreate) return doCreate(record, interp);
  if (sub == kDelete) {
    // The first unknown name ends the loop, so the contexts named before it are gone even though
    // the command fails. Without names the command succeeds.
    for (Tcl_Size i = 2; i < objc; i++) {
      if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0)
        return failQuoted(interp, "can not find context ", objv[i], "");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "name ?args?");
    return TCL_ERROR;
  }
  auto *ctx =
      static_cast<ZynJSContext *>(QornUtilsHandleType_getHandle(type, Tcl_GetString(objv[2])));
  if (ctx == nullptr) return failQuoted(interp, "context ", objv[2], " doesn't exist");
  // The lookup lends the handle's own reference, so a second one is taken for the length of the
  // call, as in handleCommand.
  ZynJSContext_retain(ctx);
  int code = dispatch(record, interp, sub, ctx, 3, objc, objv);
  ZynJSContext_release(ctx);
  return code;
}

int cmdEval(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "script");
    return TCL_ERROR;
  }
  // Later calls get the same context, so globals set by one script are there for the next.
  ZynJSContext *ctx = defaultContext(static_cast<Record *>(data));
  if (ctx == nullptr) return fail(interp, "no context available");
  return doEval(interp, ctx, objv[1]);
}

int cmdCall(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "f ?arg...?");
    return TCL_ERROR;
  }
  ZynJSContext *ctx = defaultContext(static_cast<Record *>(data));
  if (ctx == nullptr) return fail(interp, "no context available");
  // Skips the command word, so that doCall finds the function name at objv[0], as it does when
  // called from dispatch.
  return doCall(interp, ctx, objc - 1, objv + 1);
}

int cmdStacksize(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *record = static_cast<Record *>(data);
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?stacksize?");
    return TCL_ERROR;
  }
  // Makes the runtime without a context, so a script can set the size before its first evaluation;
  // defaultContext then builds on this runtime. A plain query makes it too.
  if (record->runtime == nullptr) record->runtime = newRuntime();
  if (record->runtime == nullptr) return fail(interp, "no runtime available");
  if (objc == 1) {
    Tcl_SetObjResult(
        interp,
        Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(ZynJSRuntime_getStackSize(record->runtime))));
    return TCL_OK;
  }
  Tcl_WideInt bytes = 0;
  // Words that aren't integers and negative ones get the same message. The sign has to be tested
  // before the cast, which would turn -1 into 2^64 - 1.
  if (Tcl_GetWideIntFromObj(nullptr, objv[1], &bytes) != TCL_OK || bytes < 0)
    return fail(interp, "invalid stack size");
  ZynJSRuntime_setStackSize(record->runtime, static_cast<uint64_t>(bytes));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void setDestroyProcs(QornUtilsPackage *pkg) {
  QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(pkg, kContextType),
                                     destroyContextHandle);
  QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(pkg, kRuntimeType),
                                     destroyRuntimeHandle);
}

}  // namespace

extern "C" {

int ZynScriptTcl_globalInit(void) {
  // The lock covers both the test and the change of gState, so interpreters loading on several
  // threads register the exit handler once.
  GlobalLock lock;
  if (gState == kFinished) return -1;
  if (gState == kNotInitialised) {
    ZynLog_print(2, kTag, "ZynScript global init");
    Tcl_CreateExitHandler(ZynScriptTcl_globalFini, nullptr);
    // Handles moved to the process-wide record go the same way as the interpreters' own.
    if (QornUtilsPackage *global = QornUtils_lockGlobalPackage(kRecordName)) {
      QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(global, kContextType),
                                         destroyContextHandle);
      QornUtils_unlockGlobal();
    }
    gState = kInitialised;
  }
  return 0;
}

void ZynScriptTcl_globalFini(void *) {
  GlobalLock lock;
  // Marks the end and no more; contexts and runtimes are released by the interpreters' own fini
  // and by the handles' destroy procedures.
  if (gState != kInitialised) return;
  ZynLog_print(2, kTag, "ZynScript global fini");
  gState = kFinished;
}

void ZynScriptTcl_interpFini(Tcl_Interp *, QornUtilsPackage *pkg) {
  auto *record = static_cast<Record *>(QornUtilsPackage_getClientData(pkg));
  ZynLog_print(2, kTag, "ZynScript interp fini");
  if (record == nullptr) return;
  if (record->context != nullptr) {
    // The source is created together with the default context, so it is removed under the same
    // condition. It goes first, with the same three arguments, because its procedures use both the
    // context and the record.
    Tcl_DeleteEventSource(eventSetup, eventCheck, record);
    dropContext(record->context);
    record->context = nullptr;
  }
  // Released after the context built on it. It can also exist alone, when zynscript::stacksize was
  // used but no script was run.
  ZynJSRuntime_release(record->runtime);
  record->runtime = nullptr;
  QornUtils_free(record);
  // Clearing the pointer makes a second call return at the null test above instead of freeing the
  // record again.
  QornUtilsPackage_setClientData(pkg, nullptr);
}

int ZynScriptTcl_interpInit(Tcl_Interp *interp) {
  // Sets up the table through which a stubs-built extension makes its other Tcl calls, so it comes
  // before them. The 0 accepts later 9.x versions too.
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) return TCL_ERROR;
  QornUtilsPackage *pkg = QornUtils_findPackage(interp, kRecordName);
  if (pkg == nullptr) {
    if (ZynScriptTcl_globalInit() != 0)
      return fail(interp, "package 'zynscript' global initialization failed");
    pkg = QornUtils_getPackage(interp, kRecordName);
    if (pkg == nullptr) return fail(interp, "package 'zynscript' global initialization failed");
  }
  Tcl_ResetResult(interp);
  ZynLog_print(2, kTag, "ZynScript interp init");
  // A record left by an earlier init is kept, with its default context and runtime.
  auto *record = static_cast<Record *>(QornUtilsPackage_getClientData(pkg));
  if (record == nullptr) {
    record = static_cast<Record *>(QornUtils_alloc(sizeof(Record)));
    if (record == nullptr) return fail(interp, "out of memory");
    *record = Record{interp, nullptr, nullptr, Tcl_IsSafe(interp) != 0};
    QornUtilsPackage_setClientData(pkg, record);
  }
  // Done before the commands exist, so a script can't make a context handle that has no way to
  // release its context.
  setDestroyProcs(pkg);
  Tcl_CreateObjCommand2(interp, "zynscript", cmdZynscript, record, nullptr);
  Tcl_CreateObjCommand2(interp, "zynscript::eval", cmdEval, record, nullptr);
  Tcl_CreateObjCommand2(interp, "zynscript::call", cmdCall, record, nullptr);
  Tcl_CreateObjCommand2(interp, "zynscript::stacksize", cmdStacksize, record, nullptr);
  if (Tcl_PkgProvideEx(interp, "zynscript", kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(pkg, ZynScriptTcl_interpFini);
  QornUtilsPackage_setApiProc(pkg, ZynScriptTcl_getApi);
  return TCL_OK;
}

ZynJSContext *ZynScriptTcl_getContext(Tcl_Interp *interp, const char *name) {
  if (interp == nullptr || name == nullptr) return nullptr;
  // The handle keeps its reference and the caller gets another, which the caller has to release.
  return ZynJSContext_retain(
      static_cast<ZynJSContext *>(QornUtilsHandleType_getHandle(contextType(interp), name)));
}

int ZynScriptTcl_getApi(void *table) {
  if (table == nullptr) return -1;
  auto *api = static_cast<ZynScriptTclApi *>(table);
  api->version = 1;
  api->getContext = ZynScriptTcl_getContext;
  return 0;
}

}  // extern "C"
