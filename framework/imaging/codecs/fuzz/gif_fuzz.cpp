// Arbitrary bytes as a GIF file: the decoder paints at the screen size (kept small here by refusing
// large screens in the size callback) and must end without reading or writing out of bounds.
#include <cstdint>

#include "lumora/gifcodec.h"
#include "lumora/memory.h"
#include "zynsal/log.h"

namespace {

int smallScreensOnly(LumoraFormatOptions *, LumoraDecoderState *state) {
  return LumoraDecoderState_getWidth(state) * LumoraDecoderState_getHeight(state) > 65536 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t quiet = ZynLog_setThreshold(ZYN_LOG_NONE);
  (void)quiet;
  LumoraFormatOptions *options = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(options, smallScreensOnly);
  LumoraDecoderState *state = LumoraDecoderState_new(options);
  ZynStream *stream = ZynStream_newMemory(data, size);
  LumoraBitmap *bitmap = LumoraBitmap_new();
  LumoraGif_read(stream, bitmap, state);
  LumoraBitmap_release(bitmap);
  ZynStream_release(stream);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(options);
  return 0;
}
