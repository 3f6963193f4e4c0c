// Helpers of the codec tests: streams over byte vectors, a stream that stops accepting bytes, files
// in a scratch directory, the command-line tools used as oracles, and netpbm files as they come
// out of those tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumora/load.h"
#include "lumora/memory.h"
#include "lumora_support.h"
#include "zynsal/buffer.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

// A readable stream over the bytes (kept alive by the holder).
struct Input {
  explicit Input(Bytes b) : bytes(std::move(b)), s(ZynStream_newMemory(bytes.data(), bytes.size())) {}
  ~Input() { ZynStream_release(s); }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  Bytes bytes;
  ZynStream *s;
};

// A writable stream collecting what it gets; with a limit it accepts only that many bytes in all
// (a full disk).
struct Output {
  // Unbuffered unless asked, so that a writer meets the limit while it writes.
  explicit Output(int64_t limit = -1, bool buffered = false) : limit(limit) {
    s = ZynStream_newWriter("test", this, write, nullptr, nullptr);
    if (!buffered) ZynStream_setWriteChunk(s, 0);
  }
  ~Output() { ZynStream_release(s); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  static int write(ZynStream *stream, const void *data, int count) {
    auto *o = static_cast<Output *>(ZynStream_getData(stream));
    int n = count;
    if (o->limit >= 0 && int64_t(o->bytes.size()) + n > o->limit) {
      n = int(o->limit - int64_t(o->bytes.size()));
    }
    if (n <= 0) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    o->bytes.insert(o->bytes.end(), p, p + n);
    return n;
  }
  int64_t limit;
  Bytes bytes;
  ZynStream *s;
};

// A scratch directory removed with its files at the end.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/lumoracodecsXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string path;
};

inline void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool haveTool(const std::string &name) {
  const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; its exit status.
inline int run(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A bitmap of any colour mode over its own copy of the rows (packed), for modes that memory
// bitmaps do not take; it cannot be resized.
struct AnyMode {
  Bytes pixels;
  int32_t width, height, mode, pitch;
};

inline LumoraBitmap *anyModeBitmap(LumoraColorMode mode, int32_t width, int32_t height,
                                   const Bytes &pixels) {
  auto *d = new AnyMode{pixels, width, height, mode, width * LumoraColorMode_bytesPerPixel(mode)};
  LumoraBitmap *b = LumoraBitmap_newCustom(
      [](LumoraBitmap *bitmap, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        auto *d = static_cast<AnyMode *>(LumoraBitmap_getUserData(bitmap));
        *g = LumoraBitmapGeometry{d->width, d->height, d->mode, d->pixels.data(), d->pitch};
        LumoraBitmapOps_setLock(ops, [](LumoraBitmap *bitmap, LumoraBitmapGeometry *g) {
          auto *d = static_cast<AnyMode *>(LumoraBitmap_getUserData(bitmap));
          *g = LumoraBitmapGeometry{d->width, d->height, d->mode, d->pixels.data(), d->pitch};
          return 0;
        });
        LumoraBitmapOps_setUnlock(ops, [](LumoraBitmap *) { return 0; });
        LumoraBitmapOps_setDestroy(ops, [](LumoraBitmap *bitmap) {
          delete static_cast<AnyMode *>(LumoraBitmap_getUserData(bitmap));
          return 0;
        });
        return 0;
      },
      d);
  if (!b) delete d;
  return b;
}

// A raw netpbm image: P4 (bits, read as gray of maxval 1), P5 (gray), P6 (rgb) with their maxval.
struct Pnm {
  int channels = 0;
  int32_t width = 0, height = 0;
  int32_t maxval = 0;
  std::vector<uint16_t> samples;  // channels per pixel, rows packed
};

inline bool parsePnm(const Bytes &b, Pnm *out) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6')) return false;
  const bool bits = b[1] == '4';
  out->channels = b[1] == '6' ? 3 : 1;
  size_t i = 2;
  int64_t fields[3] = {0, 0, 1};
  for (int f = 0; f < (bits ? 2 : 3); f++) {
    int64_t &field = fields[f];
    while (i < b.size() && (isspace(b[i]) || b[i] == '#')) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') i++;
      } else {
        i++;
      }
    }
    field = 0;
    while (i < b.size() && isdigit(b[i])) field = field * 10 + (b[i++] - '0');
  }
  i++;
  out->width = int32_t(fields[0]);
  out->height = int32_t(fields[1]);
  out->maxval = int32_t(fields[2]);
  if (bits) {
    // Rows of bits, 1 for black, padded to whole bytes.
    const size_t rowBytes = (size_t(out->width) + 7) / 8;
    if (b.size() < i + rowBytes * out->height) return false;
    out->samples.clear();
    for (int32_t y = 0; y < out->height; y++) {
      for (int32_t x = 0; x < out->width; x++) {
        out->samples.push_back((b[i + y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 1);
      }
    }
    return true;
  }
  const size_t count = size_t(out->width) * out->height * out->channels;
  const size_t bytesPer = out->maxval > 255 ? 2 : 1;
  if (b.size() < i + count * bytesPer) return false;
  out->samples.resize(count);
  for (size_t k = 0; k < count; k++) {
    out->samples[k] = bytesPer == 2 ? uint16_t(b[i + 2 * k] << 8 | b[i + 2 * k + 1]) : b[i + k];
  }
  return true;
}

// A netpbm sample as an 8-bit value the way libpng reduces it: 16-bit samples keep their high
// byte, samples below 8 bits are scaled up exactly.
inline uint8_t to8(uint16_t v, int32_t maxval) {
  if (maxval == 255) return uint8_t(v);
  if (maxval == 65535) return uint8_t(v >> 8);
  return uint8_t(v * 255 / maxval);
}

inline Bytes pnmBytes(const char *magic, int32_t width, int32_t height, int32_t maxval,
                      const std::vector<uint16_t> &samples) {
  const std::string header = std::string(magic) + "\n" + std::to_string(width) + " " +
                             std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  Bytes out(header.begin(), header.end());
  for (uint16_t v : samples) {
    if (maxval > 255) out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  return out;
}

}  // namespace codectest
