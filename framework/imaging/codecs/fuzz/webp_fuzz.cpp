// Arbitrary bytes as a WebP file: the reader must end without reading or writing out of bounds,
// into a bitmap kept small by the options and into a fixed one, whatever the RIFF size announces.
#include "lumora/webpcodec.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzReader(data, size, LumoraWebp_read);
}
