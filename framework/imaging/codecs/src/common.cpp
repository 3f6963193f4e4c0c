// Helpers the codecs share (see lumoracodecs_internal.h).
#include "lumoracodecs_internal.h"

namespace lumoracodecs::detail {

// Loops because one read may deliver fewer bytes than asked. A result below count means the stream
// ended or failed, so callers compare it with the size they need.
int64_t readUpTo(ZynStream *stream, void *buffer, int64_t count) {
  auto *out = static_cast<uint8_t *>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int n = ZynStream_read(stream, out + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t peek(ZynStream *stream, void *buffer, int64_t count) {
  const int64_t got = readUpTo(stream, buffer, count);
  // Only the bytes really obtained go back, so a short stream is restored too and the next reader
  // starts at the same position.
  if (got > 0) ZynStream_unread(stream, buffer, got);
  return got;
}

// Returns -1 on failure, 1 when the bitmap has no storage and only the sizes were wanted, and 0
// when pixels should follow.
int placePicture(LumoraBitmap *bitmap, LumoraDecoderState *state, int32_t width, int32_t height,
                 LumoraIntRect *source, LumoraIntRect *destination) {
  LumoraDecoderState_setSize(state, float(width), float(height));
  if (LumoraDecoderState_notifySize(state) != 0) return -1;
  const LumoraFormatOptions *options = LumoraDecoderState_getOptions(state);
  if (LumoraBitmap_computePlacement(bitmap, options, width, height, source, destination) != 0) {
    return -1;
  }
  if (bitmap && LumoraFormatOptions_isResizable(options)) {
    // A resizable bitmap becomes exactly as large as the destination, so any offset inside it has
    // to go.
    destination->x = destination->y = 0;
    if (LumoraBitmap_resize(bitmap, destination->width, destination->height) != 0) return -1;
  }
  return LumoraBitmap_hasNoStorage(bitmap) ? 1 : 0;
}

void applyOptions(Transformer *t, const LumoraFormatOptions *options) {
  // Without options the transformer keeps the settings it already has.
  if (!options) return;
  Transformer_setShader(t, LumoraFormatOptions_getShader(options));
  Transformer_setSharpen(t, LumoraFormatOptions_getSharpen(options));
  Transformer_setLinearLight(t, LumoraFormatOptions_getLinearLight(options));
}

}  // namespace lumoracodecs::detail
