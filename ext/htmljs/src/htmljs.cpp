// The Htmljs bridge: script interpreters bound to a Tcl command that plays their global object,
// Tcl objects found or made by command name, value specs, event dispatch and the pretty-printer.
// The bridge is written against a script-engine interface whose operations, in this system, do
// nothing and return neutral results; each interpreter also owns a JavaScript context with the
// "worker", "timer" and "DOM" extensions, which that interface does not use.
#include "htmljs/htmljs.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "zynjs/zynjs.h"
#include "zynsal/mem.h"

namespace {

constexpr int kBuckets = 257;

// ---- The script-engine interface (every operation neutral here) ----

namespace engine {
// A value of the engine; this system has none.
using Value = void *;
Value evaluate(const char *, Tcl_Size) { return nullptr; }
Value compile(const char *, Tcl_Size) { return nullptr; }
const char *toString(Value) { return ""; }
// Every name interns to the same key.
void *intern(const char *) { return nullptr; }
void setGlobalProperty(const char *, Value) {}
Value newEventObject(Tcl_Size, Tcl_Obj *const *) { return nullptr; }
void setTraceHook(void *) {}
void offerTimerFunctions() {}
void makeEventTargetPrototype() {}
}  // namespace engine

struct ClassRecord {
  Tcl_HashTable properties;
};

struct Interp;

// A Tcl command seen as an object of the script side.
struct TclObject {
  Tcl_Obj *command;  // reference held
  ClassRecord *cls;
  Tcl_CmdInfo info;  // cached for node
  bool haveInfo;
  TclObject *next;  // hash chain
  // Event-listener lists and pending timers would hang here; the engine makes none.
};

struct Interp {
  Tcl_Interp *interp;
  ZynJSRuntime *runtime;
  ZynJSContext *context;
  TclObject *global;
  TclObject *buckets[kBuckets];
  Tcl_Obj *trace;
  Tcl_Obj *log;
  bool prototypeMade;
  int timerIds;
  // The interpreter command is gone: its records are freed, the record itself stays while a
  // call still uses it (Tcl_Preserve).
  bool dead;
};

int gInterpCount = 0;      // interpreters made so far (also the next command suffix)
int64_t gObjectCount = 0;  // Tcl-object records alive

int classCommand(void *, Tcl_Interp *, Tcl_Size, Tcl_Obj *const *) { return TCL_OK; }

void deleteClass(void *data) {
  auto *cls = static_cast<ClassRecord *>(data);
  Tcl_DeleteHashTable(&cls->properties);
  Tcl_Free(cls);
}

unsigned bucketOf(const char *name) {
  unsigned h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
    h = h * 8 + *p;
  return h % kBuckets;
}

ClassRecord *classOf(Tcl_Interp *interp, const char *command) {
  Tcl_Obj *name = Tcl_ObjPrintf("%s.class", command);
  Tcl_IncrRefCount(name);
  Tcl_CmdInfo info;
  ClassRecord *cls = nullptr;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info) && info.objProc2 == classCommand)
    cls = static_cast<ClassRecord *>(info.objClientData2);
  Tcl_DecrRefCount(name);
  return cls;
}

TclObject *newObject(Tcl_Interp *interp, Tcl_Obj *command) {
  auto *o = static_cast<TclObject *>(ZynMem_calloc(1, sizeof(TclObject)));
  if (o == nullptr) Tcl_Panic("htmljs: out of memory");
  o->command = Tcl_DuplicateObj(command);
  Tcl_IncrRefCount(o->command);
  o->cls = classOf(interp, Tcl_GetString(command));
  gObjectCount++;
  return o;
}

void freeObject(TclObject *o) {
  Tcl_DecrRefCount(o->command);
  ZynMem_free(o);
  gObjectCount--;
}

// Calls an object's command with a method word and arguments at global level. The call may
// make the object transient or destroy its interpreter: callers hold the command word, never
// the record, across it.
int protocol(Tcl_Interp *interp, Tcl_Obj *command, const char *method, Tcl_Size argc = 0,
             Tcl_Obj *const *argv = nullptr) {
  Tcl_Obj *words[8];
  Tcl_Size n = 0;
  words[n++] = command;
  words[n++] = Tcl_NewStringObj(method, -1);
  for (Tcl_Size i = 0; i < argc && n < 8; i++) words[n++] = argv[i];
  for (Tcl_Size i = 0; i < n; i++) Tcl_IncrRefCount(words[i]);
  int code = Tcl_EvalObjv(interp, n, words, TCL_EVAL_GLOBAL);
  for (Tcl_Size i = 0; i < n; i++) Tcl_DecrRefCount(words[i]);
  return code;
}

int findOrMake(Interp *ip, Tcl_Obj *command);

// The object's events ("Events"), and for any the scope chain ("Scope"): each event becomes a
// handler function compiled by the engine. Errors go to the background.
void readEvents(Interp *ip, Tcl_Obj *command) {
  Tcl_Interp *interp = ip->interp;
  Tcl_IncrRefCount(command);
  struct Hold {
    Tcl_Obj *o;
    ~Hold() { Tcl_DecrRefCount(o); }
  } hold{command};
  if (protocol(interp, command, "Events") != TCL_OK) {
    Tcl_BackgroundException(interp, TCL_ERROR);
    return;
  }
  Tcl_Obj *events = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(events);
  Tcl_Size count = 0;
  Tcl_Obj **items = nullptr;
  if (Tcl_ListObjGetElements(interp, events, &count, &items) != TCL_OK) {
    Tcl_BackgroundException(interp, TCL_ERROR);
  } else if (count > 0) {
    if (protocol(interp, command, "Scope") != TCL_OK) {
      Tcl_BackgroundException(interp, TCL_ERROR);
    } else {
      Tcl_Obj *scope = Tcl_GetObjResult(interp);
      Tcl_IncrRefCount(scope);
      Tcl_Size depth = 0;
      Tcl_Obj **chain = nullptr;
      if (Tcl_ListObjGetElements(interp, scope, &depth, &chain) == TCL_OK) {
        for (Tcl_Size i = 0; i < depth; i++) findOrMake(ip, chain[i]);
      } else {
        Tcl_BackgroundException(interp, TCL_ERROR);
      }
      Tcl_DecrRefCount(scope);
    }
    for (Tcl_Size i = 0; i + 1 < count; i += 2) {
      Tcl_Obj *source = Tcl_ObjPrintf("this.%s = function (event) { %s } ", Tcl_GetString(items[i]),
                                      Tcl_GetString(items[i + 1]));
      Tcl_IncrRefCount(source);
      Tcl_Size length = 0;
      const char *text = Tcl_GetStringFromObj(source, &length);
      engine::compile(text, length);
      Tcl_DecrRefCount(source);
    }
    if (!ip->prototypeMade && !ip->dead) {
      engine::makeEventTargetPrototype();
      ip->prototypeMade = true;
    }
  }
  Tcl_DecrRefCount(events);
  Tcl_ResetResult(interp);
}

// The table's record of a Tcl command, or null.
TclObject *lookup(Interp *ip, const char *name) {
  for (TclObject *o = ip->buckets[bucketOf(name)]; o != nullptr; o = o->next)
    if (strcmp(Tcl_GetString(o->command), name) == 0) return o;
  return nullptr;
}

// Makes sure a Tcl command has its record: a name starting with a digit names a node (none
// exist here, TCL_ERROR with the message); otherwise the table's record, made and its events
// read when new. The object's own calls may remove the record again (look it up afterwards).
int findOrMake(Interp *ip, Tcl_Obj *command) {
  const char *name = Tcl_GetString(command);
  if (name[0] >= '0' && name[0] <= '9') {
    Tcl_SetObjResult(ip->interp, Tcl_ObjPrintf("No such object: %d", atoi(name)));
    return TCL_ERROR;
  }
  if (ip->dead || lookup(ip, name) != nullptr) return TCL_OK;
  TclObject *o = newObject(ip->interp, command);
  unsigned b = bucketOf(name);
  o->next = ip->buckets[b];
  ip->buckets[b] = o;
  // Results of the calls below must not replace the caller's.
  Tcl_InterpState state = Tcl_SaveInterpState(ip->interp, TCL_OK);
  readEvents(ip, command);
  Tcl_RestoreInterpState(ip->interp, state);
  return TCL_OK;
}

// ---- Value specs ----

struct TypeName {
  const char *name;
  int args;
};
enum {
  kUndefined,
  kNull,
  kNumber,
  kString,
  kBoolean,
  kObject,
  kTransient,
  kNative,
  kNode,
  kBridge
};
constexpr TypeName kTypes[] = {{"undefined", 0}, {"null", 0},   {"number", 1},    {"string", 1},
                               {"boolean", 1},   {"object", 1}, {"transient", 1}, {"native", 1},
                               {"node", 1},      {"bridge", 1}, {nullptr, 0}};

int interpCommand(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]);

int badSpec(Tcl_Interp *interp, Tcl_Obj *spec) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("Bad javascript value spec: \"%s\"", Tcl_GetString(spec)));
  return TCL_ERROR;
}

// Parses a value spec into an engine value (always none here); TCL_OK or TCL_ERROR with the
// message in the interpreter.
int parseSpec(Interp *ip, Tcl_Obj *spec, bool allowCache) {
  Tcl_Interp *interp = ip->interp;
  Tcl_Size n = 0;
  Tcl_Obj **words = nullptr;
  if (Tcl_ListObjGetElements(interp, spec, &n, &words) != TCL_OK) return TCL_ERROR;
  if (n == 0) return TCL_OK;  // undefined
  if (allowCache && strcmp(Tcl_GetString(words[0]), "cache") == 0) {
    words++;
    n--;
    if (n == 0) return badSpec(interp, spec);
  }
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, words[0], kTypes, sizeof(TypeName), "type", 0, &index) !=
      TCL_OK) {
    Tcl_AppendResult(interp, " value was \"", Tcl_GetString(spec), "\"", nullptr);
    return TCL_ERROR;
  }
  if (n - 1 != kTypes[index].args) return badSpec(interp, spec);
  Tcl_Obj *arg = n > 1 ? words[1] : nullptr;
  switch (index) {
    case kNumber: {
      const char *text = Tcl_GetString(arg);
      double d = 0;
      if (strcmp(text, "NaN") == 0 || strcmp(text, "-NaN") == 0) return TCL_OK;
      return Tcl_GetDoubleFromObj(interp, arg, &d);
    }
    case kBoolean: {
      int b = 0;
      return Tcl_GetBooleanFromObj(interp, arg, &b);
    }
    case kObject:
    case kNode:
      return findOrMake(ip, arg);
    case kTransient: {
      // Not entered in the table; the engine would free it when it finalises the value, which
      // here is at once.
      freeObject(newObject(interp, arg));
      return TCL_OK;
    }
    case kNative: {
      Tcl_Size pairs = 0;
      Tcl_Obj **items = nullptr;
      if (Tcl_ListObjGetElements(interp, arg, &pairs, &items) != TCL_OK) return TCL_ERROR;
      if (pairs % 2 != 0) return badSpec(interp, spec);
      for (Tcl_Size i = 0; i + 1 < pairs; i += 2)
        if (parseSpec(ip, items[i + 1], true) != TCL_OK) return TCL_ERROR;
      return TCL_OK;
    }
    case kBridge: {
      Tcl_CmdInfo info;
      if (!Tcl_GetCommandInfo(interp, Tcl_GetString(arg), &info) ||
          info.objProc2 != interpCommand) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid command name \"%s\"", Tcl_GetString(arg)));
        return TCL_ERROR;
      }
      return TCL_OK;
    }
    default:  // undefined, null, string
      return TCL_OK;
  }
}

// ---- The interpreter command ----

struct SubName {
  const char *name;
  int min;
  int max;  // -1: any
  const char *args;
};
enum {
  kDestroy,
  kEval,
  kToString,
  kNodeCmd,
  kGlobal,
  kDispatch,
  kTransientCmd,
  kPersistent,
  kDebug,
  kTrace,
  kLog,
  kEvents
};
constexpr SubName kSubs[] = {{"destroy", 0, 0, ""},
                             {"eval", 0, -1, nullptr},
                             {"tostring", 1, 1, "JAVASCRIPT-VALUE"},
                             {"node", 1, 1, "TCL-COMMAND"},
                             {"global", 2, 2, "PROPERTY JAVASCRIPT-VALUE"},
                             {"dispatch", 2, 2, "TARGET-COMMAND EVENT-COMMAND"},
                             {"make_transient", 1, 1, "TCL-COMMAND"},
                             {"make_persistent", 1, 1, "TCL-COMMAND"},
                             {"debug", 1, 1, "SUB-COMMAND"},
                             {"trace", 1, 1, "TCL-COMMAND"},
                             {"log", 1, 1, "TCL-COMMAND"},
                             {"events", 1, 1, "TCL-COMMAND"},
                             {nullptr, 0, 0, nullptr}};

struct OptionName {
  const char *name;
};
constexpr OptionName kEvalOptions[] = {{"-file"}, {"-noresult"}, {nullptr}};

Tcl_Obj *gcPairs(const char *first, int64_t count) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(first, -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(count));
  for (const char *name :
       {"GC_get_heap_size", "GC_get_free_bytes", "GC_get_bytes_since_gc", "GC_get_total_bytes"}) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(0));
  }
  return list;
}

int doEval(Interp *ip, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  bool noResult = false;
  Tcl_Size i = 2;
  for (; i < objc; i++) {
    const char *word = Tcl_GetString(objv[i]);
    int index = 0;
    if (word[0] != '-' ||
        Tcl_GetIndexFromObjStruct(nullptr, objv[i], kEvalOptions, sizeof(OptionName), "option", 0,
                                  &index) != TCL_OK)
      break;
    if (index == 0) {
      if (i + 1 >= objc) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("option %s requires an argument", kEvalOptions[index].name));
        return TCL_ERROR;
      }
      i++;  // the file is handed to the engine, which reads nothing here
    } else {
      noResult = true;
    }
  }
  if (i < objc) {
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(objv[objc - 1], &length);
    engine::evaluate(text, length);
  }
  (void)ip;
  if (noResult) {
    Tcl_ResetResult(interp);
  } else {
    Tcl_Obj *undefined = Tcl_NewStringObj("undefined", -1);
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &undefined));
  }
  return TCL_OK;
}

void setCommandWord(Tcl_Obj **slot, Tcl_Obj *word) {
  if (*slot != nullptr) Tcl_DecrRefCount(*slot);
  *slot = nullptr;
  if (Tcl_GetString(word)[0] != 0) {
    *slot = word;
    Tcl_IncrRefCount(word);
  }
}

int subcommand(Interp *ip, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]);

// Objects' calls made by a subcommand may destroy the interpreter: its record stays until the
// subcommand is done.
int interpCommand(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *ip = static_cast<Interp *>(data);
  Tcl_Preserve(ip);
  int code = subcommand(ip, interp, objc, objv);
  Tcl_Release(ip);
  return code;
}

int subcommand(Interp *ip, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "SUBCOMMAND ...");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubs, sizeof(SubName), "option", 0, &index) !=
      TCL_OK)
    return TCL_ERROR;
  const SubName &sub = kSubs[index];
  Tcl_Size words = objc - 2;
  if (index == kEval && words == 0) {
    Tcl_WrongNumArgs(interp, 1, objv, "SUBCOMMAND ...");
    return TCL_ERROR;
  }
  if (words < sub.min || (sub.max >= 0 && words > sub.max)) {
    Tcl_WrongNumArgs(interp, 2, objv, sub.args[0] ? sub.args : nullptr);
    return TCL_ERROR;
  }
  switch (index) {
    case kDestroy:
      Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
      return TCL_OK;
    case kEval:
      return doEval(ip, interp, objc, objv);
    case kToString:
      // A spec that does not parse is not reported: the engine's text (none here) is the result.
      parseSpec(ip, objv[2], true);
      Tcl_SetObjResult(interp, Tcl_NewStringObj(engine::toString(nullptr), -1));
      return TCL_OK;
    case kNodeCmd: {
      if (findOrMake(ip, objv[2]) != TCL_OK) return TCL_ERROR;
      if (TclObject *o = lookup(ip, Tcl_GetString(objv[2])))
        o->haveInfo = Tcl_GetCommandInfo(interp, Tcl_GetString(objv[2]), &o->info) != 0;
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
    case kGlobal:
      if (parseSpec(ip, objv[3], true) != TCL_OK) return TCL_ERROR;
      engine::setGlobalProperty(Tcl_GetString(objv[2]), nullptr);
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kDispatch: {
      if (findOrMake(ip, objv[2]) != TCL_OK) return TCL_ERROR;
      Tcl_Size n = 0;
      Tcl_Obj **items = nullptr;
      if (Tcl_ListObjGetElements(interp, objv[3], &n, &items) != TCL_OK) return TCL_ERROR;
      engine::newEventObject(n, items);
      // No listener was called and the default action was not prevented.
      Tcl_Obj *result[2] = {Tcl_NewWideIntObj(0), Tcl_NewWideIntObj(0)};
      Tcl_SetObjResult(interp, Tcl_NewListObj(2, result));
      return TCL_OK;
    }
    case kTransientCmd: {
      const char *name = Tcl_GetString(objv[2]);
      TclObject **at = &ip->buckets[bucketOf(name)];
      while (*at != nullptr && strcmp(Tcl_GetString((*at)->command), name) != 0) at = &(*at)->next;
      if (*at == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("No such object: \"%s\"", name));
        return TCL_ERROR;
      }
      // Its pending timers would be deleted here (Tcl_DeleteTimerHandler); none exist.
      TclObject *o = *at;
      *at = o->next;
      freeObject(o);
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
    case kPersistent:
      // Only nodes can be made persistent, and the node list is empty here.
      Tcl_SetObjResult(
          interp, Tcl_ObjPrintf("Cannot call [make_persistent] on %s", Tcl_GetString(objv[2])));
      return TCL_ERROR;
    case kDebug: {
      if (strcmp(Tcl_GetString(objv[2]), "alloc") == 0) {
        Tcl_SetObjResult(interp, gcPairs("HtmljsObject structures allocated", gObjectCount));
        return TCL_OK;
      }
      Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
      for (TclObject *head : ip->buckets)
        for (TclObject *o = head; o != nullptr; o = o->next)
          Tcl_ListObjAppendElement(nullptr, list, o->command);
      Tcl_SetObjResult(interp, list);
      return TCL_OK;
    }
    case kTrace:
      setCommandWord(&ip->trace, objv[2]);
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kLog:
      setCommandWord(&ip->log, objv[2]);
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kEvents:
      // One {capturing|non-capturing type listener} per listener; the engine adds none.
      if (findOrMake(ip, objv[2]) != TCL_OK) return TCL_ERROR;
      Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
      return TCL_OK;
    default:
      Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error (unsupported option)", -1));
      return TCL_ERROR;
  }
}

void deleteInterp(void *data) {
  auto *ip = static_cast<Interp *>(data);
  ip->dead = true;
  setCommandWord(&ip->trace, Tcl_NewObj());
  setCommandWord(&ip->log, Tcl_NewObj());
  for (TclObject *&head : ip->buckets) {
    while (head != nullptr) {
      TclObject *o = head;
      head = o->next;
      freeObject(o);
    }
  }
  if (ip->global != nullptr) freeObject(ip->global);
  ZynJSRuntime_runGC(ip->runtime);
  ZynJSContext_clearHandlers(ip->context);
  ZynJSContext_release(ip->context);
  ZynJSRuntime_release(ip->runtime);
  ip->global = nullptr;
  ip->context = nullptr;
  ip->runtime = nullptr;
  Tcl_EventuallyFree(ip, TCL_DYNAMIC);
}

// ---- Package commands ----

int cmdInterp(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "GLOBAL-OBJCOMMAND");
    return TCL_ERROR;
  }
  auto *ip = static_cast<Interp *>(Tcl_Alloc(sizeof(Interp)));
  memset(ip, 0, sizeof *ip);
  ip->interp = interp;
  ip->global = newObject(interp, objv[1]);
  ip->runtime = ZynJSRuntime_new();
  ip->context = ZynJSContext_new(ip->runtime, nullptr);
  for (const char *extension : {"worker", "timer", "DOM"})
    ZynJSContext_addExtension(ip->context, extension);
  engine::setTraceHook(nullptr);
  readEvents(ip, ip->global->command);
  engine::offerTimerFunctions();
  Tcl_Obj *name = Tcl_ObjPrintf("::htmljs::interp_%d", gInterpCount++);
  Tcl_IncrRefCount(name);
  Tcl_CreateObjCommand2(interp, Tcl_GetString(name), interpCommand, ip, deleteInterp);
  Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return TCL_OK;
}

int cmdClass(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "CLASS-NAME PROPERTY-LIST");
    return TCL_ERROR;
  }
  if (gInterpCount > 0) {
    Tcl_SetObjResult(
        interp, Tcl_NewStringObj("::htmljs::class cannot be called after ::htmljs::interp", -1));
    return TCL_ERROR;
  }
  Tcl_Size n = 0;
  Tcl_Obj **names = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[2], &n, &names) != TCL_OK) return TCL_ERROR;
  auto *cls = static_cast<ClassRecord *>(Tcl_Alloc(sizeof(ClassRecord)));
  Tcl_InitHashTable(&cls->properties, TCL_ONE_WORD_KEYS);
  for (Tcl_Size i = 0; i < n; i++) {
    int isNew = 0;
    Tcl_CreateHashEntry(&cls->properties, engine::intern(Tcl_GetString(names[i])), &isNew);
  }
  Tcl_Obj *command = Tcl_ObjPrintf("%s.class", Tcl_GetString(objv[1]));
  Tcl_IncrRefCount(command);
  Tcl_CreateObjCommand2(interp, Tcl_GetString(command), classCommand, cls, deleteClass);
  Tcl_DecrRefCount(command);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int cmdFormat(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "JAVASCRIPT-CODE");
    return TCL_ERROR;
  }
  Tcl_Size length = 0;
  const char *text = Tcl_GetStringFromObj(objv[1], &length);
  uint64_t outLength = 0;
  char *out = Htmljs_format(text, static_cast<uint64_t>(length), &outLength);
  if (out == nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out, static_cast<Tcl_Size>(outLength)));
  ZynMem_free(out);
  return TCL_OK;
}

int cmdGc(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int cmdAlloc(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, gcPairs("HtmljsObject", gObjectCount));
  return TCL_OK;
}

}  // namespace

extern "C" int Htmljs_packageInit(Tcl_Interp *interp) {
  if (Tcl_InitStubs(interp, "8.5-", 0) == nullptr) return TCL_ERROR;
  if (Tcl_PkgProvideEx(interp, "Htmljs", "0.3", nullptr) != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand2(interp, "::htmljs::interp", cmdInterp, nullptr, nullptr);
  Tcl_CreateObjCommand2(interp, "::htmljs::class", cmdClass, nullptr, nullptr);
  Tcl_CreateObjCommand2(interp, "::htmljs::format", cmdFormat, nullptr, nullptr);
  Tcl_CreateObjCommand2(interp, "::htmljs::gc", cmdGc, nullptr, nullptr);
  Tcl_CreateObjCommand2(interp, "::htmljs::alloc", cmdAlloc, nullptr, nullptr);
  return TCL_OK;
}
