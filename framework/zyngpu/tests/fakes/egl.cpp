// A libEGL of the tests' own: answers what its script says and records each call.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes.h"

namespace {

// Plays the part of EGL for the tests from one script structure and keeps a text record of the
// main calls. fakeEGLScript comes first: it fills in the defaults and returns the live structure,
// which the test then changes in place. Displays, devices, configs, contexts and surfaces are
// addresses inside static arrays, so a handle turns back into its index by subtraction and nothing
// behind it is read. Answers that can fail go through failWith or succeed, which leave the code
// that eglGetError hands out.
constexpr int kDevices = 2048;
// Two slots follow the device displays: displays[2048] is the surfaceless one and displays[2049]
// the default one, hence the array size of kDevices + 2.
constexpr int kSurfaceless = kDevices, kDefault = kDevices + 1;

FakeEGLScript script;
std::string calls;
EGLint lastError = EGL_SUCCESS;
// Bindings belong to the calling thread, as in EGL. fakeEGLScript does not reset them, so a
// context left current stays so across a script reset.
thread_local EGLDisplay currentDisplay = EGL_NO_DISPLAY;
thread_local EGLContext currentContext = EGL_NO_CONTEXT;

char displays[kDevices + 2];
char devices[kDevices];
char configs[8];
char contexts[64];
char surfaces[64];
int nextContext = 0, nextSurface = 0;

void record(const std::string &line) {
  calls += line;
  calls += '\n';
}

// Sets the error and yields the result in one expression, so an entry point can fail in a single
// return statement.
template <typename T>
T failWith(EGLint error, T result) {
  lastError = error;
  return result;
}

// Clears the error as well, so a failure can be read only until the next call that succeeds.
template <typename T>
T succeed(T result) {
  lastError = EGL_SUCCESS;
  return result;
}

// "device 3", "surfaceless", "default" or "?".
std::string nameOf(EGLDisplay d) {
  const char *p = static_cast<const char *>(d);
  if (p >= displays && p < displays + kDevices) return "device " + std::to_string(p - displays);
  if (p == displays + kSurfaceless) return "surfaceless";
  if (p == displays + kDefault) return "default";
  return "?";
}

// Gives -1 for null and for pointers from elsewhere, so the record shows "no context" or "no
// config" as -1.
int indexIn(const void *p, const char *array, int size) {
  const char *c = static_cast<const char *>(p);
  return c >= array && c < array + size ? int(c - array) : -1;
}

// Names and values alike are written in hex up to EGL_NONE: {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
// EGL_NONE} becomes "3033,4". A null list gives no text.
std::string list(const EGLint *attributes) {
  std::string text;
  char number[16];
  for (; attributes && *attributes != EGL_NONE; ++attributes) {
    std::snprintf(number, sizeof number, "%s%x", text.empty() ? "" : ",", unsigned(*attributes));
    text += number;
  }
  return text;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeEGLScript *fakeEGLScript(void) {
  // Clearing the whole structure first turns every failure switch off and sets the device counts
  // to 0; only what differs from that is set below.
  script = FakeEGLScript{};
  script.clientExtensions = "";
  script.clientVersion = "1.5";
  script.displayExtensions = "EGL_KHR_surfaceless_context EGL_KHR_no_config_context";
  script.major = 1;
  script.minor = 5;
  script.queryDevices = script.platformDisplayEXT = script.platformDisplay = true;
  script.matches = 1;
  script.configCount = 2;
  calls.clear();
  lastError = EGL_SUCCESS;
  nextContext = nextSurface = 0;
  return &script;
}

// The pointer is into the live record, so it holds only until the next recorded call or script
// reset.
__attribute__((visibility("default"))) const char *fakeEGLCalls(void) { return calls.c_str(); }
__attribute__((visibility("default"))) void fakeEGLSetError(EGLint error) { lastError = error; }
__attribute__((visibility("default"))) const char *fakeEGLDisplayName(EGLDisplay d) {
  // Keeps the text alive after the return; the same thread's next call overwrites it.
  static thread_local std::string name;
  name = nameOf(d);
  return name.c_str();
}

// Reading the error resets it, so a second call in a row gives EGL_SUCCESS.
EGLint eglGetError(void) {
  const EGLint error = lastError;
  lastError = EGL_SUCCESS;
  return error;
}

const char *eglQueryString(EGLDisplay d, EGLint name) {
  if (d == EGL_NO_DISPLAY) {
    switch (name) {
      case EGL_EXTENSIONS:
        // A null string stands for an EGL without client extensions, which answers this query with
        // EGL_BAD_DISPLAY.
        return script.clientExtensions ? succeed(script.clientExtensions)
                                       : failWith(EGL_BAD_DISPLAY, nullptr);
      case EGL_VERSION:
        return succeed(script.clientVersion);
      case EGL_VENDOR:
        return succeed("fake");
      case EGL_CLIENT_APIS:
        return succeed("OpenGL_ES");
    }
    return failWith(EGL_BAD_PARAMETER, nullptr);
  }
  switch (name) {
    case EGL_EXTENSIONS:
      return succeed(script.displayExtensions);
    case EGL_VERSION:
      return succeed("1.5 fake");
    case EGL_VENDOR:
      return succeed("fake");
    case EGL_CLIENT_APIS:
      return succeed("OpenGL_ES");
  }
  return failWith(EGL_BAD_PARAMETER, nullptr);
}

EGLBoolean eglQueryDevicesEXT(EGLint max, EGLDeviceEXT *out, EGLint *count) {
  record("eglQueryDevicesEXT " + std::to_string(max));
  // Without an output array the total is reported, otherwise what fits: with 5 devices and max 2,
  // two handles and a count of 2. deviceCount must not exceed kDevices, since each handle is an
  // address in devices.
  const int n = out ? std::min(max, script.deviceCount) : script.deviceCount;
  for (int i = 0; out && i < n; ++i) out[i] = devices + i;
  *count = n;
  return succeed(EGL_TRUE);
}

EGLDisplay eglGetPlatformDisplayEXT(EGLenum platform, void *native, const EGLint *) {
  // The device's index also picks its display, so devices + 3 leads to the display named "device
  // 3".
  const int device = indexIn(native, devices, kDevices);
  record("eglGetPlatformDisplayEXT " + std::to_string(platform) + " " + std::to_string(device));
  if (platform != EGL_PLATFORM_DEVICE_EXT || device < 0)
    return failWith(EGL_BAD_PARAMETER, nullptr);
  if (device < script.nullDevices) return failWith(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
  return succeed(static_cast<EGLDisplay>(displays + device));
}

EGLDisplay eglGetPlatformDisplay(EGLenum platform, void *, const EGLAttrib *) {
  record("eglGetPlatformDisplay " + std::to_string(platform));
  if (platform != EGL_PLATFORM_SURFACELESS_MESA || script.surfacelessNull)
    return failWith(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
  return succeed(static_cast<EGLDisplay>(displays + kSurfaceless));
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
  record("eglGetDisplay");
  if (script.defaultNull) return failWith(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
  return succeed(static_cast<EGLDisplay>(displays + kDefault));
}

EGLBoolean eglInitialize(EGLDisplay d, EGLint *major, EGLint *minor) {
  const std::string name = nameOf(d);
  record("eglInitialize " + name);
  const int device = indexIn(d, displays, kDevices);
  // Devices fail by position: with nullDevices 2 and failingDevices 1, device 2 fails here and
  // device 3 initialises. initializeFails does not touch device displays, while the surfaceless
  // one obeys its own switch as well.
  const bool fails = device >= 0             ? device < script.nullDevices + script.failingDevices
                     : name == "surfaceless" ? script.surfacelessFails || script.initializeFails
                                             : script.initializeFails;
  if (fails || name == "?") return failWith(EGL_NOT_INITIALIZED, EGL_FALSE);
  if (major) *major = script.major;
  if (minor) *minor = script.minor;
  return succeed(EGL_TRUE);
}

EGLBoolean eglTerminate(EGLDisplay) { return succeed(EGL_TRUE); }

EGLBoolean eglChooseConfig(EGLDisplay, const EGLint *attributes, EGLConfig *out, EGLint size,
                           EGLint *count) {
  record("eglChooseConfig " + list(attributes));
  // On failure neither the count nor the output array is written. matches should stay within the 8
  // entries of configs, so that each handle can be decoded again.
  if (script.chooseFails) return failWith(EGL_BAD_ATTRIBUTE, EGL_FALSE);
  *count = out ? std::min(size, script.matches) : script.matches;
  for (int i = 0; out && i < *count; ++i) out[i] = configs + i;
  return succeed(EGL_TRUE);
}

EGLBoolean eglGetConfigs(EGLDisplay, EGLConfig *out, EGLint size, EGLint *count) {
  record("eglGetConfigs " + std::to_string(size));
  // The cap of 8 applies only when handles are written: a configCount of 20 is reported as 20
  // without an array, but fills at most 8 entries.
  if (script.getConfigsFails) return failWith(EGL_NOT_INITIALIZED, EGL_FALSE);
  *count = out ? std::min({size, script.configCount, 8}) : script.configCount;
  for (int i = 0; out && i < *count; ++i) out[i] = configs + i;
  return succeed(EGL_TRUE);
}

// Attribute values are the attribute's low byte; EGL_LEVEL is one the config lacks.
EGLBoolean eglGetConfigAttrib(EGLDisplay, EGLConfig, EGLint attribute, EGLint *value) {
  if (attribute == EGL_LEVEL) return failWith(EGL_BAD_ATTRIBUTE, EGL_FALSE);
  *value = attribute & 0xff;
  return succeed(EGL_TRUE);
}

EGLenum boundAPI = EGL_OPENGL_ES_API;

EGLBoolean eglBindAPI(EGLenum api) {
  record("eglBindAPI " + std::to_string(api));
  // A failed bind returns before the assignment, so eglQueryAPI keeps reporting the previous API.
  if (script.bindFails) return failWith(EGL_BAD_PARAMETER, EGL_FALSE);
  boundAPI = api;
  return succeed(EGL_TRUE);
}

EGLenum eglQueryAPI(void) { return succeed(boundAPI); }

EGLContext eglCreateContext(EGLDisplay, EGLConfig config, EGLContext, const EGLint *attributes) {
  // A context made without a config is recorded as "config -1".
  record("eglCreateContext config " + std::to_string(indexIn(config, configs, 8)) + " " +
         list(attributes));
  if (script.createFails) return failWith(EGL_BAD_ALLOC, EGL_NO_CONTEXT);
  // The counter wraps after 64 contexts, so the 65th gets the first handle again. A failed
  // creation returns earlier and uses up no number.
  return succeed(static_cast<EGLContext>(contexts + nextContext++ % 64));
}

EGLBoolean eglDestroyContext(EGLDisplay, EGLContext context) {
  record("eglDestroyContext " + std::to_string(indexIn(context, contexts, 64)));
  return succeed(EGL_TRUE);
}

EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig config, const EGLint *attributes) {
  record("eglCreatePbufferSurface " + list(attributes));
  // A pbuffer needs a config, so a caller whose context has none gets EGL_BAD_MATCH here, whatever
  // the script says.
  if (!config) return failWith(EGL_BAD_MATCH, EGL_NO_SURFACE);
  if (script.pbufferFails) return failWith(EGL_BAD_ALLOC, EGL_NO_SURFACE);
  return succeed(static_cast<EGLSurface>(surfaces + nextSurface++ % 64));
}

EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface surface) {
  record("eglDestroySurface " + std::to_string(indexIn(surface, surfaces, 64)));
  return succeed(EGL_TRUE);
}

EGLBoolean eglMakeCurrent(EGLDisplay d, EGLSurface draw, EGLSurface, EGLContext context) {
  record("eglMakeCurrent " + std::to_string(indexIn(draw, surfaces, 64)) + " " +
         std::to_string(indexIn(context, contexts, 64)));
  // Binding and releasing have separate switches, so a test can fail either one alone. Both
  // failures return before the assignments below and leave the old binding in place.
  if (context != EGL_NO_CONTEXT && script.makeCurrentFails)
    return failWith(EGL_BAD_MATCH, EGL_FALSE);
  if (context == EGL_NO_CONTEXT && script.clearFails) return failWith(EGL_BAD_ACCESS, EGL_FALSE);
  currentDisplay = context == EGL_NO_CONTEXT ? EGL_NO_DISPLAY : d;
  currentContext = context;
  return succeed(EGL_TRUE);
}

EGLContext eglGetCurrentContext(void) { return currentContext; }
EGLDisplay eglGetCurrentDisplay(void) { return currentDisplay; }

__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char *name) {
  struct Entry {
    const char *name;
    void *function;
    const bool *enabled;
  };
  // Gives entries that no script switch governs something to point at, so the lookup treats all
  // entries alike.
  static const bool always = true;
#define FAKE_ENTRY(f, on) \
  { #f, reinterpret_cast < void *>(f), on }
  // The table is built once, but it holds pointers to the script's switches, so a later change to
  // the script still takes effect.
  static const Entry entries[] = {
      FAKE_ENTRY(eglBindAPI, &always),
      FAKE_ENTRY(eglChooseConfig, &always),
      FAKE_ENTRY(eglCreateContext, &always),
      FAKE_ENTRY(eglCreatePbufferSurface, &always),
      FAKE_ENTRY(eglDestroyContext, &always),
      FAKE_ENTRY(eglDestroySurface, &always),
      FAKE_ENTRY(eglGetConfigAttrib, &always),
      FAKE_ENTRY(eglGetConfigs, &always),
      FAKE_ENTRY(eglGetCurrentContext, &always),
      FAKE_ENTRY(eglGetCurrentDisplay, &always),
      FAKE_ENTRY(eglGetDisplay, &always),
      FAKE_ENTRY(eglGetError, &always),
      FAKE_ENTRY(eglGetPlatformDisplay, &script.platformDisplay),
      FAKE_ENTRY(eglGetPlatformDisplayEXT, &script.platformDisplayEXT),
      FAKE_ENTRY(eglGetProcAddress, &always),
      FAKE_ENTRY(eglInitialize, &always),
      FAKE_ENTRY(eglMakeCurrent, &always),
      FAKE_ENTRY(eglQueryAPI, &always),
      FAKE_ENTRY(eglQueryDevicesEXT, &script.queryDevices),
      FAKE_ENTRY(eglQueryString, &always),
      FAKE_ENTRY(eglTerminate, &always),
  };
#undef FAKE_ENTRY
  // A name missing from the table gives null just as a disabled one does, so a new entry point
  // must be listed above to be found this way.
  for (const Entry &e : entries)
    if (std::strcmp(e.name, name) == 0)
      return *e.enabled ? reinterpret_cast<__eglMustCastToProperFunctionPointerType>(e.function)
                        : nullptr;
  return nullptr;
}

}  // extern "C"
