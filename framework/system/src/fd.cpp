// File-descriptor wrappers: the one place where interrupted and would-block calls are retried, so
// the rest of the system layer sees only a count or -1 (with errno from the failing call).
#include "zynsal/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zynsal/memsearch.h"

namespace {

// A descriptor that is not ready yet is waited for instead of polled in a busy loop. Returns
// false when the wait itself failed (errno from poll).
bool waitReady(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    errno = 0;
    int r = poll(&p, 1, -1);
    if (r >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool isRetry(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

mode_t permissionsToMode(unsigned bits) {
  static constexpr struct {
    unsigned bit;
    mode_t mode;
  } kMap[] = {{0x001, S_IRUSR}, {0x002, S_IWUSR}, {0x004, S_IXUSR},
              {0x008, S_IRGRP}, {0x010, S_IWGRP}, {0x020, S_IXGRP},
              {0x040, S_IROTH}, {0x080, S_IWOTH}, {0x100, S_IXOTH}};
  mode_t mode = 0;
  for (const auto &m : kMap)
    if (bits & m.bit) mode |= m.mode;
  return mode;
}

}  // namespace

extern "C" {

int ZynFd_isValid(int fd) {
  if (fd < 0) return 0;
  errno = 0;
  if (fcntl(fd, F_GETFD) != -1) return 1;
  return errno != EBADF ? 1 : 0;
}

int ZynFd_isTerminal(int fd) {
  if (fd < 0 || !isatty(fd)) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return 1;
  return S_ISFIFO(st.st_mode) ? 0 : 1;
}

int ZynFd_check(int fd) { return fd < 0 ? -1 : 0; }

int ZynFd_open(const char *path, int flags, ...) {
  if (path == nullptr || path[0] == '\0') return -1;
  int sys;
  switch (flags & 3) {
    case 2:
      sys = O_WRONLY;
      break;
    case 3:
      sys = O_RDWR;
      break;
    default:
      sys = O_RDONLY;
      break;
  }
  mode_t mode = 0;
  if (flags & ZYN_FD_CREATE) {
    va_list ap;
    va_start(ap, flags);
    mode = permissionsToMode(va_arg(ap, unsigned int));
    va_end(ap);
    sys |= (flags & ZYN_FD_TMPFILE) ? O_TMPFILE : O_CREAT;
    if (flags & ZYN_FD_EXCL) sys |= O_EXCL;
  }
  if (flags & ZYN_FD_APPEND) sys |= O_APPEND;
  if (flags & ZYN_FD_TRUNC) sys |= O_TRUNC;
  errno = 0;
  return open(path, sys, mode);
}

int ZynFd_read(int fd, void *buffer, int size) {
  if (fd < 0) return -1;
  if (size <= 0) return 0;
  char scratch[16];
  if (buffer == nullptr) {
    buffer = scratch;
    if (size > (int)sizeof scratch) size = sizeof scratch;
  }
  for (;;) {
    errno = 0;
    ssize_t n = read(fd, buffer, (size_t)size);
    if (n >= 0) return (int)n;
    if (!isRetry(errno)) return -1;
    if (errno != EINTR && !waitReady(fd, POLLIN)) return -1;
  }
}

int ZynFd_write(int fd, const void *data, int length) {
  for (;;) {
    errno = 0;
    ssize_t n = write(fd, data, length < 0 ? 0 : (size_t)length);
    if (n >= 0) return (int)n;
    if (!isRetry(errno)) return -1;
    if (errno != EINTR && !waitReady(fd, POLLOUT)) return -1;
  }
}

int ZynFd_readFully(int fd, void *buffer, int length) {
  if (fd < 0) return -1;
  char *p = static_cast<char *>(buffer);
  int got = 0;
  while (got < length) {
    int n = ZynFd_read(fd, p ? p + got : nullptr, length - got);
    if (n == 0) break;
    if (n < 0) return got > 0 ? got : -1;
    got += n;
  }
  return got;
}

int ZynFd_writeFully(int fd, const void *data, int length) {
  if (length <= 0) return 0;
  if (fd < 0 || data == nullptr) return -1;
  const char *p = static_cast<const char *>(data);
  int done = 0;
  while (done < length) {
    int n = ZynFd_write(fd, p + done, length - done);
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;  // the kernel took nothing; looping would spin
    done += n;
  }
  return done;
}

int64_t ZynFd_seek(int fd, int64_t offset, int whence) {
  for (;;) {
    errno = 0;
    off_t r = lseek(fd, (off_t)offset, whence);
    if (r != (off_t)-1) return (int64_t)r;
    if (errno != EINTR) return -1;
  }
}

int ZynFd_sync(int fd) {
  if (fd < 0) return -1;
  errno = 0;
  return fdatasync(fd) == 0 ? 0 : -1;
}

int ZynFd_close(int fd) {
  errno = 0;
  // Linux releases the descriptor even when close reports EINTR; a second call could close a
  // descriptor another thread has just been given.
  return close(fd) == 0 ? 0 : -1;
}

int ZynFd_pipe(int *readEnd, int *writeEnd) {
  int fds[2] = {-1, -1};
  errno = 0;
  bool ok = pipe(fds) == 0;
  for (int i = 0; ok && i < 2; ++i) {
    int fl = fcntl(fds[i], F_GETFL);
    ok = fl != -1 && fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) != -1;
  }
  if (!ok) {
    int saved = errno;
    for (int fd : fds)
      if (fd >= 0) close(fd);
    if (readEnd) *readEnd = -1;
    if (writeEnd) *writeEnd = -1;
    errno = saved;
    return -1;
  }
  // An end nobody asked for would leak.
  if (readEnd)
    *readEnd = fds[0];
  else
    close(fds[0]);
  if (writeEnd)
    *writeEnd = fds[1];
  else
    close(fds[1]);
  return 0;
}

int ZynFd_readLines(int fd, char *buffer, uint64_t size, ZynFdLineCallback callback, void *data) {
  char small[2];
  if (buffer == nullptr || size < 2) {
    buffer = small;
    size = sizeof small;
  }
  // Piece lengths are int: more buffer than that could not be handed over.
  if (size > INT_MAX) size = INT_MAX;
  int64_t lineNumber = 1, offset = 0, total = 0;
  uint64_t filled = 0;
  bool atEnd = false;
  auto emit = [&](const char *piece, uint64_t len, const char *brk, int brkLen, int complete) {
    if (callback) callback(piece, (int)len, brk, brkLen, offset, complete, total, lineNumber, data);
  };
  for (;;) {
    if (!atEnd && filled < size) {
      int n = ZynFd_read(fd, buffer + filled, (int)(size - filled));
      if (n > 0)
        filled += (uint64_t)n;
      else
        atEnd = true;
    }
    if (filled == 0) {
      // A last line that filled the buffer exactly went out only in incomplete pieces; without
      // this closing piece a reader assembling lines would never see it end.
      if (offset > 0) emit(buffer, 0, nullptr, 0, 1);
      return (int)total;
    }
    uint64_t p = 0;
    bool keep = false;  // bytes stay at the front of the buffer for the next read
    while (p < filled) {
      const char *hit =
          static_cast<const char *>(ZynMem_findPairFast(buffer + p, '\r', '\n', filled - p));
      if (hit != nullptr) {
        uint64_t b = (uint64_t)(hit - buffer);
        if (b == filled - 1 && !atEnd) {
          // The break may be the first half of a pair: decide after the next read.
          memmove(buffer, buffer + p, filled - p);
          filled -= p;
          if (filled == size) {
            uint64_t len = filled - 1;
            emit(buffer, len, nullptr, 0, 0);
            offset += (int64_t)len;
            total += (int64_t)len;
            buffer[0] = buffer[len];
            filled = 1;
          }
          keep = true;
          break;
        }
        int brkLen = 1;
        if (b + 1 < filled) {
          char c = buffer[b], d = buffer[b + 1];
          if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) brkLen = 2;
        }
        emit(buffer + p, b - p, buffer + b, brkLen, 1);
        total += (int64_t)(b - p) + brkLen;
        ++lineNumber;
        offset = 0;
        p = b + (uint64_t)brkLen;
        continue;
      }
      if (atEnd) {
        emit(buffer + p, filled - p, nullptr, 0, 1);
        total += (int64_t)(filled - p);
        ++lineNumber;
        return (int)total;
      }
      if (p > 0 || filled < size) {
        memmove(buffer, buffer + p, filled - p);
        filled -= p;
      } else {
        emit(buffer, filled, nullptr, 0, 0);
        offset += (int64_t)filled;
        total += (int64_t)filled;
        filled = 0;
      }
      keep = true;
      break;
    }
    if (!keep) {
      filled = 0;
      if (atEnd) return (int)total;
    }
  }
}

int ZynFd_forEachLine(int fd, ZynFdLineCallback callback, void *data) {
  char buffer[2048];
  return ZynFd_readLines(fd, buffer, sizeof buffer, callback, data);
}

void *ZynFd_startup(void) { return nullptr; }
}
