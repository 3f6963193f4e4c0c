// Arbitrary bytes through the JPEG transcoder: markers copied, sizes placed, and now and then a
// rotation or blur through the temporary bitmap; it must end cleanly whatever the source holds.
#include <cstdint>

#include "lumora/jpegcodec.h"
#include "zynsal/buffer.h"
#include "zynsal/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t quiet = ZynLog_setThreshold(ZYN_LOG_NONE);
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  LumoraFormatOptions *options = LumoraFormatOptions_new();
  LumoraFormatOptions_setMaxSize(options, 96, 96);
  LumoraFormatOptions_setMarkerCopy(options, (choice & 3) - 1);
  if (choice & 4) LumoraFormatOptions_setAngle(options, 90.0f);
  if (choice & 8) LumoraFormatOptions_setBlur(options, 2.0f);
  if (choice & 16) LumoraFormatOptions_setProgressive(options, 1);
  LumoraDecoderState *state = LumoraDecoderState_new(options);
  ZynStream *source = ZynStream_newMemory(data + 1, size - 1);
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *target = ZynStream_newBuffer(buffer);
  LumoraJpeg_transcode(source, target, state);
  ZynStream_release(target);
  ZynBuffer_release(buffer);
  ZynStream_release(source);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(options);
  return 0;
}
