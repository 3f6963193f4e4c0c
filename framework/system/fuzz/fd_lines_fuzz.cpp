// Fuzzes the descriptor line reader: arbitrary bytes through a pipe-like file with a buffer size
// taken from the input. The pieces must lie inside the buffer, put back together they must be the
// input, and every line must end with exactly one complete piece.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zynsal/fd.h"

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

namespace {

struct State {
  const char *buffer;  // null: the reader's own buffer, whose address is unknown
  uint64_t size;
  const std::string *input;
  std::string joined;
  int64_t total = 0, line = 1, offset = 0;
};

void onPiece(const char *piece, int length, const char *brk, int brkLen, int64_t offset,
             int complete, int64_t total, int64_t line, void *data) {
  State *s = static_cast<State *>(data);
  CHECK(length >= 0 && brkLen >= 0 && brkLen <= 2);
  if (s->buffer) CHECK(piece >= s->buffer && piece + length <= s->buffer + s->size);
  CHECK((brk == nullptr) == (brkLen == 0));
  if (brk) CHECK(brk == piece + length);
  if (brk && s->buffer) CHECK(brk + brkLen <= s->buffer + s->size);
  CHECK(total == s->total && line == s->line && offset == s->offset);
  s->joined.append(piece, (size_t)length);
  s->joined.append(brk ? brk : "", (size_t)brkLen);
  CHECK(s->joined == s->input->substr(0, s->joined.size()));
  s->total += length + brkLen;
  if (complete) {
    s->line++;
    s->offset = 0;
  } else {
    CHECK(brkLen == 0);
    s->offset += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint64_t bufSize = data[0] % 40;  // 0 and 1 make the reader use its own two bytes
  std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  int fd = memfd_create("lines", 0);
  if (fd < 0) return 0;
  CHECK(write(fd, input.data(), input.size()) == (ssize_t)input.size());
  lseek(fd, 0, SEEK_SET);
  std::vector<char> buffer(bufSize ? bufSize : 1);
  State st;
  st.buffer = bufSize >= 2 ? buffer.data() : nullptr;
  st.size = bufSize >= 2 ? bufSize : 0;
  st.input = &input;
  int r = ZynFd_readLines(fd, bufSize ? buffer.data() : nullptr, bufSize, onPiece, &st);
  close(fd);
  CHECK(r == (int)input.size());
  CHECK(st.joined == input);
  CHECK(st.offset == 0);  // the last line was closed
  return 0;
}
