// Helpers of the audio tests and fuzz target.
#include "audio_support.h"

#include <cerrno>
#include <cstring>

namespace zyndiotest {
namespace {

// Serves bytes in memory to Tcl as a read-only channel and lays out WAV files field by field. Tcl
// calls the driver functions listed in kMemory with the Memory that memoryChannel made; reads and
// seeks share its position, and the full close frees it. interp must have run before a channel is
// made, because it starts the Tcl library. Wav::bytes appends the fields through the put helpers
// and fills in the RIFF size last, when the length is known.
struct Memory {
  std::vector<uint8_t> bytes;
  // Stays within 0 to the size, kept so by memInput and memSeek, so the subtraction in memInput
  // cannot wrap.
  size_t at = 0;
  int piece = 0;
};

int memInput(void *data, char *buffer, int toRead, int *) {
  auto *m = static_cast<Memory *>(data);
  size_t left = m->bytes.size() - m->at;
  size_t n = size_t(toRead) < left ? size_t(toRead) : left;
  if (m->piece > 0 && n > size_t(m->piece)) n = size_t(m->piece);
  if (n > 0) std::memcpy(buffer, m->bytes.data() + m->at, n);
  m->at += n;
  // 0 at the end of the bytes, which Tcl takes as end of file.
  return int(n);
}

int memClose(void *data, Tcl_Interp *, int flags) {
  // Closing one direction is refused, so the Memory is freed once, by the full close.
  if (flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) return EINVAL;
  delete static_cast<Memory *>(data);
  return 0;
}

void memWatch(void *, int) {}

long long memSeek(void *data, long long offset, int mode, int *error) {
  auto *m = static_cast<Memory *>(data);
  long long base = mode == SEEK_SET   ? 0
                   : mode == SEEK_CUR ? (long long)m->at
                                      : (long long)m->bytes.size();
  long long to = base + offset;
  // The position just past the last byte is allowed; a target outside the range leaves the
  // position unchanged.
  if (to < 0 || to > (long long)m->bytes.size()) {
    *error = EINVAL;
    return -1;
  }
  m->at = size_t(to);
  return to;
}

const Tcl_ChannelType kMemory = {
    .typeName = "zyndiotestmem",
    .version = TCL_CHANNEL_VERSION_5,
    .closeProc = nullptr,
    .inputProc = memInput,
    .outputProc = nullptr,
    .seekProc = nullptr,
    .setOptionProc = nullptr,
    .getOptionProc = nullptr,
    .watchProc = memWatch,
    .getHandleProc = nullptr,
    .close2Proc = memClose,
    .blockModeProc = nullptr,
    .flushProc = nullptr,
    .handlerProc = nullptr,
    .wideSeekProc = memSeek,
    .threadActionProc = nullptr,
    .truncateProc = nullptr,
};

void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void putId(std::vector<uint8_t> &v, const char *id) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(id[i]));
}

}  // namespace

Tcl_Interp *interp() {
  static Tcl_Interp *made = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    initStubs(i);
    return i;
  }();
  return made;
}

Tcl_Channel memoryChannel(const std::vector<uint8_t> &bytes, int piece) {
  static int counter = 0;
  auto *m = new Memory{bytes, 0, piece};
  std::string name = "zyndiomem" + std::to_string(++counter);
  Tcl_Channel c = Tcl_CreateChannel(&kMemory, name.c_str(), m, TCL_READABLE);
  // Turns off line-end and encoding changes, which would alter sample bytes.
  Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
  return c;
}

std::vector<uint8_t> Wav::bytes() const {
  std::vector<uint8_t> v;
  putId(v, "RIFF");
  put32(v, 0);  // patched below
  putId(v, "WAVE");
  putId(v, "fmt ");
  put32(v, uint32_t(16 + extra));
  put16(v, uint32_t(format));
  put16(v, uint32_t(channels));
  put32(v, uint32_t(rate));
  // Multiplied in 64 bits: 44100 Hz with 40000 channels of 16 bits exceeds 32 bits before the
  // division.
  put32(v, uint32_t(int64_t(rate) * channels * bits / 8));
  put16(v, uint32_t(int64_t(channels) * bits / 8));
  put16(v, uint32_t(bits));
  v.insert(v.end(), size_t(extra), 0xEE);
  for (const auto &[id, body] : chunks) {
    putId(v, id.c_str());
    put32(v, uint32_t(body.size()));
    v.insert(v.end(), body.begin(), body.end());
  }
  putId(v, "data");
  put32(v, uint32_t(dataSize >= 0 ? dataSize : int64_t(data.size())));
  v.insert(v.end(), data.begin(), data.end());
  // Counts the bytes present, whatever dataSize claims.
  uint32_t riff = uint32_t(v.size() - 8);
  std::memcpy(v.data() + 4, &riff, 4);
  return v;
}

std::vector<uint8_t> le16(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> v;
  for (int16_t s : samples) put16(v, uint16_t(s));
  return v;
}

}  // namespace zyndiotest
