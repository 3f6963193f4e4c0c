/*
 * Stands in for the system calls of a device provider and answers them from scripted state.
 * FakeEvdev installs its function table on construction and restores the saved one on destruction;
 * in between, the functions find it through one shared pointer, so one instance may live at a
 * time. Opening a scripted name makes a pipe: the caller gets the read end, and the write end
 * stays with the device for the test to feed. Later calls are matched to the device by descriptor
 * number, and unmatched ones go to the real system call, except ioctl, which fails.
 */
#include "evdevfake.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gputest {
namespace {

FakeEvdev *active = nullptr;

FakeEvdevDevice *byFd(int fd) {
  // Devices not open hold readFd -1, so a negative fd must be turned away or it would match one of
  // them.
  if (!active || fd < 0) return nullptr;
  for (auto &[node, d] : active->devices)
    if (d.readFd == fd) return &d;
  return nullptr;
}

void setBits(void *arg, size_t size, const std::vector<int> &bits) {
  std::memset(arg, 0, size);
  // BTN_SOUTH (304) sets bit 0 of byte 38; codes past the buffer are dropped.
  for (int b : bits)
    if (size_t(b / 8) < size) static_cast<uint8_t *>(arg)[b / 8] |= uint8_t(1u << (b % 8));
}

int fakeOpen(const char *path, int flags) { return ::open(path, flags); }

int fakeOpenat(int dirFd, const char *name, int flags) {
  auto it = active->devices.find(name);
  if (it == active->devices.end()) return ::openat(dirFd, name, flags);
  int fds[2];
  // Non-blocking, so reading an empty pipe gives EAGAIN instead of hanging the test.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  // A number the dispatcher closed behind the table's back may come back for this device.
  for (auto &[node, other] : active->devices)
    if (other.readFd == fds[0]) other.readFd = -1;
  FakeEvdevDevice &d = it->second;
  d.readFd = fds[0], d.writeFd = fds[1], d.openFlags = flags;
  return fds[0];
}

int fakeFstat(int fd, struct stat *st) {
  FakeEvdevDevice *d = byFd(fd);
  if (!d) return ::fstat(fd, st);
  std::memset(st, 0, sizeof *st);
  st->st_mode = d->character ? S_IFCHR | 0600 : S_IFREG | 0600;
  st->st_rdev = d->rdev;
  return 0;
}

int fakeIoctl(int fd, unsigned long request, void *arg) {
  FakeEvdevDevice *d = byFd(fd);
  if (!d) {
    errno = ENOTTY;
    return -1;
  }
  // Tested before the answers, so a scripted failure wins over any of them.
  if (request == d->failing) {
    errno = EIO;
    return -1;
  }
  if (request == EVIOCGVERSION) {
    *static_cast<int *>(arg) = EV_VERSION;
  } else if (request == EVIOCGID) {
    std::memset(arg, 0, sizeof(input_id));
  } else if (request == EVIOCGNAME(255)) {
    std::snprintf(static_cast<char *>(arg), 255, "%s", d->name.c_str());
  } else if (request == EVIOCGBIT(0, 8)) {
    setBits(arg, 8, d->types);
  } else if (request == EVIOCGBIT(EV_ABS, 8)) {
    setBits(arg, 8, d->axes);
  } else if (request == EVIOCGBIT(EV_KEY, 96)) {
    setBits(arg, 96, d->keys);
  } else if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) >= 0x40 && _IOC_NR(request) < 0x80) {
    // EVIOCGABS encodes the axis in the request number: 0x41 is axis 1, ABS_Y.
    active->absQueries.push_back(_IOC_NR(request) - 0x40);
    std::memset(arg, 0, sizeof(input_absinfo));
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

ssize_t fakeRead(int fd, void *buffer, size_t length) {
  FakeEvdevDevice *d = byFd(fd);
  // Scripted errors go first, one per read, and leave the bytes in the pipe for later reads.
  if (d && !d->readErrors.empty()) {
    errno = d->readErrors.front();
    d->readErrors.pop_front();
    return -1;
  }
  return ::read(fd, buffer, length);
}

int fakeClose(int fd) {
  if (FakeEvdevDevice *d = byFd(fd)) {
    ++active->closes;
    // Forgotten before the close, since the kernel may give the number to an unrelated file. The
    // write end stays open for readerClosed().
    d->readFd = -1;
  }
  return ::close(fd);
}

}  // namespace

FakeEvdev::FakeEvdev()
    : table_{fakeOpen, fakeOpenat, fakeFstat, fakeIoctl, fakeRead, fakeClose, "", ""} {
  char tmpl[] = "/tmp/zyngpu-evdev-XXXXXX";
  if (mkdtemp(tmpl)) dir = tmpl;
  table_.inputDir = dir.c_str();
  active = this;
  saved_ = zyngpu::detail::setDeviceSys(&table_);
}

FakeEvdev::~FakeEvdev() {
  // The table goes back before active is cleared, because fakeOpenat uses active without a null
  // check.
  zyngpu::detail::setDeviceSys(saved_);
  active = nullptr;
  for (auto &[node, d] : devices) {
    if (d.writeFd >= 0) ::close(d.writeFd);
    std::remove((dir + "/" + node).c_str());
  }
  ::rmdir(dir.c_str());
}

FakeEvdevDevice &FakeEvdev::script(const std::string &node, dev_t rdev) {
  FakeEvdevDevice &d = devices[node];
  d.rdev = rdev;
  return d;
}

FakeEvdevDevice &FakeEvdev::add(const std::string &node, dev_t rdev) {
  FakeEvdevDevice &d = script(node, rdev);
  // An empty file is enough: it makes the name show up in the directory, while opening it goes to
  // the pipe.
  if (FILE *f = std::fopen((dir + "/" + node).c_str(), "w")) std::fclose(f);
  return d;
}

bool FakeEvdev::write(const FakeEvdevDevice &d, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(d.writeFd, bytes.data() + done, bytes.size() - done);
    // A full pipe or a device not yet opened ends here, possibly after part of the bytes went out.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string evdevRecord(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type, e.code = code, e.value = value;
  return std::string(reinterpret_cast<const char *>(&e), sizeof e);
}

bool readerClosed(int writeFd) {
  pollfd p{writeFd, POLLOUT, 0};
  // A zero timeout makes this a snapshot; a pipe's write end reports POLLERR once no read end is
  // open.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

}  // namespace gputest
