// Pseudo-terminal helper for the terminal and logger tests: runs code in a child whose standard
// descriptors are a fresh pseudo-terminal and collects what it wrote there.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace zyntest {

struct PtyResult {
  int status = -1;            // exit status, or 128 + signal
  std::string output;         // bytes the child wrote to the terminal
  struct termios modesAfter;  // the terminal's modes once the child had ended
  bool modesRead = false;
};

// The modes the pseudo-terminal starts with: the system defaults without output processing, so
// the bytes written arrive unchanged.
struct termios ptyStartModes();

// Forks a child on a new pseudo-terminal (100 columns, 30 rows, modes from ptyStartModes) and
// runs body there; the child ends through exit() with body's result, so exit handlers run. In
// the parent, parent(master) runs first when given (it may write input); then the output is
// read until the child has closed the terminal.
PtyResult runInPty(const std::function<int()> &body,
                   const std::function<void(int master)> &parent = {});

}  // namespace zyntest
