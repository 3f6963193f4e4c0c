// Arbitrary bytes as an EXIF block: the orientation reader must stay inside them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lumora/jpegcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the given size, so that any read past it is caught.
  std::vector<uint8_t> block(data, data + size);
  const int32_t o = LumoraExif_getOrientation(block.data(), block.size());
  if (o < 0 || o > 8) abort();
  return 0;
}
