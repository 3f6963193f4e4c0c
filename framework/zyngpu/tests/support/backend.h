// A window-system back end of the tests' own (kind USER): windows and views made by the layer's
// constructors, view operations that record their calls and report back through the layer's
// setters, and, for GL views, a surfaceless EGL context with a framebuffer object bound, so
// clears and draws read back.
#pragma once

#include <string>
#include <vector>

#include "gltest.h"
#include "zyngpu/window.h"

namespace gputest {

class TestBackend {
 public:
  // Opens app as a USER back end and installs the hooks and view operations.
  explicit TestBackend(bool withSlots = true);
  ~TestBackend();
  TestBackend(const TestBackend &) = delete;
  TestBackend &operator=(const TestBackend &) = delete;

  ZynGPUApplication *app() const { return app_; }
  // A window (the caller owns it) of w x h through the application's factory.
  ZynGPUWindow *window(int32_t w = 100, int32_t h = 100);
  // A view under the window's root (borrowed: the tree holds it).
  ZynGPUView *view(ZynGPUWindow *window, int32_t engine = ZYNGPU_ENGINE_USER);

  // What the view operations saw, as "slot <name> #<view id> ...".
  static std::vector<std::string> &calls();
  // Slot behaviour switches.
  static bool mapAsync;            // slot 7 / 8 leave the state to a later setMapped / setUnmapped
  static int32_t refuseLeave;      // slot 15's result
  static int32_t failMakeCurrent;  // slot 14's result for non-EGL platforms
  // The GL target of GL views (made on first use).
  static EGLTarget &gl();

 private:
  ZynGPUApplication *app_;
};

// Reads the pixel (x, y) of the framebuffer bound now: R, G, B, A packed as 0xRRGGBBAA.
uint32_t readPixel(int32_t x, int32_t y);

}  // namespace gputest
