// The gamepad object: a provider reference, the provider's state for the device and a destroy
// hook, and the three kinds of controller report posted as events through the provider's
// manager.
#include <cstring>

#include "zyngpu/evdev.h"
#include "zyngpu_internal.h"

struct ZynGPUInputGamepad {
  ZynGPUInputProvider *provider;  // retained
  void *data;                     // the provider's, not owned
  ZynGPUInputGamepadDestroyFn destroyHook;
};

namespace {

void *gamepadInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUInputGamepad));
  return object;
}

void gamepadDestroy(void *object) {
  auto *g = static_cast<ZynGPUInputGamepad *>(object);
  // The hook still sees the provider: the evdev one unregisters the descriptor from its dispatcher.
  if (g->destroyHook) g->destroyHook(g);
  ZynGPUInputProvider_release(g->provider);
  g->provider = nullptr;
}

int post(ZynGPUInputGamepad *g, int32_t type, int32_t code, int32_t value) {
  if (!g || !g->provider) return -1;
  return zyngpu::detail::postDeviceEvent(g->provider, g, type, code, value);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUInputGamepad, "ZynGPUInputGamepad", sizeof(ZynGPUInputGamepad), gamepadInit,
                 gamepadDestroy, nullptr)

ZynGPUInputGamepad *ZynGPUInputGamepad_new(ZynGPUInputProvider *provider) {
  if (!provider) return nullptr;
  auto *g = static_cast<ZynGPUInputGamepad *>(ZynGPUInputGamepad_alloc());
  if (g) g->provider = ZynGPUInputProvider_retain(provider);
  return g;
}

ZynGPUInputProvider *ZynGPUInputGamepad_getProvider(ZynGPUInputGamepad *gamepad) {
  return gamepad ? gamepad->provider : nullptr;
}

int ZynGPUInputGamepad_setDestroyCallback(ZynGPUInputGamepad *gamepad,
                                          ZynGPUInputGamepadDestroyFn fn) {
  if (!gamepad) return -1;
  gamepad->destroyHook = fn;
  return 0;
}

int ZynGPUInputGamepad_setData(ZynGPUInputGamepad *gamepad, void *data) {
  if (!gamepad) return -1;
  gamepad->data = data;
  return 0;
}

void *ZynGPUInputGamepad_getData(ZynGPUInputGamepad *gamepad) {
  return gamepad ? gamepad->data : nullptr;
}

int ZynGPUInputGamepad_postSync(ZynGPUInputGamepad *gamepad) {
  return post(gamepad, ZYNGPU_EVENT_GAMEPAD_SYNC, 0, -1);
}

int ZynGPUInputGamepad_postAxis(ZynGPUInputGamepad *gamepad, int32_t axis, int32_t value) {
  return post(gamepad, ZYNGPU_EVENT_GAMEPAD_AXIS, axis, value);
}

int ZynGPUInputGamepad_postButton(ZynGPUInputGamepad *gamepad, int32_t button, int32_t value) {
  return post(gamepad, ZYNGPU_EVENT_GAMEPAD_BUTTON, button, value);
}

}  // extern "C"
