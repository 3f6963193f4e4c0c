// Arbitrary bytes through the whole format database: probing every built-in format and decoding
// with the first that claims the bytes, at a bounded size and with a rotation now and then.
#include <cstdint>

#include "lumora/load.h"
#include "lumora/memory.h"
#include "zynsal/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t quiet = ZynLog_setThreshold(ZYN_LOG_NONE);
  (void)quiet;
  if (size < 1) return 0;
  // The first byte chooses the options; the rest is the file.
  const uint8_t choice = data[0];
  LumoraFormatOptions *options = LumoraFormatOptions_new();
  LumoraFormatOptions_setMaxSize(options, 128, 128);
  LumoraFormatOptions_setScaleMode(options, LumoraScaleMode(choice & 3));
  if (choice & 4) LumoraFormatOptions_setAngle(options, 30.0f);
  if (choice & 8) LumoraFormatOptions_setBlur(options, 2.0f);
  if (choice & 16) LumoraFormatOptions_setQuality(options, 95);
  ZynStream *stream = ZynStream_newMemory(data + 1, size - 1);
  LumoraBitmap *bitmap = (choice & 32) ? LumoraBitmap_newSizeOnly() : LumoraBitmap_new();
  LumoraBitmap_load(bitmap, stream, options);
  LumoraBitmap_release(bitmap);
  ZynStream_release(stream);
  LumoraFormatOptions_release(options);
  return 0;
}
