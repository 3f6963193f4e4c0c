// The driver and main loop under application-init callbacks of the test's own: a failing init
// with and without a named script, and the standard-input handler inside an event loop as Tk
// installs one. Each case runs in a child process, because the main loop ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorn/app.h"
#include "zynsal/runtime.h"

namespace {

struct ShellRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs QornApp_run(arguments, init) in a child whose standard input is the given text (through
// a pipe) and collects its standard output and error.
ShellRun runShell(std::vector<const char *> args, Tcl_AppInitProc *init, const std::string &input,
                  bool clearExecutablePath = false) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    ZynRuntime *runtime = ZynRuntime_new();
    ZynRuntime_setArguments(runtime, static_cast<int32_t>(args.size()), args.data());
    if (clearExecutablePath) ZynRuntime_setExecutablePath(runtime, "");
    QornApp_run(runtime, init, -1);
    _exit(99);  // the main loop never comes back
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) != (ssize_t)input.size()) {
    ADD_FAILURE() << "short write to the shell";
  }
  close(in[1]);
  ShellRun r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && poll(fds, 2, 10000) > 0) {
    for (pollfd &p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        open--;
      } else {
        (p.fd == out[0] ? r.out : r.err).append(buf, n);
      }
    }
  }
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Like the shell's own init, both drop the driver's provisional start-up script first.
int failingInit(Tcl_Interp *interp) {
  Tcl_SetStartupScript(nullptr, nullptr);
  Tcl_SetObjResult(interp, Tcl_NewStringObj("no archive here", -1));
  return TCL_ERROR;
}

TEST(ShellMainLoop, FailedInitWithANamedScriptExitsOneWithoutReadingInput) {
  ShellRun r = runShell({"qorn", "-qornid", "A", "app.tcl", "x"}, failingInit, "puts READ\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("READ"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("application-specific initialization failed: no archive here\n"),
            std::string::npos)
      << r.err;
}

TEST(ShellMainLoop, FailedInitWithoutAScriptGoesInteractive) {
  ShellRun r = runShell({"qorn"}, failingInit, "puts [list $argc $tcl_interactive]\nexit 5\n");
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "% 0 1\n% ");
}

// An empty argument vector and executable path: the driver fills in {"/bin/qorn", "--"} and
// "/bin/qorn", which is also the provisional start-up script the main loop names argv0 after.
TEST(ShellMainLoop, EmptyArgumentsAndExecutablePathGetDefaults) {
  ShellRun r = runShell({}, failingInit, "puts [list $argv0 $argc $argv]\n", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "% /bin/qorn 1 --\n% ");
}

// An event loop like Tk's: it serves events until the process ends.
void eventLoop() {
  for (;;) Tcl_DoOneEvent(0);
}

int eventLoopInit(Tcl_Interp *) {
  Tcl_SetStartupScript(nullptr, nullptr);
  Tcl_SetMainLoop(eventLoop);
  return TCL_OK;
}

// Standard input from a pipe counts as interactive: the handler prints prompts and results,
// joins continuation lines, reports errors on standard error, and end of input ends the process
// with status 0.
TEST(ShellMainLoop, StdinHandlerInsideTheEventLoop) {
  ShellRun r = runShell({"qorn"}, eventLoopInit,
                        "set a 20\nproc f {x} {\n  expr {$x + 1}\n}\nf $a\nnosuch\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "% 20\n% % 21\n% % ") << r.out;
  EXPECT_EQ(r.err, "invalid command name \"nosuch\"\n") << r.err;
}

TEST(ShellMainLoop, ExitFromTheStdinHandler) {
  ShellRun r = runShell({"qorn"}, eventLoopInit, "puts one\nexit 6\nputs never\n");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, "% one\n% ");
}

}  // namespace
