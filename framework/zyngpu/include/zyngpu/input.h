/* The input state that spans views: keyboard focus, the chain of views under the pointer, the
   view holding the pointer, the capture view and touch points. The back ends report raw input to
   the manager, which turns it into events aimed at the right view in that view's coordinates.
   Input devices outside the window system come from providers. Classes "ZynGPUInputManager",
   "ZynGPUInputPointer", "ZynGPUInputProvider", "ZynGPUInputDevice". */
#ifndef ZYNGPU_INPUT_H
#define ZYNGPU_INPUT_H

#include "zyngpu/app.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUInputProvider ZynGPUInputProvider;
typedef struct ZynGPUInputDevice ZynGPUInputDevice;

ZYN_CLASS_DECLARE(ZynGPUInputManager)
ZynGPUInputManager *ZynGPUInputManager_new(ZynGPUApplication *app);
/* State 2: both pointer references and every touch pointer released (each marked up). */
int ZynGPUInputManager_shutdown(ZynGPUInputManager *m);
int ZynGPUInputManager_clearPointers(ZynGPUInputManager *m);
int ZynGPUInputManager_isShutDown(ZynGPUInputManager *m);
/* Retained, or null. */
ZynGPUApplication *ZynGPUInputManager_getApplication(ZynGPUInputManager *m);
ZynGPUEvent *ZynGPUInputManager_newEvent(ZynGPUInputManager *m);
int ZynGPUInputManager_postEvent(ZynGPUInputManager *m, ZynGPUEvent *event);
/* Retained results. */
ZynGPUInputPointer *ZynGPUInputManager_getPointer(ZynGPUInputManager *m);
ZynGPUInputPointer *ZynGPUInputManager_getDefaultPointer(ZynGPUInputManager *m);
/* op 1 hold the pointer for the view, 0 or 2 release it, 3 test. */
int ZynGPUInputManager_grabPointer(ZynGPUInputManager *m, ZynGPUView *view, int32_t op);
/* op 1 give the view the focus (null clears), 0 take it away; whether it has it afterwards. */
int ZynGPUInputManager_setFocus(ZynGPUInputManager *m, ZynGPUView *view, int32_t op);
int ZynGPUInputManager_changeFocus(ZynGPUInputManager *m, ZynGPUView *view);
ZynGPUView *ZynGPUInputManager_getFocus(ZynGPUInputManager *m);
/* op 1 enter the view (leaving what is no longer under the pointer), 0 leave it; a null view
   leaves everything (-1). */
int ZynGPUInputManager_hover(ZynGPUInputManager *m, ZynGPUView *view, int32_t op);
ZynGPUView *ZynGPUInputManager_getHovered(ZynGPUInputManager *m);
int ZynGPUInputManager_capture(ZynGPUInputManager *m, ZynGPUView *view, int32_t op);
ZynGPUView *ZynGPUInputManager_getCapture(ZynGPUInputManager *m);
/* Drops every hold, focus, hover and capture on the view. */
int ZynGPUInputManager_forgetView(ZynGPUInputManager *m, ZynGPUView *view);
/* (x, y) in the view's coordinates (screen without one); event 20. */
int ZynGPUInputManager_pointerMotion(ZynGPUInputManager *m, ZynGPUView *view, int32_t x, int32_t y,
                                     int32_t hover);
int ZynGPUInputManager_getPointerPosition(ZynGPUInputManager *m, ZynGPUView *view, int32_t *x,
                                          int32_t *y);
/* Buttons 1 to 16; events 21 and 22. */
int ZynGPUInputManager_pointerButton(ZynGPUInputManager *m, ZynGPUView *view, int32_t button,
                                     int32_t pressed);
int ZynGPUInputManager_isButtonDown(ZynGPUInputManager *m, int32_t button);
/* Touch pointers by name (length < 0: a C string). getNamedPointer finds or creates (borrowed). */
ZynGPUInputPointer *ZynGPUInputManager_getNamedPointer(ZynGPUInputManager *m, const char *name,
                                                       int32_t length);
int ZynGPUInputManager_removeNamedPointer(ZynGPUInputManager *m, const char *name, int32_t length);
ZynGPUInputPointer *ZynGPUInputManager_findNamedPointer(ZynGPUInputManager *m, const char *name,
                                                        int32_t length);
/* Up to max touch pointers that are down (borrowed); the count written. */
int32_t ZynGPUInputManager_listActivePointers(ZynGPUInputManager *m, int32_t max,
                                              ZynGPUInputPointer **out);
int32_t ZynGPUInputManager_countPointers(ZynGPUInputManager *m);
ZynGPUInputPointer *ZynGPUInputManager_pointerAt(ZynGPUInputManager *m, int32_t index);
int ZynGPUInputManager_touchDown(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                                 int32_t x, int32_t y);
int ZynGPUInputManager_touchMove(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                                 int32_t x, int32_t y);
int ZynGPUInputManager_touchUp(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                               int32_t x, int32_t y);
int ZynGPUInputManager_touchCancel(ZynGPUInputManager *m, ZynGPUInputPointer *p);
/* type 16, 17 or 18 aimed at the focus view, else the view given. */
int ZynGPUInputManager_postKey(ZynGPUInputManager *m, ZynGPUView *view, int32_t type,
                               int32_t scanCode, int32_t symbol, int32_t modifiers);
int ZynGPUInputManager_postKeyTap(ZynGPUInputManager *m, ZynGPUView *view, int32_t scanCode,
                                  int32_t symbol, int32_t modifiers);
/* Polls the input provider (milliseconds). */
int ZynGPUInputManager_poll(ZynGPUInputManager *m, ZynGPUApplication *app, int32_t timeoutMs);

/* ---- Pointers ---- */

ZYN_CLASS_DECLARE(ZynGPUInputPointer)
ZynGPUInputPointer *ZynGPUInputPointer_new(ZynGPUInputManager *m);
ZynGPUInputManager *ZynGPUInputPointer_getManager(ZynGPUInputPointer *p);
/* The view whose coordinates the position is in (retained), or null. */
ZynGPUView *ZynGPUInputPointer_getView(ZynGPUInputPointer *p);
int32_t ZynGPUInputPointer_getId(ZynGPUInputPointer *p);
/* The position; returns the pressure. */
int32_t ZynGPUInputPointer_getPosition(ZynGPUInputPointer *p, int32_t *x, int32_t *y);
int ZynGPUInputPointer_setUp(ZynGPUInputPointer *p);
int ZynGPUInputPointer_isUp(ZynGPUInputPointer *p);
int ZynGPUInputPointer_isDown(ZynGPUInputPointer *p);

/* ---- Providers and devices ---- */

typedef void (*ZynGPUInputProviderDestroyFn)(ZynGPUInputProvider *provider);
typedef int (*ZynGPUInputProviderPollFn)(ZynGPUInputProvider *provider, int32_t timeoutMs);
typedef void (*ZynGPUInputDeviceDestroyFn)(ZynGPUInputDevice *device);
ZYN_CLASS_DECLARE(ZynGPUInputProvider)
ZynGPUInputProvider *ZynGPUInputProvider_new(ZynGPUInputManager *m);
/* Retained, or null. */
ZynGPUInputManager *ZynGPUInputProvider_getManager(ZynGPUInputProvider *p);
int ZynGPUInputProvider_setDestroyCallback(ZynGPUInputProvider *p, ZynGPUInputProviderDestroyFn fn);
int ZynGPUInputProvider_setPollCallback(ZynGPUInputProvider *p, ZynGPUInputProviderPollFn fn);
int ZynGPUInputProvider_setData(ZynGPUInputProvider *p, void *data);
void *ZynGPUInputProvider_getData(ZynGPUInputProvider *p);
int ZynGPUInputProvider_poll(ZynGPUInputProvider *p, int32_t timeoutMs);
ZYN_CLASS_DECLARE(ZynGPUInputDevice)
ZynGPUInputDevice *ZynGPUInputDevice_new(ZynGPUInputProvider *provider);
ZynGPUInputProvider *ZynGPUInputDevice_getProvider(ZynGPUInputDevice *d);
int ZynGPUInputDevice_setDestroyCallback(ZynGPUInputDevice *d, ZynGPUInputDeviceDestroyFn fn);
int ZynGPUInputDevice_setData(ZynGPUInputDevice *d, void *data);
void *ZynGPUInputDevice_getData(ZynGPUInputDevice *d);
/* Events 23 (value -1), 24 and 25 with the device, through the provider's manager. */
int ZynGPUInputDevice_postSync(ZynGPUInputDevice *d);
int ZynGPUInputDevice_postAxis(ZynGPUInputDevice *d, int32_t axis, int32_t value);
int ZynGPUInputDevice_postButton(ZynGPUInputDevice *d, int32_t button, int32_t value);

ZYN_END_DECLS

#endif
