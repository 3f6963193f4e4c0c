// Colour text from arbitrary bytes: the parser must neither read past the terminator nor fail
// to leave the caller's bytes alone when it refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumora/color.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  uint8_t out[4] = {1, 2, 3, 4};
  if (LumoraColor_parse(out, text.data()) != 0) {
    if (out[0] != 1 || out[1] != 2 || out[2] != 3 || out[3] != 4) abort();
  }
  return 0;
}
