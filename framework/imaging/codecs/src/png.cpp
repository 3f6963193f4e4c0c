// The "png" format over libpng. Every colour type and depth is normalised by libpng into 8-bit
// rgba rows, which are read in bands of at most 2 MiB (interlaced images whole) and pushed through
// a Transformer into the bitmap. libpng reports errors by a long jump: everything a read or write
// allocates hangs off one record that the function holding the jump point frees.
#include "lumora/pngcodec.h"

#include <png.h>

#include <csetjmp>

#include "lumora/colorspace.h"
#include "lumoracodecs_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace lumoracodecs::detail;

namespace {

// Turns PNG streams into bitmap pixels and bitmaps into PNG streams. A read peeks at the header
// for the size, places the picture, and only then creates the libpng objects; rows then go from
// libpng through the Transformer into the bitmap. A write locks the bitmap, decides whether libpng
// can take its rows directly or needs them converted one at a time, and then encodes. In both
// directions the jump point is set before the row function runs, and the destructor of the record
// cleans up after success and failure alike.
constexpr const char *kTag = "lumora::png";
// The 8-byte signature, the length and name of the first chunk (4 bytes each) and the 13 data
// bytes of IHDR: 8 + 8 + 13 = 29.
constexpr int64_t kHeaderBytes = 29;
constexpr int64_t kBandBytes = 2097152;
// An interlaced picture is assembled whole before its rows are pushed; beyond the library's pixel
// limit that buffer is refused rather than attempted.
constexpr int64_t kMaxInterlacedPixels = int64_t(1) << 28;

// Needs kHeaderBytes bytes at h. Width is at offset 16 and height at 20, both big-endian; a zero
// in either is refused, so callers can count on at least 1.
bool headerOk(const uint8_t *h) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return memcmp(h, kSignature, 8) == 0 && memcmp(h + 12, "IHDR", 4) == 0 && be32(h + 16) != 0 &&
         be32(h + 20) != 0;
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in decode or
// LumoraPng_write and skips the frames between, so anything decodeRows or encodeRows allocates
// must be recorded in Reader or Writer, never held only in a local.
void onError(png_structp png, png_const_charp message) {
  if (message && *message) ZynLog_print(ZYN_LOG_DEBUG, kTag, "PNG decode error: %s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

png_voidp onAlloc(png_structp, png_alloc_size_t size) { return ZynMem_alloc(size); }

void onFree(png_structp, png_voidp block) { ZynMem_free(block); }

// ---- Reading ----

struct Reader {
  ZynStream *stream = nullptr;
  LumoraBitmap *bitmap = nullptr;
  LumoraFormatOptions *options = nullptr;
  int32_t width = 0, height = 0;
  LumoraIntRect source{}, destination{};
  png_structp png = nullptr;
  png_infop info = nullptr;
  Transformer *transformer = nullptr;
  uint8_t *band = nullptr;
  png_bytep *rows = nullptr;

  ~Reader() {
    // With a null png pointer libpng returns at once, so this also covers a read that ended before
    // the structs were made.
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    Transformer_release(transformer);
    ZynMem_free(band);
    ZynMem_free(rows);
  }
};

void readData(png_structp png, png_bytep out, size_t count) {
  auto *r = static_cast<Reader *>(png_get_io_ptr(png));
  // libpng's read callback cannot report a short count, so a truncated stream has to leave through
  // png_error.
  if (readUpTo(r->stream, out, int64_t(count)) != int64_t(count)) png_error(png, "Read Error");
}

// The part of a read that runs under the jump point; a library error leaves it at any call.
__attribute__((noinline)) void decodeRows(Reader &r) {
  png_structp png = r.png;
  png_set_read_fn(png, &r, readData);
  png_read_info(png, r.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, r.info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  // Placement was worked out from the peeked header, while libpng has parsed the stream again:
  // both must agree on the size before buffers and geometry are built on it.
  if (int64_t(w) != r.width || int64_t(h) != r.height) png_error(png, "header changed");
  // The transforms are chosen from the type and depth in the file, and must be set before
  // png_read_update_info applies them to the row layout.
  if (depth < 8) png_set_packing(png);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    // Unpacking alone would keep the small sample values. This scales them to the full range: a
    // 1-bit 1 becomes 255, a 4-bit 8 becomes 136.
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  }
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Gives opaque pixels an alpha of 255 after blue. Rows that already carry alpha, from the file
  // or from tRNS, get no extra byte from libpng, so the result is four channels either way.
  if (type != PNG_COLOR_TYPE_RGB_ALPHA) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, r.info);
  png_get_IHDR(png, r.info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  const uint64_t libraryRowBytes = png_get_rowbytes(png, r.info);
  // The Transformer is told that rows are 8-bit RGBA, so any other layout must stop here, before a
  // row is read.
  if (depth != 8 || png_get_channels(png, r.info) != 4 ||
      libraryRowBytes < uint64_t(r.width) * 4) {
    png_error(png, "unexpected row format");
  }

  // Rounds the row up to a multiple of 8 bytes: a width of 3 needs 12 bytes and gets 16.
  const int64_t rowBytes = int64_t((libraryRowBytes + 7) & ~uint64_t(7));
  int64_t bandRows = r.height;
  if (passes == 1) {
    // A width of 1000 gives rows of 4000 bytes and bands of 2097152 / 4000 = 524 rows. A row
    // longer than the band limit gives 0, which is raised to 1 below.
    bandRows = kBandBytes / rowBytes;
    if (bandRows > r.height) bandRows = r.height;
    if (bandRows < 1) bandRows = 1;
  } else if (int64_t(r.width) * r.height > kMaxInterlacedPixels) {
    png_error(png, "interlaced image too large");
  }
  // Stored in r at once, so that ~Reader frees them if a later libpng call jumps out.
  r.band = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(bandRows) * uint64_t(rowBytes)));
  r.rows = static_cast<png_bytep *>(ZynMem_alloc(uint64_t(bandRows) * sizeof(png_bytep)));
  r.transformer = Transformer_new();
  if (!r.band || !r.rows || !r.transformer) png_error(png, "out of memory");
  for (int64_t i = 0; i < bandRows; i++) r.rows[i] = r.band + i * rowBytes;

  Transformer *t = r.transformer;
  Transformer_setColorModes(t, LUMORA_MODE_RGBA, LUMORA_MODE_RGBA);
  Transformer_setGeometry(t, r.width, r.height, r.destination.width, r.destination.height);
  Transformer_setViewport(t, r.source.x, r.source.y, r.source.width, r.source.height);
  Transformer_setTarget(t, r.bitmap, r.destination.x, r.destination.y);
  applyOptions(t, r.options);

  for (int pass = 0; pass < passes; pass++) {
    // For an interlaced image bandRows is the full height, so this runs once per pass and each
    // pass adds pixels to the same rows. A smaller band, reused within a pass, would overwrite
    // what earlier passes left.
    for (int64_t y = 0; y < r.height; y += bandRows) {
      const int64_t n = r.height - y < bandRows ? r.height - y : bandRows;
      png_read_rows(png, r.rows, nullptr, png_uint_32(n));
      // Rows are complete only in the last pass; pushing them earlier would also feed the
      // Transformer each line several times.
      if (pass != passes - 1) continue;
      for (int64_t i = 0; i < n; i++) {
        if (Transformer_pushLine(t, r.rows[i]) != 0) png_error(png, "push failed");
      }
    }
  }
  // Reads on to the end chunk, so a stream cut off after the pixels still fails, although the
  // bitmap has been drawn by then.
  png_read_end(png, nullptr);
}

int decode(Reader &r, LumoraDecoderState *state) {
  r.options = LumoraDecoderState_getOptions(state);
  if (!r.options) return -1;
  uint8_t head[kHeaderBytes];
  // The peek leaves the stream at the signature, which libpng reads again for itself.
  if (peek(r.stream, head, kHeaderBytes) != kHeaderBytes || !headerOk(head)) return -1;
  const uint32_t w = be32(head + 16), h = be32(head + 20);
  if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return -1;
  r.width = int32_t(w);
  r.height = int32_t(h);
  const int placed = placePicture(r.bitmap, state, r.width, r.height, &r.source, &r.destination);
  if (placed < 0) return -1;
  if (placed > 0) return LumoraBitmap_getVisibleHeight(r.bitmap);
  // An empty source or destination is a success with nothing to draw, and needs no libpng objects.
  if (LumoraIntRect_isEmpty(&r.source) || LumoraIntRect_isEmpty(&r.destination)) return r.height;

  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning, nullptr,
                                   onAlloc, onFree);
  if (!r.png) return -1;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return -1;
  // An error inside decodeRows comes back here with 1. r lives in the caller's frame, so whatever
  // decodeRows stored in it is intact when ~Reader runs.
  if (setjmp(png_jmpbuf(r.png))) return -1;
  decodeRows(r);
  return r.height;
}

// ---- Writing ----

struct Writer {
  ZynStream *stream = nullptr;
  LumoraBitmap *bitmap = nullptr;
  // Set only after the lock succeeded, so the destructor does not unlock a bitmap that was never
  // locked.
  bool locked = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t *scratch = nullptr;
  // Non-null also means that the image is written interlaced.
  png_bytep *rows = nullptr;
  int32_t width = 0, height = 0, pitch = 0;
  // The bitmap's own layout and the layout libpng receives; when they differ, each row is
  // converted through scratch.
  LumoraColorMode mode = 0, handOver = 0;
  int colorType = 0;
  const uint8_t *pixels = nullptr;
  uint32_t background = 0;

  ~Writer() {
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (locked) LumoraBitmap_unlock(bitmap);
    ZynMem_free(scratch);
    ZynMem_free(rows);
  }
};

void writeData(png_structp png, png_bytep data, size_t count) {
  auto *w = static_cast<Writer *>(png_get_io_ptr(png));
  if (ZynStream_write(w->stream, data, int64_t(count)) != int64_t(count)) {
    png_error(png, "Write Error");
  }
}

// The stream is flushed by whoever saves; libpng's default would treat the stream as a FILE.
void flushData(png_structp) {}

__attribute__((noinline)) void encodeRows(Writer &w) {
  png_structp png = w.png;
  png_set_IHDR(png, w.info, png_uint_32(w.width), png_uint_32(w.height), 8, w.colorType,
               w.rows ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, w.info);
  if (w.rows) {
    const int passes = png_set_interlace_handling(png);
    // Every pass walks all the rows again, so interlacing needs the whole picture in memory in its
    // final layout.
    for (int pass = 0; pass < passes; pass++) png_write_rows(png, w.rows, png_uint_32(w.height));
  } else {
    for (int32_t y = 0; y < w.height; y++) {
      const uint8_t *row = w.pixels + int64_t(y) * w.pitch;
      if (w.scratch) {
        // scratch holds a single row and is overwritten for the next one, which works because
        // libpng has finished with a row when png_write_row returns.
        if (LumoraColorSpace_convertPixels(w.scratch, w.handOver, row, w.mode, w.width,
                                           reinterpret_cast<const uint8_t *>(&w.background)) !=
            0) {
          png_error(png, "row conversion failed");
        }
        row = w.scratch;
      }
      png_write_row(png, const_cast<png_bytep>(row));
    }
  }
  png_write_end(png, w.info);
}

}  // namespace

LumoraFormat *LumoraPng_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "png");
  LumoraFormat_setProbe(f, LumoraPng_probe);
  LumoraFormat_setReader(f, LumoraPng_read);
  LumoraFormat_setWriter(f, LumoraPng_write);
  return f;
}

int LumoraPng_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t head[kHeaderBytes];
  return peek(stream, head, kHeaderBytes) == kHeaderBytes && headerOk(head) ? 1 : 0;
}

int LumoraPng_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (!ZynStream_isReadable(stream) || !bitmap) return -1;
  Reader r;
  r.stream = stream;
  r.bitmap = bitmap;
  return decode(r, state);
}

int LumoraPng_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options) {
  Writer w;
  w.stream = stream;
  w.bitmap = bitmap;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning, nullptr,
                                    onAlloc, onFree);
  if (!w.png) return -1;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return -1;
  png_set_write_fn(w.png, &w, writeData, flushData);
  const int32_t progressive = LumoraFormatOptions_getProgressive(options);

  const int locked = LumoraBitmap_lock(bitmap);
  if (locked != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to lock bitmap");
    // Passes on the lock's own code, where the other failures return -1.
    return locked;
  }
  w.locked = true;
  w.width = LumoraBitmap_getVisibleWidth(bitmap);
  w.height = LumoraBitmap_getVisibleHeight(bitmap);
  w.mode = LumoraBitmap_getColorMode(bitmap);
  w.pitch = LumoraBitmap_getPitch(bitmap);
  w.pixels = LumoraBitmap_getBuffer(bitmap);
  w.background = LumoraBitmap_getBackground(bitmap);
  if (!w.pixels) return -1;
  switch (w.mode) {
    case LUMORA_MODE_GRAY:
      w.colorType = PNG_COLOR_TYPE_GRAY;
      w.handOver = LUMORA_MODE_GRAY;
      break;
    case LUMORA_MODE_GRAY_ALPHA:
      w.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
      w.handOver = LUMORA_MODE_GRAY_ALPHA;
      break;
    default:
      // Other modes are reduced to two layouts: those with alpha become RGBA, the rest RGB.
      if (w.mode == LUMORA_MODE_RGBA || LumoraColorMode_hasAlpha(w.mode)) {
        w.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        w.handOver = LUMORA_MODE_RGBA;
      } else {
        w.colorType = PNG_COLOR_TYPE_RGB;
        w.handOver = LUMORA_MODE_RGB;
      }
  }
  if (w.width > 0 && w.height > 0) {
    // Interlacing happens only when the rows can be handed over as they are; a mode that needs
    // conversion is written without it. If the row table cannot be allocated, w.rows stays null
    // and the image is written row by row instead.
    if (progressive > 0 && w.handOver == w.mode) {
      w.rows = static_cast<png_bytep *>(ZynMem_alloc(uint64_t(w.height) * sizeof(png_bytep)));
      for (int32_t y = 0; w.rows && y < w.height; y++) {
        w.rows[y] = const_cast<png_bytep>(w.pixels + int64_t(y) * w.pitch);
      }
    } else if (w.handOver != w.mode) {
      w.scratch = static_cast<uint8_t *>(
          ZynMem_alloc(uint64_t(LumoraColorMode_bytesPerPixel(w.handOver)) * uint64_t(w.width)));
      if (!w.scratch) return -1;
    }
  }
  // The allocations held in w are made before this point and encodeRows only reads w, so its
  // destructor sees valid fields after a jump. A width or height of 0 also ends here, since libpng
  // rejects it in png_set_IHDR.
  if (setjmp(png_jmpbuf(w.png))) return -1;
  encodeRows(w);
  return 0;
}
