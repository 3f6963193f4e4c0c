// The records of the JavaScript binding and the internals its sources share and its tests reach.
#pragma once

#include <quickjs.h>
#include <stdint.h>

#include "zynjs/zynjs.h"
#include "zynsal/hashmap.h"
#include "zynsal/mp.h"

// The class family of ZYN_CLASS_DEFINE for the two classes whose _alloc names the engine
// allocator: the object allocator is T##_newObject_ instead.
#define ZYNJS_CLASS_DEFINE(T, regName, init, destroy)                  \
  ZYN_CLASS_DEFINE_MEMBERS(T, regName, sizeof(T), init, destroy, NULL) \
  static T *T##_newObject_(void) {                                     \
    ZynClass *cls_ = T##_class();                                      \
    return cls_ ? (T *)ZynObject_new(cls_, 0) : NULL;                  \
  }

namespace zynjs::detail {

struct SystemState;

// Intrusive doubly linked list of records with prev and next members; appended at the end.
template <class T>
struct List {
  T *head = nullptr;
  T *tail = nullptr;
  bool empty() const { return head == nullptr; }
  void append(T *item) {
    item->next = nullptr;
    item->prev = tail;
    if (tail)
      tail->next = item;
    else
      head = item;
    tail = item;
  }
  void unlink(T *item) {
    if (item->prev)
      item->prev->next = item->next;
    else
      head = item->next;
    if (item->next)
      item->next->prev = item->prev;
    else
      tail = item->prev;
    item->prev = item->next = nullptr;
  }
};

}  // namespace zynjs::detail

struct ZynJSRuntime {
  JSRuntime *rt;
  ZynHashmap *classes;                 // engine class id (4 bytes) -> ZynJSClass
  ZynMP *pool;                         // made by the first spawn
  uint64_t timeOrigin;                 // monotonic microseconds, shared by the runtime's tree
  uint64_t stackSize;                  // the limit as last set (the engine has no getter)
  zynjs::detail::SystemState *system;  // the os module's lists of this runtime
  // Every live context of the runtime (not retained): a failed job names its engine context,
  // which is only looked at when one of these still owns it.
  zynjs::detail::List<ZynJSContext> contexts;
};

struct ZynJSContext {
  ZynJSRuntime *runtime;
  JSContext *ctx;
  ZynJSWorker *worker;
  ZynHashmap *handlers;    // handler object -> ZynJSEventHandler, insertion order
  ZynHashmap *extensions;  // name -> ZynJSExtension, insertion order
  char *name;
  uint64_t creationOffset;  // microseconds from the tree's origin
  ZynJSContext *prev;       // links of the runtime's context list
  ZynJSContext *next;
  ZynJSWakeFn wake;  // wakes the thread that steps it
  void *wakeData;
  // A worker context's own inbound port (retained): its thread sleeps on it, so ports made in
  // the context (those of the workers it starts) alert it when a message arrives.
  ZynJSMessagePort *wakePort;
};

struct ZynJSValue {
  ZynJSContext *context;
  JSValue value;
  const char *text;  // cached UTF-8 of ZynJSValue_toString
  size_t textLength;
};

namespace zynjs::detail {

// The port whose waiter a port alerts when a message arrives or it closes (retained by the port;
// null for none).
void setAlertPort(ZynJSMessagePort *port, ZynJSMessagePort *alert);
// True once the port is closed.
bool portClosed(ZynJSMessagePort *port);

// The allocator table every runtime is made with.
const JSMallocFunctions &mallocFunctions();

// Bytes of stack between the caller's frame and the low end of the calling thread's stack.
uint64_t threadStackRoom();

// The engine value of a wrapper (borrowed); JS_NULL for null or an empty wrapper.
JSValue valueOf(const ZynJSValue *value);
// Wraps a value, taking over the caller's reference (freed when wrapping fails); null without a
// context.
ZynJSValue *adopt(ZynJSContext *ctx, JSValue value);

// Sets target.name to a native function of that length; 0 or -1.
int setGlobalFunction(JSContext *ctx, JSValueConst target, const char *name, JSCFunction *fn,
                      int length);
// Microseconds as milliseconds with a microsecond fraction.
JSValue millisFromMicros(JSContext *ctx, uint64_t micros);

// evalFile without printing: the engine value with the caller's reference (JS_EXCEPTION with
// the error pending on failure); ran (may be null) tells whether the file was read and run.
JSValue evalFileValue(ZynJSContext *ctx, const char *path, int flags, bool *ran);
// Module evaluation answers with a promise: a rejected one becomes its reason thrown, a
// fulfilled one its value; a pending one stays.
JSValue settleModule(JSContext *ctx, JSValue result);

// The os lists of a runtime, made on first use (null when memory fails).
SystemState *systemState(ZynJSRuntime *rt);
// Frees the os lists and their functions before the engine runtime goes.
void destroySystemState(ZynJSRuntime *rt);
// Microseconds until the runtime's next os timer (0: due, or a descriptor is watched), -1 none.
int64_t systemNextDue(ZynJSRuntime *rt);

// import.meta of a module loaded from a file: url "file://" and the real path (the name as it is
// when it holds ':', none when the path cannot be resolved) and main. 0 or -1.
int setFileMeta(JSContext *ctx, JSModuleDef *module, bool main);

// ---- The std and os modules ----

// A whole file read the way std.loadScript reads it: a NUL-terminated block of the context's
// allocator (js_free) and its length, or null with errno set.
char *readScriptFile(JSContext *ctx, const char *path, size_t *length);
// An Error whose message is the system's text for err and whose errno is err; thrown.
JSValue throwErrno(JSContext *ctx, int err);
// Define the native modules "std" and "os" in a context; 0 or -1.
int defineStdModule(JSContext *ctx);
int defineOsModule(JSContext *ctx);
// std.loadScript, for the helper routine that installs it as __loadScript.
JSValue stdLoadScript(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv);
// One round of the os module's handlers and timers for the stepping context: 0 work done or
// waiting, -1 nothing to do.
int osPoll(ZynJSContext *ctx);
// Bits of signals caught and not yet handled (bit n for signal n), shared by the process.
uint64_t pendingSignals();

// Entries of the engine's property lists, built in code (its initialiser macros are C only):
// functions writable and configurable, constants configurable.
inline JSCFunctionListEntry functionEntry(const char *name, uint8_t length, JSCFunction *fn) {
  JSCFunctionListEntry e{};
  e.name = name;
  e.prop_flags = JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE;
  e.def_type = JS_DEF_CFUNC;
  e.u.func.length = length;
  e.u.func.cproto = JS_CFUNC_generic;
  e.u.func.cfunc.generic = fn;
  return e;
}
inline JSCFunctionListEntry functionEntry(const char *name, uint8_t length, JSCFunctionMagic *fn,
                                          int16_t magic) {
  JSCFunctionListEntry e = functionEntry(name, length, nullptr);
  e.magic = magic;
  e.u.func.cproto = JS_CFUNC_generic_magic;
  e.u.func.cfunc.generic_magic = fn;
  return e;
}
inline JSCFunctionListEntry intEntry(const char *name, int32_t value) {
  JSCFunctionListEntry e{};
  e.name = name;
  e.prop_flags = JS_PROP_CONFIGURABLE;
  e.def_type = JS_DEF_PROP_INT32;
  e.u.i32 = value;
  return e;
}
inline JSCFunctionListEntry stringEntry(const char *name, const char *value) {
  JSCFunctionListEntry e{};
  e.name = name;
  e.prop_flags = JS_PROP_CONFIGURABLE;
  e.def_type = JS_DEF_PROP_STRING;
  e.u.str = value;
  return e;
}

// ---- The os module's lists of one runtime ----

struct FdHandler {
  FdHandler *prev;
  FdHandler *next;
  int fd;
  JSValue read;  // JS_NULL when none
  JSValue write;
};

struct SignalHandler {
  SignalHandler *prev;
  SignalHandler *next;
  int sig;
  JSValue fn;
};

// An os timer: in the list while it waits; its OSTimer object may outlive it there.
struct OsTimer {
  OsTimer *prev;
  OsTimer *next;
  bool inList;
  bool hasObject;
  int64_t dueMs;  // monotonic milliseconds
  JSValue fn;     // JS_UNDEFINED once taken by the poll
};

struct SystemState {
  List<FdHandler> fds;
  List<SignalHandler> signals;
  List<OsTimer> timers;
  int evalDepth;  // nesting of std.evalScript
  bool osReady;   // the os module was initialised in this runtime: its poll runs
};

// The evalScript nesting counter of a runtime (null without one).
int *evalDepth(ZynJSRuntime *rt);
// Clears bit sig of the pending-signal mask.
void clearPendingSignal(int sig);
// The ArrayBuffer at argv[first] with the position and length after it, checked to lie inside
// it (RangeError "read/write array buffer overflow"); 0, or -1 with an exception pending.
int arrayBufferRange(JSContext *ctx, int argc, JSValueConst *argv, int first, uint8_t **bytes,
                     uint64_t *position, uint64_t *length);

// Worker threads started and not yet at their end (tests wait for 0 before they finish).
int32_t workerThreads();

}  // namespace zynjs::detail
