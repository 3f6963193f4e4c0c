// Records from an evdev node are outside input: the gamepad reader over any byte stream, in any
// split into reads, with interrupted and failing reads among them. The input is a sequence of
// chunks, each a length byte and that many bytes (a length byte of 0xFD, 0xFE or 0xFF makes one
// read fail with EAGAIN, EINTR or EIO instead).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zyngpu_internal.h"

namespace {

const uint8_t *input;
size_t left;

ssize_t fuzzRead(int, void *buffer, size_t length) {
  if (left == 0) return 0;
  const uint8_t size = *input++;
  --left;
  if (size >= 0xFD) {
    errno = size == 0xFD ? EAGAIN : size == 0xFE ? EINTR : EIO;
    return -1;
  }
  size_t n = size < left ? size : left;
  if (n > length) n = length;
  std::memcpy(buffer, input, n);
  input += n, left -= n;
  return ssize_t(n);
}

void check(void *, int32_t type, int32_t code, int32_t value) {
  const bool ok = (type == 23 && code == 0 && value == -1) ||
                  (type == 24 && code >= 1 && code <= 25) ||
                  (type == 25 && code >= 1 && code <= 117);
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static zyngpu::detail::DeviceSys table = [] {
    zyngpu::detail::DeviceSys t = zyngpu::detail::deviceSys();
    t.read = fuzzRead;
    return t;
  }();
  zyngpu::detail::setDeviceSys(&table);
  input = data, left = size;
  zyngpu::detail::EvdevBuffer buffer{};
  while (zyngpu::detail::evdevRead(&buffer, 0, check, nullptr) == 0 && left > 0) {
    if (buffer.used >= uint32_t(zyngpu::detail::kEvdevRecord)) std::abort();  // a whole record kept
  }
  return 0;
}
