// Arbitrary bytes as a BMP file: the reader (rows and run-length records) must end without
// reading or writing out of bounds, into a bitmap kept small by the options and into a fixed one.
#include "lumora/bmpcodec.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzReader(data, size, LumoraBmp_read);
}
