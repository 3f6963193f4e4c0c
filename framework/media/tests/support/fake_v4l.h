// A scripted camera behind the V4L2 back end's system table: "/dev" entries, capabilities, format
// lists with frame sizes and intervals, the driver's answers to format and buffer calls, filled
// buffers, one-shot errors; it counts descriptors and mappings and records the ioctl order.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zynmedia_internal.h"

namespace zynmediatest {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct FakeSize {
  v4l2_frmsizeenum entry{};  // type and sizes; index and code are filled by the fake
  std::vector<std::pair<uint32_t, uint32_t>> intervals{{1, 30}};
};

struct FakeFormat {
  uint32_t code = 0;
  std::vector<FakeSize> sizes;
};

FakeSize discrete(uint32_t width, uint32_t height);
FakeSize stepwise(uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH, uint32_t maxH,
                  uint32_t stepH);
FakeSize continuous(uint32_t minW, uint32_t maxW, uint32_t minH, uint32_t maxH);

struct FakeCamera {
  // What the device says about itself.
  bool characterDevice = true;
  bool openFails = false;
  std::string card = "Fake Camera";
  uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeFormat> formats;
  // Answers to the format calls: S_FMT takes the size and code (or replaceCode when set).
  uint32_t replaceCode = 0;
  uint32_t bytesPerLine = 0;  // 0: width x bytes per pixel of the code
  bool parmWorks = true;
  uint32_t parmNumerator = 1, parmDenominator = 25;
  // Buffers: REQBUFS grants this many (-1: fails with reqbufsErrno).
  int grant = 4;
  int reqbufsErrno = EINVAL;
  int queryFailsAt = -1;
  int mmapFailsAt = -1;
  uint32_t bufferLength = 0;  // 0: the format's image size
  bool streamOnFails = false;
  int qbufFailsAt = -1;  // the n-th QBUF call (from 0) fails
  // Filled buffers, one per DQBUF, in order.
  std::deque<std::vector<uint8_t>> frames;
  // DQBUF answers EAGAIN this many more times although poll reports input.
  int dequeueRefusals = 0;
  // One-shot errors: the next ioctl of that request fails with that errno.
  std::map<unsigned long, int> failOnce;

  // What happened.
  std::vector<std::string> calls;  // ioctl names, QBUF/DQBUF with the index ("QBUF 2")
  uint32_t chosenWidth = 0, chosenHeight = 0, chosenCode = 0;
  int qbufCalls = 0;
  bool streaming = false;
  std::vector<std::unique_ptr<uint8_t[]>> memory;
  std::vector<uint32_t> lengths;
  std::deque<uint32_t> queued;
};

class FakeV4L {
 public:
  // Puts the fake in the back end's place until destroyed.
  FakeV4L();
  ~FakeV4L();
  FakeV4L(const FakeV4L &) = delete;
  FakeV4L &operator=(const FakeV4L &) = delete;

  // A "/dev" entry with a camera behind it (other entries open as plain character devices that
  // answer no ioctl).
  FakeCamera &addCamera(const std::string &name);
  void addEntry(const std::string &name);
  FakeCamera &camera(const std::string &name);

  int openDescriptors() const;
  int mappings() const;
  // Names opened under "/dev", in order.
  const std::vector<std::string> &opened() const { return opened_; }
  bool failDirectory = false;

  // Used by the table's functions.
  struct Descriptor {
    std::string name;
    FakeCamera *camera;
  };
  std::map<int, Descriptor> descriptors;
  std::map<void *, size_t> maps;
  std::vector<std::string> entries;
  std::map<std::string, std::unique_ptr<FakeCamera>> cameras;
  std::vector<std::string> opened_;
  int nextFd = 100;

 private:
  const zynmedia::detail::V4LSys *saved_;
};

// Image size of a code at a width and height, as the fake reports it.
uint32_t imageBytes(uint32_t code, uint32_t width, uint32_t height);

}  // namespace zynmediatest
