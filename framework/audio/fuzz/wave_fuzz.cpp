// Feeds WAV streams to the reader through a memory channel that hands out the input in pieces,
// then plays the wave (on the pacing device) and resamples it, both on what the reader left.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_support.h"
#include "zyndio_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  zyndiotest::interp();
  // The first byte: the channel's piece size (0: any) and the rate to resample to.
  int piece = data[0] & 15;
  int32_t rates[4] = {8000, 11025, 22050, 48000};
  int32_t rate = rates[data[0] >> 6];
  Tcl_Channel c = zyndiotest::memoryChannel(std::vector<uint8_t>(data + 1, data + size), piece);
  ZynDioWave *wave = ZynDioWave_new();
  if (ZynDioWave_loadRiff(wave, c) == 0) {
    ZynDioWave_play(wave);
    // Rates far from the target make huge filters: kept to what cameras and files use.
    ZynDioWave *copy = ZynDioWave_copy(wave);
    if (copy != nullptr && copy->rate <= 192000) {
      ZynDioWave_resample(copy, rate);
    }
    ZynDioWave_free(copy);
  }
  ZynDioWave_free(wave);
  Tcl_Close(nullptr, c);
  return 0;
}
