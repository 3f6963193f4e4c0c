/* A small reactor for native code without an event loop of its own: a dispatcher holds
   providers (descriptors through epoll, directories through inotify) and each provider calls the
   handlers registered with it. The owner calls ZynEventDispatcher_dispatch from its own loop. */
#ifndef ZYNSAL_EVENT_H
#define ZYNSAL_EVENT_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynEventDispatcher ZynEventDispatcher;
typedef struct ZynEventProvider ZynEventProvider;
typedef struct ZynEventHandler ZynEventHandler;
typedef struct ZynEventProviderPosixFD ZynEventProviderPosixFD;
typedef struct ZynEventHandlerPosixFD ZynEventHandlerPosixFD;
typedef struct ZynEventProviderFSWatch ZynEventProviderFSWatch;
typedef struct ZynEventHandlerFSWatch ZynEventHandlerFSWatch;

/* Descriptor handler kinds. */
#define ZYN_EVENT_READABLE 1
#define ZYN_EVENT_WRITABLE 2
#define ZYN_EVENT_EXCEPTION 3
/* Bits of the events argument of a descriptor callback (readable 1, writable 2, hang-up or
   error 4; the exceptional kind reports 3). */
#define ZYN_EVENT_HANGUP 4

/* Directory watch events: the watched directory was deleted (1), an entry was created (2),
   deleted (3), moved in (4), moved out (5), renamed within the directory (6: old, new name). */
#define ZYN_FSWATCH_SELF_DELETED 1
#define ZYN_FSWATCH_CREATED 2
#define ZYN_FSWATCH_DELETED 3
#define ZYN_FSWATCH_MOVED_IN 4
#define ZYN_FSWATCH_MOVED_OUT 5
#define ZYN_FSWATCH_RENAMED 6

typedef int32_t (*ZynEventPollFn)(ZynEventProvider *provider, void *data, int32_t timeoutMs);
typedef void (*ZynEventProviderDestroyFn)(ZynEventProvider *provider, void *data);
typedef int32_t (*ZynEventTriggerFn)(ZynEventHandler *handler, void *data);
typedef void (*ZynEventHandlerDestroyFn)(ZynEventHandler *handler, void *data);
typedef int32_t (*ZynEventFdCallback)(ZynEventHandlerPosixFD *handler, void *data, int fd,
                                      int32_t events);
typedef void (*ZynEventFdRemoveFn)(ZynEventHandlerPosixFD *handler, void *data);
typedef int32_t (*ZynEventFSWatchCallback)(ZynEventHandlerFSWatch *handler, void *data,
                                           int32_t event, const char *name, const char *newName);
typedef void (*ZynEventFSWatchRemoveFn)(ZynEventHandlerFSWatch *handler, void *data);

/* Each class: registerClass, class, alloc, retain, recycle, release, isInstance, isShared. */
ZYN_CLASS_DECLARE(ZynEventDispatcher)
ZYN_CLASS_DECLARE(ZynEventProvider)
ZYN_CLASS_DECLARE(ZynEventHandler)
ZYN_CLASS_DECLARE(ZynEventProviderPosixFD)
ZYN_CLASS_DECLARE(ZynEventHandlerPosixFD)
ZYN_CLASS_DECLARE(ZynEventProviderFSWatch)
ZYN_CLASS_DECLARE(ZynEventHandlerFSWatch)

/* ---- Dispatcher ---- */

/* An empty dispatcher (one reference), or null. */
ZynEventDispatcher *ZynEventDispatcher_new(void);
/* Polls every provider in registration order, each with the same time-out (ms, negative: no
   limit); 0 (-1 for null). */
int32_t ZynEventDispatcher_dispatch(ZynEventDispatcher *dispatcher, int32_t timeoutMs);
/* The provider under key with a reference for the caller, or null. */
ZynEventProvider *ZynEventDispatcher_getProvider(ZynEventDispatcher *dispatcher, const void *key);
/* Stores (or replaces) the provider under key, retaining it; 0 or -1. */
int ZynEventDispatcher_addProvider(ZynEventDispatcher *dispatcher, const void *key,
                                   ZynEventProvider *provider);
/* Removes the provider under key; 0, or -1 when absent. */
int ZynEventDispatcher_removeProvider(ZynEventDispatcher *dispatcher, const void *key);

/* ---- Base provider ---- */

/* A provider holding a weak reference to the dispatcher (one reference), or null. */
ZynEventProvider *ZynEventProvider_new(ZynEventDispatcher *dispatcher);
/* The dispatcher with a reference, or null once it is gone. */
ZynEventDispatcher *ZynEventProvider_getDispatcher(ZynEventProvider *provider);
/* 1 when the provider's dispatcher still holds this very provider under key, else 0. */
int ZynEventProvider_isRegistered(ZynEventProvider *provider, const void *key);
/* The implementation object: set retains the new and releases the old; get adds a reference. */
int ZynEventProvider_setImpl(ZynEventProvider *provider, void *impl);
void *ZynEventProvider_getImpl(ZynEventProvider *provider);
int ZynEventProvider_setPointer(ZynEventProvider *provider, void *pointer);
void *ZynEventProvider_getPointer(ZynEventProvider *provider);
int ZynEventProvider_setPollFunction(ZynEventProvider *provider, ZynEventPollFn fn, void *data);
int ZynEventProvider_setDestroyFunction(ZynEventProvider *provider, ZynEventProviderDestroyFn fn,
                                        void *data);
/* The poll function's result; 0 when none is set. */
int32_t ZynEventProvider_poll(ZynEventProvider *provider, int32_t timeoutMs);
/* Adds the handler to the provider's set (retained); 0, or -1 when already there. */
int ZynEventProvider_addHandler(ZynEventProvider *provider, ZynEventHandler *handler);

/* ---- Base handler ---- */

/* A handler holding a weak reference to the provider (one reference), or null. */
ZynEventHandler *ZynEventHandler_new(ZynEventProvider *provider);
/* With a reference for the caller, or null. */
ZynEventProvider *ZynEventHandler_getProvider(ZynEventHandler *handler);
ZynEventDispatcher *ZynEventHandler_getDispatcher(ZynEventHandler *handler);
/* As for providers; setObject retains, getObject adds a reference. */
int ZynEventHandler_setImpl(ZynEventHandler *handler, void *impl);
void *ZynEventHandler_getImpl(ZynEventHandler *handler);
int ZynEventHandler_setPointer(ZynEventHandler *handler, void *pointer);
void *ZynEventHandler_getPointer(ZynEventHandler *handler);
int ZynEventHandler_setObject(ZynEventHandler *handler, void *object);
void *ZynEventHandler_getObject(ZynEventHandler *handler);
int ZynEventHandler_setTrigger(ZynEventHandler *handler, ZynEventTriggerFn fn, void *data);
int ZynEventHandler_setDestroyFunction(ZynEventHandler *handler, ZynEventHandlerDestroyFn fn,
                                       void *data);
/* Calls the trigger function with (handler, null); triggerWithData passes the trigger data.
   The trigger's result, -1 when none is set. */
int32_t ZynEventHandler_trigger(ZynEventHandler *handler);
int32_t ZynEventHandler_triggerWithData(ZynEventHandler *handler);

/* ---- Descriptor handlers ---- */

/* Registers fd with the dispatcher's descriptor provider (made on first use) for kind; the
   handler with the caller's reference, or null for a negative fd, an fd already registered with
   this dispatcher, or a failure. */
ZynEventHandlerPosixFD *ZynEventHandlerPosixFD_new(ZynEventDispatcher *dispatcher, int fd,
                                                   int32_t kind);
int ZynEventHandlerPosixFD_setCallback(ZynEventHandlerPosixFD *handler, ZynEventFdCallback fn,
                                       void *data);
int ZynEventHandlerPosixFD_setRemoveCallback(ZynEventHandlerPosixFD *handler, ZynEventFdRemoveFn fn,
                                             void *data);
/* Whether the final removal closes the descriptor; 0. */
int ZynEventHandlerPosixFD_setCloseOnRemove(ZynEventHandlerPosixFD *handler, int flag);
int ZynEventHandlerPosixFD_closesOnRemove(ZynEventHandlerPosixFD *handler);
/* The descriptor, -1 when none or for null. */
int ZynEventHandlerPosixFD_getFd(ZynEventHandlerPosixFD *handler);
/* Unregisters the descriptor without closing it (detach) or closing it (remove); 0 or -1. */
int ZynEventHandlerPosixFD_detach(ZynEventHandlerPosixFD *handler);
int ZynEventHandlerPosixFD_remove(ZynEventHandlerPosixFD *handler);
/* Calls the callback with (handler, data, fd, events) while holding a reference; its result,
   -1 without a callback. */
int32_t ZynEventHandlerPosixFD_invoke(ZynEventHandlerPosixFD *handler, int32_t events);

/* ---- Directory watches ---- */

/* Watches the directory for entries created, deleted and moved; the handler or null (null or
   empty path, failure, or the directory is already watched through this dispatcher). */
ZynEventHandlerFSWatch *ZynEventHandlerFSWatch_new(ZynEventDispatcher *dispatcher,
                                                   const char *path);
int ZynEventHandlerFSWatch_setCallback(ZynEventHandlerFSWatch *handler, ZynEventFSWatchCallback fn,
                                       void *data);
int ZynEventHandlerFSWatch_setRemoveCallback(ZynEventHandlerFSWatch *handler,
                                             ZynEventFSWatchRemoveFn fn, void *data);
/* Calls the callback with (handler, data, event, name, newName); -1 without one. */
int32_t ZynEventHandlerFSWatch_invoke(ZynEventHandlerFSWatch *handler, int32_t event,
                                      const char *name, const char *newName);

ZYN_END_DECLS

#endif
