// The "bmp" format without a library: uncompressed 1- to 32-bit rows through a Transformer
// (bottom-up unless the height is negative), 16-bit rows with colour masks, run-length 4- and
// 8-bit data painted straight into the bitmap; 24-bit and 8-bit gray output.
#include <cstring>

#include "lumora/bmpcodec.h"
#include "lumora/transfer.h"
#include "lumoracodecs_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace lumoracodecs::detail;

namespace {

constexpr const char *kTag = "lumora::bmp";
// What one read may decode through row buffers: the library's pixel limit.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Logs and returns -1 in one step, so a caller can write "return failure(...)". The value is
// passed even to messages that have no place for it.
int failure(const char *format, int32_t value = 0) {
  ZynLog_print(ZYN_LOG_ERROR, kTag, format, value);
  return -1;
}

// Filled by readHeader. Once that succeeds, width and height are positive and the sign of the
// stored height survives only in topDown.
struct Header {
  int32_t width = 0, height = 0;
  bool topDown = false;
  int32_t bits = 0;
  uint32_t compression = 0;
  uint32_t masks[3] = {0, 0, 0};
  // Can exceed 256, because surplus entries are counted although only the first 256 at most are
  // stored. The run-length decoder checks its indices against this count.
  int32_t paletteCount = 0;      // entries the file gave
  uint8_t palette[256][3] = {};  // red, green, blue; zero beyond the file's entries
};

// A 16-bit channel: where its mask starts and how far it is shifted up to 8 bits.
struct Channel {
  uint32_t mask;
  int shift, up;
};

// For mask 0x03E0 the lowest set bit is 5 and five bits are set, so shift is 5 and up is 3. A zero
// mask must be refused first, since the search for its lowest bit would never end. A mask of more
// than 8 bits would make up negative.
bool channelOf(uint32_t mask, Channel *c) {
  if (mask == 0) return false;
  int low = 0;
  while (!(mask >> low & 1)) low++;
  const int bits = __builtin_popcount(mask);
  if (bits > 8) return false;
  *c = Channel{mask, low, 8 - bits};
  return true;
}

// The vacated low bits stay zero: a full 5-bit value of 31 becomes 31 << 3 = 248, not 255.
inline uint8_t channel(uint32_t pixel, const Channel &c) {
  return uint8_t(((pixel & c.mask) >> c.shift) << c.up);
}

// Reads and checks both headers and the palette, then skips to the pixels.
int readHeader(ZynStream *stream, Header *h, bool keepPalette) {
  uint8_t file[14];
  // The reserved word must be zero, and so must the upper half of the pixel offset, which keeps
  // that offset below 65536. LumoraBmp_probe makes the same test.
  if (readUpTo(stream, file, 14) != 14 || file[0] != 'B' || file[1] != 'M' || le32(file + 6) != 0 ||
      le16(file + 12) != 0) {
    return -1;
  }
  const uint32_t offset = le32(file + 10);
  // Zeroed because a short header fills only part of it; the fields it lacks then read as 0, which
  // means no compression and a default palette size.
  uint8_t info[124] = {};
  if (readUpTo(stream, info, 4) != 4) return -1;
  const uint32_t size = le32(info);
  // The lower bound leaves at least one byte to read after the size field, and the upper one is
  // the capacity of info.
  if (size < 5 || size > 124) return -1;
  if (readUpTo(stream, info + 4, size - 4) != int64_t(size) - 4) return -1;
  int64_t height;
  if (size == 12) {
    // The old header: 16-bit width and height, planes, bit count.
    h->width = le16(info + 4);
    height = le16(info + 6);
    h->bits = le16(info + 10);
  } else {
    h->width = int32_t(le32(info + 4));
    height = int32_t(le32(info + 8));
    h->bits = le16(info + 14);
    h->compression = le32(info + 16);
  }
  // Widths above INT32_MAX have turned negative in the cast and fail here. INT32_MIN is refused
  // because its negation does not fit the 32-bit height.
  if (h->width <= 0 || height == 0 || height == INT32_MIN) return -1;
  h->topDown = height < 0;
  h->height = int32_t(height < 0 ? -height : height);
  if (h->compression == 3) {
    // The masks are read from bytes 40 to 51 of this header, so it must be at least 52 bytes long.
    if (size < 52) return -1;
    for (int k = 0; k < 3; k++) h->masks[k] = le32(info + 40 + 4 * k);
  }
  // Counts the file bytes consumed so far, so that the gap up to the pixel offset can be worked
  // out below.
  int64_t position = 14 + int64_t(size);
  if (h->bits <= 15) {
    const uint32_t used = le32(info + 32) & 0xFFFF;
    // A count of 0 means a full palette, for instance 256 entries at 8 bits. The 12-byte header
    // has no such field, so it takes this default too.
    const int64_t n = used ? used : int64_t(1) << h->bits;
    const int entry = size == 12 ? 3 : 4;
    const int64_t table = h->bits <= 8 ? int64_t(1) << h->bits : 0;
    for (int64_t i = 0; i < n; i++) {
      uint8_t e[4];
      if (readUpTo(stream, e, entry) != entry) return -1;
      // Entries are read even when they are not kept, because the stream has to move past them.
      // The bound on i keeps writes inside the 256 palette rows.
      if (keepPalette && i < table) {
        h->palette[i][0] = e[2];
        h->palette[i][1] = e[1];
        h->palette[i][2] = e[0];
      }
    }
    h->paletteCount = int32_t(n);
    position += n * entry;
  }
  // Pixels may not start inside the headers or the palette. With a 40-byte header and 24-bit
  // pixels the position is 54, so an offset of 54 skips nothing and one of 50 is refused.
  if (offset < position) return -1;
  const int64_t skip = int64_t(offset) - position;
  if (skip > 0 && ZynStream_skip(stream, skip) != skip) return -1;
  return 0;
}

// ---- Run-length data, painted straight into the bitmap ----

int decodeRle(ZynStream *stream, LumoraBitmap *bitmap, const Header &h) {
  // Walks two-byte records with a cursor that starts at the left of the bottom row and moves up.
  // Success needs the explicit end record; if the data stops earlier the result is -1, though
  // pixels painted until then stay in the bitmap.
  const bool four = h.bits == 4;
  int64_t x = 0, y = int64_t(h.height) - 1;
  // Both repeated and raw runs hold at most 255 pixels, of three bytes each.
  uint8_t run[255 * 3];
  // Clips to the picture: at x = 8 in a width of 10, a run of 5 paints 2 pixels. The cursor may
  // lie outside after long runs or deltas, and then nothing is painted while records are still
  // consumed.
  auto paint = [&](const uint8_t *pixels, int64_t count) {
    if (y < 0 || y >= h.height || x >= h.width || count <= 0) return;
    const int64_t n = x + count > h.width ? h.width - x : count;
    LumoraBitmap_putBGR(bitmap, pixels, int32_t(x), int32_t(y), int32_t(n), 1);
  };
  auto bgr = [&](uint8_t *out, int index) {
    out[0] = h.palette[index][2];
    out[1] = h.palette[index][1];
    out[2] = h.palette[index][0];
  };
  for (;;) {
    uint8_t record[2];
    if (readUpTo(stream, record, 2) != 2) return failure("Unexpected EOF looking for RLE chunk");
    const int count = record[0], value = record[1];
    if (count > 0) {
      if (four) {
        const int high = value >> 4, low = value & 15;
        // A run of one pixel uses only the high half of the byte, so the low half is not checked
        // then.
        if (high >= h.paletteCount || (count > 1 && low >= h.paletteCount)) {
          return failure("Color index overflow (in 4bpp)");
        }
        // In 4-bit data the two halves alternate: count 5 with value 0x12 gives indices 1, 2, 1,
        // 2, 1.
        for (int i = 0; i < count; i++) bgr(run + 3 * i, i % 2 ? low : high);
      } else {
        if (value >= h.paletteCount) return failure("Color index overflow (in 8bpp)");
        for (int i = 0; i < count; i++) bgr(run + 3 * i, value);
      }
      paint(run, count);
      x += count;
    } else if (value == 0) {
      y--;
      x = 0;
    } else if (value == 1) {
      return 0;
    } else if (value == 2) {
      uint8_t delta[2];
      if (readUpTo(stream, delta, 2) != 2) return failure("Unexpected EOF in delta record");
      x += delta[0];
      y -= delta[1];
    } else {
      const int n = value;
      // Raw data is padded to an even number of bytes: 5 pixels at 4 bits take 3 bytes and are
      // read as 4. The largest case, 255 pixels at 8 bits, takes 256 and just fills raw.
      int bytes = four ? (n + 1) / 2 : n;
      bytes += bytes & 1;
      uint8_t raw[256];
      if (readUpTo(stream, raw, bytes) != bytes) return failure("Unexpected EOF in raw record");
      for (int i = 0; i < n; i++) {
        const int index = four ? (i % 2 ? raw[i / 2] & 15 : raw[i / 2] >> 4) : raw[i];
        if (index >= h.paletteCount) return failure("Color index overflow (in raw mode)");
        bgr(run + 3 * i, index);
      }
      paint(run, n);
      x += n;
    }
  }
}

// ---- Uncompressed rows through the Transformer ----

// A row buffer from the library's allocator: a row of a wide file may not fit in memory, and
// that must fail the read rather than throw out of it.
struct RowBuffer {
  uint8_t *bytes = nullptr;
  // The memory starts zeroed, which LumoraBmp_write relies on for header fields it does not set
  // and for row padding. A failed allocation leaves data() null, so callers test it before use.
  explicit RowBuffer(int64_t size)
      : bytes(static_cast<uint8_t *>(ZynMem_calloc(1, uint64_t(size)))) {}
  ~RowBuffer() { ZynMem_free(bytes); }
  RowBuffer(const RowBuffer &) = delete;
  RowBuffer &operator=(const RowBuffer &) = delete;
  uint8_t *data() const { return bytes; }
};

// Converts rows in file order to red-first pixels and pushes them one at a time; the Transformer
// has been told beforehand whether they run bottom-up. Each pixel takes 4 bytes at 32 bits and 3
// otherwise, which must match the colour mode set in LumoraBmp_read.
int decodeRows(ZynStream *stream, const Header &h, Transformer *t) {
  // File rows are padded to whole 4-byte units: 5 pixels of 24 bits are 15 bytes and give a stride
  // of 16.
  const int64_t stride = ((int64_t(h.width) * h.bits + 31) / 32) * 4;
  RowBuffer in(stride), out(int64_t(h.width) * 4);
  if (!in.data() || !out.data()) return -1;
  Channel c[3];
  if (h.bits == 16) {
    // Without masks in the file, 16-bit pixels are read as 5 bits each of red, green and blue.
    const uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    for (int k = 0; k < 3; k++) {
      if (!channelOf(h.compression == 3 ? h.masks[k] : masks[k], &c[k])) return -1;
    }
  }
  const char *eof = h.bits == 1    ? "Unexpected EOF in 1bpp scanline"
                    : h.bits == 4  ? "Unexpected EOF in 4bpp scanline"
                    : h.bits == 8  ? "Unexpected EOF in 8bpp scanline (y=%d)"
                    : h.bits == 16 ? "Unexpected EOF in 16bpp scanline"
                    : h.bits == 24 ? "Unexpected EOF in 24bpp scanline"
                                   : "Unexpected EOF in 32bpp scanline";
  for (int32_t y = 0; y < h.height; y++) {
    if (readUpTo(stream, in.data(), stride) != stride) return failure(eof, y);
    const uint8_t *s = in.data();
    uint8_t *d = out.data();
    for (int32_t x = 0; x < h.width; x++) {
      switch (h.bits) {
        case 1:
        case 4:
        case 8: {
          // The leftmost pixel sits in the highest bits of its byte. The index stays below 256 and
          // is not compared with paletteCount, so one past the file's entries gives black.
          const int index = h.bits == 8   ? s[x]
                            : h.bits == 4 ? (x % 2 ? s[x / 2] & 15 : s[x / 2] >> 4)
                                          : (s[x / 8] >> (7 - x % 8)) & 1;
          memcpy(d, h.palette[index], 3);
          d += 3;
          break;
        }
        case 16: {
          const uint32_t p = le16(s + 2 * x);
          for (int k = 0; k < 3; k++) *d++ = channel(p, c[k]);
          break;
        }
        case 24:
          d[0] = s[3 * x + 2];
          d[1] = s[3 * x + 1];
          d[2] = s[3 * x];
          d += 3;
          break;
        default:
          d[0] = s[4 * x + 2];
          d[1] = s[4 * x + 1];
          d[2] = s[4 * x];
          // Ordinary 32-bit rows pad their fourth byte; with masks it is alpha.
          d[3] = h.compression == 3 ? s[4 * x + 3] : 255;
          d += 4;
      }
    }
    if (Transformer_pushLine(t, out.data()) != 0) return failure("failed to push scanline %d", y);
  }
  return 0;
}

// Releases the Transformer on the early error returns of LumoraBmp_read.
struct Reader {
  Transformer *t = nullptr;
  ~Reader() { Transformer_release(t); }
};

// Every other compression value takes the run-length path, which LumoraBmp_read admits only for 4
// and 8 bits.
bool uncompressed(const Header &h) { return h.compression == 0 || h.compression == 3; }

}  // namespace

extern "C" {

LumoraFormat *LumoraBmp_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "bmp");
  LumoraFormat_setProbe(f, LumoraBmp_probe);
  LumoraFormat_setReader(f, LumoraBmp_read);
  LumoraFormat_setWriter(f, LumoraBmp_write);
  return f;
}

int LumoraBmp_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t h[14];
  return peek(stream, h, 14) == 14 && h[0] == 'B' && h[1] == 'M' && le32(h + 6) == 0 &&
                 le16(h + 12) == 0
             ? 1
             : 0;
}

// Validates the header first, then lets placePicture size the bitmap, and only then touches pixel
// data: run-length files go to decodeRle, all others through a Transformer to decodeRows.
int LumoraBmp_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  const LumoraFormatOptions *options = LumoraDecoderState_getOptions(state);
  if (!options || !ZynStream_isReadable(stream)) return -1;
  Header h;
  // The palette is stored only when pixels will be decoded, not for a missing bitmap or one
  // without storage.
  if (readHeader(stream, &h, bitmap && !LumoraBitmap_hasNoStorage(bitmap)) != 0) return -1;
  const bool known =
      h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32;
  if (uncompressed(h) && !known) return failure("Unsupported depth %d", h.bits);
  if (!uncompressed(h) && h.bits != 4 && h.bits != 8) {
    return failure("Unsupported depth %d in RLE mode (should be 4 or 8)", h.bits);
  }
  // The product is taken in 64 bits. 16384 by 16384 is exactly the limit and passes; the check
  // also applies when only the size is wanted.
  if (int64_t(h.width) * h.height > kMaxPixels) return -1;
  LumoraIntRect source{}, destination{};
  const int placed = placePicture(bitmap, state, h.width, h.height, &source, &destination);
  // Negative is a failure, positive means that sizing was all there was to do, and 0 means the
  // pixels are still to be decoded.
  if (placed < 0) return -1;
  if (placed > 0) return LumoraBitmap_getVisibleHeight(bitmap);
  if (!uncompressed(h)) {
    if (decodeRle(stream, bitmap, h) != 0) return -1;
    return LumoraBitmap_getVisibleHeight(bitmap);
  }
  Reader r;
  r.t = Transformer_new();
  if (!r.t) return -1;
  Transformer_setColorModes(r.t, h.bits == 32 ? LUMORA_MODE_RGBA : LUMORA_MODE_RGB,
                            LUMORA_MODE_RGBA);
  Transformer_setGeometry(r.t, h.width, h.height, destination.width, destination.height);
  Transformer_setViewport(r.t, source.x, source.y, source.width, source.height);
  Transformer_setTarget(r.t, bitmap, destination.x, destination.y);
  if (!h.topDown) Transformer_setBottomUp(r.t, 1);
  applyOptions(r.t, options);
  if (decodeRows(stream, h, r.t) != 0) return -1;
  Transformer_release(r.t);
  // Cleared so that the Reader's destructor does not release it a second time.
  r.t = nullptr;
  return LumoraBitmap_getVisibleHeight(bitmap);
}

// The options are ignored. Rows go out last one first, matching the positive height in the header.
// A failure midway returns -1 with part of the file already written.
int LumoraBmp_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *) {
  const bool gray = LumoraBitmap_getColorMode(bitmap) == LUMORA_MODE_GRAY;
  const int64_t width = LumoraBitmap_getVisibleWidth(bitmap);
  const int64_t height = LumoraBitmap_getVisibleHeight(bitmap);
  if (width <= 0 || height <= 0) return -1;
  const int64_t rowBytes = width * (gray ? 1 : 3), stride = (rowBytes + 3) / 4 * 4;
  // 54 bytes are the 14-byte file header and the 40-byte info header; gray adds 256 palette
  // entries of 4 bytes, making 1078.
  const int64_t headerBytes = gray ? 1078 : 54, data = stride * height;
  // The total has to fit the 32-bit file size field.
  if (headerBytes + data > int64_t(UINT32_MAX)) return -1;
  RowBuffer header(headerBytes), row(stride);
  if (!header.data() || !row.data()) return -1;
  uint8_t *p = header.data();
  p[0] = 'B';
  p[1] = 'M';
  putLe32(p + 2, uint32_t(headerBytes + data));
  putLe32(p + 10, uint32_t(headerBytes));
  putLe32(p + 14, 40);
  putLe32(p + 18, uint32_t(width));
  putLe32(p + 22, uint32_t(height));
  putLe16(p + 26, 1);
  putLe16(p + 28, gray ? 8 : 24);
  putLe32(p + 34, uint32_t(data));
  putLe32(p + 38, 2925);
  putLe32(p + 42, 2925);
  if (gray) {
    putLe32(p + 46, 256);
    putLe32(p + 50, 256);
    for (int i = 0; i < 256; i++) memset(p + 54 + 4 * i, i, 3);
  }
  if (ZynStream_write(stream, p, headerBytes) != headerBytes) return -1;
  int rc = 0;
  if (gray) {
    if (LumoraBitmap_lock(bitmap) != 0) return -1;
    const uint8_t *pixels = LumoraBitmap_getPixelData(bitmap);
    const int64_t pitch = LumoraBitmap_getPitch(bitmap);
    // From here until the unlock, errors are recorded in rc instead of returned, so that the
    // bitmap is not left locked. The copy into row supplies the zero padding up to the stride.
    for (int64_t y = height - 1; pixels && rc == 0 && y >= 0; y--) {
      memcpy(row.data(), pixels + y * pitch, size_t(rowBytes));
      if (ZynStream_write(stream, row.data(), stride) != stride) rc = -1;
    }
    if (!pixels) rc = -1;
    LumoraBitmap_unlock(bitmap);
  } else {
    for (int64_t y = height - 1; rc == 0 && y >= 0; y--) {
      if (LumoraBitmap_getBGR(bitmap, row.data(), 0, int32_t(y), int32_t(width), 1) != 0 ||
          ZynStream_write(stream, row.data(), stride) != stride) {
        rc = -1;
      }
    }
  }
  // A failed flush turns an otherwise complete write into a failure.
  if (ZynStream_flush(stream) != 0) rc = -1;
  return rc;
}

}  // extern "C"
