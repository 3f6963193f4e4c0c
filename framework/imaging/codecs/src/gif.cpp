// The "gif" format without a library: the first image of a GIF87a or GIF89a file painted at its
// offset into a bitmap the size of the logical screen, through one row buffer, with local or
// global colours, the graphic control's transparent index and interlaced row order.
#include <cstring>
#include <memory>

#include "lumora/gifcodec.h"
#include "lumora/resample.h"
#include "lumoracodecs_internal.h"
#include "zynsal/log.h"

using namespace lumoracodecs::detail;

namespace {

constexpr const char *kTag = "lumora::gif";
// Codes are at most 12 bits wide in a growing table, so 4096 entries cover codes 0 to 4095.
constexpr int kMaxCodes = 4096;

// Decoder state kept between single-pixel calls. Codes below clear are plain values; from end + 1
// up to next they are table entries, each meaning the string of its prefix code followed by its
// suffix value. When next reaches limit, codes become one bit wider.
struct Lzw {
  int minimum = 0, size = 0, clear = 0, end = 0, next = 0, limit = 0;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];
  int depth = 0;
  // -1 means that no code has been seen since the last clear, so there is no string to extend yet.
  int previous = -1;
  uint8_t first = 0;
  // The data sub-blocks, read bit by bit, least significant first.
  uint8_t block[255];
  // Equal values mean the current sub-block is used up and nextCode must load another.
  int blockLength = 0, blockAt = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  bool terminated = false;
};

struct Context {
  ZynStream *stream = nullptr;
  int32_t width = 0, height = 0;
  uint8_t global[256][4] = {}, local[256][4] = {};
  int globalSize = 0, localSize = 0, background = 0;
  // -1 matches no pixel value, so without a graphic control every pixel is opaque.
  int transparent = -1;
  int images = 0;
  std::unique_ptr<uint8_t[]> row;
  Lzw lzw;
};

bool readByte(ZynStream *s, uint8_t *b) { return readUpTo(s, b, 1) == 1; }

bool readTable(ZynStream *s, uint8_t (*table)[4], int count) {
  // 768 bytes hold the largest table, 256 colours of 3 bytes; callers compute count as 2 << (0 to
  // 7), which stays within that.
  uint8_t rgb[768];
  if (readUpTo(s, rgb, count * 3) != count * 3) return false;
  for (int i = 0; i < count; i++) {
    table[i][0] = rgb[3 * i];
    table[i][1] = rgb[3 * i + 1];
    table[i][2] = rgb[3 * i + 2];
    table[i][3] = 255;
  }
  return true;
}

// Skips sub-blocks up to the terminator; false when the data ends first.
bool skipBlocks(ZynStream *s) {
  for (;;) {
    uint8_t n = 0;
    if (!readByte(s, &n)) return false;
    if (n == 0) return true;
    if (ZynStream_skip(s, n) != n) return false;
  }
}

// The next code, or -1 when the data has ended.
int nextCode(Context &c) {
  Lzw &z = c.lzw;
  // Bytes are added above the bits still waiting. With 3 bits left and 9-bit codes, one more byte
  // gives 11 bits, the low 9 are the code and 2 stay for the next call. The buffer holds 20 bits
  // at most, so 32 are enough.
  while (z.bitCount < z.size) {
    if (z.blockAt == z.blockLength) {
      if (z.terminated) return -1;
      uint8_t n = 0;
      if (!readByte(c.stream, &n)) return -1;
      if (n == 0) {
        // Remembered so that a later call does not read beyond the terminator into the next block
        // of the file.
        z.terminated = true;
        return -1;
      }
      if (readUpTo(c.stream, z.block, n) != n) return -1;
      z.blockLength = n;
      z.blockAt = 0;
    }
    z.bits |= uint32_t(z.block[z.blockAt++]) << z.bitCount;
    z.bitCount += 8;
  }
  const int code = int(z.bits & ((1u << z.size) - 1));
  z.bits >>= z.size;
  z.bitCount -= z.size;
  return code;
}

// With a minimum of 8, clear is 256 and end is 257, so codes start 9 bits wide, the first free
// entry is 258 and the width grows when next reaches 512. Old table entries need no wiping,
// because codes above next are refused.
void resetTable(Lzw &z) {
  z.size = z.minimum + 1;
  z.next = z.end + 1;
  z.limit = 1 << z.size;
  z.previous = -1;
}

// The next pixel value, or -1 on any LZW failure or the end of the data.
int nextPixel(Context &c) {
  Lzw &z = c.lzw;
  // A code can stand for many pixels. Those left from the last code are handed out before another
  // code is read.
  if (z.depth > 0) return z.stack[--z.depth];
  for (;;) {
    int code = nextCode(c);
    if (code < 0 || code == z.end) return -1;
    if (code == z.clear) {
      resetTable(z);
      continue;
    }
    if (z.previous < 0) {
      // The first code after a clear is a plain value.
      if (code >= z.clear) return -1;
      z.previous = code;
      z.first = uint8_t(code);
      return code;
    }
    // A code may be at most the next free one (the KwKwK case); anything above is refused.
    if (code > z.next || (code == z.next && z.next >= kMaxCodes)) return -1;
    const int incoming = code;
    // This code names the entry about to be created: the previous string plus that string's own
    // first value. If the previous string was 5 7, the result is 5 7 5, so the final 5 goes on the
    // stack first and the previous code is expanded above it.
    if (code == z.next) {
      z.stack[z.depth++] = z.first;
      code = z.previous;
    }
    int guard = 0;
    // Following prefixes yields the string from its last value to its first, and the stack turns
    // it round. The limits keep a chain from overrunning the stack.
    while (code >= z.clear) {
      if (code >= z.next || ++guard > kMaxCodes || z.depth >= kMaxCodes) return -1;
      z.stack[z.depth++] = z.suffix[code];
      code = z.prefix[code];
    }
    z.first = uint8_t(code);
    z.stack[z.depth++] = z.first;
    // The new entry is the previous string plus the first value of this one. Once 4096 entries
    // exist nothing is added until a clear code, and the width stays put.
    if (z.next < kMaxCodes) {
      z.prefix[z.next] = uint16_t(z.previous);
      z.suffix[z.next] = z.first;
      z.next++;
      if (z.next >= z.limit && z.size < 12) {
        z.size++;
        z.limit = 1 << z.size;
      }
    }
    // The code as it was read, since the loop above has reduced code to a plain value.
    z.previous = incoming;
    return z.stack[--z.depth];
  }
}

int paintImage(Context &c, LumoraBitmap *bitmap, bool first) {
  uint8_t d[9];
  if (readUpTo(c.stream, d, 9) != 9) return -1;
  const int32_t left = le16(d), top = le16(d + 2), width = le16(d + 4), height = le16(d + 6);
  const int flags = d[8];
  // The image must lie wholly inside the logical screen. Both the shared row buffer, which is one
  // screen row wide, and the target address rely on this.
  if (width == 0 || height == 0 || left >= c.width || top >= c.height || left + width > c.width ||
      top + height > c.height) {
    return -1;
  }
  uint8_t(*table)[4] = c.global;
  int tableSize = c.globalSize;
  if (flags & 0x80) {
    // The low three bits give the table size: 0 means 2 colours, 7 means 256.
    c.localSize = 2 << (flags & 7);
    if (!readTable(c.stream, c.local, c.localSize)) return -1;
    table = c.local;
    tableSize = c.localSize;
  }
  if (tableSize == 0) return -1;
  uint8_t m = 0;
  // A minimum of 12 puts the first free code at 4098, past the table, so no entry is ever added
  // and just plain values, clear and end are accepted.
  if (!readByte(c.stream, &m) || m < 1 || m > 12) return -1;
  Lzw &z = c.lzw;
  // Starts from nothing, so bits, sub-block bytes and pending pixels of an earlier image cannot
  // leak into this one.
  z = Lzw{};
  z.minimum = m;
  z.clear = 1 << m;
  z.end = z.clear + 1;
  resetTable(z);

  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  uint8_t *pixels = LumoraBitmap_getBuffer(bitmap);
  const int32_t pitch = LumoraBitmap_getPitch(bitmap);
  const LumoraColorMode mode = LumoraBitmap_getColorMode(bitmap);
  const int32_t bpp = LumoraColorMode_bytesPerPixel(mode);
  if (!pixels) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "failed to get reference to pixel buffer");
    LumoraBitmap_unlock(bitmap);
    return -1;
  }
  // Stays fully transparent when there is no global table, or when the background index is 0 or
  // outside that table.
  uint8_t backgroundColour[4] = {0, 0, 0, 0};
  if (c.globalSize > 0 && c.background != 0 && c.background < c.globalSize) {
    memcpy(backgroundColour, c.global[c.background], 4);
  }
  uint8_t *row = c.row.get();
  // Interlaced rows come in four passes.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const bool interlaced = flags & 0x40;
  int pass = 0, y = 0;
  int rc = 1;
  for (int32_t n = 0; n < height && rc == 1; n++) {
    uint8_t *target = pixels + int64_t(top + y) * pitch + int64_t(left) * bpp;
    // Rows of an rgba bitmap are copied as they are; other modes are converted.
    const bool rgba = mode == LUMORA_MODE_RGBA;
    // Later images are drawn over earlier ones: the row is loaded with the present pixels first,
    // so transparent pixels leave them unchanged.
    if (!first) {
      if (rgba) {
        memcpy(row, target, size_t(width) * 4);
      } else {
        LumoraColorSpace_convertRow(row, width, LUMORA_MODE_RGBA, target, width, mode);
      }
    }
    for (int32_t x = 0; x < width; x++) {
      const int v = nextPixel(c);
      // A value the colour table does not cover fails the image, just as damaged or missing data
      // does.
      if (v < 0 || v >= tableSize) {
        rc = -1;
        break;
      }
      uint8_t *p = row + 4 * x;
      if (v == c.transparent) {
        if (first) memcpy(p, backgroundColour, 4);
      } else {
        memcpy(p, table[v], 4);
      }
    }
    if (rc != 1) break;
    if (rgba) {
      memcpy(target, row, size_t(width) * 4);
    } else {
      LumoraColorSpace_convertRow(target, width, mode, row, width, LUMORA_MODE_RGBA);
    }
    // For a height of 10 the rows arrive as 0 8, 4, 2 6, 1 3 5 7 9. The inner loop may pass over
    // several passes at once: with a height of 3, pass two would start at row 4, so the order is
    // 0, 2, 1.
    if (interlaced) {
      y += kStep[pass];
      while (pass < 3 && y >= height) {
        pass++;
        y = kStart[pass];
      }
    } else {
      y++;
    }
  }
  // Reached after success and failure alike. Rows finished before a failure remain in the bitmap.
  LumoraBitmap_unlock(bitmap);
  if (rc == 1) c.images++;
  return rc;
}

// Paints the next image: 1 after one, 0 at the trailer, -1 on failure.
int decode(Context &c, LumoraBitmap *bitmap, bool first) {
  if (LumoraBitmap_getVisibleWidth(bitmap) != c.width ||
      LumoraBitmap_getVisibleHeight(bitmap) != c.height) {
    if (LumoraBitmap_resize(bitmap, c.width, c.height) != 0) return -1;
  }
  // Walks the blocks until an image descriptor (0x2C) or the trailer (0x3B). Extensions start with
  // 0x21, and any other byte is passed over.
  for (;;) {
    uint8_t b = 0;
    if (!readByte(c.stream, &b)) return -1;
    if (b == 0x3B) return 0;
    if (b == 0x21) {
      uint8_t label = 0;
      if (!readByte(c.stream, &label)) return -1;
      if (label == 0xF9) {
        uint8_t n = 0, data[255];
        if (!readByte(c.stream, &n) || readUpTo(c.stream, data, n) != n) return -1;
        // The lowest flag bit says whether the fourth byte is a valid transparent index.
        if (n >= 4 && (data[0] & 1)) c.transparent = data[3];
        // A length of 0 was already the terminator; skipping further would swallow the block that
        // follows.
        if (n > 0 && !skipBlocks(c.stream)) return -1;
      } else if (!skipBlocks(c.stream)) {
        return -1;
      }
    } else if (b == 0x2C) {
      return paintImage(c, bitmap, first);
    }
  }
}

}  // namespace

extern "C" {

LumoraFormat *LumoraGif_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "gif");
  LumoraFormat_setProbe(f, LumoraGif_probe);
  LumoraFormat_setReader(f, LumoraGif_read);
  return f;
}

int LumoraGif_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t h[10];
  // All ten bytes up to the end of the screen size must be there, not just the signature, and they
  // are put back for the reader.
  return peek(stream, h, 10) == 10 && (memcmp(h, "GIF87a", 6) == 0 || memcmp(h, "GIF89a", 6) == 0)
             ? 1
             : 0;
}

int LumoraGif_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (!state || !LumoraDecoderState_getOptions(state) || !ZynStream_isReadable(stream)) return -1;
  uint8_t h[10];
  if (readUpTo(stream, h, 10) != 10 ||
      (memcmp(h, "GIF87a", 6) != 0 && memcmp(h, "GIF89a", 6) != 0)) {
    return -1;
  }
  const int32_t width = le16(h + 6), height = le16(h + 8);
  if (width == 0 || height == 0) return -1;
  LumoraDecoderState_setSize(state, float(width), float(height));
  if (LumoraDecoderState_notifySize(state) != 0) return -1;
  if (LumoraBitmap_resize(bitmap, width, height) != 0) return -1;
  // Without storage only the size was wanted, so the colour tables and image data are left unread.
  if (LumoraBitmap_hasNoStorage(bitmap)) return height;
  auto c = std::make_unique<Context>();
  c->stream = stream;
  c->width = width;
  c->height = height;
  // Flags, background index and pixel aspect ratio; the last is not used.
  uint8_t rest[3];
  if (readUpTo(stream, rest, 3) != 3) return -1;
  c->background = rest[1];
  if (rest[0] & 0x80) {
    c->globalSize = 2 << (rest[0] & 7);
    if (!readTable(stream, c->global, c->globalSize)) return -1;
  }
  // One row as wide as the screen serves any image, since paintImage refuses wider ones. The
  // nothrow form turns a lack of memory into -1.
  c->row.reset(new (std::nothrow) uint8_t[size_t(width) * 4]);
  if (!c->row) return -1;
  int rc = decode(*c, bitmap, true);
  while (rc == 0) rc = decode(*c, bitmap, false);
  return rc == 1 ? height : -1;
}

}  // extern "C"
