// The evdev input provider: finds game controllers among the nodes of the input directory (at
// start and when a node is created or moved in later), reads their kernel input records through
// the provider's own event dispatcher, which the application polls once per loop pass, and posts
// them as gamepad events. Devices are keyed by their device number, so two controllers of the
// same make both live and a node seen twice replaces its older gamepad.
#include "zyngpu/evdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zyngpu_internal.h"
#include "zynsal/event.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::evdev";
// Reads of a hung-up pad before it ends: 64 buffers hold more than the kernel queues for a pad.
constexpr int kHangupReads = 64;

int sysOpen(const char *path, int flags) { return ::open(path, flags); }
int sysOpenat(int dirFd, const char *name, int flags) { return ::openat(dirFd, name, flags); }
int sysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int sysIoctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
ssize_t sysRead(int fd, void *buffer, size_t length) { return ::read(fd, buffer, length); }
int sysClose(int fd) { return ::close(fd); }

constexpr zyngpu::detail::DeviceSys kLibc{sysOpen, sysOpenat, sysFstat,     sysIoctl,
                                          sysRead, sysClose,  "/dev/input", "/dev/dri/card"};
std::atomic<const zyngpu::detail::DeviceSys *> gSys{&kLibc};

const zyngpu::detail::DeviceSys &sys() { return *gSys.load(std::memory_order_acquire); }

struct Record {
  ZynEventDispatcher *dispatcher;
  ZynEventHandlerFSWatch *watch;
  ZynHashmap *devices;  // device number -> gamepad
  bool closed;          // the manager shut down: no device is taken any more
};

// A gamepad's private state.
struct PadState {
  ZynEventHandlerPosixFD *handler;
  zyngpu::detail::EvdevBuffer buffer;
  ZynHashmapEntry *entry;  // in Record::devices, null once the device ended
};

bool testBit(const uint8_t *bits, uint32_t bytes, uint32_t bit) {
  return bit / 8 < bytes && (bits[bit / 8] >> (bit % 8) & 1) != 0;
}

int xioctl(int fd, unsigned long request, void *arg) {
  int rc;
  do {
    rc = sys().ioctl(fd, request, arg);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// A read's reports go to the application its manager resolved once for the whole read.
struct Reports {
  ZynGPUApplication *application;
  ZynGPUInputGamepad *gamepad;
};

void postReport(void *data, int32_t type, int32_t code, int32_t value) {
  auto *r = static_cast<Reports *>(data);
  zyngpu::detail::postAppEvent(r->application, r->gamepad, type, code, value);
}

ZynGPUApplication *applicationOf(ZynGPUInputGamepad *g) {
  ZynGPUInputManager *m = ZynGPUInputProvider_getManager(ZynGPUInputGamepad_getProvider(g));
  ZynGPUApplication *app = ZynGPUInputManager_getApplication(m);
  ZynGPUInputManager_release(m);
  return app;
}

// Ends a gamepad whose descriptor reported its end: unregistered and closed now (an event may
// still hold the gamepad), then out of the map, which drops the map's reference.
void endGamepad(ZynGPUInputGamepad *g, PadState *state) {
  ZynLog_print(3, kTag, "delete gamepad %p", static_cast<void *>(g));
  ZynHashmapEntry *entry = state->entry;
  state->entry = nullptr;
  ZynEventHandlerPosixFD *handler = state->handler;
  state->handler = nullptr;
  ZynEventHandlerPosixFD_remove(handler);
  ZynEventHandlerPosixFD_release(handler);
  auto *record =
      static_cast<Record *>(ZynGPUInputProvider_getData(ZynGPUInputGamepad_getProvider(g)));
  if (entry && record && record->devices) ZynHashmap_removeEntry(record->devices, entry);
}

int32_t onReadable(ZynEventHandlerPosixFD *, void *data, int fd, int32_t events) {
  auto *g = static_cast<ZynGPUInputGamepad *>(data);
  auto *state = static_cast<PadState *>(ZynGPUInputGamepad_getData(g));
  if (!state) {
    ZynLog_print(5, kTag, "missing internal state for gamepad input device");
    return -1;
  }
  if (!state->handler) return -1;  // ended already
  const bool hungUp = (events & ZYN_EVENT_HANGUP) != 0;
  bool gone = hungUp;
  if ((events & ZYN_EVENT_READABLE) != 0) {
    Reports reports{applicationOf(g), g};
    if (hungUp) {
      // The pad ends now, so what it still holds is read first. Bounded: a descriptor that
      // hangs up yet keeps answering "try again" must not hold this pass.
      for (int i = 0; i < kHangupReads; ++i)
        if (zyngpu::detail::evdevRead(&state->buffer, fd, postReport, &reports) != 0) break;
    } else {
      gone = zyngpu::detail::evdevRead(&state->buffer, fd, postReport, &reports) != 0;
    }
    ZynGPUApplication_release(reports.application);
  }
  if (!gone) return 0;
  ZynGPUInputGamepad_retain(g);  // past the map's reference, to the end of this report
  endGamepad(g, state);
  ZynGPUInputGamepad_release(g);
  return -1;
}

void destroyGamepad(ZynGPUInputGamepad *g) {
  auto *state = static_cast<PadState *>(ZynGPUInputGamepad_getData(g));
  if (!state) return;
  ZynGPUInputGamepad_setData(g, nullptr);
  ZynEventHandlerPosixFD_remove(state->handler);
  ZynEventHandlerPosixFD_release(state->handler);
  ZynMem_free(state);
}

void destroyProvider(ZynGPUInputProvider *provider) {
  auto *record = static_cast<Record *>(ZynGPUInputProvider_getData(provider));
  if (!record) return;
  ZynGPUInputProvider_setData(provider, nullptr);
  ZynHashmap_release(record->devices);
  ZynEventHandlerFSWatch_release(record->watch);
  ZynEventDispatcher_release(record->dispatcher);
  ZynMem_free(record);
}

int pollProvider(ZynGPUInputProvider *provider, int32_t timeoutMs) {
  auto *record = static_cast<Record *>(ZynGPUInputProvider_getData(provider));
  return record ? ZynEventDispatcher_dispatch(record->dispatcher, timeoutMs) : -1;
}

int32_t onEntry(ZynEventHandlerFSWatch *, void *data, int32_t event, const char *name,
                const char *) {
  if ((event == ZYN_FSWATCH_CREATED || event == ZYN_FSWATCH_MOVED_IN) && name)
    ZynGPUEvdev_openDevice(static_cast<ZynGPUInputProvider *>(data), name);
  return 0;
}

}  // namespace

namespace zyngpu::detail {

const DeviceSys &deviceSys() { return sys(); }

const DeviceSys *setDeviceSys(const DeviceSys *table) {
  return gSys.exchange(table ? table : &kLibc, std::memory_order_acq_rel);
}

int32_t evdevAxisId(int32_t code) {
  if (code >= ABS_X && code <= ABS_BRAKE) return code - ABS_X + 1;
  if (code >= ABS_HAT0X && code <= ABS_HAT3Y) return code - ABS_HAT0X + 12;
  if (code >= ABS_PRESSURE && code <= ABS_TOOL_WIDTH) return code - ABS_PRESSURE + 20;
  return code == ABS_VOLUME ? 25 : 0;
}

int32_t evdevButtonId(int32_t code) {
  struct Range {
    int32_t first, last, id;
  };
  static constexpr Range kRanges[] = {
      {BTN_0, BTN_9, 1},
      {KEY_HOMEPAGE, KEY_HOMEPAGE, 32},
      {KEY_BACK, KEY_BACK, 33},
      {KEY_FORWARD, KEY_FORWARD, 34},
      {BTN_LEFT, BTN_TASK, 64},
      {BTN_GEAR_DOWN, BTN_GEAR_DOWN, 72},
      {BTN_GEAR_UP, BTN_GEAR_UP, 73},
      {BTN_TRIGGER, BTN_BASE6, 74},
      {BTN_DEAD, BTN_THUMBR, 86},
      {BTN_TOOL_PEN, BTN_TOOL_QUADTAP, 102},
  };
  for (const Range &r : kRanges)
    if (code >= r.first && code <= r.last) return r.id + code - r.first;
  return 0;
}

int evdevRead(EvdevBuffer *buffer, int fd, EvdevEventFn fn, void *data) {
  const size_t room = sizeof buffer->bytes - buffer->used;
  const ssize_t n = sys().read(fd, buffer->bytes + buffer->used, room);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n <= 0 || size_t(n) > room) return -1;
  buffer->used += uint32_t(n);
  uint32_t at = 0;
  for (; buffer->used - at >= uint32_t(kEvdevRecord); at += kEvdevRecord) {
    // struct input_event on x86-64: a 16-byte time, then type, code and value.
    uint16_t type, code;
    int32_t value;
    std::memcpy(&type, buffer->bytes + at + 16, 2);
    std::memcpy(&code, buffer->bytes + at + 18, 2);
    std::memcpy(&value, buffer->bytes + at + 20, 4);
    if (type == EV_SYN && code == SYN_REPORT) {
      fn(data, ZYNGPU_EVENT_GAMEPAD_SYNC, 0, -1);
    } else if (type == EV_ABS && code <= 32) {
      if (int32_t id = evdevAxisId(code)) fn(data, ZYNGPU_EVENT_GAMEPAD_AXIS, id, value);
    } else if (type == EV_KEY) {
      if (int32_t id = evdevButtonId(code)) fn(data, ZYNGPU_EVENT_GAMEPAD_BUTTON, id, value);
    }
  }
  buffer->used -= at;
  std::memmove(buffer->bytes, buffer->bytes + at, buffer->used);
  return 0;
}

void closeInputDevices(ZynGPUInputProvider *provider) {
  auto *record = static_cast<Record *>(ZynGPUInputProvider_getData(provider));
  if (!record) return;
  record->closed = true;
  ZynHashmap *devices = record->devices;
  record->devices = nullptr;
  if (!devices) return;
  // A pad an event still holds outlives the map: it must not know its entry any more.
  for (ZynHashmapEntry *e = ZynHashmap_first(devices); e; e = ZynHashmap_next(devices, e)) {
    auto *g = static_cast<ZynGPUInputGamepad *>(ZynHashmapEntry_getValue(e, nullptr));
    if (auto *state = static_cast<PadState *>(ZynGPUInputGamepad_getData(g)))
      state->entry = nullptr;
  }
  ZynHashmap_release(devices);
}

}  // namespace zyngpu::detail

extern "C" {

ZynGPUInputProvider *ZynGPUEvdev_newProvider(ZynGPUInputManager *m) {
  ZynGPUInputProvider *provider = ZynGPUInputProvider_new(m);
  auto *record = static_cast<Record *>(ZynMem_calloc(1, sizeof(Record)));
  if (!provider || !record || !(record->dispatcher = ZynEventDispatcher_new())) {
    ZynMem_free(record);
    ZynGPUInputProvider_release(provider);
    return nullptr;
  }
  ZynGPUInputProvider_setData(provider, record);
  ZynGPUInputProvider_setDestroyCallback(provider, destroyProvider);
  ZynGPUInputProvider_setPollCallback(provider, pollProvider);
  const char *dir = sys().inputDir;
  const int dirFd = sys().open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return provider;
  sys().close(dirFd);
  record->watch = ZynEventHandlerFSWatch_new(record->dispatcher, dir);
  ZynEventHandlerFSWatch_setCallback(record->watch, onEntry, provider);
  if (DIR *d = opendir(dir)) {
    while (const dirent *entry = readdir(d))
      if (entry->d_name[0] != '.') ZynGPUEvdev_openDevice(provider, entry->d_name);
    closedir(d);
  }
  return provider;
}

int ZynGPUEvdev_openDevice(ZynGPUInputProvider *provider, const char *name) {
  if (!provider || !name || !*name) return -1;
  const int dirFd = sys().open(sys().inputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  const int fd = sys().openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  sys().close(dirFd);
  if (fd < 0) return -1;
  if (ZynGPUEvdev_probe(provider, fd) == 0) return 0;
  sys().close(fd);
  return -1;
}

int ZynGPUEvdev_probe(ZynGPUInputProvider *provider, int fd) {
  auto *record = static_cast<Record *>(ZynGPUInputProvider_getData(provider));
  struct stat st;
  int version = 0;
  input_id id{};
  char name[256] = {};
  uint8_t types[8] = {}, absBits[8] = {}, keyBits[96] = {};
  if (!record || record->closed || fd < 0 || sys().fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) ||
      xioctl(fd, EVIOCGVERSION, &version) < 0 || xioctl(fd, EVIOCGID, &id) < 0 ||
      xioctl(fd, EVIOCGNAME(255), name) < 0 || xioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0)
    return -1;
  name[255] = '\0';
  if (testBit(types, sizeof types, EV_ABS) &&
      xioctl(fd, EVIOCGBIT(EV_ABS, sizeof absBits), absBits) < 0)
    return -1;
  if (!testBit(types, sizeof types, EV_KEY) ||
      xioctl(fd, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits) < 0 ||
      !testBit(types, sizeof types, EV_ABS) ||
      !(testBit(keyBits, sizeof keyBits, BTN_JOYSTICK) ||
        testBit(keyBits, sizeof keyBits, BTN_GAMEPAD)) ||
      name[0] == '\0')
    return -1;

  if (!record->devices) {
    record->devices = ZynHashmap_new();
    if (!record->devices || ZynHashmap_setValueClass(record->devices, ZynGPUInputGamepad_class())) {
      ZynHashmap_release(record->devices);
      record->devices = nullptr;
      return -1;
    }
  }
  auto *state = static_cast<PadState *>(ZynMem_calloc(1, sizeof(PadState)));
  ZynGPUInputGamepad *g = state ? ZynGPUInputGamepad_new(provider) : nullptr;
  if (!g) {
    ZynMem_free(state);
    return -1;
  }
  ZynGPUInputGamepad_setData(g, state);
  ZynGPUInputGamepad_setDestroyCallback(g, destroyGamepad);
  state->handler = ZynEventHandlerPosixFD_new(record->dispatcher, fd, ZYN_EVENT_READABLE);
  const dev_t key = st.st_rdev;
  ZynHashmapEntry *entry = nullptr;
  if (state->handler) {
    ZynEventHandlerPosixFD_setCallback(state->handler, onReadable, g);
    entry = ZynHashmap_insert(record->devices, &key, sizeof key, nullptr);
  }
  if (entry) {
    // The node seen again: its older gamepad ends here, even when an event still holds it.
    auto *old = static_cast<ZynGPUInputGamepad *>(ZynHashmapEntry_getValue(entry, nullptr));
    if (auto *oldState = static_cast<PadState *>(ZynGPUInputGamepad_getData(old))) {
      oldState->entry = nullptr;
      ZynEventHandlerPosixFD_remove(oldState->handler);
      ZynEventHandlerPosixFD_release(oldState->handler);
      oldState->handler = nullptr;
    }
  }
  if (!entry || ZynHashmapEntry_setValue(record->devices, entry, g, 0) != 0) {
    ZynEventHandlerPosixFD_detach(state->handler);  // the caller closes the descriptor
    ZynEventHandlerPosixFD_release(state->handler);
    state->handler = nullptr;
    if (entry && !ZynHashmapEntry_getValue(entry, nullptr))
      ZynHashmap_removeEntry(record->devices, entry);
    ZynGPUInputGamepad_release(g);
    return -1;
  }
  state->entry = entry;
  ZynEventHandlerPosixFD_setCloseOnRemove(state->handler, 1);
  ZynGPUInputGamepad_release(g);  // the map holds it

  // Asked for their ranges as a driver expects from a client; the answers are not needed.
  for (uint32_t axis = 0; axis < 64; ++axis) {
    input_absinfo info;
    if (testBit(absBits, sizeof absBits, axis)) xioctl(fd, EVIOCGABS(axis), &info);
  }
  return 0;
}

}  // extern "C"
