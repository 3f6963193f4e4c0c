// Extension and event-handler records of a context, the polls and handlers run by every step,
// the named extensions and the browser-like globals of "DOM".
#include "zynjs_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/mem.h"

// Keeps two ordered tables on a context, one of named extensions and one of event handlers keyed
// by their own address. Each table is created on first use and owns its records, so the pointers
// returned here are borrowed. A round of polls or handlers goes through forEachRetained, while
// ZynJSContext_getNextDue walks the live tables to tell how soon the next round is needed. A
// record's entry pointer links the two sides: the remove callbacks null it, and a running round
// then skips that record.
struct ZynJSExtension {
  ZynJSContext *context;
  ZynHashmapEntry *entry;  // its entry in the context's table; null once removed
  // Belongs to whoever set it; extensionDestroy does not free it, so cleanup is up to the
  // finalizer.
  void *data;
  ZynJSExtensionFinalizer finalizer;
  void *finalizerArgument;
  // A result of 0 or more counts as a report in ZynJSContext_pollExtensions, a negative one does
  // not.
  ZynJSExtensionPoll poll;
  void *pollArgument;
  ZynJSExtensionDue due;
  void *dueArgument;
};

struct ZynJSEventHandler {
  ZynHashmapEntry *entry;  // null once removed from the table
  ZynJSEventHandlerFn fn;
  void *argument;
  // A negative result means nothing is scheduled and is ignored by ZynJSContext_getNextDue.
  ZynJSEventHandlerDue due;
  ZynJSEventHandlerRelease release;  // lets go of what the argument holds
};

namespace {

// Clears all fields, so that destroying a half-built record finds no finalizer and no context to
// give back.
void *extensionInit(void *object, int32_t) {
  *static_cast<ZynJSExtension *>(object) = ZynJSExtension{};
  return object;
}

void extensionDestroy(void *object) {
  auto *e = static_cast<ZynJSExtension *>(object);
  // The finalizer runs while the context reference is still held, so it can still reach the
  // context through the extension.
  if (e->finalizer != nullptr) e->finalizer(e, e->finalizerArgument);
  e->finalizer = nullptr;
  ZynJSContext_release(e->context);
  e->context = nullptr;
}

void *handlerInit(void *object, int32_t) {
  *static_cast<ZynJSEventHandler *>(object) = ZynJSEventHandler{};
  return object;
}

void handlerDestroy(void *object) {
  auto *h = static_cast<ZynJSEventHandler *>(object);
  if (h->release != nullptr) h->release(h->argument);
  h->release = nullptr;
}

// Runs when an entry leaves the table. The extension itself may live on if someone else, such as a
// running poll round, holds a reference. An entry removed before its value was set has nothing to
// unlink.
void extensionRemoved(ZynHashmapEntry *entry, void *) {
  auto *e = static_cast<ZynJSExtension *>(ZynHashmapEntry_getValue(entry, nullptr));
  if (e != nullptr) e->entry = nullptr;
}

// The handler table owns its handlers through this callback (its values are plain pointers).
void handlerRemoved(ZynHashmapEntry *entry, void *) {
  auto *h = static_cast<ZynJSEventHandler *>(ZynHashmapEntry_getValue(entry, nullptr));
  if (h == nullptr) return;
  h->entry = nullptr;
  ZynJSEventHandler_release(h);
}

// Each step runs only if the one before it succeeded, and any failure drops the half-configured
// map. Handlers pass no value class, because handlerRemoved gives up their reference instead.
ZynHashmap *newTable(ZynClass *valueClass, ZynHashmapEntryFn removed) {
  ZynHashmap *map = ZynHashmap_new();
  if (map == nullptr || ZynHashmap_setOrdered(map) != 0 ||
      (valueClass != nullptr && ZynHashmap_setValueClass(map, valueClass) != 0) ||
      ZynHashmap_setRemoveCallback(map, removed, nullptr) != 0) {
    ZynHashmap_release(map);
    return nullptr;
  }
  return map;
}

// Polls and handlers may add or remove records of the table they are called from, so each round
// works on a retained snapshot and skips records that left the table meanwhile.
template <class T, class Fn>
void forEachRetained(ZynHashmap *table, T *(*retain)(T *), int32_t (*release)(T *), Fn fn) {
  // Up to 16 records fit in the array on the stack; 17 or more need one from the heap. If that
  // allocation fails, the round is skipped without a call to fn.
  uint32_t count = ZynHashmap_count(table);
  if (count == 0) return;
  T *small[16];
  T **items = small;
  if (count > 16) {
    items = static_cast<T **>(ZynMem_calloc(count, sizeof(T *)));
    if (items == nullptr) return;
  }
  uint32_t n = 0;
  for (ZynHashmapEntry *e = ZynHashmap_first(table); e != nullptr && n < count;
       e = ZynHashmap_next(table, e))
    items[n++] = retain(static_cast<T *>(ZynHashmapEntry_getValue(e, nullptr)));
  // The table is not touched from here on, so fn may change or even drop it. The entry is checked
  // just before each call, since an earlier call may have removed a later record.
  for (uint32_t i = 0; i < n; i++) {
    if (items[i] != nullptr && items[i]->entry != nullptr) fn(items[i]);
  }
  // References are dropped only after the whole round, so a record removed during it is destroyed
  // here at the earliest.
  for (uint32_t i = 0; i < n; i++) release(items[i]);
  if (items != small) ZynMem_free(items);
}

}  // namespace

ZYN_CLASS_DEFINE(ZynJSExtension, "ZynJSExtension", sizeof(ZynJSExtension), extensionInit,
                 extensionDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynJSEventHandler, "ZynJSEventHandler", sizeof(ZynJSEventHandler), handlerInit,
                 handlerDestroy, nullptr)

ZynJSExtension *ZynJSContext_createExtension(ZynJSContext *ctx, const char *name) {
  // Returns null for a missing or empty name, and also for a name already in the table, whose
  // extension stays as it was.
  if (ctx == nullptr || name == nullptr || name[0] == 0) return nullptr;
  if (ctx->extensions == nullptr &&
      (ctx->extensions = newTable(ZynJSExtension_class(), extensionRemoved)) == nullptr)
    return nullptr;
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insert(ctx->extensions, name, -1, &created);
  if (entry == nullptr || !created) return nullptr;
  auto *e = static_cast<ZynJSExtension *>(ZynJSExtension_alloc());
  if (e == nullptr || ZynJSContext_retain(ctx) == nullptr) {
    // The context field is still null here, so the destructor does not give back a context
    // reference that was never obtained.
    ZynJSExtension_release(e);
    ZynHashmap_removeEntry(ctx->extensions, entry);
    return nullptr;
  }
  e->context = ctx;
  e->entry = entry;
  int rc = ZynHashmapEntry_setValue(ctx->extensions, entry, e, 0);
  // Gives up the creator's reference. On success the table's own keeps the extension alive; on
  // failure e must not be used any more.
  ZynJSExtension_release(e);
  if (rc != 0) {
    ZynHashmap_removeEntry(ctx->extensions, entry);
    return nullptr;
  }
  return e;
}

ZynJSExtension *ZynJSContext_findExtension(ZynJSContext *ctx, const char *name) {
  if (ctx == nullptr || ctx->extensions == nullptr || name == nullptr) return nullptr;
  ZynHashmapEntry *entry = ZynHashmap_find(ctx->extensions, name, -1);
  return entry ? static_cast<ZynJSExtension *>(ZynHashmapEntry_getValue(entry, nullptr)) : nullptr;
}

// Removal unlinks the extension at once, but its finalizer waits until the last reference is gone.
int ZynJSContext_removeExtension(ZynJSContext *ctx, const char *name) {
  if (ctx == nullptr || ctx->extensions == nullptr || name == nullptr) return -1;
  ZynHashmapEntry *entry = ZynHashmap_find(ctx->extensions, name, -1);
  if (entry == nullptr) return -1;
  return ZynHashmap_removeEntry(ctx->extensions, entry);
}

ZynJSContext *ZynJSExtension_getContext(ZynJSExtension *extension) {
  return extension ? extension->context : nullptr;
}

int ZynJSExtension_setData(ZynJSExtension *extension, void *data) {
  if (extension == nullptr) return -1;
  extension->data = data;
  return 0;
}

void *ZynJSExtension_getData(ZynJSExtension *extension) {
  return extension ? extension->data : nullptr;
}

int ZynJSExtension_setFinalizer(ZynJSExtension *extension, ZynJSExtensionFinalizer fn,
                                void *argument) {
  if (extension == nullptr) return -1;
  extension->finalizer = fn;
  extension->finalizerArgument = argument;
  return 0;
}

int ZynJSExtension_setPoll(ZynJSExtension *extension, ZynJSExtensionPoll fn, void *argument) {
  if (extension == nullptr) return -1;
  extension->poll = fn;
  extension->pollArgument = argument;
  return 0;
}

int ZynJSExtension_setDue(ZynJSExtension *extension, ZynJSExtensionDue fn, void *argument) {
  if (extension == nullptr) return -1;
  extension->due = fn;
  extension->dueArgument = argument;
  return 0;
}

// Returns how many polls reported, or -1 if none did. Poll results of -1, 0 and 5 give 2: the
// first is ignored, the second turns -1 into 1, the third adds one.
int ZynJSContext_pollExtensions(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->extensions == nullptr) return -1;
  int reported = -1;
  forEachRetained<ZynJSExtension>(ctx->extensions, ZynJSExtension_retain, ZynJSExtension_release,
                                  [&](ZynJSExtension *e) {
                                    if (e->poll == nullptr) return;
                                    if (e->poll(e, e->pollArgument) >= 0)
                                      reported = reported < 0 ? 1 : reported + 1;
                                  });
  return reported;
}

int64_t ZynJSContext_getNextDue(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  // Pending promise jobs need a step right away, whatever the records say.
  if (JS_IsJobPending(JS_GetRuntime(ctx->ctx))) return 0;
  int64_t next = -1;
  auto earliest = [&next](int64_t due) {
    if (due >= 0 && (next < 0 || due < next)) next = due;
  };
  // Walks the live table without a snapshot, so a due callback must not add or remove records. The
  // smallest non-negative answer wins: -1, 40 and 15 give 15, and -1 stays if nobody has a time.
  for (ZynHashmapEntry *entry = ZynHashmap_first(ctx->handlers); entry != nullptr;
       entry = ZynHashmap_next(ctx->handlers, entry)) {
    auto *h = static_cast<ZynJSEventHandler *>(ZynHashmapEntry_getValue(entry, nullptr));
    if (h != nullptr && h->due != nullptr) earliest(h->due(ctx, h->argument));
  }
  for (ZynHashmapEntry *entry = ZynHashmap_first(ctx->extensions); entry != nullptr;
       entry = ZynHashmap_next(ctx->extensions, entry)) {
    auto *e = static_cast<ZynJSExtension *>(ZynHashmapEntry_getValue(entry, nullptr));
    if (e != nullptr && e->due != nullptr) earliest(e->due(e, e->dueArgument));
  }
  return next;
}

ZynJSEventHandler *ZynJSContext_addEventHandler(ZynJSContext *ctx, ZynJSEventHandlerFn fn,
                                                void *argument) {
  if (ctx == nullptr) return nullptr;
  if (ctx->handlers == nullptr && (ctx->handlers = newTable(nullptr, handlerRemoved)) == nullptr)
    return nullptr;
  // The reference from this allocation becomes the table's, and handlerRemoved gives it up later.
  auto *h = static_cast<ZynJSEventHandler *>(ZynJSEventHandler_alloc());
  if (h == nullptr) return nullptr;
  h->fn = fn;
  h->argument = argument;
  ZynHashmapEntry *entry = ZynHashmap_insertPointer(ctx->handlers, h, nullptr);
  if (entry == nullptr || ZynHashmapEntry_setValue(ctx->handlers, entry, h, 0) != 0) {
    // Detached rather than removed, since handlerRemoved could release the handler that the next
    // line releases. No release hook is set yet, so on failure the argument stays with the caller.
    if (entry != nullptr) ZynHashmap_detachEntry(ctx->handlers, entry);
    ZynJSEventHandler_release(h);
    return nullptr;
  }
  h->entry = entry;
  return h;
}

int ZynJSEventHandler_setDue(ZynJSEventHandler *handler, ZynJSEventHandlerDue fn) {
  if (handler == nullptr) return -1;
  handler->due = fn;
  return 0;
}

// From here on the handler's destruction calls fn on its argument, whether the handler was removed
// by hand or dropped for a negative result.
int ZynJSEventHandler_setRelease(ZynJSEventHandler *handler, ZynJSEventHandlerRelease fn) {
  if (handler == nullptr) return -1;
  handler->release = fn;
  return 0;
}

int ZynJSContext_removeEventHandler(ZynJSContext *ctx, ZynJSEventHandler *handler) {
  if (ctx == nullptr || ctx->handlers == nullptr || handler == nullptr) return -1;
  // Looks the handler up by address without reading it, so one that has already left the table
  // gives -1.
  ZynHashmapEntry *entry = ZynHashmap_findPointer(ctx->handlers, handler);
  if (entry == nullptr) return -1;
  return ZynHashmap_removeEntry(ctx->handlers, entry);
}

// A negative result drops the handler, 0 keeps it, and a positive one keeps it and counts as work
// done. Results of 0, 2 and -1 return 1 and remove the third handler; -1 comes back when no
// handler stayed.
int ZynJSContext_runEventHandlers(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->handlers == nullptr || ZynHashmap_count(ctx->handlers) == 0) return -1;
  int result = -1;
  forEachRetained<ZynJSEventHandler>(ctx->handlers, ZynJSEventHandler_retain,
                                     ZynJSEventHandler_release, [&](ZynJSEventHandler *h) {
                                       // A handler without a function counts as failed and is
                                       // removed in its first round.
                                       int r = h->fn ? h->fn(ctx, h->argument) : -1;
                                       if (r < 0) {
                                         // The handler may have removed itself, or the table may be
                                         // gone with the context's.
                                         if (h->entry != nullptr && ctx->handlers != nullptr)
                                           ZynHashmap_removeEntry(ctx->handlers, h->entry);
                                         return;
                                       }
                                       result = (result < 0 ? 0 : result) + (r > 0 ? 1 : 0);
                                     });
  return result;
}

int ZynJSContext_addExtension(ZynJSContext *ctx, const char *name) {
  if (ctx == nullptr || name == nullptr) return -1;
  if (ZynCStr_equalNoCase(name, "worker")) return ZynJSContext_addWorkerExtension(ctx);
  if (ZynCStr_equalNoCase(name, "system")) return ZynJSContext_addSystemExtension(ctx);
  if (ZynCStr_equalNoCase(name, "timer")) return ZynJSContext_addTimerExtension(ctx);
  if (ZynCStr_equalNoCase(name, "DOM")) return ZynJSContext_addDOMExtension(ctx);
  // Stops at the first failure and leaves the extensions added before it in place.
  if (ZynCStr_equalNoCase(name, "web")) {
    int rc = ZynJSContext_addWorkerExtension(ctx);
    if (rc == 0) rc = ZynJSContext_addTimerExtension(ctx);
    if (rc == 0) rc = ZynJSContext_addDOMExtension(ctx);
    return rc;
  }
  return -1;
}

int ZynJSContext_addDOMExtension(ZynJSContext *ctx) {
  if (ctx == nullptr || ctx->ctx == nullptr) return -1;
  // An existing record is reused, so a repeated call does not fail on the duplicate name.
  if (ZynJSContext_findExtension(ctx, "DOM") == nullptr &&
      ZynJSContext_createExtension(ctx, "DOM") == nullptr)
    return -1;
  JSContext *jc = ctx->ctx;
  JSValue global = JS_GetGlobalObject(jc);
  JSAtom window = JS_NewAtom(jc, "window");
  JSAtom document = JS_NewAtom(jc, "document");
  int rc = 0;
  // A window that scripts or the host already defined is kept. The value is duplicated because
  // defining a property consumes one reference, and global is freed separately below. Without the
  // enumerable flag, window does not show up when the global's properties are listed.
  if (JS_HasProperty(jc, global, window) == 0)
    rc = JS_DefinePropertyValue(jc, global, window, JS_DupValue(jc, global),
                                JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
  if (rc >= 0 && JS_HasProperty(jc, global, document) == 0)
    rc = JS_DefinePropertyValue(jc, global, document, JS_NewObject(jc), JS_PROP_C_W_E);
  JS_FreeAtom(jc, window);
  JS_FreeAtom(jc, document);
  JS_FreeValue(jc, global);
  // Clears the failed definition's exception, so that it does not stay pending and surface in
  // unrelated code; the caller learns of it from -1 alone.
  if (rc < 0) ZynJSContext_clearException(ctx);
  return rc < 0 ? -1 : 0;
}
