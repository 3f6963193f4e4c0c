// Scripted evdev devices: while a FakeEvdev lives, the evdev provider scans a scratch directory
// of its own, and each node added through it opens as a pipe whose descriptor answers the EVIOCG*
// queries as scripted and reads back what the test writes to the pipe.
#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "zyngpu_internal.h"

namespace gputest {

struct FakeEvdevDevice {
  std::string name = "Test Pad";
  bool character = true;
  dev_t rdev = 0;
  std::vector<int> types{EV_SYN, EV_KEY, EV_ABS};
  std::vector<int> keys{BTN_SOUTH, BTN_EAST};
  std::vector<int> axes{ABS_X, ABS_Y};
  unsigned long failing = 0;   // an ioctl request answered with EIO
  std::deque<int> readErrors;  // errno values read gives first, once each
  int readFd = -1, writeFd = -1, openFlags = 0;
};

class FakeEvdev {
 public:
  FakeEvdev();
  ~FakeEvdev();
  FakeEvdev(const FakeEvdev &) = delete;
  FakeEvdev &operator=(const FakeEvdev &) = delete;

  // A node in the scratch directory that opens as the scripted device.
  FakeEvdevDevice &add(const std::string &node, dev_t rdev);
  // Scripted under a name without making the node (to be moved in by the test).
  FakeEvdevDevice &script(const std::string &node, dev_t rdev);
  // Writes bytes to the device's pipe (all of them).
  static bool write(const FakeEvdevDevice &d, const std::string &bytes);

  std::string dir;
  std::map<std::string, FakeEvdevDevice> devices;  // by node name
  int closes = 0;                                  // device descriptors closed through the table
  std::vector<unsigned long> absQueries;           // the axes EVIOCGABS asked for

 private:
  zyngpu::detail::DeviceSys table_;
  const zyngpu::detail::DeviceSys *saved_;
};

// One kernel input record.
std::string evdevRecord(uint16_t type, uint16_t code, int32_t value);
// Whether a pipe's read end is closed, seen from its write end.
bool readerClosed(int writeFd);

}  // namespace gputest
