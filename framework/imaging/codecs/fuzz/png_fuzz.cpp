// Arbitrary bytes as a PNG: the reader must end without reading or writing out of bounds, whatever
// the header announces, into a bitmap kept small by the options and into a fixed one.
#include "lumora/pngcodec.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzReader(data, size, LumoraPng_read);
}
