// The capture library's internal header: the table through which the V4L2 back end reaches the
// kernel (so tests can put a scripted camera in its place), the process-wide back-end list, and
// the hand-over of a frame to a processor.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "zynmedia/frame.h"
#include "zynmedia/media.h"
#include "zynmedia/processor.h"
#include "zynsal/hashmap.h"
#include "zynsal/list.h"

namespace zynmedia::detail {

// Every call the V4L2 back end makes to the system. Each behaves as the libc function of the same
// name (results and errno alike); the directory walk hands out opaque handles.
struct V4LSys {
  int (*open)(const char *path, int flags);
  int (*openat)(int dirFd, const char *name, int flags);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat *st);
  int (*ioctl)(int fd, unsigned long request, void *arg);
  void *(*mmap)(void *address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void *address, size_t length);
  int (*poll)(struct pollfd *fds, nfds_t count, int timeoutMs);
  void *(*opendir)(const char *path);
  // The next entry's name (valid until the next call), or null at the end.
  const char *(*readdir)(void *dir);
  int (*dirfd)(void *dir);
  int (*closedir)(void *dir);
};

// The table in use (libc unless a test swapped it).
const V4LSys &v4lSys();
// Puts table in place (null: libc again) and returns the one it replaces.
const V4LSys *setV4LSys(const V4LSys *table);

// The process-wide back-end list (built on first use; null after the exit clean-up).
ZynList *backendList();

// Makes *slot a map whose values are held through cls when it is still null (ordered: insertion
// order); false when it cannot be made.
bool ensureMap(ZynHashmap **slot, ZynClass *cls, bool ordered = false);

// What a poll does for each attached processor: a new one is started, and a ready one gets the
// frame. A processor whose start went to its worker misses the frame that started it, however
// fast the worker is.
void offerFrame(ZynMediaProcessor *processor, ZynMediaFrame *frame);

}  // namespace zynmedia::detail
