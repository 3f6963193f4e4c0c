// What the codecs share: exact reads and peeks over streams, byte-order helpers, and the steps
// every reader takes once it knows a picture's size. Also the test seam of the codec library.
#pragma once

#include <cstdint>
#include <cstring>

#include "lumora/load.h"
#include "lumora/transformer.h"

namespace lumoracodecs::detail {

// Reads until count bytes came or the stream has nothing more; the number read.
int64_t readUpTo(ZynStream *stream, void *buffer, int64_t count);
// Reads up to count bytes and pushes them back, so the stream stays where it was; the number read.
int64_t peek(ZynStream *stream, void *buffer, int64_t count);

inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t le32(const uint8_t *p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[1] << 8 | p[0]); }
inline void putLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void putLe16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Once a reader knows the picture's size: reports it to the state, asks the size callback, places
// the picture under the options and resizes a resizable bitmap to the destination (whose origin
// then becomes 0, 0). 0 to go on decoding, 1 when the bitmap has no pixel storage (the read ends
// with its visible height), -1 on failure.
int placePicture(LumoraBitmap *bitmap, LumoraDecoderState *state, int32_t width, int32_t height,
                 LumoraIntRect *source, LumoraIntRect *destination);
// The JPEG decoder's scale in eighths for a source of sw x sh bound for dw x dh (0 or less: the
// source's side): the first n whose scaled source still covers the destination, on both sides for
// crop and stretch, on either side otherwise; 8 when none does.
int jpegDctScale(int64_t sw, int64_t sh, int64_t dw, int64_t dh, int32_t scaleMode);
// The options' shader, sharpening and linear-light setting on the Transformer.
void applyOptions(Transformer *t, const LumoraFormatOptions *options);

}  // namespace lumoracodecs::detail
