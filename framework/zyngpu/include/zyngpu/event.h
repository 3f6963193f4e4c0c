/* Events of applications, windows and views, their handlers, and the commands other threads
   queue for an application's owner thread. Events are made from the application's queue, seen at
   once by immediate handlers when posted on the owner thread, and delivered to queued handlers in
   the next loop pass (keyboard and gamepad events bubble up the view tree). */
#ifndef ZYNGPU_EVENT_H
#define ZYNGPU_EVENT_H

#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUApplication ZynGPUApplication;
typedef struct ZynGPUWindow ZynGPUWindow;
typedef struct ZynGPUView ZynGPUView;
typedef struct ZynGPUEvent ZynGPUEvent;
typedef struct ZynGPUEventQueue ZynGPUEventQueue;
typedef struct ZynGPUEventHandler ZynGPUEventHandler;
typedef struct ZynGPUEventHandlerCollection ZynGPUEventHandlerCollection;
typedef struct ZynGPUCommand ZynGPUCommand;
typedef struct ZynGPUCommandBuffer ZynGPUCommandBuffer;

/* Event types. */
enum {
  ZYNGPU_EVENT_QUIT = 1,
  ZYNGPU_EVENT_RESIZED = 2,  /* data (w, h) */
  ZYNGPU_EVENT_MOVED = 3,    /* data (x, y) */
  ZYNGPU_EVENT_MAPPED = 4,   /* view mapped, window opened */
  ZYNGPU_EVENT_UNMAPPED = 5, /* view unmapped, window hidden */
  ZYNGPU_EVENT_TERMINATED = 6,
  ZYNGPU_EVENT_RAISED = 7,
  ZYNGPU_EVENT_FOCUS_IN = 8,
  ZYNGPU_EVENT_FOCUS_OUT = 9,
  ZYNGPU_EVENT_REPARENTED = 10,
  ZYNGPU_EVENT_SURFACE_ATTACHED = 11, /* data (surface w, h) */
  ZYNGPU_EVENT_SURFACE_DETACHED = 12,
  ZYNGPU_EVENT_SURFACE_RESIZED = 13,
  ZYNGPU_EVENT_POINTER_ENTER = 14,
  ZYNGPU_EVENT_POINTER_LEAVE = 15,
  ZYNGPU_EVENT_KEY_DOWN = 16, /* code scan code, value symbol, extra modifiers */
  ZYNGPU_EVENT_KEY_REPEAT = 17,
  ZYNGPU_EVENT_KEY_UP = 18,
  ZYNGPU_EVENT_POINTER_MOTION = 20, /* data (x, y) */
  ZYNGPU_EVENT_BUTTON_PRESS = 21,   /* value button, data (x, y) */
  ZYNGPU_EVENT_BUTTON_RELEASE = 22,
  ZYNGPU_EVENT_GAMEPAD_SYNC = 23, /* value -1 */
  ZYNGPU_EVENT_GAMEPAD_AXIS = 24, /* code axis, value */
  ZYNGPU_EVENT_GAMEPAD_BUTTON = 25,
  ZYNGPU_EVENT_TOUCH_DOWN = 27, /* value pointer id, aux pressure, data (x, y) */
  ZYNGPU_EVENT_TOUCH_MOVE = 28,
  ZYNGPU_EVENT_TOUCH_UP = 29,
  ZYNGPU_EVENT_TOUCH_CANCEL = 30
};

/* A handler: 1 means handled (delivery stops), anything else lets it go on. owner is the view,
   window or application whose collection holds the handler. */
typedef int (*ZynGPUEventHandlerFn)(void *owner, ZynGPUEvent *event, void *data);
/* A command run on the owner thread with the application and its object. */
typedef void (*ZynGPUCommandFn)(ZynGPUApplication *app, void *object);

/* ---- Events (class "ZynGPUEvent", recyclable) ---- */

ZYN_CLASS_DECLARE(ZynGPUEvent)
ZYN_CLASS_DECLARE_NEW(ZynGPUEvent)
/* Fields; every accessor accepts null (0 or null back). Setters take no reference: queueing takes
   one on the window, view and device. */
uint32_t ZynGPUEvent_getSerial(const ZynGPUEvent *e);
int32_t ZynGPUEvent_getType(const ZynGPUEvent *e);
void ZynGPUEvent_setType(ZynGPUEvent *e, int32_t type);
int32_t ZynGPUEvent_getCode(const ZynGPUEvent *e);
void ZynGPUEvent_setCode(ZynGPUEvent *e, int32_t code);
int32_t ZynGPUEvent_getValue(const ZynGPUEvent *e);
void ZynGPUEvent_setValue(ZynGPUEvent *e, int32_t value);
int32_t ZynGPUEvent_getExtra(const ZynGPUEvent *e);
void ZynGPUEvent_setExtra(ZynGPUEvent *e, int32_t extra);
void ZynGPUEvent_getData(const ZynGPUEvent *e, int32_t *a, int32_t *b);
void ZynGPUEvent_setData(ZynGPUEvent *e, int32_t a, int32_t b);
int32_t ZynGPUEvent_getAux(const ZynGPUEvent *e);
void ZynGPUEvent_setAux(ZynGPUEvent *e, int32_t aux);
ZynGPUWindow *ZynGPUEvent_getWindow(const ZynGPUEvent *e);
void ZynGPUEvent_setWindow(ZynGPUEvent *e, ZynGPUWindow *window);
ZynGPUView *ZynGPUEvent_getView(const ZynGPUEvent *e);
void ZynGPUEvent_setView(ZynGPUEvent *e, ZynGPUView *view);
void *ZynGPUEvent_getDevice(const ZynGPUEvent *e);
void ZynGPUEvent_setDevice(ZynGPUEvent *e, void *device);
/* Types 16 to 18; their symbol and scan code (0 for other events). */
int ZynGPUEvent_isKey(const ZynGPUEvent *e);
int32_t ZynGPUEvent_getKeySymbol(const ZynGPUEvent *e);
int32_t ZynGPUEvent_getScanCode(const ZynGPUEvent *e);
/* The symbol of a key event when it is a character (a Unicode scalar value outside the
   private-use ranges), else 0. */
int32_t ZynGPUEvent_getKeyChar(const ZynGPUEvent *e);
/* Types 23 to 25. */
int ZynGPUEvent_isGamepad(const ZynGPUEvent *e);

/* ---- Event queue ---- */

ZYN_CLASS_DECLARE(ZynGPUEventQueue)
ZYN_CLASS_DECLARE_NEW(ZynGPUEventQueue)
/* A new event with the queue's next serial (from 1), or null. */
ZynGPUEvent *ZynGPUEventQueue_newEvent(ZynGPUEventQueue *q);
/* Queues event with one reference of its own and one on its window, view and device; 0 (also for
   a null event), -1 for a null queue or when it cannot be queued. */
int ZynGPUEventQueue_push(ZynGPUEventQueue *q, ZynGPUEvent *event);
/* The oldest event with the queue's reference, or null. */
ZynGPUEvent *ZynGPUEventQueue_pop(ZynGPUEventQueue *q);
uint64_t ZynGPUEventQueue_count(ZynGPUEventQueue *q);
/* Releases the event; with a null queue it logs "dispose of orphan event" first. */
void ZynGPUEventQueue_dispose(ZynGPUEventQueue *q, ZynGPUEvent *event);

/* ---- Handlers ---- */

ZYN_CLASS_DECLARE(ZynGPUEventHandler)
ZYN_CLASS_DECLARE(ZynGPUEventHandlerCollection)
/* A collection of handlers for owner (retained until the collection goes). */
ZynGPUEventHandlerCollection *ZynGPUEventHandlerCollection_new(void *owner);
/* The handler added, or null. */
ZynGPUEventHandler *ZynGPUEventHandlerCollection_add(ZynGPUEventHandlerCollection *c,
                                                     ZynGPUEventHandlerFn fn, void *data);
/* Removes the first handler with both fn and data; 0, or -1 when none. */
int ZynGPUEventHandlerCollection_remove(ZynGPUEventHandlerCollection *c, ZynGPUEventHandlerFn fn,
                                        void *data);
ZynGPUEventHandler *ZynGPUEventHandlerCollection_find(ZynGPUEventHandlerCollection *c,
                                                      ZynGPUEventHandlerFn fn, void *data);
int ZynGPUEventHandlerCollection_isEmpty(ZynGPUEventHandlerCollection *c);
/* Calls the handlers in order until one returns 1; 1 then, else 0. */
int ZynGPUEventHandlerCollection_dispatch(ZynGPUEventHandlerCollection *c, ZynGPUEvent *event);

/* ---- Commands ---- */

ZYN_CLASS_DECLARE(ZynGPUCommand)
ZYN_CLASS_DECLARE(ZynGPUCommandBuffer)
ZYN_CLASS_DECLARE_NEW(ZynGPUCommandBuffer)
/* A command (the object is not retained). */
ZynGPUCommand *ZynGPUCommand_new(ZynGPUCommandFn fn, void *object);
/* Calls fn(target, object); -1 without fn, else 0. */
int ZynGPUCommand_invoke(ZynGPUApplication *target, ZynGPUCommand *command);
int ZynGPUCommandBuffer_push(ZynGPUCommandBuffer *buffer, ZynGPUCommandFn fn, void *object);
int ZynGPUCommandBuffer_pushCommand(ZynGPUCommandBuffer *buffer, ZynGPUCommand *command);
/* The oldest command with the buffer's reference, or null. */
ZynGPUCommand *ZynGPUCommandBuffer_pop(ZynGPUCommandBuffer *buffer);
uint64_t ZynGPUCommandBuffer_count(ZynGPUCommandBuffer *buffer);
/* Runs the commands the buffer holds now (later ones wait); the number run. */
int32_t ZynGPUCommandBuffer_run(ZynGPUApplication *app, ZynGPUCommandBuffer *buffer);

ZYN_END_DECLS

#endif
