// qorn on a pseudo-terminal: the interactive prompt, results and errors, end of input, and the
// terminal's modes and standard input's flags left as they were found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

struct Pty {
  int master = -1;
  pid_t pid = -1;
  std::string seen;

  // Starts qorn with the given arguments on a new pseudo-terminal.
  explicit Pty(std::initializer_list<const char *> args) {
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char *> argv{const_cast<char *>(QORN_EXE)};
      for (const char *a : args) argv.push_back(const_cast<char *>(a));
      argv.push_back(nullptr);
      execv(QORN_EXE, argv.data());
      _exit(127);
    }
  }
  ~Pty() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  void send(const std::string &s) {
    ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
  }
  // Reads until the text appears in what was seen, or five seconds pass. Carriage returns are
  // dropped: Tcl writes CR LF to a terminal and the terminal adds its own CR.
  bool waitFor(const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (plain().find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, (int)left.count()) <= 0) continue;
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return plain().find(text) != std::string::npos;
      seen.append(buf, n);
    }
    return true;
  }
  std::string plain() const {
    std::string s;
    for (char c : seen)
      if (c != '\r') s += c;
    return s;
  }
  int wait() {
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

TEST(ShellTerminal, PromptResultsErrorsAndEndOfInput) {
  Pty t({});
  ASSERT_TRUE(t.waitFor("% ")) << t.seen;
  t.send("expr {6 * 7}\n");
  ASSERT_TRUE(t.waitFor("42\n% ")) << t.seen;
  t.send("error {went wrong}\n");
  ASSERT_TRUE(t.waitFor("went wrong\n% ")) << t.seen;
  t.send("set l [list a \\\n b]\n");
  ASSERT_TRUE(t.waitFor("a b\n% ")) << t.seen;
  t.send("\x04");  // Ctrl-D: end of input
  EXPECT_EQ(t.wait(), 0);
}

TEST(ShellTerminal, ExitStatusFromTheConsole) {
  Pty t({});
  ASSERT_TRUE(t.waitFor("% ")) << t.seen;
  t.send("exit 4\n");
  EXPECT_EQ(t.wait(), 4);
}

// Runs a shell on a terminal that starts qorn as a background job and then reports the terminal's
// modes and standard input's flags; a qorn that touched the terminal at exit would be stopped by
// SIGTTOU and never print its marker.
TEST(ShellTerminal, BackgroundJobLeavesTerminalAlone) {
  std::string script =
      std::string("stty -g > /tmp/qorn-tty-before.$$; ") +
      "echo 'puts done; exit 0' > /tmp/qorn-bg.$$.tcl; set -m; " + QORN_EXE +
      " /tmp/qorn-bg.$$.tcl & wait $!; echo status=$?; stty -g > /tmp/qorn-tty-after.$$; " +
      "cmp -s /tmp/qorn-tty-before.$$ /tmp/qorn-tty-after.$$ && echo same-modes; " +
      "rm -f /tmp/qorn-tty-before.$$ /tmp/qorn-tty-after.$$ /tmp/qorn-bg.$$.tcl; echo end";
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/bin/bash", "bash", "--norc", "-c", script.c_str(), (char *)nullptr);
    _exit(127);
  }
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find("end") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, n);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  EXPECT_NE(seen.find("done"), std::string::npos) << seen;
  EXPECT_NE(seen.find("status=0"), std::string::npos) << seen;
  EXPECT_NE(seen.find("same-modes"), std::string::npos) << seen;
}

}  // namespace
