// Pseudo-terminal helper for the terminal and logger tests.
#include "term_support.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zyntest {

struct termios ptyStartModes() {
  struct termios modes;
  std::memset(&modes, 0, sizeof modes);
  modes.c_iflag = ICRNL | IXON;
  modes.c_oflag = 0;
  modes.c_cflag = CS8 | CREAD | B38400;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VQUIT] = 28;
  modes.c_cc[VERASE] = 127;
  modes.c_cc[VKILL] = 21;
  modes.c_cc[VEOF] = 4;
  // VMIN and VTIME take effect once a body switches ICANON off: a read then returns as soon as one
  // byte is there, with no timer.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

PtyResult runInPty(const std::function<int()> &body, const std::function<void(int)> &parent) {
  PtyResult r;
  std::memset(&r.modesAfter, 0, sizeof r.modesAfter);
  struct termios modes = ptyStartModes();
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = 30;
  size.ws_col = 100;
  int master = -1;
  std::fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, &modes, &size);
  // When the fork fails, the result keeps status -1, no output and modesRead false.
  if (pid < 0) return r;
  if (pid == 0) {
    int rc = body();
    std::fflush(nullptr);
    std::exit(rc);
  }
  if (parent) parent(master);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int st = 0;
  bool reaped = false;
  char buf[4096];
  for (;;) {
    struct pollfd pfd = {master, POLLIN, 0};
    // The 50 ms limit brings the loop back to the waitpid and deadline checks while the child is
    // silent.
    int pr = poll(&pfd, 1, 50);
    if (pr > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.output.append(buf, static_cast<size_t>(n));
        // Go straight back to poll after a successful read, so that waiting output is drained
        // before the child's end is considered.
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
    }
    // Once the child is gone and nothing more is waiting, the output is complete.
    if (!reaped && waitpid(pid, &st, WNOHANG) == pid) reaped = true;
    if (reaped && pr <= 0) break;
    if (reaped && pr > 0) {
      // Readable but read failed (EIO after the last slave closed).
      break;
    }
    // A child that is quiet but still running after 20 seconds is killed; its status is then 128 +
    // 9 = 137.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      reaped = true;
      break;
    }
  }
  if (!reaped) waitpid(pid, &st, 0);
  // The modes are read through the master, so this has to come before the close.
  r.modesRead = tcgetattr(master, &r.modesAfter) == 0;
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace zyntest
