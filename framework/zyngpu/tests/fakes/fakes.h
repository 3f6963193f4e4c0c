// The tests' own libEGL.so and libGLX.so: a test program whose LD_LIBRARY_PATH names their
// directory gets them from the binder in place of the system's. The script structures say what
// they answer; each library also keeps a text record of the calls made to it, one line a call.
// The tests reach both through dlopen of the same file names (the loaded objects).
#pragma once

#include <EGL/egl.h>

struct FakeEGLScript {
  const char *clientExtensions;   // EGL_EXTENSIONS of EGL_NO_DISPLAY (null: none)
  const char *clientVersion;      // EGL_VERSION of EGL_NO_DISPLAY
  const char *displayExtensions;  // EGL_EXTENSIONS of every display
  EGLint major, minor;            // the version eglInitialize reports
  // The entry points eglGetProcAddress gives.
  bool queryDevices, platformDisplayEXT, platformDisplay;
  int deviceCount;     // devices eglQueryDevicesEXT knows
  int nullDevices;     // the first ones give no display
  int failingDevices;  // the next ones fail to initialise
  bool surfacelessNull, surfacelessFails, defaultNull;
  bool initializeFails;  // every display that is not a device's
  bool chooseFails;
  int matches;  // what eglChooseConfig finds
  bool bindFails, createFails, makeCurrentFails, clearFails, pbufferFails;
  int configCount;  // what eglGetConfigs reports
  bool getConfigsFails;
};

struct FakeGLXConfig {
  int visual;  // index into visuals, -1 for a config without one
  int samples, sampleBuffers;
};

struct FakeGLXScript {
  bool queryVersionFails;
  int major, minor;
  const char *extensions;
  bool createContextAttribs;  // glXGetProcAddress gives glXCreateContextAttribsARB
  bool chooseNull;            // glXChooseFBConfig gives no list
  int configCount;
  FakeGLXConfig configs[8];
  void *visuals[8];  // the Visual of each visual index (the test's, from its X display)
  int maxVersion;    // OpenGL attempts above it fail; 0: every one succeeds
  int maxESVersion;  // the same for OpenGL ES
  int errorVersion;  // the attempt of this version (major x 100 + minor x 10) raises an X error
  void (*raiseXError)(void *display);  // how it is raised, on the display of the call
  bool newContextFails, newContextError, chooseVisualNull, createContextFails;
  bool makeCurrentFails;  // glXMakeCurrent unbinds the old context, then fails
};

extern "C" {
typedef FakeEGLScript *(*FakeEGLScriptFn)(void);  // "fakeEGLScript": reset to the defaults
typedef FakeGLXScript *(*FakeGLXScriptFn)(void);  // "fakeGLXScript": the same
typedef const char *(*FakeCallsFn)(void);         // "fakeEGLCalls", "fakeGLXCalls"
typedef void (*FakeEGLSetErrorFn)(EGLint);        // "fakeEGLSetError": eglGetError's next answer
typedef const char *(*FakeEGLDisplayNameFn)(EGLDisplay);  // "fakeEGLDisplayName": "device 3",
                                                          // "surfaceless", "default" or "?"
}
