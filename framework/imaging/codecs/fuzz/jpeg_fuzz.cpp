// Arbitrary bytes as a JPEG: the reader (with its APP1 processing) must end without reading or
// writing out of bounds, into a bitmap kept small by the options and into a fixed one.
#include "lumora/jpegcodec.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzReader(data, size, LumoraJpeg_read);
}
