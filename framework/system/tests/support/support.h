// Test helpers shared by the zynsal tests: run code in a child process and collect what it wrote.
#pragma once

#include <functional>
#include <string>

// Inside a body run by runInChild: a failed check ends the child with the line number as its
// status, which the parent reports.
#define CHECK(cond)              \
  do {                           \
    if (!(cond)) {               \
      return __LINE__ % 250 + 1; \
    }                            \
  } while (0)

namespace zyntest {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Forks, runs body in the child with stdout and stderr captured, exits the child with body's
// result.
ChildResult runInChild(const std::function<int()> &body);

// A fresh file path in a temporary directory of the test run.
std::string tempPath(const std::string &name);

}  // namespace zyntest
