/* Game controllers read from Linux evdev nodes: the provider that finds them under the input
   directory (also when they are plugged in later), and the gamepad object that turns their
   reports into events 23 (frame complete), 24 (axis) and 25 (button) with the gamepad as device.
   Class "ZynGPUInputGamepad". */
#ifndef ZYNGPU_EVDEV_H
#define ZYNGPU_EVDEV_H

#include "zyngpu/input.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUInputGamepad ZynGPUInputGamepad;
typedef void (*ZynGPUInputGamepadDestroyFn)(ZynGPUInputGamepad *gamepad);

ZYN_CLASS_DECLARE(ZynGPUInputGamepad)
/* A gamepad holding a reference to the provider; null for a null provider. */
ZynGPUInputGamepad *ZynGPUInputGamepad_new(ZynGPUInputProvider *provider);
/* Borrowed. */
ZynGPUInputProvider *ZynGPUInputGamepad_getProvider(ZynGPUInputGamepad *gamepad);
/* The hook runs first when the gamepad is destroyed. */
int ZynGPUInputGamepad_setDestroyCallback(ZynGPUInputGamepad *gamepad,
                                          ZynGPUInputGamepadDestroyFn fn);
/* The provider's state for the device (not owned by the gamepad). */
int ZynGPUInputGamepad_setData(ZynGPUInputGamepad *gamepad, void *data);
void *ZynGPUInputGamepad_getData(ZynGPUInputGamepad *gamepad);
/* The result of the post through the provider's manager; -1 without one. */
int ZynGPUInputGamepad_postSync(ZynGPUInputGamepad *gamepad);
int ZynGPUInputGamepad_postAxis(ZynGPUInputGamepad *gamepad, int32_t axis, int32_t value);
int ZynGPUInputGamepad_postButton(ZynGPUInputGamepad *gamepad, int32_t button, int32_t value);

/* The evdev provider of a manager: every gamepad node of the input directory now and later. */
ZynGPUInputProvider *ZynGPUEvdev_newProvider(ZynGPUInputManager *m);
/* Opens an entry of the input directory and probes it; 0, or -1 (closed again). */
int ZynGPUEvdev_openDevice(ZynGPUInputProvider *provider, const char *name);
/* Takes a gamepad descriptor over (0), or leaves any other to the caller (-1). */
int ZynGPUEvdev_probe(ZynGPUInputProvider *provider, int fd);

ZYN_END_DECLS

#endif
