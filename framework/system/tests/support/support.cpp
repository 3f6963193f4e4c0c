// Child-process and temporary-file helpers for the zynsal tests.
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zyntest {

static std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ChildResult runInChild(const std::function<int()> &body) {
  ChildResult r;
  std::string outPath = tempPath("child.out"), errPath = tempPath("child.err");
  // Empty the buffers before the fork, or the child would inherit pending output and write it a
  // second time, into its own captured files.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    int rc = body();
    std::fflush(nullptr);
    // The child must end here; returning would let it carry on with the parent's tests.
    std::exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by SIGABRT (6) reports 134.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

std::string tempPath(const std::string &name) {
  static std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zyntest.XXXXXX";
    char *d = mkdtemp(tmpl.data());
    return std::string(d ? d : "/tmp");
  }();
  static int counter = 0;
  // A forked child inherits both the directory and the counter, so parent and child may reach the
  // same count; the process id keeps their paths apart.
  return dir + "/" + std::to_string(getpid()) + "." + std::to_string(++counter) + "." + name;
}

}  // namespace zyntest
