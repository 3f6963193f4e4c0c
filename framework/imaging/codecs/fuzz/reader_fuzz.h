// What the single-format fuzz targets share: arbitrary bytes handed to one reader, into a bitmap
// kept small by the options and into a fixed one; a successful read must respect the limit.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "lumora/load.h"
#include "lumora/memory.h"
#include "zynsal/log.h"

inline int fuzzReader(const uint8_t *data, size_t size, LumoraFormatReaderFn read) {
  static const int32_t quiet = ZynLog_setThreshold(ZYN_LOG_NONE);
  (void)quiet;
  LumoraFormatOptions *options = LumoraFormatOptions_new();
  LumoraFormatOptions_setMaxSize(options, 256, 256);
  LumoraDecoderState *state = LumoraDecoderState_new(options);
  for (int fixed = 0; fixed < 2; fixed++) {
    ZynStream *stream = ZynStream_newMemory(data, size);
    LumoraBitmap *bitmap = LumoraBitmap_new();
    if (fixed) {
      LumoraBitmap_resize(bitmap, 17, 9);
      LumoraFormatOptions_setResizable(options, 0);
    }
    const int rc = read(stream, bitmap, state);
    if (rc >= 0 && !fixed &&
        (LumoraBitmap_getWidth(bitmap) > 256 || LumoraBitmap_getHeight(bitmap) > 256)) {
      abort();
    }
    LumoraBitmap_release(bitmap);
    ZynStream_release(stream);
  }
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(options);
  return 0;
}
