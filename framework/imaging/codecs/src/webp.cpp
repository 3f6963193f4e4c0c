// The "webp" format over libwebp. The reader needs no Transformer: libwebp crops and scales while
// it decodes, incrementally from 8 KiB pieces, straight into the bitmap's pixels. The writer takes
// rgba and rgb bitmaps and encodes them lossy with the photo preset.
#include <webp/decode.h>
#include <webp/encode.h>

#include "lumora/webpcodec.h"
#include "lumoracodecs_internal.h"
#include "zynsal/log.h"

using namespace lumoracodecs::detail;

namespace {

// Decodes WebP streams into a locked bitmap and encodes bitmaps back to WebP. A read takes the
// size from the first bytes, places the picture, describes the destination rectangle to libwebp as
// external memory, and then feeds it the stream until it reports completion. The announced file
// size limits how much the feeding loop reads. A write copies the pixels into a WebPPicture, whose
// writer callback passes the encoded pieces to the stream.
constexpr const char *kTag = "lumora::webp";
constexpr int64_t kHeadBytes = 48;
constexpr int64_t kChunkBytes = 8192;

// The file size announced by a RIFF WebP header of 16 bytes, or 0.
uint64_t riffSize(const uint8_t *h) {
  if (memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WEBPVP8", 7) != 0) return 0;
  // The RIFF size field leaves out its own 4 bytes and the 4 of the tag before it: a field of 1000
  // means a file of 1008 bytes.
  const uint64_t s = le32(h + 4);
  // The upper limit keeps the total within a signed 32-bit integer: 2147483639 + 8 = 2147483647.
  if (s < 8 || s > 2147483639u) return 0;
  // The fourth letter of the first chunk's name: "VP8 " is lossy, "VP8L" lossless and "VP8X" the
  // extended layout.
  if (h[15] != ' ' && h[15] != 'L' && h[15] != 'X') return 0;
  return s + 8;
}

// Maps the bitmap's mode to the libwebp layout with the same byte order and alpha form, since no
// conversion follows decoding. On false, *space is left as it was.
bool outputSpace(LumoraColorMode mode, WEBP_CSP_MODE *space) {
  switch (mode) {
    case LUMORA_MODE_RGBA:
      *space = MODE_RGBA;
      return true;
    case LUMORA_MODE_ARGB:
      *space = MODE_ARGB;
      return true;
    case LUMORA_MODE_RGBA_PREMUL:
      *space = MODE_rgbA;
      return true;
    case LUMORA_MODE_ARGB_PREMUL:
      *space = MODE_Argb;
      return true;
    case LUMORA_MODE_RGB:
      *space = MODE_RGB;
      return true;
    default:
      return false;
  }
}

// What a read holds until it returns.
struct Reader {
  LumoraBitmap *locked = nullptr;
  WebPIDecoder *decoder = nullptr;
  WebPDecoderConfig config;
  // config starts uninitialised, so its output buffer may be freed only after
  // WebPInitDecoderConfig has succeeded.
  bool configured = false;
  ~Reader() {
    // The decoder writes into the bitmap's pixels, so it goes first and the unlock comes last.
    // Freeing the output buffer leaves those pixels alone, because they are marked as external
    // memory.
    if (decoder) WebPIDelete(decoder);
    if (configured) WebPFreeDecBuffer(&config.output);
    if (locked) LumoraBitmap_unlock(locked);
  }
};

int decode(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  const LumoraFormatOptions *options = LumoraDecoderState_getOptions(state);
  if (!options) return -1;
  uint8_t head[kHeadBytes];
  // These bytes are consumed, not peeked, so they must be the first piece given to the decoder
  // below.
  const int64_t got = readUpTo(stream, head, kHeadBytes);
  const uint64_t fileSize = got >= 16 ? riffSize(head) : 0;
  if (fileSize == 0) return -1;
  int width = 0, height = 0;
  if (!WebPGetInfo(head, size_t(got), &width, &height)) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "invalid VP8 header");
    return -1;
  }
  if (width < 1 || height < 1) return -1;
  LumoraIntRect source{}, destination{};
  // Placement may resize the bitmap, so it comes before the lock and before the buffer and pitch
  // are fetched.
  const int placed = placePicture(bitmap, state, width, height, &source, &destination);
  if (placed < 0) return -1;
  if (placed > 0) return LumoraBitmap_getVisibleHeight(bitmap);

  Reader r;
  if (LumoraBitmap_lock(bitmap) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to lock bitmap");
    return -1;
  }
  r.locked = bitmap;
  uint8_t *pixels = LumoraBitmap_getBuffer(bitmap);
  if (!pixels) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "failed to get reference to pixel buffer");
    return -1;
  }
  const int32_t pitch = LumoraBitmap_getPitch(bitmap);
  WEBP_CSP_MODE space = MODE_RGBA;
  if (!outputSpace(LumoraBitmap_getColorMode(bitmap), &space)) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "currently only support RGB, RGBA webp decoding");
    return -1;
  }
  // libwebp writes destination width x height pixels from the destination origin: that
  // rectangle must lie inside the view, and the memory it is told of ends with its last pixel.
  const int64_t bpp = LumoraColorMode_bytesPerPixel(LumoraBitmap_getColorMode(bitmap));
  const int64_t viewW = LumoraBitmap_getVisibleWidth(bitmap);
  const int64_t viewH = LumoraBitmap_getVisibleHeight(bitmap);
  if (destination.width < 1 || destination.height < 1) return height;
  if (destination.x < 0 || destination.y < 0 ||
      int64_t(destination.x) + destination.width > viewW ||
      int64_t(destination.y) + destination.height > viewH || pitch <= 0) {
    return -1;
  }
  // With a pitch of 400, 4 bytes per pixel and a destination at (10, 5), the origin is 5 * 400 +
  // 10 * 4 = 2040 bytes in. A destination of 50 x 20 then spans 400 * 19 + 50 * 4 = 7800 bytes:
  // the last row counts only its own pixels, not the full pitch.
  uint8_t *origin = pixels + int64_t(destination.y) * pitch + int64_t(destination.x) * bpp;
  const uint64_t size =
      uint64_t(pitch) * uint64_t(destination.height - 1) + uint64_t(destination.width) * bpp;

  if (!WebPInitDecoderConfig(&r.config)) return -1;
  r.configured = true;
  const int32_t q = LumoraFormatOptions_getQuality(options);
  // Lower quality trades accuracy for speed in two steps: 90 and up keeps both filters, 75 drops
  // the fancy upsampling, and 50 also skips the loop filter.
  if (q <= 89) r.config.options.no_fancy_upsampling = 1;
  if (q <= 59) r.config.options.bypass_filtering = 1;
  r.config.options.use_threads = 1;
  // libwebp crops first and scales the cropped part afterwards, so the crop is in source pixels
  // and the scaled size is the destination's.
  if (source.x != 0 || source.y != 0 || source.width != width || source.height != height) {
    r.config.options.use_cropping = 1;
    r.config.options.crop_left = source.x;
    r.config.options.crop_top = source.y;
    r.config.options.crop_width = source.width;
    r.config.options.crop_height = source.height;
  }
  if (destination.width != width || destination.height != height) {
    r.config.options.use_scaling = 1;
    r.config.options.scaled_width = destination.width;
    r.config.options.scaled_height = destination.height;
  }
  r.config.output.colorspace = space;
  r.config.output.is_external_memory = 1;
  r.config.output.u.RGBA.rgba = origin;
  r.config.output.u.RGBA.stride = pitch;
  r.config.output.u.RGBA.size = size_t(size);

  // Created without data, only to bind it to the config. The decoder keeps using that config,
  // which therefore lives in r beside it.
  r.decoder = WebPIDecode(nullptr, 0, &r.config);
  if (!r.decoder) return -1;
  VP8StatusCode status = WebPIAppend(r.decoder, head, size_t(got));
  // SUSPENDED only means that more data is needed; any other status except OK is an error.
  if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return -1;
  uint64_t done = uint64_t(got);
  uint8_t chunk[kChunkBytes];
  while (status != VP8_STATUS_OK && done < fileSize) {
    const uint64_t left = fileSize - done;
    // Asks for no more than what is left of the announced size, so data after the file stays in
    // the stream. With 10000 bytes announced and 48 already read, the requests are for at most
    // 8192 and then, if that came in full, 1760.
    const int n = ZynStream_read(stream, chunk, int64_t(left < kChunkBytes ? left : kChunkBytes));
    if (n <= 0) return -1;
    done += uint64_t(n);
    status = WebPIAppend(r.decoder, chunk, size_t(n));
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return -1;
  }
  // Running out of announced bytes while still suspended means an incomplete picture, and fails.
  return status == VP8_STATUS_OK ? height : -1;
}

int writePiece(const uint8_t *data, size_t size, const WebPPicture *picture) {
  auto *stream = static_cast<ZynStream *>(picture->custom_ptr);
  // libwebp expects 1 to go on and 0 to abort the encoding, so a short write stops it.
  return ZynStream_write(stream, data, int64_t(size)) == int64_t(size) ? 1 : 0;
}

}  // namespace

extern "C" {

LumoraFormat *LumoraWebp_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "webp");
  LumoraFormat_setProbe(f, LumoraWebp_probe);
  LumoraFormat_setReader(f, LumoraWebp_read);
  LumoraFormat_setWriter(f, LumoraWebp_write);
  return f;
}

int LumoraWebp_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t head[16];
  // The 16 bytes are pushed back by peek, and are just enough for riffSize, which reads up to
  // h[15].
  return peek(stream, head, 16) == 16 && riffSize(head) != 0 ? 1 : 0;
}

int LumoraWebp_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (!state || !ZynStream_isReadable(stream)) return -1;
  return decode(stream, bitmap, state);
}

int LumoraWebp_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options) {
  const LumoraColorMode mode = LumoraBitmap_getColorMode(bitmap);
  // Other modes are refused rather than converted, because the import below is chosen between
  // these two layouts only.
  if (mode != LUMORA_MODE_RGBA && mode != LUMORA_MODE_RGB) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "currently only support RGB, RGBA webp encoding");
    return -1;
  }
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_PHOTO,
                        float(LumoraFormatOptions_getQuality(options)))) {
    return -1;
  }
  const int32_t effort = LumoraFormatOptions_getEffort(options);
  // Scales effort to libwebp's method range of 0 to 6: 14 gives 0, 75 gives 5, 104 gives 6, and
  // anything above stays at 6. A negative effort keeps the preset's method.
  if (options && effort >= 0) config.method = effort <= 104 ? effort / 15 : 6;
  if (!WebPValidateConfig(&config)) return -1;
  if (LumoraBitmap_lock(bitmap) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to lock bitmap");
    return -1;
  }
  WebPPicture picture;
  int ok = WebPPictureInit(&picture);
  const uint8_t *pixels = LumoraBitmap_getBuffer(bitmap);
  if (ok && pixels) {
    // Makes the import keep the pixels as ARGB; libwebp converts them to YUV itself when it
    // encodes lossy.
    picture.use_argb = 1;
    // The import allocates and copies by these sizes, so they must be set before it.
    picture.width = LumoraBitmap_getVisibleWidth(bitmap);
    picture.height = LumoraBitmap_getVisibleHeight(bitmap);
    picture.writer = writePiece;
    picture.custom_ptr = stream;
    const int pitch = LumoraBitmap_getPitch(bitmap);
    ok = mode == LUMORA_MODE_RGBA ? WebPPictureImportRGBA(&picture, pixels, pitch)
                                  : WebPPictureImportRGB(&picture, pixels, pitch);
    ok = ok && WebPEncode(&config, &picture);
  } else {
    // A missing buffer takes the same way out as a failed encode, so that the bitmap is still
    // unlocked.
    ok = 0;
  }
  WebPPictureFree(&picture);
  LumoraBitmap_unlock(bitmap);
  return ok ? 0 : -1;
}

}  // extern "C"
