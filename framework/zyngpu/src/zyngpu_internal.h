// The GPU layer's test seam: internal functions that the tests reach.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "zynbinder/stub.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/conf.h"
#include "zyngpu/input.h"
#include "zyngpu/renderer.h"
#include "zyngpu/window.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"

namespace zyngpu::detail {

// Whether the calling thread's GL table has the entry at a GL name index (so its forwarder may be
// called). ZYNGPU_GL_CALLABLE looks the index of a name up once per call site.
bool glCallable(int32_t index);
#define ZYNGPU_GL_CALLABLE(name)                                 \
  __extension__({                                                \
    static const int32_t zyngpuIndex_ = ZynStubGL_indexOf(name); \
    ::zyngpu::detail::glCallable(zyngpuIndex_);                  \
  })

// The GLSL version for an API kind and GL version (below OpenGL 2.0 it asks the context).
int32_t glslFor(int32_t kind, int32_t version);

// The API kind (0 none, 1 GL, 2 GL ES) of a GL_VERSION text, its version into *version.
int32_t classifyVersion(const char *text, int32_t *version);

// The EGL config attribute list of a request, EGL_NONE-terminated; the entries written. Room for
// kEGLConfigAttributes entries.
constexpr int32_t kEGLConfigAttributes = 20;
int32_t eglConfigAttributes(const ZynGPUConf *conf, int32_t surfaceTypeBits, int32_t *out);

// The lookup function through which new tables of a platform kind (0 to 3) are resolved; the
// one before.
ZynStubNameResolver setTableResolver(int64_t kind, ZynStubNameResolver resolver);

// The first source strings of a shader for the current context: the version line, the GL ES
// guard and the version define, as they apply (versionLine and versionDefine hold kLineRoom
// bytes and back the strings). The count written into out.
constexpr int32_t kLineRoom = 64;
int32_t shaderPrologue(char *versionLine, char *versionDefine, const char **out);

// The window-system back ends that ZynGPUApplication_open tries (null: none).
void setBackends(int (*x11)(ZynGPUApplication *), int (*kmsdrm)(ZynGPUApplication *));

// Sets a window's size now, as an applied request does: placement, then the root view's size.
void applyWindowSize(ZynGPUWindow *window, int32_t w, int32_t h);

// A named pointer in a map made on first use; a null value removes the name (-1 when absent).
int setNamedPointer(ZynHashmap **map, const char *name, void *value);

// The owner thread's end of a view's termination, and the release of its GL objects (renderer
// and default vertex array) with the view forced current.
void finishViewTermination(ZynGPUView *view);
void releaseViewGL(ZynGPUView *view);

// The X11 back end: the GL platform of new views (0 as the scores say, 2 EGL, 3 GLX), an Xrandr
// version the back end takes as the server's at most (0, 0: none), and the key tables.
void forceX11Platform(int32_t platform);
void limitXrandrVersion(int32_t major, int32_t minor);
int32_t x11KeyFor(unsigned long keysym);
int32_t x11ModifiersFor(unsigned int state);
// Whether the next X11 applications use XInput 2 when the server has it (the default).
void useXInput2(bool on);
// An X11 application's Display, null for others.
void *x11Display(ZynGPUApplication *app);
// Hands an XInput 2 event (an XGenericEventCookie whose data is read) to the event pump.
void x11HandleXIEvent(ZynGPUApplication *app, void *cookie);
// Builds the application's monitor layout again from what its display reports.
void x11RebuildMonitors(ZynGPUApplication *app);
// The X window of a window or view of an X11 application (0 for none), and an off-screen view's
// pbuffer.
unsigned long x11WindowOf(ZynGPUWindow *window);
unsigned long x11ViewWindowOf(ZynGPUView *view);
unsigned long x11PbufferOf(ZynGPUView *view);

// The delivered events an application's queue keeps for reuse.
uint64_t spareEvents(ZynGPUApplication *app);

// The provider the input manager polls (the tests' own here; the evdev one later).
void setInputProvider(ZynGPUInputManager *m, ZynGPUInputProvider *provider);

// A renderer node's own mutex, which its steps run under.
ZynMutex *rendererMutex(ZynGPURenderer *node);

// The system calls of the evdev provider and the DRM device search (libc unless a test swapped
// them), with the directory the provider scans and the prefix of the DRM card paths.
struct DeviceSys {
  int (*open)(const char *path, int flags);
  int (*openat)(int dirFd, const char *name, int flags);
  int (*fstat)(int fd, struct stat *st);
  int (*ioctl)(int fd, unsigned long request, void *arg);
  ssize_t (*read)(int fd, void *buffer, size_t length);
  int (*close)(int fd);
  const char *inputDir;    // "/dev/input"
  const char *cardPrefix;  // "/dev/dri/card"
};
const DeviceSys &deviceSys();
// Puts table in place (null: libc again); the one it replaces.
const DeviceSys *setDeviceSys(const DeviceSys *table);

// The gamepad ids of evdev codes (0: not mapped).
int32_t evdevAxisId(int32_t absCode);
int32_t evdevButtonId(int32_t keyCode);

// A gamepad's read buffer: 16 kernel input records of 24 bytes.
constexpr int32_t kEvdevRecord = 24;
struct EvdevBuffer {
  uint8_t bytes[16 * kEvdevRecord];
  uint32_t used;
};
// Receives each decoded report: type 23, 24 or 25, the id and the value.
using EvdevEventFn = void (*)(void *data, int32_t type, int32_t code, int32_t value);
// One read from fd into the buffer's free part, each complete record then handed to fn in order
// and an incomplete one kept; 0 (also for EAGAIN and EINTR), or -1 when the device is gone.
int evdevRead(EvdevBuffer *buffer, int fd, EvdevEventFn fn, void *data);

// Drops every gamepad of an evdev provider (the gamepads hold the provider).
void closeInputDevices(ZynGPUInputProvider *provider);
// Posts a device event (type, code, value) to an application, through a manager, or the
// provider's; the post's result.
int postAppEvent(ZynGPUApplication *app, void *device, int32_t type, int32_t code, int32_t value);
int postManagerEvent(ZynGPUInputManager *m, void *device, int32_t type, int32_t code,
                     int32_t value);
int postDeviceEvent(ZynGPUInputProvider *provider, void *device, int32_t type, int32_t code,
                    int32_t value);

}  // namespace zyngpu::detail
